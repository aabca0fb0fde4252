/*
 * Works out each render pass's timing from an injected clock. The raw time between two readings is
 * smoothed half and half, and the smoothed times are summed for the skin. Every second pass, the
 * first included, hands that sum to the skin pass and starts it again from zero.
 */
#include "opengl_directx/MvRenderSchedule.h"

#include <chrono>

namespace {
int64_t readSteady(void*) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

MvRenderClock steadyRenderClock() { return MvRenderClock{&readSteady, nullptr, 1000000000}; }

MvRenderSchedule::MvRenderSchedule(MvRenderClock c) : clock(c) {
    // A frequency below 1 is raised to 1, so the division in next() never divides by zero.
    if (clock.frequency < 1) clock.frequency = 1;
}

MvRenderSchedule::Pass MvRenderSchedule::next() {
    Pass pass;
    pass.number = ++passNumber;
    // Passes 1 and 2 measure from the same first reading.
    if (passNumber == 1) {
        previous = current = clock.read(clock.user);
    } else if (passNumber == 2) {
        current = clock.read(clock.user);
    } else {
        previous = current;
        current = clock.read(clock.user);
    }
    const double frame =
        passNumber == 1 ? 0.0 : double(current - previous) * 1000.0 / double(clock.frequency) / 1000.0;
    smoothed = smoothed * 0.5 + frame * 0.5;
    skinTime += smoothed;
    pass.frameSeconds = smoothed;
    if (passIndex % 2 == 0) {
        pass.skinPass = true;
        pass.skinSeconds = skinTime;
        skinTime = 0.0;
    }
    ++passIndex;
    return pass;
}
