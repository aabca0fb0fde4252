// The channel's built-in effects: cut-off filter, equaliser, flanger family, Beat
// Waw and Autopan, and the one-channel delay, measured on the real classes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "AudioFakes.h"
#include "audio/CEffectAmplitudes.h"
#include "audio/CEffectCutoffFilter.h"
#include "audio/CEffectEqualizerIIR.h"
#include "audio/CEffectFlangers.h"
#include "audio/CEffectPhaser.h"
#include "audio/CMvMixerChannel.h"

namespace {

// Tests the channel's effects directly: helpers build interleaved stereo sine blocks, run an
// effect over them in blocks, and turn the surviving RMS level into decibels. Most tests set knobs
// with SetParameter or SetDryWet, then call Process with zero frames so the effect derives its
// settings, and read them back through getters. Frequency texts read "OFF" until that first block
// has run. The last tests build a real CMvMixerChannel over a FakeSource and render through it,
// one of them from a second thread while the test thread keeps turning knobs.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

using Block = std::vector<float>;

// Both channels get the same sample. The start argument lets consecutive blocks continue one sine
// with no phase jump, as block k does when it starts at frame 512*k.
Block tone(double hz, int frames, double amplitude = 0.5, long long start = 0) {
    Block b(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const float s = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * double(start + i) / kRate));
        b[2 * i] = b[2 * i + 1] = s;
    }
    return b;
}

// Samples are interleaved, so one channel is read from index 2*fromFrame+channel in steps of 2. A
// start past the end gives no samples and returns 0 rather than dividing by zero.
double rms(const Block& b, int fromFrame, int channel) {
    double sum = 0.0;
    int n = 0;
    for (size_t i = 2 * size_t(fromFrame) + size_t(channel); i < b.size(); i += 2, ++n)
        sum += double(b[i]) * b[i];
    return n ? std::sqrt(sum / n) : 0.0;
}

// A ratio of 0.5 gives about -6.02 dB, and a ratio of 1 gives 0 dB.
double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Runs an effect over a long buffer in blocks of at most kMaxRenderFrames.
template <typename Fn>
void inBlocks(Block& b, int block, Fn&& fn) {
    // The last call may be short: 30000 frames in blocks of 441 give 68 full blocks and one of 12
    // frames.
    const int frames = int(b.size() / 2);
    for (int done = 0; done < frames; done += block)
        fn(b.data() + 2 * done, std::min(block, frames - done));
}

// Gain in dB of an effect for a sine of the given frequency, after it settled.
template <typename Effect>
double gainAt(Effect& e, double hz, bool direct) {
    const int frames = 44100 / 2;
    Block b = tone(hz, frames);
    inBlocks(b, 1024, [&](float* p, int n) {
        // Chooses between the effect's direct path and its dry/wet path, both at a tempo of 120.
        if (direct)
            e.ProcessDirect(p, n, 120.0f);
        else
            e.ProcessDryWet(p, n, 120.0f);
    });
    // Only the second half, from frame 11025, is measured, so the start-up transient is left out.
    // 0.5/sqrt(2), about 0.354, is the RMS of the unprocessed sine, so 0 dB means unchanged.
    return db(rms(b, frames / 2, 0) / (0.5 / std::sqrt(2.0)));
}

}  // namespace

// ---- cut-off filter ----------------------------------------------------------------------

TEST(CutoffFilter, KnobsGiveTheStepScale) {
    // type is parameter 10 and knob is parameter 0, and an hz of -1 means the filter reports
    // itself off. Type 0 has a dead zone: 500, 501 and 505 are off, 499 gives a low-pass at
    // 19408.97 Hz and 508 a high-pass at 33.996 Hz. Type 7 gives a 1000 Hz low-pass.
    struct Case {
        int type, knob;
        float hz;
        int lowPass;
    } cases[] = {
        {0, 499, 19408.97f, 1}, {0, 501, -1.0f, 1}, {0, 505, -1.0f, 1},   {0, 508, 33.996f, 0},
        {0, 1, 33.996f, 1},     {0, 500, -1.0f, 1}, {1, 1000, 33.996f, 1}, {1, 7, -1.0f, 1},
        {1, 500, 854.2668f, 1},    {2, 1000, 17548.80f, 0}, {2, 500, 772.3931f, 0}, {7, 300, 1000.0f, 1},
    };
    for (const Case& c : cases) {
        CEffectCutoffFilter f(nullptr, nullptr);
        f.SetParameter(10, c.type);
        f.SetParameter(0, c.knob);
        // The frequency and the low-pass flag are derived here, in a block of zero frames.
        f.Process(nullptr, 0, 0.0f);
        if (c.hz < 0)
            EXPECT_EQ(f.GetFrequency(), -1.0f) << c.type << "/" << c.knob;
        else
            EXPECT_NEAR(f.GetFrequency(), c.hz, c.hz * 1e-4) << c.type << "/" << c.knob;
        EXPECT_EQ(f.IsLowPass(), c.lowPass) << c.type << "/" << c.knob;
    }
    float hz = 0;
    int lp = 0;
    // Among the steps tested, 1 and -64 both give the lowest frequency, 33.996 Hz, and -1 gives
    // the highest, 19408.97 Hz.
    cutoffStepToFrequency(-64, &hz, &lp);
    EXPECT_NEAR(hz, 33.996f, 0.001f);
    cutoffStepToFrequency(1, &hz, &lp);
    EXPECT_NEAR(hz, 33.996f, 0.001f);
    cutoffStepToFrequency(-1, &hz, &lp);
    EXPECT_NEAR(hz, 19408.97f, 0.01f);
    cutoffStepToFrequency(63, &hz, &lp);
    EXPECT_NEAR(hz, 17548.80f, 0.01f);
}

TEST(CutoffFilter, KnobsAreHeldWithinTheirRangeAndResonanceSetsQ) {
    CEffectCutoffFilter f(nullptr, nullptr);
    // Resonance at 1000 gives a Q of 5.207.
    f.SetParameter(1, 1000);
    f.SetParameter(10, 1);
    f.SetParameter(0, 5000);  // beyond the range: the lowest step, not past it
    f.Process(nullptr, 0, 0.0f);
    EXPECT_NEAR(f.GetQ(), 5.207f, 1e-5f);
    // The knob reads back clamped to 1000, which on type 1 is the lowest step, 33.996 Hz.
    EXPECT_EQ(f.GetParameter(0), 1000);
    EXPECT_NEAR(f.GetFrequency(), 33.996f, 0.001f);
    // Negative values clamp to 0, and index 4, never set, also reads 0.
    f.SetParameter(0, -20);
    f.SetParameter(1, -5);
    EXPECT_EQ(f.GetParameter(0), 0);
    EXPECT_EQ(f.GetParameter(1), 0);
    EXPECT_EQ(f.GetParameter(4), 0);
}

TEST(CutoffFilter, TextsShowTheLastDerivedFrequency) {
    CEffectCutoffFilter f(nullptr, nullptr);
    char name[kEffectTextSize], value[kEffectTextSize], unit[kEffectTextSize];
    f.SetParameter(0, 100);
    f.GetParameterText(0, name, value, unit);  // before the first block
    EXPECT_STREQ(name, "Frequency");
    // Shows "OFF" even though the knob is at 100, because no block has derived a frequency yet.
    EXPECT_STREQ(value, "OFF");
    EXPECT_STREQ(unit, "");
    f.SetParameter(10, 1);
    f.SetParameter(0, 500);  // step -32: 854.4 Hz
    f.Process(nullptr, 0, 0.0f);
    f.GetParameterText(0, name, value, unit);
    EXPECT_STREQ(value, "854");
    EXPECT_STREQ(unit, "Hz");
    f.SetParameter(0, 300);  // step rint(-19.2) = -19: 1.106^80 = 3178 Hz
    f.Process(nullptr, 0, 0.0f);
    f.GetParameterText(0, name, value, unit);
    // 3178 Hz shows as "3.1" rather than "3.2", so kHz values are cut to one decimal rather than
    // rounded.
    EXPECT_STREQ(value, "3.1");
    EXPECT_STREQ(unit, "kHz");
    f.GetParameterText(1, name, value, unit);
    EXPECT_STREQ(name, "Resonance");
    // Resonance has a unit but an empty value text.
    EXPECT_STREQ(value, "");
    EXPECT_STREQ(unit, "%");
    f.GetParameterText(10, name, value, unit);
    EXPECT_STREQ(name, "Type");
    EXPECT_STREQ(value, "LP");
    f.SetParameter(10, 9);
    f.GetParameterText(10, name, value, unit);
    EXPECT_STREQ(name, "Type");
    // An unknown type, 9, keeps the name "Type" but has an empty value.
    EXPECT_STREQ(value, "");
    f.GetParameterText(3, name, value, unit);
    EXPECT_STREQ(name, "");
    char kname[kEffectTextSize], kvalue[kEffectTextSize], kunit[kEffectTextSize];
    // The formatter also works on its own; 1234.6 Hz becomes "1.2" kHz.
    formatCutoffFrequency(1234.6f, kvalue, kunit);
    (void)kname;
    EXPECT_STREQ(kvalue, "1.2");
    EXPECT_STREQ(kunit, "kHz");
}

TEST(CutoffFilter, LowPassTakesTwoOctavesAboveDownByFortyDecibels) {
    CEffectCutoffFilter f(nullptr, nullptr);
    f.SetParameter(10, 1);
    f.SetParameter(0, 500);  // 854 Hz
    EXPECT_GT(gainAt(f, 200.0, true), -1.0);
    // 4 × 854.4, about 3418 Hz, is two octaves above the cut-off.
    EXPECT_LT(gainAt(f, 4 * 854.4, true), -40.0);

    CEffectCutoffFilter hp(nullptr, nullptr);
    hp.SetParameter(10, 2);
    hp.SetParameter(0, 500);  // 772 Hz high-pass
    // 193 Hz is two octaves below the 772 Hz high-pass cut-off.
    EXPECT_LT(gainAt(hp, 772.0 / 4, true), -40.0);
    EXPECT_GT(gainAt(hp, 5000.0, true), -1.0);
}

TEST(CutoffFilter, KnobZeroSwitchesOffAndTheCentrePasses) {
    CEffectCutoffFilter f(nullptr, nullptr);
    const Block in = tone(3000.0, 2048);
    Block b = in;
    f.SetParameter(0, 0);
    // On the default type, knob 0 turns the effect inactive and passes the block bit-exact.
    f.ProcessDirect(b.data(), 2048, 0.0f);
    EXPECT_FALSE(f.IsActive());
    EXPECT_EQ(b, in);
    f.SetParameter(0, 500);  // type 0 centre: active, off
    f.ProcessDirect(b.data(), 2048, 0.0f);
    EXPECT_TRUE(f.IsActive());
    // Type 0 at the centre is active but reports a frequency of -1, so not one sample changes.
    EXPECT_EQ(b, in);
}

// A press of "LP Cutoff" or "HP Cutoff" reaches the filter from the GUI or render
// thread: the memories the audio thread is updating are cleared by the audio thread
// at its next block, and a filter that already runs is not disturbed at all.
TEST(CutoffFilter, SwitchesFromTheControlThreadLeaveTheMemoriesToTheAudioThread) {
    CEffectCutoffFilter f(nullptr, nullptr);
    f.SetParameter(10, 1);
    f.SetParameter(0, 500);  // 854 Hz low-pass
    Block b = tone(300.0, 1024);
    // The 300 Hz block leaves non-zero filter memories, which the reset checks below need.
    f.ProcessDirect(b.data(), 1024, 0.0f);
    ASSERT_TRUE(f.IsActive());
    ASSERT_FALSE(f.Filter().StereoMemoriesClear());

    f.Reset();  // as from another thread
    EXPECT_FALSE(f.Filter().StereoMemoriesClear()) << "cleared on the caller's thread";
    EXPECT_TRUE(f.ResetPending());
    // A zero-frame Process stands for the audio thread's next block; that block carries out the
    // pending clear.
    f.Process(nullptr, 0, 0.0f);  // the audio thread's next block
    EXPECT_TRUE(f.Filter().StereoMemoriesClear());
    EXPECT_FALSE(f.ResetPending());

    // A switch-on from the control thread while the filter runs: the output stays
    // bit-identical to a filter that was left alone.
    CEffectCutoffFilter left(nullptr, nullptr), pressed(nullptr, nullptr);
    for (CEffectCutoffFilter* e : {&left, &pressed}) {
        e->SetParameter(10, 1);
        e->SetParameter(0, 500);
    }
    // Eight 512-frame blocks with continuing phase. Calling Activate on an already running filter
    // at block 4 must leave every output sample equal to the untouched filter's.
    for (int block = 0; block < 8; ++block) {
        Block a = tone(300.0, 512, 0.5, 512LL * block);
        Block c = a;
        if (block == 4)
            pressed.Activate();
        left.ProcessDirect(a.data(), 512, 0.0f);
        pressed.ProcessDirect(c.data(), 512, 0.0f);
        ASSERT_EQ(a, c) << "block " << block;
    }

    // Switched on from off, through the channel as the deck button does, it starts
    // empty once the audio thread gets to it.
    FakeSource sine(0.5f, 0.5f);
    sine.frequency = 300.0;
    CMvMixerChannel channel(&sine, nullptr, 0);
    auto* lp = static_cast<CEffectCutoffFilter*>(channel.GetEffect(17));
    // Effect 17 is switched on at dry/wet 0.5; one render fills its memories with the tone.
    channel.SetEffectOn(17, 1, 1);
    channel.SetEffectDryWet(17, 0.5f);
    Block r(2 * 512);
    channel.Render(r.data(), 512);
    ASSERT_FALSE(lp->Filter().StereoMemoriesClear());
    channel.SetEffectOn(17, 0, 1);
    channel.SetEffectDryWet(17, 0.0f);
    channel.Render(r.data(), 512);  // deactivates and posts the reset
    channel.SetEffectOn(17, 1, 1);
    // The reset posted when the effect was deactivated is still pending after it is switched back
    // on. The next Render carries it out, so the filter starts from empty memories.
    EXPECT_TRUE(lp->ResetPending());
    channel.SetEffectDryWet(17, 0.5f);
    channel.Render(r.data(), 512);
    EXPECT_FALSE(lp->ResetPending());
    EXPECT_TRUE(lp->IsActive());
}

// ---- equaliser ---------------------------------------------------------------------------

TEST(Equalizer, BandsAtZeroSumNearlyFlatWithCrossoversWhereDesigned) {
    double lowest = 0, highest = -100;
    // Steps by a factor of 1.12, which gives 61 frequencies from 20 Hz to about 17956 Hz, each
    // with a fresh equaliser.
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.12) {
        CEffectEqualizerIIR eq(nullptr, nullptr);
        eq.Activate();
        const double g = gainAt(eq, hz, true);
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
    }
    // With all bands at 0 dB, the sum dips somewhere to between -2.5 and -2.85 dB and never rises
    // above +0.1 dB.
    EXPECT_GE(lowest, -2.85);
    EXPECT_LT(lowest, -2.5);
    EXPECT_LE(highest, 0.1);

    // -40 dB counts as a kill (see the next test), so only the kept band contributes.
    auto bandOnly = [](int keep, double hz) {
        CEffectEqualizerIIR eq(nullptr, nullptr);
        eq.Activate();
        for (int band = 1; band <= 3; ++band)
            if (band != keep)
                eq.SetParameter(band, -40);
        return gainAt(eq, hz, true);
    };
    // The lone band is 3 dB down at 339 Hz and at 8010 Hz, where the bands cross over. Band 1 is
    // flat at 40 Hz and band 3 at 18 kHz.
    EXPECT_NEAR(bandOnly(1, 339.0), -3.0, 0.3);
    EXPECT_NEAR(bandOnly(3, 8010.0), -3.0, 0.3);
    EXPECT_NEAR(bandOnly(1, 40.0), 0.0, 0.1);
    EXPECT_NEAR(bandOnly(3, 18000.0), 0.0, 0.2);
}

TEST(Equalizer, KillsGlideInTwoHundredTwentySamplesAndMinusThirtyFourIsNoKill) {
    CEffectEqualizerIIR eq(nullptr, nullptr);
    eq.Activate();
    Block b(2 * 4410, 0.25f);
    eq.Process(b.data(), 4410, 0.0f);  // fade-in done
    ASSERT_EQ(eq.GetAppliedGain(0), 1.0f);
    // A kill glides instead of jumping. After 109 frames the gain is still above 1.01e-5; the
    // 110th frame, interleaved sample 220, reaches the kill gain of 1e-5.
    eq.SetParameter(1, -40);
    eq.Process(b.data(), 109, 0.0f);
    EXPECT_GT(eq.GetAppliedGain(0), 1.01e-5f);
    eq.Process(b.data(), 1, 0.0f);  // sample 220
    EXPECT_NEAR(eq.GetAppliedGain(0), 1e-5f, 1e-7f);
    // Going back to 0 dB takes the same 110 frames.
    eq.SetParameter(1, 0);
    eq.Process(b.data(), 110, 0.0f);
    EXPECT_EQ(eq.GetAppliedGain(0), 1.0f);

    // -34 dB is an ordinary gain of about 0.02, while -35 already counts as a kill at 1e-5. +6 dB
    // is about 1.995, and 1000 is clamped to 100.
    struct Case {
        int setDb;
        double gain;
    } cases[] = {{-34, std::pow(10.0, -34.0 / 20.0)}, {-35, 1e-5}, {6, std::pow(10.0, 6.0 / 20.0)},
                 {1000, 100.0}};  // +40 dB at most
    for (const Case& c : cases) {
        CEffectEqualizerIIR e(nullptr, nullptr);
        e.Activate();
        e.SetParameter(1, c.setDb);
        e.SetParameter(7, 20);  // not a band: ignored
        // The first three passes reuse the buffer in place and only let the fade-in and the glide
        // settle. The buffer is refilled before each of the last three, so the final sample over
        // 0.001 is the gain applied to a constant level.
        Block dc(2 * 4410, 0.001f);
        for (int i = 0; i < 3; ++i)
            e.Process(dc.data(), 4410, 0.0f);
        for (int i = 0; i < 3; ++i)
            dc.assign(dc.size(), 0.001f), e.Process(dc.data(), 4410, 0.0f);
        EXPECT_NEAR(dc.back() / 0.001, c.gain, c.gain * 2e-3) << c.setDb;
        EXPECT_TRUE(std::isfinite(dc.back()));
    }
}

TEST(Equalizer, NewEqualizerFadesInOverOneHundredTenFrames) {
    CEffectEqualizerIIR eq(nullptr, nullptr);
    eq.Activate();
    Block b(2 * 4410, 0.5f);
    // After 109 frames the gain is between 0.9 and 1. The next frame, at offset 218, which is
    // frame 109, reaches exactly 1.
    eq.Process(b.data(), 109, 0.0f);
    EXPECT_LT(eq.GetAppliedGain(0), 1.0f);
    EXPECT_GT(eq.GetAppliedGain(0), 0.9f);
    eq.Process(b.data() + 218, 1, 0.0f);
    EXPECT_EQ(eq.GetAppliedGain(0), 1.0f);
    // The first output is near zero because the fade starts from silence.
    EXPECT_LT(std::fabs(b[0]), 0.01f);  // starts from silence
    Block full = tone(440.0, 4410);
    eq.Process(full.data(), 4410, 0.0f);
    EXPECT_GT(std::fabs(full[2 * 4409]) + std::fabs(full[2 * 4400]), 0.0f);
    // Knob 0 defaults to 1000 and band 1 to 0 dB.
    EXPECT_EQ(eq.GetParameter(0), 1000);
    EXPECT_EQ(eq.GetParameter(1), 0);
}

TEST(Equalizer, ChannelIgnoresGainsThatAreNotNumbers) {
    FakeSource dc(0.5f, 0.5f);
    CMvMixerChannel channel(&dc, nullptr, 0);
    // A NaN or infinite gain is dropped, so band 1 keeps 0 dB.
    channel.SetEqBandGain(1, std::nanf(""));
    channel.SetEqBandGain(2, INFINITY);
    EXPECT_EQ(channel.GetEqBandGain(1), 0.0f);
    Block b(2 * 4410);
    // Four renders get past the fade-in; after that the 0.5 level passes within 1e-3.
    for (int i = 0; i < 4; ++i)
        channel.Render(b.data(), 4410);
    for (float s : b)
        EXPECT_NEAR(s, 0.5f, 1e-3f);
}

// ---- flanger family ----------------------------------------------------------------------

TEST(Flangers, BeatSynchronisedBoundsAndStep) {
    FakeSource deck;
    deck.bpm = 120.0f;
    CEffectFlangers f(nullptr, &deck);
    // Variant 1 follows the beat. Its bounds are 133 samples apart, and the step is the sweep
    // width crossed twice per cycle, over 22050 samples a beat at 120 BPM and 16 beats. The
    // position starts midway between the bounds.
    f.SetParameter(0, 1);
    f.Process(nullptr, 0, 0.0f);
    EXPECT_EQ(f.GetUpperBound(), 10979);
    EXPECT_EQ(f.GetLowerBound(), 10846);
    EXPECT_DOUBLE_EQ(f.GetStep(), 2.0 * 133 / 22050.0 / 16.0);
    EXPECT_DOUBLE_EQ(f.GetPosition(), (10979 + 10846) * 0.5);

    // At 60 BPM a beat is 44100 samples.
    deck.bpm = 0.0f;  // counts as 60
    f.SetParameter(1, 1000);
    f.Process(nullptr, 0, 0.0f);
    EXPECT_DOUBLE_EQ(f.GetStep(), 2.0 * 133 / 44100.0 / 16.0);
    deck.bpm = std::nanf("");  // not a number: as without a tempo
    f.SetParameter(1, 1000);
    f.Process(nullptr, 0, 0.0f);
    EXPECT_DOUBLE_EQ(f.GetStep(), 2.0 * 133 / 22050.0 / 16.0);

    // With no source at all, the step uses 22050 samples a beat, and knob 500 sets a 2-beat cycle.
    CEffectFlangers noSource(nullptr, nullptr);
    noSource.SetParameter(0, 1);
    noSource.SetParameter(1, 500);  // 2 beats
    noSource.Process(nullptr, 0, 0.0f);
    EXPECT_DOUBLE_EQ(noSource.GetStep(), 2.0 * 133 / 22050.0 / 2.0);
    EXPECT_EQ(noSource.GetParameter(1), 500);
    EXPECT_EQ(noSource.GetParameter(0), 0);
}

TEST(Flangers, FeedbackByVariantAndRateSteps) {
    struct Case {
        int variant;
        float feedbackAt1000;
        double stepAt0;
    } cases[] = {{0, 0.40f, -1}, {1, 0.90f, -1}, {2, 0.95f, -1}, {3, 0.30f, 0.03}, {4, 0.0f, 0.03}, {5, 0.0f, 0.03}};
    for (const Case& c : cases) {
        CEffectFlangers f(nullptr, nullptr);
        f.SetParameter(0, c.variant);
        f.SetParameter(2, 1000);
        f.SetParameter(1, 0);
        f.Process(nullptr, 0, 0.0f);
        EXPECT_FLOAT_EQ(f.GetFeedback(), c.feedbackAt1000) << c.variant;
        if (c.stepAt0 > 0) {
            EXPECT_DOUBLE_EQ(f.GetStep(), c.stepAt0) << c.variant;
        }
        f.SetParameter(1, 1000);
        f.Process(nullptr, 0, 0.0f);
        if (c.stepAt0 > 0) {
            EXPECT_DOUBLE_EQ(f.GetStep(), 0.15) << c.variant;
        }
        EXPECT_GT(f.GetStep(), 0.0);
    }
}

TEST(Flangers, ReadIndexZeroReadsTheEndOfTheRing) {
    CEffectFlangers f(nullptr, nullptr);
    f.SetParameter(0, 4);
    f.SetDryWet(1.0f);
    float frame[2] = {0.1f, 0.2f};
    int zeroSeen = 0;
    // Runs one frame per call, so every read index is seen. When it wraps to 0, the previous index
    // must be the last slot, kLineLength-1.
    for (int i = 0; i < 3000; ++i) {
        f.ProcessDryWet(frame, 1, 0.0f);
        if (f.GetReadIndex() == 0) {
            ++zeroSeen;
            EXPECT_EQ(f.GetPreviousReadIndex(), CEffectFlangers::kLineLength - 1);
        } else {
            EXPECT_EQ(f.GetPreviousReadIndex(), f.GetReadIndex() - 1);
        }
    }
    EXPECT_GT(zeroSeen, 0);
}

TEST(Flangers, DelaySweepsBetweenBaseAndBasePlusDepth) {
    // Robot Delay: wet only, no feedback, base 1 ms (44 samples), depth 18 ms.
    CEffectFlangers f(nullptr, nullptr);
    f.SetParameter(0, 4);
    f.SetDryWet(1.0f);
    const int frames = 30000;
    Block b(2 * frames);
    // The input is a ramp of i*1e-5, so each output value names the input frame it came from, and
    // the delay is i - value/1e-5.
    for (int i = 0; i < frames; ++i)
        b[2 * i] = b[2 * i + 1] = float(i) * 1e-5f;
    inBlocks(b, 441, [&](float* p, int n) { f.ProcessDryWet(p, n, 0.0f); });
    double shortest = 1e9, longest = 0;
    // Frames before 12000 are skipped. 0.018 × 44100 = 793.8, so the longest delay should be about
    // 839.8 frames.
    for (int i = 12000; i < frames; ++i) {
        const double delay = double(i) - double(b[2 * i]) / 1e-5;
        shortest = std::min(shortest, delay);
        longest = std::max(longest, delay);
        ASSERT_EQ(b[2 * i], b[2 * i + 1]);
    }
    EXPECT_NEAR(shortest, 44 + 2, 1.5);
    EXPECT_NEAR(longest, 44 + 2 + 0.018 * kRate, 2.5);
}

TEST(Flangers, ActivationStartsWithEmptyLines) {
    CEffectFlangers f(nullptr, nullptr);
    f.SetParameter(0, 1);
    f.SetDryWet(1.0f);
    Block loud = tone(500.0, 4410);
    f.ProcessDryWet(loud.data(), 4410, 120.0f);
    f.SetDryWet(0.0f);
    // A dry/wet of 0 makes the effect inactive.
    f.ProcessDryWet(loud.data(), 4410, 120.0f);
    EXPECT_FALSE(f.IsActive());
    f.SetDryWet(1.0f);
    Block silence(2 * 1000, 0.0f);
    // Exact zeros mean no sample of the earlier tone survived switching back on.
    f.ProcessDryWet(silence.data(), 1000, 120.0f);
    for (float s : silence)
        ASSERT_EQ(s, 0.0f);
}

// ---- Beat Waw and Autopan ----------------------------------------------------------------

TEST(Amplitudes, BeatWawPulsesDcAtEightHertzAt120Bpm) {
    CEffectAmplitudes e(nullptr, nullptr);
    e.SetParameter(0, 0);
    e.SetDryWet(1.0f);
    // Constant 1.0 input at 120 BPM, which is two beats a second. The expected gain 0.5+0.5cos
    // goes through 4 cycles a beat, or 8 Hz, and every seventh frame is checked.
    Block b(2 * 11025, 1.0f);
    inBlocks(b, 512, [&](float* p, int n) { e.ProcessDryWet(p, n, 120.0f); });
    for (int i = 0; i < 11025; i += 7) {
        const double m = 0.5 + 0.5 * std::cos(2.0 * kPi * 8.0 * i / kRate);
        ASSERT_NEAR(b[2 * i], m, 2e-6) << i;
        ASSERT_EQ(b[2 * i], b[2 * i + 1]);
    }
    // One 8 Hz period is 5512.5 frames, so at frame 2756 the cosine is near -1 and the output near
    // 0.
    EXPECT_NEAR(b[2 * 2756], 0.0, 1e-5);  // the first dip, half of 5512.5 frames
    EXPECT_EQ(e.GetParameter(1), 500);
}

TEST(Amplitudes, AutopanCyclesOncePerSixteenBeatsAndZeroBpmIsOneHundredTwenty) {
    CEffectAmplitudes pan(nullptr, nullptr), pan0(nullptr, nullptr);
    for (CEffectAmplitudes* e : {&pan, &pan0}) {
        e->SetParameter(0, 1);
        // Variant 1 is Autopan; knob 1 at 1000 gives the 16-beat cycle.
        e->SetParameter(1, 1000);
        e->SetDryWet(1.0f);
    }
    // half is 176400 frames, an exact multiple of 4410. So 80 blocks cover one cycle, and the
    // midpoint check runs in the block starting at half, with at = 0.
    const int half = 8 * 44100 / 2;  // 16 beats at 120 BPM last 8 s
    Block a(2 * 4410, 1.0f), z(2 * 4410, 1.0f);
    float firstL = 0, firstR = 0;
    for (int done = 0; done < 2 * half; done += 4410) {
        std::fill(a.begin(), a.end(), 1.0f);
        std::fill(z.begin(), z.end(), 1.0f);
        pan.ProcessDryWet(a.data(), 4410, 120.0f);
        pan0.ProcessDryWet(z.data(), 4410, 0.0f);
        // A tempo of 0 must give exactly the same output as 120.
        ASSERT_EQ(a, z);
        if (done == 0)
            firstL = a[0], firstR = a[1];
        if (done + 4410 > half && done <= half) {
            const int at = half - done;
            EXPECT_NEAR(a[2 * at], 0.0f, 1e-6f);
            EXPECT_NEAR(a[2 * at + 1], 1.0f, 1e-6f);
        }
    }
    // The cycle starts fully left: left at 1, right at 0.
    EXPECT_EQ(firstL, 1.0f);
    EXPECT_EQ(firstR, 0.0f);
    EXPECT_NEAR(a[2 * 4409], 1.0f, 1e-6f);  // back left after a whole cycle
}

TEST(Amplitudes, TempoChangesLeaveNoStepAndLongRunsKeepPrecision) {
    CEffectAmplitudes e(nullptr, nullptr);
    e.SetDryWet(1.0f);
    Block b(2 * 1000, 1.0f);
    e.ProcessDryWet(b.data(), 1000, 120.0f);
    const float last = b[2 * 999];
    b.assign(b.size(), 1.0f);
    // The tempo jumps from 120 to 131 at a block boundary. The first new sample stays within 2e-3
    // of the last old one, so the phase carries over instead of restarting.
    e.ProcessDryWet(b.data(), 1000, 131.0f);
    EXPECT_LT(std::fabs(b[0] - last), 2e-3f);

    // Ten minutes at one tempo: the modulation keeps to its formula.
    CEffectAmplitudes longRun(nullptr, nullptr);
    longRun.SetDryWet(1.0f);
    // 26,460,000 frames make exactly 6000 blocks of 4410; n is the index of the last frame
    // rendered.
    const long long total = 10LL * 60 * 44100;
    Block blk(2 * 4410);
    long long done = 0;
    for (; done + 4410 <= total; done += 4410) {
        blk.assign(blk.size(), 1.0f);
        longRun.ProcessDryWet(blk.data(), 4410, 125.0f);
    }
    const long long n = done - 1;
    // The expected value, worked out in long double: 0.5+0.5cos at 4 × 125/60, about 8.33 Hz, over
    // n frames.
    const long double m = 0.5L + 0.5L * std::cos(2.0L * 3.14159265358979323846264L * 4.0L * 125.0L / 60.0L *
                                                 (long double)n / 44100.0L);
    EXPECT_NEAR(blk[2 * 4409], double(m), 1e-4);
    // After ten minutes the counter stays below 2^21, which is 2,097,152, and the phase offset
    // stays within [0, 2π).
    EXPECT_LT(longRun.GetCounter(), 1LL << 21);
    EXPECT_GE(longRun.GetPhaseOffset(), 0.0);
    EXPECT_LT(longRun.GetPhaseOffset(), 2 * kPi);
}

// ---- one-channel delay -------------------------------------------------------------------

TEST(Phaser, RightChannelLagsAfterItsDryFramesAndLeftIsUntouched) {
    struct Case {
        int knob, lag;
    } cases[] = {{0, 441}, {1000, 4410}, {167, 1102}};
    for (const Case& c : cases) {
        CEffectPhaser p(nullptr, nullptr);
        p.SetParameter(0, c.knob);
        p.SetDryWet(1.0f);
        const int frames = 12000;
        Block in(2 * frames);
        for (int i = 0; i < frames; ++i) {
            in[2 * i] = std::sin(0.01f * float(i));
            // Every right-channel value is distinct and non-zero, so a delayed frame cannot match
            // the wrong source by chance.
            in[2 * i + 1] = float(i + 1) * 1e-5f;
        }
        Block out = in;
        // 1000-frame blocks make the lag cross block boundaries.
        inBlocks(out, 1000, [&](float* b, int n) { p.ProcessDryWet(b, n, 0.0f); });
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(out[2 * i], in[2 * i]) << i;
            // Frames up to and including the lag come out dry while the line fills. After that the
            // right channel equals the input lag frames earlier, and the left is never changed.
            if (i <= c.lag)
                ASSERT_EQ(out[2 * i + 1], in[2 * i + 1]) << c.knob << " frame " << i;
            else
                ASSERT_EQ(out[2 * i + 1], in[2 * (i - c.lag) + 1]) << c.knob << " frame " << i;
        }
        EXPECT_EQ(p.GetParameter(0), c.knob);
    }
}

TEST(Phaser, ReactivationPrimesAgainInsteadOfReplayingOldAudio) {
    CEffectPhaser p(nullptr, nullptr);
    p.SetParameter(0, 0);  // 441 samples
    p.SetDryWet(1.0f);
    Block old(2 * 2000, 0.9f);
    p.ProcessDryWet(old.data(), 2000, 0.0f);
    p.SetDryWet(0.0f);
    // The line is filled with 0.9 before dry/wet 0 deactivates the effect.
    p.ProcessDryWet(old.data(), 2000, 0.0f);
    p.SetDryWet(1.0f);
    Block fresh(2 * 1000, 0.0f);
    for (int i = 0; i < 1000; ++i)
        fresh[2 * i + 1] = -float(i) * 1e-4f;
    Block out = fresh;
    p.ProcessDryWet(out.data(), 1000, 0.0f);
    // After reactivation, frames 0 to 441 pass dry and later frames repeat the fresh input from
    // 441 frames earlier; the old 0.9 never appears.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out[2 * i + 1], i <= 441 ? fresh[2 * i + 1] : fresh[2 * (i - 441) + 1]) << i;
}

// ---- the channel with the real classes ---------------------------------------------------

TEST(ChannelEffects, NewChannelPassesTheSignalOnceTheEqualizerHasFadedIn) {
    FakeSource dc(0.5f, -0.25f);
    CMvMixerChannel channel(&dc, nullptr, 0);
    // Each of these effect indices must exist on a new channel.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 17, 18, 19})
        ASSERT_NE(channel.GetEffect(i), nullptr) << i;
    // Defaults: dry/wet 0 for effects 17, 18 and 4, and 0.5 for effect 19.
    EXPECT_EQ(channel.GetEffectDryWet(17), 0.0f);
    EXPECT_EQ(channel.GetEffectDryWet(18), 0.0f);
    EXPECT_EQ(channel.GetEffectDryWet(19), 0.5f);
    EXPECT_EQ(channel.GetEffectDryWet(4), 0.0f);
    Block b(2 * 4410);
    // Three renders of 4410 frames get past the equaliser's fade-in, after which both DC levels
    // pass within 1e-4.
    for (int i = 0; i < 3; ++i)
        channel.Render(b.data(), 4410);
    for (int i = 0; i < 4410; ++i) {
        ASSERT_NEAR(b[2 * i], 0.5f, 1e-4f);
        ASSERT_NEAR(b[2 * i + 1], -0.25f, 1e-4f);
    }
    EXPECT_FALSE(channel.GetEffect(17)->IsActive());
    EXPECT_FALSE(channel.GetEffect(18)->IsActive());
    // Of the three checked, only effect 19 is active by default.
    EXPECT_TRUE(channel.GetEffect(19)->IsActive());

    FakeSource sine(0.5f, 0.5f);
    sine.frequency = 5000.0;
    CMvMixerChannel toneChannel(&sine, nullptr, 0);
    Block t(2 * 22050);
    toneChannel.Render(t.data(), 22050);
    // A 5000 Hz tone through a new channel stays inside the equaliser's measured range of -2.85 to
    // +0.1 dB.
    const double g = db(rms(t, 11025, 0) / (0.5 / std::sqrt(2.0)));
    EXPECT_GT(g, -2.85);
    EXPECT_LT(g, 0.1);
}

TEST(ChannelEffects, KnobsAndSwitchesWhileRenderingStayConsistent) {
#if defined(__SANITIZE_THREAD__)
    // Runs longer under ThreadSanitizer.
    const auto runFor = std::chrono::seconds(5);
#else
    const auto runFor = std::chrono::seconds(1);
#endif
    FakeSource sine(0.7f, 0.6f);
    sine.frequency = 330.0;
    sine.bpm = 126.0f;
    CMvMixerChannel channel(&sine, nullptr, 0);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10})
        channel.SetEffectDryWet(i, 0.6f);
    channel.SetEffectDryWet(17, 0.4f);
    channel.SetEffectDryWet(18, 0.3f);
    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    // Renders 512-frame blocks until stop is set; any non-finite sample clears finite.
    std::thread audio([&] {
        Block b(2 * 512);
        while (!stop.load()) {
            channel.Render(b.data(), 512);
            for (float s : b)
                if (!std::isfinite(s))
                    finite = false;
        }
    });
    const auto until = std::chrono::steady_clock::now() + runFor;
    int turn = 0;
    while (std::chrono::steady_clock::now() < until) {
        // x steps from 0 to 1 by 0.001 and repeats every 1001 turns.
        const float x = float(turn % 1001) / 1000.0f;
        for (int i = 0; i < 20; ++i) {
            channel.SetEffectParam1(i, x);
            channel.SetEffectParam2(i, 1.0f - x);
        }
        // The variant knob of effects 2 to 7 is set to values 0 to 6, and effect 0's knob is
        // toggled.
        channel.GetEffect(2 + turn % 6)->SetParameter(0, turn % 7);
        channel.GetEffect(0)->SetParameter(0, turn % 2);
        channel.SetEffectOn(4, turn % 3 != 0, turn % 2);
        channel.SetEffectOn(10, turn % 5 != 0, 0);
        // The direct-path effects: bit crusher, beat splice and the three cut-off
        // filters, switched and turned as the deck buttons and knobs do.
        channel.SetEffectOn(15 + turn % 5, turn % 2, 1);
        channel.SetEffectDryWet(15 + (turn + 2) % 5, turn % 2 ? x : 0.0f);
        // Resets one of effects 15 to 19 from this thread on each turn, taking the pending-reset
        // path while rendering goes on.
        channel.GetEffect(15 + (turn + 3) % 5)->Reset();
        channel.SetEqBandGain(1 + turn % 3, float(turn % 24) - 12.0f);
        channel.SetEqBandKill(1 + turn % 3, turn % 4 == 0);
        char text[32];
        // Reads a text from effect 19 while it is being rendered.
        channel.GetEffectParameterText(19, 0, text, 1);
        ++turn;
        // The pause gives the audio thread room between changes; turn > 10 confirms the loop
        // really ran.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(turn, 10);
}
