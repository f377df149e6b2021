/*
 * Tests the layout helpers: rounding design lengths to a DPI, rectangles built from scaled edges,
 * the DPI floor below which nothing scales, the per-monitor DPI query and its fallback, the
 * activity indicator's frame strip and window centring. Most tests are tables of cases with worked
 * numbers. The DPI-source test swaps GetDpiForMonitor through ScopedSystemCalls. Another test
 * compares the query the program binds with shcore's own export on every real monitor.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <iterator>
#include <span>
#include <string>

#include "ActivityIndicator.h"
#include "Dpi.h"
#include "Forms.h"
#include "SystemCalls.h"
#include "TestSupport.h"

using namespace ClassLib;

struct ScaleCase {
  int length;
  UINT dpi;
  int expected;
};

TEST(ScaleDesignLength, RoundsHalvesAwayFromZero) {
  const ScaleCase cases[] = {
      {423, 144, 635}, {301, 144, 452},  // client area at 150 %
      {49, 144, 74},   {-27, 144, -41},  // x.5 up, and away from zero when negative
      {-13, 144, -20}, {1, 144, 2},      {-1, 144, -2},
      {5, 120, 6},     {-5, 120, -6},    // 6.25: down to the nearest
      {7, 120, 9},                       // 8.75: up to the nearest
      {423, 96, 423},  {-11, 96, -11},   // the design DPI changes nothing
      {300, 192, 600}, {0, 144, 0},
  };
  // The factor is dpi / 96: 49 at 144 is 73.5, which rounds to 74, and -27 is -40.5, which rounds
  // to -41.
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(ScaleDesignLength(c.length, c.dpi), c.expected) << c.length << " at " << c.dpi;
  }
}

TEST(ScaleDesignRect, SizesAreDifferencesOfScaledEdges) {
  // At 144 DPI, 49 + 201 = 250: edges 73.5 -> 74 and 375, so the width is 301, not 302 (201 * 1.5 = 301.5).
  const RECT panel = ScaleDesignRect(49, 176, 201, 64, 144);
  EXPECT_EQ(panel.left, 74);
  EXPECT_EQ(panel.top, 264);
  EXPECT_EQ(panel.right - panel.left, 301);
  EXPECT_EQ(panel.bottom - panel.top, 96);
  // 232 * 1.5 = 348 and (232 + 24) * 1.5 = 384, so the scaled height is 36.
  const RECT caption = ScaleDesignRect(49, 232, 201, 24, 144);
  EXPECT_EQ(caption.top, 348);
  EXPECT_EQ(caption.bottom - caption.top, 36);
}

TEST(EffectiveScalingDpi, UnreadableOrImplausibleDpiMeansNoScaling) {
  EXPECT_EQ(EffectiveScalingDpi(0), DesignDpi);
  EXPECT_EQ(EffectiveScalingDpi(29), DesignDpi);
  // The floor is inclusive: 30 itself is kept, and only 29 and below fall back to DesignDpi.
  EXPECT_EQ(EffectiveScalingDpi(30), 30u);
  EXPECT_EQ(EffectiveScalingDpi(144), 144u);
}

HRESULT WINAPI MonitorAt144(HMONITOR, MonitorDpiType, UINT* x, UINT* y) {
  *x = *y = 144;
  return S_OK;
}
HRESULT WINAPI MonitorAt20(HMONITOR, MonitorDpiType, UINT* x, UINT* y) {
  *x = *y = 20;
  return S_OK;
}
HRESULT WINAPI MonitorQueryFails(HMONITOR, MonitorDpiType, UINT*, UINT*) { return E_FAIL; }
HRESULT WINAPI MonitorQueryAbsent(HMONITOR, MonitorDpiType, UINT*, UINT*) { return E_NOTIMPL; }

TEST(DpiOfMonitorAt, PerMonitorWhereWindowsHasItElseTheSystemDpi) {
  UINT systemDpi = 0;
  {
    // The braces end the DC's scope before the cases run; its LOGPIXELSX is the system DPI the
    // absent-query case expects.
    ScopedGetDC screen(nullptr);
    systemDpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
  }
  struct DpiSourceCase {
    const char* what;
    decltype(TSystemCalls::GetDpiForMonitor) query;
    // read is what DpiOfMonitorAt returns; scaledFor is what EffectiveScalingDpi makes of it.
    UINT read, scaledFor;
  };
  const DpiSourceCase cases[] = {
      {"per-monitor DPI", MonitorAt144, 144, 144},
      {"per-monitor DPI below 30: nothing is scaled", MonitorAt20, 20, DesignDpi},
      {"per-monitor query fails: nothing is scaled, not the system DPI", MonitorQueryFails, 0, DesignDpi},
      {"no per-monitor DPI (before Windows 8.1, the query answers E_NOTIMPL): the system DPI",
       MonitorQueryAbsent, systemDpi, EffectiveScalingDpi(systemDpi)},
  };
  for (const DpiSourceCase& c : cases) {
    TestSupport::ScopedSystemCalls calls;
    calls->GetDpiForMonitor = c.query;
    // The fakes ignore the monitor handle, so any point gives the same answer.
    const UINT dpi = DpiOfMonitorAt(POINT{200, 200});
    EXPECT_EQ(dpi, c.read) << c.what;
    EXPECT_EQ(EffectiveScalingDpi(dpi), c.scaledFor) << c.what;
  }
}

struct Monitors {
  HMONITOR handles[16];
  size_t count = 0;
};
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, RECT*, LPARAM list) {
  auto& monitors = *reinterpret_cast<Monitors*>(list);
  // Monitors past the sixteenth are dropped, but TRUE keeps the enumeration going rather than
  // failing it.
  if (monitors.count < std::size(monitors.handles)) monitors.handles[monitors.count++] = monitor;
  return TRUE;
}

// The query the program binds is the system folder's shcore GetDpiForMonitor: it answers as
// that one does, for every monitor and kind of DPI, and fails where it fails (a kind of DPI
// that does not exist).
TEST(RealMonitorDpiQuery, AnswersAsShcoresDoes) {
  wchar_t path[MAX_PATH];
  // Twelve characters are held back for L"\\shcore.dll": eleven letters plus the terminator.
  const UINT length = GetSystemDirectoryW(path, MAX_PATH - 12);
  ASSERT_GT(length, 0u);
  lstrcatW(path, L"\\shcore.dll");
  const HMODULE shcore = LoadLibraryW(path);
  ASSERT_NE(shcore, nullptr);
  const auto shcoreQuery = reinterpret_cast<decltype(TSystemCalls::GetDpiForMonitor)>(
      reinterpret_cast<void (*)()>(GetProcAddress(shcore, "GetDpiForMonitor")));
  ASSERT_NE(shcoreQuery, nullptr);
  Monitors monitors;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
  ASSERT_GT(monitors.count, 0u);
  for (const HMONITOR monitor : std::span(monitors.handles, monitors.count)) {
    for (const int kind : {0, 1, 2, 3}) {  // effective, angular, raw, and none such
      const auto type = static_cast<MonitorDpiType>(kind);
      SCOPED_TRACE(testing::Message() << "monitor " << monitor << ", kind " << kind);
      // Outputs start at 1 on both sides, and they are compared only when both calls succeeded.
      UINT x = 1, y = 1, shcoreX = 1, shcoreY = 1;
      const HRESULT result = RealSystemCalls().GetDpiForMonitor(monitor, type, &x, &y);
      const HRESULT shcoreResult = shcoreQuery(monitor, type, &shcoreX, &shcoreY);
      EXPECT_EQ(SUCCEEDED(result), SUCCEEDED(shcoreResult)) << std::hex << result << " / " << shcoreResult;
      // Kinds 0 to 2 must succeed and kind 3, which does not exist, must fail.
      EXPECT_EQ(SUCCEEDED(result), kind < 3) << std::hex << result;
      if (SUCCEEDED(result) && SUCCEEDED(shcoreResult)) {
        EXPECT_EQ(x, shcoreX);
        EXPECT_EQ(y, shcoreY);
      }
    }
  }
}

// The ring keeps the design frame's proportions at every size (inner radius 19/64 of
// the frame, outer 31.5/64): it fills the frame, is centred, has its hole, and frame k
// darkens sector k, clockwise from 12 o'clock.
TEST(RotatingSectorFrames, FillTheirFrameAtEverySizeWithTheDarkSectorSteppingClockwise) {
  constexpr int count = TActivityIndicator::FrameCount;
  for (int size : {64, 77, 96, 128}) {
    SCOPED_TRACE("frames of " + std::to_string(size));
    const ScopedGdiObj<HBITMAP> frames = CreateRotatingSectorFrames(size);
    ASSERT_TRUE(frames);
    DIBSECTION dib{};
    ASSERT_EQ(GetObjectW(frames.get(), sizeof dib, &dib), static_cast<int>(sizeof dib));
    ASSERT_EQ(dib.dsBm.bmWidth, size * count);
    ASSERT_EQ(dib.dsBm.bmHeight, size);
    // The strip is one row of count frames; pixel (x, y) of frame f is at y * size * count + f *
    // size + x, and its alpha is the top byte.
    const auto* pixels = static_cast<const DWORD*>(dib.dsBm.bmBits);
    const auto alpha = [&](int frame, int x, int y) { return int(pixels[y * size * count + frame * size + x] >> 24); };

    // The box starts inverted, so the first opaque pixel of frame 0 sets all four edges.
    int left = size, right = -1, top = size, bottom = -1;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (alpha(0, x, y) == 0) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    // Each edge may sit one pixel in from the frame's border.
    EXPECT_LE(left, 1);
    EXPECT_GE(right, size - 2);
    EXPECT_LE(top, 1);
    EXPECT_GE(bottom, size - 2);
    EXPECT_EQ(alpha(0, size / 2, size / 2), 0) << "the hole";

    // Halfway between the radii: 25.25 of 64, so 25.25 at size 64 and 50.5 at size 128.
    const double middleOfRing = (19.0 + 31.5) / 2 / 64 * size;
    for (int frame = 0; frame < count; ++frame) {
      for (int sector = 0; sector < count; ++sector) {
        // Each sector is probed at its middle, 22.5 degrees past its start; y subtracts the cosine
        // because pixel rows grow downward.
        const double angle = (sector * 45 + 22.5) * std::numbers::pi / 180;
        const int x = static_cast<int>(std::floor(size / 2.0 + middleOfRing * std::sin(angle)));
        const int y = static_cast<int>(std::floor(size / 2.0 - middleOfRing * std::cos(angle)));
        // Only the sector whose number matches the frame has alpha 217; every other sector has 62.
        EXPECT_EQ(alpha(frame, x, y), sector == frame ? 217 : 62) << "frame " << frame << ", sector " << sector;
      }
    }
  }
}

struct PlacementCase {
  const char* what;
  int screen, window, virtualOrigin, expected;
};

TEST(CentredPosition, CentresOnThePrimaryDisplayButNotBeforeTheVirtualDesktop) {
  const PlacementCase cases[] = {
      {"1920 wide", 1920, 423, 0, 748},
      {"1080 high", 1080, 301, 0, 389},
      {"odd leftover rounds down", 1921, 423, 0, 749},
      {"narrower than the window, one display: left edge on the screen's", 400, 423, 0, 0},
      {"as wide as the window", 423, 423, 0, 0},
      {"narrower, a monitor further left: may go negative, toward zero", 420, 423, -1280, -1},
      {"much narrower, a monitor further left", 200, 635, -1280, -217},
      {"no room even on the virtual desktop", 200, 635, -100, -100},
  };
  // The half of the leftover is truncated toward zero and never goes below the virtual origin:
  // 1920 - 423 = 1497 gives 748, 420 - 423 = -3 gives -1 because -1280 allows it, and -435 / 2 =
  // -217 while the origin of -100 holds it at -100.
  for (const PlacementCase& c : cases) {
    EXPECT_EQ(CentredPosition(c.screen, c.window, c.virtualOrigin), c.expected) << c.what;
  }
}
