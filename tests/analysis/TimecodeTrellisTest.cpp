/*
 * Tests the trellis decoders, the word-to-count bit operations and the preset table, using the
 * test-support encoder to make I/Q points for each bin. Round trips run a count through
 * timecodeWordForCount and encodeTimecodeWord, decode it with the decoder kind the preset's code
 * selects, and map the word back through timecodeWordToCount with the preset's inversion,
 * deinterleave, reverse and parity flags. Because the encoder shares the decoder's tables, later
 * tests also pin the transitions, constellation points and preset rows to literal values, and
 * check that each preset's word width matches the bits its code carries.
 */
#include "analysis/MvTimecodePresets.h"
#include "analysis/MvTimecodeTrellis.h"
#include "support/TimecodeSignal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <random>

namespace {

// A code size of 16 selects the 16-point decoder; anything else gets the 8-PSK decoder with memory
// 4 when the code type is 4 and memory 3 otherwise, giving 16 or 8 states.
std::unique_ptr<MvTrellisDecoder> decoderFor(int preset) {
    const MvTimecodePresetSettings& s = timecodePresetSettings(preset);
    if (s.codeSize == 16) return std::make_unique<MvTrellisDecoder16Point>();
    return std::make_unique<MvTrellisDecoder8Psk>(s.codeType == 4 ? 4 : 3);
}

}  // namespace

TEST(TimecodeTrellis, WordOperations) {
    // With width 17, bit 1 (an odd position) moves to bit 9, after the nine even positions 0, 2,
    // ..., 16; bit 0 stays at 0.
    EXPECT_EQ(deinterleaveBits(0b10, 17), 1u << 9);
    EXPECT_EQ(deinterleaveBits(0b1, 17), 1u);
    EXPECT_EQ(deinterleaveBits(1u << 17, 17), 0u);  // above the width: dropped
    EXPECT_EQ(reverseBits(1, 18), 1u << 17);
    EXPECT_EQ(reverseBits(1u << 18, 18), 0u);
    // Parity is the count of set bits mod 2; with a width of 5, bit 5 lies outside the word and is
    // ignored.
    EXPECT_EQ(wordParity(0b111), 1);
    EXPECT_EQ(wordParity(0b11), 0);
    EXPECT_EQ(wordParity(0b100000, 5), 0);
    bool bad = true;
    // With parity on, the lowest bit is stripped: 0b110 and 0b111 both give 0b11, but only 0b110,
    // with an even count of ones, leaves bad false.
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
            // Round 0 tries the largest valid count and round 1 tries zero; the rest are random
            // counts within the limit.
            const uint32_t c = round == 0 ? timecodeCountLimit(preset) : (round == 1 ? 0u : count(rng));
            const uint32_t word = timecodeWordForCount(preset, c);
            ASSERT_LT(word, 1u << s.wordBits);
            // Eleven is the largest bin count of any preset, and sixteen the largest state count,
            // so these arrays fit every decoder.
            double I[11], Q[11];
            ASSERT_EQ(encodeTimecodeWord(preset, word, I, Q), 0) << "the tail leads back to state 0";
            double metrics[16];
            uint32_t survivors[16];
            // Metrics receives one path metric per state and survivors one word per state; the
            // returned word and metrics[0] belong to the path ending in state 0.
            const uint32_t decoded = decoder->decode(I, Q, s.binCount, s.tail, metrics, survivors);
            ASSERT_EQ(decoded, word) << "preset " << preset << " count " << c;
            // Noise-free points lie exactly on the constellation, so the best path's summed
            // squared distance must be zero.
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
        // Every 8-PSK point is on the unit circle, so each of the K steps adds a squared distance
        // of exactly 1 from the origin.
        EXPECT_DOUBLE_EQ(metrics[0], double(K));
        // With every path tied, the decoder must keep the first one, whose word is zero.
        EXPECT_EQ(word, 0u);
    }
    MvTrellisDecoder16Point sixteen;
    EXPECT_EQ(sixteen.states(), 16);
}

TEST(TimecodeTrellis, NoisyPointsStillDecode) {
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.12);
    // One preset of each decoder kind: the 8-state code, the 16-state code and the 16-point code.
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
        // The noise has standard deviation 0.12 per axis, and at least 95% of the 200 words must
        // decode exactly.
        EXPECT_GE(right, 190) << "preset " << preset;
    }
}

// The encoder of the test signals uses the decoder's own trellises, constellations
// and preset rows, so a wrong entry there would pass every round trip: these are
// the numbers the formats define, written out.
TEST(TimecodeTrellis, TransitionsAndPointsAreTheFormatsOwn) {
    // t indexes a (state, input) pair; next is the state it leads to and symbol the constellation
    // point it emits.
    struct Transition {
        int t, next, symbol;
    };
    const MvTrellisDecoder8Psk eight(3), sixteen(4);
    // The 8-state indices stop at 31 (8 states × 4 inputs) and the 16-state ones at 63; the
    // 16-point indices below reach 127, 16 states × 8 inputs.
    for (const Transition& x : {Transition{1, 0, 1}, {6, 3, 0}, {11, 5, 5}, {19, 1, 1}, {26, 5, 2}, {31, 7, 5}}) {
        EXPECT_EQ(eight.nextState(x.t), x.next) << "8 states, t " << x.t;
        EXPECT_EQ(eight.outputSymbol(x.t), x.symbol) << "8 states, t " << x.t;
    }
    for (const Transition& x : {Transition{1, 1, 2}, {7, 7, 2}, {22, 6, 4}, {45, 13, 5}, {50, 2, 2}, {63, 15, 5}}) {
        EXPECT_EQ(sixteen.nextState(x.t), x.next) << "16 states, t " << x.t;
        EXPECT_EQ(sixteen.outputSymbol(x.t), x.symbol) << "16 states, t " << x.t;
    }
    for (const Transition& x : {Transition{1, 0, 1}, {13, 6, 1}, {46, 7, 6}, {83, 9, 9}, {100, 2, 4}, {127, 15, 11}}) {
        EXPECT_EQ(MvTrellisDecoder16Point::nextState(x.t), x.next) << "16-point, t " << x.t;
        EXPECT_EQ(MvTrellisDecoder16Point::outputSymbol(x.t), x.symbol) << "16-point, t " << x.t;
    }

    // EXPECT_DOUBLE_EQ needs the tables to hold this 7-digit value of 1/√2, not the exact root.
    const double r = 0.7071068;
    const double eightPoints[8][2] = {{1, 0}, {-1, 0}, {r, r}, {-r, -r}, {-r, r}, {r, -r}, {0, 1}, {0, -1}};
    const double sixteenPoints[8][2] = {{1, 0}, {r, r}, {0, 1}, {-r, r}, {-1, 0}, {-r, -r}, {0, -1}, {r, -r}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_DOUBLE_EQ(eight.point(k)[0], eightPoints[k][0]) << "8 states, point " << k;
        EXPECT_DOUBLE_EQ(eight.point(k)[1], eightPoints[k][1]) << "8 states, point " << k;
        EXPECT_DOUBLE_EQ(sixteen.point(k)[0], sixteenPoints[k][0]) << "16 states, point " << k;
        EXPECT_DOUBLE_EQ(sixteen.point(k)[1], sixteenPoints[k][1]) << "16 states, point " << k;
    }
    const MvTrellisDecoder16Point sixteenPoint;
    // Coordinates are in thirds, so the 16 points lie on the grid {-1, -1/3, 1/3, 1} in each axis.
    const int thirds[16][2] = {{1, -1}, {-3, 3}, {-3, -1}, {1, 3},  {3, -3},  {-1, 1}, {-1, -3}, {3, 1},
                               {-1, -1}, {3, 3}, {3, -1},  {-1, 3}, {-3, -3}, {1, 1},  {1, -3},  {-3, 1}};
    for (int k = 0; k < 16; ++k) {
        EXPECT_DOUBLE_EQ(sixteenPoint.point(k)[0], thirds[k][0] / 3.0) << "16-point, point " << k;
        EXPECT_DOUBLE_EQ(sixteenPoint.point(k)[1], thirds[k][1] / 3.0) << "16-point, point " << k;
    }
}

TEST(TimecodeTrellis, PresetRowsAreTheFormatsOwn) {
    // One expected value per preset field, in the order of the rows below; speedDivisor holds the
    // reciprocal of speedFactor so each row stays an integer.
    struct Row {
        int stages, hop, median;
        bool compensation;
        int speedDivisor;
        double cornerHz;
        int delayLine, kernelBin, binCount;
        std::vector<int> bins;
        int codeSize, codeType, tail, wordBits;
        bool invert, deinterleave, reverse, parity, amplitudeRatio;
        int firstDecimation;
        double t0, t1, speedMin, speedMax;
        int spreadLimit, symbolLength;
        double pilotHz;
    };
    // These eleven bins are used unchanged by presets 3, 4 and 6.
    const std::vector<int> eleven = {2, 5, 8, 11, 17, 20, 23, 26, 30, 33, 36};
    const Row rows[kTimecodePresetCount] = {
        {1, 16, 5, true, 8, 100, 256, 17, 10, {17, 20, 23, 26, 29, 32, 35, 38, 41, 44}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 689.0625},
        {1, 16, 5, true, 9, 100, 256, 18, 10, {18, 21, 24, 27, 30, 33, 36, 39, 42, 45}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 775.1953125},
        {1, 16, 3, true, 12, 200, 256, 16, 10, {2, 5, 8, 16, 19, 22, 25, 28, 31, 34}, 8, 3, 3, 17,
         false, true, false, false, false, 1, 0.2, 0.6, 0.25, 2.5, 2, 512, 1033.59375},
        {0, 32, 3, false, 7, 250, 128, 20, 11, eleven, 8, 4, 2, 18,
         false, true, false, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 1205.859375},
        {0, 32, 3, false, 7, 250, 128, 20, 11, eleven, 8, 4, 2, 18,
         false, true, true, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 1205.859375},
        {0, 32, 5, false, 14, 200, 128, 23, 8, {2, 5, 8, 11, 17, 20, 23, 26}, 16, 4, 2, 20,
         false, true, false, true, true, 0, 0.2, 0.6, 0.4, 2.0, 2, 256, 2411.71875},
        {0, 32, 3, false, 7, 250, 128, 20, 11, eleven, 8, 4, 2, 18,
         true, true, false, true, false, 1, 0.45, 0.9, 0.25, 2.5, 2, 512, 1205.859375},
    };
    for (int p = 0; p < kTimecodePresetCount; ++p) {
        const MvTimecodePresetSettings& s = timecodePresetSettings(p);
        const Row& w = rows[p];
        SCOPED_TRACE("preset " + std::to_string(p));
        EXPECT_EQ(s.trackerStages, w.stages);
        EXPECT_EQ(s.hop, w.hop);
        EXPECT_EQ(s.medianLength, w.median);
        EXPECT_EQ(s.compensation, w.compensation);
        // Exact equality works because the expected value goes through the same 1.0 / divisor
        // division.
        EXPECT_DOUBLE_EQ(s.speedFactor, 1.0 / w.speedDivisor);
        EXPECT_EQ(s.cornerHz, w.cornerHz);
        EXPECT_EQ(s.delayLine, w.delayLine);
        EXPECT_EQ(s.kernelBin, w.kernelBin);
        ASSERT_EQ(s.binCount, w.binCount);
        EXPECT_EQ(std::vector<int>(s.dataBins, s.dataBins + s.binCount), w.bins);
        EXPECT_EQ(s.codeSize, w.codeSize);
        EXPECT_EQ(s.codeType, w.codeType);
        EXPECT_EQ(s.tail, w.tail);
        EXPECT_EQ(s.wordBits, w.wordBits);
        EXPECT_EQ(s.invert, w.invert);
        EXPECT_EQ(s.deinterleave, w.deinterleave);
        EXPECT_EQ(s.reverse, w.reverse);
        EXPECT_EQ(s.parity, w.parity);
        EXPECT_EQ(s.amplitudeRatio, w.amplitudeRatio);
        EXPECT_EQ(s.firstDecimation, w.firstDecimation);
        EXPECT_EQ(s.threshold0, w.t0);
        EXPECT_EQ(s.threshold1, w.t1);
        EXPECT_EQ(s.speedMin, w.speedMin);
        EXPECT_EQ(s.speedMax, w.speedMax);
        EXPECT_EQ(s.spreadLimit, w.spreadLimit);
        EXPECT_EQ(s.symbolLength, w.symbolLength);
        // A tolerance is used here, while the other doubles are compared exactly.
        EXPECT_NEAR(s.pilotHz, w.pilotHz, 1e-9);
        // The word holds what the code carries: two bits per data step, one per tail
        // step of the 8-state code; three per data step and one per tail step of the
        // 16-point code.
        const int dataSteps = s.binCount - s.tail;
        // E.g. preset 0 has 10 bins and a tail of 3: 7 × 2 + 3 = 17; preset 3: 9 × 2 + 0 = 18;
        // preset 5 (16-point): 6 × 3 + 2 = 20.
        const int carried = s.codeSize == 16 ? 3 * dataSteps + s.tail
                                             : 2 * dataSteps + (s.codeType == 3 ? s.tail : 0);
        EXPECT_EQ(carried, s.wordBits);
    }
}
