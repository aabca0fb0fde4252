// The deck player's controls: pitch, bend, fast search, tempo matching, sync and key
// shift; platter and jog scratching, nudges and beat skips; the track's details in
// the music database, the forced tempo and the play reports of streamed tracks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/CSoundSource.h"
#include "audio/DeckRenderSupport.h"
#include "audio/DeckTestSupport.h"
#include "support/TestSupport.h"

using namespace decktest;

namespace {

constexpr int kSecond = 44100;

// A deck driven by the test (no worker threads) whose analyser reports `bpm`.
std::unique_ptr<CSoundSource> makeDeck(int frames = 20 * kSecond, float bpm = 120.0f, int index = 0) {
    CSoundSourceServices s = syncServices(nullptr, frames);
    s.makeAnalyser = [bpm](bool) -> MvAudioDetection* { return new QuickAnalyser(bpm); };
    return std::make_unique<CSoundSource>(index, MvString("Deck"), s);
}

// Loads a track in one decoder pass (decoding and analysis included) and leaves the
// play head at `at`, as after the render took the jump to the cue-in point.
void loadAt(CSoundSource& deck, double at = 0.0, const char* path = "/music/a.wav") {
    ASSERT_TRUE(deck.LoadSong(MvString(path), false, nullptr));
    deck.DecoderThread();
    ASSERT_GT(deck.GetLength(), 0);
    deck.pendingJump = -1.0;
    deck.position = at;
}

// What the render does with a pending jump at the start of its next block.
void takeJump(CSoundSource& deck) {
    const double j = deck.pendingJump.exchange(-1.0);
    if (j >= 0) deck.position = j;
}

// An analyser that marks a beat every 220 points (120 BPM) and remembers the tempo
// hints it was given and how often it was told of a forced tempo. A gate, when set,
// holds finish until it opens.
class MarkingAnalyser : public QuickAnalyser {
public:
    void prepare() override { ++prepares; }
    int finish(float a[], float b[], float env[], int count, int hint, float marks[]) override {
        if (gate) gate->wait();
        return QuickAnalyser::finish(a, b, env, count, hint, marks);
    }
    std::vector<int> hints;
    std::atomic<int> prepares{0};
    Gate* gate = nullptr;

protected:
    int estimate(float[], float[], int count, int hint, float marks[]) override {
        hints.push_back(hint);
        for (int i = 110; i < count; i += 220) marks[i] += 55.0f;
        return 1;
    }
};

int countMarks(CSoundSource& deck) {
    deck.LockWaveformData();
    const float* env = deck.GetWaveformEnvelope();
    const int n = deck.GetWaveformPointCount();
    int marks = 0;
    for (int i = 0; env && i <= n; ++i) marks += env[i] > 50;
    deck.UnlockWaveformData();
    return marks;
}

}  // namespace

// ---- pitch, direction, bend ----------------------------------------------------------------

TEST(DeckTempo, PitchAndDirectionSetTheSpeeds) {
    auto deck = makeDeck();
    deck->SetDirection(-1);
    deck->momentum = 1;
    deck->SetPitch(800);
    EXPECT_DOUBLE_EQ(deck->nominalSpeed.load(), -1.08);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), -1.08);
    EXPECT_DOUBLE_EQ(deck->stretchSpeed.load(), -1.08);
    EXPECT_EQ(deck->momentum.load(), 0);
    EXPECT_EQ(deck->GetPitch(), 800);

    // While scratching only the nominal speed follows.
    deck->scratching = 1;
    deck->targetSpeed = 0.3;
    deck->SetDirection(1);
    EXPECT_DOUBLE_EQ(deck->nominalSpeed.load(), 1.08);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.3);
    deck->scratching = 0;

    // A controller value beyond +-100 % is held at the limit (speed 0 .. 2).
    deck->SetPitch(25000);
    EXPECT_EQ(deck->GetPitch(), 10000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 2.0);
    deck->SetPitch(-25000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.0);
}

TEST(DeckTempo, ReverseWhilePlayingAStreamIsReportedAsPauseAndPlay) {
    FakeBrightCrate client;
    ClientInstall install(&client);
    auto deck = makeDeck();
    loadAt(*deck, 88200.0);
    std::istringstream s("x");
    deck->stream = &s;
    deck->SetDirection(-1);  // paused: nothing to report
    deck->SetDirection(1);
    deck->playing = 1;
    deck->SetDirection(-1);
    deck->SetDirection(-1);  // no change
    deck->ReportPlayEvents();
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[0].type, CSoundSource::kEventPause);
    EXPECT_EQ(client.events[1].type, CSoundSource::kEventPlay);
    EXPECT_EQ(client.events[1].positionMs, 2000);
    deck->stream = nullptr;
}

TEST(DeckTempo, BendButtonsGrowTheBendAndTheReleaseRestoresThePitch) {
    auto deck = makeDeck();
    deck->PitchBendUpStart();
    std::vector<int> pitches;
    for (int i = 0; i < 3; ++i) {
        deck->UpdatePitchBend();
        pitches.push_back(deck->GetPitch());
    }
    EXPECT_EQ(pitches, (std::vector<int>{45, 71, 98}));
    // The other button does nothing while one bend runs.
    deck->PitchBendDownStart();
    EXPECT_EQ(deck->bendDown.load(), 0);

    // Past a third of the limit the bend grows by 2 % a tick and stops at the limit.
    int previous = deck->GetPitch();
    int ticks = 3;
    bool sawProportional = false;
    while (deck->GetPitch() < 10000 && ticks < 1000) {
        deck->UpdatePitchBend();
        ++ticks;
        const int p = deck->GetPitch();
        ASSERT_GT(p, previous);
        if (previous > 3400 && p < 10000) {
            EXPECT_NEAR(double(p) / previous, 1.02, 0.001);
            sawProportional = true;
        }
        previous = p;
    }
    EXPECT_TRUE(sawProportional);
    EXPECT_EQ(deck->GetPitch(), 10000);
    deck->UpdatePitchBend();
    EXPECT_EQ(deck->GetPitch(), 10000);
    deck->PitchBendUpStop();
    EXPECT_EQ(deck->GetPitch(), 0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);

    // Bending down from +30 % stops at speed 0.
    deck->SetPitch(3000);
    deck->PitchBendDownStart();
    EXPECT_EQ(deck->bendLimit.load(), 13000);
    deck->UpdatePitchBend();
    EXPECT_EQ(deck->GetPitch(), 3000 - 45);
    for (int i = 0; i < 1000; ++i) deck->UpdatePitchBend();
    EXPECT_EQ(deck->GetPitch(), -10000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.0);
    deck->PitchBendDownStop();
    EXPECT_EQ(deck->GetPitch(), 3000);
}

TEST(DeckTempo, JogNudgeHoldsTwoPercentForFourTicks) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    deck->PlayPause(1);
    deck->SetPitch(500);
    deck->Jog(70, 64, 2, 0, 88);  // forward while playing: a nudge, no scratch
    EXPECT_EQ(deck->scratching.load(), 0);
    EXPECT_EQ(deck->jogNudge.load(), 1);
    std::vector<int> pitches;
    for (int i = 0; i < 6; ++i) {
        deck->UpdatePitchBend();
        pitches.push_back(deck->GetPitch());
    }
    EXPECT_EQ(pitches, (std::vector<int>{500, 700, 700, 700, 500, 500}));
    EXPECT_EQ(deck->bendUp.load(), 0);
    EXPECT_EQ(deck->bendUpTimer.load(), -1);

    // A movement the other way cuts the running timer short.
    deck->Jog(70, 64, 2, 0, 88);
    deck->UpdatePitchBend();
    deck->UpdatePitchBend();
    EXPECT_EQ(deck->GetPitch(), 700);
    deck->Jog(60, 64, 2, 0, 88);
    EXPECT_EQ(deck->bendDownTimer.load(), 4);
    EXPECT_EQ(deck->bendUpTimer.load(), 1);
}

// ---- fast search, brake, analog control -----------------------------------------------------

TEST(DeckTempo, FastSearchJumpsFurtherEveryTick) {
    auto deck = makeDeck(400 * kSecond);
    loadAt(*deck, 20.0 * kSecond);
    deck->FastSearchBackStart();
    std::vector<double> jumps;
    for (int i = 0; i < 5; ++i) {
        const double before = deck->position.load();
        deck->UpdatePitchBend();
        takeJump(*deck);
        jumps.push_back((before - deck->position.load()) / kSecond);
    }
    EXPECT_EQ(jumps, (std::vector<double>{1, 1, 2, 3, 4}));
    // A jump never passes the start.
    deck->position = 2.0 * kSecond;
    deck->UpdatePitchBend();
    takeJump(*deck);
    EXPECT_EQ(deck->position.load(), 0.0);
    deck->FastSearchBackStop();
    deck->UpdatePitchBend();
    EXPECT_EQ(deck->pendingJump.load(), -1.0);

    // Forward stops at the last frame. Held for long, the step stays at 300 s and
    // the counter does not run away.
    deck->position = 100.0;
    deck->FastSearchForwardStart();
    EXPECT_EQ(deck->fastSearchBack.load(), -1);
    for (int i = 0; i < 2000; ++i) {
        deck->UpdatePitchBend();
        takeJump(*deck);
        if (i == 100) {
            deck->position = 10.0;
            deck->UpdatePitchBend();
            EXPECT_EQ(deck->pendingJump.load(), 10.0 + 300.0 * kSecond);
            takeJump(*deck);
        }
        ASSERT_GE(deck->fastSearchForward.load(), 0);
        ASSERT_LE(deck->fastSearchForward.load(), 300);
    }
    EXPECT_EQ(deck->position.load(), 400.0 * kSecond - 1);
    deck->FastSearchForwardStop();
}

TEST(DeckTempo, BrakeAndAnalogControlReleaseToTheNominalSpeed) {
    auto deck = makeDeck();
    deck->SetPitch(1000);
    deck->SetBrake(1);
    deck->targetSpeed = 0.0;  // the render brakes
    deck->momentum = 1;
    deck->SetBrake(0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.1);
    EXPECT_EQ(deck->momentum.load(), 0);

    deck->SetAnalogControl(1);
    deck->SetAnalogSpeed(1.08);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.08);
    EXPECT_DOUBLE_EQ(deck->stretchSpeed.load(), 1.08);
    EXPECT_EQ(deck->GetPitch(), 800);
    deck->SetAnalogSpeed(-0.5);
    EXPECT_EQ(deck->GetPitch(), -5000);
    deck->SetAnalogSpeed(0.0);
    EXPECT_EQ(deck->GetPitch(), 0);
    // A broken timecode reading never reaches the render.
    deck->SetAnalogSpeed(std::numeric_limits<double>::quiet_NaN());
    deck->SetAnalogSpeed(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.0);
    deck->SetAnalogSpeed(55.0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 4.0);
    deck->SetAnalogControl(0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.1);
    EXPECT_DOUBLE_EQ(deck->stretchSpeed.load(), 1.1);
    EXPECT_EQ(deck->GetPitch(), 1000);
}

// ---- tempo matching and sync -----------------------------------------------------------------

TEST(DeckTempo, MatchTempoSetsThePitchWithinFiftyPercent) {
    auto deck = makeDeck(20 * kSecond, 100.0f, 0);
    auto at120 = makeDeck(20 * kSecond, 120.0f, 1);
    auto at160 = makeDeck(20 * kSecond, 160.0f, 2);
    auto empty = makeDeck(20 * kSecond, 120.0f, 3);
    loadAt(*deck);
    loadAt(*at120);
    loadAt(*at160);
    ASSERT_EQ(deck->GetBPM(), 100.0f);

    EXPECT_TRUE(deck->MatchTempo(at120.get()));
    EXPECT_EQ(deck->GetPitch(), 2000);
    EXPECT_FALSE(deck->MatchTempo(at160.get()));  // +60 %
    EXPECT_EQ(deck->GetPitch(), 2000);
    // The other deck's pitch counts: 120 BPM at +10 % is 132 BPM.
    at120->SetPitch(1000);
    EXPECT_TRUE(deck->MatchTempo(at120.get()));
    EXPECT_EQ(deck->GetPitch(), 3200);
    // No tempo, no partner, or a load under way: refused.
    EXPECT_FALSE(deck->MatchTempo(empty.get()));
    EXPECT_FALSE(deck->MatchTempo(deck.get()));
    EXPECT_FALSE(deck->MatchTempo(nullptr));
    at120->loadRequest = 1;
    EXPECT_FALSE(deck->MatchTempo(at120.get()));
    at120->loadRequest = 0;
    EXPECT_EQ(deck->GetPitch(), 3200);
}

TEST(DeckTempo, SyncPlaysMatchesAndPullsThePhaseToTheMaster) {
    auto deck = makeDeck(20 * kSecond, 100.0f, 0);
    auto master = makeDeck(20 * kSecond, 120.0f, 1);
    auto far = makeDeck(20 * kSecond, 160.0f, 2);
    loadAt(*deck, 100000.0);
    loadAt(*master);
    loadAt(*far);

    // A failed sync still starts the deck.
    EXPECT_FALSE(deck->SyncToDeck(far.get()));
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->syncMaster.load(), nullptr);
    EXPECT_EQ(deck->phaseCorrectionPending.load(), 0);

    deck->PlayPause(0);
    EXPECT_TRUE(deck->SyncToDeck(master.get()));
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->GetPitch(), 2000);
    EXPECT_EQ(deck->syncMaster.load(), master.get());
    EXPECT_EQ(deck->phaseCorrectionPending.load(), 1);

    // The correction waits until the render has reached the new speed.
    deck->beatFraction = 0.7f;
    deck->phaseBeatLength = 22050;
    master->beatFraction = 0.0f;
    deck->PrepareRender(1);
    EXPECT_EQ(deck->position.load(), 100000.0);
    EXPECT_EQ(deck->phaseCorrectionPending.load(), 1);
    deck->currentSpeed = deck->targetSpeed.load();
    deck->PrepareRender(1);
    EXPECT_NEAR(deck->position.load(), 100000.0 + 0.3 * 22050, 0.5);  // 0.3 beat on
    EXPECT_EQ(deck->phaseCorrectionPending.load(), 0);
}

TEST(DeckTempo, BeatPhaseIsReportedAsComputed) {
    auto deck = makeDeck();
    deck->phasePosition = 1234;
    deck->phaseBeatLength = 22050;
    deck->beatFraction = 0.25f;
    deck->beatInBar = 3;
    int p = 0, l = 0, b = 0;
    float f = 0;
    deck->GetBeatPhase(&p, &l, &f, &b);
    EXPECT_EQ(p, 1234);
    EXPECT_EQ(l, 22050);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(b, 3);
    deck->GetBeatPhase(nullptr, nullptr, nullptr, nullptr);
}

// ---- key shift -------------------------------------------------------------------------------

TEST(DeckTempo, ShiftedKeyStaysMajorOrMinor) {
    auto deck = makeDeck();
    struct Case {
        int key, cents, shifted;
    };
    const Case cases[] = {
        {12, 100, 1},   {13, -100, 24}, {1, 0, 1},     {4, 300, 7},   {4, -300, 1},  {24, 1200, 24},
        {1, -1200, 1},  {13, 1200, 13}, {20, 50, 20},  {20, 150, 22}, {0, 100, 0},   {25, 0, 0},
        {-3, 0, 0},     {12, 5000, 12},  // a shift beyond an octave is held at 1200 cents
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.cents);
        deck->currentDetails.pitch_key = c.key;
        deck->SetKeyShift(c.cents);
        EXPECT_EQ(deck->GetShiftedKey(), c.shifted);
        EXPECT_EQ(deck->GetKey(), (c.key >= 0 && c.key <= 24) ? c.key : 0);
    }
    deck->SetKeyShift(-700);
    EXPECT_EQ(deck->GetKeyShift(), -700.0);
    EXPECT_DOUBLE_EQ(deck->pitchRatio.load(), std::pow(2.0, -700.0 / 1200.0));
    deck->SetKeyShift(-99999);
    EXPECT_EQ(deck->GetKeyShift(), -1200.0);
    EXPECT_DOUBLE_EQ(deck->pitchRatio.load(), 0.5);
}

// ---- platter scratch ------------------------------------------------------------------------

TEST(DeckScratch, PlatterDragSetsTheSpeedTowardsTheFinger) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.5);
    deck->ScratchStart(500, 0);
    EXPECT_EQ(deck->scratching.load(), 1);
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->instantStop.load(), 1);  // it was paused
    EXPECT_EQ(deck->scratchStartFrame.load(), 100000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.0);

    deck->position = 100000.0;
    deck->ScratchMove(490);  // 10 units: 310 frames ahead
    EXPECT_NEAR(deck->targetSpeed.load(), 0.1378, 0.0001);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 310.0 / 2250.0);
    EXPECT_EQ(deck->lastMovement.load(), 10);
    // The tick follows the play head as it moves.
    deck->position = 100200.0;
    deck->ScratchTick(7);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 110.0 / 2250.0);
    // The target never leaves the track.
    deck->ScratchMove(500 + 10000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), (0.0 - 100200.0) / 2250.0);
    deck->ScratchMove(500 - 100000);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), (20.0 * kSecond - 1 - 100200.0) / 2250.0);
    deck->ScratchMove(-2147483647);  // a wild value: clamped, no overflow
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), (20.0 * kSecond - 1 - 100200.0) / 2250.0);

    // Slow release: back to the state before, at the nominal speed.
    deck->lastMovement = 2;
    deck->ScratchEnd();
    EXPECT_EQ(deck->scratching.load(), 0);
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_EQ(deck->momentum.load(), 0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);
    deck->ScratchMove(400);  // after the end: nothing
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);
}

TEST(DeckScratch, FrameDeltaModeAddsTheMovements) {
    auto deck = makeDeck();
    loadAt(*deck, 50000.0);
    deck->ScratchStart(-1, 1);
    deck->ScratchMove(1000);
    deck->ScratchMove(-250);
    EXPECT_EQ(deck->accumulatedMovement.load(), 750);
    EXPECT_EQ(deck->lastMovement.load(), 0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 750.0 / 2250.0);
    deck->position = 50750.0;
    deck->ScratchTick(7);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 0.0);
    for (int i = 0; i < 10; ++i) deck->ScratchMove(2147483647);  // saturates, stays in the track
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), (20.0 * kSecond - 1 - 50750.0) / 2250.0);
    deck->ScratchEnd();
    EXPECT_EQ(deck->momentum.load(), 0);  // no last movement in this mode
}

TEST(DeckScratch, FastReleaseKeepsTheThrowOrStartsThePausedDeck) {
    struct Case {
        bool playing, keyLock;
        double speed;
        int movement;
        int momentum, playingAfter;
    };
    const Case cases[] = {
        {true, false, 2.0, 20, 1, 1},   // thrown while playing: the speed goes on
        {true, false, 2.0, 14, 0, 1},   // too short a last movement
        {true, false, 1.4, 20, 0, 1},   // too slow
        {true, true, 2.0, 20, 0, 1},    // key lock: no momentum
        {false, false, 0.5, 25, 1, 1},  // a fling of a paused deck starts it
        {false, true, 0.5, 25, 0, 1},   // ... without momentum under key lock
        {false, false, 0.2, 25, 0, 0},  // too slow to start it
        {false, false, 0.5, 20, 0, 0},  // too short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.playing << c.keyLock << " " << c.speed << " " << c.movement);
        auto deck = makeDeck();
        loadAt(*deck, 200000.0);
        deck->SetKeyLock(c.keyLock);
        if (c.playing) deck->PlayPause(1);
        deck->ScratchStart(1000, 0);
        // The move lands the finger `speed` x 2250 frames ahead of the play head.
        const int frame = deck->scratchStartFrame.load() + c.movement * 31;
        deck->position = frame - c.speed * 2250.0;
        deck->ScratchMove(1000 - c.movement);
        ASSERT_NEAR(deck->targetSpeed.load(), c.speed, 1e-9);
        deck->ScratchEnd();
        EXPECT_EQ(deck->momentum.load(), c.momentum);
        EXPECT_EQ(deck->IsPlaying(), c.playingAfter);
        EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);
        EXPECT_EQ(deck->scratching.load(), 0);
    }
}

TEST(DeckScratch, SecondPressWithoutReleaseKeepsTheEarlierState) {
    auto deck = makeDeck();
    loadAt(*deck, 1000.0);
    deck->ScratchStart(10, 0);
    deck->ScratchStart(20, 0);  // the release of the first press was lost
    deck->ScratchEnd();
    EXPECT_EQ(deck->IsPlaying(), 0);
}

// ---- touch scratch and jog -------------------------------------------------------------------

TEST(DeckScratch, TouchScratchEndsFiveTicksAfterTheLastWheelMovement) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    deck->Jog(10, 4, 0, 0, 88);  // paused: the first movement only starts the scratch
    EXPECT_EQ(deck->touchScratch.load(), 1);
    EXPECT_EQ(deck->touchMovement.load(), 0.0f);
    deck->Jog(16, 10, 0, 0, 88);  // 6 units forward: 36 jog units, 1476 frames
    EXPECT_EQ(deck->touchMovement.load(), 36.0f);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1476.0 / 1890.0);
    for (int tick = 1; tick <= 5; ++tick) {
        EXPECT_EQ(deck->touchScratch.load(), 1) << tick;
        deck->ScratchTick(7);
    }
    EXPECT_EQ(deck->touchScratch.load(), 0);
    EXPECT_EQ(deck->scratching.load(), 0);
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);
    EXPECT_EQ(deck->touchMovement.load(), 0.0f);

    // A relative (script) movement ends it after three ticks.
    deck->Jog(3, -100, -1, 1, 88);
    deck->Jog(3, -100, -1, 1, 88);
    EXPECT_EQ(deck->touchMovement.load(), 66.0f);  // 3 x 22 x 88 / 88
    for (int tick = 1; tick <= 3; ++tick) {
        EXPECT_EQ(deck->touchScratch.load(), 1) << tick;
        deck->ScratchTick(7);
    }
    EXPECT_EQ(deck->touchScratch.load(), 0);

    // While the jog is touched the scratch does not time out.
    deck->SetJogTouch(1);
    for (int tick = 0; tick < 20; ++tick) deck->ScratchTick(7);
    EXPECT_EQ(deck->touchScratch.load(), 1);
    deck->SetJogTouch(0);
    EXPECT_EQ(deck->touchScratch.load(), 0);
}

TEST(DeckScratch, JogEncodingsGiveDirectionAndStep) {
    struct Case {
        int value, previous, encoding, resolution;
        float movement;  // change of the touch movement
    };
    const Case cases[] = {
        {-3, -100, -1, 88, -66.0f},      // relative: 3 x 22 x 88 / 88, backwards
        {1, -100, -1, 1000, 1.936f},     // relative, fine resolution
        {1, -100, -1, 0, 484.0f},        // a resolution below 4 counts as 4
        {60, 0, 2, 0, -40.0f},           // centre 64, 10 per unit
        {70, 0, 0x8000, 0, 18.0f},       // 3 per unit
        {70, 0, 0x10000, 0, 36.0f},      // 6 per unit
        {58, 0, 0x100000, 0, -36.0f},
        {16, 10, 0, 0, 36.0f},           // absolute: 6 per unit
        {10, 16, 0, 0, -36.0f},
        {5, 120, 0, 0, 10.0f},           // a wrap forwards: beyond 69, the default step
        {120, 5, 0, 0, -10.0f},          // a wrap backwards
        {64, 64, 0, 0, -10.0f},          // resting at 64 means backwards
        {65, 65, 0, 0, 10.0f},           // ... at 65 forwards
        {100, 20, 0, 0, 10.0f},          // 80 forward: no wrap, beyond 69
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.previous << " " << c.encoding);
        auto deck = makeDeck();
        loadAt(*deck, 100000.0);
        deck->SetJogTouch(1);
        deck->touchMovement = 1000.0f;
        deck->Jog(c.value, c.previous, c.encoding, 0, c.resolution);
        EXPECT_NEAR(deck->touchMovement.load() - 1000.0f, c.movement, 1e-3f);
        EXPECT_EQ(deck->touchDirection.load(), c.movement < 0 ? 1 : 0);
    }
    // A resting absolute wheel keeps the last direction and moves the default step.
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    deck->SetJogTouch(1);
    deck->Jog(10, 16, 0, 0, 88);
    const float before = deck->touchMovement.load();
    deck->Jog(30, 30, 0, 0, 88);
    EXPECT_EQ(deck->touchMovement.load(), before - 10.0f);
}

TEST(DeckScratch, JogStartsAScratchOfAPlayingDeckOnlyWhenAsked) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    deck->PlayPause(1);
    deck->Jog(3, -100, -1, 1, 88);  // force scratch
    EXPECT_EQ(deck->touchScratch.load(), 1);
    EXPECT_EQ(deck->wasPlaying.load(), 1);
    EXPECT_EQ(deck->instantStop.load(), 0);
    deck->SetJogTouch(0);
    EXPECT_EQ(deck->IsPlaying(), 1);
    deck->scratchMode = 1;
    deck->Jog(70, 64, 2, 0, 88);
    EXPECT_EQ(deck->touchScratch.load(), 1);
    deck->TouchScratchEnd();
    // Nothing at all while a load is pending.
    deck->loadRequest = 1;
    deck->barSkipAccumulator = 5;
    deck->Jog(70, 64, 2, 1, 88);
    EXPECT_EQ(deck->touchScratch.load(), 0);
    EXPECT_EQ(deck->barSkipAccumulator.load(), 5);
    deck->loadRequest = 0;
}

TEST(DeckScratch, TickNeverWritesAScratchSpeedAfterTheRelease) {
    auto deck = makeDeck();
    loadAt(*deck, 300000.0);
    deck->PlayPause(1);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) deck->ScratchTick(7);
    });
    int stale = 0;
    for (int i = 0; i < 2000; ++i) {
        deck->ScratchStart(1000, 0);
        deck->ScratchMove(900 + i % 50);
        deck->ScratchEnd();
        if (deck->targetSpeed.load() != 1.0) ++stale;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(stale, 0);
}

// ---- beat skips ------------------------------------------------------------------------------

TEST(DeckScratch, BeatSkipsMoveByWholeBeats) {
    auto deck = makeDeck();  // 120 BPM: 22050 frames a beat
    loadAt(*deck, 100000.0);
    deck->SkipBeat();
    EXPECT_EQ(deck->position.load(), 122050.0);
    EXPECT_EQ(deck->pendingJump.load(), 122050.0);
    deck->SkipBeatPrev();
    deck->SkipBeatPrev();
    EXPECT_EQ(deck->position.load(), 77950.0);
    takeJump(*deck);
    deck->SkipBar();
    EXPECT_EQ(deck->position.load(), 77950.0 + 4 * 22050.0);
    takeJump(*deck);
    // Backwards play turns the directions round.
    deck->SetDirection(-1);
    deck->SkipBeat();
    EXPECT_EQ(deck->position.load(), 77950.0 + 3 * 22050.0);
    deck->SetDirection(1);
    takeJump(*deck);
    // Steps that would leave the track are left out.
    deck->position = 30000.0;
    deck->SkipBarPrev();
    EXPECT_EQ(deck->position.load(), 7950.0);
    takeJump(*deck);
    deck->position = 20.0 * kSecond - 20000.0;
    deck->SkipBeat();
    EXPECT_EQ(deck->position.load(), 20.0 * kSecond - 20000.0);
    // Not while scratching or with a loop-in point set.
    deck->position = 100000.0;
    deck->scratching = 1;
    deck->SkipBeat();
    deck->scratching = 0;
    deck->loopInSet = 1;
    deck->SkipBeat();
    deck->loopInSet = 0;
    EXPECT_EQ(deck->position.load(), 100000.0);
}

TEST(DeckScratch, BeatSkipsInsideALoopWrapOrDoNothing) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    // A one-beat loop: a beat is not shorter than the loop.
    deck->loopActive = 1;
    deck->loopStart = 90000;
    deck->loopEnd = 90000 + 22050 - 1;
    deck->loopLength = 22050;
    deck->SkipBeat();
    deck->SkipBeatPrev();
    EXPECT_EQ(deck->position.load(), 100000.0);
    // A four-beat loop wraps at its ends.
    deck->loopEnd = 90000 + 4 * 22050 - 1;
    deck->loopLength = 4 * 22050;
    deck->position = 170000.0;
    deck->SkipBeat();  // 192050 is past the end 178199: on from the start by 13851
    EXPECT_EQ(deck->position.load(), 90000.0 + (192050.0 - 178199.0));
    takeJump(*deck);
    deck->position = 95000.0;
    deck->SkipBeatPrev();  // 72950 is 17050 before the start
    EXPECT_EQ(deck->position.load(), 178199.0 - 17050.0);
    deck->loopActive = 0;
}

TEST(DeckScratch, JogAsBarSkipEncoder) {
    auto deck = makeDeck();
    loadAt(*deck, 200000.0);
    deck->SkipBarsByJog(3, 100);  // 0.03 of the range
    EXPECT_EQ(deck->barSkipAccumulator.load(), 3);
    EXPECT_EQ(deck->position.load(), 200000.0);
    deck->SkipBarsByJog(2, 100);  // 0.05: a bar on
    EXPECT_EQ(deck->barSkipAccumulator.load(), 0);
    EXPECT_EQ(deck->position.load(), 200000.0 + 4 * 22050.0);
    takeJump(*deck);
    deck->SkipBarsByJog(3, 100);
    deck->SkipBarsByJog(-3, 100);  // a change of direction starts again
    EXPECT_EQ(deck->barSkipAccumulator.load(), -3);
    deck->SkipBarsByJog(-2, 100);
    EXPECT_EQ(deck->position.load(), 200000.0);
    deck->SkipBarsByJog(5, 0);  // no range: ignored
    EXPECT_EQ(deck->barSkipAccumulator.load(), 0);
}

// ---- details, forced tempo and play reports --------------------------------------------------------

TEST(DeckDetails, EveryMappedFieldRoundTripsThroughTheDatabase) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    const int len = 20 * kSecond;
    MvTrackDetails stored;
    stored.id = 77;
    stored.tags[kTagFileName] = MvString("/music/a.wav");
    stored.tags[kTagTitle] = MvString("Title");
    for (int i = 0; i < 10; ++i) stored.cues[i] = 1000 * (i + 1);
    stored.cue_in = 500;
    stored.cue_out = len - 1000;
    stored.cue_in_user = true;
    stored.cue_out_user = true;
    stored.currentcue = 7;
    for (int i = 0; i < 5; ++i) stored.loops[i] = {10000 * (i + 1), 10000 * (i + 1) + 999};
    stored.suggested_bpm = -2;
    stored.eql = 0.25f;
    stored.eqm = -0.5f;
    stored.eqh = 0.75f;
    stored.pgain = -3.5f;
    stored.pgainValid = true;
    db.add(stored);

    auto deck = makeDeck(len);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    ASSERT_TRUE(deck->OpenSource());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(deck->hotCues[i].load(), 1000 * (i + 1));
    EXPECT_EQ(deck->hotCues[10].load(), 500);
    EXPECT_EQ(deck->hotCues[11].load(), len - 1000);
    EXPECT_EQ(deck->selectedHotCue.load(), 7);
    EXPECT_EQ(deck->savedLoops[4][1].load(), 50999);
    EXPECT_EQ(deck->forcedTempo.load(), -2.0f);
    deck->CloseSource();

    ASSERT_EQ(db.fromDeck.size(), 1u);
    const MvTrackDetails& back = db.fromDeck[0];
    EXPECT_EQ(back.id, 77);
    EXPECT_TRUE(back.tags[kTagTitle] == MvString("Title"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(back.cues[i], stored.cues[i]);
    EXPECT_EQ(back.cue_in, stored.cue_in);
    EXPECT_EQ(back.cue_out, stored.cue_out);
    EXPECT_TRUE(back.cue_in_user);
    EXPECT_TRUE(back.cue_out_user);
    EXPECT_EQ(back.currentcue, 7);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(back.loops[i].start, stored.loops[i].start);
        EXPECT_EQ(back.loops[i].end, stored.loops[i].end);
    }
    EXPECT_EQ(back.suggested_bpm, -2.0f);
    EXPECT_EQ(back.eql, 0.25f);
    EXPECT_EQ(back.eqm, -0.5f);
    EXPECT_EQ(back.eqh, 0.75f);
    EXPECT_EQ(back.pgain, -3.5f);
    EXPECT_TRUE(back.pgainValid);
}

TEST(DeckDetails, StoredValuesOutsideTheTrackOrNotFiniteAreDropped) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    const int len = 20 * kSecond;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MvTrackDetails stored;
    stored.tags[kTagFileName] = MvString("/music/a.wav");
    stored.cues[0] = len + 5;  // beyond the end
    stored.cues[1] = -40;
    stored.cues[2] = 3000;
    stored.cue_in = len * 2;
    stored.cue_out = len * 2;
    stored.currentcue = 99;
    stored.loops[0] = {5000, 4000};     // ends before it starts
    stored.loops[1] = {5000, len + 1};  // ends beyond the track
    stored.loops[2] = {-1, 4000};
    stored.loops[3] = {100, 200};
    stored.suggested_bpm = nan;
    stored.eql = nan;
    stored.eqh = std::numeric_limits<float>::infinity();
    stored.pgain = nan;
    stored.pgainValid = true;
    db.add(stored);

    auto deck = makeDeck(len);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    ASSERT_TRUE(deck->OpenSource());
    EXPECT_EQ(deck->hotCues[0].load(), 0);
    EXPECT_EQ(deck->hotCues[1].load(), 0);
    EXPECT_EQ(deck->hotCues[2].load(), 3000);
    EXPECT_EQ(deck->hotCues[10].load(), 0);
    EXPECT_EQ(deck->hotCues[11].load(), len);
    EXPECT_EQ(deck->selectedHotCue.load(), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(deck->savedLoops[i][0].load(), -1) << i;
        EXPECT_EQ(deck->savedLoops[i][1].load(), -1) << i;
    }
    EXPECT_EQ(deck->savedLoops[3][0].load(), 100);
    EXPECT_EQ(deck->forcedTempo.load(), -1.0f);
    float l, m, h, g;
    deck->GetSongEq(&l, &m, &h, &g);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(g, 0.0f);
}

TEST(DeckDetails, SeeksOfAStreamedTrackAreReportedInMillisecondsOnlyWhilePlaying) {
    FakeBrightCrate client;
    ClientInstall install(&client);
    auto deck = makeDeck(60 * kSecond);
    loadAt(*deck, 2.0 * kSecond);
    std::istringstream s("x");
    deck->stream = &s;
    deck->streamTrack = true;

    deck->JumpTo(441000.0);  // paused: not reported
    deck->ReportPlayEvents();
    EXPECT_TRUE(client.events.empty());

    deck->PlayPause(1);
    deck->position = 1000.0;
    deck->JumpTo(22050.0);
    deck->position = 22050.0;
    deck->JumpTo(66.0);
    deck->PlayPause(0);
    deck->ReportPlayEvents();
    // Milliseconds are rint(frames / 44.1).
    struct Expect {
        int type, ms, seekMs;
    };
    const Expect expected[] = {
        {CSoundSource::kEventPlay, 2000, -1},  // 88200 frames
        {CSoundSource::kEventSeek, 23, 500},   // 1000 frames = 22.68 ms; 22050 = 500 ms
        {CSoundSource::kEventSeek, 500, 1},    // 66 frames = 1.497 ms
        {CSoundSource::kEventPause, 500, -1},
    };
    ASSERT_EQ(client.events.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(client.events[i].deck, 0) << i;
        EXPECT_EQ(client.events[i].type, expected[i].type) << i;
        EXPECT_EQ(client.events[i].positionMs, expected[i].ms) << i;
        EXPECT_EQ(client.events[i].seekMs, expected[i].seekMs) << i;
    }

    // The eject goes straight to the client when the track closes.
    deck->position = 441.0 * 1000;
    deck->CloseSource();
    ASSERT_EQ(client.events.size(), 5u);
    EXPECT_EQ(client.events[4].type, CSoundSource::kEventEject);
    EXPECT_EQ(client.events[4].positionMs, 10000);
    EXPECT_EQ(client.events[4].deck, 0);
    deck->stream = nullptr;
}

TEST(DeckDetails, ForcedTempoClearsTheBeatMarksAndTheNextAnalysisBringsNewOnes) {
    LogCapture log;
    FakeDatabase db;
    DatabaseInstall install(&db);
    MarkingAnalyser* analyser = nullptr;
    CSoundSourceServices s = syncServices(nullptr, 20 * kSecond);
    s.makeAnalyser = [&analyser](bool) -> MvAudioDetection* { return analyser = new MarkingAnalyser(); };
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck"), s);
    loadAt(*deck, 100000.0);
    ASSERT_NE(analyser, nullptr);
    const int marks = countMarks(*deck);
    ASSERT_GT(marks, 30);
    ASSERT_EQ(deck->GetBPM(), 120.0f);
    ASSERT_EQ(analyser->hints, (std::vector<int>{-1}));

    deck->inferredBeatPoint = 1210;
    deck->SetForceLockBPM(128.0f);
    EXPECT_TRUE(log.contains("CSoundSource::SetForceLockBPM -- value=128.000000"));
    EXPECT_EQ(deck->inferredBeatPoint.load(), -1);
    EXPECT_EQ(deck->forcedTempo.load(), 128.0f);
    EXPECT_EQ(countMarks(*deck), 0);      // at once
    EXPECT_EQ(deck->GetBPM(), 0.0f);      // the blocks lost their tempo
    EXPECT_TRUE(deck->envelopeReady.load());
    EXPECT_FALSE(deck->tempoKnown.load());
    EXPECT_EQ(analyser->prepares.load(), 0);  // told on the decoder worker

    // The next decoder pass analyses again with the forced tempo as the hint.
    deck->DecoderThread();
    EXPECT_EQ(analyser->prepares.load(), 1);
    EXPECT_EQ(analyser->hints, (std::vector<int>{-1, 128}));
    EXPECT_EQ(countMarks(*deck), marks);
    EXPECT_EQ(deck->GetBPM(), 120.0f);
    EXPECT_TRUE(deck->tempoKnown.load());
    EXPECT_EQ(deck->currentDetails.suggested_bpm, 128.0f);
    deck->CloseSource();
    ASSERT_EQ(db.fromDeck.size(), 0u);  // the track is not in the database

    // Values the shell would never send are refused.
    deck->SetForceLockBPM(128.0f);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f,
                      -4.0f, 5000.0f}) {
        deck->SetForceLockBPM(bad);
        EXPECT_EQ(deck->forcedTempo.load(), 128.0f);
    }
    EXPECT_TRUE(log.contains("error: SetForceLockBPM: tempo"));
    deck->SetForceLockBPM(-3.0f);
    EXPECT_EQ(deck->forcedTempo.load(), -3.0f);
}

TEST(DeckDetails, ForcedTempoDuringAnAnalysisMakesItsResultsVoid) {
    MarkingAnalyser* analyser = nullptr;
    Gate gate;
    CSoundSourceServices s = syncServices(nullptr, 20 * kSecond);
    s.makeAnalyser = [&](bool) -> MvAudioDetection* {
        analyser = new MarkingAnalyser();
        return analyser;
    };
    auto deck = std::make_unique<CSoundSource>(0, MvString("Deck"), s);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    analyser->gate = &gate;
    // The pass decodes the track and runs the analysis, which waits in finish.
    std::thread pass([&] { deck->DecoderThread(); });
    while (!gate.reached) std::this_thread::yield();
    deck->SetForceLockBPM(100.0f);
    gate.open();
    pass.join();
    EXPECT_FALSE(deck->tempoKnown.load());
    EXPECT_EQ(countMarks(*deck), 0);
    EXPECT_EQ(deck->GetBPM(), 0.0f);
    EXPECT_TRUE(deck->envelopeReady.load());

    deck->DecoderThread();
    EXPECT_TRUE(deck->tempoKnown.load());
    EXPECT_EQ(analyser->hints, (std::vector<int>{-1, 100}));
    EXPECT_GT(countMarks(*deck), 30);
    EXPECT_EQ(deck->GetBPM(), 120.0f);
}

TEST(DeckScratch, LoadDuringATouchScratchLeavesTheNewTrackFreeToScratch) {
    auto deck = makeDeck();
    loadAt(*deck, 100000.0);
    deck->Jog(10, 4, 0, 0, 88);
    ASSERT_EQ(deck->touchScratch.load(), 1);
    loadAt(*deck, 1000.0, "/music/b.wav");
    EXPECT_EQ(deck->touchScratch.load(), 0);
    EXPECT_EQ(deck->IsPlaying(), 0);
    deck->ScratchStart(100, 0);
    EXPECT_EQ(deck->scratching.load(), 1);
    deck->ScratchEnd();
    EXPECT_EQ(deck->IsPlaying(), 0);
}

TEST(DeckScratch, ThrowWhilePlayingGlidesBackToTheNominalSpeed) {
    auto deck = loadedDeck(60 * kSecond);
    deck->PlayPause(1);
    deck->SetPosition(300000.0);
    renderFrames(*deck, 10);
    deck->ScratchStart(1000, 0);
    renderFrames(*deck, 10);
    // The last move leaves the finger 20 units on, 4500 frames ahead: speed 2.
    const int finger = deck->scratchStartFrame.load() + 20 * 31;
    deck->position = finger - 4500.0;
    deck->ScratchMove(980);
    ASSERT_DOUBLE_EQ(deck->targetSpeed.load(), 2.0);
    renderFrames(*deck, 2100);  // the render ramps up to it
    ASSERT_EQ(deck->currentSpeed.load(), 2.0);

    deck->ScratchEnd();
    EXPECT_EQ(deck->momentum.load(), 1);
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_DOUBLE_EQ(deck->targetSpeed.load(), 1.0);
    // Half-way back after 75000 ln 2 frames (about 1.2 s) ...
    renderFrames(*deck, 51986, 4410);
    EXPECT_NEAR(deck->currentSpeed.load(), 1.5, 0.001);
    // ... and within 0.01 after 75000 ln 100 frames (about 7.8 s), where it lands.
    renderFrames(*deck, 345386 - 51986 - 100, 4410);
    EXPECT_EQ(deck->momentum.load(), 1);
    EXPECT_GT(deck->currentSpeed.load(), 1.01);
    renderFrames(*deck, 200, 1);
    EXPECT_EQ(deck->momentum.load(), 0);
    EXPECT_EQ(deck->currentSpeed.load(), 1.0);
}
