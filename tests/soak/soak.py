"""Soak run: the helper many times in a row, each run checked on its own; a pass/fail check
that CI runs (--short).

Run through scripts/soak.sh; builds the programs (unless --no-build) and runs in a Wine
session of its own (bench/harness.py), for the x86_64 build, the shipped i686 build, or both
one after the other (--build; "one" picks one of the two from the seed's parity, so that the
short run in CI covers both builds over time and a seed repeats its choice). By default both
builds, 100 + 100 + 30 runs each; --short: 5 + 5 + 6 runs of one build. For each build,
two phases:
1. relaunch runs (the stand-in main application in the working folder) and runs without
   it, two at a time (one of each, in separate folders): status 0, exactly one start with
   "1" in a relaunch run and none otherwise, no process of ours left, no crash (status 5);
2. runs that get a close request or a real double-click at a random moment 0..6 s after
   the start, one at a time (a double-click needs the window alone under the pointer):
   status 0, and no main application started after the request, as far as it can be told
   from outside (see request_verdict).
Prints one line per run and ends with "N passed, N failed".
"""

import argparse
import random
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The runs go through the benchmark's measuring program and its Python side.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import harness  # noqa: E402

CRASH_STATUS = 5  # what Wine's debugger leaves when the crash dialog is off
# Timer1 is armed in FormShow, a moment before the window is seen visible.
ARMED_BEFORE_SHOWN_MS = 100
# From the start of a shell call to the opened program's own record of its start, by build.
# Measured by the benchmark (its relaunch after the show, less the five seconds): the emulated
# i686 build's shell call took about 110 ms on an idle machine and 330 ms on a loaded one, the
# x86_64 build's about 55 and 90 ms.
SHELL_START_MS = {"win64": 200, "win32": 600}
# An early request must end the helper within this.
ENDED_AFTER_REQUEST_MS = 1000


def status_problems(seen):
    if seen.timed_out:
        return ["still running after the probe's time-out"]
    if seen.status == CRASH_STATUS:
        return ["crashed (status 5)"]
    if seen.status != 0:
        return [f"status {seen.status}"]
    return []


def relaunch_run(programs, build, index):
    folder = harness.fresh_folder(programs, f"soak/{build.name}/relaunch-{index:03}")
    return harness.watch(programs, build.helper, folder, main_application=programs.stand_in)


def missing_run(programs, build, index):
    folder = harness.fresh_folder(programs, f"soak/{build.name}/missing-{index:03}")
    return harness.watch(programs, build.helper, folder)


def argument_problems(launches):
    return [f"started with {launch.arguments!r}, not '1'"
            for launch in launches if launch.arguments != "1"]


def launch_problems(launches, expected):
    problems = []
    if len(launches) != expected:
        problems.append(f"{len(launches)} starts of the main application, expected {expected}")
    problems += argument_problems(launches)
    problems += [f"started in {launch.directory}, not in the helper's working folder"
                 for launch in launches if not launch.in_working_folder]
    return problems


def request_verdict(seen, shell_start_ms):
    """Problems of a run that got a request at a random moment.

    From outside, the moment the helper handled the request is not seen, only the moment
    it was sent. A start recorded after that moment is still right when the shell call had
    begun before it: Timer1 had fired (the request came at most ARMED_BEFORE_SHOWN_MS before
    the five seconds after the show) and the start follows the request within the time a
    shell call takes to get the program running."""
    launches = seen.launches
    problems = []
    if len(launches) > 1:
        problems.append(f"{len(launches)} starts of the main application")
    problems += argument_problems(launches)
    request = seen.request
    if seen.request_sent and request is None:
        return problems + ["the request could not be sent: no background under the pointer"]
    if request is None:
        return problems  # the helper had ended before the moment came: a plain relaunch run
    shown = seen.shown
    timer_may_have_fired = request - shown >= 5000 - ARMED_BEFORE_SHOWN_MS
    for launch in launches:
        if launch.start < request:
            continue
        if not timer_may_have_fired:
            problems.append(f"main application started {launch.start - request:.0f} ms after "
                            f"a request sent {request - shown:.0f} ms after the show")
        elif launch.start - request > shell_start_ms:
            problems.append(f"main application started {launch.start - request:.0f} ms "
                            "after the request: later than a shell call begun before it")
    ended = seen.exited or seen.exit_seen
    if not timer_may_have_fired and ended - request > ENDED_AFTER_REQUEST_MS:
        problems.append(f"helper ended {ended - request:.0f} ms after the request")
    return problems


def soak_build(programs, build, options, chooser, report):
    """The two phases for one build."""
    with ThreadPoolExecutor(max_workers=2) as pool:
        for index in range(1, options.runs + 1):
            relaunch = pool.submit(relaunch_run, programs, build, index)
            missing = pool.submit(missing_run, programs, build, index)
            relaunch_seen, missing_seen = relaunch.result(), missing.result()
            left = harness.wait_until_no_process_left(programs, relaunch_seen.main_application)
            leftover = [f"left behind: {', '.join(left)}"] if left else []
            report(f"{build.name} relaunch {index}", status_problems(relaunch_seen) + leftover +
                   launch_problems(relaunch_seen.launches, 1))
            report(f"{build.name} missing {index}", status_problems(missing_seen) + leftover +
                   launch_problems(missing_seen.launches, 0))

    kinds = ["close", "dblclick"] * ((options.requests + 1) // 2)
    chooser.shuffle(kinds)
    for index, kind in enumerate(kinds[:options.requests], start=1):
        moment = chooser.uniform(0, 6000)
        folder = harness.fresh_folder(programs, f"soak/{build.name}/request-{index:03}")
        seen = harness.watch(programs, build.helper, folder, main_application=programs.stand_in,
                             request=kind, request_at_ms=moment)
        left = harness.wait_until_no_process_left(programs, seen.main_application)
        problems = status_problems(seen) + request_verdict(seen, SHELL_START_MS[build.name])
        if left:
            problems.append(f"left behind: {', '.join(left)}")
        when = (f"sent {seen.request - seen.shown:.0f} ms after the show"
                if seen.request is not None and seen.shown is not None
                else "helper gone before the moment")
        report(f"{build.name} request {index} ({kind} at {moment:.0f} ms, {when}, "
               f"{len(seen.launches)} start(s))", problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--short", action="store_true",
                        help="5 + 5 + 6 runs of one build (CI), unless --runs, --requests or "
                             "--build say otherwise")
    parser.add_argument("--runs", type=int, help="relaunch runs, and as many without (100)")
    parser.add_argument("--requests", type=int, help="runs with a request (30)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build", choices=["win64", "win32", "both", "one"],
                        help="both by default; one (picked by the seed) with --short")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    options = parser.parse_args()
    short = {"runs": 5, "requests": 6, "build": "one"}
    full = {"runs": 100, "requests": 30, "build": "both"}
    for name, value in (short if options.short else full).items():
        if getattr(options, name) is None:
            setattr(options, name, value)
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    with harness.session(build=not options.no_build) as programs:
        return soak(programs, options, seed)


def soak(programs, options, seed):
    chooser = random.Random(seed)
    builds = list(programs.builds.values())
    if options.build == "one":
        builds = [builds[seed % len(builds)]]
    elif options.build != "both":
        builds = [programs.builds[options.build]]
    names = ", ".join(f"{build.name} ({build.description}, {build.helper.name} in "
                      f"{build.helper.parent.parent.name}/{build.helper.parent.name})"
                      for build in builds)
    print(f"soak: {names}; for each, {options.runs} relaunch runs, {options.runs} without the "
          f"main application, {options.requests} with a request; seed {seed}", flush=True)

    passed = failed = 0

    def report(name, problems):
        nonlocal passed, failed
        if problems:
            failed += 1
            print(f"FAIL {name}: " + "; ".join(problems), flush=True)
        else:
            passed += 1
            print(f"ok   {name}", flush=True)

    for build in builds:
        soak_build(programs, build, options, chooser, report)

    print(f"builds soaked: {', '.join(build.name for build in builds)}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
