// The file recorder and the MP3 writer: formats by file name, durations as the
// command-line tools read them, the sample conversion, dropped blocks and write
// errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioTestUtil.h"
#include "audio/CDecoderAIF.h"
#include "audio/CDecoderWAV.h"
#include "audio/CEncoderLame.h"
#include "audio/MvAudioFileRecorder.h"
#include "support/TestSupport.h"
#include "support/ThisTestProgram.h"

namespace {

constexpr int kRate = 44100;

// Stereo test audio: two tones and a slow sweep of level.
std::vector<float> makeSignal(int frames, int seed = 0) {
    std::vector<float> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        double t = double(i) / kRate;
        double level = 0.3 + 0.2 * std::sin(0.5 * t + seed);
        v[2 * i] = float(level * std::sin(2 * M_PI * (440 + 30 * seed) * t));
        v[2 * i + 1] = float(level * std::sin(2 * M_PI * 661 * t + seed));
    }
    return v;
}

// Hands the frames to the recorder in audio-sized blocks; the frames taken.
long long writeBlocks(MvAudioFileRecorder& r, const std::vector<float>& v, int block = 512) {
    long long taken = 0;
    const int frames = int(v.size() / 2);
    for (int at = 0; at < frames; at += block) {
        int n = std::min(block, frames - at);
        taken += r.Write(v.data() + size_t(at) * 2, n);
    }
    return taken;
}

double toolSeconds(const std::string& command, const std::string& file) {
    CommandResult c = runCommand(command + " " + shellQuote(file));
    if (c.status != 0 || c.output.empty()) return -1.0;
    return std::stod(c.output);
}
double ffprobeSeconds(const std::string& file) {
    return toolSeconds("ffprobe -v error -show_entries format=duration -of csv=p=0", file);
}
double soxiSeconds(const std::string& file) { return toolSeconds("soxi -D", file); }

// Frames the decoder delivers: with the info tag in place it removes the encoder's
// delay and padding, so an MP3 gives back exactly the frames recorded.
long long decodedFrames(const std::string& file, int channels) {
    CommandResult c = runCommand("ffmpeg -v error -i " + shellQuote(file) + " -f s16le - | wc -c");
    if (c.status != 0 || c.output.empty()) return -1;
    return std::stoll(c.output) / (2 * channels);
}

// An MP3's length as ffprobe reads it from the info tag: whole frames of 1152
// samples, including the encoder's delay of 1105 samples.
void expectMp3Length(const std::string& file, long long frames, int channels) {
    EXPECT_EQ(decodedFrames(file, channels), frames);
    double expected = double((frames + 1105 + 1151) / 1152 * 1152) / kRate;
    EXPECT_NEAR(ffprobeSeconds(file), expected, 1e-5);
}

uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}

// The 16-bit samples of one of our WAV files, after checking its header sizes.
std::vector<int16_t> wavSamples(const std::string& file) {
    std::string b = readFileBytes(file);
    std::vector<int16_t> s;
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) return s;
    uint32_t data = le32(b, 40);
    EXPECT_EQ(size_t(data) + 44, b.size());
    EXPECT_EQ(le32(b, 4), data + 36);
    s.resize(data / 2);
    std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

bool exists(const std::string& file) {
    struct stat st;
    return lstat(file.c_str(), &st) == 0;
}

size_t countOf(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(FileRecorder, SampleConversionInTheFile) {
    // Left gets the value, right its negative.
    struct Case {
        float in;
        int16_t out, negated;
    } cases[] = {{1.0f, 30000, -30000},     {1.2f, 32767, -32768},   {-0.00003f, 0, 0},
                 {-0.00004f, -1, 1},
                 {0.5f, 15000, -15000},     {0.99999f, 29999, -29999}, {1.0922f, 32766, -32766},
                 {0.0f, 0, 0},              {NAN, 0, 0},             {INFINITY, 32767, -32768}};
    std::vector<float> in;
    for (const Case& c : cases) in.insert(in.end(), {c.in, -c.in});
    TempDir dir;
    MvAudioFileRecorder r(false, false);
    ASSERT_TRUE(r.Start(MvString(dir.file("conv.wav").c_str())));
    EXPECT_EQ(r.Write(in.data(), int(in.size() / 2)), int(in.size() / 2));
    r.Stop();
    std::vector<int16_t> s = wavSamples(dir.file("conv.wav"));
    ASSERT_EQ(s.size(), in.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(s[2 * i], cases[i].out) << "sample " << cases[i].in;
        EXPECT_EQ(s[2 * i + 1], cases[i].negated) << "sample " << -cases[i].in;
    }
}

TEST(FileRecorder, FileNameEndingChoosesTheFormat) {
    TempDir dir;
    MvAudioFileRecorder r(false, false);
    ASSERT_TRUE(r.IsMp3Available()) << "libmp3lame0 is installed with the build dependencies";
    struct Case {
        const char* name;
        bool records;
        const char* magic;  // the file's first bytes
    } cases[] = {{"a.WAV", true, "RIFF"},   {"b.aiff", true, "FORM"}, {"c.Aif", true, "FORM"},
                 {"d.mp3", true, "\xFF"},   {"e.ogg", false, ""},     {"f.txt", false, ""},
                 {"g", false, ""},          {"h.wav.tmp", false, ""}};
    std::vector<float> v = makeSignal(4410);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file(c.name);
        EXPECT_EQ(r.Start(MvString(file.c_str())), c.records);
        EXPECT_EQ(r.IsRecording(), c.records);
        if (!c.records) {
            EXPECT_FALSE(exists(file));
            continue;
        }
        EXPECT_FALSE(r.Start(MvString(dir.file("other.wav").c_str()))) << "already recording";
        writeBlocks(r, v);
        r.Stop();
        EXPECT_FALSE(r.IsRecording());
        EXPECT_EQ(r.GetSeconds(), 0.0f);
        EXPECT_EQ(r.GetFileName().toStdString(), file);
        EXPECT_EQ(readFileBytes(file).compare(0, std::strlen(c.magic), c.magic), 0);
    }
    r.Stop();  // idle: nothing happens
}

TEST(FileRecorder, WithoutTheLameLibraryOnlyMp3IsRefused) {
    TempDir dir;
    LogCapture log;
    MvAudioFileRecorder r(true, false, "libmp3lame-not-here.so.0");
    EXPECT_TRUE(log.contains("lame: can not load library"));
    EXPECT_FALSE(r.IsMp3Available());
    EXPECT_FALSE(r.Start(MvString(dir.file("x.mp3").c_str())));
    EXPECT_FALSE(exists(dir.file("x.mp3")));
    EXPECT_TRUE(r.Start(MvString(dir.file("x.wav").c_str())));
    r.Stop();

    CEncoderLame lame(101, "libmp3lame-not-here.so.0");
    EXPECT_EQ(lame.IsLibraryLoaded(), 0);
    TAudioFormat f{44100, 2, 16, 16, 0, 0};
    log.clear();
    EXPECT_FALSE(lame.Open(MvString(dir.file("y.mp3").c_str()), nullptr, &f, true));
    EXPECT_TRUE(log.contains("lame: library not opened/found"));
}

// Two MP3 recordings one after the other (each with an encoder of its own), then
// WAV and AIFF: all of them as long as the audio handed over.
TEST(FileRecorder, RecordingsHaveTheirDurations) {
    TempDir dir;
    LogCapture log;
    MvAudioFileRecorder r(false, false);
    const std::vector<float> tenSeconds = makeSignal(10 * kRate);
    for (const char* name : {"first.mp3", "second.mp3", "third.wav", "fourth.aiff"}) {
        SCOPED_TRACE(name);
        std::string file = dir.file(name);
        ASSERT_TRUE(r.Start(MvString(file.c_str())));
        EXPECT_EQ(writeBlocks(r, tenSeconds), 10 * kRate);
        r.Stop();
        EXPECT_FALSE(r.HasWriteError());
        if (std::string(name).find(".mp3") != std::string::npos)
            expectMp3Length(file, 10 * kRate, 2);
        else
            EXPECT_EQ(soxiSeconds(file), 10.0);
    }
    EXPECT_TRUE(log.contains("lame encoding at 44100 Hz, 2 channels, 128 kbps bitrate, vbr=1"));
}

TEST(FileRecorder, Mp3InfoTagIsTheFirstFrame) {
    TempDir dir;
    MvAudioFileRecorder r(false, false);
    std::string file = dir.file("tag.mp3");
    ASSERT_TRUE(r.Start(MvString(file.c_str())));
    writeBlocks(r, makeSignal(3 * kRate, 2));
    r.Stop();
    std::string b = readFileBytes(file);
    ASSERT_GT(b.size(), 200u);
    // MPEG-1 layer III frame header, then 32 bytes of stereo side information.
    EXPECT_EQ(uint8_t(b[0]), 0xFF);
    EXPECT_EQ(uint8_t(b[1]) & 0xFE, 0xFA);
    ASSERT_EQ(b.compare(36, 4, "Xing"), 0) << "variable bit rate tag in the first frame";
    uint32_t flags = be32(b, 40);
    ASSERT_TRUE(flags & 1);
    uint32_t frames = be32(b, 44);
    // 3 s = 114.8 frames of 1152 samples, plus the encoder delay and padding.
    EXPECT_GE(frames, 115u);
    EXPECT_LE(frames, 118u);
    if (flags & 2) {
        EXPECT_EQ(be32(b, 48), b.size());  // byte count of the stream
    }
    EXPECT_EQ(b.compare(36 + 120, 4, "LAME"), 0);
    // One tag only: nothing appended at the end.
    EXPECT_EQ(countOf(b, "Xing") + countOf(b, "Info"), 1u);
}

TEST(FileRecorder, Mp3CountsWholeSecondsAndKeepsTheRestAtStop) {
    TempDir dir;
    MvAudioFileRecorder r(false, false);
    std::string file = dir.file("short.mp3");
    ASSERT_TRUE(r.Start(MvString(file.c_str())));
    writeBlocks(r, makeSignal(kRate * 5 / 2, 1), 4410);
    // Two encoded chunks of one second.
    EXPECT_EQ(r.GetSeconds(), 2.0f);
    r.Stop();
    expectMp3Length(file, kRate * 5 / 2, 2);
}

TEST(FileRecorder, MonoMp3AndWav) {
    TempDir dir;
    MvAudioFileRecorder r(false, true);
    std::vector<float> mono(kRate * 3 / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = float(0.4 * std::sin(0.05 * double(i)));
    for (const char* name : {"m.mp3", "m.wav"}) {
        std::string file = dir.file(name);
        ASSERT_TRUE(r.Start(MvString(file.c_str())));
        EXPECT_EQ(r.Write(mono.data(), int(mono.size())), int(mono.size()));
        r.Stop();
        CommandResult ch = runCommand("soxi -c " + shellQuote(file));
        EXPECT_EQ(ch.output, "1\n") << name;
        if (std::string(name).find(".mp3") != std::string::npos)
            expectMp3Length(file, kRate * 3 / 2, 1);
        else
            EXPECT_EQ(soxiSeconds(file), 1.5);
    }
}

// The threaded recorder with its writer thread: passes with nothing to write are
// no error, the seconds follow the drained frames, and everything handed over
// before Stop is in the file.
TEST(FileRecorder, ThreadedWriterKeepsEveryFrameAndIdlePassesAreFine) {
    TempDir dir;
    MvAudioFileRecorder r(true, false);
    std::string file = dir.file("threaded.wav");
    ASSERT_TRUE(r.Start(MvString(file.c_str())));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // idle passes
    EXPECT_TRUE(r.IsRecording());
    std::vector<float> v = makeSignal(kRate / 2, 3);
    EXPECT_EQ(writeBlocks(r, v), kRate / 2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r.GetSeconds() < 0.5f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FLOAT_EQ(r.GetSeconds(), 0.5f);
    EXPECT_GT(r.GetLargestBacklogSeconds(), 0.0);
    EXPECT_LE(r.GetLargestBacklogSeconds(), 0.5);
    std::vector<float> tail = makeSignal(1000, 4);
    EXPECT_EQ(r.Write(tail.data(), 1000), 1000);
    r.Stop();
    EXPECT_FALSE(r.HasWriteError());
    EXPECT_EQ(r.GetDroppedBlocks(), 0u);
    std::vector<int16_t> s = wavSamples(file);
    ASSERT_EQ(s.size(), v.size() + tail.size());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(s[i], MvAudioFileRecorder::ToSample(v[i])) << i;
    for (size_t i = 0; i < tail.size(); ++i)
        ASSERT_EQ(s[v.size() + i], MvAudioFileRecorder::ToSample(tail[i])) << i;
}

TEST(FileRecorder, BlocksThatDoNotFitAreCountedAndLogged) {
    TempDir dir;
    LogCapture log;
    MvAudioFileRecorder r(true, false);
    std::string file = dir.file("behind.wav");
    ASSERT_TRUE(r.Start(MvString(file.c_str())));
    // Eight seconds at once: the five-second ring takes what fits.
    std::vector<float> v = makeSignal(8 * kRate, 5);
    long long taken = writeBlocks(r, v, 4410);
    r.Stop();
    EXPECT_GT(r.GetDroppedBlocks(), 0u);
    EXPECT_EQ(r.GetDroppedFrames() + uint64_t(taken), uint64_t(8 * kRate));
    EXPECT_EQ(r.GetDroppedFrames(), r.GetDroppedBlocks() * 4410);
    EXPECT_EQ(wavSamples(file).size(), size_t(taken) * 2);
    EXPECT_FALSE(r.HasWriteError());
    EXPECT_TRUE(log.contains("audio blocks"));
    bool counted = false;
    for (const std::string& l : log.lines())
        counted = counted || (l.find("ended: " + std::to_string(r.GetDroppedBlocks()) + " audio blocks") !=
                              std::string::npos);
    EXPECT_TRUE(counted);
    // The next recording starts with no drops.
    ASSERT_TRUE(r.Start(MvString(dir.file("next.wav").c_str())));
    EXPECT_EQ(r.GetDroppedBlocks(), 0u);
    r.Stop();
}

// A file that cannot be written ends the recording with a log line and a write
// error, on the writer thread and on the caller's.
TEST(FileRecorder, DevFullReportsTheError) {
    TempDir dir;
    for (bool threaded : {true, false}) {
        for (const char* name : {"full.wav", "full.aiff", "full.mp3"}) {
            SCOPED_TRACE(std::string(name) + (threaded ? " threaded" : " direct"));
            std::string link = dir.file(std::string(threaded ? "t-" : "d-") + name);
            ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
            LogCapture log;
            MvAudioFileRecorder r(threaded, false);
            ASSERT_TRUE(r.Start(MvString(link.c_str())));
            std::vector<float> v = makeSignal(kRate / 10, 6);
            long long taken = 0;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (r.IsRecording() && std::chrono::steady_clock::now() < deadline) {
                taken += writeBlocks(r, v, 4410);
                if (threaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_FALSE(r.IsRecording());
            EXPECT_TRUE(r.HasWriteError());
            EXPECT_EQ(r.Write(v.data(), 100), 0);
            EXPECT_TRUE(log.contains("could not be written"));
            r.Stop();
            EXPECT_TRUE(r.HasWriteError());
            // The recorder is ready for the next recording.
            ASSERT_TRUE(r.Start(MvString(dir.file("after.wav").c_str())));
            EXPECT_FALSE(r.HasWriteError());
            r.Stop();
        }
    }
}

// A disk that fills up in the middle of a recording: the file keeps the audio
// written so far, and its header says exactly that much.
TEST(FileRecorder, FileStaysValidWhenTheDiskFills) {
    TempDir dir;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = 300000;  // bytes: about 1.7 s of 16-bit stereo
    for (const char* name : {"part.wav", "part.aiff"}) {
        SCOPED_TRACE(name);
        std::string file = dir.file(name);
        LogCapture log;
        MvAudioFileRecorder r(true, false);
        ASSERT_TRUE(r.Start(MvString(file.c_str())));
        struct rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::vector<float> v = makeSignal(kRate / 5, 7);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (r.IsRecording() && std::chrono::steady_clock::now() < deadline) {
            writeBlocks(r, v, 4410);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(r.IsRecording());
        r.Stop();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_TRUE(r.HasWriteError());
        EXPECT_TRUE(log.contains("could not be written"));
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_LE(st.st_size, off_t(limit));
        EXPECT_GT(st.st_size, off_t(limit) - 8192);
        std::string b = readFileBytes(file);
        bool wav = b.compare(0, 4, "RIFF") == 0;
        uint64_t data = wav ? le32(b, 40) : be32(b, 42) - 8;
        uint64_t header = wav ? 44 : 54;
        EXPECT_EQ(data % 4, 0u);
        EXPECT_EQ(header + data, uint64_t(st.st_size));
        EXPECT_EQ(wav ? le32(b, 4) : be32(b, 4), data + header - 8);
        if (!wav) {
            EXPECT_EQ(be32(b, 22), data / 4);
        }
        EXPECT_NEAR(soxiSeconds(file), double(data / 4) / kRate, 1e-6);
    }
    std::signal(SIGXFSZ, oldHandler);
}

namespace {
// A writer whose file is already just short of the size limit (a sparse file).
template <typename Base>
struct NearlyFullWriter : Base {
    NearlyFullWriter() : Base(100) {}
    bool jumpToLimit(uint64_t roomFrames) {
        uint64_t at = CPcmFileCodec::kMaxDataBytes - roomFrames * 4;
        this->dataBytes = at - at % 4;
        return fseeko(this->writeFile, off_t(this->dataOffset + this->dataBytes), SEEK_SET) == 0;
    }
    uint64_t data() const { return this->dataBytes; }
};

template <typename W>
void checkSizeLimit(const std::string& file, bool wav) {
    LogCapture log;
    W w;
    TAudioFormat f{44100, 2, 16, 16, 0, 0};
    ASSERT_TRUE(w.Open(MvString(file.c_str()), nullptr, &f, true));
    ASSERT_TRUE(w.jumpToLimit(100));
    std::vector<int16_t> s(2000, 1234);
    int first = w.Write(s.data(), 1000);
    EXPECT_GE(first, 100);
    EXPECT_LE(first, 101);
    EXPECT_EQ(w.Write(s.data(), 1000), 0);
    EXPECT_TRUE(log.contains("reached its size limit"));
    uint64_t data = w.data();
    w.Close();
    EXPECT_FALSE(w.HadWriteError());
    FILE* fp = fopen(file.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    uint8_t h[54];
    ASSERT_EQ(fread(h, 1, sizeof h, fp), sizeof h);
    fclose(fp);
    std::string b(reinterpret_cast<char*>(h), sizeof h);
    // No 32-bit field wrapped: every size is the real one.
    EXPECT_LE(data, 0xFFFFFFFFull - 64);
    if (wav) {
        EXPECT_EQ(le32(b, 40), data);
        EXPECT_EQ(uint64_t(le32(b, 4)), data + 36);
    } else {
        EXPECT_EQ(uint64_t(be32(b, 42)), data + 8);
        EXPECT_EQ(uint64_t(be32(b, 4)), data + 46);
        EXPECT_EQ(be32(b, 22), data / 4);
    }
    EXPECT_NEAR(soxiSeconds(file), double(data / 4) / 44100.0, 1e-3);
}
}  // namespace

TEST(FileRecorder, WavAndAiffEndBeforeFourGigabytes) {
    TempDir dir;
    checkSizeLimit<NearlyFullWriter<CDecoderWAV>>(dir.file("big.wav"), true);
    checkSizeLimit<NearlyFullWriter<CDecoderAIF>>(dir.file("big.aiff"), false);
}

namespace {
// The master a killed recording holds: frame i of makeSignal's formula, so that
// the recording child and the checking parent agree on every frame.
float masterSample(long long frame, int channel) {
    const double t = double(frame) / kRate;
    const double level = 0.3 + 0.2 * std::sin(0.5 * t);
    return float(channel == 0 ? level * std::sin(2 * M_PI * 440 * t) : level * std::sin(2 * M_PI * 661 * t));
}

constexpr const char* kRecordToEnv = "QOVA_RECORD_UNTIL_KILLED";

// Starts this test program again as a child that runs the recording below into path.
pid_t startRecordingChild(const std::string& path) {
    return startThisTestProgram("FileRecorderChild.RecordsTheMasterUntilKilled", {{kRecordToEnv, path}});
}

// The file decoded by a command line into 16-bit little-endian stereo samples.
std::vector<int16_t> decodeWith(const std::string& commandLine, const std::string& rawFile) {
    if (runCommand(commandLine).status != 0) return {};
    std::string bytes = readFileBytes(rawFile);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}
}  // namespace

// The child's part: records the master in real time, 441 frames every 10 ms as
// the audio thread would, until it is killed (at most a minute).
// (Not a test of its own: the suite's "Child" name keeps it out of the test list.)
TEST(FileRecorderChild, RecordsTheMasterUntilKilled) {
    const char* path = std::getenv(kRecordToEnv);
    if (!path) GTEST_SKIP() << "run by the recording tests";
    MvAudioFileRecorder recorder(true, false);
    ASSERT_TRUE(recorder.Start(MvString(path)));
    std::vector<float> block(2 * 441);
    const auto start = std::chrono::steady_clock::now();
    long long frame = 0;
    while (frame < 60LL * kRate) {
        const auto due = start + std::chrono::microseconds(frame * 1000000 / kRate);
        std::this_thread::sleep_until(due);
        for (int f = 0; f < 441; ++f)
            for (int c = 0; c < 2; ++c) block[size_t(2 * f + c)] = masterSample(frame + f, c);
        recorder.Write(block.data(), 441);
        frame += 441;
    }
    recorder.Stop();
}

// A WAV and an AIFF recording whose program is killed after 12 s: no close ever
// patches their headers, yet sox and ffmpeg read at least 9 s of the master from
// them, sample for sample.
TEST(FileRecorder, RecordingKilledAfterTwelveSecondsKeepsItsAudio) {
    TempDir dir;
    const std::vector<std::string> files = {dir.file("set.wav"), dir.file("set.aiff")};
    std::vector<pid_t> children;
    for (const std::string& f : files) children.push_back(startRecordingChild(f));
    // The 12 s count from the moment both recordings exist (a loaded machine may take
    // a while to start the children).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto exists = [](const std::string& f) { return access(f.c_str(), F_OK) == 0; };
    while ((!exists(files[0]) || !exists(files[1])) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(12));
    for (pid_t pid : children) {
        ASSERT_GT(pid, 0);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own";
    }
    const long long wanted = 9LL * kRate;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_GE(soxiSeconds(f), 9.0);
        EXPECT_GE(ffprobeSeconds(f), 9.0);
        const std::string raw = dir.file("decoded.raw");
        std::vector<std::vector<int16_t>> decoded = {
            decodeWith("sox " + shellQuote(f) + " -t raw -e signed -b 16 -L -c 2 " + shellQuote(raw), raw),
            decodeWith("ffmpeg -v error -y -i " + shellQuote(f) + " -f s16le -ac 2 " + shellQuote(raw), raw)};
        for (size_t tool = 0; tool < decoded.size(); ++tool) {
            const std::vector<int16_t>& pcm = decoded[tool];
            ASSERT_GE((long long)pcm.size(), 2 * wanted) << (tool == 0 ? "sox" : "ffmpeg");
            long long wrong = 0;
            for (long long i = 0; i < 2 * wanted; ++i)
                wrong += pcm[size_t(i)] != MvAudioFileRecorder::ToSample(masterSample(i / 2, int(i % 2)));
            EXPECT_EQ(wrong, 0) << (tool == 0 ? "sox" : "ffmpeg");
        }
    }
}
