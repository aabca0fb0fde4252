// Fixtures of the library handler and analysis tests: beat tracks written as WAV
// files, and a real music database installed for the life of the object.
#pragma once

#include "audio/DeckTestSupport.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace librarytest {

// A stereo 16-bit WAV: a kick (a falling sine burst) on every beat at the tempo over a
// quiet chord, `seconds` long.
inline bool writeBeatWav(const std::string& path, int seconds, double bpm, uint32_t seed = 1) {
    const int rate = 44100;
    const size_t frames = size_t(seconds) * rate;
    std::vector<int16_t> samples(frames * 2);
    const double beat = 60.0 / bpm * rate;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (size_t n = 0; n < frames; ++n) {
        const double inBeat = std::fmod(double(n), beat);
        const double t = inBeat / rate;
        double v = 0.0;
        if (t < 0.12) v += 0.8 * std::exp(-t * 30.0) * std::sin(2 * M_PI * (50.0 + 120.0 * std::exp(-t * 40.0)) * t);
        if (t < 0.01) v += 0.2 * noise(rng) * (1.0 - t / 0.01);
        const double s = double(n) / rate;
        v += 0.05 * (std::sin(2 * M_PI * 220.0 * s) + std::sin(2 * M_PI * 277.18 * s) + std::sin(2 * M_PI * 329.63 * s));
        const int16_t q = int16_t(std::lrint(std::clamp(v, -1.0, 1.0) * 30000.0));
        samples[2 * n] = samples[2 * n + 1] = q;
    }
    return decktest::writeWav(path, samples);
}

// A real database (with its background worker) installed as the process's one.
class DatabaseScope {
public:
    DatabaseScope() { MvMusicDatabase::setInstance(&database); }
    ~DatabaseScope() {
        database.stopWorker();
        MvMusicDatabase::setInstance(nullptr);
    }
    DatabaseScope(const DatabaseScope&) = delete;
    DatabaseScope& operator=(const DatabaseScope&) = delete;

    // Stores a track of the path (and media type) and returns its id.
    int add(const std::string& path, int mediaType = 0, const char* title = "Title") {
        MvTrackDetails t;
        t.tags[kTagFileName] = MvString(path.c_str());
        t.tags[kTagTitle] = MvString(title);
        t.tags[kTagArtist] = MvString("Artist");
        t.mediatype = mediaType;
        return database.addTrack(&t);
    }
    MvTrackDetails track(int id) {
        MvTrackDetails t;
        database.getTrack(id, &t);
        return t;
    }

    MvMusicDatabase database{0};
};

// Owns a registered list and destroys it at the end.
class ListScope {
public:
    explicit ListScope(const char* name, int type = kListPlaylist)
        : list(MvTrackList::create(MvString(name), false, type, 0)) {}
    ~ListScope() { MvTrackList::destroy(list); }
    ListScope(const ListScope&) = delete;
    ListScope& operator=(const ListScope&) = delete;
    MvTrackList* operator->() const { return list; }
    MvTrackList* get() const { return list; }
    void append(int trackId, int64_t added = -1) {
        MvTrackListItem item;
        item.trackId = trackId;
        item.added = added;
        list->insertItem(item, -1, false, true);
    }
    std::vector<int> ids() {
        std::vector<int> out;
        for (const MvTrackListItem& i : list->getItems()) out.push_back(i.trackId);
        return out;
    }
    MvTrackList* list;
};

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace librarytest
