// The initial node set-up on the factory's nodes: the first pass (switch modes, tags,
// ranges, fixed texts, labels and hints from a language file of the test's own, the
// deck letters) and the second pass (cue and loop labels, drop-down contents, effect-unit
// tags, the sampler controls, the decks' monitors).
#include "ControlTestSupport.h"

#include "audio/MvDeckEffectTable.h"
#include "common/MvLanguage.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvNodeSetup.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeTables.h"

#include <string>
#include <vector>

using namespace controltest;

namespace {

// Loads a language file with the given <label>/<hint>/<string> lines.
void loadLanguage(const TempDir& dir, const std::string& entries) {
    // Each call rewrites language.xml in the test's folder with the given entries inside a
    // languagestrings root, then loads it. An ASSERT in a void helper only returns from the
    // helper, so a failed load is reported but the calling test goes on.
    const std::string path = dir.file("language.xml");
    writeFileBytes(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<languagestrings language=\"test\" locale=\"Test\" targetversion=\"100\">\n" +
                             entries + "</languagestrings>\n");
    ASSERT_TRUE(loadLanguageStrings(MvString(path.c_str())));
}

// Returns the text of a text node, or the marker "<no text node>" for any other class. A node of
// the wrong class then fails the comparison visibly rather than crashing.
std::string text(MvDrawNode* node) {
    auto* area = dynamic_cast<MvNodeText*>(node);
    return area ? area->getText().toStdString() : std::string("<no text node>");
}

// Collects the menu item texts of a drop-down in order. A node of any other class, or null, gives
// an empty list.
std::vector<std::string> items(MvDrawNode* node) {
    std::vector<std::string> out;
    auto* dropDown = dynamic_cast<MvNodeDropDown*>(node);
    if (!dropDown) return out;
    for (int i = 0; i < dropDown->getItemCount(); ++i) out.push_back(dropDown->getMenu()->getItemText(i).toStdString());
    return out;
}

// Cleared in each SetUp. Press and release handlers both append here, so the order of calls is
// kept.
std::vector<std::pair<int, int>> g_calls;  // (value, deck) of handler calls
void record(int value, int, int deck, MvDrawNode*) { g_calls.push_back({value, deck}); }

// Has the signature of a node-class factory but builds a base MvDrawNode. Nodes of the types
// routed here therefore exist, yet belong to no derived class.
MvDrawNode* makePlainNode(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag) {
    return new MvDrawNode(manager, parent, scale, nodeId, deck, tag);
}

}  // namespace

class NodeSetup : public ControlFixture {
protected:
    // The current class table is saved first so TearDown can restore it. The three types are
    // routed to plain nodes before the base fixture's SetUp runs, so that replacement is in place
    // for the base set-up.
    void SetUp() override {
        saved_ = getNodeClassTable();
        // Drop zones, live views and flows have no class of their own yet: plain nodes
        // stand in, so the test sees that they get no hint.
        registerStandardNodeClasses();
        MvNodeClassTable table = getNodeClassTable();
        for (int type : {nt_dropzone, nt_playlive, nt_flow}) table.byType[type] = &makePlainNode;
        setNodeClassTable(table);
        ControlFixture::SetUp();
        g_calls.clear();
    }
    // Runs the base teardown before putting back the saved table, so the table is restored only
    // after the base fixture has finished; the next test then starts with the original table.
    void TearDown() override {
        ControlFixture::TearDown();
        setNodeClassTable(saved_);
    }
    // A copy of the class table as it was before this fixture changed it.
    MvNodeClassTable saved_;
    TempDir dir;
};

TEST_F(NodeSetup, FirstPassSwitchesTagsTextsAndRanges) {
    loadLanguage(dir, "  <string action=\"txt_drag_file_here_to_load\" value=\"Drop a track\"/>\n"
                      "  <string action=\"txt_search_song_msg\" value=\"Find...\"/>\n");
    // The search box's placeholder is set before anything is bound to it.
    auto* search = node<MvNodeEditText>(nid_et_search, -1);
    ASSERT_NE(search, nullptr);
    // The placeholder is checked only after both set-up calls have run, so a later step must not
    // overwrite it.
    setUpNodesBeforeBinding(manager.get());
    setUpInitialSliders(manager.get());
    EXPECT_EQ(search->getText().toStdString(), "Find...");
    // The learn button itself is excluded from learning, while a deck's play button can be
    // learned.
    EXPECT_FALSE(node(nid_learn, -1)->isLearnable());
    EXPECT_TRUE(node(nid_deck_play_pause, 0)->isLearnable());

    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        for (int id : {nid_deck_kill_low, nid_deck_kill_mid, nid_deck_kill_high, nid_deck_reverse, nid_deck_brake})
            EXPECT_TRUE(node(id, d)->getIsSwitch()) << getNodeIdName(id);
        EXPECT_FALSE(node(nid_deck_play_pause, d)->getIsSwitch());
        // The ten loop-length buttons carry tags that double from 4 up to 2048, each tag twice the
        // one before.
        const int loops[] = {nid_deck_loop_sixteenth, nid_deck_loop_eighth, nid_deck_loop_quarter, nid_deck_loop_half,
                             nid_deck_loop_1,         nid_deck_loop_2,      nid_deck_loop_4,       nid_deck_loop_8,
                             nid_deck_loop_16,        nid_deck_loop_32};
        const int tags[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(node(loops[i], d)->tag, tags[i]) << getNodeIdName(loops[i]);
        EXPECT_EQ(node(nid_deck_loop3, d)->tag, 2);
        EXPECT_EQ(node(nid_deck_loop5_clear, d)->tag, 4);
        EXPECT_EQ(node(nid_deck_key_up, d)->tag, 1);
        EXPECT_EQ(node(nid_deck_key_down, d)->tag, -1);
        EXPECT_EQ(node<MvNodeSoundDisplay>(nid_sd_deck_alt, d)->tag, 1);
        // For every effect row, the row's first node is a switch, and all four of its nodes carry
        // the effect's index as their tag.
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* effect = getDeckEffect(row);
            EXPECT_TRUE(node(effect->nodeIds[0], d)->getIsSwitch()) << effect->name;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(manager->getNode(effect->nodeIds[k], d)->tag, effect->effectIndex);
        }
        // The main waveform display starts at zoom 8 and the alternate display at zoom 4.
        EXPECT_EQ(node<MvNodeSoundDisplay>(nid_sd_deck, d)->getZoom(), 8);
        EXPECT_EQ(node<MvNodeSoundDisplay>(nid_sd_deck_alt, d)->getZoom(), 4);
        // Song name and title both show the txt_drag_file_here_to_load string from the test's
        // language file; the artist name stays empty.
        EXPECT_EQ(text(manager->getNode(nid_deck_songname, d)), "Drop a track");
        EXPECT_EQ(text(manager->getNode(nid_deck_titlename, d)), "Drop a track");
        EXPECT_EQ(text(manager->getNode(nid_deck_artistname, d)), "");
        auto* position = node<MvNodeSliderKnob>(nid_deck_pos, d);
        // The position slider ignores double clicks entirely: a double click neither sets a value
        // nor counts as enabled.
        EXPECT_FALSE(position->doubleClickSetsValue.load());
        EXPECT_FALSE(position->doubleClickEnabled);

        struct Range {
            int id, lo, hi, value;
        };
        // Volume covers 0..127 and starts at the top. Gain and mid EQ cover -120..120 and start at
        // 0. The cut-off filter covers -64..0 and starts at 0.
        for (const Range& r : {Range{nid_deck_volume, 0, 127, 127}, Range{nid_deck_gain, -120, 120, 0},
                               Range{nid_deck_eq_mid, -120, 120, 0}, Range{nid_deck_cutoff_filter, -64, 0, 0}}) {
            auto* slider = node<MvNodeSliderKnob>(r.id, d);
            EXPECT_EQ(slider->getMinValue(), r.lo) << getNodeIdName(r.id);
            EXPECT_EQ(slider->getMaxValue(), r.hi) << getNodeIdName(r.id);
            EXPECT_EQ(slider->getValue(), r.value) << getNodeIdName(r.id);
        }
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_pitch_key, d)->getMinValue(), -48);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_pitch_key, d)->getMaxValue(), 48);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_pitch, d)->getMaxValue(), 1600);
    }
    for (int id : {nid_phones_split, nid_talkover, nid_onair, nid_mic_kill_low, nid_mic_kill_mid, nid_mic_kill_high})
        EXPECT_TRUE(node(id, -1)->getIsSwitch()) << getNodeIdName(id);
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_monitor_gain, -1)->tag, 0);
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_monitor_gain2, -1)->tag, 1);
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_monitor_gain2, -1)->getMinValue(), -40);
    // All four crossfaders start in the middle, at 63 of 0..127, and a double click returns them
    // to 63.
    for (int id : {nid_crossfader, nid_cf_audio, nid_cf_video, nid_cf_video_alt}) {
        auto* fader = node<MvNodeSliderKnob>(id, -1);
        EXPECT_EQ(fader->getValue(), 63);
        EXPECT_EQ(fader->getMaxValue(), 127);
        EXPECT_TRUE(fader->doubleClickSetsValue.load());
        EXPECT_EQ(fader->doubleClickValue.load(), 63);
    }
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_cf_curve, -1)->getValue(), 50);
}

TEST_F(NodeSetup, LabelsAndHintsFromTheLanguageFileAndTheDeckLetters) {
    loadLanguage(dir, "  <label action=\"deck_play_pause\" value=\"Play\"/>\n"
                      "  <hint action=\"deck_play_pause\" value=\"Starts the deck\"/>\n"
                      "  <label action=\"minimize\" value=\"\"/>\n"
                      "  <hint action=\"deck_volume\" value=\"Deck volume\"/>\n"
                      "  <label action=\"deck_volume\" value=\"Volume\"/>\n"
                      "  <label action=\"label_sampler\" value=\"MIC\"/>\n"
                      "  <hint action=\"label_sampler\" value=\"not shown\"/>\n"
                      "  <hint action=\"deck_songname\" value=\"Artist and title\"/>\n"
                      "  <hint action=\"dz_deck\" value=\"never\"/>\n"
                      "  <label action=\"label_deck\" value=\"Deck %c\"/>\n");
    // Captions and hints come from the language file loaded just above; nodes it does not mention
    // are not checked here.
    setUpNodeLabelsAndHints(manager.get());
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(node(nid_deck_play_pause, d)->getCaption().toStdString(), "Play");
        EXPECT_EQ(node(nid_deck_play_pause, d)->getHint().toStdString(), "Starts the deck");
        // Any other node: the hint only.
        EXPECT_EQ(manager->getNode(nid_deck_volume, d)->getHint().toStdString(), "Deck volume");
        EXPECT_EQ(text(manager->getNode(nid_deck_songname, d)), "");  // no label flag: the text stays
        EXPECT_EQ(manager->getNode(nid_deck_songname, d)->getHint().toStdString(), "Artist and title");
        // The %c in "Deck %c" becomes the deck's letter: deck 0 shows "Deck A" and deck 3 shows
        // "Deck D".
        EXPECT_EQ(text(manager->getNode(nid_label_deck, d)), std::string("Deck ") + char('A' + d));
    }
    // A label text area shows its label and gets no hint.
    ASSERT_TRUE(isLabelNodeId(nid_label_sampler));
    EXPECT_EQ(text(manager->getNode(nid_label_sampler, -1)), "MIC");
    EXPECT_EQ(manager->getNode(nid_label_sampler, -1)->getHint().toStdString(), "");
    // An empty label value leaves the caption empty rather than falling back to some other text.
    EXPECT_EQ(node(nid_minimize, -1)->getCaption().toStdString(), "");
    // Drop zones, live views and flows are left alone.
    int skipped = 0;
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        const int type = getNodeIdType(id);
        if (type != nt_dropzone && type != nt_playlive && type != nt_flow) continue;
        for (int d = -1; d < 4; ++d)
            if (MvDrawNode* n = manager->getNode(id, d)) {
                n->setHint(MvString("untouched"));
                ++skipped;
            }
    }
    ASSERT_GT(skipped, 0);
    loadLanguage(dir, "  <hint action=\"dz_deck\" value=\"changed\"/>\n");
    setUpNodeLabelsAndHints(manager.get());
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        const int type = getNodeIdType(id);
        if (type != nt_dropzone && type != nt_playlive && type != nt_flow) continue;
        for (int d = -1; d < 4; ++d)
            if (MvDrawNode* n = manager->getNode(id, d)) {
                EXPECT_EQ(n->getHint().toStdString(), "untouched") << id;
            }
    }
}

// Traced for deck B: only the first %c becomes "B" and later % sequences stay literal. "%%"
// becomes one "%". "{deck}" is also replaced. A lone "%" and an empty label are copied as they
// are.
TEST_F(NodeSetup, DeckLabelTextIsNeverAFormat) {
    struct Case {
        const char* label;
        const char* deckB;
    } cases[] = {
        {"%s%n%c", "%s%nB"},           // only the first %c is the letter
        {"%c%c %d %x", "B%c %d %x"},
        {"100%% %c", "100% B"},        // %% is a percent sign
        {"Deck {deck}", "Deck B"},     // the placeholder of the program's own language files
        {"%", "%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        loadLanguage(dir, std::string("  <label action=\"label_deck\" value=\"") + c.label + "\"/>\n");
        setUpNodeLabelsAndHints(manager.get());
        EXPECT_EQ(text(manager->getNode(nid_label_deck, 1)), c.deckB);
    }
    // A long label is cut on a character boundary.
    char small[6];
    // small holds six bytes including the terminator. The expected result keeps four bytes, so the
    // cut does not leave a lone leading byte of the next pair in the fifth place.
    formatDeckLabel("\xC3\xA4\xC3\xA4\xC3\xA4 %c", 'A', small, sizeof(small));
    EXPECT_STREQ(small, "\xC3\xA4\xC3\xA4");
}

TEST_F(NodeSetup, SecondPassLabelsDropDownsSamplersAndMonitors) {
    loadLanguage(dir, "  <string action=\"txt_send_loop_to\" value=\"Send to\"/>\n"
                      "  <string action=\"txt_sampler_select\" value=\"Beats\"/>\n");
    // Before the pass, each deck's state is made stale: its monitor is on with a handler, its low
    // EQ is at 50 with a release handler, and its cue-3 label has text. The send-to drop-down also
    // gets an extra item, so the checks below show what the second pass resets.
    makeDecks(2);
    for (int d = 0; d < 4; ++d) {
        node(nid_deck_monitor, d)->setIsSwitch(true);
        node(nid_deck_monitor, d)->setSwitch(true, false);
        node(nid_deck_monitor, d)->onPress = &record;
        node<MvNodeSliderKnob>(nid_deck_eq_low, d)->setRange(-120, 120, 50, false);
        node<MvNodeSliderKnob>(nid_deck_eq_low, d)->onRelease = &record;
        node<MvNodeText>(nid_deck_cue3_label, d)->setText(MvString("01:00.0"));
    }
    node(nid_sampler4_play, -1)->onPress = &record;
    node(nid_sampler4_play, -1)->onRelease = &record;
    auto* beforeDropDown = node<MvNodeDropDown>(nid_dropdown_send_loop_to, 0);
    beforeDropDown->addItem(MvString("stale"));
    beforeDropDown->onRelease = &record;
    setUpNodesSecondPass(manager.get());

    // The expected send-to list is a header followed by "Sampler 1" to "Sampler 8", nine items in
    // all. The "stale" item added before the pass is gone, so the pass rebuilds the list from
    // empty.
    std::vector<std::string> sendTo{"Send to"};
    for (int i = 1; i <= 8; ++i) sendTo.push_back("Sampler " + std::to_string(i));
    std::vector<std::string> effects;
    // The effect choices follow the effect table's names in row order.
    for (int row = 0; row < kDeckEffectRows; ++row) effects.push_back(getDeckEffect(row)->name);
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        EXPECT_EQ(node(nid_deck_cuepos_3, d)->tag, 2);
        EXPECT_EQ(node(nid_deck_cue_out, d)->tag, 11);
        EXPECT_EQ(node(nid_deck_clearcuein, d)->tag, 10);
        // These labels show "-" after the pass, overwriting the "01:00.0" set on cue 3 beforehand.
        for (int id : {nid_deck_cue3_label, nid_deck_cue_in_label, nid_deck_cue_out_label, nid_deck_loop5_label})
            EXPECT_EQ(text(manager->getNode(id, d)), "-") << getNodeIdName(id);
        EXPECT_EQ(items(manager->getNode(nid_dropdown_send_loop_to, d)), sendTo);
        EXPECT_EQ(items(manager->getNode(nid_dropdown_send_loop_to2, d)), sendTo);
        EXPECT_EQ(node<MvNodeDropDown>(nid_dropdown_send_loop_to, d)->getSelectedIndex(), 0);
        EXPECT_EQ(items(manager->getNode(nid_deck_fx1_choose_fx, d)), effects);
        EXPECT_EQ(items(manager->getNode(nid_deck_padfx_choose_px, d)), effects);
        // The pad effect's first chooser offers only "Internal FX". The px chooser starts at index
        // 2, and the py chooser starts at index 0 with tag 1.
        EXPECT_EQ(items(manager->getNode(nid_deck_padfx_choose_fx, d)), (std::vector<std::string>{"Internal FX"}));
        EXPECT_EQ(node<MvNodeDropDown>(nid_deck_padfx_choose_px, d)->getSelectedIndex(), 2);
        EXPECT_EQ(node<MvNodeDropDown>(nid_deck_padfx_choose_py, d)->getSelectedIndex(), 0);
        EXPECT_EQ(manager->getNode(nid_deck_padfx_choose_py, d)->tag, 1);
        // Effect unit 1's controls are tagged 0 and unit 2's are tagged 1, so a shared handler can
        // tell the units apart.
        for (int id : {nid_deck_fx1_prev, nid_deck_fx1_toggle, nid_deck_fx1_param2, nid_deck_fx1_choose_fx})
            EXPECT_EQ(manager->getNode(id, d)->tag, 0) << getNodeIdName(id);
        for (int id : {nid_deck_fx2_next, nid_deck_fx2_drywet, nid_deck_fx2_choose_fx})
            EXPECT_EQ(manager->getNode(id, d)->tag, 1) << getNodeIdName(id);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_fx2_param1, d)->getMaxValue(), 1000);
        // The low EQ is back at 0 from 50 and the monitor is off, yet the EQ's release handler is
        // not called.
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_deck_eq_low, d)->getValue(), 0);
        EXPECT_FALSE(node(nid_deck_monitor, d)->isSwitchOn());
        // Each sound display is queued to show its own deck object, whatever g_decks[d] holds
        // after makeDecks(2).
        EXPECT_EQ(node<MvNodeSoundDisplay>(nid_sd_deck, d)->pendingSource.load(), g_decks[d]);
    }
    // Only the monitors' handlers ran (with 0, once per deck); the EQ and drop-down
    // changes notified nobody.
    EXPECT_EQ(g_calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));

    // The lock switch mirrors the global flag as it stands, whichever value that is.
    EXPECT_EQ(node(nid_lock_crossfaders, -1)->isSwitchOn(), g_crossfadersLocked.load() != 0);
    EXPECT_FALSE(node(nid_show_hints, -1)->isSwitchOn());  // no preference store
    // In both groups, the "clear" and "all" buttons are tagged -1, while the others carry their
    // own index: colour 7 is 6 and karaoke is 2.
    EXPECT_EQ(node(nid_list_color_clear, -1)->tag, -1);
    EXPECT_EQ(node(nid_list_color_7, -1)->tag, 6);
    EXPECT_EQ(node(nid_list_filter_all, -1)->tag, -1);
    EXPECT_EQ(node(nid_list_filter_karaoke, -1)->tag, 2);
    EXPECT_EQ(node<MvNodeSliderKnob>(nid_sampler_master_volume, -1)->getValue(), 127);

    // The beats drop-down has the header followed by powers of two from 1 to 64 beats, and starts
    // on the header.
    const std::vector<std::string> beats{"Beats",   "1 beat",   "2 beats",  "4 beats",
                                         "8 beats", "16 beats", "32 beats", "64 beats"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The eight samplers' node ids are consecutive from sampler 1's, so +i addresses sampler
        // i+1. Each sampler's tag is its zero-based index.
        EXPECT_EQ(manager->getNode(nid_sampler1_rec + i, -1)->tag, i);
        EXPECT_EQ(manager->getNode(nid_dropdown_sampler1_beats + i, -1)->tag, i);
        EXPECT_EQ(manager->getNode(nid_sampler1_pitch_val + i, -1)->tag, i);
        auto* position = node<MvNodeSliderKnob>(nid_sampler1_pos + i, -1);
        // The position slider works in button mode, over 0..1000, and starts at 0.
        EXPECT_TRUE(position->buttonMode.load());
        EXPECT_EQ(position->getMaxValue(), 1000);
        EXPECT_EQ(position->getValue(), 0);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_sampler1_vol + i, -1)->getValue(), 127);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_sampler1_pitch + i, -1)->getMinValue(), -5000);
        EXPECT_EQ(node<MvNodeSliderKnob>(nid_sampler1_filter + i, -1)->getMaxValue(), 63);
        EXPECT_EQ(text(manager->getNode(nid_sampler1_name + i, -1)), "press to load");
        EXPECT_EQ(text(manager->getNode(nid_sampler1_bpm_val + i, -1)), "---");
        EXPECT_EQ(text(manager->getNode(nid_sampler1_vol_val + i, -1)), "100");
        EXPECT_EQ(text(manager->getNode(nid_sampler1_pitch_val + i, -1)), "0 %");
        EXPECT_EQ(items(manager->getNode(nid_dropdown_sampler1_beats + i, -1)), beats);
        EXPECT_EQ(node<MvNodeDropDown>(nid_dropdown_sampler1_beats + i, -1)->getSelectedIndex(), 0);
    }

    // Sampler 4's position slider is its play button: a press plays, it does not seek.
    g_calls.clear();
    // A press and a release at (5, 5) inside the slider.
    auto* position = node<MvNodeSliderKnob>(nid_sampler4_pos, -1);
    position->onEvent(mt_MOUSE_DOWN, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, -1);
    position->onEvent(mt_MOUSE_UP, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, -1);
    // The two entries, each with value -1 and deck -1, match the press and release handlers set on
    // sampler 4's play button. The slider's value stays at 0.
    EXPECT_EQ(g_calls, (std::vector<std::pair<int, int>>{{-1, -1}, {-1, -1}}));
    EXPECT_EQ(position->getValue(), 0);
}
