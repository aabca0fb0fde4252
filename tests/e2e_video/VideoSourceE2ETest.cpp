// The video source renderers in the program's real start-up on a JACK server of the
// test's own (dummy back end, ALSA hidden), with "VideoEnabled" 1 in the preferences: a
// generated video loaded onto deck A and played is decoded and uploaded in step with the
// deck, and ejecting the deck stops its decoding. One start per process.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"

#include "audio/CSoundSource.h"
#include "gui/MvDialogs.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoSourceRenderer.h"
#include "soundio/MvAudioRouter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 1024;

bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST(Source, DeckAPlaysIntoItsTextureAndEjectStopsTheWorker) {
    JackTestLock jackLock;
    TempDir alsa;
    writeFileBytes(alsa.file("empty.conf"), "\n");
    ScopedEnv hideAlsa("ALSA_CONFIG_PATH", alsa.file("empty.conf").c_str());
    JackTestServer jack(kRate, kBlock, 4, 2);
    ASSERT_TRUE(jack.ready()) << "jackd could not be started";

    AppHarness app([](const std::string& home) {
        const std::string settings = home + "/Documents/Qova-RUX3/Settings";
        std::filesystem::create_directories(settings);
        writeFileBytes(settings + "/preferences.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n"
                       "\t<pref name=\"VideoEnabled\" value=\"1\" type=\"1\" />\n"
                       "</preferences>\n");
    });
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_NE(g_decks[0], nullptr);
    ASSERT_EQ(g_videoEnabled.load(), 1);
    MvVideoPreviewFrame* window = g_videoPreviewFrame.load();
    ASSERT_NE(window, nullptr) << "no video window";
    // Ejecting a playing deck asks first: yes.
    setDialogAnswerer([](const MvDialogRequest&) {
        MvDialogAnswer a;
        a.ok = true;
        return a;
    });

    // Eight seconds of the test picture at 25 pictures a second with a tone.
    const std::string video = app.home() + "/clip.mp4";
    ASSERT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=duration=8:size=320x240:rate=25 "
                            "-f lavfi -i sine=frequency=440:duration=8:sample_rate=44100 "
                            "-c:v mpeg4 -g 25 -q:v 4 -c:a aac -ac 2 -shortest " + shellQuote(video),
                            video));

    // The renderers are made by the video pass once the decks exist.
    ASSERT_TRUE(app.pumpUntil([] { return g_videoSourceRenderers[0].load() && g_videoSourceRenderers[1].load(); }))
        << "no video source renderers";
    MvVideoSourceRenderer* renderer = g_videoSourceRenderers[0].load();
    EXPECT_EQ(renderer->getDeck(), 0);

    ASSERT_TRUE(g_decks[0]->LoadSong(MvString(video.c_str()), true, nullptr));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->GetLength() > 7 * kRate && g_decks[0]->IsPlaying(); }))
        << "the video was not loaded and played";
    ASSERT_TRUE(app.pumpUntil([&] { return renderer->isRunning() && renderer->uploads.load() > 3; }))
        << "deck A's renderer does not upload";
    EXPECT_NE(renderer->getEffectTexture(), nullptr);
    // The picture shown follows the deck.
    ASSERT_TRUE(app.pumpUntil([&] {
        const double position = g_decks[0]->GetPosition() / double(kRate);
        return position > 1.0 && std::fabs(renderer->getLastShownTime() - position) <= 0.1;
    })) << "shown " << renderer->getLastShownTime() << " s at " << g_decks[0]->GetPosition() / double(kRate) << " s";
    EXPECT_EQ(countLines(app.log(), "InitVideoSourceRenderers opengl=1"), 1);
    EXPECT_FALSE(g_videoSourceRenderers[1].load()->isRunning()) << "deck B has no video";

    // Ejected: the decoder's stop request is served by the next passes, and the deck's
    // close did not have to give up waiting.
    const int64_t stopsBefore = renderer->stops.load();
    ASSERT_TRUE(call("deckUnload", {0}));
    // The render thread lets go of the worker first and counts the stop once its frames
    // are freed.
    ASSERT_TRUE(app.pumpUntil([&] { return !renderer->hasWorker() && renderer->stops.load() > stopsBefore; }))
        << "the worker still runs";
    EXPECT_EQ(renderer->stops.load(), stopsBefore + 1);
    EXPECT_FALSE(renderer->isRunning());
    app.pumpFor(200ms);
    EXPECT_EQ(countLines(app.log(), "the video renderer did not answer"), 0);
    app.shutDown();
}
