// The deck player: block store, loading, transport, markers, analysis results, the
// streamed load and the stretch worker, with the workers' bodies run by the tests.
#include "audio/CSoundSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "analysis/MvKeyIndex.h"
#include "analysis/TempoTestAudio.h"
#include "audio/AudioTestUtil.h"
#include "audio/DeckRenderSupport.h"
#include "audio/DeckTestSupport.h"
#include "support/TestSupport.h"

using namespace decktest;

namespace {

constexpr int kSecond = 44100;

std::unique_ptr<CSoundSource> makeDeck(FakeSelector** selector, int frames, bool realAnalyser = false) {
    return std::make_unique<CSoundSource>(0, MvString("Deck 1"), syncServices(selector, frames, realAnalyser));
}

// A load as the program does it: the request, then one decoder pass.
void loadNow(CSoundSource& deck, const char* path, const MvTrackDetails* details = nullptr) {
    ASSERT_TRUE(deck.LoadSong(MvString(path), false, details));
    deck.DecoderThread();
}

// Waits up to 20 s for a condition.
template <typename F>
bool waitFor(F condition) {
    for (int i = 0; i < 4000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A 70-second track at 120 BPM (drums, bass and A minor - F - C - G chords), made once.
const std::string& seventySecondTrack() {
    static TempDir dir;
    static std::string path = [] {
        std::string p = dir.file("seventy.wav");
        writeWav(p, tempotest::makeTrack(tempotest::Pattern::Full, 120, 70));
        return p;
    }();
    return path;
}

}  // namespace

TEST(SoundSource, BlocksOfOneSecondTheLastOnePartial) {
    struct Case {
        int frames, blocks, lastBlockFrames;
    };
    const Case cases[] = {
        {kSecond * 60, 60, kSecond},
        {kSecond * 60 + 1, 61, 1},
        {kSecond, 1, kSecond},
        {300, 1, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        FakeSelector* selector = nullptr;
        auto deck = makeDeck(&selector, c.frames);
        loadNow(*deck, "/music/a.wav");
        EXPECT_EQ(deck->blockCount.load(), c.blocks);
        EXPECT_EQ(deck->GetLength(), c.frames);
        EXPECT_EQ(deck->GetDecodedPercent(), 100);
        const CSoundSource::TBlock* last = deck->blocks[c.blocks - 1].load();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->framesDecoded, c.lastBlockFrames);
        const long long lastFrame = static_cast<long long>(c.frames) - 1;
        const int o = int(lastFrame % kSecond) * 2;
        EXPECT_EQ(last->samples[o], fakeLeft(lastFrame));
        // Past the track's end the block is silent.
        if (c.lastBlockFrames < kSecond) {
            EXPECT_EQ(last->samples[o + 2], 0);
            EXPECT_EQ(last->samples[2 * kSecond - 1], 0);
        }
        EXPECT_EQ(deck->blocks[c.blocks].load(), nullptr);
    }
}

TEST(SoundSource, TracksUpToThirtyMinutesKeepEveryBlock) {
    struct Case {
        int frames;
        bool keepAll;
        int statusAfterOpen;
    };
    const Case cases[] = {{79380000, true, CSoundSource::kLoadOpened}, {79380001, false, CSoundSource::kLoadReady}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        FakeSelector* selector = nullptr;
        auto deck = makeDeck(&selector, c.frames);
        ASSERT_TRUE(deck->LoadSong(MvString("/music/long.wav"), false, nullptr));
        EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadLoading);
        ASSERT_TRUE(deck->OpenSource());
        EXPECT_EQ(deck->keepAllBlocks.load(), c.keepAll);
        EXPECT_EQ(deck->TakeLoadStatus(), c.statusAfterOpen);
        EXPECT_EQ(deck->blockCount.load(), 1800 + (c.keepAll ? 0 : 1));

        // A block away from the play head stays only in keep-all mode; the pinned
        // first block always stays.
        ASSERT_TRUE(deck->DecodeBlock(500));
        deck->FreeBlock(500);
        deck->FreeBlock(0);
        deck->FlushRetiredBlocks();
        EXPECT_EQ(deck->blocks[500].load() != nullptr, c.keepAll);
        EXPECT_EQ(deck->decodedFlags[500].load() != 0, c.keepAll);
        EXPECT_NE(deck->blocks[0].load(), nullptr);
        deck->FreeBlock(0, true);
        deck->FlushRetiredBlocks();
        EXPECT_EQ(deck->blocks[0].load(), nullptr);
    }
}

TEST(SoundSource, LongerThanTheBlockTableIsRefused) {
    LogCapture log;
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, CSoundSource::kMaxBlocks * kSecond + 1);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/marathon.wav"), false, nullptr));
    deck->TakeLoadStatus();
    EXPECT_FALSE(deck->OpenSource());
    EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadFailed);
    EXPECT_FALSE(deck->GetLoadErrorText().isEmpty());
    EXPECT_EQ(deck->GetLength(), 0);
    EXPECT_EQ(deck->blockCount.load(), 0);
    EXPECT_FALSE(selector->isOpen.load());
    EXPECT_TRUE(log.contains("error: track too long"));

    // Exactly the table's length is accepted.
    FakeSelector* selector2 = nullptr;
    auto deck2 = makeDeck(&selector2, CSoundSource::kMaxBlocks * kSecond);
    ASSERT_TRUE(deck2->LoadSong(MvString("/music/marathon.wav"), false, nullptr));
    ASSERT_TRUE(deck2->OpenSource());
    EXPECT_EQ(deck2->blockCount.load(), CSoundSource::kMaxBlocks);
    EXPECT_FALSE(deck2->DecodeBlock(CSoundSource::kMaxBlocks));
    EXPECT_TRUE(deck2->DecodeBlock(CSoundSource::kMaxBlocks - 1));
    EXPECT_EQ(deck2->blocks[CSoundSource::kMaxBlocks - 1].load()->framesDecoded, kSecond);
}

TEST(SoundSource, SecondLoadBeforeTheWorkerTookTheFirstIsRefused) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    EXPECT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    EXPECT_FALSE(deck->LoadSong(MvString("/music/b.wav"), true, nullptr));
    deck->DecoderThread();
    EXPECT_EQ(selector->lastPath, "/music/a.wav");
    EXPECT_FALSE(deck->playAfterLoad.load());
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_TRUE(deck->LoadSong(MvString("/music/b.wav"), true, nullptr));
    deck->DecoderThread();
    EXPECT_EQ(selector->lastPath, "/music/b.wav");
    EXPECT_EQ(deck->IsPlaying(), 1);
}

TEST(SoundSource, UnknownTrackGetsEmptyDetailsAndTheLogLine) {
    LogCapture log;
    FakeDatabase db;
    DatabaseInstall install(&db);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "/music/unknown.wav");
    EXPECT_TRUE(log.contains("error: desiredSong_Details NOT VALID ! (deck id=0)"));
    EXPECT_TRUE(log.contains("error: loadDetailsFromDatabase: not valid"));
    EXPECT_FALSE(deck->detailsValid.load());
    EXPECT_TRUE(deck->GetTitle().isEmpty());
}

TEST(SoundSource, ShortTrackFailsTheAnalysisAndStillBecomesReady) {
    LogCapture log;
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 2 * kSecond, true);
    loadNow(*deck, "/music/short.wav");
    EXPECT_TRUE(log.contains("error: detectAudioFeatures failed"));
    EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadReady);
    EXPECT_TRUE(deck->tempoKnown.load());
    EXPECT_TRUE(deck->analysisDone.load());
    EXPECT_EQ(deck->tempo.load(), 0.0f);
    EXPECT_EQ(deck->GetBPM(), 0.0f);
    EXPECT_EQ(deck->blocks[0].load()->tempoValid.load(), 1);
}

TEST(SoundSource, KeyBlockRangeByDuration) {
    struct Row {
        double seconds, first, span;
    };
    const Row rows[] = {{30, 0, 1},     {60, 0, 1},      {61, 0, 0.9},     {120, 0, 0.9},    {121, 0.1, 0.75},
                        {241, 0.2, 0.6}, {361, 0.25, 0.45}, {601, 0.3, 0.3}, {900, 0.3, 0.3}, {901, 0.05, 0.15}};
    for (const Row& r : rows) {
        double f = -1, s = -1;
        CSoundSource::KeyBlockRange(r.seconds, &f, &s);
        EXPECT_DOUBLE_EQ(f, r.first) << r.seconds;
        EXPECT_DOUBLE_EQ(s, r.span) << r.seconds;
    }

    // A 300-second track with key detection: blocks 60 .. 239 feed the key detector.
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 300 * kSecond);
    deck->SetDetectKey(true);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    ASSERT_TRUE(deck->OpenSource());
    EXPECT_EQ(deck->keyBlockFirst, 60);
    EXPECT_EQ(deck->keyBlockLast, 239);
    EXPECT_EQ(deck->analyser->getKeyFrames(), int(std::rint(300.0 * kSecond * 0.6)));
    deck->loadRequest = 0;  // as the worker does after the open
    deck->CloseSource();

    // Without key detection nothing goes to the key detector.
    deck->SetDetectKey(false);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    ASSERT_TRUE(deck->OpenSource());
    EXPECT_EQ(deck->analyser->getKeyFrames(), 0);
    EXPECT_FALSE(deck->analyser->isKeyEnabled());
}

TEST(SoundSource, PositionRoundsHalfToEven) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    const std::pair<double, int> cases[] = {{10.5, 10}, {0.0, 0}, {11.5, 11}, {11.6, 11}, {12.5, 12}, {3.0, 2}};
    for (auto [position, expected] : cases) {
        deck->position = position;
        EXPECT_EQ(deck->GetPosition(), expected) << position;
        EXPECT_EQ(deck->GetPlayPosition(), expected) << position;
    }
}

TEST(SoundSource, MarkersInTrackOrderWithTheirTypes) {
    FakeSelector* selector = nullptr;
    const int len = 200 * kSecond;
    auto deck = makeDeck(&selector, len);
    loadNow(*deck, "/music/a.wav");

    // Hot cues 2 and 4 (indexes 1 and 3), the fourth selected; no cue points.
    deck->hotCues[CSoundSource::kCueInIndex] = 0;
    deck->hotCues[CSoundSource::kCueOutIndex] = len;
    deck->hotCues[1] = 88200;
    deck->hotCues[3] = 44100;
    deck->selectedHotCue = 3;
    MvSliderMarker* list = nullptr;
    int count = -1;
    deck->GetMarkers(&list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(list[0].label == MvString("4"));
    EXPECT_EQ(list[0].type, MvSliderMarker::kSelectedHotCue);
    EXPECT_FLOAT_EQ(list[0].position, 44100.0f / len);
    EXPECT_TRUE(list[1].label == MvString("2"));
    EXPECT_EQ(list[1].type, MvSliderMarker::kHotCue);
    EXPECT_EQ(list[1].second, 0.0f);

    // Cue points, the active loop and saved loops; the saved loop equal to the active
    // one is left out.
    deck->hotCues[CSoundSource::kCueInIndex] = 1000;
    deck->hotCues[CSoundSource::kCueOutIndex] = len - kSecond;
    deck->loopActive = 1;
    deck->loopStart = 50000;
    deck->loopEnd = 60000;
    deck->savedLoops[0][0] = 50000;
    deck->savedLoops[0][1] = 60000;
    deck->savedLoops[1][0] = 10000;
    deck->savedLoops[1][1] = 20000;
    deck->GetMarkers(&list, &count);
    struct Expect {
        const char* label;
        int frame, type;
    };
    const Expect expected[] = {{"In", 1000, 1},       {"2", 10000, 16},     {"", 20000, 32},
                               {"4", 44100, 8},        {">", 50000, 64},     {"", 60000, 128},
                               {"2", 88200, 4},        {"Out", len - kSecond, 2}};
    ASSERT_EQ(count, 8);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(list[i].label == MvString(expected[i].label)) << list[i].label.toStdString();
        EXPECT_EQ(list[i].type, expected[i].type);
        EXPECT_FLOAT_EQ(list[i].position, float(expected[i].frame) / float(len));
    }

    // A cue-in point in the second half is shown at 0 (not at all); without auto cue
    // the cue points are not shown.
    deck->hotCues[CSoundSource::kCueInIndex] = len - 1000;
    deck->GetMarkers(&list, &count);
    EXPECT_EQ(count, 7);
    deck->SetAutoCue(false);
    deck->GetMarkers(&list, &count);
    EXPECT_EQ(count, 6);
}

TEST(SoundSource, CopyFramesWrapsAtTheEndOfTheTrack) {
    FakeSelector* selector = nullptr;
    const int len = 20 * kSecond;
    auto deck = makeDeck(&selector, len);
    loadNow(*deck, "/music/a.wav");
    float out[8];
    deck->CopyFrames(out, len - 2, 4);
    const long long frames[] = {len - 2, len - 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[2 * i], fakeLeft(frames[i]) * 0.00003f) << i;
        EXPECT_FLOAT_EQ(out[2 * i + 1], fakeRight(frames[i]) * 0.00003f) << i;
    }
    // A frame whose block is not decoded reads as silence.
    deck->FreeBlock(5, true);
    deck->FlushRetiredBlocks();
    deck->CopyFrames(out, 5 * kSecond + 7, 2);
    for (float v : {out[0], out[1], out[2], out[3]}) EXPECT_EQ(v, 0.0f);
}

TEST(SoundSource, StoreSongEqChangesOnlyValuesAboveMinusOneHundred) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    float l = -1, m = -1, h = -1, g = -1;
    deck->StoreSongEq(1, 1, 1, 1);  // nothing open: ignored
    deck->GetSongEq(&l, &m, &h, &g);
    EXPECT_EQ(l + m + h + g, 0.0f);

    MvTrackDetails details;
    details.tags[kTagFileName] = MvString("/music/a.wav");
    details.eql = 1;
    details.eqm = 2;
    details.eqh = 3;
    loadNow(*deck, "/music/a.wav", &details);
    deck->StoreSongEq(-100, 0.5f, -120, 2);
    deck->GetSongEq(&l, &m, &h, &g);
    EXPECT_EQ(l, 1.0f);
    EXPECT_EQ(m, 0.5f);
    EXPECT_EQ(h, 3.0f);
    EXPECT_EQ(g, 2.0f);
    EXPECT_TRUE(deck->currentDetails.pgainValid);
}

TEST(SoundSource, DetailsComeFromTheDatabaseAndGoBackAtClose) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.id = 12;
    stored.tags[kTagFileName] = MvString("/music/a.wav");
    stored.tags[kTagArtist] = MvString("Artist");
    stored.tags[kTagTitle] = MvString("Title");
    stored.cues[0] = 4410;
    stored.cue_in = 2000;
    stored.cue_out = -1;  // never set: the cue-out point stays at the track's end
    stored.currentcue = 10;
    stored.loops[2] = {100, 200};
    stored.suggested_bpm = 128;
    db.add(stored);

    FakeSelector* selector = nullptr;
    const int len = 20 * kSecond;
    auto deck = makeDeck(&selector, len);
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    deck->OpenSource();
    EXPECT_TRUE(deck->GetArtist() == MvString("Artist"));
    EXPECT_TRUE(deck->GetTitle() == MvString("Title"));
    EXPECT_TRUE(deck->GetRequestedPath() == MvString("/music/a.wav"));
    EXPECT_EQ(deck->hotCues[0].load(), 4410);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueInIndex].load(), 2000);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueOutIndex].load(), len);
    EXPECT_EQ(deck->selectedHotCue.load(), 0);  // currentcue 10 selects hot cue 0
    EXPECT_EQ(deck->savedLoops[2][0].load(), 100);
    EXPECT_EQ(deck->forcedTempo.load(), 128.0f);
    EXPECT_EQ(deck->pendingJump.load(), 2000.0);  // auto cue: to the cue-in point

    deck->selectedHotCue = 10;
    deck->hotCues[4] = 9999;
    deck->CloseSource();
    ASSERT_EQ(db.fromDeck.size(), 1u);
    const MvTrackDetails& back = db.fromDeck[0];
    EXPECT_EQ(back.id, 12);
    EXPECT_EQ(back.currentcue, 0);  // the cue-in point is saved as 0
    EXPECT_EQ(back.cues[4], 9999);
    EXPECT_EQ(back.cue_out, len);
    EXPECT_EQ(back.loops[2].end, 200);
    EXPECT_TRUE(deck->closedFlag.load());
    EXPECT_TRUE(deck->GetRequestedPath().isEmpty());
    EXPECT_EQ(deck->GetLength(), 0);
}

TEST(SoundSource, AnalysisResultsGoToTheDatabase) {
    const std::string& path = seventySecondTrack();
    FakeDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.id = 3;
    stored.tags[kTagFileName] = MvString(path.c_str());
    db.add(stored);

    CSoundSourceServices services;
    services.startWorkers = false;
    CSoundSource deck(1, MvString("Deck 2"), services);
    deck.SetDetectKey(true);
    loadNow(deck, path.c_str());
    ASSERT_EQ(deck.GetLength(), 70 * kSecond);
    EXPECT_EQ(deck.TakeLoadStatus(), CSoundSource::kLoadReady);

    const auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    const auto& a = analyses[0];
    EXPECT_EQ(a.path, path);
    EXPECT_NEAR(a.bpm, 120.0f, 1.0f);
    EXPECT_EQ(a.durationMs, 70000);
    EXPECT_FALSE(a.played);
    ASSERT_FALSE(a.keyNull);
    const int key = keyIndexFromText(a.key.c_str());
    EXPECT_GE(key, 1);
    EXPECT_LE(key, 24);
    EXPECT_TRUE(a.gainValid);
    EXPECT_GT(std::fabs(a.gain), 0.0f);

    // The same results in the deck's own details and per block.
    EXPECT_EQ(deck.currentDetails.bpm, a.bpm);
    EXPECT_EQ(deck.currentDetails.pitch_key, key);
    EXPECT_TRUE(deck.currentDetails.pgainValid);
    EXPECT_EQ(deck.currentDetails.pgain, a.gain);
    EXPECT_EQ(deck.currentDetails.duration_ms, 70000);
    MvString bpmText;
    bpmText.format("%.1f", double(a.bpm));
    EXPECT_TRUE(deck.currentDetails.tags[kTagBpm] == bpmText);
    EXPECT_TRUE(deck.currentDetails.tags[kTagTime] == MvString("01:10"));
    EXPECT_EQ(deck.GetBPM(), a.bpm);
    EXPECT_TRUE(deck.envelopeReady.load());
    // The analyser marked beats in the envelope.
    int marks = 0;
    const CSoundSource::TWaveform* wf = deck.waveform.load();
    for (int i = 0; i < wf->pointCount; ++i) marks += wf->envelope[i] > 50;
    EXPECT_GT(marks, 100);
    // Automatic cue points were found.
    EXPECT_GE(deck.hotCues[CSoundSource::kCueInIndex].load(), 0);
    EXPECT_LT(deck.hotCues[CSoundSource::kCueOutIndex].load(), 70 * kSecond);
}

TEST(SoundSource, ReanalysisKeepsTheFirstMeasuredGain) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.tags[kTagFileName] = MvString("/music/a.wav");
    db.add(stored);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 20 * kSecond);
    loadNow(*deck, "/music/a.wav");
    auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    ASSERT_TRUE(analyses[0].gainValid);
    const float gain = analyses[0].gain;
    EXPECT_EQ(deck->currentDetails.pgain, gain);

    // A forced tempo starts a second analysis of the same feed; the analyser measures
    // no gain then.
    deck->forcedTempo = 128.0f;
    deck->tempoKnown = false;
    deck->analysisStarted = false;
    deck->DecoderThread();
    analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 2u);
    EXPECT_FALSE(analyses[1].gainValid);
    EXPECT_TRUE(deck->currentDetails.pgainValid);
    EXPECT_EQ(deck->currentDetails.pgain, gain);
    EXPECT_EQ(deck->currentDetails.suggested_bpm, 128.0f);

    deck->CloseSource();
    ASSERT_EQ(db.fromDeck.size(), 1u);
    EXPECT_TRUE(db.fromDeck[0].pgainValid);
    EXPECT_EQ(db.fromDeck[0].pgain, gain);
}

TEST(SoundSource, KeyLockAtMinusSixtyPercentRunsTheStretcherAtHalfSpeed) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 20 * kSecond);
    loadNow(*deck, "/music/a.wav");
    deck->SetHighQualityTimeStretch(1);
    deck->SetKeyLock(1);
    deck->SetPitch(-6000);
    EXPECT_DOUBLE_EQ(deck->nominalSpeed.load(), 0.4);
    deck->TimeStretchThread();
    EXPECT_DOUBLE_EQ(deck->stretcherSpeed.load(), 0.5);
    EXPECT_DOUBLE_EQ(deck->stretchSpeed.load(), 0.5);
    EXPECT_EQ(deck->activeRing.load(), 1);
    const CSoundSource::TStretchRing& ring = deck->rings[1];
    EXPECT_DOUBLE_EQ(ring.ratio.load(), 0.5);
    EXPECT_EQ(ring.start.load(), 0);
    EXPECT_EQ(ring.end.load(), 11025);
    EXPECT_EQ(ring.written.load(), CSoundSource::kStretchChunkFrames);

    std::vector<float> out(2 * 1000);
    ASSERT_TRUE(deck->ReadStretchRing(out.data(), 1000, 1000.0, 1));
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    // Beyond what the ring holds the read fails.
    EXPECT_FALSE(deck->ReadStretchRing(out.data(), 1000, 11025.0 - 400, 1));
    EXPECT_FALSE(deck->ReadStretchRing(out.data(), 1000, 1000.0, 0));

    // Next pass: same speed, the play head near the ring's end: the ring grows.
    deck->position = 5000.0;
    deck->TimeStretchThread();
    EXPECT_EQ(deck->activeRing.load(), 1);
    EXPECT_EQ(ring.end.load(), 22050);
    EXPECT_EQ(ring.written.load(), 2 * CSoundSource::kStretchChunkFrames);
}

TEST(SoundSource, FullStretchRingReleasesItsOldestFramesFirst) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 120 * kSecond);
    loadNow(*deck, "/music/a.wav");
    deck->SetHighQualityTimeStretch(1);
    deck->SetPitch(1000);  // speed 1.1: ring 1
    const int passes = CSoundSource::kRingFrames / CSoundSource::kStretchChunkFrames + 3;
    for (int i = 0; i < passes; ++i) {
        deck->position = double(deck->rings[1].end.load() > 40000 ? deck->rings[1].end.load() - 40000 : 0);
        deck->TimeStretchThread();
    }
    const CSoundSource::TStretchRing& ring = deck->rings[1];
    EXPECT_EQ(ring.written.load(), CSoundSource::kRingFrames);
    EXPECT_EQ(ring.offset.load(), 3 * CSoundSource::kStretchChunkFrames);
    EXPECT_EQ(ring.start.load(), 3 * int(1.1 * CSoundSource::kStretchChunkFrames));
    EXPECT_EQ(ring.generation.load() % 2, 0u);
    std::vector<float> out(2 * 256);
    EXPECT_FALSE(deck->ReadStretchRing(out.data(), 256, ring.start.load() - 1.0, 1));
    EXPECT_TRUE(deck->ReadStretchRing(out.data(), 256, ring.start.load() + 10.0, 1));
}

TEST(SoundSource, StreamedTrackLoadsInTwoPasses) {
    LogCapture log;
    FakeBrightCrate client;
    ClientInstall install(&client);
    TempDir dir;
    const std::string file = dir.file("stream.wav");
    ASSERT_TRUE(writeWav(file, tempotest::makeTrack(tempotest::Pattern::Drums, 100, 5)));
    auto stream = std::make_shared<std::istringstream>(readFileBytes(file), std::ios::binary);

    CSoundSourceServices services;
    services.startWorkers = false;
    services.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
    CSoundSource deck(2, MvString("Deck 3"), services);
    const char* location = "brightcrate://song/4711";

    ASSERT_TRUE(deck.LoadSong(MvString(location), false, nullptr));
    deck.DecoderThread();
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].first, 2);
    EXPECT_EQ(client.requests[0].second, location);
    EXPECT_EQ(deck.loadRequest.load(), 0);
    EXPECT_EQ(deck.GetLength(), 0);
    EXPECT_TRUE(log.contains(" *|* requesting Brightcrate track 'brightcrate://song/4711'"));

    EXPECT_TRUE(client.progress(0.25f));
    EXPECT_EQ(deck.TakeLoadStatus(), CSoundSource::kLoadDownloading);
    EXPECT_FLOAT_EQ(deck.GetDownloadFraction(), 0.25f);
    client.loaded(stream, "", false);
    EXPECT_EQ(deck.loadRequest.load(), 1);
    EXPECT_TRUE(log.contains(" *|* loaded Brightcrate track OK=1"));
    // The client lets go of its media (a sign-out): the deck's share keeps the stream it
    // has not opened yet, and then reads, until the track is closed.
    const std::weak_ptr<std::istringstream> handed = stream;
    stream.reset();

    deck.DecoderThread();
    EXPECT_TRUE(log.contains(" *|* loading same Brightcrate track 'brightcrate://song/4711'"));
    EXPECT_TRUE(log.contains(" *|* OpenSource track stream=1"));
    EXPECT_EQ(deck.GetLength(), 5 * kSecond);
    EXPECT_TRUE(deck.IsStreamTrack());
    EXPECT_EQ(deck.GetDecodedPercent(), 100);
    EXPECT_EQ(client.requests.size(), 1u);

    // Play events of the streamed track reach the client from the decoder worker.
    deck.PlayPause(1);
    deck.position = 44100.0;
    deck.JumpTo(88200.0);
    deck.PlayPause(0);
    deck.JumpTo(0.0);  // paused: not reported
    deck.DecoderThread();
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        ASSERT_EQ(client.events.size(), 3u);
        EXPECT_EQ(client.events[0].type, CSoundSource::kEventPlay);
        EXPECT_EQ(client.events[1].type, CSoundSource::kEventSeek);
        EXPECT_EQ(client.events[1].positionMs, 1000);
        EXPECT_EQ(client.events[1].seekMs, 2000);
        EXPECT_EQ(client.events[2].type, CSoundSource::kEventPause);
        EXPECT_EQ(client.events[2].positionMs, 1000);
        EXPECT_EQ(client.events[2].seekMs, -1);
        client.events.clear();
    }

    // The same location again is downloaded anew; the open track is ejected.
    deck.position = 2.0 * 44100;
    ASSERT_TRUE(deck.LoadSong(MvString(location), false, nullptr));
    deck.DecoderThread();
    EXPECT_EQ(client.requests.size(), 2u);
    EXPECT_FALSE(client.cancels.empty());
    ASSERT_EQ(client.events.size(), 1u);
    EXPECT_EQ(client.events[0].type, CSoundSource::kEventEject);
    EXPECT_EQ(client.events[0].positionMs, 2000);
    EXPECT_FALSE(deck.IsStreamTrack());
    EXPECT_TRUE(handed.expired());
}

TEST(SoundSource, RefusedStreamShowsTheClientsErrorWhenAsked) {
    FakeBrightCrate client;
    ClientInstall install(&client);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "brightcrate://song/1");
    deck->TakeLoadStatus();
    client.loaded(nullptr, "not available in your country", true);
    EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadFailed);
    EXPECT_TRUE(deck->GetLoadErrorText() == MvString("not available in your country"));
    client.loaded(nullptr, "cancelled", false);
    EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadNothing);
    EXPECT_TRUE(deck->GetLoadErrorText().isEmpty());
}

TEST(SoundSource, StaleStreamIsNotOpenedForAnotherTrack) {
    FakeBrightCrate client;
    ClientInstall install(&client);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "brightcrate://song/1");
    // A file is asked for while the stream is still on its way; the stream then
    // arrives before the worker takes the file's request.
    ASSERT_TRUE(deck->LoadSong(MvString("/music/a.wav"), false, nullptr));
    client.loaded(std::make_shared<std::istringstream>("stale"), "", false);
    deck->DecoderThread();
    EXPECT_EQ(selector->lastPath, "/music/a.wav");
    EXPECT_EQ(selector->lastStream, nullptr);
    EXPECT_FALSE(deck->IsStreamTrack());
    EXPECT_EQ(deck->stream.load(), nullptr);
}

TEST(SoundSource, RenderPlaysDecodedAudioAndSilenceOtherwise) {
    FakeSelector* selector = nullptr;
    const int len = 10 * kSecond;
    auto deck = makeDeck(&selector, len);
    std::vector<float> out(2 * 512, 1.0f);

    deck->Render(out.data(), 512);  // nothing loaded
    for (float v : out) ASSERT_EQ(v, 0.0f);

    loadNow(*deck, "/music/a.wav");
    deck->Render(out.data(), 512);  // paused
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(deck->pendingJump.load(), -1.0);  // the auto-cue jump was taken

    deck->PlayPause(1);
    EXPECT_EQ(deck->IsPlaying(), 1);
    deck->Render(out.data(), 512);
    for (int k = 0; k < 512; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], fakeLeft(k) * 0.00003f) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], fakeRight(k) * 0.00003f) << k;
    }
    EXPECT_EQ(deck->GetPosition(), 512);

    // A block that is not decoded: silence, the position runs on.
    deck->FreeBlock(3, true);
    deck->FlushRetiredBlocks();
    deck->SetPosition(3.0 * kSecond + 100);
    deck->Render(out.data(), 512);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_DOUBLE_EQ(deck->position.load(), 3.0 * kSecond + 100 + 512);
    deck->DecoderThread();  // the worker decodes it again
    EXPECT_NE(deck->blocks[3].load(), nullptr);

    // At the end of the track the position holds at length - 1 and the deck still plays.
    deck->SetPosition(len - 10.0);
    deck->Render(out.data(), 512);
    EXPECT_DOUBLE_EQ(deck->position.load(), len - 1.0);
    EXPECT_EQ(deck->IsPlaying(), 1);

    // Pausing fades the last value out over 441 frames.
    deck->SetPosition(kSecond);
    deck->Render(out.data(), 512);
    const float last = out[2 * 511];
    ASSERT_NE(last, 0.0f);
    deck->PlayPause(0);
    deck->Render(out.data(), 512);
    EXPECT_FLOAT_EQ(out[0], last);
    EXPECT_NEAR(out[2 * 440], last / 441.0f, 1e-7f);
    EXPECT_EQ(out[2 * 441], 0.0f);
    EXPECT_EQ(out[2 * 511], 0.0f);

    // Too large a block is silence.
    std::vector<float> big(2 * 5000, 1.0f);
    deck->PlayPause(1);
    deck->Render(big.data(), 5000);
    for (float v : big) ASSERT_EQ(v, 0.0f);
}

TEST(SoundSource, StopReturnsToTheStartAndEndsTheLoop) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "/music/a.wav");
    deck->PlayPause(1);
    deck->position = 50000.0;
    deck->loopActive = 1;
    deck->loopStart = 40000;
    deck->loopEnd = 60000;
    deck->loopLength = 20001;
    deck->Stop();
    EXPECT_EQ(deck->IsPlaying(), 0);
    EXPECT_EQ(deck->position.load(), 0.0);
    EXPECT_EQ(deck->loopActive.load(), 0);
    EXPECT_EQ(deck->lastLoopStart.load(), 40000);
    EXPECT_EQ(deck->lastLoopLength.load(), 20001);
    EXPECT_TRUE(deck->displayRefresh.load());
    EXPECT_EQ(selector->lastSeek.load(), 0);
}

TEST(SoundSource, PlayPauseToggleDuringCuePreviewKeepsPlaying) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "/music/a.wav");
    deck->PlayPause(1);
    deck->cuePreview = 1;
    deck->PlayPause(-1);
    EXPECT_EQ(deck->IsPlaying(), 1);
    EXPECT_EQ(deck->cuePreview.load(), 0);
    deck->PlayPause(-1);
    EXPECT_EQ(deck->IsPlaying(), 0);
}

TEST(SoundSource, PlayEventQueueDropsWhenFullAndSaysSo) {
    LogCapture log;
    FakeBrightCrate client;
    ClientInstall install(&client);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    loadNow(*deck, "/music/a.wav");
    std::istringstream s("x");
    deck->stream = &s;
    for (int i = 0; i < CSoundSource::kPlayEventCapacity + 50; ++i) deck->NotifyPlayState(i & 1);
    EXPECT_EQ(deck->droppedPlayEvents.load(), 50);
    deck->ReportPlayEvents();
    EXPECT_EQ(client.events.size(), size_t(CSoundSource::kPlayEventCapacity));
    EXPECT_TRUE(log.contains("warning: 50 play events of deck 0 dropped, the queue was full"));
    // Without a client the events are not even queued.
    ASSERT_TRUE(deck->playEvents.push({7, 0, 0}));
    deck->ReportPlayEvents();
    EXPECT_TRUE(log.contains("error: unknown play event type"));
    g_brightCrate = nullptr;
    deck->NotifyPlayState(1);
    CSoundSource::TQueueItemPlayEvent e;
    EXPECT_FALSE(deck->playEvents.pop(&e));
}

TEST(SoundSource, BeatPhaseFindsTheNextMarkAndLeavesTheEnvelopeAlone) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 20 * kSecond);
    loadNow(*deck, "/music/a.wav");  // the quick analyser: 120 BPM, no marks
    ASSERT_EQ(deck->GetBPM(), 120.0f);
    CSoundSource::TWaveform* wf = deck->waveform.load();
    deck->BeginEnvelopeWrite();
    for (int i = 0; i <= wf->pointCount; ++i) wf->envelope[i] = 0.1f;
    wf->envelope[1100] = 55.5f;  // a mark 1100 points (110000 frames) in
    deck->EndEnvelopeWrite();
    const std::vector<float> before(wf->envelope.get(), wf->envelope.get() + wf->pointCount + 1);

    // 120 BPM: a beat is 22050 frames, 220 points. From point 1000 the mark lies
    // 100 points ahead: fraction 1 - 100/220.
    deck->position = 100000.5;
    deck->UpdateBeatPhase();
    EXPECT_EQ(deck->phaseBeatLength.load(), 22050);
    EXPECT_EQ(deck->phasePosition.load(), 100000);
    EXPECT_FLOAT_EQ(deck->beatFraction.load(), 1.0f - 100.0f / 220.0f);

    // From point 800 the mark lies beyond the first search range (4/3 beat = 293
    // points) but within the second: the beat one beat earlier (point 880) counts.
    deck->position = 80000.5;
    deck->UpdateBeatPhase();
    EXPECT_EQ(deck->inferredBeatPoint.load(), 880);
    EXPECT_FLOAT_EQ(deck->beatFraction.load(), 1.0f - 80.0f / 220.0f);
    // ... and is found again as a mark, without touching the envelope.
    deck->position = 85000.5;
    deck->UpdateBeatPhase();
    EXPECT_FLOAT_EQ(deck->beatFraction.load(), 1.0f - 30.0f / 220.0f);
    const std::vector<float> after(wf->envelope.get(), wf->envelope.get() + wf->pointCount + 1);
    EXPECT_EQ(before, after);

    // While loading the phase is reset.
    deck->loadRequest = 1;
    deck->UpdateBeatPhase();
    EXPECT_EQ(deck->beatInBar.load(), -1);
    EXPECT_EQ(deck->phaseBeatLength.load(), 22050);
    deck->loadRequest = 0;
}

TEST(SoundSource, PhaseCorrectionMovesTowardsTheMastersBeat) {
    FakeSelector *s1 = nullptr, *s2 = nullptr;
    auto deck = makeDeck(&s1, 20 * kSecond);
    auto master = makeDeck(&s2, 20 * kSecond);
    loadNow(*deck, "/music/a.wav");
    deck->position = 100000.0;
    deck->beatFraction = 0.7f;
    deck->phaseBeatLength = 22050;
    master->beatFraction = 0.0f;
    deck->syncMaster = master.get();
    deck->phaseCorrectionPending = 1;
    deck->PrepareRender(1);
    EXPECT_NEAR(deck->position.load(), 100000.0 + 0.3 * 22050, 0.5);
    EXPECT_EQ(deck->phaseCorrectionPending.load(), 0);
}

TEST(SoundSource, FastLogIsExactAtPowersOfTwo) {
    for (int e = -10; e <= 10; ++e) EXPECT_NEAR(CSoundSource::FastLog2(std::ldexp(1.0f, e)), float(e), 1e-5f);
    EXPECT_NEAR(CSoundSource::FastLog2(3.0f), std::log2(3.0f), 0.01f);
    EXPECT_NEAR(CSoundSource::FastLog10(100.0f), 2.0f, 0.02f);
}

TEST(SoundSource, AutoCueNeedsAMinuteOfAnalysedTrack) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 59 * kSecond);
    loadNow(*deck, "/music/a.wav");
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueInIndex].load(), 0);
    EXPECT_EQ(deck->hotCues[CSoundSource::kCueOutIndex].load(), 59 * kSecond);
}

// ---- what a load leaves behind ------------------------------------------------------------

// A file that opens with no frames follows a track with cues, a loop and a forced
// tempo: nothing is saved for it, and the next track's record gets nothing of the
// first one.
TEST(SoundSource, TrackThatDidNotOpenGetsNoDetailsSaved) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    const char* paths[] = {"/music/a.wav", "/music/empty.wav", "/music/b.wav"};
    for (int i = 0; i < 3; ++i) {
        MvTrackDetails d;
        d.id = i + 1;
        d.tags[kTagFileName] = MvString(paths[i]);
        db.add(d);
    }
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 20 * kSecond);
    loadNow(*deck, paths[0]);
    deck->SetHotCue(kSecond, 0);
    deck->SetHotCue(4 * kSecond, 3);
    deck->SetSavedLoop(0, 1000, 50000);
    deck->SetForceLockBPM(128.0f);

    selector->frames = 0;
    LogCapture log;
    loadNow(*deck, paths[1]);
    EXPECT_EQ(deck->TakeLoadStatus(), CSoundSource::kLoadFailed);
    EXPECT_EQ(deck->GetLength(), 0);
    EXPECT_FALSE(selector->isOpen.load());
    ASSERT_EQ(db.fromDeck.size(), 1u);  // the first track only
    EXPECT_EQ(db.fromDeck[0].id, 1);
    EXPECT_EQ(db.fromDeck[0].cues[3], 4 * kSecond);
    EXPECT_EQ(db.fromDeck[0].suggested_bpm, 128.0f);
    // Closing the failed deck again (as at shutdown) saves nothing either.
    deck->CloseSource();
    EXPECT_EQ(db.fromDeck.size(), 1u);

    selector->frames = 20 * kSecond;
    loadNow(*deck, paths[2]);
    deck->CloseSource();
    ASSERT_EQ(db.fromDeck.size(), 2u);
    const MvTrackDetails& b = db.fromDeck[1];
    EXPECT_EQ(b.id, 3);
    for (int i = 0; i < MvTrackDetails::kCueCount; ++i) EXPECT_EQ(b.cues[i], 0) << i;
    EXPECT_EQ(b.loops[0].start, -1);
    EXPECT_EQ(b.suggested_bpm, -1.0f);
}

// Whoever closes all decks (shutdown, logout) clears the closed flag, files a
// request and waits for the flag: an empty deck, or one whose last load failed, sets
// it as well.
TEST(SoundSource, ClosedFlagIsSetWithoutAnOpenTrack) {
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 10 * kSecond);
    struct Case {
        const char* name;
        bool loadFirst, failOpen;
    };
    for (const Case& c : {Case{"empty deck", false, false}, Case{"failed load", true, true},
                          Case{"loaded track", true, false}}) {
        SCOPED_TRACE(c.name);
        selector->failOpen = c.failOpen;
        if (c.loadFirst) loadNow(*deck, "/music/a.wav");
        selector->failOpen = true;  // the closing request opens nothing
        deck->closedFlag = false;
        ASSERT_TRUE(deck->LoadSong(MvString(""), false, nullptr));
        deck->DecoderThread();
        EXPECT_TRUE(deck->closedFlag.load());
        EXPECT_EQ(deck->GetLength(), 0);
    }
}

// With key detection off the analysis leaves the stored key as it is, in the deck and
// in what goes back to the database at close.
TEST(SoundSource, StoredKeyStaysWhenNoKeyIsDetected) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    MvTrackDetails stored;
    stored.tags[kTagFileName] = MvString("/music/a.wav");
    stored.pitch_key = 20;  // "08m/Am"
    db.add(stored);
    FakeSelector* selector = nullptr;
    auto deck = makeDeck(&selector, 20 * kSecond);
    deck->SetDetectKey(false);
    loadNow(*deck, "/music/a.wav");
    ASSERT_TRUE(deck->analysisDone.load());
    EXPECT_EQ(deck->currentDetails.pitch_key, 20);
    deck->CloseSource();
    ASSERT_EQ(db.fromDeck.size(), 1u);
    EXPECT_EQ(db.fromDeck[0].pitch_key, 20);
}

// Auto cue puts a paused deck at the cue-in point the analysis finds, unless the user
// moved it while the track was analysed.
TEST(SoundSource, AnalysisMovesAPausedDeckOnlyWhereTheOpenLeftIt) {
    // Five seconds of silence, then a tone: the soft cue-in point lies at 5 s.
    auto pattern = [](long long frame, int) -> int16_t { return frame < 5 * kSecond ? 0 : int16_t(8000); };
    struct Case {
        const char* name;
        bool renderAfterOpen;  // the render took the open's jump
        double moveTo;         // where the user put the deck (-1: not moved)
        bool expectCueIn;
    };
    const Case cases[] = {
        {"not moved, jump taken", true, -1, true},
        {"not moved, jump pending", false, -1, true},
        {"moved to 40 s", true, 40.0 * kSecond, false},
        {"move pending", false, 40.0 * kSecond, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSoundSourceServices s;
        s.startWorkers = false;
        s.makeDecoder = [&pattern](int d) -> std::unique_ptr<CDecoderSelector> {
            return std::make_unique<PatternSelector>(d, 70 * kSecond, pattern);
        };
        s.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
        CSoundSource deck(0, MvString("Deck 1"), s);
        deck.SetSoftAutoCue(true, -48.0f, -48.0f);
        ASSERT_TRUE(deck.LoadSong(MvString("/music/a.wav"), false, nullptr));
        ASSERT_TRUE(deck.OpenSource());  // the analysis follows in the next pass
        deck.loadRequest = 0;
        float block[2 * 64];
        if (c.renderAfterOpen) deck.Render(block, 64);
        if (c.moveTo >= 0) {
            deck.SetPosition(c.moveTo);
            if (c.renderAfterOpen) deck.Render(block, 64);
        }
        deck.DecoderThread();  // decodes the rest and analyses
        ASSERT_TRUE(deck.analysisDone.load());
        const int cueIn = deck.hotCues[CSoundSource::kCueInIndex].load();
        // (Where exactly depends on the order the blocks were decoded in: the envelope
        // is smoothed across blocks.)
        ASSERT_GT(cueIn, 0);
        ASSERT_LT(cueIn, 6 * kSecond);
        deck.Render(block, 64);
        EXPECT_EQ(deck.IsPlaying(), 0);
        EXPECT_EQ(deck.position.load(), c.expectCueIn ? double(cueIn) : c.moveTo);
    }
}

// A truncated MP3 whose header promises 20 s but whose audio ends after about 2 s:
// the track ends where the audio does, and the deck stops there instead of playing
// silence.
TEST(SoundSource, TruncatedMp3EndsWhereItsAudioEnds) {
    TempDir dir;
    const std::string full = dir.file("full.mp3"), cut = dir.file("cut.mp3");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -f lavfi -i sine=frequency=1000:duration=20 -ac 2 -ar 44100 "
                            "-c:a libmp3lame -b:a 128k " + shellQuote(full),
                            full));
    const std::string bytes = readFileBytes(full);
    writeFileBytes(cut, bytes.substr(0, bytes.size() / 10));

    LogCapture log;
    CSoundSourceServices services;
    services.startWorkers = false;
    services.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
    CSoundSource deck(0, MvString("Deck 1"), services);
    ASSERT_TRUE(deck.LoadSong(MvString(cut.c_str()), false, nullptr));
    deck.DecoderThread();
    const int len = deck.GetLength();
    EXPECT_GT(len, int(1.5 * kSecond));
    EXPECT_LT(len, int(2.5 * kSecond));
    EXPECT_EQ(deck.blockCount.load(), (len + kSecond - 1) / kSecond);
    EXPECT_EQ(deck.GetDecodedPercent(), 100);
    EXPECT_TRUE(deck.analysisDone.load());
    EXPECT_EQ(deck.currentDetails.duration_ms, int(std::lrint(len / 44.1)));
    EXPECT_LE(deck.hotCues[CSoundSource::kCueOutIndex].load(), len);
    for (int b = deck.blockCount.load(); b < 25; ++b) EXPECT_EQ(deck.blocks[b].load(), nullptr) << b;
    // The last block holds the floor pin of the track's end.
    EXPECT_GE(deck.blocks[deck.blockCount.load() - 1].load()->pinCount.load(), 1);

    // Played from half a second before the end, the tone is heard up to the end and
    // the deck holds there; nothing plays on.
    deck.SetPosition(len - 0.5 * kSecond);
    deck.PlayPause(1);
    std::vector<float> out(2 * 512);
    double heard = 0;
    for (int i = 0; i < 100; ++i) {
        deck.Render(out.data(), 512);
        for (float v : out) heard = std::max(heard, double(std::fabs(v)));
    }
    EXPECT_GT(heard, 0.05);
    EXPECT_EQ(deck.position.load(), double(len - 1));
}

// The deck is torn down while a download of a streamed track is still running: the
// download is cancelled while the deck and its workers still exist, and a completion
// that arrives during the teardown is not taken.
TEST(SoundSource, TeardownCancelsTheDownloadFirstAndIgnoresALateCompletion) {
    struct LateClient : FakeBrightCrate {
        void cancelLoad(int d) override {
            FakeBrightCrate::cancelLoad(d);
            if (!deck || checked) return;
            checked = true;
            workerAlive = deck->decoderWorker != nullptr;
            LoadedCallback done;
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = loaded;
            }
            if (done) done(late, "", false);  // the download completes just now
            requestAfter = deck->loadRequest.load();
            streamAfter = deck->stream.load() != nullptr;
        }
        CSoundSource* deck = nullptr;
        bool checked = false, workerAlive = false, streamAfter = true;
        int requestAfter = -1;
        std::shared_ptr<std::istream> late = std::make_shared<std::istringstream>("late");
    };
    LateClient client;
    ClientInstall install(&client);
    CSoundSourceServices services;
    services.makeDecoder = [](int d) { return std::unique_ptr<CDecoderSelector>(new FakeSelector(d, 10 * kSecond)); };
    services.makeAnalyser = [](bool) -> MvAudioDetection* { return new QuickAnalyser(); };
    auto deck = std::make_unique<CSoundSource>(1, MvString("Deck 2"), services);
    ASSERT_TRUE(deck->LoadSong(MvString("brightcrate://song/77"), false, nullptr));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(client.mutex);
        return !client.requests.empty();
    }));
    client.deck = deck.get();
    deck.reset();
    ASSERT_TRUE(client.checked);
    EXPECT_TRUE(client.workerAlive);
    EXPECT_EQ(client.requestAfter, 0);
    EXPECT_FALSE(client.streamAfter);
}
