/*
 * Checks the node vocabulary tables against fixed expectations. The node id table is compared row
 * by row with a list of ranges, then for counts, name rules and lookups of type, label flag and
 * global flag by id and by name. Further tests cover node type names, UI text ids, window kinds,
 * scaled attribute names, and the slot each node gets per deck. The slot tests install a custom
 * lookup through CustomLookupScope, which removes it when the test ends, so no test sees another's
 * lookup. The last test clears the lookup itself to see the answers with none installed.
 */
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The vocabulary as it runs, range by range: first and last id with their names, the
// node type and the label and global flags every id of the range shares.
struct NodeRange {
    // The bounds are inclusive: a range of one id has first equal to last, as fx_sel does at 53.
    int first;
    const char* firstName;
    int last;
    const char* lastName;
    // nodeType is an nt_ enumerator. isLabel and isGlobal are 0 or 1 and are compared exactly.
    int nodeType;
    int isLabel;
    int isGlobal;
};

// The ranges are listed in id order and cover 0 to 637 with no gap except 542, which lies between
// label_rec (541) and label_effects (543).
const NodeRange kRanges[] = {
    {0, "action_none", 0, "action_none", nt_none, 0, 1},
    {1, "minimize", 52, "learn", nt_button, 0, 1},
    {53, "fx_sel", 53, "fx_sel", nt_button, 0, 0},
    {54, "playlist_sel", 54, "playlist_sel", nt_button, 0, 1},
    {55, "fx_add", 55, "fx_add", nt_button, 0, 0},
    {56, "about", 59, "cfg2", nt_button, 0, 1},
    {60, "deck_sync", 67, "deck_mute", nt_button, 0, 0},
    {68, "limiter", 78, "fx_samples_sel", nt_button, 0, 1},
    {79, "deck_in_master", 166, "deck_sd_zoom_more", nt_button, 0, 0},
    {167, "sampler1_play", 230, "sampler8_monitor", nt_button, 0, 1},
    {231, "sampler_magic_loop", 231, "sampler_magic_loop", nt_button, 0, 0},
    {232, "fx_mic_sel", 236, "mic_kill_high", nt_button, 0, 1},
    {237, "deck_key_up", 269, "deck_edit_bpm_add_grid", nt_button, 0, 0},
    {270, "special_dialog_ok", 271, "special_dialog_cancel", nt_button, 0, 1},
    {272, "special_dialog_message", 272, "special_dialog_message", nt_textarea, 0, 1},
    {273, "special_dialog_input", 273, "special_dialog_input", nt_editarea, 0, 1},
    {274, "deck_playlive", 274, "deck_playlive", nt_playlive, 0, 0},
    {275, "flow", 275, "flow", nt_flow, 0, 1},
    {276, "deck_wheel", 276, "deck_wheel", nt_wheel, 0, 0},
    {277, "deck_video", 277, "deck_video", nt_video, 0, 0},
    {278, "video_preview", 278, "video_preview", nt_video, 0, 1},
    {279, "deck_beatpos", 279, "deck_beatpos", nt_beatpos, 0, 0},
    {280, "deck_beatdiff", 280, "deck_beatdiff", nt_beatdiff, 0, 0},
    {281, "beatdiff", 281, "beatdiff", nt_beatdiff, 0, 1},
    {282, "deck_waveform", 282, "deck_waveform", nt_waveform, 0, 0},
    {283, "preview", 294, "cue_pgm_mix", nt_slider, 0, 1},
    {295, "deck_volume", 295, "deck_volume", nt_slider, 0, 0},
    {296, "cf_audio", 302, "mic_gain", nt_slider, 0, 1},
    {303, "deck_pitch", 349, "deck_fx2_param2", nt_slider, 0, 0},
    {350, "sampler_master_volume", 382, "sampler8_filter", nt_slider, 0, 1},
    {383, "time", 386, "status_background_processing", nt_textarea, 0, 1},
    {387, "deck_bpm", 469, "deck_loop5_label", nt_textarea, 0, 0},
    {470, "mic_eq_low_val", 509, "sampler8_pitch_val", nt_textarea, 0, 1},
    {510, "deck_edit_bpm_value", 510, "deck_edit_bpm_value", nt_textarea, 0, 0},
    {511, "track_info_artist", 524, "track_info_rating", nt_textarea, 0, 1},
    {525, "label_loop", 537, "label_eqhigh2", nt_textarea, 1, 0},
    {538, "label_sampler", 541, "label_rec", nt_textarea, 1, 1},
    {543, "label_effects", 549, "label_brake", nt_textarea, 1, 0},
    {550, "label_preview", 561, "label_pfl_mix", nt_textarea, 1, 1},
    {562, "label_deck", 562, "label_deck", nt_textarea, 1, 0},
    {563, "label_microphone", 564, "label_master_monitor", nt_textarea, 1, 1},
    {565, "label_equalizer", 573, "label_beatwaw", nt_textarea, 1, 0},
    {574, "vm_deck", 576, "vm_deckr", nt_vumeter, 0, 0},
    {577, "vm_microphone", 584, "vm_battery", nt_vumeter, 0, 1},
    {585, "dropdown_time", 585, "dropdown_time", nt_dropdownlist, 0, 1},
    {586, "dropdown_send_loop_to", 588, "dropdown_video_fx", nt_dropdownlist, 0, 0},
    {589, "dropdown_video_transition", 589, "dropdown_video_transition", nt_dropdownlist, 0, 1},
    {590, "deck_padfx_choose_fx", 599, "deck_edit_bpm_choose_grid", nt_dropdownlist, 0, 0},
    {600, "dropdown_pitch_range", 617, "dropdown_sampler8_beats", nt_dropdownlist, 0, 1},
    {618, "dropdown_seq1", 621, "dropdown_seq4", nt_dropdownlist, 0, 0},
    {622, "img_album_art", 622, "img_album_art", nt_image, 0, 0},
    {623, "track_info_image", 623, "track_info_image", nt_image, 0, 1},
    {624, "dz_deck", 624, "dz_deck", nt_dropzone, 0, 0},
    {625, "sd_deck", 626, "sd_deck_alt", nt_sounddisplay, 0, 0},
    {627, "deck_progress", 627, "deck_progress", nt_rounded_progress, 0, 0},
    {628, "deck_padfx", 628, "deck_padfx", nt_xypad, 0, 0},
    {629, "et_search", 629, "et_search", nt_editarea, 0, 1},
    {630, "cfcurve", 630, "cfcurve", nt_cfcurve, 0, 1},
    {631, "tb_config", 632, "tb_tab_in_tab", nt_group, 0, 1},
    {633, "playlist", 635, "sidelist", nt_list, 0, 1},
    {636, "browser", 636, "browser", nt_browser, 0, 1},
    {637, "action_lastaction", 637, "action_lastaction", nt_button, 0, 1},
};

// Installs a custom node lookup for one test (stands in for the skin manager).
class CustomLookupScope {
public:
    // Installs the lookup on construction and clears it with nullptr on destruction, so it is
    // undone even when an ASSERT ends the test early.
    explicit CustomLookupScope(MvCustomNodeSlotLookup lookup) { setCustomNodeSlotLookup(lookup); }
    ~CustomLookupScope() { setCustomNodeSlotLookup(nullptr); }
};

// Finds no custom node; -1 is the not-found answer.
int lookupNoCustomNodes(const char*) { return -1; }

// Two custom nodes: "_pads" with slot id 4000 and "mygrid" with 4001.
int lookupTwoCustomNodes(const char* name) {
    // Exact, case-sensitive compare; any other name gives -1.
    if (std::strcmp(name, "_pads") == 0)
        return 4000;
    if (std::strcmp(name, "mygrid") == 0)
        return 4001;
    return -1;
}

} // namespace

// For each range, both boundary names must match and every id in between must carry the range's
// type and flags. Inserting into covered fails for any id listed in two ranges.
TEST(NodeIdTable, RangesHaveTheirTypesFlagsAndBoundaryNames) {
    std::set<int> covered;
    for (const NodeRange& r : kRanges) {
        SCOPED_TRACE(r.firstName);
        EXPECT_STREQ(g_nodeIdTable[r.first].name, r.firstName);
        EXPECT_STREQ(g_nodeIdTable[r.last].name, r.lastName);
        for (int id = r.first; id <= r.last; ++id) {
            EXPECT_EQ(g_nodeIdTable[id].nodeType, r.nodeType) << id;
            EXPECT_EQ(g_nodeIdTable[id].isLabel, r.isLabel) << id;
            EXPECT_EQ(g_nodeIdTable[id].isGlobal, r.isGlobal) << id;
            EXPECT_TRUE(covered.insert(id).second) << id;
        }
    }
    // Every id but the unused row 542 belongs to a range.
    EXPECT_EQ(covered.size(), 637u);
    // 638 ids from 0 to 637, minus 542, make the 637 covered.
    EXPECT_EQ(covered.count(542), 0u);
}

TEST(NodeIdTable, CountsNamesAndFlags) {
    std::set<std::string> names;
    int named = 0, global = 0, perDeck = 0, labels = 0;
    // Walks every row. Named rows count toward named, but only rows inside kFirstNodeId to
    // kLastNodeId count as global, per deck or label.
    for (int id = 0; id < kNodeIdCount; ++id) {
        const TNodeIdEntry& e = g_nodeIdTable[id];
        ASSERT_NE(e.name, nullptr) << id;
        EXPECT_TRUE(e.isLabel == 0 || e.isLabel == 1) << id;
        EXPECT_TRUE(e.isGlobal == 0 || e.isGlobal == 1) << id;
        // These checks come before the empty-name skip, so the unused row 542 is checked as well.
        EXPECT_GE(e.nodeType, 0);
        EXPECT_LT(e.nodeType, kNodeTypeCount);
        if (e.name[0] == '\0')
            continue;
        ++named;
        names.insert(e.name);
        // Names are lower case with underscores and digits.
        for (const char* p = e.name; *p; ++p)
            EXPECT_TRUE((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') << e.name;
        if (id >= kFirstNodeId && id <= kLastNodeId) {
            (e.isGlobal ? global : perDeck) += 1;
            labels += e.isLabel;
        }
    }
    EXPECT_EQ(named, 637);
    EXPECT_EQ(names.size(), 637u);  // no name twice
    EXPECT_STREQ(g_nodeIdTable[542].name, "");
    // 309 global plus 326 per-deck makes 635 named rows inside the range, two fewer than the 637
    // named rows. The 48 labels are the label ranges' sizes: 13 + 4 + 7 + 12 + 1 + 2 + 9.
    EXPECT_EQ(global, 309);
    EXPECT_EQ(perDeck, 326);
    EXPECT_EQ(labels, 48);
    EXPECT_STREQ(g_nodeIdTable[0].name, "action_none");
    EXPECT_STREQ(g_nodeIdTable[637].name, "action_lastaction");
    // No node of the vocabulary has these types.
    for (int id = 0; id < kNodeIdCount; ++id) {
        int t = g_nodeIdTable[id].nodeType;
        EXPECT_TRUE(t != nt_backsolid && t != nt_seqpos && t != nt_grid && t != nt_unknown) << id;
    }
}

TEST(NodeIdTable, WellKnownIdsAndTheirEnumerators) {
    // Each well-known name must round-trip: name to id, enumerator equal to that id, and id back
    // to name.
    struct Case {
        const char* name;
        int id;
        int enumerator;
    } cases[] = {
        {"deck_play_pause", 84, nid_deck_play_pause}, {"deck_load", 92, nid_deck_load},
        {"crossfader", 292, nid_crossfader},          {"playlist", 633, nid_playlist},
        {"sidelist", 635, nid_sidelist},              {"browser", 636, nid_browser},
        {"cfg", 58, nid_cfg},                         {"cfg2", 59, nid_cfg2},
        {"recording", 15, nid_recording},             {"learn", 52, nid_learn},
        {"deck_edit_bpm", 80, nid_deck_edit_bpm},     {"label_deck", 562, nid_label_deck},
        {"vm_cpu", 582, nid_vm_cpu},                  {"vm_battery", 584, nid_vm_battery},
        {"status_background_processing", 386, nid_status_background_processing},
        {"label_rec", 541, nid_label_rec},            {"label_effects", 543, nid_label_effects},
        {"action_lastaction", 637, nid_action_lastaction},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getNodeIdByName(c.name), c.id) << c.name;
        EXPECT_EQ(c.enumerator, c.id) << c.name;
        EXPECT_STREQ(getNodeIdName(c.id), c.name);
    }
    // Every named row is found under its own name.
    for (int id = 1; id < kNodeIdCount; ++id) {
        if (g_nodeIdTable[id].name[0] != '\0') {
            EXPECT_EQ(getNodeIdByName(g_nodeIdTable[id].name), id);
        }
    }
}

TEST(NodeIdLookup, UnknownNullEmptyAndCaseSensitive) {
    // 0 doubles as the not-found answer. Matching is exact, so wrong case, a trailing space or a
    // prefix all fail.
    EXPECT_EQ(getNodeIdByName("action_none"), 0);
    EXPECT_EQ(getNodeIdByName("no_such_node"), 0);
    EXPECT_EQ(getNodeIdByName(nullptr), 0);
    EXPECT_EQ(getNodeIdByName(""), 0);  // the unused row is not reachable by name
    EXPECT_EQ(getNodeIdByName("Crossfader"), 0);
    EXPECT_EQ(getNodeIdByName("CROSSFADER"), 0);
    EXPECT_EQ(getNodeIdByName("crossfader "), 0);
    EXPECT_EQ(getNodeIdByName("crossfade"), 0);
}

TEST(NodeIdLookup, TypeLabelAndGlobalByIdAndByName) {
    // getNodeIdType takes either an id or a name; the static_cast picks the name overload for
    // null. Ids outside 0 to kNodeIdCount - 1 give 0, which is nt_none.
    EXPECT_EQ(getNodeIdType(nid_crossfader), nt_slider);
    EXPECT_EQ(getNodeIdType("crossfader"), nt_slider);
    EXPECT_EQ(getNodeIdType("browser"), nt_browser);
    EXPECT_EQ(getNodeIdType("playlist"), nt_list);
    EXPECT_EQ(getNodeIdType("sidelist"), nt_list);
    EXPECT_EQ(getNodeIdType("no_such_node"), 0);
    EXPECT_EQ(getNodeIdType(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(getNodeIdType(-1), 0);
    EXPECT_EQ(getNodeIdType(kNodeIdCount), 0);

    // isLabelNodeId gives 1 or 0. Like the other lookups, it answers 0 or false for unknown names
    // and out-of-range ids.
    EXPECT_EQ(isLabelNodeId(nid_label_deck), 1);
    EXPECT_EQ(isLabelNodeId("label_deck"), 1);
    EXPECT_EQ(isLabelNodeId("deck_bpm"), 0);
    EXPECT_EQ(isLabelNodeId("Label_deck"), 0);
    EXPECT_EQ(isLabelNodeId(9999), 0);

    EXPECT_TRUE(isGlobalNodeId(nid_crossfader));
    EXPECT_FALSE(isGlobalNodeId(nid_deck_play_pause));
    EXPECT_FALSE(isGlobalNodeId(-5));
    EXPECT_FALSE(isGlobalNodeId(kNodeIdCount));

    // Out-of-range ids get an empty string rather than null, so callers can test name[0].
    EXPECT_STREQ(getNodeIdName(-1), "");
    EXPECT_STREQ(getNodeIdName(kNodeIdCount), "");
}

TEST(NodeTypes, NamesAndLookup) {
    // An entry's position in this array is its type's value, so the list fixes nt_group at 25 and
    // kNodeTypeCount at 27.
    const char* expected[kNodeTypeCount] = {
        "none", "button", "slider", "textarea", "image", "backsolid", "dropzone",
        "dropdownlist", "browser", "list", "editarea", "vumeter", "sounddisplay", "xypad",
        "rounded_progress", "playlive", "wheel", "beatpos", "beatdiff", "video", "flow",
        "seqpos", "cfcurve", "waveform", "grid", "group", "unknown"};
    for (int t = 0; t < kNodeTypeCount; ++t) {
        EXPECT_STREQ(getNodeTypeName(t), expected[t]);
        EXPECT_EQ(getNodeTypeByName(expected[t]), t);
    }
    EXPECT_EQ(nt_group, 25);
    // Null, wrongly cased or unknown names map to nt_none. Values outside 0 to 26 get an empty
    // name.
    EXPECT_EQ(getNodeTypeByName(nullptr), nt_none);
    EXPECT_EQ(getNodeTypeByName("Button"), nt_none);
    EXPECT_EQ(getNodeTypeByName("knob"), nt_none);
    EXPECT_STREQ(getNodeTypeName(27), "");
    EXPECT_STREQ(getNodeTypeName(-1), "");
}

TEST(TextIds, CountsAndUnusedIds) {
    // These 32 ids have empty names. Every other id has a name starting with "txt_", except 0,
    // which is "_txt_none".
    const std::set<int> unused = {14, 41, 43, 67, 68, 69, 70, 71, 72, 73, 74, 96, 97, 100, 101, 102,
                                  172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184,
                                  185, 186, 187};
    std::set<std::string> names;
    for (int id = 0; id < kUiTextCount; ++id) {
        const char* name = getTextIdName(id);
        if (unused.count(id)) {
            EXPECT_STREQ(name, "") << id;
            continue;
        }
        ASSERT_NE(name[0], '\0') << id;
        names.insert(name);
        EXPECT_EQ(getTextIdByName(name), id) << name;
        if (id > 0) {
            EXPECT_EQ(std::strncmp(name, "txt_", 4), 0) << name;
        }
    }
    // Ids 0 to 278 are 279 ids; minus the 32 unused, that leaves 247 distinct names.
    EXPECT_EQ(names.size(), 247u);  // 279 ids, 32 of them unused
    EXPECT_STREQ(getTextIdName(0), "_txt_none");
    EXPECT_STREQ(getTextIdName(2), "txt_cancel");
    EXPECT_STREQ(getTextIdName(273), "txt_sd_menu_exit");
    EXPECT_STREQ(getTextIdName(274), "txt_pl_signin_offline");
    EXPECT_STREQ(getTextIdName(276), "txt_pl_signin_malformed");
    EXPECT_STREQ(getTextIdName(277), "txt_pl_signin_local");
    EXPECT_STREQ(getTextIdName(278), "txt_pl_locker_incomplete");
    EXPECT_STREQ(getTextIdName(279), "");
    EXPECT_STREQ(getTextIdName(-1), "");
}

TEST(TextIds, LookupAndEnumerators) {
    // Unlike getNodeIdByName, the not-found answer here is -1, so 0 can be the real id of
    // "_txt_none".
    EXPECT_EQ(getTextIdByName("_txt_none"), 0);
    EXPECT_EQ(getTextIdByName("txt_ok"), 1);
    EXPECT_EQ(getTextIdByName("txt_cancel"), 2);
    EXPECT_EQ(getTextIdByName("TXT_OK"), -1);
    EXPECT_EQ(getTextIdByName("txt_Ok"), -1);
    EXPECT_EQ(getTextIdByName("txt_nothing"), -1);
    EXPECT_EQ(getTextIdByName(""), -1);
    EXPECT_EQ(getTextIdByName(nullptr), -1);

    // The cases sit on both sides of the unused gaps, for example 13 and 15 around 14 and 66 and
    // 75 around 67 to 74. This pins the numbering past each gap.
    struct Case {
        int enumerator;
        int id;
        const char* name;
    } cases[] = {
        {txt_none, 0, "_txt_none"},
        {txt_ok, 1, "txt_ok"},
        {txt_backspace, 13, "txt_backspace"},
        {txt_month1, 15, "txt_month1"},
        {txt_screenres_low, 40, "txt_screenres_low"},
        {txt_itunes_not_installed, 42, "txt_itunes_not_installed"},
        {txt_file_not_loaded, 44, "txt_file_not_loaded"},
        {txt_confirm_load_deck, 62, "txt_confirm_load_deck"},
        {txt_about, 66, "txt_about"},
        {txt_preferences, 75, "txt_preferences"},
        {txt_search_song_msg, 85, "txt_search_song_msg"},
        {txt_no_midi, 95, "txt_no_midi"},
        {txt_choose_effect, 98, "txt_choose_effect"},
        {txt_menu_prelistensong, 103, "txt_menu_prelistensong"},
        {txt_please_enable_hq_time_pitch, 164, "txt_please_enable_hq_time_pitch"},
        {txt_video, 169, "txt_video"},
        {txt_send_loop_to, 171, "txt_send_loop_to"},
        {txt_cfg_preferences, 188, "txt_cfg_preferences"},
        {txt_bpm_value, 235, "txt_bpm_value"},
        {txt_pl_name_disconnected, 240, "txt_pl_name_disconnected"},
        {txt_pl_playlists_updating, 256, "txt_pl_playlists_updating"},
        {txt_sd_menu_exit, 273, "txt_sd_menu_exit"},
        {txt_pl_signin_offline, 274, "txt_pl_signin_offline"},
        {txt_pl_signin_service_error, 275, "txt_pl_signin_service_error"},
        {txt_pl_signin_malformed, 276, "txt_pl_signin_malformed"},
        {txt_pl_signin_local, 277, "txt_pl_signin_local"},
        {txt_pl_locker_incomplete, 278, "txt_pl_locker_incomplete"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.enumerator, c.id) << c.name;
        EXPECT_EQ(getTextIdByName(c.name), c.id) << c.name;
    }
}

TEST(WindowKinds, MissingNameIsMainUnknownIsMinusOne) {
    // A null name gives wk_main (0), but an empty or unknown name gives -1. "_window_MAX" is found
    // at 3, and 4 has no name.
    EXPECT_EQ(getWindowKindByName(nullptr), wk_main);
    EXPECT_EQ(getWindowKindByName("main"), 0);
    EXPECT_EQ(getWindowKindByName("dialog_confirm"), 1);
    EXPECT_EQ(getWindowKindByName("dialog_message"), 2);
    EXPECT_EQ(getWindowKindByName("_window_MAX"), 3);
    EXPECT_EQ(getWindowKindByName("Main"), -1);
    EXPECT_EQ(getWindowKindByName("popup"), -1);
    EXPECT_EQ(getWindowKindByName(""), -1);
    EXPECT_STREQ(getWindowKindName(wk_dialog_message), "dialog_message");
    EXPECT_STREQ(getWindowKindName(4), "");
}

TEST(ScaledAttributes, ExactNamesOnly) {
    // Every listed name must be accepted, and the set proves the 88 names are distinct. The
    // rejected cases show exact matching: "cue6x" fails although "cue5h" passes.
    std::set<std::string> names;
    for (const char* name : g_scaledAttributeNames) {
        names.insert(name);
        EXPECT_TRUE(isScaledAttributeName(name)) << name;
    }
    EXPECT_EQ(names.size(), 88u);
    for (const char* name : {"width", "posx", "cue5h", "fontsize", "celloverspacey", "linesize"})
        EXPECT_TRUE(isScaledAttributeName(name)) << name;
    for (const char* name : {"zorder", "deck", "Width", "posx ", "fontname", "", "cue6x"})
        EXPECT_FALSE(isScaledAttributeName(name)) << name;
    EXPECT_FALSE(isScaledAttributeName(nullptr));
}

TEST(NodeSlots, SlotsOfGlobalAndDeckNodes) {
    CustomLookupScope scope(&lookupNoCustomNodes);
    // A global node's slot is its id; a deck node's slot is (deck + 1) * 637 + id. deck_play_pause
    // (84) gives 637 + 84 = 721 on deck 0 and 4 * 637 + 84 = 2632 on deck 3. deck_progress (627)
    // gives 2 * 637 + 627 = 1901 on deck 1.
    EXPECT_EQ(getNodeSlotByName("crossfader", -1), 292);
    EXPECT_EQ(getNodeSlotByName("deck_play_pause", 0), 721);
    EXPECT_EQ(getNodeSlotByName("deck_play_pause", 3), 2632);
    EXPECT_EQ(getNodeSlotByName("minimize", -1), 1);
    EXPECT_EQ(getNodeSlotByName("browser", -1), 636);
    EXPECT_EQ(getNodeSlotByName("deck_progress", 1), 2 * 637 + 627);
    EXPECT_EQ(nodeSlotOf(nid_deck_play_pause, 3), 2632);
    // The last slot of deck D.
    EXPECT_EQ(getNodeSlotByName("deck_padfx", 3), 4 * 637 + 628);
    EXPECT_LT(getNodeSlotByName("deck_padfx", 3), kNodeSlotCount);
}

TEST(NodeSlots, UnknownBoundsWrongDecksAndCase) {
    CustomLookupScope scope(&lookupNoCustomNodes);
    // action_none and action_lastaction are named but get no slot.
    EXPECT_EQ(getNodeSlotByName("action_none", -1), -1);
    EXPECT_EQ(getNodeSlotByName("action_lastaction", -1), -1);
    EXPECT_EQ(getNodeSlotByName("no_such_node", -1), -1);
    EXPECT_EQ(getNodeSlotByName("Crossfader", -1), -1);
    EXPECT_EQ(getNodeSlotByName(nullptr, -1), -1);
    EXPECT_EQ(getNodeSlotByName("", 0), -1);
    // A global name wants deck -1, a deck name 0..3.
    EXPECT_EQ(getNodeSlotByName("crossfader", 0), -1);
    EXPECT_EQ(getNodeSlotByName("deck_play_pause", -1), -1);
    EXPECT_EQ(getNodeSlotByName("deck_play_pause", 4), -1);
}

TEST(NodeSlots, CustomNodesByUnderscoreOrDeckBelowMinusOne) {
    CustomLookupScope scope(&lookupTwoCustomNodes);
    // A leading underscore is a custom node whatever the deck.
    for (int deck : {-2, -1, 0, 3})
        EXPECT_EQ(getNodeSlotByName("_pads", deck), 4000) << deck;
    EXPECT_EQ(getNodeSlotByName("_missing", -1), -1);
    // Scripts pass -2 for custom controls: even a vocabulary name goes to the skin.
    EXPECT_EQ(getNodeSlotByName("mygrid", -2), 4001);
    // At deck -2 even "crossfader" goes to the custom lookup, which does not know it. At -1,
    // "mygrid" is looked up in the vocabulary, where it does not exist.
    EXPECT_EQ(getNodeSlotByName("crossfader", -2), -1);
    EXPECT_EQ(getNodeSlotByName("mygrid", -1), -1);
}

TEST(NodeSlots, NothingWithoutMainWindow) {
    // With no lookup installed, every name gives -1, even "crossfader", which otherwise gives 292.
    setCustomNodeSlotLookup(nullptr);
    EXPECT_EQ(getNodeSlotByName("crossfader", -1), -1);
    EXPECT_EQ(getNodeSlotByName("_pads", -2), -1);
}
