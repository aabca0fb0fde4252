// libFuzzer target: the video and CD+G decoder. The input is a video file (its
// pictures and its sound) or, when it starts like one (a CD+G command byte), a CD+G
// graphics file whose sound is a short WAV file beside it. A few pictures are taken, forward and after a
// jump, and a little sound is read: the work one input may cause stays bounded.
#include "FuzzScratch.h"
#include "audio/CDecoderVideo.h"
#include "common/MvLog.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void quiet(const char*, int, void*) {}

// A 0.05 s, 8 kHz mono 16-bit WAV file.
std::string tinyWav() {
    const uint32_t frames = 400;
    std::string w = "RIFF";
    auto u32 = [&w](uint32_t v) { for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 255); };
    auto u16 = [&w](uint16_t v) { w += char(v & 255); w += char(v >> 8); };
    u32(36 + frames * 2);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    w += "data";
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t((i * 97) & 0x3fff));
    return w;
}

// Pictures larger than this are not converted (the buffer would be the input's cost,
// not the decoder's).
constexpr int kMaxPixels = 1 << 21;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        setDebugLogSink(&quiet, nullptr);
        const std::string wav = tinyWav();
        writeFuzzInput(fuzzScratchPath("-k.wav"), reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
        return true;
    }();
    (void)init;
    if (size == 0) return 0;
    const bool cdg = (data[0] & 0x3F) == 0x09;
    static const std::string cdgPath = fuzzScratchPath("-k.cdg");
    static const std::string videoPath = fuzzScratchPath("-v.mkv");
    const std::string& path = cdg ? cdgPath : videoPath;
    if (!writeFuzzInput(path, data, size)) return 0;

    static CDecoderVideo* video = new CDecoderVideo(127);  // one for the whole run
    TAudioFormat fmt;
    if (!video->Open(MvString(path.c_str()), nullptr, &fmt, false)) return 0;
    if (fmt.channels < 1 || fmt.channels > 2) __builtin_trap();
    std::vector<int16_t> sound(size_t(fmt.channels) * 1024);
    video->Read(sound.data(), 1024, 0);

    const int w = video->GetWidth(), h = video->GetHeight();
    if (w > 0 && h > 0 && int64_t(w) * h <= kMaxPixels) {
        // 16-byte aligned, as the renderer's buffers are.
        uint32_t* pixels = static_cast<uint32_t*>(std::aligned_alloc(16, ((size_t(w) * h * 4) + 15) & ~size_t(15)));
        double t = 0;
        const int targets[] = {-1, -1, -1, int(data[0]) * 441, -1, 0, -1};
        for (int target : targets) video->seekTo(pixels, w, h, &t, target);
        std::free(pixels);
    }
    video->Read(sound.data(), 1024, 4410);
    video->Close();
    return 0;
}
