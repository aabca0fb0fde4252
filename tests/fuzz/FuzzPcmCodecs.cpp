// libFuzzer target: the WAV and AIFF readers over arbitrary file contents.
#include "audio/CDecoderAIF.h"
#include "audio/CDecoderWAV.h"
#include "common/MvLog.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Log sink that drops every message, so arbitrary input produces no log output.
void quiet(const char*, int, void*) {}

// The folder is chosen once per process and the process id keeps parallel fuzzers apart, e.g.
// "/dev/shm/qova-fuzz-1234.wav".
std::string scratchPath(const char* ending) {
    static const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return folder + "/qova-fuzz-" + std::to_string(getpid()) + ending;
}

void exercise(CPcmFileCodec& codec, const std::string& path, const uint8_t* data, size_t size) {
    TAudioFormat fmt;
    if (!codec.Open(MvString(path.c_str()), nullptr, &fmt, false)) return;
    // Whole frames only, never past the sample data, wherever reading starts.
    if (codec.bytesPerFrame < 1 || codec.bytesPerFrame > 64 * 4 || fmt.channels > 64) __builtin_trap();
    // Room for 512 frames plus one spare byte; the check above caps this at 512 × 256 bytes.
    std::vector<uint8_t> buf(size_t(codec.bytesPerFrame) * 512 + 1, 0);
    // The start frames cover the edges (-1, the last frame, the end, past the end) and an
    // input-chosen frame from 0 to 1785.
    int starts[] = {-1, 0, fmt.frames / 2, fmt.frames - 1, fmt.frames, fmt.frames + 5,
                    size > 0 ? int(data[0]) * 7 : 3};
    for (int s : starts) {
        int n = codec.Read(buf.data(), 512, s);
        if (n < 0 || n > 512) __builtin_trap();
    }
    (void)codec.GetDuration();
    // Each codec is closed before the next one is opened.
    codec.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = (setDebugLogSink(&quiet, nullptr), true);
    (void)init;
    static const std::string wavPath = scratchPath(".wav");
    static const std::string aifPath = scratchPath(".aiff");
    // The same bytes go into both files, so each reader sees the extension it expects.
    for (const std::string* path : {&wavPath, &aifPath}) {
        FILE* f = fopen(path->c_str(), "wb");
        if (!f) return 0;
        if (size) fwrite(data, 1, size, f);
        fclose(f);
    }
    CDecoderWAV wav(100);
    exercise(wav, wavPath, data, size);
    CDecoderAIF aif(100);
    exercise(aif, aifPath, data, size);
    return 0;
}
