// Recording the video mix with the master sound in the program: a lavfi test picture
// with a 1 kHz tone plays on deck A; the video recorder, configured as the recording
// menu's 1280 x 720 entry, records five seconds. ffprobe and ffmpeg read the file back:
// its streams, the pictures' length against the recorder's own account, the sound's
// length (what the device played meanwhile: five seconds when it keeps time), the tone
// that came through the master tap, and the pictures against the moments of the sound
// their times name.
#include "VideoE2E.h"

#include "opengl_directx/MvVideoMix.h"
#include "opengl_directx/MvVideoRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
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
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=60:size=320x240:rate=30 "
                            "-f lavfi -i sine=frequency=1000:duration=60:sample_rate=44100 "
                            "-c:v mpeg4 -g 30 -q:v 2 -pix_fmt yuv420p -c:a aac -ac 2 -shortest " + shellQuote(clip),
                            clip));
    // The whole clip's sound decoded before it plays (a starved decoder would leave the
    // deck silent for a while): the master plays the tone for as long as the deck plays.
    CSoundSource* deck = g_decks[0];
    ASSERT_TRUE(deck->LoadSong(MvString(clip.c_str()), false, nullptr));
    ASSERT_TRUE(e2e.app().pumpUntil([&] { return deck->GetLength() > 0 && deck->GetDecodedPercent() >= 100; }, 180s))
        << "deck A decoded " << deck->GetDecodedPercent() << " %";
    deck->PlayPause(1);
    MvVideoSourceRenderer* renderer = g_videoSourceRenderers[0].load();
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(e2e.app().pumpUntil(
        [&] { return deck->IsPlaying() && renderer->isRunning() && renderer->uploads.load() > 2; }, 180s))
        << "deck A does not play its video";
    // Deck A alone in the picture.
    SetVideoCrossfader(0.0);
    ASSERT_TRUE(e2e.app().pumpUntil([] { return g_decks[0]->GetPosition() > 2 * VideoE2E::kRate; }, 180s));

    // As the recording menu's 1280 x 720 entry configures it.
    ASSERT_TRUE(g_videoRecorder->configure(1280, 720, 30.0, 44100, 4000000, 192000, true));
    const std::string file = e2e.app().home() + "/mix.mpg";
    // The pictures are stamped by the sound's clock, the sound is what the device played
    // (a JACK dummy on a busy machine plays slower than the machine's clock): a picture
    // of time t shows the clip where the deck was after t seconds of the recording's sound.
    const auto position = [] { return g_decks[0]->GetPosition() / double(VideoE2E::kRate); };
    const int64_t capturedBefore = videoMixCounters().framesCaptured;
    LogCapture log;
    const auto t0 = std::chrono::steady_clock::now();
    // The deck's position on both sides of the start and of the stop: the recording's
    // sound lies between what the deck played from the start's end to the stop's
    // beginning and from the start's beginning to the stop's end, however long the calls
    // took on a busy machine.
    const double startBefore = position();
    ASSERT_TRUE(g_videoRecorder->start(MvString(file.c_str())));
    const double startAfter = position();
    // Five seconds of the clock, and longer while the device has played less than four
    // (enough sound for the tone below).
    e2e.app().pumpUntil(
        [&] {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return t >= 5.0 && position() - startAfter > 4.0;
        },
        180s);
    const double stopBefore = position();
    g_videoRecorder->stop();
    const double stopAfter = position();
    const double played = stopBefore - startAfter;       // at least this much sound recorded
    const double playedAtMost = stopAfter - startBefore;  // and at most this much
    ASSERT_FALSE(g_videoRecorder->isRecording());
    // The recorder's finisher writes what is still queued and completes the file.
    ASSERT_TRUE(e2e.app().pumpUntil([] { return !g_videoRecorder->isFinishing(); }, 180s));

    // The recorder's account. Its muxer runs at the lowest priority: on a busy machine it
    // falls behind, the queue refuses pictures, and a picture late by more than ten
    // frames is written ten times only, so the file may hold less than the clock's five
    // seconds. What the video pass handed over must all have been taken, though, and
    // every frame the muxer encoded must be in the file.
    const int64_t queued = g_videoRecorder->getFramesQueued();
    const int64_t written = g_videoRecorder->getFramesWritten();
    const int64_t behind = g_videoRecorder->getFramesBehind();
    const double lastSeconds = g_videoRecorder->getLastFrameSeconds();
    EXPECT_TRUE(e2e.app().pumpUntil([&] { return videoMixCounters().framesCaptured - capturedBefore == queued; }))
        << "the video pass handed over " << videoMixCounters().framesCaptured - capturedBefore
        << " pictures, the recorder queued " << queued;
    EXPECT_GT(queued, 0);
    EXPECT_EQ(g_videoRecorder->getFramesTaken(), queued);
    EXPECT_GT(lastSeconds, 0.0);
    // The sound's clock: no later than what the deck played by the stop, give or take a
    // block and a frame.
    EXPECT_LE(lastSeconds, playedAtMost + 0.1);
    // Each picture is written within about a frame of its time (one copy when on time,
    // copies up to its time when late, none when early): the file reaches the last
    // picture's time, short only by the copies the cap left out. The last picture stays
    // on until the sound ends, which on a slow machine may be well after it. No picture
    // is placed further past the sound recorded than the recorder's clock lead (a sound
    // thread held up on a slow machine does not carry the pictures on; the server's
    // periods of VideoE2E::kBlock frames are well within it): the file never runs longer
    // than the sound recorded by more than that and a frame.
    const double soundRecorded =
        double(g_videoRecorder->getAudioFramesTaken() + g_videoRecorder->getSilenceFramesWritten()) / 44100.0;
    EXPECT_GE(double(written + behind), 30.0 * lastSeconds - 1.0 - 1e-3) << written << " + " << behind;
    EXPECT_LE(double(written + behind), 30.0 * (soundRecorded + MvVideoRecorder::kMaxClockLeadSeconds) + 2.1 + 1e-3)
        << written << " + " << behind << ", last picture at " << lastSeconds << " s, " << soundRecorded
        << " s of sound recorded";
    // Long enough for the pictures checked below.
    ASSERT_GT(written, 2);
    const std::vector<std::string> lines = log.lines();
    const auto duping = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("MUX: DUPING", 0) == 0; });
    std::printf("recording: %lld pictures queued, %lld refused on a full queue, %lld frames written, "
                "%lld behind, last picture at %.3f s of %.3f-%.3f s of sound, %ld duplicating lines\n",
                (long long)queued, (long long)g_videoRecorder->getDroppedFrames(), (long long)written,
                (long long)behind, lastSeconds, played, playedAtMost, long(duping));

    // The container and the streams.
    EXPECT_EQ(runCommand("{ ffmpeg -v error -i " + shellQuote(file) + " -f null - ; } 2>&1").output, "");
    EXPECT_EQ(probeField(file, "", "format=format_name", "format_name"), "mpeg");
    EXPECT_EQ(probeField(file, "v:0", "stream=codec_name", "codec_name"), "mpeg1video");
    EXPECT_EQ(probeField(file, "v:0", "stream=width", "width"), "1280");
    EXPECT_EQ(probeField(file, "v:0", "stream=height", "height"), "720");
    EXPECT_EQ(probeField(file, "v:0", "stream=r_frame_rate", "r_frame_rate"), "30/1");
    const int videoFrames = std::atoi(probeField(file, "v:0", "stream=nb_read_frames -count_frames", "nb_read_frames").c_str());
    EXPECT_EQ(videoFrames, written);
    EXPECT_EQ(probeField(file, "a:0", "stream=codec_name", "codec_name"), "mp2");
    EXPECT_EQ(probeField(file, "a:0", "stream=sample_rate", "sample_rate"), "44100");
    EXPECT_EQ(probeField(file, "a:0", "stream=channels", "channels"), "2");
    EXPECT_EQ(probeField(file, "a:0", "stream=bit_rate", "bit_rate"), "192000");
    const int audioFrames = std::atoi(probeField(file, "a:0", "stream=nb_read_frames -count_frames", "nb_read_frames").c_str());
    // All the master sound of the recording's time (5 s when the device keeps time),
    // whatever the pictures did: a block the full ring turned away is silence of its
    // length.
    EXPECT_GE(audioFrames * 1152 / 44100.0, played - 0.1);
    EXPECT_LE(audioFrames * 1152 / 44100.0, playedAtMost + 0.1);
    EXPECT_GT(played, 4.0);

    // The sound that came through the master tap: the deck's 1 kHz tone wherever the
    // recorder kept the sound. A muxer that falls more than a second behind loses the
    // blocks the full ring turns away and writes silence of their length instead: the
    // file holds the sound it took and that silence, nothing else.
    const std::string pcm =
        runCommand("ffmpeg -v error -i " + shellQuote(file) + " -map 0:a -ac 1 -f s16le -acodec pcm_s16le -").output;
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    const int64_t taken = g_videoRecorder->getAudioFramesTaken();
    const int64_t silence = g_videoRecorder->getSilenceFramesWritten();
    EXPECT_GE(double(taken + silence) / 44100.0, played - 0.1) << taken << " taken, " << silence << " silence";
    EXPECT_LE(double(taken + silence) / 44100.0, playedAtMost + 0.1) << taken << " taken, " << silence << " silence";
    // Windows of 50 ms: sounding or silent, and the longest sounding run.
    constexpr size_t kWindow = 2205;
    size_t sounding = 0, silent = 0, runs = 0, run = 0, longest = 0, longestEnd = 0;
    for (size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        double energy = 0;
        for (size_t i = at; i < at + kWindow; ++i) energy += double(samples[i]) * samples[i];
        if (std::sqrt(energy / kWindow) > 30.0) {
            ++sounding;
            if (run++ == 0) ++runs;
            if (run > longest) longest = run, longestEnd = at + kWindow;
        } else {
            ++silent;
            run = 0;
        }
    }
    // Each change between sound and silence may put one window on the wrong side.
    const double slack = 0.05 * double(2 * runs + 2);
    EXPECT_NEAR(double(sounding) * 0.05, double(taken) / 44100.0, slack);
    EXPECT_NEAR(double(silent) * 0.05, double(silence) / 44100.0, slack);
    // The first second always fits into the ring: one sounding run of at least that.
    ASSERT_GE(longest * kWindow, size_t(44100 * 9 / 10)) << "the longest sounding run is " << longest * 0.05 << " s";
    // Its middle, at most two seconds of it, without its edges.
    const size_t runStart = longestEnd - longest * kWindow + kWindow;
    const size_t runEnd = longestEnd - kWindow;
    const size_t middleLength = std::min(runEnd - runStart, size_t(2 * 44100));
    const size_t middleStart = runStart + (runEnd - runStart - middleLength) / 2;
    std::vector<int16_t> middle(samples.begin() + long(middleStart), samples.begin() + long(middleStart + middleLength));
    const double tone = powerAt(middle, 1000.0);
    EXPECT_GT(tone, 0.0);
    for (double other : {440.0, 700.0, 900.0, 1100.0, 1400.0, 2000.0, 3000.0})
        EXPECT_GT(tone, 100.0 * powerAt(middle, other)) << other << " Hz";

    // Whether a picture came more than ten frames late: the render loop was starved, and so
    // may the deck's video decoder have been, whose pictures then trail its sound.
    const bool capped = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        int copies = 0;
        return std::sscanf(l.c_str(), "MUX: DUPING %d", &copies) == 1 && copies + 1 > 10;
    });
    // A picture of the file is the clip's picture of the moment of the sound its time
    // names (on a starved machine: of a moment at most a second before it, never after it).
    const auto checkPicture = [&](int64_t index, double clock, double trailAllowed) {
        SCOPED_TRACE("frame " + std::to_string(index) + " at " + std::to_string(clock) + " s");
        const auto recorded = grayPictures("ffmpeg -v error -i " + shellQuote(file) + " -map 0:v -vf \"select=eq(n\\," +
                                           std::to_string(index) + "),scale=64:48\" -frames:v 1 "
                                           "-f rawvideo -pix_fmt gray -");
        ASSERT_EQ(recorded.size(), 1u);
        // Where the deck was after that much of the recording's sound (the recording began
        // while the start was called).
        const double expected = startBefore + clock;
        const double expectedLatest = startAfter + clock;
        const double from = std::max(0.0, expected - 1.0);
        char seek[32];
        std::snprintf(seek, sizeof(seek), "%.3f", from);
        const size_t frames = 60 + size_t(std::ceil((startAfter - startBefore) * 30.0));
        const auto source = grayPictures("ffmpeg -v error -ss " + std::string(seek) + " -i " + shellQuote(clip) +
                                         " -frames:v " + std::to_string(frames) +
                                         " -vf scale=64:48 -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(source.size(), frames);
        size_t best = 0;
        for (size_t i = 1; i < source.size(); ++i)
            if (meanDifference(recorded[0], source[i]) < meanDifference(recorded[0], source[best])) best = i;
        const double bestTime = from + double(best) / 30.0;
        EXPECT_LE(bestTime, expectedLatest + 0.15) << "the recording shows the clip at " << bestTime << " s";
        EXPECT_GE(bestTime, expected - trailAllowed) << "the recording shows the clip at " << bestTime << " s";
        EXPECT_LT(meanDifference(recorded[0], source[best]), 12.0);
    };
    // The last frame holds the last picture.
    checkPicture(written - 1, lastSeconds, capped ? 1.0 : 0.15);
    // While no picture came more than ten frames late, frame n is the picture of n / 30 s.
    if (!capped && written > 60) checkPicture(60, 2.0, 0.15);
}
