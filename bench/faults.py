"""Fault run: the helper when its environment misbehaves.

Run through scripts/faults.sh; builds the programs (unless --no-build) and runs in a Wine
session of its own (harness.session). Conditions that Wine can produce are made for the real
program and watched by the probe; those it cannot (no timers, no threads) are the unit
tests of the program over the system-call seam (tests/unit/ProgramTest.cpp), run here with
the filter UNIT_TEST_FILTER. Prints a markdown table (case, what the user sees, exit status,
result) and writes it to the file given with --output.

The loop that fails every call of a full run in turn (tests/unit/FaultInjectionTest.cpp) is
not run here: it needs the fault builds, the stand-in and the hold that CTest hands the test
`faults`; `scripts/test.sh -R '^faults$'` runs it.
"""

import argparse
import datetime
import re
import shutil
import sys
import threading
import time
from pathlib import Path

import harness

FAULT_TIMEOUT_MS = 12000  # a helper that has not ended by then never will on its own

# The unit tests of the seam: the program's suites, with and without its worker thread.
SEAM_SUITES = ("Program", "ProgramWithWorker")
UNIT_TEST_FILTER = ":".join(f"{suite}.*" for suite in SEAM_SUITES)

# What the unit tests of the seam check, by test name, in whichever of SEAM_SUITES it is:
# (case, what the test shows, status).
SEAM_CASES = {
    "NoTimerLeftAtStartUpEndsWithStatusOneBeforeTheLoop": (
        "No timer left at start-up (the fade and blink timers cannot be armed)",
        'unit test: one error box "Not enough timers available."; no form left', "1"),
    "Timer1ThatCannotBeArmedShowsTheErrorAndNeverRelaunches": (
        "No timer left in FormShow (Timer1 cannot be armed)",
        'unit test: one error box "Not enough timers available."; the program has not ended '
        "when it is closed 0.4 s later; no shell call", "0 after the close request"),
    "AWindowOfTheStartUpThatCannotBeMadeEndsWithStatusOneBeforeTheLoop": (
        "The timers' hidden window (also a worker's hand-over could not wake the loop), a "
        "caption panel's or the indicator's window cannot be made",
        'unit test: one error box "Error creating window: ..."; no form made', "1"),
    "AWorkerThatCannotStartShowsTheErrorOnceAndTheSplashStaysAlive": (
        "The worker thread cannot be created, or cannot be started",
        'unit test: one error box "Thread creation error: ..." or "Cannot start thread: ..."; '
        "the splash stays, fading in, until it is closed 0.6 s after the start; one attempt, "
        "no shell call", "0 after the close request"),
    "AnErrorReportThatCannotAllocateShowsAFixedTextAndTheLoopGoesOn": (
        "No memory left while the error is reported",
        'unit test: one error box "Out of memory."; the splash stays until it is closed',
        "0 after the close request"),
    "AShellThatFailsOrThrowsStillEndsTheHelperQuietly": (
        "The shell call fails, or raises an error on the worker",
        "unit test: one shell call, then the program ends by itself; no error box",
        "0"),
    "AShellCallRunsWithCOMSetUpOnTheWorkerForTheCallOnly": (
        "COM cannot be set up on the worker before the shell call",
        "unit test: the shell call is made all the same, then the program ends by itself; no error box",
        "0"),
    "AnEndDuringTheShellCallRemovesTheSplashAtOnceAndEndsWhenTheCallReturns": (
        "Double-click, or the session's end, while the worker is still in the shell call",
        "unit test: the splash is gone before the call returns; the process ends once the call "
        "has returned, or after 3 s if it never does; the worker's late hand-over posts no quit "
        "request", "0"),
}


HEADER = """# The helper when its environment misbehaves

Written by `scripts/faults.sh` ({date}). The first cases are made for the real program
(the x86_64 build and the shipped i686 build, each under Wine on a virtual display, watched
from outside by `bench/measure.cpp`): their rows say what was seen. Those Wine cannot produce
are shown by the unit tests of the program over the system-call seam
(`tests/unit/ProgramTest.cpp`, suites `Program` and `ProgramWithWorker`), which replace the
system functions that fail: their rows, marked "unit test:", say what the test checks, not
what a user saw. The loop that fails every call and allocation of a full run in turn, on the
fault builds of both programs (`tests/unit/FaultInjectionTest.cpp`), is the test `faults`:
`scripts/test.sh -R '^faults$'` runs it, and README ("How the tests run") says what it holds.

"""


def describe_exit(seen):
    if seen.timed_out:
        return f"still running after {FAULT_TIMEOUT_MS / 1000:.0f} s (ended by the probe)"
    return f"{seen.status}"


def ended_after_show(seen):
    ended = seen.exited or seen.exit_seen
    return None if seen.shown is None or seen.timed_out else ended - seen.shown


def what_was_seen(seen, extra=""):
    parts = []
    shown = seen.shown
    if shown is None:
        parts.append("no splash")
    else:
        ended = ended_after_show(seen)
        parts.append("the splash" + (f", gone {ended / 1000:.2f} s after it showed" if ended else ""))
    other = seen.other_window
    if other is not None:
        parts.append(f'another window of the helper, "{seen.other_window_text}", '
                     f"{(other - shown) / 1000:.2f} s after the show")
    else:
        parts.append("no other window of the helper")
    if extra:
        parts.append(extra)
    return "; ".join(parts)


def not_a_program(programs, build):
    """A text file named like the main application: the shell cannot run it."""
    folder = harness.fresh_folder(programs, f"faults/{build.name}/not-a-program")
    text_file = programs.scratch / "faults" / "not-a-program.txt"
    text_file.write_text("not a program\r\n")
    seen = harness.watch(programs, build.helper, folder, main_application=text_file,
                         timeout_ms=FAULT_TIMEOUT_MS)
    left = harness.wait_until_no_process_left(programs, seen.main_application)
    ended = ended_after_show(seen)
    ok = (seen.status == 0 and not seen.timed_out and not left and ended is not None and
          4900 <= ended <= 6000 and seen.other_window is None)
    extra = "no process left" if not left else f"left behind: {left}"
    return (f"A text file named {seen.main_application} (the shell fails: not a program); "
            f"{build.description}",
            what_was_seen(seen, extra), describe_exit(seen), ok)


def folder_deleted(programs, build):
    """The working folder, with the main application in it, is removed during the splash."""
    folder = harness.fresh_folder(programs, f"faults/{build.name}/deleted")
    removed_at = []

    def remove_during_splash():
        time.sleep(2.0)
        shutil.rmtree(folder)
        removed_at.append(harness.now_filetime_ms())

    remover = threading.Thread(target=remove_during_splash)
    remover.start()
    seen = harness.watch(programs, build.helper, folder, main_application=programs.stand_in,
                         timeout_ms=FAULT_TIMEOUT_MS)
    remover.join()
    left = harness.wait_until_no_process_left(programs, seen.main_application)
    ended = ended_after_show(seen)
    shown = seen.shown
    removed = (f"folder removed {(removed_at[0] - shown) / 1000:.2f} s after the show"
               if removed_at and shown else "folder removed")
    ok = (seen.status == 0 and not seen.timed_out and not left and ended is not None and
          4900 <= ended <= 6000 and not folder.exists())
    extra = f"{removed}; " + ("no process left" if not left else f"left: {left}")
    return (f"The working folder is deleted (rm -rf) while the splash is up; {build.description}",
            what_was_seen(seen, extra), describe_exit(seen), ok)


def seam_cases(programs):
    """The unit tests of the program over the system-call seam, with what each shows."""
    # Through the tests' own runner, which finds the session ready (REINICIAR_WINE_READY).
    status, output, errors = harness.run_wine(
        [programs.unit_tests, f"--gtest_filter={UNIT_TEST_FILTER}"], timeout=600,
        launcher=programs.wine_run)
    if status != 0:  # kept, so that a failure can be read afterwards
        kept = programs.scratch / "faults-unit-tests.log"
        kept.parent.mkdir(parents=True, exist_ok=True)
        kept.write_text(output + errors)
        print(f"faults: the unit tests failed ({status}); their output is in {kept}", file=sys.stderr)
    suites = "|".join(SEAM_SUITES)
    results = {test: (f"{suite}.{test}", verdict) for verdict, suite, test in
               re.findall(rf"\[\s+(OK|FAILED)\s+\] ({suites})\.(\w+)", output)}
    rows = []
    for test, (case, seen, exit_status) in SEAM_CASES.items():
        # A test that did not run at all shows as a case not as intended.
        name, result = results.get(test, (test, None))
        rows.append((f"{case} (unit test `{name}`)", seen, exit_status, result == "OK"))
    # The other tests of the filter are ordinary runs, not faults: listed only if they fail.
    rows += [(f"unit test {results[test][0]}", "(see the test)", "", False)
             for test in sorted(set(results) - set(SEAM_CASES)) if results[test][1] != "OK"]
    if status != 0 and not any(not ok for *_, ok in rows):
        rows.append((f"unit tests {UNIT_TEST_FILTER}", errors.strip()[-200:] or "failed to run", "",
                     False))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--output", type=Path, default=harness.ROOT / "docs" / "faults.md")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    options = parser.parse_args()

    rows = []
    with harness.session(build=not options.no_build) as programs:
        for build in programs.builds.values():
            rows += [not_a_program(programs, build), folder_deleted(programs, build)]
        rows += seam_cases(programs)
    lines = ["| Case | What was seen | Exit status | Result |", "|---|---|---|---|"]
    lines += [f"| {case} | {seen} | {status} | {'as intended' if ok else '**not as intended**'} |"
              for case, seen, status, ok in rows]
    table = "\n".join(lines)
    print(table)
    if options.output:
        options.output.parent.mkdir(parents=True, exist_ok=True)
        date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        options.output.write_text(HEADER.format(date=date) + table + "\n")
    failed = sum(1 for *_, ok in rows if not ok)
    print(f"{len(rows) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
