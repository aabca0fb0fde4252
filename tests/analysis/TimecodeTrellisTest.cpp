#include "analysis/MvTimecodePresets.h"
#include "analysis/MvTimecodeTrellis.h"
#include "support/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

std::unique_ptr<MvTrellisDecoder> decoderFor(int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    if (s.codeSize == 16) return std::make_unique<MvTrellisDecoder16Point>();
    return std::make_unique<MvTrellisDecoder8Psk>(s.codeType == 4 ? 4 : 3);
}

}  // namespace

TEST(TimecodeTrellis, WordOperations) {
    EXPECT_EQ(deinterleaveBits(0b10, 17), 1u << 9);
    EXPECT_EQ(deinterleaveBits(0b1, 17), 1u);
    EXPECT_EQ(deinterleaveBits(1u << 17, 17), 0u);  // above the width: dropped
    EXPECT_EQ(reverseBits(1, 18), 1u << 17);
    EXPECT_EQ(reverseBits(1u << 18, 18), 0u);
    EXPECT_EQ(wordParity(0b111), 1);
    EXPECT_EQ(wordParity(0b11), 0);
    EXPECT_EQ(wordParity(0b100000, 5), 0);
    bool bad = true;
    EXPECT_EQ(timecodeWordToCount(0b110, 18, false, false, false, true, &bad), 0b11u);
    EXPECT_FALSE(bad);
    EXPECT_EQ(timecodeWordToCount(0b111, 18, false, false, false, true, &bad), 0b11u);
    EXPECT_TRUE(bad);
    // Inversion stays within the width.
    EXPECT_EQ(timecodeWordToCount(0, 4, true, false, false, false, &bad), 0xfu);
}

TEST(TimecodeTrellis, ExactPathsDecodeWithMetricZero) {
    // Every format's code, carrier count and tail, with its word handling undone.
    std::mt19937 rng(11);
    for (int preset = 0; preset < kTimecodePresetCount; ++preset) {
        const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
        auto decoder = decoderFor(preset);
        std::uniform_int_distribution<uint32_t> count(0, timecodeCountLimit(preset));
        for (int round = 0; round < 200; ++round) {
            const uint32_t c = round == 0 ? timecodeCountLimit(preset) : (round == 1 ? 0u : count(rng));
            const uint32_t word = timecodeWordForCount(preset, c);
            ASSERT_LT(word, 1u << s.wordBits);
            double I[11], Q[11];
            ASSERT_EQ(encodeTimecodeWord(preset, word, I, Q), 0) << "the tail leads back to state 0";
            double metrics[16];
            uint32_t survivors[16];
            const uint32_t decoded = decoder->decode(I, Q, s.binCount, s.tail, metrics, survivors);
            ASSERT_EQ(decoded, word) << "preset " << preset << " count " << c;
            EXPECT_NEAR(metrics[0], 0.0, 1e-12);
            bool bad = true;
            EXPECT_EQ(timecodeWordToCount(decoded, s.wordBits, s.invert, s.deinterleave, s.reverse, s.parity, &bad), c);
            EXPECT_FALSE(bad);
        }
    }
}

TEST(TimecodeTrellis, PointsAtTheOriginTieToTheFirstPath) {
    const double zero[11] = {};
    for (int m : {3, 4}) {
        MvTrellisDecoder8Psk decoder(m);
        EXPECT_EQ(decoder.states(), 1 << m);
        const int K = m == 3 ? 10 : 11;
        double metrics[16];
        uint32_t survivors[16];
        const uint32_t word = decoder.decode(zero, zero, K, m == 3 ? 3 : 2, metrics, survivors);
        EXPECT_DOUBLE_EQ(metrics[0], double(K));
        EXPECT_EQ(word, 0u);
    }
    MvTrellisDecoder16Point sixteen;
    EXPECT_EQ(sixteen.states(), 16);
}

TEST(TimecodeTrellis, NoisyPointsStillDecode) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.12);
    for (int preset : {0, 3, 5}) {
        const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
        auto decoder = decoderFor(preset);
        int right = 0;
        for (int round = 0; round < 200; ++round) {
            const uint32_t word = timecodeWordForCount(preset, uint32_t(round * 7919));
            double I[11], Q[11];
            encodeTimecodeWord(preset, word, I, Q);
            for (int i = 0; i < s.binCount; ++i) I[i] += noise(rng), Q[i] += noise(rng);
            double metrics[16];
            uint32_t survivors[16];
            right += decoder->decode(I, Q, s.binCount, s.tail, metrics, survivors) == word;
        }
        EXPECT_GE(right, 190) << "preset " << preset;
    }
}
