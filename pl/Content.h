#pragma once
// The streaming service's content objects and their JSON forms (what the cache stores and
// returns). Image sets keep their three sizes in a fixed order; an empty URL is left out of
// the JSON form. Wrong types in a JSON form raise pl::json::ShapeError, missing members
// pl::json::JSONError. A playlist's song that cannot be read is left out of the playlist
// (one log line a playlist for all it left out).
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
// each element of its lists at what it takes in memory. An answer with an object past it is
// hostile or broken, and reading it raises json::ShapeError. A song's artists are objects of
// their own here: each one it keeps is bounded on its own (see SongPartial).
constexpr size_t kMaxObjectTextBytes = 16 * 1024;

// What reading songs left out (artists past the first ones, territories past the kept
// ones), gathered for a list or a page so that it is told once, with counts, not once a
// song.
struct LeftOut {
    size_t songs = 0;        // songs that keep only part of what they list
    size_t artists = 0;      // the artists those songs list but do not keep
    size_t territories = 0;  // the territories they list but do not keep
    // Logs one line for what was left out, when anything was ("<where>": "of the list").
    void log(const char* where) const;
};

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
    // The song's own texts with its label's and release's, and the territories it lists
    // (one byte each), take at most kMaxTextBytes.
    static constexpr size_t kMaxTextBytes = kMaxObjectTextBytes;
    // A song read keeps its first kMaxArtists artists, whatever their texts take together
    // (each is bounded as an object of its own: a charity single of 40 artists with long
    // image addresses is kept), and kMaxTerritories distinct territories; the rest are left
    // out. A song listing more than kMaxListedArtists artists is hostile or broken and is
    // refused.
    static constexpr size_t kMaxArtists = 24;
    static constexpr size_t kMaxListedArtists = 256;
    static constexpr size_t kMaxTerritories = 32;
    // The most a song read holds beyond its own size (textBytes).
    static constexpr size_t kMaxHeldBytes = kMaxTextBytes + kMaxArtists * kMaxObjectTextBytes;
    std::string getTypeString() const override { return "song"; }
    int64_t getId() const override { return id; }
    // The bytes it holds beyond its own size: its texts, its nested objects' and its lists'
    // elements at their size in memory.
    size_t textBytes() const;
    JSONNode toJSON() const;
    static SongPartial fromJSON(const JSONNode& node);
    // What the song leaves out goes to <leftOut> when given (the caller tells it once for
    // many songs), else to a log line of its own.
    static SongPartial fromValue(const JSONNode::Value& value, LeftOut* leftOut = nullptr);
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
    // (A playlist leaves nothing out: <leftOut> is not used.)
    static PlaylistPartial fromValue(const JSONNode::Value& value, LeftOut* leftOut = nullptr);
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
