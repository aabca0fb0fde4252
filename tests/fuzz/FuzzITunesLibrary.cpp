// libFuzzer target: the iTunes library reader (a property list walked with the
// streaming reader, one dictionary expanded at a time), the playlist queries and,
// for small libraries, the import of every track into a database of the input's own.
#include "FuzzScratch.h"
#include "common/MvLog.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <cstdint>
#include <string>

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    static const std::string path = fuzzScratchPath(".xml");
    if (!writeFuzzInput(path, data, size)) return 0;
    MvITunesLibrary lib;
    lib.libraryPath = MvString(path.c_str());
    lib.iTunesIsOK = lib.parseITunesXML();
    if (!lib.iTunesIsOK && (!lib.tracks.empty() || !lib.playlists.empty())) __builtin_trap();
    setITunesLibrary(&lib);
    const int count = getITunesPlaylistCount();
    for (int i = -1; i <= count; ++i) {
        MvString name;
        int id = 0;
        const bool ok = getITunesPlaylistInfo(i, &name, &id);
        if (ok != (i >= 0 && i < count)) __builtin_trap();
        if (ok && name.isEmpty()) __builtin_trap();
    }
    if (lib.iTunesIsOK && lib.tracks.size() <= 64) {
        MvMusicDatabase db;
        db.stopWorker();
        MvMusicDatabase::setInstance(&db);
        MvTrackList* list = MvTrackList::create(MvString("fuzz"), false, kListITunes, -1);
        importITunesPlaylist(-1, list);
        if (count > 0) importITunesPlaylist(0, list);
        MvTrackList::destroy(list);
        MvMusicDatabase::setInstance(nullptr);
    }
    setITunesLibrary(nullptr);
    return 0;
}
