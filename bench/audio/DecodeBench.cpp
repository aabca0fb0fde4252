// Decoding speed of CDecoderFFMpeg per format, as a multiple of real time, next to
// the ffmpeg command-line tool decoding the same file to 16-bit samples
// ("ffmpeg -i X -f s16le -"). The counter vs_ffmpeg is our speed / the tool's speed;
// the tool's figure is its own decoding loop ("-benchmark" rtime: without process
// start-up and opening the file, which our figure includes). The tool decodes FLAC
// with several threads by default; the "1thread" counters give it one thread, as
// our decoder has. All figures are the best of the runs, taken in turns.
#include "audio/CDecoderFFMpeg.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 180;

struct Files {
    std::string dir;
    bool ok = true;
    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-bench-XXXXXX").string();
        ok = mkdtemp(tmpl.data()) != nullptr;
        dir = tmpl;
        std::string src = path("wav");
        ok = run("sox -n -r 44100 -c 2 -b 16 " + src + " synth " + std::to_string(kSeconds) +
                 " pinknoise mix sine 220 vol 0.5");
        const char* encodes[][2] = {
            {"mp3", "-c:a libmp3lame -b:a 320k"}, {"ogg", "-c:a libvorbis -q:a 6"},
            {"flac", ""}, {"m4a", "-c:a aac -b:a 256k"}, {"wav", ""}};
        for (auto& e : encodes)
            if (std::string(e[0]) != "wav")
                ok = ok && run("ffmpeg -v error -y -i " + src + " " + e[1] + " " + path(e[0]));
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
    std::string path(const std::string& ext) const { return dir + "/src." + ext; }
};

Files& files() {
    static Files f;
    return f;
}

// One run of the tool's decoding loop; its speed as a multiple of real time.
double toolSpeed(const std::string& ext, bool oneThread) {
    std::string cmd = std::string("ffmpeg -hide_banner -nostats -benchmark ") +
                      (oneThread ? "-threads 1 " : "") + "-i " + files().path(ext) +
                      " -f s16le - 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char line[512];
    double rtime = 0;
    while (fgets(line, sizeof line, p)) {
        const char* r = std::strstr(line, "rtime=");
        if (std::strstr(line, "bench: utime=") && r) rtime = std::atof(r + 6);
    }
    pclose(p);
    return rtime > 0 ? kSeconds / rtime : 0;
}

void BM_DecodeVsTool(benchmark::State& state, const std::string& ext) {
    if (!files().ok) {
        state.SkipWithError("fixtures could not be made (sox, ffmpeg)");
        return;
    }
    std::vector<int16_t> block(44100 * 2);
    double best = 0, tool = 0, tool1 = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        CDecoderFFMpeg d(0);
        TAudioFormat fmt;
        if (!d.Open(MvString(files().path(ext).c_str()), nullptr, &fmt, false)) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t frames = 0;
        int n;
        while ((n = d.Read(block.data(), 44100, -1)) > 0) frames += n;
        benchmark::DoNotOptimize(block.data());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, double(frames) / fmt.sampleRate / s);
        // The tool runs between our runs, so that both see the same machine load.
        state.PauseTiming();
        tool = std::max(tool, toolSpeed(ext, false));
        tool1 = std::max(tool1, toolSpeed(ext, true));
        state.ResumeTiming();
    }
    state.counters["x_realtime"] = best;
    state.counters["ffmpeg_x_realtime"] = tool;
    state.counters["vs_ffmpeg"] = tool > 0 ? best / tool : 0;
    state.counters["ffmpeg_1thread_x_realtime"] = tool1;
    state.counters["vs_ffmpeg_1thread"] = tool1 > 0 ? best / tool1 : 0;
    state.SetLabel(ext + " (best run)");
}

}  // namespace

BENCHMARK_CAPTURE(BM_DecodeVsTool, mp3, std::string("mp3"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK_CAPTURE(BM_DecodeVsTool, ogg, std::string("ogg"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK_CAPTURE(BM_DecodeVsTool, flac, std::string("flac"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK_CAPTURE(BM_DecodeVsTool, m4a, std::string("m4a"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK_CAPTURE(BM_DecodeVsTool, wav, std::string("wav"))->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
