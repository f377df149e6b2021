// The helper's timeline seen from outside: the relaunch five seconds after the first show,
// the endings without a launch, the endings the user asks for, and the race between a
// request and the shell call.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <set>

#include "launch_record.h"
#include "probe.h"
#include "screen.h"
#include "start_hold.h"
#include "started_processes.h"
#include "text.h"
#include "Handles.h"

namespace e2e {
namespace {

bool names_main_application(const std::wstring& program) {
  const std::wstring name = program.substr(program.find_last_of(L"\\/") + 1);
  return CompareStringOrdinal(name.c_str(), -1, kMainApplicationFile, -1, TRUE) == CSTR_EQUAL;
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

  // An open gate: it holds nothing, and records when the shell call started the main application.
  ASSERT_FALSE(StartHold::gate_folder().empty()) << "REINICIAR_HOLD_DIR is not set: no hold (support/start_hold.h)";
  StartHold hold;
  hold.open();
  ProbeRun helper(helper_program, folder);
  HWND window = nullptr;
  ASSERT_TRUE(splash_shown(helper, window));
  const std::optional<DWORD> status = helper.wait_for_exit(kRelaunchLatestMs + 3000);
  ASSERT_TRUE(status) << "the helper did not end after the relaunch";
  EXPECT_EQ(*status, 0u);
  const std::vector<double> calls = hold.held_at_ms();
  ASSERT_EQ(calls.size(), 1u) << "one start of the main application by the shell call";
  std::cout << "(the shell call started the main application " << calls.front() - helper.shown_ms() << ".."
            << calls.front() - helper.hidden_until_ms() << " ms after the show)" << std::endl;
  EXPECT_TRUE(shell_call_on_time(helper, calls.front()));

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
  EXPECT_TRUE(same_path(launch.program, folder + L"\\" + kMainApplicationFile))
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

// --- A second copy ------------------------------------------------------------------------

// The helper does not look for another copy of itself: two started in one folder, the second as
// the first's splash shows, both show their splash, both relaunch on time and both end with
// status 0, as each would alone.
TEST(SecondCopy, TwoHelpersInOneFolderBothShowAndBothRelaunch) {
  TempFolder temp;
  install_stand_in(temp.path());
  ProbeRun first(probe_config().helper, temp.path());
  HWND first_window = nullptr;
  ASSERT_TRUE(splash_shown(first, first_window));
  ProbeRun second(probe_config().helper, temp.path());
  HWND second_window = nullptr;
  ASSERT_TRUE(splash_shown(second, second_window)) << "(the second copy)";
  EXPECT_TRUE(IsWindowVisible(first_window)) << "the first splash went as the second copy showed its own";

  const std::optional<DWORD> first_status =
      first.wait_for_exit(first.shown_ms() + kRelaunchLatestMs + 3000 - now_ms());
  const std::optional<DWORD> second_status =
      second.wait_for_exit(second.shown_ms() + kRelaunchLatestMs + 3000 - now_ms());
  ASSERT_TRUE(first_status) << "the first copy did not end";
  ASSERT_TRUE(second_status) << "the second copy did not end";
  EXPECT_EQ(*first_status, 0u);
  EXPECT_EQ(*second_status, 0u);
  std::vector<Launch> launches = launches_after_exit(temp.path());
  ASSERT_EQ(launches.size(), 2u) << "each copy starts the main application once";
  // In the order of their shows.
  std::sort(launches.begin(), launches.end(),
            [](const Launch& a, const Launch& b) { return a.start_filetime < b.start_filetime; });
  EXPECT_TRUE(about_five_seconds_after_show(first, filetime_ms(launches[0].start_filetime))) << "the first copy";
  EXPECT_TRUE(about_five_seconds_after_show(second, filetime_ms(launches[1].start_filetime))) << "the second copy";
  for (const Launch& launch : launches)
    EXPECT_EQ(argument_part(launch.command_line), L"1") << narrow(launch.command_line);
}

// --- The main application, left alone -----------------------------------------------------

// The helper neither closes a main application that runs already nor waits for the one it
// starts: with the stand-in told to stay running, the one started before the helper and the one
// the helper starts both still run once the helper has ended, and the helper ends as soon after
// its start as ever, with status 0. Told to go, each then ends by itself with status 0.
TEST(MainApplicationLeftAlone, OneRunningAlreadyAndTheOneStartedStayAndTheHelperEndsOnTime) {
  TempFolder temp;
  install_stand_in(temp.path());
  const std::wstring stay = temp.path() + L"\\" + kStayMarkerFile;
  write_file(stay, "");
  // Whatever still runs at the end is ended, so that nothing outlives the test.
  StartedProcesses started;
  const std::wstring main_application = temp.path() + L"\\" + kMainApplicationFile;
  std::wstring command_line = L"\"" + main_application + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  ASSERT_TRUE(CreateProcessW(main_application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             temp.path().c_str(), &startup, &created));
  const ClassLib::ScopedHandle running_before(created.hProcess);
  const ClassLib::ScopedHandle running_before_thread(created.hThread);
  ASSERT_TRUE(started.adopt(running_before.get()));
  for (const double give_up = now_ms() + kLaunchRecordLatestMs; read_launches(temp.path()).empty(); Sleep(5))
    ASSERT_LT(now_ms(), give_up) << "the main application started by the test never recorded its start";

  ProbeRun helper(probe_config().helper, temp.path());
  ASSERT_TRUE(started.adopt(helper.process()));
  HWND window = nullptr;
  ASSERT_TRUE(splash_shown(helper, window, [&started](HANDLE process) { return started.adopt(process); }));
  const std::optional<DWORD> status =
      helper.wait_for_exit(helper.shown_ms() + kRelaunchLatestMs + kExitAfterLaunchMs + 1000 - now_ms());
  std::vector<Launch> launches = read_launches(temp.path());
  for (const double give_up = now_ms() + kLaunchRecordLatestMs; launches.size() < 2 && now_ms() < give_up; Sleep(5))
    launches = read_launches(temp.path());
  ASSERT_EQ(launches.size(), 2u) << "the helper must start the main application once, while another runs";
  const double relaunched_ms = filetime_ms(launches[1].start_filetime);
  ASSERT_TRUE(status) << "the helper did not end while the main application it started ran on: it waits for it";
  EXPECT_EQ(*status, 0u);
  EXPECT_TRUE(about_five_seconds_after_show(helper, relaunched_ms));
  EXPECT_LE(helper.exited_ms() - relaunched_ms, kExitAfterLaunchMs)
      << "the helper ended " << helper.exited_ms() - relaunched_ms << " ms after the main application's start";

  EXPECT_EQ(WaitForSingleObject(running_before.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the main application that ran before the helper was ended";
  EXPECT_EQ(running_stand_ins(temp.path()).size(), 2u)
      << "both main applications still run once the helper has ended";
  // Told to go, each ends by itself: none was ended from outside.
  DeleteFileW(stay.c_str());
  ASSERT_EQ(WaitForSingleObject(running_before.get(), 3000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD before_status = 99;
  GetExitCodeProcess(running_before.get(), &before_status);
  EXPECT_EQ(before_status, 0u) << "the main application that ran before the helper was ended from outside";
  EXPECT_TRUE(read_launches_when_written(temp.path()).size() == 2u && running_stand_ins(temp.path()).empty())
      << "the main application the helper started did not end when told";
}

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
  // The working folder and, where the copy runs, the helper's own: the helper writes nothing.
  const std::vector<std::wstring> files_before = tree_listing(temp.path());

  ProbeRun helper(helper_program, working_folder);
  HWND splash = nullptr;
  ASSERT_TRUE(splash_shown(helper, splash));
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
  const std::vector<std::wstring> files_after = tree_listing(temp.path());
  EXPECT_EQ(files_after, files_before) << "the helper wrote, changed or removed files in its folders";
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
                       CreateDirectoryW((folder + L"\\" + kMainApplicationFile).c_str(), nullptr);
                       return folder;
                     }},
        // The shell cannot start it; Wine's shell fails quietly (error 11, bad format).
        NoLaunchCase{"a_file_that_is_no_program",
                     [](const TempFolder& temp, std::wstring&) {
                       const std::wstring folder = temp.make_folder(L"w");
                       write_file(folder + L"\\" + kMainApplicationFile, "not a program\r\n");
                       return folder;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Endings the user asks for ------------------------------------------------------------

// How the user asks the helper to end. The session's end is asked as Windows asks it when the
// user signs out: the question, then the answer, to each top-level window of the process.
enum class Request { DoubleClickOnBackground, SystemCloseCommand, CloseMessage, SessionEnds, SessionEndCancelled };

// When the request comes.
enum class Moment {
  OneSecondAfterShow,
  BeforeTheTimer,           // 4500 ms after the show
  AsTheTimerFires,          // 5000 ms after the show
  JustAfterTheTimer,        // 5015 ms after the show
  // The shell call starts the main application: the hold, its gate open, records the moment,
  // before any of the new process's code runs. The helper is then in its call, or just out of it
  // (once the main application has recorded its own start, the helper has nearly always ended).
  MainApplicationStarted,
  // The helper's shell call is held open: the main application's start waits at the hold's gate
  // (start_hold.h), its process made and its start not finished, until the row has seen what
  // it must and opens the gate.
  WhileTheShellCallIsHeld,
  // The same, the gate kept shut past the end's bound on the call: the helper must end at that
  // bound, not before and not long after, its call still open.
  WhileTheShellCallOutlastsTheBound,
};

struct EndingCase {
  const char* name;
  Request request;
  Moment moment;
  bool may_launch;     // false: nothing may be started; true: at most once, and never half-made
  // The helper ends this soon after the request, when it still ran then; 0: when the shell
  // call in flight has returned, within the end's bound on it.
  double exits_within_ms;
  // The request was withdrawn (the session's end cancelled): the helper goes on as if nothing
  // had happened, and relaunches once: on time, or at once when it came due meanwhile.
  bool goes_on = false;
  // The session's end decided this long after the show, the question asked at the moment
  // (another program held the end up meanwhile); 0: the answer right after the question.
  double outcome_after_show_ms = 0;
};

// The end's bound on a shell call in flight (the program's kShellCallWaitMs).
constexpr double kShellCallBoundMs = 3000;
// A call held past that bound: the end waits from the moment its splash goes, so the process
// ends this soon after the bound. Measured (2026-12-15, 2 cores, 6 runs of each build, the
// 32-bit one emulated): 10 to 14 ms (x86_64), 32 to 36 ms (i686). So a bound of 3400 ms fails.
constexpr double kEndAfterTheBoundMs = 150;
// A held call let go: the call returns, the worker says so, the process ends. Measured the same
// way, 12 runs of each: 17 to 40 ms (x86_64), 37 to 66 ms (i686). A helper that waits out its
// whole bound once the call has returned ends some 2.5 s after.
constexpr double kEndAfterTheCallMs = 250;

// Around the five-second timer, where the 32-bit helper is emulated: its worker's start of the
// main application competes with the main thread for the processor (measured there: the splash
// gone 120 to 140 ms after the request). Everywhere else the bound above holds.
constexpr double kSplashGoneAroundTheTimerEmulatedMs = 300;

bool held(Moment moment) {
  return moment == Moment::WhileTheShellCallIsHeld || moment == Moment::WhileTheShellCallOutlastsTheBound;
}

// A session's end decided after the five-second timer would have fired, even late.
constexpr double kOutcomeAfterTheTimerMs = kRelaunchLatestMs + 300;

bool around_the_timer(Moment moment) { return moment == Moment::AsTheTimerFires || moment == Moment::JustAfterTheTimer; }

// The moments at which the helper may have ended by itself already (it relaunched): such a run is
// done again, at most kEndingRuns runs in all.
bool around_the_relaunch(Moment moment) { return around_the_timer(moment) || moment == Moment::MainApplicationStarted; }
constexpr int kEndingRuns = 3;

// What one run showed: the checks are made on it afterwards.
struct EndingRun {
  bool not_adopted = false;  // the helper could not be put in the job that ends the run's processes
  std::string not_shown;  // why no run's splash was seen show closely enough to time the run by
  bool moment_missed = false;  // the main application was not seen started, or held
  bool running_at_request = false;
  bool agreed = true;  // every window agreed that the session may end
  double slowest_answer_ms = 0;  // the longest a window took to answer whether the session may end
  double hidden_until_ms = 0, shown_ms = 0;  // the show came between these
  // A session's end decided later: the splash went, or something was started, before that.
  bool changed_before_outcome = false;
  // Meanwhile: how often the background's colour, and the indicator's square, were seen change.
  int blinks_before_outcome = 0, indicator_changes_before_outcome = 0;
  // While the shell call is held: the main application's process (made, its start not
  // finished), what the look just after the splash went (or after a second) saw, when the gate
  // was opened, when the start was seen finished, and how long the hold held it.
  DWORD starting_process = 0;
  bool call_open_then = false, helper_ran_then = false;
  bool call_open_at_exit = false;  // the gate kept shut past the bound: the call was open when the helper ended
  double released_ms = 0, call_closed_ms = 0;
  std::vector<double> held_ms;
  bool left_half_made = false;  // the process never finished its start
  double requested_ms = 0;  // just before the request (a session's end: before its outcome)
  double delivered_ms = 0;  // once it was made (a double-click takes a while)
  // The splash went between these: the last look that saw it, and the first that did not.
  double splash_last_seen_ms = 0, splash_gone_ms = 0;
  std::optional<DWORD> status;
  double exited_ms = 0;
  std::set<DWORD> stand_ins_seen, stand_ins_left;
  std::vector<StartedProcess> left_running;  // processes of the run still running at its end
  std::vector<Launch> launches;
};

// The session's end as Windows tells it at sign-out, in two steps: WM_QUERYENDSESSION to each
// top-level window of the process, then (at once, or after another program held the end up)
// WM_ENDSESSION with the outcome to the same windows; each sent and waited for a bounded time.
struct SessionEnd {
  std::vector<HWND> windows;
  bool agreed = false;  // every window agreed, the splash among them
  double slowest_answer_ms = 0;  // the longest a window took to answer the question
};

// The helper agrees at once: each of its windows answers the question within this. Measured
// (2026-12-15, 2 cores, 30 questions to each build, the 32-bit one emulated): at most 2.6 ms
// (x86_64), 6.4 ms (i686).
constexpr double kSessionAnswerMs = 100;

SessionEnd ask_session_end(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  SessionEnd end{top_level_windows(process_id)};
  std::cout << "(the session's end told to " << describe(end.windows) << ")\n";
  // The splash is one of them, or nothing was asked at all.
  end.agreed = std::find(end.windows.begin(), end.windows.end(), window) != end.windows.end();
  for (HWND w : end.windows) {
    DWORD_PTR answer = FALSE;
    const double asked_ms = now_ms();
    // Waited for well past the bound, so that a late answer shows how late it came.
    if (!SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer) ||
        !answer)
      end.agreed = false;
    end.slowest_answer_ms = std::max(end.slowest_answer_ms, now_ms() - asked_ms);
  }
  std::cout << "(the question answered within " << end.slowest_answer_ms << " ms)" << std::endl;
  return end;
}

void tell_session_end(const SessionEnd& end, bool ends) {
  for (HWND w : end.windows) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(w, WM_ENDSESSION, ends, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &ignored);
  }
}

// Only the session's end can be refused: false when the helper refused it, or did not answer.
// `slowest_answer_ms`: how long the slowest of its windows took to answer the question.
bool request_end(Request request, HWND window, double& slowest_answer_ms) {
  switch (request) {
    case Request::DoubleClickOnBackground:
      // Nothing to click once the helper has ended by itself (around the relaunch); a splash
      // still there that is not clicked shows as one that stayed.
      double_click_on_background(window);
      break;
    case Request::SystemCloseCommand:
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case Request::CloseMessage:
      PostMessageW(window, WM_CLOSE, 0, 0);
      break;
    case Request::SessionEnds:
    case Request::SessionEndCancelled: {
      const SessionEnd end = ask_session_end(window);
      slowest_answer_ms = end.slowest_answer_ms;
      tell_session_end(end, request == Request::SessionEnds);
      return end.agreed;
    }
  }
  return true;
}

// Waits for the case's moment; false when it did not come (the main application was not seen
// started, or held).
bool wait_for_moment(Moment moment, const HelperRun& helper, const StartHold* hold, EndingRun& run) {
  switch (moment) {
    case Moment::OneSecondAfterShow:
      sleep_until_ms(helper.shown_ms() + 1000);
      return true;
    case Moment::BeforeTheTimer:
      sleep_until_ms(helper.shown_ms() + 4500);
      return true;
    case Moment::AsTheTimerFires:
      sleep_until_ms(helper.shown_ms() + 5000);
      return true;
    case Moment::JustAfterTheTimer:
      sleep_until_ms(helper.shown_ms() + 5015);
      return true;
    case Moment::MainApplicationStarted:
      if (!hold->wait_until_held(helper.shown_ms() + kRelaunchLatestMs + 1000 - now_ms())) {
        std::cout << "(no start was recorded: is the hold's library preloaded?)\n";
        return false;
      }
      return true;
    case Moment::WhileTheShellCallIsHeld:
    case Moment::WhileTheShellCallOutlastsTheBound: {
      if (!hold->wait_until_held(helper.shown_ms() + kRelaunchLatestMs + 1000 - now_ms())) {
        std::cout << "(no start was held: is the hold's library preloaded?)\n";
        return false;
      }
      // Seen from Windows too: the helper's child exists and has not finished its start.
      for (DWORD id : running_children(helper.process_id()))
        if (start_finished(id) == false) run.starting_process = id;
      return run.starting_process != 0;
    }
  }
  return false;
}

EndingRun run_and_request_end(const EndingCase& c) {
  EndingRun run;
  TempFolder temp;
  install_stand_in(temp.path());
  // Declared in this order, so that whatever happens the gate opens before the run's processes
  // are ended, and they are ended before their folder goes.
  StartedProcesses started;
  std::optional<StartHold> hold;
  if (held(c.moment) || c.moment == Moment::MainApplicationStarted) hold.emplace();
  // Open: it records the start without holding it.
  if (c.moment == Moment::MainApplicationStarted) hold->open();
  ProbeRun helper(probe_config().helper, temp.path());
  if (!started.adopt(helper.process())) {
    run.not_adopted = true;
    return run;
  }
  HWND window = nullptr;
  const testing::AssertionResult shown =
      splash_shown(helper, window, [&started](HANDLE process) { return started.adopt(process); });
  if (!shown) {
    run.not_shown = shown.message();
    return run;
  }
  run.hidden_until_ms = helper.hidden_until_ms();
  run.shown_ms = helper.shown_ms();
  if (!wait_for_moment(c.moment, helper, hold ? &*hold : nullptr, run)) {
    run.moment_missed = true;
    return run;
  }
  if (c.outcome_after_show_ms > 0) {
    // The question now; until the outcome, the splash stays and nothing is started.
    const SessionEnd end = ask_session_end(window);
    run.agreed = end.agreed;
    run.slowest_answer_ms = end.slowest_answer_ms;
    // The splash lives on meanwhile: it blinks and its indicator turns.
    const POINT background = on_screen(window, kBackgroundClickPoint);
    RECT square{};
    GetWindowRect(FindWindowExW(window, nullptr, L"TActivityIndicator", nullptr), &square);
    COLORREF last_background = screen_pixel(background);
    ScreenShot last_square(square);
    while (now_ms() < run.shown_ms + c.outcome_after_show_ms) {
      if (!IsWindowVisible(window) || !read_launches(temp.path()).empty()) run.changed_before_outcome = true;
      Sleep(10);
      const COLORREF on_background = screen_pixel(background);
      if (on_background != last_background) ++run.blinks_before_outcome;
      last_background = on_background;
      ScreenShot on_square(square);
      if (!on_square.same_pixels(last_square)) ++run.indicator_changes_before_outcome;
      last_square = std::move(on_square);
    }
    run.running_at_request = helper.running();
    run.requested_ms = now_ms();
    tell_session_end(end, c.request == Request::SessionEnds);
  } else {
    run.running_at_request = helper.running();
    run.requested_ms = now_ms();
    run.agreed = request_end(c.request, window, run.slowest_answer_ms);
  }
  run.delivered_ms = now_ms();
  // Watched closely first (a process snapshot takes long enough to blur the moment).
  run.splash_last_seen_ms = run.delivered_ms;
  while (run.splash_gone_ms == 0 && now_ms() < run.delivered_ms + 1000) {
    const double looked_ms = now_ms();
    if (IsWindow(window) && IsWindowVisible(window))
      run.splash_last_seen_ms = looked_ms;
    else
      run.splash_gone_ms = looked_ms;
    Sleep(1);
  }
  // Whether the shell call is still open, and when it was first seen closed.
  const auto call_still_open = [&run] {
    if (!run.starting_process || run.call_closed_ms != 0) return false;
    if (start_finished(run.starting_process) == false) return true;
    run.call_closed_ms = now_ms();
    return false;
  };
  if (hold) {
    // What the row is about must be seen before the gate opens: the splash gone, and the helper
    // still there, with its call open, well after it would have ended had it not waited for the
    // call (an ending the user asked for comes within kPromptExitMs). Then the call returns.
    run.helper_ran_then = !helper.wait_for_exit(kPromptExitMs);
    run.call_open_then = call_still_open();
    if (c.moment == Moment::WhileTheShellCallOutlastsTheBound) {
      // Shut until the helper has ended, or until well past its bound. The start it left held
      // is then dropped: under Wine it would wait for its starter for ever.
      helper.wait_for_exit(run.requested_ms + kShellCallBoundMs + 2000 - now_ms());
      run.call_open_at_exit = call_still_open();
      run.released_ms = now_ms();
      hold->drop();
    } else {
      run.released_ms = now_ms();
      hold->open();
    }
  }
  run.stand_ins_seen = running_stand_ins(temp.path());
  // Not while a withdrawn request leaves the relaunch to come (its record tells of it): taken
  // every few milliseconds for seconds, the snapshots would slow the helper down.
  while (!c.goes_on && helper.running() && now_ms() < run.delivered_ms + 5000) {
    const std::set<DWORD> now = running_stand_ins(temp.path());
    run.stand_ins_seen.insert(now.begin(), now.end());
    call_still_open();
    Sleep(5);
  }
  run.status = helper.wait_for_exit(5000);
  run.exited_ms = helper.exited_ms();
  // A process the helper was making must finish its start, with or without the helper.
  for (const double give_up = now_ms() + 5000; call_still_open() && now_ms() < give_up;) Sleep(5);
  if (run.starting_process && run.call_closed_ms == 0) run.left_half_made = true;
  if (hold) run.held_ms = hold->held_times_ms(5000);

  // Every main application process must end by itself: it started, recorded it, and exited.
  run.stand_ins_left = running_stand_ins(temp.path());
  for (const double give_up = now_ms() + 5000; !run.stand_ins_left.empty() && now_ms() < give_up; Sleep(20)) {
    run.stand_ins_seen.insert(run.stand_ins_left.begin(), run.stand_ins_left.end());
    run.stand_ins_left = running_stand_ins(temp.path());
  }
  run.launches = read_launches(temp.path());
  // Nothing the run started outlives it: what still runs now is ended, and named by the test.
  if (hold) hold->open();
  run.left_running = started.end_running();
  return run;
}

class Ending : public testing::TestWithParam<EndingCase> {};

// Whenever the user asks, the splash goes at once and the helper ends normally; the main
// application is either started once (it recorded its start) or not made at all, never left
// half-made, and nothing is started when the request comes before the five seconds.
TEST_P(Ending, SplashGoesAtOnceAndTheMainApplicationIsStartedOnceOrNotAtAll) {
  const EndingCase& c = GetParam();
  const bool held = e2e::held(c.moment);
  const bool outlasts = c.moment == Moment::WhileTheShellCallOutlastsTheBound;
  if (held || c.moment == Moment::MainApplicationStarted) {
    ASSERT_FALSE(StartHold::gate_folder().empty()) << "REINICIAR_HOLD_DIR is not set: no hold (support/start_hold.h)";
  }
  EndingRun run;
  for (int attempt = 1;; ++attempt) {
    run = run_and_request_end(c);
    for (const StartedProcess& process : run.left_running)
      ADD_FAILURE() << "process " << process.id << " (" << narrow(process.program)
                    << ") was still running at the row's end (ended by the test)";
    std::cout << "(the helper " << (run.running_at_request ? "was still running" : "had ended by itself")
              << " at the request)" << std::endl;
    // Around the relaunch the helper may be through before the request comes, and a run that
    // asked nothing of it judges nothing: run again.
    if (run.running_at_request || !around_the_relaunch(c.moment) || run.not_adopted || !run.not_shown.empty() ||
        run.moment_missed)
      break;
    ASSERT_LT(attempt, kEndingRuns) << "the helper had ended by itself before the request in all " << kEndingRuns
                                    << " runs: the request was never judged";
    std::cout << "(run " << attempt << " asked nothing of the helper; run again)" << std::endl;
  }
  ASSERT_FALSE(run.not_adopted) << "the helper could not be put in a job: its processes would not be ended";
  ASSERT_EQ(run.not_shown, "");
  ASSERT_FALSE(run.moment_missed) << (held ? "the main application's start was never seen held"
                                           : "the main application never started");
  if (held) {
    std::cout << "(the shell call was held " << (run.held_ms.empty() ? -1 : run.held_ms.front())
              << " ms; after the request began, the splash went by " << run.splash_gone_ms - run.requested_ms
              << " ms, the gate opened at " << run.released_ms - run.requested_ms << " ms, the call was seen closed at "
              << run.call_closed_ms - run.requested_ms << " ms, the helper ended at "
              << run.exited_ms - run.requested_ms << " ms: " << run.exited_ms - run.released_ms
              << " ms after the gate opened, " << run.exited_ms - run.splash_gone_ms << ".."
              << run.exited_ms - run.splash_last_seen_ms << " ms after the splash went)" << std::endl;
    ASSERT_TRUE(run.call_open_then) << "the hold did not hold: the main application's process "
                                    << run.starting_process << " had finished its start before the gate opened";
    EXPECT_TRUE(run.helper_ran_then) << "the helper ended while its shell call was still open (the main "
                                        "application's process had not finished its start)";
    EXPECT_EQ(run.held_ms.size(), 1u) << "one start held, and released by the row";
    EXPECT_FALSE(run.left_half_made) << "the main application's process " << run.starting_process
                                     << " never finished its start: left half-made";
    EXPECT_LE(run.exited_ms - run.requested_ms, kShellCallBoundMs + kPromptExitMs)
        << "the helper outlived the end's bound on a shell call in flight: it ended "
        << run.exited_ms - run.requested_ms << " ms after the request began";
    if (outlasts) {
      // The end waits for the call the whole bound, and no more: the wait begins as the splash
      // goes, and the process ends soon after it.
      EXPECT_TRUE(run.call_open_at_exit) << "the call had returned before the helper ended: nothing held it";
      EXPECT_GE(run.exited_ms - run.requested_ms, kShellCallBoundMs)
          << "the helper ended " << run.exited_ms - run.requested_ms
          << " ms after the request began, before the end's bound on its shell call in flight";
      EXPECT_LE(run.exited_ms - run.splash_gone_ms, kShellCallBoundMs + kEndAfterTheBoundMs)
          << "the helper ended " << run.exited_ms - run.splash_gone_ms
          << " ms after its splash went, the end's bound on a shell call in flight being " << kShellCallBoundMs
          << " ms (and " << kEndAfterTheBoundMs << " ms to end the process)";
    } else {
      EXPECT_GE(run.exited_ms, run.released_ms)
          << "the helper ended before its shell call returned: it ended " << run.exited_ms - run.requested_ms
          << " ms after the request began, the call was held until " << run.released_ms - run.requested_ms << " ms";
      // And soon after it returned: the end waits for the call, not for its whole bound.
      EXPECT_LE(run.exited_ms - run.released_ms, kEndAfterTheCallMs)
          << "the helper ended " << run.exited_ms - run.released_ms << " ms after its shell call was let go (at most "
          << kEndAfterTheCallMs << "): it waited longer than for the call";
      // The call was made: the main application's start goes on to its end, once.
      EXPECT_EQ(run.launches.size(), 1u) << "the main application was being made when the request came";
    }
  }
  ASSERT_NE(run.requested_ms, 0) << "the splash window never showed, or the moment never came";
  if (c.outcome_after_show_ms > 0) {
    EXPECT_FALSE(run.changed_before_outcome)
        << "once it agreed that the session may end, the helper went on before the outcome (the splash went, or "
           "the main application was started)";
    // About 1.5 s undecided: two blinks or three, and a step of the indicator every 100 ms.
    EXPECT_GE(run.blinks_before_outcome, 1) << "the splash stopped blinking while the session's end was undecided";
    EXPECT_GE(run.indicator_changes_before_outcome, 5)
        << "the indicator stopped turning while the session's end was undecided (seen change "
        << run.indicator_changes_before_outcome << " times)";
  }
  if (c.moment == Moment::OneSecondAfterShow || c.moment == Moment::BeforeTheTimer) {
    ASSERT_TRUE(run.running_at_request) << "the helper ended by itself before the request";
  }
  EXPECT_TRUE(run.agreed) << "the helper kept the session from ending";
  if (c.request == Request::SessionEnds || c.request == Request::SessionEndCancelled) {
    EXPECT_LE(run.slowest_answer_ms, kSessionAnswerMs)
        << "a window of the helper took " << run.slowest_answer_ms << " ms to answer whether the session may end";
  }
  if (c.goes_on && c.outcome_after_show_ms == 0) {
    EXPECT_EQ(run.splash_gone_ms, 0) << "the splash went after a request that was withdrawn";
  } else if (!c.goes_on && run.running_at_request) {
    ASSERT_NE(run.splash_gone_ms, 0) << "the splash stayed after the request";
    std::cout << "(the splash was last seen " << run.splash_last_seen_ms - run.delivered_ms
              << " ms after the request)" << std::endl;
    const double within_ms = around_the_timer(c.moment) && probe_config().helper_emulated
                                 ? kSplashGoneAroundTheTimerEmulatedMs
                                 : kSplashGoneMs;
    EXPECT_LE(run.splash_last_seen_ms - run.delivered_ms, within_ms)
        << "the splash was still there " << run.splash_last_seen_ms - run.delivered_ms << " ms after the request";
  }
  ASSERT_TRUE(run.status) << "the helper hangs";
  EXPECT_EQ(*run.status, 0u) << "status 5 is a crash";
  if (!c.goes_on && run.running_at_request && c.exits_within_ms > 0) {
    // Counted as the splash's going is (from when the main thread was free, around the timer).
    // Around the timer a shell call may be in flight, which the end waits for: counted from its
    // return (the main application's start) when that came after the request.
    double from_ms = run.requested_ms;
    if (around_the_timer(c.moment) && !run.launches.empty())
      from_ms = std::max(from_ms, filetime_ms(run.launches.front().start_filetime));
    EXPECT_LE(run.exited_ms - from_ms, c.exits_within_ms);
  }

  for (DWORD id : run.stand_ins_left) ADD_FAILURE() << "main application process " << id << " left hanging, never having run";
  if (c.goes_on) {
    ASSERT_EQ(run.launches.size(), 1u) << "the main application must be started exactly once";
    const double launched_ms = filetime_ms(run.launches.front().start_filetime);
    if (c.outcome_after_show_ms > 0) {
      // Due while the end was pending: it comes once the end is cancelled, at once.
      EXPECT_GE(launched_ms, run.requested_ms) << "started before the session's end was cancelled";
      EXPECT_LE(launched_ms - run.delivered_ms, kPromptExitMs)
          << "started " << launched_ms - run.delivered_ms << " ms after the session's end was cancelled";
    } else {
      EXPECT_TRUE(about_five_seconds_after_show(run.hidden_until_ms, run.shown_ms, launched_ms));
    }
    EXPECT_LE(run.exited_ms - launched_ms, kExitAfterLaunchMs);
  } else if (outlasts) {
    // The start the helper left held was dropped by the row: nothing to judge of it.
  } else if (c.may_launch) {
    EXPECT_LE(run.launches.size(), 1u);
    if (!run.stand_ins_seen.empty()) {
      EXPECT_EQ(run.launches.size(), 1u) << "a main application process existed but never ran";
    }
  } else {
    EXPECT_TRUE(run.launches.empty());
    EXPECT_TRUE(run.stand_ins_seen.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Ending,
    testing::Values(
        // Long before the relaunch: nothing is started.
        EndingCase{"double_click_on_background", Request::DoubleClickOnBackground, Moment::OneSecondAfterShow, false,
                   kPromptExitMs},
        EndingCase{"system_close_command", Request::SystemCloseCommand, Moment::OneSecondAfterShow, false,
                   kPromptExitMs},
        EndingCase{"close_message", Request::CloseMessage, Moment::OneSecondAfterShow, false, kPromptExitMs},
        // The user signs out: the helper agrees, starts nothing and ends; signing out cancelled
        // (another program refused): it goes on and relaunches on time.
        EndingCase{"session_ends", Request::SessionEnds, Moment::OneSecondAfterShow, false, kPromptExitMs},
        EndingCase{"session_end_cancelled", Request::SessionEndCancelled, Moment::OneSecondAfterShow, true, 0, true},
        // The end agreed before the relaunch and decided after it came due (another program held
        // the sign-out up): confirmed, nothing is started; cancelled, the relaunch comes at once.
        EndingCase{"session_end_agreed_before_the_relaunch_confirmed_after", Request::SessionEnds,
                   Moment::BeforeTheTimer, false, kPromptExitMs, false, kOutcomeAfterTheTimerMs},
        EndingCase{"session_end_agreed_before_the_relaunch_cancelled_after", Request::SessionEndCancelled,
                   Moment::BeforeTheTimer, true, 0, true, kOutcomeAfterTheTimerMs},
        // Around the relaunch: the race between a double-click and the shell call.
        EndingCase{"double_click_as_the_timer_fires", Request::DoubleClickOnBackground, Moment::AsTheTimerFires, true,
                   kPromptExitMs},
        EndingCase{"double_click_just_after_the_timer", Request::DoubleClickOnBackground, Moment::JustAfterTheTimer,
                   true, kPromptExitMs},
        EndingCase{"double_click_when_main_application_starts", Request::DoubleClickOnBackground,
                   Moment::MainApplicationStarted, true, kPromptExitMs},
        // While the helper's shell call is held open: the splash goes at once, the helper ends
        // once the call has returned, and the main application is started, whole.
        EndingCase{"double_click_while_the_shell_call_is_held", Request::DoubleClickOnBackground,
                   Moment::WhileTheShellCallIsHeld, true, 0},
        EndingCase{"session_ends_while_the_shell_call_is_held", Request::SessionEnds,
                   Moment::WhileTheShellCallIsHeld, true, 0},
        // A call that does not return keeps the helper no longer than the end's bound on it.
        EndingCase{"close_while_the_shell_call_outlasts_the_end_s_bound", Request::SystemCloseCommand,
                   Moment::WhileTheShellCallOutlastsTheBound, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
