// The automix and the beat displays.
//
// The automix mixes decks 1 and 2 by itself: when the audible deck nears its end (or
// its time limit) it crossfades to the other deck, beat-matching it when asked, and
// reloads the deck it left with the next track of the side list (the automix list the
// global "sidelist" node shows). The automix buttons start the same crossfade by hand.
// Every tick ends with updateBeatSyncAndAutoMix: the beat position of each deck, the
// phase difference of decks 1 and 2, and one step of a running crossfade.
//
// Threads: the buttons run on the thread of their event (GUI or render thread), the
// trigger and the crossfade on the render thread; the crossfade state is atomic.
#pragma once

#include <atomic>

class MvDrawNode;
class MvSkinManager;

extern std::atomic<int> g_autoMixRunning;    // 1 while a crossfade runs
extern std::atomic<int> g_autoMixToRight;    // 1: towards deck 2 (127), 0: towards deck 1 (0)
extern std::atomic<float> g_autoMixStep;     // crossfader units per tick
extern std::atomic<float> g_autoMixPosition; // the crossfade's crossfader position, 0..127
// The length of the latest tick in seconds (written by the tick, read by the buttons).
extern std::atomic<float> g_autoMixTickSeconds;

// Crossfader units per tick that make a crossfade of fadeTenths tenths of a second last
// that long at ticks of tickSeconds. A fade time of 0 or less crosses in one step (127);
// a tick without a length gives 0 (the crossfade computes it again at its next tick).
float autoMixStepFor(float tickSeconds, int fadeTenths);

// autodj_next (and the automatic trigger): crossfade away from the audible side.
void startAutoMixFade(int value, int tag, int deck, MvDrawNode* node);
void FAutoMixToLeft(int value, int tag, int deck, MvDrawNode* node);
void FAutoMixToRight(int value, int tag, int deck, MvDrawNode* node);
// autodj (switch): the preference "AutoMixOn" := value.
void FAutoMixSwitch(int value, int tag, int deck, MvDrawNode* node);
// Loads the next side-list track into the deck; the row leaves the list only once the
// deck took the load request.
void loadNextFromSidelist(int value, int tag, int deck, MvDrawNode* node);
// The row loadNextFromSidelist takes of n rows: 0, or with random a row from r of
// 0..32767 spread over the rows.
int sidelistRow(int rowCount, bool random, int r);

// "AutoMixOn" switched on: a crossfade starts at once unless deck 1 or 2 plays a track.
void startAutoMixWhenDecksIdle();
// A hand-moved crossfader stops a running crossfade where it is.
void stopAutoMixFade();
// The trigger for deck 0 or 1 (from the deck display update).
void runAutoMixTrigger(int deck);
// The tick's last step; amount (may be null) gets the phase difference in hundredths
// of a beat.
void updateBeatSyncAndAutoMix(int* amount);

// Start-up: binds autodj_next, autodj_to_left, autodj_to_right and autodj.
void bindAutoMixHandlers(MvSkinManager* manager);
// Idle state (start-up, tests).
void resetAutoMixState();
