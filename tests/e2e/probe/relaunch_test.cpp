// The helper's timeline seen from outside: the relaunch five seconds after the first show,
// the endings without a launch, the endings the user asks for, and the race between a
// double-click and the shell call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "launch_record.h"
#include "probe.h"
#include "screen.h"
#include "text.h"

namespace e2e {
namespace {

// Table cases show as their name in failure messages.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// A point of the window's own background inside the disc, on no child window.
constexpr POINT kBackground = kBackgroundClickPoint;

bool names_main_application(const std::wstring& program) {
  const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  return CompareStringOrdinal(name.c_str(), -1, kMainApplication, -1, TRUE) == CSTR_EQUAL;
}

// Visible top-level windows that were not there in `before`.
std::vector<HWND> new_windows(const std::vector<HWND>& before) {
  std::vector<HWND> added;
  for (HWND window : visible_top_level_windows())
    if (std::find(before.begin(), before.end(), window) == before.end()) added.push_back(window);
  return added;
}

std::string describe(const std::vector<HWND>& windows) {
  std::string text;
  for (HWND window : windows)
    text += "[" + narrow(class_name_of(window)) + " \"" + narrow(text_of(window)) + "\"] ";
  return text;
}

// --- The relaunch -------------------------------------------------------------------------

struct FolderCase {
  const char* name;
  const wchar_t* folder;
  bool also_beside_the_helper;  // a second copy of the main application in the helper's folder
};

class Relaunch : public testing::TestWithParam<FolderCase> {};

TEST_P(Relaunch, StartsMainApplicationOnceWithParameterOneFiveSecondsAfterShow) {
  TempFolder temp;
  const std::wstring folder = temp.make_folder(GetParam().folder);
  install_stand_in(folder);
  std::wstring helper_program = probe_config().helper;
  if (GetParam().also_beside_the_helper) {
    const std::wstring program_folder = temp.make_folder(L"program");
    helper_program = program_folder + L"\\Reiniciar.exe";
    copy_file(probe_config().helper, helper_program);
    install_stand_in(program_folder);
  }

  HelperRun helper(helper_program, folder);
  ASSERT_TRUE(helper.wait_for_window()) << "the splash window never showed";
  const std::optional<DWORD> status = helper.wait_for_exit(kRelaunchLatestMs + 3000);
  ASSERT_TRUE(status) << "the helper did not end after the relaunch";
  EXPECT_EQ(*status, 0u);

  const std::vector<Launch> launches = launches_after_exit(folder);
  ASSERT_EQ(launches.size(), 1u) << "the main application must be started exactly once";
  const Launch& launch = launches.front();
  const double launched_ms = filetime_ms(launch.start_filetime);
  EXPECT_TRUE(about_five_seconds_after_show(helper, launched_ms));
  EXPECT_TRUE(names_main_application(program_part(launch.command_line)))
      << narrow(launch.command_line);
  EXPECT_EQ(argument_part(launch.command_line), L"1") << narrow(launch.command_line);
  EXPECT_TRUE(same_path(launch.directory, folder))
      << narrow(launch.directory) << " vs " << narrow(folder);
  // The copy in the working folder, never one beside the helper.
  EXPECT_TRUE(same_path(launch.program, folder + L"\\" + kMainApplication))
      << narrow(launch.program);
  EXPECT_LE(helper.exited_ms() - launched_ms, kExitAfterLaunchMs);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Relaunch,
    testing::Values(
        FolderCase{"plain_folder", L"work", false},
        FolderCase{"spaces_and_accents", L"Pasta de Teste a\u00E7\u00E3o \u00C7\u00C3O", false},
        FolderCase{"another_copy_beside_the_helper", L"work", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Nothing to launch -------------------------------------------------------------------

struct NoLaunchCase {
  const char* name;
  // Prepares the temporary folder and returns the working folder for the helper; may
  // replace the helper program by a copy elsewhere.
  std::function<std::wstring(const TempFolder&, std::wstring& helper)> prepare;
};

class NoLaunch : public testing::TestWithParam<NoLaunchCase> {};

TEST_P(NoLaunch, EndsWithStatusZeroAtFiveSecondsAndShowsOrStartsNothing) {
  TempFolder temp;
  std::wstring helper_program = probe_config().helper;
  const std::wstring working_folder = GetParam().prepare(temp, helper_program);
  const std::vector<HWND> windows_before = visible_top_level_windows();

  HelperRun helper(helper_program, working_folder);
  HWND splash = helper.wait_for_window();
  ASSERT_TRUE(splash);
  // Until it ends, the helper shows no window but the splash (no message of its own).
  std::set<HWND> other_windows;
  std::optional<DWORD> status;
  while (!(status = helper.wait_for_exit(20)) &&
         now_ms() < helper.shown_ms() + kRelaunchLatestMs + 3000) {
    for (HWND window : visible_top_level_windows(helper.process_id()))
      if (window != splash) other_windows.insert(window);
  }
  EXPECT_TRUE(other_windows.empty())
      << "the helper showed " << describe({other_windows.begin(), other_windows.end()});
  ASSERT_TRUE(status) << "the helper did not end";
  EXPECT_EQ(*status, 0u);
  EXPECT_TRUE(about_five_seconds_after_show(helper, helper.exited_ms()));

  EXPECT_TRUE(launches_after_exit(working_folder).empty());
  EXPECT_TRUE(read_launches(temp.path()).empty());
  Sleep(kNoNewWindowWaitMs);
  const std::vector<HWND> added = new_windows(windows_before);
  EXPECT_TRUE(added.empty()) << "new windows: " << describe(added);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoLaunch,
    testing::Values(
        NoLaunchCase{"missing",
                     [](const TempFolder& temp, std::wstring&) { return temp.make_folder(L"w"); }},
        NoLaunchCase{"only_beside_the_helper",
                     [](const TempFolder& temp, std::wstring& helper) {
                       // The helper's own folder holds the main application; the working
                       // folder does not.
                       const std::wstring program_folder = temp.make_folder(L"program");
                       const std::wstring copy = program_folder + L"\\Reiniciar.exe";
                       copy_file(helper, copy);
                       helper = copy;
                       install_stand_in(program_folder);
                       return temp.make_folder(L"working");
                     }},
        NoLaunchCase{"a_folder_of_that_name",
                     [](const TempFolder& temp, std::wstring&) {
                       const std::wstring folder = temp.make_folder(L"w");
                       CreateDirectoryW((folder + L"\\" + kMainApplication).c_str(), nullptr);
                       return folder;
                     }},
        // The shell cannot start it; Wine's shell fails quietly (error 11, bad format).
        NoLaunchCase{"a_file_that_is_no_program",
                     [](const TempFolder& temp, std::wstring&) {
                       const std::wstring folder = temp.make_folder(L"w");
                       write_file(folder + L"\\" + kMainApplication, "not a program\r\n");
                       return folder;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Endings the user asks for -----------------------------------------------------------

struct EarlyEndCase {
  const char* name;
  std::function<void(HWND window)> request;
};

class EarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEnd, EndsAtOnceWithStatusZeroAndStartsNothing) {
  TempFolder temp;
  install_stand_in(temp.path());
  HelperRun helper(probe_config().helper, temp.path());
  HWND window = helper.wait_for_window();
  ASSERT_TRUE(window);

  sleep_until_ms(helper.shown_ms() + 1000);
  ASSERT_TRUE(helper.running());
  const double requested_ms = now_ms();
  GetParam().request(window);
  const std::optional<DWORD> status = helper.wait_for_exit(3000);
  ASSERT_TRUE(status) << "the helper did not end";
  EXPECT_EQ(*status, 0u);
  EXPECT_LE(helper.exited_ms() - requested_ms, kPromptExitMs);

  EXPECT_TRUE(launches_after_exit(temp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EarlyEnd,
    testing::Values(
        EarlyEndCase{"double_click_on_background",
                     [](HWND window) { double_click_at(on_screen(window, kBackground)); }},
        EarlyEndCase{"system_close_command",
                     [](HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        EarlyEndCase{"close_message", [](HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The race between a double-click and the shell call ----------------------------------

struct RaceCase {
  const char* name;
  double click_after_show_ms;  // 0: the moment the main application has started
};

class Race : public testing::TestWithParam<RaceCase> {};

TEST_P(Race, DoubleClickDuringTheLaunchEndsAtOnceWithoutCrashOrHang) {
  TempFolder temp;
  install_stand_in(temp.path());
  HelperRun helper(probe_config().helper, temp.path());
  HWND window = helper.wait_for_window();
  ASSERT_TRUE(window);
  const POINT background = on_screen(window, kBackground);

  if (GetParam().click_after_show_ms > 0) {
    sleep_until_ms(helper.shown_ms() + GetParam().click_after_show_ms);
  } else {
    sleep_until_ms(helper.shown_ms() + kRelaunchEarliestMs - 200);
    const double give_up_ms = helper.shown_ms() + kRelaunchLatestMs + 1000;
    while (read_launches(temp.path()).empty() && now_ms() < give_up_ms) Sleep(1);
    ASSERT_FALSE(read_launches(temp.path()).empty()) << "the main application never started";
  }
  const bool running_at_click = helper.running();
  const double clicked_ms = now_ms();
  double_click_at(background);

  const std::optional<DWORD> status = helper.wait_for_exit(3000);
  ASSERT_TRUE(status) << "the helper hangs";
  EXPECT_EQ(*status, 0u) << "status 5 is a crash";
  if (running_at_click) {
    EXPECT_LE(helper.exited_ms() - clicked_ms, kPromptExitMs);
  }
  EXPECT_LE(launches_after_exit(temp.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, Race,
                         testing::Values(RaceCase{"when_main_application_starts", 0},
                                         RaceCase{"as_the_timer_fires", 5000},
                                         RaceCase{"just_after_the_timer", 5015}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A double-click while a slow main application is being started -----------------------

class SlowStart : public testing::TestWithParam<double> {};

// "At once" for the splash: a user sees nothing of it after this.
constexpr double kSplashGoneMs = 100;

// The shell call of a main application that takes a while to start lasts long enough
// for a real double-click to land inside it. The splash must go at once; the helper
// must end normally; and the main application must be either started (it recorded its
// start) or not made at all, never left half-made.
TEST_P(SlowStart, DoubleClickDuringTheShellCallLeavesTheMainApplicationStartedOrNotAtAll) {
  TempFolder temp;
  copy_file(probe_config().slow_stand_in, temp.path() + L"\\" + kMainApplication);
  HelperRun helper(probe_config().helper, temp.path());
  HWND window = helper.wait_for_window();
  ASSERT_TRUE(window);
  const POINT background = on_screen(window, kBackground);

  sleep_until_ms(helper.shown_ms() + GetParam());
  const bool running_at_click = helper.running();
  double_click_at(background);
  const double clicked_ms = now_ms();
  // Watched closely first (a process snapshot takes long enough to blur the moment).
  double gone_ms = 0;
  while (gone_ms == 0 && now_ms() < clicked_ms + 1000) {
    if (!(IsWindow(window) && IsWindowVisible(window))) gone_ms = now_ms();
    Sleep(1);
  }
  if (running_at_click) {
    ASSERT_NE(gone_ms, 0) << "the splash stayed after the double-click";
    EXPECT_LE(gone_ms - clicked_ms, kSplashGoneMs) << "the splash took too long to go";
  }
  std::set<DWORD> seen = running_stand_ins(temp.path());
  while (helper.running() && now_ms() < clicked_ms + 5000) {
    const std::set<DWORD> now = running_stand_ins(temp.path());
    seen.insert(now.begin(), now.end());
    Sleep(5);
  }
  const std::optional<DWORD> status = helper.wait_for_exit(5000);
  ASSERT_TRUE(status) << "the helper hangs";
  EXPECT_EQ(*status, 0u) << "status 5 is a crash";

  // Every main application process must end by itself: it started, recorded it, and exited.
  std::set<DWORD> alive = running_stand_ins(temp.path());
  for (const double give_up = now_ms() + 5000; !alive.empty() && now_ms() < give_up; Sleep(20)) {
    seen.insert(alive.begin(), alive.end());
    alive = running_stand_ins(temp.path());
  }
  for (DWORD id : alive) {
    ADD_FAILURE() << "main application process " << id << " left hanging, never having run";
    const ClassLib::ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (process) TerminateProcess(process.get(), 99);
  }
  const std::vector<Launch> launches = read_launches(temp.path());
  EXPECT_LE(launches.size(), 1u);
  if (!seen.empty()) {
    EXPECT_EQ(launches.size(), 1u) << "a main application process existed but never ran";
  }
}

// Ten moments from just before Timer1 fires to past the end of the shell call.
INSTANTIATE_TEST_SUITE_P(Moments, SlowStart,
                         testing::Values(4990.0, 5020.0, 5050.0, 5080.0, 5110.0, 5140.0, 5170.0, 5200.0,
                                         5230.0, 5260.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "ms"; });

}  // namespace
}  // namespace e2e
