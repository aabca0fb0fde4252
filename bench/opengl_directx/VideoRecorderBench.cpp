// The video recorder's two hot paths.
//
// BM_VideoRecorderEncode/<width>: one video frame (a moving picture at the output size,
// RGBA) converted, encoded and muxed with its 1/30 s of sound into an MPEG file, on the
// calling thread alone. x_realtime = frames per CPU second / 30 (the recording's rate):
// above 1 the idle-priority muxer keeps up on one core.
//
// BM_VideoRecorderPushAudio: one 128-frame master block handed to a recording recorder
// (the audio thread's share). block_share_p999 = the 99.9th percentile of one call as a
// share of the block's 2.9 ms; dropped_blocks (blocks that found no room) stays 0.
//
// BM_VideoRecorderStop: stop pressed while a full queue of pictures (32) and their sound
// wait for the 1280 x 720 muxer. The time stop takes to return, as a share of a 60 Hz
// frame (stop_frame_share: the render thread may be the caller), and the time the
// finisher then takes to complete the file (finish_ms).
//
// BM_VideoRecorderStopStuck: the next recording started while the last take's file is
// stuck (a pipe nobody reads yet, as a stalled network share) and its full-HD pictures
// fill the whole bound for waiting pictures (16): stop takes nothing from the take, the
// start lets go of its oldest half so that the new recording has room. stop_us and
// start_us (with their shares of a 60 Hz frame: the render thread may be the caller);
// stop_let_go_pictures = the pictures stop took from the queue (0); let_go_pictures =
// those the start took (8); waiting_after_pct = the bytes still waiting after the start
// as a share of the bound (at most 50).
//
// BM_VideoRecorderStopWithItsQueueFull: a 1080p recording of the full-HD canvas (as
// BM_VideoRecorderUnderLoad/1920, with 4 busy threads) stopped at a moment its queue is
// full (a picture was just refused), after at least 20 s, at 60 s at the latest. No
// other recording runs: the stopped take keeps its pictures. queue_full_at_stop (1: the
// stop came with the queue full), waiting_at_stop = pictures waiting as stop was
// pressed, let_go_pictures = pictures the take queued that never reached the file (0
// expected); in the file's last 3 s: longest_held_frames (the longest any one picture
// stays on, in frames; /30 = seconds) and distinct_pictures.
//
// BM_VideoRecorderUnderLoad/<output width>: a minute of recording at one of the menu's
// sizes (960 x 540 "normal", 1280 x 720 "HD", 1920 x 1080 "full HD") in real time on a
// busy machine: a render thread (highest priority, as the program's) hands the canvas
// of a full-screen video window, 1920 x 1080, every 1/30 s (the scaling is the muxer's),
// an audio thread (time critical) a 512-frame block as the sound device asks for it,
// and 8 threads keep processors busy at normal priority beside them.
// pictures_kept_pct = pictures the muxer took / pictures handed over; encoded_pictures
// = pictures the encoder was given (each once); video_minus_sound_s = the pictures'
// length in the file (its frames / 30) less the sound's: within half a second, the
// pictures keep in step with the sound; sound_kept_pct = sound in the file that is not
// silence standing in for dropped blocks / sound handed over; dropped_blocks counts the
// blocks that found no room. The recording keeps up when pictures_kept_pct >= 90; it
// stays in step at any share when |video_minus_sound_s| <= 0.5 and sound_kept_pct = 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "opengl_directx/MvVideoRecorder.h"
#include "platform/MvThreadPriority.h"

namespace {

// A fresh folder for the benchmark's file, removed with it.
struct BenchFolder {
    std::string path;
    BenchFolder() {
        char pattern[] = "/tmp/qova-recorder-bench-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~BenchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string file(const char* name) const { return path + "/" + name; }
};

// Eight pictures of a moving gradient with noise: the encoder sees motion and detail.
std::vector<std::vector<uint8_t>> movingPictures(int width, int height) {
    std::vector<std::vector<uint8_t>> pictures(8);
    uint32_t seed = 12345;
    for (int k = 0; k < 8; ++k) {
        std::vector<uint8_t>& p = pictures[size_t(k)];
        p.resize(size_t(width) * size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t* px = &p[(size_t(y) * size_t(width) + size_t(x)) * 4];
                const int shift = 12 * k;
                px[0] = uint8_t((x + shift) * 255 / width);
                px[1] = uint8_t((y + shift) * 255 / height);
                px[2] = uint8_t(((x + y) / 8 % 2) * 160 + (seed >> 28));
                px[3] = 255;
            }
    }
    return pictures;
}

void BM_VideoRecorderEncode(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = width * 9 / 16;
    const int videoBits = width <= 640 ? 1000000 : width <= 960 ? 2000000 : width <= 1280 ? 4000000 : 8000000;
    const int audioBits = width <= 960 ? 128000 : 192000;
    BenchFolder dir;
    const std::string file = dir.file("bench.mpg");
    const auto pictures = movingPictures(width, height);
    std::vector<int16_t> sound(1470 * 2);
    for (size_t i = 0; i < 1470; ++i)
        sound[2 * i] = sound[2 * i + 1] = int16_t(8000.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0));
    MvVideoMux mux;
    if (mux.start(file.c_str(), width, height, 30.0, videoBits, audioBits) != 0) {
        state.SkipWithError(mux.lastError().c_str());
        return;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        const auto& picture = pictures[size_t(frame % 8)];
        mux.writeVideoFrame(picture.data(), width, height, false, true, double(frame) * 1000000.0 / 30.0);
        mux.writeAudio(sound.data(), int(sound.size() * 2));
        ++frame;
    }
    mux.end();
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) / 30.0, benchmark::Counter::kIsRate);
    state.counters["frames_encoded"] = double(mux.framesEncoded());
}
BENCHMARK(BM_VideoRecorderEncode)->Arg(640)->Arg(960)->Arg(1280)->Arg(1920)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_VideoRecorderPushAudio(benchmark::State& state) {
    BenchFolder dir;
    MvVideoRecorder recorder;
    recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true);
    if (!recorder.start(MvString(dir.file("audio.mpg").c_str()))) {
        state.SkipWithError("the recording did not start");
        return;
    }
    std::vector<float> block(256);
    for (size_t i = 0; i < 128; ++i)
        block[2 * i] = block[2 * i + 1] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0));
    std::vector<double> times;
    times.reserve(1 << 20);
    int64_t calls = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        recorder.pushAudio(block.data(), 128);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // A video frame every 1/30 s of sound lets the muxer take the ring; the calls
        // come faster than real time, so after most of a second of sound the loop
        // waits (untimed) until the muxer has taken it: every block finds room.
        if (++calls % 11 == 0) {
            uint8_t* p = MvVideoRecorder::allocatePixels(320, 180);
            std::fill(p, p + 320 * 180 * 4, uint8_t(calls));
            if (!recorder.pushVideoFrame(p, 320, 180, false)) MvVideoRecorder::freePixels(p);
        }
        if (calls % 330 == 0) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (recorder.getAudioFramesTaken() < calls * 128 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    recorder.stop();
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    const double blockUs = 128.0 * 1e6 / 44100.0;
    state.counters["p50_us"] = at(0.5);
    state.counters["p999_us"] = at(0.999);
    state.counters["block_share_p999"] = at(0.999) / blockUs;
    state.counters["dropped_blocks"] = double(recorder.getDroppedAudioBlocks());
}
BENCHMARK(BM_VideoRecorderPushAudio)->Iterations(66000)->Unit(benchmark::kMicrosecond);

void BM_VideoRecorderStop(benchmark::State& state) {
    BenchFolder dir;
    const std::vector<std::vector<uint8_t>> pictures = movingPictures(640, 360);
    std::vector<float> sound(2 * 1470, 0.25f);
    std::vector<double> stopUs, finishMs;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MvVideoRecorder recorder;
        recorder.configure(1280, 720, 30.0, 44100, 4000000, 192000, true);
        if (!recorder.start(MvString(dir.file(("stop" + std::to_string(round++) + ".mpg").c_str()).c_str()))) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (int i = 0; i < MvVideoRecorder::kQueueFrames; ++i) {
            uint8_t* p = MvVideoRecorder::allocatePixels(640, 360);
            std::copy(pictures[size_t(i % 8)].begin(), pictures[size_t(i % 8)].end(), p);
            if (!recorder.pushVideoFrame(p, 640, 360, false)) MvVideoRecorder::freePixels(p);
            recorder.pushAudio(sound.data(), 1470);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        recorder.stop();
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        while (recorder.isFinishing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t2 = std::chrono::steady_clock::now();
        stopUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        finishMs.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        state.ResumeTiming();
    }
    std::sort(stopUs.begin(), stopUs.end());
    std::sort(finishMs.begin(), finishMs.end());
    const double stopMedian = stopUs[stopUs.size() / 2];
    state.counters["stop_us"] = stopMedian;
    state.counters["stop_frame_share"] = stopMedian / (1e6 / 60.0);
    state.counters["finish_ms"] = finishMs[finishMs.size() / 2];
}
BENCHMARK(BM_VideoRecorderStop)->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_VideoRecorderStopStuck(benchmark::State& state) {
    constexpr int kWidth = 1920, kHeight = 1080;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    BenchFolder dir;
    std::vector<double> stopUs, startUs;
    double letGo = 0, stopLetGo = 0, waitingAfter = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string next = dir.file(("next" + std::to_string(round) + ".mpg").c_str());
        const std::string pipe = dir.file(("stuck" + std::to_string(round++) + ".mpg").c_str());
        if (::mkfifo(pipe.c_str(), 0600) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        MvVideoRecorder recorder;
        recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true);
        if (!recorder.start(MvString(pipe.c_str()))) {
            state.SkipWithError("the recording did not start");
            return;
        }
        for (int i = 0; i < 2 * int(MvVideoRecorder::kQueueBytes / picture); ++i) {
            uint8_t* p = MvVideoRecorder::allocatePixels(kWidth, kHeight);
            std::fill(p, p + picture, uint8_t(16 * i));
            if (!recorder.pushVideoFrame(p, kWidth, kHeight, false)) MvVideoRecorder::freePixels(p);
        }
        const int64_t before = recorder.getWaitingPictureBytes();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        recorder.stop();
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        const int64_t stopped = recorder.getWaitingPictureBytes();
        state.ResumeTiming();
        const auto t2 = std::chrono::steady_clock::now();
        const bool started = recorder.start(MvString(next.c_str()));
        const auto t3 = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (!started) {
            state.SkipWithError("the next recording did not start");
            return;
        }
        const int64_t after = recorder.getWaitingPictureBytes();
        recorder.stop();
        stopLetGo = double((before - stopped) / picture);
        letGo = double((stopped - after) / picture);
        waitingAfter = 100.0 * double(after) / double(MvVideoRecorder::kQueueBytes);
        stopUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        startUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        // The reader comes: the file is completed.
        std::thread reader([&] {
            const int fd = ::open(pipe.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buffer[65536];
            while (::read(fd, buffer, sizeof(buffer)) > 0) {
            }
            ::close(fd);
        });
        while (recorder.isFinishing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        reader.join();
        state.ResumeTiming();
    }
    std::sort(stopUs.begin(), stopUs.end());
    std::sort(startUs.begin(), startUs.end());
    const double stopMedian = stopUs[stopUs.size() / 2];
    const double startMedian = startUs[startUs.size() / 2];
    state.counters["stop_us"] = stopMedian;
    state.counters["stop_frame_share"] = stopMedian / (1e6 / 60.0);
    state.counters["start_us"] = startMedian;
    state.counters["start_frame_share"] = startMedian / (1e6 / 60.0);
    state.counters["stop_let_go_pictures"] = stopLetGo;
    state.counters["let_go_pictures"] = letGo;
    state.counters["waiting_after_pct"] = waitingAfter;
}
BENCHMARK(BM_VideoRecorderStopStuck)->Iterations(5)->Unit(benchmark::kMicrosecond);

void BM_VideoRecorderUnderLoad(benchmark::State& state) {
    constexpr int kWidth = 1920, kHeight = 1080, kSeconds = 60, kBusyThreads = 8, kBlock = 512;
    const int outputWidth = int(state.range(0));
    const int outputHeight = outputWidth * 9 / 16;
    const int videoBits = outputWidth <= 960 ? 2000000 : outputWidth <= 1280 ? 4000000 : 8000000;
    const int audioBits = outputWidth <= 960 ? 128000 : 192000;
    BenchFolder dir;
    const std::vector<std::vector<uint8_t>> pictures = movingPictures(kWidth, kHeight);
    std::vector<float> block(2 * kBlock);
    for (int i = 0; i < kBlock; ++i)
        block[2 * size_t(i)] = block[2 * size_t(i) + 1] = float(0.25 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
    for (auto _ : state) {
        MvVideoRecorder recorder;
        recorder.configure(outputWidth, outputHeight, 30.0, 44100, videoBits, audioBits, true);
        std::atomic<bool> done{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < kBusyThreads; ++i)
            busy.emplace_back([&] {
                volatile uint64_t x = 0;
                while (!done.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
            });
        if (!recorder.start(MvString(dir.file("load.mpg").c_str()))) {
            done = true;
            for (std::thread& t : busy) t.join();
            state.SkipWithError("the recording did not start");
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        const auto end = begin + std::chrono::seconds(kSeconds);
        std::atomic<int64_t> offered{0}, soundFrames{0};
        std::thread render([&] {
            applyCurrentThreadPriority(5);
            for (int64_t n = 0;; ++n) {
                const auto due = begin + std::chrono::microseconds(n * 1000000 / 30);
                if (due >= end) break;
                std::this_thread::sleep_until(due);
                uint8_t* p = recorder.acquirePixels(kWidth, kHeight);
                const std::vector<uint8_t>& picture = pictures[size_t(n % 8)];
                std::copy(picture.begin(), picture.end(), p);
                ++offered;
                if (!recorder.pushVideoFrame(p, kWidth, kHeight, false)) recorder.releasePixels(p, kWidth, kHeight);
            }
        });
        std::thread audio([&] {
            applyCurrentThreadPriority(6);
            int64_t pushed = 0;
            for (;;) {
                const auto now = std::chrono::steady_clock::now();
                const int64_t due = std::min<int64_t>(
                    int64_t(std::chrono::duration<double>(now - begin).count() * 44100.0), int64_t(kSeconds) * 44100);
                while (pushed + kBlock <= due) {
                    recorder.pushAudio(block.data(), kBlock);
                    pushed += kBlock;
                }
                if (now >= end) break;
                std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100));
            }
            soundFrames = pushed;
        });
        render.join();
        audio.join();
        recorder.stop();
        while (recorder.isFinishing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
        for (std::thread& t : busy) t.join();
        const double silence = double(recorder.getSilenceFramesWritten());
        const double soundSeconds = double(recorder.getAudioFramesTaken() + recorder.getSilenceFramesWritten()) / 44100.0;
        state.counters["pictures_offered"] = double(offered.load());
        state.counters["pictures_kept_pct"] = 100.0 * double(recorder.getFramesTaken()) / double(offered.load());
        state.counters["encoded_pictures"] = double(recorder.getFramesTaken() - recorder.getFramesDroppedEarly());
        state.counters["frames_in_file"] = double(recorder.getFramesWritten());
        state.counters["video_minus_sound_s"] = double(recorder.getFramesWritten()) / 30.0 - soundSeconds;
        state.counters["dropped_blocks"] = double(recorder.getDroppedAudioBlocks());
        state.counters["sound_kept_pct"] = 100.0 * (1.0 - silence / double(std::max<int64_t>(1, soundFrames.load())));
        state.counters["silence_s"] = silence / 44100.0;
        state.counters["cores"] = double(sysconf(_SC_NPROCESSORS_ONLN));
    }
}
BENCHMARK(BM_VideoRecorderUnderLoad)->Arg(960)->Arg(1280)->Arg(1920)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Which of kMarks marks a decoded picture carries: the picture's top strip is black with
// one white cell, the mark's (pictures cycle through the marks in order).
constexpr int kMarks = 32;
void markPicture(uint8_t* pixels, int width, int height, int mark) {
    const int strip = height / 9, cell = width / kMarks;
    for (int y = 0; y < strip; ++y) {
        uint8_t* row = pixels + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            const uint8_t v = x / cell == mark ? 255 : 0;
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
}

// The marks of the decoded frames of a file's last seconds (-1: none found), read at
// kMarks x 4 pixels per cell from the middle of the strip.
std::vector<int> marksOfLastSeconds(const std::string& file, int seconds) {
    constexpr int kW = kMarks * 4, kH = 72;
    const std::string command = "ffmpeg -v error -sseof -" + std::to_string(seconds) + " -i '" + file +
                                "' -map 0:v -vf scale=" + std::to_string(kW) + ":" + std::to_string(kH) +
                                " -f rawvideo -pix_fmt gray -";
    std::vector<int> marks;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return marks;
    std::vector<uint8_t> frame(size_t(kW) * kH);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
        const uint8_t* row = &frame[size_t(kH / 9 / 2) * kW];
        int best = -1, bestLevel = 128;
        for (int mark = 0; mark < kMarks; ++mark) {
            int level = 0;
            for (int x = 1; x < 3; ++x) level += row[mark * 4 + x];
            if (level / 2 > bestLevel) best = mark, bestLevel = level / 2;
        }
        marks.push_back(best);
    }
    ::pclose(pipe);
    return marks;
}

void BM_VideoRecorderStopWithItsQueueFull(benchmark::State& state) {
    constexpr int kWidth = 1920, kHeight = 1080, kBusyThreads = 4, kBlock = 512;
    constexpr int kMinSeconds = 20, kMaxSeconds = 60, kLastSeconds = 3;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    BenchFolder dir;
    const std::vector<std::vector<uint8_t>> pictures = movingPictures(kWidth, kHeight);
    std::vector<float> block(2 * kBlock);
    for (int i = 0; i < kBlock; ++i)
        block[2 * size_t(i)] = block[2 * size_t(i) + 1] = float(0.25 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
    for (auto _ : state) {
        const std::string file = dir.file("full.mpg");
        MvVideoRecorder recorder;
        recorder.configure(1920, 1080, 30.0, 44100, 8000000, 192000, true);
        std::atomic<bool> done{false}, feeding{true}, full{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < kBusyThreads; ++i)
            busy.emplace_back([&] {
                volatile uint64_t x = 0;
                while (!done.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
            });
        if (!recorder.start(MvString(file.c_str()))) {
            done = true;
            for (std::thread& t : busy) t.join();
            state.SkipWithError("the recording did not start");
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        std::thread render([&] {
            applyCurrentThreadPriority(5);
            for (int64_t n = 0; feeding.load(); ++n) {
                std::this_thread::sleep_until(begin + std::chrono::microseconds(n * 1000000 / 30));
                uint8_t* p = recorder.acquirePixels(kWidth, kHeight);
                const std::vector<uint8_t>& source = pictures[size_t(n % 8)];
                std::copy(source.begin(), source.end(), p);
                markPicture(p, kWidth, kHeight, int(n % kMarks));
                const bool queued = recorder.pushVideoFrame(p, kWidth, kHeight, false);
                if (!queued) recorder.releasePixels(p, kWidth, kHeight);
                full = !queued;
            }
        });
        std::thread audio([&] {
            applyCurrentThreadPriority(6);
            int64_t pushed = 0;
            while (feeding.load()) {
                const auto now = std::chrono::steady_clock::now();
                const int64_t due = int64_t(std::chrono::duration<double>(now - begin).count() * 44100.0);
                while (pushed + kBlock <= due) {
                    recorder.pushAudio(block.data(), kBlock);
                    pushed += kBlock;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100));
            }
        });
        // Stop as a picture has just been refused (the queue is full), or at the latest.
        const auto earliest = begin + std::chrono::seconds(kMinSeconds);
        const auto latest = begin + std::chrono::seconds(kMaxSeconds);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= latest || (now >= earliest && full.load())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool fullAtStop = full.load();
        const int64_t waiting = recorder.getWaitingPictureBytes();
        recorder.stop();
        feeding = false;
        render.join();
        audio.join();
        while (recorder.isFinishing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
        for (std::thread& t : busy) t.join();
        const std::vector<int> marks = marksOfLastSeconds(file, kLastSeconds);
        int longest = 0, run = 0, distinct = 0;
        for (size_t i = 0; i < marks.size(); ++i) {
            run = i > 0 && marks[i] == marks[i - 1] ? run + 1 : 1;
            if (run == 1) ++distinct;
            longest = std::max(longest, run);
        }
        state.counters["queue_full_at_stop"] = fullAtStop ? 1.0 : 0.0;
        state.counters["waiting_at_stop"] = double(waiting / picture);
        state.counters["let_go_pictures"] = double(recorder.getFramesQueued() - recorder.getFramesTaken());
        state.counters["refused_pictures"] = double(recorder.getDroppedFrames());
        state.counters["longest_held_frames"] = double(longest);
        state.counters["distinct_pictures"] = double(distinct);
        state.counters["decoded_frames"] = double(marks.size());
    }
}
BENCHMARK(BM_VideoRecorderStopWithItsQueueFull)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
