// Every kind of caller of the database and the lists at once, for a few seconds.
// Run under ThreadSanitizer to see the locking hold; a watchdog catches deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <future>
#include <thread>

#include "library/LibraryTestSupport.h"
#include "support/TrackGenerator.h"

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

namespace {

// A thread that reads rows of a list the way the render thread draws them, counting
// the reads that end while the main thread is busy with an operation.
class RowReader {
public:
    explicit RowReader(MvTrackList* list) : list_(list), thread_([this] { run(); }) {}
    ~RowReader() {
        running_ = false;
        thread_.join();
    }
    void setBusy(bool on) {
        if (on) readsWhileBusy_ = 0;
        busy_ = on;
    }
    int readsWhileBusy() const { return readsWhileBusy_; }
    double worstWaitMs() const { return worstMs_; }

private:
    void run() {
        MvTrackListItem item;
        MvTrackDetails t;
        int r = 0;
        while (running_) {
            const auto t0 = std::chrono::steady_clock::now();
            list_->getItemTrack(r, &item, &t);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > worstMs_) worstMs_ = ms;
            if (busy_) ++readsWhileBusy_;
            r = (r + 7919) % 100000;
        }
    }
    MvTrackList* list_;
    std::atomic<bool> running_{true};
    std::atomic<bool> busy_{false};
    std::atomic<int> readsWhileBusy_{0};
    std::atomic<double> worstMs_{0};
    std::thread thread_;
};

}  // namespace

// Sorting (its keys made anew), searching and filtering a 100,000-row list leave the
// list free for readers: rows are read while each goes on, not only before and after.
// (The longest wait is a benchmark's figure; here only that reading goes on counts.)
TEST_F(LibraryThreads, RowsAreReadWhileAListIsSortedSearchedAndFiltered) {
    constexpr int kTracks = 100000;
    const std::vector<int> trackIds = trackgen::fillDatabase(db, kTracks);
    MvTrackList* all = makeList(0, kListDatabase, "database");
    {
        std::vector<MvTrackListItem> rows(trackIds.size());
        for (size_t i = 0; i < rows.size(); ++i) rows[i].trackId = trackIds[i];
        all->replaceItems(std::move(rows));
    }
    MvTrackList* results = makeList(0, kListSearchResults, "results");
    RowReader reader(all);
    // Each operation is tried until rows were read during it (a busy machine may not
    // run the reader during one short operation), at most 20 times.
    auto readsDuring = [&](const char* what, const std::function<void(int)>& op) {
        SCOPED_TRACE(what);
        int best = 0;
        for (int attempt = 0; attempt < 20 && best < 50; ++attempt) {
            reader.setBusy(true);
            op(attempt);
            reader.setBusy(false);
            best = std::max(best, reader.readsWhileBusy());
        }
        EXPECT_GE(best, 50);
    };
    readsDuring("sort", [&](int attempt) {
        // A column whose keys are not made yet, each time.
        const int columns[] = {kTagTitle, kTagArtist, kTagAlbum, kTagGenre, kTagComment, kTagFileName, kTagKey};
        all->sort(columns[attempt % 7], attempt % 2 == 0);
    });
    readsDuring("search", [&](int attempt) { db.search(MvString(attempt % 2 ? "m" : "a"), results); });
    readsDuring("filter", [&](int attempt) {
        setFilterOnAllLists(nullptr, attempt % 3, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
        clearFilterOnAllLists(false);
    });
    std::printf("longest row read: %.2f ms\n", reader.worstWaitMs());
    EXPECT_EQ(all->getCount(), kTracks);
}

// Sorts, searches and filters against deck write-backs, analysis results and the
// worker's adds (run under ThreadSanitizer for the locking; a watchdog catches
// deadlocks).
TEST_F(LibraryThreads, SortAndSearchAgainstDeckUpdatesAndWorkerAdds) {
    constexpr int kTracks = 3000;
    const std::vector<int> trackIds = trackgen::fillDatabase(db, kTracks);
    MvTrackList* all = makeList(0, kListDatabase, "database");
    for (int id : trackIds) all->insertItem(row(id), -1, false, true);
    MvTrackList* results = makeList(0, kListSearchResults, "results");
    MvTrackList* added = makeList(0, kListPlaylist, "added");
    std::atomic<bool> running{true};
    runWithWatchdog(120, [&] {
        std::vector<std::thread> threads;
        // The GUI: searches as typed, sorts and filters.
        threads.emplace_back([&] {
            const char* const typed = "madness 12";
            int n = 1, c = 1;
            while (running) {
                db.search(MvString(std::string(typed, size_t(n)).c_str()), results);
                n = n % 10 + 1;
                all->sort(c, c % 2 == 0);
                results->sort(c, true);
                c = c % 11 + 1;
                if (n == 5) {
                    setFilterOnAllLists(nullptr, 0, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
                    clearFilterOnAllLists(false);
                }
            }
        });
        // The render thread: rows with their tracks.
        threads.emplace_back([&] {
            MvTrackListItem item;
            MvTrackDetails t;
            int r = 0;
            while (running) {
                all->getItemTrack(r % kTracks, &item, &t);
                results->getItemTrack(r % 50, &item, &t);
                ++r;
            }
        });
        // Two decks: write-backs and analysis results that change searched texts.
        for (int d = 0; d < 2; ++d) {
            threads.emplace_back([&, d] {
                int i = d;
                MvTrackDetails t;
                while (running) {
                    const int id = trackIds[size_t(i % kTracks)];
                    if (db.getTrack(id, &t)) {
                        t.bpm = 100.0f + float(i % 50);
                        t.pitch_key = 1 + i % 24;
                        db.updateTrackFromDeck(&t);
                        db.updateTrackAnalysis(t.tags[kTagFileName], 90.0f + float(i % 40), 180000, false, "Am",
                                               false, 0);
                    }
                    i += 7;
                }
            });
        }
        // The worker: queued files it stores, and records stored directly.
        threads.emplace_back([&] {
            int i = 0;
            while (running) {
                const std::string path = "/nowhere/qova/added-" + std::to_string(i) + ".cda$";
                db.queueAddFile(MvString(path.c_str()), added);
                MvTrackDetails t = makeTrack(("/nowhere/qova/direct-" + std::to_string(i) + ".mp3").c_str(),
                                             "Madness", "Direct");
                const int id = db.addTrack(&t);
                all->insertItem(row(id), -1, true, true);
                ++i;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        running = false;
        for (std::thread& t : threads) t.join();
    });
    db.stopWorker();
    EXPECT_GT(all->getCount(), kTracks);
    // The search index follows every change: a search now finds what a fresh look at
    // every track finds.
    db.search(MvString("madness"), results);
    std::set<int> found;
    for (const MvTrackListItem& r : results->getItems()) found.insert(r.trackId);
    std::set<int> expected;
    for (int id = 0; id <= db.getLastId(); ++id) {
        MvTrackDetails t;
        if (!db.getTrack(id, &t)) continue;
        if (MvMusicDatabase::buildSearchText(t).contains(MvString(" madness"))) expected.insert(id);
    }
    EXPECT_EQ(found, expected);
}
