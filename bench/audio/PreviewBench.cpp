// The preview player: the audio thread's share (one Render of 128 frames from a
// FIFO the worker keeps filled) and the worker's decoding time per second of
// MP3 (one worker pass reads a second). The counter rt_ratio is the time of the
// work over the real time of the audio it yields.
#include "audio/MvPreviewPlayer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/CDecoderSelector.h"
#include "common/MvString.h"

namespace {
struct Mp3File {
    std::string dir, path;
    bool ok = false;
    Mp3File() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        path = dir + "/preview.mp3";
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=120:c=pink:a=0.3 "
                                "-ac 2 -ar 44100 -c:a libmp3lame -b:a 320k " + path + " >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    ~Mp3File() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

Mp3File& mp3() {
    static Mp3File f;
    return f;
}

void BM_PreviewRender128(benchmark::State& state) {
    if (!mp3().ok) {
        state.SkipWithError("ffmpeg cannot make an MP3");
        return;
    }
    MvPreviewPlayer player(0, 1);
    if (!player.OpenFileName(MvString(mp3().path.c_str()))) {
        state.SkipWithError("open failed");
        return;
    }
    // Each iteration times a batch of renders from a FIFO holding at least a
    // second; the counter render_time is the time of one render.
    constexpr int kBatch = 256;
    std::vector<float> block(256);
    long long silent = 0;
    for (auto _ : state) {
        if (player.GetPosition() > 100 * 44100) player.SeekToFrame(0);
        for (int i = 0; i < 4 && player.GetBufferedFrames() < kBatch * 128; ++i) {
            player.Render(block.data(), 1);  // drops what a seek left behind
            player.DecodeStep();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            player.Render(block.data(), 128);
            benchmark::DoNotOptimize(block.data());
        }
        const auto end = std::chrono::steady_clock::now();
        silent += block[0] == 0.0f && block[1] == 0.0f;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["render_time"] = benchmark::Counter(double(state.iterations()) * kBatch,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_ns"] = 128.0 / 44100.0 * 1e9;
    state.counters["silent_batches"] = double(silent);
}
BENCHMARK(BM_PreviewRender128)->UseManualTime();

// The worker's read: one second of MP3 at a new place, through the preview
// player's decoder front-end as a worker pass calls it.
void BM_PreviewDecodeSecondOfMp3(benchmark::State& state) {
    if (!mp3().ok) {
        state.SkipWithError("ffmpeg cannot make an MP3");
        return;
    }
    CDecoderSelector front(CDecoderSelector::kOwnerPreviewBase);
    TAudioFormat request{44100, 2, 32, 32, 0, 0};
    if (!front.Open(MvString(mp3().path.c_str()), nullptr, &request, false,
                    MvPreviewPlayer::kFramesPerDecoderRead)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> block(size_t(MvPreviewPlayer::kBlockFrames) * 2);
    int at = 0;
    for (auto _ : state) {
        at = (at + 37 * 44100) % (100 * 44100);
        benchmark::DoNotOptimize(front.ReadFloat(block.data(), MvPreviewPlayer::kBlockFrames, at));
    }
    front.Close();
    state.counters["rt_ratio"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PreviewDecodeSecondOfMp3)->Unit(benchmark::kMillisecond);
}  // namespace
