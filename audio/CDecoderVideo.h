// CDecoderVideo: decodes music videos and CD+G karaoke tracks. For its player it is
// an audio decoder held by the decoder front-end; for the video renderer it is the
// source of the player's pictures, found by owner index through a registry and asked
// for the picture that belongs to an audio position (seekTo).
//
// A CD+G track is a ".cdg" graphics file whose audio lies in an ".mp3" (or ".wav")
// file of the same name. Audio and pictures are read by two separate demuxers, so a
// Read and a seekTo never share library state.
//
// Pictures are delivered at most at the size of the video canvas or 1920x1080, whichever
// is larger: a larger picture is scaled down (keeping its shape) as it is converted. The
// size is chosen at Open and kept while the file is open (a re-open after a jump that
// cannot seek keeps it). A picture above the program's picture limit
// (common/MvPictureLimits.h) is refused at Open.
//
// Handshake with the renderer: Open sets kStateOpened, Close sets kStateClosing in the
// state word; the renderer acts on it on its own thread and clears the word. Open and
// Close wait for that only while a renderer is attached (it has installed a seek
// callback), and never longer than the wait limit.
#pragma once

#include "audio/CBaseCodec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CDecoderFFMpeg;
struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// Told of every jump of the player's position: (user data, seconds, loop flag).
using CDecoderVideoSeekCallback = void (*)(void* userData, float seconds, int loop);

class CDecoderVideo : public CBaseCodec {
public:
    static constexpr int kRegistrySize = 128;
    static constexpr uint32_t kStateOpened = 128;
    static constexpr uint32_t kStateClosing = 256;
    static constexpr int kBytesPerPixel = 4;
    // Default longest wait of Open and Close for the renderer.
    static constexpr int kDefaultRendererWaitMs = 2000;
    // Pictures are never delivered larger than this (or the canvas, when it is larger).
    static constexpr int kLargestPictureWidth = 1920;
    static constexpr int kLargestPictureHeight = 1080;

    explicit CDecoderVideo(int ownerIndex);
    ~CDecoderVideo() override;

    // The decoder registered under the owner index; null above 127 or when none.
    static CDecoderVideo* GetByIndex(int ownerIndex);
    // Longest wait of Open and Close for the renderer to clear the state word.
    static void SetRendererWaitLimit(int milliseconds);
    static int GetRendererWaitLimit();
    // The video canvas's size in pixels (any thread; the render thread on each pass).
    // Files opened from then on deliver pictures no larger than it or 1920x1080.
    static void SetCanvasSize(int width, int height);
    // The size pictures of width x height are delivered at: scaled down to fit the
    // bound above, keeping their shape; smaller pictures keep their size.
    static void DeliveredSize(int width, int height, int* outWidth, int* outHeight);

    // Opens a video or CD+G file (the stream is ignored). Fills *format with the
    // audio's {rate, channels (at most 2), 16, 16, 0, length in frames}. True when
    // both the audio and the pictures could be opened.
    bool Open(MvString path, std::istream* stream, TAudioFormat* format, bool forWriting) override;
    // 16-bit audio, as CDecoderFFMpeg::Read.
    int Read(void* buffer, int frames, int startFrame) override;
    int Write(const int16_t* samples, int frames) override;
    int IsBigEndian() override { return 0; }
    float GetDuration() override;
    void Close() override;
    const char* GetName() override { return "ffmpeg-video"; }
    bool PlaysCdgTracks() override { return true; }
    void NotifySeek(int frame, int loop) override;

    // Delivers the next picture into pixels (width x height 32-bit pixels in the output
    // order, rows of width x 4 bytes; the address must be a multiple of 16). The buffer's
    // size must be the picture size of the open file: a buffer of another size (made
    // for a file open before) is refused. With target not -1
    // the pictures first move to that audio frame (not before a first picture was
    // delivered since Open). *time receives the picture's time in seconds on the
    // audio's time line. Nonzero when a picture was delivered; the pixels are left
    // as they were otherwise.
    int seekTo(uint32_t* pixels, int width, int height, double* time, int target);

    // While on, a picture being decoded or sought (seekTo) gives up at its next read or
    // decode step and seekTo returns 0; the file stays usable. The renderer turns it on
    // before it joins its worker, and off again after.
    void InterruptPictures(bool on) { interruptRequested.store(on, std::memory_order_release); }

    // Why the last Open of a file with a video stream could not show its pictures (the
    // sound may still play through another decoder), empty when nothing went wrong;
    // taking it clears it.
    std::string TakeOpenProblem() override;

    // Installs the renderer's seek callback (null detaches the renderer).
    void SetSeekCallback(CDecoderVideoSeekCallback callback, void* userData);
    bool HasRenderer() const { return seekCallback.load(std::memory_order_acquire) != nullptr; }

    // The state word: kStateOpened, kStateClosing or 0. The renderer clears it.
    uint32_t GetState() const { return state.load(std::memory_order_acquire); }
    void ClearState() { state.store(0, std::memory_order_release); }
    // Clears only the given bits (those the renderer served); a bit set meanwhile stays.
    void ClearStateBits(uint32_t bits) { state.fetch_and(~bits, std::memory_order_acq_rel); }

    // Byte order of the delivered pixels: blue first (the default) or red first.
    enum PixelOrder : int { kOrderBGRA = 0, kOrderRGBA = 1 };
    void SetPixelOrder(PixelOrder order) { pixelOrder.store(order); }
    PixelOrder GetPixelOrder() const { return PixelOrder(pixelOrder.load()); }

    // Time of the first picture decoded since Open (seconds).
    double GetFrameTime() const { return firstPictureTime.load(); }
    int GetWidth() const { return width.load(); }
    int GetHeight() const { return height.load(); }
    double GetFrameRate() const { return frameRate.load(); }
    int GetSampleRate() const;
    bool IsCdg() const { return cdg; }
    // The audio's start time (seconds of the audio stream's frame 0).
    double GetAudioStart() const { return audioStart; }

private:
    struct KaraokeInput;  // a file read less its first bytes ("tz:/" paths)

    bool WaitForRenderer(const char* what);
    bool OpenAudioStream(TAudioFormat* format);
    // reopen: the same file again (its delivered picture size stays as its open chose).
    bool OpenVideoStream(bool reopen);
    void CloseVideoStream();
    bool ReopenVideoStream(const char* errorText);
    // Decodes the next picture into frame; false at the end or on an error.
    bool DecodePicture();
    // 1: a packet of the video stream; 0: the end of the file (or a read error); -1:
    // interrupted.
    int ReadVideoPacket();
    double PacketTime(const AVPacket* p) const;
    double PictureTime() const;
    // True when the first picture decoded already lay after the target.
    bool CatchUp(double targetTime);
    void SetSkipping(bool skip);
    // The decoded picture into pixels of width x height (the buffer's size).
    bool ConvertPicture(uint32_t* pixels, int width, int height);
    // True while an interruption is asked for during seekTo.
    bool Interrupted() const;
    static int InterruptCallback(void* decoder);
    // Logs a video stream the decoder can not show and keeps the user's text of it.
    void RefusePictures(const std::string& userText, const char* logFormat, ...);

    std::atomic<uint32_t> state{0};
    std::atomic<int> pixelOrder{kOrderBGRA};
    bool cdg = false;
    std::unique_ptr<CDecoderFFMpeg> audio;
    TAudioFormat audioFormat;
    double audioStart = 0.0;

    // The picture side; guarded by videoMutex (seekTo runs on the renderer's worker).
    std::mutex videoMutex;
    bool videoOpen = false;
    AVFormatContext* videoContainer = nullptr;
    AVCodecContext* videoCodec = nullptr;
    std::unique_ptr<KaraokeInput> videoInput;
    AVIOContext* videoIo = nullptr;
    int videoStream = -1;
    double videoTimeBase = 0.0;  // seconds per time-stamp unit of the video stream
    int decodeErrors = 0;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool frameHeld = false;  // the picture a catch-up stopped at, not yet delivered
    bool draining = false;
    bool videoEnded = false;
    SwsContext* converter = nullptr;
    bool pictureDecoded = false;  // a picture was delivered since Open
    double lastPictureTime = -1.0;

    std::atomic<int> sampleRate{0};
    std::atomic<int> width{-1};
    std::atomic<int> height{-1};
    std::atomic<double> frameRate{0.0};
    std::atomic<double> firstPictureTime{0.0};
    std::atomic<bool> interruptRequested{false};
    bool inSeek = false;  // seekTo is under way (under videoMutex)
    std::mutex problemMutex;
    std::string openProblem;

    std::atomic<CDecoderVideoSeekCallback> seekCallback{nullptr};
    std::atomic<void*> seekUserData{nullptr};

    std::string videoPath;  // UTF-8
    std::string audioPath;  // UTF-8
};
