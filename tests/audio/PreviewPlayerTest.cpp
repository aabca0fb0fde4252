// The preview player: opening, seeking and the end of a file with real WAV files
// through the real decoder front-end, the faults of three threads meeting with
// a front-end whose reads the test holds, and a storm of seeks and opens while
// the audio thread renders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/CDecoderSelector.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvPreviewPlayer.h"
#include "common/MvString.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {
constexpr int kRate = 44100;
constexpr int kOwner = CDecoderSelector::kOwnerPreviewBase;

// Left rises by one step a frame (wrapping), right is its negative.
int16_t levelAt(int frame) { return int16_t((frame % 20000) - 10000); }

std::vector<int16_t> rampSamples(int frames) {
    std::vector<int16_t> s(size_t(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        s[size_t(2 * f)] = levelAt(f);
        s[size_t(2 * f + 1)] = int16_t(-levelAt(f));
    }
    return s;
}

// The front-end's float for a 16-bit sample.
float sampleFloat(int16_t v) { return float(v) * 0.000030518f; }

bool isSilent(const std::vector<float>& block) {
    for (float x : block)
        if (x != 0.0f) return false;
    return true;
}

// Holds reads while hold is set; tells when a read is waiting.
struct ReadGate {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false;
    std::atomic<int> waiting{0};
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        if (!hold) return;
        ++waiting;
        cv.wait(lock, [&] { return !hold; });
        --waiting;
    }
    void set(bool h) {
        std::lock_guard<std::mutex> lock(m);
        hold = h;
        cv.notify_all();
    }
};

// The real front-end with a gate before every float read.
class GatedRealSelector : public CDecoderSelector {
public:
    explicit GatedRealSelector(ReadGate* gate) : CDecoderSelector(kOwner), gate(gate) {}
    int ReadFloat(float* dst, int frames, int start) override {
        gate->pass();
        return CDecoderSelector::ReadFloat(dst, frames, start);
    }
    ReadGate* gate;
};

// A front-end without files whose frames tell where they came from: left is the
// frame's position, right the number of the file (the path's last character).
class PositionSelector : public CDecoderSelector {
public:
    PositionSelector(int frames, ReadGate* gate) : CDecoderSelector(kOwner, false), frames(frames), gate(gate) {}
    bool Open(MvString path, std::istream*, TAudioFormat* req, bool, int) override {
        if (isOpen.load()) return false;
        const std::string p = path.toStdString();
        fileId = p.empty() ? 0 : p.back() - '0';
        isOpen = true;
        req->frames = frames;
        return true;
    }
    int ReadFloat(float* dst, int count, int start) override {
        if (gate) gate->pass();
        if (!isOpen.load()) {
            ++readsWhileClosed;
            return 0;
        }
        int n = std::max(0, std::min(count, frames - start));
        for (int i = 0; i < n; ++i) {
            dst[2 * i] = float(start + i);
            dst[2 * i + 1] = float(fileId);
        }
        return n;
    }
    void Close() override { isOpen = false; }

    int frames;
    ReadGate* gate;
    int fileId = 0;
    std::atomic<bool> isOpen{false};
    std::atomic<int> readsWhileClosed{0};
};

// Renders until the block carries audio, decoding on the test's thread when the
// worker is behind; returns the block (silent when nothing came within the limit).
std::vector<float> renderUntilSound(MvPreviewPlayer& p, int frames, int* silentBlocks = nullptr) {
    std::vector<float> block(size_t(frames) * 2);
    for (int i = 0; i < 2000; ++i) {
        p.Render(block.data(), frames);
        if (!isSilent(block)) return block;
        if (silentBlocks) ++*silentBlocks;
        std::this_thread::sleep_for(1ms);
    }
    return block;
}

struct Notifications {
    static std::atomic<int> calls;
    static std::atomic<int> flags;
    static void record(int f, int tag, int selfId) {
        EXPECT_EQ(tag, -1);
        EXPECT_EQ(selfId, 0);
        ++calls;
        flags |= f;
    }
};
std::atomic<int> Notifications::calls{0};
std::atomic<int> Notifications::flags{0};
}  // namespace

TEST(PreviewPlayer, OpenAgainStopsAndAThirdOpenPlaysFromTheStart) {
    TempDir dir;
    const std::string path = dir.file("ramp.wav");
    ASSERT_TRUE(decktest::writeWav(path, rampSamples(3 * kRate)));
    MvPreviewPlayer p(0, 1);
    EXPECT_EQ(p.GetClockPosition(), 0);
    EXPECT_EQ(p.GetPosition(), 0);
    EXPECT_EQ(p.GetLength(), 0);
    std::vector<float> block(512, 1.0f);
    p.Render(block.data(), 256);
    EXPECT_TRUE(isSilent(block));

    ASSERT_TRUE(p.OpenFileName(MvString(path.c_str())));
    EXPECT_EQ(p.IsPlaying(), 1);
    EXPECT_EQ(p.GetLength(), 3 * kRate);
    EXPECT_EQ(p.GetFileName().toStdString(), path);
    block = renderUntilSound(p, 256);
    EXPECT_FLOAT_EQ(block[0], sampleFloat(levelAt(0)));
    EXPECT_EQ(p.GetPosition(), 256);

    EXPECT_TRUE(p.OpenFileName(MvString(path.c_str())));  // the open file again: stops
    EXPECT_EQ(p.IsPlaying(), 0);
    EXPECT_EQ(p.GetClockPosition(), 0);
    EXPECT_EQ(p.GetPosition(), 0);
    EXPECT_EQ(p.GetLength(), 0);
    EXPECT_EQ(p.GetFileName().toStdString(), "");
    p.Render(block.data(), 256);
    EXPECT_TRUE(isSilent(block));

    ASSERT_TRUE(p.OpenFileName(MvString(path.c_str())));  // plays again from the start
    EXPECT_EQ(p.IsPlaying(), 1);
    block = renderUntilSound(p, 256);
    for (int f = 0; f < 256; ++f) {
        ASSERT_EQ(block[size_t(2 * f)], sampleFloat(levelAt(f))) << f;
        ASSERT_EQ(block[size_t(2 * f + 1)], sampleFloat(int16_t(-levelAt(f)))) << f;
    }
    p.Close();
    EXPECT_EQ(p.IsPlaying(), 0);
    EXPECT_EQ(p.GetClockPosition(), 0);
}

TEST(PreviewPlayer, FilesThatDoNotOpenLeaveThePlayerClosed) {
    TempDir dir;
    Notifications::calls = 0;
    struct Case {
        const char* name;
        int frames;  // of the stand-in front-end; -1 the real one
        std::string line;
    };
    const std::string missing = dir.file("missing.wav");
    for (const Case& c : {Case{"missing file", -1,
                               "MvPreviewPlayer::OpenFileName -- file not opened '" + missing +
                                   "', selfId=0, tag=-1"},
                          Case{"0 frames", 0, "MvPreviewPlayer::OpenFileName -- file size 0"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CDecoderSelector> front;
        if (c.frames >= 0)
            front = std::make_unique<PositionSelector>(c.frames, nullptr);
        else
            front = std::make_unique<CDecoderSelector>(kOwner);
        MvPreviewPlayer p(0, 1, std::move(front));
        p.SetStateCallback(&Notifications::record);
        LogCapture log;
        EXPECT_FALSE(p.OpenFileName(MvString(missing.c_str())));
        EXPECT_TRUE(log.contains(c.line)) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_EQ(p.IsPlaying(), 0);
        EXPECT_EQ(p.GetPosition(), 0);
        EXPECT_EQ(p.GetLength(), 0);
        EXPECT_EQ(p.GetFileName().toStdString(), "");
    }
    EXPECT_EQ(Notifications::calls.load(), 0);
}

TEST(PreviewPlayer, SeekIsSilentUntilDecodedThenSampleExact) {
    TempDir dir;
    const std::string path = dir.file("long.wav");
    ASSERT_TRUE(decktest::writeWav(path, rampSamples(12 * kRate)));
    ReadGate gate;
    MvPreviewPlayer p(0, 1, std::make_unique<GatedRealSelector>(&gate));
    ASSERT_TRUE(p.OpenFileName(MvString(path.c_str())));
    renderUntilSound(p, 441);
    std::this_thread::sleep_for(50ms);  // let the worker fill ahead

    gate.set(true);
    p.SeekToFrame(441000);
    EXPECT_EQ(p.GetClockPosition(), 441000);
    std::vector<float> block(882);
    for (int i = 0; i < 20; ++i) {  // the old frames are gone, the new not decoded
        p.Render(block.data(), 441);
        ASSERT_TRUE(isSilent(block)) << i;
    }
    EXPECT_EQ(p.GetClockPosition(), 441000);
    gate.set(false);
    block = renderUntilSound(p, 441);
    for (int f = 0; f < 441; ++f) {
        ASSERT_EQ(block[size_t(2 * f)], sampleFloat(levelAt(441000 + f))) << f;
        ASSERT_EQ(block[size_t(2 * f + 1)], sampleFloat(int16_t(-levelAt(441000 + f)))) << f;
    }
    EXPECT_EQ(p.GetClockPosition(), 441000 + 441);
}

TEST(PreviewPlayer, TheEndIsHeardToTheLastFrameAndNotifiedOnce) {
    // The last 123 frames carry a marker; the length is no multiple of the block.
    TempDir dir;
    const std::string path = dir.file("tail.wav");
    const int frames = 2 * kRate + 1000 + 123;
    std::vector<int16_t> s(size_t(frames) * 2, 1000);
    for (int f = frames - 123; f < frames; ++f) s[size_t(2 * f)] = s[size_t(2 * f + 1)] = 20000;
    ASSERT_TRUE(decktest::writeWav(path, s));

    Notifications::calls = 0;
    Notifications::flags = 0;
    MvPreviewPlayer p(0, 1);
    p.SetStateCallback(&Notifications::record);
    ASSERT_TRUE(p.OpenFileName(MvString(path.c_str())));
    const float marker = sampleFloat(20000), body = sampleFloat(1000);
    std::vector<float> block(4410 * 2);
    int markerFrames = 0, bodyFrames = 0, blocks = 0;
    while (p.IsPlaying() && blocks < 5000) {
        p.Render(block.data(), 4410);
        ++blocks;
        for (int f = 0; f < 4410; ++f) {
            if (block[size_t(2 * f)] == marker && block[size_t(2 * f + 1)] == marker) ++markerFrames;
            if (block[size_t(2 * f)] == body) ++bodyFrames;
        }
        if (isSilent(block)) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(p.IsPlaying(), 0);
    EXPECT_EQ(markerFrames, 123);
    EXPECT_EQ(bodyFrames, frames - 123);
    EXPECT_EQ(p.GetClockPosition(), frames);
    EXPECT_EQ(Notifications::calls.load(), 0);  // delivered by the next position query
    EXPECT_EQ(p.GetPosition(), frames);
    EXPECT_EQ(Notifications::calls.load(), 1);
    EXPECT_EQ(Notifications::flags.load(), 1);
    p.GetPosition();
    p.Render(block.data(), 4410);
    EXPECT_TRUE(isSilent(block));
    EXPECT_EQ(p.GetPosition(), frames);
    EXPECT_EQ(Notifications::calls.load(), 1);
}

TEST(PreviewPlayer, AReadDuringASeekOrReopenNeverReachesTheNewRequest) {
    // The worker is held inside a read of the old place while the GUI seeks, and
    // while it closes and opens another file.
    ReadGate gate;
    auto* front = new PositionSelector(30 * kRate, &gate);
    MvPreviewPlayer p(0, 1, std::unique_ptr<CDecoderSelector>(front));
    ASSERT_TRUE(p.OpenFileName(MvString("file1")));
    renderUntilSound(p, 256);
    std::this_thread::sleep_for(20ms);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        gate.set(true);
        std::vector<float> drain(2 * 4410);
        for (int i = 0; i < 200 && gate.waiting.load() == 0; ++i) {  // until the worker reads again
            p.Render(drain.data(), 4410);
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(gate.waiting.load(), 1);
        std::thread gui([&] {
            if (round == 0) {
                p.SeekToFrame(500000);
            } else {
                p.Close();
                p.OpenFileName(MvString("file2"));
            }
        });
        std::this_thread::sleep_for(30ms);
        gate.set(false);
        gui.join();
        std::vector<float> block = renderUntilSound(p, 256);
        const int expectStart = round == 0 ? 500000 : 0;
        const float expectFile = round == 0 ? 1.0f : 2.0f;
        ASSERT_FALSE(isSilent(block));
        EXPECT_EQ(block[0], float(expectStart));
        EXPECT_EQ(block[1], expectFile);
        for (int i = 0; i < 20; ++i) {  // and on without a gap
            p.Render(block.data(), 256);
            if (isSilent(block)) continue;
            EXPECT_EQ(block[1], expectFile);
        }
        EXPECT_EQ(p.IsPlaying(), 1);
    }
    EXPECT_EQ(front->readsWhileClosed.load(), 0);
}

TEST(PreviewPlayer, SeekAndOpenStormKeepsRequestsInOrder) {
    const int length = 60 * kRate;
    auto* front = new PositionSelector(length, nullptr);
    MvPreviewPlayer p(0, 1, std::unique_ptr<CDecoderSelector>(front));

    // Requests in the order the GUI made them: (file, first frame).
    std::vector<std::pair<int, int>> requests;
    requests.emplace_back(1, 0);
    ASSERT_TRUE(p.OpenFileName(MvString("file1")));

    std::atomic<bool> done{false};
    // Runs heard by the audio thread: (file, first frame, frames).
    struct Run {
        int file, first, frames;
    };
    std::vector<Run> runs;
    runs.reserve(200000);
    std::atomic<long long> heard{0};
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        while (!done.load()) {
            p.Render(block.data(), 256);
            for (int f = 0; f < 256; ++f) {
                const float l = block[size_t(2 * f)], r = block[size_t(2 * f + 1)];
                if (l == 0.0f && r == 0.0f) continue;
                const int file = int(r), frame = int(l);
                if (!runs.empty() && runs.back().file == file && runs.back().first + runs.back().frames == frame)
                    ++runs.back().frames;
                else
                    runs.push_back({file, frame, 1});
                ++heard;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::mt19937 rng(39);
    int file = 1;
    for (int i = 0; i < 1000; ++i) {
        if (rng() % 5 == 0) {
            file = file % 3 + 1;  // never the open file (that would close it)
            const std::string name = "file" + std::to_string(file);
            requests.emplace_back(file, 0);
            ASSERT_TRUE(p.OpenFileName(MvString(name.c_str())));
        } else {
            const int frame = 1 + int(rng() % unsigned(length - kRate));
            requests.emplace_back(file, frame);
            p.SeekToFrame(frame);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
    std::this_thread::sleep_for(200ms);
    done = true;
    audio.join();

    EXPECT_GT(heard.load(), 44100);
    // Every run starts a request or continues the previous run; the requests the
    // runs belong to never go back.
    std::multimap<std::pair<int, int>, int> index;
    for (int i = 0; i < int(requests.size()); ++i) index.emplace(requests[size_t(i)], i);
    int current = 0;
    int lastFile = -1, lastEnd = -1;
    for (const Run& run : runs) {
        if (run.file == lastFile && run.first == lastEnd) {  // resumed after an underrun
            lastEnd += run.frames;
            continue;
        }
        auto range = index.equal_range({run.file, run.first});
        int found = -1;
        for (auto it = range.first; it != range.second; ++it)
            if (it->second >= current) {
                found = it->second;
                break;
            }
        ASSERT_GE(found, 0) << "file " << run.file << " frame " << run.first << " after request " << current;
        current = found;
        lastFile = run.file;
        lastEnd = run.first + run.frames;
    }
    EXPECT_GT(current, 10);
}
