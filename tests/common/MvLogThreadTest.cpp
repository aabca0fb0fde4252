#include "common/MvLog.h"
#include "common/MvThread.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
struct RawCapture {
    std::mutex m;
    std::vector<std::string> raw;
    static void sink(const char* line, int length, void* user) {
        auto* self = static_cast<RawCapture*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->raw.emplace_back(line, size_t(length));
    }
};
}  // namespace

TEST(DebugLog, PrefixLineFeedAndCutAt4000Bytes) {
    RawCapture cap;
    setDebugLogSink(&RawCapture::sink, &cap);
    debugLog("error: %s %d", "x", 5);
    std::string big(5000, 'a');
    debugLog("%s", big.c_str());
    setDebugLogSink(nullptr, nullptr);
    ASSERT_EQ(cap.raw.size(), 2u);
    EXPECT_EQ(cap.raw[0], "-- zav: error: x 5\n");
    EXPECT_EQ(cap.raw[1].size(), 8u + 4000u + 1u);
    EXPECT_EQ(cap.raw[1], "-- zav: " + std::string(4000, 'a') + "\n");
}

// Lines logged under a hold scope reach the sink only when the outermost scope ends,
// one call per line in their order (a line with a line feed of its own stays one line);
// another thread's lines are not held.
TEST(DebugLog, HoldScopeKeepsLinesUntilItEnds) {
    RawCapture cap;
    setDebugLogSink(&RawCapture::sink, &cap);
    {
        MvLogHoldScope outer;
        debugLog("one");
        {
            MvLogHoldScope inner;
            debugLog("two\nlines");
        }
        std::thread other([] { debugLog("other"); });
        other.join();
        std::lock_guard<std::mutex> lock(cap.m);
        ASSERT_EQ(cap.raw.size(), 1u);
        EXPECT_EQ(cap.raw[0], "-- zav: other\n");
    }
    debugLog("three");
    setDebugLogSink(nullptr, nullptr);
    ASSERT_EQ(cap.raw.size(), 4u);
    EXPECT_EQ(cap.raw[1], "-- zav: one\n");
    EXPECT_EQ(cap.raw[2], "-- zav: two\nlines\n");
    EXPECT_EQ(cap.raw[3], "-- zav: three\n");
}

TEST(DebugLog, LinesOfThreadsNeverInterleave) {
    RawCapture cap;
    setDebugLogSink(&RawCapture::sink, &cap);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) debugLog("thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    setDebugLogSink(nullptr, nullptr);
    ASSERT_EQ(cap.raw.size(), 800u);
    for (auto& l : cap.raw) {
        EXPECT_EQ(l.rfind("-- zav: thread ", 0), 0u);
        EXPECT_EQ(l.back(), '\n');
    }
}

namespace {
// A sink that holds the thread that logs into it until the test lets it go.
struct HeldSink {
    std::atomic<bool> entered{false}, release{false}, left{false};
    static void sink(const char*, int, void* user) {
        auto* self = static_cast<HeldSink*>(user);
        self->entered = true;
        while (!self->release.load()) std::this_thread::yield();
        self->left = true;
    }
};
}  // namespace

// A sink is replaced while another thread is inside it (a test's log capture ends while
// a worker of its fixture logs): the replacing call returns only once that thread has
// left the sink, so its owner may go at once; the worker's later lines go to the new
// sink.
TEST(DebugLog, ReplacingTheSinkWaitsForTheCallsInsideIt) {
    for (bool toDefault : {true, false}) {
        SCOPED_TRACE(toDefault ? "the default sink" : "another sink");
        HeldSink held;
        RawCapture next;
        setDebugLogSink(&HeldSink::sink, &held);
        std::thread worker([] { debugLog("worker"); });
        while (!held.entered.load()) std::this_thread::yield();
        std::atomic<bool> replacing{false}, replaced{false}, leftFirst{false};
        std::thread replacer([&] {
            replacing = true;
            if (toDefault)
                setDebugLogSink(nullptr, nullptr);
            else
                setDebugLogSink(&RawCapture::sink, &next);
            leftFirst = held.left.load();
            replaced = true;
        });
        while (!replacing.load()) std::this_thread::yield();
        // Time for a replacement that does not wait to return (it never may).
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(replaced.load()) << "the sink was replaced while a thread was inside it";
        held.release = true;
        replacer.join();
        worker.join();
        EXPECT_TRUE(leftFirst.load());
        debugLog("after");
        setDebugLogSink(nullptr, nullptr);
        if (!toDefault) {
            ASSERT_EQ(next.raw.size(), 1u);
            EXPECT_EQ(next.raw[0], "-- zav: after\n");
        }
    }
}

TEST(ThreadPriority, CodesMapToTheTable) {
    const int expected[][2] = {{1, -2}, {2, -1}, {3, 0}, {4, 1}, {5, 2}, {6, 15}, {0, -15}, {7, -15}, {-3, -15}};
    for (auto& e : expected) EXPECT_EQ(threadPriorityFromCode(e[0]), e[1]) << e[0];
}

namespace {
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> sleepMs{0};
    std::atomic<bool> inside{false};
    std::atomic<std::chrono::steady_clock::time_point::rep> lastEnd{0};
    static void cb(void* p) {
        auto* c = static_cast<Counter*>(p);
        c->inside = true;
        c->calls++;
        if (c->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(c->sleepMs.load()));
        c->lastEnd = std::chrono::steady_clock::now().time_since_epoch().count();
        c->inside = false;
    }
};

template <typename F>
bool waitFor(F f, std::chrono::milliseconds limit = 30000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
}  // namespace

TEST(MvWorkerThread, RunsEveryPeriodAndWakesEarly) {
    {
        Counter c;
        MvWorkerThread w(&Counter::cb, &c, 3, 20);
        ASSERT_TRUE(waitFor([&] { return c.calls.load() >= 3; }));
        w.stop();
    }
    // A period far longer than the test: only a wake explains a call.
    Counter c;
    MvWorkerThread w(&Counter::cb, &c, 3, 3600 * 1000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(c.calls.load(), 0);
    w.wake();
    ASSERT_TRUE(waitFor([&] { return c.calls.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(c.calls.load(), 1);  // the wake is used up by one call
    w.wake();
    ASSERT_TRUE(waitFor([&] { return c.calls.load() == 2; }));
    w.stop();
}

TEST(MvWorkerThread, TwoWakesDuringOneCallbackGiveOneExtraCall) {
    Counter c;
    c.sleepMs = 200;
    MvWorkerThread w(&Counter::cb, &c, 3, 100000);
    w.wake();
    ASSERT_TRUE(waitFor([&] { return c.inside.load(); }));
    w.wake();
    w.wake();
    ASSERT_TRUE(waitFor([&] { return c.calls.load() == 2; }));
    c.sleepMs = 0;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(c.calls.load(), 2);
    w.stop();
}

TEST(MvWorkerThread, StopWaitsForRunningCallbackAndNoneStartsAfter) {
    Counter c;
    c.sleepMs = 300;
    auto* w = new MvWorkerThread(&Counter::cb, &c, 0, 1);
    ASSERT_TRUE(waitFor([&] { return c.inside.load(); }));
    EXPECT_FALSE(w->isStopping());
    w->stop();
    EXPECT_FALSE(c.inside.load());
    int calls = c.calls.load();
    delete w;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(c.calls.load(), calls);
}

TEST(MvWorkerThread, NullCallbackEndsAtOnce) {
    MvWorkerThread w(nullptr, nullptr, 3, 10);
    w.stop();
}

TEST(MvThread, RunsOnceAndJoins) {
    Counter c;
    c.sleepMs = 50;
    MvThread t(&Counter::cb, &c, 1);
    t.join();
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_TRUE(t.isFinished());
    t.join();  // a second join is harmless
    MvThread none(nullptr, nullptr, 0);
    none.join();
}

TEST(MvLock, SharedHoldersAndExclusiveExclusion) {
    MvLock lock;
    lock.lockShared();
    lock.lockShared();  // two shared holders from different scopes
    std::atomic<bool> gotExclusive{false};
    std::thread writer([&] {
        lock.lock();
        gotExclusive = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(gotExclusive.load());
    lock.unlockShared();
    lock.unlockShared();
    writer.join();
    EXPECT_TRUE(gotExclusive.load());
    { MvLockExclusive none(nullptr); }
}
