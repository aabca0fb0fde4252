#pragma once
// Service songs as tracks of the music library, and the small calculations of the service's
// browser entries: streamed-track locations, load fractions and percentages.
#include <cstdint>
#include <string>

#include "pl/Content.h"

class MvMusicDatabase;
class MvTrackDetails;
class MvTrackList;

namespace mv_pl {

// The song id of "brightcrate://song/<id>": the id is 1 to 19 decimal digits and fits in
// 64 bits. False for any other text (nothing is thrown).
bool songIdOfLocation(const std::string& location, int64_t& id);

// The library record of a service song: tags "arti" (the first artist, empty without one),
// "titl", "bpmt" ("%.1f", only above 0), "time" ("%02d:%02d"), "genr" "Brightcrate", "pkey",
// "albm", "trck" ("%d", only above 0), "year" (of the release date in local time, when it
// has one) and "fnam" (the song's location); the small artwork as imgurl; the duration in ms,
// the release date as the date added, size -1, bit rate -1000, 44100 Hz, 2 channels, 16 bits.
void songToTrack(const pl::SongPartial& song, MvTrackDetails& out);

// The library track of <song> (an existing track of its location is used unchanged, else a
// new one is added); appended to <list> when one is given. The track id, or -1.
int addSongToList(MvMusicDatabase& database, const pl::SongPartial& song, MvTrackList* list);

// done x 100 / total rounded to the nearest integer, halves to even; 0 when total is 0.
int percentOf(unsigned done, unsigned total);
// got / total in single precision; 0 when total is 0.
float fractionOf(uint64_t got, uint64_t total);

}  // namespace mv_pl
