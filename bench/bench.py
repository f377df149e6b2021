"""Benchmark: each build of the helper against the baseline built for the same architecture,
alternating, under Wine on a virtual display.

Run through scripts/bench.sh; builds the programs (unless --no-build) and runs in a Wine
session of its own (harness.session). Each round, for
each build (x86_64, then the shipped i686 one), runs the helper once (with the stand-in main
application in its working folder), the baseline once, the helper once more without the
main application (no shell call), all three watched by the probe; then the helper without
the main application and the baseline once more each, started straight from here under
/usr/bin/time, for the whole Wine process's CPU time. Last, the probe opens the stand-in
once through the shell to learn how the shell call's return relates to the start that the
stand-in records. Medians over the rounds go to one markdown table per build.
"""

import argparse
import datetime
import os
import platform
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

import harness
from harness import ROOT, median

# Targets of the helper, in the order of the table.
VISIBLE_RATIO = 1.2
CPU_RATIO = 1.5
MEMORY_RATIO = 1.2
RELAUNCH_MS, RELAUNCH_TOLERANCE = 5000, 50
FADE_MS, FADE_TOLERANCE = 1230, 60
GONE_MS = 100
SHIPPED_LIMIT = 160 * 1024


@dataclass
class BuildRuns:
    """Everything measured of one build over the rounds."""
    helper: list = field(default_factory=list)          # probe observations
    baseline: list = field(default_factory=list)        # probe observations
    missing: list = field(default_factory=list)         # probe observations, no shell call
    timed_missing: list = field(default_factory=list)   # harness.TimedRun
    timed_baseline: list = field(default_factory=list)  # harness.TimedRun


def helper_round(programs, build, index):
    folder = harness.fresh_folder(programs, f"bench/{build.name}/helper-{index:03}")
    seen = harness.watch(programs, build.helper, folder, main_application=programs.stand_in)
    left = harness.wait_until_no_process_left(programs, seen.main_application)
    return seen, left


def missing_round(programs, build, index):
    """The helper without the main application: the same run without the shell call."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/missing-{index:03}")
    return harness.watch(programs, build.helper, folder)


def baseline_round(programs, build, index):
    folder = harness.fresh_folder(programs, f"bench/{build.name}/baseline-{index:03}")
    return harness.watch(programs, build.baseline, folder, window_class=harness.BASELINE_CLASS)


def timed_round(programs, build, program, name, index):
    """One run under /usr/bin/time in a folder without the main application."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/timed-{name}-{index:03}")
    run = harness.timed_run(build.loader, program, folder)
    if run.status != 0:
        raise RuntimeError(f"{build.name} {name} under /usr/bin/time: status {run.status}")
    return run


def shell_round(programs, index):
    """How long after the shell call returns the stand-in records its start, and how much
    private memory the call added to the probe that made it."""
    folder = harness.fresh_folder(programs, f"bench/shell-{index:03}")
    call = harness.shell_open(programs, folder)
    if not call.launches:
        return None, None
    return call.launches[0].start - call.call_returned, call.private_after - call.private_before


def cpu_ms(seen):
    # Read after the exit where the system keeps it, else the last reading while it ran.
    return max(seen.cpu_after, seen.cpu_running)


def machine_facts():
    cpu_model = "unknown"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu_model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    wine_version = subprocess.run([os.environ["WINE"], "--version"], stdout=subprocess.PIPE,
                                  text=True).stdout.strip()
    binfmt = Path("/proc/sys/fs/binfmt_misc/qemu-i386")
    emulated = binfmt.exists() and binfmt.read_text().startswith("enabled")
    return {
        "i386": "run by qemu-i386 user-mode emulation (binfmt_misc)" if emulated else "native",
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": str(os.cpu_count()),
        "cpu": cpu_model,
        "wine": wine_version,
        "kernel": platform.release(),
    }


def load_average():
    return " / ".join(Path("/proc/loadavg").read_text().split()[:3])


def verdict(ok):
    return "met" if ok else "**missed**"


def fmt(value, unit="ms", digits=1):
    return "n/a" if value is None else f"{value:.{digits}f} {unit}".strip()


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_ratio(value):
    return "n/a" if value is None else f"{value:.2f}x"


def spread(values):
    if not values:
        return "n/a"
    low, high = harness.quartiles(values)
    return f"{median(values):.1f} ms ({low:.0f}-{high:.0f})"


def build_rows(build, runs, shell_offset, shell_private):
    """The table of one build against its baseline."""
    def visible(run):
        return run.shown - run.start

    fades, relaunches, gones = [], [], []
    for seen in runs.helper:
        if seen.full_alpha is not None and seen.shown is not None:
            fades.append(seen.full_alpha - seen.shown)
        if seen.launches and seen.shown is not None:
            launched = seen.launches[0].start
            relaunches.append(launched - seen.shown)
            gones.append((seen.exited or seen.exit_seen) - (launched - shell_offset))

    helper_visibles = [visible(run) for run in runs.helper if run.shown is not None]
    baseline_visibles = [visible(run) for run in runs.baseline if run.shown is not None]
    helper_cpus = [cpu_ms(run) for run in runs.helper]
    baseline_cpus = [cpu_ms(run) for run in runs.baseline]
    missing_cpus = [cpu_ms(run) for run in runs.missing]
    timed_missing = [run.cpu_ms for run in runs.timed_missing]
    timed_baseline = [run.cpu_ms for run in runs.timed_baseline]
    visible_ratio = ratio(median(helper_visibles), median(baseline_visibles))
    cpu_ratio = ratio(median(helper_cpus), median(baseline_cpus))
    missing_cpu_ratio = ratio(median(missing_cpus), median(baseline_cpus))
    timed_ratio = ratio(median(timed_missing), median(timed_baseline))

    def kib(values):
        return median(values) / 1024 if values else None
    helper_ws = kib([run.peak_working_set for run in runs.helper])
    baseline_ws = kib([run.peak_working_set for run in runs.baseline])
    helper_pf = kib([run.peak_pagefile for run in runs.helper])
    baseline_pf = kib([run.peak_pagefile for run in runs.baseline])
    missing_ws = kib([run.peak_working_set for run in runs.missing])
    missing_pf = kib([run.peak_pagefile for run in runs.missing])
    timed_missing_rss = median([run.max_rss_kib for run in runs.timed_missing])
    timed_baseline_rss = median([run.max_rss_kib for run in runs.timed_baseline])
    fade, relaunch, gone = median(fades), median(relaunches), median(gones)
    gone_worst = max(gones) if gones else None
    helper_size = build.helper.stat().st_size
    baseline_size = build.baseline.stat().st_size

    def within(value, limit):
        return value is not None and value <= limit

    rows = [
        ("Start of process to window visible", spread(helper_visibles), spread(baseline_visibles),
         fmt_ratio(visible_ratio), f"<= {VISIBLE_RATIO}x", verdict(within(visible_ratio, VISIBLE_RATIO))),
        ("CPU time over the whole run (probe: `GetProcessTimes` user + kernel)",
         spread(helper_cpus), spread(baseline_cpus), fmt_ratio(cpu_ratio), f"<= {CPU_RATIO}x",
         verdict(within(cpu_ratio, CPU_RATIO))),
        ("CPU time without the main application (probe: `GetProcessTimes`)",
         spread(missing_cpus), spread(baseline_cpus), fmt_ratio(missing_cpu_ratio), "", ""),
        ("CPU time without the main application, whole Wine process (`/usr/bin/time` user + system)",
         spread(timed_missing), spread(timed_baseline), fmt_ratio(timed_ratio), f"<= {CPU_RATIO}x",
         verdict(within(timed_ratio, CPU_RATIO))),
        ("Peak working set", fmt(helper_ws, "KiB", 0), fmt(baseline_ws, "KiB", 0),
         fmt_ratio(ratio(helper_ws, baseline_ws)), f"<= {MEMORY_RATIO}x",
         verdict(within(ratio(helper_ws, baseline_ws), MEMORY_RATIO))),
        ("Peak pagefile usage (private bytes)", fmt(helper_pf, "KiB", 0), fmt(baseline_pf, "KiB", 0),
         fmt_ratio(ratio(helper_pf, baseline_pf)), f"<= {MEMORY_RATIO}x",
         verdict(within(ratio(helper_pf, baseline_pf), MEMORY_RATIO))),
        ("Peak working set / private bytes, helper without the main application (no shell call)",
         f"{fmt(missing_ws, 'KiB', 0)} / {fmt(missing_pf, 'KiB', 0)}", "",
         f"{fmt_ratio(ratio(missing_ws, baseline_ws))} / {fmt_ratio(ratio(missing_pf, baseline_pf))}",
         "", ""),
        ("Maximum resident size of the whole Wine process without the main application "
         "(`/usr/bin/time`)", fmt(timed_missing_rss, "KiB", 0), fmt(timed_baseline_rss, "KiB", 0),
         fmt_ratio(ratio(timed_missing_rss, timed_baseline_rss)), "", ""),
        ("Fade finished after show", fmt(fade), "", "", f"{FADE_MS} +/- {FADE_TOLERANCE} ms",
         verdict(fade is not None and abs(fade - FADE_MS) <= FADE_TOLERANCE)),
        ("Main application started after show", fmt(relaunch), "", "",
         f"{RELAUNCH_MS} +/- {RELAUNCH_TOLERANCE} ms",
         verdict(relaunch is not None and abs(relaunch - RELAUNCH_MS) <= RELAUNCH_TOLERANCE)),
        ("Helper gone after the shell call returned (worst run)",
         f"{fmt(gone)} ({fmt(gone_worst)})", "", "", f"<= {GONE_MS} ms",
         verdict(within(gone_worst, GONE_MS))),
    ]
    if build.name == "win64":
        rows.append(("Private bytes that one shell call adds to the process making it (the probe)",
                     fmt(median(shell_private) / 1024 if shell_private else None, "KiB", 0),
                     "", "", "", ""))
    if build.name == "win32":
        rows.append(("Size of the program (shipped)", f"{helper_size / 1024:.1f} KiB",
                     f"{baseline_size / 1024:.1f} KiB", "", "<= 160 KiB",
                     verdict(helper_size <= SHIPPED_LIMIT)))
    else:
        rows.append(("Size of the program", f"{helper_size / 1024:.1f} KiB",
                     f"{baseline_size / 1024:.1f} KiB", "", "", ""))
    return rows


@dataclass
class Measured:
    """Everything the rounds measured."""
    runs: dict            # build name -> BuildRuns
    shell_offsets: list   # ms from a shell call's return to the opened stand-in's start
    shell_private: list   # bytes a shell call added to the probe's private memory
    problems: list
    load_before: str
    load_after: str = ""


def run_rounds(programs, rounds):
    builds = list(programs.builds.values())
    measured = Measured({build.name: BuildRuns() for build in builds}, [], [], [], load_average())
    problems = measured.problems
    for index in range(1, rounds + 1):
        line = []
        for build in builds:
            try:
                seen, left = helper_round(programs, build, index)
                baseline = baseline_round(programs, build, index)
                missing = missing_round(programs, build, index)
                timed_missing = timed_round(programs, build, build.helper, "helper", index)
                timed_baseline = timed_round(programs, build, build.baseline, "baseline", index)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                problems.append(f"round {index}, {build.name}: {error}")  # the round is left out
                continue
            build_runs = measured.runs[build.name]
            build_runs.helper.append(seen)
            build_runs.baseline.append(baseline)
            build_runs.missing.append(missing)
            build_runs.timed_missing.append(timed_missing)
            build_runs.timed_baseline.append(timed_baseline)
            for name, run in (("helper", seen), ("baseline", baseline), ("helper without", missing)):
                if run.status != 0 or run.timed_out or run.shown is None:
                    problems.append(f"round {index}, {build.name}: {name} status {run.status}, "
                                    f"timed out {run.timed_out}, shown {run.shown}")
            if len(seen.launches) != 1:
                problems.append(f"round {index}, {build.name}: {len(seen.launches)} starts of the "
                                "main application")
            if left:
                problems.append(f"round {index}, {build.name}: left behind: {left}")
            line.append(f"{build.name} visible {visible_ms(seen)} "
                        f"(baseline {visible_ms(baseline)}), "
                        f"whole-process CPU {timed_missing.cpu_ms:.0f} ms "
                        f"(baseline {timed_baseline.cpu_ms:.0f} ms)")
        try:
            offset, private_added = shell_round(programs, index)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            problems.append(f"round {index}, shell call: {error}")
            offset = None
        if offset is not None:
            measured.shell_offsets.append(offset)
            measured.shell_private.append(private_added)
        print(f"round {index}/{rounds}: " + "; ".join(line), flush=True)
    measured.load_after = load_average()
    return measured


def visible_ms(run):
    return "never" if run.shown is None else f"{run.shown - run.start:.0f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15,
                        help="rounds (default 15; fewer than 10 give rough figures only)")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "benchmark.md")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("at least one round")

    with harness.session(build=not options.no_build) as programs:
        measured = run_rounds(programs, options.rounds)
    builds = list(programs.builds.values())
    runs, problems = measured.runs, measured.problems
    shell_offsets, shell_private = measured.shell_offsets, measured.shell_private
    load_before, load_after = measured.load_before, measured.load_after
    shell_offset = median(shell_offsets) or 0.0

    facts = machine_facts()
    lines = [
        "# Benchmark results",
        "",
        "Written by `scripts/bench.sh`; run it again to refresh this file. Each build of the",
        "helper ran against the baseline (`bench/baseline.cpp`: one plain layered 423 x 301",
        "popup for five seconds) built for the same architecture and started the same way, so",
        "that what the platform costs (for the i686 build: Wine's 32-bit loader, under qemu",
        "user-mode emulation on this machine) is in both. Runs alternated under Wine on a",
        "virtual display, watched by the probe `bench/measure.cpp`; the helper had the",
        "stand-in main application in its working folder except where a row says otherwise.",
        "Values are medians over the rounds; in brackets the 25th and 75th percentiles, where",
        "the spread matters.",
        "",
        f"- Date: {facts['date']}",
        f"- Machine: {facts['nproc']} CPUs, {facts['cpu']}, Linux {facts['kernel']}",
        f"- Wine: {facts['wine']}; 32-bit code: {facts['i386']}",
        f"- Rounds: {options.rounds}; load average (1/5/15 min) "
        f"before {load_before}, after {load_after}",
        "",
    ]
    for build in builds:
        build_runs = runs[build.name]
        lines += [
            f"## {build.description}: "
            f"`{build.helper.relative_to(ROOT) if build.helper.is_relative_to(ROOT) else build.helper}`",
            "",
            f"Against the baseline built for the same architecture; {len(build_runs.helper)} "
            "complete rounds.",
            "",
            "| Measure | Helper | Baseline | Ratio | Target | Result |",
            "|---|---|---|---|---|---|",
        ]
        lines += ["| " + " | ".join(row) + " |"
                  for row in build_rows(build, build_runs, shell_offset, shell_private)]
        lines.append("")
    lines += [
        "How each value is taken:",
        "",
        "- Times are on the wall clock that every process of the prefix shares",
        "  (`GetSystemTimePreciseAsFileTime`). Start: just before the probe's `CreateProcess`.",
        "  Visible: the first poll (about every millisecond) at which `FindWindowEx` by class",
        "  finds a window of that process and `IsWindowVisible` is true.",
        "- CPU (probe): `GetProcessTimes` user + kernel time, as Wine reports it to a Windows",
        "  program; it counts in 10 ms ticks.",
        "- CPU (whole Wine process): the program started straight from the benchmark, not",
        "  through the probe, as `/usr/bin/time -f '%x %e %U %S %M' LOADER PROGRAM.exe` in a",
        "  working folder without the main application; user + system seconds of that Unix",
        "  process, which is Wine's loader, Wine's own libraries and the program together (for",
        "  the i686 build also the emulator that runs them). The baseline is started the same",
        "  way. `/usr/bin/time` prints hundredths of a second.",
        "- Memory: `GetProcessMemoryInfo` polled every 10 ms while the program runs, the",
        "  largest value read. Under Wine `PeakWorkingSetSize` is the kernel's peak resident",
        "  size (VmHWM) and `PeakPagefileUsage` the current anonymous resident memory",
        "  (RssAnon + VmSwap), so the latter is a peak of the samples only. The helper's",
        "  figures include the shell's libraries, which it loads for the launch; the rows",
        "  without the main application show the same helper when it makes no shell call.",
        "- Fade: from the show to the first poll at which `GetLayeredWindowAttributes` reads 255.",
        "- Main application start: the start time that the stand-in records first thing in its",
        "  `wWinMain`, minus the show.",
        "- Helper gone: the helper's exit time (`GetProcessTimes`) minus the moment its shell",
        "  call returned. That moment is not visible from outside, so it is taken as the",
        "  stand-in's recorded start minus the median delay between a shell call's return and",
        "  the opened stand-in's recorded start, which the (x86_64) probe measures in each round",
        f"  by opening the stand-in itself: {fmt(shell_offset, digits=1)} over "
        f"{len(shell_offsets)} calls. For the i686 build this is an estimate.",
        "",
    ]
    lines += WHERE_THE_TIME_GOES.strip("\n").splitlines() + [""]
    if problems:
        lines += ["Problems seen in the runs:", ""] + [f"- {problem}" for problem in problems] + [""]
    text = "\n".join(lines)
    options.output.parent.mkdir(parents=True, exist_ok=True)
    options.output.write_text(text)
    print(text)
    return 1 if problems else 0


# Not measured by this script: what the helper's parts cost, found once by hand with
# throwaway builds. Refresh it when the program changes what it does at start or per tick.
WHERE_THE_TIME_GOES = """
## Where the helper's CPU time goes

Measured by hand on 2026-12-13 03:00 UTC, not by this script: throwaway builds of the helper,
each with one part taken out, ran in random order together with the helper before the changes
listed below ("before"), the helper as committed ("now") and the baseline, each started like
the whole-process row above (Wine's loader, no main application) and timed as that row is,
with the Wine process's user + system time read through `wait4` to the microsecond instead of
`/usr/bin/time`'s hundredths. x86_64: 8 runs of each, i686: 5. Medians, quartiles in brackets,
then the difference from "before". Runs of one program spread by about 5 ms (x86_64) and
20 ms (i686) on this shared machine: smaller differences are not told from nothing.

| Program | x86_64 | i686 (shipped; emulated here) |
|---|---|---|
| before: the helper before the changes below | 189 ms (179-191) | 976 ms (966-997) |
| now: the helper as committed | 179 ms (177-183), -10 | 910 ms (898-921), -66 |
| the baseline | 108 ms (103-111), -81 | 703 ms (699-703), -274 |
| before, without OLE (`OleInitialize` not called) | 188 ms (185-197), -1 | 964 ms (957-1020), -12 |
| before, without the manifest's common controls 6 | 183 ms (180-186), -6 | 983 ms (956-993), +7 |
| before, without visual styles at all (no common controls 6, no uxtheme) | 174 ms (174-176), -15 | 952 ms (945-958), -24 |
| before, without the fonts (no `CreateFont`; captions in the default font) | 181 ms (178-184), -8 | 969 ms (945-984), -8 |
| before, without the fade's ticks (30 ms, 41 ticks, each a `SetLayeredWindowAttributes`) | 167 ms (166-168), -22 | 968 ms (959-980), -8 |
| before, without the blink's ticks (600 ms, 8 ticks, each a repaint of the window and both panels) | 176 ms (172-184), -13 | 926 ms (912-948), -50 |
| before, without the indicator's ticks (100 ms, 50 ticks, each a repaint with `AlphaBlend`) | 153 ms (150-165), -36 | 872 ms (869-892), -105 |
| before, the indicator ticking but not painting | 171 ms (166-172), -18 | 908 ms (895-914), -68 |
| before, without computing the indicator's frames | 179 ms (177-183), -10 | 900 ms (892-945), -76 |
| before, without all of the above | 132 ms (127-137), -57 | 818 ms (811-828), -158 |

Measured inside a process (best of 5, `QueryPerformanceCounter`), x86_64 / i686: computing the
indicator's eight frames 3.0 / 52-88 ms before, 1.0 / 14 ms now; a memory DC made, selected
and deleted 0.16 / 0.25 ms; a brush made and deleted around a fill 1.7 / 8.7 µs against 1.5 /
8.2 µs with the DC's own brush; the first text in a new font 1.5 / 15 ms.

What it says. Of the helper's 81 ms (x86_64) and 274 ms (i686) over the baseline before, the
indicator took the most: 36 / 105 ms, half of it its paints, and on the emulated i686 build
mostly the one-off computation of its frames (floating-point sampling, slow under
emulation). Then the fade's 41 opacity changes (22 ms x86_64, about 0.5 ms each), the blink's
8 repaints (13 / 50 ms), visual styles (15 / 24 ms, of which the manifest's common controls 6
alone is not measurable), the fonts (8 / 8 ms) and OLE (not measurable on x86_64, 12 ms
i686). Without all of them the helper is still 24 / 115 ms above the baseline: its windows
(the form, two panels, the indicator, the application's hidden window), the region, the
monitor's DPI through shcore and the C++ run time.

Kept, because the program must have them: OLE set up by the application object, visual
styles from the manifest, the three timers with their intervals, the indicator at 100 ms, the
fonts; their cost is in the table. Removed, as work the timeline does not need (nothing a user
sees changes):

- The indicator's frames: the ring maps onto itself every quarter turn, so one quarter is
  sampled and turned three times; the same pixels (compared bit for bit on both builds).
- The indicator's paint: the frames stay in one memory DC instead of a DC per paint (50
  paints a run: 8 / 12 ms).
- The timers: one hidden window takes the ticks of all four instead of one window each
  (three windows fewer; too small to measure alone).

Together: 10 ms (5%) less on x86_64 and 66 ms (7%) less on i686 in the runs above; the ratio
to the baseline went from 1.75x to 1.66x (x86_64) and from 1.39x to 1.29x (i686).
"""

if __name__ == "__main__":
    sys.exit(main())
