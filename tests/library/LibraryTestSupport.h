// Helpers of the music library tests: a database of the test's own, installed for
// its life, lists that are destroyed with the test, and change-callback counting.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

namespace libtest {

// Counts change callbacks per list.
struct ChangeCounter {
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<const MvTrackList*, int>& counts() {
        static std::map<const MvTrackList*, int> c;
        return c;
    }
    static void callback(MvTrackList* list) {
        std::lock_guard<std::mutex> lock(mutex());
        ++counts()[list];
    }
    static int get(const MvTrackList* list) {
        std::lock_guard<std::mutex> lock(mutex());
        auto it = counts().find(list);
        return it == counts().end() ? 0 : it->second;
    }
    static void reset(const MvTrackList* list) {
        std::lock_guard<std::mutex> lock(mutex());
        counts().erase(list);
    }
};

inline MvTrackDetails makeTrack(const char* path, const char* artist = "", const char* title = "") {
    MvTrackDetails t;
    t.tags[kTagFileName] = MvString(path);
    t.tags[kTagArtist] = MvString(artist);
    t.tags[kTagTitle] = MvString(title);
    return t;
}

inline MvTrackListItem row(int trackId, bool selected = false, int64_t added = -1) {
    MvTrackListItem r;
    r.trackId = trackId;
    r.selected = selected;
    r.added = added;
    return r;
}

// The track ids of the shown rows, in order.
inline std::vector<int> ids(MvTrackList* list) {
    std::vector<int> out;
    for (const MvTrackListItem& i : list->getItems()) out.push_back(i.trackId);
    return out;
}

inline int countSelectedFlags(MvTrackList* list) {
    int n = 0;
    for (const MvTrackListItem& i : list->getItems()) n += i.selected ? 1 : 0;
    return n;
}

// Runs fn on a thread of its own; aborts the test program when it has not finished
// within the time (a deadlock would otherwise hang the run).
inline void runWithWatchdog(int seconds, std::function<void()> fn) {
    auto done = std::async(std::launch::async, std::move(fn));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: no end after %d s, deadlocked\n", seconds);
        std::abort();
    }
    done.get();
}

// Installs a database of its own for each test and destroys the lists it made.
class LibraryTest : public testing::Test {
protected:
    LibraryTest() { MvMusicDatabase::setInstance(&db); }
    ~LibraryTest() override {
        for (MvTrackList* l : lists) {
            ChangeCounter::reset(l);
            MvTrackList::destroy(l);
        }
        MvMusicDatabase::setInstance(nullptr);
    }
    // A registered list with change counting, destroyed with the test.
    MvTrackList* makeList(int rows = 0, int type = kListPlaylist, const char* name = "list") {
        MvTrackList* l = MvTrackList::create(MvString(name), true, type, -1);
        l->setChangeCallback(&ChangeCounter::callback);
        for (int i = 0; i < rows; ++i) l->insertItem(row(i), -1, false, true);
        ChangeCounter::reset(l);
        l->takeChanged();
        l->takeModified();
        lists.push_back(l);
        return l;
    }
    int addTrack(const char* path, const char* artist = "", const char* title = "") {
        MvTrackDetails t = makeTrack(path, artist, title);
        return db.addTrack(&t);
    }

    MvMusicDatabase db;
    std::vector<MvTrackList*> lists;
};

}  // namespace libtest
