#include "audio/AudioTestUtil.h"
#include "audio/CDecoderSelector.h"
#include "audio/CDecoderVideo.h"
#include "support/TestCdg.h"
#include "support/TestCommands.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr uint32_t kGuardWord = 0xA5C3E10Fu;

// 16-byte aligned picture memory for the decoder's pictures, optionally followed by
// guard words (their count) that a write past the picture changes. Under the address
// sanitizer a guarded picture ends where an inaccessible page begins instead: the
// picture is written by the scaling library, which the sanitizer does not watch, so a
// write past it stops there with the sanitizer's report of the write.
struct Pixels {
    explicit Pixels(int w, int h, size_t guard = 0)
        : width(w), height(h), guardWords(kAddressSanitizer ? 0 : guard) {
        const size_t bytes = (size_t(w) * size_t(h) + guardWords) * 4;
        if (kAddressSanitizer && guard > 0) {
            const size_t page = size_t(sysconf(_SC_PAGESIZE));
            const size_t rounded = (bytes + 15) / 16 * 16;
            mappedBytes = (rounded + page - 1) / page * page + page;
            void* base = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (base == MAP_FAILED) std::abort();
            mapped = static_cast<uint8_t*>(base);
            mprotect(mapped + mappedBytes - page, page, PROT_NONE);
            data = reinterpret_cast<uint32_t*>(mapped + mappedBytes - page - rounded);
        } else {
            data = static_cast<uint32_t*>(std::aligned_alloc(16, (bytes + 15) / 16 * 16));
        }
        std::fill(data, data + size_t(w) * size_t(h), 0u);
        std::fill(data + size_t(w) * size_t(h), data + size_t(w) * size_t(h) + guardWords, kGuardWord);
    }
    ~Pixels() {
        if (mapped)
            munmap(mapped, mappedBytes);
        else
            std::free(data);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    // Guard words changed by a write past the picture.
    size_t guardsChanged() const {
        size_t changed = 0;
        for (size_t i = 0; i < guardWords; ++i) changed += data[size_t(width) * size_t(height) + i] != kGuardWord;
        return changed;
    }
    // (red, green, blue) of a BGRA pixel.
    std::vector<int> rgb(int x, int y) const {
        uint32_t p = data[size_t(y) * size_t(width) + size_t(x)];
        return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
    int width;
    int height;
    size_t guardWords;
    uint32_t* data;
    uint8_t* mapped = nullptr;
    size_t mappedBytes = 0;
};


class DecoderVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new TempDir; }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void TearDown() override { CDecoderVideo::SetRendererWaitLimit(CDecoderVideo::kDefaultRendererWaitMs); }

    // Four seconds of the test picture (25 pictures a second, B-frames) and a 440 Hz
    // tone at 48 kHz.
    static std::string mp4() {
        std::string file = dir->file("clip.mp4");
        if (!made.count(file)) {
            EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=4:size=160x120:rate=25 "
                                    "-f lavfi -i sine=frequency=440:duration=4:sample_rate=48000 "
                                    "-c:v mpeg4 -g 25 -bf 2 -q:v 5 -c:a aac -ac 2 -shortest " +
                                        shellQuote(file),
                                    file));
            made.insert(file);
        }
        return file;
    }
    // A CD+G track (graphics as above) with its audio beside it.
    static std::string cdg(const std::string& name, const std::string& audioExt, int rate) {
        std::string graphics = dir->file(name + ".cdg");
        if (!made.count(graphics)) {
            writeFileBytes(graphics, cdgTrack(5));
            std::string audio = dir->file(name + "." + audioExt);
            EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=frequency=330:duration=5:sample_rate=" +
                                        std::to_string(rate) + " -ac 2 " + shellQuote(audio),
                                    audio));
            made.insert(graphics);
        }
        return graphics;
    }

    static TempDir* dir;
    static std::set<std::string> made;
};

TempDir* DecoderVideo::dir = nullptr;
std::set<std::string> DecoderVideo::made;

TAudioFormat request() {
    TAudioFormat f;
    f.sampleRate = 44100;
    f.channels = 2;
    f.bits = 32;
    f.sampleBits = 32;
    return f;
}

int mse(const Pixels& a, const Pixels& b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 24; s += 8) {
            double d = double((a.data[i] >> s) & 0xFF) - double((b.data[i] >> s) & 0xFF);
            sum += d * d;
        }
    return int(sum / double(n * 3));
}

}  // namespace

TEST_F(DecoderVideo, Mp4GivesPicturesInTimeOrderByAudioPosition) {
    CDecoderSelector deck(0);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    EXPECT_STREQ(deck.GetDecoderName(), "ffmpeg-video");
    EXPECT_NEAR(req.frames, 4 * 44100, 2000);

    CDecoderVideo* video = CDecoderVideo::GetByIndex(0);
    ASSERT_EQ(video, deck.GetDecoder(0));
    EXPECT_EQ(video->GetState(), CDecoderVideo::kStateOpened);
    EXPECT_EQ(video->GetWidth(), 160);
    EXPECT_EQ(video->GetHeight(), 120);
    EXPECT_DOUBLE_EQ(video->GetFrameRate(), 25.0);
    EXPECT_EQ(video->GetSampleRate(), 48000);
    EXPECT_FALSE(video->IsCdg());

    // The audio plays through the selector as usual.
    std::vector<int16_t> block(44100 * 2);
    ASSERT_EQ(deck.ReadInt16(block.data(), 44100, 44100), 44100);
    int peak = 0;
    for (int16_t v : block) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 3000);

    // Pictures one after the other, 1/25 s apart.
    Pixels px(160, 120);
    double t = -1;
    std::vector<double> times;
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 1) << i;
        times.push_back(t);
    }
    EXPECT_NEAR(times[0], 0.0, 1e-9);
    EXPECT_NEAR(video->GetFrameTime(), 0.0, 1e-9);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.04, 1e-6) << i;
    // The picture at 1.0 s, decoded in sequence (picture 25).
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 1);
    Pixels sequential(160, 120);
    std::memcpy(sequential.data, px.data, 160 * 120 * 4);  // picture 30 (1.2 s)
    ASSERT_NEAR(t, 1.2, 1e-6);

    // Jumps by audio position (48 kHz frames), forward and back: the picture at the target.
    LogCapture log;
    for (double target : {2.0, 3.0, 0.52, 3.96, 1.2}) {
        ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, int(std::lrint(target * 48000))), 1) << target;
        EXPECT_GE(t, target - 1e-6) << target;
        EXPECT_LT(t, target + 0.04 - 1e-6) << target;
    }
    EXPECT_TRUE(log.contains("CDecoderVideo -- seekTo = 1.200000 s"));
    // The same picture as in sequence: the jump decoded it exactly.
    EXPECT_LE(mse(px, sequential, 160 * 120), 1);
    // And on from there.
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 1);
    EXPECT_NEAR(t, 1.24, 1e-6);
    EXPECT_GT(mse(px, sequential, 160 * 120), 1);

    // Past the last picture nothing more comes, and the pixels stay as they were.
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, int(3.96 * 48000)), 1);
    Pixels before(160, 120);
    std::memcpy(before.data, px.data, 160 * 120 * 4);
    EXPECT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 0);
    EXPECT_EQ(std::memcmp(before.data, px.data, 160 * 120 * 4), 0);

    // A picture address that is not 16-byte aligned is refused at once.
    EXPECT_EQ(video->seekTo(px.data + 1, px.width, px.height, &t, 0), 0);

    deck.Close();
    EXPECT_EQ(video->GetWidth(), -1);
    EXPECT_EQ(video->GetSampleRate(), 44100);
    EXPECT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 0);
}

TEST_F(DecoderVideo, RegistryAndNotRegisteredOwners) {
    EXPECT_EQ(CDecoderVideo::GetByIndex(200), nullptr);
    EXPECT_EQ(CDecoderVideo::GetByIndex(-1), nullptr);
    {
        CDecoderSelector deck(1);
        EXPECT_EQ(CDecoderVideo::GetByIndex(1), deck.GetDecoder(0));
        CDecoderVideo lone(127);
        EXPECT_EQ(CDecoderVideo::GetByIndex(127), &lone);
        CDecoderVideo outside(128);  // not registered
        EXPECT_EQ(CDecoderVideo::GetByIndex(127), &lone);
    }
    EXPECT_EQ(CDecoderVideo::GetByIndex(1), nullptr);
    EXPECT_EQ(CDecoderVideo::GetByIndex(127), nullptr);

    // A sampler slot has no video decoder: a video's audio is decoded by the audio decoder.
    CDecoderSelector sampler(CDecoderSelector::kOwnerSampler);
    TAudioFormat req = request();
    ASSERT_TRUE(sampler.Open(MvString(mp4().c_str()), nullptr, &req, false, 44100));
    EXPECT_STREQ(sampler.GetDecoderName(), "ffmpeg-audio");
}

TEST_F(DecoderVideo, SurroundSoundIsMixedToStereo) {
    const std::string mkv = dir->file("surround.mkv");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=64x48:rate=10 "
                            "-f lavfi -i sine=frequency=500:duration=1 -c:v mpeg4 -c:a pcm_s16le -ac 6 -shortest " +
                                shellQuote(mkv),
                            mkv));
    CDecoderVideo video(60);
    TAudioFormat f;
    ASSERT_TRUE(video.Open(MvString(mkv.c_str()), nullptr, &f, false));
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sampleBits, 16);
    EXPECT_EQ(video.bytesPerFrame, 4);
    std::vector<int16_t> pcm(4410 * 2);
    EXPECT_EQ(video.Read(pcm.data(), 4410, 0), 4410);
    int peak = 0;
    for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(video.GetWidth(), 64);
}

TEST_F(DecoderVideo, KaraokeFilesWithHeader) {
    // ".mpe": a video behind a 26-byte header, read through the karaoke prefix.
    const std::string mpe = dir->file("song.mpe");
    writeFileBytes(mpe, std::string(26, 'H') + readFileBytes(mp4()));
    CDecoderSelector deck(2);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(mpe.c_str()), nullptr, &req, false, 88200));
    EXPECT_STREQ(deck.GetDecoderName(), "ffmpeg-video");
    EXPECT_EQ(deck.GetOpenedPath().toStdString(), "tz:/" + mpe);
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    Pixels px(160, 120);
    double t = -1;
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 1);
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, 2 * 48000), 1);
    EXPECT_NEAR(t, 2.0, 1e-6);
    deck.Close();

    // ".m3e": audio only, refused by the video decoder and played by the audio decoder.
    const std::string mp3 = dir->file("tone.mp3");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 " + shellQuote(mp3), mp3));
    const std::string m3e = dir->file("song.m3e");
    writeFileBytes(m3e, std::string(26, 'H') + readFileBytes(mp3));
    req = request();
    ASSERT_TRUE(deck.Open(MvString(m3e.c_str()), nullptr, &req, false, 88200));
    EXPECT_STREQ(deck.GetDecoderName(), "ffmpeg-audio");
    EXPECT_NEAR(req.frames, 2 * 44100, 3000);
}

TEST_F(DecoderVideo, CdgDecodesForwardAndReopensToGoBack) {
    const std::string graphics = cdg("karaoke", "mp3", 44100);
    const std::string audio = dir->file("karaoke.mp3");
    CDecoderSelector deck(3);
    TAudioFormat req = request();
    // Asked for the MP3, the deck opens the graphics beside it.
    ASSERT_TRUE(deck.Open(MvString(audio.c_str()), nullptr, &req, false, 88200));
    EXPECT_STREQ(deck.GetDecoderName(), "ffmpeg-video");
    EXPECT_EQ(deck.GetOpenedPath().toStdString(), graphics);
    EXPECT_NEAR(req.frames, 5 * 44100, 3000);
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    EXPECT_TRUE(video->IsCdg());
    EXPECT_EQ(video->GetWidth(), 300);
    EXPECT_EQ(video->GetHeight(), 216);
    EXPECT_DOUBLE_EQ(video->GetFrameRate(), 300.0);

    // Tile k sits at pixel (6 (5 + k) + 3, 5 x 12 + 6).
    auto tileShown = [](const Pixels& px, int k) { return px.rgb(6 * (5 + k) + 3, 66) == paletteRgb(k + 1); };
    Pixels px(300, 216);
    double t = -1;
    // The first pictures: the palette, the cleared screen, the first tile.
    int pictures = 0;
    do {
        ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, -1), 1);
        ++pictures;
    } while (!tileShown(px, 0) && pictures < 10);
    EXPECT_TRUE(tileShown(px, 0));
    EXPECT_FALSE(tileShown(px, 1));
    EXPECT_NEAR(t, 2.0 / 300, 1e-9);  // the tile's packet; graphics and audio both start at 0

    // Forward: decoding goes on from the current picture; the next picture after 2.5 s
    // is the tile of second 3, drawn over the tiles before it.
    LogCapture log;
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, int(2.5 * 44100)), 1);
    EXPECT_NEAR(t, 3.0 + 1.0 / 300, 0.03);
    for (int k = 0; k <= 3; ++k) EXPECT_TRUE(tileShown(px, k)) << k;
    EXPECT_FALSE(tileShown(px, 4));

    // Back: the graphics start again and are decoded forward from their start.
    ASSERT_EQ(video->seekTo(px.data, px.width, px.height, &t, int(1.2 * 44100)), 1);
    EXPECT_NEAR(t, 2.0 + 1.0 / 300, 0.03);
    for (int k = 0; k <= 2; ++k) EXPECT_TRUE(tileShown(px, k)) << k;
    EXPECT_FALSE(tileShown(px, 3));
    EXPECT_TRUE(log.contains("CDecoderVideo -- seekTo = 1.200000 s"));
    EXPECT_FALSE(log.contains("CDG reopening ERROR !!"));
}

TEST_F(DecoderVideo, CdgAudioFromWavWhenThereIsNoMp3) {
    const std::string graphics = cdg("wavonly", "WAV", 22050);
    CDecoderSelector deck(30);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(graphics.c_str()), nullptr, &req, false, 88200));
    EXPECT_STREQ(deck.GetDecoderName(), "ffmpeg-video");
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    EXPECT_EQ(video->GetSampleRate(), 22050);
    EXPECT_EQ(deck.GetSourceFormat().sampleRate, 22050);
    EXPECT_EQ(req.frames, 5 * 44100);
    EXPECT_NEAR(video->GetDuration(), 5.0, 0.01);

    // Graphics without any audio beside them are not opened by anyone.
    const std::string lonely = dir->file("lonely.cdg");
    writeFileBytes(lonely, cdgTrack(2));
    CDecoderSelector other(31);
    LogCapture log;
    req = request();
    EXPECT_FALSE(other.Open(MvString(lonely.c_str()), nullptr, &req, false, 88200));
    EXPECT_TRUE(log.contains("error - OpenAudioStream"));
    EXPECT_TRUE(log.contains("no suitable codec found"));
}

// --- the renderer handshake ------------------------------------------------------------

namespace {

// Stands in for the video renderer: polls the state word of deck 1's decoder like the
// render thread and takes pictures like the renderer's worker.
class FakeRenderer {
public:
    explicit FakeRenderer(bool answers) : answers(answers) {
        thread = std::thread([this] { run(); });
    }
    ~FakeRenderer() {
        stop = true;
        thread.join();
    }
    static void onSeek(void* user, float seconds, int loop) {
        auto* self = static_cast<FakeRenderer*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seeks.push_back({seconds, loop});
    }

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, closed{0}, pictures{0};
    std::mutex mutex;
    std::vector<std::pair<float, int>> seeks;

private:
    void run() {
        Pixels px(160, 120);
        while (!stop) {
            CDecoderVideo* d = CDecoderVideo::GetByIndex(0);
            if (d) {
                if (answers) {
                    uint32_t s = d->GetState();
                    if (s & CDecoderVideo::kStateClosing) {
                        ++closed;
                        d->ClearState();
                    } else if (s & CDecoderVideo::kStateOpened) {
                        ++opened;
                        d->ClearState();
                    }
                }
                double t;
                if (d->GetState() == 0 && d->seekTo(px.data, px.width, px.height, &t, -1)) ++pictures;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    bool answers;
    std::thread thread;
};

}  // namespace

TEST_F(DecoderVideo, CloseWithoutRendererReturnsAtOnce) {
    CDecoderSelector deck(0);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    EXPECT_FALSE(video->HasRenderer());
    // A wait for the renderer can only end by giving up, with its warning: there is
    // none to answer. Its limit is short so that a wrong wait shows at once.
    CDecoderVideo::SetRendererWaitLimit(50);
    LogCapture log;
    deck.Close();
    EXPECT_EQ(video->GetState(), 0u);
    // And the next file opens without waiting either.
    req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    EXPECT_FALSE(log.contains("the video renderer did not answer"));
}

TEST_F(DecoderVideo, RendererHandshakeAndSeekCallback) {
    CDecoderSelector deck(0);
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    FakeRenderer renderer(true);
    video->SetSeekCallback(&FakeRenderer::onSeek, &renderer);

    for (int round = 0; round < 2; ++round) {
        TAudioFormat req = request();
        ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
        // The renderer takes the file up and pictures flow.
        const auto start = Clock::now();
        while ((renderer.opened <= round || renderer.pictures < 3) && Clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(renderer.opened, round + 1);
        EXPECT_GE(renderer.pictures, 3);

        deck.NotifySeek(88200, round);
        {
            std::lock_guard<std::mutex> lock(renderer.mutex);
            ASSERT_EQ(renderer.seeks.size(), size_t(round + 1));
            EXPECT_FLOAT_EQ(renderer.seeks.back().first, 2.0f);
            EXPECT_EQ(renderer.seeks.back().second, round);
        }
        // Close returns once the renderer has let go of the file's pictures.
        deck.Close();
        EXPECT_EQ(renderer.closed, round + 1);
        EXPECT_EQ(video->GetState(), 0u);
    }
    video->SetSeekCallback(nullptr, nullptr);
}

// A wait on this renderer can only end by giving up, with a warning: "no wait" is shown
// by the warnings counted, and "waits up to the limit" by the time waited at least, the
// limit named in the log and an upper bound a hundred times the limit (not forever).
TEST_F(DecoderVideo, StalledRendererDelaysOnlyUpToTheLimit) {
    CDecoderVideo::SetRendererWaitLimit(200);
    CDecoderSelector deck(0);
    auto* video = static_cast<CDecoderVideo*>(deck.GetDecoder(0));
    FakeRenderer renderer(false);  // attached, but never clears the state word
    video->SetSeekCallback(&FakeRenderer::onSeek, &renderer);
    LogCapture log;
    auto warnings = [&log] {
        int n = 0;
        for (const std::string& l : log.lines()) n += l.find("the video renderer did not answer") != std::string::npos;
        return n;
    };

    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    auto start = Clock::now();
    deck.Close();
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(20));  // not forever
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(log.contains("warning: CDecoderVideo::Close - the video renderer did not answer within 200 ms"));
    EXPECT_EQ(video->GetState(), 0u);

    // The next file opens without waiting: the word was cleared when the wait gave up
    // (a wait on the stalled renderer would give up again, with a second warning).
    req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(video->GetState(), CDecoderVideo::kStateOpened);
    // Once the renderer has gone, closing does not wait at all.
    video->SetSeekCallback(nullptr, nullptr);
    deck.Close();
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(video->GetState(), 0u);
}

TEST_F(DecoderVideo, BufferOfAnotherSizeIsRefused) {
    CDecoderSelector deck(0);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(mp4().c_str()), nullptr, &req, false, 88200));
    CDecoderVideo* video = CDecoderVideo::GetByIndex(0);
    ASSERT_NE(video, nullptr);
    double t = -1;
    // Smaller (made for an earlier, smaller file), larger, and only one side different:
    // refused, and the buffer is left untouched.
    LogCapture log;
    for (auto [w, h] : {std::pair{80, 60}, std::pair{320, 240}, std::pair{160, 60}, std::pair{80, 120}}) {
        Pixels px(w, h);
        EXPECT_EQ(video->seekTo(px.data, w, h, &t, -1), 0) << w << "x" << h;
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) ASSERT_EQ(px.data[i], 0u) << w << "x" << h;
    }
    EXPECT_TRUE(log.contains("a 80x60 buffer for a 160x120 picture refused"));
    // The picture's own size is delivered, from the first picture on.
    Pixels px(160, 120);
    ASSERT_EQ(video->seekTo(px.data, 160, 120, &t, -1), 1);
    EXPECT_NEAR(t, 0.0, 1e-9);
}

// A file keeps the picture size chosen at its open for its whole life: a jump that
// cannot seek re-opens the file, and the canvas may have changed size in between (the
// video window put full screen on a larger projector, or made small). The file here
// was cut in the middle of a group of pictures: nothing can be sought before its first
// key picture (0.5 s), so a jump to 0.2 s re-opens it.
TEST_F(DecoderVideo, AReopenAfterTheCanvasChangedKeepsThePictureSizeOfTheOpen) {
    const std::string whole = dir->file("qhd-whole.avi");
    const std::string cut = dir->file("qhd-cut.avi");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=red:s=2560x1440:r=25:d=1.5 "
                            "-f lavfi -i sine=frequency=440:duration=1.5:sample_rate=44100 "
                            "-c:v mpeg4 -g 25 -bf 0 -q:v 8 -c:a pcm_s16le -shortest " + shellQuote(whole),
                            whole));
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -i " + shellQuote(whole) + " -ss 0.5 -c copy -copyinkf " +
                                shellQuote(cut),
                            cut));
    struct Case {
        const char* what;
        int canvasAtOpen[2], canvasAtJump[2];
        int width, height;  // delivered, from the open on
    } cases[] = {
        {"a small window, then full screen on a 2560x1440 projector", {960, 540}, {2560, 1440}, 1920, 1080},
        {"full screen on the projector, then a small window", {2560, 1440}, {960, 540}, 2560, 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDecoderVideo::SetCanvasSize(c.canvasAtOpen[0], c.canvasAtOpen[1]);
        CDecoderSelector deck(0);
        TAudioFormat req = request();
        ASSERT_TRUE(deck.Open(MvString(cut.c_str()), nullptr, &req, false, 88200));
        CDecoderVideo* video = CDecoderVideo::GetByIndex(0);
        ASSERT_NE(video, nullptr);
        ASSERT_EQ(video->GetWidth(), c.width);
        ASSERT_EQ(video->GetHeight(), c.height);
        // The renderer's slots are made at the size of the open.
        Pixels px(c.width, c.height, size_t(2560) * 1440);
        double t = -1;
        ASSERT_EQ(video->seekTo(px.data, c.width, c.height, &t, -1), 1);
        CDecoderVideo::SetCanvasSize(c.canvasAtJump[0], c.canvasAtJump[1]);
        LogCapture log;
        EXPECT_EQ(video->seekTo(px.data, c.width, c.height, &t, int(0.2 * video->GetSampleRate())), 1);
        EXPECT_TRUE(log.contains("re-opening file")) << "the jump did not re-open the file";
        EXPECT_EQ(px.guardsChanged(), 0u) << "written past the picture";
        EXPECT_EQ(video->GetWidth(), c.width);
        EXPECT_EQ(video->GetHeight(), c.height);
        // The next pictures go on at the same size, whole, with no refusal.
        for (int i = 0; i < 40 && t < 0.55; ++i)
            if (video->seekTo(px.data, c.width, c.height, &t, -1) != 1) {
                ADD_FAILURE() << "no picture " << i << " after the jump";
                break;
            }
        EXPECT_GE(t, 0.55);
        EXPECT_FALSE(log.contains("refused"));
        EXPECT_EQ(px.guardsChanged(), 0u);
        for (auto [x, y] : {std::pair{c.width / 2, c.height / 2}, std::pair{c.width - 1, c.height - 1}}) {
            const std::vector<int> rgb = px.rgb(x, y);
            EXPECT_GT(rgb[0], 200) << x << "," << y;
            EXPECT_LT(rgb[1], 50) << x << "," << y;
        }
        deck.Close();
    }
    CDecoderVideo::SetCanvasSize(0, 0);
}

TEST_F(DecoderVideo, RgbaOrderGivesRedFirstWhenAsked) {
    const std::string file = dir->file("red.mkv");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:r=25:d=2 "
                            "-f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 "
                            "-c:v mpeg4 -q:v 2 -c:a aac -ac 2 -shortest " + shellQuote(file),
                            file));
    CDecoderSelector deck(0);
    TAudioFormat req = request();
    ASSERT_TRUE(deck.Open(MvString(file.c_str()), nullptr, &req, false, 88200));
    CDecoderVideo* video = CDecoderVideo::GetByIndex(0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetPixelOrder(), CDecoderVideo::kOrderBGRA);
    Pixels px(64, 48);
    double t = -1;
    auto bytesAt = [&](int x, int y) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(px.data + size_t(y) * 64 + size_t(x));
        return std::vector<int>{b[0], b[1], b[2], b[3]};
    };
    // Blue first by default: red is the third byte.
    ASSERT_EQ(video->seekTo(px.data, 64, 48, &t, -1), 1);
    std::vector<int> bgra = bytesAt(32, 24);
    EXPECT_LT(bgra[0], 40);
    EXPECT_GT(bgra[2], 200);
    EXPECT_EQ(bgra[3], 255);
    // Red first when asked, from the next picture on.
    video->SetPixelOrder(CDecoderVideo::kOrderRGBA);
    ASSERT_EQ(video->seekTo(px.data, 64, 48, &t, -1), 1);
    std::vector<int> rgba = bytesAt(32, 24);
    EXPECT_GT(rgba[0], 200);
    EXPECT_LT(rgba[1], 40);
    EXPECT_LT(rgba[2], 40);
    EXPECT_EQ(rgba[3], 255);
    // And across a jump.
    ASSERT_EQ(video->seekTo(px.data, 64, 48, &t, 44100), 1);
    EXPECT_GT(bytesAt(10, 10)[0], 200);
}

namespace {

// Peak resident memory of this process since the last reset, in bytes (-1 unknown).
long long peakResidentBytes() {
    const std::string status = readFileBytes("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    if (at == std::string::npos) return -1;
    return std::atoll(status.c_str() + at + 6) * 1024;
}

// Starts a new peak at what the process holds now: memory freed earlier (by other
// tests too) is first given back, so that a new allocation cannot hide in it.
bool resetPeakResident() {
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// An AVI of a few highly compressed MJPEG pictures of one colour and a short tone.
std::string mjpegClip(TempDir& dir, const std::string& name, int w, int h, const char* colour) {
    const std::string file = dir.file(name);
    EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=" +
                                std::to_string(w) + "x" + std::to_string(h) +
                                ":r=5:d=0.4 -f lavfi -i sine=frequency=440:duration=0.4:sample_rate=44100 "
                                "-c:v mjpeg -q:v 31 -pix_fmt yuvj420p -c:a pcm_s16le -shortest " +
                                shellQuote(file),
                            file));
    return file;
}

// The AVI's main and stream headers claim width x height (its pictures stay as they are).
void claimSize(const std::string& file, int w, int h) {
    std::string bytes = readFileBytes(file);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
    };
    const size_t avih = bytes.find("avih");
    const size_t strf = bytes.find("strf", bytes.find("vids"));
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    put(avih + 8 + 32, uint32_t(w));
    put(avih + 8 + 36, uint32_t(h));
    put(strf + 8 + 4, uint32_t(w));
    put(strf + 8 + 8, uint32_t(h));
    writeFileBytes(file, bytes);
}

}  // namespace

TEST_F(DecoderVideo, PicturesAboveTheLimitAreRefusedAndLargeOnesDeliveredAtTheCanvasSize) {
    const std::string over = mjpegClip(*dir, "over.avi", 9000, 8000, "red");  // 72 Mpx, above 64 Mi
    const std::string lying = dir->file("lying.avi");
    writeFileBytes(lying, readFileBytes(over));
    claimSize(lying, 160, 120);
    const std::string uhd = mjpegClip(*dir, "uhd.avi", 7680, 4320, "red");
    const std::string tall = mjpegClip(*dir, "tall.avi", 1080, 4000, "red");
    const std::string small = mjpegClip(*dir, "small.avi", 320, 240, "red");
    struct Case {
        std::string file;
        int canvasWidth, canvasHeight;
        const char* decoder;  // the one that opens the file
        int width, height;    // delivered; 0: no picture
        const char* logLine;
        // The most the process may grow by, in MiB: well below what the fault costs.
        // A refused 9000x8000 picture decoded all the same holds 103 MiB (4:2:0); a
        // large picture delivered at its own size instead of the bound holds its
        // width x height x 4 bytes beside its decode (7680x4320: 127 MiB more; 1080x4000:
        // twice 16 MiB, the decoder's and the caller's).
        int peakMiB;
    } cases[] = {
        {over, 0, 0, "ffmpeg-audio", 0, 0, "video picture 9000x8000 is above the picture limit", 32},
        // A header that claims less is not believed: no picture is decoded to learn the
        // size (the probe may find it, or find none).
        {lying, 0, 0, "ffmpeg-audio", 0, 0, nullptr, 32},
        // The 7680x4320 decode itself holds 47 MiB.
        {uhd, 0, 0, "ffmpeg-video", 1920, 1080, "7680x4320 pictures are delivered at 1920x1080", 88},
        {uhd, 1280, 720, "ffmpeg-video", 1920, 1080, nullptr, 88},  // never below 1920x1080
        {uhd, 3840, 2160, "ffmpeg-video", 3840, 2160, "7680x4320 pictures are delivered at 3840x2160", 120},
        {tall, 0, 0, "ffmpeg-video", 292, 1080, "1080x4000 pictures are delivered at 292x1080", 20},
        {small, 0, 0, "ffmpeg-video", 320, 240, nullptr, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " on a " + std::to_string(c.canvasWidth) + "x" + std::to_string(c.canvasHeight) +
                     " canvas");
        CDecoderVideo::SetCanvasSize(c.canvasWidth, c.canvasHeight);
        LogCapture log;
        ASSERT_TRUE(resetPeakResident());
        const long long before = peakResidentBytes();
        CDecoderSelector deck(0);
        TAudioFormat req = request();
        ASSERT_TRUE(deck.Open(MvString(c.file.c_str()), nullptr, &req, false, 88200)) << "the sound plays";
        EXPECT_STREQ(deck.GetDecoderName(), c.decoder);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
        CDecoderVideo* video = CDecoderVideo::GetByIndex(0);
        ASSERT_NE(video, nullptr);
        if (c.width == 0) {
            // The user is told why there is no picture.
            const std::string problem = deck.TakeOpenProblem().toStdString();
            if (c.file == over) {
                EXPECT_NE(problem.find("9000 x 8000"), std::string::npos) << problem;
            } else {
                EXPECT_FALSE(problem.empty());
            }
            EXPECT_EQ(video->GetWidth(), -1);
        } else {
            EXPECT_TRUE(deck.TakeOpenProblem().isEmpty());
            EXPECT_EQ(video->GetWidth(), c.width);
            EXPECT_EQ(video->GetHeight(), c.height);
            Pixels px(c.width, c.height);
            double t = -1;
            ASSERT_EQ(video->seekTo(px.data, c.width, c.height, &t, -1), 1);
            for (auto [x, y] : {std::pair{0, 0}, std::pair{c.width / 2, c.height / 2},
                                std::pair{c.width - 1, c.height - 1}}) {
                const std::vector<int> rgb = px.rgb(x, y);
                EXPECT_GT(rgb[0], 200) << x << "," << y;
                EXPECT_LT(rgb[1], 50) << x << "," << y;
            }
        }
        deck.Close();
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
        // No picture of a refused size, nor one larger than delivered, was ever held.
        // (A sanitizer's shadow memory and freed-block quarantine count in the resident
        // size: there the refusals and delivered sizes above are what is checked.)
        EXPECT_LT(peakResidentBytes() - before, (long long)c.peakMiB << 20);
#else
        (void)before;
#endif
    }
    CDecoderVideo::SetCanvasSize(0, 0);
}

namespace {

// Serves one file over HTTP with byte ranges. While stalling, a request for a range that
// does not start at 0 (a jump far into the file) gets no answer until released: the
// reader waits inside the library, as it would for a slow network share.
class RangeServer {
public:
    explicit RangeServer(std::string bytes)
        : bytes(std::move(bytes)), server([this](const TestHttpRequest& r, TestHttpResponder& out) { serve(r, out); }) {}
    std::string url(const std::string& name) const { return server.url("/" + name); }

    std::atomic<bool> stall{false};
    std::atomic<int> stalled{0};       // requests held
    std::atomic<int> readerLeft{0};    // held requests the reader gave up on
    std::atomic<bool> release{false};

private:
    void serve(const TestHttpRequest& r, TestHttpResponder& out) {
        size_t from = 0;
        const std::string range = r.header("Range");
        if (range.rfind("bytes=", 0) == 0) from = size_t(std::strtoull(range.c_str() + 6, nullptr, 10));
        if (from > 0 && stall.load()) {
            ++stalled;
            while (!release.load()) {
                if (out.waitForClientToLeave(20)) {
                    ++readerLeft;
                    return;
                }
                if (!out.waitMs(0)) return;
            }
        }
        if (from >= bytes.size()) {
            out.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string head = range.empty() ? "HTTP/1.1 200 OK\r\n"
                                         : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                               std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                               std::to_string(bytes.size()) + "\r\n";
        head += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                std::to_string(bytes.size() - from) + "\r\nConnection: close\r\n\r\n";
        out.send(head + bytes.substr(from));
    }

    const std::string bytes;
    TestHttpServer server;
};

bool pollFor(const std::function<bool()>& done) {
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// A stop of the renderer ends a jump while the library waits for the file's bytes (a
// slow share): the jump gives up without a picture, and the file stays usable.
TEST_F(DecoderVideo, AnInterruptedSeekReturnsAndLeavesTheFileUsable) {
    const std::string file = dir->file("long.mp4");
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=20:size=160x120:rate=25 "
                            "-f lavfi -i sine=frequency=440:duration=20:sample_rate=48000 "
                            "-c:v mpeg4 -g 25 -bf 0 -q:v 3 -c:a aac -ac 2 -movflags +faststart -shortest " +
                                shellQuote(file),
                            file));
    RangeServer server(readFileBytes(file));
    CDecoderVideo video(0);
    TAudioFormat req = request();
    ASSERT_TRUE(video.Open(MvString(server.url("long.mp4").c_str()), nullptr, &req, false));
    Pixels px(160, 120);
    double t = -1;
    ASSERT_EQ(video.seekTo(px.data, 160, 120, &t, -1), 1);
    const int rate = video.GetSampleRate();

    // The jump to 15 s reads far into the file: the library asks for those bytes and
    // waits; the stop comes while it waits.
    server.stall.store(true);
    std::atomic<int> result{-1};
    std::thread jump([&] { result.store(video.seekTo(px.data, 160, 120, &t, 15 * rate)); });
    const bool waiting = pollFor([&] { return server.stalled.load() > 0; });
    video.InterruptPictures(true);
    // A jump the stop does not end gets its bytes after all (the test ends, it fails).
    const bool ended = pollFor([&] { return result.load() >= 0; });
    if (!ended) server.release.store(true);
    jump.join();
    ASSERT_TRUE(waiting) << "the jump never asked for the bytes at 15 s";
    EXPECT_TRUE(ended) << "the stop did not end the jump";
    EXPECT_EQ(result.load(), 0) << "the jump delivered a picture";
    EXPECT_TRUE(pollFor([&] { return server.readerLeft.load() > 0; })) << "the request was not given up";
    // While the stop is asked for, nothing more is read.
    EXPECT_EQ(video.seekTo(px.data, 160, 120, &t, 15 * rate), 0);
    EXPECT_EQ(video.seekTo(px.data, 160, 120, &t, -1), 0);
    EXPECT_EQ(server.stalled.load(), 1);
    video.InterruptPictures(false);
    server.stall.store(false);
    server.release.store(true);
    // The file was neither closed nor left at its end: jumps find their pictures.
    ASSERT_EQ(video.seekTo(px.data, 160, 120, &t, 15 * rate), 1);
    EXPECT_NEAR(t, 15.0, 0.05);
    ASSERT_EQ(video.seekTo(px.data, 160, 120, &t, 2 * rate), 1);
    EXPECT_NEAR(t, 2.0, 0.05);
    ASSERT_EQ(video.seekTo(px.data, 160, 120, &t, -1), 1);
    EXPECT_NEAR(t, 2.04, 0.05);
    video.Close();
}
