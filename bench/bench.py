"""Benchmark: the helper against the baseline, alternating, under Wine on a virtual display.

Run through scripts/bench.sh, which builds the programs and prepares Wine. Each round runs
the helper once (with the stand-in main application in its working folder), the baseline
once, the helper once more without the main application (no shell call), and opens the stand-in once through the shell from the probe to learn how the shell
call's return relates to the start that the stand-in records. Medians over the rounds go
to a markdown table.
"""

import argparse
import datetime
import os
import platform
import subprocess
import sys
from pathlib import Path

import harness
from harness import median

# Targets of the helper, in the order of the table.
VISIBLE_RATIO = 1.2
CPU_RATIO = 1.5
MEMORY_RATIO = 1.2
RELAUNCH_MS, RELAUNCH_TOLERANCE = 5000, 50
FADE_MS, FADE_TOLERANCE = 1230, 60
GONE_MS = 100
SHIPPED_LIMIT = 160 * 1024


def helper_round(programs, index):
    folder = harness.fresh_folder(programs, f"bench/helper-{index:03}", with_main_application=True)
    seen = harness.watch(programs, programs.helper, folder, harness.HELPER_CLASS)
    left = harness.wait_until_no_process_left(programs.prefix)
    launches = harness.read_launches(folder)
    return seen, launches, left


def missing_round(programs, index):
    """The helper without the main application: the same run without the shell call."""
    folder = harness.fresh_folder(programs, f"bench/missing-{index:03}", with_main_application=False)
    return harness.watch(programs, programs.helper, folder, harness.HELPER_CLASS)


def baseline_round(programs, index):
    folder = harness.fresh_folder(programs, f"bench/baseline-{index:03}", with_main_application=False)
    return harness.watch(programs, programs.baseline, folder, harness.BASELINE_CLASS)


def shell_round(programs, index):
    """How long after the shell call returns the stand-in records its start, and how much
    private memory the call added to the probe that made it."""
    folder = harness.fresh_folder(programs, f"bench/shell-{index:03}", with_main_application=True)
    times = harness.shell_open(programs, folder)
    harness.wait_until_no_process_left(programs.prefix)
    launches = harness.read_launches(folder)
    if not launches or "call_returned" not in times:
        return None, None
    private_added = times.get("private_after", 0) - times.get("private_before", 0)
    return launches[0].start_ms - times["call_returned"], private_added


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
    return {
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--output", type=Path, required=True)
    parser.add_argument("--shipped-win32", type=Path, required=True)
    parser.add_argument("--shipped-win64", type=Path, required=True)
    options = parser.parse_args()
    if options.rounds < 10:
        parser.error("at least 10 rounds")

    programs = harness.Programs.from_environment()
    load_before = load_average()
    helper_runs, baseline_runs, missing_runs, shell_offsets, problems = [], [], [], [], []
    shell_private = []
    for index in range(1, options.rounds + 1):
        try:
            seen, launches, left = helper_round(programs, index)
            baseline = baseline_round(programs, index)
            missing_runs.append(missing_round(programs, index))
            offset, private_added = shell_round(programs, index)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            problems.append(f"round {index}: {error}")  # the round is left out
            continue
        helper_runs.append((seen, launches))
        baseline_runs.append(baseline)
        if offset is not None:
            shell_offsets.append(offset)
            shell_private.append(private_added)
        for name, run in (("helper", seen), ("baseline", baseline)):
            if run.status != 0 or run.timed_out or run.time("shown") is None:
                problems.append(f"round {index}: {name} status {run.status:.0f}, "
                                f"timed out {run.timed_out:.0f}, shown {run.time('shown')}")
        if len(launches) != 1:
            problems.append(f"round {index}: {len(launches)} starts of the main application")
        if left:
            problems.append(f"round {index}: left behind: {left}")
        print(f"round {index}/{options.rounds}: helper visible "
              f"{seen.shown - seen.start:.1f} ms, baseline {baseline.shown - baseline.start:.1f} ms",
              flush=True)
    load_after = load_average()

    def visible(run):
        return run.shown - run.start

    shell_offset = median(shell_offsets) or 0.0
    fades, relaunches, gones = [], [], []
    for seen, launches in helper_runs:
        if seen.time("full_alpha") is not None:
            fades.append(seen.full_alpha - seen.shown)
        if launches:
            relaunches.append(launches[0].start_ms - seen.shown)
            exited = seen.time("exited") or seen.exit_seen
            gones.append(exited - (launches[0].start_ms - shell_offset))

    helper_visibles = [visible(run) for run, _ in helper_runs]
    baseline_visibles = [visible(run) for run in baseline_runs]
    helper_cpus = [cpu_ms(run) for run, _ in helper_runs]
    baseline_cpus = [cpu_ms(run) for run in baseline_runs]
    helper_visible, baseline_visible = median(helper_visibles), median(baseline_visibles)
    helper_cpu, baseline_cpu = median(helper_cpus), median(baseline_cpus)

    def spread(values):
        low, high = harness.quartiles(values)
        return f"{median(values):.1f} ms ({low:.0f}-{high:.0f})"
    helper_ws = median([run.peak_working_set for run, _ in helper_runs]) / 1024
    baseline_ws = median([run.peak_working_set for run in baseline_runs]) / 1024
    helper_pf = median([run.peak_pagefile for run, _ in helper_runs]) / 1024
    baseline_pf = median([run.peak_pagefile for run in baseline_runs]) / 1024
    missing_ws = median([run.peak_working_set for run in missing_runs]) / 1024
    missing_pf = median([run.peak_pagefile for run in missing_runs]) / 1024
    fade, relaunch, gone = median(fades), median(relaunches), median(gones)
    gone_worst = max(gones) if gones else None
    size32 = options.shipped_win32.stat().st_size
    size64 = options.shipped_win64.stat().st_size
    baseline_size = programs.baseline.stat().st_size

    def ratio(a, b):
        return a / b if a is not None and b else None

    rows = [
        ("Start of process to window visible", spread(helper_visibles), spread(baseline_visibles),
         f"{ratio(helper_visible, baseline_visible):.2f}x", f"<= {VISIBLE_RATIO}x",
         verdict(ratio(helper_visible, baseline_visible) <= VISIBLE_RATIO)),
        ("CPU time over the whole run (user + kernel)", spread(helper_cpus), spread(baseline_cpus),
         f"{ratio(helper_cpu, baseline_cpu):.2f}x", f"<= {CPU_RATIO}x",
         verdict(ratio(helper_cpu, baseline_cpu) <= CPU_RATIO)),
        ("Peak working set", fmt(helper_ws, "KiB", 0), fmt(baseline_ws, "KiB", 0),
         f"{ratio(helper_ws, baseline_ws):.2f}x", f"<= {MEMORY_RATIO}x",
         verdict(ratio(helper_ws, baseline_ws) <= MEMORY_RATIO)),
        ("Peak pagefile usage (private bytes)", fmt(helper_pf, "KiB", 0), fmt(baseline_pf, "KiB", 0),
         f"{ratio(helper_pf, baseline_pf):.2f}x", f"<= {MEMORY_RATIO}x",
         verdict(ratio(helper_pf, baseline_pf) <= MEMORY_RATIO)),
        ("Peak working set / private bytes, helper without the main application (no shell call)",
         f"{missing_ws:.0f} / {missing_pf:.0f} KiB", "",
         f"{ratio(missing_ws, baseline_ws):.2f}x / {ratio(missing_pf, baseline_pf):.2f}x", "", ""),
        ("Private bytes that one shell call adds to the process making it (the probe)",
         fmt(median(shell_private) / 1024 if shell_private else None, "KiB", 0), "", "", "", ""),
        ("Fade finished after show", fmt(fade), "", "", f"{FADE_MS} +/- {FADE_TOLERANCE} ms",
         verdict(fade is not None and abs(fade - FADE_MS) <= FADE_TOLERANCE)),
        ("Main application started after show", fmt(relaunch), "", "",
         f"{RELAUNCH_MS} +/- {RELAUNCH_TOLERANCE} ms",
         verdict(relaunch is not None and abs(relaunch - RELAUNCH_MS) <= RELAUNCH_TOLERANCE)),
        ("Helper gone after the shell call returned (worst run)",
         f"{fmt(gone)} ({fmt(gone_worst)})", "", "", f"<= {GONE_MS} ms",
         verdict(gone_worst is not None and gone_worst <= GONE_MS)),
        ("Size, i686 program (shipped)", f"{size32 / 1024:.1f} KiB", "", "", "<= 160 KiB",
         verdict(size32 <= SHIPPED_LIMIT)),
        ("Size, x86_64 program", f"{size64 / 1024:.1f} KiB", f"{baseline_size / 1024:.1f} KiB",
         "", "", ""),
    ]

    facts = machine_facts()
    lines = [
        "# Benchmark results",
        "",
        "Written by `scripts/bench.sh`; run it again to refresh this file. The helper",
        "(x86_64 build, `dist/win64/Reiniciar.exe`, with the stand-in main application in its",
        "working folder) and the baseline (`bench/baseline.cpp`: one plain layered 423 x 301",
        "popup for five seconds) ran alternately under Wine on a virtual display, watched by",
        "the probe `bench/measure.cpp`. Values are medians over the rounds; in brackets the",
        "25th and 75th percentiles, where the spread matters.",
        "",
        f"- Date: {facts['date']}",
        f"- Machine: {facts['nproc']} CPUs, {facts['cpu']}, Linux {facts['kernel']}",
        f"- Wine: {facts['wine']}",
        f"- Rounds: {options.rounds} of each program; load average (1/5/15 min) "
        f"before {load_before}, after {load_after}",
        "",
        "| Measure | Helper | Baseline | Ratio | Target | Result |",
        "|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    lines += [
        "",
        "How each value is taken:",
        "",
        "- Times are on the wall clock that every process of the prefix shares",
        "  (`GetSystemTimePreciseAsFileTime`). Start: just before the probe's `CreateProcess`.",
        "  Visible: the first poll (about every millisecond) at which `FindWindowEx` by class",
        "  finds a window of that process and `IsWindowVisible` is true.",
        "- CPU: `GetProcessTimes` user + kernel time; Wine counts it in 10 ms ticks.",
        "- Memory: `GetProcessMemoryInfo` polled every 10 ms while the program runs, the",
        "  largest value read. Under Wine `PeakWorkingSetSize` is the kernel's peak resident",
        "  size (VmHWM) and `PeakPagefileUsage` the current anonymous resident memory",
        "  (RssAnon + VmSwap), so the latter is a peak of the samples only. The helper's",
        "  figures include the shell's libraries, which it loads for the launch; the row",
        "  without the main application shows the same helper when it makes no shell call.",
        "- Fade: from the show to the first poll at which `GetLayeredWindowAttributes` reads 255.",
        "- Main application start: the start time that the stand-in records first thing in its",
        "  `wWinMain`, minus the show.",
        "- Helper gone: the helper's exit time (`GetProcessTimes`) minus the moment its shell",
        "  call returned. That moment is not visible from outside, so it is taken as the",
        "  stand-in's recorded start minus the median delay between a shell call's return and",
        "  the opened stand-in's recorded start, which the probe measures in each round by",
        f"  opening the stand-in itself: {fmt(shell_offset, digits=1)} over {len(shell_offsets)} calls.",
        "",
    ]
    if problems:
        lines += ["Problems seen in the runs:", ""] + [f"- {problem}" for problem in problems] + [""]
    text = "\n".join(lines)
    options.output.parent.mkdir(parents=True, exist_ok=True)
    options.output.write_text(text)
    print(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
