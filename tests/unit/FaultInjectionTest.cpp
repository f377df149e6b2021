// Every call of a full run of the program, failed in turn: the judge. A recording run lists
// the calls that the program makes through its table of system calls, and its allocations,
// each with the place in the program it was made from (its own return address and its
// callers') and where in the run that was (faults/Outcomes.h). Then, for each of those
// places, the program runs again in a child process with that call failing (the first time or
// every time, faults/Seam.cpp), and the whole ending of the child, its process included, must
// be one that the table of allowed endings (faults/AllowedEndings.cpp) allows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "faults/AllowedEndings.h"
#include "faults/ChildRun.h"

using namespace ClassLib;
using namespace Faults;

namespace {

// Runs of the loop side by side: each mostly waits for its timers, and its bounds are several
// times what a run takes.
constexpr size_t kChildrenSideBySide = 4;

Outcome Classify(const ChildResult& r) {
  if (r.ending == "hang") return Hang;
  if (r.ending == "hang after its result") return HangAfterItsResult;
  if (r.ending == "crash after its result") return CrashAfterItsResult;
  if (r.ending != "ended") return Crash;
  if (r.repaintedOthers) return RepaintsOtherWindows;
  if (r.closeSentAtMs >= 0) {
    if (r.elapsedMs - r.closeSentAtMs > static_cast<long long>(kEndAfterCloseMs)) return HangOnClose;
    if (r.shellOpened) return SplashOverTheMainApplication;
    return r.boxes > 0 ? BoxSplashStays : StuckSilent;
  }
  if (r.status != 0) {
    // A start-up failure shows its box before the loop has taken a message, and the loop never runs.
    if (r.loopStarted || (r.boxes > 0 && r.boxPlace != AtStartUp)) return LateFailure;
    return r.boxes > 0 && r.status == 1 ? StartUpBox : SilentStartUpFailure;
  }
  if (r.boxes > 0) return r.shellOpened ? BoxThenRelaunched : BoxThenEndedByItself;
  return r.shellOpened ? Relaunched : EndedByItself;
}

// A place the program made calls from, as the recording saw it.
struct Site {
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
  name << kSeamRows[site.row].name << ' ' << Describe(site.first) << " ("
       << (site.row == kAllocationRow ? "allocation " : "call ") << site.ordinal << " of " << site.rowCalls;
  if (!site.detail.empty()) name << ", " << site.detail;
  if (site.calls > 1) name << ", " << site.calls << " from this place";
  if (site.places != site.first) name << ", also later";
  name << ')';
  return name.str();
}

std::vector<Site> SitesOf(const std::vector<RecordedCall>& calls) {
  std::vector<Site> sites;
  std::vector<int> rowCalls(kSeamRowCount, 0);
  for (const RecordedCall& call : calls) {
    const int ordinal = ++rowCalls[call.row];
    auto found = std::find_if(sites.begin(), sites.end(),
                              [&](const Site& s) { return s.row == call.row && s.key == call.key; });
    if (found == sites.end()) {
      std::string detail = Narrow(call.text);
      if (call.row == kAllocationRow) detail = std::to_string(call.number) + " bytes";
      if (call.number >= 0 && call.row != kAllocationRow) detail = std::to_string(call.number) + " ms";
      sites.push_back(Site{call.row, call.key, call.place, 0, detail, ordinal, 0});
      found = sites.end() - 1;
    }
    found->places |= call.place;
    ++found->calls;
  }
  for (Site& site : sites) site.rowCalls = rowCalls[site.row];
  return sites;
}

// The endings allowed for failing this place: where it fails the first time, or, failing every
// time, those every place of its calls allows. Unreviewed places are named in `missing`.
unsigned AllowedEndingsOf(const Site& site, std::string& missing) {
  const std::string call = kSeamRows[site.row].name;
  const bool everyTime = kSeamRows[site.row].failing != Failing::FirstTime;
  unsigned allowed = ~0u;
  for (unsigned bit = 1; bit <= kAnywhere; bit <<= 1) {
    if (!(everyTime ? site.places & bit : site.first == bit)) continue;
    const AllowedEnding* row = AllowedFor(call, static_cast<Place>(bit), site.detail);
    if (!row) {
      missing += (missing.empty() ? "" : ", ") + call + " " + Describe(static_cast<Place>(bit));
      return 0;
    }
    allowed &= row->outcomes;
  }
  return allowed;
}

Order OrderFor(const Site& site) {
  Order order;
  order.row = site.row;
  order.key = site.key;
  order.failing = kSeamRows[site.row].failing;
  return order;
}

TEST(FaultInjection, EveryCallOfAFullRunFailedInTurnEndsAsTheUserCanActOn) {
  // The shim stands in for every entry of the table of system calls.
  TSystemCalls installed{};
  InstallSeam(installed);
  std::vector<void*> entries(sizeof(TSystemCalls) / sizeof(void*));
  std::memcpy(entries.data(), &installed, sizeof installed);
  for (size_t i = 0; i < entries.size(); ++i) ASSERT_NE(entries[i], nullptr) << "no row for entry " << i;

  Order record;
  record.record = true;
  const ChildResult recorded = RunChild(record);
  ASSERT_EQ(Classify(recorded), Relaunched) << "the recording run: " << Describe(Classify(recorded))
                                            << " (exit code " << recorded.exitCode << ")";
  ASSERT_EQ(recorded.boxes, 0);
  ASSERT_EQ(recorded.callsLeftOut, 0) << "the recording reached its cap of " << RunState::kMaxCalls
                                      << " calls: " << recorded.callsLeftOut
                                      << " calls were left out, and their places would never be failed";
  const std::vector<Site> sites = SitesOf(recorded.calls);
  ASSERT_FALSE(sites.empty());

  // The failing sites, each run in a child of its own; a few side by side (a run mostly waits
  // for its timers), their results taken in order.
  std::vector<const Site*> failing;
  for (const Site& site : sites)
    if (kSeamRows[site.row].failing != Failing::Never) failing.push_back(&site);
  const ULONGLONG started = GetTickCount64();
  std::deque<StartedChild> running;
  size_t next = 0;
  for (size_t done = 0; done < failing.size(); ++done) {
    while (next < failing.size() && running.size() < kChildrenSideBySide) {
      running.push_back(StartChild(OrderFor(*failing[next])));
      ++next;
    }
    const Site& site = *failing[done];
    ChildResult result = FinishChild(running.front());
    running.pop_front();
    // A run whose timers slipped on a busy machine can end before the call's moment (the fade's
    // end, for one): run once more on its own before the place counts as never reached.
    if (result.injections == 0 && result.ending == "ended") result = RunChild(OrderFor(site));
    const Outcome outcome = Classify(result);
    const char* how = Describe(kSeamRows[site.row].failing);
    std::cout << "[ fault    ] " << Name(site) << ", failing " << how << ": " << Describe(outcome);
    if (result.boxes > 0) std::cout << " [" << result.boxText << "]";
    std::cout << std::endl;
    std::string missing;
    const unsigned allowed = AllowedEndingsOf(site, missing);
    if (!missing.empty()) {
      ADD_FAILURE() << Name(site) << ": no row of the allowed endings covers " << missing;
      continue;
    }
    if (result.injections == 0 && !(outcome & (Hang | Crash | HangAfterItsResult | CrashAfterItsResult))) {
      ADD_FAILURE() << Name(site) << ": the run with it failing never made this call";
      continue;
    }
    EXPECT_TRUE(allowed & outcome) << Name(site) << ", failing " << how << ": " << Describe(outcome)
                                   << (result.boxes > 0 ? " [" + result.boxText + "]" : std::string())
                                   << " (exit code " << result.exitCode << ")";
  }
  std::cout << "[ fault    ] " << recorded.calls.size() << " calls recorded (cap " << RunState::kMaxCalls << "), "
            << sites.size() << " places, " << failing.size() << " runs with a call failing, "
            << (GetTickCount64() - started) / 1000.0 << " s; not on a full run:";
  for (int row = 0; row < kSeamRowCount; ++row) {
    const bool reached = std::any_of(sites.begin(), sites.end(), [row](const Site& site) { return site.row == row; });
    if (!reached) std::cout << ' ' << kSeamRows[row].name;
    EXPECT_NE(reached, NotOnAFullRun(kSeamRows[row].name))
        << kSeamRows[row].name << (reached ? " is reached on a full run, against the reviewed list"
                                           : " is never reached on a full run: its rows prove nothing");
  }
  std::cout << std::endl;
}

}  // namespace
