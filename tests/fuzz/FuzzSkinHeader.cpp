// Skin file headers from outside through the skin list's reader, with and without
// the aspect-ratio variants and with a folder tag.
#include "gui/MvSkinList.h"

#include "common/MvLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

// The skin reader gets each input written to one scratch file per process, with the input's own
// size choosing how it is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs only on the first input, so the log sink that drops every line
    // is set once per process.
    static const bool quiet = (setDebugLogSink([](const char*, int, void*) {}, nullptr), true);
    (void)quiet;
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    // At process exit the static's destructor unlinks the scratch file; the process id in the name
    // keeps parallel fuzz processes apart.
    static const struct File {
        std::string path;
        ~File() { unlink(path.c_str()); }
    } file{folder + "/qova_fuzz_skinheader_" + std::to_string(getpid()) + ".xml"};
    const std::string& path = file.path;
    // Inputs over 64 KiB (1 << 16 = 65536 bytes) are skipped.
    if (size > (1u << 16)) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    MvSkinInfo info;
    char key[MvSkinList::kKeyBufferSize];
    // The size picks the mode: even sizes ask for variants, and sizes not divisible by 3 pass
    // "[tag]". Size 4 gives variants and the tag, 6 gives variants with nullptr, and 9 gives
    // neither.
    const bool withVariants = size % 2 == 0;
    if (MvSkinList::readSkinHeader(path.c_str(), size % 3 ? "[tag]" : nullptr, &info, key, withVariants)) {
        // A successful read must keep the key and the name within the reader's limits.
        if (std::strlen(key) > MvSkinList::kMaxKeyBytes || info.name.size() > MvSkinList::kMaxNameBytes)
            __builtin_trap();
        // A read with variants must also produce at least one variant.
        if (withVariants && info.variants.empty()) __builtin_trap();
    }
    return 0;
}
