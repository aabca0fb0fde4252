// The video source renderer: the nearest-picture rule, the decode-ahead step and the
// request hand-over with a stand-in decoder and player; then, on an OpenGL context,
// real decks playing generated videos into textures that are read back.
#include "opengl_directx/MvVideoSourceRenderer.h"

#include "audio/CAudioSignalSource.h"
#include "audio/CDecoderVideo.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "support/GLTestContext.h"
#include "support/TestCdg.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "VideoTestPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Samples per second of the player's position and length. place() and the length of the
// decode-ahead cases multiply seconds by it. The expected target 29 * kSecond assumes a decoder at
// this same rate.
constexpr int kSecond = 44100;

using videotest::FakePlayer;

// A decoder of pictures `step` seconds apart from 0 on; a target moves the next picture
// to the target's time.
class FakeDecoder : public MvVideoFrameSource {
public:
    // Hands back the word as it was before setAfterRead is merged in, so the caller misses that
    // bit until its next read. Zeroing setAfterRead afterwards adds the late bit only once.
    uint32_t requestWord() override {
        const uint32_t w = word.load();
        word.fetch_or(setAfterRead);  // a request that arrives just after the reading
        setAfterRead = 0;
        return w;
    }
    // Clears only the bits the renderer has served; any other pending bit stays set for a later
    // pass.
    void clearRequests(uint32_t bits) override { word.fetch_and(~bits); }
    int pictureWidth() override { return width; }
    int pictureHeight() override { return height; }
    bool isKaraoke() override { return karaoke; }
    int sampleRate() override { return rate; }
    void setRedFirst(bool on) override { redFirst = on; }
    // Every call is counted, refused ones included. A size other than the open file's, or a null
    // buffer, yields no picture. A target other than -1 is a frame count at the decoder's own rate
    // and is recorded: 480000 at rate 48000 moves the next picture to 10.0 s. With step 0.04 the
    // pictures run 10.0, 10.04, 10.08 and so on, until next reaches end.
    int decodePicture(uint8_t* pixels, int w, int h, double* time, int target) override {
        ++decodes;
        if (w != width || h != height || !pixels) return 0;
        if (target != -1) {
            targets.push_back(target);
            next = double(target) / rate;
        }
        if (next >= end) return 0;
        *time = next;
        next += step;
        return 1;
    }
    // Keeping the callback and its user pointer lets a test report a jump as the decoder would. It
    // also lets a test check that the renderer clears both when it goes away.
    void setSeekCallback(void (*cb)(void*, float, int), void* u) override {
        callback = cb;
        user = u;
    }

    // Pending request bits. Atomic so that fetch_or and fetch_and are each one read-modify-write
    // step.
    std::atomic<uint32_t> word{0};
    // Bits that show up only after the next requestWord() read.
    uint32_t setAfterRead = 0;
    int width = 320, height = 240, rate = 44100;
    bool karaoke = false;
    bool redFirst = false;
    // Seconds between pictures, time of the next picture to hand out, and the time from which no
    // picture is returned.
    double step = 0.04, next = 0.0, end = 1e9;
    // Counts calls to decodePicture, including those that return 0.
    int decodes = 0;
    // Each non -1 target in call order, so tests can count the seeks and check their frame
    // numbers.
    std::vector<int> targets;
    void (*callback)(void*, float, int) = nullptr;
    void* user = nullptr;
};

// A renderer on the stand-ins, started (slots allocated, no worker: the test steps).
struct PureRig {
    // Deck 0, with no new-texture callback. Since startWorker is false, no worker thread runs and
    // each test calls DecodeAhead itself. The pass with null device and context only serves the
    // request word; the tests expect it to leave the renderer running with one start and the word
    // cleared.
    explicit PureRig(bool karaoke = false, int rate = 44100) {
        decoder.karaoke = karaoke;
        decoder.rate = rate;
        renderer = std::make_unique<MvVideoSourceRenderer>(0, &decoder, &player, nullptr);
        renderer->startWorker = false;
        decoder.word = MvVideoFrameSource::kRequestOpened;
        renderer->RenderToTexture(nullptr, nullptr);
    }
    // The decoder opens a file of pictures of the given size, and the next pass sees it.
    void open(int width, int height) {
        decoder.width = width;
        decoder.height = height;
        decoder.word = MvVideoFrameSource::kRequestOpened;
        renderer->RenderToTexture(nullptr, nullptr);
    }
    FakeDecoder decoder;
    FakePlayer player;
    std::unique_ptr<MvVideoSourceRenderer> renderer;
};

}  // namespace

// FindNearestFrame picks the slot whose time is nearest to the given seconds and reports the
// distance. The cases expect a ready or uploading slot to count, while free or writing slots, or a
// time of -1, do not. On a tie the lower index wins. With no usable slot the answer is -1 at
// distance 3600.
TEST(VideoSourcePure, FindNearestFrameKeepsTheLowerIndexAndSkipsFreeSlots) {
    using S = MvVideoSourceRenderer::SlotState;
    struct Slot {
        double time;
        S state;
    };
    struct Case {
        std::vector<Slot> slots;
        double seconds;
        int slot;
        double distance;
    };
    // In the last case, 0.41 at index 2 is 0.01 from 0.4. That beats 0.3 and 0.5, each 0.1 away,
    // even though those come earlier.
    const Case cases[] = {
        {{}, 1.0, -1, 3600.0},
        {{{1.0, S::kSlotReady}, {2.0, S::kSlotReady}}, 1.5, 0, 0.5},    // a tie: the lower index
        {{{2.0, S::kSlotReady}, {1.0, S::kSlotReady}}, 1.5, 0, 0.5},    // whatever its time
        {{{1.0, S::kSlotFree}, {1.4, S::kSlotReady}}, 1.0, 1, 0.4},     // free: skipped
        {{{1.0, S::kSlotWriting}, {1.4, S::kSlotReady}}, 1.0, 1, 0.4},  // being written: skipped
        {{{1.0, S::kSlotUploading}, {1.4, S::kSlotReady}}, 1.0, 0, 0.0},
        {{{-1.0, S::kSlotReady}, {9.0, S::kSlotReady}}, 0.0, 1, 9.0},  // time -1: free
        {{{0.3, S::kSlotReady}, {0.5, S::kSlotReady}, {0.41, S::kSlotReady}}, 0.4, 2, 0.01},
    };
    // A fresh rig for each case, so slots set by one case cannot leak into the next.
    for (const Case& c : cases) {
        PureRig rig;
        for (size_t i = 0; i < c.slots.size(); ++i)
            rig.renderer->setSlotForTest(int(i), c.slots[i].time, c.slots[i].state);
        // Start values that FindNearestFrame cannot return, so an output it leaves untouched shows
        // up as a failure.
        int slot = -2;
        double distance = -1;
        rig.renderer->FindNearestFrame(c.seconds, &slot, &distance);
        EXPECT_EQ(slot, c.slot) << c.seconds;
        EXPECT_NEAR(distance, c.distance, 1e-9) << c.seconds;
    }
}

// With pictures from 1.0 s to 1.6 s, video needs no decoding at 1.05 s but does at 1.15 s. Karaoke
// needs none at 1.4 s but does at 1.5 s, so it is satisfied closer to the last picture. A pending
// open or close stops the step whatever the slots hold.
TEST(VideoSourcePure, DecodeAheadWindowsWrapAndRequests) {
    struct Case {
        const char* what;
        bool karaoke;
        double first, last;  // ready pictures 0.02 s apart
        double position, length;
        uint32_t word;
        bool decodes;
    };
    const Case cases[] = {
        {"video: target in the pictures", false, 1.0, 1.6, 1.05, 60, 0, false},
        {"video: target beyond them", false, 1.0, 1.6, 1.15, 60, 0, true},
        {"karaoke: target in the pictures", true, 1.0, 1.6, 1.4, 60, 0, false},
        {"karaoke: target beyond them", true, 1.0, 1.6, 1.5, 60, 0, true},
        {"near the end the target wraps to the start", false, 0.0, 1.98, 1.8, 2.0, 0, false},
        {"not near the end: beyond the pictures", false, 0.0, 1.98, 1.8, 60, 0, true},
        {"a pending open stops the step", false, 1.0, 1.6, 5.0, 60, MvVideoFrameSource::kRequestOpened, false},
        {"a pending close stops the step", false, 1.0, 1.6, 5.0, 60, MvVideoFrameSource::kRequestClosing, false},
    };
    for (const Case& c : cases) {
        PureRig rig(c.karaoke);
        // Rounding keeps floating error out of the count: 1.0 to 1.6 gives 0.6 / 0.02 = 30
        // intervals, so 31 slots. 0.0 to 1.98 gives 100 slots, which stays within the 128 slots of
        // a 320x240 picture.
        const int count = int(std::lround((c.last - c.first) / 0.02)) + 1;
        for (int i = 0; i < count; ++i)
            rig.renderer->setSlotForTest(i, c.first + 0.02 * i, MvVideoSourceRenderer::kSlotReady);
        // In samples: a 2.0 s length is 88200, so 1.8 s lies 0.2 s before the end.
        rig.player.length = int(c.length * kSecond);
        rig.player.at(c.position);
        // Written after the rig's start has cleared the word, so only DecodeAhead can see this
        // pending bit.
        rig.decoder.word = c.word;
        rig.renderer->DecodeAhead();
        EXPECT_EQ(rig.decoder.decodes > 0, c.decodes) << c.what;
    }
}

// Seek targets are frames at the decoder's rate. At 48000 the expectations are 10 s forward to
// 480000 - 4800 = 475200, a tenth of a second early. Going back to 3 s gives 96000, a whole second
// early. 0.5 s clamps to 0. A karaoke jump to 10 s gives 432000.
TEST(VideoSourcePure, PreRollTenthForwardSecondBackwardAndForKaraoke) {
    constexpr int rate = 48000;  // the decoder's own rate counts the frames
    {
        SCOPED_TRACE("forward");
        PureRig rig(false, rate);
        rig.player.at(1.0);
        rig.renderer->DecodeAhead();  // primes from the start
        ASSERT_TRUE(rig.decoder.targets.empty());
        rig.player.at(10.0);
        rig.renderer->DecodeAhead();
        ASSERT_EQ(rig.decoder.targets.size(), 1u);
        // 10 * 48000 - 48000 / 10 = 475200.
        EXPECT_EQ(rig.decoder.targets[0], 10 * rate - rate / 10);
    }
    {
        SCOPED_TRACE("backward");
        PureRig rig(false, rate);
        rig.player.at(10.0);
        rig.renderer->DecodeAhead();
        rig.renderer->DecodeAhead();  // re-seeks forward to 10 s
        rig.renderer->DecodeAhead();  // and stands there
        // Only the seek caused by the move back to 3 s is counted.
        rig.decoder.targets.clear();
        rig.player.at(3.0);
        rig.renderer->DecodeAhead();
        ASSERT_EQ(rig.decoder.targets.size(), 1u);
        // 3 s less one second is 2 s, so 2 * 48000 = 96000.
        EXPECT_EQ(rig.decoder.targets[0], 2 * rate);
    }
    {
        SCOPED_TRACE("backward near the start: from 0");
        PureRig rig(false, rate);
        rig.player.at(10.0);
        rig.renderer->DecodeAhead();
        rig.renderer->DecodeAhead();
        rig.renderer->DecodeAhead();
        rig.decoder.targets.clear();
        rig.player.at(0.5);
        rig.renderer->DecodeAhead();
        ASSERT_EQ(rig.decoder.targets.size(), 1u);
        // 0.5 s less one second would be negative, so the target is frame 0.
        EXPECT_EQ(rig.decoder.targets[0], 0);
    }
    {
        SCOPED_TRACE("karaoke after a jump, forward");
        PureRig rig(true, rate);
        rig.player.at(1.0);
        rig.renderer->DecodeAhead();
        rig.player.at(10.0);
        // The decoder must have been given the renderer's seek callback by now. Calling it reports
        // a jump to 10 s, as the decoder itself would.
        ASSERT_NE(rig.decoder.callback, nullptr);
        rig.decoder.callback(rig.decoder.user, 10.0f, 0);
        rig.renderer->DecodeAhead();
        ASSERT_EQ(rig.decoder.targets.size(), 1u);
        EXPECT_EQ(rig.decoder.targets[0], 9 * rate);
    }
}

// With 0.01 s pictures, the position runs far past them. Without a reported jump, the karaoke step
// only continues in sequence, capped per step. After a jump, it seeks once, one second early: 29 *
// 44100 = 1278900.
TEST(VideoSourcePure, KaraokeReseeksOnlyAfterAJumpAndTheFillStopsAfter64) {
    PureRig rig(true);
    rig.decoder.step = 0.01;
    rig.player.at(0.0);
    rig.renderer->DecodeAhead();
    // The position runs far ahead without a jump: pictures go on in sequence, at most
    // one and 64 more per step.
    rig.player.at(30.0);
    // Reset so only the calls of the following step are counted against the cap.
    rig.decoder.decodes = 0;
    rig.renderer->DecodeAhead();
    EXPECT_TRUE(rig.decoder.targets.empty());
    EXPECT_EQ(rig.decoder.decodes, 1 + MvVideoSourceRenderer::kMaxFillPictures);
    rig.renderer->DecodeAhead();
    EXPECT_TRUE(rig.decoder.targets.empty());
    // The decoder reports the jump: the next step re-seeks, once.
    rig.decoder.callback(rig.decoder.user, 30.0f, 0);
    rig.renderer->DecodeAhead();
    ASSERT_EQ(rig.decoder.targets.size(), 1u);
    EXPECT_EQ(rig.decoder.targets[0], 29 * kSecond);
    rig.renderer->DecodeAhead();
    // Still one target: the reported jump is served once, not on every step.
    EXPECT_EQ(rig.decoder.targets.size(), 1u);
}

// Once primed, a move to 20 s with every picture over a second away makes video seek to 20 - 0.1 =
// 19.9 s. The pictures that follow are 0.04 apart: 19.9, 19.94, 19.98, 20.02. The nearest is
// therefore within 0.05 s.
TEST(VideoSourcePure, VideoReseeksWhenEveryPictureIsMoreThanASecondAway) {
    PureRig rig;
    rig.player.at(2.0);
    rig.renderer->DecodeAhead();  // not primed yet: from the start, no seek
    EXPECT_TRUE(rig.decoder.targets.empty());
    rig.renderer->DecodeAhead();  // a picture at the position: no seek
    EXPECT_TRUE(rig.decoder.targets.empty());
    rig.player.at(20.0);
    rig.renderer->DecodeAhead();
    ASSERT_EQ(rig.decoder.targets.size(), 1u);
    // The seek freed every slot; the pictures from the pre-roll on fill them.
    int slot = -1;
    double distance = 0;
    rig.renderer->FindNearestFrame(20.0, &slot, &distance);
    EXPECT_LT(distance, 0.05);
    for (int i = 0; i < rig.renderer->getSlotCount(); ++i) {
        const double t = rig.renderer->slot(i).time.load();
        if (t >= 0) {
            // The tolerance absorbs floating error in 877590 / 44100 = 19.9.
            EXPECT_GE(t, 19.9 - 1e-9) << i;
        }
    }
}

// The expected counts fit the ring's byte bound. Two 8192x8192 slots of 4 bytes a pixel are
// 536870912 bytes and fit. Two 8193x8192 slots, 536936448 bytes, do not, so that size gets 0.
// 1280x720 fits more than 128 slots but is capped at 128.
TEST(VideoSourcePure, SlotsBoundedByPictureSize) {
    const struct {
        int width, height, slots;
    } cases[] = {
        {320, 240, 128}, {1280, 720, 128}, {1920, 1080, 64}, {3840, 2160, 16},
        {7680, 4320, 4}, {8192, 8192, 2},  {8193, 8192, 0},  {16384, 16384, 0},
    };
    for (const auto& c : cases) {
        const int slots = MvVideoSourceRenderer::slotCountFor(c.width, c.height);
        EXPECT_EQ(slots, c.slots) << c.width << "x" << c.height;
        // The ring's bound holds for every size.
        EXPECT_LE(int64_t(slots) * c.width * c.height * 4, MvVideoSourceRenderer::kRingBytes)
            << c.width << "x" << c.height;
    }
    // Made before the rig so the start's log line is captured.
    LogCapture log;
    PureRig rig;
    EXPECT_EQ(rig.renderer->getSlotCount(), 128);
    EXPECT_TRUE(log.contains("decodes 320x240 pictures into 128 frame slots"));

    // A picture of which not two fit is not decoded: nothing is allocated for it.
    rig.open(16384, 16000);
    EXPECT_FALSE(rig.renderer->isRunning());
    EXPECT_TRUE(log.contains("deck 0 refuses 16384x16000 pictures"));
    // Not one slot up to kMaxSlots holds a pixel buffer.
    for (int i = 0; i < MvVideoSourceRenderer::kMaxSlots; ++i) EXPECT_EQ(rig.renderer->slot(i).pixels, nullptr) << i;
    const int decodes = rig.decoder.decodes;
    // A refused size makes DecodeAhead call the decoder no more.
    rig.renderer->DecodeAhead();
    EXPECT_EQ(rig.decoder.decodes, decodes);
    // The next file of a usable size starts again.
    rig.open(640, 360);
    EXPECT_TRUE(rig.renderer->isRunning());
    EXPECT_EQ(rig.renderer->getSlotWidth(), 640);
}

namespace {

// A decoder whose jumps hang (a slow disk, say) until it is interrupted or released.
class HangingSeekDecoder : public FakeDecoder {
public:
    // A seek marks itself held and wakes any waiter. It then blocks until an interrupt or a
    // release. The predicate wait also covers a release that came before the wait and any spurious
    // wakeup. An interrupted seek returns 0 without decoding. Sequential calls take the lock only
    // so decodeCount() reads a settled count.
    int decodePicture(uint8_t* pixels, int w, int h, double* time, int target) override {
        if (target != -1) {
            std::unique_lock<std::mutex> lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return interrupted || released; });
            held = false;
            if (interrupted) return 0;
        }
        std::lock_guard<std::mutex> lock(mutex);
        return FakeDecoder::decodePicture(pixels, w, h, time, target);
    }
    // The renderer's way to break the hang. The test later expects it to be switched back off.
    void interruptDecoding(bool on) override {
        std::lock_guard<std::mutex> lock(mutex);
        interrupted = on;
        changed.notify_all();
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool isHeld() {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    int decodeCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return decodes;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, interrupted = false, released = false;
};

// Checks every 2 ms until done() holds, or gives false once the deadline (60 s by default) has
// passed.
template <typename F>
bool pollFor(F done, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// The worker runs here: no PureRig, and startWorker is left at its default. The stop is watched
// before the decoder is released, so only interruptDecoding can free the worker in time. A stop
// that waited for the seek would fail the 60 s poll.
TEST(VideoSourcePure, StopReturnsWhileTheWorkerHangsInASeek) {
    HangingSeekDecoder decoder;
    FakePlayer player;
    auto renderer = std::make_unique<MvVideoSourceRenderer>(0, &decoder, &player, nullptr);
    decoder.word = MvVideoFrameSource::kRequestOpened;
    renderer->RenderToTexture(nullptr, nullptr);
    ASSERT_TRUE(renderer->hasWorker());
    ASSERT_TRUE(pollFor([&] { return decoder.decodeCount() > 0; }));
    player.at(30.0);  // far from every picture: the worker jumps, and the jump hangs
    ASSERT_TRUE(pollFor([&] { return decoder.isHeld(); }));
    // Set by the render thread once its pass returns.
    std::atomic<bool> stopped{false};
    // The deck closes its file: the render thread's pass stops the renderer.
    decoder.word = MvVideoFrameSource::kRequestClosing;
    std::thread renderThread([&] {
        renderer->RenderToTexture(nullptr, nullptr);
        stopped = true;
    });
    // This must hold before release() runs below.
    EXPECT_TRUE(pollFor([&] { return stopped.load(); })) << "the stop waited for the seek";
    decoder.release();  // ends the hang in any case
    renderThread.join();
    EXPECT_FALSE(renderer->isRunning());
    EXPECT_FALSE(renderer->hasWorker());
    EXPECT_FALSE(decoder.isHeld());
    // The interruption was for that stop only.
    EXPECT_FALSE(decoder.interrupted);
}

// The starts counter shows which passes really started the renderer: one from the rig, then two
// more below. Close wins over a simultaneous open. A late bit is served a pass later.
TEST(VideoSourcePure, RequestWordServedOnceStopFirstNewSizeRestarts) {
    PureRig rig;
    EXPECT_TRUE(rig.renderer->isRunning());
    EXPECT_EQ(rig.decoder.word.load(), 0u);
    EXPECT_EQ(rig.renderer->starts.load(), 1);

    // A stop beside an open (the open belonged to the file now closing): stop, both cleared.
    rig.decoder.word = MvVideoFrameSource::kRequestOpened | MvVideoFrameSource::kRequestClosing;
    rig.renderer->RenderToTexture(nullptr, nullptr);
    EXPECT_FALSE(rig.renderer->isRunning());
    EXPECT_EQ(rig.decoder.word.load(), 0u);
    EXPECT_EQ(rig.renderer->starts.load(), 1);

    // An open while running (the close was missed) restarts at the new size.
    rig.decoder.word = MvVideoFrameSource::kRequestOpened;
    rig.renderer->RenderToTexture(nullptr, nullptr);
    rig.open(640, 360);
    EXPECT_TRUE(rig.renderer->isRunning());
    EXPECT_EQ(rig.renderer->getSlotWidth(), 640);
    EXPECT_EQ(rig.renderer->getSlotHeight(), 360);
    EXPECT_EQ(rig.renderer->starts.load(), 3);
    rig.player.at(0.5);
    rig.renderer->DecodeAhead();
    EXPECT_GT(rig.renderer->picturesDecoded.load(), 0);

    // A bit that arrives after the reading waits for the next pass.
    rig.decoder.word = MvVideoFrameSource::kRequestOpened;
    rig.decoder.setAfterRead = MvVideoFrameSource::kRequestClosing;
    rig.renderer->RenderToTexture(nullptr, nullptr);
    EXPECT_TRUE(rig.renderer->isRunning());
    EXPECT_EQ(rig.decoder.word.load(), MvVideoFrameSource::kRequestClosing);
    rig.renderer->RenderToTexture(nullptr, nullptr);
    EXPECT_FALSE(rig.renderer->isRunning());
    EXPECT_EQ(rig.decoder.word.load(), 0u);
}

// The renderer registers its seek callback with itself as the user pointer, and its destructor
// clears both.
TEST(VideoSourcePure, RendererGoneDetachesFromTheDecoder) {
    FakeDecoder decoder;
    FakePlayer player;
    {
        MvVideoSourceRenderer renderer(1, &decoder, &player, nullptr);
        EXPECT_NE(decoder.callback, nullptr);
        EXPECT_EQ(decoder.user, &renderer);
    }
    EXPECT_EQ(decoder.callback, nullptr);
    EXPECT_EQ(decoder.user, nullptr);
    LogCapture log;
    // A typed null, so the frame-source constructor is the one called. The tests expect it to log
    // an error and report width -1.
    MvVideoSourceRenderer none(5, static_cast<MvVideoFrameSource*>(nullptr), &player, nullptr);
    EXPECT_TRUE(log.contains("MvVideoSourceRenderer -- ERROR -- can not get codec object"));
    EXPECT_EQ(none.getPictureWidth(), -1);
}

// ---- with OpenGL, real decks and the real decoder ----

namespace {

// One context for the whole process, opened on first use; the static initialiser runs once. When
// opening fails, null is kept, and every later SetUp fails at once on it. The context lives to
// process exit.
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

using Clock = std::chrono::steady_clock;

// The colour of each second of the generated videos.
struct Rgb {
    int r, g, b;
};
// The colour of second k is entry k, in the order of the hex colours video() hands to ffmpeg. At
// 2.5 s the floor is 2, which is red.
const Rgb kSecondColours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 0}, {255, 255, 255}};
const char* const kSecondColourNames[] = {"blue", "lime", "red", "yellow", "white"};

class VideoSourceGL : public ::testing::Test {
protected:
    // One temporary directory per suite, so each generated file is made once and reused by later
    // tests.
    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Deck workers are not started here (startWorkers is false), so load() runs DecoderThread
    // itself. The quick analyser is made for each deck the services build.
    void SetUp() override {
        gl = sharedContext();
        ASSERT_NE(gl, nullptr) << "no display with an OpenGL 3.3 core context (the suite runs under tools/with-display)";
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
        services.startWorkers = false;
        services.makeAnalyser = [](bool) -> MvAudioDetection* { return new decktest::QuickAnalyser(); };
        deck0 = std::make_unique<CSoundSource>(0, MvString("Deck 1"), services);
        deck1 = std::make_unique<CSoundSource>(1, MvString("Deck 2"), services);
    }
    // The wait limit is restored because one test sets it to 0. The renderer goes before the
    // decks, since it holds deck 0 or deck 1 by raw pointer. Deferred GL objects are deleted last.
    void TearDown() override {
        CDecoderVideo::SetRendererWaitLimit(CDecoderVideo::kDefaultRendererWaitMs);
        renderer.reset();
        deck1.reset();
        deck0.reset();
        if (gl) deleteDeferredGLObjects();
    }

    // Five seconds at 25 pictures a second, a new colour every second, and a tone.
    static std::string video(int width, int height) {
        // The name carries the size, so each size is generated once per suite.
        const std::string file = dir->file("colours-" + std::to_string(width) + "x" + std::to_string(height) + ".mp4");
        if (!std::filesystem::exists(file)) {
            std::string graph;
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            const char* hex[] = {"0x0000FF", "0x00FF00", "0xFF0000", "0xFFFF00", "0xFFFFFF"};
            for (int k = 0; k < 5; ++k)
                graph += std::string("color=c=") + hex[k] + ":s=" + size + ":r=25:d=1[v" + std::to_string(k) + "];";
            // Five one-second colour sources at 25 pictures a second, joined in order. With -g 25,
            // every second starts on a key picture. -shortest trims the 440 Hz tone to the video.
            graph += "[v0][v1][v2][v3][v4]concat=n=5:v=1:a=0[out0]";
            // EXPECT_TRUE, not ASSERT_TRUE: gtest's ASSERT macros can only be used in functions
            // that return void.
            EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i " + shellQuote(graph) +
                                        " -f lavfi -i sine=frequency=440:duration=5:sample_rate=44100"
                                        " -c:v mpeg4 -g 25 -q:v 2 -pix_fmt yuv420p -c:a aac -ac 2 -shortest " +
                                        shellQuote(file),
                                    file));
        }
        return file;
    }
    static std::string karaoke() {
        const std::string graphics = dir->file("song.cdg");
        if (!std::filesystem::exists(graphics)) {
            // Five seconds of graphics, with a 330 Hz tone written beside them as song.mp3. The
            // .cdg path is what gets loaded.
            writeFileBytes(graphics, cdgTrack(5));
            const std::string audio = dir->file("song.mp3");
            EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=5:sample_rate=44100"
                                    " -ac 2 " + shellQuote(audio),
                                    audio));
        }
        return graphics;
    }

    // One render pass on the shared context's device and context.
    void pass() { renderer->RenderToTexture(&gl->device, &gl->context); }

    // Loads the file onto the deck on a thread of its own while the passes go on (the
    // decoder waits for the renderer's answer); false when the load failed.
    bool load(CSoundSource& deck, const std::string& path) {
        // ok is read only after join(), so the loader thread's write is visible. done only ends
        // the loop of passes.
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread loader([&] {
            ok = deck.LoadSong(MvString(path.c_str()), false, nullptr);
            // Decks have no worker of their own here, so the loader thread decodes after a
            // successful load.
            if (ok) deck.DecoderThread();
            done = true;
        });
        while (!done) {
            if (renderer) pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        loader.join();
        // A load that succeeds but reports no length counts as a failure.
        return ok && deck.GetLength() > 0;
    }

    // Passes until the condition holds (60 s at most).
    template <typename F>
    bool passUntil(F condition) {
        // Checks after each pass and once more at the deadline, so a condition met at the last
        // moment still counts.
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end) {
            pass();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    // Moves the paused deck there (the jump is taken by its next audio block).
    static void place(CSoundSource& deck, double seconds) {
        // Seconds to samples: 2.5 s is 110250.
        deck.SetPosition(seconds * kSecond);
        // 64 stereo frames, 2 floats each.
        std::vector<float> block(2 * 64);
        deck.Render(block.data(), 64);
    }

    // A pixel is 4 bytes, RGB first. At 320x240 the centre is (120 * 320 + 160) * 4 = 154240. A
    // failed read gives -1s, which near() matches to none of kSecondColours, since each has a 255
    // channel.
    static Rgb centre(MvTexture* texture) {
        const std::vector<uint8_t> px = readTexturePixels(texture);
        if (px.empty()) return {-1, -1, -1};
        const size_t i = (size_t(texture->getHeight() / 2) * size_t(texture->getWidth()) + size_t(texture->getWidth() / 2)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    // 40 a channel leaves room for the colour shifts of lossy mpeg4 and the yuv420p conversion.
    static bool near(Rgb a, Rgb b) {
        return std::abs(a.r - b.r) <= 40 && std::abs(a.g - b.g) <= 40 && std::abs(a.b - b.b) <= 40;
    }

    static TempDir* dir;
    GLTestContext* gl = nullptr;
    CSoundSourceServices services;
    std::unique_ptr<CSoundSource> deck0, deck1;
    std::unique_ptr<MvVideoSourceRenderer> renderer;
};

TempDir* VideoSourceGL::dir = nullptr;

// Reset at the start of each test that passes countNewTexture.
int g_newTextures = 0;
void countNewTexture(MvVideoSourceRenderer*) { ++g_newTextures; }

}  // namespace

// The expectation is that no texture exists until a picture has been decoded. At 2.5 s, red should
// be shown through linear filtering (nearestFilter 0). Both textures should come from one
// callback, which moving to another second does not repeat.
TEST_F(VideoSourceGL, PictureOfThePositionRedAsRed) {
    g_newTextures = 0;
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), &countNewTexture);
    // No picture yet: no texture.
    for (int i = 0; i < 5; ++i) pass();
    EXPECT_EQ(renderer->getEffectTexture(), nullptr);
    EXPECT_EQ(renderer->getDeckTexture(), nullptr);

    ASSERT_TRUE(load(*deck0, video(320, 240)));
    place(*deck0, 2.5);
    // 0.05 s exceeds the 0.04 s between pictures, so any picture nearest the position passes.
    ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - 2.5) < 0.05; }))
        << renderer->getLastShownTime() << " at " << deck0->GetPosition() / double(kSecond);
    MvTexture* effect = renderer->getEffectTexture();
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(renderer->getDeckTexture(), nullptr);
    EXPECT_EQ(effect->getWidth(), 320);
    EXPECT_EQ(effect->getHeight(), 240);
    EXPECT_EQ(renderer->getDeckTexture()->getWidth(), 320);
    EXPECT_EQ(effect->nearestFilter, 0);
    const Rgb c = centre(effect);
    EXPECT_TRUE(near(c, kSecondColours[2])) << kSecondColourNames[2] << " wanted, got " << c.r << "," << c.g << ","
                                            << c.b;
    // The callback ran once: both textures were made in one pass.
    EXPECT_EQ(g_newTextures, 1);

    // Another second: its colour.
    place(*deck0, 0.5);
    ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - 0.5) < 0.05; }));
    EXPECT_TRUE(near(centre(renderer->getEffectTexture()), kSecondColours[0]));
    EXPECT_EQ(g_newTextures, 1);
}

// uploads rises only when the nearest slot changes. Passes at a standing position add none, nor
// does the worker filling further slots. A move to 1.2 s, exactly the 30th picture at 25 a second,
// adds one.
TEST_F(VideoSourceGL, UploadOnlyWhenTheNearestSlotChanges) {
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    ASSERT_TRUE(load(*deck0, video(320, 240)));
    place(*deck0, 1.0);
    ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - 1.0) < 0.01; }));
    const int64_t before = renderer->uploads.load();
    for (int i = 0; i < 50; ++i) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(renderer->uploads.load(), before);
    // Once the worker holds the picture at 1.2 s, a move there uploads it, once.
    ASSERT_TRUE(passUntil([&] {
        int slot = -1;
        double distance = 0;
        renderer->FindNearestFrame(1.2, &slot, &distance);
        return distance < 0.001;
    }));
    EXPECT_EQ(renderer->uploads.load(), before);
    place(*deck0, 1.2);
    ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - 1.2) < 0.01; }));
    // Extra passes at the same position prove no second upload follows.
    for (int i = 0; i < 20; ++i) pass();
    EXPECT_EQ(renderer->uploads.load(), before + 1);
}

// The expectation is nearest filtering on both textures for karaoke graphics at 300x216. The pixel
// read is at row 66, column 6 * 6 + 3 = 39, the middle of tile column 6 with 6-pixel tiles. Its
// index is (66 * 300 + 39) * 4 = 79356.
TEST_F(VideoSourceGL, KaraokeNearestFilteringStaysOnItsPicture) {
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    ASSERT_TRUE(load(*deck0, karaoke()));
    place(*deck0, 1.5);
    ASSERT_TRUE(passUntil([&] { return renderer->getEffectTexture() && renderer->getLastShownTime() >= 1.0; }));
    EXPECT_EQ(renderer->getEffectTexture()->nearestFilter, 1);
    EXPECT_EQ(renderer->getDeckTexture()->nearestFilter, 1);
    EXPECT_EQ(renderer->getEffectTexture()->getWidth(), 300);
    EXPECT_EQ(renderer->getEffectTexture()->getHeight(), 216);
    // The tile of second 1 shows (colour 2 at tile column 6).
    const std::vector<uint8_t> px = readTexturePixels(renderer->getEffectTexture());
    ASSERT_FALSE(px.empty());
    const size_t i = (size_t(66) * 300 + size_t(6 * 6 + 3)) * 4;
    const std::vector<int> want = paletteRgb(2);
    EXPECT_NEAR(px[i], want[0], 8);
    EXPECT_NEAR(px[i + 1], want[1], 8);
    EXPECT_NEAR(px[i + 2], want[2], 8);
}

// The pass numbers at which stops reaches 1 and starts reaches 2 show the order. The stop of the
// 320x240 file must come first. 30000 passes of at least 2 ms bound the wait to about a minute.
TEST_F(VideoSourceGL, SecondFileOnARunningDeckStopsFirstThenStarts) {
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    ASSERT_TRUE(load(*deck0, video(320, 240)));
    ASSERT_TRUE(passUntil([&] { return renderer->isRunning(); }));
    EXPECT_EQ(renderer->starts.load(), 1);
    EXPECT_EQ(renderer->stops.load(), 0);

    // The passes record when the stop and the new start happened.
    std::atomic<bool> done{false};
    std::thread loader([&] {
        deck0->LoadSong(MvString(video(160, 120).c_str()), false, nullptr);
        deck0->DecoderThread();
        done = true;
    });
    int passNumber = 0, stopPass = -1, startPass = -1;
    while (!done || startPass < 0) {
        pass();
        ++passNumber;
        if (stopPass < 0 && renderer->stops.load() == 1) stopPass = passNumber;
        if (startPass < 0 && renderer->starts.load() == 2) startPass = passNumber;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (passNumber > 30000) break;
    }
    loader.join();
    ASSERT_GT(stopPass, 0);
    ASSERT_GT(startPass, 0);
    EXPECT_LT(stopPass, startPass);
    EXPECT_EQ(renderer->getSlotWidth(), 160);
    place(*deck0, 3.5);
    ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - 3.5) < 0.05; }));
    EXPECT_EQ(renderer->getEffectTexture()->getWidth(), 160);
    // 3.5 s is second 3, which is yellow.
    EXPECT_TRUE(near(centre(renderer->getEffectTexture()), kSecondColours[3]));
}

// With a wait limit of 0 the load can run on the test thread with no passes. The renderer then
// meets a 640x480 open while its slots still hold 160x120, and must restart at the new size.
TEST_F(VideoSourceGL, AnotherSizeAfterAMissedHandOverRestartsAtTheNewSize) {
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    ASSERT_TRUE(load(*deck0, video(160, 120)));
    place(*deck0, 0.5);
    ASSERT_TRUE(passUntil([&] { return renderer->getEffectTexture() != nullptr; }));
    // Nobody waits for the renderer: the close is missed, and a larger picture opens
    // while the worker still fills slots of the old size.
    CDecoderVideo::SetRendererWaitLimit(0);
    ASSERT_TRUE(deck0->LoadSong(MvString(video(640, 480).c_str()), false, nullptr));
    deck0->DecoderThread();
    ASSERT_GT(deck0->GetLength(), 0);
    place(*deck0, 2.5);
    ASSERT_TRUE(passUntil([&] {
        return renderer->getSlotWidth() == 640 && std::fabs(renderer->getLastShownTime() - 2.5) < 0.05;
    }));
    EXPECT_EQ(renderer->getEffectTexture()->getWidth(), 640);
    EXPECT_EQ(renderer->getEffectTexture()->getHeight(), 480);
    // 2.5 s is second 2, which is red.
    EXPECT_TRUE(near(centre(renderer->getEffectTexture()), kSecondColours[2]));
}

// Deck 1's renderer should make its textures once, then only refresh them across moves through
// seconds 1 to 3.
TEST_F(VideoSourceGL, NewTextureCallbackOncePerTextureMade) {
    g_newTextures = 0;
    renderer = std::make_unique<MvVideoSourceRenderer>(1, deck1.get(), &countNewTexture);
    ASSERT_TRUE(load(*deck1, video(320, 240)));
    place(*deck1, 0.2);
    ASSERT_TRUE(passUntil([&] { return renderer->getEffectTexture() != nullptr; }));
    EXPECT_EQ(g_newTextures, 1);
    for (double at : {1.2, 2.2, 3.2}) {
        place(*deck1, at);
        ASSERT_TRUE(passUntil([&] { return std::fabs(renderer->getLastShownTime() - at) < 0.05; }));
    }
    EXPECT_EQ(g_newTextures, 1);  // the same textures, refreshed
}

TEST_F(VideoSourceGL, VideoCutAfterItsHeaderMakesNoTextureAndLeavesNoWorker) {
    // The index at the front, so that the file still opens; cut where the pictures begin.
    const std::string full = dir->file("front-index.mp4");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -i " + shellQuote(video(320, 240)) +
                                " -c copy -movflags +faststart " + shellQuote(full),
                            full));
    const std::string cut = dir->file("cut.mp4");
    const std::string bytes = readFileBytes(full);
    const size_t pictures = bytes.find("mdat");
    ASSERT_NE(pictures, std::string::npos);
    // pictures + 4 keeps the four tag bytes and nothing after them.
    writeFileBytes(cut, bytes.substr(0, pictures + 4));
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    LogCapture log;
    const bool opened = load(*deck0, cut);
    // The cut file may open or fail, depending on the decoder; either way is accepted.
    EXPECT_TRUE(opened || log.contains("OpenVideoStream") || log.contains("can not open"));
    place(*deck0, 1.0);
    for (int i = 0; i < 100; ++i) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(renderer->getEffectTexture(), nullptr);
    EXPECT_EQ(renderer->picturesDecoded.load(), 0);
    // The deck lets go of the file: no worker remains.
    std::thread closer([&] { deck0->CloseSource(); });
    const bool stopped = passUntil([&] { return !renderer->hasWorker(); });
    closer.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(renderer->hasWorker());
}

// With no players, init should make no renderer. Once the players exist, two inits should make
// both renderers but log once. Deinit should clear them. Only deck 1 gets a file, so only its
// renderer should get a texture.
TEST_F(VideoSourceGL, InitMakesBothRenderersOnceThePlayersExist) {
    LogCapture log;
    setVideoDeckPlayers(nullptr, nullptr);
    InitVideoSourceRenderers(true);
    EXPECT_EQ(g_videoSourceRenderers[0].load(), nullptr);
    setVideoDeckPlayers(deck0.get(), deck1.get());
    InitVideoSourceRenderers(true);
    InitVideoSourceRenderers(true);
    ASSERT_NE(g_videoSourceRenderers[0].load(), nullptr);
    ASSERT_NE(g_videoSourceRenderers[1].load(), nullptr);
    EXPECT_EQ(g_videoSourceRenderers[1].load()->getDeck(), 1);
    int inits = 0;
    // Each matching log line adds 1 to inits.
    for (const std::string& line : log.lines()) inits += line.find("InitVideoSourceRenderers opengl=1") != std::string::npos;
    EXPECT_EQ(inits, 1);
    // The passes serve deck 1's file.
    std::atomic<bool> done{false};
    std::thread loader([&] {
        deck1->LoadSong(MvString(video(320, 240).c_str()), false, nullptr);
        deck1->DecoderThread();
        done = true;
    });
    while (!done) RenderVideoSourcesToTextures(0.016, true, 64, 64, true);
    loader.join();
    place(*deck1, 1.5);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!g_videoSourceRenderers[1].load()->getEffectTexture() && Clock::now() < end)
        RenderVideoSourcesToTextures(0.016, true, 64, 64, true);
    EXPECT_NE(g_videoSourceRenderers[1].load()->getEffectTexture(), nullptr);
    EXPECT_EQ(g_videoSourceRenderers[0].load()->getEffectTexture(), nullptr);
    DeinitVideoSourceRenderers(true);
    setVideoDeckPlayers(nullptr, nullptr);
    EXPECT_EQ(g_videoSourceRenderers[0].load(), nullptr);
    EXPECT_TRUE(log.contains("DeinitVideoSourceRenderers opengl=1"));
}

// Ten seconds of decoding, passes, jumps, and files of two sizes closed and opened on
// the running deck (the run the thread and address checkers watch).
TEST_F(VideoSourceGL, DecodingPassesJumpsAndReopensOfTwoSizes) {
    // The loader alternates sizes from files[1] on, since files[0] is loaded first. It waits up to
    // 60 * 25 ms = 1.5 s between loads and quits as soon as finished is set.
    renderer = std::make_unique<MvVideoSourceRenderer>(0, deck0.get(), nullptr);
    const std::string files[] = {video(320, 240), video(160, 120)};
    ASSERT_TRUE(load(*deck0, files[0]));
    std::atomic<bool> finished{false}, loaderDone{false};
    std::atomic<int> loads{0};
    std::thread loader([&] {
        for (int i = 1; !finished; ++i) {
            if (deck0->LoadSong(MvString(files[i % 2].c_str()), false, nullptr)) {
                deck0->DecoderThread();
                ++loads;
            }
            for (int k = 0; k < 60 && !finished; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        loaderDone = true;
    });
    const auto end = Clock::now() + std::chrono::seconds(10);
    unsigned seed = 12345;
    int passes = 0;
    while (Clock::now() < end) {
        pass();
        if (++passes % 20 == 0) {
            // A fixed-seed linear congruential step, so the same jumps happen on every run. (seed
            // >> 8) % 45 / 10 gives 0.0 to 4.4 s, inside the five-second video.
            seed = seed * 1103515245u + 12345u;
            place(*deck0, double((seed >> 8) % 45) / 10.0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    finished = true;
    while (!loaderDone) {
        pass();  // the last load may wait for a pass
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    loader.join();
    // At least three reloads in ten seconds: each cycle is a load plus at most 1.5 s of waiting.
    EXPECT_GE(loads.load(), 3);
    EXPECT_GT(renderer->uploads.load(), 3);
    EXPECT_GE(renderer->starts.load(), 3);
    // The deck's last file plays on at its own size.
    ASSERT_TRUE(passUntil([&] { return renderer->isRunning() && renderer->getSlotWidth() == CDecoderVideo::GetByIndex(0)->GetWidth(); }));
}
