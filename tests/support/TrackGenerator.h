// Realistic track records for tests, benchmarks and test libraries: artists with
// several albums, titles of a few words, tempos, keys, years, cues and loops, some
// texts outside ASCII and some that need XML escaping. The same seed gives the same
// records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "analysis/MvKeyIndex.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"

namespace trackgen {

// Title words; the last ten bring non-ASCII text, an ampersand and quotes, so records exercise
// text encoding and XML escaping.
inline const char* const kWords[] = {
    "love", "night", "madness", "fire", "dance", "summer", "heart", "dream", "city", "light",
    "rain", "gold", "shadow", "river", "electric", "storm", "wild", "midnight", "star", "ocean",
    "machine", "paradise", "echo", "velvet", "thunder", "silver", "sound", "system", "groove", "rhythm",
    "Björk", "Motörhead", "Café", "Ñandú", "Дискотека", "東京", "naïve", "Sigur Rós", "R&B", "\"Quoted\"",
};
inline const char* const kGenres[] = {"House", "Techno", "Hip-Hop", "Pop", "Rock", "Drum & Bass", "Trance",
                                      "Disco", "Funk", "Reggae", "Latin", "Electro"};

// Every value comes from the one rng in call order, so the same seed and the same sequence of
// calls give the same records; adding, removing or reordering a draw changes every record after
// it.
struct Generator {
    explicit Generator(uint32_t seed = 12345) : rng(seed) {}

    // A uniform integer from 0 to n - 1 inclusive; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    const char* word() { return kWords[pick(int(std::size(kWords)))]; }
    std::string words(int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (i) s += ' ';
            std::string w = word();
            // Only a leading ASCII lowercase letter is capitalised; words starting with a capital
            // or a non-ASCII byte stay as they are.
            if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = char(w[0] - 'a' + 'A');
            s += w;
        }
        return s;
    }

    // Record number i, id -1 (the database gives the id).
    MvTrackDetails make(int i) {
        MvTrackDetails t;
        const int artistNo = i / 40;  // an artist has 40 tracks over four albums
        // One or two words by the parity of artistNo, then the number, so different artists never
        // share a name.
        std::string artist = words(1 + artistNo % 2) + " " + std::to_string(artistNo);
        // i / 10 gives ten tracks per album number.
        std::string album = words(2) + " " + std::to_string(i / 10);
        std::string title = words(1 + pick(4));
        char buf[64];
        // 70.0 to 179.9 BPM in steps of 0.1.
        const float bpm = 70.0f + float(pick(1100)) / 10.0f;
        std::snprintf(buf, sizeof(buf), "%d", 1960 + pick(66));
        const std::string year = buf;
        // Track numbers 01 to 10 by position in the album.
        std::snprintf(buf, sizeof(buf), "%02d", i % 10 + 1);
        const std::string trackNo = buf;
        const std::string path = "/music/" + artist + "/" + album + "/" + trackNo + " " + title + " " +
                                 std::to_string(i) + (pick(10) == 0 ? ".flac" : ".mp3");
        t.tags[kTagArtist] = MvString(artist.c_str());
        t.tags[kTagTitle] = MvString(title.c_str());
        t.tags[kTagAlbum] = MvString(album.c_str());
        t.tags[kTagGenre] = MvString(kGenres[pick(int(std::size(kGenres)))]);
        t.tags[kTagComment] = pick(3) == 0 ? MvString(words(3).c_str()) : MvString();
        t.tags[kTagYear] = MvString(year.c_str());
        t.tags[kTagTrackNo] = MvString(trackNo.c_str());
        t.tags[kTagFileName] = MvString(path.c_str());
        t.bpm = bpm;
        t.tags[kTagBpm] = formatBpmText(bpm);
        // 120000 to 479999 ms, two to eight minutes.
        t.duration_ms = 120000 + pick(360000);
        t.tags[kTagTime] = formatTimeText(t.duration_ms);
        t.pitch_key = 1 + pick(24);
        char key[kKeyTextBufferSize];
        keyTextFromIndex(t.pitch_key, key, false, false);
        t.tags[kTagKey] = MvString(key);
        t.mediatype = pick(20) == 0 ? 1 : 0;
        t.gnr1 = pick(80);
        t.size = 3000000 + pick(9000000);
        t.bitRate = 320000;
        t.sr = 44100;
        t.ch = 2;
        t.bitDepth = 16;
        t.pgain = -float(pick(100)) / 10.0f;
        t.pgainValid = pick(4) != 0;
        t.isnew = pick(50) == 0;
        t.rating = float(pick(6));
        t.playCount = pick(30);
        t.dtAdded = 1400000000 + int64_t(pick(1000000000));  // some after 2038
        t.dtPlayed = t.playCount ? t.dtAdded + pick(100000) : 0;
        // Each of the three cues is set about half the time, at a whole second from 1 to 200
        // expressed in samples at 44100 Hz, and is 0 otherwise.
        for (int c = 0; c < 3; ++c) t.cues[c] = pick(2) ? 44100 * (1 + pick(200)) : 0;
        t.cue_in = pick(44100);
        // Either 200 seconds in samples or -1, the latter two times in three.
        t.cue_out = pick(3) == 0 ? 44100 * 200 : -1;
        // A loop from 32 s to 40 s in about one record of three.
        if (pick(3) == 0) t.loops[0] = {44100 * 32, 44100 * 40};
        t.currentcue = pick(3);
        return t;
    }

    std::mt19937 rng;
};

// Fills the database with n generated tracks; returns their ids in order.
inline std::vector<int> fillDatabase(MvMusicDatabase& db, int n, uint32_t seed = 12345) {
    // A fresh generator per call, so equal seeds fill equal records.
    Generator g(seed);
    std::vector<int> ids;
    ids.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        MvTrackDetails t = g.make(i);
        ids.push_back(db.addTrack(&t));
    }
    return ids;
}

}  // namespace trackgen
