// The live inputs: pass-through, timecode control of a real deck (scripted decoder
// readings and generated timecode through the router) and analog-tone control.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "audio/CSoundSource.h"
#include "audio/DeckRenderSupport.h"
#include "soundio/CLiveInputSource.h"
#include "soundio/MvAudioRouter.h"
#include "support/TimecodeSignal.h"

namespace {

// Frames per second for every deck, signal and conversion below; for example `kRate * 300` is a
// 13230000-frame deck, and a frame count divided by 44100.0 gives seconds.
constexpr int kRate = 44100;

// A live input whose decoder reading is scripted: every step of every block reads
// the same speed, level and position (positions <= 0 read as none).
class ScriptedInput : public CLiveInputSource {
public:
    using CLiveInputSource::CLiveInputSource;
    // Scripted decoder values, copied into each step the decoder reports. Tests change them
    // between renders to script what the next block reads.
    double speed = 1.0;
    double level = 0.5;
    double position = -1.0;
    // Caps the steps per block. 0 makes the decoder report nothing, which
    // `BlockWithoutStepsLeavesTheDeckAlone` uses.
    int steps = -1;  // -1: as many as asked for
    // Counts how many times the decoder is called.
    int calls = 0;

protected:
    // Ignores the audio and fills the first n entries of each output array with the scripted
    // values. The return value tells the caller how many steps it read.
    int DecodeTimecode(const float*, const float*, int, double* s, double* l, double* p, int room) override {
        ++calls;
        // For example, room 10 with steps -1 gives 10 steps, steps 3 gives 3, and steps 0 gives 0.
        const int n = steps < 0 ? room : std::min(steps, room);
        for (int i = 0; i < n; ++i) {
            s[i] = speed;
            l[i] = level;
            p[i] = position;
        }
        return n;
    }
};

// Frames the deck moves over `frames` rendered frames.
double renderAndMeasure(CLiveInputSource& in, CSoundSource& deck, int frames, int block = 441) {
    // Interleaved stereo scratch; the rendered audio itself is discarded. Whole blocks are always
    // rendered, so a frame count that is not a multiple of block overshoots. The calls below use
    // 4410, 8820, 22050 and 44100, all exact multiples of 441.
    std::vector<float> out(size_t(block) * 2);
    const int before = deck.GetPosition();
    for (int done = 0; done < frames; done += block) in.Render(out.data(), block);
    // Signed difference, so a deck running backwards gives a negative result.
    return double(deck.GetPosition() - before);
}

// ---- the analog control tone --------------------------------------------------------------

// Half-wave amplitudes of a tone carrying words: each word takes 4480 frames (320
// half-waves of 14 samples): the sync, 28 half-waves of data and parity, big filler.
std::vector<float> wordAmplitudes(const std::vector<int>& words, bool badParity = false) {
    // The layout of each 320-entry slot is: sync big, small, small, big (4), then 14 bit pairs
    // (28), then big filler up to 320. 320 half-waves of 14 samples make the 4480 frames per word.
    const float big = 1.0f, small = 0.3f;
    std::vector<float> amp;
    for (int w : words) {
        // Where this word's slot begins, so the filler pads each word to exactly 320 entries.
        const size_t start = amp.size();
        amp.insert(amp.end(), {big, small, small, big});
        // Bits 0 to 12 carry the word, so words run from 0 to 8191. Bit 13 is a parity bit that
        // makes the count of set bits even. For example, 10 (1010) has two ones, so its parity is
        // small; 11 has three, so its parity is big. badParity inverts it.
        int ones = 0;
        for (int bit = 0; bit < 14; ++bit) {
            bool one;
            if (bit < 13) {
                one = (w >> bit) & 1;
                ones += one;
            } else {
                one = (ones % 2 == 1) != badParity;
            }
            amp.push_back(one ? big : small);
            // Each bit takes a pair of half-waves: the positive one carries the bit and the
            // negative one stays big.
            amp.push_back(big);  // the negative half-waves carry nothing
        }
        while (amp.size() - start < 320) amp.push_back(big);
    }
    return amp;
}

// Interleaved tone: the right channel carries the half-waves (positive first) of
// `halfPeriod` samples; the left channel is the constant tone a quarter cycle ahead
// (rightLags) or behind. Level A; amplitudes per right half-wave (empty: all 1).
std::vector<float> toneBlock(double halfPeriod, int frames, bool rightLags, float level = 0.4f,
                             const std::vector<float>& amplitudes = {}, long offset = 0) {
    // Sample i is taken at its centre t = offset + i + 0.5. With halfPeriod 14, samples 0 to 13
    // fall in half-wave 0, so each amplitudes entry governs 14 frames, matching wordAmplitudes.
    std::vector<float> out(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(offset + i) + 0.5;
        const double phase = M_PI * t / halfPeriod;  // half-wave k covers phase [k pi, (k+1) pi)
        const size_t k = size_t(t / halfPeriod);
        // Half-waves past the end of amplitudes play at full amplitude.
        const float a = amplitudes.empty() ? 1.0f : (k < amplitudes.size() ? amplitudes[k] : 1.0f);
        out[2 * size_t(i) + 1] = float(level * a * std::sin(phase));
        // Only the right channel is modulated; the left is a plain reference. rightLags shifts the
        // left a quarter cycle ahead (sin + pi/2), so the right trails it.
        out[2 * size_t(i)] = float(level * std::sin(phase + (rightLags ? M_PI / 2 : -M_PI / 2)));
    }
    return out;
}

// Feeds a whole signal through the analyser in blocks; the last speed.
double analyseAll(CLiveInputAnalyser& a, std::vector<float> signal, int block = 441) {
    // The signal is taken by value, so whatever Analyse does to the buffer it is handed stays off
    // the caller's vector.
    double speed = 0.0;
    const int frames = int(signal.size() / 2);
    for (int at = 0; at < frames; at += block) {
        // The last block may be short. For example, three words give 13440 frames: 30 blocks of
        // 441 cover 13230, and a final block of 210 covers the rest.
        const int n = std::min(block, frames - at);
        speed = a.Analyse(signal.data() + 2 * size_t(at), n);
    }
    return speed;
}

// Reverses the frame order while keeping each left/right pair together. For n = 3, output frame 0
// is input frame 2. Played backwards, a tone whose right channel lagged now leads, so the analyser
// reads reverse motion.
std::vector<float> reversed(const std::vector<float>& s) {
    std::vector<float> r(s.size());
    const size_t n = s.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        r[2 * i] = s[2 * (n - 1 - i)];
        r[2 * i + 1] = s[2 * (n - 1 - i) + 1];
    }
    return r;
}

}  // namespace

// ---- pass-through --------------------------------------------------------------------------

TEST(LiveInputPassThrough, InactiveAndDecklessInputsPlayTheLineUnchanged) {
    auto deck = decktest::loadedDeck(kRate * 10);
    // The second argument sets the size of the input block, as GetInputBlockFrames confirms.
    CLiveInputSource deckInput(deck.get(), 4410);
    CLiveInputSource microphone(nullptr, 4410);
    ASSERT_EQ(deckInput.GetInputBlockFrames(), 4410);
    EXPECT_EQ(CLiveInputSource(nullptr, 8192).GetInputBlockFrames(), 8192);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Neither input has been activated, so Render copies the input block. The output is pre-filled
    // with 5.0, so any sample left unwritten would fail the comparison.
    for (CLiveInputSource* in : {&deckInput, &microphone}) {
        for (int i = 0; i < 2 * 4410; ++i) in->GetInputBlock()[i] = u(rng);
        std::vector<float> out(2 * 4410, 5.0f);
        in->Render(out.data(), 4410);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in->GetInputBlock()));
    }
    // The microphone's input has no deck to steer: active, it still passes through.
    microphone.SetActive(1);
    // Pass-through is checked with type 0 and again with type 3, so neither the analog nor a
    // timecode path steers anything without a deck.
    microphone.SetTimecodeType(0);
    std::vector<float> out(2 * 4410);
    microphone.Render(out.data(), 4410);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), microphone.GetInputBlock()));
    microphone.SetTimecodeType(3);
    microphone.Render(out.data(), 4410);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), microphone.GetInputBlock()));
    // Without a deck, the length reads -1 and the position and BPM read zero.
    EXPECT_EQ(microphone.GetLength(), -1);
    EXPECT_EQ(microphone.GetPosition(), 0);
    EXPECT_EQ(microphone.GetBPM(), 0.0f);

    // A request longer than the input block reads no further than the block.
    std::vector<float> longer(2 * 5000, 5.0f);
    // 5000 frames asked of a 4410-frame block. The first 8820 floats are the block and the
    // remaining 1180 must be zeroed over the 5.0 fill.
    microphone.Render(longer.data(), 5000);
    EXPECT_TRUE(std::equal(longer.begin(), longer.begin() + 2 * 4410, microphone.GetInputBlock()));
    for (size_t i = 2 * 4410; i < longer.size(); ++i) ASSERT_EQ(longer[i], 0.0f) << i;
}

TEST(LiveInputPassThrough, ActivationTakesKeyLockOffAndGivesItBack) {
    auto deck = decktest::loadedDeck(kRate * 10);
    deck->SetKeyLock(1);
    CLiveInputSource in(deck.get(), 4410);
    // The constructor captures the deck's key lock (1) as the value to restore.
    EXPECT_EQ(in.GetRememberedKeyLock(), 1);
    in.SetActive(1);
    // Activation forces key lock off; deactivation puts back the remembered value.
    EXPECT_EQ(deck->GetKeyLock(), 0);
    in.SetActive(0);
    EXPECT_EQ(deck->GetKeyLock(), 1);
    deck->SetKeyLock(0);
    // Re-reads the deck's current key lock (0). Deactivating now restores 0 rather than the 1
    // captured at construction.
    in.RememberDeckKeyLock();
    in.SetActive(1);
    in.SetActive(0);
    EXPECT_EQ(deck->GetKeyLock(), 0);
    // The input reports the length of the deck it steers.
    EXPECT_EQ(in.GetLength(), deck->GetLength());
}

// ---- timecode types and positions ----------------------------------------------------------

TEST(LiveInputTimecode, TypeSelectsPresetAtTheNextBlock) {
    struct Case { int type, preset; };
    // The cases show types 1, 8 and -3 sharing preset 4, and type 0 giving -1.
    for (Case c : {Case{1, 4}, {2, 5}, {3, 0}, {4, 1}, {5, 2}, {6, 3}, {7, 6}, {8, 4}, {-3, 4}, {0, -1}})
        EXPECT_EQ(CLiveInputSource::PresetForType(c.type), c.preset) << c.type;

    CLiveInputSource in(nullptr, 4410);
    // A new input starts on type 1, preset 4.
    EXPECT_EQ(in.GetTimecodeType(), 1);
    EXPECT_EQ(in.GetDecoderPreset(), 4);
    std::vector<float> out(2 * 256);
    // Each SetTimecodeType is followed by one Render before the preset is checked. The pairs
    // {2,5},{0,5} and {7,6},{0,6} show type 0 leaving the previous preset in place, and type 9
    // falls back to preset 4.
    for (Case c : {Case{3, 0}, {2, 5}, {0, 5}, {7, 6}, {0, 6}, {9, 4}, {6, 3}}) {
        in.SetTimecodeType(c.type);
        EXPECT_EQ(in.GetTimecodeType(), c.type);
        in.Render(out.data(), 256);
        EXPECT_EQ(in.GetAppliedTimecodeType(), c.type);
        EXPECT_EQ(in.GetDecoderPreset(), c.preset) << c.type;  // type 0 keeps the preset
    }
}

TEST(LiveInputTimecode, PositionsBecomeSeconds) {
    struct Case { int type; double symbols, seconds; };
    // Types 2 and 4 read the same 17226.5625 symbols as 100 s and 200 s. Type 2 needs twice type
    // 1's symbols per second (800 × 172.265625 versus 800 × 86.1328125). The two type-1 cases put
    // 760.9 s of symbols at 0 s, so 800 s of symbols reads as 39.1 s.
    for (Case c : {Case{2, 17226.5625, 100.0}, {4, 17226.5625, 200.0}, {1, 800.0 * 86.1328125, 39.1},
                   {2, 800.0 * 172.265625, 39.1}, {9, 86.1328125, 1.0}, {1, 760.9 * 86.1328125, 0.0}})
        EXPECT_NEAR(CLiveInputSource::SecondsForPosition(c.type, c.symbols), c.seconds, 1e-9) << c.type;
}

TEST(LiveInputTimecode, DeckFollowsTheReadPosition) {
    struct Case { int type; double symbols; int expectFrame; };
    // Expected frames are seconds × 44100: 100 s gives 4410000, 200 s gives 8820000, and 39.1 s
    // gives 1724310.
    for (Case c : {Case{2, 17226.5625, 4410000}, {4, 17226.5625, 8820000}, {3, 800.0 * 86.1328125, 1724310}}) {
        auto deck = decktest::loadedDeck(kRate * 300);
        deck->SetAnalogControl(1);
        ScriptedInput in(deck.get(), 4410);
        in.SetTimecodeType(c.type);
        in.SetActive(1);
        in.position = c.symbols;
        std::vector<float> out(2 * 128);
        // The first block carries a position, so the deck jumps and starts. The second block
        // carries none, so the deck only plays on; hence +256, two 128-frame blocks past the jump.
        in.Render(out.data(), 128);  // posts the jump and starts the deck
        in.position = -1.0;
        in.Render(out.data(), 128);
        EXPECT_EQ(deck->IsPlaying(), 1);
        EXPECT_NEAR(deck->GetPosition(), c.expectFrame + 256, 64) << c.type;
    }
    // A deck within 50 ms of the read position stays where it is; a position past the
    // end of the track does not move it either.
    auto deck = decktest::loadedDeck(kRate * 300);
    deck->SetAnalogControl(1);
    ScriptedInput in(deck.get(), 4410);
    in.SetActive(1);
    in.SetTimecodeType(1);
    std::vector<float> out(2 * 128);
    // With type 1, position × 86.1328125 puts the read position 10 s in.
    in.position = 10.0 * 86.1328125;
    in.Render(out.data(), 128);
    const int at = deck->GetPosition();
    // The read position is 40 ms ahead of the deck, inside the 50 ms window, so the deck only
    // advances by the 128 frames rendered.
    in.position = (at / 44100.0 + 0.04) * 86.1328125;
    in.Render(out.data(), 128);
    EXPECT_NEAR(deck->GetPosition(), at + 128, 2);
    // 301 s is past the 300 s deck, so the deck only advances another 128 frames.
    in.position = 301.0 * 86.1328125;
    in.Render(out.data(), 128);
    EXPECT_NEAR(deck->GetPosition(), at + 256, 2);
}

TEST(LiveInputTimecode, LowLevelStopsTheDeckButStillPlacesIt) {
    auto deck = decktest::loadedDeck(kRate * 300);
    deck->SetAnalogControl(1);
    ScriptedInput in(deck.get(), 4410);
    in.SetActive(1);
    in.SetTimecodeType(2);
    in.position = 17226.5625;
    // The level sits below the threshold at which the deck is stopped; the 0.03 later plays again,
    // so the threshold lies between the two.
    in.level = 0.02;
    in.speed = 1.0;
    std::vector<float> out(2 * 128);
    in.Render(out.data(), 128);
    in.position = -1.0;
    renderAndMeasure(in, *deck, 8820);  // the speed ramps down
    // The jump to 100 s (4410000 frames) still happens at the low level.
    EXPECT_NEAR(deck->GetPosition(), 4410000, 4410);
    // Once the ramp has ended, the deck moves less than a frame in 4410.
    EXPECT_NEAR(renderAndMeasure(in, *deck, 4410), 0.0, 1.0);
    in.level = 0.03;
    // About one frame per frame at speed 1.0 again, within 2000 frames of 44100.
    EXPECT_NEAR(renderAndMeasure(in, *deck, 44100), 44100.0, 2000.0);
}

TEST(LiveInputTimecode, RelativeModeStartsTheDeckWhereItIs) {
    auto deck = decktest::loadedDeck(kRate * 300);
    deck->SetAnalogControl(1);
    ScriptedInput in(deck.get(), 4410);
    in.SetActive(1);
    // In relative mode the read position of 100 s is not jumped to.
    in.SetRelative(1);
    EXPECT_EQ(deck->IsPlaying(), 0);
    in.position = 100.0 * 86.1328125;
    std::vector<float> out(2 * 128);
    in.Render(out.data(), 128);
    EXPECT_EQ(deck->IsPlaying(), 1);
    // The deck plays from where it was, still under 1 s in.
    EXPECT_LT(deck->GetPosition(), 44100);
}

TEST(LiveInputTimecode, BlockWithoutStepsLeavesTheDeckAlone) {
    auto deck = decktest::loadedDeck(kRate * 300);
    deck->SetAnalogControl(1);
    ScriptedInput in(deck.get(), 4410);
    in.SetActive(1);
    in.SetTimecodeType(1);
    in.position = 20.0 * 86.1328125;
    in.speed = 1.0;
    std::vector<float> out(2 * 441);
    in.Render(out.data(), 441);
    in.position = -1.0;
    // About 0.5 s of play at speed 1.0 from 20 s, so the deck is moving before the edge cases.
    renderAndMeasure(in, *deck, 22050);
    // Fewer than 32 frames, and a decoder that gives no step: no speed change, no
    // jump, and the deck keeps playing at its speed (no NaN reaches it).
    in.speed = 0.0;
    in.position = 50.0 * 86.1328125;
    // Blocks of 1, 16 and 31 frames, fewer than 32, must ignore the speed 0 and the 50 s position.
    for (int frames : {1, 16, 31}) in.Render(out.data(), frames);
    in.steps = 0;
    // steps = 0: the decoder reports no step, so 1 s of rendering should still move the deck 44100
    // frames at its old speed.
    const double moved = renderAndMeasure(in, *deck, 44100);
    EXPECT_NEAR(moved, 44100.0, 50.0);
    // Still under 30 s, so no jump to 50 s happened.
    EXPECT_LT(deck->GetPosition(), 30 * kRate);
    for (int i = 0; i < 2 * 441; ++i) ASSERT_TRUE(std::isfinite(out[size_t(i)]));
}

// ---- analog control -------------------------------------------------------------------------

TEST(LiveInputAnalog, SpeedAndDirectionFromTheTone) {
    struct Case { double halfPeriod; bool rightLags; double speed; };
    // The cases give speed = 14 / halfPeriod: 14 gives 1.0, 28 gives 0.5, 10 gives 1.4. A leading
    // right channel (rightLags false) gives speed -1 and direction 0.
    for (Case c : {Case{14.0, true, 1.0}, {28.0, true, 0.5}, {14.0, false, -1.0}, {10.0, true, 1.4}}) {
        CLiveInputAnalyser a(4410);
        const double speed = analyseAll(a, toneBlock(c.halfPeriod, 4410 * 2, c.rightLags));
        EXPECT_NEAR(speed, c.speed, 0.01) << c.halfPeriod << " " << c.rightLags;
        EXPECT_EQ(a.GetDirection(), c.rightLags ? 1 : 0);
    }
}

TEST(LiveInputAnalog, QuietInputHalvesTheSpeedEveryBlock) {
    CLiveInputAnalyser a(4410);
    // One 4410-frame loud tone reads speed 1.0 before the quiet blocks start.
    ASSERT_NEAR(analyseAll(a, toneBlock(14.0, 4410, true)), 1.0, 0.01);
    // 0.004 at the input is about -42 dB after the factor of two.
    std::vector<float> quiet = toneBlock(14.0, 441, true, 0.004f);
    // One block for the input filter's ring of the loud tone to die away.
    std::vector<float> first = quiet;
    double expect = a.Analyse(first.data(), 441);
    // After the first quiet block, the speed is still above half.
    ASSERT_GT(expect, 0.5);
    for (int i = 0; i < 4; ++i) {
        std::vector<float> b = quiet;
        expect *= 0.5;
        // Each further quiet block halves the last speed exactly, so four blocks give expect / 16.
        EXPECT_DOUBLE_EQ(a.Analyse(b.data(), 441), expect);
    }
    std::vector<float> silence(2 * 441, 0.0f);
    // Silence is treated like the quiet tone and halves the speed once more.
    EXPECT_DOUBLE_EQ(a.Analyse(silence.data(), 441), expect * 0.5);
}

TEST(LiveInputAnalog, IrregularToneReadsAsStopped) {
    CLiveInputAnalyser a(4410);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> noise(2 * 4410);
    for (float& x : noise) x = u(rng);
    // Random samples on both channels must read as exactly 0.
    EXPECT_EQ(analyseAll(a, noise), 0.0);
}

TEST(LiveInputAnalog, WordsForwardAndBackward) {
    {
        CLiveInputAnalyser a(4410);
        std::vector<float> amp = wordAmplitudes({10, 11, 12});
        // Three words of 4480 frames, 13440 frames in all, in 441-frame blocks.
        analyseAll(a, toneBlock(14.0, int(amp.size()) * 14, true, 0.4f, amp));
        EXPECT_EQ(a.GetCurrentWord(), 12);
        EXPECT_EQ(a.GetPreviousWord(), 11);
    }
    {
        CLiveInputAnalyser a(4410);
        // Read backwards the last word's sync ends the signal: its last half-wave is not read.
        std::vector<float> amp = wordAmplitudes({9, 10, 4095, 8191});
        // Read backwards, the order is 8191, 4095, 10, 9. Word 9 loses a half-wave of its sync, so
        // 10 is the last word read.
        analyseAll(a, reversed(toneBlock(14.0, int(amp.size()) * 14, true, 0.4f, amp)));
        EXPECT_EQ(a.GetDirection(), 0);
        EXPECT_EQ(a.GetCurrentWord(), 10);
        EXPECT_EQ(a.GetPreviousWord(), 4095);
    }
    {
        // A failed parity makes the word invalid.
        CLiveInputAnalyser a(4410);
        // 21 (10101) has three ones, so its parity should be big; badParity makes it small. The 22
        // that follows is read, but it has no valid predecessor, so the previous word reads -1.
        std::vector<float> amp = wordAmplitudes({21}, true);
        std::vector<float> more = wordAmplitudes({22});
        amp.insert(amp.end(), more.begin(), more.end());
        analyseAll(a, toneBlock(14.0, int(amp.size()) * 14, true, 0.4f, amp));
        EXPECT_EQ(a.GetCurrentWord(), 22);
        EXPECT_EQ(a.GetPreviousWord(), -1);
    }
}

TEST(LiveInputAnalog, WordsMoveTheDeck) {
    auto deck = decktest::loadedDeck(kRate * 60);
    deck->SetAnalogControl(1);
    CLiveInputSource in(deck.get(), 4410);
    // Type 0 selects the analog tone control, which reads words through the same path.
    in.SetTimecodeType(0);
    in.SetActive(1);
    // Words 4 and 5 put the deck at word 5; 10 and 11 then move it to 49280; 12 does not.
    // (The first word's sync starts with the signal: its first half-wave is not read.)
    std::vector<float> amp = wordAmplitudes({3, 4, 5, 10, 11, 12});
    const std::vector<float> tone = toneBlock(14.0, int(amp.size()) * 14, true, 0.4f, amp);
    // 448 frames is a tenth of a 4480-frame word, so every word spans exactly 10 blocks.
    const int block = 448;
    std::vector<float> out(2 * size_t(block));
    std::vector<int> jumpsTo;
    // A block counts as a jump when the deck moved more than 20 frames away from what play alone
    // explains.
    int last = deck->GetPosition();
    for (int at = 0; at + block <= int(tone.size() / 2); at += block) {
        // The live input reads from its own input block, so each slice of the tone is copied there
        // before Render.
        std::copy(tone.begin() + 2 * at, tone.begin() + 2 * (at + block), in.GetInputBlock());
        // Taken before Render: a block's expected movement follows whether the deck was playing
        // when it began.
        const int expected = deck->IsPlaying() ? block : 0;
        in.Render(out.data(), block);
        const int now = deck->GetPosition();
        if (std::abs(now - last - expected) > 20) jumpsTo.push_back(now);
        last = now;
    }
    ASSERT_EQ(jumpsTo.size(), 2u);
    // The jump to word 5's start (22400) lands one block further on, because the jump block is
    // played too.
    EXPECT_NEAR(jumpsTo[0], 5 * 4480 + block, 40);
    // 49280 is 11 × 4480, word 11's start. Word 12 then agrees with where the deck has played to,
    // so it causes no jump.
    EXPECT_NEAR(jumpsTo[1], 49280 + block, 40);
    EXPECT_EQ(deck->IsPlaying(), 1);
}

// ---- generated timecode through the router --------------------------------------------------

namespace {

// Renders deck A's channel from its live input.
struct LiveInputMixer : MvBusRenderer {
    CLiveInputSource* input = nullptr;
    // Zeroes the sampler and monitor buses, renders the live input into deck 0's interleaved
    // buffer, and copies that buffer to master.
    void Render(float* const* decks, float* sampler, float* monitor, float* master, int frames) override {
        std::fill_n(sampler, 2 * frames, 0.0f);
        std::fill_n(monitor, 2 * frames, 0.0f);
        input->Render(decks[0], frames);
        std::copy_n(decks[0], 2 * frames, master);
    }
};

// Reports an open 2-in, 2-out device with 128 frames of output latency; the test itself calls the
// router's callbacks in its place.
struct FakeDevice : MvAudioDevice {
    bool IsOpen() const override { return true; }
    int GetInputChannels() const override { return 2; }
    int GetOutputChannels() const override { return 2; }
    int GetOutputLatency() const override { return 128; }
};

struct StandInRouter : MvAudioRouter {
    using MvAudioRouter::MvAudioRouter;
    // Every device the router asks for is a FakeDevice, whatever the arguments.
    MvAudioDevice* CreateDevice(int, MvAudioCallback, MvAudioCallback, int, MvAudioMessageTarget*, int) override {
        return new FakeDevice;
    }
};

}  // namespace

TEST(LiveInputEndToEnd, TimecodeDrivesARealDeckThroughTheRouter) {
    const int block = 128;
    auto deck = decktest::loadedDeck(kRate * 180);
    deck->SetAnalogControl(1);
    CLiveInputSource in(deck.get(), 4410);
    CLiveInputSource* inputs[4] = {&in, nullptr, nullptr, nullptr};
    MvRoutedInput* routed[4] = {inputs[0], nullptr, nullptr, nullptr};
    LiveInputMixer mixer;
    mixer.input = &in;
    StandInRouter router(&mixer, routed, nullptr, 0);
    router.OpenDevices(0, -1, block, nullptr, 1);
    router.SetDeckInput(0, 1);
    router.SetDeckOutput(0, 1);
    // Only deck A's input is active, and every timecode type below runs on this one input and
    // deck.
    in.SetActive(1);

    for (int type = 1; type <= 7; ++type) {
        const int preset = CLiveInputSource::PresetForType(type);
        for (double speed : {1.0, 1.08, -1.0}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " speed " << speed);
            in.SetTimecodeType(type);
            TimecodeSignalOptions options;
            options.preset = preset;
            options.data = true;
            // Start 60 s in, drop the needle 20 s further after 1 s.
            TimecodeMotion motion;
            // The signal's time runs 0 to 2 s; the drop at 1 s is why the checks skip 1.0 to 1.3
            // s.
            motion.startAt(60.0 * kRate).constant(2.0, speed).drop(1.0, 20.0 * kRate);
            TimecodeSignalSource source(motion, options);
            std::vector<float> deviceIn(2 * block), deviceOut(2 * block);
            int checked = 0, far = 0, slow = 0;
            double worst = 0.0;
            long frame = 0;
            int lastPosition = deck->GetPosition();
            // Each 128-frame block is interleaved into deviceIn and pushed through the input
            // callback, then the output callback, as a device would.
            while (source.remaining() >= block) {
                TimecodeSignal s = source.render(block);
                for (int i = 0; i < block; ++i) {
                    deviceIn[2 * size_t(i)] = s.left[size_t(i)];
                    deviceIn[2 * size_t(i) + 1] = s.right[size_t(i)];
                }
                MvAudioRouter::InputCallback(deviceIn.data(), block, 2, &router);
                MvAudioRouter::OutputCallback(deviceOut.data(), block, 2, &router);
                frame += block;
                const double t = double(frame) / kRate;
                const int position = deck->GetPosition();
                // Skips the first 0.3 s after the start and after the drop, while the deck catches
                // up.
                const bool settled = (t > 0.3 && t < 1.0) || t > 1.3;
                if (settled) {
                    ++checked;
                    // Compares the deck with the signal's last position in this block, in seconds.
                    const double error = std::fabs(position - s.tau.back()) / kRate;
                    worst = std::max(worst, error);
                    // Allows 50 ms plus one block (128 / 44100, about 2.9 ms).
                    if (error > 0.05 + double(block) / kRate) ++far;
                    // A block is slow when its frames per frame miss the speed by more than 1%
                    // plus 0.03. At speed 1.08 that allows 1.08 ± 0.0408.
                    if (std::fabs(double(position - lastPosition) / block - speed) > 0.01 * std::fabs(speed) + 0.03)
                        ++slow;
                    // The channel plays the deck's frame-index track, not the timecode.
                    int deckLike = 0;
                    for (int i = 0; i + 1 < block; ++i) {
                        // The deck's track steps by kScale per frame, so the scaled difference
                        // between neighbouring output samples is the playback speed; timecode
                        // audio would not give that.
                        const double step = (deviceOut[2 * size_t(i + 1)] - deviceOut[2 * size_t(i)]) /
                                            double(decktest::kScale);
                        if (std::fabs(step - speed) < 0.1 * std::fabs(speed)) ++deckLike;
                    }
                    if (deckLike < block / 2) ++slow;
                }
                lastPosition = position;
            }
            // Over 400 settled blocks must be checked, none far off, and at most one in 50 slow.
            EXPECT_GT(checked, 400);
            EXPECT_EQ(far, 0) << "worst " << worst;
            EXPECT_LE(slow, checked / 50);
        }
    }
}

TEST(LiveInputEndToEnd, TypeChangesFromAnotherThreadApplyBetweenBlocks) {
    auto deck = decktest::loadedDeck(kRate * 180);
    deck->SetAnalogControl(1);

    struct CheckingInput : CLiveInputSource {
        using CLiveInputSource::CLiveInputSource;
        std::atomic<int> mismatches{0};
        int blocks = 0;
        int DecodeTimecode(const float* l, const float* r, int frames, double* s, double* v, double* p,
                           int room) override {
            ++blocks;
            // mismatches is atomic; blocks is a plain int, read only after the changer thread has
            // joined.
            if (GetDecoderPreset() != PresetForType(GetAppliedTimecodeType())) ++mismatches;
            return CLiveInputSource::DecodeTimecode(l, r, frames, s, v, p, room);
        }
    } in(deck.get(), 4410);
    in.SetActive(1);

    TimecodeSignalOptions options;
    options.preset = 4;
    options.data = true;
    TimecodeMotion motion;
    motion.startAt(10.0 * kRate).constant(1.0, 1.0);
    const TimecodeSignal s = makeTimecodeSignal(motion, options);

    std::atomic<bool> done{false};
    // Cycles through types 0 to 8 every 10 ms while blocks render, so changes land between and
    // during blocks.
    std::thread changer([&] {
        int type = 0;
        while (!done.load()) {
            in.SetTimecodeType(type);
            type = (type + 1) % 9;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<float> out(2 * 128);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // Runs at least 600 ms and at least two full passes over the 1 s signal.
    for (int round = 0; std::chrono::steady_clock::now() < until || round < 2; ++round) {
        for (int at = 0; at + 128 <= s.frames(); at += 128) {
            for (int i = 0; i < 128; ++i) {
                in.GetInputBlock()[2 * i] = s.left[size_t(at + i)];
                in.GetInputBlock()[2 * i + 1] = s.right[size_t(at + i)];
            }
            in.Render(out.data(), 128);
        }
    }
    done = true;
    changer.join();
    EXPECT_GT(in.blocks, 0);
    EXPECT_EQ(in.mismatches.load(), 0);
    // The last block rendered must hold only finite samples.
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
}
