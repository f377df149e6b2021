// The splash window as another program and the screen see it: placement, styles, round
// region, child windows, DPI scaling, colours on screen, the turning indicator, and where a
// double-click does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <numbers>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launch_record.h"
#include "probe.h"
#include "registry.h"
#include "screen.h"
#include "text.h"
#include "Handles.h"

// RECT lives in the global namespace; GoogleTest finds these by argument lookup.
static bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }
static void PrintTo(const RECT& rect, std::ostream* out) {
  *out << "(" << rect.left << "," << rect.top << ") " << rect.right - rect.left << "x"
       << rect.bottom - rect.top;
}

namespace e2e {
namespace {

// Table cases show as their name in failure messages.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

constexpr POINT kBackground{150, 30};  // the form's own background, inside the disc

std::string describe(COLORREF colour) {
  std::ostringstream text;
  text << "RGB(" << int(GetRValue(colour)) << "," << int(GetGValue(colour)) << ","
       << int(GetBValue(colour)) << ")";
  return text.str();
}

RECT rect_at(int left, int top, int width, int height) {
  return RECT{left, top, left + width, top + height};
}

// The helper's child windows, told apart by class and caption.
struct Children {
  HWND caption_top = nullptr;     // "REINICIANDO"
  HWND caption_bottom = nullptr;  // "GESTÃO QUORVENDA"
  HWND indicator = nullptr;
  std::string found;  // every child, for failure messages
};

BOOL CALLBACK note_child(HWND child, LPARAM children_address) {
  auto& children = *reinterpret_cast<Children*>(children_address);
  const std::wstring kind = class_name_of(child);
  const std::wstring text = text_of(child);
  if (kind == L"TPanel" && text == L"REINICIANDO") children.caption_top = child;
  if (kind == L"TPanel" && text == L"GEST\u00C3O QUORVENDA") children.caption_bottom = child;
  if (kind == L"TActivityIndicator") children.indicator = child;
  children.found += "[" + narrow(kind) + " \"" + narrow(text) + "\"] ";
  return TRUE;
}

Children children_of(HWND window) {
  Children children;
  EnumChildWindows(window, note_child, reinterpret_cast<LPARAM>(&children));
  return children;
}

// A run of the helper in a folder without the main application.
struct SplashRun {
  TempFolder folder;
  HelperRun helper{probe_config().helper, folder.path()};
  HWND window = helper.wait_for_window();
  ~SplashRun() {
    if (window) close_helper(helper, window);
  }
};

// --- Window ------------------------------------------------------------------------------

TEST(SplashWindow, IsAnUnownedTopmostLayeredPopupCentredOnTheScreen) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  BYTE alpha = 0;
  DWORD layered_flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(run.window, nullptr, &alpha, &layered_flags));
  EXPECT_TRUE(layered_flags & LWA_ALPHA);
  EXPECT_FALSE(layered_flags & LWA_COLORKEY);
  // The first fade step may already be through when the probe looks.
  EXPECT_TRUE(alpha == 50 || alpha == 55) << "opacity at show: " << int(alpha);

  EXPECT_EQ(class_name_of(run.window), L"TFrmPrincipal");
  EXPECT_EQ(text_of(run.window), L"FrmPrincipal");
  ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  RECT rect;
  GetWindowRect(run.window, &rect);
  EXPECT_EQ(rect, rect_at(748, 389, 423, 301));
  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client, rect_at(0, 0, 423, 301));

  const auto style = static_cast<DWORD>(GetWindowLongW(run.window, GWL_STYLE));
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_VISIBLE);
  for (DWORD unwanted : {DWORD(WS_BORDER), DWORD(WS_DLGFRAME), DWORD(WS_THICKFRAME),
                         DWORD(WS_SYSMENU), DWORD(WS_MINIMIZEBOX), DWORD(WS_MAXIMIZEBOX)})
    EXPECT_FALSE(style & unwanted) << "style " << std::hex << style << " has " << unwanted;
  const auto ex_style = static_cast<DWORD>(GetWindowLongW(run.window, GWL_EXSTYLE));
  for (DWORD wanted : {DWORD(WS_EX_TOPMOST), DWORD(WS_EX_LAYERED), DWORD(WS_EX_APPWINDOW)})
    EXPECT_TRUE(ex_style & wanted) << "ex-style " << std::hex << ex_style << " lacks " << wanted;
  EXPECT_FALSE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex_style & WS_EX_TRANSPARENT);  // it must take the mouse

  // Own taskbar button: unowned, and the only visible top-level window of the process.
  EXPECT_EQ(GetWindow(run.window, GW_OWNER), nullptr);
  EXPECT_EQ(visible_top_level_windows(run.helper.process_id()), std::vector<HWND>{run.window});
}

TEST(SplashWindow, IsVisibleOnlyInsideADiscThreeHundredPixelsAcross) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  RECT box{};
  EXPECT_NE(GetWindowRgnBox(run.window, &box), ERROR);
  EXPECT_EQ(box, (RECT{0, 0, 299, 299}));

  ClassLib::ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(GetWindowRgn(run.window, region.get()), ERROR);
  struct PointCase {
    POINT point;
    bool inside;
  };
  const PointCase cases[] = {
      {{150, 150}, true},  {{150, 5}, true},     {{5, 150}, true},    {{294, 150}, true},
      {{150, 294}, true},  {{150, 112}, true},   {{10, 10}, false},   {{290, 10}, false},
      {{10, 290}, false},  {{290, 290}, false},  {{350, 150}, false}, {{420, 298}, false},
      {{150, 300}, false}, {{303, 150}, false},
  };
  for (const PointCase& c : cases)
    EXPECT_EQ(PtInRegion(region.get(), c.point.x, c.point.y) != FALSE, c.inside)
        << "client point " << c.point.x << "," << c.point.y;
}

TEST(SplashWindow, ChildWindowsCarryTheCaptionsAndTheIndicatorAtTheirPlaces) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  const Children children = children_of(run.window);
  ASSERT_TRUE(children.caption_top) << "children: " << children.found;
  ASSERT_TRUE(children.caption_bottom) << "children: " << children.found;
  ASSERT_TRUE(children.indicator) << "children: " << children.found;

  struct Placement {
    const char* name;
    HWND child;
    RECT expected;
  };
  const Placement placements[] = {
      {"REINICIANDO panel", children.caption_top, rect_at(49, 176, 201, 64)},
      {"GESTAO QUORVENDA panel", children.caption_bottom, rect_at(49, 232, 201, 24)},
      {"activity indicator", children.indicator, rect_at(118, 80, 64, 64)},
  };
  for (const Placement& placement : placements) {
    const RECT rect = rect_in_client(placement.child, run.window);
    EXPECT_EQ(rect, placement.expected) << placement.name;
    EXPECT_TRUE(IsWindowVisible(placement.child)) << placement.name;
  }
  // The lower panel was created later and lies above the upper one where they overlap.
  EXPECT_EQ(ChildWindowFromPointEx(run.window, POINT{150, 236}, CWP_SKIPINVISIBLE),
            children.caption_bottom);
}

TEST(SplashWindow, FadesInFromFiftyToFullOpacityInStepsOfFive) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  std::vector<int> opacities;
  double opaque_after_ms = 0;
  while (now_ms() < run.helper.shown_ms() + 2500) {
    BYTE alpha = 0;
    GetLayeredWindowAttributes(run.window, nullptr, &alpha, nullptr);
    if (opacities.empty() || opacities.back() != alpha) opacities.push_back(alpha);
    if (alpha == 255 && opaque_after_ms == 0) opaque_after_ms = now_ms() - run.helper.shown_ms();
    Sleep(2);
  }
  ASSERT_FALSE(opacities.empty());
  EXPECT_LE(opacities.front(), 55);
  EXPECT_EQ(opacities.back(), 255);
  for (size_t i = 0; i < opacities.size(); ++i) {
    EXPECT_EQ(opacities[i] % 5, 0) << "opacity " << opacities[i];
    if (i > 0) {
      EXPECT_GT(opacities[i], opacities[i - 1]) << "the fade went back";
    }
  }
  // 41 steps of 30 ms; most of them are seen one by one.
  EXPECT_GE(opacities.size(), 30u);
  EXPECT_GE(opaque_after_ms, 1000);
  EXPECT_LE(opaque_after_ms, 2200);
}

// --- Display scales ----------------------------------------------------------------------

// A design length (pixels at 96 DPI) at `dpi`: rounded to the nearest, halves away from zero.
int scaled(int design_length, int dpi) { return (2 * design_length * dpi + 96) / (2 * 96); }

// A child's design rectangle at `dpi`: edges scaled, sizes the differences.
RECT scaled_edges(int left, int top, int width, int height, int dpi) {
  return RECT{scaled(left, dpi), scaled(top, dpi), scaled(left + width, dpi),
              scaled(top + height, dpi)};
}

int brightness(COLORREF colour) { return GetRValue(colour) + GetGValue(colour) + GetBValue(colour); }

// The captions' clBlue, as text pixels on the sky-blue or white background.
bool caption_blue(COLORREF colour) {
  return GetBValue(colour) > 180 && GetRValue(colour) < 90 && GetGValue(colour) < 90;
}

// Screen pixels of `client_rect` (client coordinates of a window whose client area starts at
// the screen point `origin`) that pass `test`.
template <typename Test>
int count_pixels(const ScreenShot& shot, POINT origin, RECT client_rect, Test test) {
  int count = 0;
  for (int y = client_rect.top; y < client_rect.bottom; ++y)
    for (int x = client_rect.left; x < client_rect.right; ++x)
      if (test(shot.at(POINT{origin.x + x, origin.y + y}))) ++count;
  return count;
}

class DisplayScale : public testing::TestWithParam<int> {};

// At every display scale the window, the disc and everything on it scale together: the
// captions and the indicator's square lie wholly inside the disc, the captions show and the
// ring is centred in its square. At 96 DPI every number is the unscaled one.
TEST_P(DisplayScale, DiscCaptionsAndIndicatorScaleTogether) {
  const int dpi = GetParam();
  const RegistryOverride display = display_dpi(dpi);
  SplashRun run;
  ASSERT_TRUE(run.window);

  const int width = scaled(423, dpi), height = scaled(301, dpi), disc = scaled(300, dpi);
  RECT rect;
  GetWindowRect(run.window, &rect);
  EXPECT_EQ(rect, rect_at((1920 - width) / 2, (1080 - height) / 2, width, height));
  if (dpi == 96) {
    EXPECT_EQ(rect, rect_at(748, 389, 423, 301));
  }
  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client, rect_at(0, 0, width, height));

  // The disc inscribed in (0, 0, disc, disc); the box leaves out its right and bottom edge.
  RECT box{};
  EXPECT_NE(GetWindowRgnBox(run.window, &box), ERROR);
  EXPECT_EQ(box, (RECT{0, 0, disc - 1, disc - 1}));
  ClassLib::ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(GetWindowRgn(run.window, region.get()), ERROR);

  const Children children = children_of(run.window);
  ASSERT_TRUE(children.caption_top && children.caption_bottom && children.indicator)
      << "children: " << children.found;
  struct Placement {
    const char* name;
    HWND child;
    RECT expected;
  };
  const Placement placements[] = {
      {"REINICIANDO panel", children.caption_top, scaled_edges(49, 176, 201, 64, dpi)},
      {"GESTAO QUORVENDA panel", children.caption_bottom, scaled_edges(49, 232, 201, 24, dpi)},
      {"activity indicator", children.indicator, scaled_edges(118, 80, 64, 64, dpi)},
  };
  for (const Placement& placement : placements) {
    const RECT r = rect_in_client(placement.child, run.window);
    EXPECT_EQ(r, placement.expected) << placement.name;
    for (POINT corner : {POINT{r.left, r.top}, POINT{r.right - 1, r.top},
                         POINT{r.left, r.bottom - 1}, POINT{r.right - 1, r.bottom - 1}})
      EXPECT_TRUE(PtInRegion(region.get(), corner.x, corner.y))
          << placement.name << ": corner " << corner.x << "," << corner.y << " outside the disc";
  }

  // On screen: shots of the whole window until both captions and the whole ring show (the
  // emulated 32-bit build takes a while over its first paint), until 4.5 s after the show
  // at most (at 5 s the helper ends).
  const RECT top_panel = rect_in_client(children.caption_top, run.window);
  const RECT bottom_panel = rect_in_client(children.caption_bottom, run.window);
  // The lower panel covers the upper one's last rows: count only what is the upper one's own.
  const RECT top_panel_own{top_panel.left, top_panel.top, top_panel.right, bottom_panel.top};
  const RECT square = rect_in_client(children.indicator, run.window);
  const int side = square.right - square.left;
  const POINT origin = on_screen(run.window, POINT{0, 0});
  int top_caption = 0, bottom_caption = 0;
  RECT ring{};
  do {
    Sleep(50);
    const ScreenShot shot(rect);
    top_caption = count_pixels(shot, origin, top_panel_own, caption_blue);
    bottom_caption = count_pixels(shot, origin, bottom_panel, caption_blue);
    // The ring: every pixel clearly darker than the square's corner, which it never covers.
    const int background = brightness(shot.at({origin.x + square.left, origin.y + square.top}));
    ring = RECT{square.right, square.bottom, square.left - 1, square.top - 1};  // empty
    for (int y = square.top; y < square.bottom; ++y) {
      for (int x = square.left; x < square.right; ++x) {
        if (brightness(shot.at({origin.x + x, origin.y + y})) > background - 90) continue;
        ring = RECT{std::min(ring.left, LONG(x)), std::min(ring.top, LONG(y)),
                    std::max(ring.right, LONG(x)), std::max(ring.bottom, LONG(y))};
      }
    }
  } while ((top_caption < 40 || bottom_caption < 20 || ring.right - ring.left + 1 < side * 9 / 10) &&
           now_ms() < run.helper.shown_ms() + 4500);

  EXPECT_GE(top_caption, 40) << "no \"REINICIANDO\" on screen";
  EXPECT_GE(bottom_caption, 20) << "no \"GESTAO QUORVENDA\" on screen";
  ASSERT_LE(ring.left, ring.right) << "no ring on screen";
  // Centres of inclusive pixel ranges, doubled to stay in integers.
  EXPECT_LE(std::abs((ring.left + ring.right) - (square.left + square.right - 1)), 4)
      << "ring spans x " << ring.left << ".." << ring.right << " in its square's "
      << square.left << ".." << square.right - 1;
  EXPECT_LE(std::abs((ring.top + ring.bottom) - (square.top + square.bottom - 1)), 4)
      << "ring spans y " << ring.top << ".." << ring.bottom << " in its square's "
      << square.top << ".." << square.bottom - 1;
  EXPECT_GE(ring.right - ring.left + 1, side * 9 / 10) << "the ring does not fill its square";
  EXPECT_GE(ring.bottom - ring.top + 1, side * 9 / 10) << "the ring does not fill its square";
}

INSTANTIATE_TEST_SUITE_P(Dpi, DisplayScale, testing::Values(96, 120, 144, 168, 192, 115),
                         [](const auto& info) { return std::to_string(info.param); });

// --- Colours on screen -------------------------------------------------------------------

// Client points on the panels' own background, away from their captions.
constexpr POINT kOnTopPanel{60, 180};
constexpr POINT kOnBottomPanel{55, 244};

struct ColourChange {
  double after_show_ms;
  COLORREF colour;
};

TEST(ScreenPixels, BackgroundStartsSkyBlueThenBlinksWhiteAndBackEvery600ms) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  const POINT background = on_screen(run.window, kBackground);
  std::vector<ColourChange> changes;
  std::set<COLORREF> unexpected;
  while (now_ms() < run.helper.shown_ms() + 2300) {
    const COLORREF colour = screen_pixel(background);
    const double at = now_ms() - run.helper.shown_ms();
    if (colour != kSkyBlue && colour != kWhite) {
      if (!changes.empty() || at > 300) unexpected.insert(colour);  // before the first paint
    } else if (changes.empty() || changes.back().colour != colour) {
      changes.push_back({at, colour});
    }
    Sleep(3);
  }
  for (COLORREF colour : unexpected) ADD_FAILURE() << "background showed " << describe(colour);
  ASSERT_GE(changes.size(), 4u) << "the background does not blink";
  EXPECT_EQ(changes[0].colour, kSkyBlue) << describe(changes[0].colour);
  EXPECT_LE(changes[0].after_show_ms, 300);
  EXPECT_EQ(changes[1].colour, kWhite);
  // The blink counts from the loading of the form, a moment before the show.
  EXPECT_GE(changes[1].after_show_ms, 400);
  EXPECT_LE(changes[1].after_show_ms, 750);
  for (size_t i = 2; i < changes.size(); ++i) {
    const double interval = changes[i].after_show_ms - changes[i - 1].after_show_ms;
    EXPECT_GE(interval, 520) << "change " << i;
    EXPECT_LE(interval, 720) << "change " << i;
  }
}

// A plain magenta window of the probe's own over the whole screen, so that the first frame
// of the splash shows as the first change at its place (the screen under it is black).
class Backdrop {
 public:
  static constexpr COLORREF kColour = RGB(255, 0, 255);
  Backdrop() {
    static const ClassLib::ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(kColour));
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = brush.get();
    window_class.lpszClassName = L"ProbeBackdrop";
    RegisterClassW(&window_class);  // fails harmlessly the second time
    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"ProbeBackdrop", L"",
                                  WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                  GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
  }
  // Dispatches the backdrop's messages until it shows on screen.
  bool shown() const {
    const double deadline = now_ms() + 3000;
    while (now_ms() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (screen_pixel(POINT{960, 540}) == kColour) return true;
      Sleep(5);
    }
    return false;
  }

 private:
  ClassLib::ScopedWindow window_;
};

// The first frame of the splash that reaches the screen is already painted: on the disc's
// background, on both panels and in the indicator's square, the backdrop gives way to sky
// blue directly, never to black first (unpainted children show black under Wine).
TEST(ScreenPixels, FirstVisibleFrameIsAlreadyTheSkyBlueDisc) {
  const Backdrop backdrop;
  ASSERT_TRUE(backdrop.shown());
  const POINT placed{748, 389};  // where the window is shown on 1920 x 1080 at 96 DPI
  const POINT client_points[] = {kBackground, kOnTopPanel, kOnBottomPanel, POINT{119, 81}};
  std::vector<COLORREF> first(std::size(client_points), Backdrop::kColour);

  TempFolder folder;
  HelperRun helper(probe_config().helper, folder.path());
  const double deadline = now_ms() + 10000;
  size_t changed = 0;
  while (changed < first.size() && now_ms() < deadline) {
    for (size_t i = 0; i < first.size(); ++i) {
      if (first[i] != Backdrop::kColour) continue;
      first[i] = screen_pixel(POINT{placed.x + client_points[i].x, placed.y + client_points[i].y});
      if (first[i] != Backdrop::kColour) ++changed;
    }
  }
  for (size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i], kSkyBlue) << describe(first[i]) << " first at client point "
                                  << client_points[i].x << "," << client_points[i].y;
  HWND window = helper.wait_for_window();
  ASSERT_TRUE(window);
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect, rect_at(placed.x, placed.y, 423, 301));
  close_helper(helper, window);
}

// Samples the background and both panels together for a while (at least two blinks).
struct PanelSamples {
  int count = 0;
  int panels_match_background = 0;
  std::set<COLORREF> background, top_panel, bottom_panel;
};

PanelSamples sample_panels(const SplashRun& run) {
  const POINT background = on_screen(run.window, kBackground);
  const POINT top = on_screen(run.window, kOnTopPanel);
  const POINT bottom = on_screen(run.window, kOnBottomPanel);
  PanelSamples samples;
  sleep_until_ms(run.helper.shown_ms() + 300);
  while (now_ms() < run.helper.shown_ms() + 1900) {
    const COLORREF on_background = screen_pixel(background);
    const COLORREF on_top = screen_pixel(top);
    const COLORREF on_bottom = screen_pixel(bottom);
    ++samples.count;
    if (on_top == on_background && on_bottom == on_background) ++samples.panels_match_background;
    samples.background.insert(on_background);
    samples.top_panel.insert(on_top);
    samples.bottom_panel.insert(on_bottom);
    Sleep(10);
  }
  return samples;
}

std::string describe(const std::set<COLORREF>& colours) {
  std::string text;
  for (COLORREF colour : colours) text += describe(colour) + " ";
  return text;
}

TEST(ScreenPixels, PanelsShowTheBlinkingBackgroundWhileVisualStylesAreOn) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  const PanelSamples samples = sample_panels(run);
  const std::set<COLORREF> blink{kSkyBlue, kWhite};
  EXPECT_EQ(samples.background, blink) << describe(samples.background);
  EXPECT_EQ(samples.top_panel, blink) << describe(samples.top_panel);
  EXPECT_EQ(samples.bottom_panel, blink) << describe(samples.bottom_panel);
  // The panels change with the background; a sample may fall between two repaints.
  EXPECT_GE(samples.panels_match_background * 10, samples.count * 9)
      << samples.panels_match_background << " of " << samples.count << " samples agree";
}

TEST(ScreenPixels, PanelsShowTheButtonFaceColourWhileVisualStylesAreOff) {
  const COLORREF button_face = GetSysColor(COLOR_BTNFACE);
  ASSERT_NE(button_face, kSkyBlue);
  ASSERT_NE(button_face, kWhite);
  const RegistryOverride styles = visual_styles_off();
  SplashRun run;
  ASSERT_TRUE(run.window);
  const PanelSamples samples = sample_panels(run);
  EXPECT_EQ(samples.background, (std::set<COLORREF>{kSkyBlue, kWhite}))
      << describe(samples.background);
  EXPECT_EQ(samples.top_panel, std::set<COLORREF>{button_face}) << describe(samples.top_panel);
  EXPECT_EQ(samples.bottom_panel, std::set<COLORREF>{button_face})
      << describe(samples.bottom_panel);
}

// --- The activity indicator --------------------------------------------------------------

// Index 0..7 of the clearly darkest of the eight sectors (counted clockwise from 12 o'clock),
// or -1 while no sector stands out (a frame being drawn).
int darkest_sector(const std::vector<POINT>& sector_points) {
  std::vector<int> levels;
  for (POINT point : sector_points) levels.push_back(brightness(screen_pixel(point)));
  const auto darkest = std::min_element(levels.begin(), levels.end());
  std::vector<int> others = levels;
  others.erase(others.begin() + (darkest - levels.begin()));
  const int next_darkest = *std::min_element(others.begin(), others.end());
  if (*darkest * 2 > next_darkest) return -1;
  return static_cast<int>(darkest - levels.begin());
}

TEST(Indicator, DarkSectorStepsClockwiseAboutEvery100ms) {
  SplashRun run;
  ASSERT_TRUE(run.window);
  const Children children = children_of(run.window);
  ASSERT_TRUE(children.indicator) << "children: " << children.found;
  // At 96 DPI the 64 x 64 frame fills the indicator's square.
  RECT square;
  GetWindowRect(children.indicator, &square);
  const double centre_x = square.left + 32, centre_y = square.top + 32, radius = 26;
  std::vector<POINT> sector_points;
  for (int sector = 0; sector < 8; ++sector) {
    const double angle = (sector * 45 + 22.5) * std::numbers::pi / 180;  // clockwise from 12
    sector_points.push_back(POINT{static_cast<LONG>(std::lround(centre_x + radius * std::sin(angle))),
                                  static_cast<LONG>(std::lround(centre_y - radius * std::cos(angle)))});
  }

  struct Step {
    double at_ms;
    int sector;
  };
  std::vector<Step> steps;
  const double start = now_ms();
  while (now_ms() < start + 1600) {
    const int sector = darkest_sector(sector_points);
    if (sector >= 0 && (steps.empty() || steps.back().sector != sector))
      steps.push_back({now_ms(), sector});
    Sleep(4);
  }
  ASSERT_GE(steps.size(), 10u) << "the indicator does not turn";
  for (size_t i = 1; i < steps.size(); ++i)
    EXPECT_EQ(steps[i].sector, (steps[i - 1].sector + 1) % 8)
        << "step " << i << ": sector " << steps[i - 1].sector << " -> " << steps[i].sector;
  const double mean_interval =
      (steps.back().at_ms - steps.front().at_ms) / static_cast<double>(steps.size() - 1);
  EXPECT_GE(mean_interval, 85);
  EXPECT_LE(mean_interval, 150);
}

// --- Double-clicks that must not end the helper ------------------------------------------

struct ClickCase {
  const char* name;
  POINT client_point;
};

class ChildClicks : public testing::TestWithParam<ClickCase> {};

TEST_P(ChildClicks, LeaveTheHelperRunningAndTheRelaunchOnTime) {
  TempFolder temp;
  install_stand_in(temp.path());
  HelperRun helper(probe_config().helper, temp.path());
  HWND window = helper.wait_for_window();
  ASSERT_TRUE(window);
  sleep_until_ms(helper.shown_ms() + 1000);
  double_click_at(on_screen(window, GetParam().client_point));
  Sleep(700);
  ASSERT_TRUE(helper.running()) << "the double-click ended the helper";

  const std::optional<DWORD> status = helper.wait_for_exit(kRelaunchLatestMs + 3000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u);
  const std::vector<Launch> launches = launches_after_exit(temp.path());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(about_five_seconds_after_show(helper, filetime_ms(launches.front().start_filetime)));
}

INSTANTIATE_TEST_SUITE_P(Places, ChildClicks,
                         testing::Values(ClickCase{"on_the_REINICIANDO_caption", {150, 208}},
                                         ClickCase{"on_the_QUORVENDA_caption", {150, 244}},
                                         ClickCase{"on_the_indicator", {150, 112}},
                                         ClickCase{"outside_the_disc", {380, 150}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
