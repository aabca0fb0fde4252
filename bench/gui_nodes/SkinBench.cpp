// Pointer moves over a full skin: 1600 nodes placed in 40 groups of 40 under the
// root, each move hit-tested from the root and dispatched (enter, move, leave and
// the hover sweep). Target: under 50 us per move, against a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/MvAttributeList.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"

namespace {
struct Quiet : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    bool onEvent(int, int, float, float, int, int, int, int, int, int, int, int) override { return true; }
};

void place(MvDrawNode* n, float x, float y, float w, float h) {
    MvAttributeList a;
    a.add("posx", std::to_string(x).c_str());
    a.add("posy", std::to_string(y).c_str());
    a.add("width", std::to_string(w).c_str());
    a.add("height", std::to_string(h).c_str());
    n->loadAttributes(&a);
}
}  // namespace

static void BM_SkinMouseMove(benchmark::State& state) {
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    manager.hintsOn = false;
    manager.screenWidth = 1280;
    manager.screenHeight = 720;
    place(manager.root, 0, 0, 1280, 720);
    std::vector<std::unique_ptr<MvDrawNode>> owned;
    for (int g = 0; g < 40; ++g) {
        auto group = std::make_unique<Quiet>(&manager, manager.root, 1.0f, 10000 + g, -1, -1);
        const float gx = float(g % 8) * 160, gy = float(g / 8) * 144;
        place(group.get(), gx, gy, 160, 144);
        for (int i = 0; i < 40; ++i) {
            auto n = std::make_unique<Quiet>(&manager, group.get(), 1.0f, 20000 + g * 40 + i, -1, -1);
            place(n.get(), gx + float(i % 8) * 20, gy + float(i / 8) * 28, 18, 26);
            owned.push_back(std::move(n));
        }
        owned.push_back(std::move(group));
    }
    int step = 0;
    for (auto _ : state) {
        // A pointer sweeping across the skin, crossing node borders often.
        const float x = float((step * 7) % 1280), y = float((step * 13) % 720);
        manager.onMouse(mt_MOUSE_MOVE, x, y, -1, false, 0, 0);
        ++step;
    }
    state.counters["frame_budget_share"] = benchmark::Counter(
        1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    manager.resetHover(false, false, -1, -1, 0, -1, -1, 0);
    manager.root->removeAllChildren(true);
    for (auto& n : owned) n->removeAllChildren(true);
}
BENCHMARK(BM_SkinMouseMove)->Unit(benchmark::kMicrosecond);
