// The per-frame display update of the decks and the global track-info panel.
//
// Nothing in the engine writes to the skin: each tick the render thread takes every
// deck player's load status (an atomic exchange, so no status posted between the read
// and the reset is lost) and turns it into texts, artwork, the waveform overview,
// restored gain and EQ and library updates; it keeps the position, BPM, progress and
// time displays current, spread over the ten-tick cycle, and runs the automix trigger
// on the ticks on which a deck does not refresh its times. Every tenth tick the track
// info shows the track under the cursor of the active list.
//
// Threads: everything here runs on the render thread inside the tick, without locks of
// its own; the player fields it reads are atomics or read under the player's details
// lock, and the database takes its own locks. The time-display handler runs on the
// thread of its event.
#pragma once

#include <atomic>
#include <string>

class MvDrawNode;
class MvSkinManager;
class MvString;

// Added (dB) to every applied auto gain; 0 until the configuration override sets it.
extern std::atomic<int> g_autoGainOffset;

// The tick's step for the decks: remembers the tick length (the automix buttons read
// it) and runs updateDeckAfterLoad for decks 0..3.
void updateDeckDisplays(float elapsedSeconds);
// One deck's display update; nothing without a player. Reads the tick's cycle position.
void updateDeckAfterLoad(int deck);
// The track-info nodes from the active list's cursor row, when list or cursor changed.
void updateTrackInfo();
// Forgets the remembered list and cursor, so the next updateTrackInfo rewrites.
void resetTrackInfo();

// Start-up: binds the time displays' handler (deck_elapsed, deck_remained).
void bindDeckDisplayHandlers(MvSkinManager* manager);
// deck_elapsed / deck_remained, press and right press: swaps the two displays.
void FToggleRemainingTime(int value, int tag, int deck, MvDrawNode* node);

// ---- the texts ----
// n filled stars (U+2605) and 5 - n empty ones (U+2606), n the rounded rating held to 0..5.
std::string formatRatingStars(float rating);
// The loading text followed by " NN%" (the fraction rounded to a whole percent); the
// language text is taken as text, never as a format.
std::string formatLoadingText(const MvString& loading, float fraction);
// Applied auto gain in tenths of a dB for the gain slider: (stored + 7.5 + offset) x 10.
int autoGainSliderValue(float storedDb, int offsetDb);
// A stored song EQ band (dB) as the EQ slider's value: negative values divided by 3,
// times 10, truncated towards 0.
int songEqSliderValue(float db);
// The BPM shown on a deck: under analog control the block BPM times |speed| (1 below
// 0.05), otherwise the block BPM with the pitch slider's value applied.
double deckDisplayBpm(double blockBpm, bool analog, double speed, int pitchSliderValue);
