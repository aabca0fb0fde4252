// The preference keys of the program, their defaults, and the apply path that makes every
// change of a key take effect at once (devices re-opened, mixer, decks, routing, skin).
//
// Threads: the apply path runs on the writer's thread (GUI or render thread). Engine
// setters store atomics; the device re-open and the routing writes are serialised by
// one lock that the audio thread never takes; toolkit work goes to the GUI thread.
#pragma once

#include "main_dj/MvControlContext.h"

#include <atomic>
#include <string>
#include <vector>

class MvPreferences;

// ---- small tables of the apply path ----

// Buffer frames of a latency in milliseconds: ms x 44.1 rounded (ties to even), then
// down to a multiple of 32 (65 -> 2848).
int preferenceLatencyFrames(int milliseconds);
// Pitch slider half-range in hundredths of a percent for "PitchRange" (1..6; else 1600).
int pitchRangeOfPreference(int value);
// Cut-off knob range for "CutoffFilter": 1 -> -64..0, 3 -> 0..63, else -64..63.
void cutoffRangeOfPreference(int mode, int* minimum, int* maximum);
// Name of the language text of a crossfader curve: below 30 "txt_soft", 30..70
// "txt_normal", above 70 "txt_hard".
const char* crossfaderCurveTextName(int value);
// Auto-cue thresholds (cue-in, cue-out dB) for "UseSoftAutoCueDetection".
void autoCueThresholds(bool soft, float* cueInDb, float* cueOutDb);

// The routing a main device brings: values of the fifteen routing keys in their write
// order (decks A..D out, sampler/mic out, headphones out, zones 2..5 out, deck inputs
// A..D, microphone in).
struct MvDerivedRouting {
    int values[15] = {};
};
MvDerivedRouting deriveRouting(int outputs, int inputs);
// The fifteen routing key names in the order above.
extern const char* const kRoutingKeys[15];

// The two device choices as the Audio page shows them: entry 0 is the no-device entry,
// then the combined device list (main) or the ALSA devices only (second).
struct MvDeviceChoices {
    std::vector<std::string> main;
    std::vector<std::string> second;
    // Entry whose text equals name ignoring letter case; -1 (no selection) when none does.
    static int select(const std::vector<std::string>& entries, const char* name);
};
MvDeviceChoices buildDeviceChoices();

// ---- registration ----

// Registers every key's default (only-if-absent) in the program's fixed order.
void registerPreferenceDefaults(MvPreferences* store, const char* defaultSkin, const char* firstDeviceName,
                                const char* noAudioText);
// Keys whose values are never written to the log.
bool isSecretPreference(const char* name);

// ---- the apply path's own state and helpers ----


// Key lock of a deck (0..3): the deck's key lock and, without notification, its
// deck_key_lock button.
void setDeckKeyLock(int deck, int value);
void applyPitchRange(int deck);
void applyCutoffFilterMode();

// What the apply path does to skin nodes and notifications, installed by the node layer
// (each may stay null: the step is skipped). Node setters never notify.
struct MvPreferenceNodeHooks {
    void (*setNodeValue)(const char* nodeName, int deck, int value) = nullptr;  // deck -1: global
    void (*setNodeRange)(const char* nodeName, int deck, int minimum, int maximum) = nullptr;
    void (*setNodeText)(const char* nodeName, int deck, const char* text) = nullptr;
    void (*setNotification)(const char* name, int deck, int intValue, double value, const char* text) = nullptr;
    void (*setShowHints)(bool on) = nullptr;  // the skin manager's hint flag
};
void setPreferenceNodeHooks(const MvPreferenceNodeHooks& hooks);

// The device indexes the last re-open used (-1 none), for tests and diagnostics.
void getOpenedDeviceSelection(int* mainIndex, int* secondIndex, int* frames);

// Once after createPreferences found a preferences.xml it could not read: true, with
// where the file was kept (empty when it could not be moved and was left in place).
// Start-up tells the user.
bool takePreferencesDamageNotice(std::string* keptAs);
