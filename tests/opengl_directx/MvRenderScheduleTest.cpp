// The render loop's timing with a clock the test sets.
#include <gtest/gtest.h>

#include "opengl_directx/MvRenderSchedule.h"

#include <vector>

namespace {

// Hands out the listed readings in order, one per read; at() throws once they run out, so a
// schedule that reads the clock more often than expected fails the test.
struct FakeClock {
    std::vector<int64_t> readings;
    size_t reads = 0;
    static int64_t read(void* user) {
        auto* self = static_cast<FakeClock*>(user);
        return self->readings.at(self->reads++);
    }
    // Pairs the static read function with this object as its user pointer, so the fake must
    // outlive any schedule built from it.
    MvRenderClock clock(int64_t frequency) { return MvRenderClock{&FakeClock::read, this, frequency}; }
};

TEST(RenderSchedule, PassesFrameTimesAndSkinPasses) {
    // Milliseconds as ticks.
    FakeClock fake{{1000, 1010, 1030, 1040, 1100}};
    MvRenderSchedule schedule(fake.clock(1000));
    struct Expect {
        int64_t number;
        double frame;
        bool skin;
        double skinSeconds;
    };
    // Each frame time is half the previous smoothed value plus half the newest gap, e.g. pass 5:
    // 0.01125 / 2 + 0.06 / 2 = 0.035625; odd passes are skin passes and carry the sum of the last
    // two frame times.
    const Expect expected[] = {
        {1, 0.0, true, 0.0},                              // the first pass draws the skin with 0 s
        {2, 0.005, false, 0.0},                           // 10 ms since pass 1 began, smoothed with 0
        {3, 0.0125, true, 0.0175},                        // 20 ms: 0.0025 + 0.01; skin: 0.005 + 0.0125
        {4, 0.01125, false, 0.0},                         // 10 ms
        {5, 0.035625, true, 0.01125 + 0.035625},          // 60 ms
    };
    for (const Expect& e : expected) {
        const MvRenderSchedule::Pass pass = schedule.next();
        EXPECT_EQ(pass.number, e.number);
        EXPECT_DOUBLE_EQ(pass.frameSeconds, e.frame) << e.number;
        EXPECT_EQ(pass.skinPass, e.skin) << e.number;
        EXPECT_DOUBLE_EQ(pass.skinSeconds, e.skinSeconds) << e.number;
        EXPECT_EQ(fake.reads, size_t(e.number)) << "one reading per pass";
    }
}

TEST(RenderSchedule, FrequencyScalesTheReadings) {
    FakeClock fake{{0, 500000000, 1000000000}};
    MvRenderSchedule schedule(fake.clock(1000000000));
    schedule.next();
    // 500000000 ticks at 1e9 per second is 0.5 s; halved and added to half of the starting 0, that
    // gives 0.25, then 0.125 + 0.25 = 0.375.
    EXPECT_DOUBLE_EQ(schedule.next().frameSeconds, 0.25);
    EXPECT_DOUBLE_EQ(schedule.next().frameSeconds, 0.375);
    EXPECT_DOUBLE_EQ(MvRenderSchedule::kFirstFrameSeconds, 1.0 / 60.0);
}

}  // namespace
