"""Benchmark: each build of the helper against two programs built for the same architecture,
under Wine on a virtual display: the full-job floor (bench/floor.cpp, the helper's visible
job at 96 DPI done by the least plain Win32 program, with none of the helper's code) and the
baseline (bench/baseline.cpp, one plain popup).

Run through scripts/bench.sh; builds the programs (unless --no-build) and runs in a Wine
session of its own (harness.session). First, for each build, the floor's looks are held to
the helper's: screen shots of both over their timeline, from the show and through the fade,
must show the same pixels and opacities. Then each
round, for each build (x86_64, then the shipped i686 one), runs the helper, the floor and the
baseline once each with the stand-in main application in their working folder, watched by
the probe, then once each without it, started straight from here for the whole Wine
process's CPU time and peak resident size (wait4); where qemu runs the i686 build, helper and
floor then run once more each with the main application, started straight from here, for the
memory of the emulated process below 4 GiB (without the emulator's); the order of helper and
floor swaps from one round to the next. Each measure is
a ratio helper / floor within the round; the report gives the ratios' median and quartiles
over the rounds, one markdown table per build.

--steps NAME=DIR... runs builds of the helper step by step against the floor and prints their
ratios to it (for the table "The helper step by step against the floor"), and stops.
--looks-only checks the looks and stops; --compare-looks DIR holds the helpers in
DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe (an earlier build) to the current ones'
looks at 96 and 144 DPI, visual styles on and off, and stops.
"""

import argparse
import datetime
import os
import platform
import random
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

import harness
from harness import ROOT, median

# Targets of the helper against the floor.
CPU_RATIO = 1.05
MEMORY_RATIO = 1.02
RELAUNCH_TOLERANCE = 50  # ms, helper against the floor (which relaunches 5000 ms after its show)
FADE_TOLERANCE = 60
SHIPPED_LIMIT = 160 * 1024


@dataclass
class Round:
    """One program's two runs in one round."""
    seen: object    # probe observation, with the main application
    timed: object   # harness.TimedRun, without it
    guest: object = None  # harness.GuestMemory, with it: the emulated i686 build only


@dataclass
class BuildRuns:
    """Everything measured of one build, round by round."""
    helper: list = field(default_factory=list)    # Round
    floor: list = field(default_factory=list)     # Round
    baseline: list = field(default_factory=list)  # Round


def probe_run(programs, build, program, window_class, name, index):
    folder = harness.fresh_folder(programs, f"bench/{build.name}/{name}-{index:03}")
    seen = harness.watch(programs, program, folder, main_application=programs.stand_in,
                         window_class=window_class)
    left = harness.wait_until_no_process_left(programs, seen.main_application)
    return seen, left


def timed_run(programs, build, program, name, index):
    """One run straight from here in a folder without the main application."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/timed-{name}-{index:03}")
    run = harness.timed_run(build.loader, program, folder)
    if run.status != 0:
        raise RuntimeError(f"{build.name} {name} timed: status {run.status}")
    return run


def cpu_ms(seen):
    # Read after the exit where the system keeps it, else the last reading while it ran.
    return max(seen.cpu_after, seen.cpu_running)


def i386_emulated():
    binfmt = Path("/proc/sys/fs/binfmt_misc/qemu-i386")
    return binfmt.exists() and binfmt.read_text().startswith("enabled")


def guest_run(programs, build, program, name, index):
    """The emulated 32-bit program's own memory in a run with the main application."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/guest-{name}-{index:03}")
    run = harness.guest_memory_run(programs, build, program, folder)
    if run.status != 0:
        raise RuntimeError(f"{build.name} {name} guest memory: status {run.status}")
    left = harness.wait_until_no_process_left(programs, harness.MAIN_APPLICATION_FILE)
    if left:
        raise RuntimeError(f"{build.name} {name} guest memory: left behind: {left}")
    # A run that did not start the main application would be measured without the shell's
    # libraries: the stand-in's record says how many starts there were.
    record = folder / harness.LAUNCH_RECORD_FILE
    starts = record.read_bytes().count(b"\n") if record.exists() else 0
    if starts != 1:
        raise RuntimeError(f"{build.name} {name} guest memory: {starts} starts of the main application")
    return run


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
        "i386": "run by qemu-i386 user-mode emulation (binfmt_misc)" if i386_emulated() else "native",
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


def visible(seen):
    return seen.shown - seen.start if seen.shown is not None else None


def on_screen(seen):
    end = seen.exited or seen.exit_seen
    return end - seen.shown if end is not None and seen.shown is not None else None


def relaunch(seen):
    return seen.launches[0].start - seen.shown if seen.launches and seen.shown is not None else None


def fade(seen):
    return seen.full_alpha - seen.shown if seen.full_alpha is not None and seen.shown is not None else None


# Where qemu runs the i686 build, the probe's memory figures are of the Unix process, the
# emulator included; these leave the emulator out.
GUEST_RESIDENT = ("Peak resident size with the main application, emulated Wine process "
                  "without the emulator (below 4 GiB)")
GUEST_PRIVATE = ("Peak anonymous memory with the main application, emulated Wine process "
                 "without the emulator (below 4 GiB)")

# The measures, each read from one program's round: (name, unit, reader).
MEASURES = [
    ("CPU time without the main application, whole Wine process (wait4 user + system)", "ms",
     lambda r: r.timed.cpu_ms),
    ("CPU time with the main application (probe: `GetProcessTimes`, 10 ms ticks)", "ms",
     lambda r: cpu_ms(r.seen)),
    ("Peak resident size without the main application, whole Wine process (wait4)", "KiB",
     lambda r: r.timed.max_rss_kib),
    ("Peak working set with the main application (probe)", "KiB",
     lambda r: r.seen.peak_working_set / 1024),
    ("Peak private bytes with the main application (probe)", "KiB",
     lambda r: r.seen.peak_pagefile / 1024),
    (GUEST_RESIDENT, "KiB", lambda r: r.guest.peak_resident_kib if r.guest else None),
    (GUEST_PRIVATE, "KiB", lambda r: r.guest.peak_private_kib if r.guest else None),
    ("Start of process to window visible", "ms", lambda r: visible(r.seen)),
    ("Time on screen (shown to the process's end)", "ms", lambda r: on_screen(r.seen)),
    ("Main application started after show (relaunch time)", "ms", lambda r: relaunch(r.seen)),
    ("Fade finished after show", "ms", lambda r: fade(r.seen)),
]
MEASURES_BY_NAME = {name: reader for name, _, reader in MEASURES}
# The probe's memory figures, of the whole Unix process.
EMULATOR_INCLUDED = (MEASURES[3][0], MEASURES[4][0])
TARGETS = {MEASURES[0][0]: CPU_RATIO, MEASURES[2][0]: MEMORY_RATIO, MEASURES[3][0]: MEMORY_RATIO,
           MEASURES[4][0]: MEMORY_RATIO, GUEST_RESIDENT: MEMORY_RATIO, GUEST_PRIVATE: MEMORY_RATIO}


def values(rounds, reader):
    return [value for value in (reader(r) for r in rounds) if value is not None]


def spread(values_, unit):
    if not values_:
        return "n/a"
    low, high = harness.quartiles(values_)
    return f"{median(values_):.0f} {unit} ({low:.0f}-{high:.0f})"


def paired(first, second, reader):
    """(first's value, second's value) of each round where both have it."""
    for a, b in zip(first, second):
        x, y = reader(a), reader(b)
        if x is not None and y is not None:
            yield x, y


def ratios(first, second, reader):
    """Ratio first / second of each round where both have the value."""
    return [x / y for x, y in paired(first, second, reader) if y]


def differences(first, second, reader):
    """first - second, of each round where both have the value."""
    return [x - y for x, y in paired(first, second, reader)]


def ratio_spread(values_):
    if not values_:
        return "n/a"
    low, high = harness.quartiles(values_)
    return f"{median(values_):.3f} ({low:.3f}-{high:.3f})"


def build_rows(build, runs):
    """The table of one build: helper, floor, baseline, and the per-round ratios."""
    rows = []
    for name, unit, reader in MEASURES:
        if name in (GUEST_RESIDENT, GUEST_PRIVATE) and not values(runs.helper, reader):
            continue  # not emulated, or not this build
        helper_floor = ratios(runs.helper, runs.floor, reader)
        target, result = "", ""
        if name in TARGETS:
            target = f"<= {TARGETS[name]:.2f}"
            result = verdict(bool(helper_floor) and median(helper_floor) <= TARGETS[name])
            if name in EMULATOR_INCLUDED and values(runs.helper, MEASURES_BY_NAME[GUEST_RESIDENT]):
                result += " (counts the emulator's own heap: see the rows without it)"
        elif name.startswith(("Main application", "Fade")):
            # Untouched timings: the helper's within the tolerance of the floor's, which times the
            # same job with the same clocks, so that what the platform adds (under emulation, a
            # slower process start) counts on both sides.
            tolerance = RELAUNCH_TOLERANCE if name.startswith("Main application") else FADE_TOLERANCE
            late = differences(runs.helper, runs.floor, reader)
            target = f"floor's +/- {tolerance} ms"
            result = verdict(bool(late) and abs(median(late)) <= tolerance)
            if late:
                result += f" ({median(late):+.0f} ms)"
        # The baseline neither fades nor relaunches: nothing to compare there.
        baseline_does_it = not name.startswith(("Main application", "Fade"))
        rows.append((name, spread(values(runs.helper, reader), unit),
                     spread(values(runs.floor, reader), unit),
                     spread(values(runs.baseline, reader), unit) if baseline_does_it else "n/a",
                     ratio_spread(helper_floor),
                     ratio_spread(ratios(runs.helper, runs.baseline, reader)) if baseline_does_it else "n/a",
                     target, result))
    sizes = [path.stat().st_size / 1024 for path in (build.helper, build.floor, build.baseline)]
    rows.append(("Size of the program" + (" (shipped)" if build.name == "win32" else ""),
                 *(f"{size:.1f} KiB" for size in sizes), f"{sizes[0] / sizes[1]:.2f}",
                 f"{sizes[0] / sizes[2]:.2f}", "<= 160 KiB" if build.name == "win32" else "",
                 verdict(build.helper.stat().st_size <= SHIPPED_LIMIT) if build.name == "win32" else ""))
    return rows


@dataclass
class Measured:
    """Everything the rounds measured."""
    runs: dict            # build name -> BuildRuns
    problems: list
    load_before: str
    load_after: str = ""


def check_round(problems, index, build, name, seen, left):
    if seen.status != 0 or seen.timed_out or seen.shown is None:
        problems.append(f"round {index}, {build.name}: {name} status {seen.status}, "
                        f"timed out {seen.timed_out}, shown {seen.shown}")
    if len(seen.launches) != (0 if name == "baseline" else 1):  # the baseline launches nothing
        problems.append(f"round {index}, {build.name}: {name}: {len(seen.launches)} starts of the "
                        "main application")
    if left:
        problems.append(f"round {index}, {build.name}: {name}: left behind: {left}")


def run_rounds(programs, rounds):
    builds = list(programs.builds.values())
    measured = Measured({build.name: BuildRuns() for build in builds}, [], load_average())
    problems = measured.problems
    for index in range(1, rounds + 1):
        line = []
        for build in builds:
            contenders = [("helper", build.helper, None), ("floor", build.floor, harness.FLOOR_CLASS)]
            if index % 2 == 0:
                contenders.reverse()  # neither always first
            contenders.append(("baseline", build.baseline, harness.BASELINE_CLASS))
            this_round = {}
            try:
                for name, program, window_class in contenders:
                    seen, left = probe_run(programs, build, program, window_class, name, index)
                    check_round(problems, index, build, name, seen, left)
                    this_round[name] = [seen]
                for name, program, _ in contenders:
                    this_round[name].append(timed_run(programs, build, program, name, index))
                if build.name == "win32" and i386_emulated():
                    for name, program, _ in contenders[:2]:  # helper and floor: the baseline launches nothing
                        this_round[name].append(guest_run(programs, build, program, name, index))
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                problems.append(f"round {index}, {build.name}: {error}")  # the round is left out
                continue
            build_runs = measured.runs[build.name]
            for name, runs_ in this_round.items():
                getattr(build_runs, name).append(Round(*runs_))
            helper, floor = this_round["helper"][1], this_round["floor"][1]
            line.append(f"{build.name} CPU helper {helper.cpu_ms:.0f} ms / floor {floor.cpu_ms:.0f} ms "
                        f"= {helper.cpu_ms / floor.cpu_ms:.3f}")
        print(f"round {index}/{rounds}: " + "; ".join(line), flush=True)
    measured.load_after = load_average()
    return measured


def run_steps(programs, steps, rounds):
    """Builds of the helper step by step (`steps`: (name, folder holding win32/Reiniciar.exe and
    win64/Reiniciar.exe)), the current helper and the floor, each run once a round in an order of
    its own, as the rows above: CPU time and peak resident size without the main application
    (wait4), peak private bytes with it (probe), and, for the emulated i686 build, the memory
    of the emulated process without the emulator's with it. Prints one markdown table: per
    build, each program's medians of its ratios to the floor within the round, quartiles in
    brackets. Returns 1 if a round was left out."""
    rng = random.Random(20261213)
    left_out = False
    builds = list(programs.builds.values())
    seen = {build.name: {} for build in builds}  # build -> program name -> [(cpu, rss, private, guest)]
    for index in range(1, rounds + 1):
        for build in builds:
            contenders = [(name, folder / build.name / "Reiniciar.exe", None) for name, folder in steps]
            contenders += [("current", build.helper, None), ("floor", build.floor, harness.FLOOR_CLASS)]
            rng.shuffle(contenders)
            this_round = {}
            try:
                for name, program, window_class in contenders:
                    observed, left = probe_run(programs, build, program, window_class, f"step-{name}", index)
                    problems = []
                    check_round(problems, index, build, name, observed, left)
                    if problems:
                        raise RuntimeError("; ".join(problems))
                    timed = timed_run(programs, build, program, f"step-{name}", index)
                    guest = (guest_run(programs, build, program, f"step-{name}", index)
                             if build.name == "win32" and i386_emulated() else None)
                    this_round[name] = (timed.cpu_ms, timed.max_rss_kib, observed.peak_pagefile / 1024,
                                        guest.peak_private_kib if guest else None)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                print(f"left out: {error}", flush=True)
                left_out = True
                continue
            for name, measures in this_round.items():
                seen[build.name].setdefault(name, []).append(measures)
        print(f"round {index}/{rounds} done", flush=True)
    labels = ["CPU, no main application", "peak resident, no main application",
              "peak private bytes, with it", "own anonymous memory, with it (emulated)"]
    lines = ["| Build | Program | " + " | ".join(labels) + " |", "|---|---|" + "---|" * len(labels)]
    for build in builds:
        floor = seen[build.name].get("floor", [])
        for name in [name for name, _ in steps] + ["current"]:
            cells = [ratio_spread(ratios(seen[build.name].get(name, []), floor,
                                         lambda measures, column=column: measures[column]))
                     for column in range(len(labels))]
            lines.append(f"| {build.name} | {name} | " + " | ".join(cells) + " |")
    print("\n".join(lines))
    return 1 if left_out else 0


LOOKS_RUNS = 3  # of each program, alternating
# Runs more of a program that was never seen from its first frame (its show came while the
# probe waited for its turn on a busy machine), up to this many in all.
LOOKS_MOST_RUNS = 6


def check_looks(programs, pairs, settings):
    """Each pair's two programs show the same looks under each setting (dpi, styles on);
    returns lines for the report and whether all were the same."""
    lines, all_same = [], True
    for label, first, second in pairs:
        for dpi, styles in settings:
            where = f"bench/looks/{label.split()[0]}-{dpi}-{'on' if styles else 'off'}"
            runs = {0: [], 1: []}

            def run(side):
                program, window_class = (first, second)[side]
                folder = harness.fresh_folder(programs, f"{where}-{side + 1}-{len(runs[side]) + 1}")
                runs[side].append(harness.looks(programs, program, folder, window_class, dpi, styles))

            for _ in range(LOOKS_RUNS):
                run(0)
                run(1)
            for side in (0, 1):
                while (not any(seen.from_first_frame for seen in runs[side])
                       and len(runs[side]) < LOOKS_MOST_RUNS):
                    run(side)
            same, detail = harness.same_looks(runs[0], runs[1])
            all_same = all_same and same
            shots = [sum(seen.shots for seen in runs[side]) for side in (0, 1)]
            line = (f"{label}, {dpi} DPI, visual styles {'on' if styles else 'off'}: "
                    f"{'the same' if same else '**different**'} ({detail}; "
                    f"{shots[0]} / {shots[1]} shots in {len(runs[0])} / {len(runs[1])} runs)")
            print(line, flush=True)
            lines.append(line)
    return lines, all_same


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15,
                        help="rounds (default 15; fewer than 10 give rough figures only)")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "benchmark.md")
    parser.add_argument("--looks-only", action="store_true",
                        help="only check that the floor shows what the helper shows")
    parser.add_argument("--compare-looks", type=Path, metavar="DIR",
                        help="only hold DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe to "
                             "the helpers' looks at 96 and 144 DPI, visual styles on and off")
    parser.add_argument("--steps", nargs="+", metavar="NAME=DIR",
                        help="only run builds of the helper step by step (DIR/win32/Reiniciar.exe "
                             "and DIR/win64/Reiniciar.exe) with the current one against the floor, "
                             "and print their ratios to it")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("at least one round")
    steps = []
    for step in options.steps or []:
        name, _, folder = step.partition("=")
        if not name or not folder:
            parser.error(f"--steps takes NAME=DIR, not {step}")
        if name in ("current", "floor", "baseline") or name in (known for known, _ in steps):
            parser.error(f"--steps: the name {name} is taken")
        missing = [str(path) for path in (Path(folder) / "win32" / "Reiniciar.exe",
                                          Path(folder) / "win64" / "Reiniciar.exe") if not path.is_file()]
        if missing:
            parser.error(f"--steps {step}: missing " + ", ".join(missing))
        steps.append((name, Path(folder).resolve()))

    with harness.session(build=not options.no_build) as programs:
        builds = list(programs.builds.values())
        if steps:
            return run_steps(programs, steps, options.rounds)
        if options.compare_looks:
            pairs = [(f"{build.name} helper against {options.compare_looks / build.name}",
                      (build.helper, None), (options.compare_looks / build.name / "Reiniciar.exe", None))
                     for build in builds]
            _, same = check_looks(programs, pairs, [(96, True), (96, False), (144, True), (144, False)])
            return 0 if same else 1
        pairs = [(f"{build.name} helper against the floor", (build.helper, None),
                  (build.floor, harness.FLOOR_CLASS)) for build in builds]
        looks_lines, same = check_looks(programs, pairs, [(96, True)])
        if options.looks_only:
            return 0 if same else 1
        measured = run_rounds(programs, options.rounds)
    runs, problems = measured.runs, measured.problems
    if not same:
        problems.append("the floor did not show what the helper shows (see above)")

    facts = machine_facts()
    lines = [
        "# Benchmark results",
        "",
        "Written by `scripts/bench.sh`; run it again to refresh this file. Each build of the",
        "helper ran against two programs built for the same architecture with the same",
        "toolchain and started the same way, so that what the platform costs (for the i686",
        "build: Wine's 32-bit loader, under qemu user-mode emulation on this machine) is in all",
        "three: the floor (`bench/floor.cpp`: the helper's visible job at 96 DPI, pixel for",
        "pixel, done by the least plain Win32 program: one window, no class layer, none of the",
        "helper's code or resources; why each of its calls is there is said below) and the",
        "baseline (`bench/baseline.cpp`: one plain layered popup for five seconds). Runs",
        "alternated under Wine on a virtual display. Each value is a median",
        "over the rounds with the 25th and 75th percentiles in brackets; each ratio is taken",
        "within a round (helper / floor, helper / baseline), and its median and quartiles are",
        "over the rounds.",
        "",
        f"- Date: {facts['date']}",
        f"- Machine: {facts['nproc']} CPUs, {facts['cpu']}, Linux {facts['kernel']}",
        f"- Wine: {facts['wine']}; 32-bit code: {facts['i386']}",
        f"- Rounds: {options.rounds}; load average (1/5/15 min) "
        f"before {measured.load_before}, after {measured.load_after}",
        "",
        "The floor shows what the helper shows: screen shots of each, one after the other from",
        "the show to 4.8 s, in three runs of each, with the window's opacity read beside each",
        "shot (the fade is not in the pixels: no compositor); the indicator's square, the rest",
        "of the window and the opacity apart. Every picture that one program held for",
        f"{harness.HELD_MS} ms or more in two of its runs, the other showed too (each run from its first",
        "picture surely not under way: one of the blink's colours, which stay",
        f"{harness.UNDER_WAY_MS} ms or more, and a frame that came back in one of the other's runs;",
        "before it the helper's form can be caught before its panels have painted); in the runs whose window was caught before its show (more are",
        f"run, up to {LOOKS_MOST_RUNS}, until each program has one), the first picture (the first of the",
        "blink's colours) was the same; and the fades started at the same opacity (read before",
        "the show), stepped by the same amount and ended at the same:",
        "",
    ] + [f"- {line}" for line in looks_lines] + [""]
    for build in builds:
        build_runs = runs[build.name]
        lines += [
            f"## {build.description}: "
            f"`{build.helper.relative_to(ROOT) if build.helper.is_relative_to(ROOT) else build.helper}`",
            "",
            f"{len(build_runs.helper)} complete rounds.",
            "",
            "| Measure | Helper | Floor | Baseline | Helper / floor | Helper / baseline | Target (helper / floor) | Result |",
            "|---|---|---|---|---|---|---|---|",
        ]
        lines += ["| " + " | ".join(row) + " |" for row in build_rows(build, build_runs)]
        lines.append("")
    lines += [
        "How each value is taken:",
        "",
        "- Times are on the wall clock that every process of the prefix shares",
        "  (`GetSystemTimePreciseAsFileTime`). Start: just before the probe's `CreateProcess`.",
        "  Visible: the first poll (about every millisecond) at which `FindWindowEx` by class",
        "  finds a window of that process and `IsWindowVisible` is true. End: the process's exit",
        "  time (`GetProcessTimes`).",
        "- CPU (whole Wine process): the program started straight from the benchmark, not",
        "  through the probe, in a working folder without the main application, so it ends",
        "  five seconds after its show; user + system time of that Unix process (Wine's loader,",
        "  Wine's own libraries and the program; for the i686 build also the emulator that runs",
        "  them) from `wait4`, in microseconds. Its peak resident size comes from the same call.",
        "- CPU (probe): `GetProcessTimes` user + kernel time, as Wine reports it to a Windows",
        "  program; it counts in 10 ms ticks.",
        "- Memory (probe): `GetProcessMemoryInfo` polled every 10 ms while the program runs, the",
        "  largest value read. Under Wine `PeakWorkingSetSize` is the kernel's peak resident",
        "  size (VmHWM) and `PeakPagefileUsage` the current anonymous resident memory",
        "  (RssAnon + VmSwap), so the latter is a peak of the samples only. Helper and floor",
        "  load the shell's libraries for the launch; the baseline launches nothing.",
        "- Memory of the emulated Wine process (the i686 build, where qemu runs 32-bit code):",
        "  the program started straight from the benchmark with the main application in its",
        "  working folder; every 20 ms, the resident size (Rss) and its anonymous part of the",
        "  mappings of its Unix process that lie below 4 GiB (Wine's loader, Wine's own libraries",
        "  and the program, as in the wait4 rows, without the emulator), the largest values read.",
        "  qemu's user-mode emulation puts 32-bit code's memory at the same addresses low in the",
        "  host's; above 4 GiB lies the emulator's own memory (its translated code and its heap),",
        "  which the probe's figures include and a 32-bit Windows process could not even address.",
        "- Fade: from the show to the first poll at which `GetLayeredWindowAttributes` reads 255.",
        "- Main application start: the start time that the stand-in records first thing in its",
        "  `wWinMain`, minus the show.",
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


# Not measured by the report's run: the helper step by step against the floor, measured with
# --steps and builds of each step. Refresh it when the program changes what it does at start or
# per tick.
WHERE_THE_TIME_GOES = """
## The helper step by step against the floor

Measured with `scripts/bench.sh --rounds 6 --steps ...` on 2026-12-13 14:33-14:51 UTC, on
the same machine with nothing else running (load average 0.3 before); 6 rounds, so rough
figures. Each round ran, in an order of its own, the
helper before the indicator's looks and the panels' plain fill ("before"), with both
("looks"), as it is now ("current": the entry's mitigations and the session's end added
since), a build of the current helper without OLE set-up, without the theme library and
without the DPI library ("without OLE, theme, DPI": not shippable, there to size what they
cost) and the floor, each as the rows above. Medians of the per-round ratios to the floor,
quartiles in brackets:

| Build | Program | CPU, no main application | Peak resident, no main application | Peak private bytes, with it (probe) | Own anonymous memory, with it (emulated) |
|---|---|---|---|---|---|
| x86_64 | before | 1.008 (0.934-1.189) | 0.999 (0.993-1.003) | 0.952 (0.951-0.982) | n/a |
| x86_64 | looks | 1.119 (0.887-1.275) | 1.001 (0.998-1.008) | 0.996 (0.995-1.027) | n/a |
| x86_64 | without OLE, theme, DPI | 1.100 (0.978-1.215) | 0.999 (0.998-1.002) | 0.996 (0.995-1.026) | n/a |
| x86_64 | current | 1.005 (0.949-1.251) | 1.007 (1.006-1.009) | 0.995 (0.994-1.026) | n/a |
| i686 | before | 1.056 (1.040-1.148) | 1.001 (1.000-1.002) | 1.033 (1.033-1.033) | 0.977 (0.977-0.977) |
| i686 | looks | 1.041 (1.009-1.125) | 1.001 (1.001-1.002) | 1.038 (1.037-1.038) | 1.004 (1.004-1.004) |
| i686 | without OLE, theme, DPI | 1.006 (0.908-1.070) | 1.001 (1.001-1.002) | 1.037 (1.037-1.038) | 1.003 (1.003-1.003) |
| i686 | current | 0.988 (0.894-1.001) | 1.001 (1.000-1.002) | 1.038 (1.038-1.038) | 1.004 (1.004-1.004) |

What it says:

- CPU: with five programs a round the spread of one program's runs (10-25 % between
  quartiles on x86_64, whose whole run costs under 200 ms of CPU) is far larger than any step
  can save, so no step can be told from another; every median lies within about 12 % of the
  floor and the current helper's within 2 %, its quartiles reaching 1.25 on x86_64. A profile
  made by hand before it (8 rounds of the same runs, each of OLE, the theme library and the
  DPI library left out alone, and all three together) gave the same picture: all three together 0.972 against the current 0.994 on x86_64 and
  0.992 against 1.002 on i686, quartiles overlapping. They are what is left beyond the floor,
  and none of them is avoidable: the application object sets up OLE for shell calls from its
  thread, every panel paint asks the theme library whether visual styles are on, and the form's
  size at start comes from its monitor's DPI.
- Memory: the indicator's looks (eight frames kept per background colour) cost what the
  floor's cost, which keeps them too: before them, the helper's private bytes were 5 % under
  the floor's on x86_64 and its own memory 2 % under on i686.
- On the i686 build under emulation, the probe's figures with the main application are 3-4 %
  above the floor's in every build of the helper, while its memory without the emulator's is
  within 0.4 % (2 % under before the indicator's looks). Looked at by hand (the process's
  memory map before and after the launch, in runs of each): the difference is one heap of the
  emulator's own, above 4 GiB (at 0x7f..., a 128 MiB reservation of which 2,048 KiB are
  touched after the launch), which the floor's runs do not grow. Why the helper's runs grow it
  was not found: both have the same threads at the launch, and qemu's log of their system
  calls shows the same mappings made for the shell's libraries. A 32-bit program cannot
  address that memory, and the x86_64 build, run without an emulator, is within 1 % of the
  floor; but the probe's figures for the emulated build miss the 2 % target.
"""

if __name__ == "__main__":
    sys.exit(main())
