// The video mix's frame: one pre-pass and one video pass at 1280 x 720 with two playing
// 1280 x 720 decks, deck 0 through "ZoomBlur", deck 1 through "Water", mixed by a
// transition (BM_VideoMixFrame/<transition>; 10 is "Blur"), each pass ended by glFinish.
//
// In the same run the same shader draws are made straight through textures of the
// benchmark's own (the same uploads, effect draws, mix draws and the draw over the
// surface); overhead_ratio is the mix's p50 over that p50: what the mix's own work
// (renderers, settings, texture checks) costs on top of the drawing.
// frame_share_p99 is the mix's p99 against a 60 Hz frame; draws_per_frame counts the
// draw calls of one mix frame.
#include <GL/glew.h>

#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoRecorder.h"
#include "opengl_directx/MvVideoShaders.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "audio/CAudioSignalSource.h"
#include "support/GLTestContext.h"
#include "ShadeVideoSource.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The context, both decks, every texture and both paths use this one size, so the mix times and
// the straight times compare like for like.
constexpr int kWidth = 1280, kHeight = 720;
// These effect numbers go both to SetVideoEffect and to videoEffectSource, so the mix and the
// straight draws run the same effect shaders.
constexpr int kZoomBlur = 2, kWater = 1;

// The context is opened once per process at the mix size. If opening fails, the null result is
// kept, and every later call skips the benchmark without trying again.
GLTestContext* benchContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open(kWidth, kHeight)) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

// Stands in as each deck's player. It renders no sound and reports a one-hour length at 44100 per
// second. The position is written by the loop before each DecodeAhead.
class BenchPlayer : public CAudioSignalSource {
public:
    void Render(float*, int) override {}
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return position; }
    int GetLength() override { return 3600 * 44100; }
    void PrepareRender(int) override {}
    int position = 0;
};

// Takes the nearest rank on a sorted copy. With 40 samples, p = 0.5 gives index int(19.5 + 0.5) =
// 20, and p = 0.99 gives int(38.61 + 0.5) = 39, the slowest sample. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// range(0) picks the transition, from 0 to 10. Each iteration times one mix frame and then, in the
// same iteration, the straight frame that copies it.
void BM_VideoMixFrame(benchmark::State& state) {
    GLTestContext* gl = benchContext();
    if (!gl) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const int transition = int(state.range(0));
    // Clears mix state before this run's renderers and settings are installed, so the settings of
    // an earlier transition's run do not carry over.
    resetVideoMixForTest();
    // Both request words start with kRequestOpened set.
    ShadeVideoSource sources[2] = {{kWidth, kHeight, MvVideoFrameSource::kRequestOpened},
                                   {kWidth, kHeight, MvVideoFrameSource::kRequestOpened}};
    BenchPlayer players[2];
    for (int deck = 0; deck < 2; ++deck) {
        auto* renderer = new MvVideoSourceRenderer(deck, &sources[deck], &players[deck], &OnVideoSourceNewTexture);
        // The renderer is created with startWorker off, and this thread calls DecodeAhead itself,
        // outside the timed region.
        renderer->startWorker = false;
        g_videoSourceRenderers[deck].store(renderer);
    }
    SetVideoEffect(0, kZoomBlur, 0);
    SetVideoEffect(1, kWater, 0);
    SetVideoTransition(transition);
    SetVideoCrossfader(0.5);

    // The straight draws: effect textures, deck targets, a mix target, the same shaders.
    std::vector<uint8_t> picture(size_t(kWidth) * size_t(kHeight) * 4, 90);
    // These textures belong to the benchmark alone. The mix never sees them; they only repeat its
    // uploads and draws.
    std::unique_ptr<MvTexture> effect[2], deckTarget[2], mixTarget(createTexture(1, 1.0f));
    mixTarget->initDrawToTexture(kWidth, kHeight, kPixelFormat32);
    const int effects[2] = {kZoomBlur, kWater};
    for (int deck = 0; deck < 2; ++deck) {
        effect[deck].reset(createTexture(1, 1.0f));
        effect[deck]->initWithOrRefreshData(picture.data(), kWidth, kHeight, kPixelFormat32, false);
        effect[deck]->setShader(videoEffectSource(effects[deck]), "effect");
        effect[deck]->setMix(1.0f);
        deckTarget[deck].reset(createTexture(1, 1.0f));
        deckTarget[deck]->initDrawToTexture(kWidth, kHeight, kPixelFormat32);
        // Each deck target carries the transition shader, deck 0 with entry "mix_a" and deck 1
        // with "mix_b", both at mix 0.5 to match the crossfader.
        deckTarget[deck]->setShader(videoTransitionSource(transition), deck == 0 ? "mix_a" : "mix_b");
        deckTarget[deck]->setMix(0.5f);
    }

    double position = 0.0;
    int64_t uploads[2] = {0, 0};
    // Renders the deck textures, then draws the mix into the default framebuffer. The sprite batch
    // is flushed before glFinish so that queued draws are inside the measured time.
    const auto mixFrame = [&] {
        beginRenderPass();
        RenderVideoSourcesToTextures(1.0 / 60.0, true, kWidth, kHeight, true);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        setRenderViewSize(kWidth, kHeight);
        RenderVideoMixPass(kWidth, kHeight, 1.0 / 60.0, 1.0f);
        flushSpriteBatch();
        glFinish();
    };
    // uploadsNow holds how many uploads each deck's renderer made during the mix frame. Only those
    // decks get a texture refresh here, so both paths upload the same amount.
    const auto straightFrame = [&](const int64_t uploadsNow[2]) {
        beginRenderPass();
        for (int deck = 0; deck < 2; ++deck)
            if (uploadsNow[deck]) {
                // Changes one byte before each refresh, so every upload carries data that differs
                // from the previous one.
                picture[0] = uint8_t(picture[0] + 1);
                effect[deck]->initWithOrRefreshData(picture.data(), kWidth, kHeight, kPixelFormat32, false);
            }
        for (int deck = 0; deck < 2; ++deck) {
            deckTarget[deck]->drawToTexture(true);
            effect[deck]->setTimes(1.0f / 60.0f, float(position));
            effect[deck]->draw(0, 0, 1, 1, 0, 1, true, true);
            deckTarget[deck]->drawToTexture(false);
        }
        mixTarget->drawToTexture(true);
        // Deck 0 is drawn over the mix target with deck 1 bound as its mask, and the mask is
        // cleared straight after so later draws do not sample it.
        deckTarget[0]->setMaskTexture(deckTarget[1].get(), false);
        deckTarget[0]->draw(0, 0, 1, 1, 0, 1, false, true);
        deckTarget[0]->setMaskTexture(nullptr, false);
        // For transition 10 only the deck 0 draw is made. Every other transition also draws deck 1
        // with deck 0 as its mask, with the second flag set.
        if (transition != 10) {
            deckTarget[1]->setMaskTexture(deckTarget[0].get(), true);
            deckTarget[1]->draw(0, 0, 1, 1, 0, 1, false, true);
            deckTarget[1]->setMaskTexture(nullptr, true);
        }
        mixTarget->drawToTexture(false);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        setRenderViewSize(kWidth, kHeight);
        mixTarget->draw(0, 0, 1, 1, 0, 1, true, true);
        flushSpriteBatch();
        glFinish();
    };
    // Warm-up: decks started, textures made, shaders compiled.
    for (int i = 0; i < 4; ++i) {
        // Warm-up: decodes ahead on both decks, then makes both frames four times, so texture
        // creation and shader compiles fall outside the samples.
        for (int deck = 0; deck < 2; ++deck) g_videoSourceRenderers[deck].load()->DecodeAhead();
        mixFrame();
        // Both flags are non-zero, so each warm-up straight frame refreshes both effect textures.
        const int64_t none[2] = {1, 1};
        straightFrame(none);
    }

    std::vector<double> mixTimes, straightTimes;
    int64_t draws = 0;
    for (auto _ : state) {
        // The decks play on by a 60 Hz frame; decoding runs outside the measured time.
        state.PauseTiming();
        // Advances by one 60 Hz frame. After three iterations the position is 0.05 s, which
        // becomes player position 2205.
        position += 1.0 / 60.0;
        int64_t before[2];
        for (int deck = 0; deck < 2; ++deck) {
            MvVideoSourceRenderer* renderer = g_videoSourceRenderers[deck].load();
            players[deck].position = int(position * 44100);
            renderer->DecodeAhead();
            // Stores the upload count before the mix frame, so the difference afterwards is
            // exactly what the mix uploaded.
            before[deck] = renderer->uploads.load();
        }
        state.ResumeTiming();
        const MvDrawCounters drawsBefore = drawCounters();
        const auto t0 = Clock::now();
        mixFrame();
        const auto t1 = Clock::now();
        // Only the mix frame's draw calls are counted; the straight frame's calls are left out of
        // draws_per_frame.
        draws += drawCounters().drawCalls - drawsBefore.drawCalls;
        for (int deck = 0; deck < 2; ++deck) uploads[deck] = g_videoSourceRenderers[deck].load()->uploads.load() - before[deck];
        straightFrame(uploads);
        const auto t2 = Clock::now();
        mixTimes.push_back(seconds(t1 - t0));
        straightTimes.push_back(seconds(t2 - t1));
    }
    // Percentiles come from the timings taken with this code's own clock, not from the benchmark's
    // iteration time, which also covers the straight frame.
    const double mixP50 = percentile(mixTimes, 0.5), straightP50 = percentile(straightTimes, 0.5);
    if (straightP50 > 0) state.counters["overhead_ratio"] = mixP50 / straightP50;
    state.counters["mix_p50_ms"] = mixP50 * 1000.0;
    state.counters["straight_p50_ms"] = straightP50 * 1000.0;
    // A value above 1 means the slowest 1% of mix frames took longer than 16.7 ms.
    state.counters["frame_share_p99"] = percentile(mixTimes, 0.99) / (1.0 / 60.0);
    if (!mixTimes.empty()) state.counters["draws_per_frame"] = double(draws) / double(mixTimes.size());

    // Each slot is set to null before its renderer is deleted, so the mix holds no pointer to a
    // freed renderer.
    for (std::atomic<MvVideoSourceRenderer*>& r : g_videoSourceRenderers) delete r.exchange(nullptr);
    for (auto& t : effect) t.reset();
    for (auto& t : deckTarget) t.reset();
    mixTarget.reset();
    resetVideoMixForTest();
    // Runs after the textures are reset, so GL objects whose deletion was deferred by those resets
    // are freed before the next run.
    deleteDeferredGLObjects();
}

// BM_VideoMixCapture: the frame above with plain decks (no effect, "Fade"), two passes
// at a time: with the video recorder recording (one of the two copies the mix to it,
// 1280 x 720 x 4 bytes read back and queued; the recorder's muxer encodes on its own
// thread) against the same two passes with no recorder. capture_ratio is the p50 of the
// two with over the p50 of the two without.
void BM_VideoMixCapture(benchmark::State& state) {
    GLTestContext* gl = benchContext();
    if (!gl) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    // mkdtemp replaces the trailing XXXXXX in place. The capture file is written inside this
    // folder, and the folder is removed at the end.
    char folder[] = "/tmp/qova-capture-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    resetVideoMixForTest();
    ShadeVideoSource sources[2] = {{kWidth, kHeight, MvVideoFrameSource::kRequestOpened},
                                   {kWidth, kHeight, MvVideoFrameSource::kRequestOpened}};
    BenchPlayer players[2];
    for (int deck = 0; deck < 2; ++deck) {
        auto* renderer = new MvVideoSourceRenderer(deck, &sources[deck], &players[deck], &OnVideoSourceNewTexture);
        renderer->startWorker = false;
        g_videoSourceRenderers[deck].store(renderer);
    }
    // Effect 0 on both decks and transition 0 give the plain decks of this case.
    SetVideoEffect(0, 0, 0);
    SetVideoEffect(1, 0, 0);
    SetVideoTransition(0);
    SetVideoCrossfader(0.5);
    auto recorder = std::make_unique<MvVideoRecorder>();
    recorder->configure(kWidth, kHeight, 30.0, 44100, 4000000, 192000, true);
    // If the recording cannot start, the case is skipped.
    if (!recorder->start(MvString((std::string(folder) + "/capture.mpg").c_str()))) {
        state.SkipWithError("the recording did not start");
        return;
    }
    const auto mixFrame = [&] {
        beginRenderPass();
        RenderVideoSourcesToTextures(1.0 / 60.0, true, kWidth, kHeight, true);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        setRenderViewSize(kWidth, kHeight);
        RenderVideoMixPass(kWidth, kHeight, 1.0 / 60.0, 1.0f);
        flushSpriteBatch();
        glFinish();
    };
    double position = 0.0;
    // Moves both decks on by one 60 Hz frame and decodes ahead. Calling this before each pair
    // keeps the two pairs of an iteration on different pictures.
    const auto playOn = [&] {
        position += 1.0 / 60.0;
        for (int deck = 0; deck < 2; ++deck) {
            players[deck].position = int(position * 44100);
            g_videoSourceRenderers[deck].load()->DecodeAhead();
        }
    };
    // Four warm-up frames with no recorder attached, so the first timed pairs do not pay for
    // texture creation.
    for (int i = 0; i < 4; ++i) {
        playOn();
        mixFrame();
    }
    // Baseline, so frames_captured counts only the timed pairs with the recorder attached.
    const int64_t capturedBefore = videoMixCounters().framesCaptured;
    std::vector<double> plainTimes, captureTimes;
    for (auto _ : state) {
        state.PauseTiming();
        playOn();
        state.ResumeTiming();
        // The recorder is detached before the plain pair, which stays without a recorder while it
        // runs.
        setVideoMixRecorder(nullptr);
        const auto t0 = Clock::now();
        mixFrame();
        mixFrame();
        const auto t1 = Clock::now();
        // The deck advance and the recorder attach are paused, and t2 is read after resuming, so
        // only the two mix frames fall inside either measurement.
        state.PauseTiming();
        playOn();
        setVideoMixRecorder(recorder.get());
        state.ResumeTiming();
        const auto t2 = Clock::now();
        mixFrame();
        mixFrame();
        const auto t3 = Clock::now();
        plainTimes.push_back(seconds(t1 - t0));
        captureTimes.push_back(seconds(t3 - t2));
    }
    setVideoMixRecorder(nullptr);
    const double plainP50 = percentile(plainTimes, 0.5), captureP50 = percentile(captureTimes, 0.5);
    if (plainP50 > 0) state.counters["capture_ratio"] = captureP50 / plainP50;
    // Each sample spans two frames, so halving gives milliseconds per frame.
    state.counters["plain_p50_ms"] = plainP50 * 1000.0 / 2.0;
    state.counters["capture_p50_ms"] = captureP50 * 1000.0 / 2.0;
    state.counters["frames_captured"] = double(videoMixCounters().framesCaptured - capturedBefore);
    recorder->stop();
    // The finisher writes what is still queued.
    while (recorder->isFinishing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["frames_taken"] = double(recorder->getFramesTaken());
    recorder.reset();

    for (std::atomic<MvVideoSourceRenderer*>& r : g_videoSourceRenderers) delete r.exchange(nullptr);
    resetVideoMixForTest();
    deleteDeferredGLObjects();
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing.
    std::filesystem::remove_all(folder, ec);
}

}  // namespace

// Fixed iteration counts: 100 pairs of pairs for the capture case. For the mix, DenseRange makes
// 11 runs, transitions 0 to 10, of 40 frames each.
BENCHMARK(BM_VideoMixCapture)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_VideoMixFrame)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(40);
