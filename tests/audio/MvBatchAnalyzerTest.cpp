/*
 * Checks how MvBatchAnalyzer plans, feeds and stores the analysis of one file at a time. Most
 * tests build it through BatchRun from a FakeSelector, whose frame count sets the file's length,
 * and a RecordingDetector, which logs every reset, block and finish call and still runs the base
 * analyser. The stored BPM, gain and key therefore come out of real code paths. Results land in a
 * FakeDatabase that DatabaseInstall installs for the enclosing scope, and tests compare the
 * recorded calls with the expected block plan before reading back the stored rows.
 */
#include "audio/MvBatchAnalyzer.h"

#include "analysis/MvAudioDetectionMivra.h"

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace decktest;

namespace {

// Frames in one second at the 44100 Hz rate the analyser reports. The batch analyser feeds one
// block of this many frames at a time, so the block counts below are seconds rounded up.
constexpr int kSecond = 44100;

// Records how the batch analyser feeds it; a fixed tempo, the base's gain and key.
class RecordingDetector : public QuickAnalyser {
public:
    RecordingDetector() : QuickAnalyser(128.0f) {}
    // One entry per addSamples call. The offsets are counted in curve points, so block i of a run
    // of whole seconds shows 441 * i on both curves.
    struct Feed {
        int frames;
        long curveOffset;  // of curveA from the first block's
        long curveBOffset;
        bool forKey;
    };
    // Logs the (total frames, key frames) pair the analyser resets with, then passes it on so the
    // base analysis still runs.
    void reset(int total, int key) override {
        resets.push_back({total, key});
        QuickAnalyser::reset(total, key);
    }
    void addSamples(const int16_t s[], int frames, int channels, float a[], float b[], float env[],
                    bool forKey) override {
        // The first block's curve pointers are the origin that every later offset is measured
        // from. Clearing feeds makes the next file set a new origin.
        if (feeds.empty()) {
            firstA = a;
            firstB = b;
        }
        feeds.push_back({frames, long(a - firstA), long(b - firstB), forKey});
        // The batch path must deliver stereo and no envelope buffer. A failed expectation fails
        // the test, but the block is still passed on.
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(env, nullptr);
        QuickAnalyser::addSamples(s, frames, channels, a, b, env, forKey);
    }
    // Captures the arguments before deciding the outcome. count is the curve length and hint the
    // tempo hint, and marks is expected to reuse curveA as its output buffer.
    int finish(float a[], float b[], float env[], int count, int hint, float marks[]) override {
        finishCount = count;
        finishHint = hint;
        marksAreCurveA = marks == a;
        // Reads one element past count on both curves, so the analyser must hand over curves of
        // curveLength + 1 entries with the extra one zero.
        spareZero = a[count] == 0.0f && b[count] == 0.0f;
        // Returning 0 reports a failed finish, which the skipped-files test uses to check that
        // nothing is stored.
        if (failFinish) return 0;
        return QuickAnalyser::finish(a, b, env, count, hint, marks);
    }

    std::vector<std::pair<int, int>> resets;
    std::vector<Feed> feeds;
    float* firstA = nullptr;
    float* firstB = nullptr;
    // -1 means finish was never called; the stop test relies on this.
    int finishCount = -1;
    int finishHint = 0;
    bool marksAreCurveA = false;
    bool spareZero = false;
    bool failFinish = false;
};

// A key detector that never finds a key.
class NoKeyDetector : public MvKeyDetectorInterface {
public:
    // Accepts every reset and consumes all frames, so its only effect on a batch run is an empty
    // result string.
    bool reset(int, int) override { return true; }
    int addSamples(float*, int frames, int) override { return frames; }
    bool getResult(char* out) override {
        // An empty C string is the "no key" result, which the analyser stores as a single space.
        out[0] = 0;
        return true;
    }
};

// Builds an analyser from a new selector and detector and keeps raw pointers to both. The analyser
// owns them through unique_ptr, so the pointers are valid only while analyzer lives.
struct BatchRun {
    FakeSelector* selector = nullptr;
    RecordingDetector* detector = nullptr;
    std::unique_ptr<MvBatchAnalyzer> analyzer;
    explicit BatchRun(int frames) {
        auto s = std::make_unique<FakeSelector>(CDecoderSelector::kOwnerBatchAnalyser, frames);
        auto d = std::make_unique<RecordingDetector>();
        selector = s.get();
        detector = d.get();
        analyzer = std::make_unique<MvBatchAnalyzer>(std::move(s), std::move(d));
    }
};

}  // namespace

// Traces plan() across each boundary. Blocks are seconds rounded up, so 10 s + 1 frame gives 11,
// and the curve holds 441 points per block (11 * 441 = 4851). Lengths of 1201 s or more, zero and
// negative lengths are not analysed and give an all-zero plan with lastKeyBlock -1. With key
// detection on, a short file uses every block. At 90 s the key window is blocks 0..80, so 81 *
// 44100 = 3572100 frames. At 150 s and 1000 s it starts at blocks 15 and 50, with keyFrames of 75%
// and 15% of the file.
TEST(MvBatchAnalyzer, PlanOfBlocksAndKeyWindow) {
    struct Case {
        int frames;
        bool key;
        bool analyse;
        int blocks, curve, firstKey, lastKey, keyFrames;
    };
    const Case cases[] = {
        {10 * kSecond + 1, false, true, 11, 4851, 0, -1, 0},
        {10 * kSecond + 1, true, true, 11, 4851, 0, 10, 10 * kSecond + 1},
        {90 * kSecond, true, true, 90, 39690, 0, 80, 3572100},
        // rint rounds 112.5 key blocks to the even 112.
        {150 * kSecond, true, true, 150, 66150, 15, 126, int(std::rint(150.0 * kSecond * 0.75))},
        {1000 * kSecond, true, true, 1000, 441000, 50, 199, int(std::rint(1000.0 * kSecond * 0.15))},
        {1201 * kSecond - 1, false, true, 1201, 1201 * 441, 0, -1, 0},
        {1201 * kSecond, false, false, 0, 0, 0, -1, 0},
        {0, true, false, 0, 0, 0, -1, 0},
        {-5, true, false, 0, 0, 0, -1, 0},
    };
    for (const Case& c : cases) {
        const MvBatchAnalyzer::Plan p = MvBatchAnalyzer::plan(c.frames, c.key);
        // Labels any failure with the frame count and key flag of the case being checked.
        SCOPED_TRACE(std::to_string(c.frames) + (c.key ? " with key" : ""));
        EXPECT_EQ(p.analyse, c.analyse);
        EXPECT_EQ(p.blocks, c.blocks);
        EXPECT_EQ(p.curveLength, c.curve);
        EXPECT_EQ(p.firstKeyBlock, c.firstKey);
        EXPECT_EQ(p.lastKeyBlock, c.lastKey);
        EXPECT_EQ(p.keyFrames, c.keyFrames);
    }
}

// A 10 s + 1 frame file gives eleven blocks: ten full ones and one of a single frame. Each block
// moves both curves on by 441 points, and none is marked for key because detection is off. reset
// receives the total frame count and 0 key frames.
TEST(MvBatchAnalyzer, FeedsOneSecondBlocksAndStoresTheResults) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    BatchRun run(10 * kSecond + 1);
    run.analyzer->analyzeFile(MvString("/music/a.wav"));

    ASSERT_EQ(run.detector->resets.size(), 1u);
    EXPECT_EQ(run.detector->resets[0], std::make_pair(10 * kSecond + 1, 0));
    ASSERT_EQ(run.detector->feeds.size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(run.detector->feeds[i].frames, i < 10 ? kSecond : 1) << i;
        EXPECT_EQ(run.detector->feeds[i].curveOffset, long(441 * i)) << i;
        EXPECT_EQ(run.detector->feeds[i].curveBOffset, long(441 * i)) << i;
        EXPECT_FALSE(run.detector->feeds[i].forKey) << i;
    }
    // finish sees the full curve length and hint -1, and the selector is closed once the run ends.
    EXPECT_EQ(run.detector->finishCount, 4851);
    EXPECT_EQ(run.detector->finishHint, -1);
    EXPECT_TRUE(run.detector->marksAreCurveA);
    EXPECT_TRUE(run.detector->spareZero);
    EXPECT_FALSE(run.selector->isOpen);
    EXPECT_EQ(run.analyzer->format.sampleRate, 44100);
    EXPECT_EQ(run.analyzer->format.channels, 2);
    EXPECT_EQ(run.detector->getFoldLower(), 55.0f);
    EXPECT_EQ(run.detector->getFoldUpper(), 65.0f);

    const auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].path, "/music/a.wav");
    EXPECT_EQ(analyses[0].bpm, 128.0f);
    EXPECT_EQ(analyses[0].durationMs, 10000);  // rint(441001 / 44.1)
    EXPECT_FALSE(analyses[0].played);
    EXPECT_FALSE(analyses[0].keyNull);
    EXPECT_EQ(analyses[0].key, "");  // key detection off: the stored key stays
    EXPECT_TRUE(analyses[0].gainValid);
    // The stored gain must equal the detector's own, and played stays false because no deck played
    // the file.
    EXPECT_EQ(analyses[0].gain, run.detector->getGain());
}

// Installs a key-detector factory that always returns NoKeyDetector, turns detection on and
// analyses a 90 s file. reset must receive 3572100 key frames, and blocks 0 through 80 (81 blocks)
// must be flagged forKey. The hooks are cleared right after the run, so later tests build no key
// detector.
TEST(MvBatchAnalyzer, KeyBlocksAndTheKeyText) {
    setKeyDetectorHooks([]() -> MvKeyDetectorInterface* { return new NoKeyDetector; }, nullptr);
    FakeDatabase db;
    DatabaseInstall install(&db);
    BatchRun run(90 * kSecond);
    run.analyzer->setDetectMusicalKey(true);
    run.analyzer->analyzeFile(MvString("/music/b.mp3"));
    setKeyDetectorHooks(nullptr, nullptr);

    ASSERT_EQ(run.detector->resets.size(), 1u);
    EXPECT_EQ(run.detector->resets[0].second, 3572100);
    ASSERT_EQ(run.detector->feeds.size(), 90u);
    for (size_t i = 0; i < 90; ++i) EXPECT_EQ(run.detector->feeds[i].forKey, i <= 80) << i;
    const auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].key, " ");  // detection ran and found no key
}

// In none of these cases may the analysis reach reset or add a row. A 1201 s file is opened once
// to learn its length and then closed, and an empty file is closed. A failed open ends early, and
// a failing finish drops its five fed blocks and logs. An analyser with no selector or detector
// just returns.
TEST(MvBatchAnalyzer, SkippedFilesLeaveTheDatabaseUntouched) {
    FakeDatabase db;
    DatabaseInstall install(&db);
    {
        BatchRun run(1201 * kSecond);
        run.analyzer->analyzeFile(MvString("/music/long.wav"));
        EXPECT_TRUE(run.detector->resets.empty());
        EXPECT_FALSE(run.selector->isOpen);
        EXPECT_EQ(run.selector->opens.load(), 1);
    }
    {
        BatchRun run(0);
        run.analyzer->analyzeFile(MvString("/music/empty.wav"));
        EXPECT_TRUE(run.detector->resets.empty());
        EXPECT_FALSE(run.selector->isOpen);
    }
    {
        BatchRun run(5 * kSecond);
        run.selector->failOpen = true;
        run.analyzer->analyzeFile(MvString("/music/broken.wav"));
        EXPECT_TRUE(run.detector->resets.empty());
    }
    {
        LogCapture log;
        BatchRun run(5 * kSecond);
        run.detector->failFinish = true;
        run.analyzer->analyzeFile(MvString("/music/fails.wav"));
        EXPECT_EQ(run.detector->feeds.size(), 5u);
        EXPECT_TRUE(log.contains("batch ended1"));
    }
    {
        // Null selector and detector must be tolerated; the call only has to return.
        MvBatchAnalyzer none(nullptr, nullptr);
        none.analyzeFile(MvString("/music/a.wav"));
    }
    EXPECT_TRUE(db.analysesCopy().empty());

    // The longest file analysed: 1201 blocks, the last one frame short of a second.
    BatchRun run(1201 * kSecond - 1);
    run.analyzer->analyzeFile(MvString("/music/nearly.wav"));
    ASSERT_EQ(run.detector->feeds.size(), 1201u);
    EXPECT_EQ(run.detector->feeds.back().frames, kSecond - 1);
    EXPECT_EQ(db.analysesCopy().size(), 1u);
}

// Real files through the real decoders and analyser give what a deck's own analysis
// of the same file gives.
TEST(MvBatchAnalyzer, RealFilesMatchTheDecksAnalysis) {
    // The fixtures are built with sox and ffmpeg, and each file is analysed once by the batch
    // analyser and once by a deck loading it. Their database rows must agree.
    TempDir dir;
    const std::string wav = dir.file("click.wav");
    // A 128 BPM click over an A minor chord, 60 s.
    ASSERT_TRUE(makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(dir.file("chord.wav")) +
                                " synth 60 sine 220 sine 261.63 sine 329.63 gain -18",
                            dir.file("chord.wav")));
    // One click cycle is 0.02 s of tone plus 0.44875 s of padding, 0.46875 s = 60 / 128, so
    // repeating it beats at 128 BPM.
    ASSERT_TRUE(makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(dir.file("beat.wav")) +
                                " synth 0.02 sine 1000 gain -3 pad 0 0.44875",
                            dir.file("beat.wav")));
    // repeat 127 adds 127 copies to the original, giving 128 cycles of 0.46875 s = 60 s, and trim
    // keeps exactly 60 s.
    ASSERT_TRUE(makeFixture("sox " + shellQuote(dir.file("beat.wav")) + " " + shellQuote(dir.file("clicks.wav")) +
                                " repeat 127 trim 0 60",
                            dir.file("clicks.wav")));
    // -m mixes the chord and the clicks into the wav read by both paths. The mp3 and flac below
    // are encoded from that wav.
    ASSERT_TRUE(makeFixture("sox -m " + shellQuote(dir.file("chord.wav")) + " " + shellQuote(dir.file("clicks.wav")) +
                                " " + shellQuote(wav),
                            wav));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -i " + shellQuote(wav) + " -c:a libmp3lame -b:a 192k " +
                                shellQuote(dir.file("click.mp3")),
                            dir.file("click.mp3")));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -i " + shellQuote(wav) + " " + shellQuote(dir.file("click.flac")),
                            dir.file("click.flac")));

    // false selects the newer tempo detector rather than MvAudioDetectionMivra, as the next test
    // shows. One analyser is reused for all three files.
    MvBatchAnalyzer batch(false);
    batch.setDetectMusicalKey(true);
    for (const char* name : {"click.wav", "click.mp3", "click.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        FakeDatabase batchDb;
        {
            DatabaseInstall install(&batchDb);
            batch.analyzeFile(MvString(path.c_str()));
        }
        FakeDatabase deckDb;
        {
            DatabaseInstall install(&deckDb);
            CSoundSourceServices services;
            // With workers off, the deck decodes only in the explicit DecoderThread call below, on
            // this thread.
            services.startWorkers = false;
            CSoundSource deck(0, MvString("Deck 1"), services);
            deck.SetDetectKey(true);
            ASSERT_TRUE(deck.LoadSong(MvString(path.c_str()), false, nullptr));
            deck.DecoderThread();
        }
        const auto b = batchDb.analysesCopy();
        const auto d = deckDb.analysesCopy();
        ASSERT_EQ(b.size(), 1u);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(b[0].path, path);
        EXPECT_NEAR(b[0].bpm, 128.0f, 0.5f);
        // The BPM must be near the synthesised 128 and closer still to the deck's value. Duration
        // and key must match exactly.
        EXPECT_NEAR(b[0].bpm, d[0].bpm, 0.05f);
        EXPECT_EQ(b[0].durationMs, d[0].durationMs);
        EXPECT_EQ(b[0].key, d[0].key);
        EXPECT_FALSE(b[0].key.empty());
        EXPECT_TRUE(b[0].gainValid);
        EXPECT_NEAR(b[0].gain, d[0].gain, 0.01f);
    }
}

// Turning older tempo detection on makes a deck build an MvAudioDetectionMivra analyser.
// MvBatchAnalyzer's constructor flag does the same, and false gives another type. Neither
// constructor may log a warning.
TEST(MvBatchAnalyzer, OlderTempoDetectionOnDecksAndTheBatch) {
    FakeSelector* selector = nullptr;
    CSoundSource deck(0, MvString("Deck 1"), syncServices(&selector, 20 * kSecond, true));
    deck.SetOldBpmDetection(true);
    ASSERT_TRUE(deck.LoadSong(MvString("/music/a.wav"), false, nullptr));
    deck.DecoderThread();
    EXPECT_NE(dynamic_cast<MvAudioDetectionMivra*>(deck.analyser.get()), nullptr);

    LogCapture log;
    MvBatchAnalyzer batch(true);
    EXPECT_NE(dynamic_cast<MvAudioDetectionMivra*>(batch.detector.get()), nullptr);
    MvBatchAnalyzer current(false);
    EXPECT_EQ(dynamic_cast<MvAudioDetectionMivra*>(current.detector.get()), nullptr);
    EXPECT_FALSE(log.contains("warning"));
}

// ShortSelector reports 10.5 s, but its reads yield nothing past 8.25 s. The analyser must end the
// track at the short read: nine blocks, the last of 11025 frames (8.25 s minus 8 s), and a stored
// duration of 8250 ms taken from the frames actually decoded.
TEST(MvBatchAnalyzer, DecodingThatEndsEarlyEndsTheTrack) {
    // The file claims 10.5 s, the decoder delivers 8.25 s.
    class ShortSelector : public FakeSelector {
    public:
        ShortSelector() : FakeSelector(CDecoderSelector::kOwnerBatchAnalyser, 10 * 44100 + 22050) {}
        int ReadInt16(int16_t* dst, int count, int start) override {
            const int real = 8 * 44100 + 11025;
            // The buffer is filled as the base fills it, but only the existing part is reported. A
            // read at start 8 * 44100 returns 11025, and any read past the end returns 0.
            const int n = std::clamp(real - start, 0, count);
            FakeSelector::ReadInt16(dst, count, start);
            return n;
        }
    };
    FakeDatabase db;
    DatabaseInstall install(&db);
    auto d = std::make_unique<RecordingDetector>();
    RecordingDetector* detector = d.get();
    MvBatchAnalyzer batch(std::make_unique<ShortSelector>(), std::move(d));
    batch.analyzeFile(MvString("/music/short.mp3"));
    ASSERT_EQ(detector->feeds.size(), 9u);
    EXPECT_EQ(detector->feeds.back().frames, 11025);
    const auto analyses = db.analysesCopy();
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_EQ(analyses[0].durationMs, 8250);
}

// A long file being analysed when the program ends: the stop request is seen between
// two blocks, the file is closed and nothing is stored.
TEST(MvBatchAnalyzer, AStopRequestEndsTheAnalysisBetweenBlocksAndStoresNothing) {
    // Raises the stop flag from inside the third addSamples call. The analyser must notice before
    // the fourth block, close the file, skip finish and log how far it got.
    class StoppingDetector : public RecordingDetector {
    public:
        std::atomic<bool>* stop = nullptr;
        void addSamples(const int16_t s[], int frames, int channels, float a[], float b[], float env[],
                        bool forKey) override {
            RecordingDetector::addSamples(s, frames, channels, a, b, env, forKey);
            if (feeds.size() == 3) stop->store(true);  // the shutdown asks, from another thread
        }
    };
    FakeDatabase db;
    DatabaseInstall install(&db);
    auto selector = std::make_unique<FakeSelector>(CDecoderSelector::kOwnerBatchAnalyser, 1199 * kSecond);
    auto detector = std::make_unique<StoppingDetector>();
    FakeSelector* openedSelector = selector.get();
    StoppingDetector* feeds = detector.get();
    std::atomic<bool> stop{false};
    detector->stop = &stop;
    MvBatchAnalyzer analyzer(std::move(selector), std::move(detector));
    analyzer.setStopFlag(&stop);
    LogCapture log;
    analyzer.analyzeFile(MvString("/music/long.wav"));
    EXPECT_EQ(feeds->feeds.size(), 3u);
    EXPECT_EQ(feeds->finishCount, -1) << "never finished";
    EXPECT_FALSE(openedSelector->isOpen);
    EXPECT_TRUE(db.analysesCopy().empty());
    EXPECT_TRUE(log.contains("analysis of '/music/long.wav' stopped after 3 of 1199 blocks"));

    // Without a request (or without a flag) the next file is analysed whole.
    stop.store(false);
    // The detector still raises the flag after its third block. With setStopFlag(nullptr) the
    // analyser no longer reads the flag, so all 1199 blocks are fed.
    feeds->stop = &stop;
    analyzer.setStopFlag(nullptr);
    // Clearing feeds also makes the detector take a new first-block origin for this file.
    feeds->feeds.clear();
    analyzer.analyzeFile(MvString("/music/long.wav"));
    EXPECT_EQ(feeds->feeds.size(), 1199u);
    EXPECT_EQ(db.analysesCopy().size(), 1u);
}
