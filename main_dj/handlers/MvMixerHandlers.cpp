/*
 * Connects the mixer's skin controls (crossfaders, cue mixes, volumes, gains, equaliser and kill
 * bands, microphone, cutoff filter, monitor, pitch, bend, match and sync) to the audio mixer, its
 * channels and the deck players, and formats the texts those controls show. bindMixerHandlers
 * looks each node up by id and deck and attaches a handler to it. A handler passes the control's
 * value to g_mixer, a channel or a player, reads the applied value back into a text node and,
 * where controls come in twins, sets the twin with setSliderQuiet. Two pieces of state are shared:
 * g_crossfadersLocked ties the video crossfaders to the main one, and g_slowPitchReset marks the
 * decks whose pitch slider runSlowPitchReset is walking back to zero, one step per call. A missing
 * mixer, channel, player or node makes a handler do nothing, or only its text or notification
 * part.
 */
#include "main_dj/handlers/MvMixerHandlers.h"

#include "main_dj/handlers/MvHandlerBinding.h"
#include "main_dj/handlers/MvAutomix.h"

#include "audio/CMvMixer.h"
#include "audio/CMvMixerChannel.h"
#include "audio/CSoundSource.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvUtils.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "opengl_directx/MvVideoMix.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "platform/MvText.h"

#include "gui_nodes/MvNodeSliderKnob.h"
#include "gui_nodes/MvNodeText.h"
#include "main_dj/handlers/MvDeckHandlers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Starts locked (1), so the video crossfaders follow the main crossfader, and moving a video
// crossfader moves the main one; onLockCrossfaders stores only 0 or 1.
std::atomic<int> g_crossfadersLocked{1};

namespace {

constexpr int kMonitorOn = 110;
constexpr int kCutoffEffect = 19;

// Null for any deck outside 0..3, including the -1 of deck-less bindings, and null when that slot
// holds no channel.
CMvMixerChannel* deckChannel(int deck) { return deck >= 0 && deck < 4 ? g_deckChannels[deck] : nullptr; }

// Sets the slider's value with false as the third argument; every mirroring of a twin control in
// this file goes through here.
void setSliderQuiet(int nodeId, int deck, int value) {
    controlSliderSetValue(getControlNode(nodeId, deck), value, false);
}

void setNodeText(int nodeId, int deck, const char* text) { controlSetText(getControlNode(nodeId, deck), text); }

// The percent sign is shown unless the skin sets dontUsePercentOnPitch; with no skin manager it is
// shown.
bool skinWantsPercent() {
    MvSkinManager* manager = getControlSkinManager();
    return !(manager && manager->dontUsePercentOnPitch);
}

void showPitchText(int deck, int pitch) {
    char text[32];
    formatPitchText(pitch, skinWantsPercent(), text, sizeof(text));
    setNodeText(nid_deck_pitch_tempo, deck, text);
}

// Indexed by the band tag 1 (low), 2 (mid), 3 (high); entry 0 is a placeholder, which is why every
// caller rejects bands outside 1..3 first.
const int kEqValueNodes[4] = {0, nid_deck_eq_low_val, nid_deck_eq_mid_val, nid_deck_eq_high_val};
const char* const kKillNames[4] = {"", "killLow", "killMid", "killHigh"};

void showBandText(CMvMixerChannel* channel, int band, int deck) {
    char text[32];
    formatGainText(channel->GetEqBandGain(band), text, sizeof(text));
    setNodeText(kEqValueNodes[band], deck, text);
}

// Cuts reach three times as far as boosts for the same slider travel: value 20 gives 2.0 dB, value
// -20 gives -6.0 dB.
float eqDb(int value) { return float(value < 0 ? value * 3 : value) / 10.0f; }

void onCueMix(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetCueMix(value);
}

// Sets the main crossfader's slider to the audio mirror's value; it does not call FCrossfader
// itself.
void onCrossfaderMirror(int value, int, int, MvDrawNode*) { setSliderQuiet(nid_crossfader, -1, value); }

// Locked: the video crossfader drives the main one, and FCrossfader then sets the mixer, the video
// mix and both video sliders. Unlocked: only the video mix moves (0..127 maps to 0.0..1.0) and the
// twin video slider is mirrored.
void onVideoCrossfader(int value, int, int, MvDrawNode* node) {
    if (g_crossfadersLocked.load()) {
        setSliderQuiet(nid_crossfader, -1, value);
        FCrossfader(value, 0, -1, nullptr);
        return;
    }
    // The alternate node mirrors onto the primary; any other node, a null one included, mirrors
    // onto the alternate.
    const int other = node && node->nodeId == nid_cf_video_alt ? nid_cf_video : nid_cf_video_alt;
    setSliderQuiet(other, -1, value);
    SetVideoCrossfader(value / 127.0);
}

void onLockCrossfaders(int value, int, int, MvDrawNode* node) {
    g_crossfadersLocked.store(value != 0 ? 1 : 0);
    // Keeps the twin lock button's switch in step with the one pressed.
    const int other = node && node->nodeId == nid_lock_crossfaders_alt ? nid_lock_crossfaders : nid_lock_crossfaders_alt;
    controlButtonSetSwitch(getControlNode(other, -1), value != 0, false);
}

void onCrossfaderCurve(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("CrossfaderCurve", value);
}

void onMonitorVolume(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMonitorVolume(value);
}
void onMicrophoneVolume(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMicrophoneVolume(value);
}
// The slider value is in tenths of a dB (value 35 asks for 3.5 dB); the text shows the gain read
// back from the mixer, not the value asked for.
void onMasterGain(int value, int, int, MvDrawNode*) {
    if (!g_mixer) return;
    g_mixer->SetMasterGain(float(value) / 10.0f);
    char text[32];
    formatGainText(g_mixer->GetMasterGain(), text, sizeof(text));
    setNodeText(nid_master_gain_val, -1, text);
}
void onMicGain(int value, int, int, MvDrawNode*) {
    if (!g_mixer) return;
    g_mixer->SetMicrophoneGain(float(value) / 10.0f);
    char text[32];
    formatGainText(g_mixer->GetMicrophoneGainDb(), text, sizeof(text));
    setNodeText(nid_mic_gain_val, -1, text);
}
// The value is divided by 64, so 32 gives 0.5 and -64 gives -1.0.
void onMasterBalance(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMasterBalance(float(value) / 64.0f);
}

const int kMicEqValueNodes[4] = {0, nid_mic_eq_low_val, nid_mic_eq_mid_val, nid_mic_eq_high_val};
const char* const kMicKillNames[4] = {"", "micKillLow", "micKillMid", "micKillHigh"};

// The band comes from the tag set at binding; the shown text is the band gain read back from the
// channel.
void onMicEq(int value, int band, int, MvDrawNode*) {
    CMvMixerChannel* channel = g_microphoneChannel;
    if (!channel || band < 1 || band > 3) return;
    channel->SetEqBandGain(band, eqDb(value));
    char text[32];
    formatGainText(channel->GetEqBandGain(band), text, sizeof(text));
    setNodeText(kMicEqValueNodes[band], -1, text);
}
// The notification is sent even without a microphone channel, so listeners still see the kill
// state.
void onMicKill(int value, int band, int, MvDrawNode*) {
    if (band < 1 || band > 3) return;
    if (CMvMixerChannel* channel = g_microphoneChannel) {
        channel->SetEqBandKill(band, value);
        char text[32];
        formatGainText(channel->GetEqBandGain(band), text, sizeof(text));
        setNodeText(kMicEqValueNodes[band], -1, text);
    }
    setNotification(kMicKillNames[band], -1, value, double(value), nullptr);
}
void onTalkover(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetTalkover(value);
    setNotification("talkOver", -1, value, double(value), nullptr);
}
void onOnAir(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMicrophoneOnAir(value);
    setNotification("onAir", -1, value, double(value), nullptr);
}
void onPhonesSplit(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMonitorSplit(value);
}
void onLimiter(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("Limiter", value != 0 ? 1 : 0);
}

// ---- tempo ----

void onPitchTouched(int, int, int deck, MvDrawNode*) {
    // Touching the slider cancels a running slow pitch reset for that deck, but only when
    // deckPlayer returns a player.
    if (deckPlayer(deck)) g_slowPitchReset[deck].store(0);
}
void onResetPitch(int, int, int deck, MvDrawNode*) { resetDeckPitch(deck); }

template <bool Up, bool Start>
void onBend(int, int, int deck, MvDrawNode*) {
    const int first = deck < 0 ? 0 : deck;
    const int last = deck < 0 ? 3 : deck;
    if (deck > 3) return;
    for (int d = first; d <= last; ++d) {
        CSoundSource* player = g_decks[d];
        if (!player) continue;
        if (Start) {
            if (g_slowPitchReset[d].load()) continue;
            Up ? player->PitchBendUpStart() : player->PitchBendDownStart();
        } else {
            Up ? player->PitchBendUpStop() : player->PitchBendDownStop();
        }
    }
}

void onMatch(int, int, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    // The partner is found by flipping the low bit: 0 and 1 pair, 2 and 3 pair.
    matchDeckTempo(deck, deck ^ 1);
}
// Syncs to deck 0 or deck 1; syncDeckTo does nothing when the deck is its own target or either
// player is missing.
void onSyncToA(int, int, int deck, MvDrawNode*) { syncDeckTo(deck, 0); }
void onSyncToB(int, int, int deck, MvDrawNode*) { syncDeckTo(deck, 1); }

// ---- binding ----

// A text area that acts on a click (press and right press).
void bindTextClick(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback click) {
    // A missing node, or one that is not a text node, gets no callback.
    auto* text = dynamic_cast<MvNodeText*>(manager->getNode(nodeId, deck));
    if (!text) return;
    text->onPress = click;
    text->onRightPress = click;
}

// value: every change of the value; second: changes by the user, MIDI or a notified set.
void bindSlider(MvSkinManager* manager, int nodeId, int deck, MvNodeCallback value, MvNodeCallback second,
                int tag = -1) {
    // A null callback leaves the slider's existing callback in place, and the tag is only written
    // when not negative (the band number, or the twin index for monitor gain).
    auto* slider = dynamic_cast<MvNodeSliderKnob*>(manager->getNode(nodeId, deck));
    if (!slider) return;
    if (value) slider->onPress = value;
    if (second) slider->onRelease = second;
    if (tag >= 0) slider->tag = tag;
}

}  // namespace

// ---- texts ----

void formatGainText(float db, char* out, size_t size) {
    if (!out || size == 0) return;
    // The negated comparison sends NaN to "- oo" too, along with anything at or below -38 dB.
    if (!(db > -38.0f)) {
        std::snprintf(out, size, "- oo");
        return;
    }
    // Rounded to tenths and printed as whole and tenth: -3.14 gives n 31 and "-3.1 dB", 12.06
    // gives "12.1 dB".
    const int n = int(std::lround(std::fabs(double(db) * 10.0)));
    std::snprintf(out, size, db < -0.01f ? "-%d.%d dB" : "%d.%d dB", n / 10, n % 10);
}

// The pitch is in hundredths of a percent: 250 gives "2.50%", -1234 gives "-12.34%", and without
// percent the sign is left off the end.
void formatPitchText(int pitch, bool percent, char* out, size_t size) {
    if (!out || size == 0) return;
    const int a = std::abs(pitch);
    char cents[8];
    formatTwoDigits(a % 100, cents);
    std::snprintf(out, size, "%s%d.%s%s", pitch < 0 ? "-" : "", a / 100, cents, percent ? "%" : "");
}

void formatDeckLabel(const char* format, char letter, char* out, size_t size) {
    if (!out || size == 0) return;
    // The language text is never a format: "%%" is a percent sign, the first "%c" and
    // every "{deck}" the letter, everything else stays as it stands.
    const std::string text = format ? format : "";
    // Example: "%c: {deck} 100%%" with 'A' gives "A: A 100%"; a second "%c" is copied unchanged.
    std::string result;
    bool letterPlaced = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            result += '%';
            ++i;
        } else if (!letterPlaced && text.compare(i, 2, "%c") == 0) {
            result += letter;
            letterPlaced = true;
            ++i;
        } else if (text.compare(i, 6, "{deck}") == 0) {
            result += letter;
            i += 5;
        } else {
            result += text[i];
        }
    }
    // The result is cut to at most size - 1 bytes at the length utf8CutLength returns, then
    // terminated.
    const size_t n = utf8CutLength(result.c_str(), result.size(), size - 1);
    std::memcpy(out, result.data(), n);
    out[n] = 0;
}

// ---- crossfaders and cue mix ----

void FCrossfader(int value, int, int, MvDrawNode*) {
    // Stored for FDeckSync, which uses it to judge which decks are audible.
    controlValues().crossfader.store(value, std::memory_order_relaxed);
    if (g_mixer) g_mixer->SetCrossfader(value);
    if (g_crossfadersLocked.load()) {
        SetVideoCrossfader(value / 127.0);
        setSliderQuiet(nid_cf_video, -1, value);
        setSliderQuiet(nid_cf_video_alt, -1, value);
    }
    // The audio mirror slider follows in either lock state.
    setSliderQuiet(nid_cf_audio, -1, value);
}

void FCrossfaderMoved(int, int, int, MvDrawNode*) {
    // A hand-moved crossfader ends a running automatic crossfade where it is.
    stopAutoMixFade();
}

void FCuePflMix(int value, int, int, MvDrawNode*) {
    // Below 30 the cue goes to side A (decks 0 and 2), above 97 to side B (decks 1 and 3), and
    // between the two to all four; value 10 monitors decks 0 and 2 and shows the deck label with
    // 'A'.
    const bool sideA = value < 30;
    const bool sideB = value > 97;
    char text[128];
    if (sideA || sideB) {
        const std::string format = getNodeLabelText(nid_label_deck).toStdString();
        formatDeckLabel(format.c_str(), sideA ? 'A' : 'B', text, sizeof(text));
    } else {
        std::snprintf(text, sizeof(text), "%s", getLanguageText(getTextIdByName("txt_both")).toStdString().c_str());
    }
    // The monitor buttons are switched and the mixer levels set even when no mixer exists, so the
    // buttons always show the chosen side.
    for (int d = 0; d < 4; ++d) {
        const bool on = sideA ? d % 2 == 0 : sideB ? d % 2 == 1 : true;
        controlButtonSetSwitch(getControlNode(nid_deck_monitor, d), on, false);
        if (g_mixer) g_mixer->SetChannelMonitorLevel(kMixerChannelDeckA + d, on ? kMonitorOn : 0);
    }
    setNodeText(nid_pfl_mix_val, -1, text);
}

// ---- per deck ----

void FDeckVolume(int value, int, int deck, MvDrawNode*) {
    if (g_mixer && deckChannel(deck)) g_mixer->SetChannelVolume(kMixerChannelDeckA + deck, value);
}

void FDeckGain(int value, int, int deck, MvDrawNode*) {
    if (!g_mixer || !deckChannel(deck)) return;
    // Tenths of a dB, as for master gain: value 75 is 7.5 dB.
    const float db = float(value) / 10.0f;
    g_mixer->SetChannelGainDb(kMixerChannelDeckA + deck, db);
    // The player stores the gain less 7.5 dB (7.5 dB is stored as 0), with -1000 in the three band
    // fields, as FDeckEq passes -1000 for the fields it does not change.
    if (CSoundSource* player = deckPlayer(deck)) player->StoreSongEq(-1000, -1000, -1000, db - 7.5f);
    char text[32];
    formatGainText(g_mixer->GetChannelGainDb(kMixerChannelDeckA + deck), text, sizeof(text));
    setNodeText(nid_deck_gain_val, deck, text);
}

void FDeckEq(int value, int band, int deck, MvDrawNode*) {
    CMvMixerChannel* channel = deckChannel(deck);
    if (!channel || band < 1 || band > 3) return;
    const float db = eqDb(value);
    channel->SetEqBandGain(band, db);
    if (CSoundSource* player = deckPlayer(deck))
        player->StoreSongEq(band == 1 ? db : -1000, band == 2 ? db : -1000, band == 3 ? db : -1000, -1000);
    showBandText(channel, band, deck);
}

void FDeckKill(int value, int band, int deck, MvDrawNode*) {
    if (band < 1 || band > 3) return;
    if (CMvMixerChannel* channel = deckChannel(deck)) {
        channel->SetEqBandKill(band, value);
        showBandText(channel, band, deck);
    }
    // The notification goes out even without a channel, so the kill state is always reported for
    // the deck.
    setNotification(kKillNames[band], deck, value, double(value), nullptr);
}

void FDeckCutoff(int value, int, int deck, MvDrawNode*) {
    CMvMixerChannel* channel = deckChannel(deck);
    // Without a channel the cutoff text is cleared.
    if (!channel) {
        setNodeText(nid_deck_cutoff, deck, "");
        return;
    }
    // Values below -63 count as -63, then -63..63 maps to 1/127..1: -63 gives about 0.008, 0 about
    // 0.504, 63 exactly 1.0.
    const float x = float((value < -63 ? -63 : value) + 64) / 127.0f;
    channel->SetEffectDryWet(kCutoffEffect, x);
    char text[64] = {};
    // The effect's parameter 0 text is what the node shows after each move.
    channel->GetEffectParameterText(kCutoffEffect, 0, text, 0);
    setNodeText(nid_deck_cutoff, deck, text);
}

void FDeckMonitor(int value, int, int deck, MvDrawNode*) {
    if (g_mixer && deckChannel(deck))
        g_mixer->SetChannelMonitorLevel(kMixerChannelDeckA + deck, value != 0 ? kMonitorOn : 0);
}

// ---- master ----

void FMasterVolume(int value, int, int, MvDrawNode*) {
    if (g_mixer) g_mixer->SetMasterVolume(value);
}

void FMonitorGain(int value, int tag, int, MvDrawNode*) {
    if (!g_mixer) return;
    g_mixer->SetMonitorGain(float(value));
    char text[32];
    formatGainText(g_mixer->GetMonitorGain(), text, sizeof(text));
    setNodeText(nid_monitor_gain_val, -1, text);
    // Tag 0 is the first monitor gain slider and 1 the second; each mirrors onto the other.
    setSliderQuiet(tag == 0 ? nid_monitor_gain2 : nid_monitor_gain, -1, value);
}

// ---- tempo ----

void FDeckPitch(int value, int, int deck, MvDrawNode*) {
    CSoundSource* player = deckPlayer(deck);
    if (!player) return;
    // The slider holds the negated pitch: slider 250 sets pitch -250 and shows "-2.50%".
    player->SetPitch(-value);
    showPitchText(deck, -value);
}

void resetDeckPitch(int deck) {
    if (deck < 0 || deck > 3) return;
    // With the UseSlowPitchReset preference on, a first call only starts the slow reset and leaves
    // the slider where it is; a second call while that runs, or any call with the preference off,
    // jumps to pitch 0 at once.
    if (g_slowPitchReset[deck].load() == 0 && getControlPrefInt("UseSlowPitchReset", 0) != 0) {
        g_slowPitchReset[deck].store(1);
    } else {
        g_slowPitchReset[deck].store(0);
        setSliderQuiet(nid_deck_pitch, deck, 0);
        FDeckPitch(0, 0, deck, nullptr);
    }
    // Both bend counters are cleared whichever way the reset goes.
    if (CSoundSource* player = deckPlayer(deck)) {
        player->bendDown.store(0);
        player->bendUp.store(0);
    }
}

// Each call moves every deck under a slow reset one step towards zero; the reset needs repeated
// calls to finish.
void runSlowPitchReset() {
    for (int d = 0; d < 4; ++d) {
        if (g_slowPitchReset[d].load() == 0) continue;
        // The slider holds the negated pitch: 10 hundredths of a percent towards 0 per
        // pass; once no step is left the reset ends at exactly 0.
        MvDrawNode* slider = getControlNode(nid_deck_pitch, d);
        bool moved = false;
        int v = 0;
        // Example: slider 25 becomes 15, then 5; at 5 neither branch moves it, so resetDeckPitch
        // finds the flag set and jumps to 0. A missing slider also ends the reset at once, since
        // its value cannot be read.
        if (controlSliderValue(slider, &v) && v > 10) {
            controlSliderSetValue(slider, v - 10, false);
            moved = true;
        }
        if (controlSliderValue(slider, &v) && v < -10) {
            controlSliderSetValue(slider, v + 10, false);
            moved = true;
        }
        if (!moved) resetDeckPitch(d);
    }
}

namespace {
bool tempoPairReady(int deck, int other) {
    // Both decks in 0..3, different from each other, and both with players.
    return deck >= 0 && deck < 4 && other >= 0 && other < 4 && deck != other && g_decks[deck] && g_decks[other];
}
void afterTempoChange(int deck) {
    // Clears the slow reset on both decks of the pair (deck 3 clears decks 2 and 3), so a running
    // reset cannot walk the new tempo back.
    const int first = deck & ~1;
    g_slowPitchReset[first].store(0);
    g_slowPitchReset[first + 1].store(0);
}
void showPlayerPitch(int deck) {
    // Reads the pitch the player settled on and shows it on the slider (negated) and in the text.
    const int pitch = g_decks[deck]->GetPitch();
    setSliderQuiet(nid_deck_pitch, deck, -pitch);
    showPitchText(deck, pitch);
}
}  // namespace

void matchDeckTempo(int deck, int other) {
    if (!tempoPairReady(deck, other)) return;
    afterTempoChange(deck);
    g_decks[deck]->MatchTempo(g_decks[other]);
    showPlayerPitch(deck);
}

void syncDeckTo(int deck, int master) {
    if (!tempoPairReady(deck, master)) return;
    afterTempoChange(deck);
    g_decks[deck]->SyncToDeck(g_decks[master]);
    showPlayerPitch(deck);
}

int chooseSyncMaster(int deck, int crossfader) {
    // Candidates follow a fixed order per deck that never holds the deck itself; the first one
    // loaded and playing that is audible on the crossfader wins. Even decks are audible below 80
    // and odd decks above 48, so between 49 and 79 both sides are.
    static const int kOrder[4][3] = {{1, 3, 2}, {0, 2, 3}, {1, 0, 3}, {0, 1, 2}};
    static const int kDefault[4] = {1, 0, 1, 0};
    if (deck < 0 || deck > 3) return -1;
    for (int candidate : kOrder[deck]) {
        CSoundSource* player = g_decks[candidate];
        if (!player || player->GetLength() <= 0 || !player->IsPlaying()) continue;
        const bool audible = candidate % 2 == 0 ? crossfader < 80 : crossfader > 48;
        if (audible) return candidate;
    }
    // Example: deck 0 with crossfader 100 picks deck 1 if it plays, else deck 3; if only deck 2
    // plays, it is not audible at 100, so the default, deck 1, is returned. -1 only for a deck
    // outside 0..3.
    return kDefault[deck];
}

void FDeckSync(int, int, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    // Uses the crossfader value FCrossfader last stored, not the slider's current position.
    syncDeckTo(deck, chooseSyncMaster(deck, controlValues().crossfader.load(std::memory_order_relaxed)));
}

// ---- binding ----

void bindMixerHandlers(MvSkinManager* manager) {
    // Each node the skin lacks is skipped by the bind helpers, so a skin may leave out any of
    // these controls.
    if (!manager) return;
    bindSlider(manager, nid_crossfader, -1, &FCrossfader, &FCrossfaderMoved);
    bindSlider(manager, nid_cf_audio, -1, nullptr, &onCrossfaderMirror);
    bindSlider(manager, nid_cf_video, -1, nullptr, &onVideoCrossfader);
    bindSlider(manager, nid_cf_video_alt, -1, nullptr, &onVideoCrossfader);
    bindButton(manager, nid_lock_crossfaders, -1, &onLockCrossfaders, nullptr);
    bindButton(manager, nid_lock_crossfaders_alt, -1, &onLockCrossfaders, nullptr);
    bindSlider(manager, nid_cf_curve, -1, nullptr, &onCrossfaderCurve);
    bindSlider(manager, nid_cue_pgm_mix, -1, &onCueMix, nullptr);
    bindSlider(manager, nid_cue_pfl_mix, -1, &FCuePflMix, nullptr);
    bindSlider(manager, nid_master_volume, -1, &FMasterVolume, nullptr);
    bindSlider(manager, nid_monitor_volume, -1, &onMonitorVolume, nullptr);
    bindSlider(manager, nid_microphone_volume, -1, &onMicrophoneVolume, nullptr);
    bindSlider(manager, nid_master_gain, -1, &onMasterGain, nullptr);
    bindSlider(manager, nid_mic_gain, -1, &onMicGain, nullptr);
    bindSlider(manager, nid_monitor_gain, -1, nullptr, &FMonitorGain, 0);
    bindSlider(manager, nid_monitor_gain2, -1, nullptr, &FMonitorGain, 1);
    bindSlider(manager, nid_master_balance, -1, &onMasterBalance, nullptr);
    const int micEq[3] = {nid_mic_eq_low, nid_mic_eq_mid, nid_mic_eq_high};
    const int micKill[3] = {nid_mic_kill_low, nid_mic_kill_mid, nid_mic_kill_high};
    for (int band = 1; band <= 3; ++band) {
        // The band number 1..3 goes in as the tag, which onMicEq, onMicKill, FDeckEq and FDeckKill
        // read as their band.
        bindSlider(manager, micEq[band - 1], -1, &onMicEq, nullptr, band);
        bindButton(manager, micKill[band - 1], -1, &onMicKill, nullptr, &onMicKill, nullptr, band);
    }
    bindButton(manager, nid_talkover, -1, &onTalkover, nullptr, &onTalkover);
    bindButton(manager, nid_onair, -1, &onOnAir, nullptr, &onOnAir);
    bindButton(manager, nid_phones_split, -1, &onPhonesSplit, nullptr, &onPhonesSplit);
    // The limiter acts on release and right release, bound directly instead of through bindButton.
    if (auto* limiter = dynamic_cast<MvNodeButton*>(manager->getNode(nid_limiter, -1))) {
        limiter->onRelease = &onLimiter;
        limiter->onRightRelease = &onLimiter;
    }

    const int eq[3] = {nid_deck_eq_low, nid_deck_eq_mid, nid_deck_eq_high};
    const int kill[3] = {nid_deck_kill_low, nid_deck_kill_mid, nid_deck_kill_high};
    for (int d = 0; d < 4; ++d) {
        bindSlider(manager, nid_deck_volume, d, &FDeckVolume, nullptr);
        bindSlider(manager, nid_deck_gain, d, &FDeckGain, nullptr);
        for (int band = 1; band <= 3; ++band) {
            bindSlider(manager, eq[band - 1], d, &FDeckEq, nullptr, band);
            bindButton(manager, kill[band - 1], d, &FDeckKill, nullptr, &FDeckKill, nullptr, band);
        }
        bindSlider(manager, nid_deck_cutoff_filter, d, &FDeckCutoff, nullptr);
        bindButton(manager, nid_deck_monitor, d, &FDeckMonitor, nullptr);

        bindSlider(manager, nid_deck_pitch, d, &FDeckPitch, &onPitchTouched);
        bindButton(manager, nid_deck_reset_pitch, d, &onResetPitch, nullptr);
        // Clicking the pitch text, with either button, resets the pitch like the reset button.
        bindTextClick(manager, nid_deck_pitch_tempo, d, &onResetPitch);
        // Press starts the bend and release stops it, through the template's Start flag.
        bindButton(manager, nid_deck_bend_down, d, &onBend<false, true>, &onBend<false, false>);
        bindButton(manager, nid_deck_bend_up, d, &onBend<true, true>, &onBend<true, false>);
        bindButton(manager, nid_deck_match, d, &onMatch, nullptr);
        bindButton(manager, nid_deck_sync_to_a, d, &onSyncToA, nullptr);
        bindButton(manager, nid_deck_sync_to_b, d, &onSyncToB, nullptr);
        bindButton(manager, nid_deck_sync, d, &FDeckSync, nullptr);
        bindButton(manager, nid_deck_sync2, d, &FDeckSync, nullptr);
    }
}
