/*
 * Implements the deck handlers for key shift, line (analog) and timecode control, scratching and
 * waveform zoom, and wires them into each deck's skin nodes in bindTempoHandlers. Key moves go
 * from the key slider's value through keyShiftOfValue into the player and then back out through
 * updateKeyLabel; the up/down buttons only move that slider. Analog and timecode control share one
 * path: FDeckTimecodeIn drives FDeckAnalogIn directly and passes kFromTimecodeTag, so neither
 * handler re-enters the other through its switch. Every handler reaches the engine through the
 * g_decks, g_deckChannels and g_deckInputs globals, and g_hqKeyWarningShown keeps the time-stretch
 * note to one showing per run.
 */
#include "main_dj/handlers/MvTempoHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"

#include "analysis/MvKeyIndex.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "common/MvLanguage.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeJogWheel.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeSoundDisplay.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "soundio/CLiveInputSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Stays 0 until showKeyShiftWarning's compare-exchange sets it to 1; nothing in this file resets
// it.
std::atomic<int> g_hqKeyWarningShown{0};

namespace {

// The ceiling used by both zoom steps; zoomedIn clamps to it as well, so an out-of-range zoom is
// pulled back in.
constexpr int kMaxZoom = 32;
// Preference keys indexed by deck. FDeckKeyLock checks that the deck is in 0..3 before it indexes
// this array.
const char* const kKeyLockKeys[4] = {"KeyLockA", "KeyLockB", "KeyLockC", "KeyLockD"};

// The trailing false sets the switch without notification, so the switch's own handler does not
// run again. This is what lets the analog and timecode handlers set each other's switches without
// calling back into each other.
void switchQuietly(int nodeId, int deck, bool on) { controlButtonSetSwitch(getControlNode(nodeId, deck), on, false); }

// Percent form unless the skin sets dontUsePercentOnPitch; with no skin manager the condition is
// true, so percent is used.
void showPlayerPitchText(int deck, CSoundSource* player) {
    MvSkinManager* manager = getControlSkinManager();
    char text[32];
    formatPitchText(player->GetPitch(), !(manager && manager->dontUsePercentOnPitch), text, sizeof(text));
    controlSetText(getControlNode(nid_deck_pitch_tempo, deck), text);
}

// The key slider's release handler: it shows the note only when the deck has a player, and
// showKeyShiftWarning decides whether it actually appears.
void onPitchKeyTouched(int, int, int deck, MvDrawNode*) {
    if (deckPlayer(deck)) showKeyShiftWarning();
}
// The binding also passes tags 1 and -1, but these wrappers ignore the incoming tag and pass a
// fixed direction themselves.
void onKeyUp(int value, int, int deck, MvDrawNode* node) { FDeckKeyStep(value, 1, deck, node); }
void onKeyDown(int value, int, int deck, MvDrawNode* node) { FDeckKeyStep(value, -1, deck, node); }

// Only the main sound display (sd_deck), not sd_deck_alt. This returns null when the node is
// missing or is not a sound display, and the zoom handlers then do nothing.
MvNodeSoundDisplay* soundDisplay(int deck) {
    return dynamic_cast<MvNodeSoundDisplay*>(getControlNode(nid_sd_deck, deck));
}

}  // namespace

// ---- small tables ----

int keyShiftOfValue(int value, int stepper) {
    // Slider units are quarter semitones of 25 cents each, so a value of 7 gives 175 cents.
    // Integer division then truncates towards zero: stepper 1 gives 100, stepper 2 gives 150,
    // stepper 3 gives 175, and -7 with stepper 1 gives -100.
    const int cents = value * 25;
    switch (stepper) {
    case 1: return cents / 100 * 100;
    case 2: return cents / 50 * 50;
    case 3: return cents / 25 * 25;
    default: return cents;
    }
}

// Slider units moved per button press, matched to the stepper's grid: 4 quarter units make one
// semitone (100 cents). A result of 0 makes FDeckKeyStep return without moving the slider.
int keyStepOfStepper(int stepper) {
    switch (stepper) {
    case 1: return 4;
    case 2: return 2;
    case 3: return 1;
    default: return 0;
    }
}

void formatKeyLabel(int cents, const char* keyName, char* out, size_t size) {
    // Returns with nothing written when there is no buffer to write into.
    if (!out || size == 0) return;
    // The sign is used only for nonzero shifts; zero is shown as "=".
    const char sign = cents > 0 ? '+' : cents < 0 ? '-' : ' ';
    // Splits the magnitude into whole and hundredths: 175 prints as 1.75, and 5 prints as 0.05
    // because of the %02d.
    const int a = std::abs(cents);
    // A key text that is missing, empty or starts with a blank counts as no key, and the label is
    // then shown without the bracketed part.
    const bool noKey = !keyName || keyName[0] == '\0' || keyName[0] == ' ';
    if (noKey) {
        if (cents == 0)
            std::snprintf(out, size, "=");
        else
            std::snprintf(out, size, "%c%d.%02d", sign, a / 100, a % 100);
    } else if (cents == 0) {
        std::snprintf(out, size, "= (%s)", keyName);
    } else {
        // For example, 25 cents with key "8/B" prints "+0.25 (8/B)". snprintf truncates to size,
        // so a long key name cannot overrun out.
        std::snprintf(out, size, "%c%d.%02d (%s)", sign, a / 100, a % 100, keyName);
    }
}

// From 16 upwards the result is 32; below 1 it is 1; otherwise the zoom doubles. For example 8
// gives 16, 20 gives 32 and 0 gives 1.
int zoomedOut(int zoom) { return zoom >= kMaxZoom / 2 ? kMaxZoom : zoom < 1 ? 1 : zoom * 2; }
// Halves the zoom, then clamps to 1..32. For example 64 gives 32, 3 gives 1, 1 gives 1 (0 clamped
// up) and 100 gives 32 (50 clamped down).
int zoomedIn(int zoom) { return zoom / 2 < 1 ? 1 : zoom / 2 > kMaxZoom ? kMaxZoom : zoom / 2; }

// ---- key ----

void updateKeyLabel(int deck) {
    // A deck without a player keeps its old label.
    CSoundSource* player = deckPlayer(deck);
    if (!player) return;
    // The shift is truncated to whole cents before formatting.
    const int cents = int(player->GetKeyShift());
    // Zero-filled, so if keyTextFromIndex writes nothing the label counts as having no key and is
    // shown without one.
    char key[kKeyTextBufferSize] = {};
    keyTextFromIndex(player->GetShiftedKey(), key, false, false);
    // 48 bytes hold the sign, number and bracketed key; snprintf in formatKeyLabel cuts anything
    // longer.
    char text[48];
    formatKeyLabel(cents, key, text, sizeof(text));
    controlSetText(getControlNode(nid_deck_pitch_key_label, deck), text);
}

void showKeyShiftWarning() {
    // With high-quality time-stretch on, the note is not needed, and the flag is left at 0. If
    // that preference is later turned off, the note can still appear once.
    if (getControlPrefInt("HighQualityTimeStretch", 0) != 0) return;
    int expected = 0;
    // Only the caller whose exchange finds 0 goes on to show the box. Handlers run on both the GUI
    // and the render thread, and a plain check-then-set could show the note twice.
    if (!g_hqKeyWarningShown.compare_exchange_strong(expected, 1)) return;
    // showMessage runs the box on the GUI thread; a caller on another thread waits for it.
    showUserMessage(getLanguageText(getTextIdByName("txt_please_enable_hq_time_pitch")), MvString(""));
}

void FDeckKeyLock(int value, int, int deck, MvDrawNode*) {
    // Also guards the kKeyLockKeys index; any nonzero switch value is stored as 1.
    if (deck < 0 || deck > 3) return;
    // The store's change callback applies it to the deck (setDeckKeyLock).
    if (MvPreferences* store = getControlPreferences()) store->setInt(kKeyLockKeys[deck], value != 0 ? 1 : 0);
}

void FDeckPitchKey(int value, int, int deck, MvDrawNode*) {
    // The key slider's press handler; a deck without a player ignores it.
    CSoundSource* player = deckPlayer(deck);
    if (!player) return;
    // For example, slider value 6 with KeyStepperSemitone 2 gives 150 cents, and the label then
    // reads "+1.50" plus the key.
    player->SetKeyShift(keyShiftOfValue(value, getControlPrefInt("KeyStepperSemitone", 0)));
    updateKeyLabel(deck);
}

void FDeckKeyStep(int, int tag, int deck, MvDrawNode*) {
    // The warning comes before the step check, so it is offered even when the stepper setting
    // makes the buttons do nothing.
    if (!deckPlayer(deck)) return;
    showKeyShiftWarning();
    MvDrawNode* slider = getControlNode(nid_deck_pitch_key, deck);
    int value = 0;
    // Returns when the key slider is missing or its value cannot be read.
    if (!controlSliderValue(slider, &value)) return;
    // For example, stepper 1 with the slider at 4 and a down press (tag -1) moves the slider to 0,
    // one semitone lower.
    const int step = keyStepOfStepper(getControlPrefInt("KeyStepperSemitone", 0));
    if (step == 0) return;
    // Without notification: the slider's value handler applies the new shift.
    controlSliderSetValue(slider, value + (tag < 0 ? -step : step), false);
}

// ---- analog and timecode control ----

void FDeckAnalogIn(int value, int tag, int deck, MvDrawNode*) {
    // Needs a skin manager as well as a deck in 0..3; with either missing the handler does nothing
    // at all.
    if (deck < 0 || deck > 3 || !getControlSkinManager()) return;
    CSoundSource* player = g_decks[deck];
    CMvMixerChannel* channel = g_deckChannels[deck];
    CLiveInputSource* input = g_deckInputs[deck];
    // Without a player or mixer channel nothing changes and no notification is sent.
    if (!player || !channel) return;
    if (value) {
        if (!input) return;  // nothing to take the level from
        // Runs before SetAnalogControl(1), so the input sees the deck as it was before line
        // control began.
        input->RememberDeckKeyLock();
        player->SetAnalogControl(1);
        // From here on the deck's mixer channel plays the live input instead of the player.
        channel->SetSource(input);
    } else {
        player->SetAnalogControl(0);
        // The channel goes back to playing the deck's own player.
        channel->SetSource(player);
        // Skipped when the timecode handler called this, because it deactivates the input, sets
        // the key-lock switch and sends its own notification. When the user turns analog off,
        // timecode cannot continue, so this branch quietly turns timecode off as well.
        if (tag != kFromTimecodeTag) {
            switchQuietly(nid_deck_timecodein, deck, false);
            if (input) input->SetActive(0);
            switchQuietly(nid_deck_key_lock, deck, player->GetKeyLock() != 0);
            setNotification("timecodeIn", deck, 0, 0.0, nullptr);
        }
        // The pitch label is refreshed from the player, which drives the deck again.
        showPlayerPitchText(deck, player);
    }
    // Sent for both directions as a 1/1.0 or 0/0.0 pair. It is not reached when turning on fails
    // for lack of an input.
    setNotification("analogIn", deck, value ? 1 : 0, value ? 1.0 : 0.0, nullptr);
}

void FDeckTimecodeIn(int value, int tag, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    CLiveInputSource* input = g_deckInputs[deck];
    if (value) {
        // Timecode needs line control. The analog switch is set quietly, so its handler is called
        // directly on the next line with tag 0.
        switchQuietly(nid_deck_analogin, deck, true);
        FDeckAnalogIn(1, 0, deck, nullptr);
        // Activated after FDeckAnalogIn. If that returned early for lack of an input, the null
        // check here also skips.
        if (input) input->SetActive(1);
    } else {
        if (input) input->SetActive(0);
        // With kFromTimecodeTag the analog switch and line control are left as they are; otherwise
        // both are turned off. The timecode tag passed to FDeckAnalogIn stops it from touching the
        // timecode switch again.
        if (tag != kFromTimecodeTag) {
            switchQuietly(nid_deck_analogin, deck, false);
            FDeckAnalogIn(0, kFromTimecodeTag, deck, nullptr);
        }
    }
    // Timecode control turns key lock off while it runs and back on after it: KEY shows it.
    if (CSoundSource* player = g_decks[deck]) switchQuietly(nid_deck_key_lock, deck, player->GetKeyLock() != 0);
    // The notification follows the requested value even when the deck had no input to activate.
    setNotification("timecodeIn", deck, value ? 1 : 0, value ? 1.0 : 0.0, nullptr);
}

void FDeckTimecodeRelative(int value, int, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    // Passes the value straight to the live input; a deck without one ignores it.
    if (CLiveInputSource* input = g_deckInputs[deck]) input->SetRelative(value);
}

// ---- zoom and scratching ----

void FDeckZoomLess(int, int, int deck, MvDrawNode*) {
    // zoom_less moves towards a larger zoom value through zoomedOut, capped at 32.
    if (MvNodeSoundDisplay* display = soundDisplay(deck)) display->setZoom(zoomedOut(display->getZoom()));
}

void FDeckZoomMore(int, int, int deck, MvDrawNode*) {
    // zoom_more halves the zoom through zoomedIn, never below 1.
    if (MvNodeSoundDisplay* display = soundDisplay(deck)) display->setZoom(zoomedIn(display->getZoom()));
}

void FDeckWheelPress(int, int, int deck, MvDrawNode*) {
    // The jog wheel starts a scratch with fixed arguments, whereas the waveform passes the pressed
    // position.
    if (CSoundSource* player = deckPlayer(deck)) player->ScratchStart(-1, 1);
}

// Bound as the wheel's onRightPress callback; its first argument goes straight to ScratchMove.
void FDeckWheelTurn(int frames, int, int, int, int, int deck, MvDrawNode*) {
    if (CSoundSource* player = deckPlayer(deck)) player->ScratchMove(frames);
}

// Shared release for the jog wheel and both sound displays; every scratch they start ends here.
void FDeckScratchEnd(int, int, int deck, MvDrawNode*) {
    if (CSoundSource* player = deckPlayer(deck)) player->ScratchEnd();
}

void FDeckDisplayPress(int vertical, int x, int y, int, int, int deck, MvDrawNode*) {
    // Uses the same axis choice as FDeckDisplayMove: y on a vertical display, x otherwise. This
    // keeps the start and the moves on one axis.
    if (CSoundSource* player = deckPlayer(deck)) player->ScratchStart(vertical ? y : x, 0);
}

void FDeckDisplayMove(int vertical, int x, int y, int, int, int deck, MvDrawNode* node) {
    // Only a drag moves the scratch: a plain hover over the waveform must not steer a
    // scratch that the jog wheel or a controller runs.
    if (node && !node->pressedLeft.load()) return;
    // A move with no node passes the check and always moves the scratch.
    if (CSoundSource* player = deckPlayer(deck)) player->ScratchMove(vertical ? y : x);
}

// ---- binding ----

void bindTempoHandlers(MvSkinManager* manager) {
    // Each lookup below is dynamic_cast, so a skin that lacks a node, or has it as another type,
    // simply leaves it unbound.
    if (!manager) return;
    for (int d = 0; d < 4; ++d) {
        bindButton(manager, nid_deck_key_lock, d, &FDeckKeyLock, nullptr, &FDeckKeyLock);
        bindButton(manager, nid_deck_key_up, d, &onKeyUp, nullptr, nullptr, nullptr, 1);
        bindButton(manager, nid_deck_key_down, d, &onKeyDown, nullptr, nullptr, nullptr, -1);
        // Press applies the slider value as a key shift; release only offers the time-stretch
        // note.
        if (auto* key = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nid_deck_pitch_key, d))) {
            key->onPress = &FDeckPitchKey;
            key->onRelease = &onPitchKeyTouched;
        }
        bindButton(manager, nid_deck_analogin, d, &FDeckAnalogIn, nullptr, &FDeckAnalogIn);
        bindButton(manager, nid_deck_timecodein, d, &FDeckTimecodeIn, nullptr, &FDeckTimecodeIn);
        bindButton(manager, nid_deck_timecode_relative, d, &FDeckTimecodeRelative, nullptr);
        bindButton(manager, nid_deck_sd_zoom_less, d, &FDeckZoomLess, nullptr);
        bindButton(manager, nid_deck_sd_zoom_more, d, &FDeckZoomMore, nullptr);
        // The BPM value dialog opens on the release of either mouse button.
        if (auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nid_deck_edit_bpm, d))) {
            button->onRelease = &FEditSongBPM;
            button->onRightRelease = &FEditSongBPM;
        }
        // The BPM text and the edit-BPM value text open the same dialog as the edit button.
        for (int id : {nid_deck_bpm, nid_deck_edit_bpm_value}) {
            if (auto* text = dynamic_cast<MvNodeText*>(manager->getNode(id, d))) {
                text->onRelease = &FEditSongBPM;
                text->onRightRelease = &FEditSongBPM;
            }
        }
        // Press starts the scratch, the right-press callback carries the moves, and release ends
        // it.
        if (auto* wheel = dynamic_cast<MvNodeJogWheel*>(manager->getNode(nid_deck_wheel, d))) {
            wheel->onPress = &FDeckWheelPress;
            wheel->onRightPress = &FDeckWheelTurn;
            wheel->onRelease = &FDeckScratchEnd;
        }
        // Both the main and the alternate waveform scratch the deck, but only sd_deck is used for
        // zoom.
        for (int id : {nid_sd_deck, nid_sd_deck_alt}) {
            if (auto* display = dynamic_cast<MvNodeSoundDisplay*>(manager->getNode(id, d))) {
                display->onDoubleClick = &FDeckDisplayPress;  // every left press, with its position
                display->onMove = &FDeckDisplayMove;
                display->onRelease = &FDeckScratchEnd;
            }
        }
    }
}
