// The overlay step of the video pass: the swap plus five items (a 160 x 90 background
// over the whole mix, a heading and three lines of text) drawn into a 1280 x 720 mix
// texture, against the same five texture draws made directly, in the same run and
// interleaved. overhead_ratio = p50 of the overlay step / p50 of the direct draws (target
// at most 1.25); frame_share_p50 = the overlay step's p50 against a 60 Hz frame.
#include "bench/support/PassMeter.h"
#include "opengl_directx/MvVideoOverlay.h"
#include "support/GLTestContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// An item holding one frame of the given size (text-like coverage when alpha).
void prepare(MvOverlayItem& item, int w, int h, bool alpha, double left, double top, double size) {
    item.type = alpha ? kOverlayText : kOverlayPicture;
    item.left = left;
    item.top = top;
    item.width = size;
    item.height = size;
    item.keepAspect = 1;
    item.heightIsReference = 1;
    item.pixelWidth = w;
    item.pixelHeight = h;
    item.is32Bit = alpha ? 1 : 0;
    item.frameCount = 1;
    item.bufferCount = 1;
    item.buffers = new uint8_t*[2]();
    item.buffers[0] = new uint8_t[size_t(w) * size_t(h) * 4]();
    if (alpha)
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            uint8_t* p = item.buffers[0] + 4 * i;
            p[0] = 153;
            p[1] = 153;
            p[2] = 255;
            p[3] = uint8_t((i * 37) % 7 == 0 ? 255 : 0);
        }
}

double p50(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_OverlayDraw(benchmark::State& state) {
    GLTestContext* gl = benchContext();
    if (!gl) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
    target->initDrawToTexture(1280, 720, kPixelFormat32);

    static MvOverlayItem items[5];
    prepare(items[0], 160, 90, false, 0.0, 0.0, 2.0);
    prepare(items[1], 520, 84, true, 0.5, 0.8, 0.15);
    prepare(items[2], 700, 57, true, 0.5, 0.6, 0.085);
    prepare(items[3], 650, 57, true, 0.5, 0.425, 0.085);
    prepare(items[4], 690, 57, true, 0.5, 0.25, 0.085);
    SetVideoOverlayItems(items, 5, 1);

    // The same pictures as plain textures, drawn with the same geometry.
    struct Direct {
        std::unique_ptr<MvTexture> texture;
        float x, y, sx, sy;
    };
    std::vector<Direct> direct;
    for (MvOverlayItem& item : items) {
        Direct d;
        d.texture.reset(createTexture(0, 1.0f));
        d.texture->initWithOrRefreshData(item.buffers[0], item.pixelWidth, item.pixelHeight,
                                         item.is32Bit ? kPixelFormat32 : kPixelFormat24, false);
        d.x = float((item.left - 0.5) * 4.0);
        d.y = float((item.top - 0.5) * 3.0);
        d.sy = float(item.height);
        d.sx = float(item.height * (double(item.pixelWidth) / item.pixelHeight) / (1280.0 / 720.0));
        direct.push_back(std::move(d));
    }

    auto overlayPass = [&] {
        target->drawToTexture(true);
        int count = 0;
        MvOverlayItem* list = SwapVideoOverlayItems(&count);
        DrawVideoOverlayItems(list, count, 1280, 720, 1.0 / 60.0, &gl->device, &gl->context);
        target->drawToTexture(false);
        glFinish();
    };
    auto directPass = [&] {
        target->drawToTexture(true);
        for (Direct& d : direct) d.texture->draw(d.x, d.y, d.sx, d.sy, 0, 1, false, false);
        target->drawToTexture(false);
        glFinish();
    };
    overlayPass();  // the frame textures are made by the first draw
    directPass();

    using Clock = std::chrono::steady_clock;
    std::vector<double> overlayTimes, directTimes;
    const MvDrawCounters before = drawCounters();
    int64_t overlayPasses = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        overlayPass();
        auto t1 = Clock::now();
        directPass();
        auto t2 = Clock::now();
        overlayTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        directTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        ++overlayPasses;
    }
    const MvDrawCounters after = drawCounters();
    const double overlay = p50(overlayTimes), plain = p50(directTimes);
    state.counters["overhead_ratio"] = plain > 0 ? overlay / plain : 0;
    state.counters["frame_share_p50"] = overlay / skinpass::kFrameSeconds;
    state.counters["overlay_p50_us"] = overlay * 1e6;
    state.counters["direct_p50_us"] = plain * 1e6;
    // Both passes together: the draw calls per pair of passes (one run each when the
    // five items share nothing but the blend: at most 5 + 5).
    state.counters["draw_calls_per_pair"] =
        overlayPasses ? double(after.drawCalls - before.drawCalls) / double(overlayPasses) : 0;

    releaseVideoOverlayLists();
    direct.clear();
    target.reset();
    deleteDeferredGLObjects();
}
BENCHMARK(BM_OverlayDraw)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
