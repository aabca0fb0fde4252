// The capture-card input's per-frame paths.
//
// BM_LiveVideoConvert: the software conversion of one 1920 x 1080 '2vuy' frame into
// packed pixels on one core (the capture thread's work per frame), on a picture whose
// luma and chroma vary everywhere; frame_share is its time against one frame of
// 59.94 Hz (budget 0.5).
// BM_LiveVideoUpload: updateTexture of a new 1920 x 1080 frame against a bare
// initWithOrRefreshData of the same pixels into a texture of the same format, with
// glFinish after each (upload_ratio, budget 1.25); frame_budget_ratio is the upload
// against a 59.94 Hz frame.
#include "opengl_directx/MvLiveVideoBlackmagic.h"
#include "opengl_directx/MvTexture.h"
#include "support/GLTestContext.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kFramePeriod = 1.0 / 59.94;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A frame whose Y, Cb and Cr all move across it (a camera picture's spread of values).
std::vector<uint8_t> busyFrame(int seed) {
    std::vector<uint8_t> bytes(size_t(kWidth) * 2 * kHeight);
    uint32_t noise = 2463534242u + uint32_t(seed);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bytes.data() + size_t(y) * kWidth * 2;
        for (int x = 0; x < kWidth; x += 2) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            row[x * 2] = uint8_t((x / 8 + y / 4 + seed) & 255);       // Cb
            row[x * 2 + 1] = uint8_t((x + y + (noise & 31)) & 255);   // Y0
            row[x * 2 + 2] = uint8_t((y / 3 - x / 16 + seed) & 255);  // Cr
            row[x * 2 + 3] = uint8_t((x + y + (noise >> 27)) & 255);  // Y1
        }
    }
    return bytes;
}

MvCaptureVideoFrame frameOf(const std::vector<uint8_t>& bytes) {
    MvCaptureVideoFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.rowBytes = kWidth * 2;
    frame.bytes = bytes.data();
    frame.byteCount = bytes.size();
    return frame;
}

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

}  // namespace

static void BM_LiveVideoConvert(benchmark::State& state) {
    static const MvYCbCrTables tables;
    const std::vector<uint8_t> bytes = busyFrame(0);
    const MvCaptureVideoFrame frame = frameOf(bytes);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        MvLiveVideoBlackmagic::convertYCbCrFrame(frame, tables, pixels.data(), true);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * kFramePeriod,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pixels_per_s"] =
        benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveVideoConvert)->Unit(benchmark::kMillisecond);

static void BM_LiveVideoUpload(benchmark::State& state) {
    if (!benchContext()) {
        state.SkipWithError("no display with an OpenGL 3.3 core context");
        return;
    }
    GLTestContext* gl = benchContext();
    static const MvYCbCrTables tables;
    // No capture devices: the frames are handed in as the capture thread does.
    setCaptureDiscoveryHook([]() -> std::unique_ptr<MvCaptureDiscovery> { return nullptr; });
    auto source = std::make_unique<MvLiveVideoBlackmagic>(-1, true, kWidth, kHeight, 59.94, true);
    setCaptureDiscoveryHook(nullptr);
    const std::vector<uint8_t> frames[2] = {busyFrame(0), busyFrame(1)};
    std::vector<uint8_t> pixels[2];
    for (int i = 0; i < 2; ++i) {
        pixels[i].resize(size_t(kWidth) * kHeight * 3);
        MvLiveVideoBlackmagic::convertYCbCrFrame(frameOf(frames[i]), tables, pixels[i].data(), true);
    }
    std::unique_ptr<MvTexture> plain(createTexture(1, 1.0f));
    plain->initWithOrRefreshData(pixels[0].data(), kWidth, kHeight, kPixelFormat24, false);
    source->takeFrame(frameOf(frames[0]), tables);
    source->updateTexture(&gl->device, &gl->context);
    glFinish();

    double liveTime = 0, plainTime = 0;
    int64_t passes = 0;
    const int64_t uploadsBefore = source->uploads.load();
    for (auto _ : state) {
        const int which = int(passes & 1);
        state.PauseTiming();
        source->takeFrame(frameOf(frames[which]), tables);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        source->updateTexture(&gl->device, &gl->context);
        glFinish();
        const auto t1 = Clock::now();
        plain->initWithOrRefreshData(pixels[which].data(), kWidth, kHeight, kPixelFormat24, false);
        glFinish();
        const auto t2 = Clock::now();
        liveTime += seconds(t1 - t0);
        plainTime += seconds(t2 - t1);
        ++passes;
    }
    if (passes > 0 && plainTime > 0) {
        state.counters["upload_ratio"] = liveTime / plainTime;
        state.counters["frame_budget_ratio"] = (liveTime / double(passes)) / kFramePeriod;
        state.counters["uploads_per_pass"] = double(source->uploads.load() - uploadsBefore) / double(passes);
    }
    source.reset();
    plain.reset();
}
BENCHMARK(BM_LiveVideoUpload)->Unit(benchmark::kMillisecond);
