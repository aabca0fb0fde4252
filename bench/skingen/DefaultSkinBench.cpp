// The default skin: writing it (layout, four images, XML), loading it at both image
// resolutions with the image decode included (target 150 ms a load), and drawing it
// into a 1280 x 720 target on this machine's OpenGL (target: p99 within the 16.7 ms of
// a frame at 60 frames per second).
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/SkinPassTiming.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "opengl_directx/MvGLCanvas.h"
#include "platform/MvLog.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinWriter.h"

namespace {

void quiet(const char*, int, void*) {}

// One generated skin for the load and draw benchmarks.
struct GeneratedSkin {
    TempDir dir;
    bool ok = false;
    GeneratedSkin() {
        std::string error;
        ok = skingen::generateSkin(dir.path(), &error);
    }
    std::string xml() const { return dir.file(skingen::skinXmlFileName()); }
    std::string image(int width) const {
        return dir.file(std::string(skingen::kSkinFileBase) + "_" + std::to_string(width) + ".png");
    }
};

GeneratedSkin& skin() {
    static GeneratedSkin generated;
    return generated;
}

}  // namespace

static void BM_DefaultSkinGenerate(benchmark::State& state) {
    setDebugLogSink(&quiet, nullptr);
    for (auto _ : state) {
        TempDir dir;
        std::string error;
        if (!skingen::generateSkin(dir.path(), &error)) state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_DefaultSkinGenerate)->Iterations(3)->Unit(benchmark::kMillisecond);

// loadSkin at 1280 x 720 (argument 1280) or 1920 x 1080 (1920).
static void BM_DefaultSkinLoad(benchmark::State& state) {
    setDebugLogSink(&quiet, nullptr);
    GLTestContext gl;
    gl.open();  // the pixel order of the decode; the load itself makes no GL call
    registerStandardNodeClasses();
    initImageHandlers();
    if (!skin().ok) {
        state.SkipWithError("the skin was not generated");
        return;
    }
    const int width = int(state.range(0)), height = width * 9 / 16;
    MvSkinManager manager(nullptr);
    const MvString xml(skin().xml().c_str()), image(skin().image(width).c_str());
    for (auto _ : state) {
        if (!manager.loadSkin(xml, image, width, height)) state.SkipWithError("loadSkin failed");
    }
}
BENCHMARK(BM_DefaultSkinLoad)->Arg(1280)->Arg(1920)->Iterations(10)->Unit(benchmark::kMillisecond);

// One draw pass of the loaded skin into a 1280 x 720 target, finished with glFinish.
static void BM_DefaultSkinDrawPass(benchmark::State& state) {
    setDebugLogSink(&quiet, nullptr);
    GLTestContext gl;
    if (!gl.open(1280, 720)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    {
        MvSkinManager manager(nullptr);
        if (!skin().ok || !manager.loadSkin(MvString(skin().xml().c_str()), MvString(skin().image(1280).c_str()), 1280, 720)) {
            state.SkipWithError("the skin did not load");
            return;
        }
        std::unique_ptr<MvTexture> target(createTexture(0, 1.0f));
        target->initDrawToTexture(1280, 720, kPixelFormat32);
        timedSkinPass(manager, target.get(), 1280, 720);  // textures made and uploaded
        resetPassTotals();
        std::vector<double> times;
        for (auto _ : state) {
            const double s = timedSkinPass(manager, target.get(), 1280, 720);
            times.push_back(s);
            state.SetIterationTime(s);
        }
        reportPassPercentiles(state, times);
        manager.closeGraphics();
    }
}
BENCHMARK(BM_DefaultSkinDrawPass)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// The default skin at 1920 x 1080 as the render loop draws it each skin pass: pass start,
// the skin's 2D pass (kept picture, redrawn and copied only where its draws change),
// finished with glFinish. Nothing plays: after the first pass the skin stands. Budget: a
// quarter of a 60 Hz frame of process CPU.
static void BM_RenderLoopSkinPass(benchmark::State& state) {
    setDebugLogSink(&quiet, nullptr);
    GLTestContext gl;
    if (!gl.open(1920, 1080)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    registerStandardNodeClasses();
    initImageHandlers();
    {
        MvSkinManager manager(nullptr);
        if (!skin().ok ||
            !manager.loadSkin(MvString(skin().xml().c_str()), MvString(skin().image(1920).c_str()), 1920, 1080)) {
            state.SkipWithError("the skin did not load");
            return;
        }
        bool covered = false;
        auto pass = [&] { return timedKeptSkinPass(manager, &gl.device, &gl.context, 1920, 1080, &covered); };
        pass();  // textures made and uploaded
        resetPassTotals();
        std::vector<double> times;
        for (auto _ : state) {
            const double s = pass();
            times.push_back(s);
            state.SetIterationTime(s);
        }
        reportPassPercentiles(state, times, 0.25);
        manager.closeGraphics();
    }
}
BENCHMARK(BM_RenderLoopSkinPass)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
