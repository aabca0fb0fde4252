// The mixer handlers (crossfaders, cue mix, per-deck volume, gain, EQ, kills, cut-off
// filter and headphone monitor, master, monitor and microphone levels) and the deck
// tempo handlers (pitch slider and text, pitch reset and bend, tempo match and beat
// sync), bound once at start-up into the callback fields of the pre-created nodes.
//
// Handlers have the node callback form (value, tag, deck, node) and run on the GUI
// thread (mouse) or the render thread (MIDI, scripts). They reach the engine objects
// through their globals and do nothing when those are missing; the mixer's setters
// store values the audio thread reads at its next block.
#pragma once

#include <atomic>
#include <cstddef>

class MvDrawNode;
class MvSkinManager;

// 1 while the audio and video crossfaders move together (start 1).
extern std::atomic<int> g_crossfadersLocked;

// "-%d.%d dB" / "%d.%d dB" in tenths, "- oo" at -38 dB and below; nothing for a null out.
void formatGainText(float db, char* out, size_t size);
// "-1.50%" for -150; the percent sign unless the skin asks for none.
void formatPitchText(int pitch, bool percent, char* out, size_t size);
// The label_deck text with its first "%c" and every "{deck}" replaced by letter, "%%" as "%",
// the rest copied as it stands (the language text is never used as a format).
void formatDeckLabel(const char* format, char letter, char* out, size_t size);

void resetDeckPitch(int deck);
void matchDeckTempo(int deck, int other);
void syncDeckTo(int deck, int master);
// The automatic master of "deck_sync" for deck 0..3 at crossfader value c.
int chooseSyncMaster(int deck, int crossfader);
// One pass of the slow pitch reset (the tick's cycle position 2).
void runSlowPitchReset();

// Start-up, first pass: binds the mixer and tempo handlers into the manager's nodes.
void bindMixerHandlers(MvSkinManager* manager);

// The handlers themselves (also reached by tests).
void FCrossfader(int value, int tag, int deck, MvDrawNode* node);
void FCrossfaderMoved(int value, int tag, int deck, MvDrawNode* node);
void FCuePflMix(int value, int tag, int deck, MvDrawNode* node);
void FDeckVolume(int value, int tag, int deck, MvDrawNode* node);
void FDeckGain(int value, int tag, int deck, MvDrawNode* node);
void FDeckEq(int value, int tag, int deck, MvDrawNode* node);    // tag: band 1..3
void FDeckKill(int value, int tag, int deck, MvDrawNode* node);  // tag: band 1..3
void FDeckCutoff(int value, int tag, int deck, MvDrawNode* node);
void FDeckMonitor(int value, int tag, int deck, MvDrawNode* node);
void FMasterVolume(int value, int tag, int deck, MvDrawNode* node);
void FMonitorGain(int value, int tag, int deck, MvDrawNode* node);
void FDeckPitch(int value, int tag, int deck, MvDrawNode* node);
void FDeckSync(int value, int tag, int deck, MvDrawNode* node);
