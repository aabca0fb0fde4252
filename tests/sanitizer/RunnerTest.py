#!/usr/bin/env python3
"""The sanitizer runner's verdicts (tools/sanitize_run.py) on probe programs built for a
sanitizer and run under the project's own options (tests/sanitizer.options): a crash fails
its test in a batch and alone, a crash or a hang at a batch's exit fails the run, a report of
ours fails the test it lands on even when that test skipped itself, and the reports of a
program a test started (the program, or the test program again) reach the runner; beside
each, the ordinary case passes. Also the build's tool runs (tools/sanitizer_reports.py
--run) fail a program that crashes.

    RunnerTest.py --kind thread --source TREE --probe PROGRAM
    RunnerTest.py --kind address --source TREE --probe PROGRAM --child-test PROGRAM --child PROGRAM

Each scenario is a small CTest folder of its own (a CTestTestfile.cmake naming the probe's
cases, the probe programs copied beside it as the build's own), run by the runner as a
sanitized build is.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
# "[    12s] passed   name ..." as the runner prints each test's end; a test run again on its
# own prints again, and its last line holds.
RESULT = re.compile(r"^\[\s*\d+s\] (\S+)\s+(\S+)")


def sanitizer_env(source):
    """The environment of a sanitized run: the options of tests/sanitizer.options, as
    tools/sanitize exports them."""
    env = dict(os.environ)
    with open(os.path.join(source, "tests", "sanitizer.options")) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, value = line.split("=", 1)
            env[name] = value.replace("@SOURCE_DIR@", source)
    return env


class Run:
    def __init__(self, status, output, summary):
        self.status = status
        self.output = output
        self.summary = summary
        self.results = {}
        for line in output.splitlines():
            m = RESULT.match(line)
            if m:
                self.results[m.group(2)] = m.group(1)

    def own_reports(self):
        m = re.search(r"^Sanitizer reports in our code: (\d+)$", self.summary, re.M)
        return int(m.group(1)) if m else -1

    def describe(self):
        return "status %d\n%s" % (self.status, self.output)


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qova-runner-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.probe = self.copy(ARGS.probe, "test_runner_probe")

    def copy(self, program, name):
        target = os.path.join(self.dir, name)
        shutil.copy2(program, target)
        return target

    def run_tests(self, tests, timeout=1800, per_test=120):
        """tests: [(CTest name, program, [arguments], {environment})]; runs them through the
        runner (a test alone given timeout seconds, a batch timeout and per_test seconds for
        each of its tests) and returns its verdict."""
        lines = []
        for name, program, args, env in tests:
            command = " ".join('"%s"' % a for a in [program] + args)
            lines.append("add_test([=[%s]=] %s)" % (name, command))
            props = "WORKING_DIRECTORY \"%s\"" % self.dir
            if env:
                props += " ENVIRONMENT \"%s\"" % ";".join("%s=%s" % kv for kv in sorted(env.items()))
            lines.append("set_tests_properties([=[%s]=] PROPERTIES %s)" % (name, props))
        with open(os.path.join(self.dir, "CTestTestfile.cmake"), "w") as f:
            f.write("\n".join(lines) + "\n")
        logs = os.path.join(self.dir, "logs")
        proc = subprocess.run([sys.executable, os.path.join(ARGS.source, "tools", "sanitize_run.py"), self.dir,
                               "--jobs", "2", "--timeout", str(timeout), "--batch-seconds-per-test", str(per_test),
                               "--logs", logs],
                              env=sanitizer_env(ARGS.source), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace")
        summary_path = os.path.join(logs, "summary.txt")
        summary = ""
        if os.path.exists(summary_path):
            with open(summary_path) as f:
                summary = f.read()
        return Run(proc.returncode, proc.stdout, summary)

    def case(self, name, case, program=None, env=None):
        return (name, program or self.probe, ["--gtest_filter=RunnerProbe." + case], env or {})

    def assert_results(self, run, expected):
        for name, result in expected.items():
            self.assertEqual(run.results.get(name), result, "%s\n%s" % (name, run.describe()))

    def test_an_ordinary_batch_passes(self):
        run = self.run_tests([self.case("probe.Passes", "Passes"), self.case("probe.PassesToo", "PassesToo"),
                              self.case("probe.SkipsItselfWhileALeftWorkerWrites", "SkipsItselfWhileALeftWorkerWrites")])
        self.assertEqual(run.status, 0, run.describe())
        # A test that skips itself in a batch runs again alone, where it passes.
        self.assert_results(run, {"probe.Passes": "passed", "probe.PassesToo": "passed",
                                  "probe.SkipsItselfWhileALeftWorkerWrites": "passed"})
        self.assertEqual(run.own_reports(), 0, run.describe())

    def test_a_crash_fails_its_test_in_a_batch_and_alone(self):
        run = self.run_tests([self.case("probe.Passes", "Passes"),
                              self.case("probe.WritesThroughANullPointer", "WritesThroughANullPointer"),
                              self.case("probe.DividesByZero", "DividesByZero"),
                              # The runtime's other fatal stops: a deadly signal it handles
                              # (SIGBUS), a block larger than it gives, a failed check of its own.
                              self.case("probe.TouchesAMappingPastTheEndOfItsFile", "TouchesAMappingPastTheEndOfItsFile"),
                              self.case("probe.AsksForTooLargeABlock", "AsksForTooLargeABlock"),
                              self.case("probe.FailsACheckOfTheRuntime", "FailsACheckOfTheRuntime"),
                              self.case("probe.PassesToo", "PassesToo"),
                              # Whole-program tests run one per process.
                              self.case("e2e_probe.WritesThroughANullPointer", "WritesThroughANullPointer"),
                              self.case("e2e_probe.DividesByZero", "DividesByZero")])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"probe.Passes": "passed", "probe.PassesToo": "passed"})
        for name in ("probe.WritesThroughANullPointer", "probe.DividesByZero", "probe.TouchesAMappingPastTheEndOfItsFile",
                     "probe.AsksForTooLargeABlock", "probe.FailsACheckOfTheRuntime",
                     "e2e_probe.WritesThroughANullPointer", "e2e_probe.DividesByZero"):
            self.assertIn(run.results.get(name), ("failed", "crashed"), "%s\n%s" % (name, run.describe()))
        self.assertIn("Not passed:", run.summary)

    def test_a_crash_in_a_batch_fails_its_test_though_it_passes_alone(self):
        run = self.run_tests([self.case("probe.Passes", "Passes"),
                              self.case("probe.CrashesOnlyAfterPasses", "CrashesOnlyAfterPasses"),
                              self.case("probe.PassesToo", "PassesToo")])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"probe.Passes": "passed", "probe.CrashesOnlyAfterPasses": "crashed",
                                  "probe.PassesToo": "passed"})
        self.assertRegex(run.summary, r"probe\.CrashesOnlyAfterPasses: crashed in the batch, passed alone, counted crashed")

    def test_a_crash_at_a_batchs_exit_fails_the_run(self):
        run = self.run_tests([self.case("probe.Passes", "Passes"),
                              self.case("probe.PassesButItsFixtureCrashesAtTheExit", "PassesButItsFixtureCrashesAtTheExit")])
        self.assertEqual(run.status, 1, run.describe())
        self.assertRegex(run.summary, r"failed +test_runner_probe\[.*\]\(2\): ended by signal 6 while none of its tests ran")

    def test_a_hang_at_a_batchs_exit_or_between_its_tests_fails_the_run(self):
        # Three batches (their environments differ): one hangs at its exit, one as a suite
        # ends, before the next suite's test, and one in a test that hangs only after another
        # test of its process ran (it passes alone, and stays failed). The probe's tests take
        # milliseconds; the minute is only the time after which a batch counts as hung.
        between = {"QOVA_RUNNER_PROBE_BATCH": "between"}
        in_test = {"QOVA_RUNNER_PROBE_BATCH": "in-a-test"}
        run = self.run_tests([self.case("probe.Passes", "Passes"),
                              self.case("probe.PassesButItsFixtureHangsAtTheExit", "PassesButItsFixtureHangsAtTheExit"),
                              ("probe.HangingSuite.Passes", self.probe,
                               ["--gtest_filter=RunnerProbeHangingSuite.Passes"], between),
                              ("probe.AfterTheHangingSuite.Passes", self.probe,
                               ["--gtest_filter=RunnerProbeAfterTheHangingSuite.Passes"], between),
                              self.case("probe.PassesBeforeAHang", "Passes", env=in_test),
                              self.case("probe.HangsOnlyAfterPasses", "HangsOnlyAfterPasses", env=in_test)],
                             timeout=60, per_test=1)
        self.assertEqual(run.status, 1, run.describe())
        # Each test but the one that hung passed; two batches did not end.
        self.assert_results(run, {"probe.Passes": "passed", "probe.PassesButItsFixtureHangsAtTheExit": "passed",
                                  "probe.HangingSuite.Passes": "passed", "probe.AfterTheHangingSuite.Passes": "passed",
                                  "probe.PassesBeforeAHang": "passed", "probe.HangsOnlyAfterPasses": "timeout"})
        self.assertRegex(run.summary, r"probe\.HangsOnlyAfterPasses: timeout in the batch, passed alone, counted timeout")
        self.assertRegex(run.summary, r"failed +test_runner_probe\[RunnerProbe\.Passes\.\.RunnerProbe\.PassesButItsFixtureHangsAtTheExit\]\(2\): "
                                      r"did not end .* while none of its tests ran")
        self.assertRegex(run.summary, r"failed +test_runner_probe\[RunnerProbeHangingSuite\.Passes\.\..*\]\(2\): "
                                      r"did not end .* while none of its tests ran")

    def test_the_reports_of_a_child_a_test_started_from_its_own_program_reach_the_runner(self):
        # The child races (thread) or loses a block (address) and ends with status 0. The
        # copy has no line tables: the build names its sources relative to its own folder,
        # which this one is not, so the probe's frames name the program instead.
        subprocess.run(["objcopy", "--strip-debug", self.probe], check=True)
        run = self.run_tests([self.case("probe.StartsItselfAgainAsAChildThatEndsWell",
                                        "StartsItselfAgainAsAChildThatEndsWell"),
                              self.case("probe.Passes", "Passes")])
        self.assertEqual(run.status, 0, run.describe())
        self.assert_results(run, {"probe.StartsItselfAgainAsAChildThatEndsWell": "passed", "probe.Passes": "passed"})

        run = self.run_tests([self.case("probe.StartsItselfAgainAsAChildThatEndsWell",
                                        "StartsItselfAgainAsAChildThatEndsWell"),
                              self.case("probe.StartsItselfAgainAsAChildThatEndsWellAfterAReport",
                                        "StartsItselfAgainAsAChildThatEndsWellAfterAReport"),
                              self.case("probe.Passes", "Passes")])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"probe.StartsItselfAgainAsAChildThatEndsWell": "passed",
                                  "probe.StartsItselfAgainAsAChildThatEndsWellAfterAReport": "failed",
                                  "probe.Passes": "passed"})
        self.assertRegex(run.summary, r"report in probe\.StartsItselfAgainAsAChildThatEndsWellAfterAReport .*\n"
                                      r".*(WARNING: ThreadSanitizer: data race|Direct leak of 40 byte)")

    def test_a_batch_that_crashes_before_its_first_test_fails_each(self):
        crash = {"QOVA_RUNNER_PROBE_CRASH_AT_START": "1"}
        run = self.run_tests([self.case("probe.Passes", "Passes", env=crash),
                              self.case("probe.PassesToo", "PassesToo", env=crash)])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"probe.Passes": "failed", "probe.PassesToo": "failed"})

    def test_the_build_fails_a_tool_that_crashes(self):
        tool = [sys.executable, os.path.join(ARGS.source, "tools", "sanitizer_reports.py"), "--run",
                "--source", ARGS.source, "--build", self.dir, "--", self.probe]
        for case, status in (("Passes", 0), ("WritesThroughANullPointer", 1), ("DividesByZero", 1),
                             ("AsksForTooLargeABlock", 1), ("FailsACheckOfTheRuntime", 1)):
            with self.subTest(case):
                proc = subprocess.run(tool + ["--gtest_filter=RunnerProbe." + case], env=sanitizer_env(ARGS.source),
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
                self.assertEqual(proc.returncode, status, proc.stdout)

    def test_a_report_of_ours_fails_a_test_that_skipped_itself(self):
        if ARGS.kind != "thread":
            self.fail("the race of this case is reported by the thread sanitizer only")
        run = self.run_tests([self.case("probe.LeavesAWorkerThatWritesLater", "LeavesAWorkerThatWritesLater"),
                              self.case("probe.SkipsItselfWhileALeftWorkerWrites", "SkipsItselfWhileALeftWorkerWrites")])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"probe.LeavesAWorkerThatWritesLater": "passed",
                                  "probe.SkipsItselfWhileALeftWorkerWrites": "failed"})
        self.assertEqual(run.own_reports(), 1, run.describe())

    def test_the_reports_of_a_program_a_test_started_reach_the_runner(self):
        if ARGS.kind != "address":
            self.fail("the child probes are built for the address sanitizer only")
        parent = self.copy(ARGS.child_test, "test_app")
        child = self.copy(ARGS.child, "qova_child_probe")
        # The build names its sources relative to its own folder (the compiler cache's base
        # folder), which this folder is not: without its line tables the program's frames
        # name it, one of this folder's programs.
        subprocess.run(["objcopy", "--strip-debug", child], check=True)
        env = {"QOVA_CHILD_PROBE_PROGRAM": child}

        def child_case(name):
            return ("app.RunnerChildProbe." + name, parent, ["--gtest_filter=RunnerChildProbe." + name], env)

        ordinary = self.run_tests([child_case("ClosesCleanly")])
        self.assertEqual(ordinary.status, 0, ordinary.describe())
        self.assert_results(ordinary, {"app.RunnerChildProbe.ClosesCleanly": "passed"})

        run = self.run_tests([child_case("ClosesCleanly"), child_case("LeaksABlockAtItsExit"),
                              child_case("ReadsFreedMemoryAsItCloses")])
        self.assertEqual(run.status, 1, run.describe())
        self.assert_results(run, {"app.RunnerChildProbe.ClosesCleanly": "passed",
                                  "app.RunnerChildProbe.LeaksABlockAtItsExit": "failed",
                                  "app.RunnerChildProbe.ReadsFreedMemoryAsItCloses": "failed"})
        self.assertRegex(run.summary, r"report in app\.RunnerChildProbe\.LeaksABlockAtItsExit .*\n"
                                      r"Direct leak of 48 byte")
        self.assertRegex(run.summary, r"report in app\.RunnerChildProbe\.ReadsFreedMemoryAsItCloses .*\n"
                                      r".*ERROR: AddressSanitizer: heap-use-after-free")


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", choices=("thread", "address"), required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--child-test")
    ap.add_argument("--child")
    ARGS, rest = ap.parse_known_args()
    ARGS.source = os.path.abspath(ARGS.source)
    # Each sanitizer's cases: the others need the other sanitizer's probes.
    names = ["test_an_ordinary_batch_passes", "test_a_crash_fails_its_test_in_a_batch_and_alone",
             "test_a_crash_in_a_batch_fails_its_test_though_it_passes_alone",
             "test_a_crash_at_a_batchs_exit_fails_the_run", "test_a_batch_that_crashes_before_its_first_test_fails_each",
             "test_the_build_fails_a_tool_that_crashes",
             "test_the_reports_of_a_child_a_test_started_from_its_own_program_reach_the_runner"]
    # The hangs take a minute each: checked with one sanitizer's probe.
    if ARGS.kind == "thread":
        names.append("test_a_hang_at_a_batchs_exit_or_between_its_tests_fails_the_run")
    names.append("test_a_report_of_ours_fails_a_test_that_skipped_itself" if ARGS.kind == "thread"
                 else "test_the_reports_of_a_program_a_test_started_reach_the_runner")
    suite = unittest.TestSuite(RunnerTest(n) for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
