/*
 * Writes MP3 files through a LAME library opened with dlopen, whose functions are looked up by
 * name into Api's table. The constructor loads the library and checks that it can create an
 * encoder object. Open creates the file and a fresh encoder object, sets its parameters and
 * allocates the chunk and output buffers. Write stages interleaved 16-bit PCM in a ring buffer and
 * encodes it in chunks of 44100 frames. Close encodes what remains, flushes, writes the info tag
 * over the file's first bytes and releases every per-recording resource; Open must succeed before
 * Write or Close do any work.
 */
#include "audio/CEncoderLame.h"

#include "common/MvLog.h"
#include "common/MvRingBuffer.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// Staging ring size in bytes; one stereo chunk is 44100 x 4 = 176400 bytes, so the ring holds more
// than four chunks.
constexpr int kStagingBytes = 768000;
// Output buffer size, passed as the limit to every encode and flush call.
constexpr int kOutputBytes = 244052;
// Frames per encode call; this is one second only at 44100 Hz.
constexpr int kChunkFrames = 44100;

// LAME's settings as this writer uses them.
constexpr int kVbrOff = 0;
constexpr int kVbrDefault = 4;  // the library's default variable-bit-rate method
constexpr int kModeStereo = 0;
constexpr int kModeMono = 3;

using Flags = void*;  // the library's encoder object

// The functions looked up, in this order; the last five may be missing.
const char* const kFunctionNames[] = {
    "lame_init", "get_lame_version", "lame_init_params", "lame_encode_buffer",
    "lame_encode_buffer_interleaved", "lame_encode_flush", "lame_close", "lame_set_in_samplerate",
    "lame_set_out_samplerate", "lame_set_num_channels", "lame_set_quality", "lame_set_brate",
    "lame_set_VBR", "lame_set_VBR_q", "lame_set_VBR_min_bitrate_kbps", "lame_set_mode",
    "lame_set_preset", "lame_set_error_protection", "lame_set_disable_reservoir",
    "lame_set_padding_type", "lame_set_bWriteVbrTag", "lame_get_lametag_frame",
    "lame_mp3_tags_fid", "beWriteInfoTag", "beVersion"};
constexpr int kFunctionCount = int(sizeof kFunctionNames / sizeof kFunctionNames[0]);

// Only these names may stay null after lookup; any other missing name makes loadLibrary refuse the
// library.
bool isOptional(const char* name) {
    return !std::strcmp(name, "lame_set_VBR_min_bitrate_kbps") ||
           !std::strcmp(name, "lame_get_lametag_frame") || !std::strcmp(name, "lame_mp3_tags_fid") ||
           !std::strcmp(name, "beWriteInfoTag") || !std::strcmp(name, "beVersion");
}

}  // namespace

// Holds the looked-up addresses by their position in kFunctionNames; each wrapper casts its entry
// to the type it calls, so indices and signatures must match that list.
struct CEncoderLame::Api {
    void* entries[kFunctionCount] = {};

    template <typename F>
    F get(int i) const {
        return reinterpret_cast<F>(entries[i]);
    }
    Flags init() const { return get<Flags (*)()>(0)(); }
    const char* version() const { return get<const char* (*)()>(1)(); }
    int initParams(Flags f) const { return get<int (*)(Flags)>(2)(f); }
    int encodeBuffer(Flags f, const int16_t* l, const int16_t* r, int n, uint8_t* out, int size) const {
        return get<int (*)(Flags, const int16_t*, const int16_t*, int, uint8_t*, int)>(3)(f, l, r, n, out,
                                                                                        size);
    }
    int encodeInterleaved(Flags f, int16_t* pcm, int n, uint8_t* out, int size) const {
        return get<int (*)(Flags, int16_t*, int, uint8_t*, int)>(4)(f, pcm, n, out, size);
    }
    int flush(Flags f, uint8_t* out, int size) const {
        return get<int (*)(Flags, uint8_t*, int)>(5)(f, out, size);
    }
    int close(Flags f) const { return get<int (*)(Flags)>(6)(f); }
    int set(int i, Flags f, int v) const { return get<int (*)(Flags, int)>(i)(f, v); }
    // The lametag entry is the only optional one that is called, so it is the only one checked
    // before use.
    bool hasLametag() const { return entries[21] != nullptr; }
    size_t lametag(Flags f, uint8_t* out, size_t size) const {
        return get<size_t (*)(Flags, uint8_t*, size_t)>(21)(f, out, size);
    }
};

namespace {
// Indices of the setters in the function list.
enum {
    // Each value is the name's position in kFunctionNames, e.g. 7 is lame_set_in_samplerate.
    kSetInRate = 7,
    kSetOutRate = 8,
    kSetChannels = 9,
    kSetBrate = 11,
    kSetVbr = 12,
    kSetVbrQ = 13,
    kSetMode = 15,
    kSetErrorProtection = 17,
    kSetDisableReservoir = 18,
    kSetPaddingType = 19,
    kSetWriteVbrTag = 20,
};
}  // namespace

CEncoderLame::CEncoderLame(int codecId, const char* libraryName) : CBaseCodec(codecId) {
    // One staging buffer per object, reset at every Open and Close.
    staging = std::make_unique<MvRingBuffer>(kStagingBytes, true);
    path[0] = 0;
    loadLibrary(libraryName ? libraryName : kLameLibraryName);
}

CEncoderLame::~CEncoderLame() {
    // Close still calls into the library, so it must run before unloadLibrary.
    Close();
    unloadLibrary();
}

bool CEncoderLame::loadLibrary(const char* name) {
    // RTLD_NOW resolves every symbol the library needs at load time, so a broken library fails
    // here instead of at a later call.
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        debugLog("lame: can not load library");
        return false;
    }
    api = std::make_unique<Api>();
    bool complete = true;
    for (int i = 0; i < kFunctionCount; ++i) {
        api->entries[i] = dlsym(library, kFunctionNames[i]);
        if (!api->entries[i] && !isOptional(kFunctionNames[i])) complete = false;
    }
    if (!complete) {
        // get_lame_version, when present, puts the rejected library's version into the log.
        if (api->entries[1]) debugLog("lame: %s v%s is not compatible", name, api->version());
        unloadLibrary();
        debugLog("lame: library does not contain standard symbols");
        return false;
    }
    // An encoder object is made for every recording; this one only proves that
    // the library can make them.
    Flags probe = api->init();
    if (!probe) {
        debugLog("lame: error on init");
        unloadLibrary();
        return false;
    }
    api->close(probe);
    // Set only after every check has passed; Open refuses to start while it is 0.
    loaded = 1;
    return true;
}

void CEncoderLame::unloadLibrary() {
    loaded = 0;
    // The function table is dropped before dlclose, since its addresses point into the library.
    api.reset();
    if (library) dlclose(library);
    library = nullptr;
}

int CEncoderLame::IsLibraryLoaded() { return loaded; }

void CEncoderLame::SetBitrate(int kbps) { bitrate = kbps; }

void CEncoderLame::SetVbrMode(int mode) { vbrMode = mode; }

bool CEncoderLame::Open(MvString outputPath, std::istream* stream, TAudioFormat* fmt, bool forWriting) {
    (void)stream;
    if (!loaded) {
        debugLog("lame: library not opened/found");
        return false;
    }
    // Rejects a second Open, a missing format and opening for reading.
    if (isOpen || !fmt || !forWriting) {
        debugLog("lame: already opened");
        return false;
    }
    if (fmt->sampleBits != 16 || fmt->channels < 1 || fmt->channels > 2 || fmt->sampleRate <= 0) {
        debugLog("lame: can not encode %d Hz, %d channels, %d bits", fmt->sampleRate, fmt->channels,
                 fmt->sampleBits);
        return false;
    }
    // toUTF8 returning 0 is taken to mean the path does not fit into path.
    if (outputPath.toUTF8(path, int(sizeof path)) == 0) {
        debugLog("lame: output file path too long");
        return false;
    }
    file = std::fopen(path, "wb");
    if (!file) {
        debugLog("lame: output file '%s' not opened", path);
        return false;
    }
    format = *fmt;
    format.bits = 16;
    format.reserved = 0;
    // Two bytes per sample: 2 bytes per mono frame, 4 per stereo frame.
    bytesPerFrame = format.channels * 2;
    staging->reset();
    writeError = false;
    debugLog("lame encoding at %d Hz, %d channels, %d kbps bitrate, vbr=%d", format.sampleRate,
             format.channels, bitrate, vbrMode);

    // A fresh encoder object: the library's parameters can be set up only once per object.
    encoder = api->init();
    if (!encoder) {
        debugLog("lame: error on init");
        discardFile();
        return false;
    }
    // Setter results are not checked; only initParams below decides whether the settings are
    // accepted.
    api->set(kSetErrorProtection, encoder, 0);
    api->set(kSetChannels, encoder, format.channels);
    api->set(kSetInRate, encoder, format.sampleRate);
    api->set(kSetOutRate, encoder, format.sampleRate);
    api->set(kSetDisableReservoir, encoder, 1);
    api->set(kSetPaddingType, encoder, 0);
    api->set(kSetWriteVbrTag, encoder, 1);
    // Non-zero vbrMode selects variable bit rate at quality 2 and ignores bitrate; otherwise the
    // rate is constant at bitrate kbps (128 unless SetBitrate changed it).
    if (vbrMode) {
        api->set(kSetVbr, encoder, kVbrDefault);
        api->set(kSetVbrQ, encoder, 2);
    } else {
        api->set(kSetVbr, encoder, kVbrOff);
        api->set(kSetBrate, encoder, bitrate);
    }
    api->set(kSetMode, encoder, format.channels == 1 ? kModeMono : kModeStereo);
    // A negative result closes the encoder object and removes the empty file.
    if (api->initParams(encoder) < 0) {
        debugLog("lame: encoder parameters refused");
        releaseEncoder();
        discardFile();
        return false;
    }

    chunkFrames = kChunkFrames;
    // nothrow allocations: a failure shows up as null below and is unwound like the other errors.
    output.reset(new (std::nothrow) uint8_t[kOutputBytes]);
    // One chunk of interleaved samples: 44100 frames times the channel count.
    chunk.reset(new (std::nothrow) int16_t[size_t(chunkFrames) * size_t(format.channels)]);
    if (!output || !chunk) {
        debugLog("lame: out of memory");
        output.reset();
        chunk.reset();
        releaseEncoder();
        discardFile();
        return false;
    }
    encodedFrames = 0;
    isOpen = 1;
    return true;
}

void CEncoderLame::discardFile() {
    std::fclose(file);
    file = nullptr;
    std::remove(path);  // nothing was recorded into it
}

void CEncoderLame::releaseEncoder() {
    // api may already be gone after unloadLibrary, so the object is then only forgotten.
    if (encoder && api) api->close(encoder);
    encoder = nullptr;
}

bool CEncoderLame::writeOut(const uint8_t* bytes, int count, const char* what) {
    if (count <= 0) return true;
    // writeError makes every later Write return 0 and stops Close from encoding or flushing.
    if (std::fwrite(bytes, 1, size_t(count), file) != size_t(count)) {
        debugLog("lame: output file write error%s", what);
        writeError = true;
        return false;
    }
    return true;
}

bool CEncoderLame::encode(int16_t* samples, int frames) {
    // Mono passes the same buffer as both channels; stereo goes through the interleaved call.
    int n = format.channels == 1
                ? api->encodeBuffer(encoder, samples, samples, frames, output.get(), kOutputBytes)
                : api->encodeInterleaved(encoder, samples, frames, output.get(), kOutputBytes);
    // A negative count is an encoder error and ends the recording like a failed write.
    if (n < 0) {
        debugLog("lame: encoding error %d", n);
        writeError = true;
        return false;
    }
    return writeOut(output.get(), n, "");
}

int CEncoderLame::Write(const int16_t* samples, int frames) {
    // 0 while closed, for no input, or once any earlier write or encode has failed.
    if (!isOpen || !samples || frames <= 0) return 0;
    if (writeError) return 0;
    const int chunkBytes = chunkFrames * bytesPerFrame;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(samples);
    int64_t left = int64_t(frames) * bytesPerFrame;
    while (left > 0) {
        // The staging buffer holds less than one chunk here, so there is always room.
        int room = staging->getSize() - staging->getFilled();
        // Trimmed to whole frames so the chunks read back stay frame-aligned.
        room -= room % bytesPerFrame;
        int piece = left < room ? int(left) : room;
        // Returns 0 even when earlier chunks of this same call were already encoded.
        if (piece <= 0 || !staging->write(src, piece)) return 0;
        src += piece;
        left -= piece;
        // Stereo example: 30000 frames stage 120000 bytes and encode nothing; 20000 more make
        // 200000 bytes, one 176400-byte chunk is encoded and 23600 bytes (5900 frames) wait.
        while (staging->getFilled() >= chunkBytes) {
            staging->read(chunk.get(), chunkBytes);
            if (!encode(chunk.get(), chunkFrames)) return 0;
            encodedFrames += chunkFrames;
        }
    }
    return frames;
}

float CEncoderLame::GetDuration() {
    if (!isOpen || format.sampleRate <= 0) return 0.0f;
    // Only encoded frames count, staged ones do not: 88200 encoded frames at 44100 Hz read as 2.0
    // s.
    return float(double(encodedFrames) / format.sampleRate);
}

void CEncoderLame::Close() {
    if (!isOpen) return;
    bool ok = !writeError;
    // The audio still waiting (less than one second) is part of the recording.
    int rest = staging->getFilled() / bytesPerFrame;
    if (ok && rest > 0) {
        // The remainder is encoded as one shorter chunk of rest frames.
        staging->read(chunk.get(), rest * bytesPerFrame);
        ok = encode(chunk.get(), rest);
        if (ok) encodedFrames += rest;
    }
    if (ok) {
        // Flushing writes the frames the encoder still holds; a negative result fails the close.
        int n = api->flush(encoder, output.get(), kOutputBytes);
        ok = n >= 0 && writeOut(output.get(), n, " (flush)");
    }
    // The info tag replaces the empty frame the encoder put first into the file.
    if (ok && api->hasLametag()) {
        size_t n = api->lametag(encoder, infoTag, sizeof infoTag);
        if (n > 0 && n <= sizeof infoTag) {
            // The stream is flushed before seeking back to byte 0, so the tag overwrites the start
            // of what is already in the file.
            ok = std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
            if (ok) ok = writeOut(infoTag, int(n), " (infotag)");
            else {
                debugLog("lame: output file write error (infotag)");
                writeError = true;
            }
        }
    }
    // A close failure is recorded only if nothing failed before, since writeError is otherwise
    // already set.
    if (std::fclose(file) != 0 && ok) {
        debugLog("lame: output file write error (close)");
        writeError = true;
    }
    file = nullptr;
    releaseEncoder();
    output.reset();
    chunk.reset();
    // Every per-recording resource is released; writeError is kept so HadWriteError can be asked
    // after Close.
    staging->reset();
    isOpen = 0;
    encodedFrames = 0;
    bytesPerFrame = 1;
}
