/*
 * Simulates a capture device for tests. It has a fixed list of display modes and a streaming
 * thread that delivers frames with an 8-bit 4:2:2 test pattern (colour bars over a moving white
 * box) together with a matching sine-tone audio packet. The device thread is started by
 * startStreams and stopped by stopStreams, and the input must be enabled first. It paces frames by
 * the mode's frame period, or in manual mode only as many as sendFrames asks for. Tests can set
 * refusal flags, inject a stream failure or a format change, and alter the frame, and all of this
 * is coordinated through one mutex and one condition variable. The second part keeps a
 * process-wide registry of plugged devices and installed discoveries. Each discovery delivers
 * arrival and removal notifications in order on its own thread.
 */
#include "support/TestCaptureDevice.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// RGB of each bar, indexed by bar number as barAt returns it.
constexpr uint8_t kBarRgb[TestCaptureDevice::kBars][3] = {
    {255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
};

// Rounds half up and clamps to 0..255. Example: 254.6 gives 255 and -3 gives 0.
uint8_t toByte(double value) { return uint8_t(std::clamp(std::floor(value + 0.5), 0.0, 255.0)); }

// Full-range YCbCr of a colour: Y, Cb, Cr.
void ycbcrOf(const uint8_t rgb[3], uint8_t out[3]) {
    // Uses BT.601 luma weights with full-range chroma. Example: red (255,0,0) gives Y 76, Cb 85,
    // and Cr 128+127.5 rounded, which clamps to 255.
    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    out[0] = toByte(y);
    out[1] = toByte(128.0 + (rgb[2] - y) / 1.772);
    out[2] = toByte(128.0 + (rgb[0] - y) / 1.402);
}

}  // namespace

TestCaptureDevice::TestCaptureDevice(std::string name, std::vector<MvCaptureDisplayMode> modes)
    : name(std::move(name)), modes(std::move(modes)) {}

// Stops first so the device thread is joined before the members it uses are destroyed.
TestCaptureDevice::~TestCaptureDevice() { stopStreams(); }

MvCaptureDisplayMode TestCaptureDevice::mode(int width, int height, bool interlaced, int64_t frameDuration,
                                            int64_t timeScale) {
    MvCaptureDisplayMode m;
    m.width = width;
    m.height = height;
    m.frameDuration = frameDuration;
    m.timeScale = timeScale;
    m.fieldDominance = interlaced ? kCaptureFieldUpperFirst : kCaptureFieldProgressive;
    // This is the field rate when interlaced. Example: 720x486 interlaced at 1001/30000 gives
    // 59.94 and the name "486i59.94". A mode with an unknown code is named with its width as well.
    const double rate = double(timeScale) / double(frameDuration) * (interlaced ? 2.0 : 1.0);
    m.code = captureModeCode(width, height, interlaced, rate);
    char text[64];
    std::snprintf(text, sizeof text, "%d%c%.2f", height, interlaced ? 'i' : 'p', rate);
    m.name = text;
    if (m.code == kCaptureModeUnknown) {
        std::snprintf(text, sizeof text, "%dx%d%c%.2f", width, height, interlaced ? 'i' : 'p', rate);
        m.name = text;
    }
    return m;
}

std::vector<MvCaptureDisplayMode> TestCaptureDevice::standardModes() {
    return {
        mode(720, 486, true, 1001, 30000),    // ntsc
        mode(720, 576, true, 1000, 25000),    // pal
        mode(1920, 1080, false, 1001, 24000), // 23ps
        mode(1920, 1080, false, 1000, 24000), // 24ps
        mode(1920, 1080, false, 1000, 25000), // Hp25
        mode(1920, 1080, false, 1001, 30000), // Hp29
        mode(1920, 1080, false, 1000, 30000), // Hp30
        mode(1920, 1080, true, 1000, 25000),  // Hi50
        mode(1920, 1080, true, 1001, 30000),  // Hi59
        mode(1920, 1080, true, 1000, 30000),  // Hi60
        mode(1920, 1080, false, 1000, 50000), // Hp50
        mode(1920, 1080, false, 1001, 60000), // Hp59
        mode(1920, 1080, false, 1000, 60000), // Hp60
        mode(1280, 720, false, 1000, 50000),  // hp50
        mode(1280, 720, false, 1001, 60000),  // hp59
        mode(1280, 720, false, 1000, 60000),  // hp60
    };
}

// bar must be in 0..kBars-1, since no range check is made.
void TestCaptureDevice::barColour(int bar, uint8_t rgb[3]) { std::memcpy(rgb, kBarRgb[bar], 3); }

// Writes each pixel pair as Cb, Y0, Cr, Y1 (4 bytes). The top barRows rows hold the bars, and the
// rest is black with a white box. The box's left edge comes from boxX for this frame, and it is
// centred vertically in the area below the bars. rowBytes must be at least (width/2)*4.
void TestCaptureDevice::renderPattern(int64_t frame, int width, int height, int rowBytes, uint8_t* bytes) {
    uint8_t bars[kBars][3];
    for (int i = 0; i < kBars; ++i) ycbcrOf(kBarRgb[i], bars[i]);
    const int rows = barRows(height);
    const int box = boxSize(height);
    const int boxLeft = boxX(frame, width, height);
    const int boxTop = rows + (height - rows - box) / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bytes + size_t(y) * size_t(rowBytes);
        for (int x = 0; x + 1 < width; x += 2) {
            uint8_t yy0, yy1, cb, cr;
            if (y < rows) {
                const uint8_t* c0 = bars[barAt(x, width)];
                const uint8_t* c1 = bars[barAt(x + 1, width)];
                yy0 = c0[0];
                yy1 = c1[0];
                // Both pixels share one chroma sample, averaged with rounding up. Example: 85 and
                // 128 give 107.
                cb = uint8_t((c0[1] + c1[1] + 1) / 2);
                cr = uint8_t((c0[2] + c1[2] + 1) / 2);
            } else {
                const bool inBoxRows = y >= boxTop && y < boxTop + box;
                yy0 = inBoxRows && x >= boxLeft && x < boxLeft + box ? 255 : 0;
                yy1 = inBoxRows && x + 1 >= boxLeft && x + 1 < boxLeft + box ? 255 : 0;
                cb = cr = 128;
            }
            row[x * 2] = cb;
            row[x * 2 + 1] = yy0;
            row[x * 2 + 2] = cr;
            row[x * 2 + 3] = yy1;
        }
        // Fills from the last written pair to the row's end with 0x10, covering any padding and
        // the unwritten last pixel of an odd width. Example: width 5 writes 8 bytes, and the rest
        // of the 12+padding bytes get 0x10.
        std::memset(row + size_t(width / 2) * 4, 0x10, size_t(rowBytes) - size_t(width / 2) * 4);
    }
}

// Stored atomically because run() loads it before each delivery, so it may change while streaming.
bool TestCaptureDevice::setCallback(MvCaptureInputCallback* target) {
    callback.store(target);
    return true;
}

// A mode set by changeFormat with a matching code takes precedence over the list. This lets a test
// switch to a mode the list lacks. Otherwise the first listed mode with that code is chosen.
bool TestCaptureDevice::enableVideoInput(uint32_t modeCode, uint32_t pixelFormat, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    if (streaming || refuseVideo.load()) return false;
    if (pixelFormat == kCapturePixel8BitYUV && refuse8BitVideo.load()) return false;
    if (pixelFormat != kCapturePixel8BitYUV && pixelFormat != kCapturePixel10BitYUV &&
        pixelFormat != kCapturePixel10BitRGB)
        return false;
    const MvCaptureDisplayMode* chosen = nullptr;
    if (changeMode.width > 0 && changeMode.code == modeCode) chosen = &changeMode;
    for (const MvCaptureDisplayMode& m : modes)
        if (!chosen && m.code == modeCode) chosen = &m;
    if (!chosen) return false;
    current = *chosen;
    enabledFormat = pixelFormat;
    return true;
}

// Only clears the format, so later startStreams calls fail. A running stream keeps going.
bool TestCaptureDevice::disableVideoInput() {
    std::lock_guard<std::mutex> lock(mutex);
    enabledFormat = 0;
    return true;
}

bool TestCaptureDevice::enableAudioInput(int sampleRate, int bitsPerSample, int channels) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only 48 kHz stereo at 16 or 32 bits is accepted. enabledBits stays 0 otherwise, and frames
    // are then sent without an audio packet.
    if (sampleRate != 48000 || channels != 2 || (bitsPerSample != 16 && bitsPerSample != 32)) return false;
    if ((bitsPerSample == 16 && refuse16BitAudio.load()) || refuseAudio.load()) return false;
    enabledBits = bitsPerSample;
    return true;
}

bool TestCaptureDevice::disableAudioInput() {
    std::lock_guard<std::mutex> lock(mutex);
    enabledBits = 0;
    return true;
}

// The caller must hold lock. The lock is released around join because run() needs the mutex to see
// stopThread. stopThread is then reset for the next thread.
void TestCaptureDevice::joinThread(std::unique_lock<std::mutex>& lock) {
    if (!thread.joinable()) return;
    stopThread = true;
    wake.notify_all();
    lock.unlock();
    thread.join();
    lock.lock();
    stopThread = false;
}

bool TestCaptureDevice::startStreams() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!enabledFormat) return false;
    if (streaming) return true;
    // Each refused start uses up one count. onRefusedStart runs without the lock, so it may call
    // back into the device.
    if (refuseStarts.load() > 0) {
        refuseStarts.fetch_sub(1);
        lock.unlock();
        if (onRefusedStart) onRefusedStart();
        return false;
    }
    streaming = true;
    ++startCount;
    // On the device thread the loop is still running inside a callback, so waking it is enough. A
    // stop and a start made from inside the same callback leave that thread running.
    if (onDeviceThread()) {
        wake.notify_all();
        return true;
    }
    joinThread(lock);  // a thread whose stream was paused from inside has ended
    // From here, stoppedFromOutside makes sendOne count any frame delivered after an outside
    // stopStreams returned.
    stoppedFromOutside = false;
    thread = std::thread([this] { run(); });
    return true;
}

bool TestCaptureDevice::stopStreams() {
    std::unique_lock<std::mutex> lock(mutex);
    streaming = false;
    // From inside a callback, clearing streaming is enough: run() leaves its loop once the
    // callback returns. The ended thread is joined by the next start or stop from outside.
    if (onDeviceThread()) return true;
    joinThread(lock);
    stoppedFromOutside = true;
    return true;
}

bool TestCaptureDevice::pauseStreams() { return stopStreams(); }

// requested is reset to framesSent so that requests made earlier do not produce frames after a
// switch.
void TestCaptureDevice::setManual(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    manual = on;
    requested = framesSent.load();
    wake.notify_all();
}

// Blocks until the device thread has delivered the extra frames, or until 60 s have passed.
// Example: with 10 sent, sendFrames(3) waits for 13. Only the device thread sends frames, so this
// must be called from another thread.
bool TestCaptureDevice::sendFrames(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!streaming || !manual) return false;
    requested += count;
    const int64_t target = requested;
    wake.notify_all();
    return wake.wait_for(lock, std::chrono::seconds(60), [&] { return framesSent.load() >= target; });
}

// The next loop iteration reports videoInputStopped and ends the thread with streaming false.
void TestCaptureDevice::failStream() {
    std::lock_guard<std::mutex> lock(mutex);
    failPending = true;
    wake.notify_all();
}

// The change is delivered by run() as videoInputFormatChanged, and current is left unchanged.
void TestCaptureDevice::changeFormat(const MvCaptureDisplayMode& newMode, uint32_t events, uint32_t detected) {
    std::lock_guard<std::mutex> lock(mutex);
    changeMode = newMode;
    changeEvents = events;
    changeDetected = detected;
    changePending = true;
    wake.notify_all();
}

bool TestCaptureDevice::isStreaming() {
    std::lock_guard<std::mutex> lock(mutex);
    return streaming;
}

uint32_t TestCaptureDevice::videoFormat() {
    std::lock_guard<std::mutex> lock(mutex);
    return enabledFormat;
}

uint32_t TestCaptureDevice::modeCode() {
    std::lock_guard<std::mutex> lock(mutex);
    return current.code;
}

int TestCaptureDevice::audioBits() {
    std::lock_guard<std::mutex> lock(mutex);
    return enabledBits;
}

int TestCaptureDevice::starts() {
    std::lock_guard<std::mutex> lock(mutex);
    return startCount;
}

void TestCaptureDevice::run() {
    threadId.store(std::this_thread::get_id());
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // When timeScale is 0 the period falls back to 0.04 s. Example: 1001/30000 gives about
        // 33.37 ms.
        const double period = current.timeScale > 0 ? double(current.frameDuration) / double(current.timeScale) : 0.04;
        const auto due = [&] {
            if (stopThread || !streaming || changePending || failPending) return true;
            if (manual) return requested > framesSent.load();
            return std::chrono::steady_clock::now() >= next;
        };
        // In manual mode there is no deadline, so the thread only wakes when notified.
        if (manual)
            wake.wait(lock, due);
        else
            wake.wait_until(lock, next, due);
        if (stopThread || !streaming) break;
        // When the wait ended without anything due, the loop waits again with a freshly computed
        // period.
        if (!due()) continue;
        MvCaptureInputCallback* target = callback.load();
        if (failPending) {
            // The stream dies: this thread tells and ends.
            failPending = false;
            streaming = false;
            // Callbacks run without the lock so the receiver can call back into the device. After
            // the break the thread ends, but it stays joinable until a later start or stop joins
            // it.
            lock.unlock();
            if (target) target->videoInputStopped();
            lock.lock();
            break;
        }
        if (changePending) {
            changePending = false;
            const MvCaptureDisplayMode m = changeMode;
            const uint32_t events = changeEvents, detected = changeDetected;
            lock.unlock();
            if (target) target->videoInputFormatChanged(events, m, detected);
            lock.lock();
            // No frame is sent and next is not advanced, so the schedule stays as it was.
            continue;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period));
        // If delivery fell more than one second behind, the schedule restarts from now instead of
        // sending frames back to back.
        if (!manual && next < std::chrono::steady_clock::now() - std::chrono::seconds(1))
            next = std::chrono::steady_clock::now();  // a stalled machine does not make up a backlog
        lock.unlock();
        sendOne(target);
        lock.lock();
        // Wakes any sendFrames caller waiting for framesSent to reach its target.
        wake.notify_all();
    }
    threadId.store(std::thread::id());
}

void TestCaptureDevice::sendOne(MvCaptureInputCallback* target) {
    MvCaptureDisplayMode m;
    uint32_t format;
    int bits;
    {
        std::lock_guard<std::mutex> lock(mutex);
        m = current;
        format = enabledFormat;
        bits = enabledBits;
        if (stoppedFromOutside) callbacksAfterStop.fetch_add(1);
    }
    const int padding = std::max(0, rowPadding.load());
    // Example: width 1920 gives 3840 bytes of pixels plus the padding.
    const int rowBytes = (m.width + 1) / 2 * 4 + padding;
    frameBytes.resize(size_t(rowBytes) * size_t(m.height));
    renderPattern(frameNumber, m.width, m.height, rowBytes, frameBytes.data());
    MvCaptureVideoFrame frame;
    frame.width = m.width;
    frame.height = m.height;
    frame.rowBytes = rowBytes;
    frame.pixelFormat = format;
    frame.bytes = frameBytes.data();
    frame.byteCount = frameBytes.size();
    // exchange makes the short frame, one row less than the buffer, happen only once for each
    // request.
    if (shortNext.exchange(false)) frame.byteCount -= size_t(rowBytes);
    if (noSignal.load()) frame.flags |= kCaptureFrameNoInputSource;

    // The frame's share of the sound, so that the packets add up to 48000 frames a second.
    const double perFrame = m.timeScale > 0 ? 48000.0 * double(m.frameDuration) / double(m.timeScale) : 1920.0;
    const int frames =
        int(std::llround(double(frameNumber + 1) * perFrame) - std::llround(double(frameNumber) * perFrame));
    MvCaptureAudioPacket packet;
    packet.frameCount = frames;
    packet.bitsPerSample = bits;
    packet.channels = 2;
    // Allows 2 bytes per sample when audio is off, so the loop below still has room.
    audioBytes.resize(size_t(frames) * 2 * size_t(bits / 8 > 0 ? bits / 8 : 2));
    // tonePhase carries over between frames so the tone has no jumps. Wrapping it keeps the value
    // small.
    const double step = 2.0 * M_PI * kToneHz / 48000.0;
    for (int i = 0; i < frames; ++i) {
        const double value = kToneLevel * std::sin(tonePhase);
        tonePhase += step;
        if (tonePhase > 2.0 * M_PI) tonePhase -= 2.0 * M_PI;
        if (bits == 32) {
            // Both channels get the same sample.
            const int32_t s = int32_t(std::llround(value * 2147483647.0));
            std::memcpy(&audioBytes[size_t(i) * 8], &s, 4);
            std::memcpy(&audioBytes[size_t(i) * 8 + 4], &s, 4);
        } else {
            const int16_t s = int16_t(std::lround(value * 32767.0));
            std::memcpy(&audioBytes[size_t(i) * 4], &s, 2);
            std::memcpy(&audioBytes[size_t(i) * 4 + 2], &s, 2);
        }
    }
    packet.bytes = audioBytes.data();
    if (target) target->videoInputFrameArrived(frame, bits ? &packet : nullptr);
    // frameNumber moves the box and splits the audio, and no method shown resets it. framesSent is
    // atomic because sendFrames reads it while waiting.
    ++frameNumber;
    framesSent.fetch_add(1);
}

// ---------------------------------------------------------------------------------------
// Discovery.

namespace {

class TestDiscovery;

// Holds the plugged devices and the installed discoveries under one mutex, so plug/unplug and
// install/uninstall see a consistent pair of lists.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<TestCaptureDevice>> plugged;
    std::vector<TestDiscovery*> discoveries;
};

Registry& registry() {
    // Never deleted, so a discovery destroyed during static destruction still finds the registry.
    static Registry* instance = new Registry;  // outlives every discovery
    return *instance;
}

class TestDiscovery final : public MvCaptureDiscovery {
public:
    ~TestDiscovery() override { uninstallDeviceNotifications(); }

    // Returns false if already installed or if the target is null. It queues an arrival for each
    // device already plugged and registers while holding both locks, so a concurrent plug is
    // delivered exactly once. The lock order, registry then own, matches post() under plug().
    bool installDeviceNotifications(MvCaptureNotificationCallback* target) override {
        if (thread.joinable() || !target) return false;
        callback = target;
        {
            std::lock_guard<std::mutex> registryLock(registry().mutex);
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& device : registry().plugged) queue.emplace_back(true, device);
            registry().discoveries.push_back(this);
        }
        stop = false;
        thread = std::thread([this] { run(); });
        return true;
    }

    // Removes itself from the registry first so no new posts arrive. Events not yet delivered are
    // then dropped before the thread is joined.
    void uninstallDeviceNotifications() override {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> registryLock(registry().mutex);
            auto& list = registry().discoveries;
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            queue.clear();
        }
        wake.notify_all();
        thread.join();
    }

    // Called by plug and unplug while they hold the registry mutex.
    void post(bool arrived, const std::shared_ptr<TestCaptureDevice>& device) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            queue.emplace_back(arrived, device);
        }
        wake.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // stop is checked before the queue, so items still pending at stop are never
            // delivered.
            wake.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) return;
            auto [arrived, device] = queue.front();
            queue.pop_front();
            // Notifications run without the lock, one at a time and in posting order.
            lock.unlock();
            if (arrived)
                callback->deviceArrived(device);
            else
                callback->deviceRemoved(device);
            lock.lock();
        }
    }

    MvCaptureNotificationCallback* callback = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<bool, std::shared_ptr<TestCaptureDevice>>> queue;
    bool stop = false;
    std::thread thread;
};

std::unique_ptr<MvCaptureDiscovery> makeTestDiscovery() { return std::make_unique<TestDiscovery>(); }

}  // namespace

namespace TestCaptureDevices {

// Makes the discovery hook create TestDiscovery objects.
void install() { setCaptureDiscoveryHook(&makeTestDiscovery); }

// Discoveries already installed stay registered, and clearing the list sends them no removal
// events.
void uninstall() {
    setCaptureDiscoveryHook(nullptr);
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().plugged.clear();
}

// Plugging the same device twice lists it twice and posts two arrivals.
void plug(const std::shared_ptr<TestCaptureDevice>& device) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().plugged.push_back(device);
    for (TestDiscovery* discovery : registry().discoveries) discovery->post(true, device);
}

// Removes every entry for the device and posts a removal even when it was not plugged.
void unplug(const std::shared_ptr<TestCaptureDevice>& device) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& list = registry().plugged;
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
    for (TestDiscovery* discovery : registry().discoveries) discovery->post(false, device);
}

int installedDiscoveries() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return int(registry().discoveries.size());
}

}  // namespace TestCaptureDevices
