/*
 * Exercises the WAV and AIFF PCM codecs end to end: writing through Open, Write and Close and
 * checking the finished file byte by byte and against soxi, ffprobe and sox, reading files those
 * tools make, round-tripping both formats, and refusing unsupported or damaged input. Headers are
 * complete only after Close, so each byte check reads the file after closing it. The helpers
 * decode little- and big-endian fields, build headers by hand and fill a TAudioFormat; the last
 * argument of Open selects writing (true) or reading (false).
 */
#include "audio/AudioTestUtil.h"
#include "audio/CDecoderAIF.h"
#include "audio/CDecoderWAV.h"
#include "audio/SampleFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Each byte goes through uint8_t before widening, so a char above 0x7F adds its byte value rather
// than a sign-extended negative number.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint32_t le16(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint32_t(uint8_t(b[at + 3]));
}
uint32_t be16(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 8 | uint32_t(uint8_t(b[at + 1]));
}
// Emits v's four bytes lowest first by shifting each byte down; be32s below emits them in the
// opposite order.
std::string le32s(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
}
std::string be32s(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (24 - 8 * i));
    return s;
}

// Both sizes are set alike, as the readers are expected to report them for the files read below.
TAudioFormat fmt(int rate, int channels, int bits) {
    TAudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.bits = bits;
    f.sampleBits = bits;
    return f;
}

// A ramp of 16-bit stereo frames.
std::vector<int16_t> ramp(int frames, int channels = 2) {
    std::vector<int16_t> v(size_t(frames) * size_t(channels));
    // i*7-20000 leaves the int16 range after a few thousand samples and the cast wraps it; only a
    // varying pattern is needed.
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(i * 7 - 20000);
    return v;
}

// A minimal WAV header: RIFF, WAVE, fmt (16 bytes), then the given chunks.
std::string wavHeader(int channels, int rate, int bits, int tag = 1) {
    // Bytes per frame round each sample up to whole bytes: 2 channels of 16 bits give 4, and 44100
    // Hz then gives a byte rate of 176400. The RIFF size stays 0, and each 16-bit field is one low
    // byte plus a zero byte, so values must stay below 256 (100 channels of 16 bits give a block
    // align of 200).
    int bpf = channels * ((bits + 7) / 8);
    std::string h = "RIFF" + le32s(0) + "WAVEfmt " + le32s(16);
    h += char(tag);
    h += '\0';
    h += char(channels);
    h += '\0';
    h += le32s(uint32_t(rate)) + le32s(uint32_t(rate * bpf));
    h += char(bpf);
    h += '\0';
    h += char(bits);
    h += '\0';
    return h;
}

}  // namespace

TEST(CDecoderWAV, OneSecondHeaderIsByteExact) {
    TempDir dir;
    std::string path = dir.file("rec.wav");
    CDecoderWAV wav(100);
    TAudioFormat f = fmt(44100, 2, 16);
    ASSERT_TRUE(wav.Open(MvString(path.c_str()), nullptr, &f, true));
    EXPECT_EQ(wav.bytesPerFrame, 4);
    // The header has placeholders until Close.
    auto samples = ramp(44100);
    int written = 0;
    // Ten writes of 4410 stereo frames; the pointer advances 4410*2 int16 values per write, 44100
    // frames in all, one second at 44100 Hz.
    for (int i = 0; i < 10; ++i) written += wav.Write(samples.data() + i * 4410 * 2, 4410);
    EXPECT_EQ(written, 44100);
    EXPECT_FLOAT_EQ(wav.GetDuration(), 1.0f);
    wav.Close();
    EXPECT_EQ(wav.isOpen, 0);
    EXPECT_EQ(wav.bytesPerFrame, 1);

    std::string b = readFileBytes(path);
    // 44 header bytes plus 44100 frames of 4 bytes; the RIFF size at offset 4 is the file length
    // minus 8, 176436.
    ASSERT_EQ(b.size(), 44u + 176400u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 176436u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);
    EXPECT_EQ(le16(b, 22), 2u);
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 176400u);
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(le32(b, 40), 176400u);
    EXPECT_EQ(0, std::memcmp(b.data() + 44, samples.data(), 176400));

    // soxi and ffprobe read the finished file on their own; duration_ts 44100 confirms the frame
    // count implied by the data size.
    EXPECT_EQ(runCommand("soxi -r " + shellQuote(path)).output, "44100\n");
    EXPECT_EQ(runCommand("soxi -c " + shellQuote(path)).output, "2\n");
    EXPECT_EQ(runCommand("soxi -s " + shellQuote(path)).output, "44100\n");
    auto probe = runCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
        "-of csv=p=0 " + shellQuote(path));
    EXPECT_EQ(probe.output, "pcm_s16le,44100,2,44100\n");
}

TEST(CDecoderWAV, FormatTagFollowsSampleSize) {
    TempDir dir;
    // Only 32-bit gets format tag 3; 8, 16 and 24 bits keep tag 1, and ffprobe names 8-bit as
    // unsigned.
    struct Case { int bits; uint32_t tag; const char* probeCodec; } cases[] = {
        {8, 1, "pcm_u8"}, {16, 1, "pcm_s16le"}, {24, 1, "pcm_s24le"}, {32, 3, "pcm_f32le"}};
    for (const auto& c : cases) {
        std::string path = dir.file("t" + std::to_string(c.bits) + ".wav");
        CDecoderWAV wav(100);
        TAudioFormat f = fmt(48000, 1, c.bits);
        ASSERT_TRUE(wav.Open(MvString(path.c_str()), nullptr, &f, true));
        // A zeroed buffer of 100 frames in the codec's own frame size is passed as int16_t*
        // because Write takes that type whatever the sample size.
        std::vector<uint8_t> frames(size_t(100 * wav.bytesPerFrame), 0);
        EXPECT_EQ(wav.Write(reinterpret_cast<const int16_t*>(frames.data()), 100), 100);
        wav.Close();
        std::string b = readFileBytes(path);
        EXPECT_EQ(le16(b, 20), c.tag) << c.bits;
        EXPECT_EQ(le16(b, 34), uint32_t(c.bits));
        auto probe = runCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                shellQuote(path));
        EXPECT_EQ(probe.output, std::string(c.probeCodec) + "\n");
    }
}

TEST(CDecoderWAV, OddDataGetsAPadByte) {
    TempDir dir;
    std::string path = dir.file("odd.wav");
    CDecoderWAV wav(100);
    TAudioFormat f = fmt(22050, 1, 8);
    ASSERT_TRUE(wav.Open(MvString(path.c_str()), nullptr, &f, true));
    const uint8_t s[3] = {128, 200, 50};
    // Three mono 8-bit frames give 3 data bytes: the data size field keeps 3, a pad byte brings
    // the file to 44+3+1=48 bytes, and the RIFF size is 48-8=40.
    EXPECT_EQ(wav.Write(reinterpret_cast<const int16_t*>(s), 3), 3);
    wav.Close();
    std::string b = readFileBytes(path);
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(le32(b, 4), 40u);
    EXPECT_EQ(le32(b, 40), 3u);
    EXPECT_EQ(runCommand("soxi -s " + shellQuote(path)).output, "3\n");
}

TEST(PcmCodecs, PathEndingsDecide) {
    TempDir dir;
    // Per the expected results, WAV accepts a path whose last three characters are wav in either
    // case, even without a dot (axwav), AIFF accepts .aif and .aiff, and a later suffix such as
    // .txt refuses both.
    struct Case { const char* name; bool wav; bool aif; } cases[] = {
        {"a.wav", true, false},  {"a.WAV", true, false}, {"axwav", true, false},
        {"a.aiff", false, true}, {"a.AIF", false, true}, {"a.aif", false, true},
        {"a.mp3", false, false}, {"a.wav.txt", false, false},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        TAudioFormat f = fmt(44100, 2, 16);
        CDecoderWAV wav(100);
        CDecoderAIF aif(100);
        EXPECT_EQ(wav.Open(MvString(path.c_str()), nullptr, &f, true), c.wav) << c.name;
        wav.Close();
        EXPECT_EQ(aif.Open(MvString(path.c_str()), nullptr, &f, true), c.aif) << c.name;
        aif.Close();
    }
}

TEST(PcmCodecs, OpenTwiceAndClosedOperationsRefuse) {
    TempDir dir;
    CDecoderWAV wav(100);
    TAudioFormat f = fmt(44100, 2, 16);
    int16_t s[512] = {};
    // Before any Open, reads, writes and the duration all report 0.
    EXPECT_EQ(wav.Read(s, 10, -1), 0);
    EXPECT_EQ(wav.Write(s, 10), 0);
    EXPECT_EQ(wav.GetDuration(), 0.0f);
    wav.Close();  // nothing open: nothing happens
    ASSERT_TRUE(wav.Open(MvString(dir.file("a.wav").c_str()), nullptr, &f, true));
    EXPECT_FALSE(wav.Open(MvString(dir.file("b.wav").c_str()), nullptr, &f, true));
    // A codec opened for writing refuses reads, and one opened for reading refuses writes.
    EXPECT_EQ(wav.Read(s, 10, 0), 0);  // opened for writing
    wav.Close();
    // Reopened for reading after Close.
    ASSERT_TRUE(wav.Open(MvString(dir.file("a.wav").c_str()), nullptr, &f, false));
    // a.wav was closed with no frames written, so its header reports 0 frames.
    EXPECT_EQ(f.frames, 0);
    EXPECT_EQ(wav.Write(s, 10), 0);  // opened for reading
    // A format the writer cannot describe is refused.
    CDecoderWAV other(100);
    // 12 bits per sample is not a size the writer supports; Open fails and logs.
    TAudioFormat bad = fmt(44100, 2, 12);
    LogCapture log;
    EXPECT_FALSE(other.Open(MvString(dir.file("c.wav").c_str()), nullptr, &bad, true));
    EXPECT_TRUE(log.contains("unsupported format"));
}

TEST(CDecoderAIF, HeaderAndBigEndianSamples) {
    TempDir dir;
    std::string path = dir.file("rec.aiff");
    CDecoderAIF aif(100);
    TAudioFormat f = fmt(44100, 2, 16);
    // The requested 1000 frames do not reach the file: the COMM frame count at offset 22 reads
    // 44100, the frames actually written.
    f.frames = 1000;
    ASSERT_TRUE(aif.Open(MvString(path.c_str()), nullptr, &f, true));
    {
        // Only checks that the file can be read while open for writing; its contents are not
        // asserted.
        std::string early = readFileBytes(path);  // buffered: may be empty before a flush
        (void)early;
    }
    std::vector<int16_t> s = ramp(44100);
    s[0] = 0x1234;
    EXPECT_EQ(aif.Write(s.data(), 44100), 44100);
    aif.Close();

    std::string b = readFileBytes(path);
    // 54 header bytes (FORM 12, COMM 8+18, SSND 8+8) plus 176400 sample bytes; FORM's size leaves
    // out its own 8 bytes, giving 176446, and SSND's size counts its offset and block-size fields,
    // giving 176408.
    ASSERT_EQ(b.size(), 54u + 176400u);
    EXPECT_EQ(b.substr(0, 4), "FORM");
    EXPECT_EQ(be32(b, 4), 176400u + 46u);
    EXPECT_EQ(b.substr(8, 8), "AIFFCOMM");
    EXPECT_EQ(be32(b, 16), 18u);
    EXPECT_EQ(be16(b, 20), 2u);
    EXPECT_EQ(be32(b, 22), 44100u);
    EXPECT_EQ(be16(b, 26), 16u);
    const uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(b.data() + 28, rate, 10));
    EXPECT_EQ(b.substr(38, 4), "SSND");
    EXPECT_EQ(be32(b, 42), 176408u);
    EXPECT_EQ(be32(b, 46), 0u);
    EXPECT_EQ(be32(b, 50), 0u);
    // 0x1234 is stored 12 34; in the WAV file 34 12.
    EXPECT_EQ(uint8_t(b[54]), 0x12);
    EXPECT_EQ(uint8_t(b[55]), 0x34);
    // The big-endian bytes are produced without touching the caller's buffer, so the same s can
    // feed the WAV writer next.
    EXPECT_EQ(s[0], 0x1234);  // the caller's samples are left alone

    std::string wavPath = dir.file("rec.wav");
    CDecoderWAV wav(100);
    ASSERT_TRUE(wav.Open(MvString(wavPath.c_str()), nullptr, &f, true));
    EXPECT_EQ(wav.Write(s.data(), 1), 1);
    wav.Close();
    std::string w = readFileBytes(wavPath);
    EXPECT_EQ(uint8_t(w[44]), 0x34);
    EXPECT_EQ(uint8_t(w[45]), 0x12);

    EXPECT_EQ(runCommand("soxi -r " + shellQuote(path)).output, "44100\n");
    EXPECT_EQ(runCommand("soxi -c " + shellQuote(path)).output, "2\n");
    EXPECT_EQ(runCommand("soxi -s " + shellQuote(path)).output, "44100\n");
    auto probe = runCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
        shellQuote(path));
    EXPECT_EQ(probe.output, "pcm_s16be,44100,2\n");
    // sox decodes the same samples we wrote.
    auto raw = runCommand("sox " + shellQuote(path) + " -t raw -e signed -b 16 -L -");
    ASSERT_EQ(raw.output.size(), 176400u);
    EXPECT_EQ(0, std::memcmp(raw.output.data(), s.data(), 176400));
}

// Files made by the tools read back sample for sample (sox puts a comment chunk before
// COMM in AIFF; ffmpeg puts a LIST chunk before "data" in WAV).
TEST(PcmCodecs, ReadsFilesOfTheTools) {
    TempDir dir;
    struct Case { std::string name, make; int bits; bool bigEndian; } cases[] = {
        {"s.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440 sine 660", 16, false},
        {"f.wav", "ffmpeg -v error -f lavfi -i sine=f=300:d=0.5:r=48000 -ac 1 %s", 16, false},
        {"u8.wav", "sox -n -r 22050 -c 1 -b 8 %s synth 0.5 sine 300", 8, false},
        {"s.aiff", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440 sine 660", 16, true},
        {"s24.aif", "sox -n -r 48000 -c 2 -b 24 %s synth 0.5 sine 440", 24, true},
    };
    for (auto& c : cases) {
        std::string path = dir.file(c.name);
        std::string cmd = c.make;
        // The %s in the recipe is replaced by the quoted path.
        cmd.replace(cmd.find("%s"), 2, shellQuote(path));
        ASSERT_TRUE(makeFixture(cmd, path)) << cmd;
        std::unique_ptr<CPcmFileCodec> codec;
        if (c.bigEndian)
            codec = std::make_unique<CDecoderAIF>(100);
        else
            codec = std::make_unique<CDecoderWAV>(100);
        TAudioFormat f;
        ASSERT_TRUE(codec->Open(MvString(path.c_str()), nullptr, &f, false)) << c.name;
        EXPECT_EQ(f.sampleBits, c.bits) << c.name;
        EXPECT_EQ(f.bits, c.bits);
        EXPECT_EQ(f.reserved, 0);
        // soxi -s reports samples per channel, that is frames, which the header parsing must
        // match.
        int expectFrames = std::stoi(runCommand("soxi -s " + shellQuote(path)).output);
        EXPECT_EQ(f.frames, expectFrames) << c.name;
        EXPECT_EQ(f.sampleRate, std::stoi(runCommand("soxi -r " + shellQuote(path)).output));
        EXPECT_FLOAT_EQ(codec->GetDuration(), float(double(expectFrames) / f.sampleRate));

        // The raw sample bytes as stored, from sox.
        std::string enc = c.bits == 32 ? "-e floating-point" : (c.bits == 8 ? "-e unsigned" : "-e signed");
        auto raw = runCommand("sox " + shellQuote(path) + " -t raw " + enc + " -b " +
                              std::to_string(c.bits) + (c.bigEndian ? " -B" : " -L") + " -");
        std::vector<char> got(size_t(f.frames + 10) * size_t(codec->bytesPerFrame));
        // Asks for 10 frames more than exist; the count returned stops at the end of the sample
        // data.
        int n = codec->Read(got.data(), f.frames + 10, -1);  // never past the sample data
        EXPECT_EQ(n, f.frames) << c.name;
        ASSERT_EQ(raw.output.size(), size_t(n) * size_t(codec->bytesPerFrame)) << c.name;
        EXPECT_EQ(0, std::memcmp(got.data(), raw.output.data(), raw.output.size())) << c.name;
        // A read from a start frame lands on that frame; the duration stays the file's.
        std::vector<char> part(size_t(4 * codec->bytesPerFrame));
        // Start frame 1000 must land at byte 1000*bytesPerFrame of the raw output.
        EXPECT_EQ(codec->Read(part.data(), 4, 1000), 4);
        EXPECT_EQ(0, std::memcmp(part.data(), raw.output.data() + 1000 * codec->bytesPerFrame,
                                 part.size()));
        EXPECT_FLOAT_EQ(codec->GetDuration(), float(double(expectFrames) / f.sampleRate));
        codec->Close();
    }
}

// What the writers write, the readers read back unchanged (float WAV, 24-bit AIFF).
TEST(PcmCodecs, RoundTrip) {
    TempDir dir;
    for (int kind = 0; kind < 2; ++kind) {
        std::unique_ptr<CPcmFileCodec> codec;
        std::string path = dir.file(kind == 0 ? "f.wav" : "p.aiff");
        if (kind == 0)
            codec = std::make_unique<CDecoderWAV>(100);
        else
            codec = std::make_unique<CDecoderAIF>(100);
        // Kind 0 writes 32-bit float WAV at 96000 Hz, kind 1 24-bit AIFF at 48000 Hz, both stereo.
        TAudioFormat f = fmt(kind == 0 ? 96000 : 48000, 2, kind == 0 ? 32 : 24);
        ASSERT_TRUE(codec->Open(MvString(path.c_str()), nullptr, &f, true));
        std::vector<uint8_t> in(size_t(5000 * codec->bytesPerFrame));
        // An arbitrary byte pattern; the float bytes are expected back unchanged as bytes.
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 13 + i / 7);
        EXPECT_EQ(codec->Write(reinterpret_cast<const int16_t*>(in.data()), 5000), 5000);
        codec->Close();
        TAudioFormat r;
        ASSERT_TRUE(codec->Open(MvString(path.c_str()), nullptr, &r, false));
        EXPECT_EQ(r.frames, 5000);
        EXPECT_EQ(r.sampleRate, f.sampleRate);
        EXPECT_EQ(r.sampleBits, f.sampleBits);
        std::vector<uint8_t> out(in.size());
        EXPECT_EQ(codec->Read(out.data(), 5000, 0), 5000);
        // Read returns AIFF samples in the file's big-endian order, so swapping the 24-bit samples
        // back (30000 bytes / 3 = 10000 samples) restores the input; for WAV nothing is swapped.
        if (codec->IsBigEndian()) byteSwapSamples(out.data(), int(out.size() / 3), 24);
        EXPECT_EQ(out, in);
    }
}

TEST(CDecoderAIF, RefusesWhatItCannotRead) {
    TempDir dir;
    // AIFF-C, an 8000 Hz rate, and 8- or 32-bit samples are each expected to be refused with the
    // same log line.
    struct Case { std::string name, make; } cases[] = {
        {"c.aif", "sox -n -r 44100 -c 2 -b 16 -t aifc %s synth 0.1 sine 440"},
        {"r8000.aif", "sox -n -r 8000 -c 1 -b 16 %s synth 0.1 sine 440"},
        {"b8.aif", "sox -n -r 44100 -c 1 -b 8 %s synth 0.1 sine 440"},
        {"b32.aif", "sox -n -r 44100 -c 1 -b 32 %s synth 0.1 sine 440"},
    };
    for (auto& c : cases) {
        std::string path = dir.file(c.name);
        std::string cmd = c.make;
        cmd.replace(cmd.find("%s"), 2, shellQuote(path));
        ASSERT_TRUE(makeFixture(cmd, path)) << cmd;
        CDecoderAIF aif(100);
        TAudioFormat f;
        LogCapture log;
        EXPECT_FALSE(aif.Open(MvString(path.c_str()), nullptr, &f, false)) << c.name;
        EXPECT_EQ(aif.isOpen, 0);
        EXPECT_TRUE(log.contains("error: not a readable aiff file")) << c.name;
    }
    // A COMM chunk of another size than 18.
    std::string rateBytes("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);
    // COMM fields: 1 channel, a frame count of 16 and 16 bits, then the rate bytes and 2 extra
    // bytes to reach size 20.
    std::string comm = "COMM" + be32s(20) + std::string("\0\x01\0\0\0\x10\0\x10", 8) + rateBytes +
                       std::string(2, '\0');
    // SSND: size 12 covers the offset, the block size and 4 sample bytes, which are 2 mono 16-bit
    // frames.
    std::string ssnd = "SSND" + be32s(8 + 4) + be32s(0) + be32s(0) + std::string(4, '\0');
    std::string body = "AIFF" + comm + ssnd;
    std::string path = dir.file("comm20.aif");
    writeFileBytes(path, "FORM" + be32s(uint32_t(body.size())) + body);
    CDecoderAIF aif(100);
    TAudioFormat f;
    // Only the COMM size differs from the file accepted below.
    EXPECT_FALSE(aif.Open(MvString(path.c_str()), nullptr, &f, false));
    // The same file with a proper COMM chunk opens, with 2 frames of mono 16-bit.
    comm = "COMM" + be32s(18) + std::string("\0\x01\0\0\0\x02\0\x10", 8) + rateBytes;
    body = "AIFF" + comm + ssnd;
    writeFileBytes(path, "FORM" + be32s(uint32_t(body.size())) + body);
    // The same object opens after its failed Open, so a refusal leaves it reusable.
    ASSERT_TRUE(aif.Open(MvString(path.c_str()), nullptr, &f, false));
    EXPECT_EQ(f.frames, 2);
    EXPECT_EQ(f.sampleRate, 44100);
}

// Damaged headers: every size is bounded by the real file, nothing reads past its end.
TEST(CDecoderWAV, DamagedFilesFailOrStayInsideTheFile) {
    TempDir dir;
    std::string h = wavHeader(2, 44100, 16);
    std::string frames8(32, '\x11');  // 8 stereo 16-bit frames
    // frames -1 means Open must fail; otherwise it is the frame count the reader must report.
    struct Case { const char* name; std::string bytes; int frames; } cases[] = {
        {"empty.wav", "", -1},
        {"short.wav", h.substr(0, 30), -1},
        {"random.wav", std::string("\x93\x11\xfe\x02 random bytes, not a riff file at all.....", 44), -1},
        {"nodata.wav", h + "LIST" + le32s(4) + "INFO", -1},
        {"hugechunk.wav", h + "LIST" + le32s(0xFFFFFFF8u) + "INFO" + "data" + le32s(32) + frames8, -1},
        {"bigdata.wav", h + "data" + le32s(0xFFFFFFF0u) + frames8, 8},
        {"oddchunk.wav", h + "junk" + le32s(3) + "abc" + '\0' + "data" + le32s(32) + frames8, 8},
        {"int32.wav", wavHeader(2, 44100, 32, 1) + "data" + le32s(32) + frames8, -1},
        {"float64.wav", wavHeader(1, 44100, 64, 3) + "data" + le32s(32) + frames8, -1},
        {"fmt18.wav", "RIFF" + le32s(0) + "WAVEfmt " + le32s(18) + h.substr(20) + "\0\0" + "data" +
                          le32s(32) + frames8, -1},
        {"zerochan.wav", wavHeader(0, 44100, 16) + "data" + le32s(32) + frames8, -1},
        {"manychan.wav", wavHeader(100, 44100, 16) + "data" + le32s(32) + frames8, -1},
    };
    for (auto& c : cases) {
        std::string path = dir.file(c.name);
        writeFileBytes(path, c.bytes);
        CDecoderWAV wav(100);
        TAudioFormat f;
        LogCapture log;
        bool ok = wav.Open(MvString(path.c_str()), nullptr, &f, false);
        EXPECT_EQ(ok, c.frames >= 0) << c.name;
        if (!ok) {
            EXPECT_TRUE(log.contains("error: not a readable wav file")) << c.name;
            continue;
        }
        EXPECT_EQ(f.frames, c.frames) << c.name;
        std::vector<char> buf(64 * 4, 0);
        // Reading from frame 0 returns exactly the frames present, though the buffer has room for
        // 64.
        EXPECT_EQ(wav.Read(buf.data(), 64, 0), c.frames) << c.name;
        EXPECT_EQ(buf[0], '\x11');
        EXPECT_EQ(wav.Read(buf.data(), 64, 100), 0);  // past the end: nothing
    }
    // A missing file fails too.
    CDecoderWAV wav(100);
    TAudioFormat f;
    EXPECT_FALSE(wav.Open(MvString(dir.file("missing.wav").c_str()), nullptr, &f, false));
}
