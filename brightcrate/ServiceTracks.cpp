#include "brightcrate/ServiceTracks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"

namespace mv_pl {

namespace {
const char kSongPrefix[] = "brightcrate://song/";
// The literal's length without its closing NUL byte.
constexpr size_t kSongPrefixLength = sizeof kSongPrefix - 1;
}  // namespace

bool songIdOfLocation(const std::string& location, int64_t& id) {
    // A location shorter than the prefix compares unequal as well and is rejected here.
    if (location.compare(0, kSongPrefixLength, kSongPrefix) != 0) return false;
    const size_t digits = location.size() - kSongPrefixLength;
    // At most 19 digits is 9,999,999,999,999,999,999 at most, which fits in 64 unsigned bits, so
    // the loop cannot overflow; the range of int64 is checked after it.
    if (digits == 0 || digits > 19) return false;
    uint64_t value = 0;
    for (size_t i = kSongPrefixLength; i < location.size(); ++i) {
        const char c = location[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > uint64_t(INT64_MAX)) return false;
    id = int64_t(value);
    return true;
}

void songToTrack(const pl::SongPartial& song, MvTrackDetails& out) {
    // Every tag is cleared first, so tags set only under a condition (bpm, track number, year)
    // stay empty when their condition fails.
    out.reset(true);
    char text[64];
    out.tags[kTagArtist] = song.artists.empty() ? MvString() : MvString(song.artists.front().name.c_str());
    out.tags[kTagTitle] = MvString(song.title.c_str());
    if (song.bpm > 0) {
        std::snprintf(text, sizeof text, "%.1f", song.bpm);
        out.tags[kTagBpm] = MvString(text);
    }
    // The duration is in 100 ns ticks. Example: 2,105,000,000 ticks are 210,500 ms, so minutes is
    // 3 and seconds is 210 - 180 = 30, giving "03:30".
    const int64_t ms = song.duration.count() / 10000;
    const int64_t minutes = ms / 60000;
    const int64_t seconds = ms / 1000 - minutes * 60;
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    out.tags[kTagTime] = MvString(text);
    out.tags[kTagGenre] = MvString("Brightcrate");
    out.tags[kTagKey] = MvString(song.key.c_str());
    out.tags[kTagAlbum] = MvString(song.release.title.c_str());
    if (song.track > 0) {
        std::snprintf(text, sizeof text, "%d", int(song.track));
        out.tags[kTagTrackNo] = MvString(text);
    }
    // Ticks divided by 10,000,000 give whole seconds since the epoch, used for the year and for
    // the date added.
    const int64_t released = song.release.releaseDate.time_since_epoch().count() / 10000000;
    // A release date of exactly the epoch counts as none: no year tag is set and the date added is
    // 0.
    if (song.release.releaseDate.time_since_epoch().count() != 0) {
        const std::time_t t = std::time_t(released);
        std::tm local{};
        if (localtime_r(&t, &local) && std::strftime(text, sizeof text, "%Y", &local) > 0)
            out.tags[kTagYear] = MvString(text);
    }
    out.tags[kTagFileName] = MvString(song.getLocation().c_str());
    out.imgurl = MvString(song.release.getImageURL(pl::AssetSize::Small).c_str());
    // Clamped so a duration above about 24.8 days cannot wrap the 32-bit field.
    out.duration_ms = int32_t(std::min<int64_t>(ms, INT32_MAX));
    out.dtAdded = released;
    out.size = -1;
    out.bitRate = -1000;
    out.sr = 44100;
    out.ch = 2;
    out.bitDepth = 16;
}

int addSongToList(MvMusicDatabase& database, const pl::SongPartial& song, MvTrackList* list) {
    const MvString location(song.getLocation().c_str());
    // A track already stored under this location is reused as it is; the song's newer details do
    // not update it.
    int id = database.findTrackId(-1, location);
    if (id < 0) {
        MvTrackDetails track;
        songToTrack(song, track);
        id = database.addTrack(&track);
    }
    // A failed add (a negative id) appends nothing to the list.
    if (list && id >= 0) {
        MvTrackListItem item;
        item.trackId = id;
        item.selected = false;
        item.marks = 0;
        item.added = -1;
        list->insertItem(item, -1, false, true);
    }
    return id;
}

int percentOf(unsigned done, unsigned total) {
    if (total == 0) return 0;
    // nearbyint follows the current rounding mode, which by default rounds halves to even.
    // Example: 1 of 8 is 12.5 and gives 12; 3 of 8 is 37.5 and gives 38.
    return int(std::nearbyint(double(done) * 100.0 / double(total)));
}

float fractionOf(uint64_t got, uint64_t total) {
    if (total == 0) return 0.0f;
    return float(got) / float(total);
}

}  // namespace mv_pl
