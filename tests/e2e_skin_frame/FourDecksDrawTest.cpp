// The default skin at 1920 x 1080 through the program's real start-up, render loop and
// tick, on a private X server and a JACK server of the test's own: four decks playing
// (moving waveforms, meters, time displays) cost a handful of draw calls a skin pass;
// once they are paused and the skin is still, a pass shows the kept picture with at
// most two draws, uploads nothing and draws nothing anew. A paused deck's play light
// blinks: the pass that draws such a change is told apart. Draws, uploads and pixels
// drawn anew per pass, and the process's CPU share while playing, are printed.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "main_dj/MvSolvaneApp.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"
#include "support/TestXServer.h"

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvString.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/handlers/MvDeckHandlers.h"

#include <GL/glew.h>

#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvVideoPreviewFrame.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

void writeTone(const std::string& path, int seconds, double hz) {
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n)
        samples[2 * n] = samples[2 * n + 1] =
            int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0) *
                               (0.5 + 0.5 * std::sin(2 * M_PI * 2.0 * double(n) / 44100.0))));
    decktest::writeWav(path, samples);
}

long long processTicks() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index == 14 || index == 15) ticks += std::stoll(field);
    return ticks;
}

struct PassWork {
    int64_t draws = 0, uploadBytes = 0, pixels = 0, overlaid = 0;
};

// The skin surface's next pass (false when none came); *number: the passes counted with
// it (the one whose work was read; a later one than the next when this thread came late).
bool nextSkinPass(AppHarness& app, MvGLSurface& skin, PassWork* work, int64_t* number = nullptr) {
    const int64_t seen = skin.passes.load();
    if (!app.pumpUntil([&] { return skin.passes.load() != seen; }, 60s)) return false;
    for (;;) {
        const int64_t before = skin.passes.load();
        work->draws = skin.lastPassDraws.load();
        work->uploadBytes = skin.lastPassUploadBytes.load();
        work->pixels = skin.lastPassPixelsRedrawn.load();
        work->overlaid = skin.lastPassPixelsOverlaid.load();
        if (skin.passes.load() == before) {
            if (number) *number = before;
            return true;
        }
    }
}

// The skin passes that draw a change the notification refresh mirrored into the skin
// (the blinking play light of a paused deck): the refresh runs in the render thread's
// tick, before the pass that draws it, so a change seen when N passes were counted is
// drawn by pass N + 1.
class NotifiedPasses : public MvNotificationReceiver {
public:
    explicit NotifiedPasses(MvGLSurface& skin) : skin_(skin) {
        for (auto& m : marks_) m.store(-1);
        addNotificationReceiver(this, 99, false);
    }
    ~NotifiedPasses() override { removeNotificationReceiver(this); }
    void notificationReceived(const char*, int, int, double, const char*) override {
        const int64_t counted = skin_.passes.load();
        marks_[size_t(counted) % marks_.size()].store(counted);
        changes_.fetch_add(1);
    }
    bool drawsAChange(int64_t pass) const { return marks_[size_t(pass - 1) % marks_.size()].load() == pass - 1; }
    int64_t changes() const { return changes_.load(); }

private:
    MvGLSurface& skin_;
    std::array<std::atomic<int64_t>, 4096> marks_;
    std::atomic<int64_t> changes_{0};
};

struct StillWatch {
    int stillRun = 0;
    int64_t blinkPasses = 0, blinkDrawsMost = 0, blinkPixelsMost = 0, changes = 0;
    PassWork last;
};

// Pauses the four decks and waits for ten passes in a row that keep their picture, the
// passes that draw a blink left out (they neither count nor end the run), so that the
// watch does not depend on how many passes a machine fits between two blinks; the skin's
// clock, which changes once a minute, may end one run.
void pauseAndWatch(AppHarness& app, MvGLSurface& skin, StillWatch* watch) {
    NotifiedPasses notified(skin);
    for (int d = 0; d < 4; ++d) g_decks[d]->PlayPause(0);
    // The analyses may still run on a slow machine (or under a sanitizer); the watch
    // ends well inside the test's own time-out.
    const auto deadline = std::chrono::steady_clock::now() + 480s;
    int64_t number = 0;
    PassWork& work = watch->last;
    while (watch->stillRun < 10 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(nextSkinPass(app, skin, &work, &number));
        if (notified.drawsAChange(number)) {
            ++watch->blinkPasses;
            watch->blinkDrawsMost = std::max(watch->blinkDrawsMost, work.draws);
            watch->blinkPixelsMost = std::max(watch->blinkPixelsMost, work.pixels);
            continue;
        }
        watch->stillRun = work.draws <= 2 && work.uploadBytes == 0 && work.pixels == 0 ? watch->stillRun + 1 : 0;
    }
    watch->changes = notified.changes();
}

}  // namespace

TEST(FourDecks, PlayingDecksCostAFewDrawsAPassAndStillOnesNone) {
    chooseSoftwareRasterThreads();  // as the program prepares its process
    // The toolkit keeps its connection until the test program ends: so does the screen.
    static std::unique_ptr<TestXServer> screen = std::make_unique<TestXServer>(1920, 1080);
    ASSERT_TRUE(screen->ok()) << "Xvfb could not be started";
    ASSERT_FALSE(AppHarness::startedInThisProcess());
    ScopedEnv display("DISPLAY", screen->display().c_str());
    JackTestLock jackLock;
    HiddenAlsa alsa;
    JackTestServer jack(44100, 1024);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";
    std::vector<std::string> tracks;
    AppHarness app([&tracks](const std::string& home) {
        std::filesystem::create_directories(home + "/Music");
        for (int d = 0; d < 4; ++d) {
            tracks.push_back(home + "/Music/tone" + std::to_string(d) + ".wav");
            writeTone(tracks.back(), 90, 220.0 * (d + 1));
        }
    });
    ASSERT_TRUE(app.ok()) << app.reason();
    MvVideoPreviewFrame* frame = g_videoPreviewFrame.load();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->previewControl, nullptr);
    MvGLSurface& skin = frame->previewControl->surface();
    PassWork work;
    ASSERT_TRUE(nextSkinPass(app, skin, &work)) << "no skin pass";
    int width = 0, height = 0;
    skin.currentSize(&width, &height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    for (int d = 0; d < 4; ++d) {
        ASSERT_NE(g_decks[d], nullptr) << d;
        g_playAfterLoad[d] = 1;
        ASSERT_TRUE(loadTrackIntoDeck(MvString(tracks[size_t(d)].c_str()), nullptr, d)) << d;
    }
    ASSERT_TRUE(app.pumpUntil(
        [] {
            for (int d = 0; d < 4; ++d)
                if (!g_decks[d]->IsPlaying() || g_decks[d]->GetPlayPosition() < 44100) return false;
            return true;
        },
        180s))
        << "the four decks did not play";
    // The analysis of a loaded track (tempo, gain, waveform) runs once, beside the first
    // seconds of play; what is measured is the cost of playing, after it. Four of them
    // share what a loaded machine gives them (minutes under a sanitizer on two cores).
    ASSERT_TRUE(app.pumpUntil(
        [] {
            for (int d = 0; d < 4; ++d)
                if (!g_decks[d]->analysisDone.load()) return false;
            return true;
        },
        480s))
        << "the four tracks were not analysed";

    // Playing: every pass changes waveforms, meters and times.
    const int passes = 60;
    int64_t most = 0, draws = 0, uploads = 0, pixels = 0, overlaid = 0;
    const long long ticksBefore = processTicks();
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < passes; ++p) {
        ASSERT_TRUE(nextSkinPass(app, skin, &work)) << p;
        most = std::max(most, work.draws);
        draws += work.draws;
        uploads += work.uploadBytes;
        pixels += work.pixels;
        overlaid += work.overlaid;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(processTicks() - ticksBefore) / double(sysconf(_SC_CLK_TCK)) / seconds;
    std::printf("four decks playing: %.1f draw calls a pass (at most %lld), %.0f kB uploaded, %.1f %% of the "
                "picture drawn anew and %.1f %% drawn over it by moving draws a pass; %.1f skin passes a second; "
                "process CPU %.1f %% of one core (%.1f ms a pass)\n",
                double(draws) / passes, static_cast<long long>(most), double(uploads) / passes / 1024,
                100.0 * double(pixels) / passes / (1920.0 * 1080.0),
                100.0 * double(overlaid) / passes / (1920.0 * 1080.0), passes / seconds, cpu * 100,
                cpu * 1000.0 * seconds / passes);
    // A pass carries what changed since the last one: when the machine gives the loop
    // fewer passes, one pass gathers more changed nodes, but their rectangles are merged
    // before their draws pass a few dozen: every pass stays within 40 draws.
    EXPECT_LE(double(draws) / passes, 40.0);
    EXPECT_LE(most, 40);
    EXPECT_GT(pixels, 0);
    EXPECT_GT(uploads, 0);

    // Paused: once the meters have fallen and the analyses have marked their beats, only
    // the paused decks' play lights change (they blink, a change every few hundred ms);
    // every other pass keeps its picture.
    StillWatch watch;
    pauseAndWatch(app, skin, &watch);
    if (HasFatalFailure()) return;
    std::printf("four decks paused: %lld passes drew a blinking light (at most %lld draws, %.1f %% of the picture "
                "drawn anew), %lld changes notified\n",
                static_cast<long long>(watch.blinkPasses), static_cast<long long>(watch.blinkDrawsMost),
                100.0 * double(watch.blinkPixelsMost) / (1920.0 * 1080.0), static_cast<long long>(watch.changes));
    EXPECT_EQ(watch.stillRun, 10) << "last pass: " << watch.last.draws << " draws, " << watch.last.uploadBytes
                                  << " bytes uploaded, " << watch.last.pixels << " pixels drawn anew";
    app.shutDown();
}
