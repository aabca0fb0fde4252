// Test cases that do what a faulty test or fixture does, for the checks of the sanitizer
// runner (tests/sanitizer/RunnerTest.py): it runs chosen cases through tools/sanitize_run.py
// and expects the runner's verdict (a crash in a batch and alone, a crash or a hang at a
// batch's exit or between its tests, a report of ours while a test skips itself, a report
// of a child the test started again from this program) beside the ordinary cases that
// pass. They are no tests of the program: the suite runs them only through those checks.
// Built with -fsanitize=thread in every build but the address one, and with
// -fsanitize=address in every build but the thread one.
#include "support/ThisTestProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

// Entry points of the runtimes (each in its own), to make one of their checks fail.
extern "C" void __tsan_external_assign_tag(void* address, void* tag) __attribute__((weak));
extern "C" void __sanitizer_annotate_contiguous_container(const void* begin, const void* end, const void* oldMiddle,
                                                          const void* newMiddle) __attribute__((weak));

namespace runner_probe {

// A fixture that calls a pure virtual function as it is destroyed (its base's destructor
// runs code that calls one): "pure virtual method called", then an abort. The call goes
// through a pointer the compiler cannot follow, and the classes are not local to this file
// (another could derive from them), so that the call is made as written.
struct Closing;
Closing* volatile g_closing = nullptr;
volatile int g_flushed = 0;

struct Closing {
    virtual ~Closing() {
        g_closing = this;
        g_closing->flush();
    }
    virtual void flush() = 0;
};

struct Recorder : Closing {
    void flush() override { g_flushed = 1; }
};

}  // namespace runner_probe

namespace {

volatile int g_sink = 0;
int* volatile g_nowhere = nullptr;

__attribute__((noinline)) int divide(int numerator, int denominator) { return numerator / denominator; }

[[noreturn]] void waitForever() {
    for (;;) pause();
}

void destroyARecorder() {
    runner_probe::Closing* recorder = new runner_probe::Recorder;
    delete recorder;
}

// A worker one test leaves behind writes this while the next test reads it. The stage is
// a relaxed atomic, no order for the thread sanitizer: the race is reported at every run,
// during the second test, however the threads are scheduled.
int g_shared = 0;
std::atomic<int> g_stage{0};
std::atomic<bool> g_workerLeft{false};

__attribute__((noinline)) void readShared() { g_sink = g_shared; }

// A program that crashes as it starts, before its first test (QOVA_RUNNER_PROBE_CRASH_AT_START).
const bool g_started = [] {
    if (std::getenv("QOVA_RUNNER_PROBE_CRASH_AT_START")) *g_nowhere = 1;
    return true;
}();

bool g_passesRan = false;

}  // namespace

TEST(RunnerProbe, Passes) {
    g_passesRan = true;
    EXPECT_EQ(divide(6, 3), 2);
}

// Hangs only where an earlier test of its process ran: in a batch, not alone.
TEST(RunnerProbe, HangsOnlyAfterPasses) {
    if (g_passesRan) waitForever();
    EXPECT_EQ(g_sink, 0);
}

// Crashes only where an earlier test of its process ran: in a batch, not alone.
TEST(RunnerProbe, CrashesOnlyAfterPasses) {
    if (g_passesRan) *g_nowhere = 1;
    EXPECT_EQ(g_sink, 0);
}

TEST(RunnerProbe, WritesThroughANullPointer) {
    *g_nowhere = 1;
    EXPECT_EQ(g_sink, 0);
}

TEST(RunnerProbe, DividesByZero) {
    volatile int zero = 0;
    g_sink = divide(100, zero);
    EXPECT_EQ(g_sink, 0);
}

TEST(RunnerProbe, TouchesAMappingPastTheEndOfItsFile) {
    char path[] = "/tmp/qova-runner-probe-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
    ASSERT_NE(page, MAP_FAILED);
    page[10] = 1;  // the file is empty: SIGBUS
    EXPECT_EQ(g_sink, 0);
}

TEST(RunnerProbe, AsksForTooLargeABlock) {
    const volatile size_t size = size_t(1) << 50;
    void* volatile block = std::malloc(size);
    EXPECT_EQ(block, nullptr);
}

TEST(RunnerProbe, FailsACheckOfTheRuntime) {
    static char buffer[64] __attribute__((aligned(64)));
    const volatile uintptr_t tooLarge = uintptr_t(1) << 41;
    const void* end = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(buffer) + tooLarge);
    if (__tsan_external_assign_tag)
        __tsan_external_assign_tag(buffer, reinterpret_cast<void*>(uintptr_t(100000)));  // no such tag
    else
        __sanitizer_annotate_contiguous_container(buffer, end, buffer, buffer);  // a container too large
    EXPECT_EQ(g_sink, 0);
}

TEST(RunnerProbe, PassesButItsFixtureCrashesAtTheExit) {
    std::atexit(destroyARecorder);
    SUCCEED();
}

TEST(RunnerProbe, PassesButItsFixtureHangsAtTheExit) {
    std::atexit(waitForever);
    SUCCEED();
}

TEST(RunnerProbe, LeavesAWorkerThatWritesLater) {
    std::thread([] {
        while (g_stage.load(std::memory_order_relaxed) != 1) std::this_thread::yield();
        g_shared = 42;
        g_stage.store(2, std::memory_order_relaxed);
    }).detach();
    g_workerLeft = true;
}

TEST(RunnerProbe, SkipsItselfWhileALeftWorkerWrites) {
    if (g_workerLeft) {
        g_stage.store(1, std::memory_order_relaxed);
        while (g_stage.load(std::memory_order_relaxed) != 2) std::this_thread::yield();
        readShared();
    }
    GTEST_SKIP() << "nothing to do here";
}

// Run again as a child of itself (QOVA_RUNNER_PROBE_CHILD set), the way tests start this
// program again for a fresh process, the child races on a global of its own (thread
// sanitizer) or loses a block (address sanitizer), and ends well: its status says nothing.
int g_childShared = 0;
std::atomic<bool> g_childWrote{false};
void* volatile g_childBlock = nullptr;

__attribute__((noinline)) void raceInTheChild() {
    std::thread other([] {
        while (!g_childWrote.load(std::memory_order_relaxed)) std::this_thread::yield();
        g_childShared = 2;
    });
    g_childShared = 1;
    g_childWrote.store(true, std::memory_order_relaxed);
    other.join();
}

__attribute__((noinline)) void loseABlockInTheChild() {
    g_childBlock = new char[40];
    g_childBlock = nullptr;
}

TEST(RunnerProbe, StartsItselfAgainAsAChildThatEndsWellAfterAReport) {
    if (std::getenv("QOVA_RUNNER_PROBE_CHILD")) {
#if defined(__SANITIZE_THREAD__)
        raceInTheChild();
#else
        loseABlockInTheChild();
#endif
        return;
    }
    EXPECT_EQ(runThisTestProgram("RunnerProbe.StartsItselfAgainAsAChildThatEndsWellAfterAReport",
                                 {{"QOVA_RUNNER_PROBE_CHILD", "1"}}),
              0);
}

TEST(RunnerProbe, StartsItselfAgainAsAChildThatEndsWell) {
    if (std::getenv("QOVA_RUNNER_PROBE_CHILD")) return;
    EXPECT_EQ(runThisTestProgram("RunnerProbe.StartsItselfAgainAsAChildThatEndsWell", {{"QOVA_RUNNER_PROBE_CHILD", "1"}}),
              0);
}

TEST(RunnerProbe, PassesToo) { EXPECT_EQ(divide(9, 3), 3); }

// A suite whose fixture hangs as the suite ends, before the next suite's first test.
struct RunnerProbeHangingSuite : ::testing::Test {
    static void TearDownTestSuite() { waitForever(); }
};

TEST_F(RunnerProbeHangingSuite, Passes) { SUCCEED(); }

TEST(RunnerProbeAfterTheHangingSuite, Passes) { SUCCEED(); }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
