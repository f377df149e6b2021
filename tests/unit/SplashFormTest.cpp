#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "UMain.h"

using namespace ClassLib;
using TestSupport::ErrorBoxes;
using TestSupport::ScopedSystemCalls;

namespace {

std::string ToString(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class SplashForm : public testing::Test {
 protected:
  void SetUp() override {
    calls_->MessageBoxW = ErrorBoxes::Record;
    ErrorBoxes::Texts().clear();
    Application->CreateForm(FrmPrincipal);
  }
  void TearDown() override {
    Application->DestroyForms();
    FrmPrincipal = nullptr;
  }
  ScopedSystemCalls calls_;
};

TEST_F(SplashForm, StartsFromTheStoredDescription) {
  EXPECT_EQ(Application->MainForm(), FrmPrincipal);
  EXPECT_TRUE(FrmPrincipal->Showing());
  EXPECT_EQ(FrmPrincipal->AlphaBlendValue(), 50);
  EXPECT_EQ(FrmPrincipal->Color(), 15780518);
  EXPECT_TRUE(FrmPrincipal->TimerPisca->Enabled());
  EXPECT_TRUE(FrmPrincipal->FadeinTime->Enabled());
  EXPECT_TRUE(FrmPrincipal->Timer1->Enabled()) << "armed by FormShow";
  EXPECT_EQ(FrmPrincipal->Timer1->Interval(), 5000u);
  EXPECT_FALSE(FrmPrincipal->Label1->Visible());
  EXPECT_TRUE(ErrorBoxes::Texts().empty());

  // The window region: a disc 300 pixels across at the window's top-left.
  ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(GetWindowRgn(FrmPrincipal->Handle(), region.get()), ERROR);
  EXPECT_TRUE(PtInRegion(region.get(), 150, 150));
  EXPECT_TRUE(PtInRegion(region.get(), 150, 3));
  EXPECT_FALSE(PtInRegion(region.get(), 5, 5));
  EXPECT_FALSE(PtInRegion(region.get(), 302, 150));
}

TEST_F(SplashForm, FadeTakes41TicksFrom55To255ThenStops) {
  for (int tick = 1; tick <= 41; ++tick) {
    ASSERT_TRUE(FrmPrincipal->FadeinTime->Enabled()) << "stopped early, before tick " << tick;
    FrmPrincipal->FadeinTimeTimer(FrmPrincipal->FadeinTime);
    ASSERT_EQ(FrmPrincipal->AlphaBlendValue(), 50 + 5 * tick);
  }
  EXPECT_EQ(FrmPrincipal->AlphaBlendValue(), 255);
  EXPECT_FALSE(FrmPrincipal->FadeinTime->Enabled());
  BYTE alpha = 0;
  DWORD flags = 0;
  GetLayeredWindowAttributes(FrmPrincipal->Handle(), nullptr, &alpha, &flags);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(flags, static_cast<DWORD>(LWA_ALPHA));
}

TEST_F(SplashForm, BlinkTurnsSkyBlueWhiteAndAnythingElseSkyBlue) {
  struct BlinkCase {
    TColor before, after;
  };
  const BlinkCase cases[] = {
      {clSkyBlue, clWhite},  {clWhite, clSkyBlue},   {clSkyBlue + 1, clSkyBlue},
      {clBlue, clSkyBlue},   {clBtnFace, clSkyBlue}, {0, clSkyBlue},
  };
  for (const BlinkCase& c : cases) {
    FrmPrincipal->SetColor(c.before);
    FrmPrincipal->TimerPiscaTimer(FrmPrincipal->TimerPisca);
    EXPECT_EQ(FrmPrincipal->Color(), c.after) << "from " << c.before;
  }
}

RECT ChildRect(const TWinControl* control) {
  RECT r;
  GetWindowRect(control->Handle(), &r);
  MapWindowPoints(nullptr, control->Parent->Handle(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT RectAt(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// The whole layout at one DPI, as it must be whichever DPI the form came from.
struct DpiLayout {
  UINT dpi;
  SIZE client;
  RECT panel2, panel1, indicator;
  int panel2Font, panel1Font, formFont;
  int disc;  // the visible disc's diameter
};

const DpiLayout kAt96{96, {423, 301}, RectAt(49, 176, 201, 64), RectAt(49, 232, 201, 24), RectAt(118, 80, 64, 64),
                      -27, -13, -11, 300};
const DpiLayout kAt144{144, {635, 452}, RectAt(74, 264, 301, 96), RectAt(74, 348, 301, 36),
                       RectAt(177, 120, 96, 96), -41, -20, -17, 450};
// Not a multiple of 24: sizes by the exact rule (423 * 115 / 96 = 506.7), not 506 x 360.
const DpiLayout kAt115{115, {507, 361}, RectAt(59, 211, 240, 77), RectAt(59, 278, 240, 29), RectAt(141, 96, 77, 77),
                       -32, -16, -13, 359};

void ExpectLayout(const DpiLayout& e) {
  SCOPED_TRACE("at " + std::to_string(e.dpi) + " DPI");
  EXPECT_EQ(FrmPrincipal->CurrentPPI(), e.dpi);
  RECT client;
  GetClientRect(FrmPrincipal->Handle(), &client);
  EXPECT_EQ(client.right, e.client.cx);
  EXPECT_EQ(client.bottom, e.client.cy);

  const std::pair<const TWinControl*, RECT> children[] = {
      {FrmPrincipal->Panel2, e.panel2}, {FrmPrincipal->Panel1, e.panel1}, {FrmPrincipal->AI, e.indicator}};
  for (const auto& [control, expected] : children) {
    const RECT r = ChildRect(control);
    EXPECT_TRUE(EqualRect(&r, &expected)) << ToString(control->Name) << " at " << Describe(r);
  }
  EXPECT_EQ(FrmPrincipal->Panel2->Font().Height(), e.panel2Font);
  EXPECT_EQ(FrmPrincipal->Panel1->Font().Height(), e.panel1Font);
  EXPECT_EQ(FrmPrincipal->Font().Height(), e.formFont);

  // The indicator's frames fill its square; it paints now, with frames of that size.
  EXPECT_EQ(FrmPrincipal->AI->ScaledFrameSize(), e.indicator.right - e.indicator.left);
  UpdateWindow(FrmPrincipal->AI->Handle());

  // The region: the disc inscribed in (0, 0, disc, disc); the box excludes right and bottom.
  RECT box{};
  EXPECT_EQ(GetWindowRgnBox(FrmPrincipal->Handle(), &box), COMPLEXREGION);
  const RECT expectedBox{0, 0, e.disc - 1, e.disc - 1};
  EXPECT_TRUE(EqualRect(&box, &expectedBox)) << "region box " << Describe(box);
  ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(GetWindowRgn(FrmPrincipal->Handle(), region.get()), ERROR);
  EXPECT_TRUE(PtInRegion(region.get(), e.disc / 2, 3));
  EXPECT_TRUE(PtInRegion(region.get(), e.disc - 4, e.disc / 2));
  EXPECT_FALSE(PtInRegion(region.get(), e.disc + 2, e.disc / 2));
  EXPECT_FALSE(PtInRegion(region.get(), 5, 5));
}

constexpr UINT WM_DPICHANGED_ = 0x02E0;

void MoveToMonitorOf(UINT dpi, RECT suggested) {
  SendMessageW(FrmPrincipal->Handle(), WM_DPICHANGED_, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

HRGN WINAPI NoRegion(int, int, int, int) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

// Moved to a monitor of another DPI when no region can be made for it, the window keeps
// the disc it has instead of losing its shape altogether.
TEST_F(SplashForm, ADiscThatCannotBeMadeForANewDpiLeavesTheOldOne) {
  calls_->CreateEllipticRgn = NoRegion;
  MoveToMonitorOf(144, RectAt(100, 50, 635, 452));
  RECT box{};
  EXPECT_EQ(GetWindowRgnBox(FrmPrincipal->Handle(), &box), COMPLEXREGION) << "the window lost its disc";
  const RECT disc96{0, 0, 299, 299};
  EXPECT_TRUE(EqualRect(&box, &disc96)) << "region box " << Describe(box);
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

bool brushFails = false;
int brushesAsked = 0;
HBRUSH WINAPI BrushThatMayFail(COLORREF color) {
  ++brushesAsked;
  if (brushFails) {
    brushFails = false;
    throw std::runtime_error("no brush");
  }
  return RealSystemCalls().CreateSolidBrush(color);
}

// The whole window is painted at once when it is erased; an error in one such paint is
// shown, and the next erase paints the whole window again.
TEST_F(SplashForm, AnErrorPaintingTheWholeWindowLeavesTheNextErasePaintingIt) {
  calls_->CreateSolidBrush = BrushThatMayFail;
  brushFails = true;
  for (int erase = 1; erase <= 2; ++erase) {
    brushesAsked = 0;
    ScopedGetDC dc(FrmPrincipal->Handle());
    SendMessageW(FrmPrincipal->Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(static_cast<HDC>(dc)), 0);
    EXPECT_GT(brushesAsked, 0) << "erase " << erase << " painted nothing";
  }
  EXPECT_EQ(ErrorBoxes::Texts(), std::vector<std::wstring>{L"no brush."});
}

BOOL WINAPI NoWindowRect(HWND, LPRECT) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

// Without its size the window cannot be centred: it stays where it was made.
TEST_F(SplashForm, AWindowSizeThatCannotBeReadLeavesTheSplashWhereItWasMade) {
  Application->DestroyForms();
  calls_->GetWindowRect = NoWindowRect;
  Application->CreateForm(FrmPrincipal);
  RECT window;
  ASSERT_TRUE(GetWindowRect(FrmPrincipal->Handle(), &window));
  EXPECT_EQ(window.left, 200);
  EXPECT_EQ(window.top, 200);
}

// Moved between monitors of other DPIs, the layout is redone from the design values,
// the disc follows it, and the window goes where Windows suggests at the size the
// layout gives. There and back again, nothing drifts.
TEST_F(SplashForm, DpiChangesThereAndBackRescaleLayoutRegionAndFrames) {
  ExpectLayout(kAt96);
  struct Move {
    const DpiLayout& layout;
    RECT suggested;
  };
  const Move moves[] = {
      {kAt144, RectAt(100, 50, 635, 452)},
      {kAt96, RectAt(0, 0, 423, 301)},
      {kAt115, RectAt(10, 20, 506, 360)},  // a suggestion scaled from the old size, a pixel short
      {kAt144, RectAt(100, 50, 636, 453)},
      {kAt96, RectAt(30, 40, 423, 301)},
  };
  for (const Move& move : moves) {
    MoveToMonitorOf(move.layout.dpi, move.suggested);
    RECT window;
    GetWindowRect(FrmPrincipal->Handle(), &window);
    EXPECT_EQ(window.left, move.suggested.left);
    EXPECT_EQ(window.top, move.suggested.top);
    ExpectLayout(move.layout);
  }
  EXPECT_EQ(TActivityIndicator::FrameSizesMade(), 3u) << "frames of 64, 96 and 77 pixels, each made once";
  EXPECT_TRUE(ErrorBoxes::Texts().empty());
}

// Another process can send the message with no suggested rectangle: that is no move, and
// nothing changes (reading the rectangle would crash the helper).
TEST_F(SplashForm, ADpiChangeWithoutItsRectangleIsIgnored) {
  RECT before, after;
  GetWindowRect(FrmPrincipal->Handle(), &before);
  SendMessageW(FrmPrincipal->Handle(), WM_DPICHANGED_, MAKEWPARAM(144, 144), 0);
  GetWindowRect(FrmPrincipal->Handle(), &after);
  EXPECT_TRUE(EqualRect(&before, &after)) << Describe(before) << " became " << Describe(after);
  ExpectLayout(kAt96);
}

int dibSectionsAsked = 0;
bool dibSectionsFail = false;
std::vector<HBITMAP> dibSectionsMade;
HBITMAP WINAPI CountedDibSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                 DWORD offset) {
  ++dibSectionsAsked;
  if (dibSectionsFail) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const HBITMAP made = RealSystemCalls().CreateDIBSection(hdc, info, usage, bits, section, offset);
  dibSectionsMade.push_back(made);
  return made;
}

// The indicator's frames that cannot be made are not kept: the indicator shows its
// background for that paint, and a later paint makes them. (At 120 DPI, frames of 80
// pixels, which no other test makes: after the test above, which counts the sizes made.)
TEST_F(SplashForm, IndicatorFramesThatCannotBeMadeAreMadeAtALaterPaint) {
  calls_->CreateDIBSection = CountedDibSection;
  dibSectionsAsked = 0;
  dibSectionsFail = true;
  const std::size_t sizesMade = TActivityIndicator::FrameSizesMade();
  MoveToMonitorOf(120, RectAt(100, 50, 529, 376));
  UpdateWindow(FrmPrincipal->AI->Handle());
  const int askedWhileFailing = dibSectionsAsked;
  ASSERT_GT(askedWhileFailing, 0) << "frames of this size were made before this test";
  EXPECT_EQ(TActivityIndicator::FrameSizesMade(), sizesMade);

  dibSectionsFail = false;
  InvalidateRect(FrmPrincipal->AI->Handle(), nullptr, FALSE);
  UpdateWindow(FrmPrincipal->AI->Handle());
  EXPECT_EQ(dibSectionsAsked, askedWhileFailing + 1) << "the frames that failed were kept";
  EXPECT_EQ(TActivityIndicator::FrameSizesMade(), sizesMade + 1);
  MoveToMonitorOf(96, RectAt(0, 0, 423, 301));
}

size_t StillThere(const std::vector<HBITMAP>& bitmaps) {
  return static_cast<size_t>(
      std::count_if(bitmaps.begin(), bitmaps.end(), [](HBITMAP b) { return GetObjectType(b) == OBJ_BITMAP; }));
}

// The indicator keeps one frame, premultiplied, whichever colour it is blended onto: no bitmap
// for each frame or each colour, none made again at a tick, and the frame of an old size let go
// once the size changes. At 192 DPI, frames of 128 pixels, which no other test makes.
TEST_F(SplashForm, IndicatorKeepsOneFrameAtATime) {
  using TestSupport::PumpUntil;
  calls_->CreateDIBSection = CountedDibSection;
  dibSectionsFail = false;
  dibSectionsMade.clear();
  FrmPrincipal->TimerPisca->SetEnabled(false);  // the colours are set here
  FrmPrincipal->Timer1->SetEnabled(false);
  FrmPrincipal->SetColor(clSkyBlue);
  MoveToMonitorOf(192, RectAt(0, 0, 846, 602));
  ASSERT_EQ(FrmPrincipal->AI->ScaledFrameSize(), 128);
  UpdateWindow(FrmPrincipal->AI->Handle());
  ASSERT_EQ(dibSectionsMade.size(), 1u) << "not one frame made for this size (none: it was made before this test)";
  for (const TColor color : {clSkyBlue, clWhite}) {
    FrmPrincipal->SetColor(color);
    for (int tick = 0; tick < 2; ++tick) {
      const int next = FrmPrincipal->AI->FrameIndex();
      ASSERT_TRUE(PumpUntil([next] { return FrmPrincipal->AI->FrameIndex() != next; }, 5000)) << "no tick";
      UpdateWindow(FrmPrincipal->AI->Handle());
    }
  }
  EXPECT_EQ(dibSectionsMade.size(), 1u) << "bitmaps made for ticks or colours: one frame is enough";
  EXPECT_EQ(StillThere(dibSectionsMade), 1u) << "the frame was let go while the size stayed";
  const HBITMAP frameOf128 = dibSectionsMade.front();
  MoveToMonitorOf(96, RectAt(0, 0, 423, 301));
  UpdateWindow(FrmPrincipal->AI->Handle());
  EXPECT_NE(GetObjectType(frameOf128), static_cast<DWORD>(OBJ_BITMAP)) << "the frame of the old size was kept";
}

// A control's client area as its paint draws it (WM_PRINTCLIENT), in a 32-bit surface.
std::vector<DWORD> Printed(const TWinControl* control) {
  RECT client;
  GetClientRect(control->Handle(), &client);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  ScopedGdiObj<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  ScopedMemDC dc(nullptr);
  ScopedSelectObject select(dc, bitmap.get());
  SendMessageW(control->Handle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(static_cast<HDC>(dc)), PRF_CLIENT);
  GdiFlush();
  const auto* pixels = static_cast<const DWORD*>(bits);
  return std::vector<DWORD>(pixels, pixels + client.right * client.bottom);
}

BOOL WINAPI Themed() { return TRUE; }
int parentBackgroundsAsked = 0;
HRESULT WINAPI CountedParentBackground(HWND window, HDC hdc, const RECT* rect) {
  ++parentBackgroundsAsked;
  return RealSystemCalls().DrawThemeParentBackground(window, hdc, rect);
}

int blends = 0;
BOOL WINAPI CountedBlend(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh,
                         BLENDFUNCTION blend) {
  ++blends;
  return RealSystemCalls().AlphaBlend(dst, x, y, w, h, src, sx, sy, sw, sh, blend);
}

// The frame of each index blended onto color, as the indicator of that size would show it.
std::vector<std::vector<DWORD>> BlendedFrames(int size, COLORREF color) {
  const ScopedGdiObj<HBITMAP> frames = CreateRotatingSectorFrames(size);
  ScopedMemDC framesDc(nullptr);
  ScopedSelectObject selectFrames(framesDc, frames.get());
  std::vector<std::vector<DWORD>> blended;
  for (int frame = 0; frame < TActivityIndicator::FrameCount; ++frame) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    ScopedGdiObj<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ScopedMemDC dc(nullptr);
    ScopedSelectObject select(dc, bitmap.get());
    ScopedGdiObj<HBRUSH> brush(CreateSolidBrush(color));
    const RECT all{0, 0, size, size};
    FillRect(dc, &all, brush.get());
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    RealSystemCalls().AlphaBlend(dc, 0, 0, size, size, framesDc, frame * size, 0, size, size, blend);
    GdiFlush();
    const auto* pixels = static_cast<const DWORD*>(bits);
    blended.emplace_back(pixels, pixels + size * size);
  }
  return blended;
}

// Each tick's paint blends its frame onto the current background, into no bitmap made for
// it: the pixels of the frame blended onto that colour, at 96 and 144 DPI. Over the
// plain form the panels fill its colour themselves, also with visual styles on, instead of
// asking the form to paint into them.
TEST_F(SplashForm, IndicatorAndPanelsPaintTheFormColourThemselves) {
  using TestSupport::PumpUntil;
  calls_->CreateDIBSection = CountedDibSection;
  calls_->IsThemeActive = Themed;
  calls_->IsAppThemed = Themed;
  calls_->DrawThemeParentBackground = CountedParentBackground;
  calls_->AlphaBlend = CountedBlend;
  dibSectionsFail = false;
  parentBackgroundsAsked = 0;
  FrmPrincipal->TimerPisca->SetEnabled(false);  // the colours are set here
  FrmPrincipal->Timer1->SetEnabled(false);
  for (const UINT dpi : {96u, 144u}) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    if (dpi == 144) MoveToMonitorOf(144, RectAt(100, 50, 635, 452));
    const int size = FrmPrincipal->AI->ScaledFrameSize();
    for (const TColor color : {clSkyBlue, clWhite}) {
      FrmPrincipal->SetColor(color);
      const auto expected = BlendedFrames(size, ColorToRGB(color));
      std::set<int> framesSeen;
      for (int look = 0; look < 4; ++look) {
        if (look == 1) dibSectionsAsked = blends = 0;
        const std::vector<DWORD> printed = Printed(FrmPrincipal->AI);
        const auto frame = std::find(expected.begin(), expected.end(), printed);
        ASSERT_NE(frame, expected.end()) << "look " << look << " on " << color << " is no blended frame";
        framesSeen.insert(static_cast<int>(frame - expected.begin()));
        const int next = FrmPrincipal->AI->FrameIndex();
        ASSERT_TRUE(PumpUntil([next] { return FrmPrincipal->AI->FrameIndex() != next; }, 5000)) << "no tick";
      }
      EXPECT_GE(framesSeen.size(), 2u) << "the frame did not move on";
      EXPECT_EQ(dibSectionsAsked, 0) << "a bitmap made for a tick on " << color;
      EXPECT_GE(blends, 3) << "a paint on " << color << " did not blend its frame";
      for (const TPanel* panel : {FrmPrincipal->Panel1, FrmPrincipal->Panel2})
        EXPECT_EQ(Printed(panel).front() & 0xFFFFFF, ColorToRGB(color) == clWhite ? 0xFFFFFFu : 0xA6CAF0u)
            << ToString(panel->Name) << " shows no form colour in its corner";
    }
  }
  EXPECT_EQ(parentBackgroundsAsked, 0) << "a panel asked the plain form to paint into it";
  MoveToMonitorOf(96, RectAt(0, 0, 423, 301));
}

// The windows that painted themselves (BeginPaint), and those painted in one piece with their
// children (a DC of the whole window).
std::vector<HWND> paintedWindows, paintedWhole;
HDC WINAPI RecordedBeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  paintedWindows.push_back(hwnd);
  return BeginPaint(hwnd, paint);
}
HDC WINAPI RecordedWholeDC(HWND hwnd, HRGN region, DWORD flags) {
  paintedWhole.push_back(hwnd);
  return GetDCEx(hwnd, region, flags);
}
size_t PaintsOf(HWND hwnd) { return static_cast<size_t>(std::count(paintedWindows.begin(), paintedWindows.end(), hwnd)); }
size_t WholePaintsOf(HWND hwnd) { return static_cast<size_t>(std::count(paintedWhole.begin(), paintedWhole.end(), hwnd)); }

// Each window that paints itself costs the system a paint of its own: the first show paints
// the form and all its children in one piece, and a blink the form and the panels that show
// its colour; no panel paints again for it, nor the form for the blink.
TEST_F(SplashForm, TheShowAndABlinkPaintTheirWindowsInOnePiece) {
  using TestSupport::PumpUntil;
  Application->DestroyForms();
  calls_->BeginPaint = RecordedBeginPaint;
  calls_->GetDCEx = RecordedWholeDC;
  paintedWindows.clear();
  paintedWhole.clear();
  Application->CreateForm(FrmPrincipal);
  FrmPrincipal->TimerPisca->SetEnabled(false);  // the blink is made here
  ASSERT_TRUE(PumpUntil([] { return WholePaintsOf(FrmPrincipal->Handle()) > 0; }, 2000))
      << "the show never painted the window in one piece";
  PumpUntil([] { return false; }, 300);  // the children's own paints would have come by now
  ASSERT_TRUE(ThemeServicesEnabled()) << "the panels show the form's colour only with visual styles on";
  const HWND panels[] = {FrmPrincipal->Panel1->Handle(), FrmPrincipal->Panel2->Handle()};
  for (const HWND panel : panels)  // the indicator paints itself at each of its ticks
    EXPECT_EQ(PaintsOf(panel), 0u) << "a panel painted itself after the show painted it";
  const size_t formPaints = PaintsOf(FrmPrincipal->Handle()), wholePaints = WholePaintsOf(FrmPrincipal->Handle());

  FrmPrincipal->SetColor(clWhite);
  EXPECT_EQ(WholePaintsOf(FrmPrincipal->Handle()), wholePaints + 1) << "the blink did not paint in one piece";
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(PaintsOf(FrmPrincipal->Handle()), formPaints) << "the form painted itself again after the blink";
  for (const HWND panel : panels) {
    EXPECT_EQ(PaintsOf(panel), 0u) << "a panel painted itself again after the blink";
    EXPECT_FALSE(GetUpdateRect(panel, nullptr, FALSE)) << "a panel is left to paint";
  }
  for (const TPanel* panel : {FrmPrincipal->Panel1, FrmPrincipal->Panel2})
    EXPECT_EQ(Printed(panel).front() & 0xFFFFFF, 0xFFFFFFu) << ToString(panel->Name) << " is not white";
}

TEST_F(SplashForm, TimelineRunsOnTheLoop) {
  // Real ticks, taken by pumping: the first blink turns the window white, the fade
  // moves and the indicator turns. The bounds only stop a test that would hang.
  using TestSupport::PumpUntil;
  EXPECT_TRUE(PumpUntil([] { return FrmPrincipal->Color() == clWhite; }, 5000)) << "no blink";
  EXPECT_TRUE(PumpUntil([] { return FrmPrincipal->AlphaBlendValue() > 50; }, 5000)) << "no fade";
  EXPECT_TRUE(PumpUntil([] { return FrmPrincipal->AI->FrameIndex() > 0; }, 5000)) << "the indicator stands still";
}

}  // namespace
