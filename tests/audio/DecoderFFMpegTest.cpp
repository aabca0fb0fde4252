/*
 * Checks CDecoderFFMpeg against the ffmpeg command-line tool, sample for sample, on fixtures made
 * with sox and ffmpeg in one temporary directory shared by the whole suite. The test class makes
 * each fixture on first use through path(): src.wav is synthesised, and every other table entry is
 * converted from it. ffmpegDecode caches the tool's decode of each file, and decodeAll reads an
 * open decoder sequentially with start -1 until a short read. The tests cover formats, jumps, the
 * end of file, large reads, stream-backed opens, a prefixed path, a missing container duration,
 * path endings, bad input and reference counting.
 */
#include "audio/AudioTestUtil.h"
#include "audio/CDecoderFFMpeg.h"
#include "audio/FFmpegInit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace {

// One fixture: its file name, a shell template for making it (an empty template means the
// synthesised source), and the sample rate and channel count a decoder must report.
struct Fixture {
    std::string file;
    std::string make;  // %i the source WAV, %o the fixture
    int rate, channels;
};

// Five seconds of two tones on each side, encoded by the tools.
const Fixture kFixtures[] = {
    {"src.wav", "", 44100, 2},
    {"src.mp3", "ffmpeg -v error -i %i -c:a libmp3lame -b:a 192k %o", 44100, 2},
    {"src.ogg", "ffmpeg -v error -i %i -c:a libvorbis %o", 44100, 2},
    {"src.flac", "ffmpeg -v error -i %i %o", 44100, 2},
    {"src.m4a", "ffmpeg -v error -i %i -c:a aac -aac_pns 0 -b:a 160k %o", 44100, 2},
    {"mono48.mp3", "ffmpeg -v error -i %i -ar 48000 -ac 1 %o", 48000, 1},
    {"mono48.wav", "sox %i -r 48000 -c 1 %o", 48000, 1},
    {"hi192.flac", "sox %i -r 192000 %o", 192000, 2},
};

// Shares state across all tests of the suite: dir is created once, made names the fixtures already
// built, and reference holds the cached tool decodes by file name.
class DecoderFFMpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new TempDir; }
    // The caches are cleared along with the directory; otherwise made and reference would still
    // name files that were deleted with it.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        reference.clear();
        made.clear();
    }

    // The fixture's path; fixtures are made on first use (ctest runs every test alone).
    static std::string path(const std::string& name) {
        // Any name gets a path in the directory, so names outside kFixtures (song.mpe, pipe.mkv,
        // the path-ending cases) are never built here.
        std::string file = dir->file(name);
        for (const auto& f : kFixtures) {
            // Skips other entries and fixtures already built, so each fixture is made at most once
            // per suite run.
            if (f.file != name || made.count(name)) continue;
            bool ok;
            if (f.make.empty()) {
                // The source every other fixture is converted from: five seconds of 44.1 kHz
                // stereo 16-bit, with two tones mixed differently into each channel.
                ok = makeFixture("sox -n -r 44100 -c 2 -b 16 " + shellQuote(file) +
                                     " synth 5 sine 200-2000 sine 330 remix 1,2v0.3 2,1v0.2 gain -3",
                                 file);
            } else {
                std::string cmd = f.make;
                // The recursive path("src.wav") builds the source first if needed; then the first
                // %i and %o in the template are replaced with quoted paths.
                cmd.replace(cmd.find("%i"), 2, shellQuote(path("src.wav")));
                cmd.replace(cmd.find("%o"), 2, shellQuote(file));
                ok = makeFixture(cmd, file);
            }
            // A failure is only an expectation, and the name is still marked as made, so it is not
            // retried; tests then fail when opening the file.
            EXPECT_TRUE(ok) << "fixture " << name << " could not be made";
            made.insert(name);
        }
        return file;
    }

    // What the ffmpeg command line decodes from the file, as 16-bit samples.
    static const std::vector<int16_t>& ffmpegDecode(const std::string& name) {
        auto it = reference.find(name);
        if (it != reference.end()) return it->second;
        // The tool writes raw signed 16-bit little-endian samples to stdout; dividing the byte
        // count by 2 drops any odd trailing byte.
        auto r = runCommand("ffmpeg -v error -i " + shellQuote(path(name)) + " -f s16le -");
        std::vector<int16_t> v(r.output.size() / 2);
        std::memcpy(v.data(), r.output.data(), v.size() * 2);
        return reference[name] = std::move(v);
    }

    // Every frame of an open decoder, read sequentially in blocks.
    static std::vector<int16_t> decodeAll(CDecoderFFMpeg& d, int block) {
        std::vector<int16_t> all;
        // The buffer holds `block` frames of the open file's channel count.
        std::vector<int16_t> buf(size_t(block) * size_t(d.GetFormat().channels));
        for (;;) {
            int n = d.Read(buf.data(), block, -1);
            all.insert(all.end(), buf.begin(), buf.begin() + ptrdiff_t(n) * d.GetFormat().channels);
            // A short read ends the loop, so a track whose length is an exact multiple of `block`
            // takes one more read that returns 0.
            if (n < block) break;
        }
        return all;
    }

    static TempDir* dir;
    static std::set<std::string> made;
    static std::map<std::string, std::vector<int16_t>> reference;
};

TempDir* DecoderFFMpeg::dir = nullptr;
std::set<std::string> DecoderFFMpeg::made;
std::map<std::string, std::vector<int16_t>> DecoderFFMpeg::reference;

}  // namespace

// Each fixture: the reported format, bytesPerFrame equal to 2 bytes times the channels, a frame
// count within a twentieth of a second of five seconds (2205 frames at 44.1 kHz), and a decode
// equal to the tool's.
TEST_F(DecoderFFMpeg, EveryFormatDecodesLikeTheFfmpegTool) {
    for (const auto& f : kFixtures) {
        CDecoderFFMpeg d(0);
        TAudioFormat fmt;
        ASSERT_TRUE(d.Open(MvString(path(f.file).c_str()), nullptr, &fmt, false)) << f.file;
        EXPECT_EQ(fmt.sampleRate, f.rate) << f.file;
        EXPECT_EQ(fmt.channels, f.channels) << f.file;
        EXPECT_EQ(fmt.bits, 16);
        EXPECT_EQ(fmt.sampleBits, 16);
        EXPECT_EQ(fmt.reserved, 0);
        EXPECT_EQ(d.bytesPerFrame, 2 * f.channels);
        // The container's duration, give or take the encoders' padding.
        EXPECT_NEAR(fmt.frames, 5 * f.rate, f.rate / 20) << f.file;
        EXPECT_NEAR(d.GetDuration(), 5.0, 0.05) << f.file;

        std::vector<int16_t> all = decodeAll(d, 44100);
        const auto& ref = ffmpegDecode(f.file);
        ASSERT_EQ(all.size(), ref.size()) << f.file;
        EXPECT_TRUE(all == ref) << f.file;
        EXPECT_EQ(d.GetLastSeekTarget(), -1) << "sequential reading never jumps";
    }
}

TEST_F(DecoderFFMpeg, JumpsDiscardUpToTheFrame) {
    const auto& ref = ffmpegDecode("src.wav");
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(path("src.wav").c_str()), nullptr, &fmt, false));
    std::vector<int16_t> buf(2 * 4096);

    // A jump to frame 1000 on a fresh decoder decodes from 0 and discards 1000 frames before the
    // first delivered one.
    ASSERT_EQ(d.Read(buf.data(), 4096, 1000), 4096);
    EXPECT_EQ(d.GetLastSeekTarget(), 0);
    EXPECT_EQ(d.GetLastSeekDecodeStart(), 0);
    EXPECT_EQ(d.GetLastSeekDiscarded(), 1000);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data() + 2 * 1000, buf.size() * 2));

    // A jump to 100000 lands on 96768 and discards 100000 - 96768 = 3232 frames; the position
    // afterwards is 100000 + 4096 = 104096.
    ASSERT_EQ(d.Read(buf.data(), 4096, 100000), 4096);
    EXPECT_EQ(d.GetLastSeekTarget(), 96768);
    EXPECT_EQ(d.GetLastSeekDecodeStart(), 96768);
    EXPECT_EQ(d.GetLastSeekDiscarded(), 3232);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data() + 2 * 100000, buf.size() * 2));
    EXPECT_EQ(d.GetPosition(), 104096);

    // Reading on from the position does not jump.
    ASSERT_EQ(d.Read(buf.data(), 4096, 104096), 4096);
    EXPECT_EQ(d.GetLastSeekTarget(), 96768);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data() + 2 * 104096, buf.size() * 2));
}

// Jumps land on the same samples a sequential read gives, for every format (the
// container may land before or after the target; decoding fixes that up). The AAC
// fixture is made without noise substitution: that noise comes from a generator
// whose state depends on everything decoded before, so no jump could repeat it.
TEST_F(DecoderFFMpeg, JumpEqualsSequentialRead) {
    // The starts come out of order, so forward and backward jumps both occur; the largest, 212000
    // + 8192 = 220192, still ends before the 220500 frames of the 44.1 kHz fixtures.
    const int64_t starts[] = {200000, 1000, 123457, 44100 * 4 + 17, 0, 96768, 5000, 190000, 212000, 2};
    for (const char* name : {"src.flac", "src.wav", "src.mp3", "src.ogg", "src.m4a", "mono48.mp3"}) {
        CDecoderFFMpeg seq(0);
        TAudioFormat fmt;
        ASSERT_TRUE(seq.Open(MvString(path(name).c_str()), nullptr, &fmt, false));
        // The baseline comes from a second decoder that never jumps, so it cannot share any state
        // with d.
        std::vector<int16_t> all = decodeAll(seq, 44100);
        CDecoderFFMpeg d(0);
        ASSERT_TRUE(d.Open(MvString(path(name).c_str()), nullptr, &fmt, false));
        const int ch = fmt.channels;
        std::vector<int16_t> buf(size_t(ch) * 8192);
        for (int64_t s : starts) {
            ASSERT_EQ(d.Read(buf.data(), 8192, int(s)), 8192) << name << " " << s;
            int bad = 0, maxDiff = 0, firstBad = -1;
            for (size_t i = 0; i < buf.size(); ++i) {
                // Samples are compared interleaved; firstBad holds the frame index within the
                // block of the first difference.
                int diff = std::abs(int(buf[i]) - int(all[size_t(s * ch) + i]));
                if (diff && firstBad < 0) firstBad = int(i) / ch;
                bad += diff != 0;
                maxDiff = std::max(maxDiff, diff);
            }
            EXPECT_EQ(bad, 0) << name << " jump to " << s << " decoded from "
                              << d.GetLastSeekDecodeStart() << ": first wrong frame " << firstBad
                              << ", largest difference " << maxDiff;
            // Decoding never starts after the requested frame; the frames in between are discarded
            // to reach it.
            EXPECT_LE(d.GetLastSeekDecodeStart(), s);
        }
    }
}

TEST_F(DecoderFFMpeg, EndOfFileDeliversWhatThereIs) {
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(path("src.flac").c_str()), nullptr, &fmt, false));
    // Five seconds at 44100 Hz is 220500 frames.
    ASSERT_EQ(fmt.frames, 220500);
    std::vector<int16_t> buf(2 * 44100, 7);
    // Only 220500 - 200000 = 20500 frames remain, so that many arrive out of the 44100 asked for.
    EXPECT_EQ(d.Read(buf.data(), 44100, 200000), 20500);
    // The sentinel 7 sits at sample 41000, the first one past the delivered frames.
    EXPECT_EQ(buf[2 * 20500], 7) << "samples after the end are left as they were";
    // At the end, both a sequential read and a jump beyond the end deliver nothing.
    EXPECT_EQ(d.Read(buf.data(), 44100, -1), 0);
    EXPECT_EQ(d.Read(buf.data(), 1000, 300000), 0);
    // A jump back after the end works again.
    EXPECT_EQ(d.Read(buf.data(), 1000, 0), 1000);
}

TEST_F(DecoderFFMpeg, LargeReadsAtHighRatesLoseNothing) {
    // One read of more than the pending buffer holds (192 kHz stereo).
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(path("hi192.flac").c_str()), nullptr, &fmt, false));
    const auto& ref = ffmpegDecode("hi192.flac");
    // 400000 frames of 192 kHz stereo in one read; the second read goes on at sample 800000, and
    // the third jumps to frame 410000, sample 820000, within the 960000 frames of the file.
    std::vector<int16_t> buf(2 * 400000);
    ASSERT_EQ(d.Read(buf.data(), 400000, 0), 400000);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data(), buf.size() * 2));
    ASSERT_EQ(d.Read(buf.data(), 400000, -1), 400000);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data() + 800000, buf.size() * 2));
    ASSERT_EQ(d.Read(buf.data(), 400000, 410000), 400000);
    EXPECT_EQ(0, std::memcmp(buf.data(), ref.data() + 820000, buf.size() * 2));
}

TEST_F(DecoderFFMpeg, StreamBackedOpen) {
    for (const char* name : {"src.mp3", "src.wav", "src.m4a"}) {
        // The whole file is held in memory and handed to the decoder as a stream.
        std::istringstream in(readFileBytes(path(name)));
        CDecoderFFMpeg d(0);
        EXPECT_TRUE(d.CanOpenStream());
        TAudioFormat fmt;
        // The path is not used for a stream, whatever it ends with.
        ASSERT_TRUE(d.Open(MvString("brightcrate://song/1"), &in, &fmt, false)) << name;
        EXPECT_EQ(fmt.sampleRate, 44100);
        // The whole track arrives, including the last short piece of the stream.
        std::vector<int16_t> all = decodeAll(d, 44100);
        EXPECT_TRUE(all == ffmpegDecode(name)) << name << " " << all.size();
        std::vector<int16_t> buf(2 * 1000);
        // A jump inside the stream must give the same 1000 frames as the same jump in a decoder
        // opened on the file.
        ASSERT_EQ(d.Read(buf.data(), 1000, 50000), 1000);
        CDecoderFFMpeg f(0);
        ASSERT_TRUE(f.Open(MvString(path(name).c_str()), nullptr, &fmt, false));
        std::vector<int16_t> fromFile(2 * 1000);
        ASSERT_EQ(f.Read(fromFile.data(), 1000, 50000), 1000);
        EXPECT_TRUE(buf == fromFile) << name << " jump from " << d.GetLastSeekDecodeStart() << " and "
                                     << f.GetLastSeekDecodeStart();
    }
    // An empty stream fails.
    std::istringstream empty;
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    LogCapture log;
    // An empty stream with an empty path fails, and the log names the input '<stream>'.
    EXPECT_FALSE(d.Open(MvString(""), &empty, &fmt, false));
    EXPECT_TRUE(log.contains("error: can not open '<stream>'"));
}

// A stream that ends in the middle of a read of the input layer: the bytes before the
// end still count (a WAV file whose length is no multiple of the input buffer).
TEST_F(DecoderFFMpeg, StreamEndingInsideARead) {
    std::string bytes = readFileBytes(path("mono48.wav"));
    // A precondition: the file size is no multiple of the stream buffer, so the last read of the
    // input is partial.
    ASSERT_NE(bytes.size() % CDecoderFFMpeg::kStreamBufferBytes, 0u);
    std::istringstream in(bytes);
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(), &in, &fmt, false));
    std::vector<int16_t> all = decodeAll(d, 48000);
    // Five seconds of 48 kHz mono is 240000 samples.
    EXPECT_EQ(all.size(), 240000u);
    EXPECT_TRUE(all == ffmpegDecode("mono48.wav"));
}

TEST_F(DecoderFFMpeg, KaraokePathSkipsTheFirstBytes) {
    std::string mp3 = readFileBytes(path("src.mp3"));
    std::string mpe = path("song.mpe");
    // 26 filler bytes in front of the MP3; opened through the tz:/ prefix, the result must decode
    // exactly like the plain MP3.
    writeFileBytes(mpe, std::string(26, '\x5a') + mp3);
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(("tz:/" + mpe).c_str()), nullptr, &fmt, false));
    std::vector<int16_t> all = decodeAll(d, 44100);
    EXPECT_TRUE(all == ffmpegDecode("src.mp3"));
}

TEST_F(DecoderFFMpeg, UnknownContainerDurationIsCounted) {
    // Matroska written to a pipe carries no duration.
    std::string mkv = path("pipe.mkv");
    // Matroska muxed to stdout and redirected to a file; ffprobe then confirms that no duration is
    // stored, as a precondition.
    ASSERT_TRUE(makeFixture("ffmpeg -v error -i " + shellQuote(path("src.wav")) +
                                " -c:a flac -f matroska - > " + shellQuote(mkv),
                            mkv));
    ASSERT_EQ(runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                         shellQuote(mkv)).output,
              "N/A\n");
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(mkv.c_str()), nullptr, &fmt, false));
    // Counted from the packets' time stamps (milliseconds in Matroska).
    EXPECT_NEAR(fmt.frames, 220500, 45);
    std::vector<int16_t> all = decodeAll(d, 44100);
    EXPECT_TRUE(all == ffmpegDecode("src.wav"));
}

TEST_F(DecoderFFMpeg, PathEndingsDecide) {
    struct Case { const char* name; bool accepted; } cases[] = {
        {"a.flac", true}, {"a.FLAC", true}, {"a.Mp3", true}, {"au", true}, {"x.aiff", true},
        {"a.opus", false}, {"a.txt", false}, {"a.mp3.part", false},
    };
    for (const auto& c : cases) {
        std::string p = path(c.name);
        LogCapture log;
        CDecoderFFMpeg d(0);
        TAudioFormat fmt;
        // None of these files exist, so every open fails; only the warning line shows whether the
        // path ending was refused.
        EXPECT_FALSE(d.Open(MvString(p.c_str()), nullptr, &fmt, false));  // none of them exist
        bool refused = log.contains("warning: file not supported '" + p + "'");
        EXPECT_EQ(refused, !c.accepted) << c.name;
        if (!c.accepted) {
            // A refused ending logs exactly that one warning and nothing more.
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0], "warning: file not supported '" + p + "'");
        }
    }
}

TEST_F(DecoderFFMpeg, BadFilesFailWithALogLine) {
    std::string mp3 = readFileBytes(path("src.mp3"));
    std::string rnd;
    // A linear congruential generator with a fixed seed, so the 100000 bytes are the same every
    // run.
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1103515245u + 12345u;
        rnd += char(x >> 23);
    }
    struct Case { const char* name; std::string bytes; } cases[] = {
        {"empty.mp3", ""},
        {"random.wav", rnd},
        {"random.mp3", rnd},
        {"text.flac", "this is not audio\n"},
        {"header-only.m4a", readFileBytes(path("src.m4a")).substr(0, 40)},
    };
    for (const auto& c : cases) {
        std::string p = path(c.name);
        writeFileBytes(p, c.bytes);
        LogCapture log;
        CDecoderFFMpeg d(0);
        TAudioFormat fmt;
        // Opening may succeed or fail; a failure must log something, leave isOpen at 0 and make
        // any read return 0.
        bool opened = d.Open(MvString(p.c_str()), nullptr, &fmt, false);
        if (!opened) {
            EXPECT_FALSE(log.lines().empty()) << c.name;
            EXPECT_EQ(d.isOpen, 0);
            int16_t b[512];
            EXPECT_EQ(d.Read(b, 256, 0), 0);
            continue;
        }
        // Whatever the library made of it: reading ends, jumping works, nothing crashes.
        std::vector<int16_t> buf(size_t(fmt.channels) * 44100);
        // At most 20 one-second reads, so a file the library keeps decoding cannot loop forever.
        for (int i = 0; i < 20 && d.Read(buf.data(), 44100, -1) == 44100; ++i) {
        }
        d.Read(buf.data(), 1000, 5000);
    }
    // A truncated MP3 decodes what it has.
    std::string cut = path("cut.mp3");
    writeFileBytes(cut, mp3.substr(0, mp3.size() / 3));
    CDecoderFFMpeg d(0);
    TAudioFormat fmt;
    ASSERT_TRUE(d.Open(MvString(cut.c_str()), nullptr, &fmt, false));
    std::vector<int16_t> all = decodeAll(d, 44100);
    // The first third of the MP3 should give about a third of 220500 frames, give or take 5000.
    EXPECT_NEAR(double(all.size()) / 2, 220500.0 / 3, 5000);
    std::vector<int16_t> buf(2 * 1000);
    // A jump to frame 200000 lies past the truncated end and delivers nothing.
    EXPECT_EQ(d.Read(buf.data(), 1000, 200000), 0);
}

TEST_F(DecoderFFMpeg, CodecBasics) {
    // Each live CDecoderFFMpeg adds one to the reference count, and destroying it takes that one
    // away again.
    int before = ffmpegReferenceCount();
    {
        CDecoderFFMpeg a(0), b(30), c(50);
        EXPECT_EQ(ffmpegReferenceCount(), before + 3);
        EXPECT_STREQ(a.GetName(), "ffmpeg-audio");
        EXPECT_EQ(a.IsBigEndian(), 0);
        EXPECT_EQ(b.codecId, 30);
        int16_t s[4] = {};
        // Before any open, Write, GetDuration and Read all return 0.
        EXPECT_EQ(a.Write(s, 1), 0);
        EXPECT_EQ(a.GetDuration(), 0.0f);
        EXPECT_EQ(a.Read(s, 1, -1), 0);
        TAudioFormat fmt;
        // An open with the last argument true fails; so does an open while the decoder is already
        // open. After Close, another file opens.
        EXPECT_FALSE(a.Open(MvString(path("src.wav").c_str()), nullptr, &fmt, true));
        ASSERT_TRUE(a.Open(MvString(path("src.wav").c_str()), nullptr, &fmt, false));
        EXPECT_FALSE(a.Open(MvString(path("src.wav").c_str()), nullptr, &fmt, false));
        a.Close();
        EXPECT_EQ(a.isOpen, 0);
        EXPECT_EQ(a.bytesPerFrame, 1);
        ASSERT_TRUE(a.Open(MvString(path("src.flac").c_str()), nullptr, &fmt, false));
    }
    EXPECT_EQ(ffmpegReferenceCount(), before);
}
