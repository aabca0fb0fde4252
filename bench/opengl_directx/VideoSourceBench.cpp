// The video source renderer's per-frame path and its decode-ahead worker.
//
// BM_VideoSourceUpload: one video pass that finds a changed 1280 x 720 picture and
// uploads it, against a plain initWithOrRefreshData of that picture in the same run
// (upload_ratio), and a pass whose nearest picture did not change (unchanged_ratio);
// frame_budget_ratio is the changed pass against a 60 Hz frame.
// BM_VideoDecodeAhead/<lines>: decode-ahead steps on a generated MPEG-4 video played
// forward; x_realtime is pictures per second on one core / 30.
#include "audio/CAudioSignalSource.h"
#include "audio/CBaseCodec.h"
#include "audio/CDecoderVideo.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "support/GLTestContext.h"
#include "ShadeVideoSource.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

GLTestContext* benchContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open()) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

class BenchPlayer : public CAudioSignalSource {
public:
    void Render(float*, int) override {}
    void ClearBuffer(float*, int) override {}
    float GetBPM() override { return 0.0f; }
    int GetPosition() override { return position; }
    int GetLength() override { return length; }
    void PrepareRender(int) override {}
    int position = 0;
    int length = 3600 * 44100;
};


double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_VideoSourceUpload(benchmark::State& state) {
    if (!benchContext()) {
        state.SkipWithError("no OpenGL 3.3 core context");
        return;
    }
    GLTestContext* gl = benchContext();
    constexpr int w = 1280, h = 720;
    ShadeVideoSource source(w, h);
    BenchPlayer player;
    MvVideoSourceRenderer renderer(0, &source, &player, nullptr);
    renderer.startWorker = false;
    source.word = MvVideoFrameSource::kRequestOpened;
    renderer.RenderToTexture(&gl->device, &gl->context);
    player.position = 0;
    renderer.DecodeAhead();  // pictures 0 .. 0.28 s
    std::vector<uint8_t> picture(size_t(w) * size_t(h) * 4, 77);
    std::unique_ptr<MvTexture> plain(createTexture(1, 1.0f));
    plain->initWithOrRefreshData(picture.data(), w, h, kPixelFormat32, false);
    renderer.RenderToTexture(&gl->device, &gl->context);
    glFinish();

    double changedTime = 0, plainTime = 0, unchangedTime = 0;
    int64_t passes = 0;
    const int64_t uploadsBefore = renderer.uploads.load();
    for (auto _ : state) {
        // Alternating between two pictures: every pass uploads.
        player.position = (passes & 1) ? int(0.08 * 44100) : int(0.16 * 44100);
        auto t0 = Clock::now();
        renderer.RenderToTexture(&gl->device, &gl->context);
        glFinish();
        auto t1 = Clock::now();
        picture[0] = uint8_t(passes);
        plain->initWithOrRefreshData(picture.data(), w, h, kPixelFormat32, false);
        glFinish();
        auto t2 = Clock::now();
        renderer.RenderToTexture(&gl->device, &gl->context);  // the same picture again
        glFinish();
        auto t3 = Clock::now();
        changedTime += seconds(t1 - t0);
        plainTime += seconds(t2 - t1);
        unchangedTime += seconds(t3 - t2);
        ++passes;
    }
    if (passes == 0 || plainTime <= 0) return;
    state.counters["upload_ratio"] = changedTime / plainTime;
    state.counters["unchanged_ratio"] = unchangedTime / plainTime;
    state.counters["frame_budget_ratio"] = (changedTime / double(passes)) / (1.0 / 60.0);
    state.counters["uploads_per_pass"] = double(renderer.uploads.load() - uploadsBefore) / double(passes);
}
BENCHMARK(BM_VideoSourceUpload)->Unit(benchmark::kMicrosecond);

// Ten seconds of the test picture at 30 pictures a second with a tone, made once.
std::string benchVideo(int lines) {
    const int width = lines * 16 / 9;
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("qova-bench-video-" + std::to_string(lines) + ".mkv"))
                                 .string();
    if (std::filesystem::exists(file)) return file;
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=duration=10:size=" + std::to_string(width) +
                                "x" + std::to_string(lines) +
                                ":rate=30 -f lavfi -i sine=frequency=440:duration=10:sample_rate=44100 "
                                "-c:v mpeg4 -g 30 -q:v 4 -c:a aac -ac 2 -shortest '" + file + "' </dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return file;
}

void BM_VideoDecodeAhead(benchmark::State& state) {
    const int lines = int(state.range(0));
    const std::string path = benchVideo(lines);
    if (path.empty()) {
        state.SkipWithError("ffmpeg could not make the video");
        return;
    }
    CDecoderVideo decoder(120);
    TAudioFormat format;
    if (!decoder.Open(MvString(path.c_str()), nullptr, &format, false)) {
        state.SkipWithError("the video did not open");
        return;
    }
    MvVideoDecoderSource source(&decoder);
    BenchPlayer player;
    player.length = format.frames;
    auto renderer = std::make_unique<MvVideoSourceRenderer>(0, &source, &player, nullptr);
    renderer->startWorker = false;
    // The open request is served as a video pass serves it (no picture yet: no texture).
    renderer->RenderToTexture(nullptr, nullptr);
    if (!renderer->isRunning()) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    int64_t pictures = 0;
    double busy = 0;
    int step = 0;
    for (auto _ : state) {
        // The deck plays on 25 ms per step, as the worker's period; at 9 s it jumps back.
        player.position = int(std::fmod(step * 0.025, 9.0) * 44100);
        const int64_t before = renderer->picturesDecoded.load();
        auto t0 = Clock::now();
        renderer->DecodeAhead();
        busy += seconds(Clock::now() - t0);
        pictures += renderer->picturesDecoded.load() - before;
        ++step;
    }
    const double perSecond = busy > 0 ? double(pictures) / busy : 0.0;
    state.counters["pictures_per_s"] = perSecond;
    state.counters["x_realtime"] = perSecond / 30.0;
    renderer.reset();  // detached first: the close does not wait for it
    decoder.Close();
}

}  // namespace

BENCHMARK(BM_VideoDecodeAhead)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->MinTime(3.0);
