/*
 * Exercises the music database's XML file from both sides: saving and loading every track field,
 * the exact text of written lines, how the reader treats odd, missing and duplicate attributes,
 * lists handed in by a factory callback, cutting of long texts and escaping, and recovery from
 * cut, refused or unwritable files. Each fixture test works on database.xml in its own TempDir;
 * load() puts kHeader in front of a body so tests can state only the XML. Tests that save lists
 * switch MvMusicDatabase::setInstance to the database being saved or read and set it back to db
 * before they end. The last test runs this same binary as a child that saves until it is killed.
 */
#include "library/MvMusicDatabase.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "library/LibraryTestSupport.h"
#include "support/TestSupport.h"
#include "support/TestLibraryWriter.h"
#include "support/TrackGenerator.h"

// The process environment, copied into the child's environment list for posix_spawn in
// SaveKilledAtRandomMomentsLeavesAWholeFile.
extern char** environ;

using namespace libtest;

namespace {

// Written in front of every body by load() and by the entity test, and expected at offset 0 of a
// saved file in ExactLinesOfTracksAndLists.
const char kHeader[] = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n";

// Lists handed to the reader by type: the test's own lists.
struct Factory {
    // The list the callback returns for each list type; a type with no entry gets null, and
    // ListsFromTheFactory shows that the rows of such a list land nowhere.
    std::map<int, MvTrackList*> byType;
    // Counts every call, including those that returned null.
    int calls = 0;
    // Has the shape of the callback loadXml takes; context is the Factory passed next to it. Only
    // the type argument is used, so two list elements of one type both fill the same list.
    static MvTrackList* make(const MvString&, int type, int, void* context) {
        auto* f = static_cast<Factory*>(context);
        ++f->calls;
        auto it = f->byType.find(type);
        return it == f->byType.end() ? nullptr : it->second;
    }
};

class DatabaseFileTest : public LibraryTest {
protected:
    // Reads the text into a fresh database installed in place of db.
    bool load(const std::string& body, MvMusicDatabase& into, Factory* factory = nullptr) {
        writeFileBytes(file, std::string(kHeader) + body);
        return into.loadXml(MvString(file.c_str()), factory ? &Factory::make : nullptr, factory);
    }
    // A record with a value that is not the default in every field, so a field dropped by either
    // the writer or the reader shows up in RoundTripOfEveryField. The tags hold a quote, an
    // ampersand, angle brackets, a tab and a newline to exercise escaping; dtAdded is above
    // INT32_MAX to check 64-bit times.
    MvTrackDetails fullRecord() {
        MvTrackDetails t;
        const char* texts[kTagFieldCount] = {"7",  "Ärtist & \"Co\"", "Title\tTab\nLine", "120.0", "04:05", "House",
                                             "08m/Am", "it's <great>", "Album", "03", "2001", "/m/a b.mp3"};
        for (int i = 0; i < kTagFieldCount; ++i) t.tags[i] = MvString(texts[i]);
        t.bpm = 120.0f;
        t.suggested_bpm = 121.5f;
        t.duration_ms = 245300;
        t.pgain = -3.25f;
        t.pgainValid = true;
        t.pitch_key = 13;
        t.eql = 0.5f;
        t.eqm = -0.25f;
        t.eqh = 1.0f;
        t.currentcue = 4;
        // Odd slots get 1000 * (i + 1), even ones 0: slot 1 holds 2000, slot 3 holds 4000.
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) t.cues[i] = i % 2 ? 1000 * (i + 1) : 0;
        t.cue_in = 200;
        t.cue_out = 999999;
        t.cue_in_user = true;
        t.cue_out_user = false;
        // A loop starting at 0 must not be taken for an empty loop.
        t.loops[0] = {0, 44100};  // a loop from the very start
        t.loops[3] = {88200, 132300};
        t.size = 5000000;
        t.gnr1 = 0;
        t.gnr3 = 17;
        t.hid = 2;
        t.highlightColor[0] = 1.0f;
        // 128 / 255 is a whole byte, so the green channel survives the reader's parse exactly.
        t.highlightColor[1] = 128.0f / 255.0f;
        t.highlightColor[2] = 0.0f;
        t.highlightColor[3] = 1.0f;
        t.highlightColorValid = true;
        t.mediatype = 2;
        t.imgurl = MvString("http://img/x.jpg");
        t.isnew = true;
        t.explicit_ = true;
        t.rating = 4.0f;
        t.playCount = 9;
        t.bitRate = 320000;
        t.bitDepth = 16;
        t.sr = 44100;
        t.ch = 2;
        t.dtAdded = 4102444800LL;  // 2100-01-01
        t.dtPlayed = 2200000000LL;
        return t;
    }
    // Text from the first match of start up to, not including, the next line feed; "" when there
    // is no match. With no line feed after the match, find returns npos and substr keeps the rest
    // of the text.
    std::string line(const std::string& whole, const char* start) {
        const size_t a = whole.find(start);
        if (a == std::string::npos) return "";
        return whole.substr(a, whole.find('\n', a) - a);
    }

    TempDir dir;
    std::string file = dir.file("database.xml");
};

}  // namespace

// The bare track checks how values outside their range are read back: bitRate 0 becomes -1,
// mediatype -1 becomes 0, a negative cue becomes 0, and a loop with start -1 reads as (-1, -1).
TEST_F(DatabaseFileTest, RoundTripOfEveryField) {
    MvTrackDetails t = fullRecord();
    db.addTrack(&t);
    MvTrackDetails bare = makeTrack("/m/bare.mp3");
    bare.bitRate = 0;
    bare.mediatype = -1;
    bare.cues[1] = -5;
    bare.loops[1] = {-1, 50};
    db.addTrack(&bare);
    LogCapture log;
    ASSERT_TRUE(db.saveXml(MvString(file.c_str()), false));
    EXPECT_TRUE(log.contains("db written OK"));

    // A fresh database, so everything checked below came from the file and not from memory.
    MvMusicDatabase back;
    ASSERT_TRUE(back.loadXml(MvString(file.c_str()), nullptr, nullptr));
    EXPECT_TRUE(log.contains("finish reading db (2 tracks, 0 lists)[2]"));
    MvTrackDetails r;
    ASSERT_TRUE(back.getTrack(t.id, &r));
    for (int i = 0; i < kTagFieldCount; ++i) EXPECT_EQ(r.tags[i], t.tags[i]) << i;
    EXPECT_EQ(r.bpm, t.bpm);
    EXPECT_EQ(r.suggested_bpm, t.suggested_bpm);
    EXPECT_EQ(r.duration_ms, t.duration_ms);
    EXPECT_EQ(r.pgain, t.pgain);
    EXPECT_TRUE(r.pgainValid);
    EXPECT_EQ(r.pitch_key, 13);
    EXPECT_EQ(r.eql, t.eql);
    EXPECT_EQ(r.eqm, t.eqm);
    EXPECT_EQ(r.eqh, t.eqh);
    EXPECT_EQ(r.currentcue, 4);
    for (int i = 0; i < MvTrackDetails::kCueCount; ++i) EXPECT_EQ(r.cues[i], t.cues[i]);
    EXPECT_EQ(r.cue_in, 200);
    EXPECT_EQ(r.cue_out, 999999);
    EXPECT_TRUE(r.cue_in_user);
    EXPECT_FALSE(r.cue_out_user);
    EXPECT_EQ(r.loops[0].start, 0);  // survives now
    EXPECT_EQ(r.loops[0].end, 44100);
    EXPECT_EQ(r.loops[3].end, 132300);
    EXPECT_EQ(r.loops[1].start, -1);
    EXPECT_EQ(r.size, t.size);
    EXPECT_EQ(r.gnr1, 0);
    EXPECT_EQ(r.gnr2, -1);
    EXPECT_EQ(r.gnr3, 17);
    EXPECT_EQ(r.hid, 2);
    EXPECT_TRUE(r.highlightColorValid);
    EXPECT_NEAR(r.highlightColor[1], 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(r.mediatype, 2);
    EXPECT_EQ(r.imgurl, t.imgurl);
    EXPECT_TRUE(r.isnew);
    EXPECT_TRUE(r.explicit_);
    EXPECT_EQ(r.rating, 4.0f);
    EXPECT_EQ(r.playCount, 9);
    EXPECT_EQ(r.bitRate, 320000);
    EXPECT_EQ(r.bitDepth, 16);
    EXPECT_EQ(r.sr, 44100);
    EXPECT_EQ(r.ch, 2);
    EXPECT_EQ(r.dtAdded, 4102444800LL);  // after 2038
    EXPECT_EQ(r.dtPlayed, 2200000000LL);
    // Neither the session flag nor the search text is read back from the file.
    EXPECT_FALSE(r.playedInThisSession);
    EXPECT_TRUE(r.searchText.isEmpty());

    // The listed exceptions.
    ASSERT_TRUE(back.getTrack(bare.id, &r));
    EXPECT_EQ(r.bitRate, -1);
    EXPECT_EQ(r.mediatype, 0);
    EXPECT_EQ(r.cues[1], 0);
    EXPECT_EQ(r.loops[1].start, -1);
    EXPECT_EQ(r.loops[1].end, -1);
    // Two tracks were added, so the last id handed out is 1.
    EXPECT_EQ(back.getLastId(), 1);
}

// The expected line shows the writer's numbering: cues, loops and currentcue are written from 1
// (cues[2] as cue3, loops[0] as loop1, currentcue 0 as "1"), fields left at their defaults are
// left out, and the colour is written as #RRGGBB from 1.0, 0.5 and 0.
TEST_F(DatabaseFileTest, ExactLinesOfTracksAndLists) {
    MvTrackDetails t;
    t.id = 4;
    t.tags[kTagArtist] = MvString("A&B");
    t.tags[kTagFileName] = MvString("/m/x.mp3");
    t.bpm = 120.0f;
    t.duration_ms = 1000;
    t.currentcue = 0;
    t.cues[2] = 300;
    t.cue_out_user = true;
    t.loops[0] = {0, 10};
    t.size = 77;
    t.highlightColor[0] = 1.0f;
    t.highlightColor[1] = 0.5f;
    t.highlightColor[3] = 0.2f;  // not written
    t.highlightColorValid = true;
    t.dtAdded = 5;
    db.addTrack(&t);
    MvTrackList* playlist = makeList(0, kListPlaylist, "My \"List\"");
    // A selected row is written with ins="1" and a row with an added time as added="1234".
    playlist->insertItem(row(4, true, 0), -1, false, true);
    playlist->insertItem(row(4, false, 1234), -1, false, true);
    playlist->setCursor(1, false, true);
    // A search-result list; the expected text shows no trace of it in the file.
    MvTrackList* results = MvTrackList::create(MvString("results"), false, kListSearchResults, -1);
    results->insertItem(row(4), -1, false, true);
    ASSERT_TRUE(db.saveXml(MvString(file.c_str()), true));
    MvTrackList::destroy(results);

    const std::string whole = readFileBytes(file);
    EXPECT_EQ(whole.rfind(kHeader, 0), 0u);
    EXPECT_EQ(line(whole, "<track "),
              "<track id=\"4\" arti=\"A&amp;B\" fnam=\"/m/x.mp3\" bpm=\"120.0000\" duration_ms=\"1000\" "
              "pitch_key=\"0\" eql=\"0.0000\" eqm=\"0.0000\" eqh=\"0.0000\" currentcue=\"1\" cue3=\"300\" "
              "cue_in=\"0\" cue_out=\"-1\" cue_out_user=\"true\" loop1_in=\"0\" loop1_out=\"10\" size=\"77\" "
              "highlightColor=\"#FF8000\" isnew=\"false\" explicit=\"false\" playCount=\"0\" dtAdded=\"5\" "
              "dtPlayed=\"0\" />");
    EXPECT_NE(whole.find("<database version=\"1\">\n<tracks>\n<track "), std::string::npos);
    EXPECT_NE(whole.find("</tracks>\n<lists>\n  <list name=\"My &quot;List&quot;\" type=\"210\" subtype=\"-1\" "
                         "cursor=\"1\">\n    <item id=\"4\" ins=\"1\"/>\n    <item id=\"4\" added=\"1234\"/>\n  "
                         "</list>\n</lists>\n</database>\n"),
              std::string::npos);
    EXPECT_EQ(whole.find("results"), std::string::npos);  // not persistent

    // Read back into the list the factory gives.
    MvMusicDatabase back;
    // The lists read back look up their tracks through the installed instance, so back is
    // installed while they are read and db is restored at the end.
    MvMusicDatabase::setInstance(&back);
    MvTrackList* into = makeList();
    Factory f;
    f.byType[kListPlaylist] = into;
    ASSERT_TRUE(back.loadXml(MvString(file.c_str()), &Factory::make, &f));
    EXPECT_EQ(ids(into), (std::vector<int>{4, 4}));
    // The row written with ins="1" is the one selected again after reading.
    EXPECT_EQ(into->getSelectedCount(), 1);
    EXPECT_EQ(into->getCursor(), 1);
    MvTrackListItem item;
    ASSERT_TRUE(into->getItem(1, &item));
    EXPECT_EQ(item.added, 1234);
    EXPECT_EQ(item.marks, 0);
    // A sort right after loading keeps the cursor on its row.
    into->sort(kTagArtist, true);
    EXPECT_EQ(into->getCursor(), 1);
    MvMusicDatabase::setInstance(&db);
}

// Each case loads into a fresh database, lists which ids 0 .. 19 exist, then adds one track to see
// which id comes next. Tracks without a usable id get ids after the largest explicit one, as {0,
// 1, 2} and {4, 5, 6} show; an id of 2147483647 or one too large for an int counts as no id.
TEST_F(DatabaseFileTest, ReaderCases) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::vector<int> ids;  // ids present afterwards
        int nextId;            // id the next added track gets
    };
    const Case cases[] = {
        {"ids 5, 9, 7",
         "<database><tracks><track id=\"5\"/><track id=\"9\"/><track id=\"7\"/></tracks></database>", true,
         {5, 7, 9}, 10},
        {"id-less before and after an explicit 0",
         "<database><tracks><track fnam=\"/a\"/><track id=\"0\" fnam=\"/b\"/><track fnam=\"/c\"/></tracks>"
         "</database>",
         true, {0, 1, 2}, 3},
        {"the same id twice", "<database><tracks><track id=\"3\" fnam=\"/a\"/><track id=\"3\" fnam=\"/b\"/>"
                              "</tracks></database>",
         true, {3}, 4},
        {"an id at the top of the range is none",
         "<database><tracks><track id=\"2147483647\"/><track id=\"99999999999\"/><track id=\"4\"/></tracks>"
         "</database>",
         true, {4, 5, 6}, 7},
        {"empty tracks opens no section",
         "<database><tracks/><track id=\"1\"/><lists/></database>", true, {}, 0},
        {"another root reads nothing and succeeds", "<other><tracks><track id=\"1\"/></tracks></other>", true, {}, 0},
        {"not well-formed", "<database><tracks><track id=\"1\"/><track", false, {1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvMusicDatabase into;
        // A file that is not well-formed still keeps the track that ended before the break, but
        // load reports false.
        EXPECT_EQ(load(c.body, into), c.ok);
        std::vector<int> present;
        for (int id = 0; id < 20; ++id)
            if (into.getTrack(id, nullptr)) present.push_back(id);
        EXPECT_EQ(present, c.ids);
        EXPECT_EQ(into.getTrackCount(), int(c.ids.size()));
        MvTrackDetails next = makeTrack("/new");
        EXPECT_EQ(into.addTrack(&next), c.nextId);
    }
    // When an id repeats, the later element's fields are the ones kept.
    MvMusicDatabase into;
    ASSERT_TRUE(load("<database><tracks><track id=\"3\" fnam=\"/a\"/><track id=\"3\" fnam=\"/b\"/></tracks>"
                     "</database>",
                     into));
    MvTrackDetails r;
    ASSERT_TRUE(into.getTrack(3, &r));
    EXPECT_EQ(r.tags[kTagFileName], MvString("/b"));
}

// Track 0: the seconds value is scaled when duration_ms is missing, texts that are not numbers
// read as 0, and a leading space or trailing junk is passed over. Track 1: duration_ms of 0 gives
// way to duration, whose -3 is taken unscaled; negative counts, cues and media types read as 0.
// Track 2: duration_ms wins over duration, currentcue is read from 1 (20 gives 19, while 21 and 0
// give 0), a leading plus is accepted, the colour may carry an alpha byte, and "yes"/"no" are read
// as booleans. Track 3 shows the defaults for missing attributes.
TEST_F(DatabaseFileTest, AttributeReadings) {
    MvMusicDatabase into;
    ASSERT_TRUE(load("<database><tracks>"
                     "<track id=\"0\" duration=\"245\" currentcue=\"21\" bpm=\"abc\" cue_out=\"abc\" rating=\" 2.5x\"/>"
                     "<track id=\"1\" duration_ms=\"0\" duration=\"-3\" currentcue=\"0\" playCount=\"-4\" "
                     "cue1=\"-7\" mediatype=\"-2\" pitch_key=\" 12abc\"/>"
                     "<track id=\"2\" duration_ms=\"5\" duration=\"245\" currentcue=\"20\" dtAdded=\"+9\" "
                     "highlightColor=\"#00FF0080\" isnew=\"yes\" explicit=\"no\"/>"
                     "<track id=\"3\"/>"
                     "</tracks></database>",
                     into));
    MvTrackDetails t;
    ASSERT_TRUE(into.getTrack(0, &t));
    EXPECT_EQ(t.duration_ms, 245000);
    EXPECT_EQ(t.currentcue, 0);
    EXPECT_EQ(t.bpm, 0.0f);
    EXPECT_EQ(t.cue_out, 0);
    EXPECT_EQ(t.rating, 2.5f);
    ASSERT_TRUE(into.getTrack(1, &t));
    EXPECT_EQ(t.duration_ms, -3);
    EXPECT_EQ(t.currentcue, 0);
    EXPECT_EQ(t.playCount, 0);
    EXPECT_EQ(t.cues[0], 0);
    EXPECT_EQ(t.mediatype, 0);
    EXPECT_EQ(t.pitch_key, 12);
    ASSERT_TRUE(into.getTrack(2, &t));
    EXPECT_EQ(t.duration_ms, 5);
    EXPECT_EQ(t.currentcue, 19);
    EXPECT_EQ(t.dtAdded, 9);
    EXPECT_TRUE(t.highlightColorValid);
    EXPECT_NEAR(t.highlightColor[3], 128.0f / 255.0f, 1e-6);
    EXPECT_TRUE(t.isnew);
    EXPECT_FALSE(t.explicit_);
    // Absent values.
    const int64_t now = int64_t(std::time(nullptr));
    ASSERT_TRUE(into.getTrack(3, &t));
    EXPECT_EQ(t.duration_ms, -1);
    EXPECT_EQ(t.pitch_key, -1);
    EXPECT_EQ(t.suggested_bpm, -1.0f);
    EXPECT_EQ(t.cue_out, -1);
    EXPECT_EQ(t.size, -1);
    EXPECT_EQ(t.sr, -1);
    EXPECT_EQ(t.hid, -1);
    EXPECT_FALSE(t.pgainValid);
    EXPECT_FALSE(t.highlightColorValid);
    EXPECT_NEAR(double(t.dtAdded), double(now), 5.0);
    EXPECT_EQ(t.dtPlayed, 0);
}

// The history list already holds row 50 and a saved sort order before loading. The factory is
// called three times: "h" and "empty" both get history, and "skipped" gets null. Rows are appended
// after the existing one; <other/> is passed over and an <item/> with no id gives id -1. The lists
// come before <tracks> in this file, yet their rows still refer to track ids.
TEST_F(DatabaseFileTest, ListsFromTheFactory) {
    MvTrackList* history = makeList(0, kListHistory);
    history->insertItem(row(50), -1, false, true);
    history->sort(kTagTitle, true);  // leaves a saved order behind
    Factory f;
    f.byType[kListHistory] = history;
    ASSERT_TRUE(load("<database><lists>"
                     "<list name=\"h\" type=\"202\" subtype=\"-1\" cursor=\"9\">"
                     "<item id=\"1\" added=\"4102444800\"/><other/><item id=\"77\" ins=\"1\"/><item/></list>"
                     "<list name=\"skipped\" type=\"210\" cursor=\"0\"><item id=\"5\"/></list>"
                     "<list name=\"empty\" type=\"202\" cursor=\"-1\"/>"
                     "</lists><tracks><track id=\"1\"/></tracks></database>",
                     db, &f));
    // One call per list element, including the one answered with null.
    EXPECT_EQ(f.calls, 3);
    EXPECT_EQ(ids(history), (std::vector<int>{50, 1, 77, -1}));  // rows whether or not their track exists
    // Loading into the list clears the saved order left by the sort.
    EXPECT_FALSE(history->hasSavedOrder());
    EXPECT_EQ(history->getCursor(), -1);  // the empty element came last
    MvTrackListItem item;
    ASSERT_TRUE(history->getItem(1, &item));
    EXPECT_EQ(item.added, 4102444800LL);
    EXPECT_EQ(history->getSelectedCount(), 1);
    EXPECT_TRUE(db.getTrack(1, nullptr));
    EXPECT_FALSE(db.getTrack(5, nullptr));

    // A day filter on the history keeps a row dated after 2038 (the other rows name
    // no track).
    history->setFilter(nullptr, -1, -1, -1, -1, -1, MvString(), MvString(), false, 4102444800LL - 10,
                       4102444800LL + 86399, true);
    EXPECT_EQ(ids(history), (std::vector<int>{1}));
    history->clearFilter(true);
}

// 5000 copies of a character three UTF-8 bytes long: 2730 of them make 8190 bytes, and one more
// would make 8193. The album has 4093 units, then a surrogate pair, then 900 more; the kept 4093
// units stop before the pair rather than keep half of it.
TEST_F(DatabaseFileTest, LongAndEscapedTexts) {
    // The title is cut by its UTF-8 length, the album by its UTF-16 length next to a
    // surrogate pair.
    const std::u16string title(5000, u'日');
    std::u16string album(4093, u'x');
    album += u"\xD83D\xDE00";
    album += std::u16string(900, u'y');
    MvTrackDetails t = makeTrack("/m/long.mp3");
    t.tags[kTagTitle] = MvString(title.c_str());
    t.tags[kTagAlbum] = MvString(album.c_str());
    std::string controls = "q\"a&b'c<d>e\tf\ng\rh";
    controls += '\x01';
    controls += "i";
    t.tags[kTagComment] = MvString(controls.c_str());
    db.addTrack(&t);
    ASSERT_TRUE(db.saveXml(MvString(file.c_str()), false));
    const std::string whole = readFileBytes(file);
    // The expected text shows apostrophes as &#39;, tab, line feed and carriage return as hex
    // character references, and the control byte 0x01 written as a space.
    EXPECT_NE(whole.find("comm=\"q&quot;a&amp;b&#39;c&lt;d&gt;e&#x09;f&#x0A;g&#x0D;h i\""), std::string::npos);

    MvMusicDatabase back;
    ASSERT_TRUE(back.loadXml(MvString(file.c_str()), nullptr, nullptr));
    MvTrackDetails r;
    ASSERT_TRUE(back.getTrack(t.id, &r));
    const MvString& cut = r.tags[kTagTitle];
    EXPECT_EQ(cut.length(), 2730);  // 8190 bytes
    EXPECT_EQ(cut, t.tags[kTagTitle].left(cut.length()));
    EXPECT_EQ(r.tags[kTagAlbum].length(), 4093);  // not half a pair
    EXPECT_EQ(r.tags[kTagAlbum], t.tags[kTagAlbum].left(4093));
    EXPECT_EQ(r.tags[kTagComment], MvString("q\"a&b'c<d>e\tf\ng\rh i"));
    // What was read back is written and read again unchanged.
    ASSERT_TRUE(back.saveXml(MvString(file.c_str()), false));
    MvMusicDatabase again;
    ASSERT_TRUE(again.loadXml(MvString(file.c_str()), nullptr, nullptr));
    MvTrackDetails r2;
    ASSERT_TRUE(again.getTrack(t.id, &r2));
    EXPECT_EQ(r2.tags[kTagTitle], cut);
    EXPECT_EQ(r2.tags[kTagAlbum], r.tags[kTagAlbum]);
}

// The generated file holds 500 tracks and 22 lists; the database and history lists are the only
// types the factory answers. Its last history row has an added time above INT32_MAX. Track ids
// start at 1, so generator record i is compared with id i + 1.
TEST_F(DatabaseFileTest, ReadsTheGeneratedTestLibrary) {
    ASSERT_TRUE(trackgen::writeTestLibrary(file, 500));
    Factory f;
    MvTrackList* all = makeList(0, kListDatabase);
    MvTrackList* history = makeList(0, kListHistory);
    f.byType[kListDatabase] = all;
    f.byType[kListHistory] = history;
    LogCapture log;
    ASSERT_TRUE(db.loadXml(MvString(file.c_str()), &Factory::make, &f));
    EXPECT_TRUE(log.contains("finish reading db (500 tracks, 22 lists)[2]"));
    EXPECT_EQ(db.getTrackCount(), 500);
    EXPECT_EQ(all->getCount(), 500);
    EXPECT_EQ(history->getCount(), 500);
    MvTrackListItem item;
    ASSERT_TRUE(history->getItem(499, &item));
    EXPECT_GT(item.added, int64_t(INT32_MAX));
    // The same records as the generator makes.
    trackgen::Generator g;
    for (int i = 0; i < 500; ++i) {
        const MvTrackDetails want = g.make(i);
        MvTrackDetails got;
        ASSERT_TRUE(db.getTrack(i + 1, &got));
        for (int k = 0; k < kTagFieldCount; ++k) ASSERT_EQ(got.tags[k], want.tags[k]) << i << " " << k;
        ASSERT_EQ(got.dtAdded, want.dtAdded);
        ASSERT_EQ(got.cues[0], want.cues[0]);
        ASSERT_EQ(got.loops[0].start, want.loops[0].start);
    }
}

// The file is cut at half its size, which lands somewhere among the 200 tracks: load reports
// false, yet tracks before the cut stay, and getLastId is at least the largest id read, so a new
// track cannot take an existing id.
TEST_F(DatabaseFileTest, CutFileKeepsTheTracksBeforeTheCut) {
    MvMusicDatabase full;
    trackgen::fillDatabase(full, 200);
    ASSERT_TRUE(full.saveXml(MvString(file.c_str()), false));
    std::string whole = readFileBytes(file);
    whole.resize(whole.size() / 2);
    writeFileBytes(file, whole);

    LogCapture log;
    MvMusicDatabase into;
    EXPECT_FALSE(into.loadXml(MvString(file.c_str()), nullptr, nullptr));
    EXPECT_TRUE(log.contains("error: failed to parse XML"));
    const int count = into.getTrackCount();
    EXPECT_GT(count, 50);
    EXPECT_LT(count, 200);
    int largest = -1;
    for (int id = 0; id < 200; ++id)
        if (into.getTrack(id, nullptr)) largest = id;
    EXPECT_GE(into.getLastId(), largest);
    // The broken file is kept beside.
    int kept = 0;
    // The copy's name starts with "database.xml.broken-" and must hold the cut bytes unchanged.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("database.xml.broken-", 0) == 0) {
            ++kept;
            EXPECT_EQ(readFileBytes(e.path().string()), whole);
        }
    EXPECT_EQ(kept, 1);
    // A missing file: false, nothing read.
    MvMusicDatabase none;
    EXPECT_FALSE(none.loadXml(MvString(dir.file("missing.xml").c_str()), nullptr, nullptr));
}

// The disk fills while the damaged file is copied (here: a file size limit of 8 KiB,
// below the file's size): the tracks before the cut are read all the same, the copy
// is reported as not made, and no fraction of the library stays under the copy's name.
TEST_F(DatabaseFileTest, ACopyOfTheDamagedFileThatFailsLeavesNothingBehind) {
    MvMusicDatabase full;
    trackgen::fillDatabase(full, 200);
    ASSERT_TRUE(full.saveXml(MvString(file.c_str()), false));
    std::string whole = readFileBytes(file);
    whole.resize(whole.size() / 2);
    // The file must be well over the 8 KiB limit so the copy is sure to fail partway.
    ASSERT_GT(whole.size(), 4 * 8192u);
    writeFileBytes(file, whole);

    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; ignored, the write
    // fails with an error instead.
    struct sigaction ignore {}, oldAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 8192;
    LogCapture log;
    MvMusicDatabase into;
    MvDatabaseLoadResult result;
    // The limit is set only around loadXml and put back before any assertion, so the test
    // framework's own output is not limited.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool loaded = into.loadXml(MvString(file.c_str()), nullptr, nullptr, &result);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGXFSZ, &oldAction, nullptr);

    EXPECT_FALSE(loaded);
    EXPECT_TRUE(result.damaged);
    EXPECT_GT(into.getTrackCount(), 50);
    EXPECT_TRUE(result.brokenCopyPath.isEmpty()) << result.brokenCopyPath.toStdString();
    EXPECT_TRUE(log.contains("error: could not keep the unreadable database"));
    std::vector<std::string> names;
    // Only database.xml is left: no partial copy under another name.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"database.xml"});
    EXPECT_EQ(readFileBytes(file), whole) << "the damaged file itself stays as it is";
}

// A file cut right after a whole track line, right after a whole row of a list, or
// inside a line: every element that ended before the cut is read, the result tells
// where the broken copy is (once), and the next save writes what was read.
TEST_F(DatabaseFileTest, CutAfterWholeLinesKeepsEveryCompleteElement) {
    MvMusicDatabase full;
    trackgen::fillDatabase(full, 600);
    MvTrackList* list = MvTrackList::create(MvString("crate"), true, kListPlaylist, -1);
    for (int i = 0; i < 40; ++i) list->insertItem(row(i), -1, false, true);
    MvMusicDatabase::setInstance(&full);
    ASSERT_TRUE(full.saveXml(MvString(file.c_str()), true));
    MvMusicDatabase::setInstance(&db);
    MvTrackList::destroy(list);
    const std::string whole = readFileBytes(file);

    // Where the n-th line that starts with the marker ends (just after its line feed).
    auto afterLine = [&](const char* marker, int n) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = whole.find(marker, at) + 1;
        return whole.find('\n', at) + 1;
    };
    struct Case {
        const char* name;
        size_t cut;
        int tracks;
        int rows;  // -1: the list is not reached
    };
    // Cutting right at the first track element leaves the tracks section open with nothing in it.
    const size_t firstTrack = whole.find("<track ");
    const Case cases[] = {
        {"after the 500th track line", afterLine("<track ", 500), 500, -1},
        {"inside the 501st track line", afterLine("<track ", 500) + 40, 500, -1},
        {"after the first track line", afterLine("<track ", 1), 1, -1},
        {"before the first track", firstTrack, 0, -1},
        {"after the 25th row", afterLine("<item ", 25), 600, 25},
        {"inside the 26th row", afterLine("<item ", 25) + 8, 600, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies left by earlier cases are removed, so each case sees only its own copy.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string() != "database.xml") std::filesystem::remove(e.path());
        writeFileBytes(file, whole.substr(0, c.cut));
        MvMusicDatabase into;
        // The playlist from the file is handed to this list, so its row count shows how many items
        // were read.
        MvTrackList* target = MvTrackList::create(MvString("target"), true, kListPlaylist, -1);
        Factory factory;
        factory.byType[kListPlaylist] = target;
        MvDatabaseLoadResult result;
        LogCapture log;
        EXPECT_FALSE(into.loadXml(MvString(file.c_str()), &Factory::make, &factory, &result));
        EXPECT_TRUE(log.contains("error: failed to parse XML"));
        EXPECT_EQ(into.getTrackCount(), c.tracks);
        EXPECT_EQ(target->getCount(), std::max(c.rows, 0));
        EXPECT_TRUE(result.found);
        EXPECT_TRUE(result.damaged);
        EXPECT_FALSE(result.entitiesRefused);
        ASSERT_FALSE(result.brokenCopyPath.isEmpty());
        EXPECT_EQ(readFileBytes(result.brokenCopyPath.toStdString()), whole.substr(0, c.cut));
        EXPECT_EQ(into.getLoadResult().brokenCopyPath, result.brokenCopyPath);
        // Told once.
        MvString told;
        EXPECT_TRUE(into.takeDamageNotice(&told));
        EXPECT_EQ(told, result.brokenCopyPath);
        EXPECT_FALSE(into.takeDamageNotice(&told));
        MvTrackList::destroy(target);
        // Only cases with 500 tracks are saved back and read again.
        if (c.tracks != 500) continue;
        // The next save writes the 500 back, and they read back whole.
        MvMusicDatabase::setInstance(&into);
        ASSERT_TRUE(into.saveXml(MvString(file.c_str()), false));
        MvMusicDatabase::setInstance(&db);
        MvMusicDatabase again;
        MvDatabaseLoadResult second;
        EXPECT_TRUE(again.loadXml(MvString(file.c_str()), nullptr, nullptr, &second));
        EXPECT_EQ(again.getTrackCount(), 500);
        EXPECT_FALSE(second.damaged);
        EXPECT_FALSE(again.takeDamageNotice(nullptr));
        int same = 0;
        for (int id = 0; id < 600; ++id) {
            MvTrackDetails a, b;
            if (!into.getTrack(id, &a)) continue;
            ASSERT_TRUE(again.getTrack(id, &b)) << id;
            EXPECT_EQ(a.tags[kTagFileName], b.tags[kTagFileName]) << id;
            EXPECT_EQ(a.tags[kTagTitle], b.tags[kTagTitle]) << id;
            ++same;
        }
        EXPECT_EQ(same, 500);
    }
}

// Entity declarations are refused on this path too: nothing of the document is read
// (its texts would expand a thousandfold), the refusal is logged as for every XML file,
// and the file is kept as the broken copy.
TEST_F(DatabaseFileTest, EntityDeclaringFileIsRefusedAndKept) {
    // A DOCTYPE declares a 4000-byte entity and every one of the 1000 tracks uses it twice, about
    // 8 MB of text if expanded; the whole file must be refused with no track read.
    std::string body = "<!DOCTYPE database [<!ENTITY big \"";
    body += std::string(4000, 'x');
    body += "\">]>\n<database version=\"1\">\n<tracks>\n";
    for (int i = 0; i < 1000; ++i) body += "<track id=\"" + std::to_string(i) + "\" titl=\"&big;&big;\" />\n";
    body += "</tracks>\n</database>\n";
    LogCapture log;
    MvMusicDatabase into;
    MvDatabaseLoadResult result;
    writeFileBytes(file, std::string(kHeader) + body);
    EXPECT_FALSE(into.loadXml(MvString(file.c_str()), nullptr, nullptr, &result));
    EXPECT_TRUE(log.contains("error: XML declares entities, refused"));
    EXPECT_EQ(into.getTrackCount(), 0);
    EXPECT_TRUE(result.damaged);
    EXPECT_TRUE(result.entitiesRefused);
    ASSERT_FALSE(result.brokenCopyPath.isEmpty());
    EXPECT_EQ(readFileBytes(result.brokenCopyPath.toStdString()), std::string(kHeader) + body);

    // The predefined and character references of ordinary files still read.
    MvMusicDatabase plain;
    // Predefined entities and decimal and hex character references are still decoded, and the hex
    // one becomes its UTF-8 bytes.
    ASSERT_TRUE(load("<database><tracks><track id=\"1\" titl=\"a &amp; b &#38; &lt;c&gt; &#x263A;&quot;\"/>"
                     "</tracks></database>",
                     plain));
    MvTrackDetails t;
    ASSERT_TRUE(plain.getTrack(1, &t));
    EXPECT_EQ(t.tags[kTagTitle].toStdString(), "a & b & <c> \xE2\x98\xBA\"");
    EXPECT_FALSE(plain.getLoadResult().damaged);
}

// Attribute defaults declared in the file's own DTD would be handed to every element as
// if each carried them (a few hundred bytes of declaration made a 466 KB file hold
// gigabytes of tag texts): such a file is refused and kept beside, like one declaring
// entities. Declarations without a default value change no element and are read past.
TEST_F(DatabaseFileTest, AttributeDefaultsOfTheFilesDtdAreRefusedAndKept) {
    // Each case puts one declaration into the internal DTD subset of a 1000-track file. A refusal
    // is reported through the same entitiesRefused flag as entities, with the file kept beside.
    struct Case {
        const char* name;
        std::string subset;
        bool refused;
    };
    const Case cases[] = {
        {"a default text", "<!ATTLIST track arti CDATA \"" + std::string(4000, 'x') + "\">", true},
        {"a fixed text", "<!ATTLIST track titl CDATA #FIXED \"" + std::string(4000, 'y') + "\">", true},
        {"a default among others", "<!ATTLIST track genr CDATA #IMPLIED arti CDATA \"z\">", true},
        {"an enumerated default", "<!ATTLIST track ins (0|1) \"1\">", true},
        {"no default", "<!ATTLIST track arti CDATA #IMPLIED titl CDATA #REQUIRED>", false},
        {"an element declaration", "<!ELEMENT track EMPTY>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies from earlier cases are removed before each case.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string() != "database.xml") std::filesystem::remove(e.path());
        std::string body = "<!DOCTYPE database [" + c.subset + "]>\n<database version=\"1\">\n<tracks>\n";
        for (int i = 0; i < 1000; ++i)
            body += "<track id=\"" + std::to_string(i) + "\" fnam=\"/m/" + std::to_string(i) +
                    ".mp3\" titl=\"t\" />\n";
        body += "</tracks>\n</database>\n";
        LogCapture log;
        MvMusicDatabase into;
        MvDatabaseLoadResult result;
        const bool ok = load(body, into);
        if (!c.refused) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(into.getTrackCount(), 1000);
            MvTrackDetails t;
            ASSERT_TRUE(into.getTrack(7, &t));
            // Without a default in the DTD, no artist appears on tracks that carry none.
            EXPECT_TRUE(t.tags[kTagArtist].isEmpty());
            EXPECT_FALSE(into.getLoadResult().damaged);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.contains("error: XML declares attribute defaults, refused"));
        EXPECT_EQ(into.getTrackCount(), 0);
        result = into.getLoadResult();
        EXPECT_TRUE(result.damaged);
        EXPECT_TRUE(result.entitiesRefused);
        ASSERT_FALSE(result.brokenCopyPath.isEmpty());
        EXPECT_EQ(readFileBytes(result.brokenCopyPath.toStdString()), std::string(kHeader) + body);
    }
}

// Two ways to fail: a folder that does not exist, and a directory made read-only. The file itself
// stays writable in the second case, so the expected failure means a save must create or rename an
// entry in the directory rather than rewrite the file in place; the old contents must survive.
// Root ignores directory permissions, so that part runs only for other users.
TEST_F(DatabaseFileTest, FailedSaveKeepsTheOldFile) {
    addTrack("/m/a.mp3");
    ASSERT_TRUE(db.saveXml(MvString(file.c_str()), true));
    const std::string old = readFileBytes(file);
    addTrack("/m/b.mp3");
    LogCapture log;
    const std::string nowhere = dir.file("no/such/folder/database.xml");
    EXPECT_FALSE(db.saveXml(MvString(nowhere.c_str()), true));
    EXPECT_TRUE(log.contains("error saving db to '" + nowhere + "'"));
    if (geteuid() != 0) {
        chmod(dir.path().c_str(), 0555);
        EXPECT_FALSE(db.saveXml(MvString(file.c_str()), true));
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(readFileBytes(file), old);
    }
}

// The child of SaveKilledAtRandomMomentsLeavesAWholeFile: saves again and again (not a
// test of its own: the suite's "Child" name keeps it out of the test list).
TEST(DatabaseFileChild, SaveForever) {
    // The parent names the path through this variable; without it, as in a normal run, the test
    // skips.
    const char* path = std::getenv("QOVA_SAVE_CHILD_PATH");
    if (!path) GTEST_SKIP() << "run by SaveKilledAtRandomMomentsLeavesAWholeFile";
    MvMusicDatabase db;
    // 100000 tracks make each save long enough to be killed midway; the seed is the child's pid.
    trackgen::fillDatabase(db, 100000, uint32_t(getpid()));
    // Saves until the parent kills it.
    for (;;) db.saveXml(MvString(path), true);
}

TEST_F(DatabaseFileTest, SaveKilledAtRandomMomentsLeavesAWholeFile) {
    // Seeded by the clock, so kill times differ from run to run.
    std::mt19937 rng(uint32_t(std::time(nullptr)));
    const std::string env = "QOVA_SAVE_CHILD_PATH=" + file;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // The modification time before this round's child starts, or the default value when there
        // is no file yet; a change means the child has finished a save.
        const std::filesystem::file_time_type before =
            std::filesystem::exists(file) ? std::filesystem::last_write_time(file) : std::filesystem::file_time_type();
        // Runs this same test binary with a filter that selects only the child test.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=DatabaseFileChild.SaveForever";
        char* argv[] = {self.data(), filter.data(), nullptr};
        std::vector<char*> envp;
        // The path variable goes first, followed by the parent's whole environment.
        envp.push_back(const_cast<char*>(env.c_str()));
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        // Wait for the child's first save (filling and saving 100000 tracks takes long
        // under a sanitizer), then kill it somewhere in a later one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        bool saved = false;
        while (!saved && std::chrono::steady_clock::now() < deadline) {
            saved = std::filesystem::exists(file) && std::filesystem::last_write_time(file) != before;
            if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child that never saved is killed and reaped before the assertion ends the test, so it
        // is not left running.
        if (!saved) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(saved) << "the child never finished a save";
        // Kills after 0 to 1500 ms, usually in the middle of a later save.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(rng)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        MvMusicDatabase back;
        // Whatever moment the kill came at, the file must read as a complete save: all 100000
        // tracks and the closing tag at the end.
        ASSERT_TRUE(back.loadXml(MvString(file.c_str()), nullptr, nullptr));
        EXPECT_EQ(back.getTrackCount(), 100000);
        const std::string whole = readFileBytes(file);
        EXPECT_EQ(whole.substr(whole.size() - 12), "</database>\n");
    }
}
