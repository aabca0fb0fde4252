// CDecoderFFMpeg: decodes the first audio stream of any file FFmpeg reads, or of an
// in-memory input stream (streamed tracks), to interleaved signed 16-bit samples at
// the file's own rate and channel count.
#pragma once

#include "audio/CBaseCodec.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

class MvRingBuffer;
struct AVFormatContext;
struct AVInputFormat;
struct AVCodecContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class CDecoderFFMpeg : public CBaseCodec {
public:
    // Bytes of decoded audio kept between reads at first (3 s of 16-bit stereo at 44.1 kHz).
    static constexpr int kPendingBytes = 529200;
    // Size of the input buffer of an in-memory stream.
    static constexpr int kStreamBufferBytes = 32784;
    // A karaoke path "tz:/<file>" names <file> less its first kKaraokeSkipBytes bytes.
    static constexpr int kKaraokeSkipBytes = 26;

    explicit CDecoderFFMpeg(int ownerIndex);
    ~CDecoderFFMpeg() override;

    // path: a file path (checked by its ending), or "tz:/" and a path; stream: an
    // in-memory input stream (the path is then not used). Fills *format with
    // {rate, channels, 16, 16, 0, length in frames}. Never opens for writing.
    bool Open(MvString path, std::istream* stream, TAudioFormat* format, bool forWriting) override;
    // Fills up to frames frames of 16-bit samples, first jumping to startFrame unless
    // it is -1 or the current position. The result is the frames delivered, fewer
    // than asked only at the end of the audio; the rest of buffer is left untouched.
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const int16_t* samples, int frames) override;
    int IsBigEndian() override { return 0; }
    float GetDuration() override;
    void Close() override;
    const char* GetName() override { return "ffmpeg-audio"; }
    bool CanOpenStream() override { return true; }

    // Decodes and discards frames frames from the current decoding point; returns the
    // frames discarded (fewer at the end of the audio).
    int64_t SkipSamples(int64_t frames);

    // The frame position the next Read continues from.
    int64_t GetPosition() const { return position; }
    // Of the last jump: the frame aimed at before the jump's frame, the frame the
    // decoding really started from, and the frames decoded and discarded.
    int64_t GetLastSeekTarget() const { return lastSeekTarget; }
    int64_t GetLastSeekDecodeStart() const { return lastSeekDecodeStart; }
    int64_t GetLastSeekDiscarded() const { return lastSeekDiscarded; }
    const TAudioFormat& GetFormat() const { return format; }

    // At most this many channels are delivered (more are mixed down); 0 = all. Takes
    // effect at the next Open.
    void SetMaxChannels(int channels) { maxChannels = channels; }
    // Time in seconds of the stream's frame position 0 (its first decoded sample);
    // 0 while closed.
    double GetStartTime() const;
    // Why the last Open failed (kOpenOk after a successful one).
    enum : int {
        kOpenOk = 0,
        kOpenFailedInput,       // the file or stream could not be opened or is not supported
        kOpenFailedStreamInfo,  // the stream information could not be read
        kOpenFailedNoAudio,     // there is no audio stream
        kOpenFailedNoDecoder,   // the audio codec is not supported
        kOpenFailedDecoder,     // the audio decoder could not be opened or its format is unusable
    };
    int GetOpenFailure() const { return openFailure; }

private:
    struct StreamInput {
        std::istream* stream = nullptr;
        int64_t base = 0;  // bytes of the stream before the media data
    };
    static int StreamRead(void* opaque, uint8_t* buffer, int size);
    static int64_t StreamSeek(void* opaque, int64_t offset, int whence);

    bool OpenInput(const std::string& name, std::istream* stream, int64_t base);
    bool OpenContainer();
    bool ReopenContainer();
    bool FindAudio(const std::string& name);
    int64_t ScanLength();
    void Seek(int64_t start);
    bool SeekDecoderTo(int64_t target);
    // Decodes the next audio frame into frame; false at the end of the audio. frameIndex
    // receives the frame position of its first sample, or INT64_MIN when unknown.
    bool ReceiveFrame(int64_t* frameIndex);
    // Output frames the current frame converts to, at most.
    int ConvertedFramesBound();
    // Converts the current frame to 16-bit interleaved samples at dst; returns frames.
    int ConvertFrame(uint8_t* dst, int capacityFrames);
    // Appends bytes to the pending buffer, growing it when a piece does not fit.
    void AppendPending(const uint8_t* bytes, int count);
    int TakePending(uint8_t* dst, int count);
    void DropPending(int count);
    void FreeAll();

    int64_t position = 0;
    TAudioFormat format;
    int maxChannels = 0;
    int openFailure = kOpenOk;
    int audioStream = -1;
    std::unique_ptr<MvRingBuffer> pending;
    AVFormatContext* container = nullptr;
    AVCodecContext* codec = nullptr;
    std::istream* inputStream = nullptr;
    AVIOContext* customInput = nullptr;
    StreamInput streamInput;
    std::ifstream karaokeFile;
    std::string inputName;                       // file name given to the library
    const AVInputFormat* inputFormat = nullptr;  // format of the open container
    bool lossless = false;                       // the codec keeps no state across frames
    bool reopenBeforeSeek = false;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerFormat = -1, resamplerRate = 0, resamplerChannels = 0;
    uint64_t resamplerLayoutMask = 0;
    bool draining = false;     // the container is exhausted; the decoder is being emptied
    bool endOfAudio = false;   // nothing more to decode
    int64_t startPts = 0;      // time stamp of frame position 0, in the stream's time base
    int64_t firstPacketTs = 0; // time stamp of the first audio packet
    int64_t lastSeekTarget = -1, lastSeekDecodeStart = -1, lastSeekDiscarded = 0;
    std::vector<uint8_t> convertBuffer;
    std::vector<uint8_t> discardBuffer;
};
