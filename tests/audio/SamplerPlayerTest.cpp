// Sampler slots: loading (limits, cue regions), tempo, sync and phase alignment to a
// deck, the render (one-shot, loop, direction), the filter, the leading deck, and
// samples replaced while eight slots render.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/CDecoderSelector.h"
#include "audio/DeckRenderSupport.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvLeadingDeck.h"
#include "audio/MvSamplerPlayer.h"
#include "library/MvMusicDatabase.h"
#include "support/TestSupport.h"

using namespace decktest;

namespace {

// A decoder front-end whose float frames are their own index (left) and its
// negative (right). It reports `reported` frames and delivers `actual`.
class IndexSelector : public CDecoderSelector {
public:
    // reported is the length Open announces and actual is how many frames hold data, so a header
    // that overstates the file can be simulated.
    IndexSelector(int reported, int actual)
        : CDecoderSelector(CDecoderSelector::kOwnerSampler, false), reported(reported), actual(actual) {}
    bool Open(MvString, std::istream*, TAudioFormat* request, bool, int) override {
        // A second Open while already open fails, as a real decoder would.
        if (open) return false;
        open = true;
        // Only the frame count is filled in; the rest of the requested format is left untouched.
        request->frames = reported;
        return true;
    }
    int ReadFloat(float* dst, int frames, int start) override {
        // When closed or given bad arguments it delivers nothing.
        if (!open || frames < 1 || start < 0) return 0;
        int delivered = 0;
        for (int i = 0; i < frames; ++i) {
            // long long keeps start + i from overflowing int near INT_MAX.
            const long long f = static_cast<long long>(start) + i;
            const bool inside = f < actual;
            dst[2 * i] = inside ? float(f) : 0.0f;
            dst[2 * i + 1] = inside ? -float(f) : 0.0f;
            // Frames at or past actual are written as silence but not counted, so the return value
            // is the number of real frames.
            delivered += inside;
        }
        return delivered;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    int reported, actual;
    bool open = false;
};

// An index front-end whose every file is a different length (1 to 44100 frames).
class VaryingSelector : public IndexSelector {
public:
    VaryingSelector() : IndexSelector(0, 0) {}
    bool Open(MvString path, std::istream* stream, TAudioFormat* request, bool w, int n) override {
        // A linear congruential step on each Open. Bits 8 and up give a length of 1 to 44100, with
        // reported equal to actual.
        opens = opens * 1103515245u + 12345u;
        reported = actual = 1 + int((opens >> 8) % 44100);
        return IndexSelector::Open(path, stream, request, w, n);
    }
    unsigned opens = 1;
};

std::unique_ptr<MvSamplerPlayer> indexSlot(int reported, int actual) {
    // Slot index 3, backed by the index front-end.
    return std::make_unique<MvSamplerPlayer>(3, std::make_unique<IndexSelector>(reported, actual));
}

MvTrackDetails trackWithCues(const std::string& path, int cueIn, int cueOut) {
    MvTrackDetails d;
    // Starts from reset details and sets only the file name tag and the two cue points.
    d.reset(true);
    d.tags[kTagFileName] = MvString(path.c_str());
    d.cue_in = cueIn;
    d.cue_out = cueOut;
    return d;
}

// A stereo buffer whose frame i holds (i, -i).
std::vector<float> indexFrames(int n) {
    std::vector<float> v(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        v[2 * size_t(i)] = float(i);
        v[2 * size_t(i) + 1] = -float(i);
    }
    return v;
}

std::vector<float> render(MvSamplerPlayer& slot, int frames) {
    // Prefilled with 99, so any frame Render leaves unwritten stands out against silence.
    std::vector<float> out(size_t(frames) * 2, 99.0f);
    slot.Render(out.data(), frames);
    return out;
}

std::atomic<int> g_endCalls{0};
// Holds the last three arguments the end callback received.
std::atomic<int> g_endArgs[3];
void onEnd(int a, int b, int c) {
    ++g_endCalls;
    g_endArgs[0] = a;
    g_endArgs[1] = b;
    g_endArgs[2] = c;
}

// Installs two decks as decks 1 and 2 and a crossfader for the life of the object.
struct LeadingDecks {
    LeadingDecks(CSoundSource* a, CSoundSource* b, int* fader) {
        // Deck index 0 is a and 1 is b; any other index gives null. The fader is read through the
        // pointer on each call, so tests can change it without reinstalling.
        setLeadingDeckLookups({[a, b](int i) { return i == 0 ? a : i == 1 ? b : nullptr; },
                               [fader] { return *fader; }});
    }
    // Clearing the lookups here means a later getLeadingDeck sees nothing installed.
    ~LeadingDecks() { setLeadingDeckLookups({}); }
};

constexpr int kSecond = 44100;

// A deck without workers whose analyser reports bpm and marks a beat every
// markPoints points (100 frames each), starting at point 0.
class BeatMarkingAnalyser : public QuickAnalyser {
public:
    BeatMarkingAnalyser(float bpm, int markPoints) : QuickAnalyser(bpm), markPoints(markPoints) {}

protected:
    int estimate(float[], float[], int count, int, float marks[]) override {
        // Adds 55 to every markPoints-th point, starting at 0, and returns 1.
        for (int i = 0; i < count; i += markPoints) marks[i] += 55.0f;
        return 1;
    }
    int markPoints;
};

std::unique_ptr<CSoundSource> deckAt(float bpm, int index = 0, int frames = 20 * kSecond,
                                     PatternSelector::Pattern pattern = {}, int markPoints = 0) {
    CSoundSourceServices s;
    // With no worker threads, the test drives the deck by hand: DecoderThread runs directly after
    // loading.
    s.startWorkers = false;
    s.makeDecoder = [frames, pattern](int deck) -> std::unique_ptr<CDecoderSelector> {
        if (pattern) return std::make_unique<PatternSelector>(deck, frames, pattern);
        return std::make_unique<FakeSelector>(deck, frames);
    };
    s.makeAnalyser = [bpm, markPoints](bool) -> MvAudioDetection* {
        if (markPoints > 0) return new BeatMarkingAnalyser(bpm, markPoints);
        return new QuickAnalyser(bpm);
    };
    auto deck = std::make_unique<CSoundSource>(index, MvString("Deck"), s);
    deck->LoadSong(MvString("/music/deck.wav"), false, nullptr);
    deck->DecoderThread();
    float silence[32];
    // One 16-frame block: 32 floats of interleaved stereo.
    deck->Render(silence, 16);
    return deck;
}

}  // namespace

// ---- loading ------------------------------------------------------------------------------

TEST(SamplerLoad, ThirtySecondsLoadAndSixtyAreRefused) {
    TempDir dir;
    // Twice kMaxFrames stereo frames: 2 frames per max frame times 2 channels.
    std::vector<int16_t> pcm(size_t(MvSamplerPlayer::kMaxFrames) * 2 * 2);
    // A repeating nonzero ramp, so the file is not silent.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 7) % 20000);
    const std::string sixty = dir.file("sixty.wav"), thirty = dir.file("thirty.wav");
    ASSERT_TRUE(writeWav(sixty, pcm));
    pcm.resize(size_t(MvSamplerPlayer::kMaxFrames) * 2);
    ASSERT_TRUE(writeWav(thirty, pcm));

    MvSamplerPlayer slot(0);
    LogCapture log;
    // The over-long file is refused and the slot holds no length or name. The file of exactly
    // kMaxFrames then loads.
    EXPECT_FALSE(slot.LoadFile(MvString(sixty.c_str())));
    EXPECT_FALSE(slot.IsLoaded());
    EXPECT_EQ(slot.GetLength(), 0);
    EXPECT_TRUE(slot.GetFileName().isEmpty());
    EXPECT_TRUE(slot.LoadFile(MvString(thirty.c_str())));
    EXPECT_EQ(slot.GetLength(), MvSamplerPlayer::kMaxFrames);
    EXPECT_EQ(slot.GetFileName().toStdString(), thirty);
    // A failed load leaves the slot empty: the previous sample is gone.
    EXPECT_FALSE(slot.LoadFile(MvString(dir.file("missing.wav").c_str())));
    EXPECT_FALSE(slot.IsLoaded());
    EXPECT_EQ(slot.GetPosition(), 0);
}

TEST(SamplerLoad, BufferCountsOutsideOneToThirtySecondsAreRefused) {
    MvSamplerPlayer slot(0);
    std::vector<float> frames = indexFrames(16);
    // LoadFromBuffer refuses counts of 0 or less, a null buffer, and more than kMaxFrames; exactly
    // kMaxFrames and a single frame are accepted.
    EXPECT_FALSE(slot.LoadFromBuffer(frames.data(), 0));
    EXPECT_FALSE(slot.LoadFromBuffer(frames.data(), -5));
    EXPECT_FALSE(slot.LoadFromBuffer(nullptr, 16));
    std::vector<float> big(size_t(MvSamplerPlayer::kMaxFrames + 1) * 2);
    EXPECT_FALSE(slot.LoadFromBuffer(big.data(), MvSamplerPlayer::kMaxFrames + 1));
    EXPECT_TRUE(slot.LoadFromBuffer(big.data(), MvSamplerPlayer::kMaxFrames));
    EXPECT_TRUE(slot.LoadFromBuffer(frames.data(), 1));
    EXPECT_EQ(slot.GetLength(), 1);
    EXPECT_EQ(slot.GetBaseRate(), 1);
}

TEST(SamplerLoad, LibraryCueRegionIsLoadedSampleExact) {
    TempDir dir;
    const std::string path = dir.file("track.wav");
    std::vector<int16_t> pcm(size_t(4 * kSecond) * 2);
    for (int f = 0; f < 4 * kSecond; ++f) {
        pcm[2 * size_t(f)] = fakeLeft(f);
        pcm[2 * size_t(f) + 1] = fakeRight(f);
    }
    ASSERT_TRUE(writeWav(path, pcm));
    FakeDatabase db;
    // Cue points 44100 to 132299 are inclusive: 132299 - 44100 + 1 = 88200 frames.
    db.add(trackWithCues(path, 44100, 132299));
    DatabaseInstall install(&db);

    MvSamplerPlayer slot(0);
    ASSERT_TRUE(slot.LoadFile(MvString(path.c_str())));
    ASSERT_EQ(slot.GetLength(), 88200);

    // What the file holds from one second on, read on its own.
    CDecoderSelector reader(CDecoderSelector::kOwnerSampler);
    TAudioFormat request{44100, 2, 32, 32, 0, 0};
    // The same region is read straight from the decoder as reference data, starting at frame
    // 44100.
    ASSERT_TRUE(reader.Open(MvString(path.c_str()), nullptr, &request, false, 44100));
    std::vector<float> expected(size_t(88200) * 2);
    ASSERT_EQ(reader.ReadFloat(expected.data(), 88200, 44100), 88200);
    reader.Close();
    // Decoded floats sit on the int16 scale, so times 32768 they match the generator's value to
    // within rounding.
    ASSERT_NEAR(expected[0] * 32768.0f, float(fakeLeft(44100)), 1.5f);

    // At speed 1 the render plays whole frames; the first block starts one frame on
    // and a looping slot comes round to frame 0 at the end.
    slot.SetLoop(1);
    slot.SetPlaying(1);
    std::vector<float> out = render(slot, 4000);
    for (int i = 0; i < 4000; ++i) {
        // Output i is frame i + 1 of the region, because a render step advances before reading.
        const int f = (i + 1) % 88200;
        ASSERT_EQ(out[2 * size_t(i)], expected[2 * size_t(f)]) << i;
        ASSERT_EQ(out[2 * size_t(i) + 1], expected[2 * size_t(f) + 1]) << i;
    }
    // From 88190 the block plays 88191 to 88199, then wraps to 0 to 10.
    slot.SetPosition(88190);
    out = render(slot, 20);
    for (int i = 0; i < 20; ++i) {
        const int f = (88190 + i + 1) % 88200;
        ASSERT_EQ(out[2 * size_t(i)], expected[2 * size_t(f)]) << i;
    }
}

TEST(SamplerLoad, CueRegionsFromTheLibraryAreCheckedAgainstTheFile) {
    struct Case {
        const char* what;
        int reported, actual, cueIn, cueOut;
        int length, first;
    };
    const Case cases[] = {
        {"region", 100000, 100000, 1000, 2999, 2000, 1000},
        {"one frame", 100000, 100000, 500, 500, 1, 500},
        {"reversed", 100000, 100000, 5000, 1000, 100000, 0},
        {"empty", 100000, 100000, 5000, 4999, 100000, 0},
        {"past the end", 100000, 100000, 90000, 500000, 10000, 90000},
        {"starts past the end", 100000, 100000, 100000, 200000, 100000, 0},
        {"cue-out unset", 100000, 100000, 1000, -1, 100000, 0},
        {"cue-in unset", 100000, 100000, 0, 2000, 100000, 0},
        {"file shorter than it said", 100000, 60000, 0, -1, 60000, 0},
        {"region cut at the real end", 100000, 60000, 50000, 99999, 10000, 50000},
        {"huge cue-out", 100000, 100000, 1, 2147483647, 99999, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDatabase db;
        db.add(trackWithCues("/music/cues.wav", c.cueIn, c.cueOut));
        DatabaseInstall install(&db);
        auto slot = indexSlot(c.reported, c.actual);
        LogCapture log;
        ASSERT_TRUE(slot->LoadFile(MvString("/music/cues.wav")));
        EXPECT_EQ(slot->GetLength(), c.length);
        // Position length - 1 plays the last frame first, then wraps to frame 0.
        slot->SetLoop(1);
        slot->SetPlaying(1);
        // The position is length - 2, because the first rendered frame is the one after the
        // position: out[0] is the last frame and out[2] wraps to the first.
        slot->SetPosition(c.length - 1 - 1);
        std::vector<float> out = render(*slot, 2);
        // IndexSelector's left channel equals the file's frame index, so this names the exact file
        // frame played.
        EXPECT_EQ(out[0], float(c.first + c.length - 1));
        EXPECT_EQ(out[2], float(c.first));
        EXPECT_EQ(out[3], -float(c.first));
    }
}

TEST(SamplerLoad, AFileThatCannotBeReadLeavesTheSlotEmpty) {
    // Announcing 1000 frames but delivering none fails, and so does announcing zero.
    auto slot = indexSlot(1000, 0);
    LogCapture log;
    EXPECT_FALSE(slot->LoadFile(MvString("/music/broken.wav")));
    EXPECT_FALSE(slot->IsLoaded());
    auto zero = indexSlot(0, 0);
    EXPECT_FALSE(zero->LoadFile(MvString("/music/empty.wav")));
}

// ---- tempo and sync --------------------------------------------------------------------------

TEST(SamplerTempo, BpmFromLengthAndBeats) {
    MvSamplerPlayer slot(0);
    EXPECT_EQ(slot.GetBPM(), 0.0f);
    std::vector<float> frames(size_t(88200) * 2);
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
    EXPECT_EQ(slot.GetBPM(), 0.0f);
    slot.SetBeats(4);
    // BPM = beats × 60 × 44100 / frames: 4 × 2646000 / 88200 = 120.
    EXPECT_FLOAT_EQ(slot.GetBPM(), 120.0f);
    // More beats than frames: a large tempo, not a division by zero.
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 10));
    slot.SetBeats(64);
    // 64 beats over 10 frames gives 16934400 BPM.
    EXPECT_FLOAT_EQ(slot.GetBPM(), 2646000.0f * 64 / 10);
    slot.Unload();
    // Unload clears the beat count, so the BPM falls back to 0.
    EXPECT_EQ(slot.GetBPM(), 0.0f);
    EXPECT_EQ(slot.GetBeats(), 0);
}

TEST(SamplerTempo, StartWithSyncFollowsTheLeadingDeck) {
    auto deck126 = deckAt(126.0f, 0);
    auto deck200 = deckAt(200.0f, 1);
    ASSERT_FLOAT_EQ(deck126->GetBPM(), 126.0f);
    int fader = 0;
    // With the fader at 0 and neither deck playing, deck 1 (126 BPM) leads.
    LeadingDecks decks(deck126.get(), deck200.get(), &fader);

    std::vector<float> frames(size_t(88200) * 2);
    MvSamplerPlayer slot(0);
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
    slot.SetBeats(4);
    slot.SetSync(1);
    slot.SetLoop(0);
    slot.SetPlaying(1);
    // Pitch is in hundredths of a percent: 126 / 120 = 1.05, so pitch 500 and speed 1.05.
    EXPECT_EQ(slot.GetPitch(), 500);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.05);
    EXPECT_EQ(slot.GetSyncDeck(), deck126.get());
    EXPECT_EQ(slot.IsSyncPending(), 1);
    EXPECT_EQ(slot.IsPlaying(), 1);

    // Deck 2 leads at 200 BPM: 6667 would be needed, so the speed stays.
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
    slot.SetBeats(4);
    fader = 64;
    slot.SetPlaying(1);
    EXPECT_EQ(slot.IsPlaying(), 1);
    EXPECT_EQ(slot.GetPitch(), 0);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.0);
    EXPECT_EQ(slot.IsSyncPending(), 0);

    // Without beats the sync does nothing; the slot still starts.
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
    fader = 0;
    slot.SetPlaying(1);
    EXPECT_EQ(slot.IsPlaying(), 1);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.0);
    EXPECT_EQ(slot.IsSyncPending(), 0);

    // The deck's pitch counts: 126 BPM at -10 % is 113.4 BPM.
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
    slot.SetBeats(4);
    deck126->SetPitch(-1000);
    slot.SyncToDeck(deck126.get());
    // 113.4 / 120 = 0.945, which is pitch -550.
    EXPECT_EQ(slot.GetPitch(), -550);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.0 - 0.055);
}

TEST(SamplerTempo, LeadingDeckRule) {
    auto a = deckAt(120.0f, 0);
    auto b = deckAt(120.0f, 1);
    struct Case {
        int fader;
        bool aPlays, bPlays;
        CSoundSource* expected;
    };
    // From the table: with neither or both decks playing, a fader below 64 picks deck a and 64 or
    // above picks b. With only one deck playing, that deck leads whatever the fader.
    const Case cases[] = {
        {63, false, false, a.get()}, {64, false, false, b.get()}, {100, true, false, a.get()},
        {100, true, true, b.get()},  {0, false, true, b.get()},   {0, true, true, a.get()},
        {127, false, true, b.get()}, {0, true, false, a.get()},
    };
    for (const Case& c : cases) {
        a->PlayPause(c.aPlays ? 1 : 0);
        b->PlayPause(c.bPlays ? 1 : 0);
        EXPECT_EQ(chooseLeadingDeck(a.get(), b.get(), c.fader), c.expected) << c.fader;
        int fader = c.fader;
        LeadingDecks decks(a.get(), b.get(), &fader);
        EXPECT_EQ(getLeadingDeck(), c.expected);
    }
    // A missing deck on either side gives no leader.
    EXPECT_EQ(chooseLeadingDeck(a.get(), nullptr, 0), nullptr);
    EXPECT_EQ(chooseLeadingDeck(nullptr, b.get(), 100), nullptr);
    EXPECT_EQ(getLeadingDeck(), nullptr);  // nothing installed
}

// ---- phase alignment --------------------------------------------------------------------------

TEST(SamplerPhase, ArithmeticTables) {
    struct Len {
        float bpm;
        int length;
    };
    for (const Len& c : {Len{120.0f, 22050}, Len{126.0f, 21000}, Len{0.0f, 22050}, Len{1.0f, 22050},
                         Len{1.5f, 1764000}, Len{3e6f, 1}, Len{97.0f, 27278}}) {
        EXPECT_EQ(MvSamplerPlayer::BeatLengthOf(c.bpm), c.length) << c.bpm;
    }

    struct Phase {
        double position;
        int length;
        double speed, phase;
    };
    const Phase phases[] = {
        {0.0, 1000, 1.0, 0.0},     {500.5, 1000, 1.0, 0.5},   {500.9, 1000, 1.0, 0.5},  {1000.5, 1000, 1.0, 0.0},
        {1500.5, 1000, 1.0, 0.5},  {250.5, 1000, 1.0, 0.25},  {250.5, 1000, -1.0, 0.75}, {0.0, 1000, -1.0, 1.0},
        {750.5, 1000, 1.0, 0.75},  {-10.5, 1000, 1.0, 0.989}, {11025.5, 22050, 1.0, 0.5},
    };
    for (const Phase& c : phases)
        EXPECT_NEAR(MvSamplerPlayer::PhaseAt(c.position, c.length, c.speed), c.phase, 1e-9) << c.position;

    struct Lead {
        double q;
        int length;
        double lead;
    };
    const Lead leads[] = {
        {0.0, 22050, 970.2 / 22050}, {0.5, 21000, 0.5 + 970.2 / 21000}, {0.99, 22050, 0.99 + 0.044 - 1.0},
        {1.0, 970, 1.0 + 970.2 / 970 - 1.0}, {0.2, 0, 0.2 + 970.2 / 22050},
    };
    for (const Lead& c : leads) EXPECT_NEAR(MvSamplerPlayer::LeadDeckPhase(c.q, c.length), c.lead, 1e-9) << c.q;

    struct Diff {
        double s, q, diff;
    };
    // The difference is s - q brought into [-0.5, 0.5] by whole turns: 0.9 - 0.1 = 0.8 becomes
    // -0.2, 0.5 stays, and 0 - 1 becomes 0.
    const Diff diffs[] = {{0.5, 0.25, 0.25}, {0.25, 0.5, -0.25}, {0.9, 0.1, -0.2},
                          {0.1, 0.9, 0.2},   {0.75, 0.25, 0.5},  {0.0, 1.0, 0.0}};
    for (const Diff& c : diffs)
        EXPECT_NEAR(MvSamplerPlayer::PhaseDifference(c.s, c.q), c.diff, 1e-12) << c.s << " " << c.q;

    struct Move {
        double position, x;
        int length;
        bool loop;
        double moved;
    };
    const Move moves[] = {
        {100, 50, 1000, false, 150},  {100, -100, 1000, false, 0},  {100, -101, 1000, false, 100},
        {900, 100, 1000, false, 1000}, {900, 101, 1000, false, 900}, {100, -101, 1000, true, 999},
        {900, 101, 1000, true, 1},     {0, -500, 1000, true, 500},   {10, 5000, 1000, true, 10},
    };
    for (const Move& c : moves)
        EXPECT_DOUBLE_EQ(MvSamplerPlayer::MovedPosition(c.position, c.x, c.length, c.loop), c.moved)
            << c.position << " " << c.x << " " << c.loop;
}

TEST(SamplerPhase, AlignmentMovesThePositionByTheDifferenceInTheDirectionOfPlay) {
    auto deck = deckAt(120.0f, 0);
    std::vector<float> frames(size_t(88200) * 2);
    struct Case {
        double position, speed, deckFraction;
        bool loop;
        double moved;
        double speedAfterSync = 0.0;  // 0: the speed the sync set
    };
    // Beat length 22050 on both; the deck's phase is taken 970.2 frames on.
    const Case cases[] = {
        {0.0, 1.0, 0.25, true, 0.25 * 22050 + 970.2},
        {0.0, 1.0, 0.75, true, 88200 - 0.25 * 22050 + 970.2},  // the short way: back, wrapped
        {0.0, 1.0, 0.75, false, 0.0},                           // a one-shot cannot go before 0
        {30000.0, 1.0, 0.5, true, 22050 + 0.5 * 22050 + 970.2},
        // Played backwards the phase counts from the other end; the sync's speed is
        // forwards, a speed set backwards after it moves the other way.
        {30000.0, -1.0, 0.5, true, 30000.0 - (1.0 - 7950.0 / 22050 - (0.5 + 970.2 / 22050)) * 22050},
        {30000.0, -1.0, 0.5, true, 30000.0 + (1.0 - 7950.0 / 22050 - (0.5 + 970.2 / 22050)) * 22050, -1.0},
    };
    for (const Case& c : cases) {
        MvSamplerPlayer slot(0);
        ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 88200));
        slot.SetBeats(4);  // 120 BPM
        slot.SetLoop(c.loop);
        slot.SetSpeed(c.speed);
        slot.SetPosition(c.position);
        std::vector<float> block(64);
        if (c.speed < 0) {  // the render makes the speed active
            slot.SetPlaying(1);
            // One frame rendered at -1 from position + 1 brings the slot back to position, with
            // the backwards speed now active.
            slot.SetPosition(c.position + 1);
            slot.Render(block.data(), 1);
        }
        slot.SyncToDeck(deck.get());
        ASSERT_EQ(slot.IsSyncPending(), 1);
        if (c.speedAfterSync != 0.0) slot.SetSpeed(c.speedAfterSync);
        // The deck's phase state is set by hand after the sync call, and it is this state that the
        // alignment reads.
        deck->beatFraction = float(c.deckFraction);
        deck->phaseBeatLength = 22050;
        // Stage 0 leaves the alignment pending; stage 1 applies it.
        slot.PrepareRender(0);
        EXPECT_EQ(slot.IsSyncPending(), 1);
        slot.PrepareRender(1);
        EXPECT_EQ(slot.IsSyncPending(), 0);
        // The 0.51 tolerance allows for whole-frame rounding of the move.
        EXPECT_NEAR(slot.GetPosition(), c.moved, 0.51) << c.position << " " << c.deckFraction;
    }
}

// A slot synced to a deck that plays a click track at 126 BPM sits on the deck's
// beats, 970.2 frames (22 ms) ahead, also after a sync from the middle of a loop.
TEST(SamplerPhase, SyncedSlotSitsOnTheBeatsOfADeckPlayingAClickTrack) {
    constexpr int kDeckBeat = 21000;  // 126 BPM
    // A 20-frame click at the start of every 21000-frame beat.
    auto click = [](long long frame, int) -> int16_t { return frame % kDeckBeat < 20 ? 20000 : 0; };
    // Marks every 210 points of 100 frames, which is every 21000 frames, lining up with the
    // clicks.
    auto deck = deckAt(126.0f, 0, 30 * kSecond, click, kDeckBeat / 100);
    auto other = deckAt(120.0f, 1);
    int fader = 0;
    LeadingDecks decks(deck.get(), other.get(), &fader);

    // A one-bar loop at 120 BPM with a click on every beat: synced it plays at 1.05.
    constexpr int kSlotBeat = 22050;
    std::vector<float> sample(size_t(4 * kSlotBeat) * 2, 0.0f);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 2 * 20; ++i) sample[2 * size_t(b * kSlotBeat) + size_t(i)] = 0.6f;
    MvSamplerPlayer slot(0);
    ASSERT_TRUE(slot.LoadFromBuffer(sample.data(), 4 * kSlotBeat));
    slot.SetBeats(4);
    slot.SetLoop(1);
    slot.SetSync(1);

    constexpr int kBlock = 500;
    std::vector<float> deckOut, slotOut;
    // Each block runs the three prepare stages for deck then slot before either renders, and
    // appends both outputs so indices line up in time.
    auto runBlocks = [&](int n) {
        std::vector<float> d(2 * kBlock), s(2 * kBlock);
        for (int i = 0; i < n; ++i) {
            for (int stage = 0; stage < 3; ++stage) {
                deck->PrepareRender(stage);
                slot.PrepareRender(stage);
            }
            deck->Render(d.data(), kBlock);
            slot.Render(s.data(), kBlock);
            deckOut.insert(deckOut.end(), d.begin(), d.end());
            slotOut.insert(slotOut.end(), s.begin(), s.end());
        }
    };
    // Where each click begins, to a fraction of a frame: the deck plays whole frames;
    // the slot's first sound is the interpolation f x click between the silent frame
    // before the click and the click's first frame, f being how far its position
    // (advancing 1.05 frames per output frame) had got past the silent one.
    auto onsets = [](const std::vector<float>& out, size_t from, double step) {
        std::vector<double> at;
        for (size_t i = from; i < out.size() / 2; ++i)
            if (out[2 * i] > 1e-6f && (i == from || out[2 * (i - 1)] <= 1e-6f)) {
                const double f = out[2 * i] / 0.6;
                // A slot onset is moved back by (1 - f)/step, the fraction of a step before the
                // sample where sound began; deck onsets are whole frames.
                at.push_back(double(i) + (step > 1.0 ? (1.0 - f) / step : 0.0));
            }
        return at;
    };
    auto expectOnBeat = [&](size_t from) {
        // Slot onsets are counted from one frame after the sync point.
        std::vector<double> d = onsets(deckOut, from, 1.0), s = onsets(slotOut, from + 1, 1.05);
        ASSERT_GE(d.size(), 4u);
        ASSERT_GE(s.size(), 4u);
        // Slot clicks in the last 1100 frames are skipped, because the deck click 970.2 frames
        // later may not have been rendered yet.
        const double last = double(deckOut.size() / 2) - 1100;
        for (double t : s) {
            if (t > last) continue;
            double nearest = d[0];
            for (double u : d)
                if (std::fabs(u - 970.2 - t) < std::fabs(nearest - 970.2 - t)) nearest = u;
            EXPECT_NEAR(t, nearest - 970.2, 2.0) << "slot click at " << t;
        }
    };

    deck->PlayPause(1);
    // 42 blocks of 500 is 21000 frames, one deck beat. This runs 133 blocks, about 1.51 s, ending
    // partway into a beat.
    runBlocks(3 * 42 + 7);  // 1.5 s and a bit: some way into a beat
    const size_t syncedAt = deckOut.size() / 2;
    slot.SetPlaying(1);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.05);
    runBlocks(42 * 6);
    expectOnBeat(syncedAt);

    // Moved off the beat, started again: the loop goes on and is aligned anew.
    slot.SetPosition(12345.0);
    runBlocks(5);
    const size_t resyncedAt = deckOut.size() / 2;
    // On a looping slot this does not restart from 0; it keeps going from the moved position and
    // aligns again.
    slot.SetPlaying(1);
    runBlocks(42 * 6);
    expectOnBeat(resyncedAt);
}

// ---- render ------------------------------------------------------------------------------------

TEST(SamplerRender, OneShotEndsMidBlockAndLoopsWrapBothWays) {
    std::vector<float> frames = indexFrames(100);
    // Slot index 5 comes back as the end callback's second argument.
    MvSamplerPlayer slot(5);
    slot.SetEndCallback(&onEnd);
    g_endCalls = 0;
    std::vector<float> out = render(slot, 8);
    for (float v : out) EXPECT_EQ(v, 0.0f);  // empty: silence

    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 100));
    slot.SetLoop(0);
    out = render(slot, 8);
    for (float v : out) EXPECT_EQ(v, 0.0f);  // stopped: silence
    slot.SetPlaying(1);
    out = render(slot, 128);
    // Playing from 0 outputs frames 1 to 99, then silence after the end partway through the block.
    for (int i = 0; i < 99; ++i) ASSERT_EQ(out[2 * size_t(i)], float(i + 1)) << i;
    for (int i = 99; i < 128; ++i) ASSERT_EQ(out[2 * size_t(i)], 0.0f) << i;
    EXPECT_EQ(slot.IsPlaying(), 0);
    // At the end the slot stops, returns to 0, and fires the callback once with (0, 5, -1).
    // Rendering again fires nothing.
    EXPECT_EQ(slot.GetPosition(), 0);
    EXPECT_EQ(g_endCalls.load(), 1);
    EXPECT_EQ(g_endArgs[0].load(), 0);
    EXPECT_EQ(g_endArgs[1].load(), 5);
    EXPECT_EQ(g_endArgs[2].load(), -1);
    render(slot, 128);
    EXPECT_EQ(g_endCalls.load(), 1);

    // Backwards to the start: rewinds to the last frame.
    slot.SetSpeed(-1.0);
    slot.SetPlaying(1);
    slot.SetPosition(10);
    // Backwards from 10 it plays 9 down to 0, then stops at the last frame, 99, and fires the
    // callback a second time.
    out = render(slot, 16);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(out[2 * size_t(i)], float(9 - i)) << i;
    for (int i = 10; i < 16; ++i) ASSERT_EQ(out[2 * size_t(i)], 0.0f);
    EXPECT_EQ(slot.GetPosition(), 99);
    EXPECT_EQ(g_endCalls.load(), 2);

    // Looping: the frame after the last is frame 0, forwards and backwards.
    slot.SetLoop(1);
    slot.SetSpeed(1.0);
    slot.SetPlaying(1);
    slot.SetPosition(95);
    out = render(slot, 10);
    const float forward[] = {96, 97, 98, 99, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[2 * size_t(i)], forward[i]);
    slot.SetSpeed(-1.0);
    slot.SetPosition(3);
    out = render(slot, 6);
    const float backward[] = {2, 1, 0, 99, 98, 97};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[2 * size_t(i)], backward[i]);
    EXPECT_EQ(slot.IsPlaying(), 1);

    // Half speed interpolates between neighbours, the right channel too.
    slot.SetSpeed(0.5);
    slot.SetPosition(10);
    // At half speed the first output is halfway between 10 and 11, and the next is 11 exactly.
    out = render(slot, 2);
    EXPECT_FLOAT_EQ(out[0], 10.5f);
    EXPECT_FLOAT_EQ(out[1], -10.5f);
    EXPECT_FLOAT_EQ(out[2], 11.0f);
    slot.SetEndCallback(nullptr);
}

TEST(SamplerRender, StartingAgainRestartsOnlyAOneShot) {
    std::vector<float> frames = indexFrames(1000);
    MvSamplerPlayer slot(0);
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 1000));
    slot.SetLoop(1);
    slot.SetPlaying(1);
    render(slot, 300);
    // Starting a looping slot again keeps its position; starting a one-shot again goes back to 0.
    // Stopping also returns to 0.
    slot.SetPlaying(1);
    EXPECT_EQ(slot.GetPosition(), 300);
    slot.SetLoop(0);
    slot.SetPlaying(1);
    EXPECT_EQ(slot.GetPosition(), 0);
    render(slot, 300);
    slot.SetPlaying(0);
    EXPECT_EQ(slot.GetPosition(), 0);
    EXPECT_EQ(slot.IsPlaying(), 0);
}

TEST(SamplerRender, ValuesThatAreNotNumbersAreIgnoredAndPositionsClamped) {
    std::vector<float> frames = indexFrames(100);
    MvSamplerPlayer slot(0);
    // With nothing loaded there is no length, so the position stays 0.
    slot.SetPosition(50);  // nothing loaded: nothing to move
    EXPECT_EQ(slot.GetPosition(), 0);
    ASSERT_TRUE(slot.LoadFromBuffer(frames.data(), 100));
    slot.SetPlaying(1);
    // NaN and infinite values are ignored, so the speed stays at the default 1.0.
    slot.SetPosition(std::nan(""));
    slot.SetSpeed(std::nan(""));
    slot.SetSpeed(INFINITY);
    EXPECT_DOUBLE_EQ(slot.GetSpeed(), 1.0);
    // Positions are clamped to [0, length - 1].
    slot.SetPosition(1e12);
    EXPECT_EQ(slot.GetPosition(), 99);
    slot.SetPosition(-1e12);
    EXPECT_EQ(slot.GetPosition(), 0);
    // A huge speed must still produce finite output.
    slot.SetSpeed(1e300);  // runs off the end at once and wraps
    std::vector<float> out = render(slot, 4);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

// ---- filter ------------------------------------------------------------------------------------

namespace {
double rmsDb(const std::vector<float>& block, size_t fromFrame) {
    double sum = 0;
    size_t n = 0;
    // Averages the power of both channels from fromFrame on.
    for (size_t i = 2 * fromFrame; i < block.size(); ++i, ++n) sum += double(block[i]) * block[i];
    // 1e-30 keeps the log finite for silence.
    return 10.0 * std::log10(sum / double(n) + 1e-30);
}
}  // namespace

TEST(SamplerFilter, LowPassAt500HzTakesAFourKilohertzToneDownFortyDecibels) {
    const int n = 2 * kSecond;
    std::vector<float> tone(size_t(n) * 2);
    for (int i = 0; i < n; ++i)
        tone[2 * size_t(i)] = tone[2 * size_t(i) + 1] = 0.5f * float(std::sin(2 * M_PI * 4000.0 * i / 44100.0));
    MvSamplerPlayer slot(0);
    ASSERT_TRUE(slot.LoadFromBuffer(tone.data(), n));
    slot.SetPlaying(1);
    // The first 2000 frames are skipped here and in every case, so the levels compare like for
    // like.
    const double dry = rmsDb(render(slot, 4410), 2000);

    struct Case {
        int lowPass;
        float frequency;
        double atLeast, atMost;
    };
    const Case cases[] = {
        {1, 500.0f, -1e9, dry - 40.0},  // low-pass 500 Hz
        {0, 500.0f, dry - 1.0, dry + 1.0},  // high-pass 500 Hz lets it through
        {1, 0.0f, dry - 0.001, dry + 0.001},  // 0: off
        {1, -5.0f, dry - 0.001, dry + 0.001},
    };
    for (const Case& c : cases) {
        // Stopping then starting replays the one-shot from frame 0 through the new filter
        // settings.
        slot.SetFilter(c.lowPass, c.frequency, 0.707f);
        slot.SetPlaying(0);
        slot.SetPlaying(1);
        std::vector<float> out = render(slot, 4410);
        const double level = rmsDb(out, 2000);
        EXPECT_GE(level, c.atLeast) << c.frequency;
        EXPECT_LE(level, c.atMost) << c.frequency;
    }
    // Values that are not numbers leave the filter as it was (off).
    slot.SetFilter(1, std::nanf(""), 0.707f);
    slot.SetFilter(1, 500.0f, INFINITY);
    EXPECT_NEAR(rmsDb(render(slot, 4410), 2000), dry, 0.05);
}

// ---- samples replaced while the slots render ---------------------------------------------------

TEST(SamplerThreads, LoadsReplacesAndUnloadsWhileEightSlotsRender) {
    const char* env = std::getenv("QOVA_SAMPLER_STRESS_SECONDS");
    // The run time comes from the environment variable, or defaults to 2 s.
    const double seconds = env ? std::atof(env) : 2.0;
    std::vector<std::unique_ptr<MvSamplerPlayer>> slots;
    for (int i = 0; i < 8; ++i)
        slots.push_back(std::make_unique<MvSamplerPlayer>(i, std::make_unique<VaryingSelector>()));
    std::vector<float> source = indexFrames(44100);
    for (auto& s : slots) {
        ASSERT_TRUE(s->LoadFromBuffer(source.data(), 1000));
        s->SetBeats(4);
        s->SetPlaying(1);
    }
    auto deck = deckAt(120.0f, 0);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!stop) {
            for (int stage = 0; stage < 3; ++stage)
                for (auto& s : slots) s->PrepareRender(stage);
            for (auto& s : slots) {
                s->Render(out.data(), 256);
                for (float v : out)
                    if (!(std::fabs(v) < 1e7f)) ++bad;
                (void)s->GetBPM();
                (void)s->GetLength();
            }
            ++blocks;
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    unsigned r = 1;
    int ops = 0;
    while (std::chrono::steady_clock::now() < end) {
        r = r * 1103515245u + 12345u;
        // Bits 8 and up pick one of the 8 slots; bits 16 and up pick the operation.
        MvSamplerPlayer& s = *slots[(r >> 8) % 8];
        switch ((r >> 16) % 8) {
            case 0: s.Unload(); break;
            case 1: s.LoadFile(MvString("/music/any.wav")); break;
            case 2: s.LoadFromBuffer(source.data(), 1 + int((r >> 4) % 44100)); break;
            case 3: s.SetPlaying(int(r & 1)); s.SetLoop(int((r >> 1) & 1)); break;
            case 4: s.SetFilter(int(r & 1), float((r >> 3) % 5000), 0.707f); break;
            // Speeds span -2 to 1.99, and positions up to 49999 can lie past the sample's end.
            case 5: s.SetSpeed(((r >> 3) % 400) / 100.0 - 2.0); s.SetPosition(double((r >> 2) % 50000)); break;
            case 6: s.SetBeats(1 + int(r % 8)); s.SyncToDeck(deck.get()); break;
            default: s.SetPlaying(1); break;
        }
        ++ops;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    // The minimum counts show that both threads really ran against each other.
    EXPECT_GT(blocks.load(), 10);
    EXPECT_GT(ops, 100);
}
