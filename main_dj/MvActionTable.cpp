/*
 * Turns script calls, given as a function name plus integer arguments, into controller actions
 * through one constant table whose rows are built at compile time by the G, GH, D and DH helpers.
 * callAction finds the first row whose name matches and whose minimum argument count is met. It
 * unpacks the arguments into deck, value and value2, filling any missing one with the row's
 * default. It then runs the row's handler if it has one, or else passes the row's kind and node id
 * to dispatchAction, which sends a note, sets a switch or sends a control change. The handlers
 * cover library-browser focus, sampler slots, node visibility, deck jog and pitch, loops and the
 * BPM dialog.
 */
#include "main_dj/MvActionTable.h"

#include "audio/CSoundSource.h"
#include "audio/MvSamplerPlayer.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvDrawNode.h"
#include "gui/MvGuiThread.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// ---- the direct handlers -----------------------------------------------------------
// Every handler is called as (value, value2, deck): on a global row value and value2 are
// the script's first two arguments; on a per-deck row they follow the deck.

MvSamplerPlayer* samplerSlot(int slot) { return slot >= 1 && slot <= 8 ? g_samplers[slot - 1] : nullptr; }

// Called at the end of every library-browser handler, including the paths where focus did not
// change, but not on their early returns for missing nodes.
void markBrowsing() { setNotification("lbBrowsing", -1, 1, 0.0, nullptr); }

// Does nothing when there is no control skin manager, so callers need not check for one.
void focusNode(MvDrawNode* node) {
    if (MvSkinManager* manager = getControlSkinManager()) manager->setFocusedNode(node);
}

// Moves the cursor in whichever list getControlFocusedListKind reports: 1 is the browser, 2 the
// side list, and any other value the playlist. It then gives that list focus. Both the playlist
// and the browser must exist even when the side list is the one moved; otherwise nothing happens
// and browsing is not marked.
void FLbMoveCursor(int rows, int, int) {
    MvDrawNode* playlist = getControlNode(nid_playlist, -1);
    MvDrawNode* browser = getControlNode(nid_browser, -1);
    if (!playlist || !browser) return;
    switch (getControlFocusedListKind()) {
    case 1:
        controlBrowserMoveCursor(browser, rows);
        focusNode(browser);
        break;
    case 2:
        // The side list is optional: if it is absent nothing moves, but browsing is still marked
        // below.
        if (MvDrawNode* sidelist = getControlNode(nid_sidelist, -1)) {
            controlListMoveCursor(sidelist, rows);
            focusNode(sidelist);
        }
        break;
    default:
        controlListMoveCursor(playlist, rows);
        focusNode(playlist);
        break;
    }
    markBrowsing();
}

// The script value is stored as given, with no range check here.
void FSetPitchRange(int range, int, int) {
    if (MvPreferences* preferences = getPreferences()) preferences->setInt("PitchRange", range);
}

// Slots 1..8 map to consecutive node ids starting at nid_sampler1_instant, so slot 3 presses
// nid_sampler1_instant + 2. The range check comes first so that no out-of-range slot produces an
// id in another block. Playing goes through the button, while stopping acts on the sampler
// directly.
void FSamplerPlay(int slot, int, int) {
    if (slot < 1 || slot > 8) return;
    controlButtonCallPress(getControlNode(nid_sampler1_instant + slot - 1, -1), 1);
}

// samplerSlot yields null outside 1..8 or for an empty slot, and then nothing happens. Otherwise
// the sampler is stopped and rewound to position 0.
void FSamplerStop(int slot, int, int) {
    if (MvSamplerPlayer* sampler = samplerSlot(slot)) {
        sampler->SetPlaying(0);
        sampler->SetPosition(0.0);
    }
}

// On this global row, slot is the script's first argument and on its second. Any nonzero value
// plays and zero stops; when the second argument is omitted, the row default of -1 counts as
// nonzero and plays.
void FSamplerInstant(int slot, int on, int) {
    if (on != 0)
        FSamplerPlay(slot, -1, -1);
    else
        FSamplerStop(slot, -1, -1);
}

// Same slot-to-id arithmetic as FSamplerPlay, offset from nid_sampler1_vol; the slider clamps the
// volume to its own range.
void FSamplerVolume(int slot, int volume, int) {
    if (slot < 1 || slot > 8) return;
    controlSliderSetValue(getControlNode(nid_sampler1_vol + slot - 1, -1), volume, true);
}

// deck -1..3 addresses the vocabulary's node (id 0..636) of that block; a deck below -1
// the skin's custom node with that own slot id. Script integers are checked before the
// slot is computed, so no deck or id can overflow into another block.
void showNode(int deck, int id, bool visible) {
    MvSkinManager* manager = getControlSkinManager();
    // Negative ids and decks above 3 are rejected before any lookup.
    if (!manager || id < 0 || deck > 3) return;
    MvDrawNode* node = nullptr;
    // Custom nodes are found by id alone with an empty MvString, so kNodeIdsPerBlock does not
    // bound the id on this path; only the vocabulary path below checks it.
    if (deck < -1)
        node = manager->findCustomNode(MvString(), id);
    else if (id < MvSkinManager::kNodeIdsPerBlock)
        node = manager->getNode(id, deck);
    if (node) node->setVisible(visible, false);
}
// These are global rows, so deck here is the script's first argument and id its second; the
// handler's own deck parameter arrives as -1 and is ignored.
void FHide(int deck, int id, int) { showNode(deck, id, false); }
void FShow(int deck, int id, int) { showNode(deck, id, true); }

// Blocks whichever thread called callAction for the full time; zero or negative durations return
// at once.
void FSleep(int milliseconds, int, int) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Cycles focus one step: browser goes to playlist, side list goes to browser, and anything else
// (the playlist, another node or nothing) goes to the side list. When the target node does not
// exist, focus stays where it was, but browsing is still marked.
void FLbToggleSelect(int, int, int) {
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return;
    MvDrawNode* focused = manager->getFocusedNode();
    MvDrawNode* browser = getControlNode(nid_browser, -1);
    MvDrawNode* sidelist = getControlNode(nid_sidelist, -1);
    MvDrawNode* target = nullptr;
    if (focused && focused == browser)
        target = getControlNode(nid_playlist, -1);
    else if (focused && focused == sidelist)
        target = browser;
    else
        target = sidelist;
    if (target) focusNode(target);
    markBrowsing();
}

// The playlist is only checked for presence; the browser gets the focus.
void FLbBrowserSelect(int, int, int) {
    MvDrawNode* browser = getControlNode(nid_browser, -1);
    if (!getControlNode(nid_playlist, -1) || !browser) return;
    focusNode(browser);
    markBrowsing();
}

// Switches between the playlist and the side list: from the browser or the side list focus goes to
// the playlist, otherwise to the side list if it exists.
void FLbListSelect(int, int, int) {
    MvSkinManager* manager = getControlSkinManager();
    MvDrawNode* playlist = getControlNode(nid_playlist, -1);
    MvDrawNode* browser = getControlNode(nid_browser, -1);
    if (!manager || !playlist || !browser) return;
    MvDrawNode* focused = manager->getFocusedNode();
    MvDrawNode* sidelist = getControlNode(nid_sidelist, -1);
    if (focused && (focused == browser || focused == sidelist))
        focusNode(playlist);
    else if (sidelist)
        focusNode(sidelist);
    markBrowsing();
}

// On these rows minArgs is 2, so movement is always given; resolution falls back to the row
// default of 100 when omitted. A deck with no player is ignored. Scratch and move differ only in
// the fourth Jog argument, 1 versus 0.
void FSearchDeckJW(int movement, int resolution, int deck) {
    if (CSoundSource* p = deckPlayer(deck)) p->SkipBarsByJog(movement, resolution);
}
void FScratchDeckJW(int movement, int resolution, int deck) {
    if (CSoundSource* p = deckPlayer(deck)) p->Jog(movement, -100, -1, 1, resolution);
}
void FMoveDeckJogWheel(int movement, int resolution, int deck) {
    if (CSoundSource* p = deckPlayer(deck)) p->Jog(movement, -100, -1, 0, resolution);
}
// minArgs is 1 here, so an omitted touched flag arrives as the default -1.
void FHoldDeckJogWheel(int touched, int, int deck) {
    if (CSoundSource* p = deckPlayer(deck)) p->SetJogTouch(touched);
}

// Each step lowers the slider value by 5: value 100 with steps 3 gives 85, and steps -2 gives 110.
void FMoveDeckPitch(int steps, int, int deck) {
    MvDrawNode* slider = getControlNode(nid_deck_pitch, deck);
    int value = 0;
    // Stops when the deck's pitch slider is missing or its value cannot be read.
    if (!controlSliderValue(slider, &value)) return;
    // Script integers: the step is taken in 64 bits and held to the int range (the slider
    // then holds it to its own).
    const long long target = static_cast<long long>(value) - 5LL * steps;
    controlSliderSetValue(slider, int(std::clamp<long long>(target, INT_MIN, INT_MAX)), false);
}

// When the browser has focus, the press acts on the browser's current node instead of loading a
// deck. Otherwise the deck's load button is released with -1.
void FDeckLBLoad(int, int, int deck) {
    MvSkinManager* manager = getControlSkinManager();
    MvDrawNode* browser = getControlNode(nid_browser, -1);
    if (!manager || !browser) return;
    if (manager->getFocusedNode() == browser) {
        controlBrowserToggleCurrentNode(browser);
        markBrowsing();
        return;
    }
    controlButtonCallRelease(getControlNode(nid_deck_load, deck), -1);
}

// The BPM value dialog belongs to the GUI thread: here it is only tested; closing it and
// clicking its OK are queued there (the step finds the dialog again, or none).
void FDeckEditBpm(int value, int, int deck) {
    // While the dialog is closed, the value goes as a note to the deck's edit-BPM node. While it
    // is open, only values of 64 or more act, and lower values are dropped.
    if (!isBpmDialogOpen())
        sendNodeNote(nid_deck_edit_bpm, deck, value, false);
    else if (value >= 64)
        runOnGuiThread([] { closeBpmDialog(); });
}
void FDeckSaveBpm(int value, int, int deck) {
    // Routed like FDeckEditBpm while the dialog is closed; while it is open, a value of 64 or more
    // queues a click on OK instead of a close.
    if (!isBpmDialogOpen())
        sendNodeNote(nid_deck_edit_bpm, deck, value, false);
    else if (value >= 64)
        runOnGuiThread([] { clickBpmDialogOk(); });
}

// The tap is stored where asynchronous message 0 reads it.
void FDeckTapBpm(int value, int, int deck) { postDeckTapBpm(deck, value); }

// Length is in 1/64 beats. A positive length sets a beat loop; zero, a negative value or an
// omitted argument (default -1) exits the loop with false.
void FDeckLoopNormal64ths(int length, int, int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    if (length > 0)
        p->SetBeatLoop(length, true);
    else
        p->ExitLoop(false);
}
// A positive length loops back by that many 1/64 beats; otherwise the loop is exited with true.
void FDeckLoopInstant64ths(int length, int, int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    if (length > 0)
        p->LoopBack(length);
    else
        p->ExitLoop(true);
}

// ---- the table -------------------------------------------------------------------------

constexpr TActionEntry G(const char* name, int kind, int nodeId) {
    // Starts from a value-initialised entry, so the name stays zero-terminated. Names longer than
    // kActionNameSize - 1 characters are cut, and lookup by the full name would then fail. Global
    // defaults are one argument, one required and default -1.
    TActionEntry e{};
    for (int i = 0; name[i] && i < kActionNameSize - 1; ++i) e.name[i] = name[i];
    e.handler = nullptr;
    e.kind = kind;
    e.nodeId = nodeId;
    e.isGlobal = true;
    e.argCount = 1;
    e.minArgs = 1;
    e.defaultValue = -1;
    return e;
}
// Handler rows keep kind none and node id 0; callAction runs the handler first, so dispatchAction
// never sees them.
constexpr TActionEntry GH(const char* name, MvActionHandler handler) {
    TActionEntry e = G(name, action_kind_none, 0);
    e.handler = handler;
    return e;
}
// Per-deck rows take deck, value and value2. A minArgs of 1 requires only the deck; value rows
// pass 2 so the value is required too.
constexpr TActionEntry D(const char* name, int kind, int nodeId, int minArgs = 1) {
    TActionEntry e = G(name, kind, nodeId);
    e.isGlobal = false;
    e.argCount = 3;
    e.minArgs = minArgs;
    return e;
}
// defaultValue fills every omitted argument of the row, the deck included; the jog rows use 100.
constexpr TActionEntry DH(const char* name, MvActionHandler handler, int minArgs = 1, int defaultValue = -1) {
    TActionEntry e = D(name, action_kind_none, 0, minArgs);
    e.handler = handler;
    e.defaultValue = defaultValue;
    return e;
}

// Short aliases that keep the table rows on few lines.
constexpr int P = action_kind_press;
constexpr int S = action_kind_set_switch;
constexpr int V = action_kind_value;

// Row order matters: callAction takes the first row with a matching name whose minArgs is met.
// Some node ids appear in more than one row, for example nid_talkover as both a press row and a
// switch row.
const TActionEntry kActions[] = {
    // Global, value.
    G("setCrossfader", V, nid_crossfader), G("setCFCurve", V, nid_cf_curve), G("setCFAudio", V, nid_cf_audio),
    G("setCFVideo", V, nid_cf_video), G("setCuePflMix", V, nid_cue_pfl_mix), G("setCuePgmMix", V, nid_cue_pgm_mix),
    G("setMasterBalance", V, nid_master_balance), G("setMasterVolume", V, nid_master_volume),
    G("setMasterGain", V, nid_master_gain), G("setMonitorVolume", V, nid_monitor_volume),
    G("setMonitorGain", V, nid_monitor_gain), G("setPreview", V, nid_preview),
    G("setMicVolume", V, nid_microphone_volume), G("setMicGain", V, nid_mic_gain),
    G("setMicEqLow", V, nid_mic_eq_low), G("setMicEqMid", V, nid_mic_eq_mid), G("setMicEqHigh", V, nid_mic_eq_high),
    G("setSamplerMasterVolume", V, nid_sampler_master_volume),
    // Global handlers.
    GH("lbMoveCursor", &FLbMoveCursor), GH("setPitchRange", &FSetPitchRange),
    // Global, press.
    G("minimize", P, nid_minimize), G("maximize", P, nid_maximize), G("closeapp", P, nid_close),
    G("listInsert", P, nid_insert), G("listInsertAll", P, nid_insert_all), G("listNew", P, nid_list_new),
    G("listDelete", P, nid_list_delete), G("listEdit", P, nid_list_edit), G("listImport", P, nid_list_import),
    G("listExport", P, nid_list_export), G("listTagEdit", P, nid_list_tag_edit), G("listAdd", P, nid_add),
    G("listAddDir", P, nid_add_dir), G("listRemove", P, nid_remove), G("listClear", P, nid_clear),
    G("listRandom", P, nid_random), G("listShuffle", P, nid_shuffle), G("listDragUp", P, nid_drag_up),
    G("listDragDown", P, nid_drag_down), G("listDragTop", P, nid_drag_top), G("listDragBottom", P, nid_drag_bottom),
    G("listSelect", P, nid_playlist_sel), G("record", P, nid_recording), G("mixNext", P, nid_autodj_next),
    G("mixNextToLeft", P, nid_autodj_to_left), G("mixNextToRight", P, nid_autodj_to_right),
    G("setAutoDj", P, nid_autodj), G("previewSong", P, nid_ss_preview), G("searchStop", P, nid_search_stop),
    G("autoDjMore", P, nid_autodj_more), G("autoDjLess", P, nid_autodj_less), G("limiter", P, nid_limiter),
    G("reloadSkin", P, nid_reload_skin), G("phonesSplit", P, nid_phones_split), G("syncLock", P, nid_sync_lock),
    G("masterFxAdd", P, nid_fx_master_add), G("masterFxSel", P, nid_fx_master_sel),
    G("samplesSel", P, nid_fx_samples_sel), G("micFxSel", P, nid_fx_mic_sel), G("micFxAdd", P, nid_fx_mic_add),
    G("micTalkOver", P, nid_talkover), G("micOnAir", P, nid_onair),
    // Global, switch.
    G("setMicTalkOver", S, nid_talkover), G("setMicOnAir", S, nid_onair),
    // Global, press.
    G("micEqLowKill", P, nid_mic_kill_low), G("micEqMidKill", P, nid_mic_kill_mid),
    G("micEqHighKill", P, nid_mic_kill_high), G("showHelp", P, nid_about), G("showCfg", P, nid_cfg),
    // Global handlers.
    GH("samplerPlay", &FSamplerPlay), GH("samplerStop", &FSamplerStop), GH("samplerInstant", &FSamplerInstant),
    GH("samplerVolume", &FSamplerVolume), GH("hide", &FHide), GH("show", &FShow), GH("sleep", &FSleep),
    // Global, switch.
    G("setPhonesSplit", S, nid_phones_split),
    // Global handlers.
    GH("lbToggleSelect", &FLbToggleSelect), GH("lbBrowserSelect", &FLbBrowserSelect),
    GH("lbListSelect", &FLbListSelect),
    // Per deck, value.
    D("setDeckVolume", V, nid_deck_volume, 2), D("setDeckPitch", V, nid_deck_pitch, 2),
    D("setDeckPitchKey", V, nid_deck_pitch_key, 2), D("setDeckPos", V, nid_deck_pos, 2),
    D("setDeckCutoff", V, nid_deck_cutoff_filter, 2), D("setDeckGain", V, nid_deck_gain, 2),
    D("setDeckEqLow", V, nid_deck_eq_low, 2), D("setDeckEqMid", V, nid_deck_eq_mid, 2),
    D("setDeckEqHigh", V, nid_deck_eq_high, 2),
    // Per-deck handlers: the jog wheel and the pitch.
    DH("searchDeckJW", &FSearchDeckJW, 2, 100), DH("scratchDeckJW", &FScratchDeckJW, 2, 100),
    DH("moveDeckJogWheel", &FMoveDeckJogWheel, 2, 100), DH("holdDeckJogWheel", &FHoldDeckJogWheel, 1),
    DH("moveDeckPitch", &FMoveDeckPitch, 2),
    // Per deck, value: the effects.
    D("deckFxPanDW", V, nid_deck_fx_pan_drywet, 2), D("deckFxFlangerDW", V, nid_deck_fx_flanger_drywet, 2),
    D("deckFxPhaserDW", V, nid_deck_fx_phaser_drywet, 2), D("deckFxReverbDW", V, nid_deck_fx_reverb_drywet, 2),
    D("deckFxEchoDW", V, nid_deck_fx_echo_drywet, 2), D("deckFxDelayDW", V, nid_deck_fx_delay_drywet, 2),
    D("deckFxBeatwawDW", V, nid_deck_fx_beatwaw_drywet, 2), D("deckFxPanP1", V, nid_deck_fx_pan_param1, 2),
    D("deckFxFlangerP1", V, nid_deck_fx_flanger_param1, 2), D("deckFxPhaserP1", V, nid_deck_fx_phaser_param1, 2),
    D("deckFxReverbP1", V, nid_deck_fx_reverb_param1, 2), D("deckFxEchoP1", V, nid_deck_fx_echo_param1, 2),
    D("deckFxDelayP1", V, nid_deck_fx_delay_param1, 2), D("deckFxBeatwawP1", V, nid_deck_fx_beatwaw_param1, 2),
    D("deckFxPanP2", V, nid_deck_fx_pan_param2, 2), D("deckFxFlangerP2", V, nid_deck_fx_flanger_param2, 2),
    D("deckFxPhaserP2", V, nid_deck_fx_phaser_param2, 2), D("deckFxReverbP2", V, nid_deck_fx_reverb_param2, 2),
    D("deckFxEchoP2", V, nid_deck_fx_echo_param2, 2), D("deckFxDelayP2", V, nid_deck_fx_delay_param2, 2),
    D("deckFxBeatwawP2", V, nid_deck_fx_beatwaw_param2, 2), D("deckFx1DryWet", V, nid_deck_fx1_drywet, 2),
    D("deckFx1Param1", V, nid_deck_fx1_param1, 2), D("deckFx1Param2", V, nid_deck_fx1_param2, 2),
    D("deckFx2DryWet", V, nid_deck_fx2_drywet, 2), D("deckFx2Param1", V, nid_deck_fx2_param1, 2),
    D("deckFx2Param2", V, nid_deck_fx2_param2, 2),
    // Per-deck handler.
    DH("deckLBLoad", &FDeckLBLoad),
    // Per deck, press.
    D("deckFxSel", P, nid_fx_sel), D("deckFxAdd", P, nid_fx_add), D("deckSync", P, nid_deck_sync),
    D("deckMatch", P, nid_deck_match), D("deckMonitor", P, nid_deck_monitor), D("deckBoost", P, nid_deck_boost),
    D("deckMute", P, nid_deck_mute), D("deckInMaster", P, nid_deck_in_master),
    // Per-deck handlers: the BPM dialog.
    DH("deckEditBpm", &FDeckEditBpm), DH("deckSaveBpm", &FDeckSaveBpm), DH("deckTapBpm", &FDeckTapBpm),
    // Per deck, press: transport and loops.
    D("deckBackToTop", P, nid_deck_back_to_top), D("deckSetCue", P, nid_deck_setcue), D("deckCue", P, nid_deck_cue),
    D("deckPlayPause", P, nid_deck_play_pause), D("deckCuePlay", P, nid_deck_cue_play),
    D("deckBendDown", P, nid_deck_bend_down), D("deckBendUp", P, nid_deck_bend_up),
    D("deckUnload", P, nid_deck_unload), D("deckRev", P, nid_deck_rev), D("deckFwd", P, nid_deck_fwd),
    D("deckResetPitch", P, nid_deck_reset_pitch), D("deckLoadNext", P, nid_deck_load),
    D("deckLoopInEnd", P, nid_deck_loop_in_end), D("deckLoopExit", P, nid_deck_loop_out),
    D("deckLoopExitOrReloop", P, nid_deck_loop_out_or_reloop), D("deckLoopReloop", P, nid_deck_loop_reloop),
    D("deckLoopPrev", P, nid_deck_loop_prev), D("deckLoopNext", P, nid_deck_loop_next),
    D("deckLoopLess", P, nid_deck_loop_less), D("deckLoopMore", P, nid_deck_loop_more),
    D("deckLoop1_16", P, nid_deck_loop_sixteenth), D("deckLoop1_8", P, nid_deck_loop_eighth),
    D("deckLoop1_4", P, nid_deck_loop_quarter), D("deckLoop1_2", P, nid_deck_loop_half),
    D("deckLoop1", P, nid_deck_loop_1), D("deckLoop2", P, nid_deck_loop_2), D("deckLoop4", P, nid_deck_loop_4),
    D("deckLoop8", P, nid_deck_loop_8), D("deckLoop16", P, nid_deck_loop_16), D("deckLoop32", P, nid_deck_loop_32),
    // Per-deck handlers: loops in 1/64 beats.
    DH("deckLoopNormal64ths", &FDeckLoopNormal64ths), DH("deckLoopInstant64ths", &FDeckLoopInstant64ths),
    // Per deck, press.
    D("deckLoopPoint1", P, nid_deck_loop1), D("deckLoopPoint2", P, nid_deck_loop2),
    D("deckLoopPoint3", P, nid_deck_loop3), D("deckLoopPoint4", P, nid_deck_loop4),
    D("deckLoopPoint5", P, nid_deck_loop5), D("deckLoopSong", P, nid_deck_loop_song),
    D("deckSlowBpm", P, nid_deck_slow_bpm), D("deckReverse", P, nid_deck_reverse), D("deckBrake", P, nid_deck_brake),
    D("deckEqLowKill", P, nid_deck_kill_low), D("deckEqMidKill", P, nid_deck_kill_mid),
    D("deckEqHighKill", P, nid_deck_kill_high), D("deckSearchLeft", P, nid_deck_search_left),
    D("deckSearchRight", P, nid_deck_search_right), D("deckScratch", P, nid_deck_scratch),
    D("deckSkipBeatPrev", P, nid_deck_skip_beat_prev), D("deckSkipBeatNext", P, nid_deck_skip_beat),
    D("deckSkipBarPrev", P, nid_deck_skip_bar_prev), D("deckSkipBarNext", P, nid_deck_skip_bar),
    D("deckKeyLock", P, nid_deck_key_lock), D("deckAnalogIn", P, nid_deck_analogin),
    D("deckTimecodeIn", P, nid_deck_timecodein), D("deckFxPan", P, nid_deck_fx_pan),
    D("deckFxFlanger", P, nid_deck_fx_flanger), D("deckFxPhaser", P, nid_deck_fx_phaser),
    D("deckFxReverb", P, nid_deck_fx_reverb), D("deckFxEcho", P, nid_deck_fx_echo), D("deckFxDelay", P, nid_deck_fx_delay),
    D("deckFxBeatwaw", P, nid_deck_fx_beatwaw), D("deckCueIn", P, nid_deck_cue_in), D("deckCueOut", P, nid_deck_cue_out),
    D("deckCuePos1", P, nid_deck_cuepos_1), D("deckCuePos2", P, nid_deck_cuepos_2),
    D("deckCuePos3", P, nid_deck_cuepos_3), D("deckCuePos4", P, nid_deck_cuepos_4),
    D("deckCuePos5", P, nid_deck_cuepos_5), D("deckCuePos6", P, nid_deck_cuepos_6),
    D("deckCuePos7", P, nid_deck_cuepos_7), D("deckCuePos8", P, nid_deck_cuepos_8),
    D("deckCuePos9", P, nid_deck_cuepos_9), D("deckCuePos10", P, nid_deck_cuepos_10),
    D("deckCuePos1Clear", P, nid_deck_clearcuepos_1), D("deckCuePos2Clear", P, nid_deck_clearcuepos_2),
    D("deckCuePos3Clear", P, nid_deck_clearcuepos_3), D("deckCuePos4Clear", P, nid_deck_clearcuepos_4),
    D("deckCuePos5Clear", P, nid_deck_clearcuepos_5), D("deckCuePos6Clear", P, nid_deck_clearcuepos_6),
    D("deckCuePos7Clear", P, nid_deck_clearcuepos_7), D("deckCuePos8Clear", P, nid_deck_clearcuepos_8),
    D("deckCuePos9Clear", P, nid_deck_clearcuepos_9), D("deckCuePos10Clear", P, nid_deck_clearcuepos_10),
    D("deckCuePosClear", P, nid_deck_cuepos_clear), D("deckFx1Prev", P, nid_deck_fx1_prev),
    D("deckFx1Next", P, nid_deck_fx1_next),
    // The effect units' switches, and two more per-deck switches.
    D("deckFx1SetOn", S, nid_deck_fx1_toggle), D("deckFx1ToggleOn", P, nid_deck_fx1_toggle),
    D("deckFx2Prev", P, nid_deck_fx2_prev), D("deckFx2Next", P, nid_deck_fx2_next),
    D("deckFx2SetOn", S, nid_deck_fx2_toggle), D("deckFx2ToggleOn", P, nid_deck_fx2_toggle),
    D("setDeckMonitor", S, nid_deck_monitor), D("setDeckAnalogIn", S, nid_deck_analogin),
};
// getActionCount returns the constant rather than counting, so this keeps it equal to the array's
// length.
static_assert(sizeof(kActions) / sizeof(kActions[0]) == kActionCount, "the action table has 227 rows");


}  // namespace

// Callers get the whole array and must bound it with getActionCount.
const TActionEntry* getActionTable() { return kActions; }
int getActionCount() { return kActionCount; }

// Press sends the value as a note, and switch sets the button on for any nonzero value. Value
// sends a control change. value2 is not used, and any other kind does nothing.
void dispatchAction(int kind, int nodeId, int deck, int value, int) {
    switch (kind) {
    case action_kind_press:
        sendNodeNote(nodeId, deck, value, false);
        break;
    case action_kind_set_switch:
        controlButtonSetSwitch(getControlNode(nodeId, deck), value != 0, true);
        break;
    case action_kind_value:
        sendNodeControlChange(nodeId, deck, value);
        break;
    default:
        break;
    }
}

// Returns false only for a null name or when no row qualifies. For example, "setDeckVolume" with
// {1, 64} meets minArgs 2, so deck is 1, value 64 and value2 the default -1, giving
// sendNodeControlChange(nid_deck_volume, 1, 64). The same name with only {1} fails minArgs, so it
// logs and returns false.
bool callAction(const char* name, const int* args, int argCount) {
    if (!name) return false;
    // A negative count or null array is treated as no arguments, so arg() then yields only
    // defaults.
    if (argCount < 0 || !args) argCount = 0;
    const TActionEntry* row = nullptr;
    bool named = false;
    // A name match with too few arguments does not end the scan, so a later row of the same name
    // can still qualify.
    for (const TActionEntry& e : kActions) {
        if (std::strcmp(e.name, name) != 0) continue;
        named = true;
        if (e.minArgs <= argCount) {
            row = &e;
            break;
        }
    }
    if (!row) {
        // The count is logged only when the name exists; an unknown name logs 0.
        debugLog("js function '%s' (%d params) unknown or bad params", name, named ? argCount : 0);
        return false;
    }
    auto arg = [&](int i) { return i < argCount ? args[i] : row->defaultValue; };
    int deck = -1, value, value2;
    if (row->isGlobal) {
        value = arg(0);
        value2 = arg(1);
    } else {
        deck = arg(0);
        // A deck above 3 is accepted but does nothing, and the call still returns true. Negative
        // decks, including an omitted one (default -1), become deck 0.
        if (deck > 3) return true;
        if (deck < 0) deck = 0;
        value = arg(1);
        value2 = arg(2);
    }
    // A handler row receives value, value2 and deck even on global rows, where deck stays -1.
    if (row->handler)
        row->handler(value, value2, deck);
    else
        dispatchAction(row->kind, row->nodeId, deck, value, value2);
    return true;
}

void installTapBpmMessageHooks() {
    // Reads the current hooks, replaces three of them and writes them back, so the other hook
    // fields keep their earlier values.
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.sendNodeNote = &sendNodeNote;
    hooks.isBpmDialogOpen = &isBpmDialogOpen;
    hooks.clickBpmDialogTap = &clickBpmDialogTapAt;
    setAsyncMessageHooks(hooks);
}
