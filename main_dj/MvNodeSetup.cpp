/*
 * Gives the pre-created vocabulary nodes their starting ranges, values, switch modes, tags, texts,
 * labels and drop-down items. Every helper looks a node up by id and deck (-1 global, 0..3 a deck)
 * and casts it to the type it needs, so a missing node or a node of another type is skipped
 * without error. Each entry point returns at once on a null manager. The per-deck loops cover
 * decks 0..3, and most global controls use deck -1. Tags set here are what the handlers later read
 * to tell apart nodes that share one handler.
 */
#include "main_dj/MvNodeSetup.h"

#include "audio/CSoundSource.h"
#include "audio/MvDeckEffectTable.h"
#include "common/MvLanguage.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/handlers/MvSamplerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvVideoMix.h"

#include <string>
#include <vector>

namespace {

// A sentinel lying outside every range in the tables below: it marks an entry that sets the range
// only.
constexpr int kNotSet = -100000;

struct SliderStart {
    int nodeId;
    int minimum;
    int maximum;
    int value;  // kNotSet: the range only
};

// With kNotSet only the bounds change and the slider keeps its value; otherwise setRange sets the
// bounds and the value together, with notification off.
void applyStart(MvSkinManager* manager, const SliderStart& s, int deck) {
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(s.nodeId, deck));
    if (!slider) return;
    if (s.value == kNotSet) {
        slider->setMin(s.minimum);
        slider->setMax(s.maximum);
    } else {
        slider->setRange(s.minimum, s.maximum, s.value, false);
    }
}

}  // namespace

// The per-deck table is applied to each of the four decks, then the effect rows' knobs, then the
// global table at deck -1.
void setUpInitialSliders(MvSkinManager* manager) {
    if (!manager) return;
    // For example, gain and the equaliser run from -120 to 120 starting at 0; pitch gets
    // -1600..1600 and keeps its current value.
    static const SliderStart deckSliders[] = {
        {nid_deck_volume, 0, 127, 127},
        {nid_deck_gain, -120, 120, 0},
        {nid_deck_pitch, -1600, 1600, kNotSet},
        {nid_deck_pitch_key, -48, 48, kNotSet},
        {nid_deck_eq_low, -120, 120, 0},
        {nid_deck_eq_mid, -120, 120, 0},
        {nid_deck_eq_high, -120, 120, 0},
        {nid_deck_cutoff_filter, -64, 0, 0},
    };
    for (int deck = 0; deck < 4; ++deck) {
        for (const SliderStart& s : deckSliders) applyStart(manager, s, deck);
        // The effect rows' dry/wet and two knobs: 0..1000; the audio objects set the
        // start values from the channel's effects.
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* effect = getDeckEffect(row);
            if (!effect) continue;
            // nodeIds[1..3] are the row's three knobs; nodeIds[0] is the row's on switch, made a
            // switch in setUpNodesBeforeBinding.
            for (int k = 1; k <= 3; ++k) applyStart(manager, {effect->nodeIds[k], 0, 1000, kNotSet}, deck);
        }
    }

    // Each crossfader runs 0..127 and starts at 63, the same value a double click gives them
    // below.
    static const SliderStart globalSliders[] = {
        {nid_mic_gain, -120, 120, 0},
        {nid_master_balance, -64, 64, 0},
        {nid_master_volume, 0, 127, 127},
        {nid_monitor_volume, 0, 127, 127},
        {nid_microphone_volume, 0, 127, 127},
        {nid_master_gain, -120, 120, 0},
        {nid_monitor_gain, -40, 0, 0},
        {nid_monitor_gain2, -40, 0, 0},
        {nid_cf_curve, 0, 100, 50},
        {nid_crossfader, 0, 127, 63},
        {nid_cf_audio, 0, 127, 63},
        {nid_cf_video, 0, 127, 63},
        {nid_cf_video_alt, 0, 127, 63},
        {nid_cue_pfl_mix, 0, 127, 63},
        {nid_cue_pgm_mix, 0, 127, kNotSet},
        {nid_mic_eq_low, -120, 120, kNotSet},
        {nid_mic_eq_mid, -120, 120, kNotSet},
        {nid_mic_eq_high, -120, 120, kNotSet},
    };
    for (const SliderStart& s : globalSliders) applyStart(manager, s, -1);
    // A double click on a crossfader centres it.
    for (int id : {nid_crossfader, nid_cf_audio, nid_cf_video, nid_cf_video_alt})
        if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(id, -1))) slider->setDoubleClickValue(true, 63);
}

// ---- switches, tags, texts, labels, drop-downs -----------------------------------------

namespace {

// Tags are plain ints on the node; a node the skin manager lacks is skipped.
void setTag(MvSkinManager* manager, int nodeId, int deck, int tag) {
    if (MvDrawNode* node = manager->getNode(nodeId, deck)) node->tag = tag;
}

// Only buttons can become switches; any other node type under this id is left as it is.
void makeSwitch(MvSkinManager* manager, int nodeId, int deck) {
    if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, deck))) button->setIsSwitch(true);
}

void setText(MvSkinManager* manager, int nodeId, int deck, const MvString& text) {
    if (auto* area = dynamic_cast<MvNodeText*>(manager->getNode(nodeId, deck))) area->setText(text);
}

// Sets the range and value together with notification off, so no handler runs.
void setQuiet(MvSkinManager* manager, int nodeId, int deck, int minimum, int maximum, int value) {
    if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nodeId, deck)))
        slider->setRange(minimum, maximum, value, false);
}

// The video mix's effect or transition names, row = index.
std::vector<MvString> videoNames(void (*name)(int, char*, size_t), int count) {
    // Rows follow the index order of the name function; each name is cut to what the 32-byte
    // buffer holds.
    std::vector<MvString> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        char text[32];
        name(i, text, sizeof(text));
        rows.push_back(MvString(text));
    }
    return rows;
}

// The items replace whatever the node held; the first is selected without notification.
template <class Items>
void fillDropDown(MvSkinManager* manager, int nodeId, int deck, const Items& items, int selected = 0) {
    // Nodes that are not drop-downs are skipped. selected is an item index, 0 unless the caller
    // passes another.
    auto* dropDown = dynamic_cast<MvNodeDropDown*>(manager->getNode(nodeId, deck));
    if (!dropDown) return;
    dropDown->clearItems();
    for (const MvString& item : items) dropDown->addItem(item);
    dropDown->selectItem(selected, false);
}

// A row without an effect adds no name, so a name's index equals its row only while every row up
// to it has an effect.
std::vector<MvString> effectRowNames() {
    std::vector<MvString> names;
    for (int row = 0; row < kDeckEffectRows; ++row)
        if (const MvDeckEffect* effect = getDeckEffect(row)) names.push_back(MvString(effect->name));
    return names;
}

}  // namespace

// Deck nodes first, for decks 0..3, then the global nodes at deck -1.
void setUpNodesBeforeBinding(MvSkinManager* manager) {
    if (!manager) return;
    // Ordered from shortest to longest, so index i gets tag 4 << i: i = 4 (one beat) gets 64.
    static const int loopLengths[] = {nid_deck_loop_sixteenth, nid_deck_loop_eighth, nid_deck_loop_quarter,
                                      nid_deck_loop_half,      nid_deck_loop_1,      nid_deck_loop_2,
                                      nid_deck_loop_4,         nid_deck_loop_8,      nid_deck_loop_16,
                                      nid_deck_loop_32};
    // Each saved loop and its clear button share the tag 0..4, so both handlers address the same
    // slot.
    static const int savedLoops[] = {nid_deck_loop1, nid_deck_loop2, nid_deck_loop3, nid_deck_loop4, nid_deck_loop5};
    static const int savedLoopClears[] = {nid_deck_loop1_clear, nid_deck_loop2_clear, nid_deck_loop3_clear,
                                          nid_deck_loop4_clear, nid_deck_loop5_clear};
    // Looked up once and shared by the song and title names of every deck.
    const MvString dragHere = uiText("txt_drag_file_here_to_load");
    for (int deck = 0; deck < 4; ++deck) {
        for (int id : {nid_deck_kill_low, nid_deck_kill_mid, nid_deck_kill_high, nid_deck_reverse, nid_deck_brake})
            makeSwitch(manager, id, deck);
        for (int row = 0; row < kDeckEffectRows; ++row) {
            const MvDeckEffect* effect = getDeckEffect(row);
            if (!effect) continue;
            makeSwitch(manager, effect->nodeIds[0], deck);
            // All four nodes of an effect row carry the effect's index, so one handler serves
            // every row.
            for (int k = 0; k < 4; ++k) setTag(manager, effect->nodeIds[k], deck, effect->effectIndex);
        }
        // Loop lengths in 1/64 beats: 4 (a sixteenth) .. 2048 (32 beats).
        for (int i = 0; i < 10; ++i) setTag(manager, loopLengths[i], deck, 4 << i);
        for (int i = 0; i < 5; ++i) {
            setTag(manager, savedLoops[i], deck, i);
            setTag(manager, savedLoopClears[i], deck, i);
        }
        // The two key buttons are told apart by the sign of the tag, 1 or -1.
        setTag(manager, nid_deck_key_up, deck, 1);
        setTag(manager, nid_deck_key_down, deck, -1);
        setTag(manager, nid_deck_pitch_tempo, deck, 0);
        // Tags 0 and 1 tell a deck's main sound display from its alternative one.
        setTag(manager, nid_sd_deck, deck, 0);
        setTag(manager, nid_sd_deck_alt, deck, 1);

        // Double click is turned off twice: on the node, and as a slider reset value.
        if (MvDrawNode* position = manager->getNode(nid_deck_pos, deck)) {
            position->setDoubleClickEnabled(false);
            if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(position)) slider->setDoubleClickValue(false, 0);
        }
        // The main display starts at zoom 8 and the alternative one at zoom 4.
        if (auto* display = dynamic_cast<MvNodeSoundDisplay*>(manager->getNode(nid_sd_deck, deck))) display->setZoom(8);
        if (auto* display = dynamic_cast<MvNodeSoundDisplay*>(manager->getNode(nid_sd_deck_alt, deck)))
            display->setZoom(4);
        setText(manager, nid_deck_songname, deck, dragHere);
        setText(manager, nid_deck_titlename, deck, dragHere);
        setText(manager, nid_deck_artistname, deck, MvString(""));
        // Only the song name scrolls.
        if (auto* name = dynamic_cast<MvNodeText*>(manager->getNode(nid_deck_songname, deck))) name->setScrolling(true);
    }

    // The two monitor gain sliders share one range and are told apart by tag.
    setTag(manager, nid_monitor_gain, -1, 0);
    setTag(manager, nid_monitor_gain2, -1, 1);
    for (int id : {nid_phones_split, nid_talkover, nid_onair, nid_mic_kill_low, nid_mic_kill_mid, nid_mic_kill_high})
        makeSwitch(manager, id, -1);
    // Learn mode must not assign the learn button to itself.
    if (MvDrawNode* learn = manager->getNode(nid_learn, -1)) learn->setLearnable(false);
    if (auto* search = dynamic_cast<MvNodeEditText*>(manager->getNode(nid_et_search, -1)))
        search->setText(uiText("txt_search_song_msg"));
}

void setUpNodeLabelsAndHints(MvSkinManager* manager) {
    if (!manager) return;
    // Every vocabulary id is visited; drop zones, play-live and flow nodes get neither label nor
    // hint.
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        const int type = getNodeIdType(id);
        if (type == nt_dropzone || type == nt_playlive || type == nt_flow) continue;
        const MvString label = getNodeLabelText(id);
        const MvString hint = getNodeHintText(id);
        // Worked out once per id, since it decides the branch for each deck's node.
        const bool labelText = isLabelNodeId(id) != 0;
        for (int deck = -1; deck < 4; ++deck) {
            // A global id is set only at deck -1 and a deck id only at decks 0..3, so each node is
            // visited once.
            if ((deck == -1) != isGlobalNodeId(id)) continue;
            MvDrawNode* node = manager->getNode(id, deck);
            if (!node) continue;
            // Buttons take both caption and hint. A text area takes the label only when the id is
            // a label id, and any other node, a non-label text area included, takes the hint
            // alone.
            if (auto* button = dynamic_cast<MvNodeButton*>(node)) {
                button->setCaption(label);
                button->setHint(hint);
            } else if (auto* area = dynamic_cast<MvNodeText*>(node); area && labelText) {
                area->setText(label);
            } else {
                node->setHint(hint);
            }
        }
    }
    // "label_deck" names its deck: the label's "%c" (or "{deck}") becomes the letter.
    const std::string format = getNodeLabelText(nid_label_deck).toStdString();
    for (int deck = 0; deck < 4; ++deck) {
        char text[512];
        // The deck letter is 'A' + deck: deck 2 gives 'C'.
        formatDeckLabel(format.c_str(), char('A' + deck), text, sizeof(text));
        setText(manager, nid_label_deck, deck, MvString(text));
    }
}

void setUpNodesSecondPass(MvSkinManager* manager) {
    if (!manager) return;
    // The jog wheels start at the top.
    for (int deck = 0; deck < 4; ++deck)
        if (auto* wheel = dynamic_cast<MvNodeJogWheel*>(manager->getNode(nid_deck_wheel, deck))) wheel->setRotation(0, 33);

    // Ten hot cues, then cue in and cue out: the tags 0..11 are the cue's index, and each clear
    // button gets its cue's tag.
    static const int cueButtons[12] = {nid_deck_cuepos_1, nid_deck_cuepos_2, nid_deck_cuepos_3, nid_deck_cuepos_4,
                                       nid_deck_cuepos_5, nid_deck_cuepos_6, nid_deck_cuepos_7, nid_deck_cuepos_8,
                                       nid_deck_cuepos_9, nid_deck_cuepos_10, nid_deck_cue_in, nid_deck_cue_out};
    static const int clearCueButtons[12] = {
        nid_deck_clearcuepos_1, nid_deck_clearcuepos_2, nid_deck_clearcuepos_3, nid_deck_clearcuepos_4,
        nid_deck_clearcuepos_5, nid_deck_clearcuepos_6, nid_deck_clearcuepos_7, nid_deck_clearcuepos_8,
        nid_deck_clearcuepos_9, nid_deck_clearcuepos_10, nid_deck_clearcuein, nid_deck_clearcueout};
    static const int positionLabels[] = {
        nid_deck_cue1_label, nid_deck_cue2_label, nid_deck_cue3_label,   nid_deck_cue4_label,  nid_deck_cue5_label,
        nid_deck_cue6_label, nid_deck_cue7_label, nid_deck_cue8_label,   nid_deck_cue9_label,  nid_deck_cue10_label,
        nid_deck_cue_in_label, nid_deck_cue_out_label, nid_deck_loop1_label, nid_deck_loop2_label,
        nid_deck_loop3_label, nid_deck_loop4_label, nid_deck_loop5_label};

    // Nine items: the prompt at index 0, which is selected, then "Sampler 1" to "Sampler 8".
    std::vector<MvString> sendLoopTo{uiText("txt_send_loop_to")};
    for (int i = 1; i <= 8; ++i) sendLoopTo.push_back(MvString(("Sampler " + std::to_string(i)).c_str()));
    // Built once and given to every deck's drop-downs.
    const std::vector<MvString> effects = effectRowNames();
    const std::vector<MvString> videoEffectNames = videoNames(&GetVideoEffectName, GetVideoEffectCount());

    for (int deck = 0; deck < 4; ++deck) {
        for (int i = 0; i < 12; ++i) {
            setTag(manager, cueButtons[i], deck, i);
            setTag(manager, clearCueButtons[i], deck, i);
        }
        for (int id : positionLabels) setText(manager, id, deck, MvString("-"));
        fillDropDown(manager, nid_dropdown_send_loop_to, deck, sendLoopTo);
        fillDropDown(manager, nid_dropdown_send_loop_to2, deck, sendLoopTo);
        fillDropDown(manager, nid_dropdown_video_fx, deck, videoEffectNames);
        if (auto* display = dynamic_cast<MvNodeSoundDisplay*>(manager->getNode(nid_sd_deck, deck)))
            display->setSource(g_decks[deck]);
        if (auto* display = dynamic_cast<MvNodeSoundDisplay*>(manager->getNode(nid_sd_deck_alt, deck)))
            display->setSource(g_decks[deck]);
        fillDropDown(manager, nid_deck_padfx_choose_fx, deck, std::vector<MvString>{MvString("Internal FX")});
        // The pad's X and Y effect lists start on effect names 2 and 0, and their tags 0 and 1
        // tell the two axes apart.
        fillDropDown(manager, nid_deck_padfx_choose_px, deck, effects, 2);
        fillDropDown(manager, nid_deck_padfx_choose_py, deck, effects, 0);
        // Each unit's drop-down selects the row its unit currently holds, read from the atomic for
        // that deck and unit.
        fillDropDown(manager, nid_deck_fx1_choose_fx, deck, effects, g_fxUnitRow[deck][0].load());
        fillDropDown(manager, nid_deck_fx2_choose_fx, deck, effects, g_fxUnitRow[deck][1].load());
        setTag(manager, nid_deck_padfx_choose_px, deck, 0);
        setTag(manager, nid_deck_padfx_choose_py, deck, 1);
        // Rows are the two effect units; every node in a row is tagged with its unit, 0 or 1, and
        // entries 3..5 (dry/wet and the two parameters) get the range 0..1000.
        const int unitNodes[2][7] = {
            {nid_deck_fx1_prev, nid_deck_fx1_next, nid_deck_fx1_toggle, nid_deck_fx1_drywet, nid_deck_fx1_param1,
             nid_deck_fx1_param2, nid_deck_fx1_choose_fx},
            {nid_deck_fx2_prev, nid_deck_fx2_next, nid_deck_fx2_toggle, nid_deck_fx2_drywet, nid_deck_fx2_param1,
             nid_deck_fx2_param2, nid_deck_fx2_choose_fx}};
        for (int unit = 0; unit < 2; ++unit) {
            for (int id : unitNodes[unit]) setTag(manager, id, deck, unit);
            for (int k = 3; k <= 5; ++k)
                if (auto* knob = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(unitNodes[unit][k], deck))) {
                    knob->setMin(0);
                    knob->setMax(1000);
                }
        }
        // These five sliders are set to 0 without notification.
        for (int id : {nid_deck_eq_low, nid_deck_eq_mid, nid_deck_eq_high, nid_deck_gain, nid_deck_cutoff_filter})
            controlSliderSetValue(manager->getNode(id, deck), 0, false);
    }

    fillDropDown(manager, nid_dropdown_video_transition, -1, videoNames(&GetVideoTransitionName, GetVideoTransitionCount()));
    // Both crossfader lock buttons show the one shared lock state.
    const bool locked = g_crossfadersLocked.load() != 0;
    controlButtonSetSwitch(manager->getNode(nid_lock_crossfaders, -1), locked, false);
    controlButtonSetSwitch(manager->getNode(nid_lock_crossfaders_alt, -1), locked, false);
    // The hints switch follows the "ShowHints" preference, off when it is missing.
    controlButtonSetSwitch(manager->getNode(nid_show_hints, -1), getPrefInt("ShowHints", 0) != 0, false);
    // Colour buttons are addressed as nid_list_color_1 + i, so their ids must stay consecutive;
    // clear is tagged -1 and the colours 0..6.
    setTag(manager, nid_list_color_clear, -1, -1);
    for (int i = 0; i < 7; ++i) setTag(manager, nid_list_color_1 + i, -1, i);
    // The filter tags: -1 for all, then 0, 1 and 2 for audio, video and karaoke.
    setTag(manager, nid_list_filter_all, -1, -1);
    setTag(manager, nid_list_filter_audio, -1, 0);
    setTag(manager, nid_list_filter_video, -1, 1);
    setTag(manager, nid_list_filter_karaoke, -1, 2);
    setQuiet(manager, nid_sampler_master_volume, -1, 0, 127, 127);

    // Eight items: the prompt, "1 beat", then 2, 4, 8, 16, 32 and 64 beats.
    std::vector<MvString> beats{uiText("txt_sampler_select"), MvString("1 beat")};
    for (int n = 2; n <= 64; n *= 2) beats.push_back(MvString((std::to_string(n) + " beats").c_str()));
    for (int i = 0; i < 8; ++i) {
        // Each sampler control is addressed as its sampler-1 id + i, so the ids of the eight slots
        // must stay consecutive; every one is tagged with its slot i.
        for (int id : {nid_sampler1_play, nid_sampler1_instant, nid_sampler1_stop, nid_sampler1_loop, nid_sampler1_load,
                       nid_sampler1_rec, nid_sampler1_sync, nid_sampler1_monitor, nid_sampler1_pos, nid_sampler1_vol,
                       nid_sampler1_pitch, nid_sampler1_filter, nid_sampler1_name, nid_sampler1_bpm_val,
                       nid_sampler1_vol_val, nid_sampler1_pitch_val, nid_dropdown_sampler1, nid_dropdown_sampler1_beats})
            setTag(manager, id + i, -1, i);
        // Its monitor on, with its handler (the channel's headphone level).
        switchOnSamplerMonitor(manager, i);
        // The position slider acts as the slot's play button: a press does not seek.
        if (auto* position = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_sampler1_pos + i, -1))) {
            position->setButtonMode(true);
            if (auto* play = dynamic_cast<MvNodeButton*>(manager->getNode(nid_sampler1_play + i, -1))) {
                // The play button's handlers are copied only where the slider has none yet: right
                // release runs play's press, and move runs play's release.
                if (!position->onRightRelease) position->onRightRelease = play->onPress;
                if (!position->onMove) position->onMove = play->onRelease;
            }
            // The position slider runs 0..1000 and starts at 0.
            position->setRange(0, 1000, 0, false);
        }
        setQuiet(manager, nid_sampler1_vol + i, -1, 0, 127, 127);
        // Sampler pitch runs -5000..5000 and filter -63..63, both starting at 0.
        setQuiet(manager, nid_sampler1_pitch + i, -1, -5000, 5000, 0);
        setQuiet(manager, nid_sampler1_filter + i, -1, -63, 63, 0);
        setText(manager, nid_sampler1_name + i, -1, MvString("press to load"));
        setText(manager, nid_sampler1_bpm_val + i, -1, MvString("---"));
        setText(manager, nid_sampler1_vol_val + i, -1, MvString("100"));
        setText(manager, nid_sampler1_pitch_val + i, -1, MvString("0 %"));
        // Each slot's beats list starts on its prompt, item 0.
        fillDropDown(manager, nid_dropdown_sampler1_beats + i, -1, beats);
    }
    // The decks' headphone monitors start off; their handler turns the channels' monitors off.
    for (int deck = 0; deck < 4; ++deck) controlButtonSetSwitch(manager->getNode(nid_deck_monitor, deck), false, true);
}
