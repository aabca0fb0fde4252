// Tempo and mixer handlers through the program's real start-up on a JACK server of the
// test's own (dummy back end, ALSA hidden, so the JACK device is device 0 and start-up
// opens it from the preferences). Tracks are loaded and played through the handlers;
// the program's master output is read by a JACK client of the test.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "main_dj/MasterTap.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"

#include "analysis/TempoTestAudio.h"
#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "gui/MvPreferences.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kRate = 44100;

bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

std::string writeTone(const std::string& path, double hz, int seconds) {
    std::vector<int16_t> samples(size_t(seconds) * kRate * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n)
        samples[2 * n] = samples[2 * n + 1] = int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / kRate)));
    decktest::writeWav(path, samples);
    return path;
}

// A drum-and-bass loop at the tempo, as the analysis tests make them.
std::string writeBeat(const std::string& path, double bpm, int seconds, unsigned seed) {
    decktest::writeWav(path, tempotest::makeTrack(tempotest::Pattern::Full, bpm, seconds, seed));
    return path;
}

// Loads through the deck handlers' load path and waits for the decoded track.
bool loadDeck(AppHarness& app, const std::string& path, int deck) {
    loadTrackIntoDeck(MvString(path.c_str()), nullptr, deck);
    return app.pumpUntil([&] { return g_decks[deck] && g_decks[deck]->GetLength() > kRate; }, 120s);
}

double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-12)); }

struct Start {
    JackTestLock jackLock;
    TempDir alsa;
    std::unique_ptr<ScopedEnv> hideAlsa;
    std::unique_ptr<JackTestServer> jack;
    Start() {
        writeFileBytes(alsa.file("empty.conf"), "\n");
        hideAlsa = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", alsa.file("empty.conf").c_str());
        // The dummy back end with 4 playback and 2 capture ports.
        jack = std::make_unique<JackTestServer>(kRate, 1024, 4, 2);
    }
};

TEST(Mixer, TracksLoadAndPlayThroughTheHandlersAndTheMixerControlsShapeTheMaster) {
    Start start;
    ASSERT_TRUE(start.jack->ready()) << "jackd could not be started";
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_NE(g_audioRouter, nullptr);
    ASSERT_TRUE(g_audioRouter->HasMainDevice());
    MasterTap tap(start.jack->name());
    ASSERT_TRUE(tap.connected());

    const std::string a = writeTone(app.home() + "/low 60.wav", 60.0, 60);
    const std::string b = writeTone(app.home() + "/high 1000.wav", 1000.0, 60);
    ASSERT_TRUE(loadDeck(app, a, 0));
    ASSERT_TRUE(loadDeck(app, b, 1));
    // The analysis of the loaded tracks ends (it may set the decks' gain) before they
    // play: on a busy machine it may take longer than the tracks last.
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->GetBPM() > 0 && g_decks[1]->GetBPM() > 0; }, 240s));
    ASSERT_TRUE(call("deckPlayPause", {0}));
    ASSERT_TRUE(call("deckPlayPause", {1}));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->IsPlaying() && g_decks[1]->IsPlaying(); }));
    const double started = g_decks[0]->position.load();
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[0]->position.load() > started + kRate / 2; }));

    // The crossfader through its node: A alone, both at the curve's middle, B alone.
    // Gains of the whole channel path of each deck (trim, fader, crossfader).
    auto pathGain = [](int d) {
        return double(g_mixer->GetChannelCrossfaderGain(d)) * g_mixer->GetChannelFaderGain(d) *
               std::pow(10.0, g_mixer->GetChannelGainDb(d) / 20.0);
    };
    struct Level {
        double a, b, gainA, gainB;
    };
    auto levelsAt = [&](int crossfader) {
        EXPECT_TRUE(call("setCrossfader", {crossfader}));
        tap.record(app, 300);  // the change reaches the output
        const long from = tap.record(app, 1000);
        const long n = kRate;
        return Level{tap.steadyTone(from, n, 60.0), tap.steadyTone(from, n, 1000.0), pathGain(0), pathGain(1)};
    };
    const Level left = levelsAt(0), middle = levelsAt(64), right = levelsAt(127);
    ASSERT_GT(left.a, 0.02);
    ASSERT_GT(right.b, 0.02);
    EXPECT_LT(dB(left.b / left.a), -40.0);
    EXPECT_LT(dB(right.a / right.b), -40.0);
    // In the middle both sound, each at the mixer's curve gain relative to its own side.
    EXPECT_NEAR(dB(middle.a / left.a), dB(middle.gainA / left.gainA), 1.0)
        << left.a << " " << middle.a << " " << right.a << " / " << left.gainA << " " << middle.gainA;
    EXPECT_NEAR(dB(middle.b / right.b), dB(middle.gainB / right.gainB), 1.0);
    EXPECT_GT(middle.a, 0.01);
    EXPECT_GT(middle.b, 0.01);

    // The low kill of deck A takes the 60-Hz tone out.
    const Level before = levelsAt(0);
    ASSERT_TRUE(call("deckEqLowKill", {0}));
    tap.record(app, 300);
    const long killedFrom = tap.record(app, 1000);
    EXPECT_LT(dB(tap.steadyTone(killedFrom, kRate, 60.0) / before.a), -40.0);
    ASSERT_TRUE(call("deckEqLowKill", {0}));

    // The pitch slider through its node reaches the player; its range follows "PitchRange".
    MvDrawNode* pitch = getControlNode(nid_deck_pitch, 0);
    ASSERT_TRUE(controlSliderSetValue(pitch, -150, true));
    EXPECT_EQ(g_decks[0]->GetPitch(), 150);
    g_preferences.load()->setInt("PitchRange", 1);
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(pitch);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->getMinValue(), -400);
    EXPECT_EQ(slider->getMaxValue(), 400);
    g_preferences.load()->setInt("PitchRange", 6);
    EXPECT_EQ(slider->getMaxValue(), 5000);
    EXPECT_EQ(g_decks[0]->GetPitch(), 150);

    // The cut-off knobs take the range of "CutoffFilter" and go back to neutral.
    auto* cutoff = dynamic_cast<MvNodeSliderKnob*>(getControlNode(nid_deck_cutoff_filter, 2));
    ASSERT_NE(cutoff, nullptr);
    cutoff->setValue(-40, true);
    g_preferences.load()->setInt("CutoffFilter", 3);
    EXPECT_EQ(cutoff->getMinValue(), 0);
    EXPECT_EQ(cutoff->getMaxValue(), 63);
    EXPECT_EQ(cutoff->getValue(), 0);
    EXPECT_NEAR(g_deckChannels[2]->GetEffectDryWet(19), 64.0 / 127.0, 2e-3);
    g_preferences.load()->setInt("CutoffFilter", 1);
    EXPECT_EQ(cutoff->getMinValue(), -64);
    EXPECT_EQ(cutoff->getMaxValue(), 0);

    // Master volume 0 silences the output.
    ASSERT_TRUE(call("setMasterVolume", {0}));
    tap.record(app, 300);
    const long silentFrom = tap.record(app, 500);
    EXPECT_LT(tap.peak(silentFrom, kRate / 2), 1e-4);
    app.shutDown();
}

TEST(Tempo, SyncMakesDeckBFollowDeckA) {
    Start start;
    ASSERT_TRUE(start.jack->ready()) << "jackd could not be started";
    AppHarness app;
    ASSERT_TRUE(app.ok()) << app.reason();
    ASSERT_TRUE(g_audioRouter && g_audioRouter->HasMainDevice());

    const std::string a = writeBeat(app.home() + "/beat 120.wav", 120.0, 60, 1);
    const std::string b = writeBeat(app.home() + "/beat 126.wav", 126.0, 60, 2);
    ASSERT_TRUE(loadDeck(app, a, 0));
    ASSERT_TRUE(loadDeck(app, b, 1));
    // The analysis finds both tempos.
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->GetBPM() > 0 && g_decks[1]->GetBPM() > 0; }, 240s));
    EXPECT_NEAR(g_decks[0]->GetBPM(), 120.0, 0.5);
    EXPECT_NEAR(g_decks[1]->GetBPM(), 126.0, 0.5);

    ASSERT_TRUE(call("setCrossfader", {64}));
    ASSERT_TRUE(call("deckPlayPause", {0}));
    ASSERT_TRUE(call("deckPlayPause", {1}));
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[0]->IsPlaying() && g_decks[1]->IsPlaying(); }));
    ASSERT_TRUE(call("deckSync", {1}));

    auto tempo = [](int d) { return g_decks[d]->GetBPM() * (1.0 + g_decks[d]->GetPitch() / 10000.0); };
    EXPECT_NEAR(tempo(1), tempo(0), 0.05);
    EXPECT_NE(g_decks[1]->GetPitch(), 0);
    int value = 0;
    ASSERT_TRUE(controlSliderValue(getControlNode(nid_deck_pitch, 1), &value));
    EXPECT_EQ(value, -g_decks[1]->GetPitch());
    EXPECT_EQ(g_decks[0]->GetPitch(), 0);  // the master keeps its tempo

    app.pumpFor(5s);
    ASSERT_TRUE(g_decks[0]->IsPlaying() && g_decks[1]->IsPlaying());
    float fa = 0, fb = 0;
    int lengthA = 0;
    g_decks[0]->GetBeatPhase(nullptr, &lengthA, &fa, nullptr);
    g_decks[1]->GetBeatPhase(nullptr, nullptr, &fb, nullptr);
    double d = double(fa) - double(fb);
    if (d > 0.5) d -= 1.0;
    if (d < -0.5) d += 1.0;
    const double ms = std::fabs(d) * lengthA * 1000.0 / kRate / (1.0 + g_decks[0]->GetPitch() / 10000.0);
    EXPECT_LT(ms, 10.0) << "beat fractions " << fa << " / " << fb;
    app.shutDown();
}

}  // namespace
