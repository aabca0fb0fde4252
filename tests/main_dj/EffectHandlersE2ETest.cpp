// The deck effect handlers through the program's real start-up (one start per test
// process; CTest runs each test in a process of its own): the start state of the effect
// units and effects, and the echo of deck A heard on the program's output on a JACK
// server of the test's own. Suite name = the CTest name prefix of these tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvDeckEffectTable.h"
#include "audio/MvSamplerPlayer.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "soundio/MvAudioDevice.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr int kEcho = 9;
constexpr int kToneFrames = 44100;  // one second of tone, then silence

MvDrawNode* appNode(int nodeId, int deck) { return getMainFrame()->getSkinManager()->getNode(nodeId, deck); }
std::string nodeText(int nodeId, int deck) {
    auto* text = dynamic_cast<MvNodeText*>(appNode(nodeId, deck));
    return text ? text->getText().toStdString() : "?";
}
bool lit(int nodeId, int deck) {
    bool on = false;
    controlButtonSwitchOn(appNode(nodeId, deck), &on);
    return on;
}
int notified(const char* name, int deck) {
    const int index = findNotification(name, deck);
    return index < 0 ? -99 : getNotificationTable()[index].intValue.load();
}

// The last value of "fxEcho" of deck A the scripts were sent.
struct EchoReceiver : MvNotificationReceiver {
    std::atomic<int> last{-1};
    void notificationReceived(const char* name, int deck, int intValue, double, const char*) override {
        if (deck == 0 && std::strcmp(name, "fxEcho") == 0) last.store(intValue);
    }
};

int findDevice(const char* part) {
    char name[256];
    for (int i = 0; i < getAudioDeviceCount(true, true); ++i)
        if (getAudioDeviceName(i, name) && std::string(name).find(part) != std::string::npos) return i;
    return -1;
}

// Seconds from the first to the last 10-ms window of the 16-bit stereo WAV whose level
// is above -60 dB full scale; -1 when none is.
double soundingSeconds(const std::string& wav) {
    const std::string bytes = readFileBytes(wav);
    if (bytes.size() <= 44) return -1;
    const size_t frames = (bytes.size() - 44) / 4;
    const size_t window = 441;
    const double threshold = 32768.0 * std::pow(10.0, -60.0 / 20.0);
    long first = -1, last = -1;
    for (size_t w = 0; (w + 1) * window <= frames; ++w) {
        double sum = 0;
        for (size_t i = w * window; i < (w + 1) * window; ++i) {
            int16_t s[2];
            std::memcpy(s, bytes.data() + 44 + 4 * i, 4);
            sum += 0.5 * (double(s[0]) * s[0] + double(s[1]) * s[1]);
        }
        if (std::sqrt(sum / double(window)) > threshold) {
            if (first < 0) first = long(w);
            last = long(w);
        }
    }
    return first < 0 ? -1 : double(last - first + 1) * 0.01;
}

}  // namespace

TEST(e2e_effect_handlers, StartUpShowsFlangerAndEchoWithEveryEffectOff) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(g_fxUnitRow[d][0].load(), 2);
        EXPECT_EQ(g_fxUnitRow[d][1].load(), 3);
        EXPECT_EQ(nodeText(nid_deck_fx1_label, d), "Flanger");
        EXPECT_EQ(nodeText(nid_deck_fx2_label, d), "Echo");
        auto* chooser = dynamic_cast<MvNodeDropDown*>(appNode(nid_deck_fx2_choose_fx, d));
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->getItemCount(), kDeckEffectRows);
        EXPECT_EQ(chooser->getCaption().toStdString(), "Echo");
        for (int id : {nid_deck_fx1_drywet_label, nid_deck_fx2_drywet_label}) EXPECT_EQ(nodeText(id, d), "dry-wet");
        for (int id : {nid_deck_fx1_param1_label, nid_deck_fx2_param1_label}) EXPECT_EQ(nodeText(id, d), "Speed");
        for (int id : {nid_deck_fx1_param2_label, nid_deck_fx2_param2_label}) EXPECT_EQ(nodeText(id, d), "Feed");
        EXPECT_FALSE(lit(nid_deck_fx1_toggle, d));
        EXPECT_FALSE(lit(nid_deck_fx2_toggle, d));
        for (int r = 0; r < kDeckEffectRows; ++r) {
            const MvDeckEffect* e = getDeckEffect(r);
            EXPECT_FALSE(lit(e->nodeIds[0], d)) << e->name;
            EXPECT_EQ(g_deckChannels[d]->GetEffectDryWet(e->effectIndex), 0.0f) << e->name;
            EXPECT_EQ(notified(e->notification, d), 0) << e->name;
        }
    }
    app.shutDown();
}

// A one-second tone on deck A through the program's router on the test's JACK server,
// the master recorded through a sampler slot (fed by the program's master tap): with
// the echo on the output keeps sounding after the tone, with it off it does not.
TEST(e2e_effect_handlers, TheEchoOfDeckAIsHeardAfterTheToneAndGoesWhenSwitchedOff) {
    JackTestLock lock;
    JackTestServer server(44100, 512);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    TempDir dir;
    const std::string track = dir.file("tone then silence.wav");
    const int frames = 4 * 44100;
    {
        std::vector<int16_t> samples(size_t(2 * frames), 0);
        for (int n = 0; n < kToneFrames; ++n)
            samples[size_t(2 * n)] = samples[size_t(2 * n + 1)] =
                int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * 440.0 * n / 44100.0)));
        ASSERT_TRUE(decktest::writeWav(track, samples));
    }
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    EchoReceiver receiver;
    addNotificationReceiver(&receiver, 15);
    const int jack = findDevice("JACK Audio Connection Kit");
    ASSERT_GE(jack, 0) << "the program did not list the JACK server";
    ASSERT_TRUE(g_decks[0]->LoadSong(MvString(track.c_str()), false, nullptr));
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->GetLength() == frames && g_decks[0]->GetDecodedPercent() >= 100; },
                              120s));
    g_audioRouter->OpenDevices(jack, -1, 512, asyncAudioMessageTarget(), 1);
    ASSERT_EQ(g_audioRouter->GetMainOutputChannels(), 2);
    for (int d = 0; d < 4; ++d) g_audioRouter->SetDeckOutput(d, 1);
    g_audioRouter->SetSamplerMicOutput(1);

    // One pass of the tone from the start, recorded; the span of sound in seconds.
    auto playOnce = [&](const char* name) -> double {
        const std::string wav = dir.file(name);
        // The jump is taken by the audio callback: the pass starts once the paused deck
        // stands at the beginning.
        g_decks[0]->SetPosition(0.0);
        if (!app.pumpUntil([&] { return g_decks[0]->pendingJump.load() < 0 && g_decks[0]->position.load() < 1.0; },
                           60s))
            return -4;
        if (!g_samplers[0]->SetRecording(1, MvString(wav.c_str()))) return -2;
        app.pumpFor(100ms);
        const double start = g_decks[0]->position.load();
        g_decks[0]->PlayPause(1);
        const bool played = app.pumpUntil([&] { return g_decks[0]->position.load() - start >= 2.6 * 44100; }, 120s);
        g_decks[0]->PlayPause(0);
        g_samplers[0]->SetRecording(0, MvString());
        return played ? soundingSeconds(wav) : -3;
    };

    // "deckFxEcho" switches deck A's echo on.
    const int deckA[] = {0};
    ASSERT_TRUE(callAction("deckFxEcho", deckA, 1));
    EXPECT_FLOAT_EQ(g_deckChannels[0]->GetEffectDryWet(kEcho), 1.0f);
    int dryWet = -1;
    controlSliderValue(appNode(nid_deck_fx_echo_drywet, 0), &dryWet);
    EXPECT_EQ(dryWet, 1000);
    EXPECT_EQ(nodeText(nid_deck_fx_echo_drywet_val, 0), "100%");
    EXPECT_TRUE(lit(nid_deck_fx2_toggle, 0)) << "unit 2 shows the echo";
    EXPECT_TRUE(app.pumpUntil([&] { return receiver.last.load() == 1; }, 60s)) << "fxEcho 1 was not published";
    const double withEcho = playOnce("with echo.wav");
    EXPECT_GE(withEcho, 1.0 + 0.2) << "no echo tail of 200 ms above -60 dB";

    // "deckFxEchoDW" 0 switches it off.
    const int off[] = {0, 0};
    ASSERT_TRUE(callAction("deckFxEchoDW", off, 2));
    EXPECT_EQ(g_deckChannels[0]->GetEffectDryWet(kEcho), 0.0f);
    EXPECT_FALSE(lit(nid_deck_fx_echo, 0));
    EXPECT_TRUE(app.pumpUntil([&] { return receiver.last.load() == 0; }, 60s)) << "fxEcho 0 was not published";
    app.pumpFor(300ms);  // whatever the echo still held dies away before the next pass
    const double dry = playOnce("dry.wav");
    EXPECT_GT(dry, 0.9) << "the tone itself was not heard";
    EXPECT_LT(dry, 1.0 + 0.1) << "the tail is still there";

    removeNotificationReceiver(&receiver);
    app.shutDown();
    EXPECT_TRUE(server.stop());
}
