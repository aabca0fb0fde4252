// A test-pattern capture device behind the program's capture interface, and a discovery
// that announces the test's devices (installed through setCaptureDiscoveryHook).
//
// While started, a device sends '2vuy' frames at its mode's rate from a thread of its
// own: colour bars over the top three quarters, a white box on black below that moves a
// step to the right per frame, and with every frame a packet of a 1 kHz tone at half of
// full scale, 48000 Hz, in the sample size the audio input was enabled with. A test
// may script: frames only on request (sendFrames), frames without an input source, a
// format change, padded rows, a short frame, refused 8-bit video or 16-bit audio, every
// video format refused, refused starts, and a stream that ends on an error.
#pragma once

#include "platform/MvCaptureDevices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestCaptureDevice final : public MvCaptureDevice {
public:
    static constexpr int kBars = 8;
    static constexpr double kToneHz = 1000.0;
    static constexpr double kToneLevel = 0.5;

    explicit TestCaptureDevice(std::string name, std::vector<MvCaptureDisplayMode> modes = standardModes());
    ~TestCaptureDevice() override;

    // A card's list: NTSC, PAL, the 1080 modes ('23ps' to 'Hi60'), the 720 modes.
    static std::vector<MvCaptureDisplayMode> standardModes();
    // A mode of the table's code for that size, scan and rate, or 'iunk'.
    static MvCaptureDisplayMode mode(int width, int height, bool interlaced, int64_t frameDuration,
                                     int64_t timeScale);
    // The nominal colour of a bar (white, yellow, cyan, green, magenta, red, blue, black).
    static void barColour(int bar, uint8_t rgb[3]);
    // The bar at column x of a picture width pixels wide.
    static int barAt(int x, int width) { return x * kBars / width; }
    // Rows of bars; the box runs below them.
    static int barRows(int height) { return height * 3 / 4; }
    static int boxSize(int height) { return std::max(2, height / 8) & ~1; }
    // The box's left column in frame number n.
    static int boxX(int64_t frame, int width, int height) {
        return int(frame * 4 % std::max(1, width - boxSize(height)));
    }
    // The pattern of frame number n in '2vuy', rows rowBytes apart.
    static void renderPattern(int64_t frame, int width, int height, int rowBytes, uint8_t* bytes);

    // MvCaptureDevice.
    std::string displayName() override { return name; }
    bool supportsFormatDetection() override { return true; }
    std::vector<MvCaptureDisplayMode> displayModes() override { return modes; }
    bool setCallback(MvCaptureInputCallback* callback) override;
    bool enableVideoInput(uint32_t modeCode, uint32_t pixelFormat, bool formatDetection) override;
    bool disableVideoInput() override;
    bool enableAudioInput(int sampleRate, int bitsPerSample, int channels) override;
    bool disableAudioInput() override;
    bool startStreams() override;
    bool stopStreams() override;
    bool pauseStreams() override;
    bool flushStreams() override { return true; }

    // Script.
    std::atomic<bool> refuse8BitVideo{false};
    std::atomic<bool> refuse16BitAudio{false};
    std::atomic<bool> refuseAudio{false};  // every audio format
    std::atomic<bool> refuseVideo{false};  // every video format
    std::atomic<int> refuseStarts{0};      // this many startStreams are refused
    // Called on the caller's thread as a start is refused (set before the refusal).
    std::function<void()> onRefusedStart;
    std::atomic<bool> noSignal{false};
    std::atomic<int> rowPadding{0};  // bytes after each row
    // Frames only when asked (sendFrames) instead of at the mode's rate.
    void setManual(bool on);
    // Manual: asks for count frames and waits (generously) until they were delivered;
    // false when the device is not streaming or they did not go out.
    bool sendFrames(int count);
    // The next frame is one row short.
    void sendShortFrame() { shortNext.store(true); }
    // The stream ends on an error (the device stopped delivering): the callback hears
    // videoInputStopped from the device's thread, and no frame follows until the
    // streams are started again.
    void failStream();
    // Before the next frame: a format change to that mode (of the list or not).
    void changeFormat(const MvCaptureDisplayMode& mode, uint32_t events = kCaptureEventDisplayModeChanged,
                      uint32_t detected = kCaptureDetectedYCbCr422);

    // State.
    bool isStreaming();
    uint32_t videoFormat();  // 0 while disabled
    uint32_t modeCode();
    int audioBits();         // 0 while disabled
    int starts();
    std::atomic<int64_t> framesSent{0};
    // Callbacks made after a stopStreams (from another thread) returned.
    std::atomic<int64_t> callbacksAfterStop{0};

private:
    void run();
    void sendOne(MvCaptureInputCallback* target);
    bool onDeviceThread() const { return std::this_thread::get_id() == threadId.load(); }
    void joinThread(std::unique_lock<std::mutex>& lock);

    const std::string name;
    const std::vector<MvCaptureDisplayMode> modes;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    std::atomic<MvCaptureInputCallback*> callback{nullptr};
    bool streaming = false;
    bool stopThread = false;
    bool manual = false;
    int64_t requested = 0;  // manual frames asked for, in total
    uint32_t enabledFormat = 0;
    MvCaptureDisplayMode current;
    int enabledBits = 0;
    int startCount = 0;
    bool stoppedFromOutside = false;
    std::atomic<bool> shortNext{false};
    bool failPending = false;
    bool changePending = false;
    MvCaptureDisplayMode changeMode;
    uint32_t changeEvents = 0;
    uint32_t changeDetected = 0;
    // Device thread.
    int64_t frameNumber = 0;
    double tonePhase = 0.0;
    std::vector<uint8_t> frameBytes;
    std::vector<uint8_t> audioBytes;
};

// The test's devices as the program's discovery sees them.
namespace TestCaptureDevices {
// Installs the discovery hook (every discovery made from now on is the test's).
void install();
// Removes the hook and forgets the plugged devices.
void uninstall();
// Announced to every installed discovery (and to those installed later).
void plug(const std::shared_ptr<TestCaptureDevice>& device);
void unplug(const std::shared_ptr<TestCaptureDevice>& device);
// Discoveries installed now.
int installedDiscoveries();
}  // namespace TestCaptureDevices
