// The node set-up and the per-frame tick through the program's real start-up (the
// in-process harness: one start per test process, so CTest runs it in a process of its
// own): the nodes carry the set-up's ranges, tags and texts, and once the tick runs on
// the render thread the clock, the battery meter and the jog wheel follow the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "common/MvLanguage.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "gui_nodes/MvNodeVUMeter.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "soundio/MvAudioRouter.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_addDialogCalls{0};
std::atomic<int> g_addDialogTag{0};
void countAddDialog(int, int tag, int, void*) {
    g_addDialogTag = tag;
    ++g_addDialogCalls;
}

std::string textOf(MvSkinManager* m, int id, int deck) {
    auto* area = dynamic_cast<MvNodeText*>(m->getNode(id, deck));
    return area ? area->getText().toStdString() : std::string("<no text node>");
}

MvNodeSliderKnob* slider(MvSkinManager* m, int id, int deck) {
    return dynamic_cast<MvNodeSliderKnob*>(m->getNode(id, deck));
}

void expectRange(MvSkinManager* m, int id, int deck, int lo, int hi, int value) {
    MvNodeSliderKnob* s = slider(m, id, deck);
    ASSERT_NE(s, nullptr) << id;
    EXPECT_EQ(s->getMinValue(), lo) << id << " deck " << deck;
    EXPECT_EQ(s->getMaxValue(), hi) << id << " deck " << deck;
    EXPECT_EQ(s->getValue(), value) << id << " deck " << deck;
}

}  // namespace

TEST(e2e_frame_tick_app, StartUpSetsUpTheNodesAndTheTickRefreshesThem) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    // The start-up refresh offers the Add files dialog for the empty main list.
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.addDialog = &countAddDialog;
    setAsyncMessageHooks(hooks);
    MvSkinManager* m = app.frame()->getSkinManager();
    ASSERT_NE(m, nullptr);

    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        expectRange(m, nid_deck_gain, d, -120, 120, 0);
        expectRange(m, nid_deck_eq_high, d, -120, 120, 0);
        // "CutoffFilter" 2 (its default): low pass and high pass.
        expectRange(m, nid_deck_cutoff_filter, d, -64, 63, 0);
        EXPECT_EQ(slider(m, nid_deck_pitch_key, d)->getMinValue(), -48);
        EXPECT_EQ(slider(m, nid_deck_pitch_key, d)->getMaxValue(), 48);
        EXPECT_EQ(slider(m, nid_deck_volume, d)->getValue(), 127);
        EXPECT_EQ(m->getNode(nid_deck_loop_sixteenth, d)->tag, 4);
        EXPECT_EQ(m->getNode(nid_deck_loop_1, d)->tag, 64);
        EXPECT_EQ(m->getNode(nid_deck_loop_32, d)->tag, 2048);
        EXPECT_EQ(m->getNode(nid_deck_cue_out, d)->tag, 11);
        EXPECT_EQ(dynamic_cast<MvNodeSoundDisplay*>(m->getNode(nid_sd_deck, d))->getZoom(), 8);
        EXPECT_EQ(dynamic_cast<MvNodeSoundDisplay*>(m->getNode(nid_sd_deck_alt, d))->getZoom(), 4);
        EXPECT_EQ(textOf(m, nid_deck_cue1_label, d), "-");
        // "label_deck" names the deck through the language file's label.
        char expected[512];
        formatDeckLabel(getNodeLabelText(nid_label_deck).toStdString().c_str(), char('A' + d), expected,
                        sizeof(expected));
        EXPECT_EQ(textOf(m, nid_label_deck, d), expected);
        EXPECT_NE(textOf(m, nid_label_deck, d).find(char('A' + d)), std::string::npos);
        EXPECT_EQ(dynamic_cast<MvNodeDropDown*>(m->getNode(nid_deck_fx1_choose_fx, d))->getItemCount(), 10);
    }
    for (int id : {nid_crossfader, nid_cf_audio, nid_cf_video, nid_cf_video_alt}) {
        expectRange(m, id, -1, 0, 127, 63);
        EXPECT_EQ(slider(m, id, -1)->doubleClickValue.load(), 63);
    }
    expectRange(m, nid_cf_curve, -1, 0, 100, 50);
    expectRange(m, nid_monitor_gain, -1, -40, 0, 0);
    EXPECT_EQ(m->getNode(nid_monitor_gain, -1)->tag, 0);
    EXPECT_EQ(m->getNode(nid_monitor_gain2, -1)->tag, 1);
    EXPECT_FALSE(m->getNode(nid_learn, -1)->isLearnable());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(textOf(m, nid_sampler1_name + i, -1), "press to load");
        EXPECT_EQ(textOf(m, nid_sampler1_bpm_val + i, -1), "---");
        EXPECT_EQ(textOf(m, nid_sampler1_vol_val + i, -1), "100");
        EXPECT_EQ(textOf(m, nid_sampler1_pitch_val + i, -1), "0 %");
        auto* beats = dynamic_cast<MvNodeDropDown*>(m->getNode(nid_dropdown_sampler1_beats + i, -1));
        ASSERT_NE(beats, nullptr);
        EXPECT_EQ(beats->getItemCount(), 8);
        EXPECT_EQ(beats->getMenu()->getItemText(7).toStdString(), "64 beats");
        EXPECT_TRUE(slider(m, nid_sampler1_pos + i, -1)->buttonMode.load());
    }
    // A button with a label in the language file shows it as its caption.
    const std::string playLabel = getNodeLabelText(nid_deck_play_pause).toStdString();
    EXPECT_EQ(dynamic_cast<MvNodeButton*>(m->getNode(nid_deck_play_pause, 2))->getCaption().toStdString(), playLabel);

    // The tick runs on the render thread: the clock at cycle position 6, the battery
    // meter every 1.55 s, the Add files offer once about 0.5 s after start-up.
    EXPECT_TRUE(app.pumpUntil([&] { return !textOf(m, nid_time, -1).empty(); }, 30s)) << "the clock never showed";
    EXPECT_TRUE(app.pumpUntil(
        [&] {
            auto* meter = dynamic_cast<MvNodeVUMeter*>(m->getNode(nid_vm_battery, -1));
            return meter && meter->getBarLength() > 0;
        },
        30s))
        << "the battery meter never moved";
    EXPECT_TRUE(app.pumpUntil([] { return g_addDialogCalls.load() > 0; }, 30s));
    app.pumpFor(300ms);
    EXPECT_EQ(g_addDialogCalls.load(), 1);
    EXPECT_EQ(g_addDialogTag.load(), 100);

    // The jog wheel follows deck A's position.
    TempDir dir;
    const std::string track = dir.file("tick.wav");
    std::vector<int16_t> samples(size_t(2 * 20 * 44100), 0);
    for (size_t n = 0; n < samples.size(); n += 2)
        samples[n] = samples[n + 1] = int16_t(std::lrint(6000.0 * std::sin(double(n) * 0.03)));
    ASSERT_TRUE(decktest::writeWav(track, samples));
    CSoundSource* deck = g_decks[0];
    ASSERT_NE(deck, nullptr);
    ASSERT_TRUE(deck->LoadSong(MvString(track.c_str()), false, nullptr));
    ASSERT_TRUE(app.pumpUntil([&] { return deck->GetLength() > 0 && deck->GetDecodedPercent() >= 100; }, 180s));
    if (g_audioRouter && g_audioRouter->GetMainOutputChannels() > 0) {
        deck->PlayPause(1);  // a sound device runs the deck
    } else {
        // No sound device: the test takes the audio thread's place.
        deck->SetPosition(8.1 * 44100);  // 4.5 turns: half way round
        float block[64];
        deck->Render(block, 16);
    }
    MvNodeJogWheel reference(m, nullptr, 1.0f, nid_deck_wheel, 3, 0);
    double angle = 0;
    EXPECT_TRUE(app.pumpUntil(
        [&] {
            const int position = deck->GetPosition();
            if (position <= 0) return false;
            reference.setRotation(position / 44100.0, 33);
            if (!controlWheelAngle(m->getNode(nid_deck_wheel, 0), &angle)) return false;
            // The skin's wheel may step its angle, and a playing deck moves on meanwhile.
            const double apart = std::fmod(std::fabs(angle - reference.getAngle()), 360.0);
            return std::min(apart, 360.0 - apart) < 60.0 && std::fabs(angle) > 1.0;
        },
        30s))
        << "jog wheel at " << angle << " degrees";
    deck->PlayPause(0);
    app.shutDown();
}
