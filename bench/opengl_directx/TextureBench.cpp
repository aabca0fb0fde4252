// Skin frame through the texture engine: sprite draws from an atlas and canvas uploads
// into a 1280 x 720 render target, on whatever OpenGL the display offers (llvmpipe
// under Xvfb).
#include "bench/support/PassMeter.h"
#include "support/GLTestContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

GLTestContext* benchContext() {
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

std::vector<uint8_t> pattern(int w, int h, int seed) {
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(i * 7 + size_t(seed));
        px[i + 1] = uint8_t(i / 4 + size_t(seed) * 3);
        px[i + 2] = uint8_t(seed);
        px[i + 3] = uint8_t(128 + (i & 127));
    }
    return px;
}

// 2000 sprite region draws of 32 x 32 and 200 refreshed and drawn 256 x 32 canvases
// per frame, then glFinish: the time of one skin frame (budget: a quarter of a 60 Hz
// frame of process CPU). The canvases are node canvases: rectangles of the shared atlas
// pages, so that the frame draws in a run or two.
void BM_TextureSkinFrame(benchmark::State& state) {
    if (!benchContext()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
    target->initDrawToTexture(1280, 720, kPixelFormat32);
    std::unique_ptr<MvTexture> atlas(createTexture(0, 1.0f));
    auto atlasPixels = pattern(1024, 1024, 1);
    atlas->initWithOrRefreshData(atlasPixels.data(), 1024, 1024, kPixelFormat32, false);
    std::vector<std::unique_ptr<MvTexture>> canvases;
    std::vector<std::vector<uint8_t>> canvasPixels;
    for (int i = 0; i < 200; ++i) {
        canvases.emplace_back(createCanvasTexture(1.0f));
        canvasPixels.push_back(pattern(256, 32, i));
        canvases.back()->initWithOrRefreshData(canvasPixels.back().data(), 256, 32, kPixelFormat32, false);
    }
    int frame = 0;
    resetPassTotals();
    for (auto _ : state) {
        skinpass::PassMeter meter;
        meter.begin();
        beginRenderPass();
        deleteDeferredGLObjects();
        target->drawToTexture(true);
        setRenderViewSize(1280, 720);
        for (int i = 0; i < 2000; ++i) {
            float sx = float((i * 32) % 1024), sy = float(((i / 32) * 32) % 1024);
            float dx = float((i * 37 + frame) % 1248), dy = float((i * 13) % 688);
            atlas->drawRegion(sx, sy, 32, 32, dx, dy, kBlendAlpha, 1, 1, 0, 1, true);
        }
        for (int i = 0; i < 200; ++i) {
            canvasPixels[size_t(i)][0] = uint8_t(frame);
            canvases[size_t(i)]->initWithOrRefreshData(canvasPixels[size_t(i)].data(), 256, 32, kPixelFormat32, false);
            canvases[size_t(i)]->drawRegionStretched(0, 0, 256, 32, float((i % 5) * 256), float((i / 5) * 18), -1, -1,
                                                     kBlendPremultiplied, 1, false);
        }
        target->drawToTexture(false);
        glFinish();
        meter.end();
        ++frame;
    }
    reportPassCounters(state, 0.25);
    state.counters["atlas_pages"] = double(atlasStats().pages);
    state.counters["ms_per_frame"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_8ms_ratio"] = benchmark::Counter(double(state.iterations()) * 8e-3,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextureSkinFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// CPU cost of one region draw call (the GPU side is drained outside the timing).
void BM_TextureRegionDraw(benchmark::State& state) {
    if (!benchContext()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
    target->initDrawToTexture(256, 256, kPixelFormat32);
    std::unique_ptr<MvTexture> sprite(createTexture(0, 1.0f));
    auto px = pattern(64, 64, 3);
    sprite->initWithOrRefreshData(px.data(), 64, 64, kPixelFormat32, false);
    target->drawToTexture(true);
    setRenderViewSize(256, 256);
    int n = 0;
    for (auto _ : state) {
        sprite->drawRegion(0, 0, 8, 8, float(n % 248), float((n / 248) % 248), kBlendAlpha, 1, 1, 0, 1, true);
        if (++n % 2048 == 0) {
            flushSpriteBatch();  // the draw's share of issuing its run
            state.PauseTiming();
            glFinish();
            state.ResumeTiming();
        }
    }
    target->drawToTexture(false);
    glFinish();
}
BENCHMARK(BM_TextureRegionDraw)->Unit(benchmark::kNanosecond);

}  // namespace
