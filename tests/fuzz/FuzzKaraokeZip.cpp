// libFuzzer target: the karaoke zip reader over arbitrary archive contents. What it
// extracts must stay inside the destination folder.
#include "common/MvKaraokeZip.h"
#include "common/MvLog.h"
#include "tests/fuzz/FuzzScratch.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        setDebugLogSink(quiet, nullptr);
        return true;
    }();
    (void)init;
    const std::string path = fuzzScratchPath(".zip");
    const fs::path outside = fuzzScratchPath("-karaoke");
    const fs::path folder = outside / "out";
    std::error_code ec;
    fs::remove_all(outside, ec);
    fs::create_directories(folder, ec);
    if (ec || !writeFuzzInput(path, data, size)) return 0;

    (void)zipHasCdgEntry(path.c_str());
    char cdg[kKaraokeNameSize];
    cdg[0] = 0;
    cdg[sizeof cdg - 1] = 0;
    (void)extractKaraokeZip(path.c_str(), folder.c_str(), 1, cdg);
    if (!std::memchr(cdg, 0, sizeof cdg)) __builtin_trap();  // the name is always terminated

    // Nothing lands beside the destination folder, and nothing inside is a link.
    for (const auto& entry : fs::directory_iterator(outside, ec))
        if (entry.path() != folder) __builtin_trap();
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_symlink()) __builtin_trap();
    fs::remove_all(outside, ec);
    return 0;
}
