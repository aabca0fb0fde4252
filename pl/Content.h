#pragma once
// The streaming service's content objects and their JSON forms (what the cache stores and
// returns). Image sets keep their three sizes in a fixed order; an empty URL is left out of
// the JSON form. Wrong types in a JSON form raise pl::json::ShapeError, missing members
// pl::json::JSONError. A playlist's song that cannot be read is left out of the playlist
// (logged).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pl/JSONNode.h"
#include "pl/PlTime.h"

namespace pl {

struct Object {
    enum Type : int {
        Artist = 0, Genre = 1, Label = 2, PlayEvent = 3, LockerSong = 4, PlaylistSong = 5, Playlist = 6,
        Release = 7, Tag = 8, Song = 9, User = 10, UserArtist = 11, UserLabel = 12, UserPlaylist = 13,
        UserRelease = 14, UserSong = 15
    };
    // The kind name of a code ("" for an unknown code).
    static std::string typeToString(int type);
};

// Asset sizes of a release's artwork: 0 the smallest, 2 the largest.
enum class AssetSize : int { Small = 0, Medium = 1, Large = 2 };

struct ObjectPartial {
    virtual ~ObjectPartial() = default;
    virtual std::string getTypeString() const = 0;
    // The object's 64-bit id.
    virtual int64_t getId() const = 0;
    // "brightcrate://<type>/<id in decimal>": for a song, the location of its streamed track.
    std::string getLocation() const;
};

// What a content object may hold beyond its own size: its texts and its nested objects', and
// each element of its lists at what it takes in memory (an artist is some 180 bytes before its
// texts). An answer with an object past it is hostile or broken, and reading it raises
// json::ShapeError.
constexpr size_t kMaxObjectTextBytes = 16 * 1024;

struct ArtistPartial : ObjectPartial {
    static constexpr const char* kSizes[3] = {"180x80", "190x230", "375x250"};
    int64_t id = 0;
    std::string name, updatedOn;
    std::array<std::string, 3> images;
    std::string getTypeString() const override { return "artist"; }
    int64_t getId() const override { return id; }
    size_t textBytes() const;
    JSONNode toJSON() const;
    static ArtistPartial fromJSON(const JSONNode& node);
    static ArtistPartial fromValue(const JSONNode::Value& value);
};

struct LabelPartial : ObjectPartial {
    static constexpr const char* kSizes[3] = {"150x150", "250x250", "500x500"};
    int64_t id = 0;
    std::string name, updatedOn;
    std::array<std::string, 3> images;
    std::string getTypeString() const override { return "label"; }
    int64_t getId() const override { return id; }
    size_t textBytes() const;
    JSONNode toJSON() const;
    static LabelPartial fromJSON(const JSONNode& node);
    static LabelPartial fromValue(const JSONNode::Value& value);
};

struct ReleasePartial : ObjectPartial {
    static constexpr const char* kSizes[3] = {"75x75", "200x200", "800x800"};
    int64_t id = 0;
    std::string title, updatedOn;
    time::TimePoint releaseDate{};
    std::array<std::string, 3> albumArt;
    std::string getTypeString() const override { return "release"; }
    int64_t getId() const override { return id; }
    size_t textBytes() const;
    const std::string& getImageURL(AssetSize size) const;
    JSONNode toJSON() const;
    static ReleasePartial fromJSON(const JSONNode& node);
    static ReleasePartial fromValue(const JSONNode::Value& value);
};

struct SongPartial : ObjectPartial {
    int64_t id = 0;
    std::string title, updatedOn;
    int32_t track = 0, disk = 0;
    bool parentalAdvisory = false;
    double bpm = 0;
    std::string key;
    time::Ticks duration{0};
    std::vector<uint8_t> territories;
    ReleasePartial release;
    LabelPartial label;
    std::vector<ArtistPartial> artists;
    static constexpr size_t kMaxTextBytes = kMaxObjectTextBytes;
    // A song read keeps its first kMaxArtists artists and kMaxTerritories distinct
    // territories; the rest are left out with a log line (a song has a few artists, and a
    // service that sends hundreds of nameless ones would cost a locker gigabytes).
    static constexpr size_t kMaxArtists = 24;
    static constexpr size_t kMaxTerritories = 32;
    std::string getTypeString() const override { return "song"; }
    int64_t getId() const override { return id; }
    // The bytes it holds beyond its own size: its texts, its nested objects' and its lists'
    // elements at their size in memory.
    size_t textBytes() const;
    JSONNode toJSON() const;
    static SongPartial fromJSON(const JSONNode& node);
    static SongPartial fromValue(const JSONNode::Value& value);
};

struct Song : SongPartial {
    static Song fromJSON(const JSONNode& node);
};

struct PlaylistPartial : ObjectPartial {
    int64_t id = 0;
    std::string name;
    static constexpr size_t kMaxTextBytes = kMaxObjectTextBytes;
    std::string getTypeString() const override { return "playlist"; }
    int64_t getId() const override { return id; }
    size_t textBytes() const { return name.size(); }
    JSONNode toJSON() const;
    static PlaylistPartial fromJSON(const JSONNode& node);
    static PlaylistPartial fromValue(const JSONNode::Value& value);
};

namespace content::_details {
// An item in its owner's list: the item's form with the owner's id and "rank" added.
template <typename Item>
struct Connector {
    const char* ownerKey = "";
    int64_t ownerId = 0;
    Item item;
    uint64_t rank = 0;
    JSONNode toJSON() const {
        JSONNode out = item.toJSON();
        out.raw()[ownerKey] = ownerId;
        out.raw()["rank"] = rank;
        return out;
    }
};
}  // namespace content::_details

struct PlaylistSongEntry : content::_details::Connector<SongPartial> {};

struct Playlist : PlaylistPartial {
    std::string lastUpdated;
    time::TimePoint created{};
    std::vector<PlaylistSongEntry> songs;
    JSONNode toJSON() const;
    static Playlist fromJSON(const JSONNode& node);
};

}  // namespace pl
