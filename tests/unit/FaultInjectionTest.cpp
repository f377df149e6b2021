// Every call of a full run of the program, failed in turn, on both builds: the judge. The
// program here is its fault build (faults/FaultProgram.cpp: the shipped sources, entry and link,
// plus the seam), 64-bit and, where the tree has it, 32-bit. A recording run of each lists the
// calls the program makes through its table of system calls, and its allocations, each with the
// place in the program it was made from and where in the run that was (faults/Outcomes.h).
// Then, for each of those places, the program runs again with that call failing (the first time
// or every time, faults/Seam.cpp), with the real shell starting the stand-in main application
// and the real error box, which the runner dismisses as a user would (faults/ChildRun.cpp); the
// whole ending must be one that the table of allowed endings (faults/AllowedEndings.cpp) allows
// where the call did fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faults/AllowedEndings.h"
#include "faults/ChildRun.h"
#include "start_hold.h"
#include "text.h"

using namespace ClassLib;
using namespace Faults;

namespace {

// Runs of the loop side by side: a 64-bit run mostly waits for its timers; an emulated 32-bit
// one is busy for about a second of its start. Two cores.
constexpr size_t kChildrenSideBySide = 4;

// Two processes' GetTickCount64 under Wine can differ by a tick of the system's clock.
constexpr ULONGLONG kClockSkewMs = 50;

// When things came in a run, from its start, for a failure's message.
std::string Timeline(const ChildResult& r) {
  std::ostringstream text;
  const auto at = [&r](ULONGLONG t) { return t ? std::to_string(static_cast<long long>(t - r.startedAt)) : "-"; };
  text << "exit code " << r.exitCode << "; the seam failed the call " << (r.injectedLive ? "yes" : "no")
       << "; ms from the start: failed " << at(r.injectedAt) << ", box shown " << at(r.boxShownAt) << ", dismissed "
       << at(r.boxDismissedAt) << ", gone " << at(r.boxReturnedAt) << ", close sent " << at(r.closeSentAt)
       << ", ended " << at(r.endedAt) << "; splash shown " << r.splashShown << ", on screen at the box "
       << r.splashVisibleAtBox << ", blinking behind it " << r.blinkingBehindBox << " and after it "
       << r.blinkingAfterBox << "; boxes " << r.boxes << " (dismissed " << r.boxesDismissed << "), shell calls "
       << r.shellCalls << ", launches " << r.launches << "; boxes seen " << r.boxesSeen << ", the first with the splash "
       << r.boxSeenWithSplashMs << " ms; shell call returned " << at(r.shellReturnedAt);
  if (r.held)
    text << "; the call held " << at(r.heldAt) << ", the gate opened " << at(r.gateOpenedAt) << ", the splash gone by then "
         << r.splashGoneWhileHeld << ", the start held " << r.heldMs << " ms";
  return text.str();
}

Outcome Classify(const ChildResult& r) {
  if (r.ending == "hang") return Hang;
  if (r.ending != "ended") return r.emulatorCrashed ? EmulatorCrash : Crash;
  if (r.repaintedOthers) return RepaintsOtherWindows;
  // Every box on the screen is one the program reported.
  if (r.boxesSeen > r.boxes) return UncountedBox;
  // The box comes as the failure is reported, at once, whatever the run does after.
  if (r.boxes > 0 && ((r.closeSentAt && r.boxShownAt >= r.closeSentAt) ||
                      (r.injectedAt && r.boxShownAt > r.injectedAt + BoxAtTheFailureMs(r.build))))
    return BoxAtTheClose;
  // The splash blinks on behind every box: seen at the runner's two looks at a box it
  // dismissed, or over a box it saw long enough for several blinks before the box went.
  const bool notBlinkingBehindTheBox =
      r.boxes > 0 && r.splashVisibleAtBox && !r.blinkingBehindBox &&
      (r.boxesDismissed > 0 || r.boxSeenWithSplashMs >= kBoxLooksApartMs);
  if (r.boxes > 1 || r.boxesDismissed > 1) return SeveralBoxes;
  if (r.shellCalls > 1) return ShellCalledAgain;
  if (r.launches > 1) return LaunchedTwice;
  if (r.launches == 1 &&
      (!r.launchesAsOrdered || r.shellFile != r.mainApplication || r.shellParameters != "1"))
    return LaunchedOtherwise;
  if (r.boxes == 1) {
    // The user dismisses the box; nothing else may, but the helper's own end after the relaunch.
    // Gone unread only with the helper's end after the relaunch: once its shell call returned.
    if (r.boxesDismissed == 0 || r.boxReturnedAt + kClockSkewMs < r.boxDismissedAt) {
      if (r.launches != 1 || r.closeSentAt || r.status != 0 || !r.shellReturnedAt ||
          r.boxReturnedAt < r.shellReturnedAt)
        return BoxGoneByItself;
      return notBlinkingBehindTheBox ? SplashNotBlinking : BoxGoneWithTheRelaunch;
    }
  }
  if (r.held) {
    // Closed during the held call: the splash goes at once, the helper stays until the call has
    // returned and then ends as after a relaunch; the main application starts, once.
    if (!r.heldAt) return NeverHeld;
    if (!r.gateOpenedAt || r.endedAt < r.gateOpenedAt) return EndedDuringTheCall;
    if (!r.splashGoneWhileHeld) return SplashStayedDuringTheCall;
    if (r.endedAt - r.closeSentAt > kEndAfterCloseMs) return HangOnClose;
    if (r.status != 0) return LateFailure;
    if (r.launches == 0) return StartLostAfterTheCall;
    if (notBlinkingBehindTheBox) return SplashNotBlinking;
    return r.boxes > 0 ? BoxThenRelaunched : Relaunched;
  }
  if (r.closeSentAt) {
    if (r.endedAt - r.closeSentAt > kEndAfterCloseMs) return HangOnClose;
    if (r.launches > 0) return SplashOverTheMainApplication;
    if (r.boxes == 0) return StuckSilent;
    if (r.status != 0) return LateFailure;
    // Blinking behind the box when it was on screen then (a box as it shows can come first),
    // and blinking on once the box was dismissed.
    if (notBlinkingBehindTheBox || !r.blinkingAfterBox) return SplashNotBlinking;
    return BoxSplashStays;
  }
  if (r.status != 0) {
    // A start-up failure shows its box before the loop has taken a message, and the loop never runs.
    if (r.loopStarted || (r.boxes > 0 && r.boxPlace != AtStartUp)) return LateFailure;
    if (r.splashShown || r.splashVisibleAtBox) return ShownBeforeStartUpFailure;
    return r.boxes > 0 && r.status == 1 ? StartUpBox : SilentStartUpFailure;
  }
  if (notBlinkingBehindTheBox) return SplashNotBlinking;
  if (r.boxes > 0) return r.launches > 0 ? BoxThenRelaunched : BoxThenEndedByItself;
  return r.launches > 0 ? Relaunched : EndedByItself;
}

// A place the program made calls from, as the recording of one build saw it.
struct Site {
  Build build;
  int row;
  Key key;
  Place first;          // where its first call was made
  unsigned places = 0;  // where its calls were made
  std::string detail;
  int ordinal;    // the row's n-th call in the run is the first one from here
  int rowCalls;   // the row's calls in the run
  int calls = 0;  // from here
};

std::string Name(const Site& site) {
  std::ostringstream name;
  name << Describe(site.build) << ": " << kSeamRows[site.row].name << ' ' << Describe(site.first) << " ("
       << (site.row == kAllocationRow ? "allocation " : "call ") << site.ordinal << " of " << site.rowCalls;
  if (!site.detail.empty()) name << ", " << site.detail;
  if (site.calls > 1) name << ", " << site.calls << " from this place";
  if (site.places != site.first) name << ", also later";
  name << ')';
  return name.str();
}

// The places of the calls made where `only` says.
std::vector<Site> SitesOf(Build build, const std::vector<RecordedCall>& calls, unsigned only = kAnywhere) {
  std::vector<Site> sites;
  std::vector<int> rowCalls(kSeamRowCount, 0);
  for (const RecordedCall& call : calls) {
    if (!(call.place & only)) continue;
    const int ordinal = ++rowCalls[call.row];
    auto found = std::find_if(sites.begin(), sites.end(),
                              [&](const Site& s) { return s.row == call.row && s.key == call.key; });
    if (found == sites.end()) {
      std::string detail = e2e::narrow(call.text);
      if (call.row == kAllocationRow && detail.empty()) detail = std::to_string(call.number) + " bytes";
      if (call.number >= 0 && call.row != kAllocationRow) detail = std::to_string(call.number) + " ms";
      sites.push_back(Site{build, call.row, call.key, call.place, 0, detail, ordinal, 0});
      found = sites.end() - 1;
    }
    found->places |= call.place;
    ++found->calls;
  }
  for (Site& site : sites) site.rowCalls = rowCalls[site.row];
  return sites;
}

// The endings allowed where the call did fail (each of those places' rows must allow it).
// Unreviewed places are named in `missing`; the rows that applied are added to `used`.
unsigned AllowedEndingsOf(const Site& site, unsigned failedAt, std::string& missing,
                          std::set<const AllowedEnding*>& used) {
  const std::string call = kSeamRows[site.row].name;
  unsigned allowed = ~0u;
  for (unsigned bit = 1; bit <= kAnywhere; bit <<= 1) {
    if (!(failedAt & bit)) continue;
    const AllowedEnding* row = AllowedFor(call, static_cast<Place>(bit), site.detail);
    if (!row) {
      missing += (missing.empty() ? "" : ", ") + call + " " + Describe(static_cast<Place>(bit));
      return 0;
    }
    used.insert(row);
    allowed &= row->outcomes;
  }
  return allowed;
}

Order OrderFor(const Site& site) {
  Order order;
  order.row = site.row;
  order.key = site.key;
  order.failing = kSeamRows[site.row].failing;
  order.held = site.first == DuringTheCall;
  return order;
}

// Runs side by side until each is over; their results in the same order.
std::vector<ChildResult> RunAll(std::vector<std::unique_ptr<ChildRun>>& runs) {
  for (bool allOver = false; !allOver; Sleep(20)) {
    allOver = true;
    for (auto& run : runs) allOver = run->Step() && allOver;
  }
  std::vector<ChildResult> results;
  for (auto& run : runs) results.push_back(run->Finish());
  return results;
}

// The emulator's own crash says nothing of the program: such a run is made again, up to this
// many runs in all. Its crashes come in bursts on a busy emulating machine (seen: the same
// place twice in a row, out of 225 runs). Only a 32-bit run where 32-bit code is emulated, and
// only before the seam failed its call, counts as one (ChildRun.cpp); the recordings too.
constexpr int kRunsPastEmulatorCrashes = 3;

std::wstring ShippedProgramNamed(const char* variable) {
  char value[MAX_PATH] = "";
  const DWORD length = GetEnvironmentVariableA(variable, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? e2e::windows_path(e2e::widen(value)) : L"";
}

// A program the loop must have: named by the test's environment, and there with content.
::testing::AssertionResult HasProgram(const std::wstring& path, const char* variable) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty()) return ::testing::AssertionFailure() << variable << " names no program";
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) || (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0))
    return ::testing::AssertionFailure() << variable << ": " << e2e::narrow(path) << " is missing or empty";
  return ::testing::AssertionSuccess();
}

struct Job {
  const Site* site;
  std::unique_ptr<ChildRun> run;
  int runs = 1;  // started this many times
};

TEST(FaultInjection, EveryCallOfAFullRunFailedInTurnEndsAsTheUserCanActOn) {
  // Both builds, always: a build left out would pass for nothing.
  ASSERT_TRUE(HasProgram(FaultProgram(Build::Win64), "REINICIAR_FAULT_PROGRAM_WIN64"));
  ASSERT_TRUE(HasProgram(FaultProgram(Build::Win32), "REINICIAR_FAULT_PROGRAM_WIN32"));
  ASSERT_FALSE(StandInProgram().empty()) << "REINICIAR_STAND_IN names no program";
  ASSERT_TRUE(ThirtyTwoBitEmulationKnown()) << "REINICIAR_32_BIT_EMULATED (1 or 0) does not say whether 32-bit code is emulated here";
  std::cout << "[ fault    ] 32-bit code runs " << (ThirtyTwoBitEmulated() ? "under qemu" : "natively") << " here" << std::endl;
  ASSERT_FALSE(e2e::StartHold::gate_folder().empty()) << "REINICIAR_HOLD_DIR names no gate folder: no call can be held";
  e2e::StartHold::remove_leftover();  // a gate left closed by a killed run would hold every start
  // The shim stands in for every entry of the table of system calls.
  TSystemCalls installed{};
  InstallSeam(installed);
  std::vector<void*> entries(sizeof(TSystemCalls) / sizeof(void*));
  std::memcpy(entries.data(), &installed, sizeof installed);
  for (size_t i = 0; i < entries.size(); ++i) ASSERT_NE(entries[i], nullptr) << "no row for entry " << i;

  const std::vector<Build> builds{Build::Win64, Build::Win32};
  int emulatorCrashes = 0;
  const auto emulatorCrashed = [&emulatorCrashes](const ChildResult& result) {
    const bool crashed = result.emulatorCrashed && result.ending != "ended";
    emulatorCrashes += crashed;
    return crashed;
  };

  // One recording run of each build, side by side; one that met the emulator's own crash is
  // made again, as any run is.
  std::vector<std::unique_ptr<ChildRun>> recordings;
  Order record;
  record.record = true;
  for (Build build : builds) recordings.push_back(std::make_unique<ChildRun>(build, record));
  std::vector<ChildResult> recorded = RunAll(recordings);
  recordings.clear();
  for (size_t b = 0; b < builds.size(); ++b) {
    for (int runs = 1; runs < kRunsPastEmulatorCrashes && emulatorCrashed(recorded[b]); ++runs)
      recorded[b] = RunChild(builds[b], record);
  }
  std::vector<std::vector<Site>> sites;
  for (size_t b = 0; b < builds.size(); ++b) {
    const ChildResult& r = recorded[b];
    const char* build = Describe(builds[b]);
    ASSERT_EQ(Classify(r), Relaunched) << build << ", the recording run: " << Describe(Classify(r)) << " (exit code "
                                       << r.exitCode << ")";
    ASSERT_EQ(r.boxes, 0) << build;
    EXPECT_EQ(r.leftOver, "") << build << ", the recording run: still running once it was over";
    ASSERT_EQ(r.callsLeftOut, 0) << build << ": the recording reached its cap of " << RunState::kMaxCalls
                                 << " calls: " << r.callsLeftOut
                                 << " calls were left out, and their places would never be failed";
    sites.push_back(SitesOf(builds[b], r.calls));
    ASSERT_FALSE(sites.back().empty()) << build;
  }

  // The failing sites of both builds, interleaved, each run in a child of its own; a few side by
  // side. The emulator's own crash may be run again; a crash of the program never is.
  std::vector<const Site*> failing;
  for (size_t i = 0; i < std::max(sites[0].size(), sites.back().size()); ++i) {
    for (const auto& build : sites) {
      if (i < build.size() && kSeamRows[build[i].row].failing != Failing::Never) failing.push_back(&build[i]);
    }
  }
  // While working on one place: REINICIAR_FAULT_PLACES=<part of its name> runs only the places
  // so named, and the test then fails all the same: the loop was not run whole.
  char only[256] = "";
  const bool onlySome = GetEnvironmentVariableA("REINICIAR_FAULT_PLACES", only, sizeof only) > 0;
  const auto leaveOut = [&](std::vector<const Site*>& places) {
    if (!onlySome) return;
    std::erase_if(places, [&only](const Site* site) { return Name(*site).find(only) == std::string::npos; });
    ADD_FAILURE() << "only the places named like \"" << only << "\" (REINICIAR_FAULT_PLACES): " << places.size();
  };
  leaveOut(failing);
  std::set<const AllowedEnding*> used;
  ULONGLONG boxLatest = 0;  // the longest from a failure to its box
  const auto judge = [&used, &boxLatest](const Site& site, const ChildResult& result) {
    const Outcome outcome = Classify(result);
    const char* how = Describe(kSeamRows[site.row].failing);
    std::cout << "[ fault    ] " << Name(site) << ", failing " << how << ": " << Describe(outcome);
    if (result.boxes > 0) std::cout << " [" << result.boxText << "]";
    std::cout << std::endl;
    if (result.injections == 0 && !(outcome & (Hang | Crash | EmulatorCrash))) {
      ADD_FAILURE() << Name(site) << ": the run with it failing never made this call";
      return;
    }
    std::string missing;
    const unsigned failedAt = result.injectedPlaces ? result.injectedPlaces : site.first;
    const unsigned allowed = AllowedEndingsOf(site, failedAt, missing, used);
    if (!missing.empty()) {
      ADD_FAILURE() << Name(site) << ": no row of the allowed endings covers " << missing;
      return;
    }
    EXPECT_TRUE(allowed & outcome) << Name(site) << ", failing " << how << ": " << Describe(outcome)
                                   << (result.boxes > 0 ? " [" + result.boxText + "]" : std::string())
                                   << " (" << Timeline(result) << ")";
    // Nothing of the run outlives it.
    EXPECT_EQ(result.leftOver, "") << Name(site) << ": still running once the run was over";
    if (result.boxes > 0 && result.injectedAt && result.boxShownAt >= result.injectedAt)
      boxLatest = std::max(boxLatest, result.boxShownAt - result.injectedAt);
    // The box the user saw is the one the program made.
    if (result.boxes == 1 && result.boxesDismissed == 1) {
      EXPECT_EQ(result.boxTextSeen, result.boxText) << Name(site);
    }
    // Memory that runs out is told in the platform's words, never in the run time's.
    if (site.row == kAllocationRow && result.boxes > 0) {
      EXPECT_EQ(result.boxText, "Out of memory.") << Name(site);
    }
  };
  const ULONGLONG started = GetTickCount64();
  std::vector<Job> running;
  std::vector<const Site*> onTheirOwn;
  size_t next = 0;
  while (next < failing.size() || !running.empty()) {
    while (next < failing.size() && running.size() < kChildrenSideBySide) {
      running.push_back(Job{failing[next], std::make_unique<ChildRun>(failing[next]->build, OrderFor(*failing[next]))});
      ++next;
    }
    Sleep(20);
    for (auto job = running.begin(); job != running.end();) {
      if (!job->run->Step()) {
        ++job;
        continue;
      }
      const Site& site = *job->site;
      const ChildResult result = job->run->Finish();
      job->run.reset();
      if (emulatorCrashed(result) && job->runs < kRunsPastEmulatorCrashes) {
        job->run = std::make_unique<ChildRun>(site.build, OrderFor(site));
        ++job->runs;
        ++job;
        continue;
      }
      // A run whose timers slipped on a busy machine can end before the call's moment (the fade's
      // end, for one): run once more on its own before the place counts as never reached.
      if (result.injections == 0 && result.ending == "ended" && job->runs == 1) {
        onTheirOwn.push_back(&site);
      } else {
        judge(site, result);
      }
      job = running.erase(job);
    }
  }
  for (const Site* site : onTheirOwn) {
    const ChildResult result = RunChild(site->build, OrderFor(*site));
    emulatorCrashed(result);
    judge(*site, result);
  }
  std::cout << "[ fault    ] " << failing.size() << " runs with a call failing (" << onTheirOwn.size()
            << " of them once more on their own), " << (GetTickCount64() - started) / 1000.0
            << " s, the emulator's own crash " << emulatorCrashes << " times" << std::endl;

  // During the call: the worker's shell call held open (the main application's start waits at
  // the gate, start_hold.h) and the splash closed meanwhile. A recording of each build so held
  // lists the calls made during the call (the ticks that go on, the close and the end that
  // follow it); each of those places then fails there, in a run held the same way. One run at a
  // time: the gate holds every start of the main application of the test.
  const ULONGLONG heldStarted = GetTickCount64();
  std::vector<std::vector<Site>> heldSites;
  double heldLongest = 0;
  for (Build build : builds) {
    Order heldRecord;
    heldRecord.record = true;
    heldRecord.held = true;
    ChildResult r = RunChild(build, heldRecord);
    for (int runs = 1; runs < kRunsPastEmulatorCrashes && emulatorCrashed(r); ++runs) r = RunChild(build, heldRecord);
    heldLongest = std::max(heldLongest, r.heldMs);
    EXPECT_EQ(r.leftOver, "") << Describe(build) << ", the held recording run: still running once it was over";
    EXPECT_EQ(Classify(r), Relaunched) << Describe(build) << ", the held recording run: " << Describe(Classify(r)) << " ("
                                       << Timeline(r) << ")";
    EXPECT_EQ(r.boxes, 0) << Describe(build);
    heldSites.push_back(SitesOf(build, r.calls, DuringTheCall));
    EXPECT_FALSE(heldSites.back().empty()) << Describe(build) << ": the held recording saw no call during the call";
  }
  // A look lost during the call (a row that allows the same anywhere) is the same code on both
  // builds, failed in the timeline on both already: held on the 64-bit build only. What can end
  // the loop, report or change the end is held on both.
  std::vector<const Site*> heldFailing;
  int lookOnly32 = 0;
  for (const auto& build : heldSites) {
    for (const Site& site : build) {
      if (kSeamRows[site.row].failing == Failing::Never) continue;
      const AllowedEnding* row = AllowedFor(kSeamRows[site.row].name, DuringTheCall, site.detail);
      if (site.build == Build::Win32 && row && row->places == kAnywhere) {
        ++lookOnly32;
        continue;
      }
      heldFailing.push_back(&site);
    }
  }
  leaveOut(heldFailing);
  int heldAgain = 0;
  for (const Site* site : heldFailing) {
    ChildResult result = RunChild(site->build, OrderFor(*site));
    // The emulator's own crash, or ticks that did not come during the call on a busy machine.
    if (emulatorCrashed(result) || (result.injections == 0 && result.ending == "ended")) {
      ++heldAgain;
      result = RunChild(site->build, OrderFor(*site));
      for (int runs = 2; runs < kRunsPastEmulatorCrashes && emulatorCrashed(result); ++runs)
        result = RunChild(site->build, OrderFor(*site));
    }
    heldLongest = std::max(heldLongest, result.heldMs);
    judge(*site, result);
  }
  std::cout << "[ fault    ] during the call: " << heldFailing.size() << " runs with a call failing (" << heldAgain
            << " of them once more; " << lookOnly32 << " looks of the 32-bit build left to the 64-bit one), " << (GetTickCount64() - heldStarted) / 1000.0 << " s with the two recordings, "
            << "a start held at most " << heldLongest << " ms" << std::endl;
  std::cout << "[ fault    ] a box came at most " << boxLatest << " ms after its failure" << std::endl;

  for (size_t b = 0; b < builds.size(); ++b) {
    const bool win32 = builds[b] == Build::Win32;
    std::cout << "[ fault    ] " << Describe(builds[b]) << ": " << recorded[b].calls.size() << " calls recorded (cap "
              << RunState::kMaxCalls << "), " << sites[b].size() << " places; not on a full run:";
    for (int row = 0; row < kSeamRowCount; ++row) {
      const bool reached =
          std::any_of(sites[b].begin(), sites[b].end(), [row](const Site& site) { return site.row == row; });
      if (!reached) std::cout << ' ' << kSeamRows[row].name;
      EXPECT_NE(reached, NotOnAFullRun(kSeamRows[row].name, win32))
          << Describe(builds[b]) << ": " << kSeamRows[row].name
          << (reached ? " is reached on a full run, against the reviewed list"
                      : " is never reached on a full run: its rows prove nothing");
    }
    std::cout << std::endl;
  }
  // A row that no place matched allows something that never happens: reviewed for nothing.
  for (const AllowedEnding& row : AllowedEndings())
    EXPECT_TRUE(used.count(&row)) << "no place of either build matched the allowed-endings row " << Describe(row);
}

}  // namespace

namespace {

// The functions a program imports, as "dll!name" (the DLL's name in lower case), read from its
// import table (32-bit or 64-bit). Empty with `error` set when the file is not a program.
std::vector<std::string> ImportsOf(const std::wstring& path, std::string& error) {
  std::vector<std::string> imports;
  std::ifstream in{std::filesystem::path(path), std::ios::binary};
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto read = [&image](size_t at, auto value) {
    if (at + sizeof value <= image.size()) std::memcpy(&value, image.data() + at, sizeof value);
    return value;
  };
  const size_t nt = read(offsetof(IMAGE_DOS_HEADER, e_lfanew), LONG{});
  if (image.size() < 64 || read(0, WORD{}) != IMAGE_DOS_SIGNATURE || read(nt, DWORD{}) != IMAGE_NT_SIGNATURE) {
    error = "not a program";
    return imports;
  }
  const size_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
  const bool wide = read(optional, WORD{}) == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  const size_t directories = optional + (wide ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                              : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
  const DWORD importsAt = read(directories + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY), DWORD{});
  const WORD sectionCount = read(nt + 4 + offsetof(IMAGE_FILE_HEADER, NumberOfSections), WORD{});
  const size_t sections = optional + read(nt + 4 + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader), WORD{});
  const auto fileOffset = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < sectionCount; ++i) {
      const auto section = read(sections + i * sizeof(IMAGE_SECTION_HEADER), IMAGE_SECTION_HEADER{});
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + std::max(section.Misc.VirtualSize, section.SizeOfRawData))
        return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return image.size();
  };
  const auto text = [&](DWORD rva) {
    const size_t at = fileOffset(rva);
    return at < image.size() ? std::string(image.c_str() + at) : std::string();
  };
  for (size_t at = fileOffset(importsAt);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto library = read(at, IMAGE_IMPORT_DESCRIPTOR{});
    if (library.Name == 0) break;
    std::string dll = text(library.Name);
    std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    const DWORD thunks = library.OriginalFirstThunk ? library.OriginalFirstThunk : library.FirstThunk;
    for (size_t entry = fileOffset(thunks);; entry += wide ? 8 : 4) {
      const ULONGLONG thunk = wide ? read(entry, ULONGLONG{}) : read(entry, DWORD{});
      if (thunk == 0) break;
      const bool byOrdinal = wide ? (thunk & IMAGE_ORDINAL_FLAG64) != 0 : (thunk & IMAGE_ORDINAL_FLAG32) != 0;
      imports.push_back(dll + "!" + (byOrdinal ? "#" + std::to_string(thunk & 0xffff) : text(static_cast<DWORD>(thunk) + 2)));
    }
  }
  if (imports.empty()) error = "no imports read";
  return imports;
}

// Why a function the shipped program imports is not failed by the loop: reviewed. Every other
// import must be a row of the seam (the table of system calls), which the loop fails.
constexpr const char* kCannotFail = "documented to succeed, or to fail only on a handle or argument the program never passes";
constexpr const char* kGivesBack = "gives back what was made; a failure leaves nothing a user could act on";
constexpr const char* kRunTime = "the C and C++ run time's own (start, exceptions, its thread library), not the program's";
constexpr const char* kOnWhatWasMade =
    "works on a window, DC or object that a row of the seam made, and fails only with it, which the loop fails";
constexpr const char* kBindsAtRunTime =
    "binds a function newer than Windows 7 or outside the known DLLs at run time: one not found leaves the entry's "
    "stand-in, which answers as the row of the seam fails (no styles, no DPI, the shell call failed)";
struct NotFailed {
  const char* import;  // "dll!name", or "dll!*" for a whole DLL
  const char* why;
};
const NotFailed kImportsNotFailed[] = {
    {"msvcrt.dll!*", "the C run time: its memory is failed through operator new (the allocation row); "
                     "the rest starts and ends the process or handles text, and cannot fail"},
    // The program's own, reviewed one by one.
    {"kernel32.dll!CloseHandle", kGivesBack},
    {"kernel32.dll!LocalFree", kGivesBack},
    {"user32.dll!DestroyWindow", kGivesBack},
    {"user32.dll!EndPaint", kGivesBack},
    {"user32.dll!ReleaseDC", kGivesBack},
    {"gdi32.dll!DeleteDC", kGivesBack},
    {"gdi32.dll!DeleteObject", kGivesBack},
    {"kernel32.dll!GetCurrentThreadId", kCannotFail},
    {"kernel32.dll!GetLastError", kCannotFail},
    {"kernel32.dll!GetModuleHandleW", kCannotFail},  // the program's own module, or kernel32 and user32, always loaded
    {"kernel32.dll!lstrcmpW", kCannotFail},
    {"kernel32.dll!lstrcpyW", kCannotFail},
    {"kernel32.dll!lstrlenW", kCannotFail},
    {"kernel32.dll!AcquireSRWLockExclusive", kCannotFail},
    {"kernel32.dll!ReleaseSRWLockExclusive", kCannotFail},
    {"user32.dll!DefWindowProcW", kCannotFail},
    {"user32.dll!DispatchMessageW", kCannotFail},
    {"user32.dll!TranslateMessage", kCannotFail},
    {"user32.dll!PostQuitMessage", kCannotFail},
    {"user32.dll!GetSysColor", kCannotFail},
    {"user32.dll!IsWindowVisible", kCannotFail},
    {"user32.dll!ShowWindow", kCannotFail},  // it returns the window's former visibility, no failure
    {"user32.dll!MonitorFromPoint", kCannotFail},  // MONITOR_DEFAULTTONEAREST: always a monitor
    // The event the end waits on, and the thread the worker runs on: made by rows of the seam
    // (CreateEventW, CreateThread), valid from then on.
    {"kernel32.dll!SetEvent", kOnWhatWasMade},
    {"kernel32.dll!ResetEvent", kOnWhatWasMade},
    {"kernel32.dll!WaitForSingleObject", kOnWhatWasMade},
    {"kernel32.dll!TlsGetValue", "reads the thread slot that TlsAlloc gave; fails only on a slot never given"},
    {"kernel32.dll!TlsSetValue", "writes the thread slot that TlsAlloc gave; fails only on a slot never given"},
    {"kernel32.dll!TerminateThread", "ends a worker whose start failed (ResumeThread, a row); should it fail, the "
                                     "thread stays suspended for good and the error is reported all the same"},
    {"user32.dll!GetWindowLongW", kOnWhatWasMade},
    {"user32.dll!SetWindowLongW", kOnWhatWasMade},  // SetWindowLongPtrW on the 32-bit build
    {"user32.dll!GetWindowLongPtrW", kOnWhatWasMade},
    {"user32.dll!SetWindowLongPtrW", kOnWhatWasMade},
    {"user32.dll!GetClientRect", kOnWhatWasMade},
    {"user32.dll!GetWindowTextW", kOnWhatWasMade},
    {"user32.dll!AdjustWindowRectEx", kCannotFail},
    {"user32.dll!ValidateRect", kOnWhatWasMade},
    {"user32.dll!DrawEdge", kOnWhatWasMade},
    {"user32.dll!DrawTextW", kOnWhatWasMade},
    {"user32.dll!FillRect", kOnWhatWasMade},
    {"user32.dll!WindowFromDC", kOnWhatWasMade},
    {"gdi32.dll!SelectObject", kOnWhatWasMade},
    {"gdi32.dll!SetBkMode", kOnWhatWasMade},
    {"gdi32.dll!SetTextColor", kOnWhatWasMade},
    {"gdi32.dll!SetViewportOrgEx", kOnWhatWasMade},
    {"gdi32.dll!OffsetViewportOrgEx", kOnWhatWasMade},
    {"gdi32.dll!IntersectClipRect", kOnWhatWasMade},
    {"gdi32.dll!ExcludeClipRect", kOnWhatWasMade},
    {"gdi32.dll!GetClipRgn", kOnWhatWasMade},
    {"gdi32.dll!SelectClipRgn", kOnWhatWasMade},
    {"gdi32.dll!GetDeviceCaps", kOnWhatWasMade},
    {"user32.dll!GetDC", "the screen's, for the system DPI where GetDpiForMonitor is not there (before Windows "
                         "8.1): without it nothing is scaled, as when the GetDpiForMonitor row fails"},
    {"gdi32.dll!GdiAlphaBlend", "the function behind the seam's AlphaBlend row"},
    {"gdi32.dll!GdiFlush", "finishes the thread's batched drawing before the indicator writes its frame's pixels: "
                           "what it could report is a batched call's failure, not its own"},
    // Not failed, and not harmless by construction: reviewed as a frame at most.
    {"user32.dll!RedrawWindow", "asks a panel to paint again, as InvalidateRect (a row, failed anywhere with the "
                                "job done) does: a failure costs a frame"},
    {"gdi32.dll!CreateRectRgn", "an empty region to save a panel's clip in while it paints: without it the panel "
                                "paints unclipped once, a frame at most"},
    {"user32.dll!SendMessageW", "to the program's own window (redraw off, the icon, the worker's fallback close): a "
                                "sent message needs no room in a queue and fails only once the window is gone, when "
                                "there is nothing left to close"},
    {"kernel32.dll!FormatMessageW", "the system's words for an error in the box: without them the box comes with the "
                                    "program's own words"},
    // Made as the run time starts, before the program's entry can put the seam in place.
    {"kernel32.dll!TlsAlloc", "the slot that tells the main thread from others, taken as the run time starts, before "
                              "the seam is in place, and the run time's own for its per-thread data: not failed by "
                              "this loop"},
    {"kernel32.dll!GetModuleFileNameW", "the application's title, made as the run time starts: without it the title "
                                        "is empty"},
    {"user32.dll!LoadImageW", "the main icon from the program's own resources (shared): without it the window has "
                              "no icon"},
    // The entry's own, through its own table (TStartupCalls), failed by the unit tests of the
    // start (Startup.AsksForEachProtectionAndGoesOnWhenOneIsMissingOrRefused).
    {"kernel32.dll!SetDllDirectoryW", "the entry's, failed by the unit tests of the start"},
    {"kernel32.dll!GetSystemDirectoryW", kBindsAtRunTime},
    {"kernel32.dll!LoadLibraryExW", kBindsAtRunTime},
    {"kernel32.dll!GetProcAddress", kBindsAtRunTime},
    // The run time's.
    {"kernel32.dll!CreateSemaphoreW", kRunTime},
    {"kernel32.dll!ReleaseSemaphore", kRunTime},
    {"kernel32.dll!RaiseException", kRunTime},
    {"kernel32.dll!VirtualProtect", kRunTime},
    {"kernel32.dll!VirtualQuery", kRunTime},
    {"kernel32.dll!LoadLibraryA", kRunTime},
    {"kernel32.dll!FreeLibrary", kRunTime},
    {"kernel32.dll!GetModuleHandleA", kRunTime},
    {"kernel32.dll!GetStartupInfoW", kRunTime},
    {"kernel32.dll!InitializeCriticalSection", kRunTime},
    {"kernel32.dll!EnterCriticalSection", kRunTime},
    {"kernel32.dll!LeaveCriticalSection", kRunTime},
    {"kernel32.dll!DeleteCriticalSection", kRunTime},
    {"kernel32.dll!SetUnhandledExceptionFilter", kRunTime},
    {"kernel32.dll!SetLastError", kRunTime},
    {"kernel32.dll!Sleep", kRunTime},
    {"kernel32.dll!TlsFree", kRunTime},
    // The 64-bit build's unwinding of exceptions.
    {"kernel32.dll!RtlCaptureContext", kRunTime},
    {"kernel32.dll!RtlLookupFunctionEntry", kRunTime},
    {"kernel32.dll!RtlUnwindEx", kRunTime},
    {"kernel32.dll!RtlVirtualUnwind", kRunTime},
    {"kernel32.dll!__C_specific_handler", kRunTime},
};

TEST(FaultInjection, EveryFunctionTheShippedProgramImportsIsFailedOrReviewed) {
  std::set<std::string> reviewedUsed;
  for (const auto& [build, variable] : {std::pair{"win64", "REINICIAR_SHIPPED_PROGRAM_WIN64"},
                                        std::pair{"win32", "REINICIAR_SHIPPED_PROGRAM_WIN32"}}) {
    const std::wstring program = ShippedProgramNamed(variable);
    ASSERT_TRUE(HasProgram(program, variable));
    std::string error;
    const std::vector<std::string> imports = ImportsOf(program, error);
    ASSERT_TRUE(error.empty()) << build << ": " << e2e::narrow(program) << ": " << error;
    for (const std::string& import : imports) {
      const std::string dll = import.substr(0, import.find('!')), name = import.substr(import.find('!') + 1);
      const bool inTheSeam = std::any_of(kSeamRows, kSeamRows + kAllocationRow, [&name](const SeamRow& row) { return name == row.name; });
      const auto reviewed = std::find_if(std::begin(kImportsNotFailed), std::end(kImportsNotFailed), [&](const NotFailed& entry) {
        return import == entry.import || dll + "!*" == entry.import;
      });
      if (reviewed != std::end(kImportsNotFailed)) reviewedUsed.insert(reviewed->import);
      EXPECT_TRUE(inTheSeam || reviewed != std::end(kImportsNotFailed))
          << build << ": the program imports " << import
          << ", which the loop never fails: put its calls through the table of system calls, or review it here";
      EXPECT_FALSE(inTheSeam && reviewed != std::end(kImportsNotFailed)) << import << " is a row of the seam and reviewed as not failed";
    }
  }
  // A reviewed import that neither build has any more was reviewed for nothing.
  for (const NotFailed& entry : kImportsNotFailed)
    EXPECT_TRUE(reviewedUsed.count(entry.import)) << "neither build imports " << entry.import << " any more";
}

}  // namespace
