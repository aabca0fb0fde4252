/*
 * Tests MvReplayGain. Init accepts a fixed set of rates and sets a window length. Feed adds each
 * complete window to a histogram and carries partial windows across calls. TrackGain turns the
 * histogram into a gain, clears it, and returns kNoGain (-24601) when no window was completed.
 * gainFromHistogram is also tested alone on hand-built histograms, and further cases check level
 * tracking, independence from how blocks are cut, and channel handling.
 */
#include "analysis/MvReplayGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

std::vector<float> sine(int count, double freq, double amplitude, int rate = 44100) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) v[size_t(i)] = float(amplitude * std::sin(2 * M_PI * freq * i / rate));
    return v;
}

std::vector<float> noise(int count, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& x : v) x = float(d(rng));
    return v;
}

}  // namespace

TEST(ReplayGain, WindowLengthPerSupportedRate) {
    auto rg = std::make_unique<MvReplayGain>();
    // The window is the rate divided by 20, rounded up: 44100 gives exactly 2205, 22050 gives
    // 1102.5 -> 1103, and 11025 gives 551.25 -> 552.
    const int rates[][2] = {{48000, 2400}, {44100, 2205}, {32000, 1600}, {24000, 1200}, {22050, 1103},
                            {16000, 800},  {12000, 600},  {11025, 552},  {8000, 400}};
    for (auto& r : rates) {
        EXPECT_EQ(rg->Init(r[0]), 1) << r[0];
        EXPECT_EQ(rg->getWindowLength(), r[1]) << r[0];
    }
    // Init returns 0 for zero, negative, unsupported (96000) and near-miss (44099) rates.
    for (int bad : {0, -44100, 96000, 44099}) EXPECT_EQ(rg->Init(bad), 0) << bad;
    // An unusable state takes no samples.
    std::vector<float> s(5000, 1000.0f);
    // After a refused Init, Feed returns 0 and records nothing.
    EXPECT_EQ(rg->Feed(s.data(), nullptr, 5000, 1), 0);
    EXPECT_EQ(rg->TrackGain(), MvReplayGain::kNoGain);
}

TEST(ReplayGain, LessThanOneWindowGivesNoGain) {
    auto rg = std::make_unique<MvReplayGain>();
    ASSERT_EQ(rg->Init(44100), 1);
    auto s = noise(2205, 3000, 1);
    ASSERT_EQ(rg->Feed(s.data(), nullptr, 2204, 1), 1);
    EXPECT_EQ(rg->TrackGain(), -24601.0f);
    // One sample more completes a window.
    ASSERT_EQ(rg->Feed(s.data(), nullptr, 2205, 1), 1);
    EXPECT_NE(rg->TrackGain(), -24601.0f);
    // TrackGain started afresh.
    EXPECT_EQ(rg->TrackGain(), -24601.0f);
}

TEST(ReplayGain, DigitalSilenceGivesTheReferenceLevel) {
    auto rg = std::make_unique<MvReplayGain>();
    ASSERT_EQ(rg->Init(44100), 1);
    std::vector<float> zeros(44100, 0.0f);
    ASSERT_EQ(rg->Feed(zeros.data(), zeros.data(), 44100, 2), 1);
    // 44100 samples make 20 windows of 2205, and all of them fall in bin 0.
    EXPECT_EQ(rg->getHistogram()[0], 20u);
    EXPECT_FLOAT_EQ(rg->TrackGain(), 64.82f);
}

TEST(ReplayGain, PercentileOfTheHistogram) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        float gain;
    };
    // The gain read off is 64.82 - bin / 100, so bin 8900 gives -24.18. Counting down from the top
    // bin, the bin where the running count first reaches the threshold is chosen: 9500 alone
    // reaches 1, but a threshold of 2 needs 9000.
    const Case cases[] = {
        {{{8900, 1}}, -24.18f},
        {{{9000, 18}, {9500, 1}}, -30.18f},  // 19 windows: threshold 1
        {{{9000, 19}, {9500, 1}}, -25.18f},  // 20 windows: threshold 2
        {{{0, 5}}, 64.82f},
        {{{11999, 1}, {0, 100}}, 64.82f},
        {{}, -24601.0f},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> h(MvReplayGain::kHistogramBins, 0);
        for (auto& [bin, count] : c.bins) h[size_t(bin)] = count;
        EXPECT_NEAR(MvReplayGain::gainFromHistogram(h.data()), c.gain, 1e-4);
    }
}

TEST(ReplayGain, LoudToneGetsAStronglyNegativeGainAndFollowsItsLevel) {
    auto rg = std::make_unique<MvReplayGain>();
    ASSERT_EQ(rg->Init(44100), 1);
    auto full = sine(441000, 997, 32767);
    ASSERT_EQ(rg->Feed(full.data(), full.data(), int(full.size()), 2), 1);
    const float gainFull = rg->TrackGain();
    // RMS of the full-scale tone is 87.27 dB; the equal-loudness filters weigh
    // 997 Hz 8.30 dB below their peak near 3.5 kHz.
    EXPECT_NEAR(gainFull, 64.82 - (87.27 - 8.30), 0.1);
    auto half = sine(441000, 997, 32767 / 2.0);
    ASSERT_EQ(rg->Feed(half.data(), half.data(), int(half.size()), 2), 1);
    // Half the amplitude is 20 log10(2) = 6.02 dB quieter, so the gain rises by that much; because
    // TrackGain cleared the histogram, each tone is measured alone.
    EXPECT_NEAR(rg->TrackGain() - gainFull, 6.02, 0.03);
    // Low rumble is weighted down against the tone.
    auto low = sine(441000, 40, 32767);
    ASSERT_EQ(rg->Feed(low.data(), low.data(), int(low.size()), 2), 1);
    EXPECT_GT(rg->TrackGain(), gainFull + 10);
}

TEST(ReplayGain, ResultDoesNotDependOnHowTheAudioIsCut) {
    // Three seconds plus 17 samples, so the audio ends in a partial window.
    const int total = 44100 * 3 + 17;
    auto left = noise(total, 8000, 2);
    auto right = noise(total, 4000, 3);
    auto whole = std::make_unique<MvReplayGain>();
    ASSERT_EQ(whole->Init(44100), 1);
    ASSERT_EQ(whole->Feed(left.data(), right.data(), total, 2), 1);

    auto pieces = std::make_unique<MvReplayGain>();
    ASSERT_EQ(pieces->Init(44100), 1);
    // Pieces of 2204 and 2206 straddle the 2205-sample window boundary, and single samples test
    // the carry-over.
    const int sizes[] = {1, 3, 9, 10, 11, 2204, 1, 2206, 7, 44100, 5000, 20};
    int pos = 0;
    for (int i = 0; pos < total; i++) {
        int n = std::min(sizes[i % 12], total - pos);
        ASSERT_EQ(pieces->Feed(left.data() + pos, right.data() + pos, n, 2), 1);
        pos += n;
    }
    // Every bin must match exactly.
    for (int b = 0; b < MvReplayGain::kHistogramBins; b++)
        ASSERT_EQ(pieces->getHistogram()[b], whole->getHistogram()[b]) << "bin " << b;
    EXPECT_EQ(pieces->TrackGain(), whole->TrackGain());
}

TEST(ReplayGain, MonoFeedsBothChannelsAndBadChannelCountsAreRefused) {
    auto s = noise(44100, 5000, 4);
    auto mono = std::make_unique<MvReplayGain>();
    auto stereo = std::make_unique<MvReplayGain>();
    ASSERT_EQ(mono->Init(44100), 1);
    ASSERT_EQ(stereo->Init(44100), 1);
    ASSERT_EQ(mono->Feed(s.data(), nullptr, 44100, 1), 1);
    ASSERT_EQ(stereo->Feed(s.data(), s.data(), 44100, 2), 1);
    // Channel counts other than 1 and 2 are refused, a zero-length feed succeeds, and a null left
    // channel is refused.
    EXPECT_EQ(mono->Feed(s.data(), s.data(), 44100, 3), 0);
    EXPECT_EQ(mono->Feed(s.data(), s.data(), 44100, 0), 0);
    EXPECT_EQ(mono->Feed(s.data(), nullptr, 0, 1), 1);
    EXPECT_EQ(mono->Feed(nullptr, nullptr, 10, 1), 0);
    // Mono counts its one channel as both channels, so it must equal stereo fed the same data
    // twice.
    EXPECT_EQ(mono->TrackGain(), stereo->TrackGain());
}
