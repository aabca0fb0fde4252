// The library browser over a large tree in a 190 x 660 view, drawn by the skin manager
// into a 200 x 720 render target and finished with glFinish:
//   BM_BrowserRowsRebuild/<playlists>/<folders>  one entry renamed, the rows rebuilt
//       from the tree (every entry visible) and one frame, per iteration;
//   BM_BrowserCursorMove/<playlists>/<folders>   one Down key (a selection, which marks
//       the rows) and the frame that rebuilds them.
// Frame times are reported as p50/p99 (the budget asked of a browser frame is 2 ms; the
// frame budget at 60 fps is 16.7 ms).
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "library/MvITunesLibrary.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

namespace {
// The one width given to the manager's screen, the render target and every timed pass, so the pass
// covers the whole target; the 190-wide browser at posx 4 ends at 194, inside it.
constexpr int kTargetW = 200;

// Holds the GL context, a skin manager whose only custom node is the browser, and the render
// target; open must return true before frame is called, and the destructor also runs after a
// failed open, so it checks manager before use.
struct Scene {
    bool open(int playlists, int folders) {
        // Without a context open returns false and both benchmarks skip.
        if (!gl.open(1280, 720)) return false;
        // A library object marked not OK is installed for the scene's lifetime; the destructor
        // clears it before this member is destroyed.
        noITunes.iTunesIsOK = false;
        setITunesLibrary(&noITunes);
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(nullptr);
        // Matches the 200 x 720 target drawn into below.
        manager->screenWidth = kTargetW;
        manager->screenHeight = 720;
        MvAttributeList rootAttrs;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "200"}, {"height", "720"}})
            rootAttrs.add(k, v);
        manager->root->loadAttributes(&rootAttrs);
        // A 64 x 64 skin image with every byte 40, so skin drawing has a texture to sample.
        MvTexture* skin = createTexture(0, 1.0f);
        std::vector<uint8_t> grey(64 * 64 * 4, 40);
        skin->initWithOrRefreshData(grey.data(), 64, 64, kPixelFormat32, false);
        manager->setSkinImageTexture(skin);
        node = static_cast<MvNodeBrowser*>(manager->createNode(8, 30000, -1, manager->root, true));
        manager->addCustomNode(node);
        MvAttributeList a;
        for (auto [k, v] : {std::pair{"posx", "4"}, {"posy", "40"}, {"width", "190"}, {"height", "660"},
                            {"fontcolor", "#e0e0e0"}, {"linecolor1", "#101418"}, {"linecolor2", "#181c22"},
                            {"fontsize", "10"}, {"linesize", "20"}})
            a.add(k, v);
        node->loadAttributes(&a);
        node->setVisible(true, false);
        // Each playlist goes under the fixed user-lists entry; a negative id from addList fails
        // open, so a half-built tree is never timed.
        const int userLists = node->getFixedNodeId(kFixedUserLists);
        for (int i = 0; i < playlists; ++i) {
            MvBrowserEntry e;
            e.name = MvString(("Playlist " + std::to_string(i)).c_str());
            e.kind = kEntryPlaylist;
            if (node->addList(e.name, true, userLists, &e, false, nullptr, 210, -1, 9) < 0) return false;
        }
        const int favorites = node->getFixedNodeId(kFixedFavorites);
        // Folder entries go under favorites; unlike addList, the id addNode returns is not
        // checked.
        for (int i = 0; i < folders; ++i) {
            MvBrowserEntry e;
            e.name = MvString(("Folder " + std::to_string(i)).c_str());
            e.path = MvString(("/music/folder " + std::to_string(i)).c_str());
            e.kind = kEntryFavoriteWithSubfolders;
            node->addNode(e, true, favorites);
        }
        target.reset(createTexture(0, 1.0f));
        target->initDrawToTexture(kTargetW, 720, kPixelFormat32);
        return true;
    }
    // The destructor body runs while gl is still alive (members are destroyed after it, in reverse
    // order), so graphics are released and deferred GL objects deleted with a current context.
    ~Scene() {
        if (manager) {
            manager->releaseAllGraphics();
            manager.reset();
        }
        target.reset();
        deleteDeferredGLObjects();
        setITunesLibrary(nullptr);
    }
    // Returns the pass time in seconds, the unit SetIterationTime and reportPassPercentiles
    // receive.
    double frame() { return timedSkinPass(*manager, target.get(), kTargetW, 720); }
    GLTestContext gl;
    MvITunesLibrary noITunes;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvTexture> target;
    MvNodeBrowser* node = nullptr;
};
}  // namespace

static void BM_BrowserRowsRebuild(benchmark::State& state) {
    Scene scene;
    if (!scene.open(int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    // Five untimed frames first, so textures and first-time work stay out of the samples.
    for (int i = 0; i < 5; ++i) scene.frame();
    std::vector<double> times;
    double rebuild = 0, idle = 0;
    const int renamed = scene.node->getFixedNodeId(kFixedHistory);
    int round = 0;
    for (auto _ : state) {
        // The name alternates, History on odd rounds and Played on even ones, so each iteration
        // changes it.
        scene.node->setNodeName(renamed, MvString((++round % 2) ? "History" : "Played"), true);
        const auto start = std::chrono::steady_clock::now();
        scene.node->update();  // the rebuild alone (the frame's own update finds nothing to do)
        const double r = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The sample is the timed rebuild plus the frame after it; with UseManualTime this sum,
        // not the wall time of the loop body, is the iteration's time.
        const double s = r + scene.frame();
        rebuild += r;
        times.push_back(s);
        state.SetIterationTime(s);
        // Idle frames are summed apart and never enter times or the percentiles.
        idle += scene.frame();  // a frame without changes, for comparison
    }
    reportPassPercentiles(state, times);
    state.counters["rows"] = double(scene.node->getRowCount());
    // times has one entry per iteration, so these are per-iteration averages in milliseconds.
    state.counters["rebuild_ms"] = rebuild * 1000 / double(times.size());
    state.counters["idle_frame_ms"] = idle * 1000 / double(times.size());
}
// A fixed 300 iterations, so each argument pair gets the same number of samples.
BENCHMARK(BM_BrowserRowsRebuild)
    ->Args({4000, 1000})
    ->Args({4000, 6000})
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

static void BM_BrowserCursorMove(benchmark::State& state) {
    Scene scene;
    if (!scene.open(int(state.range(0)), int(state.range(1)))) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    for (int i = 0; i < 5; ++i) scene.frame();
    std::vector<double> times;
    int moved = 0;
    for (auto _ : state) {
        scene.node->moveCursor(++moved % 500 == 0 ? -100 : 1);
        // Only the frame is timed; the cursor move before it just marks the rows, and this frame
        // rebuilds them.
        const double s = scene.frame();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    reportPassPercentiles(state, times);
}
BENCHMARK(BM_BrowserCursorMove)->Args({4000, 6000})->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
