// libFuzzer target: the FFmpeg decoder's open-and-read path over arbitrary bytes, as
// an in-memory stream (streamed tracks), as a file and as a karaoke "tz:/" file.
#include "audio/CDecoderFFMpeg.h"
#include "common/MvLog.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

void quiet(const char*, int, void*) {}

std::string scratchPath(const char* ending) {
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/qova-fuzz-dec-" + std::to_string(getpid()) + ending;
}

void exercise(CDecoderFFMpeg& d, const TAudioFormat& fmt, uint8_t selector) {
    std::vector<int16_t> buf(size_t(fmt.channels) * 4096);
    // At most a few seconds of whatever the library makes of the bytes.
    int total = 0;
    for (int i = 0; i < 8 && total < 8 * 48000; ++i) {
        int n = d.Read(buf.data(), 4096, -1);
        if (n < 0 || n > 4096) __builtin_trap();
        if (n < 4096) break;
        total += n;
    }
    // A header may claim any length (INT_MAX frames and more): jump just past it
    // without overflowing.
    const int past = fmt.frames > INT_MAX - 100 ? INT_MAX : fmt.frames + 100;
    int jumps[] = {0, 1000 + selector * 13, fmt.frames / 2, past};
    for (int j : jumps) {
        int n = d.Read(buf.data(), 2048, j < 0 ? 0 : j);
        if (n < 0 || n > 2048) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    // The last byte picks the way in (media files rarely depend on it).
    uint8_t selector = size ? data[size - 1] : 0;
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    switch (selector % 4) {
        case 0:
        case 1: {
            std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
            if (d.Open(MvString(), &in, &fmt, false)) exercise(d, fmt, selector);
            break;
        }
        case 2: {
            static const std::string path = scratchPath(".mp3");
            FILE* f = fopen(path.c_str(), "wb");
            if (!f) return 0;
            if (size) fwrite(data, 1, size, f);
            fclose(f);
            if (d.Open(MvString(path.c_str()), nullptr, &fmt, false)) exercise(d, fmt, selector);
            break;
        }
        default: {
            static const std::string path = scratchPath(".mpe");
            FILE* f = fopen(path.c_str(), "wb");
            if (!f) return 0;
            if (size) fwrite(data, 1, size, f);
            fclose(f);
            if (d.Open(MvString(("tz:/" + path).c_str()), nullptr, &fmt, false)) exercise(d, fmt, selector);
            break;
        }
    }
    return 0;
}
