/*
 * Times copying an MvString, building a file path from a folder and a name, and the span from
 * MvWorkerThread's wake() until its callback runs, that last one measured by the callback's own
 * timestamp.
 */
#include "common/MvString.h"
#include "common/MvThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

static void BM_MvStringCopy(benchmark::State& state) {
    MvString s(u"/home/dj/Music/Artist - Title (Extended Mix).mp3");
    for (auto _ : state) {
        MvString copy(s);
        benchmark::DoNotOptimize(copy.text);
    }
}
BENCHMARK(BM_MvStringCopy);

static void BM_MvStringAppend(benchmark::State& state) {
    MvString folder(u"/home/dj/Music");
    MvString name(u"Artist - Title (Extended Mix).mp3");
    for (auto _ : state) {
        // The path is rebuilt from folder each iteration, so the append never grows across
        // iterations.
        MvString path(folder);
        path.addSeparatorAtEnd();
        path += name;
        benchmark::DoNotOptimize(path.text);
    }
}
BENCHMARK(BM_MvStringAppend);

namespace {
struct Latency {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::chrono::steady_clock::time_point woke;
    static void cb(void* p) {
        auto* l = static_cast<Latency*>(p);
        std::lock_guard<std::mutex> lock(l->m);
        l->woke = std::chrono::steady_clock::now();
        l->done = true;
        l->cv.notify_one();
    }
};
}  // namespace

// Time from wake() until the worker's callback runs.
static void BM_WorkerWakeLatency(benchmark::State& state) {
    Latency l;
    MvWorkerThread worker(&Latency::cb, &l, 3, 100000);
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(l.m);
        // done is cleared under the lock before wake, so a true left from the previous pass cannot
        // end this wait early.
        l.done = false;
        auto start = std::chrono::steady_clock::now();
        lock.unlock();
        worker.wake();
        lock.lock();
        l.cv.wait(lock, [&] { return l.done; });
        // Manual time is the callback's stamp minus start, so the waiting thread's own wake-up is
        // left out.
        state.SetIterationTime(std::chrono::duration<double>(l.woke - start).count());
    }
    worker.stop();
}
BENCHMARK(BM_WorkerWakeLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);
