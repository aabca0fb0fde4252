// The streaming client's local cache over 100,000 songs (each with release, artwork, label,
// two artists and territories). Each benchmark also runs the same reads through SQLite's C
// interface alone and reports "ratio": the cache's time over that baseline's.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "BrightCrateBench.h"
#include "brightcrate/pl-ref/sql/QueryCollections.h"
#include "brightcrate/pl-ref/sql/Schema.h"

using namespace pl::ref::sql;
using namespace brightcrate_bench;

namespace {

// The local cache holds 100,000 songs. Releases, labels and artists are derived from this count in
// fill(): 10,000 releases and 20,000 artists.
constexpr int kSongs = 100000;
// The number of songs in playlist 1. The songs are spread over the whole range of song ids.
constexpr int kPlaylistSongs = 500;

// A cache on disk, filled once, that every benchmark reads through fixture(). Its three database
// files sit in a fresh folder made by mkdtemp.
struct Fixture {
    std::string dir;
    CachePaths paths;
    std::unique_ptr<Database> db;

    Fixture() {
        char tmpl[] = "/tmp/qova-cache-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        paths = {dir + "/user.db", dir + "/content.db", dir + "/storage.db"};
        db = openCache(paths);
        fill();
    }
    // The database is closed before its folder is removed, so no open handle points at deleted
    // files. Errors from the removal are ignored through <ec>.
    ~Fixture() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Every insert runs in one transaction, so the 100,000 songs and their rows are committed once
    // rather than row by row.
    void fill() {
        Transaction t(*db);
        t.begin();
        // Prepares <sql> once, then for each of <rows> rows binds the values that <bindRow> gives
        // for row index i and steps the statement.
        auto exec = [&](const char* sql, auto bindRow, int rows) {
            auto st = db->prepare(sql);
            for (int i = 0; i < rows; ++i) {
                bindRow(*st, i);
                st->step();
            }
        };
        // 1,000 labels, 10,000 releases and 20,000 artists, with ids starting at 1.
        const int releases = kSongs / 10, labels = 1000, artists = kSongs / 5;
        exec("INSERT INTO content.labels VALUES (?, ?, '')",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i + 1)); s.bind(2, "Label " + std::to_string(i)); }, labels);
        exec("INSERT INTO content.label_images VALUES (?, '150x150', ?)",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i + 1)); s.bind(2, "http://l/" + std::to_string(i)); }, labels);
        exec("INSERT INTO content.artists VALUES (?, ?, '')",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i + 1)); s.bind(2, "Artist " + std::to_string(i)); }, artists);
        exec("INSERT INTO content.artist_images VALUES (?, '180x80', ?)",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i + 1)); s.bind(2, "http://a/" + std::to_string(i)); }, artists);
        // Release index i gets label i % 1000 + 1. For example, release index 1234 gets label 235.
        exec("INSERT INTO content.releases VALUES (?, ?, '', 0, '2020-01-01', ?)",
             [](PreparedStatement& s, int i) {
                 s.bind(1, int64_t(i + 1)); s.bind(2, "Release " + std::to_string(i)); s.bind(3, int64_t(i % 1000 + 1));
             }, releases);
        // Each release gets three image rows, one for each size.
        for (const char* size : {"75x75", "200x200", "800x800"})
            exec((std::string("INSERT INTO content.release_images VALUES (?, '") + size + "', ?)").c_str(),
                 [](PreparedStatement& s, int i) { s.bind(1, int64_t(i + 1)); s.bind(2, "http://r/" + std::to_string(i)); },
                 releases);
        exec("INSERT INTO content.songs VALUES (?, ?, '', 200, 1, 1, 120.0, '8A', 0, ?, ?)",
             [](PreparedStatement& s, int i) {
                 // One title in 2,000 holds "ab".
                 s.bind(1, int64_t(i + 1));
                 s.bind(2, (i % 2000 == 0 ? "Fabulous " : "Song ") + std::to_string(i));
                 // Ten songs share each release: song index i belongs to release i / 10 + 1. Its
                 // label is that release's label, so the song and its release always agree.
                 s.bind(3, int64_t(i / 10 + 1));
                 s.bind(4, int64_t(i / 10 % 1000 + 1));
             }, kSongs);
        // Two rows for each song: row i belongs to song i / 2 + 1. The artist id is spread by 7919
        // modulo 20,000. For example, row 3 gives song 2 and artist 23757 % 20000 + 1 = 3758.
        exec("INSERT INTO content.song_artists VALUES (?, ?)",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i / 2 + 1)); s.bind(2, int64_t((i * 7919) % (kSongs / 5) + 1)); },
             2 * kSongs);
        // Each song gets two territories: even rows give "US" and odd rows give "DE".
        exec("INSERT INTO content.song_territories VALUES (?, ?)",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i / 2 + 1)); s.bind(2, i % 2 ? "DE" : "US"); }, 2 * kSongs);
        db->execute("INSERT INTO playlists VALUES (1, 'Big', '', '')");
        // Position i holds song i * 199 % 100,000 + 1. Since 499 * 199 = 99,301 never wraps, the
        // 500 ids are distinct and ascending, with ranks 0 to 499.
        exec("INSERT INTO playlist_songs VALUES (1, ?, ?)",
             [](PreparedStatement& s, int i) { s.bind(1, int64_t(i * 199 % kSongs + 1)); s.bind(2, int64_t(i)); },
             kPlaylistSongs);
        t.commit();
    }
};

// The fixture is built on the first call and shared by every benchmark in the process. It is
// destroyed at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The song's reads through the C interface alone, statements prepared once.
struct BareReader {
    // A borrowed handle. The six statements are owned here and finalized in the destructor.
    sqlite3* db;
    sqlite3_stmt *song, *release, *label, *songArtists, *artist, *territories;
    explicit BareReader(sqlite3* h) : db(h) {
        prep(song, "SELECT song_id, song_title, updated_on, duration, track, disk, bpm, song_key, parental_advisory, "
                   "release_id, label_id FROM content.songs WHERE song_id = ?");
        prep(release, "SELECT release_id, release_title, updated_on, parental_advisory, release_date, label_id, "
                      "album_art FROM content.release_view WHERE release_id = ?");
        prep(label, "SELECT label_id, label_name, updated_on, images FROM content.label_view WHERE label_id = ?");
        prep(songArtists, "SELECT artist_id FROM content.song_artists WHERE song_id = ?");
        prep(artist, "SELECT artist_id, artist_name, updated_on, images FROM content.artist_view WHERE artist_id = ?");
        prep(territories, "SELECT territory FROM content.song_territories WHERE song_id = ?");
    }
    ~BareReader() {
        for (auto* s : {song, release, label, songArtists, artist, territories}) sqlite3_finalize(s);
    }
    void prep(sqlite3_stmt*& s, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    // Binds <id>, steps through every row and sums the byte length of each column. Asking for the
    // text first makes the length that of the text form. The statement is reset so the next call
    // can bind again.
    static size_t row(sqlite3_stmt* s, int64_t id) {
        sqlite3_bind_int64(s, 1, id);
        size_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                (void)sqlite3_column_text(s, c);
                bytes += size_t(sqlite3_column_bytes(s, c));
            }
        sqlite3_reset(s);
        return bytes;
    }
    // Reads the song's nine plain columns. It then follows release_id and label_id, the song's
    // artists and its territories. If no song row exists, both ids stay 0, and since every id
    // starts at 1 the release and label reads find nothing.
    size_t readSong(int64_t id) {
        sqlite3_bind_int64(song, 1, id);
        int64_t releaseId = 0, labelId = 0;
        size_t bytes = 0;
        if (sqlite3_step(song) == SQLITE_ROW) {
            for (int c = 0; c < 9; ++c) {
                (void)sqlite3_column_text(song, c);
                bytes += size_t(sqlite3_column_bytes(song, c));
            }
            releaseId = sqlite3_column_int64(song, 9);
            labelId = sqlite3_column_int64(song, 10);
        }
        sqlite3_reset(song);
        bytes += row(release, releaseId) + row(label, labelId);
        // The artist ids are collected and the statement is reset before any artist is read. At
        // most eight ids are kept.
        sqlite3_bind_int64(songArtists, 1, id);
        int64_t ids[8];
        int n = 0;
        while (sqlite3_step(songArtists) == SQLITE_ROW && n < 8) ids[n++] = sqlite3_column_int64(songArtists, 0);
        sqlite3_reset(songArtists);
        for (int i = 0; i < n; ++i) bytes += row(artist, ids[i]);
        return bytes + row(territories, id);
    }
};

void BM_CacheSongFetch(benchmark::State& state) {
    Fixture& f = fixture();
    SongQueryCollection songs(*f.db);
    BareReader bare(f.db->handle());
    // A fixed seed, so every run fetches the same sequence of ids, each between 1 and kSongs.
    std::mt19937 rng(1);
    Clock::duration cache{}, base{};
    for (auto _ : state) {
        const int64_t id = int64_t(rng() % kSongs + 1);
        // Only the cache's call lies between t0 and t1. The baseline for the same id is timed
        // after t1, so neither path is counted in the other's total.
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(songs.fetch(id, false));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(bare.readSong(id));
        base += Clock::now() - t1;
        cache += t1 - t0;
    }
    // "ratio" above 1 means the cache took longer than the bare reads of the same songs.
    state.counters["ratio"] = seconds(cache) / seconds(base);
}
BENCHMARK(BM_CacheSongFetch);

void BM_CacheSongSearch(benchmark::State& state) {
    Fixture& f = fixture();
    SongQueryCollection songs(*f.db);
    BareReader bare(f.db->handle());
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(f.db->handle(), "SELECT song_id FROM content.songs WHERE song_title LIKE ?", -1, &scan, nullptr);
    Clock::duration cache{}, base{};
    size_t found = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // "%ab%" matches only the "Fabulous" titles, one in 2,000, which gives 50 songs out of
        // 100,000.
        found = songs.search("song_title", "%ab%", false).size();
        auto t1 = Clock::now();
        // The baseline finds the same ids with a plain LIKE scan, then reads each song in full, as
        // the cache's search does.
        sqlite3_bind_text(scan, 1, "%ab%", -1, SQLITE_STATIC);
        std::vector<int64_t> ids;
        while (sqlite3_step(scan) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(scan, 0));
        sqlite3_reset(scan);
        for (int64_t id : ids) benchmark::DoNotOptimize(bare.readSong(id));
        base += Clock::now() - t1;
        cache += t1 - t0;
    }
    sqlite3_finalize(scan);
    state.counters["songs"] = double(found);
    state.counters["ratio"] = seconds(cache) / seconds(base);
}
BENCHMARK(BM_CacheSongSearch)->Unit(benchmark::kMillisecond);

void BM_CachePlaylistFetch(benchmark::State& state) {
    Fixture& f = fixture();
    PlaylistQueryCollection playlists(*f.db);
    BareReader bare(f.db->handle());
    sqlite3_stmt* list = nullptr;
    // Ordered by rank, so the baseline reads the 500 songs in playlist order.
    sqlite3_prepare_v2(f.db->handle(), "SELECT song_id FROM playlist_songs WHERE playlist_id = ? ORDER BY rank", -1,
                       &list, nullptr);
    Clock::duration cache{}, base{};
    size_t count = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        count = playlists.fetch(1, false).at("songs").size();
        auto t1 = Clock::now();
        sqlite3_bind_int64(list, 1, 1);
        std::vector<int64_t> ids;
        while (sqlite3_step(list) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(list, 0));
        sqlite3_reset(list);
        for (int64_t id : ids) benchmark::DoNotOptimize(bare.readSong(id));
        base += Clock::now() - t1;
        cache += t1 - t0;
    }
    sqlite3_finalize(list);
    state.counters["songs"] = double(count);
    state.counters["ratio"] = seconds(cache) / seconds(base);
}
BENCHMARK(BM_CachePlaylistFetch)->Unit(benchmark::kMillisecond);

void BM_CacheOpen(benchmark::State& state) {
    Fixture& f = fixture();
    // Closes the shared connection so each open is measured alone, without another connection to
    // the same files.
    f.db.reset();
    Clock::duration cache{}, base{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        { auto db = openCache(f.paths); }
        auto t1 = Clock::now();
        // The baseline opens each file through the C interface, runs VACUUM and closes it.
        for (const std::string* p : {&f.paths.user, &f.paths.content, &f.paths.storage}) {
            sqlite3* h = nullptr;
            sqlite3_open(p->c_str(), &h);
            sqlite3_exec(h, "VACUUM", nullptr, nullptr, nullptr);
            sqlite3_close(h);
        }
        base += Clock::now() - t1;
        cache += t1 - t0;
    }
    // Reopens the fixture's cache so any benchmark that runs after this one still has a database.
    f.db = openCache(f.paths);
    state.counters["ratio"] = seconds(cache) / seconds(base);
}
// Five iterations, since each one reopens and rewrites the whole cache.
BENCHMARK(BM_CacheOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
