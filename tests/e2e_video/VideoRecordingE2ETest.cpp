// Recording the video mix with the master sound in the program: a lavfi test picture
// with a 1 kHz tone plays on deck A; the video recorder, configured as the recording
// menu's 1280 x 720 entry, records five seconds of its clock. ffprobe and ffmpeg read
// the file back: its streams, the pictures' length (the clock's five seconds), the
// sound's length (what the device played meanwhile: five seconds when it keeps time),
// the tone that came through the master tap, and the picture of the moment two seconds
// in.
#include "VideoE2E.h"

#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kSmallW = 64, kSmallH = 48;

std::string probeField(const std::string& path, const std::string& stream, const std::string& entries,
                       const std::string& key) {
    const std::string text = runCommand("ffprobe -v error " + (stream.empty() ? "" : "-select_streams " + stream) +
                                        " -show_entries " + entries + " -of default=noprint_wrappers=1 " +
                                        shellQuote(path))
                                 .output;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// The power of one frequency in the samples (Goertzel).
double powerAt(const std::vector<int16_t>& samples, double frequency) {
    const double w = 2.0 * M_PI * frequency / 44100.0, c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t x : samples) {
        const double s0 = double(x) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Gray pictures of kSmallW x kSmallH from ffmpeg's output.
std::vector<std::vector<uint8_t>> grayPictures(const std::string& commandLine) {
    const std::string raw = runCommand(commandLine).output;
    std::vector<std::vector<uint8_t>> pictures;
    const size_t size = size_t(kSmallW) * kSmallH;
    for (size_t at = 0; at + size <= raw.size(); at += size)
        pictures.emplace_back(raw.begin() + long(at), raw.begin() + long(at + size));
    return pictures;
}

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

}  // namespace

TEST(Recording, FiveSecondsOfTheMixAndTheMasterSoundIntoAnMpegFile) {
    VideoE2E e2e;
    if (e2e.secondStart()) GTEST_SKIP() << e2e.reason();
    ASSERT_TRUE(e2e.started()) << e2e.reason();
    ASSERT_NE(g_videoRecorder, nullptr);

    const std::string clip = e2e.app().home() + "/testsrc.mp4";
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=20:size=320x240:rate=30 "
                            "-f lavfi -i sine=frequency=1000:duration=20:sample_rate=44100 "
                            "-c:v mpeg4 -g 30 -q:v 2 -pix_fmt yuv420p -c:a aac -ac 2 -shortest " + shellQuote(clip),
                            clip));
    ASSERT_TRUE(e2e.loadAndPlay(0, clip)) << "deck A does not play its video";
    // Deck A alone in the picture.
    SetVideoCrossfader(0.0);
    ASSERT_TRUE(e2e.app().pumpUntil([] { return g_decks[0]->GetPosition() > 2 * VideoE2E::kRate; }));

    // As the recording menu's 1280 x 720 entry configures it.
    ASSERT_TRUE(g_videoRecorder->configure(1280, 720, 30.0, 44100, 4000000, 192000, true));
    const std::string file = e2e.app().home() + "/mix.mpg";
    // The deck's position against the recording's clock: the pictures are stamped by
    // the clock, the sound is what the device played (a JACK dummy on a busy machine
    // plays slower than the clock).
    std::vector<std::pair<double, double>> positions;
    const auto position = [] { return g_decks[0]->GetPosition() / double(VideoE2E::kRate); };
    const auto t0 = std::chrono::steady_clock::now();
    const double startPosition = position();
    ASSERT_TRUE(g_videoRecorder->start(MvString(file.c_str())));
    e2e.app().pumpUntil([&] {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        positions.emplace_back(t, position());
        return t >= 5.0;
    });
    const double played = position() - startPosition;
    g_videoRecorder->stop();
    ASSERT_FALSE(g_videoRecorder->isRecording());
    EXPECT_GT(videoMixCounters().framesCaptured, 0);

    // The container and the streams.
    EXPECT_EQ(runCommand("{ ffmpeg -v error -i " + shellQuote(file) + " -f null - ; } 2>&1").output, "");
    EXPECT_EQ(probeField(file, "", "format=format_name", "format_name"), "mpeg");
    EXPECT_EQ(probeField(file, "v:0", "stream=codec_name", "codec_name"), "mpeg1video");
    EXPECT_EQ(probeField(file, "v:0", "stream=width", "width"), "1280");
    EXPECT_EQ(probeField(file, "v:0", "stream=height", "height"), "720");
    EXPECT_EQ(probeField(file, "v:0", "stream=r_frame_rate", "r_frame_rate"), "30/1");
    const int videoFrames = std::atoi(probeField(file, "v:0", "stream=nb_read_frames -count_frames", "nb_read_frames").c_str());
    EXPECT_NEAR(videoFrames, 150, 6);
    EXPECT_EQ(probeField(file, "a:0", "stream=codec_name", "codec_name"), "mp2");
    EXPECT_EQ(probeField(file, "a:0", "stream=sample_rate", "sample_rate"), "44100");
    EXPECT_EQ(probeField(file, "a:0", "stream=channels", "channels"), "2");
    EXPECT_EQ(probeField(file, "a:0", "stream=bit_rate", "bit_rate"), "192000");
    const int audioFrames = std::atoi(probeField(file, "a:0", "stream=nb_read_frames -count_frames", "nb_read_frames").c_str());
    EXPECT_NEAR(videoFrames / 30.0, 5.0, 0.2);
    // All the master sound of the recording's time (5 s when the device keeps time).
    EXPECT_NEAR(audioFrames * 1152 / 44100.0, played, 0.1);
    EXPECT_GT(played, 4.0);

    // The sound that came through the master tap: the deck's 1 kHz tone.
    const std::string pcm =
        runCommand("ffmpeg -v error -i " + shellQuote(file) + " -map 0:a -ac 1 -f s16le -acodec pcm_s16le -").output;
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    ASSERT_GT(samples.size(), size_t(4 * 44100));
    std::vector<int16_t> middle(samples.begin() + 44100, samples.begin() + 3 * 44100);
    const double tone = powerAt(middle, 1000.0);
    for (double other : {440.0, 700.0, 900.0, 1100.0, 1400.0, 2000.0, 3000.0})
        EXPECT_GT(tone, 100.0 * powerAt(middle, other)) << other << " Hz";

    // The picture two seconds in is the clip's picture of that moment.
    const auto recorded = grayPictures("ffmpeg -v error -i " + shellQuote(file) +
                                       " -map 0:v -vf \"select=eq(n\\,60),scale=64:48\" -frames:v 1 "
                                       "-f rawvideo -pix_fmt gray -");
    ASSERT_EQ(recorded.size(), 1u);
    // Where the deck was when the recording's clock read 2 s.
    double expected = startPosition + 2.0;
    for (size_t i = 1; i < positions.size(); ++i)
        if (positions[i].first >= 2.0) {
            const auto& [ta, pa] = positions[i - 1];
            const auto& [tb, pb] = positions[i];
            expected = pa + (pb - pa) * (2.0 - ta) / std::max(tb - ta, 1e-9);
            break;
        }
    const double from = std::max(0.0, expected - 1.0);
    char seek[32];
    std::snprintf(seek, sizeof(seek), "%.3f", from);
    const auto source = grayPictures("ffmpeg -v error -ss " + std::string(seek) + " -i " + shellQuote(clip) +
                                     " -frames:v 60 -vf scale=64:48 -f rawvideo -pix_fmt gray -");
    ASSERT_EQ(source.size(), 60u);
    size_t best = 0;
    for (size_t i = 1; i < source.size(); ++i)
        if (meanDifference(recorded[0], source[i]) < meanDifference(recorded[0], source[best])) best = i;
    const double bestTime = from + double(best) / 30.0;
    EXPECT_NEAR(bestTime, expected, 0.15) << "the recording shows the clip at " << bestTime << " s";
    EXPECT_LT(meanDifference(recorded[0], source[best]), 12.0);
}
