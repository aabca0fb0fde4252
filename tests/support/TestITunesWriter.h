// Writes an iTunes library file (XML property list) of generated tracks and
// playlists, as iTunes lays it out: a DOCTYPE naming Apple's DTD, the tracks (in
// descending id order, every key iTunes writes) and the playlists: the library itself
// ("Master"), a distinguished "Music" list, a hidden one, a folder, a smart one and
// numbered ones. Generated track i has the iTunes id trackId(i).
#pragma once

#include <cstdio>
#include <random>
#include <string>

#include "common/MvXml.h"
#include "support/TrackGenerator.h"

namespace trackgen {

struct ITunesLibraryShape {
    // Ids step by two from 1000, so track 3 is 1006. Every id is even and at least 1000, so the
    // playlist entry 7 matches no track.
    static int trackId(int i) { return 1000 + 2 * i; }
    // Listed before the numbered playlists ("Playlist 1" ..): "Music", "Top Rated (smart
    // list)" and "Warm-up & «early»" (its last id has no track).
    static constexpr int kListedSpecial = 3;
};

// "file://localhost" + the path with blanks and non-ASCII bytes %-escaped.
inline std::string fileUrl(const std::string& path) {
    // Bytes at or below a blank, at or above 0x80, and '%', '#' and '?' become %XX in capitals. A
    // UTF-8 letter is escaped byte by byte, so "a é" gives "a%20%C3%A9"; '/' passes unchanged.
    std::string out = "file://localhost";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if (c <= ' ' || c >= 0x80 || c == '%' || c == '#' || c == '?') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// playlists: the numbered playlists, each of up to 100 tracks.
inline bool writeTestITunesLibrary(const std::string& path, int tracks, int playlists = 20, uint32_t seed = 12345) {
    // The result is false when the file can't be opened or fclose fails; the individual writes are
    // not checked.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Minor Version</key><integer>1</integer>\n"
               "\t<key>Date</key><date>2026-12-01T10:00:00Z</date>\n"
               "\t<key>Application Version</key><string>12.9.5.5</string>\n"
               "\t<key>Show Content Ratings</key><true/>\n"
               "\t<key>Music Folder</key><string>file://localhost/Users/dj/Music/iTunes/iTunes%20Media/</string>\n"
               "\t<key>Library Persistent ID</key><string>0123456789ABCDEF</string>\n"
               "\t<key>Tracks</key>\n\t<dict>\n",
               f);
    // g makes the track details, while rng alone picks the persistent ids and the random playlist
    // entries in writing order. The same seed and counts therefore give the same file.
    Generator g(seed);
    std::mt19937 rng(seed);
    std::vector<MvTrackDetails> made;
    // A negative count reserves nothing and writes no tracks.
    made.reserve(size_t(tracks > 0 ? tracks : 0));
    for (int i = 0; i < tracks; ++i) made.push_back(g.make(i));
    // Tracks are made in ascending index order, then written from the highest index down.
    for (int i = tracks - 1; i >= 0; --i) {
        const MvTrackDetails& t = made[size_t(i)];
        const int id = ITunesLibraryShape::trackId(i);
        // The size is printed with %lld, e.g. 3000000007 for track 7 when it is a video, above the
        // 2147483647 that a signed 32-bit value holds.
        const long long size = t.mediatype == 1 ? 3000000000LL + i : t.size;  // videos beyond 2 GiB
        std::fprintf(f, "\t\t<key>%d</key>\n\t\t<dict>\n", id);
        std::fprintf(f, "\t\t\t<key>Track ID</key><integer>%d</integer>\n", id);
        std::fprintf(f, "\t\t\t<key>Name</key><string>%s</string>\n", escapeXMLText(t.tags[kTagTitle]).c_str());
        std::fprintf(f, "\t\t\t<key>Artist</key><string>%s</string>\n", escapeXMLText(t.tags[kTagArtist]).c_str());
        std::fprintf(f, "\t\t\t<key>Album Artist</key><string>%s</string>\n", escapeXMLText(t.tags[kTagArtist]).c_str());
        std::fprintf(f, "\t\t\t<key>Album</key><string>%s</string>\n", escapeXMLText(t.tags[kTagAlbum]).c_str());
        std::fprintf(f, "\t\t\t<key>Genre</key><string>%s</string>\n", escapeXMLText(t.tags[kTagGenre]).c_str());
        std::fprintf(f, "\t\t\t<key>Kind</key><string>MPEG audio file</string>\n");
        std::fprintf(f, "\t\t\t<key>Size</key><integer>%lld</integer>\n", size);
        std::fprintf(f, "\t\t\t<key>Total Time</key><integer>%d</integer>\n", t.duration_ms);
        std::fprintf(f, "\t\t\t<key>Disc Number</key><integer>1</integer>\n");
        // Track numbers cycle 1 to 10 with the index.
        std::fprintf(f, "\t\t\t<key>Track Number</key><integer>%d</integer>\n", i % 10 + 1);
        std::fprintf(f, "\t\t\t<key>Year</key><integer>%s</integer>\n", t.tags[kTagYear].toStdString().c_str());
        std::fprintf(f, "\t\t\t<key>BPM</key><integer>%d</integer>\n", int(t.bpm));
        std::fprintf(f, "\t\t\t<key>Date Modified</key><date>2026-01-02T03:04:05Z</date>\n");
        std::fprintf(f, "\t\t\t<key>Date Added</key><date>2025-01-02T03:04:05Z</date>\n");
        std::fprintf(f, "\t\t\t<key>Bit Rate</key><integer>320</integer>\n");
        std::fprintf(f, "\t\t\t<key>Sample Rate</key><integer>44100</integer>\n");
        if (!t.tags[kTagComment].isEmpty())
            std::fprintf(f, "\t\t\t<key>Comments</key><string>%s</string>\n", escapeXMLText(t.tags[kTagComment]).c_str());
        std::fprintf(f, "\t\t\t<key>Play Count</key><integer>%d</integer>\n", t.playCount);
        // The stored rating is scaled by 20, so 3 becomes 60.
        std::fprintf(f, "\t\t\t<key>Rating</key><integer>%d</integer>\n", int(t.rating) * 20);
        std::fprintf(f, "\t\t\t<key>Album Rating</key><integer>60</integer>\n");
        std::fprintf(f, "\t\t\t<key>Album Rating Computed</key><true/>\n");
        std::fprintf(f, "\t\t\t<key>MusicalKey</key><string>%s</string>\n", escapeXMLText(t.tags[kTagKey]).c_str());
        std::fprintf(f, "\t\t\t<key>Compilation</key><false/>\n");
        std::fprintf(f, "\t\t\t<key>Artwork Count</key><integer>1</integer>\n");
        // rng() yields 32 bits, so the 16-digit field always begins with eight zeros.
        std::fprintf(f, "\t\t\t<key>Persistent ID</key><string>%016X</string>\n", unsigned(rng()));
        std::fprintf(f, "\t\t\t<key>Track Type</key><string>File</string>\n");
        // The path is %-escaped by fileUrl and then XML-escaped for the string element.
        std::fprintf(f, "\t\t\t<key>Location</key><string>%s</string>\n",
                     escapeXMLText(fileUrl(t.tags[kTagFileName].toStdString())).c_str());
        std::fprintf(f, "\t\t\t<key>File Folder Count</key><integer>5</integer>\n");
        std::fprintf(f, "\t\t\t<key>Library Folder Count</key><integer>1</integer>\n");
        std::fprintf(f, "\t\t</dict>\n");
    }
    std::fputs("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n", f);
    // Ids count up in writing order: Library 5000, Music 5001, Hidden 5002, Sets 5003, Top Rated
    // 5004, the warm-up list 5005, Playlist 1 5006.
    int playlistId = 5000;
    // With all set, entries are the first count tracks in index order; otherwise each is a random
    // index, so repeats can occur. The tracks > 0 test also keeps rng() % tracks from dividing by
    // zero.
    auto items = [&](int count, bool all, bool withMissing = false) {
        std::fputs("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n", f);
        for (int k = 0; k < count && tracks > 0; ++k) {
            const int i = all ? k : int(rng() % uint32_t(tracks));
            std::fprintf(f, "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%d</integer>\n\t\t\t\t</dict>\n",
                         ITunesLibraryShape::trackId(i));
        }
        if (withMissing) std::fputs("\t\t\t\t<dict><key>Track ID</key><integer>7</integer></dict>\n", f);
        std::fputs("\t\t\t</array>\n", f);
    };
    // Opens a playlist dict and writes the shared keys plus the extra lines; callers add items and
    // close the dict. The name goes out unescaped, so it must already be XML text.
    auto begin = [&](const char* name, const char* extra) {
        std::fprintf(f, "\t\t<dict>\n\t\t\t<key>Name</key><string>%s</string>\n", name);
        std::fprintf(f, "\t\t\t<key>Description</key><string></string>\n");
        std::fprintf(f, "\t\t\t<key>Playlist ID</key><integer>%d</integer>\n", playlistId++);
        std::fprintf(f, "\t\t\t<key>Playlist Persistent ID</key><string>%016X</string>\n", unsigned(rng()));
        std::fputs(extra, f);
    };
    begin("Library", "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Visible</key><false/>\n"
                     "\t\t\t<key>All Items</key><true/>\n");
    items(tracks, true);
    std::fputs("\t\t</dict>\n", f);
    begin("Music", "\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n\t\t\t<key>Music</key><true/>\n"
                   "\t\t\t<key>All Items</key><true/>\n");
    items(std::min(tracks, 50), true);
    std::fputs("\t\t</dict>\n", f);
    begin("Hidden", "\t\t\t<key>Visible</key><false/>\n");
    items(3, false);
    std::fputs("\t\t</dict>\n", f);
    // The folder gets no Playlist Items array at all.
    begin("Sets", "\t\t\t<key>Folder</key><true/>\n\t\t\t<key>All Items</key><true/>\n");
    std::fputs("\t\t</dict>\n", f);
    begin("Top Rated", "\t\t\t<key>All Items</key><true/>\n"
                       "\t\t\t<key>Smart Info</key><data>AQEAAwAAAAIAAAAZAAAAAAAAAAcAAAABAAAAAAAAAAAAAAAA</data>\n"
                       "\t\t\t<key>Smart Criteria</key><data>U0xzdAABAAEAAAACAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAA</data>\n");
    items(std::min(tracks, 5), false);
    std::fputs("\t\t</dict>\n", f);
    // The literal is split after \xAB because 'e' is a hex digit and would extend the escape. The
    // ampersand is written pre-escaped since begin does not escape names.
    begin("Warm-up &amp; \xC2\xAB" "early\xC2\xBB", "\t\t\t<key>All Items</key><true/>\n");
    items(std::min(tracks, 10), false, true);  // and an id without a track
    std::fputs("\t\t</dict>\n", f);
    // Each numbered list holds min(tracks, 100) random entries; with no tracks its array is empty.
    for (int p = 0; p < playlists; ++p) {
        const std::string name = "Playlist " + std::to_string(p + 1);
        begin(name.c_str(), "\t\t\t<key>All Items</key><true/>\n");
        items(std::min(tracks, 100), false);
        std::fputs("\t\t</dict>\n", f);
    }
    std::fputs("\t</array>\n</dict>\n</plist>\n", f);
    return std::fclose(f) == 0;
}

}  // namespace trackgen
