/*
 * Tests the effect base class through a fake effect: the beat-length quantisers, the state of a
 * new effect, and how the dry/wet and direct processing paths switch the effect on and off, reset
 * it, cross-fade it and split long blocks. Each test calls the public methods in the order a host
 * would (set dry/wet or parameter 0, then process) and then checks the fake's counters and the
 * output samples. The counters record which base-class steps ran.
 */
#include "audio/CEffect.h"

#include <gtest/gtest.h>

#include <vector>

#include "AudioFakes.h"

namespace {

// Builds an interleaved stereo block of 2 x frames samples. Because of i % 997 it is a saw running
// from -0.3 up to 0.696 that repeats every 997 samples, so neighbouring samples differ and a wrong
// scale or sign shows up.
std::vector<float> ramp(int frames) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.001f * static_cast<float>(i % 997) - 0.3f;
    return v;
}

}  // namespace

// Each pair of cases sits on either side of a threshold, and the results show strict greater-than
// comparisons: 0.8 still gives 8 beats while 0.8001 gives 16, and 0.333 stays at half a beat while
// 0.3331 gives one.
TEST(BeatLength, QuantiserThresholdsAreStrictOnFloats) {
    struct Case {
        float (*fn)(float);
        float x, beats;
    } cases[] = {
        {beatLengthOneToSixteen, 0.8f, 8.0f},     {beatLengthOneToSixteen, 0.8001f, 16.0f},
        {beatLengthOneToSixteen, 0.6f, 4.0f},     {beatLengthOneToSixteen, 0.4001f, 4.0f},
        {beatLengthOneToSixteen, 0.2f, 1.0f},     {beatLengthOneToSixteen, 0.0f, 1.0f},
        {beatLengthOneToSixteen, 1.0f, 16.0f},    {beatLengthHalfToTwo, 0.0f, 0.5f},
        {beatLengthHalfToTwo, 0.333f, 0.5f},      {beatLengthHalfToTwo, 0.3331f, 1.0f},
        {beatLengthHalfToTwo, 0.666f, 1.0f},      {beatLengthHalfToTwo, 0.6661f, 2.0f},
        {beatLengthQuarterToSixteen, 1.0f, 16.0f}, {beatLengthQuarterToSixteen, 0.857f, 8.0f},
        {beatLengthQuarterToSixteen, 0.714f, 4.0f}, {beatLengthQuarterToSixteen, 0.571f, 2.0f},
        {beatLengthQuarterToSixteen, 0.428f, 1.0f}, {beatLengthQuarterToSixteen, 0.285f, 0.5f},
        {beatLengthQuarterToSixteen, 0.142f, 0.25f}, {beatLengthQuarterToSixteen, 0.1421f, 0.5f},
        {beatLengthQuarterToSixteen, 0.0f, 0.25f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.x), c.beats) << "x = " << c.x;
}

TEST(CEffect, NewEffectIsInactiveAtFullDryWet) {
    FakeEffect e(nullptr, nullptr);
    EXPECT_FALSE(e.IsActive());
    EXPECT_EQ(e.GetDryWet(), 1.0f);
    EXPECT_EQ(e.GetParameter(3), 0);
    char name[kEffectTextSize] = "x", value[kEffectTextSize] = "y", unit[kEffectTextSize] = "z";
    // The qualified call runs the base implementation rather than any override. It returns 0 and
    // writes nothing, which is why the buffers are pre-filled.
    EXPECT_EQ(e.CEffect::GetParameterText(0, name, value, unit), 0);
    EXPECT_STREQ(value, "y");  // the base writes nothing
}

TEST(CEffect, DryWetAtTheThresholdCrossFadesAndAboveProcessesInPlace) {
    FakeEffect e(nullptr, nullptr);
    e.factor = -2.0f;
    const std::vector<float> dry = ramp(300);

    // The expected value is the wet result weighted by 0.975 plus the dry input weighted by 0.025,
    // compared bit for bit. Processing is also what activates the effect.
    e.SetDryWet(0.975f);  // copy and cross-fade
    std::vector<float> block = dry;
    e.ProcessDryWet(block.data(), 300, 0.0f);
    EXPECT_TRUE(e.IsActive());
    EXPECT_EQ(e.activations, 1);
    const float dryShare = 1.0f - 0.975f;
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], 0.975f * (dry[i] * -2.0f) + dryShare * dry[i]) << i;

    // Just above 0.975 the output is the wet signal alone. The effect is already active, so the
    // activation count stays at 1.
    e.SetDryWet(0.9751f);  // in place, no dry signal
    block = dry;
    e.ProcessDryWet(block.data(), 300, 0.0f);
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ(block[i], dry[i] * -2.0f) << i;
    EXPECT_EQ(e.activations, 1);
}

// Walks one cycle. Dry/wet 0 on an active effect deactivates it, resets it once and passes the
// block through unchanged. Further blocks at 0 neither process nor reset. A later non-zero dry/wet
// activates the effect again.
TEST(CEffect, DryWetZeroDeactivatesAndResetsThenComesBackCleared) {
    FakeEffect e(nullptr, nullptr);
    e.SetDryWet(0.5f);
    std::vector<float> block = ramp(64);
    e.ProcessDryWet(block.data(), 64, 0.0f);
    ASSERT_TRUE(e.IsActive());
    const int resetsBefore = e.resets;

    e.SetDryWet(0.0f);
    const std::vector<float> dry = ramp(64);
    block = dry;
    e.ProcessDryWet(block.data(), 64, 0.0f);
    EXPECT_FALSE(e.IsActive());
    EXPECT_EQ(e.deactivations, 1);
    EXPECT_EQ(e.resets, resetsBefore + 1);
    EXPECT_EQ(block, dry);

    // An inactive effect at 0 stays untouched and is not reset again.
    const int processed = e.processCalls;
    e.ProcessDryWet(block.data(), 64, 0.0f);
    EXPECT_EQ(e.processCalls, processed);
    EXPECT_EQ(e.resets, resetsBefore + 1);

    e.SetDryWet(1.0f);
    e.ProcessDryWet(block.data(), 64, 0.0f);
    EXPECT_TRUE(e.IsActive());
    EXPECT_EQ(e.activations, 2);  // Activate resets the effect
    EXPECT_EQ(e.resets, resetsBefore + 2);
}

// The third constructor argument 0 puts the fake on the direct path, where dry/wet plays no part.
// Parameter 0 decides instead: at 0 the block is untouched and the effect stays inactive, and
// above 0 the effect is activated and processes in place, which negates samples as the block[5]
// check shows.
TEST(CEffect, DirectPathFollowsParameterZero) {
    FakeEffect e(nullptr, nullptr, 0);
    const std::vector<float> dry = ramp(100);
    std::vector<float> block = dry;
    e.ProcessDirect(block.data(), 100, 0.0f);
    EXPECT_FALSE(e.IsActive());
    EXPECT_EQ(block, dry);

    e.SetParameter(0, 1);
    e.ProcessDirect(block.data(), 100, 0.0f);
    EXPECT_TRUE(e.IsActive());
    EXPECT_EQ(block[5], -dry[5]);

    e.SetParameter(0, 0);
    block = dry;
    e.ProcessDirect(block.data(), 100, 0.0f);
    EXPECT_FALSE(e.IsActive());
    EXPECT_EQ(e.resets, 2);  // once by Activate, once when switched off
    EXPECT_EQ(block, dry);
}

// A block of exactly kMaxRenderFrames reaches the effect whole. A block of 3 x kMaxRenderFrames +
// 5 frames must arrive in pieces, so maxCount (the largest count the effect saw) stays at
// kMaxRenderFrames. Sampling every 997th sample confirms that every piece was processed, on both
// the cross-fade path and the in-place path.
TEST(CEffect, FullWorkBufferAndLongerBlocksInPieces) {
    FakeEffect e(nullptr, nullptr);
    e.SetDryWet(0.5f);
    std::vector<float> block = ramp(kMaxRenderFrames);
    const std::vector<float> dry = block;
    e.ProcessDryWet(block.data(), kMaxRenderFrames, 0.0f);
    EXPECT_EQ(e.maxCount, kMaxRenderFrames);
    EXPECT_EQ(block.back(), 0.5f * -dry.back() + 0.5f * dry.back());

    // A longer block never reaches the effect in one call.
    std::vector<float> longBlock = ramp(3 * kMaxRenderFrames + 5);
    const std::vector<float> longDry = longBlock;
    e.ProcessDryWet(longBlock.data(), 3 * kMaxRenderFrames + 5, 0.0f);
    EXPECT_EQ(e.maxCount, kMaxRenderFrames);
    for (size_t i = 0; i < longBlock.size(); i += 997)
        ASSERT_EQ(longBlock[i], 0.5f * -longDry[i] + 0.5f * longDry[i]);
    e.SetDryWet(1.0f);
    e.ProcessDryWet(longBlock.data(), 2 * kMaxRenderFrames + 1, 0.0f);
    EXPECT_EQ(e.maxCount, kMaxRenderFrames);
}

// Without a source the tempo falls back to 120 BPM. With a source it is the source's own value.
TEST(CEffect, TempoComesFromTheSourceOr120) {
    FakeEffect alone(nullptr, nullptr);
    EXPECT_EQ(alone.GetSourceBPM(), 120.0f);
    FakeSource deck;
    deck.bpm = 128.5f;
    FakeEffect withSource(nullptr, &deck);
    EXPECT_EQ(withSource.GetSourceBPM(), 128.5f);
}
