// The deck's key, analog/timecode, scratch and waveform-zoom handlers: key lock and key
// shift with its label, line (analog) and timecode control of a deck through its live
// input, scratching with the on-screen jog wheel and waveform, and the waveform zoom.
// The pitch, bend, match and sync handlers live with the mixer handlers.
//
// Handlers have the node callback form (value, tag, deck, node) and run on the GUI
// thread (mouse) or the render thread (MIDI, scripts). They reach the engine objects
// through their globals and do nothing for decks outside 0..3 or without a player.
#pragma once

#include <atomic>
#include <cstddef>

class MvDrawNode;
class MvSkinManager;

// 1 once the "enable high-quality time-stretch" note was shown in this run.
extern std::atomic<int> g_hqKeyWarningShown;

// The tag the analog-in handler gets from the timecode handler (it then leaves the
// timecode switch and the live input alone).
constexpr int kFromTimecodeTag = 123;

// Key shift in cents of a deck_pitch_key value (quarter semitones) for a
// "KeyStepperSemitone" value: 1 whole semitones, 2 halves, 3 quarters (truncated
// towards 0); any other stepper keeps value x 25.
int keyShiftOfValue(int value, int stepper);
// The move of deck_key_up / deck_key_down per press for a stepper: 4, 2, 1, else 0.
int keyStepOfStepper(int stepper);
// The key label: "=" / "+1.00" without a key name (empty or starting with a blank),
// "= (11/A)" / "-1.50 (11/A)" with one.
void formatKeyLabel(int cents, const char* keyName, char* out, size_t size);
// A sound display's zoom after deck_sd_zoom_less (doubled, at most 32) or
// deck_sd_zoom_more (halved, at least 1).
int zoomedOut(int zoom);
int zoomedIn(int zoom);

// The deck's key label from its player's key shift and shifted key.
void updateKeyLabel(int deck);
// The once-per-run note that key shifting needs high-quality time-stretching (only
// while "HighQualityTimeStretch" is off). The box runs on the GUI thread.
void showKeyShiftWarning();

// Start-up, first pass: binds the handlers into the manager's deck nodes.
void bindTempoHandlers(MvSkinManager* manager);

// The handlers themselves (also reached by tests).
void FDeckKeyLock(int value, int tag, int deck, MvDrawNode* node);
void FDeckPitchKey(int value, int tag, int deck, MvDrawNode* node);
void FDeckKeyStep(int value, int tag, int deck, MvDrawNode* node);  // tag +1 up, -1 down
void FDeckAnalogIn(int value, int tag, int deck, MvDrawNode* node);
void FDeckTimecodeIn(int value, int tag, int deck, MvDrawNode* node);
void FDeckTimecodeRelative(int value, int tag, int deck, MvDrawNode* node);
void FDeckZoomLess(int value, int tag, int deck, MvDrawNode* node);
void FDeckZoomMore(int value, int tag, int deck, MvDrawNode* node);
void FDeckWheelPress(int value, int tag, int deck, MvDrawNode* node);
void FDeckWheelTurn(int frames, int x, int y, int button, int tag, int deck, MvDrawNode* node);
void FDeckScratchEnd(int value, int tag, int deck, MvDrawNode* node);
void FDeckDisplayPress(int vertical, int x, int y, int button, int tag, int deck, MvDrawNode* node);
void FDeckDisplayMove(int vertical, int x, int y, int button, int tag, int deck, MvDrawNode* node);
