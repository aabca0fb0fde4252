/*
 * Measures time between samples taken from a nanosecond counter. That counter is CLOCK_MONOTONIC,
 * or a function installed through setCounterSource and shared by every stopwatch.
 */
#include "common/MvStopwatch.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<MvStopwatch::CounterSource> g_source{nullptr};
}

// The counter is in nanoseconds, so it has 1e9 values per second.
MvStopwatch::MvStopwatch() : frequency(1000000000LL) {}

void MvStopwatch::setCounterSource(CounterSource source) { g_source.store(source); }

int64_t MvStopwatch::readCounter() {
    if (CounterSource source = g_source.load()) return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + int64_t(ts.tv_nsec);
}

void MvStopwatch::tick() { tickAt(readCounter()); }

void MvStopwatch::tickAt(int64_t counter) {
    ++count;
    // count <= 1 also covers a restart by setting count to 0, and any negative count, which it
    // normalises to 1.
    if (count <= 1) {
        count = 1;
        first = previous = latest = counter;
    } else if (count == 2) {
        latest = counter;
    } else {
        previous = latest;
        latest = counter;
    }
}

double MvStopwatch::elapsedMs() const {
    if (count < 2 || frequency <= 0) return 0.0;
    // Example: samples at 1,000,000, 3,000,000 and 6,000,000 ns give elapsedMs 5 and lapMs 3.
    return double(latest - first) * 1000.0 / double(frequency);
}

double MvStopwatch::lapMs() const {
    if (count < 2 || frequency <= 0) return 0.0;
    return double(latest - previous) * 1000.0 / double(frequency);
}
