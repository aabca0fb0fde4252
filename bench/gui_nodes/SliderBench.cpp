// One draw pass of 100 sliders and knobs into a 1280 x 720 render target, finished
// with glFinish: 60 sliders (four of them deck position sliders with an overview and
// ten labelled markers each) and 40 knobs with lit rings, 20 of them changing per
// pass, and the markers of the four deck sliders set again every pass, unchanged.
// Reports p50 and p99; the budget asked of this pass is 2 ms.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <wx/image.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// Creates a node of type 2 under the root, casts it to MvNodeSliderKnob, loads the given attribute
// pairs and makes it visible. The strings in the pairs stay alive while loadAttributes reads them
// through c_str.
MvNodeSliderKnob* addSlider(MvSkinManager& manager, int id,
                            std::initializer_list<std::pair<const char*, std::string>> pairs) {
    auto* n = static_cast<MvNodeSliderKnob*>(manager.createNode(2, id, -1, manager.root, true));
    manager.addCustomNode(n);
    MvAttributeList a;
    for (auto& [k, v] : pairs) a.add(k, v.c_str());
    n->loadAttributes(&a);
    n->setVisible(true, false);
    return n;
}
std::string num(int v) { return std::to_string(v); }
}  // namespace

static void BM_SlidersDraw(benchmark::State& state) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string skinPath = "/tmp/qova-bench-sliders.png";
    {
        wxImage image(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) image.SetRGB(x, y, (x * 5) & 255, (y * 3) & 255, (x + y) & 255);
        image.SaveFile(wxString::FromUTF8(skinPath.c_str()), wxBITMAP_TYPE_PNG);
    }
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        manager.loadMainTexture(MvString(skinPath.c_str()));
        MvAttributeList rootAttrs;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "1280"}, {"height", "720"}})
            rootAttrs.add(k, v);
        manager.root->loadAttributes(&rootAttrs);
        std::vector<MvNodeSliderKnob*> nodes;
        int id = 32000;
        // 56 faders (vertical, 24 x 120) and 4 deck position sliders (500 x 14).
        for (int i = 0; i < 56; ++i) {
            // Two rows of 28 faders, 44 px apart; i = 29 sits at (54, 340), and the last column
            // starts at x = 1198.
            const int x = 10 + (i % 28) * 44, y = 200 + (i / 28) * 140;
            nodes.push_back(addSlider(manager, id++,
                                      {{"posx", num(x)}, {"posy", num(y)}, {"width", "24"}, {"height", "120"},
                                       {"upx", "0"}, {"upy", "600"}, {"selx", "40"}, {"sely", "600"},
                                       {"cursorwidth", "24"}, {"cursorheight", "12"}, {"cursorupx", "80"},
                                       {"cursorupy", "600"}}));
        }
        std::vector<MvNodeSliderKnob*> decks;
        // 20000 samples of |sin(0.01 k)| between 0 and 1, with one hump about every 314 samples;
        // the four deck sliders are all given the same buffer.
        std::vector<float> peaks(20000);
        for (size_t k = 0; k < peaks.size(); ++k) peaks[k] = float(std::fabs(std::sin(double(k) * 0.01)));
        for (int d = 0; d < 4; ++d) {
            // Deck sliders sit in two columns 640 px apart and two rows 80 px apart, so d = 3
            // lands at (650, 100).
            auto* n = addSlider(manager, id++,
                                {{"posx", num(10 + (d % 2) * 640)}, {"posy", num(20 + (d / 2) * 80)},
                                 {"width", "500"}, {"height", "14"}, {"upx", "0"}, {"upy", "650"},
                                 {"selx", "0"}, {"sely", "670"}, {"cursorwidth", "4"}, {"cursorheight", "14"},
                                 {"cursorupx", "600"}, {"cursorupy", "650"}, {"datacolor", "#3A4A62"}});
            n->setWaveform(peaks.data(), int(peaks.size()));
            decks.push_back(n);
            nodes.push_back(n);
        }
        // 40 knobs (40 x 40) with a lit ring and a pointer sprite.
        for (int i = 0; i < 40; ++i) {
            // Two rows of 20 knobs, 62 px apart, starting at y = 500.
            const int x = 10 + (i % 20) * 62, y = 500 + (i / 20) * 60;
            nodes.push_back(addSlider(manager, id++,
                                      {{"posx", num(x)}, {"posy", num(y)}, {"width", "40"}, {"height", "40"},
                                       {"isknob", "yes"}, {"upx", "200"}, {"upy", "600"}, {"selx", "250"},
                                       {"sely", "600"}, {"cursorwidth", "40"}, {"cursorheight", "40"},
                                       {"cursorupx", "300"}, {"cursorupy", "600"}, {"innerradius", "12"}}));
        }
        std::vector<MvNodeSliderMarker> markers(10);
        for (size_t k = 0; k < markers.size(); ++k) {
            markers[k].label = MvString(std::to_string(k + 1).c_str());
            markers[k].colour = MvColour{1, 0.6f, 0.2f, 1};
            // Positions run from 0.05 to 0.86 in steps of 0.09, labels run from "1" to "10", and
            // the line width alternates between 2 and 1.
            markers[k].position = 0.05f + 0.09f * float(k);
            markers[k].lineWidth = k % 2 ? 1 : 2;
            markers[k].kind = 4;
        }
        // Every pass draws into one offscreen 1280 x 720 target made once here.
        std::unique_ptr<MvTexture> target(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            for (int k = 0; k < 20; ++k) {
                // nodes holds 100 entries (56 faders, then 4 deck sliders, then 40 knobs). Since
                // pass * 20 is a multiple of 5, each pass picks the same indices 0, 5, ..., 95: 12
                // faders and 8 knobs, with no deck slider.
                MvNodeSliderKnob* n = nodes[size_t((pass * 20 + k * 5) % int(nodes.size()))];
                // The value falls between 0 and 100 and shifts every pass; pass 1 with k = 2 sets
                // 33.
                n->setValue((pass * 7 + k * 13) % 101, false);
            }
            // The same marker array is set again on every pass, so the marker_redraws total
            // afterwards shows how many of these unchanged sets caused a redraw.
            for (auto* d : decks) d->setMarkers(markers.data(), int(markers.size()));
            // With UseManualTime, only the time from timedSkinPass is recorded; the setValue and
            // setMarkers calls above are left out.
            const double s = timedSkinPass(manager, target.get(), 1280, 720);
            times.push_back(s);
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times);
        int redraws = 0;
        // The redraw counts of the four deck sliders are summed after all passes.
        for (auto* d : decks) redraws += d->getMarkerRedraws();
        state.counters["marker_redraws"] = redraws;
        // Children are detached and graphics released while the GL context declared before the
        // block still exists.
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    std::remove(skinPath.c_str());
}
BENCHMARK(BM_SlidersDraw)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
