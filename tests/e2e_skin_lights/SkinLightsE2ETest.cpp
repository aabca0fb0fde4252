// The default skin's lit buttons against the program's state, through the program's real
// start-up on a JACK server of the test's own, clicked as a user clicks them (mouse
// events of the main window). A button is lit when the picture it draws is one of the
// skin's lit pictures (the generated skin's sprite table tells which). One start per
// test process.
#include <gtest/gtest.h>

#include "main_dj/AppHarness.h"
#include "soundio/JackTestLock.h"
#include "soundio/JackTestServer.h"
#include "support/TestSupport.h"

#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvLanguage.h"
#include "common/MvString.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/MvValueQueries.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "tools/skingen/SkinLayout.h"

#include <wx/event.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

void writeTone(const std::string& path, double seconds, double hz) {
    std::vector<int16_t> samples(size_t(seconds * 44100) * 2);
    for (size_t n = 0; n < samples.size() / 2; ++n)
        samples[2 * n] = samples[2 * n + 1] = int16_t(std::lrint(8000.0 * std::sin(2 * M_PI * hz * double(n) / 44100.0)));
    decktest::writeWav(path, samples);
}

MvNodeButton* button(int nodeId, int deck) { return dynamic_cast<MvNodeButton*>(getControlNode(nodeId, deck)); }

// Whether the button draws one of the default skin's lit pictures.
bool lit(int nodeId, int deck) {
    MvNodeButton* b = button(nodeId, deck);
    if (!b) {
        ADD_FAILURE() << getNodeIdName(nodeId) << " is no button";
        return false;
    }
    const skingen::Layout& layout = skingen::defaultLayout();
    const skingen::Element* element = nullptr;
    for (const skingen::Element& e : layout.elements)
        if (e.action == getNodeIdName(nodeId) && e.deck == (isGlobalNodeId(nodeId) ? -1 : deck)) element = &e;
    if (!element || element->r.w <= 0) {
        ADD_FAILURE() << getNodeIdName(nodeId) << " deck " << deck << " is not in the default skin";
        return false;
    }
    const double scale = double(b->width) / element->r.w;  // the skin image's scale
    float x = 0, y = 0;
    b->shownSprite(&x, &y);
    const int sx = int(std::lround(x / scale)), sy = int(std::lround(y / scale));
    if (sx == element->r.x && sy == element->r.y) return false;  // the background's picture
    for (const skingen::Sprite& s : layout.sprites)
        if (s.r.x == sx && s.r.y == sy)
            return s.state == skingen::State::Sel || s.state == skingen::State::OverSel ||
                   s.state == skingen::State::DownSel;
    ADD_FAILURE() << getNodeIdName(nodeId) << " shows no sprite of the skin at " << sx << "," << sy;
    return false;
}

// A click of the left (or right) mouse button on the middle of a node, as the main
// window hands it to the skin.
void click(AppHarness& app, int nodeId, int deck, bool right = false) {
    MvMainFrame* frame = app.frame();
    MvDrawNode* node = getControlNode(nodeId, deck);
    ASSERT_TRUE(frame && node && frame->skinManager) << getNodeIdName(nodeId);
    ASSERT_TRUE(node->isVisible()) << getNodeIdName(nodeId) << " is not shown";
    const int x = int((node->posx + node->width / 2) / frame->skinManager->ratioX);
    const int y = int((node->posy + node->height / 2) / frame->skinManager->ratioY);
    const wxEventType types[2][2] = {{wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}, {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP}};
    for (wxEventType type : types[right ? 1 : 0]) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        event.m_rightDown = type == wxEVT_RIGHT_DOWN;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
    }
    // Apart enough that no second click counts as a double click.
    app.pumpFor(600ms);
}

// What a light showed while the toolkit ran for a time.
struct Seen {
    bool lit = false, dark = false;
};
Seen watch(AppHarness& app, int nodeId, int deck, std::chrono::milliseconds time) {
    Seen seen;
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        (lit(nodeId, deck) ? seen.lit : seen.dark) = true;
        app.pumpFor(20ms);
    }
    return seen;
}
// The light was on all the time, off all the time, or both (a blink).
::testing::AssertionResult steadyLit(Seen s) {
    if (s.lit && !s.dark) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (s.lit ? "blinks" : "is dark");
}
// The light follows the deck at the program's next refreshes, which a busy machine delays:
// watched a second at a time until it stays lit for one, within a generous deadline.
::testing::AssertionResult becomesSteadyLit(AppHarness& app, int nodeId, int deck) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ::testing::AssertionResult last = steadyLit(watch(app, nodeId, deck, std::chrono::seconds(1)));
    while (!last && std::chrono::steady_clock::now() < end)
        last = steadyLit(watch(app, nodeId, deck, std::chrono::seconds(1)));
    return last;
}
::testing::AssertionResult steadyDark(Seen s) {
    if (s.dark && !s.lit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (s.dark ? "blinks" : "is lit");
}
::testing::AssertionResult blinking(Seen s) {
    if (s.dark && s.lit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (s.lit ? "is lit all the time" : "is dark all the time");
}

const int kHotCues[12] = {nid_deck_cuepos_1, nid_deck_cuepos_2, nid_deck_cuepos_3, nid_deck_cuepos_4,
                          nid_deck_cuepos_5, nid_deck_cuepos_6, nid_deck_cuepos_7, nid_deck_cuepos_8,
                          nid_deck_cuepos_9, nid_deck_cuepos_10, nid_deck_cue_in, nid_deck_cue_out};

// The hot-cue buttons of a deck that are lit, as cue numbers (11 cue in, 12 cue out).
std::set<int> litHotCues(int deck) {
    std::set<int> on;
    for (int i = 0; i < 12; ++i)
        if (lit(kHotCues[i], deck)) on.insert(i + 1);
    return on;
}

std::string nodeText(int nodeId, int deck) {
    auto* text = dynamic_cast<MvNodeText*>(getControlNode(nodeId, deck));
    return text ? text->getText().toStdString() : std::string();
}

int notificationInt(const char* name, int deck) {
    const int index = findNotification(name, deck);
    return index < 0 ? -1 : getNotificationTable()[index].intValue.load();
}

const char kPreferences[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
    "<preferences version=\"100\">\n"
    "\t<pref name=\"AudioDevice\" value=\"JACK Audio Connection Kit\" type=\"3\" />\n";

// The program on a JACK server of the test's own, its ALSA devices hidden; short tones in
// the music folder, named by their length, and a library that lists them. `extra` adds
// preference lines.
struct Program {
    explicit Program(const std::string& extra = "", bool automixList = false)
        : app([this, extra, automixList](const std::string& home) {
              const std::string data = home + "/Documents/Qova-RUX3";
              std::filesystem::create_directories(data + "/Database");
              std::filesystem::create_directories(data + "/Settings");
              std::filesystem::create_directories(home + "/Music");
              const double lengths[4] = {3, 3, 30, 30};
              std::string tracks, items, automixItems;
              for (int i = 0; i < 4; ++i) {
                  track[i] = home + "/Music/tone" + std::to_string(i + 1) + ".wav";
                  writeTone(track[i], lengths[i], 220.0 * (i + 1));
                  tracks += "<track fnam=\"" + track[i] + "\" id=\"" + std::to_string(i + 1) + "\" />\n";
                  items += "    <item id=\"" + std::to_string(i + 1) + "\"/>\n";
                  // The automix plays the long tones first: the deck it loads next waits
                  // about 20 s before it starts, time enough to watch its light.
                  automixItems += "    <item id=\"" + std::to_string((i + 2) % 4 + 1) + "\"/>\n";
              }
              sample = home + "/Music/sample.wav";
              writeTone(sample, 2, 660.0);
              writeFileBytes(data + "/Database/database.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<database version=\"1\">\n<tracks>\n" + tracks +
                                 "</tracks>\n<lists>\n"
                                 "  <list name=\"Database\" type=\"200\" subtype=\"-1\" cursor=\"0\">\n" + items +
                                 "  </list>\n" +
                                 (automixList ? "  <list name=\"Automix\" type=\"212\" subtype=\"-1\" cursor=\"-1\">\n" +
                                                    automixItems + "  </list>\n"
                                              : std::string()) +
                                 "</lists>\n</database>\n");
              writeFileBytes(data + "/Settings/preferences.xml", kPreferences + extra + "</preferences>\n");
          }) {}

    ~Program() { setDialogAnswerer(nullptr); }

    // Every question (an eject of a playing deck asks) is answered with OK.
    bool started() {
        EXPECT_TRUE(jack.ready()) << "jackd could not be started";
        EXPECT_TRUE(app.ok()) << app.reason();
        setDialogAnswerer([](const MvDialogRequest&) {
            MvDialogAnswer a;
            a.ok = true;
            return a;
        });
        return jack.ready() && app.ok();
    }

    JackTestLock jackLock;
    HiddenAlsa alsa;
    JackTestServer jack{44100, 1024};
    std::string track[4], sample;
    AppHarness app;
};

}  // namespace

// Deck A: play to the end, eject, load another, play; SYNC and M on deck B, which SYNC
// starts; the hot cues of deck B through setting, jumping and clearing; KEY on deck C
// while timecode control runs.
TEST(SkinLights, DeckButtonsShowTheDeck) {
    Program program;
    ASSERT_TRUE(program.started());
    AppHarness& app = program.app;
    CSoundSource* a = g_decks[0];
    CSoundSource* b = g_decks[1];
    ASSERT_TRUE(a && b);

    // Play lights: dark without a track, blinking while paused with one, lit while playing.
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_play_pause, 0, 1500ms))) << "empty deck";
    ASSERT_TRUE(loadTrackIntoDeck(MvString(program.track[0].c_str()), nullptr, 0));
    ASSERT_TRUE(app.pumpUntil([&] { return a->GetLength() > 0; }));
    EXPECT_TRUE(blinking(watch(app, nid_deck_play_pause, 0, 2s))) << "loaded, paused";
    click(app, nid_deck_play_pause, 0);
    ASSERT_TRUE(app.pumpUntil([&] { return a->IsPlaying() != 0; }));
    EXPECT_TRUE(steadyLit(watch(app, nid_deck_play_pause, 0, 1s))) << "playing";
    ASSERT_TRUE(app.pumpUntil([&] { return !a->IsPlaying(); }, 120s)) << "the track plays on at its end";
    EXPECT_TRUE(blinking(watch(app, nid_deck_play_pause, 0, 2s))) << "stopped at its end";

    click(app, nid_deck_unload, 0);
    ASSERT_TRUE(app.pumpUntil([&] { return a->GetLength() <= 0; }));
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_play_pause, 0, 1500ms))) << "ejected";
    EXPECT_EQ(getLanguageText(getTextIdByName("txt_file_not_loaded")).toStdString(), "File not loaded");
    EXPECT_TRUE(app.pumpUntil([] { return nodeText(nid_deck_songname, 0) == "File not loaded"; }))
        << nodeText(nid_deck_songname, 0);

    ASSERT_TRUE(loadTrackIntoDeck(MvString(program.track[1].c_str()), nullptr, 0));
    ASSERT_TRUE(app.pumpUntil([&] { return a->GetLength() > 0; }));
    EXPECT_TRUE(blinking(watch(app, nid_deck_play_pause, 0, 2s))) << "the next track, paused";
    click(app, nid_deck_play_pause, 0);
    ASSERT_TRUE(app.pumpUntil([&] { return a->IsPlaying() != 0; }));
    EXPECT_TRUE(steadyLit(watch(app, nid_deck_play_pause, 0, 1s))) << "the next track, playing";

    // SYNC on a stopped deck B starts it; SYNC and M keep no state of their own.
    ASSERT_TRUE(loadTrackIntoDeck(MvString(program.track[2].c_str()), nullptr, 1));
    ASSERT_TRUE(app.pumpUntil([&] { return b->GetLength() > 0; }));
    click(app, nid_deck_sync, 1);
    ASSERT_TRUE(app.pumpUntil([&] { return b->IsPlaying() != 0; })) << "SYNC does not start the deck";
    EXPECT_TRUE(steadyLit(watch(app, nid_deck_play_pause, 1, 1s))) << "started by SYNC";
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_sync, 1, 300ms))) << "SYNC after one press";
    click(app, nid_deck_sync, 1);
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_sync, 1, 300ms))) << "SYNC after two presses";
    click(app, nid_deck_match, 1);
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_match, 1, 300ms))) << "M after one press";

    // Hot cues show the selected cue, whichever press or clear made it so.
    click(app, nid_deck_cuepos_1, 1);  // empty: takes the play position
    EXPECT_GT(b->GetHotCue(0), 44);
    EXPECT_EQ(litHotCues(1), std::set<int>({1}));
    click(app, nid_deck_cuepos_2, 1);
    EXPECT_GT(b->GetHotCue(1), 44);
    EXPECT_EQ(litHotCues(1), std::set<int>({2}));
    click(app, nid_deck_cuepos_2, 1);  // stored: a jump
    EXPECT_EQ(litHotCues(1), std::set<int>({2})) << "after a jump";
    click(app, nid_deck_cuepos_2, 1, true);  // the right button clears it
    EXPECT_LE(b->GetHotCue(1), 44);
    EXPECT_EQ(litHotCues(1), std::set<int>({2})) << "after a clear";
    click(app, nid_deck_cuepos_5, 1, true);  // clearing an empty one selects it
    EXPECT_EQ(litHotCues(1), std::set<int>({5})) << "after clearing an empty cue";
    click(app, nid_deck_cuepos_5, 1, true);
    EXPECT_EQ(litHotCues(1), std::set<int>({5})) << "after clearing it again";
    click(app, nid_deck_unload, 1);
    ASSERT_TRUE(app.pumpUntil([&] { return b->GetLength() <= 0; }));
    EXPECT_EQ(litHotCues(1), std::set<int>({1})) << "after an eject";

    // KEY shows the deck's key lock, which timecode control turns off while it runs.
    CSoundSource* c = g_decks[2];
    ASSERT_NE(c, nullptr);
    ASSERT_NE(g_deckInputs[2], nullptr);
    if (c->GetKeyLock() == 0) click(app, nid_deck_key_lock, 2);  // on by default
    ASSERT_NE(c->GetKeyLock(), 0);
    EXPECT_TRUE(lit(nid_deck_key_lock, 2));
    click(app, nid_deck_timecodein, 2);
    EXPECT_TRUE(lit(nid_deck_timecodein, 2));
    EXPECT_EQ(c->GetKeyLock(), 0) << "timecode control leaves key lock on";
    EXPECT_FALSE(lit(nid_deck_key_lock, 2)) << "KEY while timecode control runs";
    EXPECT_TRUE(app.pumpUntil([] { return notificationInt("keyLock", 2) == 0; })) << "\"keyLock\" notification";
    EXPECT_EQ(getValue("keyLock", 2, 0).intValue, 0) << "\"keyLock\" query";
    click(app, nid_deck_timecodein, 2);
    EXPECT_NE(c->GetKeyLock(), 0) << "key lock does not come back after timecode control";
    EXPECT_TRUE(lit(nid_deck_key_lock, 2)) << "KEY after timecode control";
    EXPECT_TRUE(app.pumpUntil([] { return notificationInt("keyLock", 2) == 1; }));

    // A skin reload keeps every light where the program's state puts it.
    ASSERT_TRUE(loadTrackIntoDeck(MvString(program.track[3].c_str()), nullptr, 0));
    ASSERT_TRUE(app.pumpUntil([&] { return a->GetLength() > 20 * 44100; }));
    click(app, nid_deck_play_pause, 0);
    ASSERT_TRUE(app.pumpUntil([&] { return a->IsPlaying() != 0; }));
    app.log().clear();
    click(app, nid_reload_skin, -1);
    ASSERT_TRUE(app.pumpUntil([&] { return app.log().contains("image read w="); })) << "the skin was not reloaded";
    app.pumpFor(500ms);
    EXPECT_TRUE(steadyLit(watch(app, nid_deck_play_pause, 0, 1s))) << "playing, after a skin reload";
    EXPECT_TRUE(steadyDark(watch(app, nid_deck_play_pause, 1, 1s))) << "empty, after a skin reload";
    EXPECT_TRUE(lit(nid_deck_key_lock, 2)) << "KEY after a skin reload";
    EXPECT_EQ(litHotCues(1), std::set<int>({1})) << "hot cues after a skin reload";
    app.shutDown();
}

// Automix starts deck A by itself: its play light follows; deck B, loaded by the automix,
// blinks. The x-y pad of deck A drives the effect unit FX1 shows, and its release leaves
// FX1 dark with the effect off.
TEST(SkinLights, AutomixAndTheEffectPad) {
    Program program("\t<pref name=\"AutoMixOn\" value=\"1\" type=\"1\" />\n"
                    "\t<pref name=\"AutoMixFadeTime\" value=\"10\" type=\"1\" />\n",
                    true);
    ASSERT_TRUE(program.started());
    AppHarness& app = program.app;

    CSoundSource* playing = nullptr;
    ASSERT_TRUE(app.pumpUntil([&] {
        for (int d = 0; d < 2; ++d)
            if (g_decks[d]->IsPlaying() && g_decks[d]->GetLength() > 0) playing = g_decks[d];
        return playing != nullptr;
    }, 90s)) << "the automix starts no deck";
    const int deck = playing == g_decks[0] ? 0 : 1;
    ASSERT_TRUE(app.pumpUntil([&] { return g_decks[deck ^ 1]->GetLength() > 0; }, 60s)) << "the other deck is not loaded";
    EXPECT_TRUE(becomesSteadyLit(app, nid_deck_play_pause, deck)) << "the deck the automix plays";
    // Watched while it waits for its start (a watch during which it started tells nothing).
    if (!g_decks[deck ^ 1]->IsPlaying()) {
        const Seen seen = watch(app, nid_deck_play_pause, deck ^ 1, 2s);
        if (!g_decks[deck ^ 1]->IsPlaying()) {
            EXPECT_TRUE(blinking(seen)) << "the deck the automix loaded";
        }
    }

    // FX1 of deck D shows the flanger (row 2), which the pad's horizontal axis drives.
    const int fxDeck = 3;
    CMvMixerChannel* channel = g_deckChannels[fxDeck];
    ASSERT_NE(channel, nullptr);
    auto* drywet = dynamic_cast<MvNodeSliderKnob*>(getControlNode(nid_deck_fx_flanger_drywet, fxDeck));
    ASSERT_NE(drywet, nullptr);
    click(app, nid_deck_fx1_toggle, fxDeck);
    EXPECT_TRUE(lit(nid_deck_fx1_toggle, fxDeck));
    EXPECT_EQ(drywet->getValue(), 1000);
    MvMainFrame* frame = app.frame();
    MvDrawNode* pad = getControlNode(nid_deck_padfx, fxDeck);
    ASSERT_TRUE(pad && pad->isVisible());
    const int x = int((pad->posx + pad->width / 4) / frame->skinManager->ratioX);
    const int y = int((pad->posy + pad->height / 2) / frame->skinManager->ratioY);
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.m_leftDown = type == wxEVT_LEFT_DOWN;
        event.SetEventObject(frame);
        frame->GetEventHandler()->ProcessEvent(event);
        app.pumpFor(200ms);
        if (type == wxEVT_LEFT_DOWN) {
            EXPECT_TRUE(lit(nid_deck_fx1_toggle, fxDeck)) << "while the pad is held";
            EXPECT_GT(drywet->getValue(), 0);
            EXPECT_LT(drywet->getValue(), 1000) << "the knob shows the pad's position";
        }
    }
    EXPECT_FALSE(lit(nid_deck_fx1_toggle, fxDeck)) << "FX1 after the pad's release";
    EXPECT_EQ(drywet->getValue(), 0);
    EXPECT_EQ(notificationInt("fxFlanger", fxDeck), 0);
    auto* unitKnob = dynamic_cast<MvNodeSliderKnob*>(getControlNode(nid_deck_fx1_drywet, fxDeck));
    ASSERT_NE(unitKnob, nullptr);
    EXPECT_EQ(unitKnob->getValue(), 0) << "FX1's knob after the pad's release";
    app.shutDown();
}

// A sampler pad is lit while its sample plays, whatever started or stopped it; HINTS
// follows the preference; RANDOM is a switch that stores its state.
TEST(SkinLights, SamplerPadsHintsAndRandom) {
    Program program;
    ASSERT_TRUE(program.started());
    AppHarness& app = program.app;
    MvSamplerPlayer* sampler = g_samplers[0];
    ASSERT_NE(sampler, nullptr);
    samplerLoadSlot(0, MvString(program.sample.c_str()), nullptr, -1, 127, 0, 0, false, false);
    ASSERT_TRUE(sampler->IsLoaded());
    EXPECT_FALSE(lit(nid_sampler1_play, -1));

    // The default mode ("Stutter") starts the sample from its beginning on every press.
    // The sample loops until its light has been seen, however slowly the machine draws (a
    // two-second sample could end before a starved tick lit the pad), then ends by itself.
    sampler->SetLoop(true);
    click(app, nid_sampler1_play, -1);
    EXPECT_TRUE(app.pumpUntil([&] { return sampler->IsPlaying() && lit(nid_sampler1_play, -1); }))
        << "the pad is dark while its sample plays";
    sampler->SetLoop(false);
    ASSERT_TRUE(app.pumpUntil([&] { return !sampler->IsPlaying(); })) << "the sample plays on";
    EXPECT_TRUE(app.pumpUntil([&] { return !lit(nid_sampler1_play, -1); })) << "after the sample ended";
    EXPECT_TRUE(steadyDark(watch(app, nid_sampler1_play, -1, 600ms))) << "after the sample ended";
    sampler->SetLoop(true);
    click(app, nid_sampler1_play, -1);
    EXPECT_TRUE(app.pumpUntil([&] { return sampler->IsPlaying() && lit(nid_sampler1_play, -1); }))
        << "the second start";
    sampler->SetLoop(false);
    ASSERT_TRUE(app.pumpUntil([&] { return !sampler->IsPlaying(); }));
    EXPECT_TRUE(app.pumpUntil([&] { return !lit(nid_sampler1_play, -1); })) << "after the second end";
    // A controller's samplerPlay lights it too; the stop button darkens it.
    sampler->SetLoop(true);
    ASSERT_TRUE(callAction("samplerPlay", std::vector<int>{1}.data(), 1));  // sampler 1
    EXPECT_TRUE(app.pumpUntil([&] { return sampler->IsPlaying() && lit(nid_sampler1_play, -1); }))
        << "started by a controller";
    click(app, nid_sampler1_stop, -1);
    EXPECT_FALSE(sampler->IsPlaying());
    EXPECT_TRUE(app.pumpUntil([&] { return !lit(nid_sampler1_play, -1); })) << "after the stop button";
    EXPECT_TRUE(steadyDark(watch(app, nid_sampler1_play, -1, 600ms)));

    // HINTS shows the preference, whoever writes it.
    setControlPrefInt("ShowHints", 1);
    EXPECT_TRUE(lit(nid_show_hints, -1)) << "Show Hints on";
    setControlPrefInt("ShowHints", 0);
    EXPECT_FALSE(lit(nid_show_hints, -1)) << "Show Hints off";
    click(app, nid_show_hints, -1);
    EXPECT_EQ(getControlPrefInt("ShowHints", -1), 1);
    EXPECT_TRUE(lit(nid_show_hints, -1));

    // RANDOM switches the automix's random order on and off.
    click(app, nid_random, -1);
    EXPECT_EQ(getControlPrefInt("Random", -1), 1) << "RANDOM stores its state";
    EXPECT_TRUE(lit(nid_random, -1));
    click(app, nid_random, -1);
    EXPECT_EQ(getControlPrefInt("Random", -1), 0);
    EXPECT_FALSE(lit(nid_random, -1));
    // ... and shows the preference, whoever writes it.
    setControlPrefInt("Random", 1);
    EXPECT_TRUE(lit(nid_random, -1)) << "Random on";
    setControlPrefInt("Random", 0);
    EXPECT_FALSE(lit(nid_random, -1)) << "Random off";
    app.shutDown();
}
