// One draw pass into a 1280 x 720 render target, finished with glFinish: the
// "video_preview" node 640 x 360 drawn from a 1280 x 720 texture, the crossfader curve
// editor redrawn every pass (a point moves), and four x-y pads whose cursors move.
// Reports p50 and p99; the budget asked of this pass is 1.5 ms.
#include <benchmark/benchmark.h>

#include <wx/image.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeCFCurve.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeGrid.h"
#include "gui_nodes/MvNodeVideo.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// Fetches the node that the manager keeps for a name and deck, and returns null when that slot
// holds none. It then gives the node its attributes, hangs it under the root and makes it visible,
// in that order.
MvDrawNode* placeNode(MvSkinManager& manager, const char* name, int deck,
                      std::initializer_list<std::pair<const char*, std::string>> pairs) {
    MvDrawNode* n = manager.getNode(getNodeSlotByName(name, deck));
    if (!n) return nullptr;
    MvAttributeList a;
    // The values are std::string so that numbers built by num() can sit beside literals; each is
    // passed on as its C string.
    for (auto& [k, v] : pairs) a.add(k, v.c_str());
    n->loadAttributes(&a);
    n->setParent(manager.root);
    n->setVisible(true, false);
    return n;
}
// std::to_string prints six decimals, so num(320) gives "320.000000".
std::string num(float v) { return std::to_string(v); }
}  // namespace

static void BM_VideoAndPads(benchmark::State& state) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string skinPath = "/tmp/qova-bench-videopads.png";
    {
        wxImage image(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) image.SetRGB(x, y, (x * 5) & 255, (y * 3) & 255, (x ^ y) & 255);
        image.SaveFile(wxString::FromUTF8(skinPath.c_str()), wxBITMAP_TYPE_PNG);
    }
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        // Reads the PNG that was just saved, so the save above must come first.
        manager.loadMainTexture(MvString(skinPath.c_str()));
        MvAttributeList rootAttrs;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "1280"}, {"height", "720"}})
            rootAttrs.add(k, v);
        manager.root->loadAttributes(&rootAttrs);

        // The preview fills the top-left quarter, while its texture is 1280 x 720, so it is drawn
        // at half scale.
        placeNode(manager, "video_preview", -1, {{"posx", "0"}, {"posy", "0"}, {"width", "640"}, {"height", "360"}});
        std::vector<uint8_t> frame(1280 * 720 * 4);
        // The product is cut to a byte: i=9 gives 279, stored as 23.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 31);
        std::unique_ptr<MvTexture> video(createTexture(1, 1.0f));
        video->initWithOrRefreshData(frame.data(), 1280, 720, kPixelFormat32, false);
        // The node only gets the raw pointer; the video unique_ptr keeps ownership until this
        // scope ends.
        setVideoNodeTexture(&manager, 278, -1, video.get(), 1);

        auto* curve = dynamic_cast<MvNodeCFCurve*>(
            placeNode(manager, "cfcurve", -1,
                      {{"posx", "660"}, {"posy", "0"}, {"width", "300"}, {"height", "150"}, {"upx", "0"},
                       {"upy", "400"}, {"leftcolor", "#FF8000"}, {"rightcolor", "#00C0FF"}}));
        std::vector<MvNodeXYPad*> pads;
        // The four pads start at x 0, 320, 640 and 960, each 300 wide, with 20-pixel gaps, from y
        // 400 to 700.
        for (int d = 0; d < 4; ++d)
            pads.push_back(dynamic_cast<MvNodeXYPad*>(
                placeNode(manager, "deck_padfx", d,
                          {{"posx", num(float(d) * 320)}, {"posy", "400"}, {"width", "300"}, {"height", "300"},
                           {"upx", "0"}, {"upy", "0"}, {"cursorwidth", "40"}, {"cursorheight", "40"},
                           {"cursorupx", "900"}, {"cursorupy", "600"}})));
        std::unique_ptr<MvTexture> target(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            // A drag step of the curve's first free point (redraws its canvas), and the pads' cursors.
            const float step = float(pass % 20) - 10.0f;
            // A press, a move and a release, in that order, make one drag.
            curve->onEvent(mt_MOUSE_DOWN, 0, 120, 0, 0, -1, 0, 0, 0, 0, 0, -1);
            curve->onEvent(mt_MOUSE_MOVE, 0, 120 + step, step < 0 ? 0 : step, 0, -1, 0, 0, 0, 0, 0, -1);
            curve->onEvent(mt_MOUSE_UP, 0, 120 + step, 0, 0, -1, 0, 0, 0, 0, 0, -1);
            // Setting the same four points after the drag means each pass drags from the same
            // curve, so moves do not pile up.
            curve->setCurve(0, {{0, 0, true}, {0.4f, 0, false}, {0.9f, 1, false}, {1, 1, true}});
            for (size_t i = 0; i < pads.size(); ++i)
                pads[i]->place(float((pass * 7 + int(i) * 50) % 300), float((pass * 3 + int(i) * 80) % 300));
            // Only the skin pass is timed. The events and pad moves above fall outside the manual
            // time.
            const double s = timedSkinPass(manager, target.get(), 1280, 720);
            times.push_back(s);
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times);
        // The node's texture is cleared before the video unique_ptr frees it at the end of the
        // scope.
        setVideoNodeTexture(&manager, 278, -1, nullptr, 0);
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    // The temporary skin is removed only after the manager's scope has closed.
    std::remove(skinPath.c_str());
}
BENCHMARK(BM_VideoAndPads)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
