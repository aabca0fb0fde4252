// libFuzzer target: the readers of the running system's files — the mount table,
// /proc/stat and /proc/self/stat, the battery's /sys files — and user-dirs.dirs, over
// arbitrary contents. The input is cut at NUL bytes into the files of a fake root.
#include "common/MvLog.h"
#include "platform/MvPaths.h"
#include "platform/MvPlatform.h"
#include "tests/fuzz/FuzzScratch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
void quiet(const char*, int, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initializer runs once per process, so the sink is set only on the first input.
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    static const std::string root = fuzzScratchPath("-root");
    static const char* const files[] = {
        "proc/self/mounts", "proc/stat", "proc/self/stat", "sys/class/power_supply/BAT0/type",
        "sys/class/power_supply/BAT0/capacity", "sys/class/power_supply/BAT0/status", "config/user-dirs.dirs",
    };
    // The folders of the fake root are made once per process; the files in them are rewritten for
    // every input.
    static bool made = [] {
        for (const char* f : files) fs::create_directories(fs::path(root + "/" + f).parent_path());
        return true;
    }();
    (void)made;
    size_t at = 0;
    for (const char* f : files) {
        // Each file takes the bytes up to the next NUL, and at += n + 1 skips that NUL. For
        // "ab\0c", the mounts file gets "ab" and /proc/stat gets "c". Every later file is written
        // empty, because at has passed size and n is 0.
        const uint8_t* end = at < size ? static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at)) : nullptr;
        size_t n = end ? size_t(end - (data + at)) : (at < size ? size - at : 0);
        // If a write fails, the input ends before any reader runs.
        if (!writeFuzzInput(root + "/" + f, data + at, n)) return 0;
        at += n + 1;
    }

    int count = scanDrivesAt(root);
    if (count < 0 || count > kMaxDrives) __builtin_trap();
    char name[kDriveNameSize], path[kDriveRootSize];
    // The loop asks for one index below and one above the valid range. Only indices in [0, count)
    // must give a NUL-terminated name and path.
    for (int i = -1; i <= count; ++i) {
        int type = 0;
        getDriveInfo(i, name, path, &type);
        if (i >= 0 && i < count && (!std::memchr(name, 0, sizeof name) || !std::memchr(path, 0, sizeof path)))
            __builtin_trap();
    }
    // The level starts at -1, so a call that leaves it untouched fails the range check.
    float level = -1.0f;
    getBatteryLevelAt(root, &level);
    if (!(level >= 0.0f && level <= 1.0f)) __builtin_trap();
    MvCpuMonitor cpu(root);
    float system = -1.0f, process = -1.0f;
    // measure runs twice, and only the values after the second call must lie in 0..1.
    cpu.measure(&system, &process);
    cpu.measure(&system, &process);
    if (!(system >= 0.0f && system <= 1.0f && process >= 0.0f && process <= 1.0f)) __builtin_trap();

    // XDG_CONFIG_HOME points at the fake root so the fuzzed user-dirs.dirs is read, and HOME is
    // fixed. The music folder must come back as a non-empty absolute path.
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("HOME", "/home/fuzz", 1);
    std::string music = getMusicFolder();
    if (music.empty() || music[0] != '/') __builtin_trap();
    (void)getDocumentsFolder();
    return 0;
}
