// Expanding a folder of 10,000 subfolders (half of them with one subfolder each) in the
// library browser, on the GUI thread, with a warm cache:
//   BM_BrowserReadSubfolders10k  the listing and the subfolder test of every child;
//   BM_BrowserExpand10k          toggleNode on a folder entry not read yet (the time),
//                                then the next skin pass into a render target, which
//                                rebuilds the 10,000 rows and draws them (p50/p99 counters).
// Budgets: the expansion 250 ms; the update over 10,000 rows plus one draw 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "common/MvString.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "library/MvMusicDatabase.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

namespace {
constexpr int kFolders = 10000;

// One fixture folder for the whole run.
struct FolderFixture {
    FolderFixture() {
        root = dir.file("wide");
        std::filesystem::create_directories(root);
        for (int i = 0; i < kFolders; ++i) {
            const std::string child = root + "/folder" + std::to_string(i);
            std::filesystem::create_directory(child);
            if (i % 2 == 0) std::filesystem::create_directory(child + "/inner");
        }
    }
    TempDir dir;
    std::string root;
};
FolderFixture& fixture() {
    static FolderFixture* f = new FolderFixture;
    return *f;
}

void BM_BrowserReadSubfolders10k(benchmark::State& state) {
    const MvString folder(fixture().root.c_str());
    std::vector<MvBrowserEntry> children;
    listSubfolders(folder, &children);  // warm the cache
    for (auto _ : state) {
        listSubfolders(folder, &children);
        benchmark::DoNotOptimize(children.data());
    }
    if (children.size() != size_t(kFolders)) state.SkipWithError("wrong child count");
}
BENCHMARK(BM_BrowserReadSubfolders10k)->Unit(benchmark::kMillisecond);

// A manager with a plain skin image and the browser filling the view.
struct BrowserScene {
    bool open() {
        if (!gl.open(1280, 720)) return false;
        MvMusicDatabase::setInstance(&db);
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->screenWidth = 1280;
        manager->screenHeight = 720;
        MvAttributeList rootAttrs;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "1280"}, {"height", "720"}})
            rootAttrs.add(k, v);
        manager->root->loadAttributes(&rootAttrs);
        MvTexture* skin = createTexture(0, 1.0f);
        std::vector<uint8_t> grey(64 * 64 * 4, 40);
        skin->initWithOrRefreshData(grey.data(), 64, 64, kPixelFormat32, false);
        manager->setSkinImageTexture(skin);
        node = static_cast<MvNodeBrowser*>(manager->createNode(8, 30000, -1, manager->root, true));
        manager->addCustomNode(node);
        MvAttributeList a;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "400"}, {"height", "720"},
                            {"fontcolor", "#e0e0e0"}, {"linecolor1", "#101418"}, {"linecolor2", "#181c22"}})
            a.add(k, v);
        node->loadAttributes(&a);
        node->setVisible(true, false);
        target.reset(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        return true;
    }
    ~BrowserScene() {
        if (manager) {
            manager->releaseAllGraphics();
            manager.reset();
        }
        target.reset();
        deleteDeferredGLObjects();
        MvMusicDatabase::setInstance(nullptr);
    }
    double frame() { return timedSkinPass(*manager, target.get(), 1280, 720); }
    GLTestContext gl;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvTexture> target;
    MvNodeBrowser* node = nullptr;
};

void BM_BrowserExpand10k(benchmark::State& state) {
    const MvString folder(fixture().root.c_str());
    BrowserScene scene;
    if (!scene.open()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::vector<MvBrowserEntry> warm;
    listSubfolders(folder, &warm);  // warm the cache
    MvBrowserEntry e;
    e.name = MvString("wide");
    e.path = folder;
    e.kind = kEntryFolderWithSubfolders;
    e.childrenLoaded = 0;
    std::vector<double> passes, updates;
    size_t rows = 0;
    for (auto _ : state) {
        // A fresh, unread entry at the top of the Explorer branch.
        const int id = scene.node->addNode(e, false, scene.node->getFixedNodeId(kFixedExplorer));
        scene.node->update();
        scene.frame();
        auto start = std::chrono::steady_clock::now();
        scene.node->toggleNode(id);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        scene.node->update();
        const double updated = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        scene.frame();
        passes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        updates.push_back(updated);
        rows = size_t(scene.node->getRowCount());
        scene.node->removeNode(id);
        scene.node->update();
    }
    reportPassPercentiles(state, passes);
    std::sort(updates.begin(), updates.end());
    if (!updates.empty()) state.counters["update_p50_ms"] = updates[updates.size() / 2] * 1000;
    // A pass without any change, for comparison.
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(scene.frame());
    std::sort(idle.begin(), idle.end());
    state.counters["idle_pass_p50_ms"] = idle[idle.size() / 2] * 1000;
    state.counters["rows"] = double(rows);
    if (rows < size_t(kFolders)) state.SkipWithError("the folder did not expand");
}
BENCHMARK(BM_BrowserExpand10k)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
