// One draw pass of a 1280 x 720 skin as the render loop draws it (kept picture, changed
// rectangles drawn anew and copied), finished with glFinish: 700 sprite nodes drawn from
// the skin image and 100 text nodes with their own canvases, 20 of which redraw their
// text every pass. Reports p50 and p99 of the pass; the frame budget at 60 frames per
// second is 16.7 ms.
#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvImageDecode.h"
#include "bench/support/SkinPassTiming.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// Text node that keeps its own canvas and draws its text again only when dirty is set or
// graphicsReleased reports that its graphics were dropped; on every other pass it only draws its
// texture. It starts dirty, so the first pass fills the canvas.
struct TextNode : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    bool dirty = true;
    // Goes up by one on each redraw, so each redrawn text differs from the one before; the third
    // redraw of a node shows "Deck text 2".
    int counter = 0;
    void draw(double elapsed) override {
        // graphicsReleased is read atomically; when it is set, the canvas is made and filled again
        // even if the text did not change.
        if (dirty || graphicsReleased.load()) {
            ensureCanvas(-1, -1);
            if (MvBitmapCanvas* c = getCanvas()) {
                c->clear();
                c->setTextColor(0.9f, 0.9f, 0.9f, 1);
                c->drawText(0, 0, MvString(("Deck text " + std::to_string(counter++)).c_str()),
                            MvString("DejaVu Sans"), 12, -1, 7, int(width), int(height));
                // The upload comes after drawText, so the texture holds the new text before
                // drawRegion below draws it.
                uploadCanvas();
            }
            dirty = false;
        }
        // The texture is drawn on every pass at the node's position and size, changed or not;
        // nothing is drawn while getTexture returns null.
        if (MvTexture* t = getTexture())
            t->drawRegion(0, 0, width, height, posx, posy, kBlendPremultiplied, 1, 1, 0, 1, false);
        // The base draw runs after this node's own picture.
        MvDrawNode::draw(elapsed);
    }
};

// Sets a node's geometry by passing the four values as text attributes through loadAttributes, as
// a skin file would; std::to_string writes floats with six decimals, so 36 becomes "36.000000".
void place(MvDrawNode* n, float x, float y, float w, float h) {
    MvAttributeList a;
    a.add("posx", std::to_string(x).c_str());
    a.add("posy", std::to_string(y).c_str());
    a.add("width", std::to_string(w).c_str());
    a.add("height", std::to_string(h).c_str());
    n->loadAttributes(&a);
}
}  // namespace

static void BM_SkinDrawPass(benchmark::State& state) {
    // The GL context is declared before the inner block, so it still exists when the manager and
    // nodes in that block release their graphics and are destroyed.
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string path = "/tmp/qova-bench-skin.png";
    {
        // The skin image is a 1280 x 720 pattern made from the pixel coordinates, saved as a PNG
        // that the manager loads as its main texture.
        wxImage image(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) image.SetRGB(x, y, x & 255, y & 255, (x ^ y) & 255);
        image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    }
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        manager.loadMainTexture(MvString(path.c_str()));
        place(manager.root, 0, 0, 1280, 720);
        std::vector<std::unique_ptr<MvDrawNode>> owned;
        // 700 sprites in 35 columns of 36 px and 20 rows of 34 px; i = 36 goes to (36, 34), and
        // the grid ends at 1260 x 680.
        for (int i = 0; i < 700; ++i) {
            MvDrawNode* n = manager.createNode(4, 30000 + i, -1, manager.root, true);
            manager.addCustomNode(n);
            place(n, float((i % 35) * 36), float((i / 35) * 34), 34, 30);
        }
        std::vector<TextNode*> texts;
        for (int i = 0; i < 100; ++i) {
            auto t = std::make_unique<TextNode>(&manager, manager.root, 1.0f, 40000 + i, -1, -1);
            // Text nodes fill 10 columns of 128 px, with rows rising from y = 690 by 24 px, so the
            // tenth row sits at y = 474.
            place(t.get(), float((i % 10) * 128), float(690 - (i / 10) * 24), 120, 20);
            texts.push_back(t.get());
            owned.push_back(std::move(t));
        }
        bool covered = false;
        // This untimed pass makes every canvas; resetPassTotals then clears its totals, so only
        // the timed passes are reported.
        timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);  // canvases made
        resetPassTotals();
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            // Marks a block of 20 consecutive text nodes dirty; the block moves by 20 each pass
            // and wraps after 5 passes, so pass 3 marks nodes 60 to 79.
            for (int k = 0; k < 20; ++k) texts[size_t((pass * 20 + k) % 100)]->dirty = true;
            const double s = timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);
            times.push_back(s);
            // With UseManualTime, the benchmark records the pass time from timedKeptSkinPass
            // instead of the wall time of the whole iteration.
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times, 0.25);
        // Children are detached and graphics released while the GL context still exists; the
        // unique_ptrs in owned free the text nodes when the block ends.
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
        for (auto& t : owned) t->releaseGraphics();
    }
    // The PNG is deleted only after the block holding the manager has closed.
    std::remove(path.c_str());
}
BENCHMARK(BM_SkinDrawPass)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

#include "gui_nodes/MvNodeButton.h"

// One pass over 272 buttons drawn from the skin image's looks, 40 of them with
// labels, 5 labels changing per pass, as the render loop draws a 1280 x 720 skin
// surface, with glFinish.
static void BM_ButtonsDraw(benchmark::State& state) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string path = "/tmp/qova-bench-buttons.png";
    {
        wxImage image(1280, 720);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) image.SetRGB(x, y, (x * 3) & 255, (y * 5) & 255, 90);
        image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    }
    {
        MvSkinManager manager(nullptr);
        manager.screenWidth = 1280;
        manager.screenHeight = 720;
        manager.loadMainTexture(MvString(path.c_str()));
        place(manager.root, 0, 0, 1280, 720);
        std::vector<MvNodeButton*> labelled;
        // 272 buttons in 24 columns of 52 px and 12 rows of 60 px; the up and over looks are both
        // read from the skin image 30 px below the button, so i = 25 sits at (52, 60) and takes
        // its looks from (52, 90).
        for (int i = 0; i < 272; ++i) {
            auto* b = static_cast<MvNodeButton*>(manager.createNode(1, 30000 + i, -1, manager.root, true));
            manager.addCustomNode(b);
            MvAttributeList a;
            const float x = float((i % 24) * 52), y = float((i / 24) * 60);
            a.add("posx", std::to_string(x).c_str());
            a.add("posy", std::to_string(y).c_str());
            a.add("width", "48");
            a.add("height", "24");
            a.add("upx", std::to_string(x).c_str());
            a.add("upy", std::to_string(y + 30).c_str());
            a.add("overx", std::to_string(x).c_str());
            a.add("overy", std::to_string(y + 30).c_str());
            // Every seventh button gets a label: i = 0, 7, ..., 266 gives 39 labelled buttons, so
            // the cap of 40 is never reached.
            if (i % 7 == 0 && labelled.size() < 40) {
                a.add("showlabel", "yes");
                a.add("caption", "CUE");
                a.add("fontcolor", "#FFFFFF");
            }
            b->loadAttributes(&a);
            // The test is repeated because the push comes after loadAttributes; labelled.size()
            // does not change between the two tests, so they agree.
            if (i % 7 == 0 && labelled.size() < 40) labelled.push_back(b);
        }
        bool covered = false;
        // As in the draw pass above, the untimed first pass makes the canvases before the totals
        // are cleared.
        timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);  // canvases made
        resetPassTotals();
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            // Five captions per pass carry the pass number; the index moves by 5 through the
            // labelled list and wraps by its size.
            for (int k = 0; k < 5; ++k)
                labelled[size_t((pass * 5 + k) % labelled.size())]->setCaption(
                    MvString(("CUE " + std::to_string(pass)).c_str()));
            const double s = timedKeptSkinPass(manager, &gl.device, &gl.context, 1280, 720, &covered);
            times.push_back(s);
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times, 0.10);
        // Children are detached and graphics released while the GL context from the outer scope
        // still exists.
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ButtonsDraw)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
