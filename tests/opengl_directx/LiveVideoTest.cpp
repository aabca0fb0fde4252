// The capture-card input: its tables, modes and audio conversion, and, with the
// test-pattern device behind the capture interface, arrival, upload, no signal, a second
// device, unplugging, format changes, refused formats, a stream that fails, padded and
// short frames, and deletion while frames arrive.
#include "opengl_directx/MvLiveVideoBlackmagic.h"

#include "common/MvStopwatch.h"
#include "platform/MvLog.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestCaptureDevice.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

// A small progressive mode that no request matches (mode 0 is taken).
MvCaptureDisplayMode smallMode(int width = 320, int height = 180, int64_t timeScale = 30000) {
    return TestCaptureDevice::mode(width, height, false, 1000, timeScale);
}

std::shared_ptr<TestCaptureDevice> smallDevice(const char* name, bool manual = true) {
    auto device = std::make_shared<TestCaptureDevice>(name, std::vector<MvCaptureDisplayMode>{smallMode()});
    device->setManual(manual);
    return device;
}

MvLiveVideoBlackmagic* makeSource() {
    return new MvLiveVideoBlackmagic(-1, true, 1920, 1080, kLiveVideoFrameRate, kLiveVideoFrameRate > 30.0);
}

// The capture interface of the test: installed for each test, devices forgotten after.
class LiveVideoBase : public ::testing::Test {
protected:
    void SetUp() override { TestCaptureDevices::install(); }
    void TearDown() override {
        source.reset();
        TestCaptureDevices::uninstall();
    }
    bool capturing(const std::shared_ptr<TestCaptureDevice>& device) {
        return waitFor([&] { return device->isStreaming() && !source->capturingDeviceName().empty(); });
    }
    std::unique_ptr<MvLiveVideoBlackmagic> source;
};

}  // namespace

// ---- tables, modes, audio ----

TEST(LiveVideoTables, FullRangeYCbCrWithClamping) {
    MvYCbCrTables t;
    EXPECT_EQ(t.r(128, 128), 128);
    EXPECT_EQ(t.g(128, 128, 128), 128);
    EXPECT_EQ(t.b(128, 128), 128);
    EXPECT_EQ(t.r(255, 255), 255);  // clamped from 433
    EXPECT_EQ(t.b(0, 0), 0);        // clamped from a negative value
    EXPECT_EQ(t.g(0, 255, 255), 0);
    EXPECT_EQ(t.g(255, 0, 0), 255);
    // Every entry against the integer formulas (>> an arithmetic shift, clamped).
    const auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; ++c) {
            ASSERT_EQ(t.r(y, c), clamp((256 * y + 359 * (c - 128)) >> 8)) << y << " " << c;
            ASSERT_EQ(t.b(y, c), clamp((256 * y + 454 * (c - 128)) >> 8)) << y << " " << c;
            for (int cr = 0; cr < 256; ++cr)
                ASSERT_EQ(t.g(y, c, cr), clamp((256 * y - 88 * (c - 128) - 183 * (cr - 128)) >> 8))
                    << y << " " << c << " " << cr;
        }
}

TEST(LiveVideoTables, ConversionWritesTheOrderTheEngineTakes) {
    MvYCbCrTables t;
    // Two pixels of red-ish Y with full Cr: the red byte comes first for a red-first engine.
    const uint8_t unit[4] = {128, 76, 255, 200};  // Cb, Y0, Cr, Y1
    MvCaptureVideoFrame frame;
    frame.width = 2;
    frame.height = 1;
    frame.rowBytes = 4;
    frame.bytes = unit;
    frame.byteCount = 4;
    uint8_t rgb[6] = {}, bgr[6] = {};
    MvLiveVideoBlackmagic::convertYCbCrFrame(frame, t, rgb, true);
    MvLiveVideoBlackmagic::convertYCbCrFrame(frame, t, bgr, false);
    EXPECT_EQ(rgb[0], t.r(76, 255));
    EXPECT_EQ(rgb[1], t.g(76, 128, 255));
    EXPECT_EQ(rgb[2], t.b(76, 128));
    EXPECT_EQ(rgb[3], t.r(200, 255));
    EXPECT_GT(rgb[0], 200);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bgr[i * 3], rgb[i * 3 + 2]);
        EXPECT_EQ(bgr[i * 3 + 1], rgb[i * 3 + 1]);
        EXPECT_EQ(bgr[i * 3 + 2], rgb[i * 3]);
    }
}

TEST(LiveVideoTables, PaddedRowsConvertAsUnpaddedOnes) {
    MvYCbCrTables t;
    const int width = 62, height = 20;
    std::vector<uint8_t> tight(size_t(width) * 2 * height), padded(size_t(width * 2 + 36) * height);
    TestCaptureDevice::renderPattern(5, width, height, width * 2, tight.data());
    TestCaptureDevice::renderPattern(5, width, height, width * 2 + 36, padded.data());
    MvCaptureVideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rowBytes = width * 2;
    frame.bytes = tight.data();
    frame.byteCount = tight.size();
    std::vector<uint8_t> a(size_t(width) * height * 3), b(a.size(), 7);
    MvLiveVideoBlackmagic::convertYCbCrFrame(frame, t, a.data(), true);
    frame.rowBytes = width * 2 + 36;
    frame.bytes = padded.data();
    frame.byteCount = padded.size();
    MvLiveVideoBlackmagic::convertYCbCrFrame(frame, t, b.data(), true);
    EXPECT_EQ(a, b);
}

TEST(LiveVideoModes, FrameRatesOfEveryCode) {
    struct Row {
        std::vector<const char*> codes;
        double rate;
    };
    const Row rows[] = {
        {{"nt23", "23ps", "2k23", "2d23", "4k23", "4d23"}, 23.98},
        {{"24ps", "2k24", "2d24", "4k24", "4d24"}, 24.0},
        {{"palp", "Hp25", "2k25", "2d25", "4k25", "4d25"}, 25.0},
        {{"ntsp", "Hp29", "4k29"}, 29.97},
        {{"Hp30", "4k30"}, 30.0},
        {{"pal ", "Hp50", "hp50", "Hi50"}, 50.0},
        {{"ntsc", "Hp59", "hp59", "Hi59"}, 59.94},
        {{"Hp60", "hp60", "Hi60"}, 60.0},
        {{"iunk", "Hi29", "2k30", "xxxx"}, 0.0},
    };
    for (const Row& row : rows)
        for (const char* code : row.codes) {
            const uint32_t value = (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
                                   (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
            EXPECT_DOUBLE_EQ(MvLiveVideoBlackmagic::frameRateFromDisplayMode(value), row.rate) << code;
        }
}

class LiveVideoFindMode : public LiveVideoBase {};

TEST_F(LiveVideoFindMode, FindModeTakesTheFirstOfSizeScanAndRate) {
    source.reset(makeSource());
    std::vector<MvCaptureDisplayMode> modes = TestCaptureDevice::standardModes();
    MvCaptureDisplayMode second = TestCaptureDevice::mode(1920, 1080, false, 1001, 30000);
    second.name = "1080p29.97 again";
    modes.push_back(second);
    auto card = std::make_shared<TestCaptureDevice>("Card", modes);
    DeckLinkDevice device(source.get(), card);
    ASSERT_TRUE(device.init());
    EXPECT_EQ(device.getName(), "Card");
    const int hp29 = device.findMode(1920, 1080, 29.97, false);
    ASSERT_GE(hp29, 0);
    EXPECT_EQ(device.getModes()[size_t(hp29)].code, captureCode("Hp29"));
    EXPECT_EQ(device.getModes()[size_t(hp29)].name, "1080p29.97");
    const int hi59 = device.findMode(1920, 1080, 59.94, true);
    ASSERT_GE(hi59, 0);
    EXPECT_EQ(device.getModes()[size_t(hi59)].code, captureCode("Hi59"));
    EXPECT_EQ(device.findMode(1280, 1024, 75.0, false), -1);
    EXPECT_EQ(device.findMode(1920, 1080, 29.97, true), -1);
    // A device without a name is called by the old default.
    auto unnamed = std::make_shared<TestCaptureDevice>("", modes);
    DeckLinkDevice other(source.get(), unnamed);
    ASSERT_TRUE(other.init());
    EXPECT_EQ(other.getName(), "DeckLink");
}

class LiveVideoAudio : public LiveVideoBase {};

TEST_F(LiveVideoAudio, PacketsAreResampledAndKeepTheirLevel) {
    source.reset(makeSource());
    DeckLinkDevice device(source.get(), nullptr);
    // 1601 frames at 48000 Hz are 1470.9 at 44100 Hz: 1471 frames.
    std::vector<int16_t> samples16(1601 * 2, 16384);
    MvCaptureAudioPacket packet;
    packet.frameCount = 1601;
    packet.bitsPerSample = 16;
    packet.bytes = samples16.data();
    EXPECT_EQ(device.convertAudio(packet), 1471);
    std::vector<float> block(1471 * 2, -1.0f);
    source->Render(block.data(), 1471);
    for (float v : block) ASSERT_FLOAT_EQ(v, 0.5f);

    // 32-bit samples: half of full scale stays half, and the sign is kept.
    std::vector<int32_t> samples32(960 * 2);
    for (size_t i = 0; i < samples32.size(); ++i) samples32[i] = (i & 1) ? -0x40000000 : 0x40000000;
    packet.frameCount = 960;
    packet.bitsPerSample = 32;
    packet.bytes = samples32.data();
    EXPECT_EQ(device.convertAudio(packet), 882);
    source->Render(block.data(), 882);
    for (int i = 0; i < 882; ++i) {
        ASSERT_NEAR(block[size_t(i) * 2], 0.5f, 1e-6f) << i;
        ASSERT_NEAR(block[size_t(i) * 2 + 1], -0.5f, 1e-6f) << i;
    }
    // Fewer stored than asked: zeros; packets too large, odd sizes or channels: dropped.
    source->Render(block.data(), 100);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(block[size_t(i)], 0.0f);
    packet.frameCount = 48001;
    EXPECT_EQ(device.convertAudio(packet), 0);
    packet.frameCount = 100;
    packet.bitsPerSample = 24;
    EXPECT_EQ(device.convertAudio(packet), 0);
    packet.bitsPerSample = 16;
    packet.channels = 1;
    EXPECT_EQ(device.convertAudio(packet), 0);
    // A block that does not fit the ring (4410 frames) is dropped whole.
    packet.channels = 2;
    packet.bitsPerSample = 16;
    packet.bytes = samples16.data();
    packet.frameCount = 1601;
    EXPECT_EQ(device.convertAudio(packet), 1471);
    EXPECT_EQ(device.convertAudio(packet), 1471);
    EXPECT_EQ(device.convertAudio(packet), 0);
}

// ---- restarts ----

namespace {

using LiveVideoRestart = LiveVideoBase;

// The first processor this process may run on.
int firstAllowedCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

bool runCallingThreadOn(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// Whether the thread of this process is asleep (waiting for a lock, say).
bool threadAsleep(pid_t tid) {
    const std::string stat = readFileBytes("/proc/self/task/" + std::to_string(tid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

int lineIndex(LogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return int(i);
    return -1;
}

}  // namespace

// The card is unplugged while the restart thread has just been refused a restart of its
// capture: the thread then takes the next pause and logs it for a device that is still
// in the list (the unplug waits for it), never for one the unplug has already let go of.
// To catch the moment, the thread that unplugs shares one processor with the restart
// thread at a real-time priority: it runs the moment the device list is free, to its
// end, before the restart thread goes on.
TEST_F(LiveVideoRestart, ACardUnpluggedAsItsRestartIsRefusedIsLetGoOfOnlyAfterwards) {
    LogCapture log;
    auto card = smallDevice("Card");
    TestCaptureDevices::plug(card);
    source.reset(makeSource());
    ASSERT_TRUE(capturing(card));
    source->setRestartPauses(10, 10);
    const int cpu = firstAllowedCpu();
    ASSERT_GE(cpu, 0);
    std::atomic<bool> once{false};
    std::atomic<bool> unplugStarted{false};
    std::atomic<pid_t> unplugThread{0};
    std::atomic<int> realTime{-1};
    std::thread unplug;
    card->onRefusedStart = [&] {
        if (once.exchange(true)) return;
        EXPECT_TRUE(runCallingThreadOn(cpu));
        unplug = std::thread([&] {
            runCallingThreadOn(cpu);
            sched_param first{};
            first.sched_priority = 1;
            realTime.store(pthread_setschedparam(pthread_self(), SCHED_FIFO, &first) == 0 ? 1 : 0);
            unplugThread.store(pid_t(::syscall(SYS_gettid)));
            source->deviceRemovedCallback(card);
            debugLog("test: the card is unplugged");
        });
        unplugStarted.store(true);
        // On once the unplug is under way and asleep: waiting for the device list (or
        // done, when nothing holds the list).
        while (countLines(log, "deviceRemovedCallback") == 0 || unplugThread.load() == 0 ||
               !(threadAsleep(unplugThread.load()) || countLines(log, "test: the card is unplugged") > 0))
            std::this_thread::yield();
    };
    card->refuseStarts.store(1);
    card->failStream();
    ASSERT_TRUE(waitFor([&] { return unplugStarted.load(); })) << "no restart was refused";
    unplug.join();
    if (realTime.load() != 1)
        std::printf("note: no real-time priority for the unplugging thread here; the moment is left to chance\n");
    // The refused restart's next pause is taken (and logged) once, either way.
    ASSERT_TRUE(waitFor([&] { return countLines(log, "could not be restarted") == 1; }));
    EXPECT_TRUE(source->deviceNames().empty());
    const int unplugged = lineIndex(log, "test: the card is unplugged");
    ASSERT_GE(unplugged, 0);
    EXPECT_LT(lineIndex(log, "capture on device 'Card' could not be restarted"), unplugged);
    const std::vector<std::string> lines = log.lines();
    for (size_t i = size_t(unplugged) + 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("Card"), std::string::npos) << "after the unplug: " << lines[i];
    card->onRefusedStart = nullptr;
}

// ---- with the test-pattern device and OpenGL ----

namespace {

GLTestContext* sharedContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open()) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

struct Rgb {
    int r, g, b;
};

// The machine's clock as the source reads it for its live picture: moved by the test.
std::atomic<int64_t> g_liveClockNs{1000000000LL};
int64_t liveClock() { return g_liveClockNs.load(); }

class LiveVideoDevice : public LiveVideoBase {
protected:
    void SetUp() override {
        MvStopwatch::setCounterSource(&liveClock);
        LiveVideoBase::SetUp();
        gl = sharedContext();
        ASSERT_NE(gl, nullptr) << "the live-video tests need a display with an OpenGL 3.3 core context";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
    }
    void TearDown() override {
        LiveVideoBase::TearDown();
        MvStopwatch::setCounterSource(nullptr);
    }
    void update() { source->updateTexture(&gl->device, &gl->context); }
    static void advance(double seconds) { g_liveClockNs += int64_t(seconds * 1e9); }
    // The log lines that contain text, in order.
    std::vector<std::string> linesWith(const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : log.lines())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }
    // Plugs the device in, makes the source and waits until it captures from the device.
    bool plugAndCapture(const std::shared_ptr<TestCaptureDevice>& card) {
        TestCaptureDevices::plug(card);
        source.reset(makeSource());
        return capturing(card);
    }
    // The device sends `count` frames, then the render thread's pass uploads.
    bool sendAndUpdate(const std::shared_ptr<TestCaptureDevice>& card, int count) {
        if (!card->sendFrames(count)) return false;
        update();
        return true;
    }
    std::vector<uint8_t> picture() {
        MvTexture* texture = source->getTexture();
        return texture ? readTexturePixels(texture) : std::vector<uint8_t>{};
    }
    static Rgb at(const std::vector<uint8_t>& px, int width, int x, int y) {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // Each bar's middle against its colour (±3).
    void expectBars(const std::vector<uint8_t>& px, int width, int height) {
        ASSERT_EQ(px.size(), size_t(width) * size_t(height) * 4);
        for (int bar = 0; bar < TestCaptureDevice::kBars; ++bar) {
            uint8_t want[3];
            TestCaptureDevice::barColour(bar, want);
            const Rgb got = at(px, width, (2 * bar + 1) * width / (2 * TestCaptureDevice::kBars),
                               TestCaptureDevice::barRows(height) / 2);
            EXPECT_NEAR(got.r, want[0], 3) << "bar " << bar;
            EXPECT_NEAR(got.g, want[1], 3) << "bar " << bar;
            EXPECT_NEAR(got.b, want[2], 3) << "bar " << bar;
        }
    }
    // The box's left column, -1 when none shows.
    static int boxLeft(const std::vector<uint8_t>& px, int width, int height) {
        const int rows = TestCaptureDevice::barRows(height);
        const int y = rows + (height - rows) / 2;
        for (int x = 0; x < width; ++x)
            if (at(px, width, x, y).r > 128) return x;
        return -1;
    }
    // The box of a small device's picture where the device's frame `frame` has it.
    void expectBoxOfFrame(const std::vector<uint8_t>& px, int frame) {
        EXPECT_EQ(boxLeft(px, kSmallWidth, kSmallHeight), TestCaptureDevice::boxX(frame, kSmallWidth, kSmallHeight))
            << "frame " << frame;
    }
    static constexpr int kSmallWidth = 320, kSmallHeight = 180;

    GLTestContext* gl = nullptr;
    LogCapture log;
};

}  // namespace

TEST_F(LiveVideoDevice, ArrivalStartsTheFirstDeviceInTheMatchingMode) {
    auto card = std::make_shared<TestCaptureDevice>("Test card");
    card->setManual(true);
    ASSERT_TRUE(plugAndCapture(card));
    EXPECT_EQ(countLines(log, "start capturing on device 'Test card', mode 8='1080i59.94' [blackmagic]"), 1);
    EXPECT_TRUE(log.contains("MvLiveVideoBlackmagic CREATE selfId=-1, useOpenGL=1 (1920x1080, 59.94 fps, interlaced=1)"));
    EXPECT_TRUE(log.contains("MvLiveVideoBlackmagic deviceArrivedCallback selfId=-1, useOpenGL=1"));
    EXPECT_TRUE(log.contains("supportsFormatDetection=1 [blackmagic]"));
    EXPECT_TRUE(log.contains("mode 8: 1920x1080, fps=59.940000, interlaced=1, frameDuration=1001, timeScale=30000"));
    EXPECT_EQ(card->modeCode(), captureCode("Hi59"));
    EXPECT_EQ(card->videoFormat(), kCapturePixel8BitYUV);
    EXPECT_EQ(card->audioBits(), 16);
    // A full-size frame converts and uploads.
    ASSERT_TRUE(sendAndUpdate(card, 1));
    ASSERT_NE(source->getTexture(), nullptr);
    EXPECT_TRUE(log.contains("texture created tag=1"));
    expectBars(picture(), 1920, 1080);
    source.reset();
    EXPECT_TRUE(log.contains("MvLiveVideoBlackmagic DESTROY selfId=-1, useOpenGL=1"));
    EXPECT_FALSE(card->isStreaming());
    EXPECT_EQ(card->videoFormat(), 0u);
}

TEST_F(LiveVideoDevice, UploadShowsTheBarsRedAsRedAndTheBoxMoves) {
    auto card = smallDevice("Small card");
    ASSERT_TRUE(plugAndCapture(card));
    EXPECT_TRUE(log.contains("start capturing on device 'Small card', mode 0='320x180p30.00' [blackmagic]"));
    update();
    EXPECT_EQ(source->getTexture(), nullptr) << "no frame yet, no texture";
    ASSERT_TRUE(sendAndUpdate(card, 1));
    ASSERT_NE(source->getTexture(), nullptr);
    EXPECT_EQ(source->uploads.load(), 1);
    const std::vector<uint8_t> first = picture();
    expectBars(first, 320, 180);
    const Rgb red = at(first, 320, 11 * 320 / 16, 40);
    EXPECT_GT(red.r, 250);
    EXPECT_LT(red.b, 5);
    const int x1 = boxLeft(first, 320, 180);
    EXPECT_EQ(x1, TestCaptureDevice::boxX(0, 320, 180));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    EXPECT_EQ(source->uploads.load(), 2);
    const int x2 = boxLeft(picture(), 320, 180);
    EXPECT_EQ(x2, TestCaptureDevice::boxX(1, 320, 180));
    EXPECT_GT(x2, x1);
    // Nothing new: nothing uploaded.
    update();
    EXPECT_EQ(source->uploads.load(), 2);
    // Several frames between two passes: only the newest goes up.
    ASSERT_TRUE(sendAndUpdate(card, 3));
    EXPECT_EQ(source->uploads.load(), 3);
    expectBoxOfFrame(picture(), 4);
}

// Without a signal nothing is uploaded and the last picture stays a while; after a
// few seconds without a picture it is taken off the mix. The next picture brings it back.
TEST_F(LiveVideoDevice, NoSignalUploadsNothingAndAfterAFewSecondsDropsThePicture) {
    auto card = smallDevice("Card");
    ASSERT_TRUE(plugAndCapture(card));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    const std::vector<uint8_t> before = picture();
    ASSERT_FALSE(before.empty());
    card->noSignal.store(true);
    std::vector<float> block(64 * 2);
    source->Render(block.data(), 64);  // the start's reset
    ASSERT_TRUE(sendAndUpdate(card, 4));
    EXPECT_EQ(source->uploads.load(), 1);
    EXPECT_EQ(source->framesConverted.load(), 1);
    EXPECT_EQ(picture(), before);
    // No sound either.
    source->Render(block.data(), 64);
    for (float v : block) ASSERT_EQ(v, 0.0f);
    // A moment without a picture keeps the last one.
    advance(MvLiveVideoBlackmagic::kNoPictureSeconds - 0.5);
    update();
    EXPECT_EQ(picture(), before);
    // A few seconds: the mix shows again.
    advance(1.0);
    update();
    EXPECT_EQ(source->getTexture(), nullptr);
    EXPECT_EQ(countLines(log, "live picture dropped: no picture for 3.0 s [blackmagic]"), 1);
    update();
    EXPECT_EQ(countLines(log, "live picture dropped"), 1);
    card->noSignal.store(false);
    ASSERT_TRUE(sendAndUpdate(card, 1));
    EXPECT_EQ(source->uploads.load(), 2);
    ASSERT_NE(source->getTexture(), nullptr);
    expectBars(picture(), 320, 180);
}

TEST_F(LiveVideoDevice, ASecondDeviceIsListedAndNeverStarted) {
    auto first = smallDevice("First card");
    auto second = smallDevice("Second card");
    ASSERT_TRUE(plugAndCapture(first));
    TestCaptureDevices::plug(second);
    ASSERT_TRUE(waitFor([&] { return source->deviceNames().size() == 2; }));
    EXPECT_EQ(source->deviceNames(), (std::vector<std::string>{"First card", "Second card"}));
    EXPECT_EQ(source->capturingDeviceName(), "First card");
    EXPECT_FALSE(second->isStreaming());
    // Unplugging the first stops it and starts nothing in its place.
    TestCaptureDevices::unplug(first);
    ASSERT_TRUE(waitFor([&] { return source->deviceNames().size() == 1; }));
    EXPECT_EQ(source->deviceNames(), std::vector<std::string>{"Second card"});
    EXPECT_TRUE(log.contains("MvLiveVideoBlackmagic deviceRemovedCallback selfId=-1, useOpenGL=1"));
    // The removed device is stopped after it left the list.
    ASSERT_TRUE(waitFor([&] { return !first->isStreaming() && first->videoFormat() == 0 && first->audioBits() == 0; }));
    EXPECT_EQ(second->starts(), 0);
    EXPECT_EQ(source->capturingDeviceName(), "");
    EXPECT_EQ(countLines(log, "start capturing on device"), 1);
}

// Unplugged, the capturing device's picture leaves the mix at the next pass, a frame
// that came before the stop included.
TEST_F(LiveVideoDevice, UnpluggingTheCapturingDeviceDropsItsPicture) {
    auto card = smallDevice("Card");
    ASSERT_TRUE(plugAndCapture(card));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    ASSERT_NE(source->getTexture(), nullptr);
    ASSERT_TRUE(card->sendFrames(1));  // not uploaded yet
    TestCaptureDevices::unplug(card);
    ASSERT_TRUE(waitFor([&] { return source->deviceNames().empty(); }));
    update();
    EXPECT_EQ(source->getTexture(), nullptr);
    EXPECT_EQ(source->uploads.load(), 1);
    EXPECT_EQ(countLines(log, "live picture dropped: its device is gone [blackmagic]"), 1);
    update();
    EXPECT_EQ(source->getTexture(), nullptr);
    EXPECT_EQ(card->callbacksAfterStop.load(), 0);
}

// A stream that ends on an error is started again, after a pause that doubles with
// every start the device refuses (up to a limit); a picture that comes through again
// brings the pause back to its first length.
TEST_F(LiveVideoDevice, AStreamThatFailsIsStartedAgainAfterAGrowingPause) {
    auto card = smallDevice("Card");
    ASSERT_TRUE(plugAndCapture(card));
    source->setRestartPauses(100, 400);
    ASSERT_TRUE(sendAndUpdate(card, 1));
    card->refuseStarts.store(3);
    card->failStream();
    ASSERT_TRUE(waitFor([&] { return card->isStreaming() && card->starts() == 2; }))
        << "the capture was not started again";
    EXPECT_EQ(source->capturingDeviceName(), "Card");
    EXPECT_EQ(linesWith("capture on device 'Card' stopped: trying again in 0.1 s [blackmagic]").size(), 1u);
    const std::vector<std::string> retries = linesWith("could not be restarted");
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_NE(retries[0].find("trying again in 0.2 s"), std::string::npos) << retries[0];
    EXPECT_NE(retries[1].find("trying again in 0.4 s"), std::string::npos) << retries[1];
    EXPECT_NE(retries[2].find("trying again in 0.4 s"), std::string::npos) << retries[2];
    ASSERT_TRUE(waitFor([&] { return countLines(log, "capture restarted on device 'Card' [blackmagic]") == 1; }));
    // Pictures again, and the next failure waits the first pause again.
    ASSERT_TRUE(sendAndUpdate(card, 1));
    EXPECT_EQ(source->uploads.load(), 2);
    expectBars(picture(), 320, 180);
    card->failStream();
    ASSERT_TRUE(waitFor([&] { return card->isStreaming() && card->starts() == 3; }));
    EXPECT_EQ(linesWith("capture on device 'Card' stopped: trying again in 0.1 s [blackmagic]").size(), 2u);
}

// A format change the device refuses leaves it paused; it is tried again with pauses
// until the device takes the new mode.
TEST_F(LiveVideoDevice, ARefusedFormatChangeIsTriedAgain) {
    auto card = smallDevice("Card");
    ASSERT_TRUE(plugAndCapture(card));
    source->setRestartPauses(100, 400);
    ASSERT_TRUE(sendAndUpdate(card, 1));
    const MvCaptureDisplayMode hd = TestCaptureDevice::mode(1280, 720, false, 1000, 60000);
    card->refuseVideo.store(true);
    card->changeFormat(hd);
    ASSERT_TRUE(waitFor([&] { return countLines(log, "unable to select the new video mode") == 1; }));
    ASSERT_TRUE(waitFor([&] { return countLines(log, "could not be restarted") >= 1; }))
        << "the refused change was not tried again";
    EXPECT_FALSE(card->isStreaming());
    card->refuseVideo.store(false);
    ASSERT_TRUE(waitFor([&] { return card->isStreaming(); }));
    EXPECT_EQ(card->modeCode(), captureCode("hp60"));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    ASSERT_NE(source->getTexture(), nullptr);
    EXPECT_EQ(source->getTexture()->getWidth(), 1280);
    expectBars(picture(), 1280, 720);
}

TEST_F(LiveVideoDevice, AFormatChangeLogsAndRestartsInTheNewMode) {
    auto card = smallDevice("Card");
    ASSERT_TRUE(plugAndCapture(card));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    EXPECT_EQ(source->getTexture()->getWidth(), 320);
    const MvCaptureDisplayMode hd = TestCaptureDevice::mode(1280, 720, false, 1000, 60000);
    ASSERT_EQ(hd.code, captureCode("hp60"));
    card->changeFormat(hd, kCaptureEventDisplayModeChanged | kCaptureEventFieldDominanceChanged |
                               kCaptureEventColorspaceChanged);
    ASSERT_TRUE(card->sendFrames(1));
    EXPECT_TRUE(log.contains("Input field dominance changed to [blackmagic] progressive"));
    EXPECT_TRUE(log.contains("Input color space changed to [blackmagic] YCbCr422"));
    EXPECT_TRUE(log.contains("Input display mode changed [blackmagic]"));
    EXPECT_TRUE(log.contains("VideoInputFormatChanged to '720p60.00' [blackmagic]"));
    EXPECT_EQ(card->starts(), 2);
    EXPECT_EQ(card->modeCode(), captureCode("hp60"));
    EXPECT_TRUE(card->isStreaming());
    update();
    ASSERT_NE(source->getTexture(), nullptr);
    EXPECT_EQ(source->getTexture()->getWidth(), 1280);
    EXPECT_EQ(source->getTexture()->getHeight(), 720);
    expectBars(picture(), 1280, 720);
}

TEST_F(LiveVideoDevice, Refused8BitVideoFallsBackToV210WhoseFramesAreDropped) {
    auto card = smallDevice("Card");
    card->refuse8BitVideo.store(true);
    ASSERT_TRUE(plugAndCapture(card));
    EXPECT_EQ(card->videoFormat(), kCapturePixel10BitYUV);
    ASSERT_TRUE(sendAndUpdate(card, 3));
    EXPECT_EQ(source->getTexture(), nullptr);
    EXPECT_EQ(source->framesDropped.load(), 3);
    EXPECT_EQ(countLines(log, "frames in pixel format 'v210' cannot be converted and are dropped [blackmagic]"), 1);
}

TEST_F(LiveVideoDevice, ADeviceThatRefusesEveryAudioInputStaysListedWithoutCapturing) {
    auto card = smallDevice("Busy card");
    card->refuseAudio.store(true);
    TestCaptureDevices::plug(card);
    source.reset(makeSource());
    ASSERT_TRUE(waitFor([&] { return countLines(log, "error starting the audio capture") == 1; }));
    EXPECT_TRUE(log.contains("error starting the audio capture - This application was unable to select the chosen "
                             "audio mode. Perhaps, the selected device is currently in-use (startCapture) [blackmagic]"));
    // The video input it took is given back.
    ASSERT_TRUE(waitFor([&] { return card->videoFormat() == 0; }));
    EXPECT_EQ(source->deviceNames(), std::vector<std::string>{"Busy card"});
    EXPECT_EQ(source->capturingDeviceName(), "");
    EXPECT_FALSE(card->isStreaming());
    EXPECT_EQ(card->starts(), 0);
}

TEST_F(LiveVideoDevice, Refused16BitAudioFallsBackTo32BitAndRenderGivesTheTone) {
    auto card = smallDevice("Card");
    card->refuse16BitAudio.store(true);
    ASSERT_TRUE(plugAndCapture(card));
    EXPECT_EQ(card->audioBits(), 32);
    std::vector<float> block(2048 * 2);
    source->Render(block.data(), 16);  // the start's reset drops what came before
    ASSERT_TRUE(card->sendFrames(2));  // 3200 frames at 48000 Hz: 2940 at 44100 Hz
    source->Render(block.data(), 2048);
    float peak = 0.0f;
    double sum = 0.0;
    int crossings = 0;
    for (int i = 0; i < 2048; ++i) {
        const float left = block[size_t(i) * 2];
        ASSERT_EQ(left, block[size_t(i) * 2 + 1]);
        peak = std::max(peak, std::fabs(left));
        sum += double(left) * left;
        if (i > 0 && (block[size_t(i - 1) * 2] < 0.0f) != (left < 0.0f)) ++crossings;
    }
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    EXPECT_NEAR(std::sqrt(sum / 2048), 0.5 / std::sqrt(2.0), 0.01);
    // 2048 frames at 44100 Hz are 46.4 periods of 1 kHz.
    EXPECT_NEAR(crossings, 93, 2);
}

TEST_F(LiveVideoDevice, PaddedRowsConvertAndAShortFrameIsDropped) {
    auto card = smallDevice("Card");
    card->rowPadding.store(128);
    ASSERT_TRUE(plugAndCapture(card));
    ASSERT_TRUE(sendAndUpdate(card, 1));
    expectBars(picture(), 320, 180);
    expectBoxOfFrame(picture(), 0);
    card->sendShortFrame();
    ASSERT_TRUE(card->sendFrames(2));
    EXPECT_EQ(source->framesDropped.load(), 1);
    EXPECT_EQ(countLines(log, "is shorter than its 180 rows of 768 bytes and is dropped [blackmagic]"), 1);
    update();
    EXPECT_EQ(source->uploads.load(), 2);
    expectBoxOfFrame(picture(), 2);
}

TEST_F(LiveVideoDevice, DeletedWhileFramesArriveNoCallbackFollows) {
    auto card = std::make_shared<TestCaptureDevice>("Fast card",
                                                    std::vector<MvCaptureDisplayMode>{smallMode(160, 90, 60000)});
    TestCaptureDevices::plug(card);
    for (int round = 0; round < 3; ++round) {
        source.reset(makeSource());
        ASSERT_TRUE(capturing(card));
        const int64_t converted = source->framesConverted.load();
        ASSERT_TRUE(waitFor([&] { return source->framesConverted.load() > converted + 5; }));
        update();
        source.reset();
        const int64_t sent = card->framesSent.load();
        EXPECT_FALSE(card->isStreaming());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(card->framesSent.load(), sent) << "round " << round;
        EXPECT_EQ(card->callbacksAfterStop.load(), 0);
    }
    EXPECT_EQ(TestCaptureDevices::installedDiscoveries(), 0);
}
