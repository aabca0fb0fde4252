/*
 * Maps each content type's JSON object to rows of the cache databases and back, with one
 * QueryCollection per type, each working on a shared Database connection. Single-id collections
 * (artist, label, release, song, tag, user, playlist, play event) read one row, often from a view,
 * and build an object. Their full forms nest other collections' partial fetches: a release embeds
 * its label and songs, and a song embeds its release, label, artists and territories. Saves write
 * the object's own rows and those of its nested objects inside a Transaction. Find and search
 * first collect the matching ids, then fetch each one. Pair collections store two or three integer
 * ids per row and read them back as flat objects.
 */
#include "brightcrate/pl-ref/sql/QueryCollections.h"

#include <algorithm>
#include <cstdint>

namespace pl::ref::sql {

namespace {

using Value = JSONNode::Value;
// The file name given to every error raised through notFound and unsupported, in place of the
// compiler's file name.
const char* const kQueriesFile = "pl-ref/sql/queries";

// Throws NotFoundError with the caller's code, message and function. fetchAll catches exactly this
// type, so a missing row raised this way is skipped there and not propagated.
[[noreturn]] void notFound(int code, std::string message, int line, const char* function) {
    throw pl::storage::NotFoundError(code, std::move(message), kQueriesFile, line, function);
}

// Raised by the pair collections for operations they do not offer, such as search or fetch by id.
[[noreturn]] void unsupported(int code, const char* message, int line, const char* function) {
    throw SQLError(code, message, kQueriesFile, line, function);
}

// Column names are spliced into the SQL text rather than bound, so only names in the collection's
// own list pass. An unknown name throws SQLError code 9 before any statement is prepared, with the
// name cut to 64 characters in the message.
void checkColumn(const std::vector<std::string>& columns, const std::string& column, const std::string& table,
                 const char* function) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end())
        throw SQLError(9, "Unknown column '" + column.substr(0, 64) + "' for " + table + ".", __FILE__, __LINE__,
                       function);
}

// An image object read from a view column (NULL: no images).
Value images(const std::string& text) {
    // An empty text, which is how a NULL image column arrives, gives an empty object without being
    // parsed.
    if (text.empty()) return Value::object();
    return std::move(JSONWorker::parse(text).raw());
}

// Wraps a value as an unnamed JSONNode, the shape every fetch and find returns.
JSONNode node(Value v) { return JSONNode(std::string(), std::move(v)); }

// Saves each (size, url) member of object[key] with the given statement.
void saveImages(Database& db, const char* sql, int64_t id, const JSONNode& object, const char* key) {
    // object[key] must be a JSON object that maps a size to a URL. Any other type throws
    // ShapeError before a row is written.
    JSONNode imgs = object.at(key);
    if (imgs.type() != JSON_NODE) throw pl::json::ShapeError(1, std::string("'") + key + "' is not an object.", __FILE__,
                                                              __LINE__, "pl::ref::sql::saveImages");
    // Rows are only added or replaced, never deleted, so sizes missing from the new object keep
    // their stored URLs. A non-string URL throws after the earlier members' rows have already been
    // written.
    for (auto it = imgs.raw().begin(); it != imgs.raw().end(); ++it) {
        if (!it.value().is_string())
            throw pl::json::ShapeError(1, "An image URL is not a string.", __FILE__, __LINE__, "pl::ref::sql::saveImages");
        auto st = db.prepare(sql);
        st->bind(1, id);
        st->bind(2, it.key());
        st->bind(3, it.value().get_ref<const std::string&>());
        st->step();
    }
}

// An artist's rows (the artist, its images), inside the caller's transaction; its id.
int64_t saveArtistRows(Database& db, const JSONNode& object) {
    // Opens no transaction of its own, so a song's artists are written inside the song's
    // transaction. The returned id is what SongQueryCollection::save links to the song.
    const int64_t id = object.getInt("artist_id");
    {
        auto st = db.prepare("REPLACE INTO content.artists ( artist_id, artist_name, updated_on ) VALUES ( ?, ?, ? )");
        st->bind(1, id);
        st->bind(2, object.getString("artist_name"));
        st->bind(3, object.getString("updated_on"));
        st->step();
    }
    saveImages(db, "REPLACE INTO content.artist_images ( artist_id, size, url ) VALUES ( ?, ?, ? )", id, object,
               "images");
    return id;
}

// Binds the ids in order to parameters 1..n and steps once. Used for the single-statement deletes.
void run(Database& db, const char* sql, std::initializer_list<int64_t> ids) {
    auto st = db.prepare(sql);
    int i = 1;
    for (int64_t id : ids) st->bind(i++, id);
    st->step();
}

// A non-null <text> binds the string to parameter 1; otherwise <value> is bound. Every row's first
// column is read before the function returns, so the statement is finished before any caller
// fetches.
std::vector<int64_t> collectIds(Database& db, const std::string& sql, const std::string* text, int64_t value) {
    std::vector<int64_t> ids;
    auto st = db.prepare(sql);
    if (text) st->bind(1, *text);
    else st->bind(1, value);
    while (st->step()) ids.push_back(st->fetch<int64_t>(0));
    return ids;
}

}  // namespace

// ---- single id ----

SingleIdQueryCollection::SingleIdQueryCollection(Database& database, std::string idColumn, std::string table,
                                                 std::vector<std::string> columns)
    : QueryCollection(database), idColumn_(std::move(idColumn)), table_(std::move(table)), columns_(std::move(columns)) {}

// Fetches the ids in order. An id whose row is missing is skipped, while any other error
// propagates. For example, ids {4, 7, 9} with no row for 7 give two objects, for 4 and 9.
std::vector<JSONNode> SingleIdQueryCollection::fetchAll(std::vector<int64_t> ids, bool partial) {
    std::vector<JSONNode> out;
    out.reserve(ids.size());
    for (int64_t id : ids) {
        try {
            out.push_back(fetch(id, partial));
        } catch (const pl::storage::NotFoundError&) {
        }
    }
    return out;
}

std::vector<JSONNode> SingleIdQueryCollection::search(const std::string& column, const std::string& pattern,
                                                      bool partial) {
    // The pattern is bound to LIKE unchanged, so its % and _ wildcards are the caller's to supply.
    checkColumn(columns_, column, table_, "pl::ref::sql::SingleIdQueryCollection::search");
    // Ids first: every fetch below may run nested reads on the same connection.
    return fetchAll(collectIds(database_, "SELECT " + idColumn_ + " FROM " + table_ + " WHERE " + column + " LIKE ?",
                               &pattern, 0),
                    partial);
}

// The default form runs the whole find and then truncates. For example, 30 matches with a limit of
// 10 fetch all 30 objects and return the first 10. The pair collections override this with an SQL
// LIMIT.
std::vector<JSONNode> QueryCollection::findFirst(const std::string& column, int64_t value, size_t limit) {
    std::vector<JSONNode> found = find(column, value, false);
    if (found.size() > limit) found.resize(limit);
    return found;
}

// Equality on a checked column. <partial> is passed through to each fetch, which some types
// ignore.
std::vector<JSONNode> SingleIdQueryCollection::find(const std::string& column, int64_t value, bool partial) {
    checkColumn(columns_, column, table_, "pl::ref::sql::SingleIdQueryCollection::find");
    return fetchAll(
        collectIds(database_, "SELECT " + idColumn_ + " FROM " + table_ + " WHERE " + column + " = ?", nullptr, value),
        partial);
}

void SingleIdQueryCollection::remove(const JSONNode& object) {
    // A genre is a tag under other key names, as when it was saved.
    if (idColumn_ == "tag_id" && !object.contains("tag_id")) return removeById(object.getInt("genre_id"));
    // Every other type takes its id from the member named like its id column.
    removeById(object.getInt(idColumn_));
}

// ---- artist and label ----

ArtistQueryCollection::ArtistQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "artist_id", "content.artists", {"artist_id", "artist_name", "updated_on"}) {}

// Partial and full are the same for an artist. The images column of artist_view holds JSON text,
// turned into an object by images().
JSONNode ArtistQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    {
        auto st = database_.prepare(
            "SELECT artist_id, artist_name, updated_on, images  FROM content.artist_view WHERE artist_id = ?");
        st->bind(1, id);
        // Error code 1. SongQueryCollection::fetch raises the same error when a song links to a
        // missing artist.
        if (!st->step()) notFound(1, "No artist found with given id.", 83, "pl::ref::sql::ArtistQueryCollection::fetch");
        o["artist_id"] = st->fetch<int64_t>(0);
        o["artist_name"] = st->fetch<std::string>(1);
        o["updated_on"] = st->fetch<std::string>(2);
        o["images"] = images(st->fetch<std::string>(3));
    }
    return node(std::move(o));
}

void ArtistQueryCollection::save(const JSONNode& object) {
    // Wraps saveArtistRows in its own transaction so the artist row and its images are written
    // together.
    Transaction t(database_);
    t.begin();
    saveArtistRows(database_, object);
    t.commit();
}

// Deletes only the artists row. Images and song links are left to whatever the schema does.
void ArtistQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM content.artists WHERE artist_id = ?", {id}); }

LabelQueryCollection::LabelQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "label_id", "content.labels", {"label_id", "label_name", "updated_on"}) {}

// Same shape as the artist read, from label_view; here the message for a missing row carries the
// id.
JSONNode LabelQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    {
        auto st = database_.prepare("SELECT label_id, label_name, updated_on, images FROM content.label_view WHERE label_id = ?");
        st->bind(1, id);
        if (!st->step())
            notFound(2, "No label found with id '" + std::to_string(id) + "'.", 122,
                     "pl::ref::sql::LabelQueryCollection::fetch");
        o["label_id"] = st->fetch<int64_t>(0);
        o["label_name"] = st->fetch<std::string>(1);
        o["updated_on"] = st->fetch<std::string>(2);
        o["images"] = images(st->fetch<std::string>(3));
    }
    return node(std::move(o));
}

void LabelQueryCollection::save(const JSONNode& object) {
    // The label row and the members of "images" are written in one transaction.
    const int64_t id = object.getInt("label_id");
    Transaction t(database_);
    t.begin();
    {
        auto st = database_.prepare("REPLACE INTO content.labels ( label_id, label_name, updated_on ) VALUES ( ?, ?, ? )");
        st->bind(1, id);
        st->bind(2, object.getString("label_name"));
        st->bind(3, object.getString("updated_on"));
        st->step();
    }
    saveImages(database_, "REPLACE INTO content.label_images ( label_id, size, url ) VALUES ( ?, ?, ? )", id, object,
               "images");
    t.commit();
}

void LabelQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM content.labels WHERE label_id = ?", {id}); }

// ---- release ----

ReleaseQueryCollection::ReleaseQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "release_id", "content.releases",
                              {"release_id", "release_title", "updated_on", "parental_advisory", "release_date",
                               "label_id"}) {}

// The partial form holds only the release's own columns and album art. The full form adds the
// label and every song whose release_id is this id.
JSONNode ReleaseQueryCollection::fetch(int64_t id, bool partial) {
    Value o = Value::object();
    int64_t labelId = 0;
    {
        auto st = database_.prepare(
            "SELECT release_id, release_title, updated_on, parental_advisory,       release_date, label_id, album_art  "
            "FROM content.release_view WHERE release_id = ?");
        st->bind(1, id);
        if (!st->step()) notFound(6, "No release found with given id.", 416, "pl::ref::sql::ReleaseQueryCollection::fetch");
        o["release_id"] = st->fetch<int64_t>(0);
        o["release_title"] = st->fetch<std::string>(1);
        o["updated_on"] = st->fetch<std::string>(2);
        // parental_advisory is read as a bool; label_id is kept aside for the full form rather
        // than put into the object.
        o["parental_advisory"] = st->fetch<bool>(3);
        o["release_date"] = st->fetch<std::string>(4);
        labelId = st->fetch<int64_t>(5);
        o["album_art"] = images(st->fetch<std::string>(6));
    }
    if (!partial) {
        // A release whose label row is missing fails as a whole with the label's NotFoundError.
        o["label"] = std::move(LabelQueryCollection(database_).fetch(labelId, true).raw());
        Value songs = Value::array();
        // Each song is fetched in its full shape (SongQueryCollection ignores partial), including
        // its release's partial form. A release of 12 songs therefore costs 12 song fetches, each
        // with its own release read.
        for (auto& s : SongQueryCollection(database_).find("release_id", id, true)) songs.push_back(std::move(s.raw()));
        o["songs"] = std::move(songs);
    }
    return node(std::move(o));
}

void ReleaseQueryCollection::save(const JSONNode& object) {
    const int64_t id = object.getInt("release_id");
    Transaction t(database_);
    t.begin();
    // The presence of "label" chooses the form. Without it, parental_advisory and label_id are
    // neither read from the object nor changed.
    if (!object.contains("label")) {
        // Short form: only the named columns change; a stored label id and flag stay.
        auto st = database_.prepare(
            "INSERT INTO content.releases ( release_id, release_title, updated_on, release_date ) VALUES ( ?, ?, ?, ? ) "
            "ON CONFLICT ( release_id ) DO UPDATE SET release_title = excluded.release_title, "
            "updated_on = excluded.updated_on, release_date = excluded.release_date");
        st->bind(1, id);
        st->bind(2, object.getString("release_title"));
        st->bind(3, object.getString("updated_on"));
        st->bind(4, object.getString("release_date"));
        st->step();
    } else {
        JSONNode label = object.at("label");
        // The label is saved before the release row, so the label id written below comes from the
        // same object.
        LabelQueryCollection(database_).save(label);
        {
            auto st = database_.prepare(
                "REPLACE INTO content.releases (   release_id, release_title, updated_on, parental_advisory, "
                "release_date, label_id) VALUES ( ?, ?, ?, ?, ?, ? )");
            st->bind(1, id);
            st->bind(2, object.getString("release_title"));
            st->bind(3, object.getString("updated_on"));
            st->bind(4, object.getBool("parental_advisory"));
            st->bind(5, object.getString("release_date"));
            st->bind(6, label.getInt("label_id"));
            st->step();
        }
        // Songs are saved after the release row. Each song's save also saves that song's own
        // "release" member, which can rewrite the columns just written.
        if (object.contains("songs")) {
            SongQueryCollection songs(database_);
            for (auto& s : object.at("songs").children()) songs.save(s);
        }
    }
    // Both forms write the images under "album_art"; as with the label, stored sizes not named
    // here keep their URLs.
    saveImages(database_, "REPLACE INTO content.release_images ( release_id, size, url ) VALUES ( ?, ?, ? )", id, object,
               "album_art");
    t.commit();
}

void ReleaseQueryCollection::removeById(int64_t id) {
    run(database_, "DELETE FROM content.releases WHERE release_id = ?", {id});
}

// ---- song ----

SongQueryCollection::SongQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "song_id", "content.songs",
                              {"song_id", "song_title", "updated_on", "duration", "track", "disk", "bpm", "song_key",
                               "parental_advisory", "release_id", "label_id"}) {}

// One object shape whatever <partial> is.
JSONNode SongQueryCollection::fetch(int64_t id, bool) {
    // Its five reads see one state of the cache and take its lock once.
    Transaction read(database_);
    read.begin();
    Value o = Value::object();
    int64_t releaseId = 0, labelId = 0;
    {
        auto st = database_.prepare(
            "SELECT song_id, song_title, updated_on, duration, track, disk, bpm, song_key,       parental_advisory, "
            "release_id, label_id  FROM content.songs WHERE song_id = ?");
        st->bind(1, id);
        // Error code 7 when the songs table has no row for the id.
        if (!st->step()) notFound(7, "No song found with given id.", 515, "pl::ref::sql::SongQueryCollection::fetch");
        o["song_id"] = st->fetch<int64_t>(0);
        o["song_title"] = st->fetch<std::string>(1);
        o["updated_on"] = st->fetch<std::string>(2);
        o["duration"] = st->fetch<int64_t>(3);
        o["track"] = st->fetch<int64_t>(4);
        o["disk"] = st->fetch<int64_t>(5);
        o["bpm"] = st->fetch<double>(6);
        o["song_key"] = st->fetch<std::string>(7);
        o["parental_advisory"] = st->fetch<bool>(8);
        releaseId = st->fetch<int64_t>(9);
        labelId = st->fetch<int64_t>(10);
    }
    // The release is fetched in its partial form. A full release would fetch its songs, and each
    // of those would fetch its release again.
    o["release"] = std::move(ReleaseQueryCollection(database_).fetch(releaseId, true).raw());
    o["label"] = std::move(LabelQueryCollection(database_).fetch(labelId, true).raw());
    // The song's artists in one query: a song of many artists costs one statement, not one
    // each. An artist link without its artist fails the song, as a read of that artist would.
    Value artists = Value::array();
    {
        auto st = database_.prepare(
            "SELECT l.artist_id, a.artist_id, a.artist_name, a.updated_on, a.images FROM content.song_artists AS l "
            "LEFT JOIN content.artist_view AS a ON a.artist_id = l.artist_id WHERE l.song_id = ?");
        st->bind(1, id);
        while (st->step()) {
            if (st->isNull(1)) notFound(1, "No artist found with given id.", 83, "pl::ref::sql::ArtistQueryCollection::fetch");
            Value a = Value::object();
            a["artist_id"] = st->fetch<int64_t>(1);
            a["artist_name"] = st->fetch<std::string>(2);
            a["updated_on"] = st->fetch<std::string>(3);
            a["images"] = images(st->fetch<std::string>(4));
            artists.push_back(std::move(a));
        }
    }
    o["artists"] = std::move(artists);
    // Territories are returned as plain strings in the order the query yields them, with no ORDER
    // BY.
    Value territories = Value::array();
    {
        auto st = database_.prepare("SELECT territory FROM content.song_territories WHERE song_id = ?");
        st->bind(1, id);
        while (st->step()) territories.push_back(st->fetch<std::string>(0));
    }
    o["territories"] = std::move(territories);
    // Ends the read transaction opened at the start, so all five reads came from one state of the
    // cache.
    read.commit();
    return node(std::move(o));
}

void SongQueryCollection::save(const JSONNode& object) {
    // The object must carry "release" and "label" members, whose ids are written into the song
    // row.
    const int64_t id = object.getInt("song_id");
    Transaction t(database_);
    t.begin();
    JSONNode release = object.at("release");
    JSONNode label = object.at("label");
    {
        // The song row is written before its label and release, and takes their ids from the
        // nested objects.
        auto st = database_.prepare(
            "REPLACE INTO content.songs (   song_id, song_title, updated_on, duration, track, disk, bpm,   song_key, "
            "parental_advisory, release_id, label_id) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )");
        st->bind(1, id);
        st->bind(2, object.getString("song_title"));
        st->bind(3, object.getString("updated_on"));
        st->bind(4, object.getInt("duration"));
        st->bind(5, object.getInt("track"));
        st->bind(6, object.getInt("disk"));
        st->bind(7, object.getFloat("bpm"));
        st->bind(8, object.getString("song_key"));
        st->bind(9, object.getBool("parental_advisory"));
        st->bind(10, release.getInt("release_id"));
        st->bind(11, label.getInt("label_id"));
        st->step();
    }
    // The label is saved first, then the release. A release in full form saves its own "label"
    // member again.
    LabelQueryCollection(database_).save(label);
    ReleaseQueryCollection(database_).save(release);
    // The artists' rows inside the song's own transaction, each statement prepared once: a
    // song of many artists costs two statements an artist.
    {
        auto link = database_.prepare("REPLACE INTO content.song_artists ( song_id, artist_id ) VALUES ( ?, ? )");
        // Links are only added or replaced, so an artist no longer listed keeps its link to the
        // song.
        for (auto& a : object.at("artists").children()) {
            const int64_t artistId = saveArtistRows(database_, a);
            link->bind(1, id);
            link->bind(2, artistId);
            link->step();
        }
    }
    // Without a "territories" member the stored territories stay. With one, those listed are
    // added, and others already stored are not removed.
    if (object.contains("territories")) {
        auto st = database_.prepare("REPLACE INTO content.song_territories ( song_id, territory ) VALUES ( ?, ? )");
        for (auto& territory : object.at("territories").children()) {
            st->bind(1, id);
            st->bind(2, territory.as_string());
            st->step();
        }
    }
    t.commit();
}

void SongQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM content.songs WHERE song_id = ?", {id}); }

// ---- tag ----

TagQueryCollection::TagQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "tag_id", "content.tags", {"tag_id", "tag_name", "user_id"}) {}

// The id and name are also given under genre_ keys, so an object read back can be saved or removed
// in either form.
JSONNode TagQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    auto st = database_.prepare("SELECT tag_id, tag_name FROM content.tags WHERE tag_id = ?");
    st->bind(1, id);
    if (!st->step()) notFound(8, "No tag found with the given id", 595, "pl::ref::sql::TagQueryCollection::fetch");
    o["tag_id"] = st->fetch<int64_t>(0);
    o["tag_name"] = st->fetch<std::string>(1);
    o["genre_id"] = st->fetch<int64_t>(0);
    o["genre_name"] = st->fetch<std::string>(1);
    return node(std::move(o));
}

void TagQueryCollection::save(const JSONNode& object) {
    // The tag_ keys win when present. For example, {genre_id: 5, genre_name: "Jazz"} is stored as
    // tag 5 named "Jazz". A single statement, so no transaction is needed.
    const int64_t id = object.contains("tag_id") ? object.getInt("tag_id") : object.getInt("genre_id");
    const std::string name = object.contains("tag_name") ? object.getString("tag_name") : object.getString("genre_name");
    auto st = database_.prepare("REPLACE INTO content.tags ( tag_id, tag_name ) VALUES ( ?, ? )");
    st->bind(1, id);
    st->bind(2, name);
    st->step();
}

void TagQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM content.tags WHERE tag_id = ?", {id}); }

// ---- user ----

UserQueryCollection::UserQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "user_id", "users",
                              {"user_id", "refresh_token", "first_name", "last_name", "country_code", "authenticated"}) {}

// Columns 1..5 of the user row, in the same order in the SELECT and in the REPLACE parameters
// 2..6. All of them, authenticated included, are handled as strings.
static const char* const kUserTexts[] = {"refresh_token", "first_name", "last_name", "country_code", "authenticated"};

JSONNode UserQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    auto st = database_.prepare(
        "SELECT user_id, refresh_token, first_name, last_name, country_code, authenticated  FROM users WHERE user_id = ?");
    st->bind(1, id);
    if (!st->step()) notFound(9, "No user found with given id", 633, "pl::ref::sql::UserQueryCollection::fetch");
    o["user_id"] = st->fetch<int64_t>(0);
    // Column i + 1 goes to kUserTexts[i]; column 0, the id, is read as an integer above.
    for (int i = 0; i < 5; ++i) o[kUserTexts[i]] = st->fetch<std::string>(i + 1);
    return node(std::move(o));
}

void UserQueryCollection::save(const JSONNode& object) {
    auto st = database_.prepare(
        "REPLACE INTO users (   user_id, refresh_token, first_name, last_name, country_code, authenticated) VALUES ( "
        "?, ?, ?, ?, ?, ? )");
    st->bind(1, object.getInt("user_id"));
    // Parameter 1 is the user id; these fill parameters 2 to 6.
    for (int i = 0; i < 5; ++i) st->bind(i + 2, object.getString(kUserTexts[i]));
    st->step();
}

void UserQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM users WHERE user_id = ?", {id}); }

// ---- playlist ----

PlaylistQueryCollection::PlaylistQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "playlist_id", "playlists",
                              {"playlist_id", "playlist_name", "last_updated_date", "created_date"}) {}

// The full form adds the playlist's songs in rank order, each in the full song shape.
JSONNode PlaylistQueryCollection::fetch(int64_t id, bool partial) {
    Value o = Value::object();
    {
        auto st = database_.prepare(
            "SELECT playlist_id, playlist_name, last_updated_date, created_date  FROM playlists WHERE playlist_id = ?");
        st->bind(1, id);
        if (!st->step()) notFound(5, "No playlist found with given id", 285, "pl::ref::sql::PlaylistQueryCollection::fetch");
        o["playlist_id"] = st->fetch<int64_t>(0);
        o["playlist_name"] = st->fetch<std::string>(1);
        o["last_updated_date"] = st->fetch<std::string>(2);
        o["created_date"] = st->fetch<std::string>(3);
    }
    if (!partial) {
        std::vector<int64_t> ids =
            collectIds(database_, "SELECT song_id FROM playlist_songs WHERE playlist_id = ? ORDER BY rank", nullptr, id);
        Value songs = Value::array();
        SongQueryCollection songCollection(database_);
        // Unlike fetchAll, a listed song with no row makes the whole playlist fetch throw
        // NotFoundError.
        for (int64_t s : ids) songs.push_back(std::move(songCollection.fetch(s, true).raw()));
        o["songs"] = std::move(songs);
    }
    return node(std::move(o));
}

void PlaylistQueryCollection::save(const JSONNode& object) {
    const int64_t id = object.getInt("playlist_id");
    // Without "last_updated_date" only the name is written, in one statement and without a
    // transaction.
    if (!object.contains("last_updated_date")) {
        // Short form: the name only; stored dates stay.
        auto st = database_.prepare(
            "INSERT INTO playlists ( playlist_id, playlist_name ) VALUES ( ?, ? ) ON CONFLICT ( playlist_id ) DO UPDATE "
            "SET playlist_name = excluded.playlist_name");
        st->bind(1, id);
        st->bind(2, object.getString("playlist_name"));
        st->step();
        return;
    }
    Transaction t(database_);
    t.begin();
    {
        auto st = database_.prepare(
            "REPLACE INTO playlists (   playlist_id, playlist_name, last_updated_date, created_date) VALUES ( ?, ?, ?, ? )");
        st->bind(1, id);
        st->bind(2, object.getString("playlist_name"));
        st->bind(3, object.getString("last_updated_date"));
        st->bind(4, object.getString("created_date"));
        st->step();
    }
    if (object.contains("songs")) {
        SongQueryCollection songs(database_);
        PlaylistSongQueryCollection rows(database_);
        // One row object is reused; only song_id and rank change from song to song.
        Value row = Value::object();
        row["playlist_id"] = id;
        row["song_id"] = int64_t(0);
        row["rank"] = int64_t(0);
        for (auto& s : object.at("songs").children()) {
            // Each song object must carry a "rank". The song is saved before its link, and songs
            // missing from the new list keep their playlist_songs rows.
            songs.save(s);
            row["song_id"] = s.getInt("song_id");
            row["rank"] = s.getInt("rank");
            rows.save(JSONNode(std::string(), row));
        }
    }
    t.commit();
}

void PlaylistQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM playlists WHERE playlist_id = ?", {id}); }

// ---- play event ----

PlayEventQueryCollection::PlayEventQueryCollection(Database& database)
    : SingleIdQueryCollection(database, "event_id", "play_events",
                              {"event_id", "user_id", "song_id", "play_guid", "play_source", "play_action", "play_from",
                               "play_to", "play_when"}) {}

// The column order of both the SELECT and the INSERT; index i is column i and parameter i + 1.
static const char* const kPlayEventColumns[] = {"event_id",    "user_id",   "song_id", "play_guid", "play_source",
                                                "play_action", "play_from", "play_to", "play_when"};
// Indexes 3 to 5 (play_guid, play_source, play_action) are text; the other six are integers.
static bool playEventText(int i) { return i >= 3 && i <= 5; }

JSONNode PlayEventQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    auto st = database_.prepare(
        "SELECT event_id, user_id, song_id, play_guid, play_source, play_action, play_from,       play_to, play_when  "
        "FROM play_events WHERE event_id = ?");
    st->bind(1, id);
    if (!st->step()) notFound(4, "No play event found with given id.", 218, "pl::ref::sql::PlayEventQueryCollection::fetch");
    for (int i = 0; i < 9; ++i) {
        if (playEventText(i)) o[kPlayEventColumns[i]] = st->fetch<std::string>(i);
        else o[kPlayEventColumns[i]] = st->fetch<int64_t>(i);
    }
    return node(std::move(o));
}

void PlayEventQueryCollection::save(const JSONNode& object) {
    // A plain INSERT, not REPLACE as in most of the other single-id saves.
    auto st = database_.prepare(
        "INSERT INTO play_events (   event_id, user_id, song_id, play_guid, play_source, play_action, play_from,   "
        "play_to, play_when) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ? )");
    for (int i = 0; i < 9; ++i) {
        if (playEventText(i)) st->bind(i + 1, object.getString(kPlayEventColumns[i]));
        else st->bind(i + 1, object.getInt(kPlayEventColumns[i]));
    }
    st->step();
}

void PlayEventQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM play_events WHERE event_id = ?", {id}); }

// ---- pairs ----

namespace {

// The rows whose <column> is <value>, their first <limit> (SIZE_MAX: all).
std::vector<JSONNode> findRows(Database& db, const std::string& prefix, const std::vector<std::string>& columns,
                               const std::string& column, int64_t value, const char* function,
                               size_t limit = SIZE_MAX) {
    // The table name for the error message is cut from the prefix between " FROM " and " WHERE".
    // For example, "SELECT user_id, song_id FROM locker_songs WHERE " gives "locker_songs".
    checkColumn(columns, column, prefix.substr(prefix.find(" FROM ") + 6, prefix.find(" WHERE") - prefix.find(" FROM ") - 6),
                function);
    std::vector<JSONNode> out;
    // SIZE_MAX, the default, leaves out the LIMIT clause. For example, a limit of 10 gives "...
    // WHERE user_id = ? LIMIT ?" with 10 bound, so SQLite reads no row past the tenth.
    const bool limited = limit < size_t(INT64_MAX);
    auto st = db.prepare(prefix + column + " = ?" + (limited ? " LIMIT ?" : ""));
    st->bind(1, value);
    if (limited) st->bind(2, int64_t(limit));
    while (st->step()) {
        Value o = Value::object();
        // Every column is read as an integer, rank included, and named after its entry in
        // <columns>.
        for (size_t i = 0; i < columns.size(); ++i) o[columns[i]] = st->fetch<int64_t>(int(i));
        out.push_back(node(std::move(o)));
    }
    return out;
}

// Binds the integer member of each key, in order, to parameters 1..n and steps once.
void bindMembers(Database& db, const std::string& sql, const JSONNode& object, std::initializer_list<const char*> keys) {
    auto st = db.prepare(sql);
    int i = 1;
    for (const char* k : keys) st->bind(i++, object.getInt(k));
    st->step();
}

}  // namespace

// The names come from the two stems. For example, "user" and "artist" give table "user_artists"
// with columns user_id and artist_id. The statement texts are built once here.
DualIdQueryCollection::DualIdQueryCollection(Database& database, const std::string& a, const std::string& b)
    : QueryCollection(database), table_(a + "_" + b + "s"), first_(a + "_id"), second_(b + "_id") {
    saveText_ = "REPLACE INTO " + table_ + " ( " + first_ + ", " + second_ + " ) VALUES ( ?, ? )";
    // fetch and removeById match on the second id column, not the first.
    fetchText_ = "SELECT " + first_ + ", " + second_ + " FROM " + table_ + " WHERE " + second_ + " = ?";
    findPrefix_ = "SELECT " + first_ + ", " + second_ + " FROM " + table_ + " WHERE ";
}

void DualIdQueryCollection::save(const JSONNode& object) {
    // Both ids are taken from the object's members named like the two columns.
    bindMembers(database_, saveText_, object, {first_.c_str(), second_.c_str()});
}

std::vector<JSONNode> DualIdQueryCollection::search(const std::string&, const std::string&, bool) {
    // Always throws SQLError code 7.
    unsupported(7, "Invalid operation for connector type.", 396, "pl::ref::sql::DualIdQueryCollection::fetch");
}

std::vector<JSONNode> DualIdQueryCollection::find(const std::string& column, int64_t value, bool) {
    // Every row with the checked column equal to <value>. findFirst is not overridden, so it
    // truncates after this full read.
    return findRows(database_, findPrefix_, {first_, second_}, column, value, "pl::ref::sql::DualIdQueryCollection::find");
}

// <id> matches the second column; when several rows share it, only the first one stepped is
// returned.
JSONNode DualIdQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    auto st = database_.prepare(fetchText_);
    st->bind(1, id);
    if (!st->step()) notFound(10, "No user artist with given id.", 658, "pl::ref::sql::DualIdQueryCollection::fetch");
    o[first_] = st->fetch<int64_t>(0);
    o[second_] = st->fetch<int64_t>(1);
    return node(std::move(o));
}

void DualIdQueryCollection::remove(const JSONNode& object) {
    // Removes only the one pair named by the object's two ids.
    bindMembers(database_, "DELETE FROM " + table_ + " WHERE " + first_ + " = ? AND " + second_ + " = ?", object,
                {first_.c_str(), second_.c_str()});
}

void DualIdQueryCollection::removeById(int64_t id) {
    // Deletes every row whose second id is <id>, whatever its first.
    auto st = database_.prepare("DELETE FROM " + table_ + " WHERE " + second_ + " = ?");
    st->bind(1, id);
    st->step();
}

// Playlist songs.
void PlaylistSongQueryCollection::save(const JSONNode& object) {
    // Each object must carry playlist_id, song_id and rank, bound in that order.
    bindMembers(database_, "REPLACE INTO playlist_songs ( playlist_id, song_id, rank ) VALUES ( ?, ?, ? )", object,
                {"playlist_id", "song_id", "rank"});
}
std::vector<JSONNode> PlaylistSongQueryCollection::search(const std::string&, const std::string&, bool) {
    // Always throws SQLError code 4.
    unsupported(4, "Invalid operation for playlistSong type.", 252, "pl::ref::sql::PlaylistSongQueryCollection::fetch");
}
std::vector<JSONNode> PlaylistSongQueryCollection::find(const std::string& column, int64_t value, bool) {
    // SIZE_MAX, so the query has no LIMIT and every matching row is returned.
    return findFirst(column, value, SIZE_MAX);
}
std::vector<JSONNode> PlaylistSongQueryCollection::findFirst(const std::string& column, int64_t value, size_t limit) {
    // Unlike the base findFirst, the limit goes into the SQL, so rows past it are never read.
    return findRows(database_, "SELECT playlist_id, song_id, rank FROM playlist_songs WHERE ",
                    {"playlist_id", "song_id", "rank"}, column, value, "pl::ref::sql::PlaylistSongQueryCollection::find",
                    limit);
}
JSONNode PlaylistSongQueryCollection::fetch(int64_t, bool) {
    // Playlist songs have no single id to fetch by; always throws SQLError code 3.
    unsupported(3, "Invalid operation for playlistSong type.", 238, "pl::ref::sql::PlaylistSongQueryCollection::fetch");
}
void PlaylistSongQueryCollection::remove(const JSONNode& object) {
    // The rank is not matched; the pair of ids alone picks the row.
    bindMembers(database_, "DELETE FROM playlist_songs WHERE playlist_id = ? AND song_id = ?", object,
                {"playlist_id", "song_id"});
}
void PlaylistSongQueryCollection::removeById(int64_t id) {
    // Deletes every song link of the playlist <id>.
    run(database_, "DELETE FROM playlist_songs WHERE playlist_id = ?", {id});
}

// Locker.
void LockerQueryCollection::save(const JSONNode& object) {
    // A plain INSERT, where the other pair saves use REPLACE.
    bindMembers(database_, "INSERT INTO locker_songs ( user_id, song_id ) VALUES ( ?, ? )", object, {"user_id", "song_id"});
}
std::vector<JSONNode> LockerQueryCollection::search(const std::string&, const std::string&, bool) {
    unsupported(2, "Invalid operation for lockerSong type.", 174, "pl::ref::sql::LockerQueryCollection::fetch");
}
std::vector<JSONNode> LockerQueryCollection::find(const std::string& column, int64_t value, bool) {
    return findFirst(column, value, SIZE_MAX);
}
std::vector<JSONNode> LockerQueryCollection::findFirst(const std::string& column, int64_t value, size_t limit) {
    // Same query shape as the playlist songs, on locker_songs with two columns and the limit in
    // the SQL.
    return findRows(database_, "SELECT user_id, song_id FROM locker_songs WHERE ", {"user_id", "song_id"}, column, value,
                    "pl::ref::sql::LockerQueryCollection::find", limit);
}
JSONNode LockerQueryCollection::fetch(int64_t, bool) {
    unsupported(1, "Invalid operation for lockerSong type.", 160, "pl::ref::sql::LockerQueryCollection::fetch");
}
void LockerQueryCollection::remove(const JSONNode& object) {
    bindMembers(database_, "DELETE FROM locker_songs WHERE user_id = ? AND song_id = ?", object, {"user_id", "song_id"});
}
// Empties the whole locker of the user <id>.
void LockerQueryCollection::removeById(int64_t id) { run(database_, "DELETE FROM locker_songs WHERE user_id = ?", {id}); }

// User playlists.
void UserPlaylistQueryCollection::save(const JSONNode& object) {
    bindMembers(database_, "REPLACE INTO user_playlists ( user_id, playlist_id, rank ) VALUES ( ?, ?, ? )", object,
                {"user_id", "playlist_id", "rank"});
}
std::vector<JSONNode> UserPlaylistQueryCollection::search(const std::string&, const std::string&, bool) {
    unsupported(6, "Invalid operation for userPlaylist type.", 433, "pl::ref::sql::UserPlaylistQueryCollection::fetch");
}
std::vector<JSONNode> UserPlaylistQueryCollection::find(const std::string& column, int64_t value, bool) {
    return findFirst(column, value, SIZE_MAX);
}
std::vector<JSONNode> UserPlaylistQueryCollection::findFirst(const std::string& column, int64_t value, size_t limit) {
    // Rows come back with user_id, playlist_id and rank, all as integers.
    return findRows(database_, "SELECT user_id, playlist_id, rank FROM user_playlists WHERE ",
                    {"user_id", "playlist_id", "rank"}, column, value, "pl::ref::sql::UserPlaylistQueryCollection::find",
                    limit);
}
// <id> is matched against playlist_id, not user_id; the first row found is returned.
JSONNode UserPlaylistQueryCollection::fetch(int64_t id, bool) {
    Value o = Value::object();
    auto st = database_.prepare("SELECT user_id, playlist_id, rank FROM user_playlists WHERE playlist_id = ?");
    st->bind(1, id);
    if (!st->step())
        notFound(10, "No user playlist with given id.", 705, "pl::ref::sql::UserPlaylistQueryCollection::fetch");
    o["user_id"] = st->fetch<int64_t>(0);
    o["playlist_id"] = st->fetch<int64_t>(1);
    o["rank"] = st->fetch<int64_t>(2);
    return node(std::move(o));
}
void UserPlaylistQueryCollection::remove(const JSONNode& object) {
    bindMembers(database_, "DELETE FROM user_playlists WHERE user_id = ? AND playlist_id = ?", object,
                {"user_id", "playlist_id"});
}
// Deletes by playlist_id, so every user's link to that playlist goes.
void UserPlaylistQueryCollection::removeById(int64_t id) {
    run(database_, "DELETE FROM user_playlists WHERE playlist_id = ?", {id});
}

}  // namespace pl::ref::sql
