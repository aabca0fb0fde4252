// CDecoderSelector: the decoder front-end every player owns (decks, preview players,
// sampler slots, the batch analyser). It holds the player's decoders, turns a
// requested path into the file really decoded (karaoke names, karaoke archives, CD+G
// partners), opens it with the first decoder that accepts it and delivers interleaved
// float or 16-bit frames at the player's rate and channel count.
//
// The operations players call are virtual, so that a test can put a fake in place of
// the real front-end.
#pragma once

#include "audio/CBaseCodec.h"
#include "common/MvString.h"
#include "common/MvThread.h"

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

// Serialises opening, closing and float reading of the decoders of every player of
// the process. Taken exclusively; never while holding another selector's lock.
extern MvLock g_decoderLock;

class CDecoderSelector {
public:
    static constexpr int kMaxDecoders = 16;
    // Owner indices: decks 0 to 3, the batch analyser, preview player n (base + n) and
    // every sampler slot. Owners from kOwnerSampler on get no video decoder.
    static constexpr int kOwnerBatchAnalyser = 30;
    static constexpr int kOwnerPreviewBase = 40;
    static constexpr int kOwnerSampler = 50;
    // A karaoke path "tz:/<file>" names <file> less its first 26 bytes.
    static constexpr const char* kKaraokePrefix = "tz:/";

    // Creates the owner's decoders: a video decoder (owners below kOwnerSampler) and
    // the FFmpeg audio decoder, in this order.
    explicit CDecoderSelector(int ownerIndex);
    // With createDecoders false the selector starts without decoders (for tests and
    // fakes); AddDecoder adds them.
    CDecoderSelector(int ownerIndex, bool createDecoders);
    // Closes the file, then deletes the decoders from the last to the first.
    virtual ~CDecoderSelector();
    CDecoderSelector(const CDecoderSelector&) = delete;
    CDecoderSelector& operator=(const CDecoderSelector&) = delete;

    // Appends a decoder (tried after the ones already held). Refused (and the decoder
    // deleted) beyond kMaxDecoders or while a file is open.
    bool AddDecoder(std::unique_ptr<CBaseCodec> decoder);

    // Opens path (or the input stream, offered only to decoders that take streams).
    // request gives the rate and channel count the reads deliver; on success its
    // frames becomes the file's length at that rate. Reads must not ask for more than
    // framesPerRead frames at once to be served in one piece (larger reads are split).
    // False when a file is open already, the file is missing, or no decoder takes it.
    virtual bool Open(MvString path, std::istream* stream, TAudioFormat* request, bool forWriting,
                      int framesPerRead);
    // Reads frames frames (1 or more) starting at frame start (0 or more), both at the
    // requested rate, as interleaved floats of the requested channel count. Frames the
    // decoder could not deliver (past the end) are written as silence. The result is
    // the frames delivered at the requested rate; 0 before Open or for bad arguments.
    virtual int ReadFloat(float* dst, int frames, int start);
    // As ReadFloat, as signed 16-bit samples.
    virtual int ReadInt16(int16_t* dst, int frames, int start);
    // Tells the active decoder of a jump of the player's position (frame at 44100 Hz).
    virtual void NotifySeek(int frame, int loop);
    // Closes the active decoder and deletes the files extracted from a karaoke archive.
    virtual void Close();

    virtual bool IsOpen() const { return active >= 0; }
    // The format the active decoder reports; the format the reads deliver (its frames
    // is the length at the requested rate). Empty records while closed.
    virtual TAudioFormat GetSourceFormat() const { return source; }
    virtual TAudioFormat GetTargetFormat() const { return target; }
    // Length of the open file in frames at the requested rate; 0 while closed.
    virtual int GetLength() const { return active >= 0 ? target.frames : 0; }
    // The active decoder's name ("ffmpeg-audio", "ffmpeg-video", ...), "" while closed.
    virtual const char* GetDecoderName() const;

    int GetOwnerIndex() const { return ownerIndex; }
    int GetDecoderCount() const { return count; }
    CBaseCodec* GetDecoder(int index) const;
    // Index of the decoder that opened the current file, -1 when none.
    int GetActiveIndex() const { return active; }
    // The path handed to the decoders by the last successful Open.
    const MvString& GetOpenedPath() const { return openedPath; }
    // The CD+G file extracted from a karaoke archive for the current track, else empty.
    const MvString& GetTempPath() const { return tempPath; }
    // Whether one of the decoders plays CD+G tracks (only then does an .mp3 or .wav
    // with a .cdg beside it open as that CD+G track).
    bool HasCdgDecoder() const;
    // What a decoder said kept it from taking the last file opened (see
    // CBaseCodec::TakeOpenProblem), empty when none; taking it clears it.
    MvString TakeOpenProblem();

protected:
    // The path after the karaoke and CD+G partner rules; false (and a log line) when a
    // karaoke archive cannot be extracted.
    bool ResolvePath(MvString* path, bool haveStream);
    bool ExtractKaraokeArchive(MvString* path);
    void DeleteExtractedFiles();
    int ReadFloatPiece(float* dst, int frames, int start);
    int ReadInt16Piece(int16_t* dst, int frames, int start);

    TAudioFormat source;
    TAudioFormat target;
    int bufferUnits = 0;
    std::vector<uint32_t> rawBuffer;  // bufferUnits units: decoder output, floats in place
    std::vector<float> floatBuffer;   // float frames of the 16-bit read path
    int count = 0;
    std::atomic<int> active{-1};  // read by the audio thread when the deck jumps
    CBaseCodec* decoders[kMaxDecoders] = {};
    MvString tempPath;

    int ownerIndex;
    int maxFrames = 0;  // frames per read given to Open
    MvString openedPath;
    MvString openProblem;
    std::vector<MvString> extractedFiles;  // what the karaoke extraction wrote
};
