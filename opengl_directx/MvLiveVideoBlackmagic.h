// Live video from a capture card, shown over the video mix.
//
// MvLiveVideoBlackmagic watches for capture devices (platform/MvCaptureDevices.h),
// starts capturing on the first that arrives, in the display mode that best matches the
// requested picture, converts every arriving 8-bit 4:2:2 frame into packed 3-byte pixels
// and, on the render thread, uploads the newest frame into the live texture that the
// video pass draws over the mix. The card's sound, when a device delivers any, is
// converted to the engine's format and kept in a ring behind the source's audio
// interface; no mixer channel takes it.
//
// The live picture leaves the mix when its device is unplugged or has given no picture
// for kNoPictureSeconds (the machine's clock, MvStopwatch::readCounter); the next
// picture brings it back. A capture that ends on an error, or a format change the
// device refuses, is started again by a thread of the source's own after a pause that
// doubles with every failed start (1 s up to 30 s) and comes back to 1 s once a picture
// came through.
//
// Threads:
// - construction, destruction and updateTexture on the render thread;
// - device arrivals and removals on the discovery's notification thread;
// - frames and format changes on the capturing device's thread;
// - Render on the audio thread;
// - the restarts of failed captures on the source's restart thread (made at the first).
// Frames pass through three pixel buffers (write, ready, upload) swapped by atomic
// exchange: the capture side never waits and never writes the buffer being uploaded.
// The device list has a mutex that no callback the destructor waits for takes.
#pragma once

#include "audio/CAudioSignalSource.h"
#include "common/MvRingBuffer.h"
#include "platform/MvCaptureDevices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MvLiveVideoBlackmagic;
class MvTexture;
struct MvGLDevice;
struct MvGLContext;

// The capture frame rate the source asks for (fields per second when interlaced).
constexpr double kLiveVideoFrameRate = 59.94;

// The YCbCr to RGB lookup tables (full-range YCbCr, Y not rescaled, integer maths):
//   red   = clamp((256 Y + 359 (Cr - 128)) >> 8)
//   blue  = clamp((256 Y + 454 (Cb - 128)) >> 8)
//   green = clamp((256 Y - 88 (Cb - 128) - 183 (Cr - 128)) >> 8)
// Red and blue are read from [Y][Cr] and [Y][Cb] tables. Green is the same value from
// the two chroma terms and a clamp table: a [Y][Cb][Cr] table (16 MiB) misses the
// cache on nearly every pixel of a camera picture.
struct MvYCbCrTables {
    MvYCbCrTables();
    std::vector<uint8_t> red;   // [Y][Cr]
    std::vector<uint8_t> blue;  // [Y][Cb]
    int32_t greenCb[256];       // -88 (Cb - 128)
    int32_t greenCr[256];       // -183 (Cr - 128)
    // The clamp of (256 Y + greenCb + greenCr) >> 8, at that value + kGreenOffset.
    static constexpr int kGreenOffset = 136;
    uint8_t greenClamp[544];
    uint8_t r(int y, int cr) const { return red[size_t(y) << 8 | size_t(cr)]; }
    uint8_t b(int y, int cb) const { return blue[size_t(y) << 8 | size_t(cb)]; }
    uint8_t g(int y, int cb, int cr) const {
        return greenClamp[((256 * y + greenCb[cb] + greenCr[cr]) >> 8) + kGreenOffset];
    }
};

// Why a frame was not converted.
enum class MvLiveFrameResult { converted, noInputSource, unsupportedFormat, shortFrame, tooLarge };

// One capture device of the source: its modes, its capture, its conversions. The
// callbacks run on the device's capture thread.
class DeckLinkDevice final : public MvCaptureInputCallback {
public:
    DeckLinkDevice(MvLiveVideoBlackmagic* owner, std::shared_ptr<MvCaptureDevice> device);
    ~DeckLinkDevice() override;
    DeckLinkDevice(const DeckLinkDevice&) = delete;
    DeckLinkDevice& operator=(const DeckLinkDevice&) = delete;

    // Reads the device's name, format detection and modes and builds the tables.
    bool init();
    // The first mode of that size, scan and rate (interlaced: fields per second), or -1.
    int findMode(int width, int height, double framesPerSecond, bool interlaced);
    bool startCapture(int modeIndex);
    // Stops the streams (returns after the last callback) and disables the inputs.
    void stopCapture();
    // After a failure: winds up what is left of the streams and starts them again in the
    // mode last asked for. False (logged) when the device refuses.
    bool restartCapture();

    void videoInputFrameArrived(const MvCaptureVideoFrame& video, const MvCaptureAudioPacket* audio) override;
    void videoInputFormatChanged(uint32_t events, const MvCaptureDisplayMode& mode, uint32_t detected) override;
    void videoInputStopped() override;

    // The pause before the next start after a failure, in milliseconds: taken by a
    // restart request, which doubles it (up to mostMs); a converted picture resets it.
    int takeRestartPause(int firstMs, int mostMs);

    const std::shared_ptr<MvCaptureDevice>& captureDevice() const { return device; }
    const std::string& getName() const { return name; }
    const std::vector<MvCaptureDisplayMode>& getModes() const { return modes; }
    // Capturing, and not stopped by a failure.
    bool isCapturing() const { return capturing.load() && !failed.load(); }
    // The source captures from this device (also while a failed capture waits to be
    // started again).
    bool ownsCapture() const { return capturing.load(); }
    bool supportsDetection() const { return supportsFormatDetection; }
    const MvYCbCrTables& tables() const { return *ycbcr; }

    // One audio packet into the owner's ring: samples to floats (16 or 32 bits), 48000 Hz
    // to 44100 Hz; the frames written, 0 when the packet is dropped.
    int convertAudio(const MvCaptureAudioPacket& packet);

    static constexpr int kMaxPacketFrames = 48000;

private:
    bool enableInputs(uint32_t modeCode, uint32_t pixelFormat, const char* videoError, const char* audioError);

    std::shared_ptr<MvCaptureDevice> device;
    std::atomic<bool> capturing{false};
    std::atomic<bool> failed{false};         // the capture failed and waits for a restart
    std::atomic<uint32_t> wantedMode{0};     // the display mode last asked for
    std::atomic<int> restartPauseMs{0};      // 0: the first pause
    MvLiveVideoBlackmagic* owner;
    std::vector<MvCaptureDisplayMode> modes;
    std::string name;
    bool supportsFormatDetection = false;
    std::unique_ptr<MvYCbCrTables> ycbcr;
    // Capture thread: the audio work buffers, and the frame formats already logged.
    std::vector<float> audioIn;
    std::vector<float> audioOut;
    uint32_t loggedFormat = 0;
    bool loggedShort = false;
    bool loggedLarge = false;
};

class MvLiveVideoBlackmagic final : public CAudioSignalSource {
public:
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1080;
    static constexpr size_t kPixelBufferBytes = size_t(kMaxWidth) * kMaxHeight * 4;
    static constexpr int kAudioRingBytes = 35280;

    MvLiveVideoBlackmagic(int selfId, bool useOpenGL, int width, int height, double framesPerSecond,
                          bool interlaced);
    ~MvLiveVideoBlackmagic() override;
    MvLiveVideoBlackmagic(const MvLiveVideoBlackmagic&) = delete;
    MvLiveVideoBlackmagic& operator=(const MvLiveVideoBlackmagic&) = delete;

    // Render thread: uploads the newest frame into the live texture (made at the first).
    void updateTexture(MvGLDevice* device, MvGLContext* context);
    // The live texture (render thread), null until the first upload.
    MvTexture* getTexture() const { return texture; }

    // CAudioSignalSource.
    void Render(float* block, int frames) override;
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return -1.0f; }
    int GetPosition() override { return -1; }
    int GetLength() override { return -1; }
    void PrepareRender(int) override {}

    // The discovery's notifications.
    void deviceArrivedCallback(const std::shared_ptr<MvCaptureDevice>& device);
    void deviceRemovedCallback(const std::shared_ptr<MvCaptureDevice>& device);

    // Capture side: the frame is converted into the write buffer and handed over.
    MvLiveFrameResult takeFrame(const MvCaptureVideoFrame& frame, const MvYCbCrTables& tables);
    bool writeAudio(const float* frames, int count);
    // The reader drops what is stored at its next Render.
    void requestAudioReset() { audioResetRequested.store(true, std::memory_order_release); }
    // A device of the list whose capture failed is started again after its pause (any
    // thread, also the device's capture thread inside a callback).
    void requestRestart(DeckLinkDevice* device);
    // The pauses between restarts: the first, and the most it doubles to (milliseconds).
    void setRestartPauses(int firstMs, int mostMs);
    int firstRestartPauseMs() const { return restartFirstMs.load(); }
    int mostRestartPauseMs() const { return restartMostMs.load(); }

    // Without a new picture this long, the live picture leaves the mix.
    static constexpr double kNoPictureSeconds = 3.0;

    // '2vuy' rows (frame.rowBytes apart) into packed 3-byte pixels, red first or blue
    // first, top row first. The frame must hold rowBytes x height bytes.
    static void convertYCbCrFrame(const MvCaptureVideoFrame& frame, const MvYCbCrTables& tables, uint8_t* pixels,
                                  bool redFirst);
    // The rate of a display-mode code (interlaced modes count fields); 0 for others.
    static double frameRateFromDisplayMode(uint32_t code);

    // Tests and diagnostics.
    std::vector<std::string> deviceNames();
    // The capturing device's name, empty when none captures.
    std::string capturingDeviceName();
    int width() const { return lastWidth.load(); }
    int height() const { return lastHeight.load(); }
    std::atomic<int64_t> framesConverted{0};
    std::atomic<int64_t> framesDropped{0};
    std::atomic<int64_t> uploads{0};

private:
    class Notifications;
    struct Restart {
        DeckLinkDevice* device;
        std::chrono::steady_clock::time_point due;
    };
    void runRestarts();
    void dropTexture(const char* why);
    struct FrameBuffer {
        uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        bool is24Bit = true;
    };
    static constexpr int kNewFrame = 4;

    FrameBuffer frames[3];
    int writeIndex = 0;              // capture side
    std::atomic<int> ready{1};       // buffer index, kNewFrame while not uploaded
    int uploadIndex = 2;             // render side
    std::atomic<bool> redFirst{true};
    std::atomic<int> lastWidth{0};
    std::atomic<int> lastHeight{0};
    MvRingBuffer audioRing{kAudioRingBytes, true};
    std::atomic<bool> audioResetRequested{false};
    MvTexture* texture = nullptr;
    // Render thread: when the picture in the texture came (MvStopwatch counter).
    int64_t pictureCounter = 0;
    // Set once the capturing device is gone: the next pass drops the picture.
    std::atomic<bool> dropRequested{false};
    int32_t selfId;
    bool useOpenGL;
    int32_t requestedWidth;
    int32_t requestedHeight;
    double requestedFramesPerSecond;
    bool requestedInterlaced;
    std::mutex devicesMutex;
    std::vector<std::unique_ptr<DeckLinkDevice>> devices;  // in order of arrival
    std::unique_ptr<Notifications> notifications;
    std::unique_ptr<MvCaptureDiscovery> discovery;
    // The restarts waiting for their time, and the thread that makes them. restartMutex
    // may be taken while devicesMutex is held (a restart keeps the list's lock until the
    // device's next pause is taken), never the other way round.
    std::mutex restartMutex;
    std::condition_variable restartWake;
    std::vector<Restart> restarts;
    bool restartsStopped = false;
    std::thread restartThread;
    std::atomic<int> restartFirstMs{1000};
    std::atomic<int> restartMostMs{30000};
};

// The live-video source: made by the first video pass after the deck players exist,
// deleted with the video source renderers (render thread; others may read the pointer).
extern std::atomic<MvLiveVideoBlackmagic*> g_liveVideo;
