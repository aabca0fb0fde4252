#include "library/MvTrackList.h"
#include "common/MvCollation.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "library/LibraryTestSupport.h"

using namespace libtest;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out (libasan and
// libtsan both export it; GCC ships no header declaring it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes of heap the process holds now: what the allocator has handed out and not
// taken back, reserved or touched alike (under a sanitizer, its allocator's count).
size_t heapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class OrderTest : public LibraryTest {
protected:
    // Tracks 0..n-1 and a list naming them in order.
    MvTrackList* listOf(const std::vector<MvTrackDetails>& records) {
        MvTrackList* l = makeList();
        for (MvTrackDetails t : records) l->insertItem(row(db.addTrack(&t)), -1, false, true);
        ChangeCounter::reset(l);
        l->takeChanged();
        return l;
    }
    static MvTrackDetails track(const char* artist, const char* title, const char* bpm = "", int mediatype = 0,
                                const char* year = "") {
        MvTrackDetails t = makeTrack((std::string("/m/") + artist + title).c_str(), artist, title);
        t.tags[kTagBpm] = MvString(bpm);
        t.tags[kTagYear] = MvString(year);
        t.mediatype = mediatype;
        return t;
    }
    void filterMedia(MvTrackList* l, int type, bool sticky = false) {
        l->setFilter(nullptr, type, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, sticky);
    }
};

}  // namespace

TEST_F(OrderTest, SortingAndRestoring) {
    MvTrackList* empty = makeList();
    empty->sort(kTagTitle, true);
    EXPECT_EQ(ChangeCounter::get(empty), 0);
    EXPECT_FALSE(empty->hasSavedOrder());
    EXPECT_FALSE(empty->takeChanged());

    MvTrackList* l = listOf({track("Cee", "beta", "120.0"), track("Ann", "Alpha", "98.0"), track("Bob", "alpha", "5"),
                             track("Dan", "ALPHA", "")});
    l->setCursor(0, false, true);  // "beta"
    l->setNextIndex(3, true);      // "ALPHA"
    l->sort(kTagTitle, true);
    // Titles equal but for case keep their order.
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(l->getCursor(), 3);
    EXPECT_EQ(l->getNextIndex(), 2);
    EXPECT_EQ(l->getSortColumn(), kTagTitle);
    EXPECT_EQ(ChangeCounter::get(l), 1);
    for (const MvTrackListItem& i : l->getItems()) EXPECT_EQ(i.marks, 0);

    l->sort(kTagArtist, false);
    EXPECT_EQ(ids(l), (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(l->getSortDirection(), -1);
    EXPECT_EQ(l->getCursor(), 1);
    EXPECT_EQ(l->getNextIndex(), 0);

    // The tempo sorts by number: 5 < 98 < 120, an empty text as 0.
    l->sort(kTagBpm, true);
    EXPECT_EQ(ids(l), (std::vector<int>{3, 2, 1, 0}));
    l->sort(kTagBpm, false);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 2, 3}));
    l->sort(kTagBpm, true);

    ASSERT_TRUE(l->hasSavedOrder());
    l->restoreOrder();
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(l->hasSavedOrder());
    const int calls = ChangeCounter::get(l);
    l->restoreOrder();  // nothing kept: no callback
    EXPECT_EQ(ChangeCounter::get(l), calls);

    // A row whose track is gone sorts as empty texts.
    l->insertItem(row(99), 1, false, true);
    l->sort(kTagArtist, true);
    EXPECT_EQ(ids(l).front(), 99);
}

TEST_F(OrderTest, ShuffleAndRestore) {
    std::vector<MvTrackDetails> records;
    for (int i = 0; i < 50; ++i) records.push_back(track(std::to_string(100 + i).c_str(), "t"));
    MvTrackList* l = listOf(records);
    std::vector<int> before = ids(l);

    setTrackListShuffleSeed(7);
    l->shuffle();
    const std::vector<int> first = ids(l);
    EXPECT_NE(first, before);
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), before.begin()));
    EXPECT_FALSE(l->hasSavedOrder());  // nothing to restore

    // The same seed gives the same order.
    l->restoreOrder();
    MvTrackList* again = listOf({});
    for (int id : before) again->insertItem(row(id), -1, false, true);
    setTrackListShuffleSeed(7);
    again->shuffle();
    EXPECT_EQ(ids(again), first);

    // Sorted, shuffled, restored: the sorted order.
    l->sort(kTagArtist, false);
    const std::vector<int> sorted = ids(l);
    l->shuffle();
    EXPECT_NE(ids(l), sorted);
    l->restoreOrder();
    EXPECT_EQ(ids(l), sorted);
}

TEST_F(OrderTest, RestoredRowsBringTheirSelectionCount) {
    MvTrackList* l = listOf({track("B", "x"), track("A", "y"), track("C", "z")});
    l->sort(kTagArtist, true);  // the kept order has no selection
    l->selectItem(0, 1);
    l->selectItem(2, 1);
    EXPECT_EQ(l->getSelectedCount(), 2);
    l->restoreOrder();
    EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
    EXPECT_EQ(l->getSelectedCount(), 0);
    l->removeItems(1, true);  // no selection: removes row 1 only
    EXPECT_EQ(l->getCount(), 2);
}

TEST_F(OrderTest, MediaTypeFilterAndClear) {
    MvTrackList* l = listOf({track("a", "1", "", 0), track("b", "2", "", 1), track("c", "3", "", 0),
                             track("d", "4", "", 1), track("e", "5", "", 0)});
    l->setCursor(4, false, true);
    l->setNextIndex(2, true);
    l->selectItem(0, 1);
    filterMedia(l, 1);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 3}));
    EXPECT_EQ(l->getCursor(), -1);
    EXPECT_EQ(l->getSelectedCount(), 0);
    EXPECT_TRUE(l->isFiltered());
    // Removing a shown row also takes it from the kept rows.
    l->removeItems(0, true);
    EXPECT_EQ(ids(l), (std::vector<int>{3}));
    l->clearFilter(false);
    EXPECT_FALSE(l->isFiltered());
    EXPECT_EQ(ids(l), (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(l->getCursor(), 3);  // 4 clamped into the four rows
    EXPECT_EQ(l->getNextIndex(), 2);
    EXPECT_TRUE(l->takeModified());
    EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
}

TEST_F(OrderTest, StickyFilters) {
    MvTrackList* l = listOf({track("a", "1", "", 0), track("b", "2", "", 1)});
    filterMedia(l, 1, true);
    EXPECT_EQ(ids(l), (std::vector<int>{1}));
    filterMedia(l, 0, false);  // not sticky: ignored
    EXPECT_EQ(ids(l), (std::vector<int>{1}));
    const int calls = ChangeCounter::get(l);
    l->clearFilter(false);  // a sticky filter stays
    EXPECT_EQ(ids(l), (std::vector<int>{1}));
    EXPECT_EQ(ChangeCounter::get(l), calls);
    filterMedia(l, 0, true);  // sticky replaces sticky, from the kept rows
    EXPECT_EQ(ids(l), (std::vector<int>{0}));
    l->clearFilter(true);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1}));
    filterMedia(l, 0, false);  // the sticky one is gone
    EXPECT_EQ(ids(l), (std::vector<int>{0}));
}

TEST_F(OrderTest, FilterConditions) {
    const int64_t day = 1700000000;
    struct Case {
        const char* name;
        int yearFrom, yearTo, bpmFrom, bpmTo;
        const char* artist;
        int64_t addedFrom, addedTo;
        std::vector<int> genres;
        std::vector<int> want;
    };
    // 0: year 1990, 120 bpm, "Ann", genre 5; 1: no year, 98.5 bpm, "BOB"; 2: year 2005,
    // no tempo, "ann". Rows added: 0 at day start + 86399, 1 at + 86400, 2 unknown.
    const Case cases[] = {
        {"empty year fails a lower bound", 1980, -1, -1, -1, "", -1, -1, {}, {0, 2}},
        {"empty year passes an upper bound", -1, 2000, -1, -1, "", -1, -1, {}, {0, 1}},
        {"tempo bounds compare as numbers", -1, -1, 98, 99, "", -1, -1, {}, {1}},
        {"no tempo fails a lower bound", -1, -1, 50, -1, "", -1, -1, {}, {0, 1}},
        {"artist ignoring case", -1, -1, -1, -1, "ANN", -1, -1, {}, {0, 2}},
        {"one day of added rows", -1, -1, -1, -1, "", day, day + 86399, {}, {0, 2}},
        {"genre list", -1, -1, -1, -1, "", -1, -1, {7, 5, -1}, {0}},
    };
    MvTrackDetails a = track("Ann", "x", "120.0", 0, "1990");
    a.gnr2 = 5;
    MvTrackDetails b = track("BOB", "y", "98.5", 0, "");
    MvTrackDetails c = track("ann", "z", "", 0, "2005");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MvTrackList* l = makeList();
        l->insertItem(row(db.addTrack(&a), false, day + 86399), -1, false, true);
        l->insertItem(row(db.addTrack(&b), false, day + 86400), -1, false, true);
        l->insertItem(row(db.addTrack(&c), false, -1), -1, false, true);
        std::vector<int> genres = k.genres;
        l->setFilter(genres.empty() ? nullptr : genres.data(), -1, k.yearFrom, k.yearTo, k.bpmFrom, k.bpmTo,
                     MvString(k.artist), MvString(), false, k.addedFrom, k.addedTo, true);
        std::vector<int> want;
        for (int i : k.want) want.push_back(std::vector<int>{a.id, b.id, c.id}[size_t(i)]);
        EXPECT_EQ(ids(l), want);
    }
}

TEST_F(OrderTest, InsertingWhileFiltered) {
    MvTrackList* l = listOf({track("a", "1", "", 0), track("b", "2", "", 1)});
    filterMedia(l, 1);
    MvTrackDetails audio = track("c", "3", "", 0);
    MvTrackDetails video = track("d", "4", "", 1);
    const int hidden = db.addTrack(&audio);
    const int shown = db.addTrack(&video);
    l->insertItem(row(hidden, true), 0, true, true);  // selected, hidden by the filter
    EXPECT_EQ(l->getSelectedCount(), 0);
    EXPECT_EQ(ids(l), (std::vector<int>{1}));
    l->insertItem(row(shown), 0, true, true);
    EXPECT_EQ(ids(l), (std::vector<int>{shown, 1}));
    l->clearFilter(false);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, hidden, shown}));
    EXPECT_EQ(l->getSelectedCount(), 1);
    EXPECT_EQ(countSelectedFlags(l), 1);
}

TEST_F(OrderTest, AllListsAndNonFilterableLists) {
    MvTrackList* normal = listOf({track("a", "1", "", 0), track("b", "2", "", 1)});
    MvTrackList* automix = listOf({track("c", "3", "", 0), track("d", "4", "", 1)});
    automix->setFilterable(false);
    setFilterOnAllLists(nullptr, 1, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
    EXPECT_EQ(normal->getCount(), 1);
    EXPECT_EQ(automix->getCount(), 2);
    EXPECT_FALSE(automix->isFiltered());
    clearFilterOnAllLists(false);
    EXPECT_EQ(normal->getCount(), 2);
}

TEST_F(OrderTest, FiltersChangeWhileRowsArrive) {
    // One thread filters every list and clears the filters again, another inserts into
    // the same lists and reads them. Run under ThreadSanitizer.
    std::vector<MvTrackList*> targets;
    for (int l = 0; l < 4; ++l) targets.push_back(makeList());
    std::vector<int> trackIds;
    for (int i = 0; i < 40; ++i) {
        MvTrackDetails t = track(("artist" + std::to_string(i % 3)).c_str(), "t", "120", i % 3);
        trackIds.push_back(db.addTrack(&t));
    }
    std::atomic<bool> running{true};
    runWithWatchdog(60, [&] {
        std::thread filterer([&] {
            int r = 0;
            while (running) {
                const std::string artist = "ARTIST" + std::to_string(r % 3);
                setFilterOnAllLists(nullptr, r % 3, -1, -1, -1, -1, MvString(artist.c_str()), MvString(), false, -1,
                                    -1, r % 5 == 0);
                clearFilterOnAllLists(r % 2 == 0);
                ++r;
            }
        });
        std::thread inserter([&] {
            int r = 0;
            while (running) {
                MvTrackList* l = targets[size_t(r % 4)];
                l->insertItem(row(trackIds[size_t(r % 40)], r % 2 == 0), r % 5, true, true);
                if (l->getCount() > 200) l->clear();
                l->removeItems(-1, false);
                MvTrackDetails t;
                MvTrackListItem item;
                l->getItemTrack(0, &item, &t);
                ++r;
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        running = false;
        filterer.join();
        inserter.join();
    });
    clearFilterOnAllLists(true);
    for (MvTrackList* l : targets) EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
}

// Titles sort in the user's locale: accented letters with their base letter, case
// ignored.
TEST_F(OrderTest, TextColumnsSortInTheUsersLocale) {
    setCollationLocale("en_US.UTF-8");
    MvTrackList* l = listOf({track("A", "zebra"), track("B", "\xc3\xa9" "clair"), track("C", "apple"),
                             track("D", "Banana")});
    l->sort(kTagTitle, true);
    EXPECT_EQ(ids(l), (std::vector<int>{2, 3, 1, 0}));
    l->sort(kTagTitle, false);
    EXPECT_EQ(ids(l), (std::vector<int>{0, 1, 3, 2}));
    setCollationLocale(nullptr);
}

// Texts the locale's comparison finds equal (a composed and a decomposed accent, case)
// keep their rows' order in both directions; rows of one text share one key; the keys
// kept for the next sort are those of the tracks' present texts.
TEST_F(OrderTest, TextsThatCompareEqualKeepTheirOrder) {
    MvTrackList* l = listOf({track("A", "Cafe\xcc\x81"), track("B", "zoo"), track("C", "caf\xc3\xa9"),
                             track("D", "CAF\xc3\x89"), track("E", "abc")});
    l->sort(kTagTitle, true);
    EXPECT_EQ(ids(l), (std::vector<int>{4, 0, 2, 3, 1}));
    l->sort(kTagTitle, false);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 0, 2, 3, 4}));
    // A changed title drops its kept key.
    ASSERT_TRUE(db.updateTrack(1, [](MvTrackDetails& t) { t.tags[kTagTitle] = MvString("aaa"); }));
    l->sort(kTagTitle, true);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 4, 0, 2, 3}));
}

// The key cache's tables grow with the library, not with its largest id: a library of
// a few tracks, one of them with an id near the top of what database.xml may name,
// sorted by every column, keeps its tables small (what the process holds, not only
// what the cache counts), and sorts right.
TEST_F(OrderTest, AHugeIdSortedByEveryColumnKeepsTheKeyCacheSmall) {
    const int32_t kIds[] = {4194303, 1, 2'000'000'000, 5, 3};
    // The locale's collation tables are made on first use: not counted here.
    (void)MvString("warm").sortKey(true);
    const size_t heapBefore = heapBytesInUse();
    MvTrackList* l = makeList();
    std::vector<int> expectedByTitle;
    for (int32_t id : kIds) {
        MvTrackDetails t = track("artist", ("t" + std::to_string(id)).c_str(), "120");
        t.id = id;
        for (int c = 0; c < kTagFieldCount; ++c)
            if (c != kTagFileName && c != kTagBpm) t.tags[c] = MvString(("v" + std::to_string(id)).c_str());
        ASSERT_EQ(db.addTrack(&t), id);
        l->insertItem(row(id), -1, false, true);
    }
    for (int c = 0; c < kTagFieldCount; ++c) {
        l->sort(c, true);
        l->sort(c, false);
    }
    // Five keys a column: well below a megabyte, where a table up to the largest id
    // took over a hundred megabytes a column.
    EXPECT_LT(db.getSortKeyTableBytes(), size_t(1) << 20);
    const size_t heapAfter = heapBytesInUse();
    EXPECT_LT(heapAfter, heapBefore + (size_t(8) << 20))
        << "the sorts left the process holding " << (heapAfter - heapBefore) / 1024 << " KB more";
    l->sort(kTagTitle, true);  // "t1" < "t2000000000" < "t3" < "t4194303" < "t5"
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2'000'000'000, 3, 4194303, 5}));
    l->sort(kTagAlbum, false);  // from the cache
    EXPECT_EQ(ids(l), (std::vector<int>{5, 4194303, 3, 2'000'000'000, 1}));

    // A changed track drops its key wherever it is kept, and the next sort sees it.
    ASSERT_TRUE(db.updateTrack(4194303, [](MvTrackDetails& t) { t.tags[kTagAlbum] = MvString("a"); }));
    ASSERT_TRUE(db.updateTrack(1, [](MvTrackDetails& t) { t.tags[kTagAlbum] = MvString("zz"); }));
    l->sort(kTagAlbum, true);
    EXPECT_EQ(ids(l), (std::vector<int>{4194303, 2'000'000'000, 3, 5, 1}));

    // A library that fills the ids from 0 keeps them in its table: its size follows
    // the track count.
    MvTrackList* dense = makeList();
    for (int i = 6; i < 6000; ++i) {
        MvTrackDetails t = track("a", ("d" + std::to_string(i)).c_str());
        t.id = i;
        ASSERT_EQ(db.addTrack(&t), i);
        dense->insertItem(row(i), -1, false, true);
    }
    const size_t before = db.getSortKeyTableBytes();
    dense->sort(kTagTitle, true);
    const size_t grown = db.getSortKeyTableBytes() - before;
    EXPECT_GE(grown, 6000 * sizeof(MvMusicDatabase::SortKey));
    EXPECT_LE(grown, 2 * 2 * 6005 * sizeof(MvMusicDatabase::SortKey));
    EXPECT_EQ(dense->getItems().front().trackId, 10);  // "d10" first
}
