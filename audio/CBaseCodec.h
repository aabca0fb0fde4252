// CBaseCodec: the abstract base of every audio file reader and writer, and the
// format record passed between codecs, the decoder front-end and the players.
#pragma once

#include "common/MvString.h"

#include <cstdint>
#include <istream>
#include <string>

struct TAudioFormat {
    int32_t sampleRate = 0;  // frames per second
    int32_t channels = 0;    // interleaved channels per frame
    int32_t bits = 0;        // sample size in bits, always equal to sampleBits
    int32_t sampleBits = 0;  // sample size in bits: 8, 16, 24 or 32 (32 is float)
    int32_t reserved = 0;    // always 0
    int32_t frames = 0;      // length in frames when reading; ignored when writing
};

class CBaseCodec {
public:
    explicit CBaseCodec(int codecId) : codecId(codecId) {}
    virtual ~CBaseCodec() = default;
    CBaseCodec(const CBaseCodec&) = delete;
    CBaseCodec& operator=(const CBaseCodec&) = delete;

    // Opens a file (or, for codecs that can, an input stream) for reading, filling
    // *format, or for writing in the format *format gives. False when already open.
    virtual bool Open(MvString path, std::istream* stream, TAudioFormat* format,
                      bool forWriting) = 0;
    // Reads up to frames frames into buffer (frames x bytesPerFrame bytes), first
    // moving to startFrame unless it is -1. The result is the frames delivered.
    virtual int Read(void* buffer, int frames, int startFrame) = 0;
    // Writes frames frames of the open format (frames x bytesPerFrame bytes, machine
    // byte order). The result is the frames written.
    virtual int Write(const int16_t* samples, int frames) = 0;
    // 1 when the samples of Read are big-endian and must be byte-swapped.
    virtual int IsBigEndian() = 0;
    // Length in seconds; 0 while closed.
    virtual float GetDuration() = 0;
    virtual void Close() = 0;
    virtual const char* GetName() { return "unknown-codec"; }
    // A jump of the player's position (the video decoder follows it).
    virtual void NotifySeek(int frame, int loop) {
        (void)frame;
        (void)loop;
    }
    // True when Open accepts an input stream instead of a path.
    virtual bool CanOpenStream() { return false; }
    // True when the codec plays CD+G tracks: handed the ".cdg" file, it shows its
    // graphics and plays the audio file beside it.
    virtual bool PlaysCdgTracks() { return false; }
    // What kept the last Open from taking a file it knows (told to the user when
    // another decoder plays the file instead, or none does), empty when nothing; taking
    // it clears it. UTF-8.
    virtual std::string TakeOpenProblem() { return {}; }

    int codecId;
    int isOpen = 0;
    int bytesPerFrame = 1;
};
