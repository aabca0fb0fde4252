// The capture interface and its V4L2 back end.
#include "platform/MvCaptureDevices.h"

#include "platform/MvLog.h"

#include <linux/videodev2.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <numeric>
#include <set>
#include <thread>

namespace {

// Read once per createCaptureDiscovery call and written by setCaptureDiscoveryHook; being atomic,
// the two may run on different threads. While it is null, the V4L2 discovery is built.
std::atomic<MvCaptureDiscoveryHook> g_discoveryHook{nullptr};

// One known display mode. findRow matches a row on size and scan exactly and on rate within 0.01,
// so 59.94 and 60 stay distinct rows.
struct ModeRow {
    int width;
    int height;
    bool interlaced;
    double rate;  // frames per second, fields per second when interlaced
    // Exactly four characters, packed by codeOf into the mode code; "pal " keeps its trailing
    // space so that it too has four.
    const char* code;
    const char* name;
};

// The display modes of the capture world by size, scan and rate.
constexpr ModeRow kModeRows[] = {
    {720, 486, true, 59.94, "ntsc", "NTSC"},
    {720, 480, true, 59.94, "ntsc", "NTSC"},
    {720, 486, false, 23.98, "nt23", "NTSC 23.98"},
    {720, 480, false, 23.98, "nt23", "NTSC 23.98"},
    {720, 486, false, 29.97, "ntsp", "NTSC p"},
    {720, 480, false, 29.97, "ntsp", "NTSC p"},
    {720, 576, true, 50.0, "pal ", "PAL"},
    {720, 576, false, 25.0, "palp", "PAL p"},
    {1920, 1080, false, 23.98, "23ps", "1080p23.98"},
    {1920, 1080, false, 24.0, "24ps", "1080p24"},
    {1920, 1080, false, 25.0, "Hp25", "1080p25"},
    {1920, 1080, false, 29.97, "Hp29", "1080p29.97"},
    {1920, 1080, false, 30.0, "Hp30", "1080p30"},
    {1920, 1080, false, 50.0, "Hp50", "1080p50"},
    {1920, 1080, false, 59.94, "Hp59", "1080p59.94"},
    {1920, 1080, false, 60.0, "Hp60", "1080p60"},
    {1920, 1080, true, 50.0, "Hi50", "1080i50"},
    {1920, 1080, true, 59.94, "Hi59", "1080i59.94"},
    {1920, 1080, true, 60.0, "Hi60", "1080i60"},
    {1280, 720, false, 50.0, "hp50", "720p50"},
    {1280, 720, false, 59.94, "hp59", "720p59.94"},
    {1280, 720, false, 60.0, "hp60", "720p60"},
    {2048, 1556, false, 23.98, "2k23", "2K 23.98"},
    {2048, 1556, false, 24.0, "2k24", "2K 24"},
    {2048, 1556, false, 25.0, "2k25", "2K 25"},
    {2048, 1080, false, 23.98, "2d23", "2K DCI 23.98"},
    {2048, 1080, false, 24.0, "2d24", "2K DCI 24"},
    {2048, 1080, false, 25.0, "2d25", "2K DCI 25"},
    {3840, 2160, false, 23.98, "4k23", "2160p23.98"},
    {3840, 2160, false, 24.0, "4k24", "2160p24"},
    {3840, 2160, false, 25.0, "4k25", "2160p25"},
    {3840, 2160, false, 29.97, "4k29", "2160p29.97"},
    {3840, 2160, false, 30.0, "4k30", "2160p30"},
    {4096, 2160, false, 23.98, "4d23", "4K DCI 23.98"},
    {4096, 2160, false, 24.0, "4d24", "4K DCI 24"},
    {4096, 2160, false, 25.0, "4d25", "4K DCI 25"},
};

// Packs the first four bytes big-endian, first character highest: "Hp25" gives 'H'<<24 | 'p'<<16 |
// '2'<<8 | '5', which is 0x48703235. captureCodeText turns such a value back into text.
uint32_t codeOf(const char* text) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// Linear scan in table order; the first matching row wins and nullptr means no row matched. The
// 486- and 480-line NTSC rows share one code, so either height yields the same mode code.
const ModeRow* findRow(int width, int height, bool interlaced, double rate) {
    for (const ModeRow& row : kModeRows)
        if (row.width == width && row.height == height && row.interlaced == interlaced && std::fabs(row.rate - rate) < 0.01)
            return &row;
    return nullptr;
}

// Repeats the ioctl only when a signal interrupted it; any other failure returns -1 with errno
// left for the caller to inspect.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do result = ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

// Two timings count as the same signal when size, scan, pixel clock, every porch and sync and the
// reduced-rate flag agree. Other flags are ignored, but a switch between 60 and 59.94 still counts
// as a change.
bool sameTimings(const v4l2_dv_timings& a, const v4l2_dv_timings& b) {
    return a.type == b.type && a.bt.width == b.bt.width && a.bt.height == b.bt.height &&
           a.bt.interlaced == b.bt.interlaced && a.bt.pixelclock == b.bt.pixelclock &&
           a.bt.hfrontporch == b.bt.hfrontporch && a.bt.hsync == b.bt.hsync && a.bt.hbackporch == b.bt.hbackporch &&
           a.bt.vfrontporch == b.bt.vfrontporch && a.bt.vsync == b.bt.vsync && a.bt.vbackporch == b.bt.vbackporch &&
           (a.bt.flags & V4L2_DV_FL_REDUCED_FPS) == (b.bt.flags & V4L2_DV_FL_REDUCED_FPS);
}

// ---------------------------------------------------------------------------------------
// A V4L2 capture card.

class V4l2Device final : public MvCaptureDevice {
public:
    // The device owns fd from here on and closes it in its destructor. timings and modes are
    // filled in step, so modes[i] describes timings[i].
    V4l2Device(std::string path, int fd, int input, std::string card)
        : path(std::move(path)), fd(fd), input(input), card(std::move(card)) {
        // Written to by stopStreams to wake the capture loop's poll at once; if it could not be
        // created it stays -1 and is skipped.
        stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Indices are asked for in turn until the driver refuses one, so the list ends at the
        // first failing index.
        for (uint32_t index = 0;; ++index) {
            v4l2_enum_dv_timings entry{};
            entry.index = index;
            if (xioctl(fd, VIDIOC_ENUM_DV_TIMINGS, &entry) != 0) break;
            timings.push_back(entry.timings);
            modes.push_back(v4l2DisplayMode(entry.timings));
        }
        v4l2_dv_timings current{};
        // A query that fails with no link, no lock or out of range still shows the card can detect
        // formats and merely has no usable signal now; any other failure means no format
        // detection.
        detection = xioctl(fd, VIDIOC_QUERY_DV_TIMINGS, &current) == 0 || errno == ENOLINK || errno == ENOLCK ||
                    errno == ERANGE;
    }

    // Streams are stopped first so the capture thread is joined before the descriptors it polls
    // are closed.
    ~V4l2Device() override {
        stopStreams();
        if (stopFd >= 0) close(stopFd);
        if (fd >= 0) close(fd);
    }

    const std::string& devicePath() const { return path; }

    std::string displayName() override { return card; }
    bool supportsFormatDetection() override { return detection; }
    std::vector<MvCaptureDisplayMode> displayModes() override { return modes; }
    // The capture thread loads the pointer afresh for every frame or event, so a new callback, or
    // null to silence it, takes effect on the next delivery.
    bool setCallback(MvCaptureInputCallback* newCallback) override {
        callback.store(newCallback);
        return true;
    }

    // Only 8-bit YUV is offered. The last detected timings win when their code matches, since they
    // describe the live signal exactly; otherwise the first enumerated timings with that code are
    // used. Refused while streaming.
    bool enableVideoInput(uint32_t modeCode, uint32_t pixelFormat, bool formatDetection) override {
        if (pixelFormat != kCapturePixel8BitYUV) return false;  // no 10-bit formats over V4L2 here
        if (streaming) return false;
        const v4l2_dv_timings* chosen = nullptr;
        if (haveDetected && v4l2DisplayMode(detected).code == modeCode) chosen = &detected;
        for (size_t i = 0; !chosen && i < modes.size(); ++i)
            if (modes[i].code == modeCode) chosen = &timings[i];
        if (!chosen) return false;
        int inputIndex = input;
        if (xioctl(fd, VIDIOC_S_INPUT, &inputIndex) != 0) return false;
        v4l2_dv_timings set = *chosen;
        if (xioctl(fd, VIDIOC_S_DV_TIMINGS, &set) != 0) return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = chosen->bt.width;
        format.fmt.pix.height = chosen->bt.height;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The driver may substitute another format and still succeed, so the returned pixel format
        // is checked. UYVY is preferred; YUYV is accepted and reordered into UYVY for every frame.
        if (xioctl(fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_UYVY) {
            format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
            if (xioctl(fd, VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
                return false;
        }
        yuyv = format.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV;
        frameWidth = int(format.fmt.pix.width);
        frameHeight = int(format.fmt.pix.height);
        rowBytes = int(format.fmt.pix.bytesperline);
        // A row needs at least two bytes per pixel in 4:2:2, so a smaller or zero stride is
        // raised: 1920 pixels give 3840 bytes.
        if (rowBytes < frameWidth * 2) rowBytes = frameWidth * 2;
        current = set;
        const MvCaptureDisplayMode mode = v4l2DisplayMode(set);
        // Frame length in whole milliseconds: 1080p25 has duration 1 over scale 25, giving 40;
        // 59.94 has 1001 over 60000, giving 16. 40 is used when no rate could be derived.
        frameMs = mode.timeScale > 0 ? int(1000 * mode.frameDuration / mode.timeScale) : 40;
        watchFormat = formatDetection;
        v4l2_event_subscription subscription{};
        subscription.type = V4L2_EVENT_SOURCE_CHANGE;
        // Without a source-change subscription the loop sees no POLLPRI events, and format changes
        // are then noticed only by the check at the loop's start.
        hasEvents = xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
        videoEnabled = true;
        return true;
    }

    // Refused while streaming, so streams must be stopped before the input is disabled.
    bool disableVideoInput() override {
        if (streaming) return false;
        videoEnabled = false;
        v4l2_event_subscription subscription{};
        subscription.type = V4L2_EVENT_SOURCE_CHANGE;
        if (hasEvents) xioctl(fd, VIDIOC_UNSUBSCRIBE_EVENT, &subscription);
        hasEvents = false;
        return true;
    }

    // The card's sound is its own sound device: accepted, and nothing arrives.
    bool enableAudioInput(int sampleRate, int bitsPerSample, int channels) override {
        // Only 48 kHz stereo at 16 or 32 bits is accepted; no audio is ever delivered.
        return sampleRate == 48000 && (bitsPerSample == 16 || bitsPerSample == 32) && channels == 2;
    }
    bool disableAudioInput() override { return true; }

    // May be called from a callback on the capture thread after a pause: the buffers are then
    // rebuilt and the running loop simply continues, because streaming is true again.
    bool startStreams() override {
        if (!videoEnabled) return false;
        if (streaming) return true;
        const bool onCapture = std::this_thread::get_id() == captureThreadId;
        // Assigning a new thread to a joinable std::thread would terminate the program, so a loop
        // that already ended after a failure is joined first.
        if (!onCapture && thread.joinable()) thread.join();  // a loop that ended on its own
        // A setup that fails half way has mapped or queued some buffers; tearing down releases
        // whatever was done.
        if (!setUpBuffers()) {
            tearDownBuffers();
            return false;
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_STREAMON, &type) != 0) {
            tearDownBuffers();
            return false;
        }
        streaming = true;
        // Cleared so that the next poll timeout asks the input afresh whether a signal is present.
        noSignal = false;
        if (!onCapture) {
            // A previous stop left the flag set; it must be cleared before the new loop tests it.
            stopRequested.store(false);
            thread = std::thread([this] { captureLoop(); });
        }
        return true;
    }

    // From another thread: raise the flag, wake the poll through the eventfd, join, then read the
    // counter back so a later loop's poll is not woken at once. On the capture thread itself it
    // cannot join, so it only ends streaming, after which the loop leaves its condition.
    bool stopStreams() override {
        if (std::this_thread::get_id() != captureThreadId && thread.joinable()) {
            stopRequested.store(true);
            const uint64_t one = 1;
            if (stopFd >= 0 && write(stopFd, &one, sizeof one) < 0) debugLog("capture: cannot wake the capture thread");
            thread.join();
            uint64_t drained = 0;
            if (stopFd >= 0 && read(stopFd, &drained, sizeof drained) < 0) drained = 0;
        }
        endStreaming();
        return true;
    }

    // Buffers go with the pause: a new mode may need another size.
    bool pauseStreams() override {
        // Off the capture thread a pause is a full stop, joining the thread. On the capture thread
        // only the stream ends, and unless the callback starts it again the loop exits on its next
        // test.
        if (std::this_thread::get_id() != captureThreadId) return stopStreams();
        endStreaming();
        return true;
    }

    // Always succeeds without doing anything.
    bool flushStreams() override { return true; }  // a paused stream holds no frames

private:
    // One driver buffer mapped into memory; MAP_FAILED marks one that was never mapped, so
    // tearDownBuffers skips it.
    struct Buffer {
        void* start = MAP_FAILED;
        size_t length = 0;
    };

    // Four buffers are asked for, but the driver may grant another count; fewer than two are
    // refused. Each buffer is queried, mapped and queued, and any failure returns false with the
    // partial state left for tearDownBuffers.
    bool setUpBuffers() {
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_REQBUFS, &request) != 0 || request.count < 2) return false;
        buffers.assign(request.count, Buffer{});
        for (uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0) return false;
            buffers[i].length = buffer.length;
            buffers[i].start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
            if (buffers[i].start == MAP_FAILED) return false;
            if (xioctl(fd, VIDIOC_QBUF, &buffer) != 0) return false;
        }
        // Space for one reordered frame, needed only for YUYV: a 3840-byte stride by 1080 rows
        // takes 4,147,200 bytes.
        reordered.assign(yuyv ? size_t(rowBytes) * size_t(frameHeight) : 0, 0);
        return true;
    }

    // Unmaps first, then asks for zero buffers, which releases the driver's buffers so that a
    // later setup may choose another size.
    void tearDownBuffers() {
        for (Buffer& buffer : buffers)
            if (buffer.start != MAP_FAILED) munmap(buffer.start, buffer.length);
        buffers.clear();
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        xioctl(fd, VIDIOC_REQBUFS, &request);
    }

    // Returns at once when not streaming, so a stop after the loop has already ended is harmless.
    void endStreaming() {
        if (!streaming) return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd, VIDIOC_STREAMOFF, &type);
        tearDownBuffers();
        streaming = false;
    }

    // A frame with no bytes and the no-input-source flag, sized like the last format set, so the
    // owner still hears from the card while the signal is missing.
    void deliverNoSignal() {
        MvCaptureVideoFrame frame;
        frame.width = frameWidth;
        frame.height = frameHeight;
        frame.rowBytes = rowBytes;
        frame.flags = kCaptureFrameNoInputSource;
        if (MvCaptureInputCallback* target = callback.load()) target->videoInputFrameArrived(frame, nullptr);
    }

    // The incoming signal against the timings set: a new format is reported, a lost
    // signal gives frames without an input source.
    void checkSource() {
        // The three errors mean the signal is missing, unstable or out of range; any other failure
        // leaves noSignal false.
        v4l2_dv_timings now{};
        if (xioctl(fd, VIDIOC_QUERY_DV_TIMINGS, &now) != 0) {
            noSignal = errno == ENOLINK || errno == ENOLCK || errno == ERANGE;
            return;
        }
        noSignal = false;
        // Changes are reported only when format detection was asked for. The new timings are kept
        // in detected so that enableVideoInput with the reported code can set them exactly.
        if (!watchFormat || sameTimings(now, current)) return;
        const MvCaptureDisplayMode before = v4l2DisplayMode(current);
        const MvCaptureDisplayMode mode = v4l2DisplayMode(now);
        detected = now;
        haveDetected = true;
        uint32_t events = kCaptureEventDisplayModeChanged;
        // Set when the scan changes between interlaced and progressive, since those modes carry
        // different field dominance.
        if (mode.fieldDominance != before.fieldDominance) events |= kCaptureEventFieldDominanceChanged;
        if (MvCaptureInputCallback* target = callback.load())
            target->videoInputFormatChanged(events, mode, kCaptureDetectedYCbCr422);
    }

    // Reads the input's no-signal status bit; if the input cannot be queried, a signal is assumed.
    bool inputHasNoSignal() {
        v4l2_input entry{};
        entry.index = uint32_t(input);
        if (xioctl(fd, VIDIOC_ENUMINPUT, &entry) != 0) return false;
        return (entry.status & V4L2_IN_ST_NO_SIGNAL) != 0;
    }

    // Records its own thread id so that start, stop and pause know when they are called from a
    // callback on this thread.
    void captureLoop() {
        captureThreadId = std::this_thread::get_id();
        // Reports a signal that already differs from the timings set before any frame arrives.
        if (watchFormat) checkSource();
        bool failed = false;
        while (!stopRequested.load() && streaming) {
            pollfd fds[2] = {{fd, POLLIN | POLLPRI, 0}, {stopFd, POLLIN, 0}};
            // Waits two frame lengths, clamped to 40..250 ms: 25 fps gives 80 ms and 59.94 gives
            // 32, which rises to 40.
            const int result = poll(fds, 2, std::clamp(frameMs * 2, 40, 250));
            if (stopRequested.load()) break;
            if (result < 0) {
                if (errno == EINTR) continue;
                debugLog("capture: poll failed on %s (%s)", path.c_str(), strerror(errno));
                failed = true;
                break;
            }
            // No frame within the wait: while the signal is missing, a no-signal frame is
            // delivered at every timeout.
            if (result == 0) {
                if (noSignal || inputHasNoSignal()) {
                    noSignal = true;
                    deliverNoSignal();
                }
                continue;
            }
            // The driver reports an error on the device; the loop ends and the owner is told
            // through videoInputStopped.
            if (fds[0].revents & POLLERR) {
                debugLog("capture: %s stopped delivering", path.c_str());
                failed = true;
                break;
            }
            // Pending events are drained in full, and the source is checked once if any was a
            // source change. The callback may have paused the stream, and continue then leaves the
            // loop.
            if (fds[0].revents & POLLPRI) {
                bool changed = false;
                v4l2_event event{};
                while (xioctl(fd, VIDIOC_DQEVENT, &event) == 0) changed |= event.type == V4L2_EVENT_SOURCE_CHANGE;
                if (changed) checkSource();
                if (!streaming) continue;
            }
            if (fds[0].revents & POLLIN) readFrame();
        }
        // The owner hears of it and may start the streams again (from another thread).
        if (failed)
            if (MvCaptureInputCallback* target = callback.load()) target->videoInputStopped();
        // Cleared so that, after the loop ends, calls from any thread are treated as coming from
        // outside it and stopStreams joins the thread.
        captureThreadId = std::thread::id();
    }

    // The fd is non-blocking, so a failed dequeue, such as no buffer ready yet, simply returns.
    // Buffers flagged with an error are not delivered but are still queued again.
    void readFrame() {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buffer) != 0) return;
        if (buffer.index < buffers.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffers[buffer.index].start);
            size_t count = std::min<size_t>(buffer.bytesused, buffers[buffer.index].length);
            if (yuyv) {
                // Limited to the reordered buffer and rounded down to whole 4-byte pairs:
                // 4,147,203 bytes become 4,147,200.
                count = std::min(count, reordered.size()) & ~size_t(3);
                reorderYuyvToUyvy(bytes, reordered.data(), count);
                bytes = reordered.data();
            }
            MvCaptureVideoFrame frame;
            frame.width = frameWidth;
            frame.height = frameHeight;
            frame.rowBytes = rowBytes;
            frame.pixelFormat = kCapturePixel8BitYUV;
            frame.bytes = bytes;
            frame.byteCount = count;
            noSignal = false;
            if (MvCaptureInputCallback* target = callback.load()) target->videoInputFrameArrived(frame, nullptr);
        }
        // The callback may have paused or restarted the stream: only a buffer of the
        // stream that delivered it goes back.
        if (streaming && buffer.index < buffers.size()) xioctl(fd, VIDIOC_QBUF, &buffer);
    }

    const std::string path;
    const int fd;
    const int input;
    const std::string card;
    // Written by stopStreams to wake the loop's poll.
    int stopFd = -1;
    // The card's enumerated timings, index-matched with modes.
    std::vector<v4l2_dv_timings> timings;
    std::vector<MvCaptureDisplayMode> modes;
    bool detection = false;
    std::atomic<MvCaptureInputCallback*> callback{nullptr};
    // Stream state: changed by the caller while no capture thread runs, or by the capture
    // thread inside its callbacks.
    bool videoEnabled = false;
    // Set by enableVideoInput from its format-detection argument; checkSource reports changes only
    // while it is true.
    bool watchFormat = false;
    bool hasEvents = false;
    bool streaming = false;
    bool yuyv = false;
    // Set when a query finds no usable signal or a timeout finds the input without one; cleared by
    // a delivered frame or a successful query.
    bool noSignal = false;
    // Whether detected holds timings from checkSource; until then enableVideoInput uses only the
    // enumerated timings.
    bool haveDetected = false;
    // The timings set by the last enableVideoInput, against which the incoming signal is compared.
    v4l2_dv_timings current{};
    v4l2_dv_timings detected{};
    int frameWidth = 0;
    int frameHeight = 0;
    int rowBytes = 0;
    // Frame length in milliseconds, used only for the poll timeout.
    int frameMs = 40;
    std::vector<Buffer> buffers;
    std::vector<uint8_t> reordered;
    std::thread thread;
    // Atomic because the caller's threads compare against it while the capture thread sets and
    // clears it.
    std::atomic<std::thread::id> captureThreadId{};
    // Tested by the loop before and after each poll, so a stop ends it even while no frame
    // arrives.
    std::atomic<bool> stopRequested{false};
};

// ---------------------------------------------------------------------------------------
// The devices under /dev: those present, then arrivals and removals through inotify.

bool isVideoNode(const char* name) { return std::strncmp(name, "video", 5) == 0 && name[5] >= '0' && name[5] <= '9'; }

// A watch thread probes the video nodes already in /dev, then follows inotify events until
// stopped; known and rejected are touched only by that thread until it is joined.
class V4l2Discovery final : public MvCaptureDiscovery {
public:
    ~V4l2Discovery() override { uninstallDeviceNotifications(); }

    // Refused when already running or given no target. Without an inotify watch the thread still
    // runs the initial scan and then waits only for the stop signal.
    bool installDeviceNotifications(MvCaptureNotificationCallback* target) override {
        if (thread.joinable() || !target) return false;
        callback = target;
        notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notifyFd >= 0 &&
            inotify_add_watch(notifyFd, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
            close(notifyFd);
            notifyFd = -1;
        }
        if (notifyFd < 0) debugLog("capture: cannot watch /dev (%s): only the devices present are used", strerror(errno));
        stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread = std::thread([this] { run(); });
        return true;
    }

    // Wakes and joins the watch thread before closing its descriptors and clearing its maps.
    // Devices held here are released; owners holding their own references keep them alive.
    void uninstallDeviceNotifications() override {
        if (!thread.joinable()) return;
        const uint64_t one = 1;
        if (stopFd >= 0 && write(stopFd, &one, sizeof one) < 0) debugLog("capture: cannot wake the device watch");
        thread.join();
        if (notifyFd >= 0) close(notifyFd);
        if (stopFd >= 0) close(stopFd);
        notifyFd = stopFd = -1;
        known.clear();
        rejected.clear();
        callback = nullptr;
    }

private:
    // Names already accepted or rejected are skipped. A node that cannot be opened is not
    // recorded, so a later attribute event, such as a permission change, probes it again.
    void probe(const std::string& name) {
        if (known.count(name) || rejected.count(name)) return;
        const std::string path = "/dev/" + name;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;  // not ready yet (its permissions come later) or not ours
        v4l2_capability capability{};
        std::vector<v4l2_input> inputs;
        if (xioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
            // At most 64 inputs are asked for, stopping at the first index the driver refuses.
            for (uint32_t index = 0; index < 64; ++index) {
                v4l2_input entry{};
                entry.index = index;
                if (xioctl(fd, VIDIOC_ENUMINPUT, &entry) != 0) break;
                inputs.push_back(entry);
            }
        }
        // If the capability query failed, the capability stays zeroed and the node is rejected.
        const int input = v4l2CaptureCardInput(capability, inputs);
        if (input < 0) {
            close(fd);
            rejected.insert(name);
            return;
        }
        const char* card = reinterpret_cast<const char*>(capability.card);
        // The card field is a fixed-size array that may fill completely without a terminating
        // zero, so strnlen bounds the name by its size.
        auto device = std::make_shared<V4l2Device>(path, fd, input, std::string(card, strnlen(card, sizeof capability.card)));
        known[name] = device;
        debugLog("capture: capture card '%s' at %s", device->displayName().c_str(), path.c_str());
        // Called on the watch thread, after the device has been recorded.
        callback->deviceArrived(device);
    }

    // The name leaves rejected so that a new node later created under it is probed again; the
    // device is handed over only after it has been erased from known.
    void removed(const std::string& name) {
        rejected.erase(name);
        auto found = known.find(name);
        if (found == known.end()) return;
        std::shared_ptr<MvCaptureDevice> device = found->second;
        known.erase(found);
        callback->deviceRemoved(device);
    }

    // The initial scan is sorted by node number, so video2 is probed before video10 although text
    // order would put it after.
    void run() {
        std::vector<std::pair<int, std::string>> present;
        if (DIR* folder = opendir("/dev")) {
            while (dirent* entry = readdir(folder))
                if (isVideoNode(entry->d_name)) present.emplace_back(std::atoi(entry->d_name + 5), entry->d_name);
            closedir(folder);
        }
        std::sort(present.begin(), present.end());
        for (const auto& [number, name] : present) probe(name);
        // Aligned so that the inotify_event records read into it may be accessed in place.
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {notifyFd, POLLIN, 0}};
            // Waits without a timeout; only the stop eventfd is polled when no inotify watch
            // exists.
            const int result = poll(fds, notifyFd >= 0 ? 2 : 1, -1);
            if (result < 0 && errno == EINTR) continue;
            // Ends on a poll error or on the stop signal; a stop takes precedence over pending
            // events.
            if (result < 0 || (fds[0].revents & POLLIN)) break;
            const ssize_t length = read(notifyFd, events, sizeof events);
            // Each record is a fixed header followed by len bytes of name; the loop steps over
            // whole records and stops at a header that would not fit in what was read.
            for (ssize_t at = 0; length > 0 && at + ssize_t(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                // Events with no name concern /dev itself; other names must look like video nodes.
                if (event->len == 0 || !isVideoNode(event->name)) continue;
                // A deletion or a move away removes the device; a creation, an attribute change or
                // a move in probes it.
                if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                    removed(event->name);
                else
                    probe(event->name);
            }
        }
        // The devices go with the discovery; their owners keep their own references.
    }

    MvCaptureNotificationCallback* callback = nullptr;
    int notifyFd = -1;
    int stopFd = -1;
    std::thread thread;
    // Owned by the watch thread while it runs and cleared only after it has been joined.
    std::map<std::string, std::shared_ptr<MvCaptureDevice>> known;  // the watch thread's
    std::set<std::string> rejected;                                 // opened, not capture cards
};

}  // namespace

// The inverse of codeOf, with bytes outside printable ASCII shown as '?': 0x48703235 gives "Hp25".
std::string captureCodeText(uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = char((code >> (24 - 8 * i)) & 0xff);
        text[size_t(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// An installed hook supplies the discovery in place of the V4L2 one.
std::unique_ptr<MvCaptureDiscovery> createCaptureDiscovery() {
    if (MvCaptureDiscoveryHook hook = g_discoveryHook.load()) return hook();
    return std::make_unique<V4l2Discovery>();
}

void setCaptureDiscoveryHook(MvCaptureDiscoveryHook hook) { g_discoveryHook.store(hook); }

// When the device-caps flag is set, the caps of this node are used instead of those of the whole
// device. Capture and streaming are required, and the index of the first camera input offering DV
// timings is returned; otherwise -1.
int v4l2CaptureCardInput(const v4l2_capability& capability, const std::vector<v4l2_input>& inputs) {
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return -1;
    for (const v4l2_input& input : inputs)
        if (input.type == V4L2_INPUT_TYPE_CAMERA && (input.capabilities & V4L2_IN_CAP_DV_TIMINGS))
            return int(input.index);
    return -1;
}

uint32_t captureModeCode(int width, int height, bool interlaced, double rate) {
    const ModeRow* row = findRow(width, height, interlaced, rate);
    return row ? codeOf(row->code) : kCaptureModeUnknown;
}

// Total pixels per frame over the pixel clock, reduced by their gcd, give the frame duration and
// time scale. For 1080p59.94, 2200 by 1125 pixels at 148.5 MHz with the reduced flag give
// 2,477,475,000 over 148,500,000,000, which reduces to 1001 over 60000.
MvCaptureDisplayMode v4l2DisplayMode(const v4l2_dv_timings& timings) {
    MvCaptureDisplayMode mode;
    const v4l2_bt_timings& bt = timings.bt;
    mode.width = int(bt.width);
    mode.height = int(bt.height);
    const bool interlaced = bt.interlaced != 0;
    // Interlaced timings are always reported upper field first.
    mode.fieldDominance = interlaced ? kCaptureFieldUpperFirst : kCaptureFieldProgressive;
    // A frame (both fields when interlaced) lasts its total pixels over the pixel clock;
    // the reduced rates are 1000/1001 of the standard ones.
    uint64_t total = uint64_t(bt.width + bt.hfrontporch + bt.hsync + bt.hbackporch) *
                     uint64_t(bt.height + bt.vfrontporch + bt.vsync + bt.vbackporch +
                              (interlaced ? bt.il_vfrontporch + bt.il_vsync + bt.il_vbackporch : 0));
    uint64_t clock = bt.pixelclock;
    if (bt.flags & V4L2_DV_FL_REDUCED_FPS) {
        total *= 1001;
        clock *= 1000;
    }
    double rate = 0.0;
    if (total > 0 && clock > 0) {
        const uint64_t divisor = std::gcd(total, clock);
        mode.frameDuration = int64_t(total / divisor);
        mode.timeScale = int64_t(clock / divisor);
        // Interlaced rates are doubled into fields per second, the unit ModeRow.rate uses, so
        // 1080i at 25 frames matches the 50-field row.
        rate = double(clock) / double(total) * (interlaced ? 2.0 : 1.0);
    }
    const ModeRow* row = findRow(mode.width, mode.height, interlaced, rate);
    if (row) {
        mode.code = codeOf(row->code);
        mode.name = row->name;
    } else {
        // Unknown modes get a built name such as "1366x768p60.00" and the unknown-mode code.
        char name[64];
        std::snprintf(name, sizeof name, "%dx%d%c%.2f", mode.width, mode.height, interlaced ? 'i' : 'p', rate);
        mode.code = kCaptureModeUnknown;
        mode.name = name;
    }
    return mode;
}

// Swaps each 4-byte group Y0 Cb Y1 Cr into Cb Y0 Cr Y1; trailing bytes short of a full group are
// left unwritten. All four bytes are read before any is written, so source and destination may be
// the same buffer.
void reorderYuyvToUyvy(const uint8_t* source, uint8_t* destination, size_t count) {
    for (size_t i = 0; i + 3 < count; i += 4) {
        const uint8_t y0 = source[i], cb = source[i + 1], y1 = source[i + 2], cr = source[i + 3];
        destination[i] = cb;
        destination[i + 1] = y0;
        destination[i + 2] = cr;
        destination[i + 3] = y1;
    }
}
