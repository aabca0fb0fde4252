// The cache's three files: creation, migration of older files, private file modes.
#include <gtest/gtest.h>
#include "support/TestPaths.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "brightcrate/pl-ref/sql/Schema.h"
#include "support/TestSupport.h"

using namespace pl::ref::sql;

namespace {

// Files as older builds made them.
const char* const kContentV1 =
    "PRAGMA user_version = 1;"
    "CREATE TABLE tags (tag_id INTEGER NOT NULL PRIMARY KEY, tag_name VARCHAR(127) NOT NULL, user_id INTEGER NULL);"
    "CREATE TABLE artists (artist_id INTEGER NOT NULL PRIMARY KEY, artist_name VARCHAR(127) NOT NULL);"
    "CREATE INDEX artists_artist_name_idx ON artists (artist_name);"
    "CREATE TABLE artist_images (artist_id INTEGER NOT NULL REFERENCES artists(artist_id) ON DELETE CASCADE, size "
    "VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (artist_id, size) ON CONFLICT REPLACE);"
    "CREATE VIEW artist_view AS SELECT artist_id, artist_name, images FROM artists LEFT JOIN (SELECT artist_id, "
    "'{\"' || group_concat(size || '\":\"' || url, '\",\"') || '\"}' AS images FROM artist_images GROUP BY artist_id) "
    "USING (artist_id);"
    "CREATE TABLE labels (label_id INTEGER NOT NULL PRIMARY KEY, label_name VARCHAR(127) NOT NULL);"
    "CREATE INDEX labels_label_name_idx ON labels (label_name);"
    "CREATE TABLE releases (release_id INTEGER NOT NULL PRIMARY KEY, release_title VARCHAR(127) NOT NULL, "
    "parental_advisory BOOLEAN, release_date DATE, label_id INTEGER REFERENCES labels(label_id) ON DELETE CASCADE);"
    "CREATE INDEX releases_release_title_idx ON releases (release_title);"
    "CREATE TABLE release_images (release_id INTEGER NOT NULL REFERENCES releases(release_id) ON DELETE CASCADE, "
    "size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (release_id, size) ON CONFLICT REPLACE);"
    "CREATE VIEW release_view AS SELECT release_id, release_title, parental_advisory, release_date, label_id, "
    "album_art FROM releases JOIN (SELECT release_id, '{\"' || group_concat(size || '\":\"' || url, '\",\"') || "
    "'\"}' AS album_art FROM release_images GROUP BY release_id) USING (release_id);"
    "CREATE TABLE songs (song_id INTEGER NOT NULL PRIMARY KEY, song_title VARCHAR(127) NOT NULL, duration INTEGER, "
    "track INTEGER, parental_advisory BOOLEAN, release_id INTEGER REFERENCES releases(release_id) ON DELETE CASCADE);"
    "CREATE INDEX songs_song_title_idx ON songs (song_title);"
    "CREATE TABLE song_territories (song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE CASCADE, territory "
    "CHAR(2) NOT NULL, UNIQUE (song_id, territory) ON CONFLICT IGNORE);"
    "CREATE TABLE song_artists (song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE CASCADE, artist_id "
    "INTEGER NOT NULL REFERENCES artists(artist_id) ON DELETE CASCADE, UNIQUE (song_id, artist_id) ON CONFLICT "
    "IGNORE);"
    "CREATE VIEW song_artist_view AS SELECT song_id, artist_id, artist_name, images FROM song_artists JOIN "
    "artist_view USING (artist_id);"
    "INSERT INTO artists VALUES (1, 'Artist');"
    "INSERT INTO artist_images VALUES (1, '180x80', 'http://a/1');"
    "INSERT INTO labels VALUES (2, 'Label');"
    "INSERT INTO releases VALUES (3, 'Release', 0, '2020-01-01', 2);"
    "INSERT INTO songs VALUES (4, 'Song', 200, 1, 0, 3);";

// Appended to kContentV1, this makes a version 2 content file: label images and their view, and
// four more song columns.
const char* const kContentV2Extra =
    "PRAGMA user_version = 2;"
    "CREATE TABLE label_images (label_id INTEGER NOT NULL REFERENCES labels(label_id) ON DELETE CASCADE, size "
    "VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (label_id, size) ON CONFLICT REPLACE);"
    "CREATE VIEW label_view AS SELECT label_id, label_name, images FROM labels LEFT JOIN (SELECT label_id, '{\"' || "
    "group_concat(size || '\":\"' || url, '\",\"') || '\"}' AS images FROM label_images GROUP BY label_id) USING "
    "(label_id);"
    "ALTER TABLE songs ADD COLUMN disk INTEGER;"
    "ALTER TABLE songs ADD COLUMN bpm REAL;"
    "ALTER TABLE songs ADD COLUMN song_key VARCHAR(10);"
    "ALTER TABLE songs ADD COLUMN label_id INTEGER REFERENCES labels(label_id) ON DELETE CASCADE;";

// The user file as version 1 made it, with one row in users, playlists, locker_songs and
// play_events, so migration can be checked for what it keeps.
const char* const kUserV1 =
    "PRAGMA user_version = 1;"
    "CREATE TABLE users (user_id INTEGER NOT NULL PRIMARY KEY, refresh_token VARCHAR(700) NOT NULL UNIQUE, "
    "country_code CHAR(2), authenticated VARCHAR(5));"
    "CREATE TABLE playlists (playlist_id INTEGER NOT NULL PRIMARY KEY, playlist_name VARCHAR(127) NOT NULL, "
    "last_updated_date DATETIME, created_date DATETIME);"
    "CREATE TABLE playlist_songs (playlist_id INTEGER NOT NULL, song_id INTEGER NOT NULL, rank INTEGER NOT NULL, "
    "UNIQUE (playlist_id, song_id) ON CONFLICT IGNORE);"
    "CREATE TABLE user_playlists (playlist_id INTEGER NOT NULL, user_id INTEGER NOT NULL, rank INTEGER NOT NULL, "
    "UNIQUE (playlist_id) ON CONFLICT REPLACE);"
    "CREATE TABLE play_events (event_id INTEGER PRIMARY KEY, user_id INTEGER, song_id INTEGER, play_guid CHAR(37), "
    "play_source VARCHAR(31), play_action VARCHAR(31), play_from INTEGER, play_to INTEGER, play_when INTEGER);"
    "CREATE TABLE locker_songs (song_id INTEGER NOT NULL, user_id INTEGER NOT NULL, UNIQUE (song_id, user_id) ON "
    "CONFLICT IGNORE);"
    "INSERT INTO users VALUES (5, 'token', 'DE', 'true');"
    "INSERT INTO playlists VALUES (6, 'List', '', '');"
    "INSERT INTO locker_songs VALUES (4, 5);"
    "INSERT INTO play_events VALUES (7, 5, 4, 'guid', 'src', 'play', 0, 10, 100);";

// The user file's version 2 only raises the version number; its tables are the same as version 1.
const char* const kUserV2Extra = "PRAGMA user_version = 2;";

// Writes a file straight from a script with a plain Database, skipping cache setup; the handle
// closes when the function returns.
void makeFile(const std::string& path, const std::string& script) {
    Database db(path);
    db.execute(script);
}

// Everything SQLite keeps about a schema, one object a line, in name order.
std::string describe(Database& db, const std::string& schema) {
    std::string out;
    // Ordering by type then name makes the text stable, so it can be compared with a stored golden
    // file.
    for (auto& row : db.execute("SELECT type, name, tbl_name, sql FROM " + schema +
                                ".sqlite_master ORDER BY type, name"))
        out += row[0] + " " + row[1] + " on " + row[2] + ": " + row[3] + "\n";
    for (auto& row : db.execute("SELECT name FROM " + schema + ".sqlite_master WHERE type = 'table' ORDER BY name"))
        for (auto& col : db.execute("PRAGMA " + schema + ".table_info(" + row[0] + ")"))
            out += "column " + row[0] + "." + col[1] + " " + col[2] + " notnull=" + col[3] + " default=" + col[4] +
                   " pk=" + col[5] + "\n";
    return out;
}

// Keeps only the permission and mode bits (07777), dropping the file-type bits; if stat fails, st
// stays zeroed and the result is 0.
int mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return int(st.st_mode & 07777);
}

// No database is opened here: each test chooses what files exist before opening the cache itself.
struct CacheSchema : ::testing::Test {
    TempDir dir;
    CachePaths paths{dir.file("user.db"), dir.file("content.db"), dir.file("storage.db")};
    int q(Database& db, const std::string& sql) { return db.queryInt(sql); }
    std::vector<std::string> columns(Database& db, const std::string& table) {
        std::vector<std::string> out;
        for (auto& c : db.execute("PRAGMA " + table.substr(0, table.find('.') == std::string::npos ? 0 : table.find('.')) +
                                  (table.find('.') == std::string::npos ? "" : ".") + "table_info(" +
                                  table.substr(table.find('.') + 1) + ")"))
            out.push_back(c[1]);
        return out;
    }
};

}  // namespace

// A cache opened over missing files gets content and user at version 3 and storage at version 1,
// and its full schema must equal the golden file.
TEST_F(CacheSchema, MissingFilesAreCreatedAtCurrentVersionsMatchingTheGolden) {
    auto db = openCache(paths);
    EXPECT_EQ(q(*db, "PRAGMA content.user_version"), 3);
    EXPECT_EQ(q(*db, "PRAGMA storage.user_version"), 1);
    EXPECT_EQ(q(*db, "PRAGMA user_version"), 3);
    const std::string got = "== content\n" + describe(*db, "content") + "== storage\n" + describe(*db, "storage") +
                            "== user\n" + describe(*db, "main");
    const std::string golden = std::string(QOVA_TEST_DATA_DIR) + "/brightcrate/cache_schema.txt";
    // With QOVA_WRITE_GOLDEN set, the golden file is rewritten from the current output before the
    // comparison, so that run always passes.
    if (getenv("QOVA_WRITE_GOLDEN")) writeFileBytes(golden, got);
    EXPECT_EQ(got, readFileBytes(golden));
    // Every newly created file is readable and writable by its owner only.
    for (auto* p : {&paths.user, &paths.content, &paths.storage}) EXPECT_EQ(mode(*p), 0600) << *p;
    // A second open changes nothing.
    db.reset();
    // Reopening at the current versions must leave the schema text unchanged.
    db = openCache(paths);
    EXPECT_EQ("== content\n" + describe(*db, "content") + "== storage\n" + describe(*db, "storage") + "== user\n" +
                  describe(*db, "main"),
              got);
}

// Version 1 content and user files are brought to version 3 at open.
TEST_F(CacheSchema, VersionOneFilesMigrateWithTheirData) {
    makeFile(paths.content, kContentV1);
    makeFile(paths.user, kUserV1);
    auto db = openCache(paths);
    EXPECT_EQ(q(*db, "PRAGMA content.user_version"), 3);
    EXPECT_EQ(q(*db, "PRAGMA user_version"), 3);
    // Songs, labels, playlists and locker songs are dropped; the rest is kept.
    EXPECT_EQ(q(*db, "SELECT count(*) FROM content.songs"), 0);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM content.labels"), 0);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM playlists"), 0);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM locker_songs"), 0);
    // The kept artist gains an empty updated_on, and its image rows come back as JSON text through
    // the view.
    EXPECT_EQ(db->execute("SELECT artist_id, artist_name, updated_on, images FROM content.artist_view"),
              (Database::Rows{{"1", "Artist", "", "{\"180x80\":\"http://a/1\"}"}}));
    EXPECT_EQ(db->execute("SELECT * FROM play_events"),
              (Database::Rows{{"7", "5", "4", "guid", "src", "play", "0", "10", "100"}}));
    // Users created before first_name and last_name existed read back with both as empty strings.
    EXPECT_EQ(db->execute("SELECT user_id, first_name, last_name FROM users"), (Database::Rows{{"5", "", ""}}));
    // The four user pair tables, absent in version 1, now exist in the user file.
    for (auto* t : {"user_artists", "user_labels", "user_releases", "user_songs"})
        EXPECT_EQ(q(*db, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + t + "'"), 1) << t;
    // updated_on is added after the four version 2 columns, so it is the last column of songs.
    EXPECT_EQ(columns(*db, "content.songs"),
              (std::vector<std::string>{"song_id", "song_title", "duration", "track", "parental_advisory",
                                        "release_id", "disk", "bpm", "song_key", "label_id", "updated_on"}));
    // The release without artwork is listed by the mended view.
    EXPECT_EQ(q(*db, "SELECT count(*) FROM content.release_view"), 1);
    // play_events got its NOT NULL constraints.
    EXPECT_THROW(db->execute("INSERT INTO play_events (event_id) VALUES (8)"), ExecutionError);
}

// Going from version 2 to 3 keeps every row, unlike the step from version 1.
TEST_F(CacheSchema, VersionTwoFilesMigrateWithoutDeleting) {
    makeFile(paths.content, std::string(kContentV1) + kContentV2Extra);
    makeFile(paths.user, std::string(kUserV1) + kUserV2Extra);
    auto db = openCache(paths);
    EXPECT_EQ(q(*db, "PRAGMA content.user_version"), 3);
    EXPECT_EQ(q(*db, "PRAGMA user_version"), 3);
    EXPECT_EQ(db->execute("SELECT song_id, updated_on FROM content.songs"), (Database::Rows{{"4", ""}}));
    // A label with no image rows reads back with empty images text.
    EXPECT_EQ(db->execute("SELECT label_id, label_name, updated_on, images FROM content.label_view"),
              (Database::Rows{{"2", "Label", "", ""}}));
    EXPECT_EQ(q(*db, "SELECT count(*) FROM playlists"), 1);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM locker_songs"), 1);
    // first_name and last_name are added at the end of users, after the version 1 columns.
    EXPECT_EQ(columns(*db, "users"), (std::vector<std::string>{"user_id", "refresh_token", "country_code",
                                                               "authenticated", "first_name", "last_name"}));
}

// An old content file beside a missing user file: each file is brought to version 3 on its own,
// and the new user file starts empty.
TEST_F(CacheSchema, ContentVersionOneBesideANewUserFileOpens) {
    makeFile(paths.content, kContentV1);
    auto db = openCache(paths);
    EXPECT_EQ(q(*db, "PRAGMA content.user_version"), 3);
    EXPECT_EQ(q(*db, "PRAGMA user_version"), 3);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM playlists"), 0);
}

// Version 4 and -1 are both outside the versions the procedure knows, and storage at 2 is above
// its current 1; all three files keep their version and contain only their own table.
TEST_F(CacheSchema, UnknownVersionsAreLeftAlone) {
    for (int version : {4, -1}) {
        // Each version gets its own directory, so files from the first run cannot affect the
        // second.
        TempDir d;
        CachePaths p{d.file("user.db"), d.file("content.db"), d.file("storage.db")};
        const std::string script = "PRAGMA user_version = " + std::to_string(version) + "; CREATE TABLE own (x);";
        makeFile(p.content, script);
        makeFile(p.user, script);
        makeFile(p.storage, "PRAGMA user_version = 2; CREATE TABLE own (x);");
        auto db = openCache(p);
        EXPECT_EQ(q(*db, "PRAGMA content.user_version"), version);
        EXPECT_EQ(q(*db, "PRAGMA user_version"), version);
        EXPECT_EQ(q(*db, "PRAGMA storage.user_version"), 2);
        for (const char* schema : {"main", "content", "storage"})
            EXPECT_EQ(db->execute(std::string("SELECT name FROM ") + schema + ".sqlite_master"),
                      (Database::Rows{{"own"}}))
                << schema << " " << version;
    }
}

// All three files are updated together: when one step fails, none of them keeps any change.
TEST_F(CacheSchema, FailingMigrationRollsAllThreeBack) {
    // A version 2 file that already has updated_on: the migration to 3 fails.
    makeFile(paths.content, std::string(kContentV1) + kContentV2Extra +
                                "ALTER TABLE songs ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';");
    // attachCache opens the files without running the schema procedure, so the procedure can be
    // run alone and its exception caught with the connection still usable.
    auto db = attachCache(paths);
    EXPECT_THROW(runSchemaProcedure(*db, paths), ExecutionError);
    // Content stays at version 2 with its rows and views, while storage and user stay at version 0
    // with nothing created in the user file.
    EXPECT_EQ(q(*db, "PRAGMA content.user_version"), 2);
    EXPECT_EQ(q(*db, "PRAGMA storage.user_version"), 0);
    EXPECT_EQ(q(*db, "PRAGMA user_version"), 0);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM content.artists"), 1);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM content.sqlite_master WHERE name = 'artist_view'"), 1);
    EXPECT_EQ(q(*db, "SELECT count(*) FROM sqlite_master"), 0);
}

// A file that already exists with a wider mode is narrowed to 0600; the two files created by the
// open are 0600 too.
TEST_F(CacheSchema, FilesArePrivate) {
    writeFileBytes(paths.user, "");
    chmod(paths.user.c_str(), 0644);
    ASSERT_EQ(mode(paths.user), 0644);
    auto db = openCache(paths);
    EXPECT_EQ(mode(paths.user), 0600);
    EXPECT_EQ(mode(paths.content), 0600);
    EXPECT_EQ(mode(paths.storage), 0600);
}

// Duplicate name-and-area pairs do not make the insert fail: three rows with two of them alike
// leave two rows.
TEST_F(CacheSchema, StorageFileRegisterKeepsOneRowPerNameAndArea) {
    auto db = openCache(paths);
    db->execute("INSERT INTO storage.files (file_name, is_temp, last_accessed_date, created_date) VALUES "
                "('a', 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP), ('a', 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP), "
                "('a', 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP);");
    EXPECT_EQ(q(*db, "SELECT count(*) FROM storage.files"), 2);
}

namespace {

// SQLite's file change counter (header bytes 24..27): moves with every write to the file.
std::string changeCounter(const std::string& path) { return readFileBytes(path).substr(24, 4); }

// Returns 0 if stat fails, because st starts zeroed.
off_t fileSize(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_size;
}

}  // namespace

// Reopening files that have few free pages writes nothing: the change counter of each file stays
// the same.
TEST_F(CacheSchema, CompactFilesAreNotRewrittenAtOpen) {
    openCache(paths).reset();
    const std::string before[] = {changeCounter(paths.user), changeCounter(paths.content), changeCounter(paths.storage)};
    openCache(paths).reset();
    EXPECT_EQ(changeCounter(paths.user), before[0]);
    EXPECT_EQ(changeCounter(paths.content), before[1]);
    EXPECT_EQ(changeCounter(paths.storage), before[2]);
}

// Each file gets 2000 rows of 1000 random bytes, then all but 10 are deleted, which leaves about 2
// MB of free pages. The inner block closes the connection before the sizes are taken.
TEST_F(CacheSchema, FilesWithManyFreePagesAreCompactedAtOpenKeepingTheirRows) {
    {
        auto db = openCache(paths);
        for (const char* schema : {"main", "content", "storage"}) {
            const std::string s = schema;
            db->execute("CREATE TABLE " + s + ".filler (id INTEGER PRIMARY KEY, x BLOB);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                        "INSERT INTO " + s + ".filler SELECT i, randomblob(1000) FROM n;"
                        "DELETE FROM " + s + ".filler WHERE id > 10;");
        }
    }
    const off_t grown[] = {fileSize(paths.user), fileSize(paths.content), fileSize(paths.storage)};
    auto db = openCache(paths);
    // Under a quarter of the grown size shows that the free pages were dropped, not only reused.
    EXPECT_LT(fileSize(paths.user), grown[0] / 4);
    EXPECT_LT(fileSize(paths.content), grown[1] / 4);
    EXPECT_LT(fileSize(paths.storage), grown[2] / 4);
    // Compacting keeps the 10 rows that were not deleted in each file.
    for (const char* schema : {"main", "content", "storage"})
        EXPECT_EQ(q(*db, std::string("SELECT count(*) FROM ") + schema + ".filler"), 10) << schema;
}
