/*
 * Captures video and audio from capture devices reported by a discovery, and turns them into a
 * texture on the render thread and into float stereo for the audio side. The device's frame
 * callback converts 8-bit 4:2:2 YCbCr frames to packed 24-bit pixels with lookup tables. It
 * publishes them through frame buffers whose indices are swapped in the atomic ready. Audio is
 * resampled from 48000 Hz to 44100 Hz and written to a ring that Render reads. The first device in
 * the list under devicesMutex captures; a stop notice or a failed format change queues it with
 * requestRestart, and a restart thread started on demand retries it after pauses that double.
 * Where both locks are held, devicesMutex is taken before restartMutex, and removing the capturing
 * device or a long gap without frames makes updateTexture drop the picture.
 */
#include "opengl_directx/MvLiveVideoBlackmagic.h"

#include "audio/SampleFormat.h"
#include "common/MvLog.h"
#include "common/MvStopwatch.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

std::atomic<MvLiveVideoBlackmagic*> g_liveVideo{nullptr};

namespace {

// Clamps to 0..255, because the table sums below go negative or past 255 for strong chroma.
uint8_t clampByte(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// The number of frames a packet of n frames at 48000 Hz gives at 44100 Hz.
int resampledFrames(int n) { return int(std::lround(float(n) * 0.91875f)); }

// Text for the format-change log; any value not listed gives "unknown".
const char* dominanceText(uint32_t dominance) {
    switch (dominance) {
    case kCaptureFieldLowerFirst: return "lower field first";
    case kCaptureFieldProgressive: return "progressive";
    case kCaptureFieldProgressiveSegmented: return "progressive segmented frame";
    case kCaptureFieldUpperFirst: return "upper field first";
    default: return "unknown";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tables.

MvYCbCrTables::MvYCbCrTables() : red(65536), blue(65536) {
    // Red and blue each depend on luma and one chroma byte only, so each is a full 256x256 table
    // indexed by y<<8|c. Red adds 359/256 (about 1.402) times Cr-128 and blue adds 454/256 (about
    // 1.773) times Cb-128, then both are clamped. Luma is used as it comes. Example y=100, Cr=200:
    // (25600 + 359*72) >> 8 = 51448 >> 8 = 200.
    for (int y = 0; y < 256; ++y) {
        for (int c = 0; c < 256; ++c) {
            red[size_t(y) << 8 | size_t(c)] = clampByte((256 * y + 359 * (c - 128)) >> 8);
            blue[size_t(y) << 8 | size_t(c)] = clampByte((256 * y + 454 * (c - 128)) >> 8);
        }
    }
    // Green needs both chroma bytes, so only the two products are tabled, scaled by 256; the
    // converter adds them to 256*y and shifts by 8.
    for (int c = 0; c < 256; ++c) {
        greenCb[c] = -88 * (c - 128);
        greenCr[c] = -183 * (c - 128);
    }
    // The shifted green sum spans -135 (y 0, Cb and Cr 255) to 390 (y 255, Cb and Cr 0). So
    // greenClamp maps index i to clamp(i - kGreenOffset) and is read through a pointer moved by
    // kGreenOffset, and that whole span must fall inside the array.
    for (int i = 0; i < int(sizeof greenClamp); ++i) greenClamp[i] = clampByte(i - kGreenOffset);
}

// ---------------------------------------------------------------------------------------
// The discovery's notifications go to the source.

class MvLiveVideoBlackmagic::Notifications final : public MvCaptureNotificationCallback {
public:
    // Holds the source without owning it; the source uninstalls the notifications in its
    // destructor before this object goes with the source's members.
    explicit Notifications(MvLiveVideoBlackmagic* owner) : owner(owner) {}
    void deviceArrived(const std::shared_ptr<MvCaptureDevice>& device) override { owner->deviceArrivedCallback(device); }
    void deviceRemoved(const std::shared_ptr<MvCaptureDevice>& device) override { owner->deviceRemovedCallback(device); }

private:
    MvLiveVideoBlackmagic* owner;
};

// ---------------------------------------------------------------------------------------
// Device.

DeckLinkDevice::DeckLinkDevice(MvLiveVideoBlackmagic* owner, std::shared_ptr<MvCaptureDevice> device)
    : device(std::move(device)), owner(owner), audioIn(size_t(kMaxPacketFrames) * 2),
      audioOut(size_t(kEngineSampleRate) * 2) {}

// Lets the list drop a device at any time; stopCapture does nothing when no capture is running.
DeckLinkDevice::~DeckLinkDevice() { stopCapture(); }

// False only for a null device. Each device builds its own conversion tables here, before
// startCapture sets the callback that delivers frames.
bool DeckLinkDevice::init() {
    if (!device) return false;
    supportsFormatDetection = device->supportsFormatDetection();
    debugLog("supportsFormatDetection=%d [blackmagic]", supportsFormatDetection ? 1 : 0);
    modes = device->displayModes();
    name = device->displayName();
    if (name.empty()) name = "DeckLink";
    // Frames are converted in software.
    ycbcr = std::make_unique<MvYCbCrTables>();
    return true;
}

// Returns the index of the first mode with the same size, scan type and a rate within 0.01 fps, or
// -1. The rate comes from the mode's code through frameRateFromDisplayMode; frameDuration and
// timeScale are only logged. A code not in that table gives 0 and matches only a request of 0 fps.
int DeckLinkDevice::findMode(int width, int height, double framesPerSecond, bool interlaced) {
    for (size_t i = 0; i < modes.size(); ++i) {
        const MvCaptureDisplayMode& mode = modes[i];
        if (mode.timeScale <= 0) debugLog("could not get frame rate [blackmagic]");
        const double rate = MvLiveVideoBlackmagic::frameRateFromDisplayMode(mode.code);
        // Only lower-first and upper-first count as interlaced; progressive segmented frames count
        // as progressive.
        const bool modeInterlaced =
            mode.fieldDominance == kCaptureFieldLowerFirst || mode.fieldDominance == kCaptureFieldUpperFirst;
        debugLog("mode %d: %dx%d, fps=%f, interlaced=%d, frameDuration=%ld, timeScale=%ld", int(i), mode.width,
                 mode.height, rate, modeInterlaced ? 1 : 0, long(mode.frameDuration), long(mode.timeScale));
        if (mode.width == width && mode.height == height && modeInterlaced == interlaced &&
            std::fabs(framesPerSecond - rate) < 0.01)
            return int(i);
    }
    return -1;
}

// Tries the asked pixel format, then 10-bit YUV; audio is asked at 48000 Hz stereo, 16-bit and
// then 32-bit. takeFrame converts only 8-bit YUV, so frames in the fallback format are counted as
// unsupported and dropped. On a failure the given text is logged and any input already enabled
// stays enabled for the caller to handle.
bool DeckLinkDevice::enableInputs(uint32_t modeCode, uint32_t pixelFormat, const char* videoError,
                                  const char* audioError) {
    if (!device->enableVideoInput(modeCode, pixelFormat, supportsFormatDetection) &&
        !device->enableVideoInput(modeCode, kCapturePixel10BitYUV, supportsFormatDetection)) {
        debugLog("%s", videoError);
        return false;
    }
    if (!device->enableAudioInput(48000, 16, 2) && !device->enableAudioInput(48000, 32, 2)) {
        debugLog("%s", audioError);
        return false;
    }
    return true;
}

static const char kAudioStartError[] =
    "error starting the audio capture - This application was unable to select the chosen audio mode. Perhaps, the "
    "selected device is currently in-use (startCapture) [blackmagic]";

// Needs a valid mode index. The callback is set first so that frames and stop notices reach this
// device once streams run. wantedMode is stored before enabling so a later restart uses the same
// mode. capturing is set only after the streams start, so a failed start leaves stopCapture and
// videoInputStopped with nothing to do.
bool DeckLinkDevice::startCapture(int modeIndex) {
    if (modeIndex < 0 || size_t(modeIndex) >= modes.size()) {
        debugLog("error starting the capture - an invalid display mode was selected (startCapture) [blackmagic]");
        return false;
    }
    device->setCallback(this);
    // Each start logs each kind of dropped frame afresh.
    loggedFormat = 0;
    loggedShort = loggedLarge = false;
    // A device that does not start keeps nothing of this source.
    const auto undo = [this] {
        device->setCallback(nullptr);
        device->disableVideoInput();
        device->disableAudioInput();
        return false;
    };
    wantedMode.store(modes[size_t(modeIndex)].code);
    failed.store(false);
    if (!enableInputs(modes[size_t(modeIndex)].code, kCapturePixel8BitYUV,
                      "error starting the video capture - This application was unable to select the chosen video "
                      "mode. Perhaps, the selected device is currently in-use (startCapture) [blackmagic]",
                      kAudioStartError))
        return undo();
    if (!device->startStreams()) {
        debugLog("error starting the stream capture - This application was unable to start the capture. Perhaps, "
                 "the selected device is currently in-use (startCapture) [blackmagic]");
        return undo();
    }
    owner->requestAudioReset();
    capturing.store(true);
    return true;
}

// The exchange makes the stop run once: a second call, or a call on a device that never started,
// returns at once.
void DeckLinkDevice::stopCapture() {
    if (!capturing.exchange(false)) return;
    device->stopStreams();
    device->setCallback(nullptr);
    device->disableVideoInput();
    device->disableAudioInput();
}

// Run by the restart thread with the list lock held: tears the device down and starts it again in
// wantedMode, which a format change may have replaced, asking 8-bit YUV first. capturing stays
// true, so a stop notice arriving meanwhile queues another restart; failed is cleared only on
// success.
bool DeckLinkDevice::restartCapture() {
    device->stopStreams();
    device->disableVideoInput();
    device->disableAudioInput();
    device->setCallback(this);
    loggedFormat = 0;
    loggedShort = loggedLarge = false;
    if (!enableInputs(wantedMode.load(), kCapturePixel8BitYUV,
                      "error starting the video capture - This application was unable to select the chosen video "
                      "mode. Perhaps, the selected device is currently in-use (startCapture) [blackmagic]",
                      kAudioStartError))
        return false;
    if (!device->startStreams()) {
        debugLog("error starting the stream capture - This application was unable to start the capture. Perhaps, "
                 "the selected device is currently in-use (startCapture) [blackmagic]");
        return false;
    }
    owner->requestAudioReset();
    failed.store(false);
    return true;
}

// A stop after stopCapture (capturing false) is ignored; otherwise the device is marked failed and
// queued for the restart thread.
void DeckLinkDevice::videoInputStopped() {
    if (!capturing.load()) return;
    failed.store(true);
    owner->requestRestart(this);
}

// Returns this pause and stores the next, doubling up to the larger of mostMs and firstMs. Example
// 500 and 8000: a stored 0 gives 500 and stores 1000, then 1000/2000, 2000/4000, 4000/8000, then
// 8000 each time. A converted frame stores 0 again, so the next failure starts from firstMs.
int DeckLinkDevice::takeRestartPause(int firstMs, int mostMs) {
    int pause = restartPauseMs.load();
    if (pause <= 0) pause = firstMs;
    restartPauseMs.store(std::min(std::max(pause, firstMs) * 2, std::max(mostMs, firstMs)));
    return std::min(pause, std::max(mostMs, firstMs));
}

// An input detected as RGB 4:4:4 is asked for in 10-bit RGB, which takeFrame does not convert;
// anything else is asked in 8-bit YUV. Streams are paused, the inputs are enabled in the new mode,
// and flushStreams runs before startStreams. Any failure marks the device failed and queues a
// restart, which then asks 8-bit YUV in the new mode.
void DeckLinkDevice::videoInputFormatChanged(uint32_t events, const MvCaptureDisplayMode& mode, uint32_t detected) {
    const uint32_t pixelFormat = (detected & kCaptureDetectedRGB444) ? kCapturePixel10BitRGB : kCapturePixel8BitYUV;
    if (events & kCaptureEventFieldDominanceChanged)
        debugLog("Input field dominance changed to [blackmagic] %s", dominanceText(mode.fieldDominance));
    if (events & kCaptureEventColorspaceChanged) {
        if (detected == kCaptureDetectedYCbCr422) debugLog("Input color space changed to [blackmagic] YCbCr422");
        if (detected == kCaptureDetectedRGB444) debugLog("Input color space changed to [blackmagic] RGB444");
    }
    if (events & kCaptureEventDisplayModeChanged) debugLog("Input display mode changed [blackmagic]");
    debugLog("VideoInputFormatChanged to '%s' [blackmagic]", mode.name.c_str());
    device->pauseStreams();
    loggedFormat = 0;
    loggedShort = loggedLarge = false;
    // The new mode is the one to capture in, also when the device refuses it now: the
    // capture is tried again in it.
    wantedMode.store(mode.code);
    if (!enableInputs(mode.code, pixelFormat,
                      "error starting the capture - This application was unable to select the new video mode "
                      "(VideoInputFormatChanged) [blackmagic]",
                      kAudioStartError)) {
        failed.store(true);
        owner->requestRestart(this);
        return;
    }
    device->flushStreams();
    if (!device->startStreams()) {
        debugLog("error starting the capture - This application was unable to start the capture on the selected "
                 "device (VideoInputFormatChanged) [blackmagic]");
        failed.store(true);
        owner->requestRestart(this);
        return;
    }
    owner->requestAudioReset();
}

// Returns the frames written to the owner's ring. It returns 0 for a packet that is null, empty,
// longer than kMaxPacketFrames (the size of audioIn), not stereo or not 16 or 32 bits, and also
// when the ring refuses the block.
int DeckLinkDevice::convertAudio(const MvCaptureAudioPacket& packet) {
    const int n = packet.frameCount;
    if (!packet.bytes || n <= 0 || n > kMaxPacketFrames || packet.channels != 2) return 0;
    const int samples = n * 2;
    if (packet.bitsPerSample == 16) {
        const int16_t* in = static_cast<const int16_t*>(packet.bytes);
        // 16-bit samples over 32768 fall in [-1, 1); 32-bit ones are divided by 2^31 in double for
        // the same range.
        for (int i = 0; i < samples; ++i) audioIn[size_t(i)] = float(in[i]) / 32768.0f;
    } else if (packet.bitsPerSample == 32) {
        const int32_t* in = static_cast<const int32_t*>(packet.bytes);
        for (int i = 0; i < samples; ++i) audioIn[size_t(i)] = float(double(in[i]) / 2147483648.0);
    } else {
        return 0;
    }
    // 0.91875 is 44100/48000: a packet of 1920 frames gives 1764.
    const int m = resampledFrames(n);
    if (m <= 0) return 0;
    resampleLinear(audioIn.data(), n, audioOut.data(), m, 2);
    return owner->writeAudio(audioOut.data(), m) ? m : 0;
}

// Frames flagged as having no input are skipped together with their audio. Audio is written before
// the picture is taken. An unsupported pixel format is logged whenever it differs from the last
// one logged; short and oversized frames are logged once until the next start or format change.
void DeckLinkDevice::videoInputFrameArrived(const MvCaptureVideoFrame& video, const MvCaptureAudioPacket* audio) {
    if (video.flags & kCaptureFrameNoInputSource) return;
    if (audio) convertAudio(*audio);
    switch (owner->takeFrame(video, *ycbcr)) {
    case MvLiveFrameResult::converted:
        restartPauseMs.store(0, std::memory_order_relaxed);  // a picture came through
        break;
    case MvLiveFrameResult::unsupportedFormat:
        if (loggedFormat != video.pixelFormat) {
            loggedFormat = video.pixelFormat;
            debugLog("frames in pixel format '%s' cannot be converted and are dropped [blackmagic]",
                     captureCodeText(video.pixelFormat).c_str());
        }
        break;
    case MvLiveFrameResult::shortFrame:
        if (!loggedShort) {
            loggedShort = true;
            debugLog("a frame of %zu bytes is shorter than its %d rows of %d bytes and is dropped [blackmagic]",
                     video.byteCount, video.height, video.rowBytes);
        }
        break;
    case MvLiveFrameResult::tooLarge:
        if (!loggedLarge) {
            loggedLarge = true;
            debugLog("a frame of %dx%d is larger than the picture buffer and is dropped [blackmagic]", video.width,
                     video.height);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Source.

MvLiveVideoBlackmagic::MvLiveVideoBlackmagic(int selfId, bool useOpenGL, int width, int height,
                                             double framesPerSecond, bool interlaced)
    : selfId(selfId), useOpenGL(useOpenGL), requestedWidth(width), requestedHeight(height),
      requestedFramesPerSecond(framesPerSecond), requestedInterlaced(interlaced) {
    debugLog("MvLiveVideoBlackmagic CREATE selfId=%d, useOpenGL=%d (%dx%d, %.2f fps, interlaced=%d)", selfId,
             useOpenGL ? 1 : 0, width, height, framesPerSecond, interlaced ? 1 : 0);
    // Buffers are zero-filled and kPixelBufferBytes long, the limit takeFrame checks each frame
    // against.
    for (FrameBuffer& frame : frames) frame.pixels = static_cast<uint8_t*>(std::calloc(kPixelBufferBytes, 1));
    notifications = std::make_unique<Notifications>(this);
    discovery = createCaptureDiscovery();
    // When installing fails the discovery is dropped and no device ever arrives.
    if (discovery && !discovery->installDeviceNotifications(notifications.get())) discovery.reset();
}

MvLiveVideoBlackmagic::~MvLiveVideoBlackmagic() {
    debugLog("MvLiveVideoBlackmagic DESTROY selfId=%d, useOpenGL=%d", selfId, useOpenGL ? 1 : 0);
    // No notification runs after this; the list's lock is not held while a device stops.
    if (discovery) discovery->uninstallDeviceNotifications();
    {
        // No restart either (one under way ends first).
        std::lock_guard<std::mutex> lock(restartMutex);
        restartsStopped = true;
        restarts.clear();
    }
    restartWake.notify_all();
    // Joining waits for a restart under way, which holds the list lock; afterwards no thread takes
    // a device pointer from the queue.
    if (restartThread.joinable()) restartThread.join();
    std::vector<std::unique_ptr<DeckLinkDevice>> gone;
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        gone.swap(devices);
    }
    for (std::unique_ptr<DeckLinkDevice>& device : gone) device->stopCapture();
    gone.clear();
    discovery.reset();
    for (FrameBuffer& frame : frames) std::free(frame.pixels);
    delete texture;
}

// Called on the discovery's thread. A device that fails init is discarded. Only the first device
// in the list captures, in the requested mode or in mode 0 when none matches; later devices are
// only listed.
void MvLiveVideoBlackmagic::deviceArrivedCallback(const std::shared_ptr<MvCaptureDevice>& device) {
    debugLog("MvLiveVideoBlackmagic deviceArrivedCallback selfId=%d, useOpenGL=%d", selfId, useOpenGL ? 1 : 0);
    auto added = std::make_unique<DeckLinkDevice>(this, device);
    if (!added->init()) {
        debugLog("This application is unable to initialise the new device -- Error initialising the new device "
                 "[blackmagic]");
        return;
    }
    DeckLinkDevice* first = nullptr;
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        devices.push_back(std::move(added));
        // A size of 1 right after the push means the list was empty before.
        if (devices.size() == 1) first = devices.front().get();
    }
    // Arrivals and removals come one at a time from the discovery's thread, so the
    // device stays in the list while it starts.
    if (!first) return;
    int mode = first->findMode(requestedWidth, requestedHeight, requestedFramesPerSecond, requestedInterlaced);
    if (mode < 0) mode = 0;
    const std::vector<MvCaptureDisplayMode>& modes = first->getModes();
    debugLog("start capturing on device '%s', mode %d='%s' [blackmagic]", first->getName().c_str(), mode,
             size_t(mode) < modes.size() ? modes[size_t(mode)].name.c_str() : "");
    first->startCapture(mode);
}

// Finds the device by its capture-device pointer and removes its queued restarts so the restart
// thread does not wake for it. It is stopped outside the list lock; gone is destroyed on return,
// and its destructor's stopCapture then does nothing.
void MvLiveVideoBlackmagic::deviceRemovedCallback(const std::shared_ptr<MvCaptureDevice>& device) {
    debugLog("MvLiveVideoBlackmagic deviceRemovedCallback selfId=%d, useOpenGL=%d", selfId, useOpenGL ? 1 : 0);
    std::unique_ptr<DeckLinkDevice> gone;
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if ((*it)->captureDevice() == device) {
                // The picture leaves the mix at the first pass after the device left
                // the list (asked again once it stopped, for a frame it sent meanwhile).
                if ((*it)->ownsCapture()) dropRequested.store(true, std::memory_order_release);
                gone = std::move(*it);
                devices.erase(it);
                break;
            }
        }
    }
    if (!gone) return;
    {
        // Taken only after the list lock is released, so the two are not nested here.
        std::lock_guard<std::mutex> lock(restartMutex);
        restarts.erase(std::remove_if(restarts.begin(), restarts.end(),
                                      [&](const Restart& r) { return r.device == gone.get(); }),
                       restarts.end());
    }
    // The picture of the device that captured leaves the mix with it.
    const bool showed = gone->ownsCapture();
    gone->stopCapture();  // no other device starts in its place
    if (showed) dropRequested.store(true, std::memory_order_release);
}

// The first pause is at least 1 ms. takeRestartPause also uses the larger of the two, so a first
// of 0 with a most of 0 still pauses 1 ms.
void MvLiveVideoBlackmagic::setRestartPauses(int firstMs, int mostMs) {
    restartFirstMs.store(std::max(1, firstMs));
    restartMostMs.store(std::max(firstMs, mostMs));
}

// Queues a device at most once: one already waiting keeps its due time. Its pause is taken now, so
// each request grows the next. The restart thread starts with the first request, and the notify
// makes it look again for the earliest due time.
void MvLiveVideoBlackmagic::requestRestart(DeckLinkDevice* device) {
    if (!device) return;
    std::lock_guard<std::mutex> lock(restartMutex);
    if (restartsStopped) return;
    for (const Restart& r : restarts)
        if (r.device == device) return;
    const int pause = device->takeRestartPause(restartFirstMs.load(), restartMostMs.load());
    debugLog("capture on device '%s' stopped: trying again in %.1f s [blackmagic]", device->getName().c_str(),
             pause / 1000.0);
    restarts.push_back({device, std::chrono::steady_clock::now() + std::chrono::milliseconds(pause)});
    if (!restartThread.joinable()) restartThread = std::thread([this] { runRestarts(); });
    restartWake.notify_all();
}

// The restart thread: each waiting device, when its time comes, is started again; one
// that refuses waits a longer pause. A device unplugged meanwhile is not touched.
void MvLiveVideoBlackmagic::runRestarts() {
    // restartMutex is held at the top of every pass. Each wait ends on a new request or on stop
    // and the loop looks again, so a request due sooner than the one being waited for is not
    // missed.
    std::unique_lock<std::mutex> lock(restartMutex);
    while (!restartsStopped) {
        if (restarts.empty()) {
            restartWake.wait(lock, [&] { return restartsStopped || !restarts.empty(); });
            continue;
        }
        auto next = std::min_element(restarts.begin(), restarts.end(),
                                     [](const Restart& a, const Restart& b) { return a.due < b.due; });
        if (std::chrono::steady_clock::now() < next->due) {
            restartWake.wait_until(lock, next->due);
            continue;
        }
        // The entry is removed before the lock is released, so a request arriving during this
        // restart queues a fresh one.
        DeckLinkDevice* device = next->device;
        restarts.erase(next);
        lock.unlock();
        // The device stays in the list (and alive) until its next pause is taken: the
        // list's lock is held until then, and the restarts' lock is taken inside it (the
        // order every other path keeps).
        std::unique_lock<std::mutex> devicesLock(devicesMutex);
        bool present = false;
        // Only the pointer is compared; a removed device is no longer listed and is not touched.
        for (const auto& d : devices) present = present || d.get() == device;
        const bool started = present && device->restartCapture();
        lock.lock();
        // When the device is gone or a stop is under way nothing is queued; the loop condition
        // ends the thread on stop.
        if (!present || restartsStopped) continue;
        if (started) {
            debugLog("capture restarted on device '%s' [blackmagic]", device->getName().c_str());
            continue;
        }
        // A stop notice during the restart may already have queued the device, and it is not
        // queued twice.
        bool waiting = false;
        for (const Restart& r : restarts) waiting = waiting || r.device == device;
        if (waiting) continue;
        const int pause = device->takeRestartPause(restartFirstMs.load(), restartMostMs.load());
        debugLog("capture on device '%s' could not be restarted: trying again in %.1f s [blackmagic]",
                 device->getName().c_str(), pause / 1000.0);
        restarts.push_back({device, std::chrono::steady_clock::now() + std::chrono::milliseconds(pause)});
    }
}

// Copies the names under the list lock, in arrival order.
std::vector<std::string> MvLiveVideoBlackmagic::deviceNames() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    std::vector<std::string> names;
    for (const auto& device : devices) names.push_back(device->getName());
    return names;
}

// Name of the first device whose isCapturing holds, or an empty string.
std::string MvLiveVideoBlackmagic::capturingDeviceName() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    for (const auto& device : devices)
        if (device->isCapturing()) return device->getName();
    return {};
}

// Looks up the text of the code and returns the rate of the first row listing it, or 0.0 for any
// code not listed; null entries only pad rows shorter than six.
double MvLiveVideoBlackmagic::frameRateFromDisplayMode(uint32_t code) {
    struct Row {
        const char* codes[6];
        double rate;
    };
    static const Row rows[] = {
        {{"nt23", "23ps", "2k23", "2d23", "4k23", "4d23"}, 23.98},
        {{"24ps", "2k24", "2d24", "4k24", "4d24", nullptr}, 24.0},
        {{"palp", "Hp25", "2k25", "2d25", "4k25", "4d25"}, 25.0},
        {{"ntsp", "Hp29", "4k29", nullptr, nullptr, nullptr}, 29.97},
        {{"Hp30", "4k30", nullptr, nullptr, nullptr, nullptr}, 30.0},
        {{"pal ", "Hp50", "hp50", "Hi50", nullptr, nullptr}, 50.0},
        {{"ntsc", "Hp59", "hp59", "Hi59", nullptr, nullptr}, 59.94},
        {{"Hp60", "hp60", "Hi60", nullptr, nullptr, nullptr}, 60.0},
    };
    for (const Row& row : rows)
        for (const char* text : row.codes)
            if (text && captureCodeText(code) == text) return row.rate;
    return 0.0;
}

// Reads 4:2:2 rows of four-byte units (Cb, Y0, Cr, Y1) rowBytes apart and writes packed 3-byte
// pixels in rows of width*3 bytes with no padding. Both pixels of a unit share its chroma, and the
// sizes were checked by takeFrame.
void MvLiveVideoBlackmagic::convertYCbCrFrame(const MvCaptureVideoFrame& frame, const MvYCbCrTables& tables,
                                              uint8_t* pixels, bool redFirst) {
    const int width = frame.width;
    const int pairs = width / 2;
    const uint8_t* red = tables.red.data();
    const uint8_t* blue = tables.blue.data();
    const uint8_t* greenClamp = tables.greenClamp + MvYCbCrTables::kGreenOffset;
    // The first and third byte of each output pixel: red and blue, or blue and red.
    const int first = redFirst ? 0 : 2;
    const int third = redFirst ? 2 : 0;
    for (int row = 0; row < frame.height; ++row) {
        const uint8_t* in = frame.bytes + size_t(row) * size_t(frame.rowBytes);
        uint8_t* out = pixels + size_t(row) * size_t(width) * 3;
        for (int pair = 0; pair < pairs; ++pair, in += 4, out += 6) {
            const unsigned cb = in[0], y0 = in[1], cr = in[2], y1 = in[3];
            // The green term shared by both pixels of the unit, scaled by 256. Example Cb = Cr =
            // 128 gives 0, so green equals luma.
            const int chroma = tables.greenCb[cb] + tables.greenCr[cr];
            out[first] = red[y0 << 8 | cr];
            out[1] = greenClamp[(int(y0 << 8) + chroma) >> 8];
            out[third] = blue[y0 << 8 | cb];
            out[3 + first] = red[y1 << 8 | cr];
            out[4] = greenClamp[(int(y1 << 8) + chroma) >> 8];
            out[3 + third] = blue[y1 << 8 | cb];
        }
        // Example width 5: two pairs use 8 bytes and the fifth pixel reads bytes 8 to 10, which
        // unitBytes (12 for width 5) requires the row to hold.
        if (width & 1) {  // the last pixel of an odd row: its unit's first half
            const unsigned cb = in[0], y0 = in[1], cr = in[2];
            out[first] = red[y0 << 8 | cr];
            out[1] = tables.g(int(y0), int(cb), int(cr));
            out[third] = blue[y0 << 8 | cb];
        }
    }
}

// Checks the frame, converts it into the writer's buffer and publishes it. Every refused frame
// except one without input counts in framesDropped.
MvLiveFrameResult MvLiveVideoBlackmagic::takeFrame(const MvCaptureVideoFrame& frame, const MvYCbCrTables& tables) {
    if (frame.flags & kCaptureFrameNoInputSource) return MvLiveFrameResult::noInputSource;
    MvLiveFrameResult result = MvLiveFrameResult::converted;
    // The least a row may hold: (width+1)/2 units of 4 bytes, 3840 for 1920 wide.
    const int64_t unitBytes = (int64_t(frame.width) + 1) / 2 * 4;
    // The first failing check decides the result, with products formed in 64 bits. Example
    // 1920x1080 needs 1920*1080*3 = 6220800 bytes within kPixelBufferBytes.
    if (frame.pixelFormat != kCapturePixel8BitYUV)
        result = MvLiveFrameResult::unsupportedFormat;
    else if (frame.width <= 0 || frame.height <= 0 || !frame.bytes || frame.rowBytes < unitBytes ||
             uint64_t(frame.byteCount) < uint64_t(frame.rowBytes) * uint64_t(frame.height))
        result = MvLiveFrameResult::shortFrame;
    else if (int64_t(frame.width) * frame.height * 3 > int64_t(kPixelBufferBytes))
        result = MvLiveFrameResult::tooLarge;
    if (result != MvLiveFrameResult::converted) {
        framesDropped.fetch_add(1, std::memory_order_relaxed);
        return result;
    }
    FrameBuffer& target = frames[writeIndex];
    convertYCbCrFrame(frame, tables, target.pixels, redFirst.load(std::memory_order_relaxed));
    target.width = frame.width;
    target.height = frame.height;
    target.is24Bit = true;
    lastWidth.store(frame.width, std::memory_order_relaxed);
    lastHeight.store(frame.height, std::memory_order_relaxed);
    // Hand the buffer over; take back whichever the render thread is not uploading.
    writeIndex = ready.exchange(writeIndex | kNewFrame, std::memory_order_acq_rel) & 3;
    framesConverted.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// count is in stereo float frames: 1764 frames are 1764*4*2 = 14112 bytes.
bool MvLiveVideoBlackmagic::writeAudio(const float* block, int count) {
    return audioRing.write(block, count * int(sizeof(float)) * 2);
}

// The parameter frames hides the member buffer array here. A reset asked since the last call is
// handled once, before reading.
void MvLiveVideoBlackmagic::Render(float* block, int frames) {
    if (audioResetRequested.exchange(false, std::memory_order_acq_rel)) {
        const int stored = audioRing.getFilled();
        uint8_t first = 0;
        if (stored > 0) audioRing.peek(&first, 1, stored);
    }
    const int bytes = frames * int(sizeof(float)) * 2;
    // frames stereo floats; 512 frames read 4096 bytes.
    audioRing.read(block, bytes, bytes);
}

// The next new frame makes a fresh texture in updateTexture.
void MvLiveVideoBlackmagic::dropTexture(const char* why) {
    delete texture;
    texture = nullptr;
    debugLog("live picture dropped: %s [blackmagic]", why);
}

// Render thread: uploads the newest frame into the texture, or drops the texture when its device
// left or no frame came for kNoPictureSeconds.
void MvLiveVideoBlackmagic::updateTexture(MvGLDevice* device, MvGLContext* context) {
    // The plain load keeps the read-modify-write off the common path; the exchange then claims the
    // request once.
    if (dropRequested.load(std::memory_order_acquire) && dropRequested.exchange(false)) {
        // Its device is gone: a frame that came before the stop is not shown either.
        if (ready.load(std::memory_order_acquire) & kNewFrame)
            uploadIndex = ready.exchange(uploadIndex, std::memory_order_acq_rel) & 3;
        if (texture) dropTexture("its device is gone");
        return;
    }
    if (!(ready.load(std::memory_order_acquire) & kNewFrame)) {
        if (texture) {
            // The counter is read as nanoseconds here; the gap counts from the last successful
            // upload.
            const int64_t quiet = MvStopwatch::readCounter() - pictureCounter;
            if (double(quiet) / 1e9 >= kNoPictureSeconds) {
                char why[64];
                std::snprintf(why, sizeof why, "no picture for %.1f s", kNoPictureSeconds);
                dropTexture(why);
            }
        }
        return;
    }
    // Takes the new frame and hands back the buffer just uploaded, without the flag, for the
    // writer to reuse.
    uploadIndex = ready.exchange(uploadIndex, std::memory_order_acq_rel) & 3;
    const FrameBuffer& frame = frames[uploadIndex];
    if (frame.width <= 0 || frame.height <= 0) return;
    setRenderEngine(kRenderEngineGL33, device, context);
    // Frames from now on in the order this engine takes.
    redFirst.store(!rendererUsesBGRA(), std::memory_order_relaxed);
    // The texture is made, with tag 1, on the first upload after a start or a drop.
    if (!texture) {
        texture = createTexture(1, 1.0f);
        if (!texture) return;
        debugLog("texture created tag=1, %lX [blackmagic]", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(texture)));
    }
    if (!texture->initWithOrRefreshData(frame.pixels, frame.width, frame.height,
                                        frame.is24Bit ? kPixelFormat24 : kPixelFormat32, false)) {
        debugLog("error: RenderToTexture: can not refresh data [blackmagic]");
        // A failed refresh deletes the texture; the next frame makes a new one, and pictureCounter
        // keeps its old time.
        delete texture;
        texture = nullptr;
        return;
    }
    // Restarts the no-picture timeout.
    pictureCounter = MvStopwatch::readCounter();
    uploads.fetch_add(1, std::memory_order_relaxed);
}
