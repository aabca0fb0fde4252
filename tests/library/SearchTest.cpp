/*
 * Checks the library's word search and artist/title search over a fixed set of seven tracks. The
 * fixture builds each track's artist, title, tempo and year tags, stores them all in the database,
 * and makes one search-results list. Each test runs a search into that list and compares the
 * list's ids as a set, and some also read back the database's parsed search words and its new-only
 * flag.
 */
#include "library/MvMusicDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "library/LibraryTestSupport.h"

using namespace libtest;

namespace {

class SearchTest : public LibraryTest {
protected:
    SearchTest() {
        add("/m/0.mp3", "Madness", "Our House", "128.0", "1982");
        add("/m/1.mp3", "BJÖRK", "Army of Me", "", "");
        add("/m/2.mp3", "Newcastle Brown", "Ale", "", "");
        // Track 3 is matched by "NEW" through this flag, while track 2 is matched because
        // "Newcastle" begins with "new".
        add("/m/3.mp3", "X", "Old", "", "")->isnew = true;
        add("/m/4.mp3", "Foo", "Warehouse Tour", "112.8", "");
        add("/m/5.mp3", "a b c d", "e f g h", "", "");
        add("/m/6.mp3", "Mad Professor", "Dub", "", "");
        // Stored only after every add, because push_back may move the vector and the pointers
        // handed out. The cases expect ids 0 to 6 in the order of the add calls.
        for (MvTrackDetails& t : tracks) db.addTrack(&t);
        results = makeList(0, kListSearchResults, "results");
    }
    MvTrackDetails* add(const char* path, const char* artist, const char* title, const char* bpm, const char* year) {
        tracks.push_back(makeTrack(path, artist, title));
        tracks.back().tags[kTagBpm] = MvString(bpm);
        tracks.back().tags[kTagYear] = MvString(year);
        return &tracks.back();
    }
    // A set, so the tests ignore the order in which the search fills the list.
    std::set<int> found() {
        std::vector<int> v = ids(results);
        return std::set<int>(v.begin(), v.end());
    }

    std::vector<MvTrackDetails> tracks;
    MvTrackList* results = nullptr;
};

}  // namespace

TEST_F(SearchTest, Queries) {
    std::string longQuery;
    for (int i = 0; i < 10000; ++i) longQuery += "ä";
    struct Case {
        const char* name;
        std::string query;
        bool middle;
        std::set<int> want;
        int words;
    };
    // The last field is the number of words the database keeps. Nine words give eight, only spaces
    // give none and list every track, and 10000 two-byte letters (20000 bytes) still leave one
    // word.
    const Case cases[] = {
        {"two spaces between words", "our  house", false, {0}, 2},
        {"inside words only when asked", "our  house", true, {0, 4}, 2},
        {"nine words: the ninth is ignored", "a b c d e f g h zzz", false, {5}, 8},
        {"a trailing space ends the word", "mad ", false, {6}, 1},
        {"without it the word is a prefix", "mad", false, {0, 6}, 1},
        {"tempo word", "b128", false, {0}, 1},
        {"tempo word in the middle", "b12", false, {0}, 1},
        {"NEW: new tracks and words beginning with new", "NEW", false, {2, 3}, 1},
        {"non-ASCII letters fold", "björk", false, {1}, 1},
        {"capitals fold", "ARMY", false, {1}, 1},
        {"year word", "y1982", false, {0}, 1},
        {"only spaces list everything", "   ", false, {0, 1, 2, 3, 4, 5, 6}, 0},
        {"an over-long query is cut, not emptied", longQuery, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, so each case's result does not depend on the one before it.
        db.setSearchInMiddleOfWords(c.middle);
        db.search(MvString(c.query.c_str()), results);
        EXPECT_EQ(found(), c.want);
        EXPECT_EQ(db.getSearchWordCount(), c.words);
    }
    // The cut word is whole characters: a space and 255 of the 2-byte letter.
    EXPECT_EQ(db.getSearchWord(0).length(), 1 + 255);
    // The stored word begins with a space, so bytes 1 and 2 must be one whole "ä".
    EXPECT_EQ(db.getSearchWord(0).toStdString().substr(1, 2), "ä");

    db.setSearchInMiddleOfWords(false);
    db.search(MvString("mad "), results);
    // A leading space marks the start of a word, and the query's trailing space is kept to mark
    // its end.
    EXPECT_EQ(db.getSearchWord(0), MvString(" mad "));
    EXPECT_FALSE(db.isSearchNewOnly());
    db.search(MvString("New"), results);
    EXPECT_TRUE(db.isSearchNewOnly());

    // A null list changes neither the state nor any list.
    const int changes = ChangeCounter::get(results);
    // The "New" search above left one word and the new-only flag set. "zzz qqq" would give two
    // words, so the count staying at 1 shows this call changed nothing.
    db.search(MvString("zzz qqq"), nullptr);
    EXPECT_EQ(db.getSearchWordCount(), 1);
    EXPECT_TRUE(db.isSearchNewOnly());
    db.searchArtistTitle(MvString("x"), nullptr);
    EXPECT_EQ(ChangeCounter::get(results), changes);
}

// An empty text lists every track, and "HOUSE" also matches inside "Warehouse" with no
// middle-of-word setting.
TEST_F(SearchTest, ArtistTitleSearch) {
    db.searchArtistTitle(MvString(""), results);
    EXPECT_EQ(found(), (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    db.searchArtistTitle(MvString("HOUSE"), results);
    EXPECT_EQ(found(), (std::set<int>{0, 4}));
    db.searchArtistTitle(MvString("bjö"), results);
    EXPECT_EQ(found(), (std::set<int>{1}));
}

TEST_F(SearchTest, ChangedTracksAreFoundByTheirNewTexts) {
    db.search(MvString("b128"), results);
    EXPECT_EQ(found(), (std::set<int>{0}));
    // An analysis gives track 4 a new tempo.
    db.updateTrackAnalysis(MvString("/m/4.mp3"), 128.0f, -1, false, nullptr, false, 0);
    db.search(MvString("b128"), results);
    EXPECT_EQ(found(), (std::set<int>{0, 4}));
    // A deck writes back a key.
    MvTrackDetails t;
    ASSERT_TRUE(db.getTrack(6, &t));
    t.pitch_key = 13;
    db.updateTrackFromDeck(&t);
    db.search(MvString("k08m"), results);
    EXPECT_EQ(found(), (std::set<int>{6}));

    // A tag edit stored with addTrack, from a copy that carries the old search text.
    ASSERT_TRUE(db.getTrack(1, &t));
    // The copy still holds its old search text, so addTrack has to rebuild it from the new artist
    // tag, or "björk" would keep matching.
    EXPECT_FALSE(t.searchText.isEmpty());
    t.tags[kTagArtist] = MvString("Sigur Rós");
    db.addTrack(&t);
    db.search(MvString("björk"), results);
    EXPECT_TRUE(found().empty());
    db.search(MvString("rós"), results);
    EXPECT_EQ(found(), (std::set<int>{1}));
}

// Only track 4 has media type 1 after its update. Seven rows after clearing, rather than eight,
// shows the search replaced the row inserted first.
TEST_F(SearchTest, ResultsReplaceTheListAndKeepItsFilter) {
    results->insertItem(row(3), -1, false, true);
    results->setCursor(0, false, true);
    tracks[4].mediatype = 1;
    db.addTrack(&tracks[4]);
    results->setFilter(nullptr, 1, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
    db.search(MvString(""), results);
    EXPECT_EQ(found(), (std::set<int>{4}));
    EXPECT_EQ(results->getCursor(), -1);
    results->clearFilter(false);
    EXPECT_EQ(results->getCount(), 7);
}
