// The track list node over a 100,000-row list in a 1280 x 720 view, drawn by the skin
// manager into a render target and finished with glFinish:
//   BM_TrackListScroll/<mode>  three rows further every frame (0 compact, 1 columns);
//   BM_TrackListReload         the hand-over of the list and the first frame after it;
//   BM_TrackListKeys/<pass>    one Down key and one frame per iteration (from the top:
//                              after the first screenful every key scrolls one row);
//   BM_TrackListKeysInView/<pass> the cursor down and up inside the view (no scroll);
//                              pass 0 draws the whole skin into a target, pass 1 is the
//                              render loop's kept-picture pass (only changed areas drawn,
//                              and rows that scrolled copied within the picture);
//   BM_ImageCacheHit           a 64 x 64 cover copied out of the picture cache.
// Frame times are reported as p50/p99 (the budget asked of a list frame is 2 ms; the
// frame budget at 60 fps is 16.7 ms).
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "common/MvAttributeList.h"
#include "gui/MvImageCache.h"
#include "gui/MvSkinManager.h"
#include "gui/MvTableView.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TrackGenerator.h"

namespace {
constexpr int kRows = 100000;

// One database and list for every benchmark of the program.
struct Library {
    Library() : db(3) {
        MvMusicDatabase::setInstance(&db);
        const std::vector<int> ids = trackgen::fillDatabase(db, kRows);
        list = MvTrackList::create(MvString("database"), false, kListDatabase, -1);
        std::vector<MvTrackListItem> rows(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) rows[i].trackId = ids[i];
        list->replaceItems(std::move(rows));
    }
    MvMusicDatabase db;
    MvTrackList* list = nullptr;
};
Library& library() {
    static Library* l = new Library;
    return *l;
}

// A manager with a plain skin image and one list node filling the view.
struct Scene {
    bool open(int mode) {
        if (!gl.open(1280, 720)) return false;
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
        node = static_cast<MvNodePlaylist*>(manager->createNode(9, 30000, -1, manager->root, true));
        manager->addCustomNode(node);
        MvAttributeList a;
        for (auto [k, v] : {std::pair{"posx", "0"}, {"posy", "0"}, {"width", "1280"}, {"height", "720"},
                            {"fontcolor", "#e0e0e0"}, {"linecolor1", "#101418"}, {"linecolor2", "#181c22"}})
            a.add(k, v);
        node->loadAttributes(&a);
        node->setVisible(true, false);
        node->setViewMode(mode);
        target.reset(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        return true;
    }
    ~Scene() {
        if (manager) {
            manager->releaseAllGraphics();
            manager.reset();
        }
        target.reset();
        deleteDeferredGLObjects();
    }
    double frame() { return timedSkinPass(*manager, target.get(), 1280, 720); }
    // The render loop's skin pass: the kept picture, drawn anew and shown only where its
    // draws changed.
    double keptFrame() { return timedKeptSkinPass(*manager, &gl.device, &gl.context, 1280, 720, &covered); }
    double frame(int kind) { return kind == 1 ? keptFrame() : frame(); }
    GLTestContext gl;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvTexture> target;
    MvNodePlaylist* node = nullptr;
    bool covered = false;
};
}  // namespace

static void BM_TrackListScroll(benchmark::State& state) {
    Library& lib = library();
    Scene scene;
    if (!scene.open(int(state.range(0)))) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    scene.node->setPendingList(lib.list);
    for (int i = 0; i < 5; ++i) scene.frame();
    MvTableView* view = scene.node->getTableView();
    const float step = 3.0f * float(scene.node->rowHeight(0, view));
    float y = 700;
    view->pointerDown(10, y, 0);
    std::vector<double> times;
    for (auto _ : state) {
        if (y - step < 0) {
            view->pointerUp(10, y, 0);
            y = 700;
            view->pointerDown(10, y, 0);
        }
        y -= step;
        view->pointerDrag(10, y);
        const double s = scene.frame();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    view->pointerUp(10, y, 0);
    reportPassPercentiles(state, times);
    state.counters["rows_drawn"] = double(view->getStats().cellsDrawn);
    state.counters["canvases"] = double(view->getStats().canvasesMade);
}
BENCHMARK(BM_TrackListScroll)->Arg(0)->Arg(1)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

static void BM_TrackListReload(benchmark::State& state) {
    Library& lib = library();
    Scene scene;
    if (!scene.open(0)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.node->setPendingList(lib.list);
        scene.frame();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    reportPassPercentiles(state, times);
}
BENCHMARK(BM_TrackListReload)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Keys and frames: delta(i) is the cursor step of key i (+1 Down, -1 Up).
template <typename Step>
static void runKeys(benchmark::State& state, Step delta) {
    Library& lib = library();
    Scene scene;
    if (!scene.open(0)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    const int kind = int(state.range(0));
    scene.node->setPendingList(lib.list);
    scene.frame(kind);
    lib.list->setCursor(0, false, true);
    scene.frame(kind);
    scene.frame(kind);
    resetPassTotals();
    const int cellsBefore = scene.node->getTableView()->getStats().cellsDrawn;
    const int64_t pixelsBefore = drawCounters().pixelsRedrawn;
    const int64_t movedBefore = drawCounters().pixelsMoved;
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int key = delta(i++) > 0 ? 7172 : 7171;
        scene.node->onEvent(mt_KEY, 0, 0, 0, -1, key, 0, -1, -1, -1, 32, -1);
        scene.frame(kind);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.push_back(s);
        state.SetIterationTime(s);
    }
    reportPassPercentiles(state, times);
    state.counters["cursor"] = double(lib.list->getCursor());
    // Rows drawn again per key: the two the cursor left and reached, and the one that
    // scrolls into view.
    state.counters["cells_per_key"] =
        double(scene.node->getTableView()->getStats().cellsDrawn - cellsBefore) / double(state.iterations());
    // Pixels of the kept picture drawn anew per key, as a share of the 1280 x 720 view
    // (the whole-skin pass draws all of them).
    if (kind == 1)
        state.counters["redrawn_view_share"] =
            double(drawCounters().pixelsRedrawn - pixelsBefore) / double(state.iterations()) / (1280.0 * 720.0);
    // Pixels of the kept picture copied within it per key (a scroll moves the rows that
    // stay instead of drawing them).
    if (kind == 1)
        state.counters["moved_view_share"] =
            double(drawCounters().pixelsMoved - movedBefore) / double(state.iterations()) / (1280.0 * 720.0);
}

static void BM_TrackListKeys(benchmark::State& state) {
    runKeys(state, [](int) { return 1; });
}
BENCHMARK(BM_TrackListKeys)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMillisecond);

static void BM_TrackListKeysInView(benchmark::State& state) {
    runKeys(state, [](int i) { return (i / 8) % 2 == 0 ? 1 : -1; });
}
BENCHMARK(BM_TrackListKeysInView)->Arg(0)->Arg(1)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

static void BM_ImageCacheHit(benchmark::State& state) {
    TempDir dir;
    const std::string png = dir.file("cover.png"), mp3 = dir.file("cover.mp3");
    if (!makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=size=300x300:rate=1 -frames:v 1 " + shellQuote(png),
                     png) ||
        !makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(png) +
                         " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(mp3),
                     mp3)) {
        state.SkipWithError("ffmpeg could not make the cover");
        return;
    }
    MvImageCache* cache = MvImageCache::instance();
    auto queue = std::make_shared<MvImageResultQueue>();
    const MvString path(mp3.c_str());
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    bool alpha = false;
    cache->getImage(path, MvString(), 0, queue, &pixels, &w, &h, &alpha, 64, 64);
    for (int i = 0; i < 500 && !cache->contains(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto _ : state) {
        const bool hit = cache->getImage(path, MvString(), 0, queue, &pixels, &w, &h, &alpha, 64, 64);
        if (hit) delete[] pixels;
        benchmark::DoNotOptimize(hit);
    }
    while (MvImageLoadResult* r = queue->pop()) delete r;
}
BENCHMARK(BM_ImageCacheHit);
