#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UMain.h"

using TestSupport::ErrorBoxes;
using TestSupport::ScopedSystemCalls;

namespace {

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

TEST_F(SplashForm, TimelineRunsOnTheLoop) {
  // Real ticks: the first blink turns the window white; the fade is well under way.
  TestSupport::PumpMessages(700);
  EXPECT_EQ(FrmPrincipal->Color(), clWhite);
  EXPECT_GT(FrmPrincipal->AlphaBlendValue(), 50);
  EXPECT_GT(FrmPrincipal->AI->FrameIndex(), 0) << "the indicator turns";
}

}  // namespace
