// The deck's cues, hot cues and loops: beat loops snapped to the waveform's beat
// marks, loop in/out to the power of two above the measured length, resizing and
// moving a running loop, reloop, saved loops, hot cues and their block pins, the CUE
// button and the automatic cue points. Tracks play at 120 BPM: a beat is 22050 frames.
#include "audio/CSoundSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/DeckRenderSupport.h"

using namespace decktest;

namespace {

constexpr int kBeat = 22050;

// Puts one beat mark into the analysed envelope at the given point.
void markBeat(CSoundSource& deck, int point) {
    CSoundSource::TWaveform* wf = deck.waveform.load();
    deck.BeginEnvelopeWrite();
    for (int i = 0; i <= wf->pointCount; ++i) wf->envelope[i] = 0.1f;
    wf->envelope[point] = 55.2f;
    deck.EndEnvelopeWrite();
}

}  // namespace

TEST(DeckLoops, BeatLoopSnapsToTheBeatMarkOfTheLastBeat) {
    auto deck = loadedDeck(20 * kSecondFrames);
    ASSERT_EQ(deck->GetBeatLength(), 22050.0f);
    markBeat(*deck, 995);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, true));
    EXPECT_EQ(deck->loopStart.load(), 99500);
    EXPECT_EQ(deck->loopEnd.load(), 99500 + 22050 - 1);
    EXPECT_EQ(deck->GetLoopLength(), 22050);
    EXPECT_EQ(deck->pendingLoopEnd.load(), 121549);
    EXPECT_EQ(deck->GetLoopBeats(), 64);
    EXPECT_TRUE(deck->displayRefresh.load());

    // Shorter loops and loops without snap start at the position.
    auto other = loadedDeck(20 * kSecondFrames);
    markBeat(*other, 995);
    other->position = 100000.0;
    ASSERT_TRUE(other->SetBeatLoop(32, true));
    EXPECT_EQ(other->loopStart.load(), 100000);
    EXPECT_EQ(other->loopEnd.load(), 100000 + 11025 - 1);

    // A new size for the running loop waits in the pending loop; the same size again
    // ends it after the pass.
    ASSERT_TRUE(deck->SetBeatLoop(128, true));
    EXPECT_EQ(deck->loopEnd.load(), 121549);
    EXPECT_EQ(deck->pendingLoopStart.load(), 99500);
    EXPECT_EQ(deck->pendingLoopEnd.load(), 99500 + 2 * kBeat - 1);
    EXPECT_EQ(deck->pendingLoopChange.load(), 1);
    deck->PlayPause(1);
    renderFrames(*deck, 100);  // a one-beat loop changes at once
    EXPECT_EQ(deck->loopEnd.load(), 99500 + 2 * kBeat - 1);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);
    ASSERT_TRUE(deck->SetBeatLoop(128, true));
    EXPECT_EQ(deck->exitAfterPass.load(), 1);
    EXPECT_EQ(deck->lastLoopLength.load(), 2 * kBeat);
    renderFrames(*deck, 10);
    EXPECT_EQ(deck->loopActive.load(), 0);
}

TEST(DeckLoops, LoopThatWouldPassTheEndOfTheTrackIsRefused) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->position = len - 1000.0;
    EXPECT_FALSE(deck->SetBeatLoop(64, false));
    EXPECT_EQ(deck->loopActive.load(), 0);
    EXPECT_EQ(deck->pendingLoopEnd.load(), 0);
    // One that ends on the frame before the last is taken.
    deck->position = len - kBeat - 0.5;
    EXPECT_TRUE(deck->SetBeatLoop(64, false));
    EXPECT_EQ(deck->loopEnd.load(), len - 2);
    // Nothing while a load is pending.
    deck->ExitLoop(true);
    deck->loadRequest = 1;
    EXPECT_FALSE(deck->SetBeatLoop(64, false));
    EXPECT_FALSE(deck->LoopInOut());
    EXPECT_EQ(deck->GetBeatLength(), 0.0f);
    deck->loadRequest = 0;
}

TEST(DeckLoops, LoopInOutTakesThePowerOfTwoAboveTheMeasuredLength) {
    struct Case {
        double beats;
        int expectedBeats;
    };
    for (const Case& c : {Case{3.9, 4}, Case{4.0, 8}, Case{2.0, 2}, Case{1.0, 2}, Case{0.3, 0}}) {
        SCOPED_TRACE(c.beats);
        auto deck = loadedDeck(40 * kSecondFrames);
        deck->position = 50000.0;  // no beat marks: the loop starts at the position
        ASSERT_TRUE(deck->LoopInOut());
        EXPECT_EQ(deck->loopInSet.load(), 1);
        EXPECT_EQ(deck->loopActive.load(), 0);
        deck->position = 50000.0 + c.beats * kBeat;
        ASSERT_TRUE(deck->LoopInOut());
        EXPECT_EQ(deck->loopInSet.load(), 0);
        EXPECT_EQ(deck->loopStart.load(), 50000);
        if (c.expectedBeats > 0)
            EXPECT_EQ(deck->GetLoopLength(), c.expectedBeats * kBeat);
        else
            EXPECT_EQ(deck->GetLoopLength(), kBeat / 2);  // 0.3 beats: 4.3 sixteenths -> 8
    }
    // A third press halves the running loop.
    auto deck = loadedDeck(40 * kSecondFrames);
    deck->position = 50000.0;
    deck->LoopInOut();
    deck->position = 50000.0 + 3.9 * kBeat;
    deck->LoopInOut();
    deck->position = 60000.0;  // paused inside the halved loop: at once
    ASSERT_TRUE(deck->LoopInOut());
    EXPECT_EQ(deck->GetLoopLength(), 2 * kBeat);
}

TEST(DeckLoops, LoopInPointIsDroppedThirtyTwoBeatsAway) {
    auto deck = loadedDeck(60 * kSecondFrames);
    deck->position = 10000.0;
    ASSERT_TRUE(deck->LoopInOut());
    deck->PlayPause(1);
    renderFrames(*deck, 32 * kBeat - 10, 4410);
    EXPECT_EQ(deck->loopInSet.load(), 1);
    renderFrames(*deck, 20, 20);
    EXPECT_EQ(deck->loopInSet.load(), 0);
    EXPECT_EQ(deck->loopActive.load(), 0);
}

TEST(DeckLoops, ResizeLoopRefusesLessThanASixteenthAndThePastTheEnd) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(4, false));  // a sixteenth: 1378 frames
    const int sixteenth = deck->GetLoopLength();
    EXPECT_EQ(sixteenth, 1378);
    EXPECT_FALSE(deck->ResizeLoop(-(sixteenth / 2)));
    EXPECT_FALSE(deck->ResizeLoop(-sixteenth + 1));  // one frame long
    EXPECT_FALSE(deck->ResizeLoop(len));
    EXPECT_EQ(deck->loopEnd.load(), 100000 + sixteenth - 1);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);

    // Paused with the position inside the new loop: taken over at once.
    deck->position = 100500.0;
    ASSERT_TRUE(deck->ResizeLoop(sixteenth));
    EXPECT_EQ(deck->loopEnd.load(), 100000 + 2 * sixteenth - 1);
    EXPECT_EQ(deck->GetLoopLength(), 2 * sixteenth);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);
    // Playing: the change waits for the render, and no second change meanwhile.
    deck->PlayPause(1);
    ASSERT_TRUE(deck->ResizeLoop(sixteenth));
    EXPECT_EQ(deck->pendingLoopChange.load(), 1);
    EXPECT_FALSE(deck->ResizeLoop(sixteenth));
    EXPECT_FALSE(deck->MoveLoop(100));
    renderFrames(*deck, 4 * sixteenth);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);
    EXPECT_EQ(deck->GetLoopLength(), 3 * sixteenth);
}

TEST(DeckLoops, MoveLoopShiftsBothEndsAndTheRenderFollowsSeamlessly) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));  // 100000 .. 122049
    EXPECT_FALSE(deck->MoveLoop(-100001));
    EXPECT_FALSE(deck->MoveLoop(len - 122049));
    deck->position = 110000.0;
    ASSERT_TRUE(deck->MoveLoop(-5000));  // paused inside the moved loop: at once
    EXPECT_EQ(deck->loopStart.load(), 95000);
    EXPECT_EQ(deck->loopEnd.load(), 117049);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);

    // Playing, a move by a whole loop is taken over where the old loop ends, and the
    // play head runs on into the new one.
    deck->PlayPause(1);
    deck->SetPosition(117000.0);
    renderFrames(*deck, 10);
    ASSERT_TRUE(deck->MoveLoop(kBeat));
    EXPECT_EQ(deck->pendingLoopChange.load(), 1);
    const std::vector<float> out = renderFrames(*deck, 200, 50);
    for (int k = 0; k < 200; ++k) ASSERT_FLOAT_EQ(out[2 * k], leftOf(117010 + k)) << k;
    EXPECT_EQ(deck->loopStart.load(), 117050);
    EXPECT_EQ(deck->loopEnd.load(), 139099);
    EXPECT_EQ(deck->pendingLoopChange.load(), 0);
}

TEST(DeckLoops, ReloopBringsBackTheLastLoopWithoutMovingThePosition) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->Reloop();  // no last loop
    EXPECT_EQ(deck->loopActive.load(), 0);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));
    deck->PlayPause(1);
    deck->Stop();  // keeps the loop for reloop
    EXPECT_EQ(deck->loopActive.load(), 0);
    renderFrames(*deck, 16);
    deck->position = 5000.0;
    deck->Reloop();
    EXPECT_EQ(deck->loopActive.load(), 1);
    EXPECT_EQ(deck->loopStart.load(), 100000);
    EXPECT_EQ(deck->loopEnd.load(), 122049);
    EXPECT_EQ(deck->passCount.load(), 0);
    EXPECT_DOUBLE_EQ(deck->position.load(), 5000.0);

    // A last loop shorter than 44 frames is not brought back; nor anything while loading.
    deck->ExitLoop(true);
    deck->lastLoopStart = 1000;
    deck->lastLoopEnd = 1042;
    deck->lastLoopLength = 43;
    deck->Reloop();
    EXPECT_EQ(deck->loopActive.load(), 0);
    deck->lastLoopLength = 44;
    deck->loadRequest = 1;
    deck->Reloop();
    EXPECT_EQ(deck->loopActive.load(), 0);
    deck->loadRequest = 0;
    deck->Reloop();
    EXPECT_EQ(deck->loopActive.load(), 1);
}

TEST(DeckLoops, ExitLoopAfterThePassDoesNotEndTheNextLoop) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(16, false));
    deck->PlayPause(1);
    renderFrames(*deck, 6000);  // pass 1
    deck->ExitLoop(false);      // ends after pass 4 ...
    deck->ExitLoop(true);       // ... or now
    EXPECT_EQ(deck->loopActive.load(), 0);
    ASSERT_TRUE(deck->SetBeatLoop(16, false));
    renderFrames(*deck, 100);
    EXPECT_EQ(deck->loopActive.load(), 1);
}

TEST(DeckLoops, SavedLoopsAreRecalledLeftAndStored) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    deck->SetSavedLoop(-1, 1, 2);
    deck->SetSavedLoop(5, 1, 2);
    EXPECT_EQ(deck->GetSavedLoopStart(-1), -1);
    EXPECT_EQ(deck->GetSavedLoopStart(5), -1);
    for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(deck->GetSavedLoopStart(slot), -1);

    deck->SetSavedLoop(2, 200000, 222049);
    EXPECT_EQ(deck->GetSavedLoopStart(2), 200000);
    deck->RecallSavedLoop(2);
    EXPECT_EQ(deck->loopActive.load(), 1);
    EXPECT_EQ(deck->loopStart.load(), 200000);
    EXPECT_EQ(deck->GetLoopLength(), 22050);
    EXPECT_EQ(deck->IsPlaying(), 1);
    deck->RecallSavedLoop(2);  // the running loop: leave it
    EXPECT_EQ(deck->exitAfterPass.load(), 1);
    renderFrames(*deck, 10);
    EXPECT_EQ(deck->loopActive.load(), 0);

    // An empty slot takes the running loop.
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));
    deck->RecallSavedLoop(4);
    EXPECT_EQ(deck->GetSavedLoopStart(4), 100000);
    EXPECT_EQ(deck->savedLoops[4][1].load(), 122049);
    // A stored loop that does not fit the track is not started.
    deck->ExitLoop(true);
    deck->SetSavedLoop(0, 5000, 4000);
    deck->SetSavedLoop(1, 5000, len + 10);
    deck->RecallSavedLoop(0);
    deck->RecallSavedLoop(1);
    EXPECT_EQ(deck->loopActive.load(), 0);
}

TEST(DeckLoops, BeatCountsArePowersOfTwoAndNothingBelowASixtyFourth) {
    // The fast logarithm is exact at powers of two (loop in/out rounds halves by it).
    for (int e = -20; e <= 30; ++e) ASSERT_EQ(CSoundSource::FastLog2(std::ldexp(1.0f, e)), float(e)) << e;
    EXPECT_NEAR(CSoundSource::FastLog2(3.0f), std::log2(3.0f), 0.01f);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(22050, 22050), 64);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(5512, 22050), 16);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(3 * 22050, 22050), 256);  // 192 -> 2^8 by the fast log
    EXPECT_EQ(CSoundSource::LoopBeatsOf(345, 22050), 1);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(100, 22050), 0);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(1, 22050), 0);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(0, 22050), 0);
    EXPECT_EQ(CSoundSource::LoopBeatsOf(22050, 0), 0);
    auto deck = loadedDeck(20 * kSecondFrames);
    EXPECT_EQ(deck->FramesToLoopBeats(1, true), 0);
    EXPECT_EQ(deck->FramesToLoopBeats(3 * 22050, false), 192);
    EXPECT_EQ(deck->FramesToLoopBeats(11025, false), 32);
    EXPECT_EQ(deck->GetLoopBeats(), 0);
    EXPECT_TRUE(deck->IsQuantumBoundary());
}

TEST(DeckCues, HotCueIndexesAreCheckedAtBothEnds) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->SelectHotCue(3);
    deck->SelectHotCue(-1);
    deck->SelectHotCue(12);
    EXPECT_EQ(deck->GetSelectedHotCue(), 3);
    deck->SetHotCue(5000, 12);
    deck->SetHotCue(5000, -2);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(deck->GetHotCue(i), 0) << i;
    deck->SetHotCue(7000, -1);
    EXPECT_EQ(deck->GetHotCue(3), 7000);
    EXPECT_EQ(deck->GetHotCue(-1), 7000);
    EXPECT_EQ(deck->GetHotCue(12), 0);
    EXPECT_EQ(deck->GetHotCue(-5), 0);
    deck->ClearHotCue();
    EXPECT_EQ(deck->GetHotCue(3), 0);
}

TEST(DeckCues, HotCuesPinTheirBlocksAndTheFloorsStay) {
    auto deck = loadedDeck(20 * kSecondFrames);  // blocks 0 .. 19; 0, 18 and 19 hold a pin
    auto pins = [&](int block) { return deck->blocks[block].load()->pinCount.load(); };
    EXPECT_EQ(pins(0), 1);
    EXPECT_EQ(pins(5), 0);
    deck->SetHotCue(5 * kSecondFrames + 10, 0);
    EXPECT_EQ(pins(4), 1);
    EXPECT_EQ(pins(5), 1);
    EXPECT_EQ(pins(6), 1);
    deck->SetHotCue(5 * kSecondFrames + 20, 1);
    EXPECT_EQ(pins(5), 2);
    deck->SetHotCue(100, 0);  // hot cue 1 moves to block 0
    EXPECT_EQ(pins(4), 1);
    EXPECT_EQ(pins(5), 1);
    EXPECT_EQ(pins(0), 2);
    EXPECT_EQ(pins(1), 1);
    deck->SelectHotCue(0);
    deck->ClearHotCue();
    EXPECT_EQ(pins(0), 1);
    deck->UnpinBlock(0);
    deck->UnpinBlock(19);
    deck->UnpinBlock(7);
    EXPECT_EQ(pins(0), 1);
    EXPECT_EQ(pins(19), 1);
    EXPECT_EQ(pins(7), 0);
    deck->UnpinBlock(-1);
    deck->UnpinBlock(20);
    deck->PinBlocksAround(0);
    EXPECT_EQ(pins(1), 0);
}

TEST(DeckCues, CueInAndOutAndTheirUserFlags) {
    const int len = 20 * kSecondFrames;
    auto deck = loadedDeck(len);
    EXPECT_EQ(deck->GetCueOut(), len);
    deck->SetHotCue(1000, CSoundSource::kCueInIndex);
    deck->SetHotCue(len - 1000, CSoundSource::kCueOutIndex);
    EXPECT_EQ(deck->GetCueIn(), 1000);
    EXPECT_EQ(deck->GetCueOut(), len - 1000);
    deck->SetHotCue(len / 2 + 1, CSoundSource::kCueInIndex);  // in the second half: none
    deck->SetHotCue(len / 2, CSoundSource::kCueOutIndex);     // not above the half: the end
    EXPECT_EQ(deck->GetCueIn(), 0);
    EXPECT_EQ(deck->GetCueOut(), len);

    // With valid details the user flags follow the two points.
    deck->detailsValid = true;
    deck->SetHotCue(1000, CSoundSource::kCueInIndex);
    EXPECT_TRUE(deck->currentDetails.cue_in_user);
    deck->SelectHotCue(CSoundSource::kCueInIndex);
    deck->ClearHotCue();
    EXPECT_FALSE(deck->currentDetails.cue_in_user);
    deck->SetHotCue(len - 5, CSoundSource::kCueOutIndex);
    EXPECT_TRUE(deck->currentDetails.cue_out_user);
}

TEST(DeckCues, CueButtonSetsACuePointAfterAScratchWhilePaused) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->position = 12345.75;
    EXPECT_FALSE(deck->CanSetCue());
    deck->movedByScratch = 1;
    EXPECT_TRUE(deck->CanSetCue());
    deck->CuePress();
    EXPECT_EQ(deck->GetHotCue(-1), 12345);
    EXPECT_EQ(deck->movedByScratch.load(), 0);
    EXPECT_EQ(deck->cueReturnPending.load(), 0);
    // Paused elsewhere without a scratch: back to the cue.
    deck->position = 20000.0;
    deck->CuePress();
    EXPECT_EQ(deck->cueReturnPending.load(), 1);
    renderFrames(*deck, 64);
    EXPECT_DOUBLE_EQ(deck->position.load(), 12345.0);
    // A scratch while paused marks the deck as moved by the scratch.
    deck->scratching = 1;
    deck->wasPlaying = 0;
    renderFrames(*deck, 64);
    EXPECT_EQ(deck->movedByScratch.load(), 1);
    deck->scratching = 0;
    deck->SetCuePoint();
    EXPECT_EQ(deck->movedByScratch.load(), 0);
}

TEST(DeckCues, PlayFromCueEndsTheLoopAndPlaysFromTheCue) {
    auto deck = loadedDeck(20 * kSecondFrames);
    deck->SetHotCue(30000, 4);
    deck->SelectHotCue(4);
    deck->position = 100000.0;
    ASSERT_TRUE(deck->SetBeatLoop(64, false));
    deck->PlayFromCue();
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->loopActive.load(), 0);
    EXPECT_EQ(deck->lastLoopStart.load(), 100000);
    const std::vector<float> out = renderFrames(*deck, 100);
    EXPECT_FLOAT_EQ(out[0], leftOf(30000));
}

TEST(DeckCues, AutomaticCuePointsComeFromTheAnalysedCurve) {
    auto deck = loadedDeck(70 * kSecondFrames);
    CSoundSource::TWaveform* wf = deck->waveform.load();
    const int n = wf->pointCount;
    for (int i = 0; i <= n; ++i) wf->curveA[i] = 0.01f;  // -40 dB
    wf->curveA[1200] = 1.0f;                               // 0 dB
    wf->curveA[1300] = 1.0f;
    wf->curveA[n - 500] = 0.3f;  // -10.5 dB: above the cue-out level of -12 dB
    deck->DetectAutoCue(false, -10.0f, -12.0f);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueInIndex].load(), 120000);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueOutIndex].load(), (n - 500) * 100);

    // Soft detection reads the envelope with its -48 dB levels; beat marks are
    // stripped first (55.3 is a level of 0.3).
    deck->BeginEnvelopeWrite();
    for (int i = 0; i <= n; ++i) wf->envelope[i] = 0.001f;  // -60 dB
    wf->envelope[700] = 55.3f;
    deck->EndEnvelopeWrite();
    deck->DetectAutoCue(true, -48.0f, -48.0f);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueInIndex].load(), 70000);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueOutIndex].load(), (n - 1) * 100);

    // Points the user set are kept.
    deck->detailsValid = true;
    deck->SetHotCue(4000, CSoundSource::kCueInIndex);
    deck->DetectAutoCue(false, -10.0f, -12.0f);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueInIndex].load(), 4000);

    // A track under a minute gets none.
    auto shortDeck = loadedDeck(59 * kSecondFrames);
    shortDeck->waveform.load()->curveA[100] = 1.0f;
    shortDeck->DetectAutoCue(false, -10.0f, -12.0f);
    EXPECT_EQ(shortDeck->hotCues[CSoundSource::kCueInIndex].load(), 0);
    EXPECT_EQ(shortDeck->hotCues[CSoundSource::kCueOutIndex].load(), 59 * kSecondFrames);
}

// Each cue releases only the pins it took: cues read from the database took none, a
// cue the auto cue overwrites gives its pins back, and a block decoded again carries
// the pins of the cues around it.
TEST(DeckCues, EachCueReleasesOnlyThePinsItTook) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.tags[kTagFileName] = MvString("/music/synthetic.wav");
    stored.cues[0] = 5 * kSecondFrames + 10;  // blocks 4, 5, 6
    stored.cues[2] = 5 * kSecondFrames + 30;
    db.add(stored);
    auto deck = loadedDeck(70 * kSecondFrames);
    auto pins = [&](int block) { return deck->blocks[block].load()->pinCount.load(); };
    ASSERT_EQ(deck->GetHotCue(0), 5 * kSecondFrames + 10);
    EXPECT_EQ(pins(5), 0);  // stored cues hold no pin

    deck->SetHotCue(5 * kSecondFrames + 20, 1);  // the user's cue pins 4, 5, 6
    EXPECT_EQ(pins(5), 1);
    deck->SetHotCue(12 * kSecondFrames, 0);  // a stored cue moves
    EXPECT_EQ(pins(4), 1);
    EXPECT_EQ(pins(5), 1);
    EXPECT_EQ(pins(6), 1);
    EXPECT_EQ(pins(12), 1);
    deck->SelectHotCue(2);
    deck->ClearHotCue();  // a stored cue is cleared
    EXPECT_EQ(pins(5), 1);

    // A block freed and decoded again keeps the pins of the cues around it, so that
    // clearing the cue later leaves the other cue's pin.
    deck->SetHotCue(5 * kSecondFrames + 40, 3);
    EXPECT_EQ(pins(5), 2);
    deck->FreeBlock(5, true);
    deck->FlushRetiredBlocks();
    ASSERT_TRUE(deck->DecodeBlock(5));
    EXPECT_EQ(pins(5), 2);
    deck->SelectHotCue(3);
    deck->ClearHotCue();
    EXPECT_EQ(pins(5), 1);

    // The auto cue overwrites the cue points (not set by the user here: the record
    // does not say so) and gives their pins back.
    deck->SetHotCue(30 * kSecondFrames, CSoundSource::kCueInIndex);
    deck->SetHotCue(60 * kSecondFrames, CSoundSource::kCueOutIndex);
    ASSERT_EQ(pins(30), 1);
    ASSERT_EQ(pins(60), 1);
    {
        MvLockExclusive lock(&deck->detailsLock);
        deck->currentDetails.cue_in_user = false;
        deck->currentDetails.cue_out_user = false;
    }
    deck->DetectAutoCue(false, -10.0f, -12.0f);
    EXPECT_NE(deck->GetHotCue(CSoundSource::kCueInIndex), 30 * kSecondFrames);
    EXPECT_NE(deck->GetHotCue(CSoundSource::kCueOutIndex), 60 * kSecondFrames);
    for (int b : {29, 30, 31, 59, 60, 61}) EXPECT_EQ(pins(b), 0) << b;
    EXPECT_EQ(pins(5), 1);  // the user's cue 1 still holds its pin
}
