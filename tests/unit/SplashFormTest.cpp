#include <gtest/gtest.h>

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

// Moved to a monitor of another DPI, the layout is redone from the design values
// and the window takes the rectangle Windows suggests; the disc stays 300 across.
TEST_F(SplashForm, DpiChangeRescalesLayoutAndFontsButNotTheRegion) {
  constexpr UINT WM_DPICHANGED_ = 0x02E0;
  const RECT suggested{100, 50, 100 + 635, 50 + 452};
  SendMessageW(FrmPrincipal->Handle(), WM_DPICHANGED_, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

  RECT window;
  GetWindowRect(FrmPrincipal->Handle(), &window);
  EXPECT_EQ(window.left, 100);
  EXPECT_EQ(window.top, 50);
  RECT client;
  GetClientRect(FrmPrincipal->Handle(), &client);
  EXPECT_EQ(client.right, 635);
  EXPECT_EQ(client.bottom, 452);

  struct Expected {
    const TWinControl* control;
    RECT rect;
  };
  const Expected children[] = {
      {FrmPrincipal->Panel2, {74, 264, 74 + 301, 264 + 96}},
      {FrmPrincipal->Panel1, {74, 348, 74 + 301, 348 + 36}},
      {FrmPrincipal->AI, {177, 120, 177 + 96, 120 + 96}},
  };
  for (const Expected& e : children) {
    const RECT r = ChildRect(e.control);
    EXPECT_TRUE(EqualRect(&r, &e.rect)) << ToString(e.control->Name) << " at " << r.left << "," << r.top << " "
                                        << r.right - r.left << "x" << r.bottom - r.top;
  }
  EXPECT_EQ(FrmPrincipal->Panel2->Font().Height(), -41);
  EXPECT_EQ(FrmPrincipal->Panel1->Font().Height(), -20);
  EXPECT_EQ(FrmPrincipal->Font().Height(), -17);  // the form's own Tahoma -11
  EXPECT_EQ(FrmPrincipal->AI->Margins().Left, 30);

  ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  GetWindowRgn(FrmPrincipal->Handle(), region.get());
  EXPECT_TRUE(PtInRegion(region.get(), 150, 3));
  EXPECT_FALSE(PtInRegion(region.get(), 302, 150)) << "the region must not be scaled";

  // And back: the design layout, exactly.
  const RECT back{0, 0, 423, 301};
  SendMessageW(FrmPrincipal->Handle(), WM_DPICHANGED_, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
  const RECT panel2 = ChildRect(FrmPrincipal->Panel2);
  EXPECT_EQ(panel2.left, 49);
  EXPECT_EQ(panel2.right - panel2.left, 201);
  EXPECT_EQ(FrmPrincipal->Panel2->Font().Height(), -27);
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
