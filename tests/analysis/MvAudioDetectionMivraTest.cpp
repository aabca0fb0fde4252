/*
 * Tests the older tempo estimator, MvAudioDetectionMivra, both piece by piece and end to end. A
 * Probe subclass exposes processBlock, which turns audio into a curve by keeping every hundredth
 * sample. tempoSearch, walk, refine and shiftMarks are then driven with synthetic curves, built
 * either from a seeded noise generator or from hand-placed onset spikes. The curve runs at 441
 * values per second (44100 samples over 100), so a track of s seconds gives s*441 values. The last
 * tests run generated music through the factory-made analyser, and a disabled sweep compares the
 * older estimator with the current one.
 */
#include "analysis/MvAudioDetectionMivra.h"
#include "analysis/TempoTestAudio.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Exposes the protected processBlock so a test can hand it a raw block directly, without going
// through the base class's sample feeding.
class Probe : public MvAudioDetectionMivra {
public:
    Probe() : MvAudioDetectionMivra(1) {}
    using MvAudioDetectionMivra::processBlock;
};

// Returns n pseudo-random values in [0, 0.7), taken from the top 24 bits of a linear congruential
// state, followed by one extra 0 at index n. The same seed always gives the same curve.
std::vector<float> noiseCurve(int n, unsigned seed) {
    std::vector<float> v(size_t(n) + 1, 0.0f);
    for (int i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        v[size_t(i)] = float(seed >> 8) / float(1 << 24) * 0.7f;
    }
    return v;
}

}  // namespace

// 30000 samples make 300 curve values. Only the first 26460 samples, three whole chunks of 8820,
// are filtered. The remaining 3540 samples fall short of a chunk and reach the curve unfiltered.
TEST(OlderTempoEstimator, BlockCurveFiltersWholeChunksAndSamplesEveryHundredth) {
    std::vector<float> block(30000);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = float(0.5 * std::sin(2 * M_PI * 170.0 * double(i) / 44100.0) + 0.2 * std::sin(double(i) * 0.37));
    // The same two filters on their own give the filtered part.
    std::vector<float> filtered(block.begin(), block.begin() + 26460);
    MvFilterBank low, high;
    low.SetParams(215.0f, 1, 0.5f);
    high.SetParams(132.0f, 0, 0.5f);
    for (int c = 0; c < 3; c++) {
        low.ProcessMono(filtered.data() + c * 8820, 8820);
        high.ProcessMono(filtered.data() + c * 8820, 8820);
    }

    Probe probe;
    std::vector<float> curve(302, -7.0f);
    probe.processBlock(block.data(), int(block.size()), curve.data(), nullptr);
    for (int i = 0; i < 299; i++) {
        const size_t pos = size_t(100 * i);
        EXPECT_EQ(curve[size_t(i)], pos < 26460 ? filtered[pos] : block[pos]) << i;
    }
    // The last value comes from the block's final sample, 29999, not from 29900.
    EXPECT_EQ(curve[299], block[29999]);
    EXPECT_EQ(curve[300], -7.0f);  // 300 values, no more

    // A short last block whose rounded count asks for a sample past its end.
    std::vector<float> tail(150, 0.25f);
    tail[149] = 0.5f;
    std::vector<float> small(4, -7.0f);
    // 150 samples round to two values. As in the full block, the last value is taken from the
    // final sample, 149, which is why it reads 0.5 and not 0.25.
    probe.processBlock(tail.data(), 150, small.data(), nullptr);
    EXPECT_EQ(small[0], 0.25f);
    EXPECT_EQ(small[1], 0.5f);
    EXPECT_EQ(small[2], -7.0f);
    probe.processBlock(tail.data(), 150, nullptr, nullptr);  // nothing without a curve
}

// Tracks under 10 seconds give tempo 0. From 10 to 18 seconds a tempo above 10 is still returned,
// with no windows, bestTempo 150 and multiple 16. At 19 seconds the first window appears.
TEST(OlderTempoEstimator, ShortTracksAndTheEmptyWindowTable) {
    struct Case {
        int seconds;
        float result;  // NAN: a tempo of the range
        // A best or multiple of -1 skips that check.
        int windows, best, multiple;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {9, 0, 0, 0, 0},
        {10, NAN, 0, 150, 16}, {18, NAN, 0, 150, 16}, {19, NAN, 1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        Probe probe;
        probe.reset(c.seconds * 44100, 0);
        // One curve value per 100 samples, so 10 seconds give 4410 values.
        const int z = c.seconds * 441;
        std::vector<float> curve = noiseCurve(z, 7);
        std::vector<float> marks(size_t(z) + 1, 0.0f);
        const float r = probe.tempoSearch(curve.data(), z, -1, marks.data());
        const auto& s = probe.getLastSearch();
        // NaN in the table means any tempo above 10 is accepted. It is tested with isnan because
        // NaN never compares equal.
        if (std::isnan(c.result)) {
            EXPECT_GT(r, 10.0f);
        } else {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_EQ(s.windows, c.windows);
        if (c.best >= 0) {
            EXPECT_EQ(s.bestTempo, c.best);
        }
        if (c.multiple >= 0) {
            EXPECT_EQ(s.multiple, c.multiple);
        }
    }
}

// At 441 values per second, 300 values between beats is 60 * 441 / 300 = 88.2 BPM. The beats run
// from 1000 to 15100, with 2200 to 3100 left empty.
TEST(OlderTempoEstimator, AWalkStopsAtAGapAndTheRefineGoesOn) {
    // Beats every 300 values (88.2 BPM) from 1000: four, then four missing, then 40 more.
    const int z = 16000;
    std::vector<float> onset(size_t(z) + 1, 0.0f);
    std::vector<long> beats;
    for (int k = 0; k < 48; k++)
        if (k < 4 || k >= 8) beats.push_back(1000 + 300L * k);
    for (long b : beats) onset[size_t(b)] = 1.0f;

    Probe probe;
    std::vector<float> marks(size_t(z), 0.0f);
    float tempo = 0;
    int gap = 0;
    // With marking on, the walk stops at the first missed beat and reports tempo -1 and gap 2201.
    // It marks each found beat 55 and the missed one 65, and marks nothing after that.
    probe.walk(true, onset.data(), z, 88.2f, 1000.0f, z - 5, 1.0f, true, marks.data(), &tempo, &gap);
    EXPECT_EQ(tempo, -1.0f);
    EXPECT_EQ(gap, 2201);
    for (long p : {1000L, 1300L, 1600L, 1900L}) EXPECT_EQ(marks[size_t(p)], 55.0f) << p;
    EXPECT_EQ(marks[2200], 65.0f);  // the first missed beat
    for (long p : {2500L, 2800L, 3100L, 3400L}) EXPECT_EQ(marks[size_t(p)], 0.0f) << p;

    // Without marking the walk goes on through the gap and reports the tempo.
    probe.walk(true, onset.data(), z, 88.2f, 1000.0f, z - 5, 1.0f, false, nullptr, &tempo, &gap);
    EXPECT_NEAR(tempo, 88.2f, 0.5f);
    EXPECT_EQ(gap, -1);

    // The refine starts again after the gap and marks the rest.
    std::fill(marks.begin(), marks.end(), 0.0f);
    // refine must run at least one more pass after the gap, so that it reaches the 40 beats from
    // 3400 on that the walk left unmarked. Thirty of them marked above 50 is enough to pass.
    probe.refine(onset.data(), z, 88.2f, 5.0f, float(z - 5), marks.data());
    EXPECT_GE(probe.getLastSearch().refines, 2);
    EXPECT_EQ(marks[2200], 65.0f);
    int marked = 0;
    for (long b : beats)
        if (b >= 3400 && marks[size_t(b)] > 50) marked++;
    EXPECT_GE(marked, 30);
}

// 1200 seconds give 529200 values, with a beat every 300 values from 500, five present and five
// missing in turn, which is about 176 gaps. The call must finish and count more than 100 refine
// passes.
TEST(OlderTempoEstimator, ManyGapsNeedNoDeepStack) {
    // Twenty minutes of curve with a gap after every five beats.
    const int z = 1200 * 441;
    std::vector<float> onset(size_t(z) + 1, 0.0f);
    for (long k = 0, pos = 500; pos < z - 10; k++, pos += 300)
        if (k % 10 < 5) onset[size_t(pos)] = 1.0f;
    Probe probe;
    std::vector<float> marks(size_t(z), 0.0f);
    probe.refine(onset.data(), z, 88.2f, 5.0f, float(z - 5), marks.data());
    EXPECT_GT(probe.getLastSearch().refines, 100);
}

// Values at the mark levels 55, 65 and 75 move 33 indices earlier and leave their fraction behind.
// 75.5 at 40 lands at 7 and leaves 0.5; 65.0 at 50 lands at 17 and leaves 0.
TEST(OlderTempoEstimator, MarksMoveThirtyThreeValuesEarlier) {
    std::vector<float> marks(60, 0.0f);
    marks[5] = 55.25f;   // below 33: stays
    marks[32] = 60.5f;
    marks[40] = 75.5f;
    marks[50] = 65.0f;
    marks[45] = 0.3f;
    MvAudioDetectionMivra::shiftMarks(marks.data(), 60);
    EXPECT_EQ(marks[5], 55.25f);
    EXPECT_EQ(marks[32], 60.5f);
    EXPECT_EQ(marks[7], 75.5f);
    EXPECT_FLOAT_EQ(marks[40], 0.5f);
    EXPECT_EQ(marks[17], 65.0f);
    EXPECT_FLOAT_EQ(marks[50], 0.0f);
    EXPECT_EQ(marks[12], 0.0f);  // 0.3 at 45 is no mark
    EXPECT_EQ(marks[45], 0.3f);

    // With only 33 values every index is below 33, so nothing moves.
    std::vector<float> shortMarks(33, 60.0f);
    MvAudioDetectionMivra::shiftMarks(shortMarks.data(), 33);
    for (float v : shortMarks) EXPECT_EQ(v, 60.0f);

    // 55.5, 65.5 and 75.5 each lose their level and keep 0.5. Whole 50, 60 and 80, and small
    // values such as 3, come back unchanged.
    for (const auto& [in, out] : std::vector<std::pair<float, float>>{
             {55.5f, 0.5f}, {65.5f, 0.5f}, {75.5f, 0.5f}, {50.0f, 50.0f}, {60.0f, 60.0f}, {80.0f, 80.0f}, {3.0f, 3.0f}})
        EXPECT_FLOAT_EQ(MvAudioDetectionMivra::unmark(in), out) << in;
}

TEST(OlderTempoEstimator, TempoHintsOutsideTheTableSearchTheUsualRange) {
    const int seconds = 40, z = seconds * 441;
    const std::vector<float> base = noiseCurve(z, 11);
    // 299, 1000, 1, 0 and -7 each log a warning and fall back to searching 76 to 150.
    for (int hint : {299, 1000, 1, 0, -7}) {
        SCOPED_TRACE(hint);
        LogCapture log;
        Probe probe;
        probe.reset(seconds * 44100, 0);
        std::vector<float> curve = base;
        std::vector<float> marks(size_t(z), 0.0f);
        probe.tempoSearch(curve.data(), z, hint, marks.data());
        EXPECT_GE(probe.getLastSearch().bestTempo, 76);
        EXPECT_LE(probe.getLastSearch().bestTempo, 150);
        EXPECT_TRUE(log.contains("warning: tempo hint"));
    }
    // Valid hints search their own narrow ranges.
    for (int hint : {30, 120, 298}) {
        Probe probe;
        probe.reset(seconds * 44100, 0);
        std::vector<float> curve = base;
        probe.tempoSearch(curve.data(), z, hint, nullptr);
        EXPECT_GE(probe.getLastSearch().bestTempo, hint - 1);
        EXPECT_LE(probe.getLastSearch().bestTempo, hint + 1);
    }
}

// Sixty seconds of each generated pattern go through the factory-made older analyser. The result
// must come within 4% of the true tempo, which is 5.12 BPM at 128.
TEST(OlderTempoEstimator, FindsTheTempoOfGeneratedMusic) {
    const std::pair<tempotest::Pattern, double> tracks[] = {
        {tempotest::Pattern::Full, 128}, {tempotest::Pattern::Drums, 96}, {tempotest::Pattern::Click, 140}};
    for (const auto& [pattern, bpm] : tracks) {
        auto audio = tempotest::makeTrack(pattern, bpm, 60);
        LogCapture log;
        std::unique_ptr<MvAudioDetection> d(createAudioDetection(1, true));
        d->setFoldRange(55, 65);
        const float found = tempotest::analyseTrack(*d, audio, -1).bpm;
        EXPECT_NEAR(found, bpm, bpm * 0.04) << tempotest::patternName(pattern) << " " << bpm;
    }
}

// The tempo sweep of the current estimator's accuracy test, through the older one.
// Slow: run it by hand with
//   build/tests/test_analysis --gtest_also_run_disabled_tests --gtest_filter='*OlderTempoEstimator*Sweep*'
TEST(OlderTempoEstimator, DISABLED_Sweep) {
    const char* env = std::getenv("QOVA_TEMPO_SWEEP_SECONDS");
    // The track length comes from the environment variable when it is set, and is 120 seconds
    // otherwise.
    const double seconds = env ? std::atof(env) : 120.0;
    std::vector<double> tempos;
    // 29 whole tempos from 60 to 200 in steps of 5, then 30 from 61.3 in steps of 4.7 rounded to
    // hundredths, then two extra. That makes 61 tempos, and over five patterns 305 tracks.
    for (int b = 60; b <= 200; b += 5) tempos.push_back(b);
    for (double b = 61.3; b < 200; b += 4.7) tempos.push_back(std::round(b * 100) / 100);
    tempos.push_back(127.8);
    tempos.push_back(174.25);
    const tempotest::Pattern patterns[] = {tempotest::Pattern::Click, tempotest::Pattern::Drums,
                                           tempotest::Pattern::DrumsBass, tempotest::Pattern::Full,
                                           tempotest::Pattern::Chords};
    int total = 0, old01 = 0, old4 = 0, cur01 = 0, cur4 = 0;
    LogCapture log;
    std::fflush(stdout);
    // Standard output goes to /dev/null during the analysis, so whatever the analysers print is
    // dropped. It is restored before the summary is printed, and flushing first keeps buffered
    // text on the right side of the switch.
    const int savedStdout = dup(1);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    // An estimate at half or double the truth counts as a hit: with truth 120, a result of 240
    // scores error 0. The 4% band at 120 is 4.8 BPM.
    auto score = [](double truth, double found, int* within01, int* within4) {
        double e = std::fabs(found - truth);
        // Octave errors apart: double and half count as found.
        e = std::min({e, std::fabs(found - 2 * truth), std::fabs(found - truth / 2)});
        *within01 += e <= 0.1;
        *within4 += e <= truth * 0.04;
    };
    unsigned seed = 1;
    for (auto p : patterns)
        for (double t : tempos) {
            // Each track gets its own seed, so patterns at the same tempo differ from one another
            // while reruns repeat exactly.
            auto track = tempotest::makeTrack(p, t, seconds, seed++);
            std::unique_ptr<MvAudioDetection> old(createAudioDetection(1, true));
            old->setFoldRange(55, 65);
            score(t, tempotest::analyseTrack(*old, track, -1).bpm, &old01, &old4);
            score(t, tempotest::detectTempo(track), &cur01, &cur4);
            total++;
        }
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    close(devNull);
    std::printf("older estimator:   %d tracks, within 0.1 BPM %.1f%%, within 4%% %.1f%%\n", total,
                100.0 * old01 / total, 100.0 * old4 / total);
    std::printf("current estimator: %d tracks, within 0.1 BPM %.1f%%, within 4%% %.1f%%\n", total,
                100.0 * cur01 / total, 100.0 * cur4 / total);
    // Only the older estimator is held to a bound: 80% of tracks within 4%, rounded down, which is
    // 244 of 305 at the default tempos.
    EXPECT_GE(old4, total * 8 / 10);
}
