// The deck waveforms of a 1280 x 720 skin: four sound displays of 500 x 40 (the
// default skin's "sd_deck"), every one changing every pass (the canvas redrawn and
// uploaded, then drawn into a render target, finished with glFinish), and the eight
// with the 500 x 14 "sd_deck_alt" displays. Reports p50 and p99; the budget asked of
// the four is 3 ms a pass (the frame budget at 60 fps is 16.7 ms).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <wx/image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/CSoundSource.h"
#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvWaveformDrawing.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// A deck without workers holding a generated five-minute track's curves.
std::unique_ptr<CSoundSource> makeDeck(int index) {
    CSoundSourceServices services;
    // No worker threads are started, so the deck holds only the curves built here.
    services.startWorkers = false;
    auto deck = std::make_unique<CSoundSource>(index, MvString("Deck"), services);
    // The arrays get points + 1 entries because the loop below runs to i == points inclusive.
    const int seconds = 300, points = seconds * CSoundSource::kPointsPerBlock;
    auto* w = new CSoundSource::TWaveform;
    w->pointCount = points;
    w->envelope.reset(new float[size_t(points) + 1]);
    w->curveA.reset(new float[size_t(points) + 1]);
    for (int i = 0; i <= points; ++i) {
        // level stays within 0.05..0.95, since 0.5 ± 0.45.
        const float level = float(0.5 + 0.45 * std::sin(i * 0.013 + index) * std::sin(i * 0.0007));
        // Every 220th point is set to 55, far above the other values, which stay below 1.
        w->envelope[size_t(i)] = (i % 220 == 0) ? 55.0f : std::fabs(level);
        w->curveA[size_t(i)] = std::fabs(level) * 0.6f;
    }
    // The deck takes the raw waveform through its atomic. It is freed only by the exchange after
    // the manager is gone.
    deck->waveform.store(w);
    deck->sourceOpen = true;
    deck->length = seconds * 44100;
    // Positions are in samples at 44100 per second: deck 0 starts at 60 s (2,646,000) and deck 3
    // at 240 s. After 300 passes of 735 samples (5 s), deck 3 is at 245 s, still inside the 300 s
    // length.
    deck->position = 60.0 * 44100 * (index + 1);
    deck->loopActive = 1;
    // The loop starts 1 s past the position and lasts 2 s (88200 samples). The hot cue sits 0.5 s
    // before the position.
    deck->loopStart = int(deck->position.load()) + 44100;
    deck->loopEnd = deck->loopStart.load() + 88200;
    deck->hotCues[0] = int(deck->position.load()) - 22050;
    return deck;
}

void runWaveforms(benchmark::State& state, bool withAlt) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string skinPath = "/tmp/qova-bench-waveforms.png";
    {
        wxImage image(1280, 720);
        image.SetRGB(wxRect(0, 0, 1280, 720), 20, 24, 30);
        image.SaveFile(wxString::FromUTF8(skinPath.c_str()), wxBITMAP_TYPE_PNG);
    }
    // The decks are made outside the manager's block, so every display's source outlives the
    // displays.
    std::vector<std::unique_ptr<CSoundSource>> decks;
    for (int d = 0; d < 4; ++d) decks.push_back(makeDeck(d));
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        manager.loadMainTexture(MvString(skinPath.c_str()));
        MvAttributeList rootAttrs;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "1280"}, {"height", "720"}})
            rootAttrs.add(k, v);
        manager.root->loadAttributes(&rootAttrs);
        std::vector<MvNodeSoundDisplay*> displays;
        int id = 31000;
        // Each call gives a new id from 31000 upward.
        auto add = [&](int deck, int y, int height, const char* colour) {
            auto* n = static_cast<MvNodeSoundDisplay*>(manager.createNode(12, id++, deck, manager.root, true));
            manager.addCustomNode(n);
            MvAttributeList a;
            // Even decks go in the left column and decks 2 and 3 in the lower half; deck 3's main
            // display lands at (650, 384) and its alternate display at (650, 426).
            const std::string x = std::to_string(10 + (deck % 2) * 640), yy = std::to_string(y + (deck / 2) * 360);
            const std::string h = std::to_string(height);
            for (auto [k, v] : {std::pair<const char*, const char*>{"posx", x.c_str()}, {"posy", yy.c_str()},
                                {"width", "500"}, {"height", h.c_str()}, {"datacolor", colour},
                                {"dataflashcolor", "#FF4D5E"}, {"loopcolor", "#52E08A80"}, {"cuecolor", "#FFB02E"},
                                {"cursorcolor", "#FFFFFF"}})
                a.add(k, v);
            n->loadAttributes(&a);
            n->setVisible(true, false);
            n->setSource(decks[size_t(deck)].get());
            displays.push_back(n);
        };
        for (int d = 0; d < 4; ++d) {
            add(d, 24, 40, "#3FA9F5");
            if (withAlt) add(d, 66, 14, "#5A6C86");
        }
        // With the alternate displays, the main displays (even indices) get zoom 8 and the
        // alternate ones zoom 4. Without them, decks 0 and 2 get 8 and decks 1 and 3 get 4.
        for (size_t i = 0; i < displays.size(); ++i) displays[i]->setZoom(i % 2 ? 4 : 8);
        std::unique_ptr<MvTexture> target(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        std::vector<double> times;
        int uploadsBefore = 0;
        // Uploads made before the timed passes are subtracted below, so the counter covers only
        // the loop.
        for (auto* n : displays) uploadsBefore += n->uploadCount;
        double lockMax = 0;
        for (auto _ : state) {
            for (auto& deck : decks) deck->position = deck->position.load() + 735.0;  // 1/60 s
            const double s = timedSkinPass(manager, target.get(), 1280, 720);
            times.push_back(s);
            state.SetIterationTime(s);
            // lockMax keeps the largest lock time seen over all passes and displays.
            for (auto* n : displays) lockMax = std::max(lockMax, n->lastLockSeconds);
        }
        reportPassPercentiles(state, times);
        int uploads = -uploadsBefore;
        for (auto* n : displays) uploads += n->uploadCount;
        // Guards the division when no pass ran.
        state.counters["uploads_per_pass"] = times.empty() ? 0 : double(uploads) / double(times.size());
        state.counters["lock_max_us"] = lockMax * 1e6;
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    // The waveforms are deleted once the displays that read them have been released.
    for (auto& deck : decks) delete deck->waveform.exchange(nullptr);
    std::remove(skinPath.c_str());
}
}  // namespace

static void BM_FourDeckWaveforms(benchmark::State& state) { runWaveforms(state, false); }
static void BM_EightDeckWaveforms(benchmark::State& state) { runWaveforms(state, true); }
BENCHMARK(BM_FourDeckWaveforms)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightDeckWaveforms)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The canvas part alone: one 500 x 40 display redrawn (both layers and the markers,
// without the upload's copy),
// the lines of a run stroked together (1) or one by one (0).
static void BM_WaveformCanvas(benchmark::State& state) {
    // Canvas graphics are started here and stopped at the end, around the canvas's lifetime.
    startCanvasGraphicsWithDpi(96, 96);
    // The 20000 entries match the view's length and dataEnd below.
    std::vector<float> curve(20000), second(20000);
    for (size_t i = 0; i < curve.size(); ++i) {
        curve[i] = float(std::fabs(std::sin(double(i) * 0.013) * std::sin(double(i) * 0.0007)));
        second[i] = curve[i] * 0.6f;
    }
    {
        MvBitmapCanvas canvas(500, 40, 1.0f);
        canvas.setLineBatching(state.range(0) != 0);
        MvWaveformView view;
        initWaveformView(view);
        view.width = 500;
        view.height = 40;
        view.dataColor = MvColour{0.25f, 0.66f, 0.96f, 1};
        view.cursorPosition = 166;
        view.zoom = 8;
        view.length = 20000;
        view.dataEnd = 20000;
        view.loopActive = true;
        view.cue = 9000;
        int position = 9000;
        for (auto _ : state) {
            view.position = position;
            view.loopStart = position - 200;
            view.loopEnd = position + 400;
            canvas.clear();
            view.data = curve.data();
            drawWaveformView(&canvas, view);
            // The second layer is a copy of the view that differs only in its data, so both layers
            // share the position.
            MvWaveformView layer = view;
            layer.position = position;
            layer.data = second.data();
            drawWaveformView(&canvas, layer);
            drawWaveformMarkers(&canvas, view);
            uint8_t pixel[4];
            canvas.readPixels(250, 20, 1, 1, pixel);  // strokes what is pending
            benchmark::DoNotOptimize(pixel[3]);
            // The position stays in 8000..11999: from 9000 it moves to 9007, then 9014, and so on.
            // The loop span of position − 200 to + 400 therefore stays inside the 20000 points.
            position = 8000 + (position + 7) % 4000;
        }
    }
    stopCanvasGraphics();
}
BENCHMARK(BM_WaveformCanvas)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
