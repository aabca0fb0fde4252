// The cache's query collections over the three real files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "brightcrate/pl-ref/sql/QueryCollections.h"
#include "brightcrate/pl-ref/sql/Schema.h"
#include "support/TestSupport.h"

using namespace pl::ref::sql;
using Json = nlohmann::json;

namespace {

JSONNode js(const char* text) { return JSONWorker::parse(text); }
// Members compared without regard to their order.
Json plain(const JSONNode& n) { return Json::parse(n.write()); }

// kArtist1's first image URL holds an escaped quote and backslash, so reading a song back also
// checks that the stored image text keeps both characters intact; its other two sizes give a
// three-row image set.
const char* const kArtist1 =
    R"({"artist_id":1,"artist_name":"Alpha Artist","updated_on":"2024-01-01","images":{"180x80":"http://x/a\"q\\b","190x230":"http://x/b","375x250":"http://x/c"}})";
// kArtist2 has an empty updated_on and an empty images object, so every song also carries an
// artist with no image rows.
const char* const kArtist2 = R"({"artist_id":2,"artist_name":"Beta","updated_on":"","images":{}})";
// kLabel is embedded in every song built by song() and in the full release of the release test, so
// all of them share label 3.
const char* const kLabel = R"({"label_id":3,"label_name":"Label","updated_on":"x","images":{"150x150":"http://l/1"}})";
// kReleaseShort is the short release form a song embeds: it has no label, no songs and no
// parental_advisory key, and its album_art is empty.
const char* const kReleaseShort =
    R"({"release_id":4,"release_title":"Record","updated_on":"r","release_date":"2020-05-01T00:00:00Z","album_art":{}})";

// Builds a full song text from pieces; the title is pasted in without escaping, so it must not
// contain a quote. Saving the result also saves its release, label, both artists and two
// territories, which the removal test counts.
std::string song(int id, const char* title, const char* release = kReleaseShort) {
    return std::string(R"({"song_id":)") + std::to_string(id) + R"(,"song_title":")" + title +
           R"(","updated_on":"s","duration":299,"track":1,"disk":2,"bpm":128.5,"song_key":"Am","parental_advisory":true,)"
           R"("release":)" + release + R"(,"label":)" + kLabel + R"(,"artists":[)" + kArtist1 + "," + kArtist2 +
           R"(],"territories":["DE","US"]})";
}

// What a song reads back as: its release in the short form with the flag the view adds.
Json songBack(const std::string& text) {
    Json j = Json::parse(text);
    // kReleaseShort has no parental_advisory key, so the expected release gets the flag set to
    // false to match what fetch returns.
    j["release"]["parental_advisory"] = false;
    return j;
}

// Each test gets its own temporary directory and a cache opened over three new files in it.
struct CacheCollections : ::testing::Test {
    TempDir dir;
    CachePaths paths{dir.file("user.db"), dir.file("content.db"), dir.file("storage.db")};
    // db is declared after paths on purpose: members initialise in declaration order, so moving it
    // above paths would hand openCache unconstructed paths.
    std::unique_ptr<Database> db = openCache(paths);
};

// Runs f and returns the caught E by value so the caller can read its fields; an exception of
// another type passes through. If f returns normally a gtest failure is recorded and logic_error
// is thrown, because there is no E to return.
template <typename E, typename F>
E expectThrow(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    throw std::logic_error("no exception");
}

}  // namespace

// One round trip per collection keyed by a single id: save, fetch, search, find, then both ways of
// removing.
TEST_F(CacheCollections, SingleIdKindsSaveFetchSearchFindRemove) {
    struct Case {
        const char* kind;
        std::function<std::unique_ptr<QueryCollection>(Database&)> make;
        std::string object;
        int64_t id;
        Json back;  // null: equal to the object
        // searchColumn and pattern drive search(); findColumn and findValue drive find(), which
        // must return exactly one row.
        const char* searchColumn;
        const char* pattern;
        const char* findColumn;
        int64_t findValue;
    };
    // mk turns a type tag into a factory that builds that collection over a given Database;
    // std::type_identity carries the type without constructing one.
    auto mk = [](auto tag) {
        return [](Database& d) -> std::unique_ptr<QueryCollection> {
            return std::make_unique<typename decltype(tag)::type>(d);
        };
    };
    const std::string s10 = song(10, "Fabulous Beat");
    // The patterns differ in letter case from the stored values ("%ALPHA%" against "Alpha Artist",
    // "PLAY" against "play"), so a match needs case-insensitive search. The tag is saved as a
    // genre and reads back with tag_id and tag_name equal to the genre's id and name; the song is
    // found through its release_id 4.
    const Case cases[] = {
        {"artist", mk(std::type_identity<ArtistQueryCollection>{}), kArtist1, 1, nullptr, "artist_name", "%ALPHA%",
         "artist_id", 1},
        {"label", mk(std::type_identity<LabelQueryCollection>{}), kLabel, 3, nullptr, "label_name", "lab%", "label_id",
         3},
        {"song", mk(std::type_identity<SongQueryCollection>{}), s10, 10, songBack(s10), "song_title", "%ab%",
         "release_id", 4},
        {"tag", mk(std::type_identity<TagQueryCollection>{}), R"({"genre_id":5,"genre_name":"House"})", 5,
         Json::parse(R"({"tag_id":5,"tag_name":"House","genre_id":5,"genre_name":"House"})"), "tag_name", "house",
         "tag_id", 5},
        {"user", mk(std::type_identity<UserQueryCollection>{}),
         R"({"user_id":6,"refresh_token":"tok","first_name":"A","last_name":"B","country_code":"DE","authenticated":"TRUE"})",
         6, nullptr, "authenticated", "true", "user_id", 6},
        {"playEvent", mk(std::type_identity<PlayEventQueryCollection>{}),
         R"({"event_id":7,"user_id":6,"song_id":10,"play_guid":"g","play_source":"s","play_action":"play","play_from":0,"play_to":5,"play_when":99})",
         7, nullptr, "play_action", "PLAY", "song_id", 10},
    };
    for (const auto& c : cases) {
        // Failures inside the loop are labelled with the kind, since all six cases run in one
        // test.
        SCOPED_TRACE(c.kind);
        auto coll = c.make(*db);
        JSONNode object = js(c.object.c_str());
        coll->save(object);
        // A null back means the object must read back unchanged; otherwise the case's back value
        // is the expected form.
        const Json want = c.back.is_null() ? plain(object) : c.back;
        EXPECT_EQ(plain(coll->fetch(c.id, false)), want);
        auto found = coll->search(c.searchColumn, c.pattern, false);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(plain(found[0]), want);
        // No stored name starts with "zzz", so this checks that a non-matching pattern gives an
        // empty result rather than everything.
        EXPECT_TRUE(coll->search(c.searchColumn, "zzz%", false).empty());
        ASSERT_EQ(coll->find(c.findColumn, c.findValue, false).size(), 1u);
        // remove takes the object and removeById only the id; the object is saved again in between
        // so removeById has a row to delete.
        coll->remove(object);
        EXPECT_THROW(coll->fetch(c.id, false), pl::storage::NotFoundError);
        coll->save(object);
        coll->removeById(c.id);
        EXPECT_THROW(coll->fetch(c.id, false), pl::storage::NotFoundError);
    }
}

// Each error carries an instance code, a message and the function and place that raised it; the
// tables pin all of these.
TEST_F(CacheCollections, NotFoundAndUnsupportedErrorsCarryTheirCodes) {
    struct Case {
        std::function<void()> run;
        int code;
        std::string message;
        int line;
        std::string function;
    };
    ArtistQueryCollection artists(*db);
    LabelQueryCollection labels(*db);
    PlayEventQueryCollection events(*db);
    PlaylistQueryCollection playlists(*db);
    ReleaseQueryCollection releases(*db);
    SongQueryCollection songs(*db);
    TagQueryCollection tags(*db);
    UserQueryCollection users(*db);
    DualIdQueryCollection userSongs(*db, "user", "song");
    UserPlaylistQueryCollection userPlaylists(*db);
    // Every fetch asks for id 99, which was never saved, so each collection throws NotFoundError.
    const Case notFound[] = {
        {[&] { artists.fetch(99, false); }, 1, "No artist found with given id.", 83, "pl::ref::sql::ArtistQueryCollection::fetch"},
        {[&] { labels.fetch(99, false); }, 2, "No label found with id '99'.", 122, "pl::ref::sql::LabelQueryCollection::fetch"},
        {[&] { events.fetch(99, false); }, 4, "No play event found with given id.", 218, "pl::ref::sql::PlayEventQueryCollection::fetch"},
        {[&] { playlists.fetch(99, false); }, 5, "No playlist found with given id", 285, "pl::ref::sql::PlaylistQueryCollection::fetch"},
        {[&] { releases.fetch(99, false); }, 6, "No release found with given id.", 416, "pl::ref::sql::ReleaseQueryCollection::fetch"},
        {[&] { songs.fetch(99, false); }, 7, "No song found with given id.", 515, "pl::ref::sql::SongQueryCollection::fetch"},
        {[&] { tags.fetch(99, false); }, 8, "No tag found with the given id", 595, "pl::ref::sql::TagQueryCollection::fetch"},
        {[&] { users.fetch(99, false); }, 9, "No user found with given id", 633, "pl::ref::sql::UserQueryCollection::fetch"},
        {[&] { userSongs.fetch(99, false); }, 10, "No user artist with given id.", 658, "pl::ref::sql::DualIdQueryCollection::fetch"},
        {[&] { userPlaylists.fetch(99, false); }, 10, "No user playlist with given id.", 705, "pl::ref::sql::UserPlaylistQueryCollection::fetch"},
    };
    for (const auto& c : notFound) {
        auto e = expectThrow<pl::storage::NotFoundError>(c.run);
        EXPECT_EQ(e.getInstanceCode(), c.code);
        EXPECT_EQ(e.getMessage(), c.message);
        EXPECT_EQ(e.getLine(), c.line);
        EXPECT_EQ(e.getFunction(), c.function);
        // The file value is the same for every NotFoundError listed here.
        EXPECT_EQ(e.getFile(), "pl-ref/sql/queries");
    }
    // These two collections have no fetch or search by a single id; calling them throws SQLError
    // instead of querying.
    LockerQueryCollection locker(*db);
    PlaylistSongQueryCollection playlistSongs(*db);
    // The user-playlist and user-song collections do fetch by id, but their search is listed as
    // unsupported here.
    const Case unsupported[] = {
        {[&] { locker.fetch(1, false); }, 1, "Invalid operation for lockerSong type.", 160, "pl::ref::sql::LockerQueryCollection::fetch"},
        {[&] { locker.search("song_id", "%", false); }, 2, "Invalid operation for lockerSong type.", 174, "pl::ref::sql::LockerQueryCollection::fetch"},
        {[&] { playlistSongs.fetch(1, false); }, 3, "Invalid operation for playlistSong type.", 238, "pl::ref::sql::PlaylistSongQueryCollection::fetch"},
        {[&] { playlistSongs.search("song_id", "%", false); }, 4, "Invalid operation for playlistSong type.", 252, "pl::ref::sql::PlaylistSongQueryCollection::fetch"},
        {[&] { userPlaylists.search("rank", "%", false); }, 6, "Invalid operation for userPlaylist type.", 433, "pl::ref::sql::UserPlaylistQueryCollection::fetch"},
        {[&] { userSongs.search("song_id", "%", false); }, 7, "Invalid operation for connector type.", 396, "pl::ref::sql::DualIdQueryCollection::fetch"},
    };
    for (const auto& c : unsupported) {
        auto e = expectThrow<SQLError>(c.run);
        EXPECT_EQ(e.getInstanceCode(), c.code);
        EXPECT_EQ(e.getMessage(), c.message);
        EXPECT_EQ(e.getLine(), c.line);
        EXPECT_EQ(e.getFunction(), c.function);
        // Every SQLError case shares the same class code, while the instance code tells the cases
        // apart.
        EXPECT_EQ(e.getClassCode(), 0x0F100000u);
    }
}

TEST_F(CacheCollections, PairKinds) {
    LockerQueryCollection locker(*db);
    // Saving the same user and song twice with a different rank leaves one row, and that row reads
    // back without rank.
    locker.save(js(R"({"user_id":6,"song_id":10,"rank":0})"));
    locker.save(js(R"({"user_id":6,"song_id":10,"rank":1})"));
    auto rows = locker.find("user_id", 6, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(plain(rows[0]), Json::parse(R"({"user_id":6,"song_id":10})"));
    // remove needs only the pair of ids; the rank is not part of the object.
    locker.remove(js(R"({"user_id":6,"song_id":10})"));
    EXPECT_TRUE(locker.find("user_id", 6, false).empty());

    UserPlaylistQueryCollection up(*db);
    // A user playlist is keyed by playlist_id: fetch(8) and removeById(8) both take the playlist
    // id, not the user id.
    up.save(js(R"({"user_id":6,"playlist_id":8,"rank":2})"));
    EXPECT_EQ(plain(up.fetch(8, false)), Json::parse(R"({"user_id":6,"playlist_id":8,"rank":2})"));
    ASSERT_EQ(up.find("user_id", 6, false).size(), 1u);
    up.removeById(8);
    EXPECT_TRUE(up.find("user_id", 6, false).empty());

    PlaylistSongQueryCollection ps(*db);
    // Unlike the locker, a playlist song reads back with its rank.
    ps.save(js(R"({"playlist_id":8,"song_id":10,"rank":3})"));
    EXPECT_EQ(plain(ps.find("playlist_id", 8, false).at(0)), Json::parse(R"({"playlist_id":8,"song_id":10,"rank":3})"));
    // removeById(8) is given the playlist id here and removes the playlist's song rows.
    ps.removeById(8);
    EXPECT_TRUE(ps.find("playlist_id", 8, false).empty());

    // The same DualIdQueryCollection class serves four pair kinds; the second name chooses the
    // item column.
    for (const char* item : {"artist", "label", "release", "song"}) {
        DualIdQueryCollection pairs(*db, "user", item);
        // The item column is the kind plus "_id", e.g. "artist" gives "artist_id".
        const std::string key = std::string(item) + "_id";
        Json o = {{"user_id", 6}, {key, 11}};
        pairs.save(JSONWorker::parse(o.dump()));
        // fetch takes the item id 11, not the user id 6.
        EXPECT_EQ(plain(pairs.fetch(11, false)), o) << item;
        EXPECT_EQ(pairs.find("user_id", 6, false).size(), 1u);
        pairs.remove(JSONWorker::parse(o.dump()));
        EXPECT_THROW(pairs.fetch(11, false), pl::storage::NotFoundError);
    }
}

// Collections above that save an object again replace or ignore the earlier one; a play event with
// the same event_id instead fails in the prepared statement.
TEST_F(CacheCollections, PlayEventSavedTwiceFails) {
    PlayEventQueryCollection events(*db);
    const char* e =
        R"({"event_id":7,"user_id":6,"song_id":10,"play_guid":"g","play_source":"s","play_action":"play","play_from":0,"play_to":5,"play_when":99})";
    events.save(js(e));
    EXPECT_THROW(events.save(js(e)), PreparedStatementError);
}

// search and find check the column name against the collection's own columns before preparing
// anything; an unchanged statement count shows that nothing was prepared for any rejected name.
TEST_F(CacheCollections, UnknownColumnThrowsBeforeAnythingRuns) {
    SongQueryCollection songs(*db);
    const size_t before = db->statementCount();
    // Each name here is either unknown or longer text that is not a bare column name, and all must
    // be refused the same way.
    for (const char* column : {"nope", "song_id = 1 OR 1", "song_title; DROP TABLE songs"}) {
        EXPECT_THROW(songs.search(column, "%", false), SQLError) << column;
        EXPECT_THROW(songs.find(column, 1, false), SQLError) << column;
    }
    LockerQueryCollection locker(*db);
    // The locker's find rejects rank, matching its rows reading back with only user_id and
    // song_id.
    EXPECT_THROW(locker.find("rank", 1, false), SQLError);
    EXPECT_EQ(db->statementCount(), before);
}

// Saves a full release with a label, three artwork sizes and two embedded songs, then reads it in
// both forms.
TEST_F(CacheCollections, ReleaseReadsPartialAndFullAndKeepsItsLabel) {
    ReleaseQueryCollection releases(*db);
    const std::string full = std::string(R"({"release_id":4,"release_title":"Record","updated_on":"r",)") +
                             R"("release_date":"2020-05-01T00:00:00Z","parental_advisory":true,"label":)" + kLabel +
                             R"(,"album_art":{"75x75":"a","200x200":"b","800x800":"c"},"songs":[)" + song(10, "One") +
                             "," + song(11, "Two") + "]}";
    releases.save(js(full.c_str()));
    // true asks for the partial form: no label, no songs, but the release's own fields, including
    // the flag.
    JSONNode partial = releases.fetch(4, true);
    EXPECT_FALSE(partial.contains("label"));
    EXPECT_FALSE(partial.contains("songs"));
    EXPECT_TRUE(partial.getBool("parental_advisory"));
    // Each song re-saved its release in the short form: the label id and flag stay.
    JSONNode back = releases.fetch(4, false);
    EXPECT_EQ(plain(back.at("label")), Json::parse(kLabel));
    EXPECT_EQ(plain(back.at("album_art")), Json::parse(R"({"75x75":"a","200x200":"b","800x800":"c"})"));
    // Both embedded songs come back under the release, each carrying only the short form of its
    // release.
    auto songs = back.at("songs").children();
    ASSERT_EQ(songs.size(), 2u);
    for (auto& s : songs) {
        EXPECT_FALSE(s.at("release").contains("songs"));
        EXPECT_FALSE(s.at("release").contains("label"));
        EXPECT_EQ(s.at("release").getInt("release_id"), 4);
    }
    // Reads the table directly, so the label link is checked in storage and not only through the
    // view.
    EXPECT_EQ(db->queryInt("SELECT label_id FROM content.releases WHERE release_id = 4"), 3);
}

TEST_F(CacheCollections, SongWithoutArtworkAndOddUrlsReadBack) {
    SongQueryCollection songs(*db);
    const std::string s = song(10, "Alpha");
    songs.save(js(s.c_str()));
    JSONNode back = songs.fetch(10, false);
    EXPECT_EQ(plain(back), songBack(s));
    // The short release has no artwork rows, yet album_art comes back as an empty object rather
    // than as a missing or null value.
    EXPECT_EQ(plain(back.at("release").at("album_art")), Json::object());
    // The quote and backslash from kArtist1's first URL come back unchanged.
    EXPECT_EQ(back.at("artists").at(size_t(0)).at("images").getString("180x80"), "http://x/a\"q\\b");
    // A song without territories stores none.
    Json noTerritories = Json::parse(song(12, "NoTerr"));
    // Removing the key after parsing avoids a second version of the song builder.
    noTerritories.erase("territories");
    songs.save(JSONWorker::parse(noTerritories.dump()));
    // A song saved without territories reads back with an empty territories value instead of
    // failing.
    EXPECT_TRUE(songs.fetch(12, false).at("territories").empty());
}

// Saves songs, a full release and a playlist, then closes the cache and checks that a new
// connection reads the same objects.
TEST_F(CacheCollections, EndToEndOnANewConnection) {
    const std::string s1 = song(10, "One"), s2 = song(11, "Two");
    // Release 20 embeds song 12, so saving it also saves a third song.
    JSONNode r = js((std::string(R"({"release_id":20,"release_title":"Full","updated_on":"","release_date":"",)") +
                     R"("parental_advisory":false,"label":)" + kLabel + R"(,"album_art":{"75x75":"q"},"songs":[)" +
                     song(12, "Three") + "]}")
                        .c_str());
    Json pl = Json::parse(R"({"playlist_id":30,"playlist_name":"Mix","last_updated_date":"2024-01-02T03:04:05Z","created_date":"2023-01-01T00:00:00Z","songs":[]})");
    // Song 10 gets rank 2 and song 11 rank 1, so reading back in rank order puts song 11 first.
    for (auto& [text, rank] : {std::pair{s1, 2}, std::pair{s2, 1}}) {
        Json e = Json::parse(text);
        e["playlist_id"] = 30;
        e["rank"] = rank;
        pl["songs"].push_back(e);
    }
    Json song1, song2, release, playlist;
    {
        // songs lives in this block so it is gone before db.reset(), since it was built over *db.
        SongQueryCollection songs(*db);
        songs.save(js(s1.c_str()));
        songs.save(js(s2.c_str()));
        ReleaseQueryCollection(*db).save(r);
        PlaylistQueryCollection(*db).save(JSONWorker::parse(pl.dump()));
        song1 = plain(songs.fetch(10, false));
        song2 = plain(songs.fetch(11, false));
        release = plain(ReleaseQueryCollection(*db).fetch(20, false));
        playlist = plain(PlaylistQueryCollection(*db).fetch(30, false));
    }
    // Closing the first connection makes the second read from the files on disk.
    db.reset();
    auto again = openCache(paths);
    EXPECT_EQ(plain(SongQueryCollection(*again).fetch(10, false)), song1);
    EXPECT_EQ(plain(SongQueryCollection(*again).fetch(11, false)), song2);
    EXPECT_EQ(plain(ReleaseQueryCollection(*again).fetch(20, false)), release);
    Json p = plain(PlaylistQueryCollection(*again).fetch(30, false));
    EXPECT_EQ(p, playlist);
    ASSERT_EQ(p["songs"].size(), 2u);
    EXPECT_EQ(p["songs"][0]["song_id"], 11);  // by rank
    EXPECT_EQ(p["last_updated_date"], "2024-01-02T03:04:05Z");
    // A short-form save keeps the dates.
    PlaylistQueryCollection(*again).save(js(R"({"playlist_id":30,"playlist_name":"Renamed"})"));
    // The short-form save only renamed the playlist; the full save's created_date is still there.
    EXPECT_EQ(PlaylistQueryCollection(*again).fetch(30, true).getString("created_date"), "2023-01-01T00:00:00Z");
}

TEST_F(CacheCollections, RemovalsDeleteOnlyTheirOwnRows) {
    SongQueryCollection songs(*db);
    songs.save(js(song(10, "One").c_str()));
    // Removing artist 1 deletes only the artist row: its three image rows and its link to song 10
    // stay.
    ArtistQueryCollection(*db).removeById(1);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM content.artist_images WHERE artist_id = 1"), 3);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM content.song_artists WHERE artist_id = 1"), 1);
    // The song's artist read now fails, and so does the song's.
    EXPECT_THROW(songs.fetch(10, false), pl::storage::NotFoundError);
    // A search skips it.
    EXPECT_TRUE(songs.search("song_title", "one", false).empty());
    // Removing the song leaves its two territory rows in place.
    songs.removeById(10);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM content.song_territories WHERE song_id = 10"), 2);
}
