// The deck's render paths, frame by frame on tracks whose samples encode their own
// frame index: the cubic interpolator, fades, speed ramps and brake, loops ending
// after their passes, the end of the track, the cross-fades between render paths and
// between stretch rings, the starved stretcher, and key lock keeping a tone's pitch.
#include "audio/CSoundSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/DeckRenderSupport.h"
#include "support/TestSupport.h"

using namespace decktest;

namespace {

// Fills a stretch ring with one stereo value over source frames 0 .. end.
void fillRing(CSoundSource& deck, int r, float left, float right, double ratio, int end) {
    CSoundSource::TStretchRing& ring = deck.rings[r];
    for (int k = 0; k < CSoundSource::kRingFrames; ++k) {
        ring.frames[2 * size_t(k)] = left;
        ring.frames[2 * size_t(k) + 1] = right;
    }
    ring.start = 0;
    ring.end = end;
    ring.offset = 0;
    ring.written = CSoundSource::kRingFrames;
    ring.ratio = ratio;
}

// Renders one frame at a time until `done` holds; the frames rendered (at most limit).
template <typename F>
int renderUntil(CSoundSource& deck, F done, int limit) {
    float frame[2];
    for (int n = 0; n < limit; ++n) {
        if (done()) return n;
        deck.Render(frame, 1);
    }
    return done() ? limit : -1;
}

}  // namespace

TEST(DeckRender, CubicInterpolationLiesBetweenTheTwoMiddleFramesAndOvershoots) {
    // Frames 5 and 6 hold a, the others 0: at t = 0.5 between them the curve gives 1.125 a.
    const int a = 10000;
    auto deck = loadedDeck(10 * kSecondFrames, [a](long long f, int) { return int16_t(f == 5 || f == 6 ? a : 0); });
    deck->PlayPause(1);
    deck->SetPosition(5.5);  // the first frame plays position 6.5: frames 4, 5, 6, 7 = 0, a, a, 0
    float out[2];
    deck->Render(out, 1);
    EXPECT_FLOAT_EQ(out[0], 1.125f * a * kScale);
    EXPECT_FLOAT_EQ(out[1], 1.125f * a * kScale);

    // At whole positions the frame before the position sounds unchanged: speed 1 plays
    // every frame once, in order.
    auto idx = loadedDeck(10 * kSecondFrames);
    idx->PlayPause(1);
    idx->SetPosition(70000.0);
    const std::vector<float> block = renderFrames(*idx, 3000, 700);
    for (int k = 0; k < 3000; ++k) {
        ASSERT_FLOAT_EQ(block[2 * k], leftOf(70000 + k)) << k;
        ASSERT_FLOAT_EQ(block[2 * k + 1], rightOf(70000 + k)) << k;
    }
    EXPECT_EQ(idx->GetPosition(), 73000);
}

TEST(DeckRender, PauseFadesTheLastFrameOver441FramesAndPlayIsAtFullGainAtOnce) {
    auto deck = loadedDeck(10 * kSecondFrames);
    deck->PlayPause(1);
    deck->SetPosition(20000.0);
    std::vector<float> out = renderFrames(*deck, 256, 256);
    const float last = leftOf(20255);
    ASSERT_FLOAT_EQ(out[2 * 255], last);

    deck->PlayPause(0);
    out = renderFrames(*deck, 600, 100);  // the fade runs across blocks
    for (int k = 0; k < 441; ++k) ASSERT_NEAR(out[2 * k], last * float(441 - k) / 441.0f, 1e-6f) << k;
    for (int k = 441; k < 600; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
    EXPECT_EQ(deck->GetPosition(), 20256);

    deck->PlayPause(1);
    out = renderFrames(*deck, 10, 10);
    EXPECT_FLOAT_EQ(out[0], leftOf(20256));
}

TEST(DeckRender, BrakeStopsIn62500FramesFromAnySpeed) {
    for (const int pitch : {0, 10000}) {  // speed 1, speed 2
        SCOPED_TRACE(pitch);
        auto deck = loadedDeck(30 * kSecondFrames);
        deck->SetPitch(pitch);
        deck->PlayPause(1);
        deck->SetPosition(1000.0);
        renderFrames(*deck, 2500);  // past the ramp to the pitch
        ASSERT_DOUBLE_EQ(deck->currentSpeed.load(), 1.0 + pitch / 10000.0);
        deck->brake = 1;
        renderFrames(*deck, 62499, 441);
        EXPECT_GT(deck->currentSpeed.load(), 0.0);
        EXPECT_LT(deck->currentSpeed.load(), 0.0001);
        renderFrames(*deck, 1);
        EXPECT_EQ(deck->currentSpeed.load(), 0.0);
        EXPECT_EQ(deck->targetSpeed.load(), 0.0);
        const double held = deck->position.load();
        const std::vector<float> out = renderFrames(*deck, 1000);
        EXPECT_EQ(deck->position.load(), held);
        EXPECT_EQ(out[2 * 999], 0.0f);  // the gain follows the speed down to 0
        EXPECT_EQ(deck->IsPlaying(), 1);
    }
}

TEST(DeckRender, SpeedRampsReachTheTargetIn2000OrIn500Frames) {
    struct Case {
        int pitch;
        double target;
        int frames;
    };
    for (const Case& c : {Case{800, 1.08, 2000}, Case{-9000, 0.1, 500}, Case{-2000, 0.8, 2000}}) {
        SCOPED_TRACE(c.pitch);
        auto deck = loadedDeck(10 * kSecondFrames);
        deck->PlayPause(1);
        deck->SetPosition(10000.0);
        renderFrames(*deck, 100);
        deck->SetPitch(c.pitch);
        renderFrames(*deck, c.frames - 1, 300);
        const double target = deck->targetSpeed.load();
        ASSERT_DOUBLE_EQ(target, c.target);
        EXPECT_NE(deck->currentSpeed.load(), target);
        EXPECT_NEAR(deck->currentSpeed.load(), target, std::fabs(target - 1.0) / c.frames * 1.001);
        renderFrames(*deck, 1);
        EXPECT_EQ(deck->currentSpeed.load(), target);
        // The position moved by the sum of the ramp's speeds.
        const double step = (target - 1.0) / c.frames;
        const double expected = 10100.0 + c.frames + step * c.frames * (c.frames + 1) / 2.0;
        EXPECT_NEAR(deck->position.load(), expected, 1e-6);
    }
}

TEST(DeckRender, QuarterBeatLoopWithExitAfterPassEndsAfterAWholeBeat) {
    auto deck = loadedDeck(20 * kSecondFrames);  // 120 BPM: a beat is 22050 frames
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(16, true));  // a quarter beat: 5512 frames
    EXPECT_EQ(deck->loopStart.load(), 100000);
    EXPECT_EQ(deck->loopEnd.load(), 105511);
    EXPECT_EQ(deck->GetLoopBeats(), 16);
    deck->PlayPause(1);

    EXPECT_EQ(renderUntil(*deck, [&] { return deck->passCount.load() == 1; }, 10000), 5512);
    EXPECT_DOUBLE_EQ(deck->position.load(), 100000.0);
    deck->ExitLoop(false);  // after the first pass: the loop still plays passes 2, 3 and 4
    EXPECT_EQ(deck->lastLoopLength.load(), 5512);
    float frame[2];
    for (int n = 5512; n < 4 * 5512; ++n) {
        deck->Render(frame, 1);
        ASSERT_EQ(deck->loopActive.load(), 1) << n;
        ASSERT_FLOAT_EQ(frame[0], leftOf(100000 + (n % 5512) - (n % 5512 == 5511 ? 5512 : 0))) << n;
    }
    EXPECT_EQ(deck->passCount.load(), 4);
    deck->Render(frame, 1);  // the first frame of the fifth pass ends the loop
    EXPECT_EQ(deck->loopActive.load(), 0);
    EXPECT_EQ(deck->exitAfterPass.load(), 0);
    EXPECT_TRUE(deck->displayRefresh.load());
    const std::vector<float> after = renderFrames(*deck, 1000);
    for (int k = 0; k < 1000; ++k) ASSERT_FLOAT_EQ(after[2 * k], leftOf(100001 + k)) << k;
}

TEST(DeckRender, SlipModeJumpsAheadByThePassesWhenTheLoopEnds) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));  // one beat, 22050 frames
    deck->SetSlipLoopMode(1);
    deck->PlayPause(1);
    renderFrames(*deck, 2 * 22050 + 100, 441);  // two passes and 100 frames
    EXPECT_EQ(deck->passCount.load(), 2);
    EXPECT_DOUBLE_EQ(deck->slipAccumulator.load(), 2 * 22050.0);
    deck->ExitLoop(false);  // a one-beat loop ends at once, where the track has got to
    renderFrames(*deck, 1);
    EXPECT_EQ(deck->loopActive.load(), 0);
    EXPECT_DOUBLE_EQ(deck->position.load(), 100000.0 + 2 * 22050 + 101);
    EXPECT_EQ(deck->slipAccumulator.load(), 0.0);
}

TEST(DeckRender, TrackEndHoldsThePositionAndFadesOutOnceWhileTheDeckPlays) {
    const int len = 10 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->PlayPause(1);
    deck->SetPosition(len - 100.0);
    // Blocks shorter than the fade: the last value fades once and stays silent.
    const std::vector<float> out = renderFrames(*deck, 2000, 64);
    EXPECT_DOUBLE_EQ(deck->position.load(), len - 1.0);
    EXPECT_EQ(deck->IsPlaying(), 1);
    const float last = leftOf(len - 2);
    EXPECT_FLOAT_EQ(out[2 * 98], last);
    for (int k = 99; k < 2000; ++k) ASSERT_LE(std::fabs(out[2 * k]), std::fabs(last) + 1e-7f) << k;
    for (int k = 99 + 441 + 40; k < 2000; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
    for (int k = 100; k < 99 + 441; ++k) ASSERT_LE(std::fabs(out[2 * k]), std::fabs(out[2 * k - 2])) << k;

    // Backwards, the start of the track holds the same way; play turned forward goes on.
    deck->SetDirection(-1);
    deck->SetPosition(50.0);
    renderFrames(*deck, 4000);
    EXPECT_DOUBLE_EQ(deck->position.load(), 0.0);
    deck->SetDirection(1);
    renderFrames(*deck, 3000);
    EXPECT_GT(deck->position.load(), 2000.0);
}

TEST(DeckRender, CueReturnStopsTheDeckAtTheSelectedCue) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->SetHotCue(30000, 2);
    deck->SelectHotCue(2);
    deck->PlayPause(1);
    deck->SetPosition(100000.0);
    renderFrames(*deck, 512);
    deck->CuePress();  // playing away from the cue: the next block returns to it
    EXPECT_EQ(deck->cueReturnPending.load(), 1);
    const std::vector<float> out = renderFrames(*deck, 512);
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_DOUBLE_EQ(deck->position.load(), 30000.0);
    // The block holds only the fading last frame of the old place.
    const float last = leftOf(100511);
    for (int k = 0; k < 512; ++k)
        ASSERT_NEAR(out[2 * k], k < 441 ? last * float(441 - k) / 441.0f : 0.0f, 1e-6f) << k;
    // Pressed again at the cue, the deck plays while the button is held (preview).
    deck->CuePress();
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->cuePreview.load(), 1);
    renderFrames(*deck, 100);
    deck->CueRelease();
    renderFrames(*deck, 100);
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_DOUBLE_EQ(deck->position.load(), 30000.0);
}

TEST(DeckRender, KeyLockSwitchCrossFadesOver44FramesBothWays) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->SetHighQualityTimeStretch(1);
    deck->PlayPause(1);
    deck->SetPosition(50000.0);
    renderFrames(*deck, 512);  // the direct path
    fillRing(*deck, 0, 0.5f, -0.25f, 1.0, len);
    deck->SetKeyLock(1);
    std::vector<float> out(2 * 256);
    deck->Render(out.data(), 256);
    // The direct path (now with the splicer, which plays the frame at the position)
    // fades into the ring.
    for (int k = 0; k < 2 * 256; ++k) {
        const int frame = k / 2;
        const float ring = k % 2 ? -0.25f : 0.5f;
        const float direct = k % 2 ? rightOf(50512 + frame + 1) : leftOf(50512 + frame + 1);
        const float w = float(k) / 88.0f;
        const float expected = k < 88 ? direct * (1 - w) + ring * w : ring;
        ASSERT_FLOAT_EQ(out[size_t(k)], expected) << k;
    }
    EXPECT_EQ(deck->renderPath.load(), CSoundSource::kPathKeyLock);
    EXPECT_DOUBLE_EQ(deck->position.load(), 50512.0 + 256);  // advanced once, by the ring

    deck->SetKeyLock(0);
    deck->Render(out.data(), 256);
    for (int k = 0; k < 2 * 256; ++k) {
        const int frame = k / 2;
        const float ring = k % 2 ? -0.25f : 0.5f;
        const float direct = k % 2 ? rightOf(50768 + frame) : leftOf(50768 + frame);
        const float w = float(k) / 88.0f;
        const float expected = k < 88 ? ring * (1 - w) + direct * w : direct;
        ASSERT_FLOAT_EQ(out[size_t(k)], expected) << k;
    }
    EXPECT_EQ(deck->renderPath.load(), CSoundSource::kPathDirect);
    EXPECT_DOUBLE_EQ(deck->position.load(), 50768.0 + 256);
}

TEST(DeckRender, RingSwitchCrossFadesOver88Frames) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->renderPath = CSoundSource::kPathKeyLock;
    fillRing(*deck, 0, 0.5f, -0.25f, 1.0, len);
    fillRing(*deck, 1, 0.2f, 0.1f, 1.08, len);
    deck->activeRing = 0;
    deck->lastRenderRing = 0;
    deck->PlayPause(1);
    deck->SetPosition(50000.0);
    std::vector<float> out(2 * 256);
    deck->Render(out.data(), 256);
    for (float v : std::vector<float>(out.begin(), out.begin() + 2)) EXPECT_TRUE(v == 0.5f || v == -0.25f);
    EXPECT_DOUBLE_EQ(deck->position.load(), 50256.0);

    deck->activeRing = 1;  // the worker switched rings
    deck->Render(out.data(), 256);
    for (int k = 0; k < 2 * 256; ++k) {
        const float from = k % 2 ? -0.25f : 0.5f, to = k % 2 ? 0.1f : 0.2f;
        const float w = float(k) / 176.0f;
        ASSERT_FLOAT_EQ(out[size_t(k)], k < 176 ? from * (1 - w) + to * w : to) << k;
    }
    EXPECT_DOUBLE_EQ(deck->position.load(), 50256.0 + 256 * 1.08);
    EXPECT_DOUBLE_EQ(deck->currentSpeed.load(), 1.08);
    EXPECT_EQ(deck->lastRenderRing.load(), 1);
    deck->Render(out.data(), 256);
    EXPECT_FLOAT_EQ(out[0], 0.2f);
}

TEST(DeckRender, EmptyStretchRingIsSilenceAndTheStretchWorkerLogsIt) {
    LogCapture log;
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->renderPath = CSoundSource::kPathKeyLock;
    deck->PlayPause(1);
    deck->SetPosition(44100.0);
    const std::vector<float> out = renderFrames(*deck, 1024);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_DOUBLE_EQ(deck->position.load(), 44100.0);
    EXPECT_FALSE(log.contains("dsp thread wake now"));  // never from the audio thread
    EXPECT_EQ(deck->stretchStarved.load(), 2);

    deck->TimeStretchThread();  // reports, then fills the ring
    EXPECT_TRUE(log.contains("dsp thread wake now"));
    EXPECT_EQ(deck->stretchStarved.load(), 0);
    renderFrames(*deck, 1024);
    EXPECT_DOUBLE_EQ(deck->position.load(), 44100.0 + 1024);

    // More starved blocks within the second: no second line yet.
    log.clear();
    deck->SetPosition(15 * kSecondFrames);
    renderFrames(*deck, 512);
    deck->ReportStretchStarvation();
    EXPECT_FALSE(log.contains("dsp thread wake now"));
    EXPECT_EQ(deck->stretchStarved.load(), 1);
}

TEST(DeckRender, KeyLockPathStopsTheDeckAtTheEndOfTheTrack) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->renderPath = CSoundSource::kPathKeyLock;
    fillRing(*deck, 0, 0.5f, -0.25f, 1.0, len + 100000);
    deck->PlayPause(1);
    deck->SetPosition(len - 300.0);
    const std::vector<float> out = renderFrames(*deck, 1024, 256);
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_DOUBLE_EQ(deck->position.load(), len - 1.0);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[2 * 1023], 0.0f);  // faded out after the stop
}

TEST(DeckRender, LoopInTheKeyLockPathTurnsInsideTheBlock) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->renderPath = CSoundSource::kPathKeyLock;
    // Ring frames tell their source frame: ring frame k holds k x 0.00001.
    CSoundSource::TStretchRing& ring = deck->rings[0];
    for (int k = 0; k < CSoundSource::kRingFrames; ++k) ring.frames[2 * size_t(k)] = ring.frames[2 * size_t(k) + 1] = k * 1e-5f;
    ring.start = 0;
    ring.end = CSoundSource::kRingFrames;
    ring.written = CSoundSource::kRingFrames;
    ring.ratio = 1.0;
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));  // 100000 .. 122049
    deck->PlayPause(1);
    deck->SetPosition(122000.0);
    std::vector<float> out(2 * 200);
    deck->Render(out.data(), 200);
    // 50 frames up to the loop end, then 150 from the loop start.
    EXPECT_FLOAT_EQ(out[0], 122000 * 1e-5f);
    EXPECT_FLOAT_EQ(out[2 * 49], 122049 * 1e-5f);
    EXPECT_FLOAT_EQ(out[2 * 50], 100000 * 1e-5f);
    EXPECT_FLOAT_EQ(out[2 * 199], 100149 * 1e-5f);
    EXPECT_DOUBLE_EQ(deck->position.load(), 100150.0);
    EXPECT_EQ(deck->passCount.load(), 1);
}

TEST(DeckRender, KeyLockAtPlus8PercentKeepsAToneAt1kHzWhileTheTrackRunsFaster) {
    const int frames = 2 * 44100;
    struct Case {
        const char* name;
        int highQuality, keyLock;
        double expectedHz;
    };
    for (const Case& c : {Case{"splicer", 0, 1, 1000.0}, Case{"stretcher", 1, 1, 1000.0}, Case{"no key lock", 0, 0, 1080.0}}) {
        SCOPED_TRACE(c.name);
        auto deck = loadedDeck(20 * kSecondFrames, toneSample);
        deck->SetHighQualityTimeStretch(c.highQuality);
        deck->SetKeyLock(c.keyLock);
        deck->SetPitch(800);
        for (int i = 0; i < 4; ++i) deck->TimeStretchThread();
        deck->PlayPause(1);
        deck->SetPosition(22050.0);
        std::vector<float> out(size_t(frames) * 2);
        for (int done = 0; done < frames; done += 441) {
            deck->Render(out.data() + 2 * size_t(done), 441);
            if (done % 4410 == 0) deck->TimeStretchThread();
        }
        EXPECT_EQ(deck->stretchStarved.load(), 0);
        const double hz = peakFrequency(out, 44100, 32768);
        EXPECT_NEAR(hz, c.expectedHz, c.expectedHz * 0.01);
        // The track ran 8 % faster all the same.
        EXPECT_NEAR((deck->position.load() - 22050.0) / frames, 1.08, 0.0108);
    }
}

TEST(DeckRender, ScratchIgnoresLoopsAndStopsAtTheTrackEnds) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));  // 100000 .. 122049
    deck->PlayPause(1);
    deck->SetPosition(121000.0);
    deck->wasPlaying = 1;
    deck->scratching = 1;
    deck->targetSpeed = 3.0;
    renderFrames(*deck, 2000);
    EXPECT_GT(deck->position.load(), 122049.0 + 1000);
    EXPECT_EQ(deck->passCount.load(), 0);

    deck->targetSpeed = -4.0;
    deck->SetPosition(3000.0);
    renderFrames(*deck, 5000);
    EXPECT_DOUBLE_EQ(deck->position.load(), 0.0);
    EXPECT_EQ(deck->IsPlaying(), 1);

    // A scratch that begins on a paused deck drops the speed to 0 at once.
    deck->targetSpeed = 0.0;
    deck->currentSpeed = 1.0;
    deck->lastTarget = 1.0;
    deck->SetPosition(50000.0);
    deck->instantStop = 1;
    const std::vector<float> out = renderFrames(*deck, 100);
    EXPECT_EQ(deck->instantStop.load(), 0);
    EXPECT_EQ(deck->currentSpeed.load(), 0.0);
    EXPECT_DOUBLE_EQ(deck->position.load(), 50000.0);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(DeckRender, ThrownSpeedGlidesBackExponentially) {
    auto deck = loadedDeck(40 * kSecondFrames);
    deck->PlayPause(1);
    deck->SetPosition(100000.0);
    renderFrames(*deck, 10);
    deck->currentSpeed = 6.0;  // clamped to 4 on the first frame
    deck->lastTarget = 6.0;
    deck->targetSpeed = 1.0;
    deck->momentum = 1;
    renderFrames(*deck, 1);
    EXPECT_NEAR(deck->currentSpeed.load(), 1.0 + 3.0 * (1 - 1.0 / 75000), 1e-12);
    deck->currentSpeed = 2.0;
    // Each frame takes 1/75000 of the rest: half-way after 75000 ln 2 frames.
    renderFrames(*deck, 51986, 4410);
    EXPECT_NEAR(deck->currentSpeed.load(), 1.5, 0.0001);
    EXPECT_EQ(deck->momentum.load(), 1);
    // Within 0.01 after 75000 ln 100 frames (345386 in all), where it snaps and the
    // flag goes off.
    renderFrames(*deck, 345386 - 51986 - 3, 4410);
    EXPECT_EQ(deck->momentum.load(), 1);
    renderFrames(*deck, 6, 1);
    EXPECT_EQ(deck->momentum.load(), 0);
    EXPECT_EQ(deck->currentSpeed.load(), 1.0);
}

TEST(DeckRender, SpeedUnderAnalogControlReachesEachTargetIn1000Frames) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->PlayPause(1);
    deck->SetPosition(100000.0);
    renderFrames(*deck, 10);
    deck->analogControl = 1;
    for (const double target : {0.3, 1.7, -0.5}) {
        SCOPED_TRACE(target);
        deck->targetSpeed = target;
        renderFrames(*deck, 999, 333);
        EXPECT_NE(deck->currentSpeed.load(), target);
        renderFrames(*deck, 1);
        EXPECT_EQ(deck->currentSpeed.load(), target);
    }
}

// A hot-cue jump with high-quality key lock: the rings do not hold the new place
// until the stretch worker has run, and the blocks meanwhile fade the last frame
// heard out and the new sound in, without a step anywhere.
TEST(DeckRender, KeyLockJumpFadesAroundTheBlocksTheRingsCannotServe) {
    auto deck = loadedDeck(30 * kSecondFrames, toneSample);
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->SetPitch(800);
    deck->SetPosition(22050.0);
    deck->Render(std::vector<float>(2 * 16).data(), 16);
    for (int i = 0; i < 4; ++i) deck->TimeStretchThread();
    deck->PlayPause(1);
    constexpr int kBlock = 512;
    std::vector<float> out;
    std::vector<float> block(2 * kBlock);
    auto render = [&] {
        deck->Render(block.data(), kBlock);
        out.insert(out.end(), block.begin(), block.end());
    };
    // Play until the tone is near its peak at the end of a block, so that a cut
    // would be a large step.
    for (int i = 0; i < 400 && (out.size() < 2 * 8 * kBlock || std::fabs(out[out.size() - 2]) < 0.2f); ++i) {
        if (i % 8 == 0) deck->TimeStretchThread();
        render();
    }
    ASSERT_GE(std::fabs(out[out.size() - 2]), 0.2f);
    const size_t jumpAt = out.size() / 2;
    const int starvedBefore = deck->stretchStarved.load();
    deck->SetPosition(20.0 * kSecondFrames);  // a hot cue far outside the rings
    render();
    render();
    EXPECT_GE(deck->stretchStarved.load() - starvedBefore, 2);
    deck->TimeStretchThread();  // the worker catches up
    for (int i = 0; i < 8; ++i) render();

    // A 1 kHz tone of 0.3 moves by at most 0.043 from one frame to the next.
    float largestStep = 0;
    size_t where = 0;
    for (size_t f = 1; f < out.size() / 2; ++f) {
        const float step = std::fabs(out[2 * f] - out[2 * (f - 1)]);
        if (step > largestStep) {
            largestStep = step;
            where = f;
        }
    }
    EXPECT_LT(largestStep, 0.06f) << "at frame " << where << ", the jump at " << jumpAt;
    // The new place is heard once the rings hold it.
    float tail = 0;
    for (size_t k = out.size() - 2 * kBlock; k < out.size(); ++k) tail = std::max(tail, std::fabs(out[k]));
    EXPECT_GT(tail, 0.2f);
    EXPECT_GT(deck->position.load(), 20.0 * kSecondFrames);
}

// A sustained tone through the stretcher at -8 %, 0 and +8 %: its level never dips
// below half (a phase reset of the stretcher would cancel it for a moment).
TEST(DeckRender, KeyLockKeepsASustainedToneContinuous) {
    for (int pitch : {-800, 0, 800}) {
        SCOPED_TRACE(pitch);
        auto deck = loadedDeck(20 * kSecondFrames, toneSample);
        deck->SetHighQualityTimeStretch(1);
        deck->SetKeyLock(1);
        deck->SetPitch(pitch);
        for (int i = 0; i < 4; ++i) deck->TimeStretchThread();
        deck->PlayPause(1);
        const int frames = 6 * kSecondFrames;
        std::vector<float> out(size_t(frames) * 2);
        for (int done = 0; done < frames; done += 441) {
            deck->Render(out.data() + 2 * size_t(done), 441);
            if (done % 4410 == 0) deck->TimeStretchThread();
        }
        ASSERT_EQ(deck->stretchStarved.load(), 0);
        // Level: RMS over two periods (88 frames), every 22 frames, against the whole.
        const size_t from = kSecondFrames / 2;  // past the first stretch of the start
        double total = 0;
        for (size_t f = from; f < size_t(frames); ++f) total += double(out[2 * f]) * out[2 * f];
        const double level = std::sqrt(total / double(size_t(frames) - from));
        ASSERT_GT(level, 0.15);
        double lowest = 1e9;
        int dips = 0;
        bool inDip = false;
        for (size_t f = from; f + 88 <= size_t(frames); f += 22) {
            double sum = 0;
            for (size_t k = f; k < f + 88; ++k) sum += double(out[2 * k]) * out[2 * k];
            const double r = std::sqrt(sum / 88) / level;
            lowest = std::min(lowest, r);
            if (r < 0.5 && !inDip) ++dips;
            inDip = r < 0.5;
        }
        EXPECT_EQ(dips, 0);
        EXPECT_GT(lowest, 0.5);
    }
}
