/*
 * Builds the SQL that creates the cache's three schemas and brings older files up to date, all on
 * one connection where user.db is main and the other two files are attached as content and
 * storage. openCache runs attachCache, which makes each file owner-only and attaches it, then
 * runSchemaProcedure. That step reads each file's user_version inside one transaction and either
 * runs a creation script or chains the migrations that lead to version 3. After that the image
 * views are checked against their current text, and once the transaction commits, files with many
 * free pages are vacuumed. The scripts are built once and kept in function-local statics.
 */
#include "brightcrate/pl-ref/sql/Schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pl::ref::sql {

namespace {

// Image objects are built by SQLite's JSON functions, so a size or URL holding a quote or a
// backslash reads back unchanged. Each owner's rows are found through the (owner, size) index.
const char* const kArtistView =
    "CREATE VIEW content.artist_view AS SELECT artist_id, artist_name, updated_on, (SELECT CASE WHEN count(*) THEN "
    "json_group_object(size, url) END FROM artist_images AS i WHERE i.artist_id = artists.artist_id) AS images "
    "FROM artists";
const char* const kLabelView =
    "CREATE VIEW content.label_view AS SELECT label_id, label_name, updated_on, (SELECT CASE WHEN count(*) THEN "
    "json_group_object(size, url) END FROM label_images AS i WHERE i.label_id = labels.label_id) AS images "
    "FROM labels";
// Every release is listed; one without artwork has NULL album_art.
const char* const kReleaseView =
    "CREATE VIEW content.release_view AS SELECT release_id, release_title, updated_on, parental_advisory, "
    "release_date, label_id, (SELECT CASE WHEN count(*) THEN json_group_object(size, url) END FROM release_images "
    "AS i WHERE i.release_id = releases.release_id) AS album_art FROM releases";

std::string viewText(const char* create) {
    // The text SQLite stores: the CREATE statement without the schema name.
    std::string s(create);
    // Only the first occurrence is cut, and 8 is the length of "content.". For example, "CREATE
    // VIEW content.label_view AS ..." becomes "CREATE VIEW label_view AS ...", the form
    // mendImageViews compares with sqlite_master.sql.
    auto at = s.find("content.");
    if (at != std::string::npos) s.erase(at, 8);
    return s;
}

std::string buildContentScript() {
    // Every statement carries the content. prefix because the script runs on the connection where
    // user.db is main, and each view comes right after the table it reads. An image row whose
    // owner and size are already present replaces the old one (ON CONFLICT REPLACE), while a
    // repeated song territory or song-artist pair is dropped (IGNORE).
    std::string s =
        "PRAGMA content.foreign_keys = ON;\n"
        "PRAGMA content.user_version = 3;\n"
        "PRAGMA content.encoding = \"UTF-8\";\n"
        "CREATE TABLE content.tags (tag_id INTEGER NOT NULL PRIMARY KEY, tag_name VARCHAR(127) NOT NULL, "
        "user_id INTEGER NULL);\n"
        "CREATE TABLE content.artists (artist_id INTEGER NOT NULL PRIMARY KEY, artist_name VARCHAR(127) NOT NULL, "
        "updated_on VARCHAR(30) NOT NULL DEFAULT '');\n"
        "CREATE INDEX content.artists_artist_name_idx ON artists (artist_name);\n"
        "CREATE TABLE content.artist_images (artist_id INTEGER NOT NULL REFERENCES artists(artist_id) ON DELETE "
        "CASCADE, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (artist_id, size) ON CONFLICT "
        "REPLACE);\n";
    s += std::string(kArtistView) + ";\n";
    s += "CREATE TABLE content.labels (label_id INTEGER NOT NULL PRIMARY KEY, label_name VARCHAR(127) NOT NULL, "
         "updated_on VARCHAR(30) NOT NULL DEFAULT '');\n"
         "CREATE INDEX content.labels_label_name_idx ON labels (label_name);\n"
         "CREATE TABLE content.label_images (label_id INTEGER NOT NULL REFERENCES labels(label_id) ON DELETE "
         "CASCADE, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (label_id, size) ON CONFLICT "
         "REPLACE);\n";
    s += std::string(kLabelView) + ";\n";
    s += "CREATE TABLE content.releases (release_id INTEGER NOT NULL PRIMARY KEY, release_title VARCHAR(127) NOT "
         "NULL, updated_on VARCHAR(30) NOT NULL DEFAULT '', parental_advisory BOOLEAN, release_date DATE, label_id "
         "INTEGER REFERENCES labels(label_id) ON DELETE CASCADE);\n"
         "CREATE INDEX content.releases_release_title_idx ON releases (release_title);\n"
         "CREATE TABLE content.release_images (release_id INTEGER NOT NULL REFERENCES releases(release_id) ON "
         "DELETE CASCADE, size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (release_id, size) ON "
         "CONFLICT REPLACE);\n";
    s += std::string(kReleaseView) + ";\n";
    s += "CREATE TABLE content.songs (song_id INTEGER NOT NULL PRIMARY KEY, song_title VARCHAR(127) NOT NULL, "
         "updated_on VARCHAR(30) NOT NULL DEFAULT '', duration INTEGER, track INTEGER, disk INTEGER, bpm REAL, "
         "song_key VARCHAR(10), parental_advisory BOOLEAN, release_id INTEGER REFERENCES releases(release_id) ON "
         "DELETE CASCADE, label_id INTEGER REFERENCES labels(label_id) ON DELETE CASCADE);\n"
         "CREATE INDEX content.songs_song_title_idx ON songs (song_title);\n"
         "CREATE TABLE content.song_territories (song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE "
         "CASCADE, territory CHAR(2) NOT NULL, UNIQUE (song_id, territory) ON CONFLICT IGNORE);\n"
         "CREATE TABLE content.song_artists (song_id INTEGER NOT NULL REFERENCES songs(song_id) ON DELETE CASCADE, "
         "artist_id INTEGER NOT NULL REFERENCES artists(artist_id) ON DELETE CASCADE, UNIQUE (song_id, artist_id) "
         "ON CONFLICT IGNORE);\n"
         "CREATE VIEW content.song_artist_view AS SELECT song_id, artist_id, artist_name, images FROM song_artists "
         "JOIN artist_view USING (artist_id);\n";
    return s;
}

// Shared by the creation script and userMigrationTo2, so a rebuilt play_events has exactly the
// columns of a newly created one. The text opens with a space and the parenthesis so it can follow
// a table name directly.
const char* const kPlayEventsColumns =
    " (event_id INTEGER NOT NULL PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE "
    "CASCADE, song_id INTEGER NOT NULL, play_guid CHAR(37) NOT NULL, play_source VARCHAR(31) NOT NULL, play_action "
    "VARCHAR(31) NOT NULL, play_from INTEGER NOT NULL, play_to INTEGER NOT NULL, play_when INTEGER NOT NULL)";

// For example, "artist" gives user_artists(artist_id, user_id) with artist_id alone unique, so
// saving an item already held replaces its row, and an item sits in at most one row.
std::string userPairTable(const char* item) {
    return std::string("CREATE TABLE user_") + item + "s (" + item + "_id INTEGER NOT NULL, user_id INTEGER NOT NULL "
           "REFERENCES users(user_id) ON DELETE CASCADE, UNIQUE (" + item + "_id) ON CONFLICT REPLACE);\n";
}

// Used by both the creation script and userMigrationTo3, so an upgraded file gets the same four
// tables a new one does.
std::string userPairTables() {
    return userPairTable("artist") + userPairTable("label") + userPairTable("release") + userPairTable("song");
}

// Unlike the other two scripts it names no schema, so every table lands in main, the user.db file.
std::string buildUserScript() {
    return std::string(
               "PRAGMA foreign_keys = ON;\n"
               "PRAGMA user_version = 3;\n"
               "PRAGMA encoding = \"UTF-8\";\n"
               "CREATE TABLE users (user_id INTEGER NOT NULL PRIMARY KEY, refresh_token VARCHAR(700) NOT NULL UNIQUE, "
               "first_name VARCHAR(100), last_name VARCHAR(100), country_code CHAR(2), authenticated VARCHAR(5));\n"
               "CREATE TABLE playlists (playlist_id INTEGER NOT NULL PRIMARY KEY, playlist_name VARCHAR(127) NOT "
               "NULL, last_updated_date DATETIME, created_date DATETIME);\n"
               "CREATE TABLE playlist_songs (playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id) ON "
               "DELETE CASCADE, song_id INTEGER NOT NULL, rank INTEGER NOT NULL, UNIQUE (playlist_id, song_id) ON "
               "CONFLICT IGNORE);\n"
               "CREATE TABLE user_playlists (playlist_id INTEGER NOT NULL REFERENCES playlists(playlist_id) ON "
               "DELETE CASCADE, user_id INTEGER NOT NULL REFERENCES users(user_id) ON DELETE CASCADE, rank INTEGER "
               "NOT NULL, UNIQUE (playlist_id) ON CONFLICT REPLACE);\n") +
           userPairTables() + "CREATE TABLE play_events" + kPlayEventsColumns + ";\n" +
           "CREATE TABLE locker_songs (song_id INTEGER NOT NULL, user_id INTEGER NOT NULL REFERENCES users(user_id) "
           "ON DELETE CASCADE, UNIQUE (song_id, user_id) ON CONFLICT IGNORE);\n";
}

// The schema is pasted into the text, so each schema gets its own cached statement. count(*)
// always yields one row, so step returns true and the count decides. The lease is dropped on
// return, which resets the statement for its next use.
bool tableExists(Database& db, const char* schema, const char* name) {
    auto st = db.prepare(std::string("SELECT count(*) FROM ") + schema +
                         ".sqlite_master WHERE type = 'table' AND name = ?");
    st->bind(1, name);
    bool found = st->step() && st->fetch<int64_t>(0) > 0;
    return found;
}

// Takes content from version 1 to 2: adds label images and four song columns, then empties songs
// and labels. The artist_view and label_view made here do not last, because runSchemaProcedure
// always follows this with contentMigrationTo3, which drops and recreates all three views.
void contentMigrationTo2(Database& db) {
    db.execute(
        "CREATE TABLE content.label_images (label_id INTEGER NOT NULL REFERENCES labels(label_id) ON DELETE CASCADE, "
        "size VARCHAR(31) NOT NULL, url VARCHAR(127) NOT NULL, UNIQUE (label_id, size) ON CONFLICT REPLACE);\n"
        "CREATE VIEW content.label_view AS SELECT label_id, label_name, images FROM labels LEFT JOIN (SELECT "
        "label_id, json_group_object(size, url) AS images FROM label_images GROUP BY label_id) USING (label_id);\n"
        "DROP VIEW IF EXISTS content.artist_view;\n"
        "CREATE VIEW content.artist_view AS SELECT artist_id, artist_name, images FROM artists LEFT JOIN (SELECT "
        "artist_id, json_group_object(size, url) AS images FROM artist_images GROUP BY artist_id) USING "
        "(artist_id);\n"
        "ALTER TABLE content.songs ADD COLUMN disk INTEGER;\n"
        "ALTER TABLE content.songs ADD COLUMN bpm REAL;\n"
        "ALTER TABLE content.songs ADD COLUMN song_key VARCHAR(10);\n"
        "ALTER TABLE content.songs ADD COLUMN label_id INTEGER REFERENCES labels(label_id) ON DELETE CASCADE;\n"
        "DELETE FROM content.songs;\n"
        "DELETE FROM content.labels;\n");
    // A user.db made in this same run has no user tables yet; they start empty anyway.
    if (tableExists(db, "main", "playlists")) db.execute("DELETE FROM playlists;");
    // locker_songs holds song_ids with no foreign key into content.songs, so its rows are cleared
    // by hand along with the songs they name.
    if (tableExists(db, "main", "locker_songs")) db.execute("DELETE FROM locker_songs;");
    // The version is written last and inside the caller's transaction, so a failure in any step
    // above leaves the file at version 1 after the rollback.
    db.execute("PRAGMA content.user_version = 2;");
}

// Adds updated_on to the four content tables, with '' for rows already there, and swaps in the
// current views, which read that column. Each view is dropped first because CREATE VIEW fails on a
// name that already exists.
void contentMigrationTo3(Database& db) {
    db.execute(
        "ALTER TABLE content.artists ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';\n"
        "ALTER TABLE content.labels ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';\n"
        "ALTER TABLE content.releases ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';\n"
        "ALTER TABLE content.songs ADD COLUMN updated_on VARCHAR(30) NOT NULL DEFAULT '';\n"
        "DROP VIEW IF EXISTS content.artist_view;\n"
        "DROP VIEW IF EXISTS content.label_view;\n"
        "DROP VIEW IF EXISTS content.release_view;\n" +
        std::string(kArtistView) + ";\n" + kLabelView + ";\n" + kReleaseView + ";\n" +
        "PRAGMA content.user_version = 3;\n");
}

// Files written by older builds hold image views that paste texts together; they are
// replaced by the current ones whenever the stored text differs.
void mendImageViews(Database& db) {
    // Each pair is a view name and its current CREATE text.
    const char* views[][2] = {{"artist_view", kArtistView}, {"label_view", kLabelView}, {"release_view", kReleaseView}};
    for (auto& v : views) {
        // The same cached statement serves every name. A missing view returns no row, so stored
        // stays empty; that never equals a view's text, so the view gets created.
        auto st = db.prepare("SELECT sql FROM content.sqlite_master WHERE type = 'view' AND name = ?");
        st->bind(1, v[0]);
        std::string stored = st->step() ? st->fetch<std::string>(0) : std::string();
        // Releasing the lease resets the read on sqlite_master before the schema is changed below.
        st.reset();
        // For example, an artist_view stored with the LEFT JOIN text of contentMigrationTo2
        // differs from viewText(kArtistView) and is rebuilt. A matching view is left alone, so
        // most opens cost just three reads here.
        if (stored != viewText(v[1])) db.execute("DROP VIEW IF EXISTS content." + std::string(v[0]) + ";\n" + v[1] + ";");
    }
}

// Rebuilds play_events under the current columns by copy, drop and rename, since SQLite's ALTER
// TABLE cannot change existing column definitions. SELECT * copies by position, so the old table
// must have the same nine columns in the same order.
void userMigrationTo2(Database& db) {
    db.execute("PRAGMA user_version = 2;");
    db.execute(std::string("CREATE TABLE new_play_events") + kPlayEventsColumns + ";");
    db.execute("INSERT INTO new_play_events SELECT * FROM play_events;");
    db.execute("DROP TABLE play_events;");
    db.execute("ALTER TABLE new_play_events RENAME TO play_events;");
}

// Adds the two name columns to users and the four user_* tables, then records version 3.
void userMigrationTo3(Database& db) {
    db.execute("ALTER TABLE users ADD COLUMN first_name VARCHAR(100);\n"
               "ALTER TABLE users ADD COLUMN last_name VARCHAR(100);\n" +
               userPairTables() + "PRAGMA user_version = 3;\n");
}

// The path is bound as a parameter, so quotes in it need no escaping. The statement is built
// outside the cache and finalized on return; one step runs the ATTACH.
void attach(Database& db, const char* sql, const std::string& path) {
    PreparedStatement st(db, sql);
    st.bind(1, path);
    st.step();
}

// Opens a separate connection on the file itself, which closes when db is destroyed at the end of
// this call.
void vacuumFile(const std::string& path) {
    Database db(path);
    db.execute("VACUUM");
}

// A file is compacted when a quarter or more of its pages are free: rewriting a file that
// has nothing to give back costs a full copy and a disk flush at every open.
bool worthCompacting(Database& db, const std::string& schema) {
    // For example, 100 pages with 25 free gives 100 >= 100 and compacts, while 24 free gives 96
    // and does not. Widening to int64_t keeps free*4 from overflowing, and a file with no free
    // page is never compacted.
    const int pages = db.queryInt("PRAGMA " + schema + ".page_count");
    const int free = db.queryInt("PRAGMA " + schema + ".freelist_count");
    return free > 0 && int64_t(free) * 4 >= int64_t(pages);
}

}  // namespace

// Built on the first call and kept for the life of the process; C++ runs that first initialization
// once even with concurrent callers.
const std::string& contentCreationScript() {
    static const std::string s = buildContentScript();
    return s;
}

// runSchemaProcedure runs this only when storage's user_version is 0. Registering the same
// file_name and is_temp again replaces the row, which gets a new file_id because AUTOINCREMENT
// never reuses ids.
const std::string& storageCreationScript() {
    static const std::string s =
        "PRAGMA storage.foreign_keys = ON;\n"
        "PRAGMA storage.user_version = 1;\n"
        "PRAGMA storage.encoding = \"UTF-8\";\n"
        "CREATE TABLE storage.files (file_id INTEGER PRIMARY KEY AUTOINCREMENT, file_name VARCHAR(255) NOT NULL, "
        "is_temp BOOLEAN NOT NULL, last_accessed_date DATETIME NOT NULL DEFAULT NOW, created_date DATETIME NOT NULL "
        "DEFAULT NOW, UNIQUE (file_name, is_temp) ON CONFLICT REPLACE);\n";
    return s;
}

const std::string& userCreationScript() {
    static const std::string s = buildUserScript();
    return s;
}

// O_CREAT without O_TRUNC keeps an existing file's data. The 0600 given to open applies only to a
// new file, so an existing one is checked with fstat below.
void makePrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        PL_THROW(SQLError, errno, "Failed to open '" + path + "': " + std::strerror(errno) + ".",
                 "pl::ref::sql::makePrivateFile");
    struct stat st {};
    // 07777 covers the permission, setuid, setgid and sticky bits. For example, a file at 0644
    // differs and is set to 0600, while one already at 0600 is left untouched.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
    ::close(fd);
}

// The files are prepared before any SQLite open, so SQLite never creates one with the default
// mode. main must be open before the two ATTACHes, which run on its connection.
std::unique_ptr<Database> attachCache(const CachePaths& paths) {
    makePrivateFile(paths.user);
    makePrivateFile(paths.content);
    makePrivateFile(paths.storage);
    auto db = std::make_unique<Database>(paths.user);
    attach(*db, "ATTACH DATABASE ? AS content", paths.content);
    attach(*db, "ATTACH DATABASE ? AS storage", paths.storage);
    // Statement journals in memory: a batch of saves, one savepoint each, would otherwise
    // write every page it touches to a temporary file once more. (The large content file is
    // compacted on a connection of its own, not through this one's memory.)
    db->execute("PRAGMA temp_store = MEMORY;");
    return db;
}

// Expects the content and storage names attached, since every query here uses them. For example,
// content at 1 runs both migrations in order and ends at 3, at 2 only the last runs, and at 3 none
// does; a version above kContentVersion or below 0 is left as it is.
void runSchemaProcedure(Database& db, const CachePaths& paths) {
    {
        // The block ends the transaction before the VACUUMs, which SQLite refuses inside an open
        // one. If any step throws, the Transaction destructor rolls everything back, so no file is
        // left half migrated.
        Transaction transaction(db);
        transaction.begin();
        const int content = db.queryInt("PRAGMA content.user_version");
        if (content == 0) {
            db.execute(contentCreationScript());
        } else if (content == 1) {
            contentMigrationTo2(db);
            contentMigrationTo3(db);
        } else if (content == 2) {
            contentMigrationTo3(db);
        }
        // content still holds the version read before migration, so the views are checked after
        // creation and after every migration, as well as on files already at 3.
        if (content >= 0 && content <= kContentVersion) mendImageViews(db);
        if (db.queryInt("PRAGMA storage.user_version") == 0) db.execute(storageCreationScript());
        const int user = db.queryInt("PRAGMA user_version");
        if (user == 0) {
            db.execute(userCreationScript());
        } else if (user == 1) {
            userMigrationTo2(db);
            userMigrationTo3(db);
        } else if (user == 2) {
            userMigrationTo3(db);
        }
        transaction.commit();
    }
    // main is vacuumed through this connection; the attached files go through vacuumFile.
    if (worthCompacting(db, "main")) db.execute("VACUUM");
    if (worthCompacting(db, "content")) vacuumFile(paths.content);
    if (worthCompacting(db, "storage")) vacuumFile(paths.storage);
}

std::unique_ptr<Database> openCache(const CachePaths& paths) {
    auto db = attachCache(paths);
    runSchemaProcedure(*db, paths);
    return db;
}

}  // namespace pl::ref::sql
