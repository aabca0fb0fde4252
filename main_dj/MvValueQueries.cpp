/*
 * Answers script queries for program state by name. A lazily built static table maps each name to
 * a Query and its arguments. The enum's order splits the queries into player queries (up to
 * q_onbeat), deck-node queries (up to q_fxUnitKnob) and global ones, and only the first two groups
 * check the deck. The answer helpers set a kind only when their read succeeds, so a failed read
 * leaves kind none. Deck text answers can pass through scrollText, which keeps twelve records
 * under one mutex, one per deck and text kind, and bounces a byte window across the text without
 * splitting UTF-8 characters.
 */
#include "main_dj/MvValueQueries.h"

#include "audio/CSoundSource.h"
#include "audio/MvDeckEffectTable.h"
#include "audio/MvSamplerPlayer.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvEffectUnits.h"
#include "main_dj/tables/MvNodeIds.h"
#include "platform/MvText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// What a name asks for; arg is the index or node id the code needs.
enum Query : int {
    // Order matters: isDeckQuery and needsPlayer compare against q_fxUnitKnob and q_onbeat. A new
    // player query therefore goes before q_onbeat, a deck-node query between the two, and a global
    // one after q_fxUnitKnob.
    q_bpm, q_currentBpm, q_pitch, q_timeElapsed, q_timeRemain, q_artistTitle, q_artist, q_title, q_play, q_cue,
    q_loopSize, q_looping, q_loopIn, q_cuepos, q_cueIn, q_cueOut, q_looppos, q_onbeat,
    // deck nodes
    q_deckSwitch, q_pitchIs0, q_deckSlider, q_deckMeter, q_jogWheelAngle, q_fxUnit, q_fxUnitKnob,
    // global
    q_globalSwitchDeckMinus1, q_globalSliderDeckMinus1, q_globalSlider, q_globalSwitch, q_lbMode, q_globalMeter,
    q_samplerLoaded, q_samplerPlaying, q_pitchRange, q_crossfader,
};

// arg is an index (hot cue 0..9, saved loop 0..4, effect unit 0..1, sampler 0..7) or a node id,
// depending on the query; arg2 is used only by q_fxUnitKnob.
struct Entry {
    Query query;
    int arg;
    int arg2 = 0;
};

const std::unordered_map<std::string, Entry>& vocabulary() {
    // A function-local static, initialised once on first use; since C++11 that first use is
    // thread-safe. Lookups are case-sensitive.
    static const std::unordered_map<std::string, Entry> map = [] {
        std::unordered_map<std::string, Entry> m;
        m["bpm"] = {q_bpm, 0};
        m["currentBpm"] = {q_currentBpm, 0};
        m["pitch"] = {q_pitch, 0};
        m["timeElapsed"] = {q_timeElapsed, 0};
        m["timeRemain"] = {q_timeRemain, 0};
        m["artist-title"] = {q_artistTitle, 0};
        m["artist"] = {q_artist, 0};
        m["title"] = {q_title, 0};
        m["play"] = {q_play, 0};
        m["cue"] = {q_cue, 0};
        m["loopSize"] = {q_loopSize, 0};
        m["looping"] = {q_looping, 0};
        m["loopIn"] = {q_loopIn, 0};
        // Names are 1-based and args 0-based: "cuepos3" becomes {q_cuepos, 2} and is answered by
        // GetHotCue(2).
        for (int i = 0; i < 10; ++i) m["cuepos" + std::to_string(i + 1)] = {q_cuepos, i};
        m["cueposin"] = {q_cueIn, 0};
        m["cueposout"] = {q_cueOut, 0};
        for (int i = 0; i < 5; ++i) m["looppos" + std::to_string(i + 1)] = {q_looppos, i};
        m["onbeat"] = {q_onbeat, 0};

        m["keyLock"] = {q_deckSwitch, nid_deck_key_lock};
        m["monitor"] = {q_deckSwitch, nid_deck_monitor};
        m["analogIn"] = {q_deckSwitch, nid_deck_analogin};
        m["timecodeIn"] = {q_deckSwitch, nid_deck_timecodein};
        m["brake"] = {q_deckSwitch, nid_deck_brake};
        m["reverse"] = {q_deckSwitch, nid_deck_reverse};
        m["killLow"] = {q_deckSwitch, nid_deck_kill_low};
        m["killMid"] = {q_deckSwitch, nid_deck_kill_mid};
        m["killHigh"] = {q_deckSwitch, nid_deck_kill_high};
        m["pitchIs0"] = {q_pitchIs0, 0};
        static const char* const fx[11] = {"fxPan",    "fxFlanger",  "fxPhaser",   "fxReverb",
                                           "fxEcho",   "fxDelay",    "fxBeatwaw",  "fxCutoffLP",
                                           "fxCutoffHP", "fxBitCrusher", "fxTremolo"};
        for (int i = 0; i < 11; ++i) {
            const std::string n = fx[i];
            // Node ids are taken as a base id plus the effect's index, so "fxEcho" (index 4) reads
            // nid_deck_fx_pan + 4. The node id ranges must keep the order of this array.
            m[n] = {q_deckSwitch, nid_deck_fx_pan + i};
            m[n + "DryWet"] = {q_deckSlider, nid_deck_fx_pan_drywet + i};
            m[n + "Param1"] = {q_deckSlider, nid_deck_fx_pan_param1 + i};
            m[n + "Param2"] = {q_deckSlider, nid_deck_fx_pan_param2 + i};
        }
        m["vumeterDeck"] = {q_deckMeter, nid_vm_deck};
        m["vumeterDeckL"] = {q_deckMeter, nid_vm_deckl};
        m["vumeterDeckR"] = {q_deckMeter, nid_vm_deckr};
        m["jogWheelAngle"] = {q_jogWheelAngle, 0};
        m["fx1"] = {q_fxUnit, 0};
        m["fx2"] = {q_fxUnit, 1};
        // arg: the unit; arg2: the control of the effect row (1 dry/wet, 2 and 3 the knobs).
        m["fx1DryWet"] = {q_fxUnitKnob, 0, 1};
        m["fx2DryWet"] = {q_fxUnitKnob, 1, 1};
        m["fx1Param1"] = {q_fxUnitKnob, 0, 2};
        m["fx2Param1"] = {q_fxUnitKnob, 1, 2};
        m["fx1Param2"] = {q_fxUnitKnob, 0, 3};
        m["fx2Param2"] = {q_fxUnitKnob, 1, 3};

        // Entries of this kind are answered only for deck -1 (see answerGlobal); any other deck
        // gives kind none.
        m["micKillLow"] = {q_globalSwitchDeckMinus1, nid_mic_kill_low};
        m["micKillMid"] = {q_globalSwitchDeckMinus1, nid_mic_kill_mid};
        m["micKillHigh"] = {q_globalSwitchDeckMinus1, nid_mic_kill_high};
        m["onAir"] = {q_globalSwitchDeckMinus1, nid_onair};
        m["talkOver"] = {q_globalSwitchDeckMinus1, nid_talkover};
        m["cfAudio"] = {q_globalSliderDeckMinus1, nid_cf_audio};
        m["cfVideo"] = {q_globalSliderDeckMinus1, nid_cf_video};
        // The crossfader is answered from the control values, not from the node id stored here.
        m["crossfader"] = {q_crossfader, nid_crossfader};
        m["monitorGain"] = {q_globalSlider, nid_monitor_gain};
        m["autoDj"] = {q_globalSwitch, nid_autodj};
        m["random"] = {q_globalSwitch, nid_random};
        m["lbMode"] = {q_lbMode, 0};
        m["vumeterMic"] = {q_globalMeter, nid_vm_microphone};
        m["vumeterMasterL"] = {q_globalMeter, nid_vm_masterl};
        m["vumeterMasterR"] = {q_globalMeter, nid_vm_masterr};
        for (int i = 0; i < 8; ++i) {
            const std::string slot = "sampler" + std::to_string(i + 1);
            // "sampler1loaded" through "sampler8loaded" map to slots 0..7 of g_samplers.
            m[slot + "loaded"] = {q_samplerLoaded, i};
            m[slot + "playing"] = {q_samplerPlaying, i};
        }
        m["pitchRange"] = {q_pitchRange, 0};
        return m;
    }();
    return map;
}

// Both tests rely on the enum order above; needsPlayer is true for a subset of the deck queries.
bool isDeckQuery(Query q) { return q <= q_fxUnitKnob; }
bool needsPlayer(Query q) { return q <= q_onbeat; }

void answerInt(MvValueAnswer& a, int v) {
    a.kind = kValueInteger;
    a.intValue = v;
}
void answerReal(MvValueAnswer& a, double v) {
    a.kind = kValueReal;
    a.realValue = v;
}
void answerText(MvValueAnswer& a, const std::string& text) {
    a.kind = kValueText;
    // Copies the byte count utf8CutLength returns for a limit of kValueTextSize - 1, so the
    // terminator always fits.
    const size_t n = utf8CutLength(text.c_str(), text.size(), kValueTextSize - 1);
    std::memcpy(a.text, text.data(), n);
    a.text[n] = 0;
}

bool sliderValue(int nodeId, int deck, int* value) { return controlSliderValue(getControlNode(nodeId, deck), value); }

// The deck's pitch slider; the negated pitch of the deck when the deck has no pitch
// slider node to ask.
int pitchSliderValue(CSoundSource* player, int deck) {
    int v = 0;
    if (sliderValue(nid_deck_pitch, deck, &v)) return v;
    return player ? -player->GetPitch() : 0;
}

void answerSwitch(MvValueAnswer& a, int nodeId, int deck) {
    bool on = false;
    // If the node cannot be read as a switch, the answer keeps kind none; the slider and meter
    // helpers below follow the same rule.
    if (controlButtonSwitchOn(getControlNode(nodeId, deck), &on)) answerInt(a, on ? 1 : 0);
}
void answerSlider(MvValueAnswer& a, int nodeId, int deck) {
    int v = 0;
    if (sliderValue(nodeId, deck, &v)) answerInt(a, v);
}
void answerMeter(MvValueAnswer& a, int nodeId, int deck) {
    double level = 0.0;
    if (controlMeterLevel(getControlNode(nodeId, deck), &level)) answerReal(a, level);
}

void answerPlayer(MvValueAnswer& a, const Entry& e, CSoundSource* p, int deck) {
    // A length of 0 means no track. The time queries then answer 0.0, and the text queries answer
    // empty text or nothing.
    const bool hasTrack = p->GetLength() > 0;
    switch (e.query) {
    case q_bpm: answerReal(a, p->GetBPM()); break;
    case q_currentBpm: {
        const double bpm = p->GetBPM();
        // Under analog control the rate is the player's current speed magnitude. Otherwise it
        // comes from the pitch slider in 0.01 %: 120 BPM with a slider of 800 gives 120 × (1 −
        // 0.08) = 110.4.
        if (p->analogControl.load())
            answerReal(a, bpm * std::fabs(p->currentSpeed.load()));
        else
            answerReal(a, bpm * (1.0 - pitchSliderValue(p, deck) / 10000.0));
        break;
    }
    case q_pitch: answerInt(a, p->GetPitch()); break;
    // Frames at 44100 Hz become seconds: 441000 frames answers 10.0.
    case q_timeElapsed: answerReal(a, hasTrack ? p->GetPosition() / 44100.0 : 0.0); break;
    case q_timeRemain: answerReal(a, hasTrack ? (p->GetLength() - p->GetPosition()) / 44100.0 : 0.0); break;
    case q_artistTitle: {
        const std::string artist = hasTrack ? p->GetArtist().toStdString() : std::string();
        const std::string title = hasTrack ? p->GetTitle().toStdString() : std::string();
        // Both texts present give "artist - title"; otherwise whichever is present. With neither,
        // the answer is an empty text that still has kind text.
        if (!artist.empty() && !title.empty())
            answerText(a, artist + " - " + title);
        else
            answerText(a, artist.empty() ? title : artist);
        break;
    }
    case q_artist:
        // Unlike "artist-title", no track leaves the answer at kind none.
        if (hasTrack) answerText(a, p->GetArtist().toStdString());
        break;
    case q_title:
        if (hasTrack) answerText(a, p->GetTitle().toStdString());
        break;
    case q_play: answerInt(a, p->IsPlaying() ? 1 : 0); break;
    case q_cue: {
        const int cue = p->GetHotCue(-1);
        // The cue is lit only when a cue point exists (above 0) and the play position is within
        // 440 frames of it, about 10 ms at 44100 Hz.
        answerInt(a, cue > 0 && std::abs(p->GetPosition() - cue) <= 440 ? 1 : 0);
        break;
    }
    case q_loopSize: answerInt(a, p->GetLoopBeats()); break;
    case q_looping: answerInt(a, p->loopActive.load() ? 1 : 0); break;
    // Lit when a loop-in point is set but the loop is not yet active.
    case q_loopIn: answerInt(a, !p->loopActive.load() && p->loopInSet.load() ? 1 : 0); break;
    case q_cuepos: answerInt(a, p->GetHotCue(e.arg)); break;
    case q_cueIn: answerInt(a, p->GetCueIn()); break;
    case q_cueOut: answerInt(a, p->GetCueOut()); break;
    case q_looppos: answerInt(a, p->GetSavedLoopStart(e.arg)); break;
    case q_onbeat: answerInt(a, 0); break;
    default: break;
    }
}

void answerDeckNode(MvValueAnswer& a, const Entry& e, int deck) {
    switch (e.query) {
    case q_deckSwitch: answerSwitch(a, e.arg, deck); break;
    // The slider is used when it exists, with the player's pitch as a fallback; with neither, the
    // answer keeps kind none. The bool becomes 0 or 1.
    case q_pitchIs0: {
        int v = 0;
        if (sliderValue(nid_deck_pitch, deck, &v))
            answerInt(a, v == 0);
        else if (CSoundSource* p = g_decks[deck])
            answerInt(a, p->GetPitch() == 0);
        break;
    }
    case q_deckSlider: answerSlider(a, e.arg, deck); break;
    case q_deckMeter: answerMeter(a, e.arg, deck); break;
    case q_jogWheelAngle: {
        double angle = 0.0;
        if (controlWheelAngle(getControlNode(nid_deck_wheel, deck), &angle)) answerReal(a, angle);
        break;
    }
    // Answers the row index the deck's effect unit is set to.
    case q_fxUnit: answerInt(a, g_fxUnitRow[deck][e.arg].load()); break;
    case q_fxUnitKnob: {
        const MvDeckEffect* row = getDeckEffect(g_fxUnitRow[deck][e.arg].load());
        int v = 0;
        // A slider of 1000 gives 127 and 500 gives lround(63.5) = 64; a missing row or node leaves
        // kind none.
        if (row && sliderValue(row->nodeIds[e.arg2], deck, &v)) answerInt(a, int(std::lround(v * 127.0 / 1000.0)));
        break;
    }
    default: break;
    }
}

void answerGlobal(MvValueAnswer& a, const Entry& e, int deck) {
    switch (e.query) {
    case q_globalSwitchDeckMinus1:
        if (deck == -1) answerSwitch(a, e.arg, -1);
        break;
    case q_globalSliderDeckMinus1:
        if (deck == -1) answerSlider(a, e.arg, -1);
        break;
    case q_globalSlider: answerSlider(a, e.arg, -1); break;
    case q_globalSwitch: answerSwitch(a, e.arg, -1); break;
    case q_lbMode: answerInt(a, getControlFocusedListKind()); break;
    case q_globalMeter: answerMeter(a, e.arg, -1); break;
    // The value its handler keeps, whether or not the skin shows a crossfader.
    case q_crossfader: answerInt(a, controlValues().crossfader.load(std::memory_order_relaxed)); break;
    // An empty sampler slot answers 0, not kind none.
    case q_samplerLoaded: answerInt(a, g_samplers[e.arg] && g_samplers[e.arg]->IsLoaded() ? 1 : 0); break;
    case q_samplerPlaying: answerInt(a, g_samplers[e.arg] && g_samplers[e.arg]->IsPlaying() ? 1 : 0); break;
    case q_pitchRange: answerInt(a, getPrefInt("PitchRange", 0)); break;
    default: break;
    }
}

// Per deck and text kind: the last text seen (length bytes), the byte offset of the next window
// and the direction of travel (+1 or −1).
struct Scroller {
    int length = 0;
    int offset = 0;
    int step = 0;
    char text[kValueTextSize] = {};
};
std::mutex g_scrollLock;
// Indexed [deck 0..3][text kind 0..2]; guarded by g_scrollLock.
Scroller g_scrollers[4][3];

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

MvValueAnswer getValue(const char* name, int deck, int scrollSize) {
    MvValueAnswer a;
    if (!name) return a;
    const auto& map = vocabulary();
    const auto it = map.find(name);
    if (it == map.end()) return a;
    const Entry& e = it->second;
    if (isDeckQuery(e.query)) {
        // The deck range check covers both player and deck-node queries; global queries take any
        // deck.
        if (deck < 0 || deck > 3) return a;
        if (needsPlayer(e.query)) {
            if (CSoundSource* p = g_decks[deck]) answerPlayer(a, e, p, deck);
        } else {
            answerDeckNode(a, e, deck);
        }
        if (a.kind == kValueText && scrollSize >= 1) {
            // Only "artist-title", "artist" and "title" produce text among the deck queries, so
            // any other text is treated as title.
            const int kind = e.query == q_artistTitle ? kScrollArtistTitle
                             : e.query == q_artist    ? kScrollArtist
                                                      : kScrollTitle;
            // Rewrites a.text in place with the window to show.
            scrollText(deck, kind, scrollSize, a.text);
        }
    } else {
        answerGlobal(a, e, deck);
    }
    return a;
}

void scrollText(int deck, int textKind, int windowSize, char* text) {
    if (!text || deck < 0 || deck > 3 || textKind < 0 || textKind > 2 || windowSize < 1) return;
    // The text is measured after the same UTF-8 cut answerText uses, so the record never holds
    // more than kValueTextSize - 1 bytes.
    const int length = int(utf8CutLength(text, std::strlen(text), kValueTextSize - 1));
    std::lock_guard<std::mutex> lock(g_scrollLock);
    Scroller& s = g_scrollers[deck][textKind];
    // A changed text restarts at offset 0 moving forward; the same text again continues from where
    // the last call left off.
    if (s.length != length || std::memcmp(s.text, text, size_t(length)) != 0) {
        std::memcpy(s.text, text, size_t(length));
        s.text[length] = 0;
        s.length = length;
        s.offset = 0;
        s.step = 1;
    }
    // A window that fits the whole text shows all of it and leaves the offset untouched.
    if (windowSize >= length) {
        text[length] = 0;
        return;
    }
    // The offset follows whichever query came last: a wider window than the one that
    // moved it must still end at the text's end.
    if (s.offset > length - windowSize) s.offset = length - windowSize;
    if (s.offset < 0) s.offset = 0;
    int start = s.offset;
    while (start > 0 && isContinuation(s.text[start])) --start;
    int n = int(utf8CutLength(s.text + start, size_t(length - start), size_t(windowSize)));
    if (n == 0) {  // the window is narrower than the character under it: show that character
        n = 1;
        while (start + n < length && isContinuation(s.text[start + n])) ++n;
    }
    std::memmove(text, s.text + start, size_t(n));
    text[n] = 0;
    // With length 10 and window 4, successive calls show offsets 0, 1, … 6, then 5, 4, … 0, then 1
    // again: the step flips once the window touches an end.
    s.offset += s.step;
    if (s.offset + windowSize >= length) s.step = -1;
    if (s.offset <= 0) s.step = 1;
}

void resetValueScrollers() {
    // Taken under the same lock as scrollText, so a reset never interleaves with a window update.
    std::lock_guard<std::mutex> lock(g_scrollLock);
    for (auto& deck : g_scrollers)
        for (Scroller& s : deck) s = Scroller();
}
