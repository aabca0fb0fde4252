// The video recorder against real files: frames and sound fed directly, the files read
// back with ffprobe and ffmpeg. The stopwatch runs on a clock of the test's, so frame
// times are exact whatever the machine's load.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/MvStopwatch.h"
#include "platform/MvLog.h"
#include "platform/MvThreadPriority.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include "opengl_directx/MvVideoRecorder.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

namespace {

std::atomic<int64_t> g_clockNs{1000000000LL};
int64_t testClock() { return g_clockNs.load(); }
constexpr int64_t kFrameNs = 1000000000LL / 30;

// Polls for a state; the deadline only keeps a broken build from hanging.
bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

uint8_t* solidPixels(int width, int height, uint8_t gray) {
    uint8_t* p = MvVideoRecorder::allocatePixels(width, height);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = gray;
        p[4 * i + 3] = 255;
    }
    return p;
}

// One frame time later, a frame; the recorder takes it or the caller frees it.
bool pushFrame(MvVideoRecorder& recorder, int width, int height, uint8_t gray) {
    g_clockNs += kFrameNs;
    uint8_t* p = solidPixels(width, height, gray);
    if (recorder.pushVideoFrame(p, width, height, false)) return true;
    MvVideoRecorder::freePixels(p);
    return false;
}

// A 1 kHz sine, frames [from, from + count) of the recording's sound.
void pushSine(MvVideoRecorder& recorder, int64_t from, int count) {
    std::vector<float> block(size_t(count) * 2);
    for (int i = 0; i < count; ++i)
        block[2 * size_t(i)] = block[2 * size_t(i) + 1] =
            0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(from + i) / 44100.0));
    recorder.pushAudio(block.data(), count);
}

std::string probe(const std::string& path, const std::string& stream, const std::string& entries) {
    return runCommand("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                      " -of default=noprint_wrappers=1 " + shellQuote(path))
        .output;
}

std::string field(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

int videoFrames(const std::string& path);

// The decoded sound's length: MP2 frames of 1152 sample frames.
double audioSeconds(const std::string& path) {
    const std::string frames = field(probe(path, "a:0", "stream=nb_read_frames -count_frames"), "nb_read_frames");
    return double(std::atoi(frames.c_str()) * 1152) / 44100.0;
}

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// Everything ffmpeg says while it decodes the whole file (empty: a clean file).
std::string decodeErrors(const std::string& path) {
    return runCommand("{ ffmpeg -v error -i " + shellQuote(path) + " -f null - ; } 2>&1").output;
}

// The gray levels of every decoded video frame (mean of the picture, scaled to 16 x 16).
std::vector<double> decodedGrays(const std::string& path) {
    const std::string raw = runCommand("ffmpeg -v error -i " + shellQuote(path) +
                                       " -map 0:v -vf scale=16:16 -f rawvideo -pix_fmt gray -")
                                .output;
    std::vector<double> grays;
    for (size_t at = 0; at + 256 <= raw.size(); at += 256) {
        double sum = 0;
        for (size_t i = 0; i < 256; ++i) sum += uint8_t(raw[at + i]);
        grays.push_back(sum / 256.0);
    }
    return grays;
}

// stop, then the file completed by the recorder's finisher.
void stopAndWait(MvVideoRecorder& recorder) {
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); })) << "the file was not completed";
}

class VideoRecorderTest : public ::testing::Test {
protected:
    void SetUp() override { MvStopwatch::setCounterSource(&testClock); }
    void TearDown() override { MvStopwatch::setCounterSource(nullptr); }
    TempDir dir;
};

using VideoRecorderTables = VideoRecorderTest;
using VideoRecorderSession = VideoRecorderTest;
using VideoRecorderSizes = VideoRecorderTest;
using VideoRecorderFailure = VideoRecorderTest;
using VideoRecorderSequence = VideoRecorderTest;
using VideoRecorderThreads = VideoRecorderTest;
using VideoRecorderSync = VideoRecorderTest;

TEST_F(VideoRecorderTables, StopwatchReadsZeroBelowTwoTicks) {
    MvStopwatch watch;
    EXPECT_EQ(watch.elapsedMs(), 0.0);
    watch.tick();
    g_clockNs += 5000000;
    EXPECT_EQ(watch.elapsedMs(), 0.0);
    watch.tick();
    EXPECT_DOUBLE_EQ(watch.elapsedMs(), 5.0);
}

TEST_F(VideoRecorderTables, ConfigureKeepsTheSmallestSizeAndDefaultRate) {
    MvVideoRecorder recorder;
    EXPECT_EQ(recorder.getWidth(), 960);
    EXPECT_EQ(recorder.getHeight(), 540);
    EXPECT_EQ(recorder.getFramesPerSecond(), 30.0);
    EXPECT_STREQ(recorder.getName(), "ffmpeg-video");
    ASSERT_TRUE(recorder.configure(320, 200, 0.0, 22050, 500000, 64000, false));
    EXPECT_EQ(recorder.getWidth(), 640);
    EXPECT_EQ(recorder.getHeight(), 360);
    EXPECT_EQ(recorder.getFramesPerSecond(), 30.0);
    EXPECT_EQ(recorder.getVideoBitRate(), 500000);
    EXPECT_EQ(recorder.getAudioBitRate(), 64000);
    EXPECT_FALSE(recorder.getRgbaInput());
    ASSERT_TRUE(recorder.configure(1280, 720, -5.0, 44100, 4000000, 192000, true));
    EXPECT_EQ(recorder.getFramesPerSecond(), 30.0);
}

TEST_F(VideoRecorderTables, WhileRecordingConfigureAndStartAreRefusedAndIdleStopDoesNothing) {
    MvVideoRecorder recorder;
    LogCapture log;
    recorder.stop();  // idle
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(recorder.isRecording());

    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string file = dir.file("a.mpg");
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_FALSE(recorder.configure(1920, 1080, 25.0, 44100, 8000000, 192000, true));
    EXPECT_EQ(recorder.getWidth(), 640);
    EXPECT_EQ(recorder.getFramesPerSecond(), 30.0);
    EXPECT_FALSE(recorder.start(MvString(dir.file("b.mpg").c_str())));
    EXPECT_EQ(recorder.getPath().toStdString(), file);
    stopAndWait(recorder);
    EXPECT_FALSE(recorder.isRecording());
    struct stat st {};
    EXPECT_NE(::stat(dir.file("b.mpg").c_str(), &st), 0);
    log.clear();
    recorder.stop();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(VideoRecorderTables, SmallFramesAndLongPathsAreRefused) {
    MvVideoRecorder recorder;
    uint8_t* idle = solidPixels(200, 200, 10);
    EXPECT_FALSE(recorder.pushVideoFrame(idle, 200, 200, false)) << "not recording";
    MvVideoRecorder::freePixels(idle);

    EXPECT_FALSE(recorder.start(MvString(""))) << "empty path";
    EXPECT_FALSE(recorder.start(MvString((dir.path() + "/" + std::string(4096 - dir.path().size() - 1, 'x')).c_str())))
        << "4096 bytes";
    EXPECT_FALSE(recorder.isRecording());

    ASSERT_TRUE(recorder.start(MvString(dir.file("s.mpg").c_str())));
    struct Case {
        int width, height;
        bool taken;
    };
    const Case cases[] = {{99, 200, false}, {200, 99, false}, {99, 99, false}, {100, 100, true}, {640, 360, true}};
    for (const Case& c : cases) {
        uint8_t* p = solidPixels(c.width, c.height, 50);
        const bool taken = recorder.pushVideoFrame(p, c.width, c.height, false);
        EXPECT_EQ(taken, c.taken) << c.width << " x " << c.height;
        if (!taken) MvVideoRecorder::freePixels(p);
    }
    EXPECT_FALSE(recorder.pushVideoFrame(nullptr, 640, 360, false));
    // A negative side is the configured one.
    uint8_t* configured = solidPixels(960, 540, 50);
    EXPECT_TRUE(recorder.pushVideoFrame(configured, -1, -1, false));
    recorder.stop();
}

TEST_F(VideoRecorderTables, TimeBaseByFrameRate) {
    struct Case {
        double fps;
        int num, den;
    };
    const Case cases[] = {{23.976, 1001, 24000}, {24, 1, 24},          {25, 1, 25},   {29.97, 1001, 30000},
                          {30, 1, 30},           {30.015, 1, 30},      {50, 1, 50},   {59.94, 1001, 60000},
                          {60, 1, 60},           {29.9, 1, 15},        {15, 1, 15},   {120, 1, 15}};
    for (const Case& c : cases) {
        const MvVideoTimeBase tb = MvVideoMux::timeBaseFor(c.fps);
        EXPECT_EQ(tb.num, c.num) << c.fps;
        EXPECT_EQ(tb.den, c.den) << c.fps;
    }
}

TEST_F(VideoRecorderTables, FloatSamplesBecomeRoundedClampedShorts) {
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{1.5f, 32767},   {-1.5f, -32768}, {0.5f, 16384},   {-0.5f, -16384}, {1.0f, 32767},
                          {-1.0f, -32767}, {0.0f, 0},       {NAN, 0},        {INFINITY, 32767}};
    for (const Case& c : cases) EXPECT_EQ(MvVideoRecorder::toSample(c.in), c.out) << c.in;
}

// The lag rule against a real session at 1/30: pictures at their times first, then one
// picture at the time under test. A late picture is encoded once: the picture before it
// stays on screen until its time, and the file keeps its clock however late it is.
TEST_F(VideoRecorderSession, LagRuleDropsEarlyPicturesAndHoldsTheOneBeforeALateOne) {
    struct Case {
        int written;
        double seconds;
        int frames;    // frames the file gains
        int encoded;   // pictures handed to the encoder
        const char* line;  // the one line expected, or null for none
        int droppedEarly;
    };
    const Case cases[] = {
        {55, 2.0, 5, 1, "MUX: DUPING 4 frames for 1 late pictures", 0},
        {35, 1.0, 0, 0, "MUX: DROPPING 1 frames", 1},
        {20, (20 + 1.5) / 30.0, 1, 1, nullptr, 0},
        {20, (20 + 25) / 30.0, 25, 1, "MUX: DUPING 24 frames for 1 late pictures", 0},
        {20, (20 + 120) / 30.0, 120, 1, "MUX: DUPING 119 frames for 1 late pictures", 0},
        {20, (20 - 1.0) / 30.0, 1, 1, nullptr, 0},
        // The file's first picture, late: shown from the start.
        {0, 10 / 30.0, 10, 1, "MUX: DUPING 9 frames for 1 late pictures", 0},
    };
    std::vector<uint8_t> before(size_t(320) * 240 * 4, 60);
    std::vector<uint8_t> picture(size_t(320) * 240 * 4, 200);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " written, then one at " + std::to_string(c.seconds) + " s");
        const std::string file = dir.file("lag" + std::to_string(n++) + ".mpg");
        MvVideoMux mux;
        ASSERT_EQ(mux.start(file.c_str(), 640, 360, 30.0, 1000000, 128000), 0) << mux.lastError();
        for (int i = 0; i < c.written; ++i)
            ASSERT_EQ(mux.writeVideoFrame(before.data(), 320, 240, false, true, i * 1000000.0 / 30.0), 0);
        ASSERT_EQ(mux.framesEncoded(), c.written);
        LogCapture log;
        ASSERT_EQ(mux.writeVideoFrame(picture.data(), 320, 240, false, true, c.seconds * 1000000.0), 0);
        EXPECT_EQ(mux.framesEncoded() - c.written, c.frames);
        EXPECT_EQ(mux.picturesEncoded() - c.written, c.encoded);
        EXPECT_EQ(mux.framesBehind(), 0);
        EXPECT_EQ(mux.framesDroppedEarly(), c.droppedEarly);
        // The episode is said as the file ends.
        ASSERT_EQ(mux.end(), 0);
        if (c.line) {
            EXPECT_EQ(countLines(log, c.line), 1);
        }
        EXPECT_EQ(countLines(log, "DUPING") + countLines(log, "DROPPING"), c.line ? 1 : 0);
        EXPECT_EQ(decodeErrors(file), "");
        // Every frame decoded: the pictures before, the one before the late picture held
        // until its time, then the late picture.
        const std::vector<double> grays = decodedGrays(file);
        ASSERT_EQ(grays.size(), size_t(c.written + c.frames));
        for (size_t i = 0; i < grays.size(); ++i) {
            const bool late = c.encoded == 1 && (c.written == 0 || i + 1 == grays.size());
            EXPECT_NEAR(grays[i], late ? 200 : 60, 4.0) << "frame " << i;
        }
    }
}

// On a busy machine pictures come late (or early) many times a minute: each run of
// them is said in one line with its count, once the pictures came on time for a
// second's worth of frames again, or the file ends.
TEST_F(VideoRecorderSession, EachRunOfLateOrEarlyPicturesIsSaidOnceWithItsCount) {
    std::vector<uint8_t> pixels(size_t(320) * 240 * 4, 128);
    const std::string file = dir.file("episodes.mpg");
    MvVideoMux mux;
    ASSERT_EQ(mux.start(file.c_str(), 640, 360, 30.0, 1000000, 128000), 0) << mux.lastError();
    LogCapture log;
    double slot = 0;
    auto picture = [&](double slots) {
        slot += slots;
        ASSERT_EQ(mux.writeVideoFrame(pixels.data(), 320, 240, false, true, slot * 1000000.0 / 30.0), 0);
    };
    auto lines = [&] { return countLines(log, "DUPING") + countLines(log, "DROPPING"); };
    for (int i = 0; i < 10; ++i) picture(1);
    for (int i = 0; i < 20; ++i) picture(3);  // each late by two frames
    EXPECT_EQ(lines(), 0) << "the run is still on";
    for (int i = 0; i < 29; ++i) picture(1);
    EXPECT_EQ(lines(), 0) << "the run is still on";
    picture(1);
    EXPECT_EQ(countLines(log, "MUX: DUPING 40 frames for 20 late pictures"), 1);
    EXPECT_EQ(lines(), 1);
    // Four pictures three frames early are left out, in one line at the end.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(mux.writeVideoFrame(pixels.data(), 320, 240, false, true, (slot - 3) * 1000000.0 / 30.0), 0);
    for (int i = 0; i < 10; ++i) picture(1);
    EXPECT_EQ(lines(), 1);
    mux.end();
    EXPECT_EQ(countLines(log, "MUX: DROPPING 4 frames"), 1);
    EXPECT_EQ(lines(), 2);
    EXPECT_EQ(decodeErrors(file), "");
}

TEST_F(VideoRecorderSession, RecordedSecondsCountFramesWritten) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    ASSERT_TRUE(recorder.start(MvString(dir.file("t.mpg").c_str())));
    EXPECT_EQ(recorder.getRecordedSeconds(), 0.0f);
    // The worker may fall behind: at most a queue's worth at a time.
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
        ASSERT_TRUE(pushFrame(recorder, 320, 180, uint8_t(i)));
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 90; }));
    EXPECT_EQ(recorder.getFramesWritten(), 90);
    EXPECT_FLOAT_EQ(recorder.getRecordedSeconds(), 3.0f);
    recorder.stop();
    EXPECT_EQ(recorder.getRecordedSeconds(), 0.0f);
}

// The sound is taken whether pictures come or not: three seconds of it after a single
// picture (the video mix shows a still, or its pictures are late) all reach the file,
// none is dropped on the one-second ring, and the picture stays on to the sound's end.
TEST_F(VideoRecorderSession, TheSoundIsTakenWithoutPictures) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string file = dir.file("ring.mpg");
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    ASSERT_TRUE(pushFrame(recorder, 320, 180, 90));
    // Three seconds in 128-frame blocks; no more than half the ring waits at a time.
    int64_t pushed = 0;
    while (pushed < 3 * 44100) {
        ASSERT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() >= pushed - 22050; }));
        const int n = int(std::min<int64_t>(128, 3 * 44100 - pushed));
        pushSine(recorder, pushed, n);
        pushed += n;
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() == pushed; }));
    EXPECT_EQ(recorder.getFramesTaken(), 1);
    EXPECT_EQ(recorder.getDroppedAudioBlocks(), 0);
    stopAndWait(recorder);
    EXPECT_EQ(recorder.getSilenceFramesWritten(), 0);
    EXPECT_EQ(decodeErrors(file), "");
    EXPECT_EQ(audioSeconds(file), double((3 * 44100 + 1151) / 1152 * 1152) / 44100.0);
    EXPECT_EQ(videoFrames(file), 90);
}

// Each entry of the recording menu records one second at its size.
TEST_F(VideoRecorderSizes, EachMenuSizeRecordsOneSecond) {
    struct Case {
        int width, height, videoBits, audioBits;
    };
    const Case cases[] = {{640, 360, 1000000, 128000},
                          {960, 540, 2000000, 128000},
                          {1280, 720, 4000000, 192000},
                          {1920, 1080, 8000000, 192000}};
    for (const Case& c : cases) {
        const std::string file = dir.file("size" + std::to_string(c.width) + ".mpg");
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(c.width, c.height, 30.0, 44100, c.videoBits, c.audioBits, true));
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
            ASSERT_TRUE(pushFrame(recorder, 800, 450, uint8_t(8 * i)));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        stopAndWait(recorder);
        EXPECT_EQ(decodeErrors(file), "") << c.width;
        const std::string video = probe(file, "v:0", "stream=codec_name,width,height,r_frame_rate");
        EXPECT_EQ(field(video, "codec_name"), "mpeg1video");
        EXPECT_EQ(field(video, "width"), std::to_string(c.width));
        EXPECT_EQ(field(video, "height"), std::to_string(c.height));
        EXPECT_EQ(field(video, "r_frame_rate"), "30/1");
        const std::string audio = probe(file, "a:0", "stream=codec_name,sample_rate,channels,bit_rate");
        EXPECT_EQ(field(audio, "codec_name"), "mp2");
        EXPECT_EQ(field(audio, "sample_rate"), "44100");
        EXPECT_EQ(field(audio, "channels"), "2");
        EXPECT_EQ(field(audio, "bit_rate"), std::to_string(c.audioBits));
        const std::string frames = probe(file, "v:0", "stream=nb_read_frames -count_frames");
        EXPECT_EQ(field(frames, "nb_read_frames"), "30") << c.width;
        EXPECT_NEAR(audioSeconds(file), 1.0, 0.2) << c.width;
    }
}

// A folder that does not exist: the start is accepted, the worker ends the recording
// with one log line, and nothing stays behind.
TEST_F(VideoRecorderFailure, MissingFolderEndsTheRecordingByItself) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string file = dir.file("missing/folder/x.mpg");
    auto once = [&] {
        LogCapture log;
        EXPECT_TRUE(recorder.start(MvString(file.c_str())));
        // Frames and sound of the failing recording are taken or refused, never kept.
        for (int i = 0; i < 5; ++i) {
            pushFrame(recorder, 320, 240, 10);
            pushSine(recorder, 0, 512);
        }
        EXPECT_TRUE(waitFor([&] { return !recorder.isRecording(); }));
        EXPECT_FALSE(pushFrame(recorder, 320, 240, 10));
        EXPECT_EQ(recorder.getRecordedSeconds(), 0.0f);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find("error on 'muxStartSession'"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("Can't open output file"), std::string::npos) << lines[0];
        }
        recorder.stop();  // the button's stop after the fact changes nothing
    };
    once();
    struct stat st {};
    EXPECT_NE(::stat(file.c_str(), &st), 0);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i) once();
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 1024 * 1024) << "in use before " << before << ", after " << after;
    // The recorder records again afterwards.
    const std::string good = dir.file("after.mpg");
    ASSERT_TRUE(recorder.start(MvString(good.c_str())));
    ASSERT_TRUE(pushFrame(recorder, 320, 240, 10));
    stopAndWait(recorder);
    EXPECT_EQ(decodeErrors(good), "");
}

// Frames and sound until the recording ends by itself (or the bound is reached).
int recordUntilItEnds(MvVideoRecorder& recorder, int bound) {
    int64_t sound = 0;
    int pushed = 0;
    for (; pushed < bound && recorder.isRecording(); ++pushed) {
        waitFor([&] { return !recorder.isRecording() || recorder.getFramesTaken() >= pushed - 16; });
        pushFrame(recorder, 320, 240, uint8_t(pushed * 7));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    waitFor([&] { return !recorder.isRecording(); }, 20);
    return pushed;
}

// The lines of an ended recording: exactly one error line, and the session never
// reported as completed.
void expectOneFailureLine(LogCapture& log, const char* what) {
    SCOPED_TRACE(what);
    std::vector<std::string> errors;
    for (const std::string& line : log.lines())
        if (line.find("error") != std::string::npos || line.find("ERROR") != std::string::npos) errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? std::string("no error line") : errors[0] + " / " + errors.back());
    EXPECT_NE(errors[0].find("video recording"), std::string::npos) << errors[0];
    EXPECT_EQ(countLines(log, "'muxEndSession' OK"), 0);
}

// The output is a device without room (/dev/full): the first write that fails ends
// the recording like a file that cannot be made: one line, the failure kept for the
// user, nothing more written or logged.
TEST_F(VideoRecorderFailure, AFullDeviceEndsTheRecordingWithOneLine) {
    const std::string full = dir.file("full.mpg");
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(full.c_str())));
    const int pushed = recordUntilItEnds(recorder, 600);
    ASSERT_FALSE(recorder.isRecording()) << pushed << " frames pushed, the recording still runs";
    EXPECT_EQ(recorder.getRecordedSeconds(), 0.0f);
    EXPECT_FALSE(pushFrame(recorder, 320, 240, 1)) << "the ended recording takes no frames";
    std::string failure;
    EXPECT_TRUE(recorder.takeFailure(&failure));
    EXPECT_NE(failure.find(full), std::string::npos) << failure;
    EXPECT_FALSE(recorder.takeFailure(&failure)) << "reported once";
    // The button's stop after the fact changes nothing.
    recorder.stop();
    expectOneFailureLine(log, "/dev/full");
    // The recorder records again afterwards.
    const std::string good = dir.file("after-full.mpg");
    ASSERT_TRUE(recorder.start(MvString(good.c_str())));
    ASSERT_TRUE(pushFrame(recorder, 320, 240, 10));
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    EXPECT_EQ(decodeErrors(good), "");
    EXPECT_FALSE(recorder.takeFailure(&failure));
}

// A disk that fills up in the middle (here: a file size limit of 400 KiB): the
// recording ends at the first write that fails, with one line.
TEST_F(VideoRecorderFailure, ADiskThatFillsMidRecordingEndsIt) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string file = dir.file("limited.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    struct rlimit small = old;
    small.rlim_cur = 400 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int pushed = recordUntilItEnds(recorder, 3000);
    const bool ended = !recorder.isRecording();
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended) << pushed << " frames pushed, the recording still ran";
    std::string failure;
    EXPECT_TRUE(recorder.takeFailure(&failure));
    expectOneFailureLine(log, "400 KiB");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LE(st.st_size, off_t(400 * 1024));
}

// The disk fills up while the file is completed (here: no byte more than the file
// holds when stop comes): the incomplete file is reported, never logged as complete.
TEST_F(VideoRecorderFailure, AFileThatCannotBeCompletedIsReported) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::string file = dir.file("trailer.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    int64_t sound = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(10 * i)));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 20; }));
    ASSERT_TRUE(recorder.isRecording());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct rlimit small = old;
    small.rlim_cur = rlim_t(st.st_size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    std::string failure;
    EXPECT_TRUE(recorder.takeFailure(&failure));
    EXPECT_NE(failure.find(file), std::string::npos) << failure;
    expectOneFailureLine(log, "completing");
}

// A recording stopped before its first picture and sound leaves no file no player
// opens, and the log does not call it complete: stopped before the file was made, and
// stopped once it was made.
TEST_F(VideoRecorderFailure, ARecordingStoppedBeforeItsFirstPictureLeavesNoEmptyFile) {
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "the file made" : "stopped at once");
        const std::string file = dir.file(opened ? "opened.mpg" : "at-once.mpg");
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
        LogCapture log;
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        if (opened) {
            ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
        }
        stopAndWait(recorder);
        struct stat st {};
        EXPECT_NE(::stat(file.c_str(), &st), 0) << "a file of " << st.st_size << " bytes stayed";
        EXPECT_EQ(countLines(log, "'muxEndSession' OK"), 0);
        EXPECT_EQ(countLines(log, "stopped before its first picture"), 1);
        std::string failure;
        EXPECT_FALSE(recorder.takeFailure(&failure)) << failure;
    }
}

// A worker held up (here: opening a pipe nobody reads yet) lets the queue fill: 32
// frames wait, the others are refused to the caller and logged once.
TEST_F(VideoRecorderFailure, AFullQueueRefusesFrames) {
    const std::string pipe = dir.file("pipe.mpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(pipe.c_str())));
    int taken = 0;
    for (int i = 0; i < 40; ++i) taken += pushFrame(recorder, 320, 240, uint8_t(5 * i)) ? 1 : 0;
    EXPECT_EQ(taken, MvVideoRecorder::kQueueFrames);
    EXPECT_EQ(recorder.getDroppedFrames(), 40 - MvVideoRecorder::kQueueFrames);
    EXPECT_EQ(countLines(log, "frame queue is full"), 1);
    // The reader comes; the recording goes on and ends with a complete stream.
    std::string bytes;
    std::thread reader([&] {
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) bytes.append(buffer, size_t(n));
        ::close(fd);
    });
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == MvVideoRecorder::kQueueFrames; }));
    // The lag rule fills the gap the refused frames left.
    ASSERT_TRUE(pushFrame(recorder, 320, 240, 250));
    stopAndWait(recorder);
    reader.join();
    EXPECT_EQ(recorder.getFramesQueued(), MvVideoRecorder::kQueueFrames + 1);
    EXPECT_EQ(recorder.getFramesTaken(), MvVideoRecorder::kQueueFrames + 1);
    EXPECT_EQ(recorder.getFramesWritten(), 41);
    EXPECT_EQ(recorder.getFramesBehind(), 0);
    const std::string copy = dir.file("copy.mpg");
    writeFileBytes(copy, bytes);
    EXPECT_EQ(decodeErrors(copy), "");
    EXPECT_EQ(field(probe(copy, "v:0", "stream=nb_read_frames -count_frames"), "nb_read_frames"), "41");
}

// Two recordings in a row: the second starts on its own clock, whatever time passed.
TEST_F(VideoRecorderSequence, TheSecondRecordingStartsOnItsOwnClock) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string first = dir.file("first.mpg");
    const std::string second = dir.file("second.mpg");
    ASSERT_TRUE(recorder.start(MvString(first.c_str())));
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(4 * i)));
    }
    stopAndWait(recorder);
    g_clockNs += 7 * 1000000000LL;  // the DJ waits before the next recording
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(second.c_str())));
    // The first frames come before the worker had a step.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(4 * i)));
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 30; }));
    EXPECT_EQ(countLines(log, "DUPING"), 0);
    EXPECT_EQ(countLines(log, "DROPPING"), 0);
    stopAndWait(recorder);
    EXPECT_EQ(decodeErrors(second), "");
    const std::string pts = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                       "-of csv=p=0 " + shellQuote(second))
                                .output;
    std::istringstream in(pts);
    std::string line;
    std::vector<double> times;
    while (std::getline(in, line))
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    ASSERT_EQ(times.size(), 30u);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    EXPECT_LT(times.back() - times.front(), 1.0);
}

// Reads a pipe to its end on a thread of its own, from start() (or, at the latest, its
// destruction: the writer waiting for a reader is never left behind).
class PipeReader {
public:
    explicit PipeReader(std::string path) : path(std::move(path)) {}
    ~PipeReader() { join(); }
    void start() {
        if (started) return;
        started = true;
        thread = std::thread([this] {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) bytes.append(buffer, size_t(n));
            ::close(fd);
        });
    }
    // The bytes read, once the writer has closed the pipe.
    const std::string& join() {
        start();
        if (thread.joinable()) thread.join();
        return bytes;
    }

private:
    bool started = false;
    std::string path;
    std::string bytes;
    std::thread thread;
};

int videoFrames(const std::string& path) {
    return std::atoi(field(probe(path, "v:0", "stream=nb_read_frames -count_frames"), "nb_read_frames").c_str());
}

// Record, stop, record, stop, record, while the first file is still being completed
// (it is a pipe nobody reads yet, as a slow disk would hold it up): every recording
// keeps its own state. The second and the third take their pictures and sound from the
// moment they start, the third's time runs while the first file still waits, and every
// file is complete once the reader comes.
TEST_F(VideoRecorderSequence, RecordingsStartedWhileTheLastFileIsCompletedTakeEverything) {
    const std::string pipe = dir.file("held.mpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    MvVideoRecorder recorder;
    PipeReader reader(pipe);
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    ASSERT_TRUE(recorder.start(MvString(pipe.c_str())));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(30 + 20 * i)));
    recorder.stop();
    ASSERT_TRUE(recorder.isFinishing());

    struct Take {
        std::string file;
        int frames;
        int64_t sound = 0;
        int taken = 0;
    } takes[] = {{dir.file("second.mpg"), 12}, {dir.file("third.mpg"), 20}};
    for (Take& take : takes) {
        ASSERT_TRUE(recorder.start(MvString(take.file.c_str())));
        for (int i = 0; i < take.frames; ++i) {
            waitFor([&] { return recorder.getFramesTaken() >= i - 16; }, 20);
            take.taken += pushFrame(recorder, 320, 240, uint8_t(40 + 9 * i)) ? 1 : 0;
            pushSine(recorder, take.sound, 1470);
            take.sound += 1470;
        }
        EXPECT_EQ(take.taken, take.frames) << take.file << ": pictures of its first moments were refused";
        if (&take == &takes[0]) recorder.stop();
    }
    // The third recording is written while the first file still waits for its reader.
    EXPECT_TRUE(waitFor([&] { return recorder.getFramesTaken() == takes[1].frames; }, 20));
    EXPECT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() == takes[1].sound; }, 20));
    EXPECT_GT(recorder.getRecordedSeconds(), 0.5f);
    EXPECT_TRUE(recorder.isFinishing()) << "the first file was completed without a reader";

    // The first file complete, the third recording goes on taking pictures and sound.
    const std::string first = reader.join();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    Take& third = takes[1];
    for (int i = 0; i < 10; ++i) {
        third.taken += pushFrame(recorder, 320, 240, 200) ? 1 : 0;
        pushSine(recorder, third.sound, 1470);
        third.sound += 1470;
    }
    third.frames += 10;
    EXPECT_EQ(third.taken, third.frames) << "the third recording takes nothing after the first file";
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    EXPECT_EQ(recorder.getDroppedFrames(), 0);
    EXPECT_EQ(recorder.getDroppedAudioBlocks(), 0);
    const std::string copy = dir.file("first-copy.mpg");
    writeFileBytes(copy, first);
    EXPECT_EQ(decodeErrors(copy), "");
    EXPECT_EQ(videoFrames(copy), 5);
    for (const Take& take : takes) {
        SCOPED_TRACE(take.file);
        EXPECT_EQ(decodeErrors(take.file), "");
        EXPECT_EQ(videoFrames(take.file), take.frames);
        // All its sound, the last encoder frame padded.
        EXPECT_EQ(audioSeconds(take.file), double((take.sound + 1151) / 1152 * 1152) / 44100.0);
        const std::vector<double> grays = decodedGrays(take.file);
        ASSERT_FALSE(grays.empty());
        EXPECT_NEAR(grays.front(), 40, 4.0) << "the recording's first picture is missing";
    }
}

// Holds the muxing thread at one picture until released: a file that takes long to be
// completed (a slow encoder on a busy machine).
struct PictureGate {
    std::atomic<int> pictures{0};
    std::atomic<int> holdAt{-1};  // the picture (from 1) that waits
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<bool> holdEvery{false};  // every picture from holdAt on waits
};
PictureGate g_gate;

void gateHook(void*) {
    const int picture = g_gate.pictures.fetch_add(1) + 1;
    if (picture != g_gate.holdAt.load() && !(g_gate.holdEvery.load() && picture > g_gate.holdAt.load())) return;
    g_gate.holding = true;
    while (!g_gate.released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The gate for a scope: whatever happens in the test, the held picture goes on at its end.
class GateScope {
public:
    explicit GateScope(int holdAt, bool every = false) {
        g_gate.holdEvery = every;
        g_gate.pictures = 0;
        g_gate.holding = false;
        g_gate.released = false;
        g_gate.holdAt = holdAt;
        MvVideoRecorder::setPictureHookForTest(&gateHook, nullptr);
    }
    ~GateScope() { g_gate.released = true; }
    void release() { g_gate.released = true; }
};

// The files in a folder, by name.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The DJ stops because the size was wrong and records again under the same name,
// confirming the overwrite, while the first file is still being completed: the new
// file holds the new recording alone, complete, whichever of the two is completed
// first, and nothing else stays in the folder.
TEST_F(VideoRecorderSequence, RecordingAgainUnderTheSameNameWhileTheFileIsCompletedKeepsTheNewTake) {
    for (const bool firstCompletesFirst : {false, true}) {
        SCOPED_TRACE(firstCompletesFirst ? "the first file completed first" : "the new file completed first");
        TempDir folder;
        const std::string file = folder.file("mix.mpg");
        {
            MvVideoRecorder recorder;
            ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
            GateScope gate(11);  // the first recording's 11th picture waits
            LogCapture log;
            ASSERT_TRUE(recorder.start(MvString(file.c_str())));
            int64_t sound = 0;
            for (int i = 0; i < 30; ++i) {
                ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(20 + i)));
                pushSine(recorder, sound, 1470);
                sound += 1470;
            }
            ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
            recorder.stop();
            ASSERT_TRUE(recorder.isFinishing());
            // The same name again.
            ASSERT_TRUE(recorder.start(MvString(file.c_str())));
            ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
            sound = 0;
            for (int i = 0; i < 12; ++i) {
                ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
                pushSine(recorder, sound, 1470);
                sound += 1470;
            }
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 12; }));
            if (firstCompletesFirst) {
                gate.release();
                ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
                recorder.stop();
            } else {
                recorder.stop();
                ASSERT_TRUE(waitFor([&] { return countLines(log, "'muxEndSession' OK") == 1; }));
                gate.release();
            }
            ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
            EXPECT_EQ(countLines(log, "'muxEndSession' OK"), 2);
            std::string failure;
            EXPECT_FALSE(recorder.takeFailure(&failure)) << failure;
            EXPECT_EQ(decodeErrors(file), "");
            EXPECT_EQ(videoFrames(file), 12);
            const std::vector<double> grays = decodedGrays(file);
            ASSERT_EQ(grays.size(), 12u);
            for (double gray : grays) EXPECT_NEAR(gray, 200, 4.0);
            EXPECT_EQ(audioSeconds(file), double((sound + 1151) / 1152 * 1152) / 44100.0);
        }
        MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
        EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"mix.mpg"});
    }
}

// The temporary file a re-take writes (the one "<name>.<pid>-<n>.part" in the folder), or
// empty.
std::string partFileOf(const std::string& file) {
    const std::filesystem::path path(file);
    const std::string name = path.filename();
    std::string found;
    for (const std::string& entry : filesIn(path.parent_path()))
        if (entry.rfind(name + ".", 0) == 0 && entry.size() > 5 && entry.compare(entry.size() - 5, 5, ".part") == 0)
            found = (path.parent_path() / entry).string();
    return found;
}

// A file size limit for the process, below the size a file has now (a disk that is full
// from here on): the limit holds until the object goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(off_t bytes) {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        armed = ::getrlimit(RLIMIT_FSIZE, &old) == 0;
        struct rlimit small = old;
        small.rlim_cur = rlim_t(bytes);
        armed = armed && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    bool isArmed() const { return armed; }
    void lift() {
        if (armed) ::setrlimit(RLIMIT_FSIZE, &old);
        armed = false;
        if (oldHandler != SIG_ERR) std::signal(SIGXFSZ, oldHandler);
        oldHandler = SIG_ERR;
    }

private:
    struct rlimit old {};
    bool armed = false;
    void (*oldHandler)(int) = SIG_ERR;
};

off_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The first recording (gray 20 and up), held up at its 11th picture while its file is
// completed, and a re-take of the same name whose pictures (gray 200) the muxer has
// taken: the re-take writes its temporary file. Of fifteen seconds, part is on the disk
// (the bytes reach it in blocks of 256 KiB); of one second, nothing yet.
constexpr int kRetakePictures = 450;
void recordARetake(MvVideoRecorder& recorder, const std::string& file, int pictures = kRetakePictures) {
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    int64_t sound = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(20 + i)));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
    recorder.stop();
    ASSERT_TRUE(recorder.isFinishing());
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    sound = 0;
    for (int i = 0; i < pictures; ++i) {
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
        ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == pictures; }));
}

// The DJ records again under the same name while the first file is still being
// completed (the re-take writes under a temporary name), and then the re-take's write
// (the disk fills), its completion (the disk fills as it ends) or its rename (the name
// is no file any more) fails. What it recorded is kept: cut short, under the name no
// later recording took (as the complete re-take would have been); finished, under its
// temporary name when the name cannot be had. The message for the user says where. A
// re-take cut short before a byte of it reached the disk leaves the first file alone.
TEST_F(VideoRecorderFailure, ARetakeWhoseWriteCompletionOrRenameFailsKeepsWhatItRecorded) {
    enum class Fault { write, completion, rename };
    enum class Kept { underTheName, underTheTemporaryName, nothing };
    struct Case {
        const char* name;
        Fault fault;
        int pictures;
        const char* logged;
        Kept kept;
    };
    const Case cases[] = {
        {"the write fails", Fault::write, kRetakePictures, "stopped: MUX: ERROR", Kept::underTheName},
        {"the completion fails", Fault::completion, kRetakePictures, "could not be completed", Kept::underTheName},
        {"the rename fails", Fault::rename, kRetakePictures, "could not take its name", Kept::underTheTemporaryName},
        {"the completion fails before a byte reached the disk", Fault::completion, 30, "could not be completed",
         Kept::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string file = folder.file("mix.mpg");
        std::string part, failure;
        {
            MvVideoRecorder recorder;
            GateScope gate(11);  // the first recording's 11th picture waits
            LogCapture log;
            recordARetake(recorder, file, c.pictures);
            part = partFileOf(file);
            ASSERT_FALSE(part.empty()) << "the re-take writes no temporary file";
            ASSERT_EQ(fileSize(part) > 0, c.kept != Kept::nothing) << fileSize(part);
            if (c.fault == Fault::write) {
                FileSizeLimit limit(fileSize(part) + 64 * 1024);
                ASSERT_TRUE(limit.isArmed());
                recordUntilItEnds(recorder, 3000);
                limit.lift();
                ASSERT_FALSE(recorder.isRecording()) << "the re-take ran on past the full disk";
            } else if (c.fault == Fault::completion) {
                FileSizeLimit limit(fileSize(part));
                ASSERT_TRUE(limit.isArmed());
                recorder.stop();
                ASSERT_TRUE(waitFor([&] { return countLines(log, c.logged) == 1; }));
                limit.lift();
            } else {
                // The first file's name is taken by a folder meanwhile.
                ASSERT_EQ(::unlink(file.c_str()), 0);
                ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
                recorder.stop();
            }
            ASSERT_TRUE(waitFor([&] { return countLines(log, c.logged) == 1; })) << c.logged;
            gate.release();
            ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
            EXPECT_TRUE(recorder.takeFailure(&failure));
            EXPECT_FALSE(recorder.takeFailure(nullptr)) << "reported once";
        }
        MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
        const std::string kept = c.kept == Kept::underTheTemporaryName ? part : file;
        const std::string keptName = std::filesystem::path(kept).filename();
        EXPECT_NE(failure.find("\"" + kept + "\""), std::string::npos) << failure;
        if (c.kept == Kept::underTheTemporaryName) {
            EXPECT_EQ(filesIn(folder.path()), (std::vector<std::string>{"mix.mpg", keptName}));
            EXPECT_EQ(decodeErrors(kept), "");
            EXPECT_EQ(videoFrames(kept), c.pictures);
        } else {
            EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"mix.mpg"});
        }
        if (c.kept == Kept::nothing) {
            EXPECT_NE(failure.find("Nothing of it could be kept"), std::string::npos) << failure;
            // The first recording, complete.
            EXPECT_EQ(decodeErrors(file), "");
            const std::vector<double> grays = decodedGrays(file);
            ASSERT_FALSE(grays.empty());
            EXPECT_NEAR(grays.front(), 20, 4.0);
            continue;
        }
        // The re-take's pictures, not the first recording's.
        const std::vector<double> grays = decodedGrays(kept);
        ASSERT_FALSE(grays.empty()) << "nothing of the re-take is in " << kept;
        EXPECT_NEAR(grays.front(), 200, 4.0);
    }
}

// The same re-take cut short (its disk fills as it ends) after a later recording of
// that name took the name: the later recording keeps the name, and what the cut re-take
// recorded stays under its temporary name, which the message gives.
TEST_F(VideoRecorderFailure, ARetakeCutShortAfterALaterOneTookTheNameKeepsItsTemporaryFile) {
    TempDir folder;
    const std::string file = folder.file("mix.mpg");
    std::string failure;
    {
        MvVideoRecorder recorder;
        GateScope gate(11);
        LogCapture log;
        recordARetake(recorder, file);
        ASSERT_GT(fileSize(partFileOf(file)), 0);
        // The first file completed, the re-take is held up at its next picture and stopped.
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
        g_gate.holding = false;
        g_gate.released = false;
        g_gate.holdAt = g_gate.pictures.load() + 1;
        ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
        ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
        recorder.stop();
        // A third recording of that name, complete while the re-take waits.
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 100));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 12; }));
        recorder.stop();
        ASSERT_TRUE(waitFor([&] { return countLines(log, "'muxEndSession' OK") == 2; }));
        const std::string part = partFileOf(file);
        ASSERT_FALSE(part.empty());
        FileSizeLimit limit(fileSize(part));
        ASSERT_TRUE(limit.isArmed());
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
        limit.lift();
        EXPECT_TRUE(recorder.takeFailure(&failure));
    }
    MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
    const std::string part = partFileOf(file);
    ASSERT_FALSE(part.empty()) << "nothing of the cut re-take is kept";
    EXPECT_EQ(filesIn(folder.path()),
              (std::vector<std::string>{"mix.mpg", std::string(std::filesystem::path(part).filename())}));
    EXPECT_NE(failure.find("\"" + part + "\""), std::string::npos) << failure;
    EXPECT_EQ(decodeErrors(file), "");
    const std::vector<double> latest = decodedGrays(file);
    ASSERT_EQ(latest.size(), 12u);
    EXPECT_NEAR(latest.front(), 100, 4.0);
    const std::vector<double> cut = decodedGrays(part);
    ASSERT_FALSE(cut.empty());
    EXPECT_NEAR(cut.front(), 200, 4.0);
}

// The pictures of a decoded file, one a run of equal frames (a picture held over
// several frames is one picture): their gray levels, in order.
std::vector<double> distinctPictures(const std::vector<double>& grays) {
    std::vector<double> pictures;
    for (double gray : grays)
        if (pictures.empty() || std::fabs(gray - pictures.back()) > 4.0) pictures.push_back(gray);
    return pictures;
}

// How many waiting pictures the take of that file let go of while it was completed, by
// its summary line (0 without one).
int64_t picturesLetGoOf(LogCapture& log, const std::string& file) {
    const std::string prefix = "video recording: '" + file + "' let go of ";
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos) return std::atoll(line.c_str() + at + prefix.size());
    }
    return 0;
}

// A DJ records at a large size on a busy machine: the encoder is behind (its muxer is
// held here at a picture, as a slow encoder holds it), and the queue is full of full-HD
// pictures when the DJ presses stop. No other recording runs, so nothing is taken from
// the take: the finisher writes every picture it took, each at its own time, and the
// log counts only the pictures the full queue refused.
TEST_F(VideoRecorderSequence, AHealthyTakeStoppedWithItsQueueFullKeepsEveryPicture) {
    constexpr int kWidth = 1920, kHeight = 1080, kRefused = 2;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    const int bound = int(MvVideoRecorder::kQueueBytes / picture);
    auto grayOf = [](int i) { return uint8_t(20 + 12 * i); };
    ASSERT_LE(grayOf(bound - 1), 240);
    const std::string file = dir.file("full.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    {
        GateScope gate(1);  // the muxer is held at the first picture
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        int taken = 0;
        for (int i = 0; i < bound + kRefused; ++i) {
            taken += pushFrame(recorder, kWidth, kHeight, grayOf(i)) ? 1 : 0;
            pushSine(recorder, sound, 1470);
            sound += 1470;
            if (i == 0) {
                ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
            }
        }
        ASSERT_EQ(taken, bound) << "the queue was not full";
        ASSERT_EQ(recorder.getWaitingPictureBytes(), bound * picture);
        recorder.stop();
        EXPECT_EQ(recorder.getWaitingPictureBytes(), bound * picture) << "stop let go of waiting pictures";
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    }
    MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
    std::string failure;
    EXPECT_FALSE(recorder.takeFailure(&failure)) << failure;
    EXPECT_EQ(recorder.getFramesTaken(), bound);
    EXPECT_EQ(recorder.getWaitingPictureBytes(), 0);
    EXPECT_EQ(countLines(log, "let go"), 0);
    EXPECT_EQ(countLines(log, "video recording: " + std::to_string(kRefused) + " frames dropped on a full queue"), 1);
    EXPECT_EQ(decodeErrors(file), "");
    const std::vector<double> pictures = distinctPictures(decodedGrays(file));
    ASSERT_EQ(pictures.size(), size_t(bound)) << "the file does not hold every picture the take took";
    for (int i = 0; i < bound; ++i) EXPECT_NEAR(pictures[size_t(i)], grayOf(i), 4.0) << "picture " << i;
}

// Takes still being completed hold their waiting pictures: all takes together hold no
// more than kQueueBytes of them, and a recording that starts has at least half of it.
// Four takes of full-HD pictures in a row while every muxer is held up (at its first
// picture): a stop takes nothing from a take, each start takes what the new recording
// needs from the oldest takes' oldest waiting pictures, and once the muxers go on each
// file holds its first picture and the newest of the others it took, as many as its
// summary says it kept; the last take, stopped with nothing started after it, holds all.
TEST_F(VideoRecorderSequence, PicturesWaitingInAllTakesStayWithinOneBound) {
    constexpr int kWidth = 1920, kHeight = 1080, kTakes = 4, kPictures = 10;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    const int bound = int(MvVideoRecorder::kQueueBytes / picture);
    const int share = int(MvVideoRecorder::kQueueBytes / 2 / picture);
    ASSERT_LT(bound, kTakes * kPictures);
    auto grayOf = [](int i) { return uint8_t(20 + 20 * i); };
    auto fileOf = [&](int k) { return dir.file("take" + std::to_string(k) + ".mpg"); };
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    std::vector<int> taken;
    {
        GateScope gate(0, true);  // every picture waits
        for (int k = 0; k < kTakes; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(recorder.start(MvString(fileOf(k).c_str())));
            int n = 0;
            for (int i = 0; i < kPictures; ++i) {
                // The refused pictures are the last ones: the gray levels of those taken
                // are those of their order.
                if (pushFrame(recorder, kWidth, kHeight, grayOf(n))) ++n;
            }
            taken.push_back(n);
            EXPECT_LE(recorder.getWaitingPictureBytes(), MvVideoRecorder::kQueueBytes);
            EXPECT_GE(n, share) << "the take did not get its share of the bound";
            // Its muxer holds its first picture.
            ASSERT_TRUE(waitFor([&] { return g_gate.pictures.load() == k + 1; }));
            const int64_t waiting = recorder.getWaitingPictureBytes();
            recorder.stop();
            EXPECT_EQ(recorder.getWaitingPictureBytes(), waiting) << "stop let go of waiting pictures";
        }
        EXPECT_EQ(taken[0], kPictures);
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }, 120));
        EXPECT_EQ(recorder.getWaitingPictureBytes(), 0);
    }
    MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
    for (int k = 0; k < kTakes; ++k) {
        SCOPED_TRACE(k);
        const std::string file = fileOf(k);
        EXPECT_EQ(decodeErrors(file), "");
        const int64_t letGo = picturesLetGoOf(log, file);
        const std::vector<double> pictures = distinctPictures(decodedGrays(file));
        ASSERT_EQ(int64_t(pictures.size()), taken[size_t(k)] - letGo)
            << "the file does not hold what the take kept (" << letGo << " let go)";
        EXPECT_NEAR(pictures.front(), grayOf(0), 4.0) << "the picture its muxer held is missing";
        // Then the newest of the others, in order, up to the last it took.
        const int first = taken[size_t(k)] - int(pictures.size()) + 1;
        for (size_t j = 1; j < pictures.size(); ++j)
            EXPECT_NEAR(pictures[j], grayOf(first + int(j) - 1), 4.0) << "picture " << j;
        if (k == kTakes - 1) {
            EXPECT_EQ(letGo, 0) << "the last take lost pictures with no recording after it";
        }
    }
}

// A take that had written some of its pictures is held up with the bound full of
// waiting full-HD pictures and stopped; the next recording's start leaves it half the
// bound. Its summary says how many waiting pictures it let go of, beside how many it
// queued in all, and its file holds the pictures it wrote before, the one its muxer
// held and its newest ones.
TEST_F(VideoRecorderSequence, ATakeThatLetGoOfWaitingPicturesSaysHowMany) {
    constexpr int kWidth = 1920, kHeight = 1080, kWritten = 4;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    const int bound = int(MvVideoRecorder::kQueueBytes / picture);
    const int share = int(MvVideoRecorder::kQueueBytes / 2 / picture);
    auto grayOf = [](int i) { return uint8_t(10 + 11 * i); };
    ASSERT_LE(grayOf(kWritten + bound - 1), 240);
    const std::string file = dir.file("held.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    int queued = 0;
    {
        GateScope gate(kWritten + 1);  // the muxer writes its first pictures, then is held
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        for (int i = 0; i < kWritten + bound + 1; ++i) {
            if (pushFrame(recorder, kWidth, kHeight, grayOf(i))) ++queued;
            pushSine(recorder, sound, 1470);
            sound += 1470;
            if (i == kWritten) {
                ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
            }
        }
        ASSERT_EQ(queued, kWritten + bound) << "the queue was not full";
        recorder.stop();
        ASSERT_TRUE(recorder.start(MvString(dir.file("next.mpg").c_str())));
        EXPECT_EQ(recorder.getWaitingPictureBytes(), share * picture);
        recorder.stop();
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    }
    MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
    const std::string summary = "video recording: '" + file + "' let go of " + std::to_string(bound - share) +
                                " waiting pictures while being completed (of " + std::to_string(queued) +
                                " queued), so that a later recording had room";
    EXPECT_EQ(countLines(log, summary), 1) << summary;
    EXPECT_EQ(decodeErrors(file), "");
    const std::vector<double> pictures = distinctPictures(decodedGrays(file));
    ASSERT_EQ(pictures.size(), size_t(queued - (bound - share)));
    for (int j = 0; j <= kWritten; ++j) EXPECT_NEAR(pictures[size_t(j)], grayOf(j), 4.0) << "picture " << j;
    for (int j = kWritten + 1; j < int(pictures.size()); ++j)
        EXPECT_NEAR(pictures[size_t(j)], grayOf(j + bound - share), 4.0) << "picture " << j;
}

// A take whose file write is stuck (here: a pipe nobody reads yet, as a stalled network
// share or a stick that hangs holds it) fills the bound with full-HD pictures and is
// stopped, which takes nothing from it; the recording started next onto a healthy disk
// takes every one of its 90 pictures all the same: its start leaves the stuck take its
// newest pictures (half the bound), and the next stop takes nothing more. The stuck take
// completes with them once its reader comes, and its summary counts the pictures it let
// go of apart from those its full queue refused.
TEST_F(VideoRecorderSequence, AStuckTakeLeavesTheNextRecordingItsShareOfTheBound) {
    constexpr int kWidth = 1920, kHeight = 1080;
    const int64_t picture = int64_t(kWidth) * kHeight * 4;
    const int bound = int(MvVideoRecorder::kQueueBytes / picture);
    const int share = int(MvVideoRecorder::kQueueBytes / 2 / picture);
    const std::string pipe = dir.file("stuck.mpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    MvVideoRecorder recorder;
    PipeReader reader(pipe);  // gone before the recorder, whatever happens
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(pipe.c_str())));
    // The pictures past the bound are refused.
    auto grayOf = [&](int i) { return uint8_t(i < bound ? 10 + 12 * i : 250); };
    ASSERT_LE(10 + 12 * (bound - 1), 240);
    int stuck = 0;
    for (int i = 0; i < 2 * bound; ++i) stuck += pushFrame(recorder, kWidth, kHeight, grayOf(i)) ? 1 : 0;
    ASSERT_EQ(stuck, bound);
    recorder.stop();
    EXPECT_EQ(recorder.getWaitingPictureBytes(), bound * picture) << "stop let go of waiting pictures";

    const std::string next = dir.file("next.mpg");
    ASSERT_TRUE(recorder.start(MvString(next.c_str())));
    EXPECT_EQ(recorder.getWaitingPictureBytes(), share * picture);
    int64_t sound = 0;
    for (int i = 0; i < 90; ++i) {
        ASSERT_TRUE(pushFrame(recorder, kWidth, kHeight, 200)) << "picture " << i << " of the next recording refused";
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 2; }));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    // Stopped once its muxer is done with every picture (none of its own waits: what
    // waits is the stuck take's half).
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == 90; }));
    ASSERT_TRUE(waitFor([&] { return recorder.getWaitingPictureBytes() == share * picture; }));
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return countLines(log, "'muxEndSession' OK") == 1; }));
    EXPECT_TRUE(recorder.isFinishing()) << "the stuck file was completed without a reader";
    EXPECT_EQ(recorder.getWaitingPictureBytes(), share * picture) << "the second stop let go of waiting pictures";
    std::string failure;
    EXPECT_FALSE(recorder.takeFailure(&failure)) << failure;
    EXPECT_EQ(decodeErrors(next), "");
    EXPECT_EQ(videoFrames(next), 90);

    // The reader comes: the stuck take completes with its newest pictures.
    const std::string bytes = reader.join();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    EXPECT_EQ(recorder.getWaitingPictureBytes(), 0);
    const std::string copy = dir.file("stuck-copy.mpg");
    writeFileBytes(copy, bytes);
    EXPECT_EQ(decodeErrors(copy), "");
    const std::vector<double> pictures = distinctPictures(decodedGrays(copy));
    ASSERT_EQ(pictures.size(), size_t(share)) << "the stuck take does not hold its newest half";
    for (int j = 0; j < share; ++j)
        EXPECT_NEAR(pictures[size_t(j)], grayOf(bound - share + j), 4.0) << "picture " << j;
    EXPECT_EQ(countLines(log, "oldest waiting pictures are let go"), 1);
    EXPECT_EQ(picturesLetGoOf(log, pipe), bound - share);
    EXPECT_EQ(countLines(log, "video recording: " + std::to_string(bound) + " frames dropped on a full queue"), 1);
}

// The DJ stops and records again under the same name at once (the recorder's interface
// allows it within milliseconds): the name holds the later take, whichever of the two
// threads opens its file first, and neither reports a failure.
TEST_F(VideoRecorderSequence, TwoQuickTakesOfOneNameLeaveTheLaterOne) {
    constexpr int kRounds = 12, kPictures = 6;
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir folder;
        const std::string file = folder.file("mix.mpg");
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        ASSERT_TRUE(pushFrame(recorder, 320, 240, 50));
        pushSine(recorder, 0, 1470);
        recorder.stop();
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        for (int i = 0; i < kPictures; ++i) {
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == kPictures; }));
        stopAndWait(recorder);
        std::string failure;
        EXPECT_FALSE(recorder.takeFailure(&failure)) << failure;
        EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"mix.mpg"});
        EXPECT_EQ(decodeErrors(file), "");
        const std::vector<double> pictures = distinctPictures(decodedGrays(file));
        const bool later = pictures.size() == 1 && std::fabs(pictures.front() - 200) <= 4.0;
        EXPECT_TRUE(later) << "the name holds pictures of gray " << ::testing::PrintToString(pictures);
        wrong += later ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0) << "of " << kRounds << " rounds";
}

// A log sink that holds the thread that logs a line with the given text until released
// (a thread held up in what it does meanwhile: a rename or an unlink on a hung network
// share).
// At its end the held thread goes on and the default sink is back.
class LineGate {
public:
    explicit LineGate(std::string text) : text_(std::move(text)) {}
    ~LineGate() { release(); }
    void arm() {
        armed_ = true;
        setDebugLogSink(&LineGate::sink, this);
    }
    bool holding() const { return holding_.load(); }
    void release() {
        released_ = true;
        if (armed_) setDebugLogSink(nullptr, nullptr);
        armed_ = false;
    }

private:
    static void sink(const char* line, int length, void* user) {
        auto* gate = static_cast<LineGate*>(user);
        if (std::string(line, size_t(length)).find(gate->text_) == std::string::npos) return;
        gate->holding_ = true;
        while (!gate->released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text_;
    bool armed_ = false;
    std::atomic<bool> holding_{false};
    std::atomic<bool> released_{false};
};

// A take being completed is held up as it gives up its file (the first take of a name
// whose re-take took the name; what it does then on the disk can hang on a network
// share): the DJ starts a new recording meanwhile, onto a healthy disk, and it starts;
// so does a stop of it, as a controller's button asks on the render thread.
TEST_F(VideoRecorderSequence, ARecordingStartsWhileAnEarlierTakeGivesUpItsFile) {
    TempDir share;
    const std::string file = share.file("mix.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    // Declared after the recorder: the held thread goes on before the recorder waits for it.
    LineGate line("is not kept: a later recording of that name took its place");
    {
        GateScope gate(3);  // the first take's third picture waits
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 50));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
        recorder.stop();
        // The re-take takes the name.
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
        ASSERT_FALSE(partFileOf(file).empty());
        sound = 0;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        recorder.stop();
        ASSERT_TRUE(waitFor([&] { return partFileOf(file).empty() && fileSize(file) > 0; }));
        // The first take goes on and is held up as it gives up its file.
        line.arm();
        gate.release();
        ASSERT_TRUE(waitFor([&] { return line.holding(); }));
    }
    const std::string next = dir.file("next.mpg");
    std::atomic<bool> started{false}, stopped{false};
    std::thread command([&] {
        started = recorder.start(MvString(next.c_str()));
        recorder.stop();
        stopped = true;
    });
    const bool startReturned = waitFor([&] { return stopped.load(); }, 30);
    line.release();
    command.join();
    MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
    EXPECT_TRUE(startReturned) << "the start waited for the earlier take's file";
    EXPECT_TRUE(started.load());
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    EXPECT_EQ(filesIn(share.path()), std::vector<std::string>{"mix.mpg"});
    const std::vector<double> pictures = distinctPictures(decodedGrays(file));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NEAR(pictures.front(), 200, 4.0);
}

// A first take held up as it is completed writes under its name; the DJ records again
// under that name, and the re-take is complete (it took the name) when the first take's
// completion fails (its disk fills). Nothing of the first take is kept, as of a complete
// earlier take the re-take replaced, and the user is told nothing of it: the name holds
// what was recorded last, and the re-take's own message (here: it got no picture)
// stays.
TEST_F(VideoRecorderFailure, AnEarlierTakeCutShortAfterTheReTakeTookItsNameSaysNothing) {
    for (const bool reTakeHasAMessage : {false, true}) {
        SCOPED_TRACE(reTakeHasAMessage ? "the re-take got no picture" : "the re-take is whole");
        TempDir folder;
        const std::string file = folder.file("mix.mpg");
        std::string failure;
        bool reported = false;
        {
            MvVideoRecorder recorder;
            ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
            GateScope gate(11);  // the first take's 11th picture waits
            LogCapture log;
            ASSERT_TRUE(recorder.start(MvString(file.c_str())));
            ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
            int64_t sound = 0;
            for (int i = 0; i < 30; ++i) {
                ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(20 + i)));
                pushSine(recorder, sound, 1470);
                sound += 1470;
            }
            ASSERT_TRUE(waitFor([&] { return g_gate.holding.load(); }));
            // What of the first take reached the disk: it writes nothing while it waits.
            const off_t onDisk = fileSize(file);
            ASSERT_GE(onDisk, 0);
            recorder.stop();
            ASSERT_TRUE(recorder.start(MvString(file.c_str())));
            ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
            sound = 0;
            for (int i = 0; i < 12; ++i) {
                if (!reTakeHasAMessage) {
                    ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
                }
                pushSine(recorder, sound, 1470);
                sound += 1470;
                ASSERT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() == sound; }));
            }
            recorder.stop();
            // The re-take complete, its file under the name (its temporary file gone).
            ASSERT_TRUE(
                waitFor([&] { return countLines(log, "'muxEndSession' OK") == 1 && partFileOf(file).empty(); }));
            // The first take's disk fills as it ends.
            FileSizeLimit limit(onDisk);
            ASSERT_TRUE(limit.isArmed());
            gate.release();
            ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
            limit.lift();
            ASSERT_EQ(countLines(log, "could not be completed"), 1) << "the first take was not cut short";
            EXPECT_EQ(countLines(log, "is not kept: a later recording of that name took its place"), 1);
            reported = recorder.takeFailure(&failure);
        }
        MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
        EXPECT_EQ(failure.find("Nothing of it could be kept"), std::string::npos) << failure;
        if (reTakeHasAMessage) {
            EXPECT_TRUE(reported) << "the re-take's own message is gone";
            EXPECT_NE(failure.find("\"" + file + "\" holds sound only"), std::string::npos) << failure;
        } else {
            EXPECT_FALSE(reported) << failure;
        }
        EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"mix.mpg"});
        EXPECT_EQ(decodeErrors(file), "");
        const std::vector<double> pictures = distinctPictures(decodedGrays(file));
        if (reTakeHasAMessage) {
            EXPECT_TRUE(pictures.empty());
            EXPECT_GT(audioSeconds(file), 0.3);
        } else {
            ASSERT_EQ(pictures.size(), 1u);
            EXPECT_NEAR(pictures.front(), 200, 4.0);
        }
    }
}

// A recording that got no picture (the video mix gave none, or none found room) is a
// file of sound alone: it is kept, and the log and the user are told so, where the file
// alone would say "'muxEndSession' OK".
TEST_F(VideoRecorderSession, ARecordingThatGotNoPictureSaysSo) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string file = dir.file("sound-only.mpg");
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    int64_t pushed = 0;
    while (pushed < 44100) {
        ASSERT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() >= pushed - 22050; }));
        pushSine(recorder, pushed, 441);
        pushed += 441;
    }
    ASSERT_TRUE(waitFor([&] { return recorder.getAudioFramesTaken() == pushed; }));
    stopAndWait(recorder);
    std::string failure;
    ASSERT_TRUE(recorder.takeFailure(&failure)) << "the user is not told";
    EXPECT_NE(failure.find("\"" + file + "\""), std::string::npos) << failure;
    EXPECT_NE(failure.find("no picture"), std::string::npos) << failure;
    EXPECT_EQ(countLines(log, "no picture reached it"), 1);
    EXPECT_EQ(audioSeconds(file), double((44100 + 1151) / 1152 * 1152) / 44100.0);
}

// A slow encoder: every picture takes four frame times of the test's clock (the muxer
// waits until the clock has moved on that far), as at the larger sizes on a busy
// machine. The feeding loop moves the clock a frame at a time, as far as the encoder
// under way allows, and lets no more than a quarter of a second of sound wait while no
// picture is being encoded.
std::atomic<bool> g_encoding{false};
std::atomic<bool> g_fastEncoder{false};
std::atomic<int64_t> g_encodeDue{0};
std::atomic<int> g_encodes{0};

void slowEncoderHook(void*) {
    g_encodes.fetch_add(1);
    if (g_fastEncoder.load()) return;
    g_encodeDue = g_clockNs.load() + 4 * kFrameNs;
    g_encoding = true;
    while (g_clockNs.load() < g_encodeDue.load() && !g_fastEncoder.load())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    g_encoding = false;
}

// Ten seconds with an encoder slower than the pictures come: the pictures it cannot
// take are left out, those it takes are encoded once each, and each is shown at its own
// time: no frame of the file shows a picture ahead of its time or half a second behind
// it, the pictures last as long as the sound, and no sound is lost.
TEST_F(VideoRecorderSync, ASlowEncoderKeepsThePicturesInStepWithTheSound) {
    constexpr int kPictures = 300;
    auto grayOf = [](int picture) { return 20 + (2 * picture) / 3; };
    const std::string file = dir.file("slow.mpg");
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    g_encodes = 0;
    g_encoding = false;
    g_fastEncoder = false;
    MvVideoRecorder::setPictureHookForTest(&slowEncoderHook, nullptr);
    struct Unhook {
        ~Unhook() {
            g_fastEncoder = true;
            MvVideoRecorder::setPictureHookForTest(nullptr, nullptr);
        }
    } unhook;
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    int64_t sound = 0;
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(waitFor([&] {
            return g_encoding.load() ? g_clockNs.load() < g_encodeDue.load()
                                     : recorder.getAudioFramesTaken() >= sound - 11025;
        }));
        pushFrame(recorder, 320, 240, uint8_t(grayOf(i)));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    g_fastEncoder = true;
    stopAndWait(recorder);
    const int taken = recorder.getFramesTaken();
    std::printf("slow encoder: %d of %d pictures kept (%.1f %%), %d encoded\n", taken, kPictures,
                100.0 * taken / kPictures, g_encodes.load());
    EXPECT_LT(taken, kPictures / 2) << "the encoder was not slow";
    EXPECT_EQ(g_encodes.load(), taken - recorder.getFramesDroppedEarly()) << "a picture was encoded more than once";
    EXPECT_EQ(recorder.getDroppedAudioBlocks(), 0);
    EXPECT_EQ(recorder.getSilenceFramesWritten(), 0);
    EXPECT_EQ(decodeErrors(file), "");
    const double soundSeconds = audioSeconds(file);
    const std::vector<double> grays = decodedGrays(file);
    EXPECT_NEAR(double(grays.size()) / 30.0, soundSeconds, 0.5);
    EXPECT_NEAR(soundSeconds, kPictures / 30.0, 0.1);
    for (size_t k = 0; k < grays.size() && k < size_t(kPictures); ++k) {
        EXPECT_LE(grays[k], grayOf(int(k)) + 4.0) << "frame " << k << " shows a picture ahead of its time";
        EXPECT_GE(grays[k], grayOf(std::max(0, int(k) - 15)) - 4.0) << "frame " << k << " half a second behind";
    }
}

// The sound device's thread held up for a second (a starved machine: the device skips
// the periods it missed, and the decks stand still meanwhile) while the video pass goes
// on: the pictures of that second come with no sound. They cannot be placed further
// past the sound than the recorder's clock lead, so that the pictures that come with
// the sound again are in step with it at once, and a recording stopped while the sound
// is held up is no longer in pictures than in sound.
TEST_F(VideoRecorderSync, ASoundThreadHeldUpDoesNotCarryThePicturesPastTheSound) {
    constexpr int kSecond = 30;
    const double lead = MvVideoRecorder::kMaxClockLeadSeconds;
    for (const bool soundComesBack : {true, false}) {
        SCOPED_TRACE(soundComesBack ? "held up in the middle" : "held up at the end");
        const std::string file = dir.file(soundComesBack ? "middle.mpg" : "end.mpg");
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        int64_t sound = 0;
        // A second in step (gray 40), a second of pictures alone (gray 250: the deck
        // stands still), and, when the sound comes back, a second in step again (gray
        // 100 and up, 4 a picture).
        for (int i = 0; i < kSecond; ++i) {
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 40));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        for (int i = 0; i < kSecond; ++i) {
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= kSecond + i - 16; }));
            ASSERT_TRUE(pushFrame(recorder, 320, 240, 250));
        }
        for (int i = 0; soundComesBack && i < kSecond; ++i) {
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= 2 * kSecond + i - 16; }));
            ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(100 + 4 * i)));
            pushSine(recorder, sound, 1470);
            sound += 1470;
        }
        stopAndWait(recorder);
        EXPECT_EQ(decodeErrors(file), "");
        const std::vector<double> grays = decodedGrays(file);
        const double soundSeconds = double(sound) / 44100.0;
        // Within the clock's lead and a frame of the sound (the last picture stays on to
        // the sound's end).
        EXPECT_LE(double(grays.size()), 30.0 * (soundSeconds + lead) + 2.1) << soundSeconds << " s of sound";
        EXPECT_GE(double(grays.size()), 30.0 * soundSeconds - 1.0) << soundSeconds << " s of sound";
        const auto held = std::count_if(grays.begin(), grays.end(), [](double g) { return g > 235.0; });
        EXPECT_LE(double(held), 30.0 * lead + 2.0) << "frames placed past the sound while it was held up";
        if (!soundComesBack) continue;
        // The pictures that came with the sound again, each in the file at its time.
        std::vector<double> back;
        for (double g : grays)
            if (g > 96.0 && g < 225.0) back.push_back(g);
        EXPECT_GE(back.size(), size_t(kSecond - 30.0 * lead - 2.0)) << "pictures of the sound's return left out";
        ASSERT_FALSE(back.empty());
        EXPECT_NEAR(back.back(), 100 + 4 * (kSecond - 1), 4.0);
        // The frame of the sound's moment 1.5 s shows the picture of that moment.
        ASSERT_GT(grays.size(), size_t(3 * kSecond / 2));
        EXPECT_NEAR(grays[size_t(3 * kSecond / 2)], 100 + 4 * (kSecond / 2 - 1), 4.0 * 2 + 4.0);
    }
}

// The largest periods a device legitimately has, and periods handed over in pieces (the
// engine renders a period longer than 4410 frames, and a PortAudio buffer, in pieces one
// right after another) or a little late (a busy machine wakes the sound thread up to a
// period late, and the device does not skip it): between two deliveries the machine's
// time carries the clock on, so every picture is placed at its own time, none left out
// as early nor held.
TEST_F(VideoRecorderSync, LargeOrBurstySoundBlocksKeepEveryPictureAtItsTime) {
    struct Case {
        const char* name;
        std::vector<int> pieces;  // the sample frames of one delivery, piece by piece
        int lateEvery;            // every so many deliveries one comes late (0: none)
        double lateBy;            // by that part of a delivery's length
    };
    const Case cases[] = {
        {"blocks of 8192 frames", {8192}, 0, 0.0},
        {"bursts of 8 blocks of 512 frames", {512, 512, 512, 512, 512, 512, 512, 512}, 0, 0.0},
        {"periods of 8192 frames in the engine's pieces", {4410, 3782}, 0, 0.0},
        {"periods of 4096 frames, every other one late by half a period", {4096}, 2, 0.5},
        {"periods of 2048 frames, every third one late by most of a period", {2048}, 3, 0.9},
    };
    constexpr int kPictures = 90;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::to_string(&c - cases) + ".mpg");
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
        LogCapture log;
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
        const int64_t begin = g_clockNs.load();
        int64_t delivery = 0;  // sample frames a delivery
        for (int piece : c.pieces) delivery += piece;
        const auto nanoseconds = [](int64_t frames) { return frames * 1000000000LL / 44100; };
        int64_t sound = 0;
        int64_t deliveries = 0;
        for (int i = 0; i < kPictures; ++i) {
            const int64_t at = begin + int64_t(i + 1) * kFrameNs;
            // The deliveries due by the picture's time, each at its own moment (once the
            // time of its sound has passed, or later when it is late).
            auto due = [&] {
                const bool late = c.lateEvery > 0 && deliveries % c.lateEvery == c.lateEvery - 1;
                return begin + nanoseconds(sound + delivery) +
                       (late ? int64_t(c.lateBy * double(nanoseconds(delivery))) : 0);
            };
            for (int64_t when = due(); when <= at; when = due()) {
                g_clockNs = when;
                for (int piece : c.pieces) {
                    pushSine(recorder, sound, piece);
                    sound += piece;
                }
                ++deliveries;
                ASSERT_LE(sound, delivery * (kPictures + 2));
            }
            g_clockNs = at;
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= i - 16; }));
            uint8_t* p = solidPixels(320, 240, uint8_t(20 + 2 * i));
            ASSERT_TRUE(recorder.pushVideoFrame(p, 320, 240, false));
        }
        stopAndWait(recorder);
        EXPECT_EQ(recorder.getFramesTaken(), kPictures);
        EXPECT_EQ(recorder.getFramesDroppedEarly(), 0);
        EXPECT_EQ(countLines(log, "DUPING"), 0);
        EXPECT_EQ(countLines(log, "DROPPING"), 0);
        EXPECT_EQ(decodeErrors(file), "");
        const std::vector<double> grays = decodedGrays(file);
        ASSERT_GE(grays.size(), size_t(kPictures));
        for (int i = 0; i < kPictures; ++i) EXPECT_NEAR(grays[size_t(i)], 20 + 2 * i, 4.0) << "frame " << i;
    }
}

// stop right after a burst: the queued frames, the sound that arrived and what the
// encoders held back all reach the file.
TEST_F(VideoRecorderSequence, StopAfterABurstCompletesTheFile) {
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    const std::string file = dir.file("burst.mpg");
    ASSERT_TRUE(recorder.start(MvString(file.c_str())));
    int64_t sound = 0;
    const int kFrames = 24;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(20 + 9 * i)));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    stopAndWait(recorder);
    EXPECT_EQ(recorder.getFramesTaken(), kFrames);
    EXPECT_EQ(recorder.getAudioFramesTaken(), sound);
    EXPECT_EQ(decodeErrors(file), "");
    const std::vector<double> grays = decodedGrays(file);
    ASSERT_EQ(grays.size(), size_t(kFrames));
    EXPECT_NEAR(grays.back(), 20 + 9 * (kFrames - 1), 4.0);
    EXPECT_NEAR(grays.front(), 20, 4.0);
    // All the sound: 24 frames' worth, the last encoder frame padded.
    EXPECT_EQ(audioSeconds(file), double((sound + 1151) / 1152 * 1152) / 44100.0);
}

// What a file holds, decoded with the libraries: the times of the pictures whose mean
// brightness crosses from dark to bright, and the times of the clicks (a sample over
// 0.3 after at least 0.1 s of quiet).
struct Marks {
    std::vector<double> flashes;
    std::vector<double> clicks;
    std::string error;
};

Marks findMarks(const std::string& path) {
    Marks marks;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        marks.error = "cannot open";
        return marks;
    }
    avformat_find_stream_info(format, nullptr);
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (int k = 0; k < 2; ++k) {
        const int index = k == 0 ? video : audio;
        if (index < 0) continue;
        const AVCodecParameters* parameters = format->streams[index]->codecpar;
        decoders[k] = avcodec_alloc_context3(avcodec_find_decoder(parameters->codec_id));
        avcodec_parameters_to_context(decoders[k], parameters);
        avcodec_open2(decoders[k], avcodec_find_decoder(parameters->codec_id), nullptr);
    }
    if (!decoders[0] || !decoders[1]) {
        marks.error = "a stream is missing";
    } else {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool bright = false;
        double lastLoud = -1.0;
        auto takeFrames = [&](int k) {
            const AVRational base = format->streams[k == 0 ? video : audio]->time_base;
            while (avcodec_receive_frame(decoders[k], frame) == 0) {
                const double at = double(frame->best_effort_timestamp) * av_q2d(base);
                if (k == 0) {
                    double sum = 0;
                    for (int y = 0; y < frame->height; ++y)
                        for (int x = 0; x < frame->width; ++x) sum += frame->data[0][y * frame->linesize[0] + x];
                    const bool now = sum / (double(frame->width) * frame->height) > 128.0;
                    if (now && !bright) marks.flashes.push_back(at);
                    bright = now;
                } else {
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        double value = 0;
                        if (frame->format == AV_SAMPLE_FMT_S16P || frame->format == AV_SAMPLE_FMT_S16)
                            value = reinterpret_cast<const int16_t*>(frame->data[0])[i * (frame->format == AV_SAMPLE_FMT_S16 ? 2 : 1)] / 32768.0;
                        else if (frame->format == AV_SAMPLE_FMT_FLTP)
                            value = reinterpret_cast<const float*>(frame->data[0])[i];
                        const double t = at + double(i) / 44100.0;
                        if (std::fabs(value) > 0.3) {
                            if (lastLoud < 0 || t - lastLoud > 0.1) marks.clicks.push_back(t);
                            lastLoud = t;
                        }
                    }
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            const int k = packet->stream_index == video ? 0 : packet->stream_index == audio ? 1 : -1;
            if (k >= 0 && avcodec_send_packet(decoders[k], packet) >= 0) takeFrames(k);
            av_packet_unref(packet);
        }
        for (int k = 0; k < 2; ++k) {
            avcodec_send_packet(decoders[k], nullptr);
            takeFrames(k);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    for (AVCodecContext*& decoder : decoders) avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return marks;
}

// A minute of recording on a busy machine, fed as its threads feed it: the sound device
// renders 512-frame blocks, but its thread gets the processor only every 20 ms, and the
// device may run slower than the machine's clock (a starved sound server skips); the
// pictures come every 1/30 s of the machine's clock, now and then 12 ms late. Every 5 s
// a flash is drawn and a click rendered at the same moment (the click starts the next
// block). In the file every flash starts within a frame of its click.
TEST_F(VideoRecorderSync, FlashesAndClicksStayWithinAFrameOverAMinute) {
    struct Case {
        double deviceRate;  // sound frames played per frame of the machine's clock
        const char* what;
    };
    for (const Case& c : {Case{0.985, "the sound device 1.5 % slow"}, Case{1.0, "the sound device in step"}}) {
        SCOPED_TRACE(c.what);
        MvVideoRecorder recorder;
        ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
        const std::string file = dir.file("sync.mpg");
        const int64_t base = g_clockNs.load();
        ASSERT_TRUE(recorder.start(MvString(file.c_str())));
        constexpr int kBlock = 512;
        std::vector<float> block(2 * kBlock);
        int64_t delivered = 0;
        bool clickDue = false;
        int pictures = 0, flashes = 0;
        for (int ms = 1; ms <= 60000; ++ms) {
            g_clockNs = base + int64_t(ms) * 1000000;
            if (ms % 20 == 0) {
                const int64_t due = int64_t(double(ms) * 44.1 * c.deviceRate);
                while (delivered + kBlock <= due) {
                    std::fill(block.begin(), block.end(), 0.0f);
                    if (clickDue) {
                        for (int i = 0; i < 64; ++i) block[size_t(i)] = 0.9f;
                        clickDue = false;
                    }
                    recorder.pushAudio(block.data(), kBlock);
                    delivered += kBlock;
                }
            }
            const int next = int(std::lround((pictures + 1) * 1000.0 / 30.0)) + ((pictures + 1) % 7 == 0 ? 12 : 0);
            if (ms < next) continue;
            ++pictures;
            // A flash every 5 s from 2.5 s on; its click goes with the next sound.
            const bool flash = ms >= 2500 + flashes * 5000 && flashes < 12 && !clickDue;
            if (flash) {
                ++flashes;
                clickDue = true;
            }
            ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() >= recorder.getFramesQueued() - 16; }));
            uint8_t* p = solidPixels(320, 180, flash ? 235 : 16);
            if (!recorder.pushVideoFrame(p, 320, 180, false)) MvVideoRecorder::freePixels(p);
        }
        ASSERT_EQ(flashes, 12);
        stopAndWait(recorder);
        EXPECT_EQ(recorder.getDroppedFrames(), 0);
        EXPECT_EQ(recorder.getDroppedAudioBlocks(), 0);
        EXPECT_EQ(decodeErrors(file), "");
        const Marks marks = findMarks(file);
        ASSERT_EQ(marks.error, "");
        ASSERT_EQ(marks.flashes.size(), 12u);
        ASSERT_EQ(marks.clicks.size(), 12u);
        double worst = 0.0;
        for (size_t k = 0; k < 12; ++k) {
            const double offset = marks.flashes[k] - marks.clicks[k];
            EXPECT_LE(std::fabs(offset), 1.0 / 30.0 + 1e-3)
                << "flash " << k << " at " << marks.flashes[k] << " s, its click at " << marks.clicks[k] << " s";
            worst = std::max(worst, std::fabs(offset));
        }
        std::printf("sync (%s): worst offset %.1f ms over 12 flashes\n", c.what, worst * 1000.0);
    }
}

// Every core kept busy (at normal priority) while the object lives.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!done.load(std::memory_order_relaxed)) x = x * 6364136223846793005ULL + 1;
            });
    }
    ~BusyCores() {
        done.store(true);
        for (std::thread& t : threads) t.join();
    }

private:
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
};

// stop, pressed on another thread while every core is busy and the muxer is held up
// (its file is a pipe nobody reads yet), returns before the file is complete: it only
// asks. The file is completed afterwards, at normal priority, once the reader comes.
// A recording started meanwhile records into its own file at once.
TEST_F(VideoRecorderThreads, StopReturnsAtOnceAndTheFileIsCompletedAfterwards) {
    const std::string pipe = dir.file("stop.mpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    LogCapture log;
    ASSERT_TRUE(recorder.start(MvString(pipe.c_str())));
    constexpr int kFrames = 20;
    int64_t sound = 0;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(pushFrame(recorder, 320, 240, uint8_t(10 + 10 * i)));
        pushSine(recorder, sound, 1470);
        sound += 1470;
    }
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> readerCame{false};
    std::atomic<bool> stopReturnedFirst{false};
    std::string bytes;
    // The reader comes once stop has returned, or (when stop waits for it) after a while.
    std::thread reader([&] {
        waitFor([&] { return stopReturned.load(); }, 20);
        stopReturnedFirst.store(stopReturned.load());
        readerCame.store(true);
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) bytes.append(buffer, size_t(n));
        ::close(fd);
    });
    {
        BusyCores busy;
        std::thread stopper([&] {
            recorder.stop();
            stopReturned.store(true);
        });
        stopper.join();
        EXPECT_TRUE(stopReturnedFirst.load() || !readerCame.load()) << "stop waited for the file";
        EXPECT_FALSE(recorder.isRecording());
        // A new recording is taken at once, into a file of its own.
        EXPECT_TRUE(recorder.start(MvString(dir.file("next.mpg").c_str())));
        EXPECT_TRUE(recorder.isRecording());
        // The file is completed on the busy machine.
        ASSERT_TRUE(waitFor([&] { return readerCame.load() && !recorder.isFinishing(); }, 120));
    }
    reader.join();
    EXPECT_TRUE(stopReturnedFirst.load()) << "stop returned only after the reader came";
    EXPECT_EQ(countLines(log, "'muxEndSession' OK"), 1);
    const std::string copy = dir.file("copy.mpg");
    writeFileBytes(copy, bytes);
    EXPECT_EQ(decodeErrors(copy), "");
    EXPECT_EQ(field(probe(copy, "v:0", "stream=nb_read_frames -count_frames"), "nb_read_frames"),
              std::to_string(kFrames));
    // The recording started meanwhile records into its file.
    ASSERT_TRUE(waitFor([&] { return recorder.isSessionOpen(); }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pushFrame(recorder, 320, 240, 200));
    recorder.stop();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    EXPECT_EQ(decodeErrors(dir.file("next.mpg")), "");
    EXPECT_EQ(field(probe(dir.file("next.mpg"), "v:0", "stream=nb_read_frames -count_frames"), "nb_read_frames"),
              "5");
}

// The nice level of the thread that logged each line.
std::mutex g_niceMutex;
std::vector<std::pair<std::string, int>> g_niceLines;

int threadNice() { return getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))); }

// The nice level of a thread of normal priority made now: nice 0 where the system lets a
// thread take it, else the level it inherits (a test run under `nice` by a user who may
// not lower it). Whoever started the tests, the muxer's level is this one.
int normalPriorityNice() {
    int nice = 0;
    std::thread t([&] {
        applyCurrentThreadPriority(3);
        nice = threadNice();
    });
    t.join();
    return nice;
}

void niceSink(const char* line, int, void*) {
    const int nice = threadNice();
    std::lock_guard<std::mutex> lock(g_niceMutex);
    g_niceLines.emplace_back(line, nice);
}

// A DJ's machine is busy by nature (decks, effects, skin, video): the recorder's muxer
// and finisher run at normal priority, and what
// the recorder must drop (pictures on a full queue, sound on a full ring) it counts and
// says once, however often it happens.
TEST_F(VideoRecorderThreads, TheMuxerRunsAtNormalPriorityAndSaysOnceWhatItDrops) {
    const std::string pipe = dir.file("busy.mpg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    MvVideoRecorder recorder;
    PipeReader reader(pipe);
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    {
        std::lock_guard<std::mutex> lock(g_niceMutex);
        g_niceLines.clear();
    }
    setDebugLogSink(&niceSink, nullptr);
    ASSERT_TRUE(recorder.start(MvString(pipe.c_str())));
    // The file waits for its reader: 40 pictures and two seconds of sound arrive, of
    // which 8 pictures and a second of sound find no room.
    for (int i = 0; i < 40; ++i) pushFrame(recorder, 320, 240, uint8_t(5 * i));
    auto pushSound = [&](int64_t frames) {
        for (int64_t at = 0; at < frames; at += 441) pushSine(recorder, at, 441);
    };
    pushSound(2 * 44100);
    const int64_t firstDrops = recorder.getDroppedFrames();
    EXPECT_EQ(firstDrops, 40 - MvVideoRecorder::kQueueFrames);
    EXPECT_EQ(recorder.getDroppedAudioBlocks(), 100);
    reader.start();
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == MvVideoRecorder::kQueueFrames; }));
    // Again: a burst of pictures faster than any muxer takes them.
    std::vector<uint8_t*> burst;
    for (int i = 0; i < 200; ++i) burst.push_back(solidPixels(320, 240, 200));
    int refused = 0;
    for (uint8_t* p : burst)
        if (!recorder.pushVideoFrame(p, 320, 240, false)) {
            MvVideoRecorder::freePixels(p);
            ++refused;
        }
    EXPECT_GT(refused, 0);
    ASSERT_TRUE(waitFor([&] { return recorder.getFramesTaken() == recorder.getFramesQueued(); }));
    EXPECT_EQ(recorder.getDroppedAudioBlocks(), 100);
    ASSERT_TRUE(pushFrame(recorder, 320, 240, 90));
    recorder.stop();
    reader.join();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    setDebugLogSink(nullptr, nullptr);
    EXPECT_EQ(recorder.getDroppedFrames(), firstDrops + refused);
    EXPECT_EQ(recorder.getSilenceFramesWritten(), 44100);

    std::lock_guard<std::mutex> lock(g_niceMutex);
    const int normalNice = normalPriorityNice();
    int queueLines = 0, soundLines = 0, summaries = 0, muxLines = 0;
    for (const auto& [line, nice] : g_niceLines) {
        queueLines += line.find("frame queue is full") != std::string::npos;
        soundLines += line.find("replaced by silence") != std::string::npos;
        if (line.find("frames dropped on a full queue") != std::string::npos) {
            ++summaries;
            const std::string counts = std::to_string(firstDrops + refused) + " frames dropped on a full queue, 1.00 s";
            EXPECT_NE(line.find(counts), std::string::npos) << line;
        }
        if (line.find("MUX") != std::string::npos || line.find("muxStartSession") != std::string::npos ||
            line.find("muxEndSession") != std::string::npos) {
            ++muxLines;
            EXPECT_EQ(nice, normalNice) << "logged at nice " << nice << ": " << line;
        }
    }
    EXPECT_EQ(queueLines, 1);
    EXPECT_EQ(soundLines, 1);
    EXPECT_EQ(summaries, 1);
    EXPECT_GE(muxLines, 3);
}

// Frames from one thread, sound from another, start and stop from a third.
TEST_F(VideoRecorderThreads, FramesSoundAndCommandsOnTheirOwnThreads) {
    MvStopwatch::setCounterSource(nullptr);
    MvVideoRecorder recorder;
    ASSERT_TRUE(recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true));
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread video([&] {
        while (!done.load()) {
            uint8_t* p = solidPixels(160, 120, 77);
            if (!recorder.pushVideoFrame(p, 160, 120, true)) {
                MvVideoRecorder::freePixels(p);
                refused.fetch_add(1);
            }
            (void)recorder.getRecordedSeconds();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::thread audio([&] {
        std::vector<float> block(256, 0.25f);
        while (!done.load()) {
            recorder.pushAudio(block.data(), 128);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread commands([&] {
        for (int i = 0; i < 4; ++i) {
            const std::string file = dir.file("threads" + std::to_string(i) + ".mpg");
            EXPECT_TRUE(recorder.start(MvString(file.c_str())));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            recorder.stop();
            recorder.configure(640, 360, 30.0, 44100, 1000000, 128000, true);
        }
    });
    commands.join();
    done.store(true);
    video.join();
    audio.join();
    ASSERT_TRUE(waitFor([&] { return !recorder.isFinishing(); }));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decodeErrors(dir.file("threads" + std::to_string(i) + ".mpg")), "") << i;
}

}  // namespace

namespace {

// Buffers come back to the recorder for the next capture of the same size only.
TEST(VideoRecorderBuffers, SpareBuffersAreReusedForTheirSizeOnly) {
    MvVideoRecorder recorder;
    uint8_t* a = recorder.acquirePixels(320, 240);
    ASSERT_NE(a, nullptr);
    recorder.releasePixels(a, 320, 240);
    EXPECT_EQ(recorder.acquirePixels(320, 240), a);
    recorder.releasePixels(a, 320, 240);
    // Another size: the spare of the old one is not handed out (nor kept).
    uint8_t* b = recorder.acquirePixels(640, 480);
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, 640 * 480 * 4);
    // A late buffer of the old size is freed, not kept for the new one.
    uint8_t* late = MvVideoRecorder::allocatePixels(320, 240);
    recorder.releasePixels(late, 320, 240);
    recorder.releasePixels(b, 640, 480);
    EXPECT_EQ(recorder.acquirePixels(640, 480), b);
    recorder.releasePixels(b, 640, 480);
    EXPECT_EQ(recorder.acquirePixels(0, 10), nullptr);
}

}  // namespace
