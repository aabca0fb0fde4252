// A stopwatch over the monotonic high-resolution clock.
#pragma once

#include <cstdint>

// A plain record: tick() takes samples, elapsedMs() and lapMs() read them. Setting
// count to 0 restarts it. Not shared between threads without outside locking.
struct MvStopwatch {
    int32_t count = 0;      // samples taken
    int64_t frequency = 0;  // counter values per second
    int64_t first = 0;      // counter value of the first sample
    int64_t previous = 0;   // counter value of the sample before the latest
    int64_t latest = 0;     // counter value of the latest sample

    MvStopwatch();

    // Takes a sample: the first sets first = previous = latest; the second sets only
    // latest (previous stays first); every later one moves latest to previous first.
    void tick();
    // The same, with a counter value read earlier (readCounter) instead of now.
    void tickAt(int64_t counter);
    // Milliseconds from the first to the latest sample; 0 before two samples.
    double elapsedMs() const;
    // Milliseconds from the previous to the latest sample; 0 before two samples.
    double lapMs() const;

    // The current counter value (nanoseconds of CLOCK_MONOTONIC).
    static int64_t readCounter();

    // Replaces the clock of every stopwatch (nanoseconds); null restores the
    // monotonic clock. For tests of timing rules.
    using CounterSource = int64_t (*)();
    static void setCounterSource(CounterSource source);
};
