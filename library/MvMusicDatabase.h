// MvMusicDatabase: what the audio engine asks of the music database.
//
// The single database object is reached through getInstance. The engine sees it
// through this interface only; the database of the music library implements it and
// installs itself with setInstance (tests install an in-memory one).
#pragma once

#include "common/MvString.h"
#include "library/MvTrackDetails.h"

class MvMusicDatabase {
public:
    virtual ~MvMusicDatabase() = default;

    // The installed database; null when there is none (callers then skip their
    // lookup or update).
    static MvMusicDatabase* getInstance();
    // Installs (or, with null, removes) the database; the caller keeps ownership and
    // removes it before destroying it. Install before the engine's threads use it.
    static void setInstance(MvMusicDatabase* database);

    // With id -1 finds the track by its file path, otherwise by its id, and copies the
    // whole record into *out under the database's shared lock. False, *out untouched,
    // when there is no such track or out is null.
    virtual bool getTrackByIdOrPath(int id, const MvString& path, MvTrackDetails* out) = 0;

    // Stores the results of an analysis in the track of that path (nothing when none):
    // bpm above 0 sets the tempo and its tag ("%.1f"); durationMs above 0 the duration
    // and the time tag ("%02d:%02d"); played marks the track played now; a non-empty
    // key text sets the key and the key tag; gainValid stores the gain. Logs
    // "updating trackId=...". Decks pass played = false.
    virtual void updateTrackAnalysis(const MvString& path, float bpm, int durationMs, bool played,
                                     const char* keyText, bool gainValid, float gainDb) = 0;

    // Copies a deck's values back into the stored track of the same id: tempo, forced
    // tempo, duration, equaliser, gain when valid, key, loops, cues and the current cue.
    // Nothing for null.
    virtual void updateTrackFromDeck(const MvTrackDetails* details) = 0;
};
