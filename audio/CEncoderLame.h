// CEncoderLame: the MP3 file writer of the recorder. It feeds 16-bit PCM to the
// LAME encoder library, which is loaded at run time (never linked), so MP3
// recording is available only where the library is installed.
#pragma once

#include "audio/CBaseCodec.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class MvRingBuffer;

// The name the LAME library is loaded by.
inline constexpr const char* kLameLibraryName = "libmp3lame.so.0";

class CEncoderLame : public CBaseCodec {
public:
    // Loads the library (a test may name another one).
    explicit CEncoderLame(int codecId, const char* libraryName = kLameLibraryName);
    ~CEncoderLame() override;

    // Opens path for writing 16-bit PCM of *format (1 or 2 channels); every
    // recording gets an encoder object of its own.
    bool Open(MvString path, std::istream* stream, TAudioFormat* format, bool forWriting) override;
    int Read(void*, int, int) override { return 0; }
    // Encodes every whole second of audio as it arrives; the rest waits for the
    // next call or Close. The result is frames, or 0 after a failed file write.
    int Write(const int16_t* samples, int frames) override;
    int IsBigEndian() override { return 0; }
    // Seconds encoded since Open, in whole seconds; 0 while closed.
    float GetDuration() override;
    // Encodes what is still waiting, flushes the encoder, writes the info tag into
    // the file's first frame and closes the file.
    void Close() override;
    const char* GetName() override { return "lamenc"; }
    bool CanOpenStream() override { return false; }

    virtual int IsLibraryLoaded();
    virtual void SetBitrate(int kbps);
    virtual void SetVbrMode(int mode);

    // Whether the last Close (or a Write before it) met a file error.
    bool HadWriteError() const { return writeError; }

    struct Api;  // the library's functions

private:
    bool loadLibrary(const char* name);
    void unloadLibrary();
    bool encode(int16_t* samples, int frames);
    bool writeOut(const uint8_t* bytes, int count, const char* what);
    void releaseEncoder();
    void discardFile();

    void* library = nullptr;
    int loaded = 0;
    std::unique_ptr<Api> api;
    void* encoder = nullptr;  // per recording
    int bitrate = 128;
    int vbrMode = 0;
    FILE* file = nullptr;
    TAudioFormat format;
    std::unique_ptr<MvRingBuffer> staging;
    std::unique_ptr<int16_t[]> chunk;  // one second of PCM
    int chunkFrames = 0;
    std::unique_ptr<uint8_t[]> output;
    uint8_t infoTag[2880];
    int64_t encodedFrames = 0;
    bool writeError = false;
    char path[4096];
};
