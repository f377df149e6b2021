"""The benchmark's judgement, on made-up rounds: no Wine, no timing.

A target must hold by both estimators, a timed run must have done its job for its round to
count, the programs take turns at going first and a drift within a round weighs on both alike,
what a run cost the session's servers is what they spent between the readings, and a
process's memory is read from Linux until it ends.
"""

import contextlib
import dataclasses
import io
import os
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
                verdict = bench.ratio_verdict(pairs_of(helper, floor), 1.05)
                if helper:  # the case is what it says it is
                    self.assertEqual(verdict.per_pair <= 1.05, per_pair_within, verdict)
                    self.assertEqual(verdict.of_medians <= 1.05, of_medians_within, verdict)
                self.assertIs(verdict.holds, holds, verdict)

    def test_a_tolerance_holds_only_when_both_estimators_are_within_it(self):
        # (what, helper's values, floor's values, median of differences within, difference
        # of medians within, holds), ms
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
                verdict = bench.tolerance_verdict(pairs_of(helper, floor), 50)
                self.assertEqual(abs(verdict.per_pair) <= 50, per_pair_within, verdict)
                self.assertEqual(abs(verdict.of_medians) <= 50, of_medians_within, verdict)
                self.assertIs(verdict.holds, holds, verdict)


def timed(status=0, elapsed=6.2):
    return harness.TimedRun(status, elapsed, 0.15, 0.05, 19000, dict.fromkeys(harness.SERVER_PARTS, 10.0))


def two_runs(**second):
    """A program's timed runs in a round: the first as it should be, the second as given."""
    return [timed(), timed(**second)]


def seen(status=0, launches=1):
    return SimpleNamespace(status=status, timed_out=False, shown=1000.0, launches=[object()] * launches)


class Rounds(unittest.TestCase):
    def test_a_round_counts_only_when_each_run_did_its_job(self):
        good = bench.Round(seen(), [], two_runs())
        cases = [
            ("every run as it should be", good, None),
            # The slowest seen: the emulated i686 build on this machine at a load average of 8-10.
            ("a slow run on a busy emulating machine", bench.Round(seen(), [], two_runs(elapsed=8.6)), None),
            ("a timed run that ended before its job's five seconds", bench.Round(seen(), [], two_runs(elapsed=4.9)),
             "timed run lasted 4.90 s"),
            ("a timed run far longer than its job", bench.Round(seen(), [], two_runs(elapsed=40.0)),
             "timed run lasted 40.00 s"),
            ("a timed run that failed", bench.Round(seen(), [], two_runs(status=1)), "status 1"),
            ("a timed run that crashed", bench.Round(seen(), [], two_runs(status=5, elapsed=6.0)), "status 5"),
            ("a probe run that failed", bench.Round(seen(status=1), [], two_runs()), "status 1"),
            ("a probe run that started the main application twice", bench.Round(seen(launches=2), [], two_runs()),
             "2 starts"),
            ("a probe run that left a process behind", bench.Round(seen(), ["123: stand-in"], two_runs()),
             "left behind"),
        ]
        for what, floor_round, expected in cases:
            # Each of the two timed runs is checked: the case's run second, then first.
            for wrong_run, timed_runs in (("second", floor_round.timed), ("first", floor_round.timed[::-1])):
                with self.subTest(what, wrong_run=wrong_run):
                    problems = bench.round_problems({"helper": good,
                                                     "floor": dataclasses.replace(floor_round, timed=timed_runs)})
                    if expected is None:
                        self.assertEqual(problems, [])
                    else:
                        self.assertEqual(len(problems), 1, problems)
                        self.assertIn("floor: ", problems[0])
                        self.assertIn(expected, problems[0])

    def test_a_round_with_a_wrong_run_is_left_out_and_named(self):
        measured = bench.Measured({"win32": bench.BuildRuns()}, [], "")
        good = bench.Round(seen(), [], two_runs())
        early = bench.Round(seen(), [], two_runs(elapsed=3.1))
        self.assertTrue(bench.record_round(measured, "win32", 1, {"helper": good, "floor": good}))
        self.assertFalse(bench.record_round(measured, "win32", 2, {"floor": good, "helper": early}))
        self.assertEqual((len(measured.runs["win32"].helper), len(measured.runs["win32"].floor)), (1, 1))
        self.assertEqual(measured.problems, ["round 2, win32: helper: timed run lasted 3.10 s, not 5 to 20 s"])

    def test_a_drift_within_a_round_weighs_on_both_programs_alike(self):
        # The machine gets slower by a tenth a run through the round; both programs cost 1 s.
        for index in (1, 2):
            with self.subTest(order=bench.abba(index)):
                sequence = bench.timed_order(bench.abba(index))
                runs = {"helper": [], "floor": []}
                for position, name in enumerate(sequence):
                    runs[name].append(harness.TimedRun(0, 6.2, 1.0 + 0.1 * position, 0.0, 19000,
                                                       dict.fromkeys(harness.SERVER_PARTS, 0.0)))
                whole = {name: bench.timed_mean(bench.Round(seen(), [], runs[name]), lambda run: run.whole_ms)
                         for name in runs}
                self.assertEqual([len(r) for r in runs.values()], [2, 2])
                self.assertAlmostEqual(whole["helper"], whole["floor"])

    def test_the_rounds_give_each_program_the_mean_of_its_timed_runs(self):
        # The rounds as the benchmark runs them, with made-up runs on a machine that gets
        # slower by a tenth of a run with each timed run and holds a little more each time:
        # both programs cost the same in every round, in the report's reading and in the
        # progress line, and no two timed runs share a working folder.
        build = SimpleNamespace(name="win32", helper=Path("helper.exe"), floor=Path("floor.exe"), loader="wine")
        folders, runs = [], []

        def fresh_folder(programs, name):
            folders.append(name)
            return Path(name)

        def timed_run(programs, loader, program, folder):
            runs.append(harness.TimedRun(0, 6.2, 1.0 + 0.1 * len(runs), 0.0, 19000 + len(runs),
                                         dict.fromkeys(harness.SERVER_PARTS, 0.0)))
            return runs[-1]

        progress = io.StringIO()
        with mock.patch.object(harness, "fresh_folder", fresh_folder), \
                mock.patch.object(harness, "timed_run", timed_run), \
                mock.patch.object(bench, "probe_run", lambda *_: (seen(), [])), \
                mock.patch.object(bench, "memory_run", lambda *_: harness.UnixMemory(0, True, 24000, 10880)), \
                contextlib.redirect_stdout(progress):
            measured = bench.run_rounds(SimpleNamespace(builds={"win32": build}), 2)
        self.assertEqual((measured.problems, len(runs)), ([], 8))
        self.assertEqual(len(set(folders)), len(folders), folders)
        helper, floor = measured.runs["win32"].helper, measured.runs["win32"].floor
        self.assertEqual((len(helper), len(floor)), (2, 2))
        for index, pair in enumerate(zip(helper, floor), 1):
            with self.subTest(order=bench.abba(index)):
                for name in (bench.WHOLE_CPU, bench.OWN_CPU):
                    reader = bench.MEASURES_BY_NAME[name]
                    self.assertAlmostEqual(reader(pair[0]), reader(pair[1]))
                # The peak resident size is the larger of the program's two runs: the later.
                self.assertEqual([bench.MEASURES_BY_NAME[bench.WAIT4_RESIDENT](r) for r in pair],
                                 [r.timed[1].max_rss_kib for r in pair])
        lines = progress.getvalue().splitlines()
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertRegex(line, r"= 1\.000, own .* = 1\.000$")

    def test_each_program_goes_first_in_turn(self):
        orders = [bench.abba(index) for index in range(1, bench.DEFAULT_ROUNDS + 1)]
        self.assertGreaterEqual(len(orders), 10)
        self.assertEqual(orders[:2], [("helper", "floor"), ("floor", "helper")])
        self.assertEqual(orders.count(("helper", "floor")), orders.count(("floor", "helper")))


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


def measured_round(whole_ms, relaunch_ms=5040.0, private_kib=5500, pagefile_kib=5500, emulated=False):
    """A round of one program whose timed run cost `whole_ms` in all, a quarter of it in the
    wineserver, and whose memory run read `private_kib` at its peak."""
    servers = {"wineserver": whole_ms / 4, "X server": 0.0, "Wine's services": 0.0}
    run = harness.TimedRun(0, 6.2, whole_ms * 0.75 / 1000, 0.0, 19000, servers)
    observed = SimpleNamespace(status=0, timed_out=False, start=0.0, shown=200.0, exited=5220.0,
                               exit_seen=None, full_alpha=1400.0, cpu_after=300.0, cpu_running=290.0,
                               peak_working_set=22 << 20, peak_pagefile=pagefile_kib << 10,
                               launches=[SimpleNamespace(start=200.0 + relaunch_ms)])
    return bench.Round(observed, [], [run, run], harness.UnixMemory(0, emulated, 20000, private_kib))


def report_rows(helper_rounds, floor_rounds, name="win64"):
    """The report's rows of one build, by measure."""
    runs = bench.BuildRuns(helper_rounds, floor_rounds)
    with tempfile.TemporaryDirectory() as folder:
        programs = [Path(folder) / name for name in ("helper.exe", "floor.exe")]
        for program in programs:
            program.write_bytes(b"MZ" * 100)
        rows = bench.build_rows(SimpleNamespace(name=name, helper=programs[0], floor=programs[1]), runs)
    return {row[0]: row for row in rows}


class Report(unittest.TestCase):
    def test_the_report_judges_whole_machine_cpu_by_both_estimators(self):
        # The first case of the verdict's table: the median of the ratios is within, the
        # ratio of the medians is not.
        helper, floor = [100, 100, 130, 130, 130], [100, 100, 130, 95, 95]
        rows = report_rows([measured_round(ms) for ms in helper], [measured_round(ms) for ms in floor])
        whole = rows[bench.WHOLE_CPU]
        self.assertEqual((whole[3], whole[4], whole[6]), ("1.000 (1.000-1.368)", "1.300", "**missed**"))
        own = rows[bench.OWN_CPU]
        self.assertEqual((own[5], own[6]), ("", ""))  # the target is the whole machine's
        self.assertEqual(rows[bench.RELAUNCH][6], "met (+0 ms a pair, +0 ms between medians)")

    def test_memory_read_from_linux_is_judged_in_the_row_of_its_kind_of_run(self):
        # The probe read the floor's peak low (its last moments fell between two samples);
        # the memory run read both. Native runs give the 1 ms row, emulated ones the rows
        # below 4 GiB, never the other kind's.
        rows = report_rows([measured_round(300, private_kib=5550, pagefile_kib=5550)] * 3,
                           [measured_round(300, private_kib=5510, pagefile_kib=5370)] * 3)
        self.assertEqual(rows[bench.NATIVE_PRIVATE][4:7], ("1.007", "<= 1.02", "met"))
        self.assertTrue(rows[bench.PROBE_PRIVATE][6].startswith("**missed** (read every 10 ms"))
        self.assertEqual(rows[bench.PROBE_WORKING_SET][6], "met")  # the kernel's own peak: nothing missed
        self.assertNotIn(bench.GUEST_PRIVATE, rows)
        emulated = report_rows([measured_round(300, private_kib=10880, emulated=True)] * 3,
                               [measured_round(300, private_kib=10300, emulated=True)] * 3, "win32")
        self.assertEqual(emulated[bench.GUEST_PRIVATE][4:7], ("1.056", "<= 1.02", "**missed**"))
        self.assertNotIn(bench.NATIVE_PRIVATE, emulated)
        self.assertEqual(emulated[bench.PROBE_PRIVATE][6], "met (counts the emulator's own heap: see the rows without it)")


    def test_the_hand_written_part_is_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            report = Path(folder) / "benchmark.md"
            self.assertEqual(bench.kept_part(report), bench.KEPT_MARKER + "\n")
            report.write_text(f"# old figures\n\n{bench.KEPT_MARKER}\n## By hand\n\nkept\n")
            self.assertEqual(bench.kept_part(report), f"{bench.KEPT_MARKER}\n## By hand\n\nkept\n")


if __name__ == "__main__":
    unittest.main()
