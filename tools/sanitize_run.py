#!/usr/bin/env python3
"""Runs the CTest suite of a sanitizer build, each test program's tests in a few processes.

Under a sanitizer a test program takes seconds of processor time to start (the dynamic
linker's relocations of some hundred libraries and the sanitizer's shadow memory), which
CTest pays once per test. Here the plain GoogleTest cases of one program run together, in
batches, with the environment, working folder and arguments CTest gives them; the tests that
start the whole program or a server (the e2e programs, the e2e_ suites, tests holding a
resource lock, the non-GoogleTest commands) still run one per process, as CTest runs them.
Every test of the CTest list is run, none is dropped; the disabled ones (the hand-run sweeps)
are listed as such.

A program keeps its own exit status when a sanitizer reported, and a fatal stop of the
runtime ends it by SIGABRT (tests/sanitizer.options); every status other than 0 that no test's
own result accounts for is a failure. A sanitizer report is given to the test that was
running when it was printed (a program a test started passes its reports on to the test's
output: tests/app/AppProcess.cpp); reports after the last test of a batch (at the program's
exit) are given to the batch. Each report is classified (tools/sanitizer_reports.py): a
fatal stop or a report in our code fails its test, whatever that test's own result (passed
or skipped), or, at a batch's exit, the run; a report inside a library not built for the
sanitizer (V8, the toolkit's libraries) fails nothing and is listed apart, grouped by its
kind and where its stacks start, with counts, in the summary and in
sanitize-logs/library-reports.txt (a race inside a library that both its stacks entered from
our code first, under a heading of its own). A test that fails in its batch is run again on
its own, and both results are shown; a test that crashed in its batch stays failed whatever
it does alone. A batch that crashes or hangs is resumed after the test it stopped in (its
tests run one by one when it stopped before its first); one that ends with a status other
than 0 or hangs while none of its tests ran (at its exit, between two tests) fails the run.
A test that skips itself in a batch (the tests that start the whole program skip when an
earlier test of their process started it) runs again alone.

    tools/sanitize_run.py BUILD_DIR [--jobs N] [--timeout S] [--batch-seconds-per-test S]
                          [-- CTEST_SELECTION_ARGS...]

CTEST_SELECTION_ARGS (-L, -R, -E, -LE) choose the tests as they do for ctest. A test run on
its own has its CTest time-out or --timeout; a batch has --timeout and
--batch-seconds-per-test (120) for each of its tests. Logs go to
BUILD_DIR/sanitize-logs/, the summary to BUILD_DIR/sanitize-logs/summary.txt.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sanitizer_reports  # noqa: E402

BATCH_SIZE = 40
RUN = re.compile(r"^\[ RUN      \] (\S+)")
DONE = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)(?:,| \(|$)")


class Test:
    def __init__(self, entry):
        self.name = entry["name"]
        self.command = entry.get("command", [])
        props = {p["name"]: p["value"] for p in entry.get("properties", [])}
        self.env = dict(e.split("=", 1) for e in props.get("ENVIRONMENT", []))
        self.cwd = props.get("WORKING_DIRECTORY")
        self.timeout = float(props.get("TIMEOUT", 0)) or None
        self.locks = tuple(props.get("RESOURCE_LOCK", []))
        self.disabled = bool(props.get("DISABLED", False))
        self.skip_regex = props.get("SKIP_REGULAR_EXPRESSION", [])
        self.skip_rc = props.get("SKIP_RETURN_CODE")
        self.labels = props.get("LABELS", [])
        self.gtest_name = None
        self.other_args = []
        for a in self.command[1:]:
            if a.startswith("--gtest_filter="):
                self.gtest_name = a[len("--gtest_filter="):]
            else:
                self.other_args.append(a)
        self.result = None      # passed | failed | skipped | timeout | crashed | disabled
        self.batch_result = None
        self.alone_result = None  # of a test run again on its own after its batch
        self.reports = []       # sanitizer reports (sanitizer_reports.Report) printed while it ran
        self.log = None
        self.seconds = 0.0

    def own_reports(self):
        return [r for r in self.reports if r.ours]

    def batchable(self):
        exe = os.path.basename(self.command[0]) if self.command else ""
        return (self.gtest_name is not None and ":" not in self.gtest_name
                and not self.locks and not self.name.startswith("e2e_")
                and exe.startswith("test_") and not exe.startswith("test_e2e_") and exe != "test_app")

    def batch_key(self):
        return (self.command[0], tuple(self.other_args), tuple(sorted(self.env.items())), self.cwd)


class Runner:
    def __init__(self, build, jobs, default_timeout, logdir, code, batch_seconds_per_test=120):
        self.build = build
        self.batch_seconds_per_test = batch_seconds_per_test
        self.code = code
        self.jobs = jobs
        self.default_timeout = default_timeout
        self.logdir = logdir
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.queue = []          # (kind, [tests]) kind: batch | single
        self.held = set()
        self.running = 0
        self.count = 0
        self.batch_exit_reports = []  # (batch label, log, report)
        self.batch_exit_failures = []  # (batch label, log, how) of a batch that ended badly or hung outside its tests
        self.started = time.time()

    def log_name(self, label):
        self.count += 1
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", label)[:120]
        return os.path.join(self.logdir, "%04d-%s.log" % (self.count, safe))

    def run_process(self, cmd, env, cwd, timeout, log_path):
        full_env = dict(os.environ)
        full_env.update(env)
        start = time.time()
        with open(log_path, "w") as log:
            proc = subprocess.Popen(cmd, cwd=cwd, env=full_env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
            timed_out = False
            try:
                rc = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(proc.pid, signal.SIGKILL)
                rc = proc.wait()
            # Whatever the test left behind in its group (servers it started) goes too.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        with open(log_path, errors="replace") as f:
            lines = f.read().splitlines()
        return rc, timed_out, lines, time.time() - start

    def run_single(self, test):
        label = test.name
        log = self.log_name(label)
        timeout = test.timeout or self.default_timeout
        rc, timed_out, lines, secs = self.run_process(test.command, test.env, test.cwd, timeout, log)
        test.log = log
        test.seconds = secs
        # A test run again on its own keeps what its batch showed of it.
        test.reports += [r for _, r in sanitizer_reports.reports_in(lines, self.code)]
        text = "\n".join(lines)
        if timed_out:
            test.result = "timeout"
        elif test.skip_rc is not None and rc == int(test.skip_rc):
            test.result = "skipped"
        elif any(re.search(rx, text) for rx in test.skip_regex) and rc == 0:
            test.result = "skipped"
        elif rc == 0:
            test.result = "passed"
        else:
            test.result = "failed"
        if test.batch_result is not None:
            test.alone_result = test.result
            if test.batch_result in ("crashed", "timeout") and test.result in ("passed", "skipped"):
                # A crash or a hang in its batch is a fault even where it does not come again
                # (a batch has the whole time-out and two minutes a test: a hang, not slowness).
                test.result = test.batch_result
        if test.result in ("passed", "skipped") and test.own_reports():
            test.result = "failed"
        return [test]

    def run_batch(self, tests):
        first = tests[0]
        by_name = {t.gtest_name: t for t in tests}
        label = "%s[%s..%s](%d)" % (os.path.basename(first.command[0]), first.gtest_name,
                                     tests[-1].gtest_name, len(tests))
        log = self.log_name(label)
        cmd = [first.command[0]] + first.other_args + ["--gtest_filter=" + ":".join(by_name)]
        timeout = self.default_timeout + self.batch_seconds_per_test * len(tests)
        rc, timed_out, lines, secs = self.run_process(cmd, first.env, first.cwd, timeout, log)
        current = None
        finished = set()
        started_at = {}
        for i, line in enumerate(lines):
            m = RUN.match(line)
            if m and m.group(1) in by_name:
                current = by_name[m.group(1)]
                started_at[current.gtest_name] = i
                continue
            m = DONE.match(line)
            if m and m.group(2) in by_name:
                t = by_name[m.group(2)]
                kind = m.group(1)
                t.batch_result = {"OK": "passed", "FAILED": "failed", "SKIPPED": "skipped"}[kind]
                t.log = log
                finished.add(t.gtest_name)
        # Reports: to the test that ran last before them; after the last test, to the batch.
        order = sorted(started_at.items(), key=lambda kv: kv[1])
        end_of_tests = max((i for i, l in enumerate(lines) if DONE.match(l)), default=-1)
        for at, report in sanitizer_reports.reports_in(lines, self.code):
            owner = None
            for name, idx in order:
                if idx <= at:
                    owner = by_name[name]
            if owner is not None and (at <= end_of_tests or owner.gtest_name not in finished):
                owner.reports.append(report)
            else:
                with self.lock:
                    self.batch_exit_reports.append((label, log, report))
        requeue = []
        for t in tests:
            if t.gtest_name in finished:
                t.seconds = secs / max(1, len(finished))
                if t.own_reports() and t.batch_result in ("passed", "skipped"):
                    t.batch_result = "failed"
                t.result = t.batch_result
            elif t.gtest_name in started_at:
                t.log = log
                t.result = "timeout" if timed_out else "crashed"
                t.batch_result = t.result
            else:
                requeue.append(t)
        # A status other than 0 or a hang that no test accounts for (a test that crashed or
        # hung there, GoogleTest's 1 for a failed test): the program ended badly or did not
        # end while none of its tests ran (at its exit, or between two tests: the rest runs
        # again).
        accounted = any(t.result in ("crashed", "timeout") for t in tests) or (
            rc == 1 and any(t.batch_result == "failed" for t in tests))
        if (rc != 0 or timed_out) and not accounted:
            how = ("did not end within %.0f s (killed)" % timeout if timed_out
                   else sanitizer_reports.status_text(rc))
            with self.lock:
                self.batch_exit_failures.append((label, log, how))
        if requeue and started_at and not (rc == 0 and not timed_out):
            with self.cond:
                self.queue.insert(0, ("batch", requeue))
                self.cond.notify_all()
        elif requeue:
            # The program ended well without running them, or ended before its first test
            # (a batch of them again would end so again): run each on its own.
            with self.cond:
                for t in requeue:
                    self.queue.insert(0, ("single", [t]))
                self.cond.notify_all()
        # A failure in a batch is checked on its own, as CTest runs it; so is a test that
        # skipped itself there (some start the whole program once per process and skip
        # when an earlier test of the batch started it).
        again = [t for t in tests if t.result in ("crashed", "timeout")
                 or (t.result in ("failed", "skipped") and not t.own_reports())]
        with self.cond:
            for t in again:
                t.result = None
                self.queue.insert(0, ("recheck", [t]))
            self.cond.notify_all()
        return [t for t in tests if t.result is not None]

    def worker(self):
        while True:
            with self.cond:
                job = None
                while job is None:
                    if not self.queue and self.running == 0:
                        return
                    for idx, (kind, tests) in enumerate(self.queue):
                        locks = set(l for t in tests for l in t.locks)
                        if not locks & self.held:
                            job = self.queue.pop(idx)
                            self.held |= locks
                            break
                    if job is None:
                        self.cond.wait(5)
                self.running += 1
            kind, tests = job
            try:
                done = self.run_batch(tests) if kind == "batch" else self.run_single(tests[0])
            except Exception as e:  # a broken runner must not hide tests
                for t in tests:
                    t.result = "crashed"
                    t.reports.append(sanitizer_reports.Report("runner error: %r" % e, "runner"))
                done = tests
            with self.cond:
                self.held -= set(l for t in tests for l in t.locks)
                self.running -= 1
                self.cond.notify_all()
                for t in done:
                    extra = ""
                    if kind == "recheck":
                        extra = " (%s in its batch; %s on its own)" % (t.batch_result, t.alone_result)
                    own = len(t.own_reports())
                    if own:
                        extra += " [%d sanitizer report(s) in our code]" % own
                    if len(t.reports) > own:
                        extra += " [%d inside libraries]" % (len(t.reports) - own)
                    print("[%6.0fs] %-8s %s%s" % (time.time() - self.started, t.result, t.name, extra),
                          flush=True)

    def run(self, tests):
        batches = {}
        for t in tests:
            if t.disabled:
                t.result = "disabled"
            elif t.batchable():
                batches.setdefault(t.batch_key(), []).append(t)
            else:
                self.queue.append(("single", [t]))
        # The long single starts first, the batches fill the other lanes.
        for group in batches.values():
            for i in range(0, len(group), BATCH_SIZE):
                self.queue.append(("batch", group[i:i + BATCH_SIZE]))
        threads = [threading.Thread(target=self.worker) for _ in range(self.jobs)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()


def report_classes(heading, letter, seen_reports, details):
    """The summary's lines of reports that fail nothing, by class: how many, where first
    seen, where our code called in (when a stack shows it); each class's first report goes
    to details."""
    classes = {}
    for where, log, r in seen_reports:
        classes.setdefault(r.key(), []).append((where, log, r))
    ordered = sorted(classes.items(), key=lambda kv: -len(kv[1]))
    out = ["%s: %d in %d classes" % (heading, len(seen_reports), len(ordered))]
    for n, (key, seen) in enumerate(ordered, 1):
        tool, kind, frames = key
        tests_seen = sorted(set(w for w, _, _ in seen))
        entered = sorted(set(r.entered_from.describe() for _, _, r in seen if r.entered_from))
        line = "  [%s%d] %d x %s %s: %s" % (letter, n, len(seen), tool, kind, "; ".join(frames))
        line += "\n       in %d test(s), first %s (%s)" % (len(tests_seen), seen[0][0], seen[0][1])
        if entered:
            line += "\n       our code calls in at: %s" % "; ".join(entered[:5])
        out.append(line)
        details.append("==== [%s%d] %d x %s %s: %s\ntests: %s" % (letter, n, len(seen), tool, kind, "; ".join(frames),
                                                                " ".join(tests_seen)))
        details.append("---- first, in %s (%s)\n%s" % (seen[0][0], seen[0][1], seen[0][2].text))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--timeout", type=float, default=1800)
    ap.add_argument("--batch-seconds-per-test", type=float, default=120)
    ap.add_argument("--logs", help="folder of the logs and the summary (default BUILD/sanitize-logs)")
    argv = sys.argv[1:]
    select = argv[argv.index("--") + 1:] if "--" in argv else []
    args = ap.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    build = os.path.abspath(args.build)
    listing = subprocess.run(["ctest", "--show-only=json-v1"] + select, cwd=build, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    tests = [Test(e) for e in json.loads(listing)["tests"]]
    logdir = os.path.abspath(args.logs) if args.logs else os.path.join(build, "sanitize-logs")
    shutil.rmtree(logdir, ignore_errors=True)
    os.makedirs(logdir)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    code = sanitizer_reports.Code.from_build(build, source)
    runner = Runner(build, max(1, args.jobs), args.timeout, logdir, code, args.batch_seconds_per_test)
    start = time.time()
    runner.run(tests)
    elapsed = time.time() - start

    counts = {}
    for t in tests:
        counts[t.result] = counts.get(t.result, 0) + 1
    out = []
    out.append("%d tests in %.0f s (%s)" % (len(tests), elapsed,
                                              ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    bad = [t for t in tests if t.result not in ("passed", "skipped", "disabled")]
    exit_ours = [(label, log, r) for label, log, r in runner.batch_exit_reports if r.ours]
    reports = [(t.name, t.log, r) for t in tests for r in t.reports]
    reports += [("the exit of " + label, log, r) for label, log, r in runner.batch_exit_reports]
    details = []
    # First, as they may be our fault all the same: races inside a library that our code
    # entered on both sides.
    both_sides = [(where, log, r) for where, log, r in reports if r.both_sides_ours]
    if both_sides:
        out += report_classes("Races inside a library entered from our code on both sides (our use of one library "
                              "object from two threads looks so; they fail no test)", "B", both_sides, details)
    rechecked = [t for t in tests if t.alone_result]
    if rechecked:
        out.append("Not passed in their batch, run again on their own:")
        out += ["  %s: %s in the batch, %s alone, counted %s (%s)" % (t.name, t.batch_result, t.alone_result,
                                                                       t.result, t.log)
                for t in rechecked]
    if bad or runner.batch_exit_failures:
        out.append("Not passed:")
        out += ["  %-8s %s (%s)" % (t.result, t.name, t.log) for t in bad]
        out += ["  failed   %s: %s while none of its tests ran (at its exit or between tests) (%s)"
                % (label, how, log) for label, log, how in runner.batch_exit_failures]
    own = [(t.name, t.log, r) for t in tests for r in t.own_reports()]
    own += [("the exit of " + label, log, r) for label, log, r in exit_ours]
    out.append("Sanitizer reports in our code: %d" % len(own))
    for where, log, r in own:
        out.append("---- report in %s (%s)\n%s" % (where, log, r.text))
    library = [(where, log, r) for where, log, r in reports if not r.ours and not r.both_sides_ours]
    out += report_classes("Sanitizer reports inside libraries (they fail no test)", "L", library, details)
    with open(os.path.join(logdir, "library-reports.txt"), "w") as f:
        f.write("\n".join(details) + "\n")
    skipped = [t.name for t in tests if t.result == "skipped"]
    if skipped:
        out.append("Skipped: " + " ".join(skipped))
    disabled = [t.name for t in tests if t.result == "disabled"]
    if disabled:
        out.append("Disabled (run by hand): " + " ".join(disabled))
    text = "\n".join(out)
    with open(os.path.join(logdir, "summary.txt"), "w") as f:
        f.write(text + "\n")
    print(text)
    return 0 if not bad and not own and not runner.batch_exit_failures else 1

if __name__ == "__main__":
    sys.exit(main())
