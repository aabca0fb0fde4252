// The task strategy's four workers: order, timing (scaled down), shutdown and failing tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brightcrate/PlTaskStrategy.h"
#include "support/HangWatch.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using pl::time::Ticks;

// Upper bound for every poll; a slow machine only slows the tests instead of failing them.
constexpr auto kDeadline = 60s;

// Calls done every 2 ms until it returns true, and returns false once kDeadline has passed.
template <typename Predicate>
bool pollFor(Predicate done) {
    const auto end = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class TaskStrategy : public ::testing::Test {
protected:
    // Made fresh for each test; tests reset it to join the workers before checking what ran.
    std::unique_ptr<mv_pl::TaskStrategy> tasks = std::make_unique<mv_pl::TaskStrategy>();
};

TEST_F(TaskStrategy, DelaysBelowOneMillisecondRunWithoutAWait) {
    struct Case {
        int64_t ticks;
        int64_t waits;
    };
    // Delays below 10000 ticks, negative and zero included, run without a counted wait; 10000 and
    // more count one wait.
    const Case cases[] = {{-5, 0}, {0, 0}, {9999, 0}, {10000, 1}, {20000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        const int64_t before = tasks->waitCount();
        std::atomic<bool> ran{false};
        const auto queued = Clock::now();
        tasks->runAfter([&] { ran = true; }, Ticks(c.ticks));
        ASSERT_TRUE(pollFor([&] { return ran.load(); }));
        EXPECT_EQ(tasks->waitCount() - before, c.waits);
        // A task never runs before it is due.
        if (c.waits) {
            // A task that waited must not start before its delay has passed.
            EXPECT_GE(Clock::now() - queued, std::chrono::duration_cast<Clock::duration>(Ticks(c.ticks)));
        }
    }
}

TEST_F(TaskStrategy, APastTimePointRunsAtOnceAndAFutureOneWaits) {
    std::atomic<int> ran{0};
    // A time point an hour in the past runs at once and counts no wait.
    tasks->runAt([&] { ++ran; }, std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now() - 1h));
    ASSERT_TRUE(pollFor([&] { return ran.load() == 1; }));
    EXPECT_EQ(tasks->waitCount(), 0);
    // 50 ms ahead, so the task has to wait; early records whether it ran before it was due.
    const auto due = std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now() + 50ms);
    std::atomic<bool> early{false};
    tasks->runAt(
        [&] {
            early = std::chrono::system_clock::now() < due;
            ++ran;
        },
        due);
    ASSERT_TRUE(pollFor([&] { return ran.load() == 2; }));
    EXPECT_FALSE(early.load());
    // One wait at most: a worker that takes the task late finds it due.
    EXPECT_LE(tasks->waitCount(), 1);
}

TEST_F(TaskStrategy, ARepeatingTaskThatSaysNoRunsOnceAfterOnePeriod) {
    std::atomic<int> calls{0};
    const auto queued = Clock::now();
    std::atomic<int64_t> firstCallAfterNs{0};
    tasks->runEvery(
        [&] {
            // Records only the first call's delay from queueing; answering false stops any further
            // runs.
            if (calls++ == 0) firstCallAfterNs = (Clock::now() - queued).count();
            return false;
        },
        Ticks(std::chrono::duration_cast<Ticks>(30ms)));
    ASSERT_TRUE(pollFor([&] { return calls.load() == 1; }));
    tasks.reset();  // joins the workers: nothing more can run
    EXPECT_EQ(calls.load(), 1);
    // The first call comes one period after queueing, not at once.
    EXPECT_GE(firstCallAfterNs.load(), std::chrono::nanoseconds(30ms).count());
}

TEST_F(TaskStrategy, ARepeatingTaskRunsUntilItSaysNo) {
    std::atomic<int> calls{0};
    // Answers true on calls 1 to 4 and false on the fifth, so exactly five calls must happen.
    tasks->runEvery([&] { return ++calls < 5; }, std::chrono::duration_cast<Ticks>(2ms));
    ASSERT_TRUE(pollFor([&] { return calls.load() == 5; }));
    tasks.reset();
    EXPECT_EQ(calls.load(), 5);
}

TEST_F(TaskStrategy, TheFifthDelayedTaskWaitsForTheFirst) {
    constexpr auto kDelay = 200ms;
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> runs;
    // Five tasks with the same 200 ms delay, one more than there are workers.
    for (int i = 0; i < 5; ++i)
        tasks->runAfter(
            [&, i] {
                std::lock_guard<std::mutex> hold(mutex);
                runs.emplace_back(i, Clock::now());
            },
            std::chrono::duration_cast<Ticks>(kDelay));
    ASSERT_TRUE(pollFor([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return runs.size() == 5;
    }));
    // firstOfFour starts at max so std::min picks the earliest start among tasks 0 to 3.
    Clock::time_point firstOfFour = Clock::time_point::max(), fifth{};
    for (const auto& [index, when] : runs) {
        if (index == 4)
            fifth = when;
        else
            firstOfFour = std::min(firstOfFour, when);
    }
    // The fifth was taken only when a worker was free, then waited its own delay.
    EXPECT_GE(fifth - firstOfFour, kDelay);
    // Each of the five tasks counts one wait, the fifth included.
    EXPECT_EQ(tasks->waitCount(), 5);
}

TEST_F(TaskStrategy, DestructionCutsTheWaitsAndDropsTheQueue) {
    std::atomic<int> ran{0};
    // Six hour-long delays fill the four workers and leave two delayed tasks, then one async task
    // and one repeating task, in the queue.
    for (int i = 0; i < 6; ++i) tasks->runAfter([&] { ++ran; }, std::chrono::duration_cast<Ticks>(1h));
    tasks->runAsync([&] { ++ran; });
    tasks->runEvery([&] { return bool(++ran); }, std::chrono::duration_cast<Ticks>(1h));
    // All four workers are waiting, so nothing else can start until one is free.
    ASSERT_TRUE(pollFor([&] { return tasks->waitCount() == 4; }));
    {
        // Fails the test if the destructor blocks instead of cutting the hour-long waits.
        HangWatch watch("destroying the task strategy", kDeadline);
        tasks.reset();
    }
    // Nothing ran: the waits were cut and the queued tasks were dropped, the async one included.
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(TaskStrategy, TasksOfferedDuringDestructionAreDropped) {
    std::atomic<bool> inside{false};
    std::atomic<bool> late{false};
    // Raw pointer taken before reset, for use inside the task while the unique_ptr is being
    // destroyed.
    mv_pl::TaskStrategy* strategy = tasks.get();
    tasks->runAsync([&] {
        inside = true;
        // Runs on until the destructor has begun; the destructor waits for it.
        pollFor([&] { return strategy->isStopping(); });
        // Both offers come after isStopping turned true and must be dropped, even the one with a
        // zero delay.
        strategy->runAsync([&] { late = true; });
        strategy->runAfter([&] { late = true; }, Ticks(0));
    });
    ASSERT_TRUE(pollFor([&] { return inside.load(); }));
    {
        HangWatch watch("destroying the task strategy", kDeadline);
        tasks.reset();
    }
    EXPECT_FALSE(late.load());
}

TEST_F(TaskStrategy, AFailingTaskIsLoggedAndItsWorkerGoesOn) {
    LogCapture log;
    // More failures than workers: each worker survives at least one.
    for (int i = 0; i < 2; ++i) {
        // Two rounds of four failing tasks: an APIError, a standard exception, an empty task and a
        // repeating task that throws.
        tasks->runAsync([] { throw pl::api::APIError(7, "service said no", __FILE__, __LINE__, "test"); });
        tasks->runAsync([] { throw std::runtime_error("plain failure"); });
        tasks->runAfter(pl::TaskStrategy::Task(), Ticks(0));
        tasks->runEvery([]() -> bool { throw std::logic_error("repeating failure"); }, Ticks(1));
    }
    std::atomic<int> ran{0};
    // Eight plain tasks queued after the failures show that the workers still run tasks.
    for (int i = 0; i < 8; ++i) tasks->runAsync([&] { ++ran; });
    auto failures = [&] {
        int n = 0;
        // Counts log lines that begin with the failure prefix; rfind at position 0 tests only the
        // prefix.
        for (const std::string& line : log.lines()) n += line.rfind("error: task failed '", 0) == 0;
        return n;
    };
    // Tasks finish in any order: the failures may be logged after the others ran.
    ASSERT_TRUE(pollFor([&] { return ran.load() == 8 && failures() == 8; }));
    tasks.reset();
    // Still eight after the join, so a repeating task that throws is not run again.
    EXPECT_EQ(failures(), 8);
    EXPECT_TRUE(log.contains("service said no"));
    EXPECT_TRUE(log.contains("plain failure"));
    EXPECT_TRUE(log.contains("repeating failure"));
}

TEST_F(TaskStrategy, RunNowRunsOnTheCallersThread) {
    std::thread::id where;
    // The task runs before runNow returns, so where can be read without a lock.
    tasks->runNow([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(TaskStrategy, TasksStartInTheOrderQueued) {
    std::mutex mutex;
    std::vector<int> started;
    std::atomic<bool> release{false};
    // One worker at a time is free: the other three wait on these.
    for (int i = 0; i < 3; ++i) tasks->runAsync([&] { pollFor([&] { return release.load(); }); });
    for (int i = 0; i < 20; ++i)
        tasks->runAsync([&, i] {
            std::lock_guard<std::mutex> hold(mutex);
            started.push_back(i);
        });
    ASSERT_TRUE(pollFor([&] {
        std::lock_guard<std::mutex> hold(mutex);
        return started.size() == 20;
    }));
    // Without this the reset below would wait on the blockers until their own 60 s polls give up.
    release = true;
    tasks.reset();  // the blockers end before what they read goes
    std::vector<int> expected(20);
    // The queue order, 0 to 19.
    for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(started, expected);
}

}  // namespace
