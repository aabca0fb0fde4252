// Musical key index and its six text notations.
//
// A key travels through the program as one small integer:
//   0         no key, or a key that is not recognised;
//   1 .. 12   the major keys on A, A#, B, C, C#, D, D#, E, F, F#, G, G#;
//   13 .. 24  the minor keys on the same tonics in the same order.
// The text the program stores and shows is the wheel+sharp notation ("08m/Am", "11/A").
//
// Everything here is constant data and pure functions: callable from any thread,
// allocates nothing.
#pragma once

using MvKeyIndex = int;

enum MvKeyNotation {
    kKeyNotationCombined = 0,    // "A#/Bb", "C#m/Dbm"
    kKeyNotationSharp = 1,       // "A#", "C#m"
    kKeyNotationFlat = 2,        // "Bb", "Dbm"
    kKeyNotationWheel = 3,       // "6B", "12A"
    kKeyNotationWheelSharp = 4,  // "06/A#", "12m/C#m"
    kKeyNotationWheelFlat = 5,   // "06/Bb", "12m/Dbm"
};

constexpr int kKeyNotationCount = 6;
constexpr int kKeyIndexCount = 25;  // 0 (none) and the 24 keys
// Every key text fits a buffer of this many bytes with its terminator.
constexpr int kKeyTextBufferSize = 8;

// The entry of one notation's table; index outside 0..24 reads entry 0 (" "),
// an unknown notation reads the wheel+sharp table.
const char* keyNameInNotation(int index, MvKeyNotation notation);

// Writes the name of the key into buffer (at least kKeyTextBufferSize bytes):
// plainName picks the plain sharp/flat name, otherwise the wheel+sharp/wheel+flat text;
// useFlats picks the flat spelling. An index outside 0..24 counts as 0 and writes " ".
// Returns true for a real key (index 1..24).
bool keyTextFromIndex(int index, char* buffer, bool useFlats, bool plainName);

// The key index of a name in any of the six notations (whole text, ASCII case
// ignored, no trimming); 0 for null, empty, unknown or over-long texts.
MvKeyIndex keyIndexFromText(const char* text);
