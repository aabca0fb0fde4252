// Preparing one singer line of the next-singer banner (48-pixel Arial) as the producer
// does: it may run on the render thread inside the tick, so it is measured against a
// 60 Hz frame. frame_share_p50 = median time / (1/60 s), target at most 0.25.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gui/MvOverlayGraphics.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoOverlay.h"

static void BM_OverlayTextPrepare(benchmark::State& state) {
    setRenderEngine(kRenderEngineGL33, nullptr, nullptr);  // red-first pixels, no context needed
    static MvOverlayItem item;
    item.type = kOverlayText;
    std::snprintf(item.fontName, sizeof item.fontName, "Arial");
    item.fontSize = 48;
    item.fontStyle = -1;
    const char* lines[] = {"1. Anna Example: Some Artist - Some Title", "2. Ben Sample: Another Ar... - Title Of Th...",
                           "3. Cleo: Artist Name - Song"};
    std::vector<double> times;
    int n = 0;
    for (auto _ : state) {
        std::snprintf(item.text, sizeof item.text, "%s", lines[n++ % 3]);
        const auto t0 = std::chrono::steady_clock::now();
        const int ok = loadOverlayItemGraphics(&item, 0, 0);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(ok);
    }
    std::sort(times.begin(), times.end());
    const double p50 = times.empty() ? 0 : times[times.size() / 2];
    const double p99 = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    state.counters["frame_share_p50"] = p50 * 60.0;
    state.counters["frame_share_p99"] = p99 * 60.0;
    state.counters["pixels"] = double(item.pixelWidth) * double(item.pixelHeight);
    MvOverlayItem* p = &item;
    releaseOverlayItemGraphics(&p, 1, 1, 0);
    releaseOverlayTextCanvas();
    setRenderEngine(kRenderEngineNone, nullptr, nullptr);
}
BENCHMARK(BM_OverlayTextPrepare)->Unit(benchmark::kMillisecond)->MinTime(1.0);
