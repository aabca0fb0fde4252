#!/usr/bin/env python3
"""The check of the sanitizer settings (cmake/CheckSanitizerSuppressions.cmake) on a copy of
the tree's settings: as they are it passes; each entry, option or file that hides more than
it names, put into the copy, is refused with its reason.

    SuppressionCheckTest.py --source TREE
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None
FILES = ["tests/asan.supp", "tests/lsan.supp", "tests/tsan.supp", "tests/ubsan.supp", "tests/sanitizer.options",
         "tools/sanitize", "tools/sanitize_run.py", "tools/sanitizer_reports.py", "CMakeLists.txt",
         "tests/app/AppProcess.cpp"]

# The way the sanitizer runner used to keep each program's own exit status: a loop the
# check's old pattern did not see.
OWN_STATUS_LOOP = '''
def own_status_env(env):
    env = dict(env)
    for name in ("TSAN_OPTIONS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in env:
            env[name] = env[name] + ":exitcode=0"
    return env
'''

# (case, file, how it changes, what the refusal says; None: it passes)
CASES = [
    ("a tsan entry on any frame naming GLib's signal emission", "tests/tsan.supp", ("append", "race:g_signal_emit"),
     "matches any frame of a stack"),
    ("a tsan entry on any frame naming the toolkit's entry", "tests/tsan.supp", ("append", "race:wxEntry"),
     "matches any frame of a stack"),
    ("a tsan deadlock entry", "tests/tsan.supp", ("append", "deadlock:MvSkinScript"), "matches any frame of a stack"),
    ("a tsan top-frame entry naming a library's own function", "tests/tsan.supp",
     ("append", "race_top:g_hash_table_insert_node"), None),
    ("a tsan top-frame entry naming a dispatcher", "tests/tsan.supp", ("append", "race_top:g_closure_invoke"),
     "through which a library runs code of ours"),
    ("a leak entry naming the toolkit's entry", "tests/lsan.supp", ("append", "leak:wxEntry"),
     "through which a library runs code of ours"),
    ("a leak entry a part of a dispatcher's name", "tests/lsan.supp", ("append", "leak:signal_emit"),
     "through which a library runs code of ours"),
    ("a leak entry naming the toolkit's event dispatch", "tests/lsan.supp", ("append", "leak:*::ProcessEvent"),
     "through which a library runs code of ours"),
    ("a leak entry naming the toolkit's event dispatch with its parameters", "tests/lsan.supp",
     ("append", "leak:wxEvtHandler::ProcessEvent(wxEvent&)"), "through which a library runs code of ours"),
    ("a leak entry naming a library function that calls nothing of ours", "tests/lsan.supp",
     ("append", "leak:shout_set_metadata"), None),
    ("a tsan top-frame entry naming an intercepted copy", "tests/tsan.supp", ("append", "race_top:memcpy"),
     "a call the runtime intercepts from any code"),
    ("a tsan top-frame entry naming the intercepted delete", "tests/tsan.supp",
     ("append", "race_top:operator delete"), "a call the runtime intercepts from any code"),
    ("a leak entry naming the intercepted allocation", "tests/lsan.supp", ("append", "leak:*calloc*"),
     "a call the runtime intercepts from any code"),
    ("a tsan top-frame entry a library function whose name holds one of those calls", "tests/tsan.supp",
     ("append", "race_top:g_memdup2"), None),
    ("a thread history too short for the earlier access", "tests/sanitizer.options",
     ("replace", "halt_on_error=0 ", "halt_on_error=0 history_size=0 "), "history_size=0"),
    ("a crash's exit code without the abort", "tests/sanitizer.options", ("replace", " abort_on_error=1", ""),
     "exitcode=0"),
    # The address sanitizer reads the common options (the abort, the exit code) from the leak
    # check's variable too, after its own: there, abort_on_error=0 lets a crash end with 0.
    ("the abort turned off in the leak check's options", "tests/sanitizer.options",
     ("replace", "LSAN_OPTIONS=", "LSAN_OPTIONS=abort_on_error=0 "), "abort_on_error=0"),
    ("the abort turned off again later in the same options", "tests/sanitizer.options",
     ("replace", " abort_on_error=1 suppressions=@SOURCE_DIR@/tests/asan.supp",
      " abort_on_error=1 abort_on_error=false suppressions=@SOURCE_DIR@/tests/asan.supp"), "abort_on_error=false"),
    ("a deadly signal left to the kernel, said as no", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 handle_segv=no "), "handle_segv=no"),
    ("a check turned off in quotes", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 detect_stack_use_after_return='0' "),
     "detect_stack_use_after_return='0'"),
    ("suppressions from a file the check does not read", "tests/sanitizer.options",
     ("replace", "suppressions=@SOURCE_DIR@/tests/tsan.supp", "suppressions=/tmp/anything.supp"),
     "suppressions=/tmp/anything.supp"),
    ("allocation stacks cut short", "tests/sanitizer.options",
     ("replace", "LSAN_OPTIONS=", "LSAN_OPTIONS=malloc_context_size=2 "), "malloc_context_size=2"),
    ("reports written away from the output", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 log_path=/tmp/reports "), "log_path=/tmp/reports"),
    ("no leak check at the exit", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 leak_check_at_exit=0 "), "leak_check_at_exit=0"),
    ("only the first leaks printed", "tests/sanitizer.options",
     ("replace", "LSAN_OPTIONS=", "LSAN_OPTIONS=max_leaks=1 "), "max_leaks=1"),
    ("mismatched frees not reported", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 alloc_dealloc_mismatch=0 new_delete_type_mismatch=0 "),
     "alloc_dealloc_mismatch=0"),
    ("an exit code the system reads as 0, without the abort", "tests/sanitizer.options",
     ("replace", "exitcode=0 abort_on_error=1 suppressions=@SOURCE_DIR@/tests/tsan.supp",
      "exitcode=256 suppressions=@SOURCE_DIR@/tests/tsan.supp"), "exitcode=256"),
    ("an exit code of its own, without the abort", "tests/sanitizer.options",
     ("replace", "exitcode=0 abort_on_error=1 suppressions=@SOURCE_DIR@/tests/tsan.supp",
      "exitcode=66 suppressions=@SOURCE_DIR@/tests/tsan.supp"), None),
    ("a deadly signal left to the kernel", "tests/sanitizer.options",
     ("replace", "detect_leaks=1 ", "detect_leaks=1 handle_segv=0 "), "handle_segv=0"),
    ("the runner's own options", "tools/sanitize_run.py", ("append", OWN_STATUS_LOOP),
     "tools/sanitize_run.py sets sanitizer options of its own"),
    ("options whose variable's name is put together", "tools/sanitize_run.py",
     ("append", 'for kind in "TAL":\n    os.environ[kind + "SAN_OPTIONS"] = "exitcode=0"'),
     "tools/sanitize_run.py sets sanitizer options of its own"),
    ("the tool runs' own options", "tools/sanitizer_reports.py", ("append", OWN_STATUS_LOOP),
     "tools/sanitizer_reports.py sets sanitizer options of its own"),
    ("the harness's options for the program it starts", "tests/app/AppProcess.cpp",
     ("append", 'static int quiet = setenv("ASAN_OPTIONS", "detect_leaks=0", 1);'),
     "tests/app/AppProcess.cpp sets sanitizer options of its own"),
    ("a program's built-in options", "main_dj/MvSanitizerDefaults.cpp",
     ("write", 'extern "C" const char* __tsan_default_options() { return "report_bugs=0"; }'),
     "main_dj/MvSanitizerDefaults.cpp sets sanitizer options of its own"),
]


class SuppressionCheckTest(unittest.TestCase):
    def copy_of_the_tree(self):
        tree = tempfile.mkdtemp(prefix="qova-sanitizer-settings-")
        self.addCleanup(shutil.rmtree, tree, True)
        for name in FILES:
            os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
        return tree

    def check(self, tree):
        proc = subprocess.run(["cmake", "-DSOURCE_DIR=" + tree, "-P",
                               os.path.join(SOURCE, "cmake", "CheckSanitizerSuppressions.cmake")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        return proc.returncode, proc.stdout

    def test_the_trees_settings_pass(self):
        status, output = self.check(self.copy_of_the_tree())
        self.assertEqual(status, 0, output)

    def test_each_setting_that_hides_more_than_it_names_is_refused(self):
        for case, name, change, refusal in CASES:
            with self.subTest(case):
                tree = self.copy_of_the_tree()
                path = os.path.join(tree, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                text = ""
                if os.path.exists(path):
                    with open(path) as f:
                        text = f.read()
                if change[0] == "append":
                    text = text.rstrip("\n") + "\n" + change[1] + "\n"
                elif change[0] == "replace":
                    self.assertIn(change[1], text)
                    text = text.replace(change[1], change[2], 1)
                else:
                    text = change[1] + "\n"
                with open(path, "w") as f:
                    f.write(text)
                status, output = self.check(tree)
                if refusal is None:
                    self.assertEqual(status, 0, output)
                else:
                    self.assertNotEqual(status, 0, output)
                    self.assertIn(refusal, output)


def main():
    global SOURCE
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    args, rest = ap.parse_known_args()
    SOURCE = os.path.abspath(args.source)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
