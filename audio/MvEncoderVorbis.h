// Ogg Vorbis stream encoding: float frames in, Ogg pages out to a delegate.
#pragma once

#include "common/MvString.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

// Receives every finished Ogg page: its header bytes, then its body bytes.
class MvEncoderDelegate {
public:
    virtual ~MvEncoderDelegate() = default;
    virtual void OnEncodedData(const unsigned char* header, const unsigned char* body, long headerLength,
                               long bodyLength) = 0;
};

class MvEncoderBase {
public:
    virtual ~MvEncoderBase() = default;
    // Prepares a new stream; 0 on success, -1 when the encoder refuses the settings.
    virtual int Init(int bitrate, int sampleRate) = 0;
    // Interleaved stereo float frames.
    virtual void Encode(const float* frames, int count) = 0;
    // The texts written into the stream's comments at the next Init.
    virtual void SetMetadata(const MvString& artist, const MvString& title, const MvString& album) = 0;
    // Ends the stream: the last pages, the final one marked end of stream.
    virtual void Finish() = 0;
};

// Vorbis with a nominal (managed) bit rate in an Ogg stream. The input is always
// stereo; a one-channel encoder sends the mean of both sides.
class MvEncoderVorbis : public MvEncoderBase {
public:
    explicit MvEncoderVorbis(MvEncoderDelegate* delegate, int channels = 2);
    ~MvEncoderVorbis() override;
    MvEncoderVorbis(const MvEncoderVorbis&) = delete;
    MvEncoderVorbis& operator=(const MvEncoderVorbis&) = delete;

    int Init(int bitrate, int sampleRate) override;
    void Encode(const float* frames, int count) override;
    void SetMetadata(const MvString& artist, const MvString& title, const MvString& album) override;
    void Finish() override;

    bool IsInitialised() const { return initialised_; }
    int GetChannels() const { return channels_; }
    int GetSerialNumber() const { return serial_; }

    // A stream serial number unlike the previous one handed out in this process.
    static int NextSerialNumber();

private:
    void flushHeaders();
    void drainBlocks();
    void clear();

    MvEncoderDelegate* delegate_;
    const int channels_;
    vorbis_info info_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    vorbis_comment comment_{};
    ogg_stream_state stream_{};
    ogg_page page_{};
    ogg_packet packet_{};
    bool headersPending_ = false;
    bool initialised_ = false;
    bool ended_ = false;  // the end-of-stream page went out
    int serial_ = 0;
    MvString artist_, title_, album_;
};
