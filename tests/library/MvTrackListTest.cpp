/*
 * Exercises MvTrackList through the LibraryTest fixture: edits and cursor or next-index moves, the
 * rows a move reports, reading and selecting rows, iteration, copying between lists, replacing and
 * taking rows, track-change notification, list lifetime across threads, and row serials. Most
 * tests build a list with makeList, drain its change flags, perform one action, and then compare
 * the track ids, cursor, next index, callback count and flags. In the lists that makeList builds,
 * each row's track id equals its row number, so ids(l) shows directly how rows moved. The threaded
 * tests check that iterations, copies and deletion neither lose rows nor hang.
 */
#include "library/MvTrackList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "library/LibraryTestSupport.h"

using namespace libtest;

using TrackListTest = LibraryTest;

namespace {

// One row of the table-driven edit test: the starting list, the edit to run, and every expected
// result.
struct EditCase {
    const char* name;
    int rows;                       // rows 0..rows-1, track id = row
    int cursor, next;               // before
    std::vector<int> selectedRows;  // before
    std::function<void(MvTrackList*)> edit;
    std::vector<int> wantIds;
    int wantCursor, wantNext;
    // The number of change callbacks counted by ChangeCounter for the list, across the whole case.
    int wantCallbacks;
    // The expected results of takeChanged and takeModified after the edit.
    bool wantChanged, wantModified;
};

}  // namespace

// In these cases the bool after the position, or after the row for removeItems, decides the
// callback: an effective edit with true counts one, with false none. For example, "insert at p": 4
// rows, cursor 2, next 1, inserting 9 at row 1 gives ids {0,9,1,2,3}, leaves the cursor at index
// 2, and pushes next from 1 to 2.
TEST_F(TrackListTest, EditsAndCursorMoves) {
    const EditCase cases[] = {
        {"insert at the count appends", 3, 1, 2, {}, [](MvTrackList* l) { l->insertItem(row(9), 3, true, true); },
         {0, 1, 2, 9}, 1, 2, 1, true, false},
        {"insert at -1 appends", 2, -1, -1, {}, [](MvTrackList* l) { l->insertItem(row(9), -1, false, true); },
         {0, 1, 9}, -1, -1, 0, true, false},
        {"insert at p moves a next index at p down, not the cursor", 4, 2, 1, {},
         [](MvTrackList* l) { l->insertItem(row(9), 1, true, true); }, {0, 9, 1, 2, 3}, 2, 2, 1, true, false},
        {"insert after the next index leaves it", 4, 0, 1, {},
         [](MvTrackList* l) { l->insertItem(row(9), 2, true, true); }, {0, 1, 9, 2, 3}, 0, 1, 1, true, false},
        {"removing the only row", 1, 0, 0, {}, [](MvTrackList* l) { l->removeItems(0, true); }, {}, -1, -1, 1, true,
         false},
        {"removing a row after the next index", 4, 0, 1, {}, [](MvTrackList* l) { l->removeItems(3, true); },
         {0, 1, 2}, 0, 1, 1, true, true},
        {"removing a row before the next index", 4, 0, 2, {}, [](MvTrackList* l) { l->removeItems(1, true); },
         {0, 2, 3}, 0, 1, 1, true, true},
        {"removing the next row when it is last", 3, 0, 2, {}, [](MvTrackList* l) { l->removeItems(2, false); },
         {0, 1}, 0, 1, 0, true, true},
        {"removing the cursor row (-1)", 3, 1, -1, {}, [](MvTrackList* l) { l->removeItems(-1, true); }, {0, 2}, 1,
         -1, 1, true, true},
        {"removing out of range changes nothing", 3, 1, 1, {}, [](MvTrackList* l) { l->removeItems(5, true); },
         {0, 1, 2}, 1, 1, 0, false, false},
        {"removing the selection", 4, 1, 2, {1, 3}, [](MvTrackList* l) { l->removeItems(0, true); }, {0, 2}, -1, -1,
         1, true, false},
        {"up at row 0 does nothing", 3, 0, -1, {}, [](MvTrackList* l) { l->moveCursorItemUp(); }, {0, 1, 2}, 0, -1,
         0, false, false},
        {"down on the last row does nothing", 3, 2, -1, {}, [](MvTrackList* l) { l->moveCursorItemDown(); },
         {0, 1, 2}, 2, -1, 0, false, false},
        {"up without cursor does nothing", 3, -1, 1, {}, [](MvTrackList* l) { l->moveCursorItemUp(); }, {0, 1, 2},
         -1, 1, 0, false, false},
        {"up, next on the cursor", 3, 2, 2, {}, [](MvTrackList* l) { l->moveCursorItemUp(); }, {0, 2, 1}, 1, 1, 1,
         true, true},
        {"up, next above the cursor", 3, 2, 1, {}, [](MvTrackList* l) { l->moveCursorItemUp(); }, {0, 2, 1}, 1, 2, 1,
         true, true},
        {"down, next below the cursor", 3, 0, 1, {}, [](MvTrackList* l) { l->moveCursorItemDown(); }, {1, 0, 2}, 1, 0,
         1, true, true},
        {"down, next on the cursor", 3, 0, 0, {}, [](MvTrackList* l) { l->moveCursorItemDown(); }, {1, 0, 2}, 1, 1,
         1, true, true},
        {"to top, next on the cursor", 4, 2, 2, {}, [](MvTrackList* l) { l->moveCursorItemToTop(); }, {2, 0, 1, 3},
         0, 0, 1, true, true},
        {"to top, next above the cursor", 4, 2, 1, {}, [](MvTrackList* l) { l->moveCursorItemToTop(); },
         {2, 0, 1, 3}, 0, 2, 1, true, true},
        {"to top, no next stays none", 4, 2, -1, {}, [](MvTrackList* l) { l->moveCursorItemToTop(); }, {2, 0, 1, 3},
         0, -1, 1, true, true},
        {"to top at row 0 does nothing", 4, 0, 1, {}, [](MvTrackList* l) { l->moveCursorItemToTop(); }, {0, 1, 2, 3},
         0, 1, 0, false, false},
        {"to bottom, next on the cursor", 4, 1, 1, {}, [](MvTrackList* l) { l->moveCursorItemToBottom(); },
         {0, 2, 3, 1}, 3, 3, 1, true, true},
        {"to bottom, next below the cursor", 4, 1, 3, {}, [](MvTrackList* l) { l->moveCursorItemToBottom(); },
         {0, 2, 3, 1}, 3, 2, 1, true, true},
        {"to bottom on the last row does nothing", 4, 3, -1, {},
         [](MvTrackList* l) { l->moveCursorItemToBottom(); }, {0, 1, 2, 3}, 3, -1, 0, false, false},
        {"deselecting the cursor row clears the cursor", 3, 1, -1, {1},
         [](MvTrackList* l) { l->selectItem(-1, 0); }, {0, 1, 2}, -1, -1, 0, true, false},
        // A cursor move reports the rows it touched (takeChangedRows), not a change of the whole list.
        {"setCursor past the end clamps", 3, -1, -1, {}, [](MvTrackList* l) { l->setCursor(7, true, true); },
         {0, 1, 2}, 2, -1, 0, false, true},
        {"setCursor on an empty list", 0, -1, -1, {}, [](MvTrackList* l) { l->setCursor(7, false, true); }, {}, -1,
         -1, 0, false, false},
        {"moveItem of the same row does nothing", 3, 0, -1, {}, [](MvTrackList* l) { l->moveItem(1, 1); },
         {0, 1, 2}, 0, -1, 0, false, false},
        {"moveItem down", 4, 0, 3, {}, [](MvTrackList* l) { l->moveItem(0, 2); }, {1, 2, 0, 3}, 0, 3, 1, true, true},
        {"moveItem up past the next index", 4, 0, 1, {}, [](MvTrackList* l) { l->moveItem(3, 0); }, {3, 0, 1, 2}, 0,
         2, 1, true, true},
        {"clear", 3, 1, 2, {0}, [](MvTrackList* l) { l->clear(); }, {}, -1, -1, 1, true, false},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        MvTrackList* l = makeList(c.rows);
        // The selection is set up first, then the cursor and next index, then both flags are
        // drained, so the expectations reflect only the edit.
        for (int r : c.selectedRows) l->selectItem(r, 1);
        l->setCursor(c.cursor, false, true);
        l->setNextIndex(c.next, true);
        l->takeChanged();
        l->takeModified();
        c.edit(l);
        EXPECT_EQ(ids(l), c.wantIds);
        EXPECT_EQ(l->getCursor(), c.wantCursor);
        EXPECT_EQ(l->getNextIndex(), c.wantNext);
        EXPECT_EQ(ChangeCounter::get(l), c.wantCallbacks);
        EXPECT_EQ(l->takeChanged(), c.wantChanged);
        EXPECT_EQ(l->takeModified(), c.wantModified);
        // After every edit, the list's selected count must match the number of rows whose flag is
        // set.
        EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
    }
}

// A cursor or next-index move reports only the rows it left and reached, through takeChangedRows,
// and never a whole-list change.
TEST_F(TrackListTest, CursorAndNextMovesReportTheRowsTheyLeftAndReached) {
    struct Step {
        const char* name;
        std::function<void(MvTrackList*)> move;
        std::vector<int> wantRows;
    };
    MvTrackList* l = makeList(3);
    std::vector<int> rows;
    // Drains whatever the list's construction reported, so the first step starts clean.
    l->takeChangedRows(&rows);
    l->takeChanged();
    const Step steps[] = {
        {"cursor from none past the end", [](MvTrackList* x) { x->setCursor(7, false, true); }, {2}},
        {"cursor up to row 0", [](MvTrackList* x) { x->setCursor(0, false, true); }, {2, 0}},
        {"next index from none to row 1", [](MvTrackList* x) { x->setNextIndex(1, true); }, {1}},
        {"next index to none", [](MvTrackList* x) { x->setNextIndex(-1, true); }, {1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.move(l);
        EXPECT_TRUE(l->takeChangedRows(&rows));
        // For example, moving the cursor from row 2 to row 0 reports {2, 0}: the row it left
        // first, then the row it reached.
        EXPECT_EQ(rows, step.wantRows);
        EXPECT_FALSE(l->takeChanged());
    }
    // Once taken, nothing is left to report, and rows comes back emptied.
    EXPECT_FALSE(l->takeChangedRows(&rows));
    EXPECT_TRUE(rows.empty());
    MvTrackList* empty = makeList(0);
    empty->setCursor(7, false, true);
    // On an empty list the clamp finds no row, so no row is reported.
    EXPECT_FALSE(empty->takeChangedRows(&rows));
}

TEST_F(TrackListTest, ReadingRows) {
    MvTrackList* l = makeList();
    MvTrackListItem item;
    EXPECT_FALSE(l->getItem(-1, &item));  // empty
    // The second argument of row marks the row selected, here only row 1.
    for (int i = 0; i < 3; ++i) l->insertItem(row(10 + i, i == 1), -1, false, true);
    ASSERT_TRUE(l->getItem(-1, &item));  // below 0: the first row
    EXPECT_EQ(item.trackId, 10);
    EXPECT_FALSE(l->getItem(3, &item));
    // A null output pointer still answers whether the row exists.
    EXPECT_TRUE(l->getItem(2, nullptr));
    EXPECT_EQ(l->getFirstSelected(), 1);
    EXPECT_EQ(l->getLastSelected(), 1);
    EXPECT_EQ(l->getSelectedCount(), 1);

    l->setSingerName(2, MvString("Ann"));
    EXPECT_EQ(l->getSingerName(2), MvString("Ann"));
    l->setCursor(2, false, true);
    // A row of -1 means the cursor row, which is row 2 here.
    EXPECT_EQ(l->getSingerName(-1), MvString("Ann"));
    EXPECT_TRUE(l->getSingerName(7).isEmpty());

    int id = addTrack("/m/a.mp3", "Artist");
    l->insertItem(row(id), 0, false, true);
    MvTrackDetails track;
    // Row 0 holds a track added to the database, so its details come back filled in.
    ASSERT_TRUE(l->getItemTrack(0, &item, &track));
    EXPECT_EQ(track.tags[kTagArtist], MvString("Artist"));
    EXPECT_FALSE(l->getItemTrack(1, &item, &track));  // row 10 names no track
    // A null item pointer makes the call fail even for a valid row.
    EXPECT_FALSE(l->getItemTrack(0, nullptr, &track));

    // As used here, selectAll(false) selects every row and selectAll(true) clears the selection.
    l->selectAll(false);
    EXPECT_EQ(l->getSelectedCount(), 4);
    l->selectAll(true);
    EXPECT_EQ(l->getSelectedCount(), 0);
    l->selectRange(3, 1, 1);  // either direction
    EXPECT_EQ(l->getFirstSelected(), 1);
    EXPECT_EQ(l->getLastSelected(), 3);
    // Rows 1 to 3 were selected, so toggling all four leaves only row 0 selected: first 0, count
    // 1.
    l->selectRange(-1, -1, -1);  // toggle every row
    EXPECT_EQ(l->getFirstSelected(), 0);
    EXPECT_EQ(l->getSelectedCount(), 1);
    l->selectItem(9, 1);  // past the end: no flag
    EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
}

TEST_F(TrackListTest, IterationAllAndSelected) {
    MvTrackList* l = makeList(5);
    l->selectItem(1, 1);
    l->selectItem(4, 1);
    MvTrackListItem item;
    for (bool selectedOnly : {false, true}) {
        std::vector<int> seen;
        l->beginIteration(selectedOnly);
        while (l->nextItem(&item)) seen.push_back(item.trackId);
        // After the last row, nextItem keeps returning false, even with a null pointer.
        EXPECT_FALSE(l->nextItem(nullptr));
        l->endIteration();
        EXPECT_EQ(seen, selectedOnly ? std::vector<int>({1, 4}) : std::vector<int>({0, 1, 2, 3, 4}));
    }
    EXPECT_FALSE(l->nextItem(&item));  // outside an iteration
    l->endIteration();                 // unmatched: nothing happens
}

// Each thread runs its own iteration, and yields every 100 rows to interleave with the other. Both
// must still see 0 to 1999 in order, so one iteration's position never disturbs the other's. Five
// rounds give the interleaving more chances to go wrong.
TEST_F(TrackListTest, TwoThreadsIterateOneListEachSeeingEveryRow) {
    MvTrackList* l = makeList(2000);
    auto iterate = [l] {
        std::vector<int> seen;
        MvTrackListItem item;
        l->beginIteration(false);
        while (l->nextItem(&item)) {
            seen.push_back(item.trackId);
            if (seen.size() % 100 == 0) std::this_thread::yield();
        }
        l->endIteration();
        return seen;
    };
    std::vector<int> want(2000);
    for (int i = 0; i < 2000; ++i) want[size_t(i)] = i;
    for (int round = 0; round < 5; ++round) {
        auto a = std::async(std::launch::async, iterate);
        auto b = std::async(std::launch::async, iterate);
        EXPECT_EQ(a.get(), want);
        EXPECT_EQ(b.get(), want);
    }
}

TEST_F(TrackListTest, MoveKeepsTheSelectionAndEveryOtherRow) {
    MvTrackList* l = makeList(5);
    l->selectItem(1, 1);
    l->selectItem(3, 1);
    l->setNextIndex(4, true);
    // Moving row 0 to row 2 touches rows 0 to 2 only, so next index 4 stays where it is.
    l->moveItem(0, 2);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 2, 0, 3, 4}));
    EXPECT_EQ(l->getSelectedCount(), 2);
    EXPECT_EQ(countSelectedFlags(l), 2);
    EXPECT_EQ(l->getNextIndex(), 4);
    // A selected row keeps its flag where it goes.
    l->moveItem(0, 4);
    EXPECT_EQ(ids(l), (std::vector<int>{2, 0, 3, 4, 1}));
    MvTrackListItem item;
    ASSERT_TRUE(l->getItem(4, &item));
    EXPECT_TRUE(item.selected);
    EXPECT_EQ(l->getSelectedCount(), 2);
    // One callback for each move.
    EXPECT_EQ(ChangeCounter::get(l), 2);
}

TEST_F(TrackListTest, CopyRules) {
    MvTrackList* src = makeList(4);
    MvTrackList* dst = makeList(1);
    src->selectItem(1, 1);
    src->selectItem(3, 1);
    // Only selected rows 1 and 3 are appended after dst's row 0, and none of them arrives
    // selected.
    src->copyItemsTo(dst, true);
    EXPECT_EQ(ids(dst), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(dst->getSelectedCount(), 0);  // copied rows lose their selection
    src->copyItemsTo(dst, false);
    EXPECT_EQ(ids(dst), (std::vector<int>{0, 1, 3, 0, 1, 2, 3}));
    // A full copy brings src's two selected flags along.
    EXPECT_EQ(dst->getSelectedCount(), 2);  // unchanged rows keep it
    // One callback for each copy into dst.
    EXPECT_EQ(ChangeCounter::get(dst), 2);

    // selectedOnly without a selection: the cursor row, or nothing (still a callback).
    MvTrackList* none = makeList(3);
    MvTrackList* target = makeList();
    // With no selection and no cursor, nothing is copied, but the target is still notified once.
    none->copyItemsTo(target, true);
    EXPECT_EQ(target->getCount(), 0);
    EXPECT_EQ(ChangeCounter::get(target), 1);
    none->setCursor(2, false, true);
    none->copyItemsTo(target, true);
    EXPECT_EQ(ids(target), (std::vector<int>{2}));

    // Into itself or nowhere: nothing.
    src->copyItemsTo(src, false);
    src->copyItemsTo(nullptr, false);
    EXPECT_EQ(src->getCount(), 4);
    EXPECT_EQ(ChangeCounter::get(src), 0);
}

// Copies run in opposite directions at once, plus a list copying into itself. The watchdog fails
// the test if these never finish. Clearing above 2000 rows keeps the repeated copies from growing
// without bound.
TEST_F(TrackListTest, CrossedAndSelfCopiesFinish) {
    MvTrackList* a = makeList(20);
    MvTrackList* b = makeList(20);
    runWithWatchdog(10, [a, b] {
        std::thread t1([a, b] {
            for (int i = 0; i < 300; ++i) {
                a->copyItemsTo(b, false);
                if (b->getCount() > 2000) b->clear();
            }
        });
        std::thread t2([a, b] {
            for (int i = 0; i < 300; ++i) {
                b->copyItemsTo(a, false);
                if (a->getCount() > 2000) a->clear();
            }
        });
        std::thread t3([a] {
            for (int i = 0; i < 300; ++i) a->copyItemsTo(a, false);
        });
        t1.join();
        t2.join();
        t3.join();
    });
}

TEST_F(TrackListTest, RemoveSelectionAndReplace) {
    MvTrackList* l = makeList(3);
    l->selectItem(1, 1);
    std::vector<MvTrackListItem> rows = {row(7, true), row(8), row(9, true)};
    l->setCursor(1, false, true);
    // The new rows keep their own selection flags (7 and 9), and the cursor goes back to -1.
    l->replaceItems(&rows);
    EXPECT_EQ(ids(l), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(l->getSelectedCount(), 2);
    EXPECT_EQ(l->getCursor(), -1);
    // A null vector leaves the rows alone and adds no callback, so the count stays at the one from
    // the first replace.
    l->replaceItems(nullptr);
    EXPECT_EQ(l->getCount(), 3);
    EXPECT_EQ(ChangeCounter::get(l), 1);
}

TEST_F(TrackListTest, TakenRowsLeaveTheListEmpty) {
    MvTrackList* l = makeList();
    std::vector<MvTrackListItem> rows = {row(7, true), row(8), row(9)};
    l->replaceItems(&rows);
    l->setCursor(2, false, true);
    const int before = ChangeCounter::get(l);
    // takeItems hands the rows out with their flags, empties the list, drops the cursor, and fires
    // exactly one callback.
    const std::vector<MvTrackListItem> taken = l->takeItems();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].trackId, 7);
    EXPECT_TRUE(taken[0].selected);
    EXPECT_EQ(l->getCount(), 0);
    EXPECT_EQ(l->getSelectedCount(), 0);
    EXPECT_EQ(l->getCursor(), -1);
    EXPECT_EQ(ChangeCounter::get(l), before + 1);
    EXPECT_TRUE(l->takeItems().empty());  // nothing left to take
}

TEST_F(TrackListTest, NotifyTrackChangedMarksListsHoldingTheTrack) {
    MvTrackList* a = makeList(3);
    MvTrackList* b = makeList(2);
    a->takeChanged();
    b->takeChanged();
    // Only a holds a row with track id 2 (its ids are 0 to 2), so only a is marked changed.
    notifyTrackChanged(2);
    EXPECT_TRUE(a->takeChanged());
    EXPECT_FALSE(b->takeChanged());
}

namespace {
// Counts callbacks that see a list empty and without a cursor, taken here as a sign that the list
// was torn down.
std::atomic<int> g_freed{0};
void countFree(MvTrackList* l) {
    if (l->getCount() == 0 && l->getCursor() == -1) ++g_freed;
}
}  // namespace

// Each thread holds its own MvTrackListRef.
TEST_F(TrackListTest, ListDeletedWhileOthersStillUseIt) {
    // The owner deletes a playlist while one thread iterates it and another waits for
    // its lock; the list lives until the last of them lets go.
    for (int round = 0; round < 20; ++round) {
        MvTrackList* l = MvTrackList::create(MvString("playlist"), true, kListPlaylist, -1);
        for (int i = 0; i < 100; ++i) l->insertItem(row(i), -1, false, true);
        std::atomic<bool> iterating{false};
        std::atomic<bool> deleted{false};
        MvTrackListRef forIterator(l);
        MvTrackListRef forWriter(l);
        std::thread iterator([ref = std::move(forIterator), &iterating, &deleted]() mutable {
            ref->beginIteration(false);
            iterating = true;
            while (!deleted) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            MvTrackListItem item;
            int n = 0;
            while (ref->nextItem(&item)) ++n;
            // All 100 rows are still read after the deletion: the held reference keeps the
            // contents alive.
            EXPECT_EQ(n, 100);
            ref->endIteration();
            // Dropping the reference inside the thread releases the list from that thread.
            ref = MvTrackListRef();
        });
        while (!iterating) std::this_thread::yield();
        std::thread writer([ref = std::move(forWriter)]() mutable {
            ref->insertItem(row(1000), -1, true, true);  // waits for the iteration
            ref = MvTrackListRef();
        });
        // Gives the writer time to start blocking on the iteration before the list is destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The callback is installed only now, so the earlier inserts do not count as a teardown.
        l->setChangeCallback(&countFree);
        const int freedBefore = g_freed;
        MvTrackList::destroy(l);
        deleted = true;
        iterator.join();
        writer.join();
        // Exactly one teardown callback, even though destroy and two references each let go.
        EXPECT_EQ(g_freed, freedBefore + 1);
        // Nothing walks it any more.
        notifyTrackChanged(1);
    }
}

TEST_F(TrackListTest, HistoryListOutlivesItsOwner) {
    int id = addTrack("/m/a.mp3");
    MvTrackList* history = MvTrackList::create(MvString("history"), true, kListHistory, -1);
    db.setHistoryList(history);
    MvTrackList::destroy(history);  // the browser is gone, the database still holds it
    // The update still reaches the history list that the database holds, and the track's play
    // count becomes 1.
    db.updateTrackAnalysis(MvString("/m/a.mp3"), -1, -1, true, nullptr, false, 0);
    MvTrackDetails out;
    ASSERT_TRUE(db.getTrack(id, &out));
    EXPECT_EQ(out.playCount, 1);
    // Releases the database's hold so the list does not outlive the test.
    db.setHistoryList(nullptr);
}

TEST_F(TrackListTest, RowsOfOneTrackAreToldApartByTheirSerial) {
    // Three rows of track 7 (three singers of one song) and one of track 8.
    MvTrackList* l = makeList();
    for (int id : {7, 8, 7, 7}) l->insertItem(row(id), -1, false, true);
    std::vector<MvTrackListItem> read(4);
    for (int r = 0; r < 4; ++r) ASSERT_TRUE(l->getItem(r, &read[size_t(r)]));
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) EXPECT_NE(read[size_t(a)].serial, read[size_t(b)].serial) << a << "," << b;
    EXPECT_NE(read[0].serial, 0u);
    // A copy taken in is a row of its own.
    l->insertItem(read[0], -1, false, true);
    MvTrackListItem copy;
    ASSERT_TRUE(l->getItem(4, &copy));
    EXPECT_NE(copy.serial, read[0].serial);

    // The third row moved to the top: the row read as row 2 is found at row 0.
    l->moveItem(2, 0);
    // The row number given is stale, but the serial still finds the row at row 0 and names it.
    EXPECT_TRUE(l->setSingerNameOfRow(2, read[2], MvString("Cleo")));
    EXPECT_EQ(l->getSingerName(0).toStdString(), "Cleo");
    EXPECT_EQ(l->getSingerName(2).toStdString(), "");
    // Removing by serial deletes row 0, leaving {7,8,7,7} with read[0]'s row back on top.
    EXPECT_TRUE(l->removeRow(2, read[2], false));
    EXPECT_EQ(ids(l), (std::vector<int>{7, 8, 7, 7}));
    MvTrackListItem first;
    ASSERT_TRUE(l->getItem(0, &first));
    EXPECT_EQ(first.serial, read[0].serial);
    // Gone: neither finds another row of the track.
    EXPECT_FALSE(l->removeRow(0, read[2], false));
    EXPECT_FALSE(l->setSingerNameOfRow(0, read[2], MvString("Dora")));
    EXPECT_EQ(ids(l).size(), 4u);
    // Rows handed over whole keep their serials; rows without one get theirs.
    std::vector<MvTrackListItem> rows = l->takeItems();
    rows.push_back(row(9));
    // Taken rows keep their serials, and the new row(9) is given a nonzero one.
    l->replaceItems(std::move(rows));
    ASSERT_TRUE(l->getItem(0, &first));
    EXPECT_EQ(first.serial, read[0].serial);
    MvTrackListItem last;
    ASSERT_TRUE(l->getItem(4, &last));
    EXPECT_NE(last.serial, 0u);
}
