"""The benchmark's judgement, on made-up rounds: no Wine, no timing.

A target must hold by both estimators (and for CPU, with a 90 % interval narrow enough to
decide), a run must have done its job for its round to count, the programs take turns at
going first and a drift within a round weighs on both alike, every run is kept and the report
is made again from the kept runs alone, what a run cost the session's servers is what they
spent between the readings, and a process's memory is read from Linux until it ends.
"""

import contextlib
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))

import bench  # noqa: E402
import harness  # noqa: E402


def pairs_of(helper, floor):
    return list(zip(helper, floor))


def scattered(ratio, count, scatter, seed=1):
    """`count` pairs whose helper costs `ratio` times the floor, each run off by `scatter`
    (a relative standard deviation), as a machine's CPU time scatters."""
    chooser = random.Random(seed)
    return [(170 * ratio * chooser.gauss(1, scatter), 170 * chooser.gauss(1, scatter)) for _ in range(count)]


class Verdict(unittest.TestCase):
    def test_a_target_holds_only_when_both_estimators_are_within_it(self):
        # (what, helper's values, floor's values a round, median of ratios within, ratio of
        # medians within, holds)
        cases = [
            # Most pairs equal, but the helper's slow runs fell with the floor's slow ones:
            # the median of the ratios says 1.00, the medians are 130 against 100.
            ("median of ratios within, ratio of medians not",
             [100, 100, 130, 130, 130], [100, 100, 130, 95, 95], True, False, False),
            # Most pairs 9-11 % apart, the medians 100 against 110.
            ("ratio of medians within, median of ratios not",
             [100, 110, 120, 90, 95], [90, 100, 110, 120, 130], False, True, False),
            ("both within", [102, 104, 101, 103, 105], [100, 100, 100, 100, 101], True, True, True),
            ("both beyond", [110, 112, 111], [100, 100, 100], False, False, False),
            ("no pairs", [], [], False, False, False),
        ]
        for what, helper, floor, per_pair_within, of_medians_within, holds in cases:
            with self.subTest(what):
                verdict = bench.Verdict(pairs_of(helper, floor), 1.05)
                if helper:  # the case is what it says it is
                    self.assertEqual(verdict.per_pair <= 1.05, per_pair_within, verdict)
                    self.assertEqual(verdict.of_medians <= 1.05, of_medians_within, verdict)
                self.assertIs(verdict.holds, holds, verdict)

    def test_cpu_is_met_only_when_the_interval_is_narrow_enough_to_decide(self):
        # (what, pairs, emulated, outcome): CPU's target, 1.05 with the interval under 1.10.
        cases = [
            ("within, 30 pairs of a quiet machine", scattered(1.00, 30, 0.04), False, "met"),
            # The same programs, as few and as scattered as the earliest native runs: the
            # points fall within, but the interval reaches past 1.10.
            ("within, 10 pairs scattered by 12 %", scattered(1.00, 10, 0.12, seed=3), False, "undecided"),
            ("beyond, 30 pairs", scattered(1.13, 30, 0.04), False, "missed"),
            ("beyond, a few pairs", scattered(1.13, 6, 0.12), False, "missed"),
            # Under emulation the emulator's cost is on both sides: figures, no verdict.
            ("within, emulated", scattered(1.00, 30, 0.04), True, "no verdict"),
            ("beyond, emulated", scattered(1.13, 30, 0.04), True, "no verdict"),
        ]
        for what, pairs, emulated, outcome in cases:
            with self.subTest(what):
                verdict = bench.Verdict(pairs, bench.CPU_RATIO, bench.CPU_INTERVAL_TOP, emulated)
                self.assertEqual(verdict.outcome, outcome, verdict)
                for point, (low, high) in zip((verdict.per_pair, verdict.of_medians), verdict.intervals):
                    self.assertLessEqual(low, point, verdict)
                    self.assertLessEqual(point, high, verdict)

    def test_the_interval_is_over_the_pairs_and_narrows_with_more_of_them(self):
        pairs = scattered(1.03, 30, 0.08)
        intervals, needed = bench.interval_by_pairs(pairs)
        # At the pairs it says are needed, both tops lie within 0.05 of their points.
        top = max(bench.bootstrap(pairs, estimator)[1] - estimator(pairs)
                  for estimator in (bench.median_of_ratios, bench.ratio_of_medians))
        self.assertLessEqual(top * (30 / needed) ** 0.5, bench.CPU_INTERVAL_TOP - bench.CPU_RATIO)
        self.assertGreater(top * (30 / (needed - 1)) ** 0.5, bench.CPU_INTERVAL_TOP - bench.CPU_RATIO)
        self.assertEqual([size for size, _, _ in intervals], list(bench.PAIRS_PLANNED))
        for estimator in (1, 2):
            widths = [interval[estimator][1] - interval[estimator][0] for interval in intervals]
            self.assertEqual(widths, sorted(widths, reverse=True), widths)
            self.assertLess(widths[-1], widths[0] / 2, widths)  # 60 pairs against 10
        # The same pairs give the same interval: a report made again from its runs agrees.
        self.assertEqual(bench.bootstrap(pairs, bench.median_of_ratios), bench.bootstrap(pairs, bench.median_of_ratios))
        # Pairs stay pairs: helper and floor are drawn together. Where the two programs swing
        # together (a slow run of one with a slow run of the other), the two medians of every
        # draw are the same; drawn apart, they would differ by a third.
        together = [(100 * s, 100 * s) for s in (0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3) * 4]
        self.assertEqual(bench.bootstrap(together, bench.ratio_of_medians), (1.0, 1.0))

    def test_a_tolerance_holds_only_when_both_estimators_are_within_it(self):
        # (what, helper's values, floor's values, median of differences within, difference
        # of medians within, holds), ms, against +/- 50 ms
        cases = [
            ("median of differences within, difference of medians not",
             [5000, 5000, 5100, 5100, 5100], [5000, 5000, 5100, 5030, 5030], True, False, False),
            ("difference of medians within, median of differences not",
             [5060, 5070, 5080, 5000, 5010], [5000, 5010, 5020, 5070, 5080], False, True, False),
            ("both within, the helper late", [5040, 5045, 5030], [5000, 5000, 5000], True, True, True),
            ("both within, the helper early", [4960, 4955, 4970], [5000, 5000, 5000], True, True, True),
            ("both beyond, the helper early", [4940, 4930, 4920], [5000, 5000, 5000], False, False, False),
        ]
        for what, helper, floor, per_pair_within, of_medians_within, holds in cases:
            with self.subTest(what):
                per_pair, of_medians, verdict = bench.tolerance_verdict(pairs_of(helper, floor), 50)
                self.assertEqual(abs(per_pair) <= 50, per_pair_within)
                self.assertEqual(abs(of_medians) <= 50, of_medians_within)
                self.assertIs(verdict, holds)


def timed(status=0, elapsed=6.2, cpu_s=0.2, rss=19000):
    return harness.TimedRun(status, elapsed, cpu_s, 0.0, rss, dict.fromkeys(harness.SERVER_PARTS, 10.0))


def seen(status=0, launches=1, start=0.0):
    return SimpleNamespace(status=status, timed_out=False, start=start, shown=start + 200.0, exited=start + 5220.0,
                           exit_seen=None, full_alpha=start + 1400.0, cpu_after=300.0, cpu_running=290.0,
                           peak_working_set=22 << 20, peak_pagefile=5500 << 10, main_application="stand_in.exe",
                           launches=[SimpleNamespace(start=start + 5245.0)] * launches)


def record(program, run, starts=1, left=(), **values):
    """A run's record as the benchmark keeps it; `values` go to the made-up run."""
    made = {"build": "win64", "round": 1, "program": program, "run": run, "position": 1}
    if run in (bench.TIMED, bench.TIMED_MAIN):
        made.update(bench.timed_record(timed(**values)))
    elif run == bench.PROBE:
        made.update(bench.probe_record(seen(**values), list(left)))
    else:
        made.update(bench.memory_record(harness.UnixMemory(values.get("status", 0), False, None, 5550)))
    made.update({"starts": made.get("starts", starts), "left": list(left)})
    return made


def round_of(program, run=None, **wrong):
    """One program's records of a round, all as they should be but the first of kind `run`."""
    kinds = (bench.PROBE, bench.TIMED, bench.TIMED, bench.TIMED_MAIN, bench.TIMED_MAIN, bench.MEMORY)
    return [record(program, kind, **(wrong if kind == run and kinds.index(kind) == position else {}))
            for position, kind in enumerate(kinds)]


class Rounds(unittest.TestCase):
    def test_a_round_counts_only_when_each_run_did_its_job(self):
        # (what, the wrong run's kind, what is wrong with it, expected problem or None)
        cases = [
            ("every run as it should be", None, {}, None),
            # The slowest seen: the emulated i686 build on an emulating machine at a load average of 8-10.
            ("a slow run on a busy emulating machine", bench.TIMED, {"elapsed": 8.6}, None),
            ("a timed run that ended before its job's five seconds", bench.TIMED, {"elapsed": 4.9},
             "timed run lasted 4.90 s"),
            ("a timed run far longer than its job", bench.TIMED, {"elapsed": 40.0}, "timed run lasted 40.00 s"),
            ("a timed run that failed", bench.TIMED, {"status": 1}, "status 1"),
            ("a timed run with the main application that crashed", bench.TIMED_MAIN, {"status": 5}, "status 5"),
            ("a timed run that did not start the main application", bench.TIMED_MAIN, {"starts": 0},
             "0 starts of the main application"),
            ("a timed run that left the main application running", bench.TIMED_MAIN, {"left": ["123: stand-in"]},
             "left behind"),
            ("a probe run that failed", bench.PROBE, {"status": 1}, "status 1"),
            ("a probe run that started the main application twice", bench.PROBE, {"launches": 2}, "2 starts"),
            ("a probe run that left a process behind", bench.PROBE, {"left": ["123: stand-in"]}, "left behind"),
            ("a memory run that failed", bench.MEMORY, {"status": 3}, "status 3"),
            ("a memory run that did not start the main application", bench.MEMORY, {"starts": 0}, "0 starts"),
        ]
        for what, run, wrong, expected in cases:
            with self.subTest(what):
                problems = bench.round_problems(round_of("helper") + round_of("floor", run, **wrong))
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn("floor: ", problems[0])
                    self.assertIn(expected, problems[0])

    def test_a_drift_within_a_round_weighs_on_both_programs_alike(self):
        # The machine gets slower by a tenth a run through the round; both programs cost 1 s.
        for index in (1, 2):
            with self.subTest(order=bench.abba(index)):
                records = [dict(record(name, bench.TIMED, cpu_s=1.0 + 0.1 * position), position=position)
                           for position, name in enumerate(bench.timed_order(bench.abba(index)))]
                values = {name: bench.program_values([r for r in records if r["program"] == name])
                          for name in bench.PROGRAMS}
                self.assertEqual([len([r for r in records if r["program"] == name]) for name in bench.PROGRAMS], [2, 2])
                self.assertAlmostEqual(values["helper"]["whole_ms"], values["floor"]["whole_ms"])

    def test_each_program_goes_first_in_turn(self):
        orders = [bench.abba(index) for index in range(1, bench.DEFAULT_ROUNDS + 1)]
        self.assertGreaterEqual(len(orders), 10)
        self.assertEqual(orders[:2], [("helper", "floor"), ("floor", "helper")])
        self.assertEqual(orders.count(("helper", "floor")), orders.count(("floor", "helper")))


class Benchmark:
    """The rounds as the benchmark runs them, with made-up runs: each timed run costs a tenth
    of a run more than the last (a machine that gets slower) and holds a little more; the
    helper's probe run of `wrong_round` ends with status 1."""

    def __init__(self, wrong_round=None):
        self.folders, self.timed, self.wrong_round, self.index = [], [], wrong_round, 0
        self.ran = []  # (kind of run, program file) in the order they ran

    def fresh_folder(self, programs, name):
        self.folders.append(name)
        self.index = int(name.split("-")[-2])
        folder = Path(self.scratch) / name
        folder.mkdir(parents=True)
        return folder

    def timed_run(self, programs, loader, program, folder):
        self.ran.append(("timed", Path(program).name))
        if (Path(folder) / harness.MAIN_APPLICATION_FILE).exists():
            (Path(folder) / harness.LAUNCH_RECORD_FILE).write_text("started\n")
        self.timed.append(timed(cpu_s=1.0 + 0.1 * len(self.timed), rss=19000 + len(self.timed)))
        return self.timed[-1]

    def watch(self, programs, program, folder, **_):
        self.ran.append(("probe", Path(program).name))
        return seen(status=1 if self.index == self.wrong_round and "helper" in str(program) else 0)

    def memory_run(self, programs, build, program, folder, emulated):
        self.ran.append(("memory", Path(program).name))
        (Path(folder) / harness.LAUNCH_RECORD_FILE).write_text("started\n")
        return harness.UnixMemory(0, emulated, None, 5550 if "helper" in str(program) else 5500)

    def run(self, rounds, cpu_only=False, after_round=None):
        build = SimpleNamespace(name="win64", helper=Path("helper.exe"), floor=Path("floor.exe"),
                                cpu_floor=Path("floor_cpu.exe"), loader="wine")
        stand_in = Path(tempfile.mkdtemp()) / "stand_in.exe"
        stand_in.write_bytes(b"MZ")
        progress = io.StringIO()
        with tempfile.TemporaryDirectory() as self.scratch, \
                mock.patch.object(harness, "fresh_folder", self.fresh_folder), \
                mock.patch.object(harness, "timed_run", self.timed_run), \
                mock.patch.object(harness, "watch", self.watch), \
                mock.patch.object(harness, "memory_run", self.memory_run), \
                mock.patch.object(harness, "wait_until_no_process_left", lambda *_: []), \
                contextlib.redirect_stdout(progress):
            records, problems = bench.run_rounds(SimpleNamespace(builds={"win64": build}, stand_in=stand_in),
                                                 rounds, cpu_only, after_round)
        return records, problems, progress.getvalue().splitlines()


class RoundsAsRun(unittest.TestCase):
    def test_the_rounds_give_each_program_the_mean_of_its_timed_runs(self):
        # Both programs cost the same in every round, in the report's reading and in the
        # progress line, and no two runs share a working folder.
        bench_ = Benchmark()
        records, problems, lines = bench_.run(2)
        self.assertEqual((problems, len(bench_.timed)), ([], 16))
        self.assertEqual(len(set(bench_.folders)), len(bench_.folders), bench_.folders)
        pairs = bench.pairs_by_build(records)["win64"]
        self.assertEqual(len(pairs), 2)
        for index, (helper, floor) in enumerate(pairs, 1):
            with self.subTest(order=bench.abba(index)):
                for key in ("whole_ms", "own_ms", "main_whole_ms", "main_own_ms"):
                    self.assertAlmostEqual(helper[key], floor[key])
                # The peak resident size is the larger of the program's two runs: the later.
                positions = {name: [r["max_rss_kib"] for r in records if r["round"] == index
                                    and r["program"] == name and r["run"] == bench.TIMED] for name in bench.PROGRAMS}
                self.assertEqual([helper["max_rss_kib"], floor["max_rss_kib"]],
                                 [positions["helper"][1], positions["floor"][1]])
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, r"without .* = 1\.000, with the main application .* = 1\.000$")

    def test_every_run_is_kept_with_its_build_round_program_and_order(self):
        records, _, _ = Benchmark().run(2)
        for index in (1, 2):
            with self.subTest(round=index):
                order = bench.abba(index)
                this_round = [r for r in records if r["round"] == index]
                self.assertEqual([r["position"] for r in this_round], list(range(1, 13)))
                self.assertEqual([(r["run"], r["program"]) for r in this_round],
                                 [(bench.PROBE, name) for name in order]
                                 + [(bench.TIMED, name) for name in bench.timed_order(order)]
                                 + [(bench.TIMED_MAIN, name) for name in bench.timed_order(order)]
                                 + [(bench.MEMORY, name) for name in order])
                self.assertTrue(all(r["build"] == "win64" and r["counted"] for r in this_round))
        cpu_only, _, _ = Benchmark().run(1, cpu_only=True)
        self.assertEqual({r["run"] for r in cpu_only}, {bench.TIMED, bench.TIMED_MAIN})

    def test_cpu_is_held_to_the_floor_least_for_cpu_and_the_rest_to_the_one_least_for_memory(self):
        bench_ = Benchmark()
        bench_.run(2)
        self.assertEqual(sorted(set(bench_.ran)),
                         [("memory", "floor.exe"), ("memory", "helper.exe"), ("probe", "floor.exe"),
                          ("probe", "helper.exe"), ("timed", "floor_cpu.exe"), ("timed", "helper.exe")])

    def test_the_runs_so_far_are_handed_on_after_each_round(self):
        saved = []
        bench_ = Benchmark()
        bench_.run(2, after_round=lambda records, problems: saved.append((len(records), list(problems))))
        self.assertEqual(saved, [(12, []), (24, [])])

    def test_a_round_with_a_wrong_run_is_kept_but_not_counted_and_named(self):
        records, problems, lines = Benchmark(wrong_round=2).run(3)
        self.assertEqual(problems, ["round 2, win64: helper: probe run ended with status 1"])
        self.assertEqual({r["round"] for r in records if not r["counted"]}, {2})
        self.assertEqual(len([r for r in records if r["round"] == 2]), 12)  # all its runs kept
        self.assertEqual(len(bench.pairs_by_build(records)["win64"]), 2)
        self.assertIn("left out", lines[1])


class Servers(unittest.TestCase):
    def test_a_run_costs_what_the_session_spent_between_the_readings(self):
        before = {(10, 1): ("wineserver", 500.0), (11, 1): ("X server", 900.0),
                  (12, 1): ("Wine's services", 40.0), (13, 1): ("Wine's services", 7.0)}
        after = {(10, 1): ("wineserver", 530.0), (11, 1): ("X server", 925.0),
                 (12, 1): ("Wine's services", 41.0),
                 (13, 2): ("Wine's services", 3.0),  # the pid again, another process: all of it
                 (14, 5): ("Wine's services", 2.0)}  # started meanwhile: all of it
        self.assertEqual(harness.servers_cost(before, after),
                         {"wineserver": 30.0, "X server": 25.0, "Wine's services": 6.0})
        run = harness.TimedRun(0, 6.0, 0.1, 0.05, 0, harness.servers_cost(before, after))
        self.assertAlmostEqual(run.whole_ms, 150.0 + 61.0)

    def test_what_the_session_spends_at_rest_is_not_the_run_s(self):
        # Wine's services are read in 10 ms ticks: one tick at rest is no rate to go by.
        at_rest = {"wineserver": 2.0, "X server": 0.0, "Wine's services": 10.0}  # in 0.5 s
        spent = {"wineserver": 60.0, "X server": 25.0, "Wine's services": 10.0}  # in 6.5 s
        self.assertEqual(harness.run_cost(at_rest, 0.5, spent, 6.5),
                         {"wineserver": 34.0, "X server": 25.0, "Wine's services": 10.0})


class UnixMemoryReading(unittest.TestCase):
    def test_anonymous_memory_is_read_until_the_process_lets_go_of_it(self):
        resident, private = harness.native_memory(os.getpid())
        self.assertEqual(resident, 0)  # not read natively
        self.assertGreater(private, 0)
        # An ended process not yet reaped (as memory_run's child between its last reading and
        # poll) keeps its status file but no memory: nothing to read, not a zero.
        child = subprocess.Popen(["true"])
        try:
            stat = Path(f"/proc/{child.pid}/stat")
            deadline = time.monotonic() + 10
            while stat.read_text().rsplit(")", 1)[1].split()[0] != "Z":
                self.assertLess(time.monotonic(), deadline, "the child never ended")
                time.sleep(0.01)
            self.assertIsNone(harness.native_memory(child.pid))
        finally:
            child.wait()




def measured_rounds(helper_ms, floor_ms, relaunch=(5045.0, 5045.0), private_kib=(5550, 5510),
                    pagefile_kib=(5550, 5370), emulated=False, build="win64"):
    """The records of the rounds of one build: in round i the helper's timed runs cost
    helper_ms[i] in all (a quarter of it in the wineserver), the floor's floor_ms[i]."""
    records = []
    for index, costs in enumerate(zip(helper_ms, floor_ms), 1):
        for name, ms, relaunch_ms, private, pagefile in zip(bench.PROGRAMS, costs, relaunch, private_kib,
                                                           pagefile_kib):
            common = {"build": build, "round": index, "program": name, "counted": True, "starts": 1, "left": []}
            observed = seen(start=0.0)
            observed.launches = [SimpleNamespace(start=200.0 + relaunch_ms)]
            observed.peak_pagefile = pagefile << 10
            records.append({**common, "run": bench.PROBE, **bench.probe_record(observed, [])})
            servers = {"wineserver": ms / 4, "X server": 0.0, "Wine's services": 0.0}
            run = harness.TimedRun(0, 6.2, ms * 0.75 / 1000, 0.0, 19000, servers)
            records += [{**common, "run": kind, **bench.timed_record(run)} for kind in
                        (bench.TIMED, bench.TIMED, bench.TIMED_MAIN, bench.TIMED_MAIN)]
            records.append({**common, "run": bench.MEMORY, **bench.memory_record(
                harness.UnixMemory(0, emulated, 20000 if emulated else None, private))})
    return records


MACHINE = {"date": "2026-12-14 16:00 UTC", "nproc": "2", "cpu": "test", "kernel": "6", "wine": "wine-8.0",
           "i386": "native"}


def report_rows(records, build="win64", machine=MACHINE):
    """The report's rows of one build, by measure."""
    pairs = bench.pairs_by_build(records)[build]
    return {row[0]: row for row in bench.build_rows(build, pairs, machine, {"helper": 150000, "floor": 30000})}


class Report(unittest.TestCase):
    def test_the_report_judges_whole_machine_cpu_by_both_estimators(self):
        # The first case of the verdict's table: the median of the ratios is within, the
        # ratio of the medians is not; with and without the main application alike.
        helper, floor = [100, 100, 130, 130, 130], [100, 100, 130, 95, 95]
        rows = report_rows(measured_rounds(helper, floor))
        for measure in (bench.WHOLE_CPU, bench.MAIN_WHOLE_CPU):
            with self.subTest(measure):
                row = rows[measure]
                self.assertTrue(row[3].startswith("1.000 (1.000-1.368) ["), row)
                self.assertTrue(row[4].startswith("1.300 ["), row)
                self.assertEqual(row[6], "**missed**")
        own = rows[bench.MEASURES[1][0]]
        self.assertEqual((own[5], own[6]), ("", ""))  # the target is the whole machine's
        self.assertEqual(rows[bench.MEASURES[17][0]][6], "met (+0 ms a pair, +0 ms between medians)")

    def test_relaunch_is_held_to_the_floor_s_within_25_ms(self):
        for helper_ms, outcome in ((5070.0, "met (+25 ms"), (5071.0, "**missed** (+26 ms")):
            with self.subTest(helper_ms=helper_ms):
                rows = report_rows(measured_rounds([100] * 3, [100] * 3, relaunch=(helper_ms, 5045.0)))
                self.assertTrue(rows["Main application started after show (relaunch time)"][6].startswith(outcome))

    def test_the_shipped_build_s_cpu_has_no_verdict_where_its_code_is_emulated(self):
        records = measured_rounds([100] * 5, [100] * 5, build="win32")
        for machine, outcome in ((MACHINE, "met"), (dict(MACHINE, i386="run by qemu-i386"), "no verdict")):
            with self.subTest(machine["i386"]):
                rows = report_rows(records, "win32", machine)
                self.assertTrue(rows[bench.WHOLE_CPU][6].startswith(outcome), rows[bench.WHOLE_CPU])
                self.assertEqual(rows["Peak resident size without the main application, the Wine process (wait4)"][6],
                                 "met")  # memory is judged either way

    def test_memory_read_from_linux_is_judged_in_the_row_of_its_kind_of_run(self):
        # The probe read the floor's peak low (its last moments fell between two samples);
        # the memory run read both. Native runs give the 1 ms row, emulated ones the rows
        # below 4 GiB, never the other kind's.
        native_row = bench.MEASURES[12][0]
        guest_row = bench.MEASURES[14][0]
        probe_row = bench.MEASURES[11][0]
        rows = report_rows(measured_rounds([300] * 3, [300] * 3, private_kib=(5550, 5510), pagefile_kib=(5550, 5370)))
        self.assertEqual(rows[native_row][4].split(" [")[0], "1.007")
        self.assertEqual(rows[native_row][6], "met")
        self.assertTrue(rows[probe_row][6].startswith("**missed** (read every 10 ms"))
        self.assertEqual(rows["Peak working set with the main application (probe)"][6], "met")
        self.assertNotIn(guest_row, rows)
        emulated = report_rows(measured_rounds([300] * 3, [300] * 3, private_kib=(10880, 10300), emulated=True))
        self.assertEqual(emulated[guest_row][4].split(" [")[0], "1.056")
        self.assertEqual(emulated[guest_row][6], "**missed**")
        self.assertNotIn(native_row, emulated)
        self.assertEqual(emulated[probe_row][6], "**missed** (counts the emulator's own heap: see the rows without it)")

    def test_the_report_is_made_again_from_its_runs_alone(self):
        # The rounds as run, written to the file of runs; `--from` that file gives the report
        # and plot of the runs as they were measured.
        records, problems, _ = Benchmark(wrong_round=3).run(4)
        chooser = random.Random(2)
        for run in records:  # runs that scatter, as real ones do
            if "whole_ms" in run:
                run["whole_ms"] *= chooser.uniform(0.9, 1.1)
        data = {"machine": MACHINE, "note": "Machine shared, not quiet.", "rounds": 4, "cpu_only": False, "load": ["0.1", "0.2"], "looks": ["the same"],
                "problems": problems, "sizes": {"win64": {"helper": 150000, "floor": 30000}},
                "runs_file": "benchmark-runs.json", "runs": records}
        with tempfile.TemporaryDirectory() as folder:
            output = Path(folder) / "benchmark.md"
            output.write_text(f"# old figures\n\n{bench.KEPT_MARKER}\n## Method\n\nby hand\n")
            runs = Path(folder) / "benchmark-runs.json"
            bench.save_runs(data, runs)
            self.assertEqual(json.loads(runs.read_text())["runs"], records)  # every run, as measured
            with mock.patch.object(sys, "argv", ["bench.py", "--from", str(runs), "--output", str(output)]), \
                    contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(bench.main(), 0)
            text, plot = output.read_text(), (Path(folder) / "benchmark-cpu.svg").read_text()
        self.assertEqual(text, bench.report(data, "benchmark-cpu.svg") + f"\n{bench.KEPT_MARKER}\n## Method\n\nby hand\n")
        self.assertEqual(plot, bench.plot(data))
        self.assertIn("**Machine shared, not quiet.**", text)
        self.assertIn("Rounds counted: 3.", text)  # the wrong round is kept in the file, not counted
        self.assertIn("round 3, win64: helper: probe run ended with status 1", text)
        self.assertIn("| x86_64 build, with the main application | ", text)
        # One point per counted round and kind of CPU run, the target drawn.
        self.assertEqual(plot.count("<circle") - 2, 2 * 3)  # less the legend's
        self.assertIn("target 1.05", plot)
        # Which floor held which measure, as the file says; a file from before the CPU floor, one.
        self.assertIn("All rows hold the helper to one floor.", text)
        data["floors"] = {"cpu": "floor_cpu.exe", "other": "floor.exe"}
        self.assertIn("The CPU rows hold the helper to the floor least for CPU", bench.report(data, "p.svg"))

    def test_the_hand_written_part_is_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            report = Path(folder) / "benchmark.md"
            self.assertEqual(bench.kept_part(report), bench.KEPT_MARKER + "\n")
            report.write_text(f"# old figures\n\n{bench.KEPT_MARKER}\n## By hand\n\nkept\n")
            self.assertEqual(bench.kept_part(report), f"{bench.KEPT_MARKER}\n## By hand\n\nkept\n")


if __name__ == "__main__":
    unittest.main()
