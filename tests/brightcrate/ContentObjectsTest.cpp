// The service's content objects: JSON forms, their reading back, and the JSON parser's bounds.
#include <gtest/gtest.h>
#include "support/TestPaths.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "pl/Content.h"
#include "pl/Singleton.h"
#include "support/TestSupport.h"

using namespace pl;

namespace {

// Parses date text with time::parseDate; text it cannot parse throws ShapeError.
time::TimePoint at(const char* text) { return time::parseDate(text); }

// An artist with a name and three images built from its id.
ArtistPartial artist(int64_t id) {
    ArtistPartial a;
    a.id = id;
    a.name = "Artist " + std::to_string(id);
    a.updatedOn = "2024-03-01";
    a.images = {"http://i/a" + std::to_string(id), "http://i/b", "http://i/c"};
    return a;
}

// A song with every field set. The quoted title exercises escaping, and the label's empty middle
// image checks that empty entries are kept. Territories are stored as indexes into the territory
// list.
SongPartial song() {
    SongPartial s;
    s.id = 1234567890123;
    s.title = "Title \"quoted\"";
    s.updatedOn = "2024-03-02";
    s.track = 3;
    s.disk = 1;
    s.parentalAdvisory = true;
    s.bpm = 127.5;
    s.key = "8A";
    s.duration = time::Ticks(2999900000);
    s.territories = {uint8_t(util::_details::territoryIndex("DE")), uint8_t(util::_details::territoryIndex("US"))};
    s.release.id = 77;
    s.release.title = "Release";
    s.release.updatedOn = "u";
    s.release.releaseDate = at("2020-05-01T00:00:00Z");
    s.release.albumArt = {"http://r/75", "http://r/200", "http://r/800"};
    s.label.id = 5;
    s.label.name = "Label";
    s.label.images = {"http://l/150", "", "http://l/500"};
    s.artists = {artist(1), artist(2)};
    return s;
}

// A playlist holding the fixture song at rank 4, owned through playlist_id 9.
Playlist playlist() {
    Playlist p;
    p.id = 9;
    p.name = "Mix";
    p.lastUpdated = "2024-01-02 03:04:05";
    p.created = at("2023-01-01T00:00:00Z");
    PlaylistSongEntry e;
    e.ownerKey = "playlist_id";
    e.ownerId = 9;
    e.item = song();
    e.rank = 4;
    p.songs.push_back(e);
    return p;
}

// Compares the written JSON, plus a newline, with a file in the test data folder. With
// QOVA_WRITE_GOLDEN set, the current output is written first, so the comparison passes and the
// file is regenerated.
void golden(const std::string& name, const JSONNode& node) {
    const std::string path = std::string(QOVA_TEST_DATA_DIR) + "/brightcrate/" + name + ".json";
    const std::string got = node.write() + "\n";
    if (getenv("QOVA_WRITE_GOLDEN")) writeFileBytes(path, got);
    EXPECT_EQ(got, readFileBytes(path)) << name;
}

}  // namespace

// Each content kind's JSON form must match its golden text byte for byte. The short playlist
// carries only an id and a name.
TEST(ContentObjects, FormsMatchTheGoldenTexts) {
    golden("content_artist", artist(1).toJSON());
    golden("content_label", song().label.toJSON());
    golden("content_release", song().release.toJSON());
    golden("content_song", song().toJSON());
    PlaylistPartial short_;
    short_.id = 9;
    short_.name = "Mix";
    golden("content_playlist_short", short_.toJSON());
    golden("content_playlist", playlist().toJSON());
}

// From the later test, 3723 s is 3723 × 10,000,000 ticks, so ticks are tenths of a microsecond.
// 2999900000 ticks is therefore 299.99 s, written as 299 whole seconds. Emptied lists are still
// written as empty arrays, so the song keeps 13 members.
TEST(ContentObjects, DurationsAndEmptyLists) {
    SongPartial s = song();
    EXPECT_EQ(s.toJSON().getInt("duration"), 299);
    s.artists.clear();
    s.territories.clear();
    JSONNode j = s.toJSON();
    EXPECT_EQ(j.at("artists").type(), JSON_ARRAY);
    EXPECT_TRUE(j.at("artists").empty());
    EXPECT_EQ(j.at("territories").type(), JSON_ARRAY);
    EXPECT_TRUE(j.at("territories").empty());
    EXPECT_EQ(j.size(), 13u);
}

// Reading each kind's JSON and writing it again gives the same text, and Song and PlaylistPartial
// accept the richer forms. Small and Large pick the first and last album-art addresses, and a type
// code with no name gives "".
TEST(ContentObjects, FromJsonRoundTripsEveryKind) {
    auto same = [](const JSONNode& a, const JSONNode& b) { EXPECT_EQ(a.write(), b.write()); };
    same(ArtistPartial::fromJSON(artist(3).toJSON()).toJSON(), artist(3).toJSON());
    same(LabelPartial::fromJSON(song().label.toJSON()).toJSON(), song().label.toJSON());
    same(ReleasePartial::fromJSON(song().release.toJSON()).toJSON(), song().release.toJSON());
    same(SongPartial::fromJSON(song().toJSON()).toJSON(), song().toJSON());
    same(Song::fromJSON(song().toJSON()).toJSON(), song().toJSON());
    same(Playlist::fromJSON(playlist().toJSON()).toJSON(), playlist().toJSON());
    PlaylistPartial p = PlaylistPartial::fromJSON(playlist().toJSON());
    EXPECT_EQ(p.id, 9);
    EXPECT_EQ(p.getTypeString(), "playlist");
    // Through the text too.
    same(SongPartial::fromJSON(JSONWorker::parse(song().toJSON().write())).toJSON(), song().toJSON());
    EXPECT_EQ(song().release.getImageURL(AssetSize::Small), "http://r/75");
    EXPECT_EQ(song().release.getImageURL(AssetSize::Large), "http://r/800");
    EXPECT_EQ(Object::typeToString(4), "lockerSong");
    EXPECT_EQ(Object::typeToString(6), "playlist");
    EXPECT_EQ(Object::typeToString(9), "song");
    EXPECT_EQ(Object::typeToString(10), "user");
    EXPECT_EQ(Object::typeToString(13), "userPlaylist");
    EXPECT_EQ(Object::typeToString(99), "");
}

// Each entry replaces one member with a value of the wrong JSON kind, or a number too large for
// its field, and reading must throw ShapeError. A missing member gives JSONError, and an
// unparsable release date gives ShapeError.
TEST(ContentObjects, WrongTypesThrowShapeErrorMissingMembersJsonError) {
    const std::pair<const char*, const char*> wrong[] = {
        {"song_id", R"("1")"},        {"song_title", "5"},      {"duration", "1.5"}, {"track", "true"},
        {"bpm", R"("x")"},            {"parental_advisory", "1"}, {"artists", "{}"}, {"label", "[]"},
        {"territories", R"([1])"},    {"release", "null"},      {"track", "99999999999"},
    };
    for (auto& [key, value] : wrong) {
        JSONNode j = song().toJSON();
        j.raw()[key] = JSONNode::Value::parse(value);
        EXPECT_THROW(SongPartial::fromJSON(j), json::ShapeError) << key << " " << value;
    }
    JSONNode j = song().toJSON();
    j.raw().erase("song_key");
    EXPECT_THROW(SongPartial::fromJSON(j), json::JSONError);
    JSONNode d = song().toJSON();
    d.raw()["release"]["release_date"] = "yesterday";
    EXPECT_THROW(SongPartial::fromJSON(d), json::ShapeError);
    EXPECT_THROW(JSONWorker::parse("[1]").getInt("x"), json::ShapeError);
}

namespace {

// The heap this thread holds in blocks allocated while a HeapWatch lives (each as large as
// the allocator made it), and their number: what a song read under the watch takes, as the
// allocator sees it.
struct HeapHeld {
    bool watching = false;
    long long bytes = 0;
    long long blocks = 0;
};
// thread_local, so only allocations on the thread that opened a watch are counted.
thread_local HeapHeld t_heap;

struct HeapWatch {
    // Opening a watch zeroes the counts and starts counting, and closing it stops counting but
    // keeps the totals. A second watch would reset the first one's counts.
    HeapWatch() { t_heap = HeapHeld{true, 0, 0}; }
    ~HeapWatch() { t_heap.watching = false; }
    long long bytes() const { return t_heap.bytes; }
    long long blocks() const { return t_heap.blocks; }
};

// Asks malloc for at least one byte, so a zero-size new still gets a distinct block. It counts the
// block's usable size, which can exceed n.
void* watchedAllocateOrNull(std::size_t n) noexcept {
    void* p = std::malloc(n > 0 ? n : 1);
    if (p && t_heap.watching) {
        t_heap.bytes += (long long)malloc_usable_size(p);
        ++t_heap.blocks;
    }
    return p;
}
void* watchedAllocate(std::size_t n) {
    void* p = watchedAllocateOrNull(n);
    if (!p) throw std::bad_alloc();
    return p;
}
// Subtracts only while watching. A block made before the watch and freed during it lowers the
// count, and one made during it and freed after is never subtracted.
void watchedRelease(void* p) noexcept {
    if (p && t_heap.watching) {
        t_heap.bytes -= (long long)malloc_usable_size(p);
        --t_heap.blocks;
    }
    std::free(p);
}

}  // namespace

// Global replacements, so every plain new and delete in the test binary goes through the counter.
// The sized forms ignore the size and free the same way.
void* operator new(std::size_t n) { return watchedAllocate(n); }
void* operator new[](std::size_t n) { return watchedAllocate(n); }
void operator delete(void* p) noexcept { watchedRelease(p); }
void operator delete[](void* p) noexcept { watchedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { watchedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { watchedRelease(p); }
// The whole set of plain forms: a block must be freed by the same allocator that made it
// (the address sanitizer's own forms would otherwise make what ours free).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return watchedAllocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return watchedAllocateOrNull(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { watchedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { watchedRelease(p); }

namespace {

// A song read under a watch, with what it holds on the heap.
struct WatchedSong {
    SongPartial song;
    long long bytes = 0, blocks = 0;
};
// The watch spans only the read and the move into h. The counts are taken before the locals are
// destroyed, so they describe what h.song holds. If fromValue throws, the watch's destructor still
// stops counting.
WatchedSong readWatched(const JSONNode::Value& o) {
    WatchedSong h;
    HeapWatch watch;
    SongPartial read = SongPartial::fromValue(o);
    h.song = std::move(read);
    h.bytes = watch.bytes();
    h.blocks = watch.blocks();
    return h;
}
// What a song counts covers what it holds, short of what the allocator adds to each block
// (a block is rounded up to 16 bytes and carries 8 of its own).
void expectCountCovers(size_t counted, long long held, long long blocks) {
    // Allows 24 bytes a block beyond what textBytes counts. For example, 10 blocks allow held to
    // be up to 240 bytes above counted.
    EXPECT_GE((long long)counted + 24 * blocks, held) << "counted " << counted << ", held " << held << " in " << blocks;
}

// An artist with its three images at addresses of <bytes> bytes.
JSONNode::Value artistWithAddresses(int64_t id, size_t bytes) {
    JSONNode::Value a = artist(id).toJSON().raw();
    for (const char* size : ArtistPartial::kSizes)
        a["images"][size] = "http://images.example/" + std::string(bytes > 26 ? bytes - 26 : 0, 'a') + ".jpg";
    return a;
}

// The smallest artist: an empty name and an empty images object.
JSONNode::Value namelessArtist(int64_t id) {
    JSONNode::Value a = artist(id).toJSON().raw();
    a["artist_name"] = "";
    a["images"] = JSONNode::Value::object();
    return a;
}

}  // namespace

// What one object holds is bounded, nested objects and lists included, each element counted
// at what it takes in memory; a song keeps two dozen artists and a few dozen territories at
// most, its first artists whatever their image addresses take. An object of a size a
// service really sends is read whole.
TEST(ContentObjects, AnObjectsTextsAreBounded) {
    // read says whether the song must be accepted. artists and territories are the counts expected
    // after reading, which default to the fixture's two each.
    struct Case {
        const char* name;
        std::function<void(JSONNode::Value&)> change;
        bool read;
        size_t artists = 2, territories = 2;  // what a song read keeps
    };
    const size_t most = SongPartial::kMaxArtists, mostTerritories = SongPartial::kMaxTerritories;
    const Case songs[] = {
        {"as sent", [](JSONNode::Value&) {}, true},
        {"a 300-byte title and twelve artists",
         [](JSONNode::Value& o) {
             // The fixture's 2 artists plus 10 more make the expected 12.
             o["song_title"] = std::string(300, 't');
             for (int i = 0; i < 10; ++i) o["artists"].push_back(artist(10 + i).toJSON().raw());
         },
         true, 12},
        {"a 20 KB title", [](JSONNode::Value& o) { o["song_title"] = std::string(20000, 't'); }, false},
        {"a 20 KB label name", [](JSONNode::Value& o) { o["label"]["label_name"] = std::string(20000, 'l'); }, false},
        {"a 20 KB artwork address",
         [](JSONNode::Value& o) { o["release"]["album_art"]["800x800"] = "http://r/" + std::string(20000, 'a'); }, false},
        {"80 artists without names",
         [](JSONNode::Value& o) {
             // 2 + 78 makes 80 artists, accepted but kept only up to most. The next case, 2 + 86,
             // does the same with 88.
             for (int i = 0; i < 78; ++i) o["artists"].push_back(namelessArtist(100 + i));
         },
         true, most},
        {"88 artists without names",
         [](JSONNode::Value& o) {
             for (int i = 0; i < 86; ++i) o["artists"].push_back(namelessArtist(100 + i));
         },
         true, most},
        // A charity single or an orchestral credit, with the service's image addresses.
        {"23 artists with 150-byte image addresses",
         [](JSONNode::Value& o) {
             o["artists"] = JSONNode::Value::array();
             // The list is replaced, not extended, so exactly 23 artists are present, and all of
             // them are kept.
             for (int i = 0; i < 23; ++i) o["artists"].push_back(artistWithAddresses(100 + i, 150));
         },
         true, 23},
        {"42 artists with 100-byte image addresses",
         [](JSONNode::Value& o) {
             o["artists"] = JSONNode::Value::array();
             for (int i = 0; i < 42; ++i) o["artists"].push_back(artistWithAddresses(100 + i, 100));
         },
         true, most},
        {"60 artists with 60-byte image addresses",
         [](JSONNode::Value& o) {
             o["artists"] = JSONNode::Value::array();
             for (int i = 0; i < 60; ++i) o["artists"].push_back(artistWithAddresses(100 + i, 60));
         },
         true, most},
        {"the most artists a song may list, with 600-byte image addresses",
         [](JSONNode::Value& o) {
             o["artists"] = JSONNode::Value::array();
             for (size_t i = 0; i < SongPartial::kMaxListedArtists; ++i)
                 o["artists"].push_back(artistWithAddresses(100 + int64_t(i), 600));
         },
         true, most},
        {"one artist more than a song may list",
         [](JSONNode::Value& o) {
             o["artists"] = JSONNode::Value::array();
             for (size_t i = 0; i <= SongPartial::kMaxListedArtists; ++i) o["artists"].push_back(namelessArtist(100 + int64_t(i)));
         },
         false},
        {"an artist with a 20 KB name",
         [](JSONNode::Value& o) { o["artists"][0]["artist_name"] = std::string(20000, 'n'); }, false},
        {"500 artists without names",
         [](JSONNode::Value& o) {
             for (int i = 0; i < 500; ++i) o["artists"].push_back(namelessArtist(100 + i));
         },
         false},
        {"100,000 artists without names",
         [](JSONNode::Value& o) {
             for (int i = 0; i < 100000; ++i) o["artists"].push_back(namelessArtist(1));
         },
         false},
        {"artists with 1 KB names past the cap",
         [](JSONNode::Value& o) {
             for (int i = 0; i < 40; ++i) {
                 JSONNode::Value a = artist(100 + i).toJSON().raw();
                 a["artist_name"] = std::string(1000, 'n');
                 o["artists"].push_back(a);
             }
         },
         true, most},
        {"a thousand territories, one of them",
         [](JSONNode::Value& o) {
             // Duplicates of a territory the song already has collapse, so the count stays at 2.
             for (int i = 0; i < 1000; ++i) o["territories"].push_back("DE");
         },
         true, 2, 2},
        {"a million territories", [](JSONNode::Value& o) {
             for (int i = 0; i < 1000000; ++i) o["territories"].push_back("DE");
         },
         false},
        {"every territory twice",
         [](JSONNode::Value& o) {
             // Every territory twice: duplicates collapse, and the count stops at mostTerritories.
             for (int twice = 0; twice < 2; ++twice)
                 for (int t = 0; t < util::_details::territoryCount; ++t)
                     o["territories"].push_back(util::_details::territoryList[t]);
         },
         true, 2, mostTerritories},
    };
    for (const Case& c : songs) {
        SCOPED_TRACE(c.name);
        JSONNode j = song().toJSON();
        // Each case changes a fresh song, so no change leaks into the next case.
        c.change(j.raw());
        if (c.read) {
            WatchedSong w;
            try {
                // Accepted cases are read through readWatched (fromValue) to measure the heap.
                // Refusals are checked through fromJSON.
                w = readWatched(j.raw());
            } catch (const Error& e) {
                ADD_FAILURE() << "not read: " << e.getMessage();
                continue;
            }
            const SongPartial& s = w.song;
            EXPECT_EQ(s.artists.size(), c.artists);
            EXPECT_EQ(s.territories.size(), c.territories);
            EXPECT_LE(s.textBytes(), SongPartial::kMaxHeldBytes);
            // What is counted covers what the song holds on the heap (which the watch sees).
            EXPECT_GT(w.blocks, 0);
            expectCountCovers(s.textBytes(), w.bytes, w.blocks);
        } else {
            EXPECT_THROW(SongPartial::fromJSON(j), json::ShapeError);
        }
    }
    // At list scale: a page of 240 songs of 500 nameless artists each (31 KB of JSON a song)
    // is refused song by song, and a page of 240 songs of 80 such artists each takes what its
    // count says, a few KB a song, not the 14 KB of 80 artists.
    for (int artists : {500, 80}) {
        SCOPED_TRACE(artists);
        JSONNode::Value page = JSONNode::Value::array();
        for (int i = 0; i < 240; ++i) {
            JSONNode::Value o = song().toJSON().raw();
            o["song_id"] = 1000 + i;
            for (int k = 0; k < artists; ++k) o["artists"].push_back(namelessArtist(int64_t(i) * 1000 + k));
            page.push_back(std::move(o));
        }
        std::vector<WatchedSong> read;
        for (const JSONNode::Value& o : page) {
            try {
                read.push_back(readWatched(o));
            } catch (const json::ShapeError&) {
            }
        }
        size_t counted = 0;
        long long taken = 0, blocks = 0;
        for (const WatchedSong& w : read) {
            counted += w.song.textBytes();
            taken += w.bytes;
            blocks += w.blocks;
        }
        EXPECT_EQ(read.size(), artists == 500 ? 0u : 240u);
        expectCountCovers(counted, taken, blocks);
        EXPECT_LT(taken, 240LL * 6 * 1024);
    }
    // A playlist's name is bounded too: 20,000 bytes are refused.
    JSONNode p = JSONWorker::parse(R"({"playlist_id":1,"playlist_name":"Mix"})");
    EXPECT_NO_THROW(PlaylistPartial::fromJSON(p));
    p.raw()["playlist_name"] = std::string(20000, 'p');
    EXPECT_THROW(PlaylistPartial::fromJSON(p), json::ShapeError);
}

// Nesting 128 deep parses, while 10,000 levels and 129 unclosed braces are refused. Every
// truncation of a valid text is refused. The bad texts include a misspelt literal, a missing
// value, a 0xFF byte inside a string and a trailing comma.
TEST(ContentObjects, ParserBoundsDepthAndRejectsBadTexts) {
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_THROW(JSONWorker::parse(deep), pl::Error);
    const std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_NO_THROW(JSONWorker::parse(ok));
    EXPECT_THROW(JSONWorker::parse(std::string(129, '{')), pl::Error);
    const std::string text = song().toJSON().write();
    for (size_t cut : {size_t(1), text.size() / 2, text.size() - 1})
        EXPECT_THROW(JSONWorker::parse(text.substr(0, cut)), pl::Error) << cut;
    for (const char* bad : {"", "{", "nul", "{\"a\":}", "\"\xff\"", "[1,]"})
        EXPECT_THROW(JSONWorker::parse(bad), json::JSONError) << bad;
    // Brackets inside strings do not count as nesting.
    EXPECT_NO_THROW(JSONWorker::parse("[\"" + std::string(500, '[') + "\\\"\"]"));
}

TEST(ContentObjects, ParserKeepsMemberOrderAndTheLastValueOfATwinMember) {
    // Objects small and large (the large ones are looked up through an index).
    for (int members : {3, 40, 5000}) {
        SCOPED_TRACE(members);
        std::string text = "{";
        // Keys are written k(n−1) down to k0. written drops the last comma, while text keeps it
        // and appends a repeated k1.
        for (int i = members - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        const std::string written = text.substr(0, text.size() - 1) + "}";
        text += "\"k1\":\"again\"}";
        const JSONNode node = JSONWorker::parse(text);
        // The repeated key replaces the value but keeps its first position. With 3 members, the
        // order is k2, k1, k0, so k1 is at index 3 − 2 = 1.
        EXPECT_EQ(node.size(), size_t(members));
        EXPECT_EQ(node.getString("k1"), "again");
        EXPECT_EQ(node.getInt("k0"), 0);
        EXPECT_EQ(node.at(size_t(0)).name(), "k" + std::to_string(members - 1));
        EXPECT_EQ(node.at(size_t(members - 2)).name(), "k1");  // where it came first
        // Writing reproduces the order members were read in, not a sorted order.
        EXPECT_EQ(JSONWorker::parse(written).write(), written);
    }
    const std::string nested =
        R"({"a":[1,{"b":null,"c":[true,false]}],"d":{"e":"f","":""},"g":-1.5,"h":18446744073709551615,"i":[]})";
    EXPECT_EQ(JSONWorker::parse(nested).write(), nested);
    EXPECT_EQ(JSONWorker::parse("5").as_int(), 5);
    EXPECT_EQ(JSONWorker::parse(" \"x\" ").as_string(), "x");
    EXPECT_EQ(JSONWorker::parse("null").type(), JSON_NULL);
    // A text must hold exactly one value; a second top-level value is refused.
    EXPECT_THROW(JSONWorker::parse("{} {}"), json::JSONError);
    // Texts whose elements the pre-scan miscounts (they do not parse) are refused as before.
    for (const char* bad : {"[1,,2]", "[,]", "{\"a\":1,}", "[1 2]", "[\"]\",]"})
        EXPECT_THROW(JSONWorker::parse(bad), json::JSONError) << bad;
    // Brackets and commas inside strings split nothing: four elements.
    EXPECT_EQ(JSONWorker::parse("[\"]\",\",\",[],{}]").size(), 4u);
}

// A text of nothing but brackets would take tens of bytes a bracket: a text holds at most
// 250,000 arrays and objects.
TEST(ContentObjects, ParserBoundsTheArraysAndObjectsOfAText) {
    // Builds an outer array around n − 1 alternating empty children, n containers in all. For n =
    // 3 this gives "[[],{}]".
    auto brackets = [](size_t n) {
        std::string text = "[";
        for (size_t i = 1; i < n; ++i) text += i % 2 ? "[]," : "{},";
        return text.substr(0, text.size() - 1) + "]";
    };
    // Exactly kMaxContainers parses; one more is refused with instance code 6.
    EXPECT_EQ(JSONWorker::parse(brackets(JSONWorker::kMaxContainers)).size(), JSONWorker::kMaxContainers - 1);
    try {
        JSONWorker::parse(brackets(JSONWorker::kMaxContainers + 1));
        ADD_FAILURE() << "not refused";
    } catch (const json::JSONError& e) {
        EXPECT_EQ(e.getInstanceCode(), 6);
    }
}

TEST(ContentObjects, DatesTerritoriesErrorsAndSingletons) {
    // Zone-less text is taken as UTC, and an offset is converted. 01:00 at +02:00 on 1 March 2024
    // becomes 23:00 on 29 February, a leap day. The true flag writes the date only.
    EXPECT_EQ(time::formatDate(at("2024-02-29T23:59:59Z")), "2024-02-29T23:59:59Z");
    EXPECT_EQ(time::formatDate(at("2024-02-29 23:59:59")), "2024-02-29T23:59:59Z");
    EXPECT_EQ(time::formatDate(at("2024-03-01T01:00:00+02:00")), "2024-02-29T23:00:00Z");
    EXPECT_EQ(time::formatDate(at("1999-12-31"), true), "1999-12-31");
    EXPECT_EQ(time::formatDate(at("")), "");
    EXPECT_EQ(time::formatDate(at("1970-01-01T00:00:00Z")), "1970-01-01T00:00:00Z");
    for (const char* bad : {"2024", "2024-13-01", "2024-01-01X", "2024-01-01T25:00:00Z", "abcd-ef-gh"})
        EXPECT_THROW(time::parseDate(bad), json::ShapeError) << bad;
    // 3723 s is 1 h 2 min 3 s. "3.5S" with 1 h 2 min is 3723.5 s, or 37235 × 10^6 ticks. A day
    // part is refused.
    EXPECT_EQ(time::formatDuration(time::Ticks(int64_t(3723) * 10000000)), "PT1H2M3S");
    EXPECT_EQ(time::parseDuration("PT1H2M3.5S").count(), int64_t(37235) * 1000000);
    EXPECT_THROW(time::parseDuration("P1D"), json::ShapeError);

    // 249 territory codes, each strictly after the one before it.
    EXPECT_EQ(util::_details::territoryCount, 249);
    for (int i = 1; i < util::_details::territoryCount; ++i)
        EXPECT_LT(std::string(util::_details::territoryList[i - 1]), util::_details::territoryList[i]);

    // Through the base Error, toString joins the type name, class code, instance code, function,
    // file, line and message. what() gives the message alone.
    storage::NotFoundError e(7, "gone", "f.cpp", 12, "fn");
    const Error& base = e;
    EXPECT_EQ(base.getClassCode(), 0x05110000u);
    EXPECT_EQ(base.toString(), "NotFoundError 0x05110000:7 in fn (f.cpp:12): gone");
    EXPECT_STREQ(base.what(), "gone");
    EXPECT_NE(dynamic_cast<const storage::StorageError*>(&base), nullptr);

    struct Thing { int v = 3; };
    // getInstance throws until create and again after destroy.
    EXPECT_THROW(Singleton<Thing>::getInstance(), SingletonError);
    Singleton<Thing>::create();
    EXPECT_EQ(Singleton<Thing>::getInstance()->v, 3);
    Singleton<Thing>::destroy();
    try {
        Singleton<Thing>::getInstance();
        FAIL();
    } catch (const SingletonError& s) {
        EXPECT_EQ(s.getMessage(), "No singleton instance created yet.");
    }
}
