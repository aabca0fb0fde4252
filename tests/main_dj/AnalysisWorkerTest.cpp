/*
 * Checks the background analysis queue: paths queued with queueTrackForAnalysis are analysed one
 * per analyseQueuedTrackStep, and the results land in the track database. Each step may leave a
 * status text that shows the file name and how many files were left, and the test takes that text
 * the way the frame tick would. Before each test the fixture empties the queue and the analyser
 * and drains any leftover status, and afterwards it clears the global preferences store. The tests
 * also cover which tracks count as needing analysis, rebuilding the analyser after a preference
 * change, and the order of the stop request and the stop at shutdown.
 */
#include "main_dj/MvAnalysisWorker.h"

#include "gui/MvPreferences.h"
#include "main_dj/LibraryTestSupport.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvFrameTick.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace librarytest;

namespace {

class AnalysisWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearAnalysisQueue();
        deleteBatchAnalyzer();
        while (!getAnalysisStatus().empty()) analyseQueuedTrackStep();
        takeAnalysisStatusText(nullptr);
    }
    void TearDown() override {
        clearAnalysisQueue();
        deleteBatchAnalyzer();
        // ChangedPreferences installs a store that lives on its stack, so the global pointer must
        // not outlive that test.
        g_preferences.store(nullptr);
    }
    std::string wav(const char* name, double bpm = 120.0, int seconds = 20) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeBeatWav(path, seconds, bpm));
        return path;
    }
    // One step; the status text the tick would take from it (or "-" when unchanged).
    std::string step() {
        analyseQueuedTrackStep();
        std::string text;
        return takeAnalysisStatusText(&text) ? text : std::string("-");
    }

    TempDir dir;
    DatabaseScope db;
    LogCapture log;
};

TEST_F(AnalysisWorkerTest, QueuedFilesAreAnalysedOneAStepWithACountdownInTheStatus) {
    const std::string a = wav("a.wav"), b = wav("b.wav"), c = wav("c.wav", 120.0, 12);
    const int ida = db.add(a), idb = db.add(b), idc = db.add(c);
    for (const std::string& p : {a, b, c}) queueTrackForAnalysis(MvString(p.c_str()));
    EXPECT_EQ(getAnalysisQueueSize(), 3u);

    // Countdown example: with three files queued, the first step names a.wav with [ 3 ], then
    // b.wav with [ 2 ] and c.wav with [ 1 ].
    const std::string first = step();
    EXPECT_NE(first.find(" a.wav [ 3 ]"), std::string::npos) << first;
    EXPECT_NE(step().find(" b.wav [ 2 ]"), std::string::npos);
    EXPECT_NE(step().find(" c.wav [ 1 ]"), std::string::npos);
    EXPECT_EQ(step(), "") << "empty one step after the last file";
    EXPECT_EQ(step(), "-") << "an idle step changes nothing";
    EXPECT_EQ(getBatchAnalyzerBuildCount() > 0, true);

    for (int id : {ida, idb, idc}) {
        const MvTrackDetails t = db.track(id);
        EXPECT_NEAR(t.bpm, 120.0f, 0.5f) << t.tags[kTagFileName].toStdString();
        EXPECT_FALSE(t.tags[kTagBpm].isEmpty());
        EXPECT_TRUE(t.pgainValid);
    }
    // 20-second and 12-second files give durations of about 20000 ms and 12000 ms, within 50 ms.
    EXPECT_NEAR(db.track(ida).duration_ms, 20000, 50);
    EXPECT_NEAR(db.track(idc).duration_ms, 12000, 50);
}

TEST_F(AnalysisWorkerTest, AnAnalysedTrackIsSkippedAndAnUnknownOneIsAnalysedWithoutId) {
    const std::string a = wav("known.wav"), u = wav("unknown.wav", 120.0, 6);
    const int id = db.add(a);
    MvTrackDetails t = db.track(id);
    // Marks the track as already analysed with a tempo of 120, a duration of 20000 ms and a valid
    // gain, so no field calls for another pass.
    db.database.updateTrackAnalysis(MvString(a.c_str()), 120.0f, 20000, false, nullptr, true, -3.0f);
    int outId = -2;
    EXPECT_FALSE(trackNeedsAnalysis(MvString(a.c_str()), &outId));
    // The track id is still reported when the answer is false.
    EXPECT_EQ(outId, id);

    const int builds = getBatchAnalyzerBuildCount();
    queueTrackForAnalysis(MvString(a.c_str()));
    EXPECT_EQ(step(), "-") << "skipped without a status change";
    EXPECT_EQ(getBatchAnalyzerBuildCount(), builds) << "no analyser is made for nothing";

    EXPECT_TRUE(trackNeedsAnalysis(MvString(u.c_str()), &outId));
    // A path missing from the database reports id -1 but is still analysed, as the log line
    // "(track id -1)" shows.
    EXPECT_EQ(outId, -1);
    queueTrackForAnalysis(MvString(u.c_str()));
    EXPECT_NE(step().find("unknown.wav [ 1 ]"), std::string::npos);
    EXPECT_TRUE(log.contains("(track id -1)"));
}

TEST_F(AnalysisWorkerTest, WhatNeedsAnAnalysis) {
    const std::string a = wav("t.wav", 120.0, 2);
    const int id = db.add(a);
    struct Case {
        const char* what;
        float bpm;
        int durationMs;
        bool gain;
        bool needs;
    } cases[] = {
        {"complete", 120.0f, 2000, true, false},
        {"tempo below 10", 9.9f, 2000, true, true},
        {"no duration", 120.0f, 0, true, true},
        {"no gain", 120.0f, 2000, false, true},
    };
    for (const Case& c : cases) {
        db.database.updateTrack(id, [&](MvTrackDetails& t) {
            t.bpm = c.bpm;
            t.tags[kTagBpm] = formatBpmText(c.bpm);
            t.duration_ms = c.durationMs;
            t.pgainValid = c.gain;
        });
        int out = -1;
        EXPECT_EQ(trackNeedsAnalysis(MvString(a.c_str()), &out), c.needs) << c.what;
    }
    db.database.updateTrack(id, [](MvTrackDetails& t) { t.tags[kTagBpm] = MvString(); });
    EXPECT_TRUE(trackNeedsAnalysis(MvString(a.c_str()), nullptr)) << "no tempo text";

    int out = 5;
    // A file that is gone from disk is not queued for work, and the id output is reset from 5 to
    // -1.
    EXPECT_FALSE(trackNeedsAnalysis(MvString(dir.file("gone.wav").c_str()), &out)) << "a vanished file is dropped";
    EXPECT_EQ(out, -1);
    // This path names no file on disk, yet it still counts as needing analysis.
    EXPECT_TRUE(trackNeedsAnalysis(MvString("stream://track/1$"), &out)) << "streamed paths end with $";
}

TEST_F(AnalysisWorkerTest, ChangedPreferencesGiveTheNextFileANewAnalyser) {
    MvPreferences store(dir.file("preferences.xml").c_str(), nullptr);
    g_preferences.store(&store);
    const std::string a = wav("one.wav", 120.0, 4), b = wav("two.wav", 120.0, 4);
    db.add(a);
    db.add(b);
    queueTrackForAnalysis(MvString(a.c_str()));
    queueTrackForAnalysis(MvString(b.c_str()));
    step();
    // The count is taken after the first file, so the expected single increment can only come from
    // the flag set below.
    const int builds = getBatchAnalyzerBuildCount();
    EXPECT_TRUE(log.contains("key detection 0"));
    store.setInt("DetectMusicalKey", 1);
    // The next step builds a new analyser that reads key detection 1 and then clears the flag.
    g_recreateAnalyzer.store(true);  // what the preference apply path does
    step();
    EXPECT_EQ(getBatchAnalyzerBuildCount(), builds + 1);
    EXPECT_TRUE(log.contains("background analyser made (old tempo detection 0, key detection 1)"));
    EXPECT_FALSE(g_recreateAnalyzer.load());
}

// At shutdown the stop is asked for first: from then on no queued file starts (and a
// running one ends between two blocks), so stopping the worker never waits for a file.
TEST_F(AnalysisWorkerTest, AfterTheStopRequestNoFileStarts) {
    const std::string a = wav("a.wav");
    const int id = db.add(a);
    queueTrackForAnalysis(MvString(a.c_str()));
    // Asked for before any step, so the queued file never starts and its tempo stays below 10.
    requestAnalysisStop();
    EXPECT_EQ(step(), "-") << "nothing analysed, no status";
    EXPECT_LT(db.track(id).bpm, 10.0f);
    // The stop empties the queue, and the later queue and step show that the stop state does not
    // carry over.
    stopAnalysisWorker();
    EXPECT_EQ(getAnalysisQueueSize(), 0u);
    // The next run's worker analyses again.
    queueTrackForAnalysis(MvString(a.c_str()));
    EXPECT_NE(step().find("a.wav [ 1 ]"), std::string::npos);
    EXPECT_NEAR(db.track(id).bpm, 120.0f, 1.0f);
}

TEST_F(AnalysisWorkerTest, StoppingFreesEveryQueuedPath) {
    // These files are never written; the worker is stopped before it reaches them, so all three
    // are reported as not analysed.
    for (int i = 0; i < 3; ++i) queueTrackForAnalysis(MvString(dir.file("x" + std::to_string(i) + ".wav").c_str()));
    startAnalysisWorker();
    EXPECT_TRUE(isAnalysisWorkerRunning());
    stopAnalysisWorker();
    EXPECT_FALSE(isAnalysisWorkerRunning());
    EXPECT_EQ(getAnalysisQueueSize(), 0u);
    EXPECT_TRUE(log.contains("3 queued files not analysed"));
    stopAnalysisWorker();  // twice is harmless
}

}  // namespace
