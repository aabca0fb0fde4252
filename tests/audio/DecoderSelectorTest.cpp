/*
 * Tests CDecoderSelector mostly through FakeCodec, a scripted decoder that serves fixed bytes in a
 * chosen format and records each Open, Read and NotifySeek it receives. Rig wraps one selector
 * holding one fake, so a test can open a path, read float or 16-bit frames, and then inspect what
 * the decoder was asked. The early tests cover sample scaling, channel mapping, resampling to 44.1
 * kHz, read splitting and the refusal of bad calls. Later tests build real temporary files, zip
 * archives and generated audio to check which path gets opened: CD+G partners, headered karaoke
 * files, and archives extracted to a folder that Close empties.
 */
#include "audio/AudioTestUtil.h"
#include "audio/CDecoderSelector.h"
#include "audio/CDecoderVideo.h"
#include "audio/SampleFormat.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A codec serving known bytes in a given format. It takes paths that end in its
// ending (any path when the ending is empty) and records what it is asked.
class FakeCodec : public CBaseCodec {
public:
    // The ending is compared case-insensitively against the path only when no stream is given (see
    // Open). An empty ending accepts any path.
    FakeCodec(TAudioFormat f, std::vector<uint8_t> bytes, std::string ending = "")
        : CBaseCodec(7), fmt(f), data(std::move(bytes)), ending(std::move(ending)) {}

    // Every attempt is counted and its path recorded before any refusal, so tests can see decoders
    // that were asked but declined. Open refuses while already open, refuses a stream unless
    // streams is set, and refuses a path without the ending. On success it reports fmt, with
    // frames taken from the byte count: 16 bytes of 16-bit stereo are 4 bytes per frame, so 4
    // frames.
    bool Open(MvString path, std::istream* stream, TAudioFormat* out, bool) override {
        ++opens;
        paths.push_back(path.toStdString());
        if (isOpen) return false;
        if (stream && !streams) return false;
        if (!stream && !ending.empty() && !path.endsWithNoCase(MvString(ending.c_str()))) return false;
        gotStream = stream;
        isOpen = 1;
        // Sample bytes are rounded up from sampleBits, so 12-bit counts as 2 bytes and 24-bit as
        // 3. For example, 24-bit stereo gives 6 bytes per frame.
        bytesPerFrame = fmt.channels * ((fmt.sampleBits + 7) / 8);
        *out = fmt;
        // A trailing partial frame is dropped by the integer division.
        out->frames = int(data.size() / size_t(bytesPerFrame));
        position = 0;
        return true;
    }
    // The call is recorded before the open check, so even refused reads show up in reads. A start
    // of -1 continues from the current position, and any other start jumps there first. The count
    // is clipped to what remains and never goes below 0: asking 8 frames of a 4-frame file at 0
    // copies 4 frames and returns 4.
    int Read(void* buffer, int frames, int start) override {
        reads.push_back({frames, start});
        if (!isOpen) return 0;
        if (start != -1) position = start;
        const int total = int(data.size() / size_t(bytesPerFrame));
        const int n = std::max(0, std::min(frames, total - position));
        if (n > 0) std::memcpy(buffer, data.data() + size_t(position) * size_t(bytesPerFrame), size_t(n) * size_t(bytesPerFrame));
        position += n;
        return n;
    }
    int Write(const int16_t*, int) override { return 0; }
    // Lets a test switch the byte order the selector must apply to the served bytes.
    int IsBigEndian() override { return bigEndian; }
    float GetDuration() override { return 0.0f; }
    void Close() override {
        ++closes;
        isOpen = 0;
    }
    const char* GetName() override { return "fake"; }
    // Records the frame and loop unchanged, so tests can check the selector passes both through
    // untouched.
    void NotifySeek(int frame, int loop) override { seeks.push_back({frame, loop}); }
    bool CanOpenStream() override { return streams; }
    bool PlaysCdgTracks() override { return cdg; }

    // A plain pair: in reads it holds (frames, start), and in seeks it holds (frame, loop).
    struct Call {
        int a, b;
    };
    TAudioFormat fmt;
    std::vector<uint8_t> data;
    std::string ending;
    // The switches below are set by tests after construction and before Open, since Open and the
    // selector read them.
    int bigEndian = 0;
    bool streams = false;
    bool cdg = false;  // stands in for the video decoder of CD+G tracks
    int position = 0;
    int opens = 0, closes = 0;
    std::istream* gotStream = nullptr;
    std::vector<std::string> paths;
    std::vector<Call> reads;
    std::vector<Call> seeks;
};

// Sets bits and sampleBits to the same value; frames keeps TAudioFormat's own initial value.
TAudioFormat format(int rate, int channels, int bits) {
    TAudioFormat f;
    f.sampleRate = rate;
    f.channels = channels;
    f.bits = bits;
    f.sampleBits = bits;
    return f;
}

// The format every test asks the selector for: 44.1 kHz stereo at 32 bits, read back as floats.
TAudioFormat request() { return format(44100, 2, 32); }

// Copies raw memory, so the bytes come out in the host's order; the big-endian cases therefore
// spell out their bytes by hand.
template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// A selector holding only the fake (returned for inspection).
struct Rig {
    // fake points at the codec handed to sel, so tests use it only while the Rig lives.
    explicit Rig(TAudioFormat f, std::vector<uint8_t> bytes, std::string ending = "")
        : sel(31, false) {
        auto c = std::make_unique<FakeCodec>(f, std::move(bytes), std::move(ending));
        fake = c.get();
        sel.AddDecoder(std::move(c));
    }
    // The default path ends in "$", which MissingFilesAndUnusableDecoders shows lets a nonexistent
    // path reach the decoders. req is reset to request() first and is filled in by Open, so
    // rig.req.frames holds the reported length.
    bool open(int framesPerRead = 88200, const char* path = "/nowhere/track$") {
        req = request();
        return sel.Open(MvString(path), nullptr, &req, false, framesPerRead);
    }
    CDecoderSelector sel;
    FakeCodec* fake = nullptr;
    TAudioFormat req;
};

// ASSERT_* is usable here because the helper returns void; a failure returns from this helper
// only.
void makeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo fi{};
        ASSERT_EQ(zipOpenNewFileInZip64(z, e.first.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(z, e.second.data(), unsigned(e.second.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(z), ZIP_OK);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

// A missing folder gives an empty set, the same as an emptied one.
std::set<std::string> listFolder(const std::string& folder) {
    std::set<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

// --- sample conversion -------------------------------------------------------------------

TEST(DecoderSelector, SampleSizesConvertWithTheirExactScales) {
    struct Case {
        const char* name;
        TAudioFormat f;
        std::vector<uint8_t> bytes;
        int bigEndian;
        // Each mono source sample must appear on both output channels.
        std::vector<float> expected;  // per source sample (mono)
    };
    std::vector<float> floats = {0.25f, -1.0f, 0.999f, 2.0f};
    std::vector<int16_t> s16 = {16384, -32768, 1, 32767};
    // The 8-bit cases are unsigned with 128 as zero: 0 gives -1, 128 gives 0, 255 gives 127 x
    // 0.0078125, and 192 gives 0.5. The 24-bit little-endian bytes 00 00 40 form 0x400000, which
    // is 0.5, and 0x800000 is -1.
    const std::vector<Case> cases = {
        {"8-bit", format(44100, 1, 8), {0, 128, 255, 192}, 0, {-1.0f, 0.0f, 127 * 0.0078125f, 0.5f}},
        {"16-bit", format(44100, 1, 16), bytesOf(s16), 0,
         {16384 * 0.000030518f, -32768 * 0.000030518f, 0.000030518f, 32767 * 0.000030518f}},
        {"16-bit big-endian", format(44100, 1, 16), {0x40, 0x00, 0x80, 0x00, 0x00, 0x01, 0x7F, 0xFF}, 1,
         {16384 * 0.000030518f, -32768 * 0.000030518f, 0.000030518f, 32767 * 0.000030518f}},
        {"24-bit", format(44100, 1, 24), {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, 0,
         {0.5f, -1.0f, int24ToFloat(0xFFFFFF), 0.0f}},
        {"24-bit big-endian", format(44100, 1, 24), {0x40, 0x00, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 1,
         {0.5f, -1.0f, int24ToFloat(0xFFFFFF), 0.0f}},
        {"32-bit float", format(44100, 1, 32), bytesOf(floats), 0, floats},
    };
    for (const Case& c : cases) {
        Rig rig(c.f, c.bytes);
        rig.fake->bigEndian = c.bigEndian;
        ASSERT_TRUE(rig.open()) << c.name;
        EXPECT_EQ(rig.req.frames, 4) << c.name;
        // The output is prefilled with 99 so the silence check proves the selector wrote zeros.
        // Eight stereo frames are 16 floats, and only the first 8 floats come from the 4 source
        // frames.
        std::vector<float> out(8 * 2, 99.0f);
        // Reads of fewer than 256 frames are served: the tail of a file is delivered.
        EXPECT_EQ(rig.sel.ReadFloat(out.data(), 8, 0), 4) << c.name;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(out[2 * i], c.expected[i]) << c.name << " sample " << i;
            EXPECT_EQ(out[2 * i + 1], c.expected[i]) << c.name << " sample " << i;  // mono to both sides
        }
        for (size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << c.name << ": past the end is silence";

        // The 16-bit path: each float x 32767, rounded and clamped.
        std::vector<int16_t> pcm(8 * 2, 1234);
        EXPECT_EQ(rig.sel.ReadInt16(pcm.data(), 8, 0), 4) << c.name;
        for (size_t i = 0; i < 4; ++i) {
            float v = c.expected[i] * 32767.0f;
            // The expected value is x 32767, clamped, then rounded with lrint. For example, 0.5 x
            // 32767 = 16383.5, which rounds to even, giving 16384.
            int16_t want = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : int16_t(std::lrint(v));
            EXPECT_EQ(pcm[2 * i], want) << c.name << " sample " << i;
            EXPECT_EQ(pcm[2 * i + 1], want) << c.name << " sample " << i;
        }
        for (size_t i = 8; i < pcm.size(); ++i) EXPECT_EQ(pcm[i], 0) << c.name;
    }
}

TEST(DecoderSelector, ChannelCountsAreMapped) {
    // Three channels, two frames: frame f channel c holds 100 f + c (as 16-bit).
    std::vector<int16_t> three = {0, 1, 2, 100, 101, 102};
    {
        Rig rig(format(44100, 3, 16), bytesOf(three));
        ASSERT_TRUE(rig.open());
        std::vector<int16_t> out(4);
        ASSERT_EQ(rig.sel.ReadInt16(out.data(), 2, 0), 2);
        // Narrowing keeps the first channels (through float and back: x 0.000030518 x 32767).
        auto back = [](int v) { return int16_t(std::lrint(float(v) * 0.000030518f * 32767.0f)); };
        EXPECT_EQ(out, (std::vector<int16_t>{back(0), back(1), back(100), back(101)}));
    }
    {
        // Widening beyond the source: channel j from source channel min(j, last).
        std::vector<float> stereo = {0.1f, 0.2f, 0.3f, 0.4f};
        Rig rig(format(44100, 2, 32), bytesOf(stereo));
        TAudioFormat req = format(44100, 4, 32);
        // A request for 4 channels replaces Rig's stereo default, with 1000 frames per decoder
        // read.
        ASSERT_TRUE(rig.sel.Open(MvString("/x$"), nullptr, &req, false, 1000));
        std::vector<float> out(8);
        ASSERT_EQ(rig.sel.ReadFloat(out.data(), 2, 0), 2);
        // Frame 0 (0.1, 0.2) widens to 0.1, 0.2, 0.2, 0.2: channels 2 and 3 repeat the last source
        // channel.
        EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.2f, 0.2f, 0.3f, 0.4f, 0.4f, 0.4f}));
    }
}

TEST(DecoderSelector, SameFormatSixteenBitIsReadDirectly) {
    std::vector<int16_t> pcm(2 * 1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 13 - 9000);
    Rig rig(format(44100, 2, 16), bytesOf(pcm));
    ASSERT_TRUE(rig.open());
    std::vector<int16_t> out(2 * 300, 777);
    // The last 100 frames of the file, then silence: no float round trip, exact samples.
    EXPECT_EQ(rig.sel.ReadInt16(out.data(), 300, 900), 100);
    // Frame 900 of stereo data starts at element 1800; 300 frames are asked and 100 delivered, so
    // elements 200 to 599 must be zero.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 200, pcm.begin() + 1800));
    EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](int16_t v) { return v == 0; }));
    ASSERT_FALSE(rig.fake->reads.empty());
    // The decoder got the caller's own count and start, which shows that no resampling or
    // reblocking sat in between.
    EXPECT_EQ(rig.fake->reads.back().a, 300);
    EXPECT_EQ(rig.fake->reads.back().b, 900);
}

TEST(DecoderSelector, Mono48kHzReadsAs44kHzStereo) {
    // Two blocks and a bit of a 48 kHz mono ramp.
    const int sourceFrames = 48000 * 2 + 4800;
    std::vector<int16_t> mono(sourceFrames);
    for (int i = 0; i < sourceFrames; ++i) mono[size_t(i)] = int16_t((i % 20000) - 10000);
    Rig rig(format(48000, 1, 16), bytesOf(mono));
    ASSERT_TRUE(rig.open(88200));
    // The length at 44.1 kHz: frames x 44100 / 48000.
    EXPECT_EQ(rig.req.frames, 92610);
    EXPECT_EQ(rig.sel.GetLength(), 92610);
    EXPECT_EQ(rig.sel.GetSourceFormat().sampleRate, 48000);

    std::vector<int16_t> block(44100 * 2);
    ASSERT_EQ(rig.sel.ReadInt16(block.data(), 44100, 44100), 44100);
    // Each 44100-frame block is read as 48000 source frames from the matching position.
    ASSERT_EQ(rig.fake->reads.size(), 1u);
    EXPECT_EQ(rig.fake->reads[0].a, 48000);
    EXPECT_EQ(rig.fake->reads[0].b, 48000);

    // Linear interpolation over the block's source frames, both sides alike.
    auto src = [&](int i) { return float(mono[size_t(48000 + i)]) * 0.000030518f; };
    auto expect = [&](int j) {
        // The block's last frame is expected to equal its last source frame, 47999, not an
        // interpolation; interpolation would fall at 47998.91.
        if (j == 44099) return int16_t(std::lrint(src(47999) * 32767.0f));
        // For j = 1 the position is 1.0884, so source frames 1 and 2 are mixed with frac 0.0884.
        double pos = 48000.0 / 44100.0 * j;
        int i = int(std::floor(pos));
        float frac = float(pos - i);
        float v = src(i) * (1.0f - frac) + frac * src(i + 1);
        return int16_t(std::lrint(v * 32767.0f));
    };
    for (int j : {0, 1, 2, 147, 1000, 22050, 30000, 44098, 44099}) {
        EXPECT_EQ(block[size_t(2 * j)], expect(j)) << "frame " << j;
        EXPECT_EQ(block[size_t(2 * j + 1)], expect(j)) << "frame " << j;
    }
    // Frame 0 of the block is source frame 48000 exactly: 48000 % 20000 - 10000 = -2000.
    EXPECT_EQ(block[0], int16_t(std::lrint(-2000 * 0.000030518f * 32767.0f)));

    // The last, short block: 4800 source frames are 4410 player frames; the rest is silence.
    std::fill(block.begin(), block.end(), int16_t(5));
    // This block starts at player frame 88200, which is source frame 96000; the remaining 4800
    // source frames give 4800 x 44100 / 48000 = 4410 player frames.
    EXPECT_EQ(rig.sel.ReadInt16(block.data(), 44100, 88200), 4410);
    EXPECT_TRUE(std::all_of(block.begin() + 2 * 4500, block.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(rig.fake->reads.back().b, 96000);
}

TEST(DecoderSelector, ReadsLargerThanTheBuffersAreSplit) {
    std::vector<float> stereo(2 * 5000);
    // i / 16384 is exact in float, so std::equal can compare the samples bit for bit.
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = float(i) / 16384.0f;
    Rig rig(format(44100, 2, 32), bytesOf(stereo));
    // 1024 frames per decoder read, so the 4000-frame request below needs at least 4 reads.
    ASSERT_TRUE(rig.open(1024));
    std::vector<float> out(2 * 4000);
    EXPECT_EQ(rig.sel.ReadFloat(out.data(), 4000, 500), 4000);
    // Start frame 500 of stereo data is element 1000.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), stereo.begin() + 1000));
    for (const auto& r : rig.fake->reads) EXPECT_LE(r.a, 1024);
}

TEST(DecoderSelector, BadCallsDeliverNothing) {
    std::vector<int16_t> pcm(2 * 600, 100);
    Rig rig(format(44100, 2, 16), bytesOf(pcm));
    float f[8];
    int16_t s[8];
    EXPECT_EQ(rig.sel.ReadFloat(f, 4, 0), 0);  // not open
    EXPECT_EQ(rig.sel.ReadInt16(s, 4, 0), 0);
    rig.sel.NotifySeek(10, 0);  // nothing to tell
    rig.sel.Close();            // nothing to close
    EXPECT_EQ(rig.fake->closes, 0);
    ASSERT_TRUE(rig.open());
    EXPECT_EQ(rig.sel.ReadFloat(nullptr, 4, 0), 0);
    EXPECT_EQ(rig.sel.ReadFloat(f, 0, 0), 0);
    // A negative start is refused just like a null buffer or a count of zero.
    EXPECT_EQ(rig.sel.ReadFloat(f, 4, -1), 0);
    EXPECT_EQ(rig.sel.ReadInt16(nullptr, 4, 0), 0);
    EXPECT_EQ(rig.sel.ReadInt16(s, -3, 0), 0);
    EXPECT_EQ(rig.sel.ReadInt16(s, 4, -5), 0);
    // None of the refused calls reached the decoder.
    EXPECT_TRUE(rig.fake->reads.empty());

    // A second open is refused while the first is open; no decoder is asked.
    TAudioFormat req = request();
    EXPECT_FALSE(rig.sel.Open(MvString("/other$"), nullptr, &req, false, 100));
    EXPECT_EQ(rig.fake->opens, 1);
    // No decoders are added while open.
    EXPECT_FALSE(rig.sel.AddDecoder(std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>{})));

    rig.sel.NotifySeek(4410, 1);
    ASSERT_EQ(rig.fake->seeks.size(), 1u);
    EXPECT_EQ(rig.fake->seeks[0].a, 4410);
    EXPECT_EQ(rig.fake->seeks[0].b, 1);

    rig.sel.Close();
    EXPECT_EQ(rig.fake->closes, 1);
    EXPECT_FALSE(rig.sel.IsOpen());
    EXPECT_EQ(rig.sel.GetLength(), 0);
    EXPECT_EQ(rig.sel.ReadFloat(f, 4, 0), 0);
}

TEST(DecoderSelector, MissingFilesAndUnusableDecoders) {
    LogCapture log;
    {
        // A missing file is refused without asking anyone, unless its name ends in "$".
        Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400));
        TAudioFormat req = request();
        EXPECT_FALSE(rig.sel.Open(MvString("/no/such/file.mp3"), nullptr, &req, false, 100));
        EXPECT_EQ(rig.fake->opens, 0);
        EXPECT_FALSE(log.contains("no suitable codec found"));
        // The first Open failed, so this same selector is still closed and may open again.
        EXPECT_TRUE(rig.sel.Open(MvString("/no/such/stream$"), nullptr, &req, false, 100));
    }
    {
        // Nobody takes it.
        Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400), ".xyz");
        TAudioFormat req = request();
        // The ".xyz" ending makes the only decoder decline the path, so the selector logs that no
        // codec was found.
        EXPECT_FALSE(rig.sel.Open(MvString("/no/such/file$"), nullptr, &req, false, 100));
        EXPECT_TRUE(log.contains("no suitable codec found"));
    }
    {
        // A decoder that reports a nonsense format is closed again; the next one is asked.
        CDecoderSelector sel(31, false);
        // The 12-bit format is taken as unusable: the selector closes that decoder again (closes
        // becomes 1) and moves on to the next.
        auto bad = std::make_unique<FakeCodec>(format(44100, 2, 12), std::vector<uint8_t>(400));
        auto good = std::make_unique<FakeCodec>(format(22050, 1, 16), std::vector<uint8_t>(400));
        FakeCodec* b = bad.get();
        FakeCodec* g = good.get();
        ASSERT_TRUE(sel.AddDecoder(std::move(bad)));
        ASSERT_TRUE(sel.AddDecoder(std::move(good)));
        TAudioFormat req = request();
        ASSERT_TRUE(sel.Open(MvString("/x$"), nullptr, &req, false, 100));
        EXPECT_EQ(b->closes, 1);
        EXPECT_EQ(sel.GetActiveIndex(), 1);
        EXPECT_EQ(g->opens, 1);
        // 400 bytes of 16-bit mono are 200 frames; at 22050 Hz that is 200 x 44100 / 22050 = 400
        // player frames.
        EXPECT_EQ(req.frames, 400);  // 200 frames at 22050 Hz
        EXPECT_STREQ(sel.GetDecoderName(), "fake");
    }
    {
        // A request without rate or channels is refused.
        Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400));
        TAudioFormat req = format(0, 2, 32);
        // A rate of 0 is refused before any decoder is asked.
        EXPECT_FALSE(rig.sel.Open(MvString("/x$"), nullptr, &req, false, 100));
        EXPECT_EQ(rig.fake->opens, 0);
    }
}

TEST(DecoderSelector, StreamsGoOnlyToDecodersThatTakeThem) {
    CDecoderSelector sel(31, false);
    auto pathOnly = std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>(400));
    auto streaming = std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>(400));
    streaming->streams = true;
    FakeCodec* p = pathOnly.get();
    FakeCodec* s = streaming.get();
    sel.AddDecoder(std::move(pathOnly));
    sel.AddDecoder(std::move(streaming));
    std::istringstream stream("bytes");
    TAudioFormat req = request();
    // No file of that name exists: with a stream that does not matter.
    ASSERT_TRUE(sel.Open(MvString("brightcrate://song/42"), &stream, &req, false, 88200));
    // A decoder that cannot take streams is skipped entirely, not merely refused: its open count
    // stays 0.
    EXPECT_EQ(p->opens, 0);
    EXPECT_EQ(s->gotStream, &stream);
    EXPECT_EQ(sel.GetActiveIndex(), 1);
}

TEST(DecoderSelector, DecodersPerOwner) {
    struct Case {
        int owner;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {{0, {"ffmpeg-video", "ffmpeg-audio"}},  {3, {"ffmpeg-video", "ffmpeg-audio"}},
                                     {30, {"ffmpeg-video", "ffmpeg-audio"}}, {41, {"ffmpeg-video", "ffmpeg-audio"}},
                                     {50, {"ffmpeg-audio"}}};
    for (const Case& c : cases) {
        CDecoderSelector sel(c.owner);
        ASSERT_EQ(sel.GetDecoderCount(), int(c.names.size())) << c.owner;
        for (int i = 0; i < sel.GetDecoderCount(); ++i) EXPECT_EQ(sel.GetDecoder(i)->GetName(), c.names[size_t(i)]);
        // An index one past the end gives null.
        EXPECT_EQ(sel.GetDecoder(sel.GetDecoderCount()), nullptr);
        if (c.owner < 50) {
            // Below owner 50, decoder 0 is the one that CDecoderVideo::GetByIndex finds under the
            // owner number.
            EXPECT_EQ(CDecoderVideo::GetByIndex(c.owner), sel.GetDecoder(0)) << c.owner;
        }
    }
    // Destroyed selectors leave nothing reachable.
    EXPECT_EQ(CDecoderVideo::GetByIndex(0), nullptr);
    EXPECT_EQ(CDecoderVideo::GetByIndex(200), nullptr);

    CDecoderSelector many(31, false);
    // Exactly kMaxDecoders fakes fit. The next one is refused, and the count stays at the limit.
    for (int i = 0; i < CDecoderSelector::kMaxDecoders; ++i)
        EXPECT_TRUE(many.AddDecoder(std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>{})));
    EXPECT_FALSE(many.AddDecoder(std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>{})));
    EXPECT_EQ(many.GetDecoderCount(), CDecoderSelector::kMaxDecoders);
}

// --- which file is opened ----------------------------------------------------------------

TEST(DecoderSelector, KaraokeNamesAndCdgPartners) {
    TempDir dir;
    writeFileBytes(dir.file("a.mp3"), "mp3");
    writeFileBytes(dir.file("b.mp3"), "mp3");
    writeFileBytes(dir.file("B.CDG"), "cdg");
    writeFileBytes(dir.file("c.WAV"), "wav");
    writeFileBytes(dir.file("c.cdg"), "cdg");
    writeFileBytes(dir.file("d.mpe"), "karaoke");
    writeFileBytes(dir.file("e.M3E"), "karaoke");
    writeFileBytes(dir.file("f.mp3"), "mp3");
    // A directory named like the partner does not count as a partner.
    fs::create_directory(dir.file("f.cdg"));  // a folder is no partner
    struct Case {
        std::string asked, opened;
    };
    // A partner is matched without regard to case (b.mp3 to B.CDG, c.WAV to c.cdg). .mpe and .M3E
    // are opened under a "tz:/" prefix, and a file with no partner is opened as asked.
    const std::vector<Case> cases = {
        {dir.file("a.mp3"), dir.file("a.mp3")},         {dir.file("b.mp3"), dir.file("B.CDG")},
        {dir.file("c.WAV"), dir.file("c.cdg")},         {dir.file("d.mpe"), "tz:/" + dir.file("d.mpe")},
        {dir.file("e.M3E"), "tz:/" + dir.file("e.M3E")}, {dir.file("f.mp3"), dir.file("f.mp3")},
    };
    for (const Case& c : cases) {
        Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400));
        // cdg makes the fake answer PlaysCdgTracks, which the selector treats as holding a CD+G
        // decoder.
        rig.fake->cdg = true;
        ASSERT_TRUE(rig.open(100, c.asked.c_str())) << c.asked;
        // Only one path is tried per case, which is the partner when one exists.
        ASSERT_EQ(rig.fake->paths.size(), 1u);
        EXPECT_EQ(rig.fake->paths[0], c.opened);
        EXPECT_EQ(rig.sel.GetOpenedPath().toStdString(), c.opened);
        EXPECT_TRUE(rig.sel.GetTempPath().isEmpty());
    }
    // A selector without a decoder of CD+G tracks opens the audio file itself.
    for (const char* name : {"b.mp3", "c.WAV"}) {
        Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400));
        ASSERT_TRUE(rig.open(100, dir.file(name).c_str())) << name;
        EXPECT_EQ(rig.fake->paths[0], dir.file(name));
    }
    // With a stream the partner rules do not apply.
    CDecoderSelector sel(31, false);
    auto c = std::make_unique<FakeCodec>(format(44100, 2, 16), std::vector<uint8_t>(400));
    c->streams = true;
    c->cdg = true;
    FakeCodec* fake = c.get();
    sel.AddDecoder(std::move(c));
    std::istringstream stream("x");
    TAudioFormat req = request();
    ASSERT_TRUE(sel.Open(MvString(dir.file("b.mp3").c_str()), &stream, &req, false, 100));
    EXPECT_EQ(fake->paths[0], dir.file("b.mp3"));
}

// A sampler slot's selector (no video decoder) plays song.mp3 although song.cdg
// lies beside it.
TEST(DecoderSelector, SamplerPlaysAnMp3WithACdgBesideIt) {
    TempDir dir;
    const std::string mp3 = dir.file("song.mp3");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 "
                            "-ac 2 -c:a libmp3lame " + shellQuote(mp3), mp3));
    // A plain graphics file beside the mp3; its contents are never decoded here.
    writeFileBytes(dir.file("song.cdg"), std::string(24 * 300, '\0'));

    CDecoderSelector sampler(CDecoderSelector::kOwnerSampler);
    EXPECT_FALSE(sampler.HasCdgDecoder());
    TAudioFormat req = request();
    ASSERT_TRUE(sampler.Open(MvString(mp3.c_str()), nullptr, &req, false, 44100));
    EXPECT_EQ(sampler.GetOpenedPath().toStdString(), mp3);
    EXPECT_STREQ(sampler.GetDecoderName(), "ffmpeg-audio");
    EXPECT_NEAR(req.frames, 44100, 2000);
    std::vector<float> pcm(2 * 4410);
    // Reads 0.1 s from 0.2 s onward.
    EXPECT_EQ(sampler.ReadFloat(pcm.data(), 4410, 8820), 4410);
    float peak = 0;
    for (float v : pcm) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);  // the generator plays at 1/8 of full scale
    sampler.Close();

    // A deck's selector holds the video decoder that plays the pair.
    CDecoderSelector deck(0, true);
    EXPECT_TRUE(deck.HasCdgDecoder());
}

TEST(DecoderSelector, KaraokeArchiveIsExtractedPrivatelyAndRemovedOnClose) {
    TempDir home;
    // HOME points at the temporary folder and XDG_CONFIG_HOME is unset, so the selector's
    // Documents folders land inside it. A sample placed there checks that extraction never
    // overwrites the user's files.
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    const std::string samples = home.file("Documents/Qova-RUX3/Samples");
    fs::create_directories(samples);
    writeFileBytes(samples + "/Song.mp3", "the user's own sample");
    makeZip(home.file("k.zip"), {{"Song.cdg", "graphics"}, {"Song.mp3", "audio"}, {"extra/Other.wav", "more"}});

    // With the ending "cdg", the fake takes only the extracted graphics file.
    Rig rig(format(44100, 2, 16), std::vector<uint8_t>(400), "cdg");
    ASSERT_TRUE(rig.open(100, home.file("k.zip").c_str()));
    // The folder name carries the owner number the Rig's selector was built with (31).
    const std::string folder = home.file("Documents/Qova-RUX3/Temp/Karaoke-31");
    EXPECT_EQ(rig.fake->paths.back(), folder + "/Song.cdg");
    EXPECT_EQ(rig.sel.GetTempPath().toStdString(), folder + "/Song.cdg");
    // extra/Other.wav is extracted without its subfolder.
    EXPECT_EQ(listFolder(folder), (std::set<std::string>{"Song.cdg", "Song.mp3", "Other.wav"}));
    EXPECT_EQ(readFileBytes(samples + "/Song.mp3"), "the user's own sample");

    rig.sel.Close();
    EXPECT_TRUE(listFolder(folder).empty());
    EXPECT_TRUE(rig.sel.GetTempPath().isEmpty());
    EXPECT_EQ(readFileBytes(samples + "/Song.mp3"), "the user's own sample");

    // An archive without graphics, and one nobody decodes, leave nothing behind.
    LogCapture log;
    makeZip(home.file("audio-only.zip"), {{"Song.mp3", "audio"}});
    // An archive without a .cdg is refused with a logged error and leaves no files behind.
    EXPECT_FALSE(rig.open(100, home.file("audio-only.zip").c_str()));
    EXPECT_TRUE(log.contains("error: no CD+G file in karaoke archive '" + home.file("audio-only.zip") + "'"));
    EXPECT_TRUE(listFolder(folder).empty());
    // No decoder takes the graphics now, so the open fails after extraction, and the extracted
    // files must be removed again.
    rig.fake->ending = ".never";
    EXPECT_FALSE(rig.open(100, home.file("k.zip").c_str()));
    EXPECT_TRUE(listFolder(folder).empty());
}

// --- real files ------------------------------------------------------------------------

TEST(DecoderSelector, RealMonoFileAndStream) {
    TempDir dir;
    const std::string wav = dir.file("tone48.wav");
    // Two seconds of a 48 kHz mono sine; the selector must report 2 x 44100 = 88200 player frames.
    ASSERT_TRUE(makeFixture("sox -n -r 48000 -c 1 -b 16 " + shellQuote(wav) + " synth 2 sine 441 gain -6", wav));

    CDecoderSelector sel(CDecoderSelector::kOwnerSampler);
    TAudioFormat req = request();
    ASSERT_TRUE(sel.Open(MvString(wav.c_str()), nullptr, &req, false, 44100));
    EXPECT_STREQ(sel.GetDecoderName(), "ffmpeg-audio");
    EXPECT_EQ(req.frames, 88200);
    std::vector<int16_t> pcm(44100 * 2);
    ASSERT_EQ(sel.ReadInt16(pcm.data(), 44100, 44100), 44100);
    // A 441 Hz sine at -6 dB: 100 player frames a period, both sides alike.
    double peak = 0;
    for (int j = 0; j < 44100; ++j) {
        EXPECT_EQ(pcm[size_t(2 * j)], pcm[size_t(2 * j + 1)]);
        peak = std::max(peak, std::fabs(double(pcm[size_t(2 * j)])));
    }
    // A gain of -6 dB scales the peak to about 0.501 of full scale.
    EXPECT_NEAR(peak, 32767 * 0.501, 200);
    for (int j = 0; j < 44000; j += 997)
        EXPECT_NEAR(pcm[size_t(2 * j)], -pcm[size_t(2 * (j + 50))], 400) << j;  // half a period apart
    sel.Close();

    // The same bytes as an in-memory stream: only the FFmpeg audio decoder is asked.
    std::istringstream stream(readFileBytes(wav));
    CDecoderSelector deck(2);
    req = request();
    ASSERT_TRUE(deck.Open(MvString("brightcrate://song/1"), &stream, &req, false, 88200));
    // With a stream given, the decoder at index 0 is not the one that opens it.
    EXPECT_EQ(deck.GetActiveIndex(), 1);
    EXPECT_EQ(req.frames, 88200);
}
