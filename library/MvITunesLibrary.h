// The iTunes library: its XML property list read into memory once per run, its
// playlists listed, and tracks copied from it into the music database and a list.
//
// The file is looked for in the music folder ("iTunes/iTunes Music Library.xml",
// "iTunes/iTunes Library.xml", "iTunes Music Library.xml", "iTunes Library.xml"); a
// user points the program at a library by placing it, or a link to it, there. The
// process-wide library is located and parsed exactly once, by the first caller of
// any function below, on whichever thread that is; afterwards it is only read.
//
// The file may be large (100,000 tracks are well over 100 MB): it is read with the
// streaming reader, one track or playlist dictionary at a time.
#pragma once

#include <map>
#include <vector>

#include "common/MvString.h"
#include "library/MvTrackDetails.h"

class MvTrackList;

struct MvITunesPlaylist {
    MvString name;  // " (smart list)" appended for smart playlists that are not distinguished
    MvString persistentId;
    int playlistId = -1;
    bool visible = true;
    bool distinguished = false;
    bool smart = false;
    std::vector<int> trackIds;  // in playlist order
};

struct MvITunesTrack {
    MvString tags[kTagFieldCount];  // by MvTagField; "numb" stays empty
    int rating = 0;       // 0..5 ("Rating" / 20)
    int size = 0;         // bytes, held to the int range
    int totalTimeMs = 0;
    int bpm = 0;
};

class MvITunesLibrary {
public:
    // Finds the library file in the music folder (see above); when none exists, the
    // path it would have as "iTunes Library.xml".
    static MvString locateLibraryFile();

    // Locates the file and parses it; logs the outcome. What the process-wide library
    // does on its first use.
    void create();
    // Parses libraryPath into the playlists and tracks (emptied first). False, logged,
    // when the file is no readable property list.
    bool parseITunesXML();

    bool iTunesIsOK = false;
    MvString libraryPath;
    std::vector<MvITunesPlaylist> playlists;
    std::map<int, MvITunesTrack> tracks;  // by iTunes track id
};

// The installed library, or the process's own, made (located and parsed) by the first
// call on any thread and never replaced.
MvITunesLibrary* getITunesLibrary();
// Installs a library in place of the process's own (null: back to it). For tests; the
// caller keeps ownership.
void setITunesLibrary(MvITunesLibrary* library);

// True when the calls below answer at once: a library is installed, or the process's
// own has been located and parsed. Never waits.
bool isITunesLibraryReady();
bool isITunesLibraryOK();
// The number of listed playlists; 0 when the library is not OK.
int getITunesPlaylistCount();
// name and playlistId (when given) are set to "-" and -1 first; false when the library
// is not OK or the index is outside the playlists.
bool getITunesPlaylistInfo(int index, MvString* name, int* playlistId);
// Index -1 imports every track in ascending iTunes id order, another index the tracks
// of that playlist in its order (ids without a track skipped). False without a list,
// when the library is not OK, or for an index outside the playlists.
// The files are looked at on the calling thread; tracks are stored and rows appended
// in batches on the database's store thread, each batch notifying the list.
bool importITunesPlaylist(int index, MvTrackList* list);
// importITunesPlaylist on the database's worker, after the requests queued before it
// (the list is kept alive until then). Any thread; nothing for a null list.
void queueITunesPlaylistImport(int index, MvTrackList* list);
// Copies one iTunes track into the music database (a known path keeps what the
// library has found out itself: its key, tempo, length, rating, size, media type) and
// appends a row for it to the list (may be null). The track's id; -1 for a track
// without a location, which is left out.
int importITunesTrack(const MvITunesTrack& track, MvTrackList* list);
