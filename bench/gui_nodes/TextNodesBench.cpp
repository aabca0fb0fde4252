// One frame of text labels into a 1280 x 720 render target, finished with glFinish:
// 192 text nodes are given their same text every frame (the per-frame refresh) and
// 20 of them a new text (times, tempos), then the skin is drawn. Reports p50 and p99;
// the budget asked of this frame is 1.5 ms.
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
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

// The GL context is opened first; without an OpenGL 3.3 core context the benchmark is skipped.
static void BM_TextNodesRefresh(benchmark::State& state) {
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    const std::string skinPath = "/tmp/qova-bench-texts.png";
    {
        wxImage image(1280, 720);
        image.Clear(40);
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
        std::vector<MvNodeText*> texts;
        // Collects existing text nodes from the manager instead of creating them. A global id is
        // visited once with deck -1, and any other id once per deck from 0 to 3; collection stops
        // at 192, and ids whose node is not an MvNodeText are skipped.
        for (int id = 1; id <= 636 && texts.size() < 192; ++id) {
            if (getNodeIdType(id) != nt_textarea) continue;
            for (int d = isGlobalNodeId(id) ? -1 : 0; d < (isGlobalNodeId(id) ? 0 : 4) && texts.size() < 192; ++d) {
                auto* t = dynamic_cast<MvNodeText*>(manager.getNode(id, d));
                if (!t) continue;
                const int i = int(texts.size());
                MvAttributeList a;
                // Labels fill 8 columns of 160 px and rows of 30 px, so label 9 sits at (160, 30)
                // and label 191 at (1120, 690).
                const std::string x = std::to_string((i % 8) * 160), y = std::to_string((i / 8) * 30);
                a.add("posx", x.c_str());
                a.add("posy", y.c_str());
                a.add("width", "150");
                a.add("height", "24");
                a.add("fontsize", "13");
                a.add("fontcolor", "#E0E0E0");
                a.add("backcolor", "#202020");
                t->loadAttributes(&a);
                // Each collected node is attached under the root and made visible, so the skin
                // pass draws it.
                t->setParent(manager.root);
                t->setVisible(true, false);
                t->setText(MvString(("Label " + std::to_string(i)).c_str()));
                texts.push_back(t);
            }
        }
        std::unique_ptr<MvTexture> target(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        // This untimed pass gives every label its first drawing, so the timed passes measure only
        // refreshes.
        timedSkinPass(manager, target.get(), 1280, 720);  // the first drawing of every label
        std::vector<double> times;
        int pass = 0;
        for (auto _ : state) {
            // The setText calls are timed with steady_clock and added to the pass time, so the
            // recorded frame covers both setting the texts and drawing.
            const auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < texts.size(); ++i) {
                // The first 20 labels get a time-like text that changes on every pass; pass 3,
                // label 4 gives "02:13.4", and the values repeat after 50 passes. The other labels
                // are given the same "Label i" text set at setup.
                if (i < 20)
                    texts[i]->setText(MvString(("02:" + std::to_string(10 + pass % 50) + "." + std::to_string(i)).c_str()));
                else
                    texts[i]->setText(MvString(("Label " + std::to_string(i)).c_str()));
            }
            const double setSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double s = setSeconds + timedSkinPass(manager, target.get(), 1280, 720);
            times.push_back(s);
            state.SetIterationTime(s);
            ++pass;
        }
        reportPassPercentiles(state, times);
        // Reports how many labels were actually found, which can be fewer than 192 if the tables
        // hold fewer text nodes.
        state.counters["labels"] = double(texts.size());
        manager.root->removeAllChildren(true);
        manager.releaseAllGraphics();
    }
    std::remove(skinPath.c_str());
}
BENCHMARK(BM_TextNodesRefresh)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// BM_EditTextKey: one typed character into a search field of 254 characters (the caret
// boundaries measured again), then a backspace; the time is per key. Budget: 0.5 ms.
#include "gui_nodes/MvNodeEditText.h"

static void BM_EditTextKey(benchmark::State& state) {
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    // The field has no parent and is only sent key events, not drawn, so no GL context is opened.
    MvNodeEditText field(&manager, nullptr, 1.0f, 9001, -1, -1);
    MvAttributeList a;
    for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "300"}, {"height", "20"},
                        {"fontsize", "11"}, {"fontname", "DejaVu Sans"}})
        a.add(k, v);
    field.loadAttributes(&a);
    std::string text;
    // Repeats the 19-character phrase one character at a time until the text reaches exactly 254
    // characters.
    for (int i = 0; text.size() < 254; ++i) text += "Artist Title Remix "[size_t(i) % 19];
    field.setText(MvString(text.c_str()));
    // The caret goes to the end on the next key as it does after a redraw.
    field.handleEvent(mt_KEY, 0, 0, 0, -1, 7176, 0, -1, -1, -1, 32, -1);
    for (auto _ : state) {
        // Each iteration sends two keys, 'x' and then code 7180, so the text length stays the same
        // from one iteration to the next only if the second key removes the 'x'.
        field.handleEvent(mt_KEY, 0, 0, 0, -1, 'x', 0, -1, -1, -1, 32, -1);
        field.handleEvent(mt_KEY, 0, 0, 0, -1, 7180, 0, -1, -1, -1, 32, -1);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    // The inverted rate gives the time per key: 1000 iterations in 0.4 s count as 2000 keys, or
    // 0.0002 s each.
    state.counters["seconds_per_key"] =
        benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The final text length after the loop; any value other than 254 means the two keys did not
    // cancel out.
    state.counters["characters"] = double(field.getText().length());
}
BENCHMARK(BM_EditTextKey)->Unit(benchmark::kMicrosecond);
