// Soak of the master-output recorder under load: a stand-in audio thread hands
// 512-frame master blocks to a threaded MvAudioFileRecorder on a fixed schedule
// while every core is kept busy, then the file is checked.
//
// The length of audio and its speed (x real time) come from
// QOVA_RECORDER_SOAK="seconds,speed" (default "60,2" so that a plain run stays
// short). The full hour in real time, run by hand:
//   QOVA_RECORDER_SOAK=3600,1 build/bench/bench_audio --benchmark_filter=RecorderSoak
// The recorder's writer thread (lowest priority) drains its five-second ring
// every 250 ms.
//
// Counters: dropped_blocks (expected 0), backlog_max_s (the most audio the writer
// found waiting; the ring holds 5 s), audio_s, file_s (the audio in the file,
// by its header for WAV or by decoding for MP3; expected audio_s), write_max_us
// and write_p999_us (one audio-thread Write call), load_threads.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/MvAudioFileRecorder.h"
#include "common/MvString.h"
#include "platform/MvThreadPriority.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;

struct SoakSettings {
    double seconds = 60;
    double speed = 2;
};

SoakSettings settings() {
    SoakSettings s;
    if (const char* e = std::getenv("QOVA_RECORDER_SOAK")) {
        double a = 0, b = 0;
        if (std::sscanf(e, "%lf,%lf", &a, &b) == 2 && a > 0 && b > 0) {
            s.seconds = a;
            s.speed = b;
        }
    }
    return s;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Seconds of audio in the finished file.
double fileSeconds(const std::string& file, bool mp3) {
    if (mp3) {
        std::string out = run("ffmpeg -v error -i '" + file + "' -f s16le - | wc -c");
        return out.empty() ? -1.0 : double(std::stoll(out)) / 4.0 / kRate;
    }
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return -1.0;
    unsigned char h[44];
    size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got != sizeof h) return -1.0;
    uint32_t data = uint32_t(h[40]) | uint32_t(h[41]) << 8 | uint32_t(h[42]) << 16 | uint32_t(h[43]) << 24;
    return double(data) / 4.0 / kRate;
}

void BM_RecorderSoak(benchmark::State& state, bool mp3) {
    const SoakSettings s = settings();
    const long long totalFrames = (long long)(s.seconds * kRate);
    char dirTemplate[] = "/tmp/qova-soak-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = std::string(dirTemplate) + (mp3 ? "/soak.mp3" : "/soak.wav");

    // Ten seconds of master output, repeated.
    std::vector<float> master(size_t(10 * kRate) * 2);
    uint32_t seed = 1;
    for (size_t i = 0; i < master.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        double t = double(i / 2) / kRate;
        master[i] = float(0.4 * std::sin(2 * M_PI * (i % 2 ? 220.0 : 330.0) * t) +
                          0.1 * (double(seed >> 8) / double(1u << 24) - 0.5));
    }

    for (auto _ : state) {
        std::atomic<bool> done{false};
        const unsigned loadThreads = std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> load;
        for (unsigned i = 0; i < loadThreads; ++i)
            load.emplace_back([&done, i] {
                double x = 1.0 + i;
                while (!done.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k) x = std::sin(x) + 1.0001;
                benchmark::DoNotOptimize(x);
            });

        MvAudioFileRecorder recorder(true, false);
        if (!recorder.Start(MvString(file.c_str()))) {
            done = true;
            for (auto& t : load) t.join();
            state.SkipWithError("recording did not start");
            return;
        }
        std::vector<double> writeUs;
        writeUs.reserve(size_t(totalFrames / kBlock + 1));
        std::thread audio([&] {
            applyCurrentThreadPriority(6);
            const auto period = std::chrono::duration<double>(kBlock / double(kRate) / s.speed);
            const auto start = std::chrono::steady_clock::now();
            const long long tableFrames = (long long)(master.size() / 2);
            long long at = 0;
            for (long long n = 0; at < totalFrames; ++n) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          period * double(n)));
                int frames = int(std::min<long long>(kBlock, totalFrames - at));
                long long pos = at % tableFrames;
                if (pos + frames > tableFrames) frames = int(tableFrames - pos);
                auto t0 = std::chrono::steady_clock::now();
                recorder.Write(master.data() + size_t(pos) * 2, frames);
                auto t1 = std::chrono::steady_clock::now();
                writeUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                at += frames;
            }
        });
        audio.join();
        recorder.Stop();
        done = true;
        for (auto& t : load) t.join();

        std::sort(writeUs.begin(), writeUs.end());
        state.counters["dropped_blocks"] = double(recorder.GetDroppedBlocks());
        state.counters["backlog_max_s"] = recorder.GetLargestBacklogSeconds();
        state.counters["write_error"] = recorder.HasWriteError() ? 1 : 0;
        state.counters["audio_s"] = double(totalFrames) / kRate;
        state.counters["file_s"] = fileSeconds(file, mp3);
        state.counters["write_max_us"] = writeUs.empty() ? 0 : writeUs.back();
        state.counters["write_p999_us"] =
            writeUs.empty() ? 0 : writeUs[std::min(writeUs.size() - 1, size_t(0.999 * double(writeUs.size())))];
        state.counters["load_threads"] = loadThreads;
        state.counters["speed"] = s.speed;
    }
    std::error_code ec;
    std::filesystem::remove_all(dirTemplate, ec);
}

}  // namespace

BENCHMARK_CAPTURE(BM_RecorderSoak, mp3, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RecorderSoak, wav, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
