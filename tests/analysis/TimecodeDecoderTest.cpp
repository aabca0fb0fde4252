#include "analysis/MvTimecodeDecoder.h"
#include "analysis/MvTimecodePresets.h"
#include "support/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

struct DecoderDeleter {
    void operator()(MvTimecodeDecoder* d) const { destroyTimecodeDecoder(d); }
};
using DecoderPtr = std::unique_ptr<MvTimecodeDecoder, DecoderDeleter>;

DecoderPtr makeDecoder(int preset) {
    DecoderPtr d(createTimecodeDecoder(8 * 4410, 44100.0));
    setTimecodePreset(d.get(), 4);
    setTimecodeSensitivity(d.get(), 1.0);
    setTimecodeDecodePositions(d.get(), true);
    setTimecodePreset(d.get(), preset);
    return d;
}

// Every step of a run with what it should have said.
struct DecodeRun {
    std::vector<double> speed;
    std::vector<double> level;
    std::vector<double> position;
    std::vector<double> trueSpeed;     // at the middle of the tracker's frame
    std::vector<double> truePosition;  // in symbols, at the end of the step
    std::vector<double> trueStart;     // in symbols, at the start of the step
    std::vector<int> end;              // input sample that ends the step
};

// Feeds the signal in blocks and asks for every step the block has.
DecodeRun decodeSignal(MvTimecodeDecoder* d, const TimecodeSignal& s, int block, int trackerDelay = 0) {
    const int preset = d->preset();
    DecodeRun run;
    std::vector<double> speed(1024), level(1024), position(1024);
    int trackerSteps = 0;
    for (int at = 0; at < s.frames(); at += block) {
        const int n = std::min(block, s.frames() - at);
        int steps = n / 32 + 2;
        processTimecodeBlock(d, s.left.data() + at, s.right.data() + at, n, speed.data(), level.data(),
                             position.data(), &steps);
        for (int i = 0; i < steps; ++i) {
            const int trackerEnd = std::min(32 * (trackerSteps + 1) - 1, s.frames() - 1);
            // Positions describe the audio the demodulator sees, which the decoder's
            // delay line holds back to line it up with the tracker.
            const int end = std::max(0, std::min(at + 32 * i + 31, at + n - 1) - timecodePresetSettings(preset).delayLine);
            run.speed.push_back(speed[size_t(i)]);
            run.level.push_back(level[size_t(i)]);
            run.position.push_back(position[size_t(i)]);
            run.trueSpeed.push_back(s.speed[size_t(std::max(0, trackerEnd - trackerDelay))]);
            run.truePosition.push_back(s.symbolAt(end));
            const int start = std::max(0, std::min(at + 32 * i, at + n - 1) - timecodePresetSettings(preset).delayLine);
            run.trueStart.push_back(s.symbolAt(start));
            run.end.push_back(end);
            ++trackerSteps;
        }
    }
    return run;
}

int trackerDelay(int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    const int factor = 1 << s.trackerStages;
    const int medianFrames = !s.compensation ? 0 : (s.medianLength == 5 ? 2 : 1);
    return (128 + medianFrames * s.hop) * factor;
}

struct Score {
    double located = 0.0;  // share of symbols from `from` on that yielded a position
    double worst = 0.0;    // largest distance of an accepted position from where the medium was
                           // during its step, symbols
    double worstSpeed = 0.0;
    int accepted = 0;
};

Score score(const DecodeRun& run, const TimecodeSignal& s, int from) {
    Score out;
    for (size_t i = 0; i < run.position.size(); ++i) {
        if (run.end[i] < from) continue;
        if (run.position[i] >= 0.0) {
            ++out.accepted;
            const double low = std::min(run.trueStart[i], run.truePosition[i]);
            const double high = std::max(run.trueStart[i], run.truePosition[i]);
            const double p = run.position[i];
            out.worst = std::max(out.worst, p < low ? low - p : (p > high ? p - high : 0.0));
        }
        if (run.trueSpeed[i] != 0.0)
            out.worstSpeed = std::max(out.worstSpeed, std::fabs(run.speed[i] - run.trueSpeed[i]) / std::fabs(run.trueSpeed[i]));
    }
    double symbols = 0.0;
    for (int i = std::max(from, 1); i < s.frames(); ++i) symbols += std::fabs(s.speed[size_t(i)]);
    symbols /= s.symbolLength;
    out.located = symbols > 0 ? out.accepted / symbols : 0.0;
    return out;
}

TimecodeSignal dataSignal(int preset, const TimecodeMotion& motion, double snr, uint32_t seed = 1) {
    TimecodeSignalOptions options;
    options.preset = preset;
    options.data = true;
    options.snrDb = snr;
    options.seed = seed;
    return makeTimecodeSignal(motion, options);
}

void expectAllPositionsUnlocked(const DecodeRun& run) {
    for (size_t i = 0; i < run.position.size(); ++i) ASSERT_EQ(run.position[i], -1.0) << i;
}

TimecodeMotion steady(double seconds, double speed, double startSymbol = 1000.0, int preset = 0) {
    TimecodeMotion motion;
    motion.startAt(startSymbol * timecodePresetSettings(preset).symbolLength).constant(seconds, speed);
    return motion;
}

}  // namespace

TEST(TimecodeDecoder, SilenceGivesNoSpeedLevelOrPosition) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        DecoderPtr d = makeDecoder(preset);
        TimecodeSignal silence;
        silence.left.assign(44100 / 2, 0.0f);
        silence.right.assign(44100 / 2, 0.0f);
        silence.tau.assign(44100 / 2, 0.0);
        silence.speed.assign(44100 / 2, 0.0);
        const DecodeRun run = decodeSignal(d.get(), silence, 441);
        ASSERT_GT(run.speed.size(), 600u);
        for (size_t i = 0; i < run.speed.size(); ++i) {
            ASSERT_LT(run.level[i], 0.005) << i;
            ASSERT_EQ(run.speed[i], 0.0) << i;
        }
        expectAllPositionsUnlocked(run);
    }
}

TEST(TimecodeDecoder, BlockWithoutAHopRepeatsThePreviousStep) {
    const TimecodeSignal s = dataSignal(3, steady(0.5, 1.0, 1000.0, 3), 20.0);
    DecoderPtr d = makeDecoder(3);
    double speed[200], level[200], position[200];
    int steps = 200;
    processTimecodeBlock(d.get(), s.left.data(), s.right.data(), 4410, speed, level, position, &steps);
    ASSERT_GE(steps, 137);
    const double lastSpeed = speed[steps - 1];
    const double lastLevel = level[steps - 1];
    // The block of 4410 frames left 26 or 27 samples of a hop; 4 more complete none.
    int one = 1;
    processTimecodeBlock(d.get(), s.left.data() + 4410, s.right.data() + 4410, 4, speed, level, position, &one);
    ASSERT_EQ(one, 1);
    EXPECT_EQ(speed[0], lastSpeed);
    EXPECT_EQ(level[0], lastLevel);
    // Asked for no step, it writes none.
    int none = 0;
    speed[0] = -5.0;
    processTimecodeBlock(d.get(), s.left.data() + 4414, s.right.data() + 4414, 4, speed, level, position, &none);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(speed[0], -5.0);
}

TEST(TimecodeDecoder, PositionsOffStillReportsSpeedAndLevel) {
    const TimecodeSignal s = dataSignal(0, steady(1.0, 1.0), 20.0);
    DecoderPtr d = makeDecoder(0);
    setTimecodeDecodePositions(d.get(), false);
    const DecodeRun run = decodeSignal(d.get(), s, 441);
    expectAllPositionsUnlocked(run);
    EXPECT_NEAR(run.speed.back(), 1.0, 0.01);
    EXPECT_GT(run.level.back(), 0.9);
    // Switched back on, positions come.
    setTimecodeDecodePositions(d.get(), true);
    const DecodeRun again = decodeSignal(d.get(), dataSignal(0, steady(1.0, 1.0, 1100.0), 20.0), 441);
    EXPECT_GT(std::count_if(again.position.begin(), again.position.end(), [](double p) { return p >= 0.0; }), 40);
}

TEST(TimecodeDecoder, PresetChangeRestartsTheTracker) {
    const TimecodeSignal s = dataSignal(3, steady(1.0, 1.0, 1000.0, 3), 20.0);
    DecoderPtr d = makeDecoder(3);
    decodeSignal(d.get(), s, 441);
    setTimecodePreset(d.get(), 4);
    EXPECT_EQ(d->preset(), 4);
    const DecodeRun after = decodeSignal(d.get(), dataSignal(4, steady(0.2, 1.0, 1100.0, 4), 20.0), 441);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(after.speed[size_t(i)], 0.0) << i;
        EXPECT_LT(after.level[size_t(i)], 0.005) << i;
    }
    EXPECT_NEAR(after.speed[20], 1.0, 0.02);
    // Out-of-range presets are ignored.
    setTimecodePreset(d.get(), 7);
    setTimecodePreset(d.get(), -1);
    EXPECT_EQ(d->preset(), 4);
}

TEST(TimecodeDecoder, SpeedBelowTheWindowLocksNothing) {
    for (int preset : {0, 3, 5}) {
        const TimecodeSignal s = dataSignal(preset, steady(2.0, 0.2, 1000.0, preset), 20.0);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 441);
        expectAllPositionsUnlocked(run);
        EXPECT_NEAR(run.speed.back(), 0.2, 0.03);
    }
}

TEST(TimecodeDecoder, FirstPositionAfterTwoWindowsThenOnePerSymbol) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        const TimecodeSignal s = dataSignal(preset, steady(1.0, 1.0, 1000.0, preset), 20.0);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 128);
        const int symbolSteps = s.symbolLength / 32;
        // Each boundary is found to the nearest correlation slot (an eighth of a
        // symbol), so two symbols' steps may lie that much closer.
        const int slotSteps = symbolSteps / 8;
        int first = -1;
        int previous = -1;
        int accepted = 0;
        for (size_t i = 0; i < run.position.size(); ++i) {
            if (run.position[i] < 0.0) continue;
            if (first < 0) first = int(i);
            if (previous >= 0) {
                ASSERT_GE(int(i) - previous, symbolSteps - 1 - slotSteps) << "preset " << preset << " step " << i;
            }
            previous = int(i);
            ++accepted;
        }
        // At most one per symbol: never more positions than symbols played since the first.
        EXPECT_LE(accepted, 1 + (int(run.position.size()) - first) / symbolSteps + 1) << "preset " << preset;
        // Five warm-up steps, then one window to reach direction 2 and one to reach 3.
        ASSERT_GE(first, 5 + symbolSteps) << "preset " << preset;
    }
}

TEST(TimecodeDecoder, PositionAcceptance) {
    struct Case {
        double metric;
        bool bad;
        double position;
        bool accepted;
        double last;
    };
    // Thresholds 0.2 and 0.6.
    const Case cases[] = {
        {0.1, false, 100.0, true, 100.0},   // direct
        {0.1, true, 101.0, false, 100.0},   // bad parity empties the median
        {0.4, false, 102.0, false, 100.0},  // confirmed only after two before it
        {0.1, false, 103.0, true, 103.0},
        {0.4, false, 104.0, true, 104.0},   // two accepted before it: median of 102, 103, 104
        {0.5, false, 120.0, true, 104.0},   // 4 or more from the median of 103, 104, 120: the median
        {0.5, false, 106.0, true, 106.0},   // median 106 of 104, 120, 106
        {0.7, false, 107.0, false, 106.0},  // fails both: median emptied
        {0.5, false, 108.0, false, 106.0},
        {0.5, false, 109.0, false, 106.0},
        {0.5, false, 110.0, true, 110.0},
    };
    MvPositionAcceptor acceptor;
    acceptor.setThreshold(0.2, 0);
    acceptor.setThreshold(0.6, 1);
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(acceptor.offer(c.position, c.metric, c.bad), c.accepted) << "row " << row;
        EXPECT_EQ(acceptor.last(), c.last) << "row " << row;
        ++row;
    }
}

TEST(TimecodeDecoder, LongBlocksStayWithinTheRequest) {
    const TimecodeSignal s = dataSignal(5, steady(3.0, 1.0, 1000.0, 5), 20.0);
    DecoderPtr d = makeDecoder(5);
    std::vector<double> speed(1200, -9.0), level(1200, -9.0), position(1200, -9.0);
    int at = 0;
    int located = 0;
    for (int block : {20000, 20000, 32, 33, 10000, 31, 4410, 20000, 20000}) {
        const int request = block / 32;
        int steps = request;
        processTimecodeBlock(d.get(), s.left.data() + at, s.right.data() + at, block, speed.data(), level.data(),
                             position.data(), &steps);
        ASSERT_LE(steps, request) << block;
        for (size_t i = size_t(std::max(steps, 0)); i < speed.size(); ++i) {
            ASSERT_EQ(speed[i], -9.0) << block << " " << i;
            ASSERT_EQ(position[i], -9.0) << block << " " << i;
        }
        for (int i = 0; i < steps; ++i) {
            if (position[size_t(i)] >= 0.0) {
                ++located;
                const double truth = s.symbolAt(at + 32 * i + 31 - 128);
                ASSERT_LT(std::fabs(position[size_t(i)] - truth), 1.0) << block << " " << i;
            }
            speed[size_t(i)] = level[size_t(i)] = position[size_t(i)] = -9.0;
        }
        at += block;
    }
    EXPECT_GT(located, 200);
}

namespace {


Score expectAcceptance(int preset, const char* name, const TimecodeMotion& motion, double minLocated,
                       double speedTolerance, double snr = 20.0) {
    const TimecodeSignal s = dataSignal(preset, motion, snr, uint32_t(preset + 17));
    DecoderPtr d = makeDecoder(preset);
    const DecodeRun run = decodeSignal(d.get(), s, 441, trackerDelay(preset));
    const Score sc = score(run, s, 4410);
    std::printf("[ figures  ] preset %d %-8s located %5.1f %%  worst position error %.2f symbols  worst speed error %.2f %%\n",
                preset, name, 100.0 * sc.located, sc.worst, 100.0 * sc.worstSpeed);
    EXPECT_GE(sc.located, minLocated) << "preset " << preset << " " << name;
    EXPECT_LE(sc.worst, 0.4) << "preset " << preset << " " << name;
    EXPECT_LE(sc.worstSpeed, speedTolerance) << "preset " << preset << " " << name;
    return sc;
}

}  // namespace

// Made-up signal at 44100 Hz and 20 dB SNR. At least 95 % of the symbols located in
// every case (the figures, printed, are 96.9 to 100 %), every accepted position
// within 0.4 symbol of where the medium was during its step, speeds within 1 % (at
// half speed more: there the pilot falls between two transform bins next to the
// data carriers, whose leakage moves the estimate by up to 8 % in single steps).
TEST(TimecodeDecoder, SteadyPlayInEveryFormat) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        const bool elevenCarriers = timecodePresetSettings(preset).binCount == 11;
        const double top = preset == 5 ? 1.9 : 2.0;
        expectAcceptance(preset, "x1.0", steady(3.0, 1.0, 1000.0, preset), 0.95, 0.01);
        expectAcceptance(preset, "x0.5", steady(3.0, 0.5, 1000.0, preset), 0.95,
                         elevenCarriers ? 0.1 : 0.025);
        expectAcceptance(preset, "x1.5", steady(3.0, 1.5, 1000.0, preset), 0.95, 0.01);
        expectAcceptance(preset, top == 2.0 ? "x2.0" : "x1.9", steady(3.0, top, 1000.0, preset), 0.95, 0.01);
        expectAcceptance(preset, "reverse", steady(3.0, -1.0, 3000.0, preset), 0.95, 0.01);
    }
}

// Without any noise no symbol may be lost to a misplaced boundary: where one
// channel's carrier turns by only a quarter at a boundary, its correlation has a
// flat plateau and must not decide where the symbol starts.
TEST(TimecodeDecoder, CleanSignalLocatesEverySymbol) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset)
        expectAcceptance(preset, "clean", steady(3.0, 1.0, 1000.0, preset), 0.98, 0.01,
                         std::numeric_limits<double>::infinity());
}

TEST(TimecodeDecoder, ReversePositionsDecrease) {
    for (int preset : {0, 3, 5}) {
        const TimecodeSignal s = dataSignal(preset, steady(2.0, -1.0, 3000.0, preset), 20.0);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 441);
        double previous = 1e9;
        int seen = 0;
        for (double p : run.position) {
            if (p < 0.0) continue;
            EXPECT_LT(p, previous);
            previous = p;
            ++seen;
        }
        EXPECT_GT(seen, 100);
        for (double v : run.speed) EXPECT_LE(v, 0.0);
    }
}

TEST(TimecodeDecoder, WowAndFlutter) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        TimecodeMotion motion = steady(4.0, 1.0, 1000.0, preset);
        motion.wow(0.01, 0.5).flutter(0.002, 6.0);
        expectAcceptance(preset, "wow", motion, 0.95, 0.012);
    }
}

TEST(TimecodeDecoder, NeedleDropsRelock) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        TimecodeMotion motion = steady(4.0, 1.0, 4000.0, preset);
        motion.drop(1.0, 60.0 * 44100).drop(2.5, -30.0 * 44100);
        const TimecodeSignal s = dataSignal(preset, motion, 20.0, 3);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 441);
        // A symbol read just before a drop can be reported after it, as where the
        // medium would be had it not jumped, and a confirmed position 4 or more from
        // the median of the last three is replaced by that median, which holds the old
        // place for up to two more symbols: three symbols after each drop are left out.
        // Step ends are counted in the audio the demodulator sees (see decodeSignal).
        auto nearDrop = [&](int end) {
            for (double at : {1.0, 2.5}) {
                const int from = int(at * 44100);
                if (end >= from - 64 && end < from + 3 * s.symbolLength + 64) return true;
            }
            return false;
        };
        for (size_t i = 0; i < run.position.size(); ++i) {
            if (run.position[i] >= 0.0 && !nearDrop(run.end[i])) {
                ASSERT_LE(std::fabs(run.position[i] - run.truePosition[i]), 1.0) << "preset " << preset << " step " << i << " end " << run.end[i] << " pos " << run.position[i];
            }
        }
        for (double dropAt : {1.0, 2.5}) {
            const int from = int(dropAt * 44100);
            int relock = -1;
            for (size_t i = 0; i < run.position.size(); ++i)
                if (run.end[i] > from && run.position[i] >= 0.0) {
                    relock = run.end[i] - from;
                    break;
                }
            ASSERT_GE(relock, 0) << "preset " << preset;
            EXPECT_LT(relock, int(0.3 * 44100)) << "preset " << preset << " drop at " << dropAt;
        }
    }
}

TEST(TimecodeDecoder, TopOfTheWordRange) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        const double top = double(timecodeCountLimit(preset));
        // Half a second of play that ends a few symbols below the top.
        const double symbols = 0.5 * 44100.0 / timecodePresetSettings(preset).symbolLength;
        const TimecodeSignal s = dataSignal(preset, steady(0.5, 1.0, top - symbols - 4.0, preset), 20.0);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 441);
        double highest = -1.0;
        for (size_t i = 0; i < run.position.size(); ++i) {
            if (run.position[i] < 0.0) continue;
            ASSERT_LE(std::fabs(run.position[i] - run.truePosition[i]), 1.0) << "preset " << preset;
            highest = std::max(highest, run.position[i]);
        }
        EXPECT_GT(highest, top - 10.0) << "preset " << preset;
    }
}

TEST(TimecodeDecoder, NoisySignalAtTenDecibels) {
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        const TimecodeSignal s = dataSignal(preset, steady(3.0, 1.0, 1000.0, preset), 10.0, 9);
        DecoderPtr d = makeDecoder(preset);
        const DecodeRun run = decodeSignal(d.get(), s, 441);
        const Score sc = score(run, s, 4410);
        std::printf("[ figures  ] preset %d at 10 dB SNR: located %5.1f %%, worst position error %.2f symbols\n", preset,
                    100.0 * sc.located, sc.worst);
        EXPECT_LE(sc.worst, 1.0) << "preset " << preset;
    }
}

// A randomised run per format: speeds, reverses, stops, drops and noise from a seed,
// blocks of 32 to 20000 frames. QOVA_TIMECODE_SOAK_SECONDS sets its length per
// format (tools/timecode-soak runs it for five minutes under the sanitizers).
TEST(TimecodeDecoderSoak, RandomisedRun) {
    const char* env = std::getenv("QOVA_TIMECODE_SOAK_SECONDS");
    const double seconds = env != nullptr ? std::atof(env) : 1.5;
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        std::mt19937 rng(uint32_t(1234 + preset));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        TimecodeMotion motion;
        motion.startAt(20000.0 * timecodePresetSettings(preset).symbolLength);
        double t = 0.0;
        while (t < seconds) {
            const double len = 0.05 + unit(rng) * 1.5;
            const double roll = unit(rng);
            if (roll < 0.1) {
                motion.stop(len);
            } else if (roll < 0.3) {
                motion.ramp(len, -2.5 + 5.0 * unit(rng), -2.5 + 5.0 * unit(rng));
            } else {
                motion.constant(len, (unit(rng) < 0.25 ? -1.0 : 1.0) * (0.1 + 2.6 * unit(rng)));
            }
            if (unit(rng) < 0.2) motion.drop(t + len / 2, (unit(rng) - 0.5) * 600.0 * 44100.0);
            t += len;
        }
        TimecodeSignalOptions options;
        options.preset = preset;
        options.data = true;
        options.snrDb = 5.0 + 30.0 * unit(rng);
        options.seed = uint32_t(preset);
        TimecodeSignalSource source(motion, options);
        DecoderPtr d = makeDecoder(preset);
        std::vector<double> speed(700), level(700), position(700);
        std::uniform_int_distribution<int> blockSize(32, 20000);
        while (source.remaining() > 0) {
            const TimecodeSignal chunk = source.render(blockSize(rng));
            const int frames = chunk.frames();
            const int request = frames / 32;
            int steps = request;
            processTimecodeBlock(d.get(), chunk.left.data(), chunk.right.data(), frames, speed.data(), level.data(),
                                 position.data(), &steps);
            ASSERT_LE(steps, request);
            ASSERT_GE(steps, 0);
            for (int i = 0; i < steps; ++i) {
                ASSERT_TRUE(std::isfinite(speed[size_t(i)]));
                ASSERT_GE(level[size_t(i)], 0.0);
                ASSERT_LE(level[size_t(i)], 1.0);
                ASSERT_TRUE(position[size_t(i)] == -1.0 || position[size_t(i)] >= 0.0);
            }
            if (unit(rng) < 0.01) setTimecodePreset(d.get(), preset);
        }
    }
}
