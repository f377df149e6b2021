"""Benchmark: each build of the helper against the floors (bench/floor.cpp, the same job done
by a plain Win32 program with none of the helper's code: one least for memory, one least for
CPU, which the CPU runs use), built for the same architecture,
under Wine on a virtual display. docs/benchmark.md, under "Method", says what is run, what is
read and how it is judged.

Run through scripts/bench.sh, which builds the programs (unless --no-build) and runs them in
a Wine session of its own (harness.session). It writes the report (--output), every measured
run beside it (the same name, ending in -runs.json) and the plot of the pairs' CPU ratios
(ending in -cpu.svg). --from FILE makes the report and the plot again from such a file of
runs alone, without Wine.

--cpu-only runs only the CPU runs (no probe runs, no memory runs): the verdict on CPU in less
time. --looks-only checks the looks and stops; --compare-looks DIR holds the helpers in
DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe (an earlier build) to the current ones'
looks at 96 and 144 DPI, visual styles on and off, and stops.
"""

import argparse
import datetime
import json
import math
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

import harness
from harness import ROOT, median

# Targets of the helper against the floor.
CPU_RATIO = 1.05
CPU_INTERVAL_TOP = 1.10  # the 90 % interval's top must lie under it for a verdict "met"
MEMORY_RATIO = 1.02
RELAUNCH_TOLERANCE = 25  # ms, helper against the floor
FADE_TOLERANCE = 25
SHIPPED_LIMIT = 192 * 1024
DEFAULT_ROUNDS = 14  # an even number: each program first in half of them

# A timed run ends five seconds after its show (with the main application, after its shell
# call), and the show comes after the start: less than 5 s from the start is a run that did
# not do the job. The most: from the start to the show takes about 0.2 s natively and 0.8 s
# for the emulated i686 build on a quiet machine; on an emulating machine with a load average
# of 8 to 10 it took up to 3 s, and the whole run 8.6 s. 20 s leaves more than twice that.
TIMED_RUN_SECONDS = (5.0, 20.0)

# Bootstrap over pairs: draws, and a fixed seed so that a report made again from its runs
# gives the same intervals.
BOOTSTRAP_DRAWS = 4000
BOOTSTRAP_SEED = 35

# Everything below this line of the report is written by hand, and kept when it is written again.
KEPT_MARKER = "<!-- kept by bench.py -->"

PROGRAMS = ("helper", "floor")
# The kinds of run in a round, per build: the probe's (with the main application), the timed
# ones without and with it (A B B A each), and the memory run (with it).
PROBE, TIMED, TIMED_MAIN, MEMORY = "probe", "timed", "timed-main", "memory"
SERVER_KEYS = {"wineserver": "wineserver_ms", "X server": "x_server_ms", "Wine's services": "services_ms"}


def abba(index):
    """The order of the programs in round `index` (from 1): each first in turn."""
    return ("helper", "floor") if index % 2 else ("floor", "helper")


def timed_order(order):
    """The timed runs of a round: A B B A, so that a machine whose speed drifts during the
    round weighs on both programs alike instead of on whichever ran second."""
    return order + order[::-1]


# Records: one dict per measured run, with its build, round, program, kind of run, position
# in its build's round (from 1) and what it measured; "counted" says whether its round counts.

def timed_record(run):
    record = {"status": run.status, "elapsed_ms": run.elapsed * 1000, "own_ms": run.cpu_ms,
              "whole_ms": run.whole_ms, "max_rss_kib": run.max_rss_kib}
    record.update({key: run.servers_ms[part] for part, key in SERVER_KEYS.items()})
    return record


def probe_record(seen, left):
    def after_show(moment):
        return moment - seen.shown if moment is not None and seen.shown is not None else None

    end = seen.exited or seen.exit_seen
    return {"status": seen.status, "timed_out": seen.timed_out, "starts": len(seen.launches), "left": left,
            "visible_ms": seen.shown - seen.start if seen.shown is not None else None,
            "on_screen_ms": after_show(end), "fade_ms": after_show(seen.full_alpha),
            "relaunch_ms": after_show(seen.launches[0].start) if seen.launches else None,
            # Read after the exit where the system keeps it, else the last reading while it ran.
            "probe_cpu_ms": max(seen.cpu_after, seen.cpu_running),
            "peak_working_set_kib": seen.peak_working_set / 1024, "peak_private_kib": seen.peak_pagefile / 1024}


def memory_record(run):
    return {"status": run.status, "emulated": run.emulated, "resident_kib": run.peak_resident_kib,
            "private_kib": run.peak_private_kib}


def run_problem(record):
    """What is wrong with a run, or None. Each must end with status 0. A timed run must last
    as long as its job (TIMED_RUN_SECONDS); a probe run must show the window, start the
    main application once, end by itself and leave nothing running; a run with the main
    application must start it once."""
    if record["status"] != 0:
        return f"{record['run']} run ended with status {record['status']}"
    if record["run"] in (TIMED, TIMED_MAIN):
        low, high = TIMED_RUN_SECONDS
        if not low * 1000 <= record["elapsed_ms"] <= high * 1000:
            return f"{record['run']} run lasted {record['elapsed_ms'] / 1000:.2f} s, not {low:.0f} to {high:.0f} s"
    if record["run"] == PROBE:
        if record["timed_out"] or record["visible_ms"] is None:
            return f"probe run timed out {record['timed_out']}, shown {record['visible_ms'] is not None}"
    if record.get("left"):
        return f"{record['run']} run left behind: {record['left']}"
    if record["run"] in (PROBE, TIMED_MAIN, MEMORY) and record["starts"] != 1:
        return f"{record['run']} run: {record['starts']} starts of the main application"
    return None


def round_problems(records):
    """What went wrong in one build's round; the round counts only when this is empty."""
    return [f"{record['program']}: {problem}" for record in records
            for problem in [run_problem(record)] if problem]


def launches_in(folder):
    """The starts of the main application that the stand-in recorded in `folder`."""
    record = Path(folder) / harness.LAUNCH_RECORD_FILE
    return record.read_bytes().count(b"\n") if record.exists() else 0


def i386_emulated():
    binfmt = Path("/proc/sys/fs/binfmt_misc/qemu-i386")
    return binfmt.exists() and binfmt.read_text().startswith("enabled")


def measure_round(programs, build, index, cpu_only):
    """One build's round: its runs' records, in the order they ran."""
    order = abba(index)
    # The CPU runs hold the helper to the floor least for CPU, the rest to the one least for memory.
    program_of = {"helper": (build.helper, None), "floor": (build.floor, harness.FLOOR_CLASS)}
    timed_program_of = {"helper": build.helper, "floor": build.cpu_floor}
    records = []

    def add(program, run, values):
        records.append({"build": build.name, "round": index, "program": program, "run": run,
                        "position": len(records) + 1, **values})

    def folder(name, run, number):
        return harness.fresh_folder(programs, f"bench/{build.name}/{run}-{name}-{index:03}-{number}")

    if not cpu_only:
        for name in order:
            where = folder(name, PROBE, 1)
            seen = harness.watch(programs, program_of[name][0], where, main_application=programs.stand_in,
                                 window_class=program_of[name][1])
            add(name, PROBE, probe_record(seen, harness.wait_until_no_process_left(programs, seen.main_application)))
    for run in (TIMED, TIMED_MAIN):
        for number, name in enumerate(timed_order(order), 1):
            where = folder(name, run, number)
            if run == TIMED_MAIN:
                shutil.copy(programs.stand_in, where / harness.MAIN_APPLICATION_FILE)
            values = timed_record(harness.timed_run(programs, build.loader, timed_program_of[name], where))
            if run == TIMED_MAIN:
                values["left"] = harness.wait_until_no_process_left(programs, harness.MAIN_APPLICATION_FILE)
                values["starts"] = launches_in(where)
            add(name, run, values)
    if not cpu_only:
        emulated = build.name == "win32" and i386_emulated()
        for name in order:
            where = folder(name, MEMORY, 1)
            values = memory_record(harness.memory_run(programs, build, program_of[name][0], where, emulated))
            values["left"] = harness.wait_until_no_process_left(programs, harness.MAIN_APPLICATION_FILE)
            values["starts"] = launches_in(where)
            add(name, MEMORY, values)
    return records


def run_rounds(programs, rounds, cpu_only=False, after_round=None):
    """Every build's rounds: (records of all runs, problems). `after_round` gets both after
    each round, so that a run cut short keeps what it measured."""
    records, problems = [], []
    for index in range(1, rounds + 1):
        line = []
        for build in programs.builds.values():
            try:
                this_round = measure_round(programs, build, index, cpu_only)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                problems.append(f"round {index}, {build.name}: {error}")  # its runs are lost
                line.append(f"{build.name} left out: {error}")
                continue
            wrong = round_problems(this_round)
            for record in this_round:
                record["counted"] = not wrong
            records += this_round
            if wrong:
                problems.append(f"round {index}, {build.name}: " + "; ".join(wrong))
                line.append(f"{build.name} left out: {problems[-1]}")
                continue
            values = {name: program_values([r for r in this_round if r["program"] == name]) for name in PROGRAMS}
            line.append(f"{build.name} CPU whole machine " + ", ".join(
                f"{label} {values['helper'][key]:.0f} / {values['floor'][key]:.0f} ms = "
                f"{values['helper'][key] / values['floor'][key]:.3f}"
                for label, key in (("without", "whole_ms"), ("with the main application", "main_whole_ms"))))
        print(f"round {index}/{rounds}: " + "; ".join(line), flush=True)
        if after_round:
            after_round(records, problems)
    return records, problems


def mean(values_):
    return sum(values_) / len(values_)


def program_values(records):
    """One program's measures in one round, from its runs' records: the mean of its timed
    runs of each kind (the larger peak resident size), the probe's and the memory run's."""
    values = {}
    for run, prefix in ((TIMED, ""), (TIMED_MAIN, "main_")):
        timed = [r for r in records if r["run"] == run]
        if timed:
            for key in ("whole_ms", "own_ms", "elapsed_ms", *SERVER_KEYS.values()):
                values[prefix + key] = mean([r[key] for r in timed])
            values[prefix + "max_rss_kib"] = max(r["max_rss_kib"] for r in timed)
    for record in records:
        if record["run"] == PROBE:
            values.update({key: record[key] for key in ("visible_ms", "on_screen_ms", "fade_ms", "relaunch_ms",
                                                         "probe_cpu_ms", "peak_working_set_kib",
                                                         "peak_private_kib")})
        elif record["run"] == MEMORY:
            kind = "guest_" if record["emulated"] else "native_"
            values[kind + "private_kib"] = record["private_kib"]
            if record["emulated"]:
                values[kind + "resident_kib"] = record["resident_kib"]
    return values


def pairs_by_build(records):
    """{build: [(helper's values, floor's values) of each counted round]}, in round order."""
    rounds = {}
    for record in records:
        if record.get("counted", True):
            rounds.setdefault(record["build"], {}).setdefault(record["round"], {}).setdefault(
                record["program"], []).append(record)
    return {build: [(program_values(by_round[index]["helper"]), program_values(by_round[index]["floor"]))
                    for index in sorted(by_round) if set(by_round[index]) == set(PROGRAMS)]
            for build, by_round in rounds.items()}


# The measures of the report: (row, unit, key of program_values).
WHOLE_CPU = ("CPU time without the main application, whole machine: the Wine process and what "
             "the run made the wineserver, the X server and Wine's services spend")
MAIN_WHOLE_CPU = "CPU time with the main application (the restart), whole machine, read the same way"
OF_WHICH = "... of which: {}"
MEASURES = [
    (WHOLE_CPU, "ms", "whole_ms"),
    (OF_WHICH.format("the Wine process itself (wait4 user + system)"), "ms", "own_ms"),
    (OF_WHICH.format("the wineserver"), "ms", "wineserver_ms"),
    (OF_WHICH.format("the X server (Xvfb)"), "ms", "x_server_ms"),
    (OF_WHICH.format("Wine's services (10 ms ticks)"), "ms", "services_ms"),
    (f"Length of that run, start to exit (checked: {TIMED_RUN_SECONDS[0]:.0f} to {TIMED_RUN_SECONDS[1]:.0f} s)",
     "ms", "elapsed_ms"),
    (MAIN_WHOLE_CPU, "ms", "main_whole_ms"),
    (OF_WHICH.format("the Wine process itself (wait4 user + system)"), "ms", "main_own_ms"),
    ("CPU time with the main application (probe: `GetProcessTimes`, 10 ms ticks)", "ms", "probe_cpu_ms"),
    ("Peak resident size without the main application, the Wine process (wait4)", "KiB", "max_rss_kib"),
    ("Peak working set with the main application (probe)", "KiB", "peak_working_set_kib"),
    ("Peak private bytes with the main application (probe)", "KiB", "peak_private_kib"),
    ("Peak anonymous memory with the main application, the Wine process (read from Linux every 1 ms)",
     "KiB", "native_private_kib"),
    ("Peak resident size with the main application, emulated Wine process without the emulator (below 4 GiB)",
     "KiB", "guest_resident_kib"),
    ("Peak anonymous memory with the main application, emulated Wine process without the emulator "
     "(below 4 GiB)", "KiB", "guest_private_kib"),
    ("Start of process to window visible", "ms", "visible_ms"),
    ("Time on screen (shown to the process's end)", "ms", "on_screen_ms"),
    ("Main application started after show (relaunch time)", "ms", "relaunch_ms"),
    ("Fade finished after show", "ms", "fade_ms"),
]
CPU_KEYS = ("whole_ms", "main_whole_ms")
RATIO_TARGETS = {"whole_ms": CPU_RATIO, "main_whole_ms": CPU_RATIO, "max_rss_kib": MEMORY_RATIO,
                 "peak_working_set_kib": MEMORY_RATIO, "peak_private_kib": MEMORY_RATIO,
                 "native_private_kib": MEMORY_RATIO, "guest_resident_kib": MEMORY_RATIO,
                 "guest_private_kib": MEMORY_RATIO}
# Timings judged by the helper's difference from the floor's, which times the same job with
# the same clocks, so that what the platform adds counts on both sides.
TOLERANCES = {"relaunch_ms": RELAUNCH_TOLERANCE, "fade_ms": FADE_TOLERANCE}
SERVER_PART_KEYS = {"wineserver_ms", "x_server_ms", "services_ms"}


def median_of_ratios(pairs):
    return median([helper / floor for helper, floor in pairs])


def ratio_of_medians(pairs):
    return median([helper for helper, _ in pairs]) / median([floor for _, floor in pairs])


def bootstrap(pairs, estimator, size=None, draws=BOOTSTRAP_DRAWS, seed=BOOTSTRAP_SEED):
    """The 90 % interval (5th and 95th percentiles) of `estimator` over `draws` resamplings of
    `size` pairs (default: as many as there are) drawn from `pairs` with replacement."""
    chooser = random.Random(seed)
    size = size or len(pairs)
    estimates = [estimator(chooser.choices(pairs, k=size)) for _ in range(draws)]
    cuts = statistics.quantiles(estimates, n=20, method="inclusive")
    return cuts[0], cuts[-1]


class Verdict:
    """A ratio target judged over the pairs of the rounds ((helper, floor) a round) by two
    estimators, both of which must be within it: one pair far off does not move the median
    of the pairs' ratios, and a few pairs that happen to fall well do not hide a difference
    between the two medians. With `interval_top`, the 90 % interval of each must also lie
    under it, or the pairs are too few to tell ("undecided"). `emulated`: the emulator's cost
    is not the program's, so figures only ("no verdict")."""

    def __init__(self, pairs, target, interval_top=None, emulated=False):
        pairs = [(helper, floor) for helper, floor in pairs if floor]
        self.pairs = len(pairs)
        self.per_pair = self.of_medians = None
        self.intervals = (None, None)
        if not pairs:
            self.outcome = "no pairs"
            return
        self.per_pair, self.of_medians = median_of_ratios(pairs), ratio_of_medians(pairs)
        self.intervals = (bootstrap(pairs, median_of_ratios), bootstrap(pairs, ratio_of_medians))
        if emulated:
            self.outcome = "no verdict"
        elif self.per_pair > target or self.of_medians > target:
            self.outcome = "missed"
        elif interval_top is not None and max(high for _, high in self.intervals) >= interval_top:
            self.outcome = "undecided"
        else:
            self.outcome = "met"

    @property
    def holds(self):
        return self.outcome == "met"

    def __repr__(self):
        return (f"Verdict({self.outcome}: {self.per_pair} {self.intervals[0]}, {self.of_medians} "
                f"{self.intervals[1]}, {self.pairs} pairs)")


def tolerance_verdict(pairs, tolerance):
    """Whether helper - floor is within +/- `tolerance` over `pairs`, by the median of the
    pairs' differences and the difference of the medians: (those two, holds)."""
    if not pairs:
        return None, None, False
    per_pair = median([helper - floor for helper, floor in pairs])
    of_medians = median([helper for helper, _ in pairs]) - median([floor for _, floor in pairs])
    return per_pair, of_medians, abs(per_pair) <= tolerance and abs(of_medians) <= tolerance


OUTCOMES = {"met": "met", "missed": "**missed**", "no pairs": "**missed** (no pairs)",
            "undecided": f"**undecided**: an interval reaches {CPU_INTERVAL_TOP:.2f}, too few pairs",
            "no verdict": "no verdict: 32-bit code emulated"}


def spread(values_, unit):
    if not values_:
        return "n/a"
    low, high = harness.quartiles(values_)
    return f"{median(values_):.0f} {unit} ({low:.0f}-{high:.0f})"


def ratio_spread(pairs):
    ratios = [x / y for x, y in pairs if y]
    if not ratios:
        return "n/a"
    low, high = harness.quartiles(ratios)
    return f"{median(ratios):.3f} ({low:.3f}-{high:.3f})"


def cpu_emulated(build_name, machine):
    return build_name == "win32" and machine.get("i386") != "native"


def build_rows(build_name, build_pairs, machine, sizes):
    """The table of one build: helper, floor, the ratios of their pairs and the verdicts."""
    rows = []
    for name, unit, key in MEASURES:
        pairs = [(h[key], f[key]) for h, f in build_pairs if h.get(key) is not None and f.get(key) is not None]
        if not pairs:
            continue  # not measured in this run, or the other kind of memory run
        target, outcome = "", ""
        with_ratios = key not in SERVER_PART_KEYS and median([f for _, f in pairs])
        per_pair, of_medians = (ratio_spread(pairs), f"{ratio_of_medians(pairs):.3f}") if with_ratios else ("", "")
        if key in RATIO_TARGETS:
            cpu = key in CPU_KEYS
            verdict = Verdict(pairs, RATIO_TARGETS[key], CPU_INTERVAL_TOP if cpu else None,
                              cpu and cpu_emulated(build_name, machine))
            per_pair += " [{:.3f}-{:.3f}]".format(*verdict.intervals[0])
            of_medians += " [{:.3f}-{:.3f}]".format(*verdict.intervals[1])
            target = f"<= {RATIO_TARGETS[key]:.2f}" + (f", interval under {CPU_INTERVAL_TOP:.2f}" if cpu else "")
            outcome = OUTCOMES[verdict.outcome]
            if verdict.outcome != "met" and key in ("peak_working_set_kib", "peak_private_kib"):
                if any(h.get("guest_private_kib") for h, _ in build_pairs):
                    outcome += " (counts the emulator's own heap: see the rows without it)"
                elif key == "peak_private_kib":
                    outcome += " (read every 10 ms, which can miss a program's last moments: see the row read every 1 ms)"
        elif key in TOLERANCES:
            difference, of_medians_difference, holds = tolerance_verdict(pairs, TOLERANCES[key])
            target = f"floor's +/- {TOLERANCES[key]} ms"
            outcome = (f"{'met' if holds else '**missed**'} ({difference:+.0f} ms a pair, "
                       f"{of_medians_difference:+.0f} ms between medians)")
        rows.append((name, spread([h for h, _ in pairs], unit), spread([f for _, f in pairs], unit),
                     per_pair, of_medians, target, outcome))
    if sizes:
        shipped = build_name == "win32"
        rows.append(("Size of the program" + (" (shipped)" if shipped else ""),
                     *(f"{size / 1024:.1f} KiB" for size in (sizes["helper"], sizes["floor"])),
                     f"{sizes['helper'] / sizes['floor']:.2f}", "", "<= 192 KiB" if shipped else "",
                     ("met" if sizes["helper"] <= SHIPPED_LIMIT else "**missed**") if shipped else ""))
    return rows


PAIRS_PLANNED = (10, 20, 30, 40, 60)


def interval_by_pairs(pairs):
    """The 90 % intervals of both estimators that `size` pairs with this scatter would give,
    for each size of PAIRS_PLANNED: the measured interval about its point, scaled by the
    square root of the pairs' numbers (an interval narrows as one over the square root of the
    pairs), [(size, median of ratios' interval, ratio of medians' interval)]; and the pairs
    that put both intervals' tops within CPU_INTERVAL_TOP - CPU_RATIO of their points: enough
    to decide for a helper at the target."""
    measured = [(estimator(pairs), bootstrap(pairs, estimator)) for estimator in (median_of_ratios, ratio_of_medians)]

    def scaled(point, interval, size):
        factor = (len(pairs) / size) ** 0.5
        return point - (point - interval[0]) * factor, point + (interval[1] - point) * factor

    planned = [(size, *(scaled(point, interval, size) for point, interval in measured)) for size in PAIRS_PLANNED]
    widest = max(interval[1] - point for point, interval in measured)
    needed = math.ceil(len(pairs) * (widest / (CPU_INTERVAL_TOP - CPU_RATIO)) ** 2)
    return planned, needed


BUILD_TITLES = {"win64": "x86_64 build", "win32": "i686 build (shipped)"}
# Which floor the runs held the helper to: files of runs made before the CPU floor have no "floors".
FLOORS_USED = {True: "The CPU rows hold the helper to the floor least for CPU (every frame made once "
                     "and kept), all others to the floor least for memory (a frame at a time).",
               False: "All rows hold the helper to one floor."}


def report(data, plot_name):
    """The report's figures (all above the hand-written part), from the runs alone."""
    machine = data["machine"]
    by_build = pairs_by_build(data["runs"])
    lines = [
        "# Benchmark results",
        "",
        "Written by `scripts/bench.sh` (its runs: the file named below; `bench/bench.py --from",
        "FILE` makes this part again from it); the hand-written part below the figures says how",
        "each is taken and judged (\"Method\"). Each row: the median over the rounds with the",
        "quartiles in brackets; each pair is one round's helper and floor; in square brackets the",
        "90 % interval of a bootstrap over the pairs. " + FLOORS_USED[bool(data.get("floors"))],
        "",
        f"- Date: {machine['date']}; runs: `{data['runs_file']}`",
        f"- Machine: {machine['nproc']} CPUs, {machine['cpu']}, Linux {machine['kernel']}",
        f"- Wine: {machine['wine']}; 32-bit code: {machine['i386']}",
        f"- Rounds: {data['rounds']}{' (CPU runs only)' if data.get('cpu_only') else ''}; load average "
        f"(1/5/15 min) before {data['load'][0]}, after {data['load'][1]}",
        "",
    ] + ([f"**{data['note']}**", ""] if data.get("note") else [])
    if data.get("looks"):
        lines += ["The floors' looks held to the helper's (screen shots over the timeline):", ""]
        lines += [f"- {line}" for line in data["looks"]] + [""]
    for build_name, title in BUILD_TITLES.items():
        build_pairs = by_build.get(build_name)
        if not build_pairs:
            continue
        lines += [f"## {title}", "", f"Rounds counted: {len(build_pairs)}.", "",
                  "| Measure | Helper | Floor | Helper / floor, a pair (quartiles) [interval] | "
                  "Ratio of the medians [interval] | Target (helper / floor) | Result |",
                  "|---|---|---|---|---|---|---|"]
        lines += ["| " + " | ".join(row) + " |"
                  for row in build_rows(build_name, build_pairs, machine, data.get("sizes", {}).get(build_name))]
        lines.append("")
    lines += ["## The pairs' CPU ratios", "",
              f"![Helper / floor, whole machine, each round]({plot_name})", "",
              "The 90 % intervals (median of the pairs' ratios / ratio of the medians, whole machine) "
              "that this many pairs with this run's scatter would give: the measured ones scaled by the "
              "square root of the pairs. The last column: the pairs that bring both tops within "
              f"{CPU_INTERVAL_TOP - CPU_RATIO:.2f} of their points, enough to decide at the target.", "",
              "| Build, CPU | " + " | ".join(f"{size} pairs" for size in PAIRS_PLANNED) + " | Pairs to decide |",
              "|---|" + "---|" * (len(PAIRS_PLANNED) + 1)]
    for build_name, title in BUILD_TITLES.items():
        for key, label in (("whole_ms", "without"), ("main_whole_ms", "with the main application")):
            pairs = [(h[key], f[key]) for h, f in by_build.get(build_name, []) if key in h and key in f]
            if len(pairs) >= 2:
                planned, needed = interval_by_pairs(pairs)
                lines.append(f"| {title}, {label} | " + " | ".join(
                    f"{a[0]:.3f}-{a[1]:.3f} / {b[0]:.3f}-{b[1]:.3f}" for _, a, b in planned) + f" | {needed} |")
    lines.append("")
    if data["problems"]:
        lines += ["Problems seen in the runs:", ""] + [f"- {problem}" for problem in data["problems"]] + [""]
    return "\n".join(lines) + "\n"


def plot(data):
    """An SVG of the pairs' whole-machine CPU ratios over the rounds: each build without
    (filled) and with the main application (hollow), the target drawn; a ratio beyond the
    axis (0.8 to 1.3) is drawn at its end."""
    width, height, left, right, top, bottom = 640, 320, 50, 150, 20, 40
    low, high = 0.8, 1.3
    by_build = pairs_by_build(data["runs"])
    rounds = max([len(pairs) for pairs in by_build.values()] + [2])
    x = lambda index: left + (width - left - right) * (index - 1) / max(rounds - 1, 1)
    y = lambda ratio: top + (height - top - bottom) * (high - min(max(ratio, low), high)) / (high - low)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="white"/>']
    for tick in (0.8, 0.9, 1.0, 1.1, 1.2, 1.3):
        parts.append(f'<line x1="{left}" x2="{width - right}" y1="{y(tick):.1f}" y2="{y(tick):.1f}" stroke="#ddd"/>'
                     f'<text x="{left - 6}" y="{y(tick) + 4:.1f}" text-anchor="end">{tick:.1f}</text>')
    parts.append(f'<line x1="{left}" x2="{width - right}" y1="{y(CPU_RATIO):.1f}" y2="{y(CPU_RATIO):.1f}" '
                 f'stroke="red" stroke-dasharray="6 3"/><text x="{width - right + 4}" y="{y(CPU_RATIO) + 4:.1f}" '
                 f'fill="red">target {CPU_RATIO:.2f}</text>')
    colours = {"win64": "#1f77b4", "win32": "#ff7f0e"}
    legend, shift = top, -4.5  # each series a little apart, so that one does not hide another
    for build_name, pairs in by_build.items():
        colour = colours.get(build_name, "black")
        for key, fill, label in (("whole_ms", colour, "without"), ("main_whole_ms", "none", "with main app")):
            points = [(index, h[key] / f[key]) for index, (h, f) in enumerate(pairs, 1) if key in h and key in f]
            if not points:
                continue
            parts += [f'<circle cx="{x(i) + shift:.1f}" cy="{y(r):.1f}" r="3" fill="{fill}" stroke="{colour}"/>'
                      for i, r in points]
            shift += 3
            legend += 16
            parts.append(f'<circle cx="{width - right + 10}" cy="{legend}" r="3" fill="{fill}" stroke="{colour}"/>'
                         f'<text x="{width - right + 18}" y="{legend + 4}">{BUILD_TITLES[build_name].split()[0]}, {label}</text>')
    parts.append(f'<text x="{(left + width - right) / 2}" y="{height - 8}" text-anchor="middle">'
                 f'round (counted rounds, in order)</text>')
    parts.append(f'<text x="12" y="{top + (height - top - bottom) / 2}" text-anchor="middle" '
                 f'transform="rotate(-90 12 {top + (height - top - bottom) / 2})">helper / floor, CPU</text>')
    return "\n".join(parts + ["</svg>"]) + "\n"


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


LOOKS_RUNS = 3  # of each program, alternating
# Runs more of a program that was never seen from its first frame (its show came while the
# probe waited for its turn on a busy machine), up to this many in all.
LOOKS_MOST_RUNS = 6


def check_looks(programs, pairs, settings):
    """Each pair's two programs show the same looks under each setting (dpi, styles on);
    returns lines for the report and whether all were the same."""
    lines, all_same = [], True
    for number, (label, first, second) in enumerate(pairs):
        for dpi, styles in settings:
            # One folder per pair: the shots of one pair's runs stay beside another's.
            where = f"bench/looks/{label.split()[0]}-{number}-{dpi}-{'on' if styles else 'off'}"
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


def beside(report_path, ending):
    """The file beside the report whose name ends in `ending` instead of ".md"."""
    return report_path.with_name(report_path.stem + ending)


def save_runs(data, path):
    """Writes the runs and what the report needs besides them, for --from: JSON, a run a line."""
    head = json.dumps({key: value for key, value in data.items() if key != "runs"}, indent=1)
    runs = ",\n".join(json.dumps(run) for run in data.get("runs", []))
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(f'{head[:-2]},\n "runs": [\n{runs}\n ]\n}}\n')


def write_report(data, output):
    """Writes the report (keeping its hand-written part) and its plot; returns the text."""
    plot_path = beside(output, "-cpu.svg")
    text = report(data, plot_path.name) + "\n" + kept_part(output)
    output.parent.mkdir(parents=True, exist_ok=True)
    plot_path.write_text(plot(data))
    output.write_text(text)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=DEFAULT_ROUNDS,
                        help=f"rounds (default {DEFAULT_ROUNDS}; docs/benchmark.md says how many a verdict needs)")
    parser.add_argument("--no-build", action="store_true",
                        help="use the programs as built, without scripts/build.sh first")
    parser.add_argument("--output", type=Path, default=ROOT / "docs" / "benchmark.md")
    parser.add_argument("--cpu-only", action="store_true", help="only the CPU runs: no probe or memory runs")
    parser.add_argument("--note", default="", help="a line for the report's head, kept with the runs "
                                                   "(say, that the machine was not quiet)")
    parser.add_argument("--from", dest="runs_file", type=Path, metavar="FILE",
                        help="make the report and its plot again from FILE's runs alone, without Wine")
    parser.add_argument("--looks-only", action="store_true",
                        help="only check that the floors show what the helper shows")
    parser.add_argument("--compare-looks", type=Path, metavar="DIR",
                        help="only hold DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe to "
                             "the helpers' looks at 96 and 144 DPI, visual styles on and off")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("at least one round")
    if options.runs_file:
        data = json.loads(options.runs_file.read_text())
        print(write_report(data, options.output))
        return 0

    with harness.session(build=not options.no_build) as programs:
        builds = list(programs.builds.values())
        if options.compare_looks:
            pairs = [(f"{build.name} helper against {options.compare_looks / build.name}",
                      (build.helper, None), (options.compare_looks / build.name / "Reiniciar.exe", None))
                     for build in builds]
            _, same = check_looks(programs, pairs, [(96, True), (96, False), (144, True), (144, False)])
            return 0 if same else 1
        looks_lines, same = [], True
        if not options.cpu_only:
            pairs = [(f"{build.name} helper against the {kind}floor", (build.helper, None), (floor, harness.FLOOR_CLASS))
                     for build in builds for kind, floor in (("", build.floor), ("CPU ", build.cpu_floor))]
            looks_lines, same = check_looks(programs, pairs, [(96, True)])
            if options.looks_only:
                return 0 if same else 1
        runs_path = beside(options.output, "-runs.json")
        data = {"machine": machine_facts(), "note": options.note, "rounds": options.rounds,
                "cpu_only": options.cpu_only, "load": [load_average(), ""], "looks": looks_lines,
                "sizes": {build.name: {"helper": build.helper.stat().st_size, "floor": build.floor.stat().st_size,
                                       "cpu_floor": build.cpu_floor.stat().st_size}
                          for build in builds},
                "floors": {"cpu": builds[0].cpu_floor.name, "other": builds[0].floor.name},
                "runs_file": runs_path.name}

        def save(runs, problems):
            data.update(runs=runs, problems=problems, load=[data["load"][0], load_average()])
            save_runs(data, runs_path)

        run_rounds(programs, options.rounds, options.cpu_only, save)
    if not same:
        data["problems"].append("a floor did not show what the helper shows (see above)")
        save_runs(data, runs_path)
    problems = data["problems"]
    print(write_report(data, options.output))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
