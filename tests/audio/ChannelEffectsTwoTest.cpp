// The channel's echo, plate reverb, bit crusher and beat splice, and the deck
// effect table routed through a real channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AudioFakes.h"
#include "audio/CEffectBitCrusher.h"
#include "audio/CEffectFlangers.h"
#include "audio/CEffectPlateReverb.h"
#include "audio/CEffectReverbs.h"
#include "audio/CMvMixerChannel.h"
#include "audio/MvDeckEffectTable.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {

using Block = std::vector<float>;
// Sample rate the tests convert with, from frames to seconds, in rt60 and in the tone generators:
// 22050 frames is half a second, one beat at 120 BPM.
constexpr double kRate = 44100.0;

// Runs an effect at full wet (in place) over a buffer in blocks.
void runWet(CEffect& e, Block& b, int block = 4410, float bpm = 120.0f) {
    // At full wet the output is the effect's signal alone, so the tests compare it without the dry
    // input mixed in.
    e.SetDryWet(1.0f);
    // Buffers are interleaved stereo, two floats per frame, so the frame count is half the float
    // count.
    const int frames = int(b.size() / 2);
    // The last block takes what is left: 66160 frames at the default 4410 give fifteen full blocks
    // (66150) and one block of 10 frames.
    for (int done = 0; done < frames; done += block)
        e.ProcessDryWet(b.data() + 2 * done, std::min(block, frames - done), bpm);
}

// Interleaved stereo silence with only the first frame set to l and r, so anything after frame 0
// in the output comes from the effect.
Block impulse(int frames, float l = 1.0f, float r = 0.0f) {
    Block b(2 * size_t(frames), 0.0f);
    b[0] = l;
    b[1] = r;
    return b;
}

// Reverberation time from the energy decay curve of one channel's reverberant
// part (Schroeder's backward integration, the direct sound left out), fitted
// between -5 and -25 dB and extrapolated to -60.
double rt60(const Block& ir, int channel) {
    const size_t n = ir.size() / 2;
    std::vector<double> edc(n);
    double sum = 0.0;
    // Walks from the last frame down to frame 1, so edc[i] holds all energy from i to the end;
    // frame 0, the direct sound, never enters the sum.
    for (size_t i = n; i-- > 1;) {
        sum += double(ir[2 * i + channel]) * ir[2 * i + channel];
        edc[i] = sum;
    }
    // The reference is the whole reverberant energy, so each level below is relative to the start
    // of the tail. A silent tail leaves this at 0, every ratio is then NaN, no comparison holds
    // and the function returns 0.
    edc[0] = sum;
    size_t a = 0, b = 0;
    for (size_t i = 1; i < n; ++i) {
        const double level = 10.0 * std::log10(edc[i] / edc[0]);
        // a = 0 can only mean "not yet found", because the scan starts at frame 1.
        if (!a && level <= -5.0)
            a = i;
        if (level <= -25.0) {
            b = i;
            break;
        }
    }
    // A tail that never falls 25 dB within the buffer gives 0, which is why callers use buffers
    // several seconds long.
    if (!a || !b)
        return 0.0;
    // The 20 dB between the two points, times three, is 60 dB: 30000 frames between them is 0.680
    // s, giving 2.04 s.
    return double(b - a) / kRate * 3.0;
}

}  // namespace

// ---- echo --------------------------------------------------------------------------------

TEST(Echo, TapTimesFollowTheSpeedKnobAndTheTempo) {
    // Each case gives a tempo, knob 1, the expected tap time and the expected read index. In every
    // case the read index plus the delay in frames is 88200: 500 ms is 22050 frames, and 66150 +
    // 22050 = 88200; 2000 ms at tempo 0 reads at 0.
    struct Case {
        float bpm;
        int knob1;
        int ms;
        int readIndex;
    } cases[] = {{120.0f, 500, 500, 66150}, {120.0f, 1000, 1000, 44100}, {120.0f, 0, 250, 77175},
                 {0.0f, 1000, 2000, 0},     {std::nanf(""), 500, 500, 66150}, {1e9f, 0, 30, 86877}};
    // A NaN tempo gives the same tap as 120 BPM, and a tempo of 1e9 with knob 1 at 0 stops at 30
    // ms.
    for (const Case& c : cases) {
        FakeSource deck;
        deck.bpm = c.bpm;
        CEffectReverbs e(nullptr, &deck);
        e.SetParameter(0, 1);
        e.SetParameter(1, c.knob1);
        // A Process call with no frames is enough for the tap values read below to follow the new
        // knob settings.
        e.Process(nullptr, 0, 0.0f);
        ASSERT_EQ(e.GetTapCount(), 1);
        EXPECT_EQ(e.GetTapMilliseconds(0), c.ms) << c.bpm << "/" << c.knob1;
        EXPECT_EQ(e.GetTapReadIndex(0), c.readIndex) << c.bpm << "/" << c.knob1;
    }
    // Knob 2 at 1000 gives three taps and a line feed of 0.75. Setting parameter 0 to 1 afterwards
    // raises the feed to 0.90, knob 2 keeps its value, and parameter 0 reads back as 0.
    CEffectReverbs multi(nullptr, nullptr);
    multi.SetParameter(2, 1000);
    multi.Process(nullptr, 0, 0.0f);
    EXPECT_EQ(multi.GetTapCount(), 3);
    EXPECT_FLOAT_EQ(multi.GetLineFeed(), 0.75f);
    multi.SetParameter(0, 1);
    multi.Process(nullptr, 0, 0.0f);
    EXPECT_FLOAT_EQ(multi.GetLineFeed(), 0.90f);
    EXPECT_EQ(multi.GetParameter(2), 1000);
    EXPECT_EQ(multi.GetParameter(0), 0);
}

TEST(Echo, ImpulseRepeatsAtTheBeatFallingByTheFeedWithCrossFeed) {
    FakeSource deck;
    deck.bpm = 120.0f;
    CEffectReverbs e(nullptr, &deck);
    e.SetParameter(0, 1);
    // A 0.5 impulse on the left only, running three beats plus 10 frames at 120 BPM.
    Block b = impulse(22050 * 3 + 10, 0.5f, 0.0f);
    runWet(e, b);
    // Nothing on the left before the first beat, because the tap sits exactly 22050 frames back.
    for (int i = 1; i < 22050; ++i)
        ASSERT_EQ(b[2 * i], 0.0f) << i;
    const float first = b[2 * 22050];
    // The first repeat is the 0.5 impulse scaled by four gains: 0.8 × 0.5 × 0.7 × 0.75 × 0.5 =
    // 0.105.
    EXPECT_NEAR(first, 0.8f * 0.5f * 0.7f * 0.75f * 0.5f, 1e-6f);
    EXPECT_NEAR(b[2 * 22050 + 1] / first, 0.2f, 1e-5f);  // cross-feed into the right line
    const float second = b[2 * 44100];
    const float feed = e.GetLineFeed();
    // Each later repeat is the one before it times 0.5 × 0.7 × the line feed read from the effect.
    EXPECT_NEAR(second / first, 0.5f * 0.7f * feed, 1e-5f);
    for (float s : b)
        ASSERT_LE(std::fabs(s), 1.0f);

    // A ±4 square wave with a 50-frame period, four times full scale. With knob 2 at its top the
    // output must still stay within ±1.
    Block loud(2 * 44100 * 3);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i / 2) % 50 < 25 ? 4.0f : -4.0f;
    e.SetParameter(2, 1000);
    runWet(e, loud);
    for (float s : loud)
        ASSERT_LE(std::fabs(s), 1.0f);
}

TEST(Echo, ActivationStartsEmpty) {
    CEffectReverbs e(nullptr, nullptr);
    e.SetParameter(0, 1);
    Block b(2 * 30000, 0.3f);
    runWet(e, b);
    // Dry/wet goes to 0 over one short block, then the effect runs wet again on silence. Every
    // sample must be exactly 0, so nothing of the earlier 0.3 signal may come back.
    e.SetDryWet(0.0f);
    e.ProcessDryWet(b.data(), 100, 120.0f);
    Block silence(2 * 30000, 0.0f);
    runWet(e, silence);
    for (float s : silence)
        ASSERT_EQ(s, 0.0f);
}

namespace {

// An echo at 120 BPM over a signal in blocks of 441 frames at full wet; before each
// block `knobs` may move the knobs as a controller does.
template <typename Knobs>
Block runEcho(Block in, Knobs&& knobs) {
    // Takes the input by value, so the caller's block stays unchanged and each run works on its
    // own copy.
    FakeSource deck;
    deck.bpm = 120.0f;
    CEffectReverbs e(nullptr, &deck);
    e.SetParameter(0, 1);
    e.SetDryWet(1.0f);
    const int frames = int(in.size() / 2);
    // Blocks of 441 frames last 10 ms each, so block 10 starts at 0.1 s and block 140 at 1.4 s.
    for (int at = 0, block = 0; at < frames; at += 441, ++block) {
        // Knob changes land only between blocks, so the effect sees them at block boundaries.
        knobs(e, block);
        e.ProcessDryWet(in.data() + 2 * at, std::min(441, frames - at), 120.0f);
    }
    return in;
}

Block toneBurst(double hz, int frames, int toneFrames) {
    Block b(2 * size_t(frames), 0.0f);
    for (int i = 0; i < toneFrames; ++i)
        b[2 * size_t(i)] = b[2 * size_t(i) + 1] = float(0.5 * std::sin(2.0 * M_PI * hz * i / kRate));
    return b;
}

// Sum of squares of the left channel over frames from `from` up to, but not including, `to`.
double energy(const Block& b, int from, int to) {
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(b[2 * size_t(i)]) * b[2 * size_t(i)];
    return sum;
}

}  // namespace

// A controller sends dozens of knob messages a second: the feed knob turned all the
// time leaves the echo of what was played before, and the first repeat (which the
// feed does not shape) is exactly that of an echo left alone.
TEST(Echo, FeedKnobTurnedWhileItSoundsKeepsTheEcho) {
    const Block in = toneBurst(200.0, 44100, 8820);  // 0.2 s of tone, then silence
    const Block alone = runEcho(in, [](CEffectReverbs&, int) {});
    const Block turned = runEcho(in, [](CEffectReverbs& e, int block) {
        // From block 10 on, knob 2 takes a new value between 400 and 599 every block, since (block
        // × 37) % 200 runs over 0–199.
        if (block >= 10)
            e.SetParameter(2, 400 + (block * 37) % 200);
    });
    // Makes sure the window of the first repeat holds sound, so the exact comparison below cannot
    // pass on two silent outputs.
    ASSERT_GT(energy(alone, 22050, 22050 + 8820), 100.0);
    // Frames 22050 to 30870 hold the first repeat of the 0.2 s tone, one beat later; these must
    // match bit for bit.
    for (int i = 22050; i < 22050 + 8820; ++i)
        ASSERT_EQ(turned[2 * size_t(i)], alone[2 * size_t(i)]) << i;
}

// A new tap time keeps what the lines hold: the tone played before the speed knob
// moved from one beat to two comes back two beats after it was played.
TEST(Echo, SpeedKnobMovesTheRepeatAndKeepsTheLines) {
    // 1.5 s is three beats, long enough for the repeat at two beats to finish.
    const Block in = toneBurst(200.0, 66150, 8820);
    const Block alone = runEcho(in, [](CEffectReverbs&, int) {});
    const Block moved = runEcho(in, [](CEffectReverbs& e, int block) {
        if (block == 30)  // 0.3 s: after the tone, before its first repeat
            e.SetParameter(1, 1000);
    });
    // With the tap at two beats, nothing sounds where the one-beat repeat was.
    EXPECT_LT(energy(moved, 22050, 22050 + 8820), 1e-9);
    // The repeat at frame 44100 (two beats) matches what the unmoved echo gave at 22050, so the
    // lines kept the tone across the change.
    for (int i = 0; i < 8820; ++i)
        ASSERT_NEAR(moved[2 * size_t(44100 + i)], alone[2 * size_t(22050 + i)], 1e-6f) << i;
}

// Moving the read position while the lines hold sound cross-fades over one block:
// no sample-to-sample step beyond what the steady signal has.
TEST(Echo, TapTimeChangeCrossFadesInsteadOfClicking) {
    // 210 Hz: half a beat and one beat at 120 BPM lie half a period apart.
    Block in(2 * 44100 * 2);
    for (size_t i = 0; i < in.size() / 2; ++i)
        in[2 * i] = in[2 * i + 1] = float(0.4 * std::sin(2.0 * M_PI * 210.0 * double(i) / kRate));
    // At block 140 knob 1 goes to 0, moving the tap from one beat to half a beat.
    const Block out = runEcho(in, [](CEffectReverbs& e, int block) {
        if (block == 140)  // 1.4 s
            e.SetParameter(1, 0);
    });
    // Largest jump between neighbouring left samples; `from` must be at least 1, since each step
    // reads the frame before.
    auto largestStep = [&](int from, int to) {
        float most = 0.0f;
        for (int i = from; i < to; ++i)
            most = std::max(most, std::fabs(out[2 * size_t(i)] - out[2 * size_t(i) - 2]));
        return most;
    };
    // The steady range starts after the first second, once the lines are full, and ends 10 frames
    // before the change.
    const float steady = largestStep(44100 + 10, 140 * 441 - 10);
    ASSERT_GT(steady, 0.0f);
    // This range covers the change and the two blocks after it; a jump more than a quarter above
    // the steady one counts as a click.
    EXPECT_LT(largestStep(140 * 441 - 10, 142 * 441), 1.25f * steady);
}

// ---- plate reverb ------------------------------------------------------------------------

TEST(PlateReverb, ImpulseResponseHasItsDecayPreDelayAndDirectSound) {
    CEffectPlateReverb r(nullptr, nullptr);
    Block ir = impulse(44100 * 5, 1.0f, 1.0f);
    runWet(r, ir);
    // The direct sound comes through at −2 dB, about 0.794, even at full wet.
    EXPECT_NEAR(ir[0], std::pow(10.0f, -2.0f / 20.0f), 1e-4f);
    // Frames 1 to 440 (10 ms) are silent on both sides: this is the pre-delay.
    for (int i = 1; i < 441; ++i) {
        ASSERT_LT(std::fabs(ir[2 * i]), 1e-12f) << i;
        ASSERT_LT(std::fabs(ir[2 * i + 1]), 1e-12f) << i;
    }
    // Both channels must decay in about 2.05 s, within 15 percent.
    const double t = rt60(ir, 0);
    EXPECT_NEAR(t, 2.05, 2.05 * 0.15);
    EXPECT_NEAR(rt60(ir, 1), 2.05, 2.05 * 0.15);

    // Left and right tails are decorrelated.
    double lr = 0, ll = 0, rr = 0;
    // Starts at frame 2000 so the early part does not weigh in; lr / √(ll·rr) is the normalised
    // correlation of the two tails.
    for (size_t i = 2 * 2000; i < ir.size(); i += 2) {
        lr += double(ir[i]) * ir[i + 1];
        ll += double(ir[i]) * ir[i];
        rr += double(ir[i + 1]) * ir[i + 1];
    }
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.3);
}

TEST(PlateReverb, SizeKnobSetsTheDecay) {
    double previous = 0;
    // Each knob value gets a fresh reverb. The measured decay must match rt60ForKnob and rise
    // strictly from one knob value to the next.
    for (int knob : {0, 500, 1000}) {
        CEffectPlateReverb r(nullptr, nullptr);
        r.SetParameter(1, knob);
        // Six seconds, so even the longest decay falls 25 dB within the buffer; otherwise rt60
        // would return 0.
        Block ir = impulse(44100 * 6, 1.0f, 1.0f);
        runWet(r, ir);
        const double expected = CEffectPlateReverb::rt60ForKnob(knob);
        const double t = rt60(ir, 0);
        EXPECT_NEAR(t, expected, expected * 0.15) << knob;
        EXPECT_GT(t, previous);
        previous = t;
    }
    CEffectPlateReverb r(nullptr, nullptr);
    r.SetParameter(2, 1000);
    EXPECT_EQ(r.GetParameter(2), 1000);
    r.SetParameter(0, 0);  // preset 0 again: both knobs back at 500
    EXPECT_EQ(r.GetParameter(1), 500);
    EXPECT_EQ(r.GetParameter(2), 500);
}

TEST(PlateReverb, ResetAndReactivationCarryNoTail) {
    CEffectPlateReverb r(nullptr, nullptr);
    Block noise(2 * 44100);
    unsigned seed = 1;
    for (float& s : noise) {
        // A linear congruential step with a fixed seed, so every run hears the same noise.
        seed = seed * 1664525u + 1013904223u;
        // seed >> 9 keeps 23 bits, 0 to 2^23 − 1. Subtracting 2^22 and dividing by 2^22 gives −1
        // to just under 1, which is then halved to ±0.5.
        s = float(int(seed >> 9) - (1 << 22)) / float(1 << 22) * 0.5f;
    }
    runWet(r, noise);
    // Dry/wet 0 over one 16-frame block switches the reverb off, as IsActive shows.
    r.SetDryWet(0.0f);
    Block dummy(2 * 16, 0.0f);
    r.ProcessDryWet(dummy.data(), 16, 0.0f);
    EXPECT_FALSE(r.IsActive());
    Block silence(2 * 22050, 0.0f);
    runWet(r, silence);
    for (float s : silence)
        ASSERT_LT(std::fabs(s), 1e-12f);

    runWet(r, noise);
    // Reset after noise must also leave no tail.
    r.Reset();
    Block after(2 * 22050, 0.0f);
    runWet(r, after);
    for (float s : after)
        ASSERT_LT(std::fabs(s), 1e-12f);

    Block longBlock(2 * 4411, 0.25f);
    r.Process(longBlock.data(), 4411, 0.0f);  // longer than a block: unchanged
    for (float s : longBlock)
        ASSERT_EQ(s, 0.25f);
}

TEST(PlateReverb, FullScaleNoiseStaysBoundedAndSilenceCostsNoMore) {
    CEffectPlateReverb r(nullptr, nullptr);
    r.SetParameter(1, 1000);
    r.SetParameter(2, 1000);
    Block noise(2 * 4410);
    unsigned seed = 7;
    double peak = 0;
    for (int block = 0; block < 600; ++block) {  // 60 s
        for (float& s : noise) {
            seed = seed * 1664525u + 1013904223u;
            // seed >> 8 keeps 24 bits. Subtracting 2^23 and dividing by 2^23 gives −1 to just
            // under 1: full-scale noise.
            s = float(int(seed >> 8) - (1 << 23)) / float(1 << 23);
        }
        runWet(r, noise);
        for (float s : noise) {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, double(std::fabs(s)));
        }
    }
    // After 60 s of full-scale noise with both knobs at their top, the peak stays below 4.
    EXPECT_LT(peak, 4.0);
    // The tail dies away into silence without ever reaching denormal numbers (which
    // cost the processor many times the work of normal ones).
    Block silence(2 * 4410, 0.0f);
    long subnormal = 0;
    for (int block = 0; block < 600; ++block) {
        // runWet works in place, so the buffer is zeroed before each block; otherwise the last
        // output would go back in as input.
        std::fill(silence.begin(), silence.end(), 0.0f);
        runWet(r, silence);
        for (float s : silence) {
            ASSERT_TRUE(std::isfinite(s));
            if (std::fpclassify(s) == FP_SUBNORMAL) ++subnormal;
        }
    }
    EXPECT_EQ(subnormal, 0);
}

// ---- bit crusher and beat splice ---------------------------------------------------------

TEST(BitCrusher, AmountsGiveClearedBitsAndSamplesFloorToTheGrid) {
    CEffectBitCrusher crusher(nullptr, nullptr);
    CEffectBeatSplice splice(nullptr, nullptr);
    // Defaults: the crusher starts at amount 1000 with 22 cleared bits, the splice at 0 with 14.
    EXPECT_EQ(crusher.GetParameter(0), 1000);
    EXPECT_EQ(crusher.GetClearedBits(), 22);
    EXPECT_EQ(splice.GetParameter(0), 0);
    EXPECT_EQ(splice.GetClearedBits(), 14);
    struct Case {
        CEffectBitCrusherBase* e;
        int amount, bits;
    } cases[] = {{&crusher, 62, 14}, {&crusher, 63, 15}, {&crusher, 1000, 22}, {&crusher, 5000, 22},
                 {&splice, 1000, 23}, {&splice, 0, 14},   {&splice, -3, 14}};
    // The crusher rounds: 62 stays at 14 bits, 63 gives 15, and 5000 stops at 22. The splice runs
    // from 14 to 23 bits, and −3 stays at 14.
    for (const Case& c : cases) {
        c.e->SetParameter(0, c.amount);
        EXPECT_EQ(c.e->GetClearedBits(), c.bits) << c.amount;
    }

    struct Sample {
        int bits;
        float in, out;
    } samples[] = {{22, 0.3f, 0.0f},          {22, -0.3f, -0.5f},        {22, 0.7f, 0.5f},
                   {23, -0x1p-24f, 0.0f},     {23, 0.999f, 0.0f},        {23, -0x1.1p-24f, -1.0f},
                   {23, -1.0f, -1.0f},        {14, 0.25f + 0x1p-11f, 0.25f}, {22, std::nanf(""), 0.0f},
                   {22, 1e30f, 255.5f},       {22, -1e30f, -256.0f}};
    // With 22 bits the grid step is 0.5 and values floor: 0.7 gives 0.5 and −0.3 gives −0.5. With
    // 23 bits the step is 1: −2^-24 gives 0 while anything lower gives −1. NaN gives 0, and ±1e30
    // stop at 255.5 and −256.
    for (const Sample& s : samples) {
        // The mask clears the low `bits` bits: 22 bits gives ~(2^22 − 1).
        const int mask = int(~((1u << s.bits) - 1u));
        EXPECT_EQ(CEffectBitCrusherBase::crush(s.in, mask), s.out) << s.bits << " " << s.in;
    }

    // Amount 0 leaves the signal exactly as it was.
    crusher.SetParameter(0, 0);
    Block b(2 * 64, 0.3f);
    crusher.ProcessDirect(b.data(), 64, 0.0f);
    for (float s : b)
        ASSERT_EQ(s, 0.3f);
    // Back at 1000, 0.3 floors to 0 on the 0.5 grid, and the crusher reports itself active.
    crusher.SetParameter(0, 1000);
    crusher.ProcessDirect(b.data(), 64, 0.0f);
    EXPECT_TRUE(crusher.IsActive());
    for (float s : b)
        ASSERT_EQ(s, 0.0f);
}

// ---- the deck effect table through a channel ---------------------------------------------

TEST(DeckEffectTable, RowsMatchTheNodeNames) {
    // One expected row per deck effect, in table order: the labels, effect index, notification,
    // the stem of the node names, and the first four node ids.
    struct Row {
        const char *name, *knob1, *knob2;
        int index;
        const char *notification, *stem;
        int firstIds[4];
    } rows[] = {
        {"LP Cutoff", "Resonance", "-", 17, "fxCutoffLP", "cutofflp", {246, 318, 329, 340}},
        {"HP Cutoff", "Resonance", "-", 18, "fxCutoffHP", "cutoffhp", {247, 319, 330, 341}},
        {"Flanger", "Speed", "Feed", 4, "fxFlanger", "flanger", {240, 312, 323, 334}},
        {"Echo", "Speed", "Feed", 9, "fxEcho", "echo", {243, 315, 326, 337}},
        {"Beat Waw", "Speed", "-", 0, "fxBeatwaw", "beatwaw", {245, 317, 328, 339}},
        {"Reverb", "Size", "Feed", 8, "fxReverb", "reverb", {242, 314, 325, 336}},
        {"Bit Crusher", "-", "-", 15, "fxBitCrusher", "bitcrusher", {248, 320, 331, 342}},
        {"Autopan", "Speed", "-", 1, "fxPan", "pan", {239, 311, 322, 333}},
        {"Robot Delay", "Rate", "-", 7, "fxDelay", "delay", {244, 316, 327, 338}},
        {"Tremolo", "Speed", "Feed", 6, "fxTremolo", "tremolo", {249, 321, 332, 343}},
    };
    // The seven node ids must be named deck_fx_ plus the stem plus these suffixes, in this order.
    const char* suffixes[7] = {"", "_drywet", "_param1", "_param2", "_drywet_val", "_param1_val", "_param2_val"};
    for (int i = 0; i < kDeckEffectRows; ++i) {
        const MvDeckEffect* fx = getDeckEffect(i);
        ASSERT_NE(fx, nullptr);
        const Row& r = rows[i];
        EXPECT_STREQ(fx->name, r.name);
        EXPECT_STREQ(fx->knob1Label, r.knob1);
        EXPECT_STREQ(fx->knob2Label, r.knob2);
        EXPECT_EQ(fx->effectIndex, r.index);
        EXPECT_STREQ(fx->notification, r.notification);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(fx->nodeIds[k], r.firstIds[k]) << r.name << " " << k;
        // The value texts follow 107 ids after the sliders.
        EXPECT_EQ(fx->nodeIds[4], r.firstIds[1] + 107);
        for (int k = 0; k < 7; ++k)
            EXPECT_STREQ(getNodeIdName(fx->nodeIds[k]), (std::string("deck_fx_") + r.stem + suffixes[k]).c_str());
    }
    // Echo is row 3. Its knob 2 slider is 337, and 337 + 107 = 444 is the id of its value text.
    EXPECT_EQ(getDeckEffect(3)->nodeIds[2], 326);
    EXPECT_EQ(getDeckEffect(3)->nodeIds[6], 444);
    // Indices outside the table give nullptr on both sides.
    EXPECT_EQ(getDeckEffect(-1), nullptr);
    EXPECT_EQ(getDeckEffect(10), nullptr);
}

TEST(DeckEffectTable, KnobsReachTheEffectsThroughTheChannel) {
    FakeSource deck(0.3f, -0.3f);
    deck.bpm = 120.0f;
    CMvMixerChannel channel(&deck, nullptr, 0);
    // Slots 0 to 11 and 15 to 19 hold effects; 12 to 14 and any slot above 19 hold none.
    for (int i = 0; i < kChannelEffectSlots; ++i)
        EXPECT_EQ(channel.GetEffect(i) != nullptr, i <= 11 || (i >= 15 && i <= 19)) << i;
    for (int i : {15, 16, 17, 18})
        EXPECT_EQ(channel.GetEffectDryWet(i), 0.0f) << i;

    // Row 2 is Flanger, with effect index 4. Knob 2 at 1.0 gives a feedback of 0.9 after an empty
    // Process.
    channel.SetEffectParam2(getDeckEffect(2)->effectIndex, 1.0f);  // Flanger feed
    auto* flanger = dynamic_cast<CEffectFlangers*>(channel.GetEffect(4));
    ASSERT_NE(flanger, nullptr);
    flanger->Process(nullptr, 0, 0.0f);
    EXPECT_FLOAT_EQ(flanger->GetFeedback(), 0.9f);
    EXPECT_EQ(channel.GetEffectParam2(4), 1.0f);
    // Beat Waw (index 0) has no knob 2, so the value is dropped: the channel and the effect both
    // still read 0.
    channel.SetEffectParam2(getDeckEffect(4)->effectIndex, 1.0f);  // Beat Waw has no knob 2
    EXPECT_EQ(channel.GetEffectParam2(0), 0.0f);
    EXPECT_EQ(channel.GetEffect(0)->GetParameter(2), 0);
    // Knob 1 is scaled by 1000 and not truncated: 0.0015 gives 2, 0.0005 gives 0, and 0.25 gives
    // 250.
    channel.SetEffectParam1(9, 0.0005f);
    EXPECT_EQ(channel.GetEffect(9)->GetParameter(1), 0);
    channel.SetEffectParam1(9, 0.0015f);
    EXPECT_EQ(channel.GetEffect(9)->GetParameter(1), 2);
    channel.SetEffectParam1(8, 0.25f);
    EXPECT_EQ(channel.GetEffect(8)->GetParameter(1), 250);

    // "Bit Crusher": its dry/wet is the amount; 0 switches it off.
    Block b(2 * 256);
    // Dry/wet 1 on slot 15 turns the crusher on by the next Render; 0 turns it off again.
    channel.SetEffectDryWet(15, 1.0f);
    channel.Render(b.data(), 256);
    EXPECT_TRUE(channel.GetEffect(15)->IsActive());
    channel.SetEffectDryWet(15, 0.0f);
    channel.Render(b.data(), 256);
    EXPECT_FALSE(channel.GetEffect(15)->IsActive());
}
