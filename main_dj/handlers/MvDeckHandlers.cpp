/*
 * Implements the deck buttons (transport, hot cues, loops, saved loops, load and unload) and binds
 * them per deck through bindDeckHandlers. Loading goes through loadTrackIntoDeckConfirmed, which
 * checks the path, looks up a database record and asks before replacing a track that is still
 * audible; the answer arrives later through a callback. Held fast-wind, hot-cue and saved-loop
 * buttons work through per-deck atomic counters: press handlers set them to 0 and release handlers
 * to -1. runDeckHandlerTick advances them with compare-and-swap, so a release in between wins.
 * setActiveListNode tells deck_load which list's cursor row to take.
 */
#include "main_dj/handlers/MvDeckHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "audio/CSoundSource.h"
#include "audio/MvDeckEffectTable.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "common/MvThread.h"
#include "gui/MvDrawNode.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeButton.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

#include "gui_nodes/MvNodePlaylist.h"
#include "gui_nodes/MvNodeSliderKnob.h"

#include <algorithm>
#include <optional>
#include <cstring>

// Set by deck_load from its value. While nonzero, the load plays at once and skips the
// audible-deck question; it is cleared after a successful load.
std::atomic<int> g_playAfterLoad[kHandlerDecks] = {};
std::atomic<int> g_slowPitchReset[kHandlerDecks] = {};
// Fast-wind counters: -1 means idle, otherwise windDecks turns the count into seconds per tick.
std::atomic<int> g_deckRewindCounter[kHandlerDecks] = {-1, -1, -1, -1};
std::atomic<int> g_deckForwardCounter[kHandlerDecks] = {-1, -1, -1, -1};
// Hold counters: -1 means idle and 0 means just pressed; countHold clears the cue or saved loop
// once a count passes 2. resetDeckHandlerState sets all of them to -1.
std::atomic<int> g_hotCueHoldCounter[kHandlerDecks][kHotCueButtons];
std::atomic<int> g_savedLoopHoldCounter[kHandlerDecks][kSavedLoopButtons];

namespace {

constexpr int kFramesLeftWithoutQuestion = 88200;  // two seconds at 44100 Hz
// A hot cue at 44 frames or less counts as empty: a press sets it instead of playing from it.
constexpr int kEmptyCueFrames = 44;

// The list node deck_load takes its cursor row from, set from outside through setActiveListNode.
std::atomic<MvDrawNode*> g_activeListNode{nullptr};

// Index i is hot cue i: the tag bound to the button, the index SelectHotCue gets and the hold
// counter's column. The last two entries are the cue-in and cue-out buttons, and kClearHotCueNodes
// follows the same order.
const int kHotCueNodes[kHotCueButtons] = {
    nid_deck_cuepos_1, nid_deck_cuepos_2, nid_deck_cuepos_3, nid_deck_cuepos_4, nid_deck_cuepos_5, nid_deck_cuepos_6,
    nid_deck_cuepos_7, nid_deck_cuepos_8, nid_deck_cuepos_9, nid_deck_cuepos_10, nid_deck_cue_in, nid_deck_cue_out};
const int kClearHotCueNodes[kHotCueButtons] = {
    nid_deck_clearcuepos_1, nid_deck_clearcuepos_2, nid_deck_clearcuepos_3, nid_deck_clearcuepos_4,
    nid_deck_clearcuepos_5, nid_deck_clearcuepos_6, nid_deck_clearcuepos_7, nid_deck_clearcuepos_8,
    nid_deck_clearcuepos_9, nid_deck_clearcuepos_10, nid_deck_clearcuein, nid_deck_clearcueout};
const int kSavedLoopNodes[kSavedLoopButtons] = {nid_deck_loop1, nid_deck_loop2, nid_deck_loop3, nid_deck_loop4,
                                                nid_deck_loop5};
const int kSavedLoopClearNodes[kSavedLoopButtons] = {nid_deck_loop1_clear, nid_deck_loop2_clear,
                                                     nid_deck_loop3_clear, nid_deck_loop4_clear,
                                                     nid_deck_loop5_clear};
// beats64 is the loop length in 64ths of a beat, so 64 is one beat and 2048 is thirty-two. The
// same number is the button's tag, SetBeatLoop's argument and what updateLoopButtons compares with
// GetLoopBeats.
struct LoopLength {
    int nodeId;
    int beats64;
};
const LoopLength kLoopLengths[] = {{nid_deck_loop_sixteenth, 4}, {nid_deck_loop_eighth, 8},
                                   {nid_deck_loop_quarter, 16},  {nid_deck_loop_half, 32},
                                   {nid_deck_loop_1, 64},        {nid_deck_loop_2, 128},
                                   {nid_deck_loop_4, 256},       {nid_deck_loop_8, 512},
                                   {nid_deck_loop_16, 1024},     {nid_deck_loop_32, 2048}};
// The deck nodes that accept a track dragged onto them.
const int kDropNodes[] = {nid_deck_songname, nid_sd_deck,   nid_deck_artistname, nid_deck_titlename, nid_sd_deck_alt,
                          nid_deck_wheel,    nid_deck_pos,  nid_deck_video,      nid_deck_padfx};

bool validDeck(int deck) { return deck >= 0 && deck < kHandlerDecks; }

void setDeckText(int nodeId, int deck, const MvString& text) {
    controlSetText(getControlNode(nodeId, deck), text.toStdString().c_str());
}
void setSliderQuietly(int nodeId, int deck, int value) {
    controlSliderSetValue(getControlNode(nodeId, deck), value, false);
}
void switchOffQuietly(int nodeId, int deck) { controlButtonSetSwitch(getControlNode(nodeId, deck), false, false); }

int crossfaderValue() { return controlValues().crossfader.load(std::memory_order_relaxed); }

// Conditions 2 to 4 of the confirmation: playing, audible, more than two seconds left.
bool deckIsAudible(int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return false;
    const int length = p->GetLength();
    if (length <= 0 || !p->IsPlaying()) return false;
    if (p->GetPosition() >= length - kFramesLeftWithoutQuestion) return false;
    const int crossfader = crossfaderValue();
    // The crossfader runs 0..127. Even decks count as audible below 112 and odd decks above 16, so
    // at 120 deck 0 is faded out and deck 1 is in.
    return deck % 2 == 0 ? crossfader < 112 : crossfader > 16;
}

// Direction forward and brake off, with the buttons and the notifications.
void resetDirectionAndBrake(CSoundSource* p, int deck) {
    switchOffQuietly(nid_deck_reverse, deck);
    switchOffQuietly(nid_deck_brake, deck);
    p->SetDirection(1);
    setNotification("reverse", deck, 0, 0.0, nullptr);
    p->SetBrake(0);
    setNotification("brake", deck, 0, 0.0, nullptr);
}

// ---- the row deck_load takes ---------------------------------------------------------

bool listRow(MvDrawNode* node, bool cursorRow, MvTrackDetails* track) {
    // With cursorRow false, the first row is taken, as deck_load does for the side list; a missing
    // list, an out-of-range row or an unreadable item gives false.
    auto* listNode = dynamic_cast<MvNodePlaylist*>(node);
    if (!listNode) return false;
    MvTrackListRef list = listNode->getShownList();
    if (!list) return false;
    const int count = list->getCount();
    const int row = cursorRow ? list->getCursor() : 0;
    if (row < 0 || row >= count) return false;
    MvTrackListItem item;
    return list->getItemTrack(row, &item, track);
}

// ---- transport -------------------------------------------------------------------------

void FPlayPause(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->PlayPause(-1);
}
void FCuePress(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->CuePress();
}
void FCueRelease(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->CueRelease();
}
void FCuePlay(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->PlayFromCue();
}
void FSetCue(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->SetCuePoint();
}
void FBackToTop(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->Stop();
}
// Slider units are hundreds of frames, matching the slider maximum of length / 100 that the deck
// display sets.
void FDeckPosition(int value, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->SetPosition(double(value) * 100.0);
}
// The value is read as thousandths of the length: 500 seeks to the middle.
void FDeckProgress(int value, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->SetPosition(double(p->GetLength()) * value / 1000.0);
}
void FBrake(int value, int, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    p->SetBrake(value);
    setNotification("brake", deck, value, double(value), nullptr);
}
void FReverse(int value, int, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    p->SetDirection(value != 0 ? -1 : 1);
    setNotification("reverse", deck, value, double(value), nullptr);
}
// Starting one direction stops the other, so windDecks moves a deck one way at a time.
void FFwdPress(int, int, int deck, MvDrawNode*) {
    if (!validDeck(deck)) return;
    g_deckRewindCounter[deck] = -1;
    g_deckForwardCounter[deck] = 0;
}
void FFwdRelease(int, int, int deck, MvDrawNode*) {
    if (validDeck(deck)) g_deckForwardCounter[deck] = -1;
}
void FRevPress(int, int, int deck, MvDrawNode*) {
    if (!validDeck(deck)) return;
    g_deckRewindCounter[deck] = 0;
    g_deckForwardCounter[deck] = -1;
}
void FRevRelease(int, int, int deck, MvDrawNode*) {
    if (validDeck(deck)) g_deckRewindCounter[deck] = -1;
}
// Beat and bar skips act only while the main window exists.
CSoundSource* skipPlayer(int deck) { return getControlMainFrame() ? deckPlayer(deck) : nullptr; }
void FSkipBar(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = skipPlayer(deck)) p->SkipBar();
}
void FSkipBarPrev(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = skipPlayer(deck)) p->SkipBarPrev();
}
void FSkipBeat(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = skipPlayer(deck)) p->SkipBeat();
}
void FSkipBeatPrev(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = skipPlayer(deck)) p->SkipBeatPrev();
}
void FSearchLeftPress(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->FastSearchBackStart();
}
void FSearchLeftRelease(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->FastSearchBackStop();
}
void FSearchRightPress(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->FastSearchForwardStart();
}
void FSearchRightRelease(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->FastSearchForwardStop();
}
// Scratch mode toggles only on a deck that is playing a track and is not scratching at that
// moment.
void FScratchMode(int, int, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || p->GetLength() <= 0 || !p->IsPlaying() || p->scratching.load() != 0) return;
    p->scratchMode.store(p->scratchMode.load() != 0 ? 0 : 1);
}

// ---- hot cues ------------------------------------------------------------------------

bool validHotCue(int index) { return index >= 0 && index < kHotCueButtons; }

void FHotCuePress(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || !validHotCue(tag)) return;
    p->SelectHotCue(tag);
    // The selected cue (read back with -1) is played from when it lies past the empty margin;
    // otherwise SetCuePoint stores it.
    if (p->GetHotCue(-1) > kEmptyCueFrames)
        p->PlayFromCue();
    else
        p->SetCuePoint();
    selectDeckHotCue(tag, deck);
    // Starts the hold count; holding long enough makes countDeckHolds clear this cue.
    g_hotCueHoldCounter[deck][tag] = 0;
}
void FHotCueRelease(int, int tag, int deck, MvDrawNode*) {
    if (validDeck(deck) && validHotCue(tag)) g_hotCueHoldCounter[deck][tag] = -1;
}
// Selects the cue and lights its button, then clears it.
void FHotCueRightPress(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    selectDeckHotCue(tag, deck);
    p->ClearHotCue();
}
// Position 0 lies within the empty margin, so the next press of that button sets the cue anew
// rather than jumping to 0.
void FClearHotCuePos(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (p && validHotCue(tag)) p->SetHotCue(0, tag);
}
void FClearSelectedHotCue(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->ClearHotCue();
}

// ---- loops -------------------------------------------------------------------------------

bool validLoopTag(int tag) { return tag >= 1 && tag <= 4096; }

// Tags must lie in 1..4096 sixty-fourths of a beat, which is up to 64 beats. A press sets a beat
// loop of that length; right press loops back while held, and its release leaves the loop through
// ExitLoop(true). Each handler relights the length buttons at once.
void FLoopLengthPress(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || !validLoopTag(tag)) return;
    p->SetBeatLoop(tag, true);
    updateLoopButtons(deck);
}
void FLoopLengthRightPress(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || !validLoopTag(tag)) return;
    p->LoopBack(tag);
    updateLoopButtons(deck);
}
void FLoopLengthRightRelease(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || !validLoopTag(tag)) return;
    p->ExitLoop(true);
    updateLoopButtons(deck);
}
void FLoopInOut(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->LoopInOut();
}
void FLoopOut(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->ExitLoop(false);
}
void FReloop(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->Reloop();
}
void FLoopOutOrReloop(int, int, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    if (p->loopActive.load() != 0)
        p->ExitLoop(false);
    else
        p->Reloop();
}
// A negative loop length counts as 0, so the resize and move buttons do nothing without a loop.
int activeLoopLength(CSoundSource* p) { return std::max(0, p->GetLoopLength()); }
// Halving subtracts half the length, so a length of 88200 resizes by -44100; doubling adds the
// whole length.
void FLoopLess(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->ResizeLoop(-(activeLoopLength(p) / 2));
}
void FLoopMore(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->ResizeLoop(activeLoopLength(p));
}
// Next and previous shift the loop by its own length.
void FLoopNext(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->MoveLoop(activeLoopLength(p));
}
void FLoopPrev(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* p = deckPlayer(deck)) p->MoveLoop(-activeLoopLength(p));
}
bool validSavedLoop(int slot) { return slot >= 0 && slot < kSavedLoopButtons; }
// Recalls the slot and starts its hold count; a long hold empties the slot with SetSavedLoop(-1,
// -1), as the clear buttons and right press do at once.
void FSavedLoopPress(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p || !validSavedLoop(tag)) return;
    p->RecallSavedLoop(tag);
    g_savedLoopHoldCounter[deck][tag] = 0;
}
void FSavedLoopRelease(int, int tag, int deck, MvDrawNode*) {
    if (validDeck(deck) && validSavedLoop(tag)) g_savedLoopHoldCounter[deck][tag] = -1;
}
void FSavedLoopClear(int, int tag, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (p && validSavedLoop(tag)) p->SetSavedLoop(tag, -1, -1);
}
// Any nonzero value stores 1, zero stores 0.
void FLoopMode(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("UseSlipModeForLoops", value != 0 ? 1 : 0);
}

// ---- binding -------------------------------------------------------------------------------

void bindSliderSecondValue(MvDrawNode* node, MvNodeCallback callback) {
    // Binds the callback as the slider's release handler; nodes that are not sliders are left
    // alone.
    if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(node)) slider->onRelease = callback;
}

}  // namespace

void setActiveListNode(MvDrawNode* node) { g_activeListNode.store(node); }
MvDrawNode* getActiveListNode() { return g_activeListNode.load(); }

// Every hot-cue button is relit and only the one at index gets the over state, so an index outside
// the buttons lights none.
void selectDeckHotCue(int index, int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    p->SelectHotCue(index);
    for (int i = 0; i < kHotCueButtons; ++i) controlButtonSetOver(getControlNode(kHotCueNodes[i], deck), i == index);
}

// A length button is on only when the active loop's length equals its beats64. A loop whose length
// is not in the table, or no loop at all, switches every button off, all quietly.
void updateLoopButtons(int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    const int beats = p->GetLoopBeats();
    for (const LoopLength& l : kLoopLengths)
        controlButtonSetSwitch(getControlNode(l.nodeId, deck), beats > 0 && l.beats64 == beats, false);
}

namespace {
// Declared ahead because loadTrackIntoDeck calls it before its definition; the confirm callback
// calls it again.
bool loadTrackIntoDeckConfirmed(const MvString& path, MvTrackDetails* track, int deck, bool confirmed);
}

// The public entry, which never passes confirmation, so an audible deck is asked about unless
// play-after-load is set.
bool loadTrackIntoDeck(const MvString& path, MvTrackDetails* track, int deck) {
    return loadTrackIntoDeckConfirmed(path, track, deck, false);
}

namespace {
bool loadTrackIntoDeckConfirmed(const MvString& path, MvTrackDetails* track, int deck, bool confirmed) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return false;
    // A path passes if it contains the song URL prefix, names an existing file or ends in "$"; any
    // other path is refused before the database is touched.
    if (!path.contains(MvString("brightcrate://song/")) && !MvFileSystem::fileExists(path) &&
        !path.endsWith(MvString("$")))
        return false;
    MvTrackDetails found;
    // Without a record from the caller, the file is added to the database and its record looked
    // up. found lives on this stack, so it is copied into kept before it crosses into the
    // callback.
    if (!track) {
        if (MvMusicDatabase* database = MvMusicDatabase::getInstance()) {
            database->addFileToList(path, nullptr);
            if (database->getTrackByIdOrPath(-1, path, &found)) track = &found;
        }
    }
    // The callback runs after this call has returned false; passing confirmed as true stops it
    // from asking again.
    if (!confirmed && g_playAfterLoad[deck].load() == 0 && deckIsAudible(deck)) {
        // Loaded when the question is answered with OK; the asking thread (a MIDI or
        // script handler on the render thread) does not wait for it.
        std::optional<MvTrackDetails> kept;
        if (track) kept = *track;
        askUserOkCancel(uiText("txt_confirm_load_deck"), MvString(""), [path, kept, deck](bool yes) mutable {
            if (yes) loadTrackIntoDeckConfirmed(path, kept ? &*kept : nullptr, deck, true);
        });
        return false;
    }
    // A refused load leaves the deck's controls and the play flag as they were.
    if (!p->LoadSong(path, g_playAfterLoad[deck].load() != 0, track)) return false;
    // The flag is spent: the next load does not start playing unless deck_load sets it again.
    g_playAfterLoad[deck] = 0;
    g_slowPitchReset[deck] = 0;
    const MvString loading = uiText("txt_loading1");
    setDeckText(nid_deck_songname, deck, loading);
    setDeckText(nid_deck_artistname, deck, MvString(""));
    setDeckText(nid_deck_titlename, deck, loading);
    // The new track starts on hot cue 0 with key and tempo pitch at 0, playing forward without
    // brake.
    selectDeckHotCue(0, deck);
    setSliderQuietly(nid_deck_pitch_key, deck, 0);
    setSliderQuietly(nid_deck_pitch, deck, 0);
    resetDirectionAndBrake(p, deck);
    // With ResetDeckAfterLoad on, each deck effect's first button is switched off with
    // notification, so its handler runs, while the EQ, gain and filter sliders go to 0 quietly.
    if (getControlPrefInt("ResetDeckAfterLoad", 0) != 0) {
        for (int row = 0; row < kDeckEffectRows; ++row)
            if (const MvDeckEffect* effect = getDeckEffect(row))
                controlButtonSetSwitch(getControlNode(effect->nodeIds[0], deck), false, true);
        for (int nodeId : {nid_deck_eq_low, nid_deck_eq_mid, nid_deck_eq_high, nid_deck_gain, nid_deck_cutoff_filter})
            setSliderQuietly(nodeId, deck, 0);
    }
    return true;
}
}  // namespace

// With queryOnly set, only the drag key is checked. A real drop loads the database track into the
// node's deck, and a track that is not found refuses the drop.
bool onTrackDroppedOnDeck(MvDrawNode* node, MvDragData* drag, float, float, bool queryOnly) {
    if (!node || !drag || std::strncmp(drag->key, "trackid", sizeof(drag->key)) != 0) return false;
    if (queryOnly) return true;
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    MvTrackDetails track;
    if (!database || !database->getTrack(drag->value, &track)) return false;
    loadTrackIntoDeck(track.tags[kTagFileName], &track, node->deck);
    return true;
}

// A positive value plays after load. The active list's cursor row is taken first, and the side
// list's first row when that fails; with neither, nothing loads.
void FDeckLoad(int value, int, int deck, MvDrawNode*) {
    if (!validDeck(deck)) return;
    g_playAfterLoad[deck] = value > 0 ? 1 : 0;
    MvTrackDetails track;
    if (!listRow(getActiveListNode(), true, &track) && !listRow(getControlNode(nid_sidelist, -1), false, &track))
        return;
    loadTrackIntoDeck(track.tags[kTagFileName], &track, deck);
}

// An audible deck asks first and unloads only on OK; any other deck unloads at once.
void FDeckUnload(int, int, int deck, MvDrawNode*) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    if (deckIsAudible(deck)) {
        askUserOkCancel(uiText("txt_confirm_unload_deck"), MvString(""), [deck](bool yes) {
            if (yes) unloadDeckNow(deck);
        });
        return;
    }
    unloadDeckNow(deck);
}

// Loading "---$" empties the deck; the shown tags are blanked so the displays do not keep the old
// names.
void unloadDeckNow(int deck) {
    CSoundSource* p = deckPlayer(deck);
    if (!p) return;
    p->LoadSong(MvString("---$"), false, nullptr);
    g_slowPitchReset[deck] = 0;
    {
        // The decoder worker may be closing the previous track and reading this record.
        MvLockExclusive lock(&p->detailsLock);
        p->currentDetails.tags[kTagArtist] = MvString("");
        p->currentDetails.tags[kTagTitle] = MvString("");
        p->currentDetails.tags[kTagYear] = MvString("");
        p->currentDetails.mediatype = -1;
    }
    selectDeckHotCue(0, deck);
    setSliderQuietly(nid_deck_pitch, deck, 0);
    resetDirectionAndBrake(p, deck);
}

// Back to idle: no play-after-load, no winding and no holds.
void resetDeckHandlerState() {
    for (int d = 0; d < kHandlerDecks; ++d) {
        g_playAfterLoad[d] = 0;
        g_slowPitchReset[d] = 0;
        g_deckRewindCounter[d] = -1;
        g_deckForwardCounter[d] = -1;
        for (int i = 0; i < kHotCueButtons; ++i) g_hotCueHoldCounter[d][i] = -1;
        for (int i = 0; i < kSavedLoopButtons; ++i) g_savedLoopHoldCounter[d][i] = -1;
    }
}

namespace {
// The largest wind step, in seconds.
constexpr int kMaxWindStepSeconds = 120;

// One count of a held button; true when it has been held long enough (the counter then
// goes idle). A release between the load and the store wins.
bool countHold(std::atomic<int>& counter) {
    // From a press (0), ticks count 0→1 and 1→2, and the third count (at 2) sets -1 and returns
    // true. A failed compare means a release wrote -1 first, and the result is false.
    int c = counter.load();
    if (c < 0) return false;
    if (c + 1 > 2) return counter.compare_exchange_strong(c, -1);
    counter.compare_exchange_strong(c, c + 1);
    return false;
}
}  // namespace

// A counter of 0 winds one second per tick.
int windStepSeconds(int counter) { return std::clamp(counter, 1, kMaxWindStepSeconds); }

// The step grows by one up to 10, then by a tenth: 10→11, 20→22, 110→120, capped at 120. Negative
// counters stay idle.
int nextWindCounter(int counter) {
    if (counter < 0) return counter;
    if (counter >= kMaxWindStepSeconds) return counter;  // the step is at its largest
    return std::min(counter + std::max(counter / 10, 1), kMaxWindStepSeconds);
}

// The jump is the step in seconds times 44100 frames; forward stops at the length, backward at 0.
// Position 441000 with counter 5 winds forward to 661500.
long long windTarget(long long position, long long length, int counter, bool forward) {
    const long long jump = (long long)windStepSeconds(counter) * 44100LL;
    if (forward) {
        const long long target = position + jump;
        return target < length ? target : length;
    }
    return std::max(position - jump, 0LL);
}

// Each tick, each wound deck jumps once per active counter; the press handlers keep only one of
// the two counters active.
void windDecks() {
    for (int d = 0; d < kHandlerDecks; ++d) {
        CSoundSource* p = g_decks[d];
        if (!p) continue;
        for (std::atomic<int>* counter : {&g_deckRewindCounter[d], &g_deckForwardCounter[d]}) {
            int c = counter->load();
            if (c < 0) continue;
            const bool forward = counter == &g_deckForwardCounter[d];
            p->SetPosition(double(windTarget(p->GetPosition(), p->GetLength(), c, forward)));
            // A release in between wins.
            counter->compare_exchange_strong(c, nextWindCounter(c));
        }
    }
}

void countDeckHolds() {
    for (int d = 0; d < kHandlerDecks; ++d) {
        CSoundSource* p = g_decks[d];
        for (int i = 0; i < kHotCueButtons; ++i) {
            // Counters advance even on a deck without a player; the clear then does not happen.
            if (!countHold(g_hotCueHoldCounter[d][i]) || !p) continue;
            // Clear the held cue, not whichever cue is selected now.
            const int selected = p->GetSelectedHotCue();
            p->SelectHotCue(i);
            p->ClearHotCue();
            if (selected != i) p->SelectHotCue(selected);
        }
        for (int i = 0; i < kSavedLoopButtons; ++i)
            if (countHold(g_savedLoopHoldCounter[d][i]) && p) p->SetSavedLoop(i, -1, -1);
    }
}

// Hold counting runs only on ticks the caller marks, so a hold lasts three marked ticks.
void runDeckHandlerTick(bool countHolds) {
    windDecks();
    if (countHolds) countDeckHolds();
}

void bindDeckHandlers(MvSkinManager* manager) {
    if (!manager) return;
    for (int d = 0; d < kHandlerDecks; ++d) {
        bindButton(manager, nid_deck_play_pause, d, &FPlayPause, nullptr);
        bindButton(manager, nid_deck_cue, d, &FCuePress, &FCueRelease);
        bindButton(manager, nid_deck_cue_play, d, &FCuePlay, nullptr);
        bindButton(manager, nid_deck_setcue, d, &FSetCue, nullptr);
        bindButton(manager, nid_deck_back_to_top, d, &FBackToTop, nullptr);
        // Load and unload sit in the release slot, so they act when the button is let go.
        bindButton(manager, nid_deck_load, d, nullptr, &FDeckLoad);
        bindButton(manager, nid_deck_unload, d, nullptr, &FDeckUnload);
        bindButton(manager, nid_deck_brake, d, &FBrake, nullptr, &FBrake);
        bindButton(manager, nid_deck_reverse, d, &FReverse, nullptr, &FReverse);
        bindButton(manager, nid_deck_fwd, d, &FFwdPress, &FFwdRelease);
        bindButton(manager, nid_deck_rev, d, &FRevPress, &FRevRelease);
        bindButton(manager, nid_deck_skip_bar, d, &FSkipBar, nullptr);
        bindButton(manager, nid_deck_skip_bar_prev, d, &FSkipBarPrev, nullptr);
        bindButton(manager, nid_deck_skip_beat, d, &FSkipBeat, nullptr);
        bindButton(manager, nid_deck_skip_beat_prev, d, &FSkipBeatPrev, nullptr);
        bindButton(manager, nid_deck_search_left, d, &FSearchLeftPress, &FSearchLeftRelease);
        bindButton(manager, nid_deck_search_right, d, &FSearchRightPress, &FSearchRightRelease);
        bindButton(manager, nid_deck_scratch, d, &FScratchMode, nullptr);
        bindSliderSecondValue(manager->getNode(nid_deck_pos, d), &FDeckPosition);
        if (auto* progress = dynamic_cast<MvNodeRoundedProgress*>(manager->getNode(nid_deck_progress, d)))
            progress->onPress = &FDeckProgress;

        for (int i = 0; i < kHotCueButtons; ++i) {
            // The hot-cue index goes in as the tag, which the hot-cue handlers check against
            // kHotCueButtons.
            bindButton(manager, kHotCueNodes[i], d, &FHotCuePress, &FHotCueRelease, &FHotCueRightPress, nullptr, i);
            bindButton(manager, kClearHotCueNodes[i], d, &FClearHotCuePos, nullptr, nullptr, nullptr, i);
        }
        bindButton(manager, nid_deck_cuepos_clear, d, &FClearSelectedHotCue, nullptr);
        // Each length button's tag is its beats64.
        for (const LoopLength& l : kLoopLengths)
            bindButton(manager, l.nodeId, d, &FLoopLengthPress, nullptr, &FLoopLengthRightPress,
                       &FLoopLengthRightRelease, l.beats64);
        bindButton(manager, nid_deck_loop_in_end, d, &FLoopInOut, nullptr);
        bindButton(manager, nid_deck_loop_out, d, &FLoopOut, nullptr);
        bindButton(manager, nid_deck_loop_reloop, d, &FReloop, nullptr);
        bindButton(manager, nid_deck_loop_out_or_reloop, d, &FLoopOutOrReloop, nullptr);
        bindButton(manager, nid_deck_loop_less, d, &FLoopLess, nullptr);
        bindButton(manager, nid_deck_loop_more, d, &FLoopMore, nullptr);
        bindButton(manager, nid_deck_loop_next, d, &FLoopNext, nullptr);
        bindButton(manager, nid_deck_loop_prev, d, &FLoopPrev, nullptr);
        for (int i = 0; i < kSavedLoopButtons; ++i) {
            bindButton(manager, kSavedLoopNodes[i], d, &FSavedLoopPress, &FSavedLoopRelease, &FSavedLoopClear,
                       nullptr, i);
            bindButton(manager, kSavedLoopClearNodes[i], d, &FSavedLoopClear, nullptr, nullptr, nullptr, i);
        }
        bindButton(manager, nid_deck_loop_mode, d, &FLoopMode, nullptr);

        // All drop-target nodes share onTrackDroppedOnDeck, which loads into the node's deck.
        for (int nodeId : kDropNodes)
            if (MvDrawNode* node = manager->getNode(nodeId, d)) node->setDropCallback(&onTrackDroppedOnDeck);
    }
}
