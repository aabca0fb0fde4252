/*
 * Tests the carrier tracker on generated timecode signals. configureForPreset sets it up as the
 * decoder does, track feeds the signal in blocks and records per-step speed, level, spread and the
 * input sample that ended each step, and trackerDelay gives how far back a step's speed refers.
 * The tests cover speed sign with swapped channels, level against signal scale, spread when the
 * carrier jumps bins, limited output room, accuracy in every preset at constant speeds and with
 * wow and flutter, stops, and hum.
 */
#include "analysis/MvTimecodeCarrierTracker.h"
#include "analysis/MvTimecodePresets.h"
#include "support/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The tracker as the timecode decoder sets it up for a preset.
void configureForPreset(MvTimecodeCarrierTracker& tracker, int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    tracker.setLowGain(0.0001f);
    tracker.setCorner(100.0);
    tracker.setLevelOffset(-30.0);
    tracker.setSensitivity(2.0);
    // The corner is set to 100 Hz first and then to the preset's value once the stages are
    // configured, and reset comes last so the tracker starts from an empty state after all
    // settings.
    tracker.configure(s.trackerStages, s.hop, s.medianLength, s.compensation);
    tracker.setSpeedFactor(s.speedFactor);
    tracker.setCorner(s.cornerHz);
    tracker.reset();
}

// Parallel vectors with one entry per reported step, in the order the steps came out.
struct Steps {
    std::vector<double> speed;
    std::vector<double> level;
    std::vector<int> spread;
    std::vector<int> end;  // input sample index that completed the step
};

// Feeds the signal in blocks of `block` frames. Every preset's step is 32 input samples.
Steps track(MvTimecodeCarrierTracker& tracker, std::vector<float> left, std::vector<float> right, int block) {
    Steps out;
    double speed[512], level[512];
    int spread[512];
    const int frames = int(left.size());
    int stepsSoFar = 0;
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        // Each call gets room for 512 steps, far more than one block can produce (441 samples hold
        // at most 14 steps of 32), and steps comes back as the number actually written.
        int steps = 512;
        tracker.process(left.data() + at, right.data() + at, n, speed, level, spread, &steps, 44100.0);
        for (int i = 0; i < steps; ++i) {
            out.speed.push_back(speed[i]);
            out.level.push_back(level[i]);
            out.spread.push_back(spread[i]);
            // Step k ends at input sample 32(k+1) - 1, so step 0 ends at sample 31; this counts
            // steps across blocks and does not depend on the block size.
            out.end.push_back(32 * (stepsSoFar + 1) - 1);
            ++stepsSoFar;
        }
    }
    return out;
}

// How far back from the step's last sample its speed describes: the middle of the
// analysed frame, plus the frames the peak median holds it back.
int trackerDelay(int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    // factor turns decimated samples back into input samples; 128 is half a 256-sample frame. A
    // length-5 median holds a value back by 2 frames, any other length by 1, and none without
    // compensation. For example, with 1 stage and a hop of 16 under a 5-long median: (128 +
    // 2·16)·2 = 320 samples.
    const int factor = 1 << s.trackerStages;
    const int medianFrames = !s.compensation ? 0 : (s.medianLength == 5 ? 2 : 1);
    return (128 + medianFrames * s.hop) * factor;
}

}  // namespace

TEST(TimecodeCarrierTracker, SteadyCarrierGivesSpeedAndDirection) {
    TimecodeMotion motion;
    motion.constant(0.5, 1.0);
    TimecodeSignalOptions options;
    options.preset = 3;
    options.pilotAmplitude = 0.5;
    const TimecodeSignal signal = makeTimecodeSignal(motion, options);
    // 1205.859375 Hz is exactly 7 × 44100/256, the centre of bin 7.
    ASSERT_DOUBLE_EQ(timecodePresetSettings(3).pilotHz, 1205.859375);

    // Swapping the channels reverses the carrier's rotation, so the speed must come out as -1
    // instead of +1.
    for (bool swapped : {false, true}) {
        MvTimecodeCarrierTracker tracker;
        configureForPreset(tracker, 3);
        const Steps steps = swapped ? track(tracker, signal.right, signal.left, 441)
                                    : track(tracker, signal.left, signal.right, 441);
        // Half a second is 22050 samples, about 689 steps of 32.
        ASSERT_GT(steps.speed.size(), 600u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(steps.speed[size_t(i)], 0.0) << i;
            EXPECT_LT(steps.level[size_t(i)], 0.005) << i;
        }
        // The level smoother needs its median to fill; the speed is there at once.
        for (size_t i = 5; i < steps.speed.size(); ++i) {
            if (i >= 8) {
                ASSERT_GT(steps.level[i], 0.9) << i;
            }
            // Speed is only checked on steps whose level shows a carrier.
            if (steps.level[i] >= 0.005) {
                ASSERT_NEAR(steps.speed[i], swapped ? -1.0 : 1.0, 0.001) << i;
            }
        }
    }
}

TEST(TimecodeCarrierTracker, LevelFollowsTheSignalStrength) {
    TimecodeMotion motion;
    motion.constant(0.3, 1.0);
    TimecodeSignalOptions options;
    options.preset = 3;
    options.pilotAmplitude = 1.0;
    const TimecodeSignal full = makeTimecodeSignal(motion, options);
    // The scale is 10^(-30/20), about 0.0316, which is 30 dB down.
    options.scale = std::pow(10.0, -30.0 / 20.0);
    const TimecodeSignal quiet = makeTimecodeSignal(motion, options);
    options.scale = 0.0;
    const TimecodeSignal silent = makeTimecodeSignal(motion, options);

    auto lastLevel = [](const TimecodeSignal& s) {
        MvTimecodeCarrierTracker tracker;
        configureForPreset(tracker, 3);
        // Each signal runs through a fresh tracker in 1024-frame blocks, and the tests read the
        // last step.
        return track(tracker, s.left, s.right, 1024);
    };
    const Steps f = lastLevel(full);
    const Steps q = lastLevel(quiet);
    const Steps z = lastLevel(silent);
    EXPECT_GT(f.level.back(), 0.99);
    // 0 dB at the level offset of -30 dB; the high-pass takes a little off the carrier.
    EXPECT_GT(q.level.back(), 0.2);
    EXPECT_LT(q.level.back(), 0.6);
    EXPECT_LT(z.level.back(), 0.005);
    EXPECT_EQ(z.speed.back(), 0.0);
}

TEST(TimecodeCarrierTracker, PeakJumpShowsAsSpread) {
    // Carrier on bin 7, then on bin 17 (preset 3: 256-point frames at 44100 Hz).
    const int frames = 44100 / 4;
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double bin = i < frames / 2 ? 7.0 : 17.0;
        // 172.265625 Hz is 44100/256, so the phase rotates at exactly bin 7 and then bin 17, with
        // left and right a quarter turn apart.
        const double ph = 2 * M_PI * bin * 172.265625 * i / 44100.0;
        l[size_t(i)] = float(0.5 * std::cos(ph));
        r[size_t(i)] = float(0.5 * std::sin(ph));
    }
    MvTimecodeCarrierTracker tracker;
    configureForPreset(tracker, 3);
    const Steps steps = track(tracker, l, r, 512);
    const int worst = *std::max_element(steps.spread.begin() + 5, steps.spread.end());
    // The largest spread is 17 - 7 = 10 while the median holds both peaks; the first five warm-up
    // steps are skipped.
    EXPECT_EQ(worst, 10);
    // Step 40 ends at sample 1311, well before the jump at 5512, so its spread must still be zero.
    EXPECT_EQ(steps.spread[40], 0);
    EXPECT_EQ(steps.spread.back(), 0);
}

TEST(TimecodeCarrierTracker, ShortBlocksAndLongBlocks) {
    TimecodeMotion motion;
    motion.constant(0.5, 1.0);
    TimecodeSignalOptions options;
    options.preset = 3;
    TimecodeSignal s = makeTimecodeSignal(motion, options);
    MvTimecodeCarrierTracker tracker;
    configureForPreset(tracker, 3);
    double speed[600], level[600];
    int spread[600];
    int steps = 512;
    // 31 samples fall one short of a 32-sample step; the single sample after them completes it.
    tracker.process(s.left.data(), s.right.data(), 31, speed, level, spread, &steps, 44100.0);
    EXPECT_EQ(steps, 0);
    steps = 512;
    tracker.process(s.left.data() + 31, s.right.data() + 31, 1, speed, level, spread, &steps, 44100.0);
    EXPECT_EQ(steps, 1);

    // A block of more hops than the room given writes no more steps than that.
    std::fill(speed, speed + 600, -7.0);
    std::fill(level, level + 600, -7.0);
    std::fill(spread, spread + 600, -7);
    steps = 100;
    tracker.process(s.left.data() + 32, s.right.data() + 32, 20000, speed, level, spread, &steps, 44100.0);
    EXPECT_EQ(steps, 100);
    for (int i = 100; i < 600; ++i) {
        ASSERT_EQ(speed[i], -7.0) << i;
        ASSERT_EQ(level[i], -7.0) << i;
        ASSERT_EQ(spread[i], -7) << i;
    }
    // The steps it measured past the room kept it running: the next block is steady.
    steps = 512;
    // 20032 is 626 × 32, so the next 1024 samples give exactly 32 steps, and they must already be
    // at speed 1.
    tracker.process(s.left.data() + 20032, s.right.data() + 20032, 1024, speed, level, spread, &steps, 44100.0);
    ASSERT_EQ(steps, 32);
    for (int i = 0; i < steps; ++i) EXPECT_NEAR(speed[i], 1.0, 0.001) << i;
}

TEST(TimecodeCarrierTracker, ConstantSpeedsInEveryPreset) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        // Every speed, including reverse, runs for 1 s at 20 dB SNR with a noise seed of its own
        // per preset.
        for (double v : {0.5, 1.0, 1.33, 2.0, -1.0}) {
            TimecodeMotion motion;
            motion.constant(1.0, v);
            TimecodeSignalOptions options;
            options.preset = preset;
            options.snrDb = 20.0;
            options.seed = uint32_t(preset * 10 + 3);
            const TimecodeSignal s = makeTimecodeSignal(motion, options);
            MvTimecodeCarrierTracker tracker;
            configureForPreset(tracker, preset);
            const Steps steps = track(tracker, s.left, s.right, 441);
            // Means over 0.1 s from 0.1 s on.
            for (int window = 1; window < 10; ++window) {
                double sum = 0.0;
                int count = 0;
                for (size_t i = 0; i < steps.speed.size(); ++i) {
                    // Each 0.1 s window of 4410 samples holds about 137 steps, which is why more
                    // than 100 are required.
                    if (steps.end[i] >= window * 4410 && steps.end[i] < (window + 1) * 4410) {
                        sum += steps.speed[i];
                        ++count;
                    }
                }
                ASSERT_GT(count, 100);
                // The mean must be within 0.5 % of the true speed.
                EXPECT_NEAR(sum / count, v, 0.005 * std::fabs(v)) << "preset " << preset << " speed " << v;
            }
        }
    }
}

TEST(TimecodeCarrierTracker, FollowsWowAndFlutter) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        TimecodeMotion motion;
        motion.constant(2.5, 1.0).wow(0.01, 0.5).flutter(0.002, 6.0);
        TimecodeSignalOptions options;
        options.preset = preset;
        options.snrDb = 20.0;
        options.seed = uint32_t(100 + preset);
        const TimecodeSignal s = makeTimecodeSignal(motion, options);
        MvTimecodeCarrierTracker tracker;
        configureForPreset(tracker, preset);
        const Steps steps = track(tracker, s.left, s.right, 128);
        const int delay = trackerDelay(preset);
        double worst = 0.0;
        for (size_t i = 10; i < steps.speed.size(); ++i) {
            // Each step is compared with the true speed at its end minus the tracker's delay. The
            // first 10 steps are skipped, and the error is relative to the true speed.
            const double truth = s.speed[size_t(steps.end[i] - delay)];
            worst = std::max(worst, std::fabs(steps.speed[i] - truth) / truth);
        }
        EXPECT_LT(worst, 0.01) << "preset " << preset;
    }
}

TEST(TimecodeCarrierTracker, StopSilencesLevelAndSpeed) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        TimecodeMotion motion;
        motion.constant(0.5, 1.0).stop(0.5);
        TimecodeSignalOptions options;
        options.preset = preset;
        const TimecodeSignal s = makeTimecodeSignal(motion, options);
        MvTimecodeCarrierTracker tracker;
        configureForPreset(tracker, preset);
        const Steps steps = track(tracker, s.left, s.right, 256);
        for (size_t i = 0; i < steps.speed.size(); ++i) {
            // Steps ending within 0.1 s (4410 samples) after the stop at 22050 are left out, so
            // the tracker has time to fall silent.
            if (steps.end[i] < 22050 + 4410) continue;
            ASSERT_LT(steps.level[i], 0.005) << "preset " << preset << " step " << i;
            ASSERT_EQ(steps.speed[i], 0.0) << "preset " << preset << " step " << i;
        }
    }
}

TEST(TimecodeCarrierTracker, MainsHumChangesNothing) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        TimecodeMotion motion;
        motion.constant(1.0, 1.0);
        TimecodeSignalOptions options;
        options.preset = preset;
        options.snrDb = 20.0;
        options.seed = 5;
        // Both signals use the same seed, so hum is the only difference between them. The step
        // counts must match, and from step 10 on, speed and level may move only by the small
        // tolerances.
        const TimecodeSignal clean = makeTimecodeSignal(motion, options);
        options.humDb = -20.0;
        const TimecodeSignal hum = makeTimecodeSignal(motion, options);
        MvTimecodeCarrierTracker a, b;
        configureForPreset(a, preset);
        configureForPreset(b, preset);
        const Steps sa = track(a, clean.left, clean.right, 512);
        const Steps sb = track(b, hum.left, hum.right, 512);
        ASSERT_EQ(sa.speed.size(), sb.speed.size());
        for (size_t i = 10; i < sa.speed.size(); ++i) {
            ASSERT_NEAR(sa.speed[i], sb.speed[i], 1e-4) << "preset " << preset << " step " << i;
            ASSERT_NEAR(sa.level[i], sb.level[i], 1e-3) << "preset " << preset << " step " << i;
        }
    }
}
