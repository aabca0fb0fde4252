/*
 * Tests MvMusicDatabase through the LibraryTest fixture, whose db member each test fills with
 * addTrack and then reads back through getTrack, findTrackId and getTrackByIdOrPath. The tests pin
 * down how ids are handed out and kept, and how a record's file name tag works as its path key
 * when records are added, replaced or renamed. They also cover how analysis results, deck state
 * and plays are merged into stored records. Track lists made with makeList are watched through
 * takeChanged and ChangeCounter, which are drained or reset first so only the step under test
 * counts. The last tests cover removeDeadFiles, including lookups made while it runs on another
 * thread.
 */
#include "library/MvMusicDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "analysis/MvKeyIndex.h"
#include "library/LibraryTestSupport.h"
#include "support/TestSupport.h"

using namespace libtest;

using DatabaseTest = LibraryTest;

// After setInstance(nullptr), getInstance returns the same pointer it gave before anything was
// installed. Installing a local database only redirects getInstance while it is installed.
TEST(MvMusicDatabaseInstance, OwnDatabaseUnlessOneIsInstalled) {
    MvMusicDatabase* own = MvMusicDatabase::getInstance();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(MvMusicDatabase::getInstance(), own);
    MvMusicDatabase mine;
    MvMusicDatabase::setInstance(&mine);
    EXPECT_EQ(MvMusicDatabase::getInstance(), &mine);
    MvMusicDatabase::setInstance(nullptr);
    EXPECT_EQ(MvMusicDatabase::getInstance(), own);
}

// Ids start at 0 and rise by one for each new record. addTrack writes the id into the caller's
// record, so passing b again replaces record 1 instead of adding one, and the count stays 2. A
// null record returns -1.
TEST_F(DatabaseTest, IdsPathsAndReplacement) {
    MvTrackDetails a = makeTrack("/m/a.mp3", "A");
    EXPECT_EQ(db.addTrack(&a), 0);
    EXPECT_EQ(a.id, 0);  // the caller's record takes its id
    MvTrackDetails b = makeTrack("/m/b.mp3", "B");
    EXPECT_EQ(db.addTrack(&b), 1);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(db.addTrack(nullptr), -1);

    // Replacing: same id, new artist.
    b.tags[kTagArtist] = MvString("B2");
    EXPECT_EQ(db.addTrack(&b), 1);
    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(1, &out));
    EXPECT_EQ(out.tags[kTagArtist], MvString("B2"));
    EXPECT_EQ(db.getTrackCount(), 2);

    // One path twice: both exist, the path finds the later one.
    MvTrackDetails c = makeTrack("/m/a.mp3", "C");
    // The path lookup answers with the record added last under that path. Here c (id 2) hides
    // record 0 from path lookups, while record 0 is still found by its id.
    EXPECT_EQ(db.addTrack(&c), 2);
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString("/m/a.mp3"), &out));
    EXPECT_EQ(out.id, 2);
    EXPECT_TRUE(db.getTrack(0, nullptr));
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/a.mp3")), 2);
    // A known id with an empty path returns that id. An id that names no record (9) gives -1 even
    // though the path would match.
    EXPECT_EQ(db.findTrackId(0, MvString()), 0);
    EXPECT_EQ(db.findTrackId(9, MvString("/m/a.mp3")), -1);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/x.mp3")), -1);

    // getTrack with null answers without copying; findTrack never inserts.
    EXPECT_FALSE(db.getTrack(7, nullptr));
    // findTrack returns a pointer rather than a copy and is called here inside an
    // enterShared/leaveShared pair. For both values of mustExist an unknown id yields nullptr, and
    // the count of 3 afterwards shows no record was created.
    for (bool mustExist : {false, true}) {
        db.enterShared();
        EXPECT_EQ(db.findTrack(7, mustExist), nullptr);
        EXPECT_NE(db.findTrack(1, mustExist), nullptr);
        db.leaveShared();
    }
    EXPECT_EQ(db.getTrackCount(), 3);

    // Lookups with a null output or an unknown id leave the output alone.
    out.id = 99;
    EXPECT_FALSE(db.getTrackByIdOrPath(5, MvString(), &out));
    EXPECT_FALSE(db.getTrackByIdOrPath(-1, MvString("/nowhere"), &out));
    EXPECT_EQ(out.id, 99);
    EXPECT_FALSE(db.getTrackByIdOrPath(0, MvString(), nullptr));

    // A record with an id of its own keeps it, and new ids never meet it.
    MvTrackDetails d = makeTrack("/m/d.mp3");
    // An explicit id 10 is kept. The next new id is then 11, one past the largest in use, rather
    // than 3.
    d.id = 10;
    EXPECT_EQ(db.addTrack(&d), 10);
    MvTrackDetails e = makeTrack("/m/e.mp3");
    EXPECT_EQ(db.addTrack(&e), 11);
}

// Re-adding a record under a new file name moves its path entry, so the old path no longer
// resolves. updateTrackAnalysis, which finds tracks by path, therefore leaves the moved record
// untouched: bpm and pitch_key stay 0.
TEST_F(DatabaseTest, ChangedPathNoLongerNamesTheRecord) {
    MvTrackDetails a = makeTrack("/m/old.mp3", "Old");
    db.addTrack(&a);
    a.tags[kTagFileName] = MvString("/m/new.mp3");
    db.addTrack(&a);

    MvTrackDetails out;
    EXPECT_FALSE(db.getTrackByIdOrPath(-1, MvString("/m/old.mp3"), &out));
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString("/m/new.mp3"), &out));
    EXPECT_EQ(out.id, a.id);

    // An analysis of the old file does not reach the moved record.
    db.updateTrackAnalysis(MvString("/m/old.mp3"), 99.0f, 1000, false, "Am", true, -1.0f);
    ASSERT_TRUE(db.getTrack(a.id, &out));
    EXPECT_EQ(out.bpm, 0.0f);
    EXPECT_EQ(out.pitch_key, 0);

    // Another record that takes the old path is found by it.
    MvTrackDetails b = makeTrack("/m/old.mp3", "Other");
    db.addTrack(&b);
    ASSERT_TRUE(db.getTrackByIdOrPath(-1, MvString("/m/old.mp3"), &out));
    EXPECT_EQ(out.id, b.id);

    // A path that names a later record stays with it when the earlier one moves.
    MvTrackDetails c = makeTrack("/m/shared.mp3");
    db.addTrack(&c);
    MvTrackDetails d = makeTrack("/m/shared.mp3");
    db.addTrack(&d);
    c.tags[kTagFileName] = MvString("/m/c-moved.mp3");
    db.addTrack(&c);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/shared.mp3")), d.id);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/c-moved.mp3")), c.id);
}

// A record whose path an update changes (the tag editor's file name) is found by its
// new path only.
TEST_F(DatabaseTest, AnUpdateThatChangesThePathMovesItsEntry) {
    MvTrackDetails a = makeTrack("/m/before.mp3", "Song");
    const int id = db.addTrack(&a);
    // updateTrack applies the lambda to the stored record by id and re-indexes the path when the
    // lambda changed the file name.
    ASSERT_TRUE(db.updateTrack(id, [](MvTrackDetails& t) { t.tags[kTagFileName] = MvString("/m/after.mp3"); }));
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/before.mp3")), -1);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/after.mp3")), id);
    MvTrackDetails fresh = makeTrack("/m/after.mp3", "Again");
    // fresh carries the renamed path, so addOrUpdateTrack resolves it to the existing id, applies
    // the lambda there and moves the path entry again. The count of 1 shows nothing was added.
    EXPECT_EQ(db.addOrUpdateTrack(&fresh, [](MvTrackDetails& t) { t.tags[kTagFileName] = MvString("/m/third.mp3"); }),
              id);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/after.mp3")), -1);
    EXPECT_EQ(db.findTrackId(-1, MvString("/m/third.mp3")), id);
    EXPECT_EQ(db.getTrackCount(), 1);
}

// Each case stores a record at id 0 with pitch_key 5 and key text "old", then calls
// updateTrackAnalysis with bpm and duration -1 and no play, so only the key handling differs. A
// recognised name sets both the index and the formatted tag: "Am" gives 13 and "08m/Am". An
// unrecognised name sets the index to 0 but keeps the text. A null or empty name leaves both.
TEST_F(DatabaseTest, UpdateTrackAnalysisCases) {
    struct Case {
        const char* name;
        const char* key;
        int wantKey;
        const char* wantKeyText;
    };
    const Case cases[] = {
        {"known key", "Am", 13, "08m/Am"},
        {"unknown key keeps the text", "H#", 0, "old"},
        {"null key", nullptr, 5, "old"},
        {"empty key", "", 5, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvTrackDetails t = makeTrack("/m/k.mp3");
        // A fixed id with the same path makes each pass replace the one record instead of adding
        // another.
        t.id = 0;
        t.pitch_key = 5;
        t.tags[kTagKey] = MvString("old");
        db.addTrack(&t);
        db.updateTrackAnalysis(MvString("/m/k.mp3"), -1, -1, false, c.key, false, 0);
        MvTrackDetails out;
        ASSERT_TRUE(db.getTrack(0, &out));
        EXPECT_EQ(out.pitch_key, c.wantKey);
        EXPECT_EQ(out.tags[kTagKey], MvString(c.wantKeyText));
        EXPECT_EQ(out.bpm, 0.0f);
        EXPECT_EQ(out.duration_ms, -1);
        EXPECT_FALSE(out.pgainValid);
        EXPECT_EQ(out.playCount, 0);
    }
}

TEST_F(DatabaseTest, UpdateTrackAnalysisStoresValuesAndLogsOneLine) {
    int id = addTrack("/m/a.mp3");
    LogCapture log;
    // Worked example: 245300 ms is logged as "245s" and stored in the time tag as "04:05" (245 s
    // is 4 min 5 s). bpm 128 becomes the text "128.0", and key "Am" gives index 13.
    db.updateTrackAnalysis(MvString("/m/a.mp3"), 128.0f, 245300, false, "Am", true, -3.5f);
    EXPECT_TRUE(log.contains("updating trackId=0 : BPM=128.00, time=245s, playedInThisSession=0, pgainValid=1 "
                             "(-3.5), keyName='Am', fn='/m/a.mp3'"));
    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(id, &out));
    EXPECT_EQ(out.bpm, 128.0f);
    EXPECT_EQ(out.tags[kTagBpm], MvString("128.0"));
    EXPECT_EQ(out.duration_ms, 245300);
    EXPECT_EQ(out.tags[kTagTime], MvString("04:05"));
    EXPECT_TRUE(out.pgainValid);
    EXPECT_EQ(out.pgain, -3.5f);
    EXPECT_EQ(out.pitch_key, 13);
    EXPECT_FALSE(out.playedInThisSession);

    // A length over 99 minutes keeps every minute digit.
    db.updateTrackAnalysis(MvString("/m/a.mp3"), 0, 6000000, false, nullptr, false, 0);
    ASSERT_TRUE(db.getTrack(id, &out));
    EXPECT_EQ(out.tags[kTagTime], MvString("100:00"));
    EXPECT_TRUE(out.pgainValid);  // kept without a new gain

    // An unknown path changes nothing and logs nothing.
    log.clear();
    db.updateTrackAnalysis(MvString("/m/unknown.mp3"), 100, 1000, true, "C", true, 1);
    EXPECT_TRUE(log.ownLines().empty());
}

// A call with played set raises playCount and sets playedInThisSession and dtPlayed, with or
// without a history list. Only once setHistoryList has installed a list does the play also append
// a row for the track. That row's added time is no earlier than the clock read just before, and
// the list's change counter rises by exactly one.
TEST_F(DatabaseTest, PlayedTrackCountsAndGoesIntoTheHistory) {
    int id = addTrack("/m/a.mp3");
    // Without a history list: the counters only.
    db.updateTrackAnalysis(MvString("/m/a.mp3"), -1, -1, true, nullptr, false, 0);
    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(id, &out));
    EXPECT_EQ(out.playCount, 1);
    EXPECT_TRUE(out.playedInThisSession);
    EXPECT_GT(out.dtPlayed, 0);

    MvTrackList* history = makeList(0, kListHistory, "history");
    db.setHistoryList(history);
    const int64_t before = int64_t(std::time(nullptr));
    db.updateTrackAnalysis(MvString("/m/a.mp3"), -1, -1, true, nullptr, false, 0);
    ASSERT_TRUE(db.getTrack(id, &out));
    EXPECT_EQ(out.playCount, 2);
    ASSERT_EQ(history->getCount(), 1);
    MvTrackListItem item;
    ASSERT_TRUE(history->getItem(0, &item));
    EXPECT_EQ(item.trackId, id);
    EXPECT_GE(item.added, before);
    EXPECT_EQ(ChangeCounter::get(history), 1);
    // The history list is detached again at the end of the test.
    db.setHistoryList(nullptr);
}

// updateTrackFromDeck finds the stored record by the deck record's id and writes back only
// deck-side state. Traced outcomes: cue_out -1 and cue_in 0 leave 5000 and 300, and currentcue 12
// is stored as 0. pitch_key 0 is stored while the key text stays "08m/Am". bpm 126.04 becomes
// "126.0" and 2000 ms becomes "00:02". eql -200 leaves the stored 0.0, while eqm, cues and loops
// are copied. A null record is ignored.
TEST_F(DatabaseTest, UpdateTrackFromDeckCases) {
    MvTrackDetails stored = makeTrack("/m/a.mp3", "Artist");
    stored.cue_out = 5000;
    stored.cue_in = 300;
    stored.pitch_key = 13;
    stored.tags[kTagKey] = MvString("08m/Am");
    stored.duration_ms = 1000;
    stored.playCount = 4;
    db.addTrack(&stored);

    MvTrackDetails deck = stored;
    deck.currentcue = 12;
    deck.cue_out = -1;
    deck.cue_in = 0;
    deck.pitch_key = 0;
    deck.bpm = 126.04f;
    deck.duration_ms = 2000;
    deck.eql = -200;  // not a value: kept
    deck.eqm = 0.25f;
    deck.cues[2] = 777;
    deck.loops[4] = {10, 20};
    deck.playCount = 99;                          // never written back
    deck.tags[kTagArtist] = MvString("Changed");  // never written back
    db.updateTrackFromDeck(&deck);
    db.updateTrackFromDeck(nullptr);

    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(stored.id, &out));
    EXPECT_EQ(out.currentcue, 0);
    EXPECT_EQ(out.cue_out, 5000);
    EXPECT_EQ(out.cue_in, 300);
    EXPECT_EQ(out.pitch_key, 0);
    EXPECT_EQ(out.tags[kTagKey], MvString("08m/Am"));
    EXPECT_EQ(out.tags[kTagBpm], MvString("126.0"));
    EXPECT_EQ(out.tags[kTagTime], MvString("00:02"));
    EXPECT_EQ(out.eql, 0.0f);
    EXPECT_EQ(out.eqm, 0.25f);
    EXPECT_EQ(out.cues[2], 777);
    EXPECT_EQ(out.loops[4].start, 10);
    EXPECT_EQ(out.playCount, 4);
    EXPECT_EQ(out.tags[kTagArtist], MvString("Artist"));

    // A nonzero pitch_key is stored, and the key tag is rewritten with keyTextFromIndex's text for
    // that index. currentcue 9 is kept as given.
    deck.currentcue = 9;
    deck.pitch_key = 3;
    db.updateTrackFromDeck(&deck);
    ASSERT_TRUE(db.getTrack(stored.id, &out));
    EXPECT_EQ(out.currentcue, 9);
    EXPECT_EQ(out.pitch_key, 3);
    char keyText[kKeyTextBufferSize];
    keyTextFromIndex(3, keyText, false, false);
    EXPECT_EQ(out.tags[kTagKey], MvString(keyText));

    // An unknown id is not stored.
    deck.id = 50;
    db.updateTrackFromDeck(&deck);
    EXPECT_FALSE(db.getTrack(50, nullptr));
}

// setItemsHighlight writes the highlight id into each track record (hid 3) and marks changed only
// the lists holding that track. The takeChanged calls beforehand drain the flags the inserts set.
// An id with no record notifies no list.
TEST_F(DatabaseTest, HighlightMarksListsHoldingTheTrack) {
    int a = addTrack("/m/a.mp3");
    int b = addTrack("/m/b.mp3");
    MvTrackList* withA = makeList();
    withA->insertItem(row(a), -1, false, true);
    MvTrackList* withB = makeList();
    withB->insertItem(row(b), -1, false, true);
    withA->takeChanged();
    withB->takeChanged();
    withA->setItemsHighlight(3, 0);
    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(a, &out));
    EXPECT_EQ(out.hid, 3);
    EXPECT_TRUE(withA->takeChanged());
    EXPECT_FALSE(withB->takeChanged());
    db.setTrackHighlight(77, 1);  // unknown: nobody notified
    EXPECT_FALSE(withA->takeChanged());
}

// hit holds gone twice, and its gone rows are passed with the row helper's flag set. The cursor
// sits at row 2, a gone row. The stream path, which is no file on disk, is kept.
TEST_F(DatabaseTest, RemoveDeadFiles) {
    TempDir dir;
    const std::string here = dir.file("here.mp3");
    writeFileBytes(here, "x");
    int kept = addTrack(here.c_str());
    int gone = addTrack(dir.file("gone.mp3").c_str());
    int stream = addTrack("brightcrate://track/17$");
    int gone2 = addTrack(dir.file("gone2.mp3").c_str());

    MvTrackList* untouched = makeList();
    untouched->insertItem(row(kept), -1, false, true);
    untouched->insertItem(row(stream), -1, false, true);
    MvTrackList* hit = makeList();
    for (int id : {kept, gone, gone, stream, gone2}) hit->insertItem(row(id, id == gone), -1, false, true);
    hit->setCursor(2, false, true);
    untouched->takeChanged();
    hit->takeChanged();
    ChangeCounter::reset(untouched);
    ChangeCounter::reset(hit);

    LogCapture log;
    EXPECT_EQ(db.removeDeadFiles(), 2);  // tracks, not rows
    // This line in the log marks the point after the file checks and before the remover takes its
    // exclusive section.
    EXPECT_TRUE(log.contains("removeDeadFiles before enterExclusive"));
    EXPECT_TRUE(db.getTrack(kept, nullptr));
    EXPECT_TRUE(db.getTrack(stream, nullptr));
    EXPECT_FALSE(db.getTrack(gone, nullptr));
    EXPECT_EQ(db.findTrackId(-1, MvString(dir.file("gone.mp3").c_str())), -1);

    // Both gone rows and the gone2 row leave hit. The selection and cursor, which pointed at
    // removed rows, are cleared, and hit changes exactly once. untouched holds no removed track
    // and is not touched at all.
    EXPECT_EQ(ids(hit), (std::vector<int>{kept, stream}));
    EXPECT_EQ(hit->getSelectedCount(), 0);
    EXPECT_EQ(hit->getCursor(), -1);
    EXPECT_EQ(ChangeCounter::get(hit), 1);
    EXPECT_TRUE(hit->takeChanged());
    EXPECT_EQ(ChangeCounter::get(untouched), 0);
    EXPECT_FALSE(untouched->takeChanged());

    // Nothing left to remove: nothing happens.
    EXPECT_EQ(db.removeDeadFiles(), 0);
    EXPECT_EQ(ChangeCounter::get(hit), 1);
}

TEST_F(DatabaseTest, LookupsAnswerWhileMissingFilesAreChecked) {
    // Every path lies under a folder that does not exist, so every check fails and all 100000
    // tracks are removed. The count makes the check phase long enough to overlap many lookups.
    constexpr int kTracks = 100000;
    for (int i = 0; i < kTracks; ++i) {
        const std::string p = "/nonexistent-qova-folder/sub/" + std::to_string(i) + ".mp3";
        MvTrackDetails t = makeTrack(p.c_str(), "Artist", "Title");
        db.addTrack(&t);
    }
    // The file checks run between the remover's start and its "before enterExclusive"
    // line. Lookups that waited for the checks would all finish after that line; with
    // no lock held, lookups go on while the files are checked.
    LogCapture log;
    std::atomic<bool> started{false}, done{false};
    std::thread remover([&] {
        started = true;
        EXPECT_EQ(db.removeDeadFiles(), kTracks);
        done = true;
    });
    while (!started) std::this_thread::yield();
    // duringChecks counts lookups that finished before the log line appeared, which is the window
    // while the files are checked.
    long duringChecks = 0, calls = 0;
    bool checked = false;
    MvTrackDetails out;
    for (; !done; ++calls) {
        // calls % kTracks cycles through every id. The result is ignored because records vanish
        // once the remover commits.
        db.getTrack(int(calls % kTracks), &out);
        if (!checked) {
            if (log.contains("removeDeadFiles before enterExclusive"))
                checked = true;
            else
                ++duringChecks;
        }
    }
    remover.join();
    // A lookup that waited would leave only the few made before the remover took a lock.
    EXPECT_GT(duringChecks, 100) << "lookups waited for the file checks (" << calls << " lookups)";
    // Every track was dead, so the database ends empty.
    EXPECT_EQ(db.getTrackCount(), 0);
}
