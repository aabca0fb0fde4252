// One draw pass of the deck displays as the render loop draws a 1280 x 720 skin surface
// (kept picture, changed rectangles drawn anew and copied), finished with glFinish: four jog wheels with clipped, turning covers, 20 level meters, 8 beat
// displays and 4 position rings, every one changing every pass. Reports p50 and p99;
// the budget asked of this pass is 2 ms (the frame budget at 60 fps is 16.7 ms).
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/MvAttributeList.h"
#include "gui/MvImageDecode.h"
#include "bench/support/SkinPassTiming.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvCoverLoader.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// The "media file" of this benchmark is a picture file: its bytes are the cover.
bool readWholeFile(const MvString& path, std::vector<uint8_t>& bytes) {
    // The path is read as binary; a missing or empty file leaves bytes empty and returns false.
    std::ifstream in(path.toStdString(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

// Creates a node of the given type under the root, registers it, loads the attribute pairs and
// shows it; the static_cast takes on trust that the type matches T.
template <class T>
T* add(MvSkinManager& manager, int type, int id, std::initializer_list<std::pair<const char*, std::string>> pairs) {
    auto* n = static_cast<T*>(manager.createNode(type, id, -1, manager.root, true));
    manager.addCustomNode(n);
    MvAttributeList a;
    // Values are kept as std::string so that num results stay alive while a.add reads their c_str.
    for (auto& [k, v] : pairs) a.add(k, v.c_str());
    n->loadAttributes(&a);
    n->setVisible(true, false);
    return n;
}
// std::to_string gives six decimals, e.g. 330.0f becomes "330.000000".
std::string num(float v) { return std::to_string(v); }
}  // namespace

static void BM_DeckDisplays(benchmark::State& state) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    // Cover reads go through readWholeFile, so the PNG written below serves as the media file.
    setCoverArtReader(&readWholeFile);
    initImageHandlers();
    const std::string skinPath = "/tmp/qova-bench-displays.png", coverPath = "/tmp/qova-bench-cover.png";
    {
        // A 1280 x 720 pattern for the skin; at x 40 the red channel is (40 * 7) & 255 = 24.
        wxImage image(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) image.SetRGB(x, y, (x * 7) & 255, (y * 3) & 255, (x ^ y) & 255);
        image.SaveFile(wxString::FromUTF8(skinPath.c_str()), wxBITMAP_TYPE_PNG);
        wxImage cover(500, 500);
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 500; ++x) cover.SetRGB(x, y, x & 255, y & 255, 128);
        cover.SaveFile(wxString::FromUTF8(coverPath.c_str()), wxBITMAP_TYPE_PNG);
    }
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        manager.loadMainTexture(MvString(skinPath.c_str()));
        MvAttributeList rootAttrs;
        rootAttrs.add("posx", "0");
        rootAttrs.add("posy", "0");
        rootAttrs.add("width", "1280");
        rootAttrs.add("height", "720");
        manager.root->loadAttributes(&rootAttrs);
        // Each node takes the next id from 30000 up.
        int id = 30000;
        std::vector<MvNodeJogWheel*> wheels;
        std::vector<MvNodeVUMeter*> meters;
        std::vector<MvNodeBeatDiff*> diffs;
        std::vector<MvNodeBeatPos*> beats;
        std::vector<MvNodeRoundedProgress*> rings;
        for (int d = 0; d < 4; ++d) {
            // Decks sit 320 apart: deck 3 starts at x 960.
            const float x = float(d * 320);
            wheels.push_back(add<MvNodeJogWheel>(
                manager, 16, id++,
                {{"posx", num(x + 10)}, {"posy", "10"}, {"width", "250"}, {"height", "250"}, {"upx", "0"},
                 {"upy", "300"}, {"showartwork", "true"}, {"spinartwork", "true"}, {"clipartwork", "true"},
                 {"clipartworksize", "0.6"}}));
            wheels.back()->loadArtwork(MvString(coverPath.c_str()));
            // Five 8-wide meters 9 apart from x + 270; the last ends at x + 314, inside the deck's
            // 320.
            for (int m = 0; m < 5; ++m)
                meters.push_back(add<MvNodeVUMeter>(manager, 11, id++,
                                                    {{"posx", num(x + 270 + float(m) * 9)}, {"posy", "10"},
                                                     {"width", "8"}, {"height", "250"}, {"upx", "600"},
                                                     {"upy", "300"}, {"granularity", "3"}}));
            // Below the 250-high wheel, the beat diff sits at y 270 and the beat display at y 290.
            diffs.push_back(add<MvNodeBeatDiff>(manager, 18, id++,
                                                {{"posx", num(x + 10)}, {"posy", "270"}, {"width", "250"},
                                                 {"height", "10"}, {"upx", "0"}, {"upy", "600"}, {"onx", "0"},
                                                 {"ony", "620"}}));
            beats.push_back(add<MvNodeBeatPos>(manager, 17, id++,
                                               {{"posx", num(x + 10)}, {"posy", "290"}, {"width", "250"},
                                                {"height", "12"}, {"upx", "0"}, {"upy", "640"}, {"onx", "0"},
                                                {"ony", "660"}}));
            // The ring takes x + 10 to x + 130 at y 310.
            rings.push_back(add<MvNodeRoundedProgress>(
                manager, 14, id++,
                {{"posx", num(x + 10)}, {"posy", "310"}, {"width", "120"}, {"height", "120"}, {"upx", "700"},
                 {"upy", "0"}, {"selx", "700"}, {"sely", "200"}, {"innerradius", "40"}}));
        }
        // Beside each ring, at x + 140, a vertical 12 x 120 beat display; beats then holds 8.
        for (int d = 0; d < 4; ++d)  // the other four beat displays
            beats.push_back(add<MvNodeBeatPos>(manager, 17, id++,
                                               {{"posx", num(float(d) * 320 + 140)}, {"posy", "310"},
                                                {"width", "12"}, {"height", "120"}, {"upx", "0"}, {"upy", "640"},
                                                {"onx", "0"}, {"ony", "660"}}));
        // Gives the cover loader time to finish, so covers loaded late do not fall inside timed
        // passes.
        waitForCoverLoader(10000);
        bool covered = false;
        // This first, untimed pass makes the textures, and resetPassTotals then drops its figures.
        timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);  // textures made
        resetPassTotals();
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            const double t = pass / 60.0;
            for (size_t i = 0; i < wheels.size(); ++i) wheels[i]->setRotation(t + double(i), 33);
            // Levels run from -30 to 9; pass 0, meter 1 gives 13 % 40 - 30 = -17.
            for (size_t i = 0; i < meters.size(); ++i) meters[i]->setLevel(float(-30 + ((pass * 7 + int(i) * 13) % 40)));
            // ((pass + i * 9) % 41 - 20) / 20 runs from -1 to 1 in steps of 0.05.
            for (size_t i = 0; i < diffs.size(); ++i) diffs[i]->setDiff(float(((pass + int(i) * 9) % 41) - 20) / 20.0f);
            // Each display's beat advances every 8 passes and cycles through 0 to 3.
            for (size_t i = 0; i < beats.size(); ++i) beats[i]->setBeat((pass / 8 + int(i)) % 4);
            // Positions step 1/200 per pass, from 0 up to 0.995, with rings 50 steps apart.
            for (size_t i = 0; i < rings.size(); ++i) rings[i]->setPosition(float((pass + int(i) * 50) % 200) / 200.0f);
            const double s = timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);
            times.push_back(s);
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times, 0.12);
        // Counts wheels that ended with a cover texture; below 4 means some covers were never
        // shown.
        state.counters["covers_shown"] = double(std::count_if(
            wheels.begin(), wheels.end(), [](MvNodeJogWheel* w) { return w->getArtworkTexture() != nullptr; }));
        // Nodes are removed before the manager releases its graphics, all while the context is
        // open.
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    // The temporary PNGs go only after the manager's scope has closed.
    std::remove(skinPath.c_str());
    std::remove(coverPath.c_str());
}
BENCHMARK(BM_DeckDisplays)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
