// libFuzzer target: database.xml's reader over arbitrary file contents, lists included.
#include "common/MvLog.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"

#include <glob.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Log sink that drops every message, so runs over many inputs print nothing.
void quiet(const char*, int, void*) {}

std::string scratchPath() {
    // Computed once per process: /dev/shm when writable, otherwise /tmp; the pid in the name keeps
    // parallel fuzzing processes off each other's file.
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/qova-fuzz-db-" + std::to_string(getpid()) + ".xml";
}

struct Lists {
    std::vector<MvTrackList*> made;
    // List factory handed to loadXml: once more than 40 lists exist, further lists of type 210 are
    // refused with nullptr; every list made is kept so it can be checked and destroyed afterwards.
    static MvTrackList* make(const MvString& name, int type, int subtype, void* context) {
        auto* self = static_cast<Lists*>(context);
        if (type == 210 && self->made.size() > 40) return nullptr;
        self->made.push_back(MvTrackList::create(name, true, type, subtype));
        return self->made.back();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression installs the silent sink on the first call only.
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    static const std::string path = scratchPath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    // An empty input still leaves an empty file, since "wb" truncates.
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    MvMusicDatabase db;
    // The local database is the instance only while this call runs; it is cleared before db goes
    // out of scope.
    MvMusicDatabase::setInstance(&db);
    Lists lists;
    db.loadXml(MvString(path.c_str()), &Lists::make, &lists);
    // What was read is usable: lists sort and filter, ids stay unique.
    for (MvTrackList* l : lists.made) {
        l->sort(kTagArtist, true);
        l->setFilter(nullptr, 0, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
        l->clearFilter(true);
        if (l->getSelectedCount() < 0 || l->getSelectedCount() > l->getCount()) __builtin_trap();
    }
    // The next new id is free.
    if (db.getLastId() < INT32_MAX && db.getTrack(db.getLastId() + 1, nullptr)) __builtin_trap();
    for (MvTrackList* l : lists.made) MvTrackList::destroy(l);
    MvMusicDatabase::setInstance(nullptr);
    // Broken inputs leave a copy beside the file; throw it away.
    glob_t kept{};
    if (glob((path + ".broken-*").c_str(), 0, nullptr, &kept) == 0)
        for (size_t i = 0; i < kept.gl_pathc; ++i) std::remove(kept.gl_pathv[i]);
    globfree(&kept);
    return 0;
}
