// Every kind of caller of the database and the lists at once, for a few seconds.
// Run under ThreadSanitizer to see the locking hold; a watchdog catches deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "library/LibraryTestSupport.h"

using namespace libtest;

using LibraryThreads = LibraryTest;

TEST_F(LibraryThreads, DecksListsCopiesIterationAndRemovalTogether) {
    constexpr int kTracks = 300;
    auto pathOf = [](int i) {
        // Most tracks are streamed ("$"), so the removal keeps them; every tenth is a
        // missing file that the removal takes and the adder brings back.
        return "/nowhere/qova/" + std::to_string(i) + (i % 10 ? ".mp3$" : ".mp3");
    };
    for (int i = 0; i < kTracks; ++i) addTrack(pathOf(i).c_str(), "Artist", "Title");
    MvTrackList* database = makeList(kTracks, kListDatabase, "database");
    MvTrackList* history = makeList(0, kListHistory, "history");
    MvTrackList* a = makeList(50);
    MvTrackList* b = makeList(50);
    db.setHistoryList(history);

    std::atomic<bool> running{true};
    runWithWatchdog(60, [&] {
        std::vector<std::thread> threads;
        // Decks: lookups by path, analysis results, plays and write-backs.
        for (int d = 0; d < 2; ++d) {
            threads.emplace_back([&, d] {
                int i = d;
                MvTrackDetails t;
                while (running) {
                    const std::string p = pathOf(i % kTracks);
                    if (db.getTrackByIdOrPath(-1, MvString(p.c_str()), &t)) {
                        t.cues[1] = i;
                        t.currentcue = i % 12;
                        db.updateTrackFromDeck(&t);
                    }
                    db.updateTrackAnalysis(MvString(p.c_str()), 120.0f + float(i % 10), 200000, i % 7 == 0, "Am",
                                           true, -2.0f);
                    i += 3;
                }
            });
        }
        // The render thread: row drawing and highlights.
        threads.emplace_back([&] {
            MvTrackListItem item;
            MvTrackDetails t;
            int r = 0;
            while (running) {
                database->getItemTrack(r % 100, &item, &t);
                history->getItemTrack(0, &item, &t);
                database->takeChanged();
                if (r % 50 == 0) a->setItemsHighlight(r % 4, 0);
                ++r;
            }
        });
        // The GUI: edits, moves and selections of playlists, copies both ways.
        threads.emplace_back([&] {
            int r = 0;
            while (running) {
                a->insertItem(row(r % kTracks), r % 7, true, true);
                a->selectItem(r % 5, -1);
                a->moveItem(r % 9, (r * 3) % 11);
                a->setCursor(r % 6, true, true);
                a->moveCursorItemDown();
                if (a->getCount() > 80) a->removeItems(-1, true);
                if (a->getCount() > 120) a->clear();
                a->copyItemsTo(b, r % 2 == 0);
                ++r;
            }
        });
        threads.emplace_back([&] {
            int r = 0;
            while (running) {
                b->copyItemsTo(a, true);
                b->selectRange(0, 3, 1);
                b->removeItems(0, true);
                if (b->getCount() > 150) b->clear();
                b->copyItemsTo(b, false);
                ++r;
            }
        });
        // An export: iteration of the database list and the history.
        threads.emplace_back([&] {
            MvTrackListItem item;
            MvTrackDetails t;
            while (running) {
                database->beginIteration(false);
                while (database->nextItemTrack(&item, &t)) {
                }
                database->endIteration();
                history->beginIteration(true);
                while (history->nextItem(&item)) {
                }
                history->endIteration();
            }
        });
        // The database worker and the user's clean-up: removal and re-adding.
        threads.emplace_back([&] {
            int r = 0;
            while (running) {
                db.removeDeadFiles();
                for (int i = 0; i < kTracks; i += 10) {
                    if (db.findTrackId(-1, MvString(pathOf(i).c_str())) < 0) {
                        MvTrackDetails t = makeTrack(pathOf(i).c_str(), "Back", "Again");
                        const int id = db.addTrack(&t);
                        database->insertItem(row(id), -1, true, true);
                    }
                }
                notifyTrackChanged(r++ % kTracks);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        running = false;
        for (std::thread& t : threads) t.join();
    });
    db.setHistoryList(nullptr);

    for (MvTrackList* l : {database, history, a, b}) EXPECT_EQ(l->getSelectedCount(), countSelectedFlags(l));
    EXPECT_GT(history->getCount(), 0);
}
