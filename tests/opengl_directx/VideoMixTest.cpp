// The video mix on an OpenGL context: two deck renderers on stand-in decoders of solid
// pictures, the pre-pass and the video pass as the canvas runs them, the mix texture
// read back. Also the setters' refusals, the hand-over to the render thread, the mix
// texture's life and the recorder's capture step.
#include <GL/glew.h>

#include "opengl_directx/MvVideoMix.h"

#include "audio/CAudioSignalSource.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "VideoTestPlayer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Rgb = std::array<int, 3>;

// Opens one OpenGL context per process on the first call and hands every test the same pointer; if
// opening fails it stays nullptr, so each fixture test fails in SetUp instead of crashing on a
// null context.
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

// Counts log lines that contain the text, one per line however often it occurs in it, so a message
// logged twice counts 2.
int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

using StillPlayer = videotest::FakePlayer;

// A decoder of solid pictures, 25 a second; width -1 stands for a deck without video.
class SolidDecoder : public MvVideoFrameSource {
public:
    // Only a deck with a positive width raises kRequestOpened, so a deck made with width -1 never
    // asks its renderer to open video.
    SolidDecoder(int w, int h, Rgb colour) : width(w), height(h), colour(colour) {
        if (w > 0) word.store(kRequestOpened);
    }
    uint32_t requestWord() override { return word.load(); }
    // Clears just the given bits; any other pending request bits stay for the next requestWord.
    void clearRequests(uint32_t bits) override { word.fetch_and(~bits); }
    int pictureWidth() override { return width; }
    int pictureHeight() override { return height; }
    bool isKaraoke() override { return false; }
    int sampleRate() override { return 44100; }
    void setRedFirst(bool) override {}
    // Refuses, returning 0, a null buffer or any size but its own. A target is a position in
    // samples at 44100 a second: a target of 88200 sets the next time to 2.0 s, and each picture
    // is stamped with that time, which then steps 0.04 s.
    int decodePicture(uint8_t* pixels, int w, int h, double* time, int target) override {
        if (!pixels || w != width || h != height) return 0;
        if (target != -1) next = target / 44100.0;
        for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4) {
            pixels[i] = uint8_t(colour[0]);
            pixels[i + 1] = uint8_t(colour[1]);
            pixels[i + 2] = uint8_t(colour[2]);
            pixels[i + 3] = 255;
        }
        *time = next;
        next += 0.04;
        return 1;
    }
    void setSeekCallback(void (*)(void*, float, int), void*) override {}

    std::atomic<uint32_t> word{0};
    int width, height;
    Rgb colour;
    double next = 0.0;
};

struct Deck {
    // The renderer keeps pointers to this Deck's decoder and player, so the Deck must outlive it.
    // startWorker is turned off, and frame() calls DecodeAhead on the test thread after each
    // pre-pass.
    Deck(int deck, int w, int h, Rgb colour) : decoder(w, h, colour) {
        renderer = new MvVideoSourceRenderer(deck, &decoder, &player, &OnVideoSourceNewTexture);
        renderer->startWorker = false;
    }
    SolidDecoder decoder;
    StillPlayer player;
    MvVideoSourceRenderer* renderer = nullptr;  // owned by g_videoSourceRenderers
};

class Recorder : public MvVideoMixRecorder {
public:
    bool isRecording() override { return recording.load(); }
    // Returning true takes the buffer: its pixels are copied and it is freed here. Returning false
    // leaves the buffer with the mix, which the recorder test expects to free it. Every offer is
    // counted, taken or not.
    bool pushVideoFrame(uint8_t* buffer, int w, int h, bool bottomUp) override {
        ++offered;
        EXPECT_FALSE(bottomUp);
        if (!take) return false;
        taken.push_back(std::vector<uint8_t>(buffer, buffer + size_t(w) * size_t(h) * 4));
        delete[] buffer;
        return true;
    }
    std::atomic<bool> recording{true};
    bool take = true;
    int offered = 0;
    std::vector<std::vector<uint8_t>> taken;
};

class VideoMixGL : public ::testing::Test {
protected:
    // Makes the shared context current and remakes its objects if they were released, then points
    // the render engine at it and clears deferred deletions and the mix state, so no test sees
    // what the previous one left.
    void SetUp() override {
        gl = sharedContext();
        if (!gl) FAIL() << "no display with an OpenGL 3.3 core context";
        makeGLContextCurrent(gl->context, gl->pbuffer);
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
        resetVideoMixForTest();
    }
    void TearDown() override {
        // Renderers are deleted before the decks because they point into the decks' decoders and
        // players; the reverse order would leave them pointing at freed decks.
        for (std::atomic<MvVideoSourceRenderer*>& r : g_videoSourceRenderers) delete r.exchange(nullptr);
        decks[0].reset();
        decks[1].reset();
        resetVideoMixForTest();
        if (gl) deleteDeferredGLObjects();
    }

    // Deck 0 red and deck 1 blue (a width of -1: no video on that deck).
    void makeDecks(int width0 = 32, int width1 = 32, int height1 = 24) {
        // Deck 0 is always 24 rows high; only deck 1's height can be chosen.
        decks[0] = std::make_unique<Deck>(0, width0, 24, Rgb{255, 0, 0});
        decks[1] = std::make_unique<Deck>(1, width1, height1, Rgb{0, 0, 255});
        g_videoSourceRenderers[0].store(decks[0]->renderer);
        g_videoSourceRenderers[1].store(decks[1]->renderer);
    }

    // One canvas pass: the pre-pass, then the video pass into the pbuffer.
    void frame(int width = 64, int height = 48) {
        beginRenderPass();
        // Advances the mix by 1/60 s. The canvas is the 64 x 64 pbuffer, while the view size is
        // the requested width and height, which the mix texture takes (64 x 48 by default).
        RenderVideoSourcesToTextures(1.0 / 60.0, true, width, height, true);
        for (auto& deck : decks)
            if (deck && deck->renderer->isRunning()) deck->renderer->DecodeAhead();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 64, 64);
        setRenderViewSize(width, height);
        RenderVideoMixPass(width, height, 1.0 / 60.0, 1.0f);
        flushSpriteBatch();
    }
    void frames(int n, int width = 64, int height = 48) {
        for (int i = 0; i < n; ++i) frame(width, height);
    }

    // Reads the mix texture's centre pixel, for 64 x 48 at index (24 x 64 + 32) x 4. Without a mix
    // texture or pixels it returns -1s, so every channel check fails.
    static Rgb mixCentre() {
        MvTexture* mix = mainVideoRenderTexture.load();
        if (!mix) return {-1, -1, -1};
        const std::vector<uint8_t> px = readTexturePixels(mix);
        if (px.empty()) return {-1, -1, -1};
        const size_t i = (size_t(mix->getHeight() / 2) * size_t(mix->getWidth()) + size_t(mix->getWidth() / 2)) * 4;
        return {px[i], px[i + 1], px[i + 2]};
    }
    static void expectNear(Rgb got, Rgb want, const std::string& what, int tolerance = 2) {
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << " channel " << k;
    }
    static int count(LogCapture& log, const std::string& text) { return countLines(log, text); }

    GLTestContext* gl = nullptr;
    std::unique_ptr<Deck> decks[2];
};

}  // namespace

TEST(VideoMixSetters, RefusedDecksAndIndexesAreLoggedAndNotStored) {
    resetVideoMixForTest();
    LogCapture log;
    // A new effect is stored and returns 1; the same effect again returns 0 unless the third
    // argument forces it.
    EXPECT_EQ(SetVideoEffect(0, 4, 0), 1);
    EXPECT_EQ(SetVideoEffect(0, 4, 0), 0) << "the same effect again";
    EXPECT_EQ(SetVideoEffect(0, 4, 1), 1) << "forced";
    struct Case {
        int deck, effect;
        const char* line;
    };
    // Decks other than 0 and 1 and effects outside 0 to 10 are refused with exactly one log line
    // each, and the stored effects stay as they were.
    const Case refused[] = {{2, 1, "deck 2 shows no video"}, {3, 1, "deck 3 shows no video"},
                            {-1, 1, "deck -1 shows no video"}, {0, 11, "no video effect 11"},
                            {1, -1, "no video effect -1"}};
    for (const Case& c : refused) {
        EXPECT_EQ(SetVideoEffect(c.deck, c.effect, 1), 0);
        EXPECT_EQ(countLines(log, c.line), 1) << c.line;
    }
    EXPECT_EQ(videoEffectOf(0), 4);
    EXPECT_EQ(videoEffectOf(1), 0);
    SetVideoTransition(11);
    SetVideoTransition(-1);
    EXPECT_TRUE(log.contains("no video transition 11"));
    EXPECT_TRUE(log.contains("no video transition -1"));
    EXPECT_EQ(videoTransition(), 0);
    // A position above 1 reads back as 1.0, NaN then leaves it at 1.0, and an in-range value is
    // kept exactly.
    SetVideoCrossfader(2.0);
    EXPECT_EQ(videoCrossfader(), 1.0);
    SetVideoCrossfader(std::nan(""));
    EXPECT_EQ(videoCrossfader(), 1.0);
    SetVideoCrossfader(64 / 127.0);
    EXPECT_DOUBLE_EQ(videoCrossfader(), 64 / 127.0);
    SetVideoOverlaysVisible(0);
    EXPECT_FALSE(videoOverlaysVisible());
    // Any nonzero value shows the overlays, not only 1.
    SetVideoOverlaysVisible(5);
    EXPECT_TRUE(videoOverlaysVisible());
    // The buffer starts non-empty, so the out-of-range transition below must clear it to an empty
    // string.
    char name[16] = "x";
    GetVideoEffectName(10, name);
    EXPECT_STREQ(name, "Sepia");
    GetVideoTransitionName(11, name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(GetVideoEffectCount(), 11);
    EXPECT_EQ(GetVideoTransitionCount(), 11);
    resetVideoMixForTest();
}

TEST_F(VideoMixGL, FadeFollowsTheCrossfader) {
    makeDecks();
    const struct {
        double position;
        Rgb colour;
    } cases[] = {{0.0, {255, 0, 0}}, {0.5, {143, 0, 64}}, {1.0, {0, 0, 255}}, {64 / 127.0, {142, 0, 65}}};
    for (const auto& c : cases) {
        SetVideoCrossfader(c.position);
        frames(4);
        expectNear(mixCentre(), c.colour, "crossfader " + std::to_string(c.position), c.position == 64 / 127.0 ? 3 : 2);
    }
    // The mix texture follows the view size of 64 x 48, not the 64 x 64 canvas.
    EXPECT_EQ(mainVideoRenderTexture.load()->getWidth(), 64);
    EXPECT_EQ(mainVideoRenderTexture.load()->getHeight(), 48);
    // The mix is drawn over the canvas too.
    std::vector<uint8_t> canvas(64 * 64 * 4);
    // The canvas is read after the last case, so its centre must hold the 64/127 colour.
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, canvas.data());
    expectNear({canvas[(32 * 64 + 32) * 4], canvas[(32 * 64 + 32) * 4 + 1], canvas[(32 * 64 + 32) * 4 + 2]},
               {142, 0, 65}, "canvas", 3);
}

TEST_F(VideoMixGL, OnlyDeckOneHasVideo) {
    // Deck 0 has no video, so the Fade at 0 shows only transparent black.
    makeDecks(-1, 32);
    SetVideoCrossfader(0.0);
    frames(4);
    expectNear(mixCentre(), {0, 0, 0}, "Fade at 0");
    SetVideoTransition(10);  // "Blur": deck 1 comes in through deck 0's side
    SetVideoCrossfader(1.0);
    frames(2);
    expectNear(mixCentre(), {0, 0, 255}, "Blur at 1");
    // Half of deck 1's 255 blue comes to 128.
    SetVideoCrossfader(0.5);
    frames(2);
    expectNear(mixCentre(), {0, 0, 128}, "Blur at 0.5: deck 1 at alpha 0.5");
}

TEST_F(VideoMixGL, BlurWithoutDeckOneFadesDeckZeroOut) {
    makeDecks(32, -1);
    SetVideoTransition(10);
    SetVideoCrossfader(0.0);
    frames(4);
    expectNear(mixCentre(), {255, 0, 0}, "Blur at 0");
    SetVideoCrossfader(1.0);
    frames(2);
    expectNear(mixCentre(), {0, 0, 0}, "Blur at 1 towards transparent black, not into itself");
    // With both decks, "Blur" at the middle: the blur of a solid red is red.
    for (std::atomic<MvVideoSourceRenderer*>& r : g_videoSourceRenderers) delete r.exchange(nullptr);
    // makeDecks replaces the decks the old renderers point into, so those renderers are deleted
    // first.
    makeDecks();
    SetVideoCrossfader(0.5);
    frames(4);
    // Half red and half blue, 128 each.
    expectNear(mixCentre(), {128, 0, 128}, "Blur at 0.5");
}

TEST_F(VideoMixGL, SettingsReachTheTexturesOnlyWhenTheyChange) {
    makeDecks();
    frames(4);
    LogCapture log;
    const MvVideoMixCounters before = videoMixCounters();
    SetVideoTransition(0);  // selected already
    SetVideoCrossfader(0.5 + 0.0005);
    frames(2);
    MvVideoMixCounters after = videoMixCounters();
    // Neither the transition already selected nor the tiny crossfader move may reach the textures.
    EXPECT_EQ(after.shadersSet, before.shadersSet);
    EXPECT_EQ(after.mixesSet, before.mixesSet) << "a move under 0.001 changes no mix value";
    SetVideoCrossfader(0.6);
    SetVideoTransition(1);
    frames(1);
    after = videoMixCounters();
    EXPECT_EQ(after.shadersSet, before.shadersSet + 2) << "the new transition on both decks";
    EXPECT_GE(after.mixesSet, before.mixesSet + 2);
    EXPECT_EQ(count(log, "transition texture not available"), 0);
    // Cut at 0.6 already shows deck 1 alone.
    expectNear(mixCentre(), {0, 0, 255}, "Cut at 0.6");
    // An effect on a deck: its effect texture only.
    const MvVideoMixCounters beforeEffect = videoMixCounters();
    SetVideoEffect(1, 6, 0);  // "Red" on the blue deck: grey 85 into red
    frames(2);
    EXPECT_EQ(videoMixCounters().shadersSet, beforeEffect.shadersSet + 1);
    expectNear(mixCentre(), {85, 0, 0}, "Red effect on deck 1");
}

TEST_F(VideoMixGL, OnlyWhatChangedIsDrawnAgain) {
    makeDecks();
    SetVideoCrossfader(0.0);
    frames(4);
    expectNear(mixCentre(), {255, 0, 0}, "deck 0");
    // The decks stand still: their pictures were uploaded; later passes draw nothing into
    // the decks' textures or the mix, and the canvas keeps what it shows.
    MvVideoMixCounters before = videoMixCounters();
    // Six more passes with nothing moving must add no mix or effect pass.
    frames(6);
    EXPECT_EQ(videoMixCounters().mixPasses, before.mixPasses);
    EXPECT_EQ(videoMixCounters().effectPasses, before.effectPasses);
    // True means a pass at skin scale 1 would draw nothing new; scale 2 needs another mix texture,
    // so it is false.
    EXPECT_TRUE(VideoMixPassRepeats(1.0f));
    EXPECT_FALSE(VideoMixPassRepeats(2.0f)) << "another skin scale makes another mix texture";
    expectNear(mixCentre(), {255, 0, 0}, "kept");

    struct Step {
        const char* what;
        std::function<void()> change;
        int64_t mixes, effects;  // drawn in four passes after the change
        Rgb colour;
    };
    // The steps run in order and their settings accumulate: with the crossfader at 1 only deck 1
    // shows, effect 3 turns its blue to yellow, the same effect on hidden deck 0 still costs one
    // effect pass and one mix pass, and effect 1 moves, so it draws in all four passes. The
    // tolerance of 40 leaves room for the effects.
    const Step steps[] = {
        {"the crossfader over", [] { SetVideoCrossfader(1.0); }, 1, 0, {0, 0, 255}},
        {"an effect on deck 1", [] { SetVideoEffect(1, 3, 0); }, 1, 1, {255, 255, 0}},
        {"an effect on deck 0, not shown", [] { SetVideoEffect(0, 3, 0); }, 1, 1, {255, 255, 0}},
        {"another transition", [] { SetVideoTransition(1); }, 1, 0, {255, 255, 0}},
        {"a moving effect", [] { SetVideoEffect(1, 1, 0); }, 4, 4, {0, 0, 255}},
        {"the moving effect gone", [] { SetVideoEffect(1, 0, 0); }, 1, 1, {0, 0, 255}},
        {"nothing", [] {}, 0, 0, {0, 0, 255}},
    };
    for (const Step& step : steps) {
        step.change();
        before = videoMixCounters();
        // A pass is reported as a repeat exactly when the step expects no mix pass.
        EXPECT_EQ(VideoMixPassRepeats(1.0f), step.mixes == 0) << step.what;
        frames(4);
        EXPECT_EQ(videoMixCounters().mixPasses - before.mixPasses, step.mixes) << step.what;
        EXPECT_EQ(videoMixCounters().effectPasses - before.effectPasses, step.effects) << step.what;
        expectNear(mixCentre(), step.colour, step.what, 40);
    }

    // While the recorder records, every pass draws the mix (it takes every second one).
    Recorder recorder;
    // With take false the recorder refuses every buffer, and the mix frees them.
    recorder.take = false;
    setVideoMixRecorder(&recorder);
    before = videoMixCounters();
    frames(4);
    // Recording forces a mix pass on all four passes, but the unchanged decks need no effect pass.
    EXPECT_EQ(videoMixCounters().mixPasses - before.mixPasses, 4);
    EXPECT_EQ(videoMixCounters().effectPasses, before.effectPasses);
    setVideoMixRecorder(nullptr);
}

TEST_F(VideoMixGL, TransitionChosenWithoutDeckTexturesIsLoggedAndAppliedLater) {
    // Deck 0 has no video and so no textures. Choosing a transition logs once for deck 0 and never
    // for deck 1, and the transition still reaches deck 1 later.
    makeDecks(-1, 32);
    frames(3);
    LogCapture log;
    SetVideoTransition(1);
    frames(1);
    EXPECT_EQ(count(log, "error: transition texture not available for deck 0"), 1);
    EXPECT_EQ(count(log, "for deck 1"), 0);
    SetVideoCrossfader(0.6);
    frames(1);
    expectNear(mixCentre(), {0, 0, 255}, "Cut at 0.6 with deck 1 alone");
}

TEST_F(VideoMixGL, EffectChosenBeforeAnyVideoAppliesWithTheFirstPicture) {
    // The effect is chosen before any deck exists; deck 0's effect texture appears only once
    // passes have run.
    SetVideoEffect(0, 3, 0);  // "Invert"
    SetVideoCrossfader(0.0);
    makeDecks();
    EXPECT_EQ(decks[0]->renderer->getEffectTexture(), nullptr);
    frames(4);
    ASSERT_NE(decks[0]->renderer->getEffectTexture(), nullptr);
    // Inverting red 255, 0, 0 gives 0, 255, 255.
    expectNear(mixCentre(), {0, 255, 255}, "inverted red");
}

TEST_F(VideoMixGL, ResizeRemakesTheMixTextureAndAnEmptyCanvasLogsOnce) {
    makeDecks();
    frames(3);
    // Two passes at the same size must keep the mix texture; a new size of 40 x 30 makes exactly
    // one more.
    const int64_t made = videoMixCounters().mixTexturesMade;
    frames(2);
    EXPECT_EQ(videoMixCounters().mixTexturesMade, made) << "kept while the size stays";
    frames(2, 40, 30);
    EXPECT_EQ(videoMixCounters().mixTexturesMade, made + 1);
    ASSERT_NE(mainVideoRenderTexture.load(), nullptr);
    EXPECT_EQ(mainVideoRenderTexture.load()->getWidth(), 40);
    EXPECT_EQ(mainVideoRenderTexture.load()->getHeight(), 30);
    LogCapture log;
    const int64_t passes = videoMixCounters().mixPasses;
    // A 0 x 0 canvas logs "empty" once over five passes and runs no mix pass or mix texture setup.
    // After one pass at a real size it logs once more.
    frames(5, 0, 0);
    EXPECT_EQ(count(log, "the video canvas is empty"), 1);
    EXPECT_EQ(count(log, "can not init mainVideoRenderTexture"), 0);
    EXPECT_EQ(videoMixCounters().mixPasses, passes);
    frames(1, 40, 30);
    frames(2, 0, 0);
    EXPECT_EQ(count(log, "the video canvas is empty"), 2) << "once more after a size came back";
}

TEST_F(VideoMixGL, RecorderGetsEveryOtherPassAndRefusedBuffersAreFreed) {
    makeDecks();
    SetVideoCrossfader(0.0);
    // At 128 x 128 the canvas is above the 100 x 100 limit, so the capture runs.
    frames(3, 128, 128);
    Recorder recorder;
    setVideoMixRecorder(&recorder);
    // Five recorded passes make offers on passes 1, 3 and 5.
    frames(5, 128, 128);
    EXPECT_EQ(recorder.offered, 3) << "the first recorded pass, then every second";
    ASSERT_EQ(recorder.taken.size(), 3u);
    const std::vector<uint8_t>& picture = recorder.taken.back();
    ASSERT_EQ(picture.size(), 128u * 128u * 4u);
    // The centre of a 128-wide picture, row 64 and column 64. With the crossfader at 0 it holds
    // deck 0: red 255, blue 0.
    EXPECT_EQ(picture[(64 * 128 + 64) * 4], 255);
    EXPECT_EQ(picture[(64 * 128 + 64) * 4 + 2], 0);
    // Refused: the buffers are freed (LeakSanitizer watches).
    recorder.take = false;
    const int64_t refused = videoMixCounters().framesRefused;
    frames(4, 128, 128);
    // Four passes make two offers, and both are refused.
    EXPECT_EQ(videoMixCounters().framesRefused, refused + 2);
    // Under 100 x 100 nothing is allocated or offered.
    const int offered = recorder.offered;
    frames(4, 64, 64);
    EXPECT_EQ(recorder.offered, offered);
    // Not recording: not counted.
    recorder.recording = false;
    // While not recording nothing is offered, even at 128 x 128.
    frames(3, 128, 128);
    EXPECT_EQ(recorder.offered, offered);
    setVideoMixRecorder(nullptr);
}

TEST_F(VideoMixGL, RunningTimeWrapsBelowHundredPi) {
    // Two video passes of 200 s add up to 400, which is over 100 pi, so the total wraps to 400 -
    // 314.159... = 85.84.... A call whose second argument is false adds nothing.
    RenderVideoSourcesToTextures(200.0, true, 64, 48, true);
    RenderVideoSourcesToTextures(200.0, true, 64, 48, true);
    EXPECT_NEAR(videoMixTotalTime(), 400.0 - 314.1592653589793, 1e-9);
    RenderVideoSourcesToTextures(5.0, false, 64, 48, true);
    EXPECT_NEAR(videoMixTotalTime(), 400.0 - 314.1592653589793, 1e-9) << "not a video pass";
}

TEST_F(VideoMixGL, UploadFailureThenTheSkinDrawsTheTextures) {
    // A picture wider than any texture may be: the renderer's uploads fail and it deletes
    // its textures; the mix and a skin-like draw of what is left must not touch them.
    makeDecks(32, 20000, 2);
    SetVideoTransition(10);
    frames(4);
    // Two passes at 48 x 32 leave a 48 x 32 mix, which the skin-like draw below stretches over the
    // 64 x 64 target.
    frames(2, 48, 32);
    std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
    ASSERT_EQ(target->initDrawToTexture(64, 64, kPixelFormat32), 1);
    target->drawToTexture(true);
    setRenderViewSize(64, 64);
    if (MvTexture* mix = mainVideoRenderTexture.load()) mix->drawRegionStretched(0, 0, 48, 32, 0, 0, 64, 64, 1, 0, false);
    // The deck textures are drawn after the mix, so the 8 x 8 corner shows deck 0's red while the
    // centre and far corner show the mix. Deck 1's null texture is skipped.
    for (auto& r : g_videoSourceRenderers)
        if (MvTexture* deck = r.load()->getDeckTexture()) deck->drawRegionStretched(0, 0, 8, 8, 0, 0, 8, 8, 1, 0, false);
    target->drawToTexture(false);
    flushSpriteBatch();
    const std::vector<uint8_t> px = readTexturePixels(target.get());
    ASSERT_EQ(px.size(), 64u * 64u * 4u);
    auto at = [&](int x, int y) {
        const size_t i = (size_t(y) * 64 + size_t(x)) * 4;
        return Rgb{px[i], px[i + 1], px[i + 2]};
    };
    // Deck 1's textures are gone; the mix holds deck 0's picture alone (nothing of deck
    // 1's blue), and the skin's draw shows the mix and deck 0's texture.
    EXPECT_EQ(decks[1]->renderer->getDeckTexture(), nullptr);
    EXPECT_EQ(decks[1]->renderer->getEffectTexture(), nullptr);
    ASSERT_NE(decks[0]->renderer->getDeckTexture(), nullptr);
    const Rgb mix = mixCentre();
    // The mix holds only red, and enough of it to show deck 0 is there.
    EXPECT_GT(mix[0], 32);
    EXPECT_EQ(mix[1], 0);
    EXPECT_EQ(mix[2], 0);
    expectNear(at(32, 32), mix, "the mix drawn by the skin");
    expectNear(at(60, 60), mix, "the mix drawn by the skin");
    expectNear(at(2, 2), {255, 0, 0}, "deck 0's texture drawn by the skin");
}

TEST_F(VideoMixGL, SettersOnAnotherThreadWhilePassesRun) {
    makeDecks();
    std::atomic<bool> stop{false};
    // The setter thread cycles through every effect on both decks, every transition and crossfader
    // steps from 0 to 1 while this thread runs forty passes. Nothing is checked during the race
    // itself.
    std::thread setter([&] {
        int i = 0;
        while (!stop.load()) {
            SetVideoEffect(i % 2, i % 11, 0);
            SetVideoTransition(i % 11);
            SetVideoCrossfader((i % 128) / 127.0);
            SetVideoOverlaysVisible(i % 2);
            ++i;
        }
    });
    frames(40);
    stop = true;
    setter.join();
    // With no effects, transition 0 and the crossfader at 1, three passes must settle on deck 1's
    // pure blue.
    SetVideoTransition(0);
    SetVideoEffect(0, 0, 0);
    SetVideoEffect(1, 0, 0);
    SetVideoCrossfader(1.0);
    frames(3);
    expectNear(mixCentre(), {0, 0, 255}, "settled");
}
