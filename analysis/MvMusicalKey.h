// The key detection's own key value: a tonic pitch in semitones (with a fraction)
// and one of the seven diatonic modes.
//
// Keys are immutable and shared: getMusicalKey hands out one instance per
// (pitch in cents, mode) pair from a process-wide cache; nobody frees them.
// parseMusicalKey reads key texts ("Am", "c major", "8a", "D dorian", "Am+2"),
// formatMusicalKey prints plain key names ("C#m", "G", "A +25").
#pragma once

#include <cstdint>

// Mode codes. The minor family (aeolian, dorian, phrygian, locrian) prints with "m".
using KeyMode = int8_t;
constexpr KeyMode kModeUnset = -1;
constexpr KeyMode kModeIonian = 0;
constexpr KeyMode kModeAeolian = 1;
constexpr KeyMode kModeLydian = 2;
constexpr KeyMode kModeMixolydian = 3;
constexpr KeyMode kModeDorian = 4;
constexpr KeyMode kModePhrygian = 5;
constexpr KeyMode kModeLocrian = 6;

bool isMinorFamilyMode(KeyMode mode);

// The pitch value of a key without pitch.
constexpr float kNoPitch = -1000000.0f;

// The tonic as a note: pitch class 0..11 in semitones above A (0 A, 1 A#, ... 11 G#)
// and the signed deviation from it in semitones (-0.5 .. +0.5). Pitch class -1: unset.
struct KeyNote {
    int8_t pitchClass = -1;
    float deviation = 0.0f;
};

struct MusicalKey {
    float pitch;  // semitones above A in [-0.5, 11.5), or kNoPitch
    KeyMode mode;
    KeyNote note;
};

// The one key that stands for "no key".
extern const MusicalKey* const noneKey;

// Brings a pitch into [-0.5, 11.5) by whole octaves; kNoPitch stays. A pitch that is
// not a finite number becomes kNoPitch.
float normalizeKeyPitch(float pitch);

// The note nearest to a pitch (for kNoPitch the note stays unset).
KeyNote keyNoteFromPitch(float pitch);

// The shared key for a pitch and a mode; pitches that agree in whole cents share
// the key made first. Safe to call from several threads at once. Never null.
const MusicalKey* getMusicalKey(float pitch, KeyMode mode);

// Reads a key text of at most 127 characters; noneKey for null, empty or longer texts.
const MusicalKey* parseMusicalKey(const char* text);

// Writes the key's name (tonic, "m" for the minor family, cents when off the
// semitone) into buffer, which holds at least 8 bytes; the empty text for a key
// without pitch or a null key.
void formatMusicalKey(const MusicalKey* key, char* buffer);
