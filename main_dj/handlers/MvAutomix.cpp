/*
 * Runs the automix crossfade and the beat displays from periodic ticks. Buttons, the end-of-track
 * trigger and the idle check call beginFade, which records the direction and start position, and
 * first loads the next sidelist track into the incoming deck if it is empty.
 * updateBeatSyncAndAutoMix, called each tick, updates the beat displays and notifications for all
 * four decks, measures the beat phase between decks 0 and 1, and, while a fade runs, moves it one
 * step. At the end of the fade the crossfader snaps to its end, running is cleared and the
 * outgoing deck gets the next track.
 */
#include "main_dj/handlers/MvAutomix.h"

#include "audio/CSoundSource.h"
#include "common/MvLog.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBeatDisplays.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvNotifications.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::atomic<int> g_autoMixRunning{0};
std::atomic<int> g_autoMixToRight{0};
// Crossfader units per tick; 0 means it is not yet known, and crossfadeStep computes it.
std::atomic<float> g_autoMixStep{0.0f};
// Kept as a float apart from the integer crossfader, so steps smaller than one unit add up instead
// of being lost to rounding.
std::atomic<float> g_autoMixPosition{0.0f};
// Tick length used to size the step; a zero or non-finite value defers the step.
std::atomic<float> g_autoMixTickSeconds{0.0f};

namespace {

constexpr int kCrossfaderMax = 127;
// 30 s at 44100 Hz; the "AutoMixLimitTrack" preference counts in these units.
constexpr long long kLimitUnitFrames = 1323000;  // 30 s
constexpr int kFadeTenthFrames = 4410;           // 0.1 s

int crossfader() { return controlValues().crossfader.load(std::memory_order_relaxed); }

// The crossfader moved by the automix: its value handler moves the mixer, but nothing
// treats it as a hand on the fader.
void setCrossfader(float position) {
    // NaN or infinity becomes 0; otherwise the value is clamped to 0..127 and rounded.
    const float held = std::isfinite(position) ? std::clamp(position, 0.0f, float(kCrossfaderMax)) : 0.0f;
    controlSliderSetValue(getControlNode(nid_crossfader, -1), int(std::lround(held)), false);
}

int fadeTenths() { return std::max(0, getControlPrefInt("AutoMixFadeTime", 0)); }

bool hasTrack(int deck) {
    CSoundSource* p = deckPlayer(deck);
    return p && p->GetLength() >= 1;
}

// Starts a crossfade in the given direction from crossfader value c.
void beginFade(bool toRight, int c) {
    // A fade to the right brings in deck 1, a fade to the left deck 0.
    const int targetDeck = toRight ? 1 : 0;
    g_autoMixToRight.store(toRight ? 1 : 0);
    if (!hasTrack(targetDeck)) loadNextFromSidelist(-1, -1, targetDeck, nullptr);
    // May store 0 when the tick length is still unknown; crossfadeStep then computes the step on a
    // later tick.
    g_autoMixStep.store(autoMixStepFor(g_autoMixTickSeconds.load(), fadeTenths()));
    g_autoMixPosition.store(float(c));
    g_autoMixRunning.store(1);
}

// One beat-match of the incoming deck to the outgoing one.
void beatMatch(int deck, int master) {
    CSoundSource* p = deckPlayer(deck);
    CSoundSource* m = deckPlayer(master);
    if (!p || !m) return;
    g_slowPitchReset[0].store(0);
    g_slowPitchReset[1].store(0);
    p->SyncToDeck(m);
    // The slider is given the negated pitch, the same convention pitchSliderValue reads back.
    controlSliderSetValue(getControlNode(nid_deck_pitch, deck), -p->GetPitch(), false);
}

void crossfadeStep(int c, int amount) {
    float step = g_autoMixStep.load();
    if (!(step > 0.0f) || !std::isfinite(step)) {
        // Started before a tick had a length: take this tick's.
        step = autoMixStepFor(g_autoMixTickSeconds.load(), fadeTenths());
        if (!(step > 0.0f)) return;
        g_autoMixStep.store(step);
    }
    const bool toRight = g_autoMixToRight.load() != 0;
    const int target = toRight ? 1 : 0;
    const int other = toRight ? 0 : 1;
    float position = g_autoMixPosition.load() + (toRight ? step : -step);
    position = std::clamp(position, 0.0f, float(kCrossfaderMax));
    g_autoMixPosition.store(position);
    setCrossfader(position);
    if (CSoundSource* p = deckPlayer(target)) {
        // Playback is requested on every step, so a target deck that stopped during the fade is
        // started again.
        p->PlayPause(1);
        // A deck still opening its track stops when it opens: it plays once it has.
        if (p->loadRequest.load() != 0) p->playAfterLoad = true;
    }
    // Beat matching runs only while the crossfader is in the first third of its travel (below 42
    // going right, above 84 going left) and the phase is off by more than 3 hundredths of a beat.
    const bool firstThird = toRight ? c < 42 : c > 84;
    if (getControlPrefInt("BeatMatchingWhenAutoMix", 0) != 0 && firstThird && std::abs(amount) > 3)
        beatMatch(target, other);

    // Ends within one step of the end: with step 12.7 going right, a position of 114.3 or more
    // finishes the fade.
    const bool ended = toRight ? position >= float(kCrossfaderMax) - step : step >= position;
    if (!ended) return;
    const float end = toRight ? float(kCrossfaderMax) : 0.0f;
    setCrossfader(end);
    g_autoMixPosition.store(end);
    if (getControlPrefInt("UseSlowPitchReset", 0) != 0 && getControlPrefInt("ResetPitchAfterAutoMix", 0) != 0)
        resetDeckPitch(target);
    g_autoMixRunning.store(0);
    // The outgoing deck is loaded after running is cleared, ready for the next fade.
    loadNextFromSidelist(-1, -1, other, nullptr);
}

void setBeatDiff(int nodeId, int deck, float diff) {
    if (auto* display = dynamic_cast<MvNodeBeatDiff*>(getControlNode(nodeId, deck))) display->setDiff(diff);
}

void bindPress(MvSkinManager* manager, int nodeId, MvNodeCallback press, bool rightPress) {
    auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, -1));
    if (!button) return;
    button->onPress = press;
    if (rightPress) button->onRightPress = press;
}

}  // namespace

float autoMixStepFor(float tickSeconds, int fadeTenths) {
    // A fade time of 0 crosses the full range in one tick.
    if (fadeTenths <= 0) return float(kCrossfaderMax);
    if (!(tickSeconds > 0.0f) || !std::isfinite(tickSeconds)) return 0.0f;
    const double t = double(fadeTenths) * 100.0;  // ms
    // A 0.01 s tick with a fade of 50 tenths (5000 ms) gives 127 × 10 / 5000 = 0.254 units per
    // tick, about 500 ticks; the step is capped at 127.
    return float(std::min(double(kCrossfaderMax), double(kCrossfaderMax) * (double(tickSeconds) * 1000.0) / t));
}

void startAutoMixFade(int, int, int, MvDrawNode*) {
    const int c = crossfader();
    // Fades toward the side away from the crossfader's current half; exactly 64 fades left.
    beginFade(c < 64, c);
}

void FAutoMixToLeft(int, int, int, MvDrawNode*) {
    const int c = crossfader();
    // No fade starts when the crossfader is already within 2 of the end it would move to.
    if (c < 3) return;
    beginFade(false, c);
}

void FAutoMixToRight(int, int, int, MvDrawNode*) {
    const int c = crossfader();
    if (c > 124) return;
    beginFade(true, c);
}

void FAutoMixSwitch(int value, int, int, MvDrawNode*) {
    if (MvPreferences* store = getControlPreferences()) store->setInt("AutoMixOn", value);
}

int sidelistRow(int rowCount, bool random, int r) {
    if (rowCount <= 0 || !random) return 0;
    // Maps 0..32767 onto the rows: with 10 rows, r = 16384 gives lround(4.50015) = 5. r = 32767
    // gives 10, which the clamp brings down to 9.
    const long row = std::lround(double(r) / 32767.0 * rowCount - 0.5);
    return int(std::clamp(row, 0L, long(rowCount - 1)));
}

void loadNextFromSidelist(int, int, int deck, MvDrawNode*) {
    if (deck < 0 || deck > 3) return;
    auto* sidelist = dynamic_cast<MvNodePlaylist*>(getControlNode(nid_sidelist, -1));
    if (!sidelist) return;
    MvTrackListRef list = sidelist->getShownList();
    if (!list) return;
    const int count = list->getCount();
    if (count <= 0) return;
    // The C library's generator, reduced to 0..32767.
    const int r = (std::rand() >> 8) & 0x7FFF;
    const int row = sidelistRow(count, getControlPrefInt("Random", 0) != 0, r);
    MvTrackListItem item;
    MvTrackDetails track;
    if (!list->getItemTrack(row, &item, &track)) return;
    // A refused load (a missing file, a pending request) keeps the row for later.
    if (!loadTrackIntoDeck(track.tags[kTagFileName], &track, deck)) {
        debugLog("automix: deck %d did not take the next track", deck + 1);
        return;
    }
    // The row leaves the sidelist only after the deck has taken its track.
    list->removeRowOfTrack(row, item.trackId, true);
}

void startAutoMixWhenDecksIdle() {
    // Nothing to mix before the deck players exist.
    if (!deckPlayer(0) || !deckPlayer(1)) return;
    for (int deck = 0; deck < 2; ++deck) {
        CSoundSource* p = deckPlayer(deck);
        // Only decks 0 and 1 count; if either is playing a track, no fade starts.
        if (p->GetLength() >= 1 && p->IsPlaying()) return;
    }
    startAutoMixFade(-1, -1, -1, nullptr);
}

void stopAutoMixFade() { g_autoMixRunning.store(0); }

void runAutoMixTrigger(int deck) {
    if (deck < 0 || deck > 1 || getControlPrefInt("AutoMixOn", 0) == 0) return;
    CSoundSource* p = deckPlayer(deck);
    // A deck whose track is still being opened is not at its end.
    if (!p || p->loadRequest.load() != 0) return;
    // 0 or a negative preference means no time limit.
    const long long limit = (long long)std::max(0, getControlPrefInt("AutoMixLimitTrack", 0)) * kLimitUnitFrames;
    const long long length = p->GetLength();
    const long long position = length > 0 ? p->GetPosition() : 0;
    long long start = 0, end = length - 1;
    if (getControlPrefInt("UseAutoCueing", 0) != 0) {
        start = p->GetCueIn();
        end = p->GetCueOut();
    }
    // A fade of 50 tenths counts as near the end once the position is within 220500 frames (5 s)
    // of the end or the cue-out point.
    const bool nearEnd = position > end - (long long)fadeTenths() * kFadeTenthFrames;
    const bool atLimit = limit > 0 && position - start > limit;
    if (g_autoMixRunning.load() != 0 || !(nearEnd || atLimit)) return;
    const int c = crossfader();
    // Fades only from the side the crossfader currently favours: deck 0 while it is below 64, deck
    // 1 while it is above 63.
    if ((deck == 0 && c < 64) || (deck == 1 && c > 63)) startAutoMixFade(-1, -1, deck, nullptr);
}

void updateBeatSyncAndAutoMix(int* amount) {
    if (amount) *amount = 0;
    CSoundSource* a = g_decks[0];
    CSoundSource* b = g_decks[1];
    if (!a || !b) return;
    const int c = crossfader();

    // A missing deck keeps fraction 0 and gets no notifications.
    float fraction[4] = {};
    for (int deck = 0; deck < 4; ++deck) {
        CSoundSource* p = g_decks[deck];
        if (!p) continue;
        int barBeat = 0;
        p->GetBeatPhase(nullptr, nullptr, &fraction[deck], &barBeat);
        if (auto* beatPos = dynamic_cast<MvNodeBeatPos*>(getControlNode(nid_deck_beatpos, deck)))
            beatPos->setBeat(barBeat);
        setNotification("beatPos", deck, barBeat + 1, double(barBeat + 1), nullptr);
        const float f = fraction[deck];
        // On beat counts as the first quarter or the last tenth of each beat, and only while a
        // track is playing.
        const bool onBeat = p->GetLength() >= 1 && p->IsPlaying() && (f < 0.25f || f > 0.9f);
        setNotification("onbeat", deck, onBeat ? 1 : 0, onBeat ? 1.0 : 0.0, nullptr);
    }

    float d = fraction[0] - fraction[1];
    // Wraps the difference into −0.5..0.5: 0.9 − 0.1 = 0.8 becomes −0.2.
    if (std::fabs(d) > 0.5f) d = d > 0 ? d - 1.0f : d + 1.0f;
    int phase = 0;
    const auto running = [](CSoundSource* p) {
        return p->GetLength() >= 1 && p->IsPlaying() && p->scratching.load() == 0;
    };
    if (running(a) && running(b)) {
        setBeatDiff(nid_deck_beatdiff, 0, 2 * d);
        setBeatDiff(nid_deck_beatdiff, 1, -2 * d);
        setBeatDiff(nid_beatdiff, -1, 2 * d);
        // Hundredths of a beat with the sign reversed: d = −0.2 gives 20.
        phase = int(std::lround(-d * 100.0f));
    } else {
        setBeatDiff(nid_deck_beatdiff, 0, 0);
        setBeatDiff(nid_deck_beatdiff, 1, 0);
        setBeatDiff(nid_beatdiff, -1, 0);
    }
    if (amount) *amount = phase;

    // The fade step uses the crossfader value read at the start of this tick and this tick's
    // phase.
    if (g_autoMixRunning.load() != 0) crossfadeStep(c, phase);
}

void bindAutoMixHandlers(MvSkinManager* manager) {
    if (!manager) return;
    bindPress(manager, nid_autodj_next, &startAutoMixFade, false);
    bindPress(manager, nid_autodj_to_left, &FAutoMixToLeft, false);
    bindPress(manager, nid_autodj_to_right, &FAutoMixToRight, false);
    // The switch is the only binding that also answers a right press.
    bindPress(manager, nid_autodj, &FAutoMixSwitch, true);
}

void resetAutoMixState() {
    // Clears the fade and its tick length, so the next fade must learn the step again.
    g_autoMixRunning.store(0);
    g_autoMixToRight.store(0);
    g_autoMixStep.store(0.0f);
    g_autoMixPosition.store(0.0f);
    g_autoMixTickSeconds.store(0.0f);
}
