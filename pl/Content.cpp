/*
 * Converts the content objects between JSON values and structs, and limits how much a song or
 * playlist read may hold. Every reader goes through member and the get helpers, which raise
 * JSONError for a missing member and ShapeError for a wrong type; each error is tagged with the
 * name of the reading function. Each fromJSON unwraps a JSONNode and calls fromValue, and each
 * toJSON builds a value and wraps it in an unnamed JSONNode. SongPartial::fromValue adds up the
 * bytes a song holds as it reads them, and can pass what it drops to a LeftOut. Playlist::fromJSON
 * gathers those LeftOuts and logs them once for each playlist.
 */
#include "pl/Content.h"

#include <algorithm>

#include "common/MvLog.h"

namespace pl {

namespace {

using Value = JSONNode::Value;

// A parent that is not an object is a ShapeError, an absent key is a JSONError. The reference
// returned points into <o> and is valid only while <o> lives.
const Value& member(const Value& o, const char* key, const char* function) {
    if (!o.is_object()) PL_THROW(json::ShapeError, 1, "JSON value is not an object.", function);
    auto it = o.find(key);
    if (it == o.end()) PL_THROW(json::JSONError, 1, std::string("Missing JSON member '") + key + "'.", function);
    return *it;
}
int64_t getInt(const Value& o, const char* key, const char* function) {
    const Value& v = member(o, key, function);
    // Accepts signed integers, and unsigned ones up to INT64_MAX. So 2^63 is refused instead of
    // wrapping to a negative value, and a float such as 3.0 is refused too.
    if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)))
        return v.get<int64_t>();
    PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not an integer.", function);
}
double getDouble(const Value& o, const char* key, const char* function) {
    const Value& v = member(o, key, function);
    // Takes any number, integer or not, and converts it to double.
    if (v.is_number()) return v.get<double>();
    PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not a number.", function);
}
bool getBool(const Value& o, const char* key, const char* function) {
    const Value& v = member(o, key, function);
    if (v.is_boolean()) return v.get<bool>();
    PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not a boolean.", function);
}
std::string getString(const Value& o, const char* key, const char* function) {
    const Value& v = member(o, key, function);
    if (v.is_string()) return v.get<std::string>();
    PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not a string.", function);
}
const Value& getArray(const Value& o, const char* key, const char* function) {
    const Value& v = member(o, key, function);
    if (v.is_array()) return v;
    PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not an array.", function);
}

// Sizes and URLs are paired by index. An empty URL leaves its size out, so a set with only its
// largest image writes one member.
Value imagesOut(const char* const sizes[3], const std::array<std::string, 3>& urls) {
    Value o = Value::object();
    for (int i = 0; i < 3; ++i)
        if (!urls[size_t(i)].empty()) o[sizes[i]] = urls[size_t(i)];
    return o;
}

// A size key that is missing leaves its slot empty, which mirrors imagesOut, so writing a set and
// reading it back keeps it. The member itself must be present and must be an object.
std::array<std::string, 3> imagesIn(const Value& o, const char* key, const char* const sizes[3], const char* function) {
    const Value& v = member(o, key, function);
    if (!v.is_object()) PL_THROW(json::ShapeError, 2, std::string("JSON member '") + key + "' is not an object.", function);
    std::array<std::string, 3> out;
    for (int i = 0; i < 3; ++i) {
        auto it = v.find(sizes[i]);
        if (it == v.end()) continue;
        if (!it->is_string()) PL_THROW(json::ShapeError, 2, "An image URL is not a string.", function);
        out[size_t(i)] = it->get<std::string>();
    }
    return out;
}

// The empty name makes the node hold <v> as a bare value.
JSONNode wrap(Value v) { return JSONNode(std::string(), std::move(v)); }

// A text written back through the date functions; a text they cannot read stays as it is.
std::string normalisedDate(const std::string& text) {
    try {
        return time::formatDate(time::parseDate(text), false);
    } catch (const Error&) {
        return text;
    }
}

}  // namespace

namespace {
// What a text holds: its buffer when it has one of its own, else its length (a short text
// lives inside its string).
size_t textOf(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : text.size(); }
// Counts the three URLs of one image set the same way textOf counts a single text.
size_t textsOf(const std::array<std::string, 3>& urls) { return textOf(urls[0]) + textOf(urls[1]) + textOf(urls[2]); }
}  // namespace

// Counts only the texts the object owns, not the struct itself. SongPartial adds sizeof for its
// artist slots.
size_t ArtistPartial::textBytes() const { return textOf(name) + textOf(updatedOn) + textsOf(images); }
size_t LabelPartial::textBytes() const { return textOf(name) + textOf(updatedOn) + textsOf(images); }
size_t ReleasePartial::textBytes() const { return textOf(title) + textOf(updatedOn) + textsOf(albumArt); }
// Vectors are counted by capacity, so reserved slots that hold nothing still count; each artist's
// texts are added on top of its slot.
size_t SongPartial::textBytes() const {
    size_t n = textOf(title) + textOf(updatedOn) + textOf(key) + release.textBytes() + label.textBytes() +
               territories.capacity() * sizeof(uint8_t) + artists.capacity() * sizeof(ArtistPartial);
    for (const ArtistPartial& a : artists) n += a.textBytes();
    return n;
}

std::string ObjectPartial::getLocation() const { return "brightcrate://" + getTypeString() + "/" + std::to_string(getId()); }

std::string Object::typeToString(int type) {
    static const char* const names[] = {"artist", "genre",  "label", "playEvent", "lockerSong", "playlistSong",
                                        "playlist", "release", "tag", "song", "user", "userArtist", "userLabel",
                                        "userPlaylist", "userRelease", "userSong"};
    // A code that is negative or past the last of the 16 names gives the empty string instead of
    // reading outside the table.
    if (type < 0 || type >= int(sizeof names / sizeof names[0])) return std::string();
    return names[type];
}

JSONNode ArtistPartial::toJSON() const {
    Value o = Value::object();
    o["artist_id"] = id;
    o["artist_name"] = name;
    o["updated_on"] = updatedOn;
    o["images"] = imagesOut(kSizes, images);
    return wrap(std::move(o));
}

ArtistPartial ArtistPartial::fromJSON(const JSONNode& node) { return fromValue(node.raw()); }

ArtistPartial ArtistPartial::fromValue(const Value& o) {
    static const char* f = "pl::ArtistPartial::fromJSON";
    ArtistPartial a;
    a.id = getInt(o, "artist_id", f);
    a.name = getString(o, "artist_name", f);
    a.updatedOn = getString(o, "updated_on", f);
    a.images = imagesIn(o, "images", kSizes, f);
    return a;
}

JSONNode LabelPartial::toJSON() const {
    Value o = Value::object();
    o["label_id"] = id;
    o["label_name"] = name;
    o["updated_on"] = updatedOn;
    o["images"] = imagesOut(kSizes, images);
    return wrap(std::move(o));
}

LabelPartial LabelPartial::fromJSON(const JSONNode& node) { return fromValue(node.raw()); }

LabelPartial LabelPartial::fromValue(const Value& o) {
    static const char* f = "pl::LabelPartial::fromJSON";
    LabelPartial l;
    l.id = getInt(o, "label_id", f);
    l.name = getString(o, "label_name", f);
    l.updatedOn = getString(o, "updated_on", f);
    l.images = imagesIn(o, "images", kSizes, f);
    return l;
}

const std::string& ReleasePartial::getImageURL(AssetSize size) const {
    int i = int(size);
    // An AssetSize outside 0 to 2 falls back to the smallest art.
    if (i < 0 || i > 2) i = 0;
    return albumArt[size_t(i)];
}

JSONNode ReleasePartial::toJSON() const {
    Value o = Value::object();
    o["release_id"] = id;
    o["release_title"] = title;
    o["updated_on"] = updatedOn;
    // Written through formatDate; fromValue reads it back with parseDate.
    o["release_date"] = time::formatDate(releaseDate, false);
    o["album_art"] = imagesOut(kSizes, albumArt);
    return wrap(std::move(o));
}

ReleasePartial ReleasePartial::fromJSON(const JSONNode& node) { return fromValue(node.raw()); }

ReleasePartial ReleasePartial::fromValue(const Value& o) {
    static const char* f = "pl::ReleasePartial::fromJSON";
    ReleasePartial r;
    r.id = getInt(o, "release_id", f);
    r.title = getString(o, "release_title", f);
    r.updatedOn = getString(o, "updated_on", f);
    r.releaseDate = time::parseDate(getString(o, "release_date", f));
    r.albumArt = imagesIn(o, "album_art", kSizes, f);
    return r;
}

JSONNode SongPartial::toJSON() const {
    Value o = Value::object();
    o["song_id"] = id;
    o["song_title"] = title;
    o["updated_on"] = updatedOn;
    // duration holds ticks, 10,000,000 to the second as fromValue reads it. The division
    // truncates, so 2,155,000,000 ticks is written as 215.
    o["duration"] = int64_t(duration.count() / 10000000);
    o["track"] = track;
    o["disk"] = disk;
    o["bpm"] = bpm;
    o["song_key"] = key;
    o["parental_advisory"] = parentalAdvisory;
    Value list = Value::array();
    for (const auto& a : artists) list.push_back(std::move(a.toJSON().raw()));
    o["artists"] = std::move(list);
    o["label"] = std::move(label.toJSON().raw());
    o["release"] = std::move(release.toJSON().raw());
    Value codes = Value::array();
    // Territories hold indexes into the territory list; an index past its end is not written.
    for (uint8_t t : territories)
        if (t < util::_details::territoryCount) codes.push_back(util::_details::territoryList[t]);
    o["territories"] = std::move(codes);
    return wrap(std::move(o));
}

SongPartial SongPartial::fromJSON(const JSONNode& node) { return fromValue(node.raw()); }

void LeftOut::log(const char* where) const {
    if (songs == 0) return;
    debugLog("warning: %zu songs %s keep only their first artists or territories: %zu artists and %zu territories "
             "left out",
             songs, where, artists, territories);
}

SongPartial SongPartial::fromValue(const Value& o, LeftOut* leftOut) {
    static const char* f = "pl::SongPartial::fromJSON";
    // The song's own part, counted as it is read, each element at what it takes in memory: a
    // song past its bound is refused before it is built.
    size_t bytes = 0;
    // Throws as soon as the running total passes kMaxTextBytes, so the members after that point
    // are never read.
    auto count = [&](size_t n) {
        bytes += n;
        if (bytes > kMaxTextBytes)
            PL_THROW(json::ShapeError, 4, "The song's texts take more than " + std::to_string(kMaxTextBytes) + " bytes.",
                     f);
    };
    SongPartial s;
    s.id = getInt(o, "song_id", f);
    s.title = getString(o, "song_title", f);
    count(textOf(s.title));
    s.updatedOn = getString(o, "updated_on", f);
    count(textOf(s.updatedOn));
    const int64_t seconds = getInt(o, "duration", f);
    // The upper bound stops seconds * 10000000 from overflowing int64_t; 215 seconds becomes
    // 2,150,000,000 ticks.
    if (seconds < 0 || seconds > INT64_MAX / 10000000) PL_THROW(json::ShapeError, 3, "Duration out of range.", f);
    s.duration = time::Ticks(seconds * 10000000);
    const int64_t track = getInt(o, "track", f), disk = getInt(o, "disk", f);
    // Both values are range-checked before narrowing to int32_t, so 2^31 raises an error instead
    // of wrapping.
    if (track < INT32_MIN || track > INT32_MAX || disk < INT32_MIN || disk > INT32_MAX)
        PL_THROW(json::ShapeError, 3, "Track or disk out of range.", f);
    s.track = int32_t(track);
    s.disk = int32_t(disk);
    s.bpm = getDouble(o, "bpm", f);
    s.key = getString(o, "song_key", f);
    count(textOf(s.key));
    s.parentalAdvisory = getBool(o, "parental_advisory", f);
    // The first artists are kept whatever their texts take together (long image addresses
    // are a song's ordinary lot); each is an object bounded on its own. Those past them cost
    // nothing kept, but a song of hundreds of artists is hostile or broken.
    const Value& artists = getArray(o, "artists", f);
    // A song listing more than 256 artists is refused as a whole. With 25 to 256 artists only the
    // first 24 are parsed, and the others are never read.
    if (artists.size() > kMaxListedArtists)
        PL_THROW(json::ShapeError, 4, "The song lists more than " + std::to_string(kMaxListedArtists) + " artists.", f);
    const size_t artistsKept = std::min(artists.size(), kMaxArtists);
    s.artists.reserve(artistsKept);
    for (size_t i = 0; i < artistsKept; ++i) {
        ArtistPartial artist = ArtistPartial::fromValue(artists[i]);
        // Each artist, struct and texts together, must fit in kMaxObjectTextBytes on its own.
        // Artists are not added to the song's running total.
        if (sizeof(ArtistPartial) + artist.textBytes() > kMaxObjectTextBytes)
            PL_THROW(json::ShapeError, 4,
                     "An artist's texts take more than " + std::to_string(kMaxObjectTextBytes) + " bytes.", f);
        s.artists.push_back(std::move(artist));
    }
    s.label = LabelPartial::fromValue(member(o, "label", f));
    // The label's texts and the release's texts count toward the song's own limit.
    count(s.label.textBytes());
    s.release = ReleasePartial::fromValue(member(o, "release", f));
    count(s.release.textBytes());
    // Distinct territories: one listed again adds nothing. A list longer than every code
    // listed a few times over is looked at no further.
    const Value& territories = getArray(o, "territories", f);
    // Charged at the number of entries listed, repeats and unknown codes included, before any
    // entry is read.
    count(territories.size() * sizeof(uint8_t));
    // At most four entries are looked at for each known code; with 200 codes that would be 800
    // entries.
    const size_t lookedAtMost = size_t(4 * util::_details::territoryCount);
    std::array<bool, 256> listed{};
    size_t lookedAt = 0;
    for (const auto& t : territories) {
        // Stops at kMaxTerritories distinct codes or at the look limit, whichever comes first.
        // Entries that are never looked at are what LeftOut counts.
        if (s.territories.size() == kMaxTerritories || lookedAt == lookedAtMost) break;
        ++lookedAt;
        if (!t.is_string()) PL_THROW(json::ShapeError, 2, "A territory is not a string.", f);
        const int index = util::_details::territoryIndex(t.get_ref<const std::string&>());
        // Unknown codes (a negative index) and repeats are skipped and are not counted as left
        // out.
        if (index < 0 || listed[size_t(index)]) continue;
        listed[size_t(index)] = true;
        s.territories.push_back(uint8_t(index));
    }
    // Hands back spare capacity, since textBytes counts capacity.
    s.territories.shrink_to_fit();
    // Only artists that were not read and entries that were not looked at count here. With a
    // LeftOut they are added up for the caller; without one they are logged for this song alone.
    if (artists.size() > artistsKept || lookedAt < territories.size()) {
        if (leftOut) {
            ++leftOut->songs;
            leftOut->artists += artists.size() - artistsKept;
            leftOut->territories += territories.size() - lookedAt;
        } else {
            debugLog("warning: song %lld keeps %zu of its %zu artists and %zu territories of %zu listed",
                     static_cast<long long>(s.id), artistsKept, artists.size(), s.territories.size(),
                     territories.size());
        }
    }
    return s;
}

Song Song::fromJSON(const JSONNode& node) {
    Song s;
    // Reads the song as a SongPartial and assigns it to the Song's base part.
    static_cast<SongPartial&>(s) = SongPartial::fromJSON(node);
    return s;
}

JSONNode PlaylistPartial::toJSON() const {
    Value o = Value::object();
    o["playlist_id"] = id;
    o["playlist_name"] = name;
    return wrap(std::move(o));
}

PlaylistPartial PlaylistPartial::fromJSON(const JSONNode& node) { return fromValue(node.raw()); }

PlaylistPartial PlaylistPartial::fromValue(const Value& o, LeftOut*) {
    static const char* f = "pl::PlaylistPartial::fromJSON";
    PlaylistPartial p;
    p.id = getInt(o, "playlist_id", f);
    p.name = getString(o, "playlist_name", f);
    // Only the name is bounded; a playlist has nothing to leave out.
    if (p.name.size() > kMaxTextBytes)
        PL_THROW(json::ShapeError, 4, "The playlist's name takes more than " + std::to_string(kMaxTextBytes) + " bytes.",
                 f);
    return p;
}

JSONNode Playlist::toJSON() const {
    Value o = Value::object();
    o["playlist_id"] = id;
    o["playlist_name"] = name;
    // lastUpdated is kept as text. It is written back normalised when it parses, and unchanged
    // when it does not.
    o["last_updated_date"] = normalisedDate(lastUpdated);
    o["created_date"] = time::formatDate(created, false);
    Value list = Value::array();
    for (const auto& s : songs) list.push_back(std::move(s.toJSON().raw()));
    o["songs"] = std::move(list);
    return wrap(std::move(o));
}

Playlist Playlist::fromJSON(const JSONNode& node) {
    static const char* f = "pl::Playlist::fromJSON";
    const Value& o = node.raw();
    Playlist p;
    p.id = getInt(o, "playlist_id", f);
    p.name = getString(o, "playlist_name", f);
    p.lastUpdated = getString(o, "last_updated_date", f);
    p.created = time::parseDate(getString(o, "created_date", f));
    // Bounded on the sizes of the two texts, not on their capacity as songs are.
    if (p.name.size() + p.lastUpdated.size() > kMaxTextBytes)
        PL_THROW(json::ShapeError, 4, "The playlist's texts take more than " + std::to_string(kMaxTextBytes) + " bytes.",
                 f);
    // "songs" is optional; without it the playlist reads with no songs.
    if (o.is_object() && o.contains("songs")) {
        // What the songs leave out, and the songs skipped, told once for the playlist.
        LeftOut leftOut;
        size_t skipped = 0;
        std::string firstSkipped;
        for (const auto& s : getArray(o, "songs", f)) {
            // A song the service got wrong costs that song, not the playlist.
            if (s.is_null()) continue;
            PlaylistSongEntry e;
            // Gives the entry its owner key and id, so that its toJSON adds them back next to the
            // rank.
            e.ownerKey = "playlist_id";
            e.ownerId = p.id;
            try {
                e.item = SongPartial::fromValue(s, &leftOut);
                // "rank" is optional and defaults to 0. A rank that is negative or not an integer
                // skips the song, just as a song that fails to read does.
                if (s.contains("rank")) {
                    const Value& r = s["rank"];
                    if (!r.is_number_integer() || (!r.is_number_unsigned() && r.get<int64_t>() < 0))
                        PL_THROW(json::ShapeError, 2, "A rank is not an unsigned integer.", f);
                    e.rank = r.get<uint64_t>();
                }
            } catch (const Error& error) {
                // Any pl Error skips just that song. Only the first message is kept, for the
                // single summary line.
                if (skipped++ == 0) firstSkipped = error.getMessage();
                continue;
            }
            p.songs.push_back(std::move(e));
        }
        if (skipped > 0)
            debugLog("warning: songs skipped in playlist %lld: %zu, the first '%s'", static_cast<long long>(p.id), skipped,
                     firstSkipped.c_str());
        // Logs nothing when no song left anything out.
        leftOut.log(("of playlist " + std::to_string(p.id)).c_str());
    }
    return p;
}

}  // namespace pl
