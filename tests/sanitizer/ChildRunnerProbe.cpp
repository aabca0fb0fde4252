// Test cases that start a program (tests/sanitizer/ChildProbe.cpp) through the app tests'
// own harness (tests/app/AppProcess.h) and judge its exit status as the app tests do, for
// the checks of the sanitizer runner (tests/sanitizer/RunnerTest.py): what the program's
// sanitizer printed in its log must reach the runner, which fails the test for a report of
// ours there. They are no tests of the program: the suite runs them only through those
// checks. Built with -fsanitize=address in every build but the thread one.
#include "app/AppProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The harness itself, compiled into this probe (the app tests' unity batches hold its file).
#include "app/AppProcess.cpp"

namespace {

void runChild(const char* what) {
    const char* program = std::getenv("QOVA_CHILD_PROBE_PROGRAM");
    ASSERT_TRUE(program) << "QOVA_CHILD_PROBE_PROGRAM not set";
    TempDir dir;
    AppProcess child(program, dir.path(), {{"QOVA_CHILD_PROBE", what}}, dir.file("child.log"));
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.waitForLog("-- zav: started", 600000)) << child.log();
    EXPECT_EQ(child.waitExit(600000), 0) << child.state() << child.log();
}

}  // namespace

TEST(RunnerChildProbe, ClosesCleanly) { runChild("clean"); }

TEST(RunnerChildProbe, LeaksABlockAtItsExit) { runChild("leak-at-exit"); }

TEST(RunnerChildProbe, ReadsFreedMemoryAsItCloses) { runChild("use-after-free-at-close"); }
