"""Benchmark: each build of the helper against the floor (bench/floor.cpp, the helper's visible
job at 96 DPI done by the least plain Win32 program, with none of the helper's code) built for
the same architecture, under Wine on a virtual display.

Run through scripts/bench.sh; builds the programs (unless --no-build) and runs in a Wine
session of its own (harness.session). First, for each build, the floor's looks are held to
the helper's: screen shots of both over their timeline, from the show and through the fade,
must show the same pixels and opacities. Then each round, for each build (x86_64, then the
shipped i686 one), runs the helper and the floor, in the round's order (ABBA: helper first in
odd rounds, the floor first in even ones), once each with the stand-in main application in
their working folder, watched by the probe, then twice each without it, in the order A B B A
(timed_order), started straight from here, for the CPU time and peak resident size of the
Wine process (wait4) and the CPU time the run made the session's wineserver, X server and
Wine's services spend; then once more each with the main application, started straight from
here, for the memory of their Unix process read from Linux (every millisecond; where qemu
runs the i686 build, every 20 ms and below 4 GiB, without the emulator's). A round with a
run that went wrong (its exit status, a timed run of the wrong length, a probe run that saw
the wrong job) is left out and reported. Each measure is a pair helper / floor within the
round; a target holds only when both the median of the pairs' ratios and the ratio of the
two programs' medians are within it. The report gives one markdown table per build.

--looks-only checks the looks and stops; --compare-looks DIR holds the helpers in
DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe (an earlier build) to the current ones'
looks at 96 and 144 DPI, visual styles on and off, and stops.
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

# Targets of the helper against the floor.
CPU_RATIO = 1.05
MEMORY_RATIO = 1.02
RELAUNCH_TOLERANCE = 50  # ms, helper against the floor (which relaunches 5000 ms after its show)
FADE_TOLERANCE = 60
SHIPPED_LIMIT = 160 * 1024
DEFAULT_ROUNDS = 14  # an even number: each program first in half of them

# A timed run (no main application) ends five seconds after its show, and the show comes
# after the start: less than 5 s from the start is a run that did not do the job. The most:
# from the start to the show takes about 0.2 s natively and 0.8 s for the emulated i686 build
# on a quiet machine; on this emulating machine with a load average of 8 to 10 it took up to
# 3 s, and the whole run 8.6 s. 20 s leaves more than twice that, and a run longer still has
# waited on something that is not its job.
TIMED_RUN_SECONDS = (5.0, 20.0)

# Everything below this line of the report is written by hand, and kept when it is written again.
KEPT_MARKER = "<!-- kept by bench.py -->"


@dataclass
class Round:
    """One program's runs in one round."""
    seen: object    # probe observation, with the main application
    left: list      # processes of that run still running after it
    timed: list     # harness.TimedRun: the two without it, in the order they ran
    memory: object = None  # harness.UnixMemory, with it


@dataclass
class BuildRuns:
    """Everything measured of one build, round by round: helper[i] and floor[i] are a pair."""
    helper: list = field(default_factory=list)    # Round
    floor: list = field(default_factory=list)     # Round


def abba(index):
    """The order of the programs in round `index` (from 1): each first in turn."""
    return ("helper", "floor") if index % 2 else ("floor", "helper")


def timed_order(order):
    """The timed runs of a round: A B B A, so that a machine whose speed drifts during the
    round (an emulating machine has slower and faster spells of tens of seconds) weighs on
    both programs alike instead of on whichever ran second."""
    return order + order[::-1]


def probe_run(programs, build, program, window_class, name, index):
    folder = harness.fresh_folder(programs, f"bench/{build.name}/{name}-{index:03}")
    seen = harness.watch(programs, program, folder, main_application=programs.stand_in,
                         window_class=window_class)
    left = harness.wait_until_no_process_left(programs, seen.main_application)
    return seen, left


def timed_run(programs, build, program, name, index, number):
    """One run straight from here in a folder without the main application."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/timed-{name}-{index:03}-{number}")
    return harness.timed_run(programs, build.loader, program, folder)


def timed_run_problem(run):
    """What is wrong with a timed run, or None: it must end with status 0 and last as long
    as its job (TIMED_RUN_SECONDS)."""
    low, high = TIMED_RUN_SECONDS
    if run.status != 0:
        return f"timed run ended with status {run.status}"
    if not low <= run.elapsed <= high:
        return f"timed run lasted {run.elapsed:.2f} s, not {low:.0f} to {high:.0f} s"
    return None


def probe_run_problems(seen, left):
    """What is wrong with a probe run: it must show the window, start the main application
    once, end with status 0 by itself and leave nothing running."""
    problems = []
    if seen.status != 0 or seen.timed_out or seen.shown is None:
        problems.append(f"status {seen.status}, timed out {seen.timed_out}, shown {seen.shown}")
    if len(seen.launches) != 1:
        problems.append(f"{len(seen.launches)} starts of the main application")
    if left:
        problems.append(f"left behind: {left}")
    return problems


def round_problems(this_round):
    """What went wrong in one build's round ({program name: Round}); the round counts only
    when this is empty."""
    problems = []
    for name, runs in this_round.items():
        problems += [f"{name}: {problem}" for problem in probe_run_problems(runs.seen, runs.left)]
        for run in runs.timed:
            problem = timed_run_problem(run)
            if problem:
                problems.append(f"{name}: {problem}")
    return problems


def timed_mean(this_round, value):
    """The mean of `value` over a program's timed runs in a round."""
    return sum(value(run) for run in this_round.timed) / len(this_round.timed)


def cpu_ms(seen):
    # Read after the exit where the system keeps it, else the last reading while it ran.
    return max(seen.cpu_after, seen.cpu_running)


def i386_emulated():
    binfmt = Path("/proc/sys/fs/binfmt_misc/qemu-i386")
    return binfmt.exists() and binfmt.read_text().startswith("enabled")


def memory_run(programs, build, program, name, index):
    """The program's own memory, read from Linux, in a run with the main application."""
    folder = harness.fresh_folder(programs, f"bench/{build.name}/memory-{name}-{index:03}")
    emulated = build.name == "win32" and i386_emulated()
    run = harness.memory_run(programs, build, program, folder, emulated)
    if run.status != 0:
        raise RuntimeError(f"{name} memory run: status {run.status}")
    left = harness.wait_until_no_process_left(programs, harness.MAIN_APPLICATION_FILE)
    if left:
        raise RuntimeError(f"{name} memory run: left behind: {left}")
    # A run that did not start the main application would be measured without the shell's
    # libraries: the stand-in's record says how many starts there were.
    record = folder / harness.LAUNCH_RECORD_FILE
    starts = record.read_bytes().count(b"\n") if record.exists() else 0
    if starts != 1:
        raise RuntimeError(f"{name} memory run: {starts} starts of the main application")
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


@dataclass
class Verdict:
    """A target judged over the pairs of the rounds by two estimators, both of which must
    be within it: one pair far off does not move the median of the pairs, and a few pairs
    that happen to fall well do not hide a difference between the two medians."""
    per_pair: float       # median of the pairs' ratios (differences, for a tolerance)
    of_medians: float     # ratio (difference) of the two programs' medians
    holds: bool


def ratio_of_medians(pairs):
    return median([helper for helper, _ in pairs]) / median([floor for _, floor in pairs])


def ratio_verdict(pairs, target):
    """Whether helper / floor is within `target` over `pairs` ((helper, floor) a round)."""
    pairs = [(helper, floor) for helper, floor in pairs if floor]
    if not pairs:
        return Verdict(None, None, False)
    per_pair = median([helper / floor for helper, floor in pairs])
    of_medians = ratio_of_medians(pairs)
    return Verdict(per_pair, of_medians, per_pair <= target and of_medians <= target)


def tolerance_verdict(pairs, tolerance):
    """Whether helper - floor is within +/- `tolerance` over `pairs`."""
    if not pairs:
        return Verdict(None, None, False)
    per_pair = median([helper - floor for helper, floor in pairs])
    of_medians = median([helper for helper, _ in pairs]) - median([floor for _, floor in pairs])
    return Verdict(per_pair, of_medians, abs(per_pair) <= tolerance and abs(of_medians) <= tolerance)


def result(verdict):
    return "met" if verdict.holds else "**missed**"


def visible(seen):
    return seen.shown - seen.start if seen.shown is not None else None


def on_screen(seen):
    end = seen.exited or seen.exit_seen
    return end - seen.shown if end is not None and seen.shown is not None else None


def relaunch(seen):
    return seen.launches[0].start - seen.shown if seen.launches and seen.shown is not None else None


def unix_memory(runs, emulated, peak):
    """A peak of the memory run, when it was that kind of run (native or emulated)."""
    return getattr(runs.memory, peak) if runs.memory and runs.memory.emulated == emulated else None


def fade(seen):
    return seen.full_alpha - seen.shown if seen.full_alpha is not None and seen.shown is not None else None


WHOLE_CPU = ("CPU time without the main application, whole machine: the Wine process and what "
             "the run made the wineserver, the X server and Wine's services spend")
# What each server's share came to: small, and near nothing for some, so shown without ratios.
SERVER_PART_ROW = "... of which: {}"
SERVER_PART_NAMES = {"wineserver": "the wineserver", "X server": "the X server (Xvfb)",
                     "Wine's services": "Wine's services (10 ms ticks)"}
TIMED_LENGTH = (f"Length of that run, start to exit (checked: {TIMED_RUN_SECONDS[0]:.0f} to "
                f"{TIMED_RUN_SECONDS[1]:.0f} s)")
OWN_CPU = "... of which: the Wine process itself (wait4 user + system)"
# Where qemu runs the i686 build, the probe's memory figures are of the Unix process, the
# emulator included; these leave the emulator out.
GUEST_RESIDENT = ("Peak resident size with the main application, emulated Wine process "
                  "without the emulator (below 4 GiB)")
GUEST_PRIVATE = ("Peak anonymous memory with the main application, emulated Wine process "
                 "without the emulator (below 4 GiB)")
# Natively, the program's own anonymous memory as the probe's private bytes, but read every
# millisecond: the probe's 10 ms can miss a program's last moments.
NATIVE_PRIVATE = ("Peak anonymous memory with the main application, the Wine process "
                  "(read from Linux every 1 ms)")
WAIT4_RESIDENT = "Peak resident size without the main application, the Wine process (wait4)"
PROBE_WORKING_SET = "Peak working set with the main application (probe)"
PROBE_PRIVATE = "Peak private bytes with the main application (probe)"
RELAUNCH = "Main application started after show (relaunch time)"
FADE = "Fade finished after show"

# The measures, each read from one program's round: (name, unit, reader).
MEASURES = [
    (WHOLE_CPU, "ms", lambda r: timed_mean(r, lambda run: run.whole_ms)),
    (OWN_CPU, "ms", lambda r: timed_mean(r, lambda run: run.cpu_ms)),
] + [(SERVER_PART_ROW.format(SERVER_PART_NAMES[part]), "ms",
      lambda r, part=part: timed_mean(r, lambda run: run.servers_ms[part])) for part in harness.SERVER_PARTS] + [
    (TIMED_LENGTH, "ms", lambda r: timed_mean(r, lambda run: run.elapsed * 1000)),
    ("CPU time with the main application (probe: `GetProcessTimes`, 10 ms ticks)", "ms",
     lambda r: cpu_ms(r.seen)),
    (WAIT4_RESIDENT, "KiB", lambda r: max(run.max_rss_kib for run in r.timed)),
    (PROBE_WORKING_SET, "KiB", lambda r: r.seen.peak_working_set / 1024),
    (PROBE_PRIVATE, "KiB", lambda r: r.seen.peak_pagefile / 1024),
    (NATIVE_PRIVATE, "KiB", lambda r: unix_memory(r, False, "peak_private_kib")),
    (GUEST_RESIDENT, "KiB", lambda r: unix_memory(r, True, "peak_resident_kib")),
    (GUEST_PRIVATE, "KiB", lambda r: unix_memory(r, True, "peak_private_kib")),
    ("Start of process to window visible", "ms", lambda r: visible(r.seen)),
    ("Time on screen (shown to the process's end)", "ms", lambda r: on_screen(r.seen)),
    (RELAUNCH, "ms", lambda r: relaunch(r.seen)),
    (FADE, "ms", lambda r: fade(r.seen)),
]
RATIO_TARGETS = {WHOLE_CPU: CPU_RATIO, WAIT4_RESIDENT: MEMORY_RATIO, PROBE_WORKING_SET: MEMORY_RATIO,
                 PROBE_PRIVATE: MEMORY_RATIO, NATIVE_PRIVATE: MEMORY_RATIO, GUEST_RESIDENT: MEMORY_RATIO,
                 GUEST_PRIVATE: MEMORY_RATIO}
# Timings judged by the helper's difference from the floor's, which times the same job with
# the same clocks, so that what the platform adds (under emulation, a slower process start)
# counts on both sides.
TOLERANCES = {RELAUNCH: RELAUNCH_TOLERANCE, FADE: FADE_TOLERANCE}


def values(rounds, reader):
    return [value for value in (reader(r) for r in rounds) if value is not None]


def spread(values_, unit):
    if not values_:
        return "n/a"
    low, high = harness.quartiles(values_)
    return f"{median(values_):.0f} {unit} ({low:.0f}-{high:.0f})"


def paired(first, second, reader):
    """(first's value, second's value) of each round where both have it."""
    pairs = []
    for a, b in zip(first, second):
        x, y = reader(a), reader(b)
        if x is not None and y is not None:
            pairs.append((x, y))
    return pairs


def ratio_spread(pairs):
    ratios = [x / y for x, y in pairs if y]
    if not ratios:
        return "n/a"
    low, high = harness.quartiles(ratios)
    return f"{median(ratios):.3f} ({low:.3f}-{high:.3f})"


def build_rows(build, runs):
    """The table of one build: helper, floor, and the ratios of their pairs."""
    rows = []
    for name, unit, reader in MEASURES:
        if name in (NATIVE_PRIVATE, GUEST_RESIDENT, GUEST_PRIVATE) and not values(runs.helper, reader):
            continue  # the other kind of run: native or emulated
        pairs = paired(runs.helper, runs.floor, reader)
        with_ratios = pairs and name not in SERVER_PART_ROWS
        target, outcome = "", ""
        if name in RATIO_TARGETS:
            target = f"<= {RATIO_TARGETS[name]:.2f}"
            outcome = result(ratio_verdict(pairs, RATIO_TARGETS[name]))
            if name in (PROBE_WORKING_SET, PROBE_PRIVATE) and values(runs.helper, MEASURES_BY_NAME[GUEST_RESIDENT]):
                outcome += " (counts the emulator's own heap: see the rows without it)"
            elif name == PROBE_PRIVATE and values(runs.helper, MEASURES_BY_NAME[NATIVE_PRIVATE]):
                outcome += " (read every 10 ms, which can miss a program's last moments: see the row read every 1 ms)"
        elif name in TOLERANCES:
            verdict = tolerance_verdict(pairs, TOLERANCES[name])
            target = f"floor's +/- {TOLERANCES[name]} ms"
            outcome = result(verdict)
            if pairs:
                outcome += f" ({verdict.per_pair:+.0f} ms a pair, {verdict.of_medians:+.0f} ms between medians)"
        rows.append((name, spread(values(runs.helper, reader), unit),
                     spread(values(runs.floor, reader), unit),
                     ratio_spread(pairs) if with_ratios else "",
                     f"{ratio_of_medians(pairs):.3f}" if with_ratios else "", target, outcome))
    sizes = [path.stat().st_size / 1024 for path in (build.helper, build.floor)]
    shipped = build.name == "win32"
    rows.append(("Size of the program" + (" (shipped)" if shipped else ""),
                 *(f"{size:.1f} KiB" for size in sizes), f"{sizes[0] / sizes[1]:.2f}", "",
                 "<= 160 KiB" if shipped else "",
                 ("met" if build.helper.stat().st_size <= SHIPPED_LIMIT else "**missed**") if shipped else ""))
    return rows


MEASURES_BY_NAME = {name: reader for name, _, reader in MEASURES}
SERVER_PART_ROWS = {SERVER_PART_ROW.format(name) for name in SERVER_PART_NAMES.values()}


@dataclass
class Measured:
    """Everything the rounds measured."""
    runs: dict            # build name -> BuildRuns
    problems: list
    load_before: str
    load_after: str = ""


def record_round(measured, build_name, index, this_round):
    """Keeps one build's round ({program name: Round}), or leaves it out and names why: its
    pair would compare a run that did not do the job. Returns whether it was kept."""
    problems = round_problems(this_round)
    if problems:
        measured.problems.append(f"round {index}, {build_name}: " + "; ".join(problems))
        return False
    build_runs = measured.runs[build_name]
    for name, runs in this_round.items():
        getattr(build_runs, name).append(runs)
    return True


def run_rounds(programs, rounds):
    builds = list(programs.builds.values())
    measured = Measured({build.name: BuildRuns() for build in builds}, [], load_average())
    for index in range(1, rounds + 1):
        line = []
        for build in builds:
            programs_of_build = {"helper": (build.helper, None), "floor": (build.floor, harness.FLOOR_CLASS)}
            order = abba(index)
            seen, timed, memory, sequence = {}, {name: [] for name in order}, {}, []
            try:
                for name in order:
                    program, window_class = programs_of_build[name]
                    seen[name] = probe_run(programs, build, program, window_class, name, index)
                for name in timed_order(order):
                    timed[name].append(timed_run(programs, build, programs_of_build[name][0], name, index,
                                                 len(timed[name]) + 1))
                    sequence.append(f"{name} {timed[name][-1].whole_ms:.0f}")
                for name in order:
                    memory[name] = memory_run(programs, build, programs_of_build[name][0], name, index)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                measured.problems.append(f"round {index}, {build.name}: {error}")  # the round is left out
                line.append(f"{build.name} left out: {error}")
                continue
            this_round = {name: Round(*seen[name], timed[name], memory[name]) for name in order}
            if not record_round(measured, build.name, index, this_round):
                line.append(f"{build.name} left out: {measured.problems[-1]}")
                continue
            whole = {name: MEASURES_BY_NAME[WHOLE_CPU](this_round[name]) for name in order}
            own = {name: MEASURES_BY_NAME[OWN_CPU](this_round[name]) for name in order}
            line.append(f"{build.name} ({', '.join(sequence)} ms) CPU whole machine helper "
                        f"{whole['helper']:.0f} ms / floor {whole['floor']:.0f} ms = "
                        f"{whole['helper'] / whole['floor']:.3f}, own {own['helper']:.0f} / "
                        f"{own['floor']:.0f} = {own['helper'] / own['floor']:.3f}")
        print(f"round {index}/{rounds}: " + "; ".join(line), flush=True)
    measured.load_after = load_average()
    return measured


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


def kept_part(path):
    """The hand-written part of an earlier report at `path`: its marker line and all below."""
    try:
        text = path.read_text()
    except FileNotFoundError:
        return KEPT_MARKER + "\n"
    at = text.find(KEPT_MARKER)
    return text[at:] if at >= 0 else KEPT_MARKER + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=DEFAULT_ROUNDS,
                        help=f"rounds (default {DEFAULT_ROUNDS}; fewer than 10 give rough figures only)")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "benchmark.md")
    parser.add_argument("--looks-only", action="store_true",
                        help="only check that the floor shows what the helper shows")
    parser.add_argument("--compare-looks", type=Path, metavar="DIR",
                        help="only hold DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe to "
                             "the helpers' looks at 96 and 144 DPI, visual styles on and off")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("at least one round")

    with harness.session(build=not options.no_build) as programs:
        builds = list(programs.builds.values())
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
        "Written by `scripts/bench.sh`; run it again to refresh this file (all above the",
        "hand-written part at its end, which it keeps). Each build of the helper ran against",
        "the floor (`bench/floor.cpp`: the helper's visible job at 96 DPI, pixel for pixel, done",
        "by the least plain Win32 program, with none of the helper's code; why each of its calls",
        "is there is said at the end), built for the same architecture with the same toolchain and started",
        "the same way, so that what the platform costs (for the i686 build: Wine's 32-bit",
        "loader, under qemu user-mode emulation on this machine) is on both sides. Each round",
        "ran both, the helper first in odd rounds and the floor first in even ones (for the CPU",
        "rows twice each, A B B A, the mean of the two), under Wine on a virtual display; a round",
        "where a run went wrong is left out (see the end).",
        "Each value is a median over the rounds with the 25th and 75th percentiles in brackets;",
        "each pair is the helper's and the floor's values of one round. A target holds only",
        "when both the median of the pairs' ratios and the ratio of the two medians are",
        "within it (for the timings, the median of the pairs' differences and the difference",
        "of the medians).",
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
            "| Measure | Helper | Floor | Helper / floor, a pair (quartiles) | Ratio of the medians | Target (helper / floor) | Result |",
            "|---|---|---|---|---|---|---|",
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
        "- CPU (the Wine process): the program started straight from the benchmark, not",
        "  through the probe, in a working folder without the main application, so it ends",
        "  five seconds after its show; user + system time of that Unix process (Wine's loader,",
        "  Wine's own libraries and the program; for the i686 build also the emulator that runs",
        "  them) and of any child it waited for, from `wait4`, in microseconds. Each program",
        "  runs twice a round, in the order A B B A, and its value in the round is the mean of",
        "  the two: the machine's speed drifts (under emulation, in spells of tens of seconds",
        "  that slow a whole run by a tenth to a third), and this order lets a drift within the",
        "  round weigh on both programs alike. Its peak resident size comes from the same call",
        "  (the larger of the two). A timed run must end with status 0, "
        f"{TIMED_RUN_SECONDS[0]:.0f} to {TIMED_RUN_SECONDS[1]:.0f} s",
        "  after its start, or its round is left out.",
        "- CPU (whole machine): the same run's, plus what it cost the session's other",
        "  processes: the wineserver, the X server (the session's Xvfb) and Wine's services of",
        "  the prefix (and any process of the prefix started meanwhile). Each is read just",
        f"  before the start and {harness.SETTLE_S:.1f} s after the exit (the servers take the program's",
        "  window and connection down after it has gone). The wineserver and Xvfb run one thread",
        "  each, read from the scheduler's account (`/proc/PID/schedstat`, nanoseconds); what",
        f"  they spend at rest, at the rate read over the {harness.IDLE_S:.1f} s before the start (the",
        "  wineserver of a session at rest runs a few ms a second), is taken off. Wine's services",
        "  are read from `/proc/PID/stat` (10 ms ticks, the time of ended threads included); they",
        "  spend next to nothing at rest. Runs are one at a time and nothing else runs in the",
        "  session meanwhile, so what is left is the run's doing.",
        "- CPU (probe): `GetProcessTimes` user + kernel time, as Wine reports it to a Windows",
        "  program; it counts in 10 ms ticks.",
        "- Memory (probe): `GetProcessMemoryInfo` polled every 10 ms while the program runs, the",
        "  largest value read. Under Wine `PeakWorkingSetSize` is the kernel's peak resident",
        "  size (VmHWM) and `PeakPagefileUsage` the current anonymous resident memory",
        "  (RssAnon + VmSwap), so the latter is a peak of the samples only. Helper and floor",
        "  load the shell's libraries for the launch.",
        "- Memory read from Linux (the program started straight from the benchmark with the",
        "  main application in its working folder, once more each round): natively, the Wine",
        "  process's anonymous resident memory (RssAnon of `/proc/PID/status`, what the probe's",
        "  private bytes read) every millisecond, the largest value read. The shell call's thread",
        "  takes its most (some 250 KiB) as the main application starts, and the floor, which",
        "  ends at once after the call, can end within 10 to 20 ms of that: between two of the",
        "  probe's samples.",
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
    if problems:
        lines += ["Problems seen in the runs:", ""] + [f"- {problem}" for problem in problems] + [""]
    text = "\n".join(lines) + "\n" + kept_part(options.output)
    options.output.parent.mkdir(parents=True, exist_ok=True)
    options.output.write_text(text)
    print(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
