// The shared part of the uncompressed PCM file codecs (WAV and AIFF): files read
// or written with the C library's buffered file functions, one file at a time.
#pragma once

#include "audio/CBaseCodec.h"

#include <cstdint>
#include <cstdio>

// What the two file formats share: the open mode, the files, the counters and the
// bounded sample-data region of a file opened for reading.
class CPcmFileCodec : public CBaseCodec {
public:
    explicit CPcmFileCodec(int codecId) : CBaseCodec(codecId) {}
    ~CPcmFileCodec() override;

    bool Open(MvString path, std::istream* stream, TAudioFormat* format, bool forWriting) override;
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const int16_t* samples, int frames) override;
    float GetDuration() override;
    void Close() override;

    // The format of the open file.
    const TAudioFormat& GetFormat() const { return format; }
    // Whether writing or completing the last file written failed.
    bool HadWriteError() const { return writeFailed; }
    // While writing: puts the samples written so far into the file and makes the
    // header describe them, so that a file cut off after this point (the program
    // killed, the power gone) reads back up to here. False when that failed.
    bool UpdateHeader();

protected:
    // The largest sample-data byte count a file of this kind can describe.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

    virtual bool AcceptsPath(const MvString& path) = 0;
    virtual bool WriteHeader() = 0;
    // Parses the header of readFile (fileLength bytes long); on success sets the
    // format, dataOffset and dataBytes and returns true.
    virtual bool ParseHeader(uint64_t fileLength) = 0;
    virtual bool PatchHeader() = 0;
    // Writes count bytes of samples, converted to the file's byte order.
    virtual size_t WriteSampleBytes(const uint8_t* bytes, size_t count);

    bool WriteAt(long offset, const void* bytes, size_t count);
    bool ReadExact(void* bytes, size_t count);

    int mode = 0;  // 0 read, 1 write
    FILE* readFile = nullptr;
    FILE* writeFile = nullptr;
    int64_t framesTransferred = 0;
    int sampleRate = 0;
    uint64_t dataOffset = 0;  // byte offset of the first sample
    uint64_t dataBytes = 0;   // sample-data bytes written, or in the file when reading
    int64_t readFrame = 0;    // frame position of the next read
    TAudioFormat format;
    MvString openPath;
    bool sizeLimitReached = false;
    bool writeFailed = false;
};
