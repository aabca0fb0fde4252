// The background analysis of library files: analyzeFile of a 5-minute MP3 with key
// detection on, decoding included, as a multiple of real time on one core
// (x_realtime); and how long a deck's decoder waits for the decoders' lock while a
// batch analysis runs (the deck takes the lock as its reads do, every 10 ms).
#include "audio/MvBatchAnalyzer.h"
#include "library/MvMusicDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr int kSeconds = 300;

// Builds a five-minute test MP3 in a fresh temporary directory. ok is true only when every command
// succeeded, since && stops at the first failure.
struct Track {
    std::string dir, mp3;
    bool ok = false;
    Track() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qova-batch-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. On
        // failure dir stays empty and ok stays false.
        if (!mkdtemp(tmpl.data())) return;
        dir = tmpl;
        const std::string chord = dir + "/chord.wav", beat = dir + "/beat.wav", clicks = dir + "/clicks.wav",
                          mix = dir + "/mix.wav";
        mp3 = dir + "/track.mp3";
        const std::string secs = std::to_string(kSeconds);
        // The click file is a 0.02 s tone padded to 0.46875 s, which is 60/128 s, so the clicks
        // fall at 128 per minute. Repeating and trimming fits them to kSeconds before they are
        // mixed with the chord.
        ok = run("sox -n -r 44100 -c 2 -b 16 " + chord + " synth " + secs +
                 " sine 220 sine 261.63 sine 329.63 gain -18") &&
             run("sox -n -r 44100 -c 2 -b 16 " + beat + " synth 0.02 sine 1000 gain -3 pad 0 0.44875") &&
             run("sox " + beat + " " + clicks + " repeat " + std::to_string(kSeconds * 128 / 60) + " trim 0 " + secs) &&
             run("sox -m " + chord + " " + clicks + " " + mix) &&
             run("ffmpeg -v error -y -i " + mix + " -c:a libmp3lame -b:a 256k " + mp3);
    }
    // The error_code overload keeps removal failures from throwing out of the destructor.
    ~Track() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    // Command output is discarded, and only exit status 0 counts as success.
    static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

// Built once on first use and shared by both benchmarks, so the sox and ffmpeg work runs once per
// process.
Track& track() {
    static Track t;
    return t;
}

void BM_BatchAnalyzeFile(benchmark::State& state) {
    if (!track().ok) {
        state.SkipWithError("the track could not be made (sox, ffmpeg)");
        return;
    }
    MvBatchAnalyzer batch(false);
    batch.setDetectMusicalKey(true);
    const MvString path(track().mp3.c_str());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        batch.analyzeFile(path);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // With UseManualTime, only the analyzeFile call is reported as iteration time.
        state.SetIterationTime(s);
        seconds += s;
    }
    // Track seconds per second of work: three 300 s analyses taking 30 s in total give 30.
    state.counters["x_realtime"] = seconds > 0 ? kSeconds * double(state.iterations()) / seconds : 0;
}
BENCHMARK(BM_BatchAnalyzeFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_DeckWaitForDecoderLockDuringBatch(benchmark::State& state) {
    if (!track().ok) {
        state.SkipWithError("the track could not be made (sox, ffmpeg)");
        return;
    }
    double longestMs = 0, totalMs = 0;
    long waits = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // The worker captures by reference, which is sound because it is joined before done and
        // track go out of scope.
        std::thread worker([&] {
            MvBatchAnalyzer batch(false);
            batch.setDetectMusicalKey(true);
            batch.analyzeFile(MvString(track().mp3.c_str()));
            done = true;
        });
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            // The measured wait covers whatever time the batch thread holds g_decoderLock at that
            // moment.
            g_decoderLock.lock();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            g_decoderLock.unlock();
            longestMs = std::max(longestMs, ms);
            totalMs += ms;
            ++waits;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Joining is required: destroying a joinable std::thread ends the program.
        worker.join();
    }
    state.counters["longest_wait_ms"] = longestMs;
    // waits can be 0 when the analysis finishes before the first pass of the loop, so it is
    // checked before dividing.
    state.counters["mean_wait_ms"] = waits ? totalMs / double(waits) : 0;
}
BENCHMARK(BM_DeckWaitForDecoderLockDuringBatch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
