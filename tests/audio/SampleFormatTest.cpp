/*
 * Checks the sample conversion helpers by feeding small hand-built buffers and comparing exact
 * results. Covered: float to driver formats (integer scaling, rounding, clamping, NaN), driver
 * formats back to float, 24-bit packing in both byte orders, frame counts across rates, linear
 * resampling and stretching that must not read past the source, byte swaps, and the 80-bit
 * extended float codec. Driver output is raw bytes, so sampleAt pulls typed values back out of
 * them.
 */
#include "audio/SampleFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {
template <typename T>
T sampleAt(const std::vector<uint8_t>& buf, int i) {
    T v;
    // memcpy reads a T from any byte offset, with no alignment or aliasing concerns for the
    // uint8_t buffer; i counts samples, not bytes.
    std::memcpy(&v, buf.data() + size_t(i) * sizeof(T), sizeof(T));
    return v;
}
}  // namespace

TEST(SampleFormat, FloatToInt16RoundsAndLimits) {
    // Stereo block, channel 1 is written.
    const float src[] = {0, 1.5f, 0, -1.0f, 0, 0.5f, 0, -2.0f, 0, NAN, 0, 1e30f};
    // 12 bytes hold the six int16 samples written.
    std::vector<uint8_t> buf(12);
    // With stride 2 and channel 1, the odd entries are used: 1.5, -1, 0.5, -2, NaN, 1e30. At a
    // scale of 32767, 1.5 clamps to 32767, -1 gives -32767, NaN becomes 0 and 1e30 clamps to the
    // top.
    floatToDriverSamples(buf.data(), kDriverInt16LE, src, 2, 1, 6);
    EXPECT_EQ(sampleAt<int16_t>(buf, 0), 32767);
    EXPECT_EQ(sampleAt<int16_t>(buf, 1), -32767);
    EXPECT_EQ(sampleAt<int16_t>(buf, 2), 16384);  // 16383.5 rounds to even
    EXPECT_EQ(sampleAt<int16_t>(buf, 3), -32768);  // -65534 limited
    EXPECT_EQ(sampleAt<int16_t>(buf, 4), 0);
    EXPECT_EQ(sampleAt<int16_t>(buf, 5), 32767);
}

TEST(SampleFormat, FloatToInt32AndFloatTypesClamp) {
    const float src[] = {1.0f, -2.0f, 0.25f};
    std::vector<uint8_t> buf(24);
    floatToDriverSamples(buf.data(), kDriverInt32LE, src, 1, 0, 3);
    // The results fit a clamp to [-1, 1] followed by a scale of 2147483392: 1.0 maps to it, -2 to
    // its negative, and 0.25 to 536870848.
    EXPECT_EQ(sampleAt<int32_t>(buf, 0), 2147483392);
    EXPECT_EQ(sampleAt<int32_t>(buf, 1), -2147483392);
    EXPECT_EQ(sampleAt<int32_t>(buf, 2), 536870848);
    // Both float formats clamp too: -2 comes out as -1 in 32 and 64 bits, while 0.25 passes
    // exactly.
    floatToDriverSamples(buf.data(), kDriverFloat32LE, src, 1, 0, 3);
    EXPECT_EQ(sampleAt<float>(buf, 1), -1.0f);
    floatToDriverSamples(buf.data(), kDriverFloat64LE, src, 1, 0, 3);
    EXPECT_EQ(sampleAt<double>(buf, 1), -1.0);
    EXPECT_EQ(sampleAt<double>(buf, 2), 0.25);
}

TEST(SampleFormat, Int24BothByteOrders) {
    const float half = 0.5f;
    uint8_t le[3], be[3];
    floatToDriverSamples(le, kDriverInt24LE, &half, 1, 0, 1);
    floatToDriverSamples(be, kDriverInt24BE, &half, 1, 0, 1);
    // v = 2^30 - 128: its top 24 bits, low byte first / high byte first.
    EXPECT_EQ(le[0], 0xFF);
    EXPECT_EQ(le[1], 0xFF);
    EXPECT_EQ(le[2], 0x3F);
    EXPECT_EQ(be[0], 0x3F);
    EXPECT_EQ(be[1], 0xFF);
    EXPECT_EQ(be[2], 0xFF);
    float back[2] = {};
    // back has two channels: the little-endian bytes go to channel 0 and the big-endian bytes to
    // channel 1, so both decodings must agree.
    driverSamplesToFloat(le, kDriverInt24LE, back, 2, 0, 1);
    driverSamplesToFloat(be, kDriverInt24BE, back, 2, 1, 1);
    // 0x3FFFFF00 x 2^-31
    EXPECT_EQ(back[0], 0.5f - std::ldexp(1.0f, -23));
    EXPECT_EQ(back[1], back[0]);
    // Sign extension must make the top bit negative: full scale decodes to exactly -1.
    uint8_t neg[3] = {0x00, 0x00, 0x80};  // most negative 24-bit sample, little-endian
    driverSamplesToFloat(neg, kDriverInt24LE, back, 1, 0, 1);
    EXPECT_EQ(back[0], -1.0f);
}

TEST(SampleFormat, DriverToFloatScales) {
    const int16_t s16[] = {-32768, 16384};
    const int32_t s32[] = {INT32_MIN, 1 << 30};
    const double f64[] = {0.125, -0.75};
    float out[4] = {};
    // int16 is divided by 32768, so -32768 gives -1 and 16384 gives 0.5. Stride 2 with channel 1
    // fills out[1] and out[3].
    driverSamplesToFloat(s16, kDriverInt16LE, out, 2, 1, 2);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[3], 0.5f);
    // int32 is divided by 2^31: INT32_MIN gives -1 and 2^30 gives 0.5.
    driverSamplesToFloat(s32, kDriverInt32LE, out, 2, 0, 2);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[2], 0.5f);
    driverSamplesToFloat(f64, kDriverFloat64LE, out, 1, 0, 2);
    EXPECT_EQ(out[0], 0.125f);
    EXPECT_EQ(out[1], -0.75f);
}

TEST(SampleFormat, FramesAtRate) {
    // 512 frames at 48000 scaled to 44100 is 470.4, truncated to 470. Zero or negative arguments
    // give 0, and a product that overflows int saturates at INT_MAX.
    EXPECT_EQ(framesAtRate(48000, 512, 44100), 470);
    EXPECT_EQ(framesAtRate(0, 512, 44100), 0);
    EXPECT_EQ(framesAtRate(48000, -1, 44100), 0);
    EXPECT_EQ(framesAtRate(48000, 512, 0), 0);
    EXPECT_EQ(framesAtRate(44100, 44100, 48000), 48000);
    EXPECT_EQ(framesAtRate(1, 2000000000, 96000), std::numeric_limits<int>::max());
}

TEST(SampleFormat, ResampleLinearInterpolatesWithinSource) {
    // 2 stereo frames to 10: no read past the second frame (a poison value behind it).
    const float src[] = {0.0f, 1.0f, 1.0f, -1.0f, 1e9f, 1e9f};
    float dst[20];
    // Each output frame steps 2/10 = 0.2 source frames. Outputs 0 to 4 interpolate between frames
    // 0 and 1; from output 5 on, the position is at or past frame 1 and holds that frame, never
    // touching the 1e9 poison.
    resampleLinear(src, 2, dst, 10, 2);
    for (int j = 0; j < 10; ++j) {
        float frac = float(0.2 * j - std::floor(0.2 * j));
        float expectL = j < 5 ? frac : 1.0f;
        float expectR = j < 5 ? 1.0f * (1.0f - frac) + frac * -1.0f : -1.0f;
        EXPECT_FLOAT_EQ(dst[2 * j], expectL) << j;
        EXPECT_FLOAT_EQ(dst[2 * j + 1], expectR) << j;
    }
    // Downsampling 4 -> 2 and degenerate sizes.
    const float mono[] = {0, 1, 2, 3};
    float two[2];
    // Going down from four frames to two, the outputs are the first and last source frames.
    resampleLinear(mono, 4, two, 2, 1);
    EXPECT_EQ(two[0], 0.0f);
    EXPECT_EQ(two[1], 3.0f);
    float untouched = 7;
    // Zero source frames or zero channels leave the destination unwritten. A single output taken
    // from four frames gives the last frame.
    resampleLinear(mono, 0, &untouched, 1, 1);
    resampleLinear(mono, 4, &untouched, 1, 0);
    EXPECT_EQ(untouched, 7.0f);
    resampleLinear(mono, 4, &untouched, 1, 1);
    EXPECT_EQ(untouched, 3.0f);
}

TEST(SampleFormat, StretchLinearDecimatesAndStaysInside) {
    std::vector<float> src(44100);
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
    std::vector<float> dst(441);
    // A step of 44100/441 = 100 picks every hundredth sample. The last output is pinned to the
    // last source sample (44099), not 44000.
    stretchLinear(44100, 441, 441, src.data(), dst.data());
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_EQ(dst[1], 100.0f);
    EXPECT_EQ(dst[439], 43900.0f);
    EXPECT_EQ(dst[440], 44099.0f);
    // A step below 1: the source holds only floor(step x count) samples.
    const float small[] = {10, 20, 1e9f};
    float out[4];
    // The step is 1/2 over 4 outputs, so positions are 0, 0.5, 1, 1.5. The last one holds at 20
    // rather than blending in the poison.
    stretchLinear(1, 2, 4, small, out);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], 15.0f);
    EXPECT_EQ(out[2], 20.0f);
    EXPECT_EQ(out[3], 20.0f);
}

TEST(SampleFormat, ByteSwaps) {
    uint8_t b16[] = {0x34, 0x12, 0x78, 0x56};
    // Bytes are reversed within each sample of the given bit width; a width of 8 leaves the buffer
    // unchanged.
    byteSwapSamples(b16, 2, 16);
    EXPECT_EQ(b16[0], 0x12);
    EXPECT_EQ(b16[3], 0x78);
    uint8_t b24[] = {1, 2, 3, 4, 5, 6};
    byteSwapSamples(b24, 2, 24);
    EXPECT_EQ(std::vector<uint8_t>(b24, b24 + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    uint8_t b32[] = {1, 2, 3, 4};
    byteSwapSamples(b32, 1, 32);
    EXPECT_EQ(std::vector<uint8_t>(b32, b32 + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    byteSwapSamples(b32, 1, 8);
    EXPECT_EQ(b32[0], 4);
    EXPECT_EQ(swapBytes16(0x1234), 0x3412);
    EXPECT_EQ(swapBytes24(0x123456), 0x563412u);
    EXPECT_EQ(swapBytes32(0x12345678), 0x78563412u);
}

TEST(SampleFormat, Int24ToFloat) {
    // The low 24 bits are sign-extended and divided by 2^23: 0xFFFFFF is -1, giving -2^-23.
    EXPECT_EQ(int24ToFloat(0xFFFFFF), -std::ldexp(1.0f, -23));
    EXPECT_FLOAT_EQ(int24ToFloat(0x7FFFFF), 0.99999988f);
    EXPECT_EQ(int24ToFloat(0x800000), -1.0f);
    EXPECT_EQ(int24ToFloat(0x12000000), 0.0f);  // only the low 24 bits count
}

TEST(SampleFormat, Extended80) {
    struct Case { double v; uint8_t bytes[10]; };
    const Case cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-2, {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        uint8_t out[10];
        // Each case must encode byte for byte and decode back exactly. The two checks after the
        // loop only decode, and one of them carries a fractional part.
        doubleToExtended80(c.v, out);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 10)) << c.v;
        EXPECT_EQ(extendedToDouble80(c.bytes), c.v);
    }
    EXPECT_EQ(extendedToDouble80(std::vector<uint8_t>{0x40, 0x0D, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}.data()),
              32000.0);
    EXPECT_EQ(extendedToDouble80(std::vector<uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0x80, 0, 0, 0, 0, 0}.data()),
              44100.5);
}
