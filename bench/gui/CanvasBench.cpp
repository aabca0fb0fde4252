// Label redraws as the skin pass does them: 50 labels of 120 x 20 units, each
// cleared, filled, given one line of text and handed over as pixels. The frame
// budget at 60 frames per second is 16.7 ms; the target for the 50 labels is 2 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/MvBitmapCanvas.h"
#include "opengl_directx/MvTexture.h"

static void BM_CanvasLabels(benchmark::State& state) {
    const float scale = float(state.range(0));
    startCanvasGraphicsWithDpi(96, 96);
    setRenderEngine(kRenderEngineGL33, nullptr, nullptr);  // red-first pixels, no context needed
    std::vector<std::unique_ptr<MvBitmapCanvas>> labels;
    std::vector<MvString> texts;
    for (int i = 0; i < 50; ++i) {
        labels.push_back(std::make_unique<MvBitmapCanvas>(120, 20, scale));
        texts.emplace_back(("Track " + std::to_string(i) + " - 128.00 BPM").c_str());
    }
    const MvString font("DejaVu Sans");
    size_t checksum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            MvBitmapCanvas& c = *labels[size_t(i)];
            c.clear();
            c.setFillColor(0.1f, 0.1f, 0.12f, 1.0f);
            c.fillRect(0, 0, 120, 20, false);
            c.setTextColor(0.9f, 0.9f, 0.9f, 1.0f);
            c.drawText(2, 0, texts[size_t(i)], font, 12, -1, 7, 116, 20);
            checksum += c.getPixels()[0];
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["frame_budget_share"] = benchmark::Counter(
        1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    labels.clear();
    setRenderEngine(kRenderEngineNone, nullptr, nullptr);
    stopCanvasGraphics();
}
BENCHMARK(BM_CanvasLabels)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
