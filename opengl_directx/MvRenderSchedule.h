// The render loop's timing: pass numbers, the frame time handed to the video canvas
// (smoothed half and half), the seconds handed to the skin pass and which passes draw
// the skin. The clock is injected so that the timing can be checked exactly.
#pragma once

#include <cstdint>

// A monotonic counter and its ticks per second.
struct MvRenderClock {
    int64_t (*read)(void* user) = nullptr;
    void* user = nullptr;
    int64_t frequency = 1;
};

// The steady clock in nanoseconds.
MvRenderClock steadyRenderClock();

class MvRenderSchedule {
public:
    // The canvas's frame time for its pass before the loop starts.
    static constexpr double kFirstFrameSeconds = 0.016666666666666666;

    struct Pass {
        int64_t number = 0;         // 1 for the first pass
        double frameSeconds = 0.0;  // smoothed; what the canvas gets
        bool skinPass = false;      // every second pass, the first included
        double skinSeconds = 0.0;   // sum of the smoothed times since the previous skin pass
    };

    explicit MvRenderSchedule(MvRenderClock clock);

    // Reads the clock and works out the pass that starts now.
    Pass next();

private:
    MvRenderClock clock;
    int64_t passNumber = 0;
    int64_t passIndex = 0;
    int64_t previous = 0;
    int64_t current = 0;
    double smoothed = 0.0;
    double skinTime = 0.0;
};
