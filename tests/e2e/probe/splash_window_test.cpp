// The splash window as another program and the screen see it. Each behaviour is one table:
// the window, its disc and its children at each display scale; its first frame; its timeline
// (fade, blink, indicator) with the system's visual styles on and off; and the places where a
// double-click does nothing. Checks that can watch the same run of the helper share it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <memory>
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
  ProbeRun helper{probe_config().helper, folder.path()};
  HWND window = nullptr;
  testing::AssertionResult shown = splash_shown(helper, window);
  ~SplashRun() {
    if (window) close_helper(helper, window);
  }
};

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

// --- The window at each display scale -----------------------------------------------------

// Where everything is at one display scale, on the 1920 x 1080 test screen. Lengths are the
// design's, scaled by dpi / 96 with each edge rounded to the nearest pixel.
struct ScaleCase {
  const char* name;
  int dpi;
  RECT window;  // on the screen; the client area is as large (no border)
  int disc;     // the visible disc's diameter, from the window's top-left
  RECT top_panel, bottom_panel, indicator;  // in client coordinates
};

class DisplayScale : public testing::TestWithParam<ScaleCase> {};

// At every display scale: an unowned, topmost, layered popup centred on the screen; visible
// only inside its disc; the captions and the indicator's square at their places, wholly
// inside the disc, the captions showing and the ring centred in its square.
TEST_P(DisplayScale, WindowDiscCaptionsAndIndicatorScaleTogether) {
  const ScaleCase& c = GetParam();
  const RegistryOverride display = display_dpi(c.dpi);
  SplashRun run;
  ASSERT_TRUE(run.shown);

  // The window.
  BYTE alpha = 0;
  DWORD layered_flags = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(run.window, nullptr, &alpha, &layered_flags));
  EXPECT_TRUE(layered_flags & LWA_ALPHA);
  EXPECT_FALSE(layered_flags & LWA_COLORKEY);
  // Faint: the fade's timer counts from the form's making, and a few of its steps may already be
  // through when the probe first sees the window (three, on a busy machine), as TimelineOnScreen
  // allows too.
  EXPECT_TRUE(alpha >= 50 && alpha <= 70 && alpha % 5 == 0) << "opacity at show: " << int(alpha);
  EXPECT_EQ(class_name_of(run.window), L"TFrmPrincipal");
  EXPECT_EQ(text_of(run.window), L"FrmPrincipal");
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

  // Its place and size.
  ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  RECT rect;
  GetWindowRect(run.window, &rect);
  EXPECT_EQ(rect, c.window);
  const int width = c.window.right - c.window.left, height = c.window.bottom - c.window.top;
  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client, rect_at(0, 0, width, height));

  // The disc inscribed in (0, 0, disc, disc); the box leaves out its right and bottom edge.
  RECT box{};
  EXPECT_NE(GetWindowRgnBox(run.window, &box), ERROR);
  EXPECT_EQ(box, (RECT{0, 0, c.disc - 1, c.disc - 1}));
  ClassLib::ScopedGdiObj<HRGN> region(CreateRectRgn(0, 0, 0, 0));
  ASSERT_NE(GetWindowRgn(run.window, region.get()), ERROR);
  const int d = c.disc, half = c.disc / 2;
  struct PointCase {
    POINT point;
    bool inside;
  };
  const PointCase points[] = {
      {{half, half}, true},           {{half, 5}, true},          {{5, half}, true},
      {{d - 6, half}, true},          {{half, d - 6}, true},      {{10, 10}, false},
      {{d - 10, 10}, false},          {{10, d - 10}, false},      {{d - 10, d - 10}, false},
      {{d + 50, half}, false},        {{width - 3, height - 3}, false},
      {{half, d}, false},             {{d + 3, half}, false},
  };
  for (const PointCase& p : points)
    EXPECT_EQ(PtInRegion(region.get(), p.point.x, p.point.y) != FALSE, p.inside)
        << "client point " << p.point.x << "," << p.point.y;

  // The children, each wholly inside the disc.
  const Children children = children_of(run.window);
  ASSERT_TRUE(children.caption_top && children.caption_bottom && children.indicator)
      << "children: " << children.found;
  struct Placement {
    const char* name;
    HWND child;
    RECT expected;
  };
  const Placement placements[] = {
      {"REINICIANDO panel", children.caption_top, c.top_panel},
      {"GESTAO QUORVENDA panel", children.caption_bottom, c.bottom_panel},
      {"activity indicator", children.indicator, c.indicator},
  };
  for (const Placement& placement : placements) {
    const RECT r = rect_in_client(placement.child, run.window);
    EXPECT_EQ(r, placement.expected) << placement.name;
    EXPECT_TRUE(IsWindowVisible(placement.child)) << placement.name;
    for (POINT corner : {POINT{r.left, r.top}, POINT{r.right - 1, r.top},
                         POINT{r.left, r.bottom - 1}, POINT{r.right - 1, r.bottom - 1}})
      EXPECT_TRUE(PtInRegion(region.get(), corner.x, corner.y))
          << placement.name << ": corner " << corner.x << "," << corner.y << " outside the disc";
  }
  EXPECT_TRUE(PtInRegion(region.get(), (c.indicator.left + c.indicator.right) / 2,
                         (c.indicator.top + c.indicator.bottom) / 2))
      << "the indicator's centre lies outside the disc";
  // The lower panel was created later and lies above the upper one where they overlap.
  EXPECT_EQ(ChildWindowFromPointEx(run.window,
                                   POINT{(c.bottom_panel.left + c.bottom_panel.right) / 2, c.bottom_panel.top + 4},
                                   CWP_SKIPINVISIBLE),
            children.caption_bottom);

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

INSTANTIATE_TEST_SUITE_P(
    Dpi, DisplayScale,
    testing::Values(
        ScaleCase{"96", 96, rect_at(748, 389, 423, 301), 300, rect_at(49, 176, 201, 64), rect_at(49, 232, 201, 24),
                  rect_at(118, 80, 64, 64)},
        ScaleCase{"120", 120, rect_at(695, 352, 529, 376), 375, rect_at(61, 220, 252, 80),
                  rect_at(61, 290, 252, 30), rect_at(148, 100, 80, 80)},
        ScaleCase{"144", 144, rect_at(642, 314, 635, 452), 450, rect_at(74, 264, 301, 96),
                  rect_at(74, 348, 301, 36), rect_at(177, 120, 96, 96)},
        ScaleCase{"168", 168, rect_at(590, 276, 740, 527), 525, rect_at(86, 308, 352, 112),
                  rect_at(86, 406, 352, 42), rect_at(207, 140, 112, 112)},
        ScaleCase{"192", 192, rect_at(537, 239, 846, 602), 600, rect_at(98, 352, 402, 128),
                  rect_at(98, 464, 402, 48), rect_at(236, 160, 128, 128)},
        // 120 % of 96: edges that round differently, a square a pixel off its design.
        ScaleCase{"115", 115, rect_at(706, 359, 507, 361), 359, rect_at(59, 211, 240, 77),
                  rect_at(59, 278, 240, 29), rect_at(141, 96, 77, 77)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The first frame on screen ----------------------------------------------------------

// Client points on the panels' own background, away from their captions.
constexpr POINT kOnTopPanel{60, 180};
constexpr POINT kOnBottomPanel{55, 244};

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
TEST(FirstFrame, IsAlreadyTheSkyBlueDisc) {
  const Backdrop backdrop;
  ASSERT_TRUE(backdrop.shown());
  const POINT placed{748, 389};  // where the window is shown on 1920 x 1080 at 96 DPI
  const POINT client_points[] = {kBackgroundClickPoint, kOnTopPanel, kOnBottomPanel, POINT{119, 81}};
  std::vector<COLORREF> first(std::size(client_points), Backdrop::kColour);

  TempFolder folder;
  ProbeRun helper(probe_config().helper, folder.path());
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

// --- The timeline: fade, blink, indicator ------------------------------------------------

// A moment the probe knows only to lie between two of its samples, in ms after the show.
struct Between {
  double earliest, latest;
};

// Whether a span from `from` to `to` can have lasted least..most ms.
bool can_last(Between from, Between to, double least, double most) {
  return to.latest - from.earliest >= least && to.earliest - from.latest <= most;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A change that came `periods` whole periods after the first of its series, seen between two looks.
struct Counted {
  int periods;
  Between when;
};

// The period of a series of changes: the median of the slopes between every two of them, each
// taken at the middle of its two looks. One change that reached the screen late (a busy
// machine holds a paint back) moves it little, while a timer whose every period is longer moves
// it by all of that.
double period_of(const std::vector<Counted>& changes) {
  std::vector<double> slopes;
  for (size_t i = 0; i < changes.size(); ++i)
    for (size_t j = i + 1; j < changes.size(); ++j) {
      const double from = (changes[i].when.earliest + changes[i].when.latest) / 2;
      const double to = (changes[j].when.earliest + changes[j].when.latest) / 2;
      if (changes[j].periods > changes[i].periods)
        slopes.push_back((to - from) / (changes[j].periods - changes[i].periods));
    }
  return slopes.empty() ? 0 : median(slopes);
}

std::string describe(Between moment) {
  return std::to_string(static_cast<int>(moment.earliest)) + ".." + std::to_string(static_cast<int>(moment.latest)) +
         " ms";
}

struct ColourChange {
  Between when;
  COLORREF colour;
};

// Index 0..7 of the clearly darkest of the eight sectors (counted clockwise from 12 o'clock),
// or -1 while no sector stands out (a frame being drawn).
int darkest_sector(const std::vector<COLORREF>& sector_colours) {
  std::vector<int> levels;
  for (COLORREF colour : sector_colours) levels.push_back(brightness(colour));
  const auto darkest = std::min_element(levels.begin(), levels.end());
  std::vector<int> others = levels;
  others.erase(others.begin() + (darkest - levels.begin()));
  const int next_darkest = *std::min_element(others.begin(), others.end());
  if (*darkest * 2 > next_darkest) return -1;
  return static_cast<int>(darkest - levels.begin());
}

// One point of each of the ring's eight sectors, on the screen; at 96 DPI the 64 x 64 frame
// fills the indicator's square.
std::vector<POINT> sector_points(HWND indicator) {
  RECT square;
  GetWindowRect(indicator, &square);
  const double centre_x = square.left + 32, centre_y = square.top + 32, radius = 26;
  std::vector<POINT> points;
  for (int sector = 0; sector < 8; ++sector) {
    const double angle = (sector * 45 + 22.5) * std::numbers::pi / 180;  // clockwise from 12
    points.push_back(POINT{static_cast<LONG>(std::lround(centre_x + radius * std::sin(angle))),
                           static_cast<LONG>(std::lround(centre_y - radius * std::cos(angle)))});
  }
  return points;
}

// What one run of the helper showed over its first 2.5 seconds, sampled every few ms.
struct Timeline {
  std::vector<int> opacities;  // each change
  // The first change of opacity seen, to 50 + 5 * first_step_ticks; none while ticks is 0.
  Between first_step{0, 0};
  int first_step_ticks = 0;
  Between opaque{0, 0};
  std::vector<ColourChange> background_changes;
  std::set<COLORREF> unexpected_background;
  // 300 to 1900 ms after the show (at least two blinks), the panels with the background.
  int panel_samples = 0;
  int panels_match_background = 0;
  std::set<COLORREF> background, top_panel, bottom_panel;
  struct Step {
    Between when;
    int sector;
  };
  std::vector<Step> indicator_steps;  // each change of the dark sector from 300 ms on
  double last_sample_ms = 0;
  // How closely it was watched: the widest span between the two looks that bracket a change
  // the test judges (the first step of the fade seen and full opacity, each blink after the first
  // colour, each step of the indicator).
  double widest_bracket_ms = 0;
  std::string widest_bracket;  // which change, and when
  void bracket(const char* change, double earliest, double latest) {
    if (latest - earliest <= widest_bracket_ms) return;
    widest_bracket_ms = latest - earliest;
    widest_bracket = std::string(change) + " between " + std::to_string(static_cast<int>(earliest)) + " and " +
                     std::to_string(static_cast<int>(latest)) + " ms after the show";
  }
};

// A change is judged between the two looks that bracket it, so looks far apart would let almost
// any timing pass: a run watched less closely than this is watched again, at most this many times.
constexpr double kWidestJudgedBracketMs = 100;
// The fade's length is judged between its two moments' brackets, so their widths add to its
// bound: together at most this, or the run is watched again too.
constexpr double kFadeBracketsMs = 40;
constexpr int kTimelineRuns = 3;

// The periods the timeline keeps, and how far each may be off. Windows rounds a timer's period up
// to its clock's tick of 15.6 ms: the indicator's 100 ms frame comes every 109 ms there, the
// blink's 600 ms every 609, the fade's 30 ms tick every 31.25 ms (1281 ms for 41 of them).
// Under Wine each keeps its period to a millisecond (figures in docs/testing.md). The fade's and
// the blink's bounds are their documented ones; the indicator's allows Windows' rounding, and
// no more.
constexpr double kFadeMs = 41 * 30, kFadeSlackMs = 60;
constexpr double kBlinkMs = 600, kBlinkSlackMs = 40;
constexpr double kIndicatorFrameMs = 100, kIndicatorFrameSlackMs = 10;

// The screen rectangle that holds all of `points`.
RECT bounds_of(const std::vector<POINT>& points) {
  RECT bounds{points.front().x, points.front().y, points.front().x + 1, points.front().y + 1};
  for (POINT point : points) {
    bounds.left = std::min(bounds.left, point.x);
    bounds.top = std::min(bounds.top, point.y);
    bounds.right = std::max(bounds.right, point.x + 1);
    bounds.bottom = std::max(bounds.bottom, point.y + 1);
  }
  return bounds;
}

// Every sample reads all its pixels from one shot of the screen, so that they show one moment
// (pixel by pixel, a frame could change half-way) and a sample stays short.
Timeline watch_timeline(const SplashRun& run, const Children& children) {
  const POINT background = on_screen(run.window, kBackgroundClickPoint);
  const POINT top = on_screen(run.window, kOnTopPanel);
  const POINT bottom = on_screen(run.window, kOnBottomPanel);
  const std::vector<POINT> sectors = sector_points(children.indicator);
  std::vector<POINT> all = sectors;
  all.insert(all.end(), {background, top, bottom});
  const RECT shot_rect = bounds_of(all);
  const double shown = run.helper.shown_ms();
  Timeline seen;
  std::vector<COLORREF> sector_colours(sectors.size());
  double last_sector_seen_ms = 0;
  while (now_ms() < shown + 2500) {
    BYTE alpha = 0;
    GetLayeredWindowAttributes(run.window, nullptr, &alpha, nullptr);
    const ScreenShot shot(shot_rect);
    const double at = now_ms() - shown;
    const COLORREF on_background = shot.at(background);
    if (seen.opacities.empty() || seen.opacities.back() != alpha) seen.opacities.push_back(alpha);
    const Between since_last{seen.last_sample_ms, at};
    if (seen.first_step_ticks == 0 && seen.opacities.size() == 2) {
      seen.first_step = since_last;
      seen.first_step_ticks = (alpha - 50) / 5;
      seen.bracket("the first step of the fade", since_last.earliest, at);
    }
    if (alpha == 255 && seen.opaque.latest == 0) {
      seen.opaque = since_last;
      seen.bracket("full opacity", since_last.earliest, at);
    }

    auto& changes = seen.background_changes;
    if (on_background != kSkyBlue && on_background != kWhite) {
      if (!changes.empty() || at > 300) seen.unexpected_background.insert(on_background);  // before the first paint
    } else if (changes.empty() || changes.back().colour != on_background) {
      // The first colour is judged by its first look only.
      if (!changes.empty()) seen.bracket("a blink", since_last.earliest, at);
      changes.push_back({since_last, on_background});
    }

    if (at >= 300 && at < 1900) {
      const COLORREF on_top = shot.at(top);
      const COLORREF on_bottom = shot.at(bottom);
      ++seen.panel_samples;
      if (on_top == on_background && on_bottom == on_background) ++seen.panels_match_background;
      seen.background.insert(on_background);
      seen.top_panel.insert(on_top);
      seen.bottom_panel.insert(on_bottom);
    }
    if (at >= 300) {
      for (size_t i = 0; i < sectors.size(); ++i) sector_colours[i] = shot.at(sectors[i]);
      const int sector = darkest_sector(sector_colours);
      if (sector >= 0) {
        // Since the last sample that showed a sector (one being drawn shows none).
        if (seen.indicator_steps.empty() || seen.indicator_steps.back().sector != sector) {
          if (!seen.indicator_steps.empty()) seen.bracket("a step of the indicator", last_sector_seen_ms, at);
          seen.indicator_steps.push_back({{last_sector_seen_ms, at}, sector});
        }
        last_sector_seen_ms = at;
      }
    }
    seen.last_sample_ms = at;
    Sleep(1);
  }
  return seen;
}

std::string describe(const std::set<COLORREF>& colours) {
  std::string text;
  for (COLORREF colour : colours) text += describe(colour) + " ";
  return text;
}

struct StylesCase {
  const char* name;
  bool visual_styles;
};

class TimelineOnScreen : public testing::TestWithParam<StylesCase> {};

// Watched in one run: the fade from 50 to full opacity in steps of five; the background
// starting sky blue, then blinking white and back every 600 ms; the panels showing the
// blinking background (visual styles on) or the button-face colour (off); the indicator's
// dark sector stepping clockwise about every 100 ms.
TEST_P(TimelineOnScreen, FadesInBlinksAndTurnsWithThePanelsOnTheirBackground) {
  const COLORREF button_face = GetSysColor(COLOR_BTNFACE);
  ASSERT_NE(button_face, kSkyBlue);
  ASSERT_NE(button_face, kWhite);
  std::unique_ptr<RegistryOverride> styles;
  if (!GetParam().visual_styles) styles.reset(new RegistryOverride(visual_styles_off()));
  Timeline seen;
  for (int attempt = 1;; ++attempt) {
    SplashRun run;
    ASSERT_TRUE(run.shown);
    const Children children = children_of(run.window);
    ASSERT_TRUE(children.indicator) << "children: " << children.found;
    seen = watch_timeline(run, children);
    const double fade_brackets_ms = (seen.first_step.latest - seen.first_step.earliest) +
                                    (seen.opaque.latest - seen.opaque.earliest);
    if (seen.widest_bracket_ms <= kWidestJudgedBracketMs && fade_brackets_ms <= kFadeBracketsMs) break;
    ASSERT_LT(attempt, kTimelineRuns) << "the looks were too far apart to judge the timeline in all " << kTimelineRuns
                                      << " runs: in the last, " << seen.widest_bracket << " (at most "
                                      << kWidestJudgedBracketMs << " ms apart), the fade's two moments "
                                      << fade_brackets_ms << " ms in all (at most " << kFadeBracketsMs << ")";
    std::cout << "(run " << attempt << " watched too loosely to judge: " << seen.widest_bracket << ", the fade's "
              << fade_brackets_ms << " ms; watched again)" << std::endl;
  }
  SCOPED_TRACE("changes judged between looks at most " + std::to_string(static_cast<int>(seen.widest_bracket_ms)) +
               " ms apart");

  // The fade: 41 steps of 30 ms; most of them are seen one by one.
  ASSERT_FALSE(seen.opacities.empty());
  // Faint at first: the timer counts from the form's making, and a few of its ticks can be
  // through when the window first shows (three, once in eight runs of the 64-bit build here).
  EXPECT_LE(seen.opacities.front(), 70);
  EXPECT_EQ(seen.opacities.back(), 255);
  for (size_t i = 0; i < seen.opacities.size(); ++i) {
    EXPECT_EQ(seen.opacities[i] % 5, 0) << "opacity " << seen.opacities[i];
    if (i > 0) {
      EXPECT_GT(seen.opacities[i], seen.opacities[i - 1]) << "the fade went back";
    }
  }
  EXPECT_GE(seen.opacities.size(), 30u);
  // Its length: 41 ticks of 30 ms, 1230 ms +/- 60 ms from the moment its timer starts counting,
  // as short and as long as the looks around its two moments let it be: both within that bound
  // (the looks are at most kFadeBracketsMs apart in all, or the run is watched again). A tick of
  // 32 ms or more fails.
  // The timer is made with the form, before the show, but its ticks come only when the form's
  // thread takes messages, the ticks due meanwhile as one: here the emulated build's first tick
  // came 35 to 275 ms after the show, while the 64-bit build had up to three through at the
  // show. So neither the timer's making nor the show is that moment:
  // it is reckoned back from the first step seen (tick k, between two looks), at 30 ms for
  // each of those k ticks. Only those few (1 to 4 seen here) are taken on trust; the 41 - k
  // ticks after them are measured, and at 45 ms a tick would end the fade some 600 ms late.
  ASSERT_GT(seen.first_step_ticks, 0) << "no step of the fade was seen";
  const int k = seen.first_step_ticks;
  const Between fade_start{seen.first_step.earliest - 30 * k, seen.first_step.latest - 30 * k};
  const double shortest_fade = seen.opaque.earliest - fade_start.latest;
  const double longest_fade = seen.opaque.latest - fade_start.earliest;
  EXPECT_TRUE(shortest_fade >= kFadeMs - kFadeSlackMs && longest_fade <= kFadeMs + kFadeSlackMs)
      << "the fade lasted " << shortest_fade << ".." << longest_fade << " ms, not " << kFadeMs << " +/- "
      << kFadeSlackMs << ": from " << describe(fade_start) << " (tick " << k << " seen " << describe(seen.first_step)
      << ") to " << describe(seen.opaque) << " after the show";

  // The blink.
  for (COLORREF colour : seen.unexpected_background) ADD_FAILURE() << "background showed " << describe(colour);
  const auto& changes = seen.background_changes;
  ASSERT_GE(changes.size(), 4u) << "the background does not blink";
  EXPECT_EQ(changes[0].colour, kSkyBlue) << describe(changes[0].colour);
  EXPECT_LE(changes[0].when.earliest, 300) << "first seen " << describe(changes[0].when);
  EXPECT_EQ(changes[1].colour, kWhite);
  // The blink counts from the loading of the form, a moment before the show.
  EXPECT_TRUE(can_last({0, 0}, changes[1].when, 400, 750)) << "white " << describe(changes[1].when) << " after the show";
  // Every 600 ms: the ticks keep their period, while each colour reaches the screen with its
  // paint, which a busy machine can hold back by a few hundred ms. So each blink on its own is
  // held only to one tick (neither a tick missed nor two at once), and the period below.
  for (size_t i = 2; i < changes.size(); ++i)
    EXPECT_TRUE(can_last(changes[i - 1].when, changes[i].when, 300, 900))
        << "change " << i << " at " << describe(changes[i].when) << ", the one before at "
        << describe(changes[i - 1].when);
  // The period: the middle blink, as short and as long as the looks allow (a late paint
  // lengthens one blink and shortens the next, and moves no middle much).
  std::vector<double> shortest, longest;
  for (size_t i = 2; i < changes.size(); ++i) {
    shortest.push_back(changes[i].when.earliest - changes[i - 1].when.latest);
    longest.push_back(changes[i].when.latest - changes[i - 1].when.earliest);
  }
  EXPECT_LE(median(shortest), 640) << "the blinks last longer than 600 ms";
  EXPECT_GE(median(longest), 560) << "the blinks last shorter than 600 ms";
  std::vector<Counted> blinks;  // each change after the first colour, by blinks since the first
  for (size_t i = 1; i < changes.size(); ++i) blinks.push_back({static_cast<int>(i), changes[i].when});
  const double blink_ms = period_of(blinks);
  EXPECT_NEAR(blink_ms, kBlinkMs, kBlinkSlackMs) << "the blink's period, from " << blinks.size() << " blinks";

  // The panels.
  const std::set<COLORREF> blink{kSkyBlue, kWhite};
  EXPECT_EQ(seen.background, blink) << describe(seen.background);
  if (GetParam().visual_styles) {
    EXPECT_EQ(seen.top_panel, blink) << describe(seen.top_panel);
    EXPECT_EQ(seen.bottom_panel, blink) << describe(seen.bottom_panel);
    // The panels change with the background; a sample may fall between two repaints.
    EXPECT_GE(seen.panels_match_background * 10, seen.panel_samples * 9)
        << seen.panels_match_background << " of " << seen.panel_samples << " samples agree";
  } else {
    EXPECT_EQ(seen.top_panel, std::set<COLORREF>{button_face}) << describe(seen.top_panel);
    EXPECT_EQ(seen.bottom_panel, std::set<COLORREF>{button_face}) << describe(seen.bottom_panel);
  }

  // The indicator.
  const auto& steps = seen.indicator_steps;
  ASSERT_GE(steps.size(), 10u) << "the indicator does not turn";
  // One sector clockwise a frame; where the probe looked away for longer than a frame, as
  // many frames as can have passed meanwhile (a frame lasts at least 85 ms). On a busy
  // machine one frame of a run may never reach the screen (two paints reach the display
  // together): one step of two sectors is let pass, not more.
  int frames = 0, frames_not_shown = 0;
  std::vector<Counted> frame_changes;  // each step after the first sector seen, by frames since that one
  for (size_t i = 1; i < steps.size(); ++i) {
    const int moved = (steps[i].sector - steps[i - 1].sector + 8) % 8;
    const double looked_away = steps[i].when.latest - steps[i].when.earliest;
    const int most = 1 + static_cast<int>(looked_away / 85);
    frames += moved;
    frame_changes.push_back({frames, steps[i].when});
    if (moved == most + 1 && frames_not_shown++ == 0) continue;
    EXPECT_TRUE(moved >= 1 && moved <= most)
        << "step " << i << ": sector " << steps[i - 1].sector << " -> " << steps[i].sector << " in "
        << describe(steps[i].when);
  }
  const double frame_ms = period_of(frame_changes);
  std::cout << "(periods: the indicator's frame " << frame_ms << " ms over " << frames << " frames, the blink "
            << blink_ms << " ms over " << blinks.size() - 1 << " blinks; the fade " << shortest_fade << ".."
            << longest_fade << " ms)" << std::endl;
  const double mean_interval = (steps.back().when.latest - steps.front().when.latest) / frames;
  EXPECT_GE(mean_interval, 85);
  EXPECT_LE(mean_interval, 150);
  EXPECT_NEAR(frame_ms, kIndicatorFrameMs, kIndicatorFrameSlackMs)
      << "the indicator's frame, from " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(VisualStyles, TimelineOnScreen,
                         testing::Values(StylesCase{"on", true}, StylesCase{"off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Double-clicks that must not end the helper ------------------------------------------

// Double-clicks on the captions, on the indicator and outside the disc, one after another in
// one run: none ends the helper, and the relaunch comes on time.
TEST(ChildClicks, LeaveTheHelperRunningAndTheRelaunchOnTime) {
  struct ClickCase {
    const char* name;
    POINT client_point;
  };
  const ClickCase places[] = {
      {"on the REINICIANDO caption", {150, 208}},
      {"on the QUORVENDA caption", {150, 244}},
      {"on the indicator", {150, 112}},
      {"outside the disc", {380, 150}},
  };
  TempFolder temp;
  install_stand_in(temp.path());
  ProbeRun helper(probe_config().helper, temp.path());
  HWND window = nullptr;
  ASSERT_TRUE(splash_shown(helper, window));
  sleep_until_ms(helper.shown_ms() + 1000);
  for (const ClickCase& place : places) {
    double_click_at(on_screen(window, place.client_point));
    // A double-click that ends the helper takes its splash away within kSplashGoneMs of the
    // click (Ending holds that): watched so long, and no longer.
    ASSERT_FALSE(splash_goes_within(window, kSplashGoneMs))
        << "the double-click " << place.name << " ended the helper: its splash went";
    ASSERT_TRUE(helper.running()) << "the double-click " << place.name << " ended the helper";
  }

  const std::optional<DWORD> status = helper.wait_for_exit(kRelaunchLatestMs + 3000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u);
  const std::vector<Launch> launches = launches_after_exit(temp.path());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(about_five_seconds_after_show(helper, filetime_ms(launches.front().start_filetime)));
}

}  // namespace
}  // namespace e2e
