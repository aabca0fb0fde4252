#include "analysis/MvAudioDetectionMivraNew2.h"
#include "analysis/TempoTestAudio.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <memory>
#include <vector>

using tempotest::Pattern;

namespace {

std::unique_ptr<MvAudioDetectionMivraNew2> makeEstimator() {
    auto d = std::make_unique<MvAudioDetectionMivraNew2>(1);
    d->setFoldRange(55, 65);
    return d;
}

int countWritten(const std::vector<float>& curve, int from, int to) {
    int n = 0;
    for (int i = from; i < to; i++) n += curve[size_t(i)] >= 0;
    return n;
}

// A pulse every `period` values, on top of a little noise-free ramp.
std::vector<float> pulses(int z, double period, int width = 3) {
    std::vector<float> v(size_t(z) + 1, 0.0f);
    for (double t = 10; t < z - width; t += period)
        for (int w = 0; w < width; w++) v[size_t(std::lround(t)) + size_t(w)] = 1.0f - 0.3f * w;
    return v;
}

}  // namespace

TEST(TempoEstimator, BandWeightsAndSmoothingKernel) {
    auto d = makeEstimator();
    std::vector<float> block(44100, 0.0f), curve(442, -1.0f);
    d->reset(44100, 0);
    d->addFloatSamples(block.data(), 44100, 1, curve.data(), nullptr, nullptr, false);
    EXPECT_EQ(d->getBandStart(), 4);
    EXPECT_EQ(d->getBandEnd(), 372);
    const double* k = d->getSmoothingKernel();
    EXPECT_EQ(k[0], 1.0);
    EXPECT_NEAR(k[33], 87.2, 0.1);
    EXPECT_EQ(k[33], std::pow(1.145, 33));
    EXPECT_EQ(k[34], std::pow(1.145, 32));
    EXPECT_EQ(k[65], std::pow(1.145, 1));
    EXPECT_EQ(k[32], std::pow(1.145, 32));
}

// 2048-sample frames every 100 samples: 421 values from the first one-second
// block, then 441 per block, 2000 samples carried over; a second analysis with
// the same object starts with what the first one left.
TEST(TempoEstimator, OnsetValuesPerBlock) {
    auto d = makeEstimator();
    std::vector<float> block(44100);
    for (int i = 0; i < 44100; i++) block[size_t(i)] = float(0.3 * std::sin(i * 0.05) * ((i / 5000) % 2));
    std::vector<float> curve(3 * 441 + 1, -1.0f);
    d->reset(3 * 44100, 0);
    for (int b = 0; b < 3; b++)
        d->addFloatSamples(block.data(), 44100, 1, curve.data() + 441 * b, nullptr, nullptr, false);
    EXPECT_EQ(countWritten(curve, 0, 441), 421);
    EXPECT_EQ(countWritten(curve, 421, 441), 0);
    EXPECT_EQ(countWritten(curve, 441, 882), 441);
    EXPECT_EQ(countWritten(curve, 882, 1323), 441);
    EXPECT_EQ(d->getBufferedSamples(), 2000);

    std::vector<float> again(442, -1.0f);
    d->reset(44100, 0);
    d->addFloatSamples(block.data(), 44100, 1, again.data(), nullptr, nullptr, false);
    EXPECT_EQ(countWritten(again, 0, 441), 441);

    // Without curveA the block is not even stored.
    d->addFloatSamples(block.data(), 44100, 1, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(d->getBufferedSamples(), 2000);
}

TEST(TempoEstimator, UnchangingSpectrumGivesNoFlux) {
    auto d = makeEstimator();
    // 441 Hz repeats every 100 samples: every frame sees the same spectrum.
    std::vector<float> block(44100);
    for (int i = 0; i < 44100; i++) block[size_t(i)] = float(0.5 * std::sin(2 * M_PI * 441 * i / 44100.0));
    std::vector<float> curve(442, -1.0f);
    d->reset(44100, 0);
    d->addFloatSamples(block.data(), 44100, 1, curve.data(), nullptr, nullptr, false);
    EXPECT_GT(curve[0], 0.0f);
    for (int i = 1; i < 421; i++) ASSERT_LT(curve[size_t(i)], 1e-9f * curve[0]) << i;  // rounding only
}

TEST(TempoEstimator, SearchRangeOfTempoHints) {
    LogCapture log;
    struct Case {
        int hint;
        float lo, hi;
    };
    const Case cases[] = {{-1, 76, 150}, {-2, 56, 100}, {-3, 101, 195}, {128, 127, 129}, {30, 29, 31},
                          {298, 297, 299}, {0, 76, 150}, {-4, 76, 150}, {299, 76, 150}, {100000, 76, 150},
                          {29, 76, 150}};
    for (const auto& c : cases) {
        float lo = 0, hi = 0;
        MvAudioDetectionMivraNew2::tempoRange(c.hint, &lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.hint;
        EXPECT_EQ(hi, c.hi) << c.hint;
    }
    EXPECT_TRUE(log.contains("warning: tempo hint 100000 out of range, searching the usual range"));
}

TEST(TempoEstimator, EstimateChoiceAndAdaptiveWindows) {
    EXPECT_EQ(MvAudioDetectionMivraNew2::chooseEstimate(120, 130, 129), 130.0f);
    EXPECT_EQ(MvAudioDetectionMivraNew2::chooseEstimate(120, 130, 132), 120.0f);  // exactly 2 apart
    EXPECT_EQ(MvAudioDetectionMivraNew2::chooseEstimate(120, 130, 131.99f), 130.0f);
    // 10 seconds leave no whole window: every score is 0 and the top of the range wins.
    auto v = pulses(10 * 441, 220.5);
    EXPECT_EQ(MvAudioDetectionMivraNew2::autocorrelationClassicAdaptive(v.data(), 10 * 441, 76, 150), 150.0f);
    auto w = pulses(40 * 441, 26460.0 / 100);
    EXPECT_EQ(MvAudioDetectionMivraNew2::autocorrelationClassicAdaptive(w.data(), 40 * 441, 76, 150), 100.0f);
}

TEST(TempoEstimator, SpectrumEstimatesOfAPulseTrain) {
    const int z = 120 * 441;
    const double period = 26460.0 / 127.8;  // 207.04 values
    auto v = pulses(z, period);
    std::vector<float> zeros(size_t(z) + 1, 0.0f);
    // The autocorrelation finds the nearest whole lag, 207 values = 127.83 BPM.
    const float f = MvAudioDetectionMivraNew2::autocorrelationFFT(v.data(), zeros.data(), z, 76, 150);
    EXPECT_NEAR(f, 26460.0 / 207, 1e-3);
    const float q = MvAudioDetectionMivraNew2::simpleFFT(v.data(), z, 76, 150);
    EXPECT_NEAR(q, 127.8, 60.0 * 441 / 65536);  // one bin of the 65536-point transform
    // The DFT probe at a whole bin is the plain DFT magnitude.
    std::vector<float> s(1000);
    for (int i = 0; i < 1000; i++) s[size_t(i)] = float(std::cos(2 * M_PI * 37 * i / 1000.0) + 0.5);
    EXPECT_NEAR(MvAudioDetectionMivraNew2::goertzel(s.data(), 1000, 37.0f), 500.0, 1e-2);
    EXPECT_NEAR(MvAudioDetectionMivraNew2::goertzel(s.data(), 1000, 0.0f), 500.0, 1e-2);
    EXPECT_NEAR(MvAudioDetectionMivraNew2::goertzel(s.data(), 1000, 80.0f), 0.0, 1e-2);
}

TEST(TempoEstimator, ShortTracksGiveNoTempo) {
    for (int seconds : {1, 5, 9}) {
        auto d = makeEstimator();
        auto track = tempotest::makeTrack(Pattern::Drums, 120, seconds);
        EXPECT_EQ(tempotest::analyseTrack(*d, track).bpm, 0.0f) << seconds << " s";
    }
}

// Silence of 10 s or more finds no tempo; the beat tracker must not run on it.
TEST(TempoEstimator, SilentTrackGivesTempoZeroAndNoMarks) {
    LogCapture log;
    auto d = makeEstimator();
    std::vector<int16_t> silence(size_t(2) * 44100 * 12, 0);
    auto result = tempotest::analyseTrack(*d, silence);
    EXPECT_EQ(result.bpm, 0.0f);
    for (float v : result.curve) ASSERT_LT(v, 50.0f);
    EXPECT_FALSE(log.contains("markBeatsUsingD"));
    // The beat tracker itself refuses a tempo of 0 or less.
    std::vector<float> x(1000, 0.5f), marks(1000, 0.0f);
    MvAudioDetectionMivraNew2::markBeats(x.data(), 1000, 0.0f, marks.data());
    MvAudioDetectionMivraNew2::markBeats(x.data(), 1000, -3.0f, marks.data());
    EXPECT_EQ(marks, std::vector<float>(1000, 0.0f));
}

TEST(TempoEstimator, TempoHintNarrowsTheSearch) {
    // Tracks of 40 s: the tempo peak is wide, so the estimate is good to about 0.05 BPM.
    auto track = tempotest::makeTrack(Pattern::Full, 127.8, 40, 5);
    EXPECT_NEAR(tempotest::detectTempo(track, 128), 127.8, 0.05);
    // A wrong hint keeps the result within the refinement's reach of the hint's range.
    auto other = tempotest::makeTrack(Pattern::Drums, 100, 40, 6);
    const float forced = tempotest::detectTempo(other, 128);
    EXPECT_GE(forced, 127.0f - 1.2f);
    EXPECT_LE(forced, 129.0f + 1.2f);
    // Hints outside every range search the usual one.
    LogCapture log;
    for (int hint : {0, 1000}) EXPECT_NEAR(tempotest::detectTempo(other, hint), 100.0, 0.05) << hint;
    EXPECT_TRUE(log.contains("warning: tempo hint 1000 out of range"));
    // The lowest accepted hint reaches far past the adaptive windows; the lags stay in the curve.
    auto slow = tempotest::makeTrack(Pattern::Click, 30, 40, 7);
    const float s = tempotest::detectTempo(slow, 30);
    EXPECT_GE(s, 29.0f - 1.2f);
    EXPECT_LE(s, 31.0f + 1.2f);
}

TEST(TempoEstimator, BeatsAreMarkedOnTheCurve) {
    LogCapture log;
    auto d = makeEstimator();
    auto track = tempotest::makeTrack(Pattern::Click, 120, 30, 2);
    auto result = tempotest::analyseTrack(*d, track);
    ASSERT_NEAR(result.bpm, 120.0, 0.05);
    std::vector<int> beats;
    for (size_t i = 0; i < result.curve.size(); i++) {
        if (result.curve[i] >= 50) {
            EXPECT_EQ(result.curve[i], 55.0f);
            beats.push_back(int(i));
        } else {
            ASSERT_LE(result.curve[i], 0.75f);  // the normalised onset curve
        }
    }
    ASSERT_GT(beats.size(), 50u);
    for (size_t i = 1; i < beats.size(); i++) {
        // The first block leaves 20 values unwritten (421..440), which widens the one gap across them.
        const int extra = beats[i - 1] < 441 && beats[i] >= 441 ? 20 : 0;
        EXPECT_GE(beats[i] - beats[i - 1], 218 + extra) << i;
        EXPECT_LE(beats[i] - beats[i - 1], 223 + extra) << i;
    }
    EXPECT_TRUE(log.contains("markBeatsUsingD"));
    const int period = int(std::lrint(26460.0 / result.bpm));
    char line[200];
    std::snprintf(line, sizeof(line), "bpm=%.1f, period=%d, alpha=1.9, prange_min=%d, prange_max=%d, prange_total=%d",
                  result.bpm, period, -2 * period, -(period / 2), 2 * period - period / 2 + 1);
    EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(log.contains("totalBeats=" + std::to_string(beats.size()) + ", first beat pos=" +
                             std::to_string(beats.back()) + ", last beat pos=" + std::to_string(beats.front())));
}

// A few tempos of the full sweep (see the disabled sweep in MvTempoAccuracyTest).
TEST(TempoEstimator, FindsTheTempoOfGeneratedMusic) {
    struct Case {
        Pattern pattern;
        double bpm;
    };
    const Case cases[] = {{Pattern::Click, 127.8}, {Pattern::DrumsBass, 93.0}, {Pattern::Full, 140.35},
                          {Pattern::Chords, 112.5}};
    for (const auto& c : cases) {
        auto track = tempotest::makeTrack(c.pattern, c.bpm, 60, 11);
        EXPECT_NEAR(tempotest::detectTempo(track), c.bpm, 0.02) << tempotest::patternName(c.pattern) << " " << c.bpm;
    }
}

TEST(TempoEstimator, FastTempoIsFoundAtHalfSpeedInTheUsualRange) {
    auto track = tempotest::makeTrack(Pattern::Drums, 174.0, 40, 3);
    EXPECT_NEAR(tempotest::detectTempo(track), 87.0, 0.05);
    EXPECT_NEAR(tempotest::detectTempo(track, -3), 174.0, 0.05);
}

// The owner can call a long search off: finish asks between its steps and gives up
// (0) at whichever step the answer turns; without a call-off it finds the tempo.
TEST(TempoEstimator, SearchStopsBetweenStepsWhenCalledOff) {
    auto track = tempotest::makeTrack(Pattern::Click, 120, 30, 2);
    const int frames = int(track.size() / 2);
    const int blocks = (frames + 44099) / 44100;
    const int count = blocks * 441;
    // The onset curve, fed once.
    std::vector<float> fed(size_t(count) + 1, 0.0f), fedB(size_t(count) + 1, 0.0f);
    {
        auto d = makeEstimator();
        d->reset(frames, 0);
        for (int i = 0; i < blocks; i++) {
            const int n = std::min(44100, frames - 44100 * i);
            d->addSamples(track.data() + size_t(2) * 44100 * i, n, 2, fed.data() + 441 * i, fedB.data() + 441 * i,
                          nullptr, false);
        }
    }
    auto run = [&](int stopAt, int* asked) {
        auto d = makeEstimator();
        *asked = 0;
        d->setCancelCheck([asked, stopAt] { return ++*asked >= stopAt; });
        std::vector<float> curve = fed, curveB = fedB;
        d->reset(frames, 0);
        const int found = d->finish(curve.data(), curveB.data(), nullptr, count, -1, curve.data());
        return std::make_pair(found, d->getBpm());
    };
    int steps = 0;
    const auto full = run(1 << 30, &steps);
    EXPECT_EQ(full.first, 1);
    EXPECT_NEAR(full.second, 120.0, 0.05);
    ASSERT_GE(steps, 10);  // asked before each estimate, within them, before each refinement stage
    for (int stopAt : {1, 2, 3, steps / 4, steps / 2, steps - 1, steps}) {
        int asked = 0;
        EXPECT_EQ(run(stopAt, &asked).first, 0) << stopAt;
        // Each level on the way out may ask once more, nothing goes on.
        EXPECT_LE(asked, stopAt + 2) << stopAt;
    }
}
