// libFuzzer target: playlist files. The first byte picks the reader: the ".m3u" text
// parser in memory, or the ".m3u" and ".fdl" files through MvTrackList::importList
// (into a list of a database of this input's own).
#include "FuzzScratch.h"
#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"
#include "library/MvPlaylistFiles.h"
#include "library/MvTrackList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode % 3 == 0) {
        std::vector<MvString> paths;
        parseM3uText(text, "/music/Lists", &paths);
        for (const MvString& p : paths) {
            const std::string s = p.toStdString();
            if (s.empty() || s[0] != '/' || s.find('\\') != std::string::npos) __builtin_trap();
        }
        return 0;
    }
    static const std::string m3u = fuzzScratchPath(".M3U");
    static const std::string fdl = fuzzScratchPath(".fdl");
    const std::string& path = mode % 3 == 1 ? m3u : fdl;
    if (!writeFuzzInput(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) return 0;
    static MvMusicDatabase* db = [] {
        auto* d = new MvMusicDatabase;
        d->stopWorker();  // nothing is read from the disk: queued paths are dropped
        MvMusicDatabase::setInstance(d);
        return d;
    }();
    (void)db;
    MvTrackList* list = MvTrackList::create(MvString("fuzz"), false, kListPlaylist, -1);
    list->importList(MvString(path.c_str()), (mode & 8) != 0);
    MvTrackList::destroy(list);
    return 0;
}
