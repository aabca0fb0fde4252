#include "analysis/MvKeyIndex.h"

#include "common/MvLog.h"

#include <cstring>

namespace {

// One table per notation: entry 0 (no key), the majors on A .. G#, the minors on A .. G#.
const char* const kCombined[kKeyIndexCount] = {
    " ",
    "A", "A#/Bb", "B", "C", "C#/Db", "D",
    "D#/Eb", "E", "F", "F#/Gb", "G", "G#/Ab",
    "Am", "A#m/Bbm", "Bm", "Cm", "C#m/Dbm", "Dm",
    "D#m/Ebm", "Em", "Fm", "F#m/Gbm", "Gm", "G#m/Abm",
};

const char* const kSharp[kKeyIndexCount] = {
    " ",
    "A", "A#", "B", "C", "C#", "D",
    "D#", "E", "F", "F#", "G", "G#",
    "Am", "A#m", "Bm", "Cm", "C#m", "Dm",
    "D#m", "Em", "Fm", "F#m", "Gm", "G#m",
};

const char* const kFlat[kKeyIndexCount] = {
    " ",
    "A", "Bb", "B", "C", "Db", "D",
    "Eb", "E", "F", "Gb", "G", "Ab",
    "Am", "Bbm", "Bm", "Cm", "Dbm", "Dm",
    "Ebm", "Em", "Fm", "Gbm", "Gm", "Abm",
};

const char* const kWheel[kKeyIndexCount] = {
    " ",
    "11B", "6B", "1B", "8B", "3B", "10B",
    "5B", "12B", "7B", "2B", "9B", "4B",
    "8A", "3A", "10A", "5A", "12A", "7A",
    "2A", "9A", "4A", "11A", "6A", "1A",
};

const char* const kWheelSharp[kKeyIndexCount] = {
    " ",
    "11/A", "06/A#", "01/B", "08/C", "03/C#", "10/D",
    "05/D#", "12/E", "07/F", "02/F#", "09/G", "04/G#",
    "08m/Am", "03m/A#m", "10m/Bm", "05m/Cm", "12m/C#m", "07m/Dm",
    "02m/D#m", "09m/Em", "04m/Fm", "11m/F#m", "06m/Gm", "01m/G#m",
};

const char* const kWheelFlat[kKeyIndexCount] = {
    " ",
    "11/A", "06/Bb", "01/B", "08/C", "03/Db", "10/D",
    "05/Eb", "12/E", "07/F", "02/Gb", "09/G", "04/Ab",
    "08m/Am", "03m/Bbm", "10m/Bm", "05m/Cm", "12m/Dbm", "07m/Dm",
    "02m/Ebm", "09m/Em", "04m/Fm", "11m/Gbm", "06m/Gm", "01m/Abm",
};

const char* const* const kTables[kKeyNotationCount] = {
    kCombined, kSharp, kFlat, kWheel, kWheelSharp, kWheelFlat,
};

// The order in which a text is compared with the entries of one index.
const MvKeyNotation kParseOrder[kKeyNotationCount] = {
    kKeyNotationCombined, kKeyNotationFlat,      kKeyNotationSharp,
    kKeyNotationWheel,    kKeyNotationWheelFlat, kKeyNotationWheelSharp,
};

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-string comparison ignoring ASCII letter case.
bool equalNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
        if (*a == 0) return true;
    }
}

}  // namespace

const char* keyNameInNotation(int index, MvKeyNotation notation) {
    if (index < 0 || index >= kKeyIndexCount) index = 0;
    int n = static_cast<int>(notation);
    if (n < 0 || n >= kKeyNotationCount) n = kKeyNotationWheelSharp;
    return kTables[n][index];
}

bool keyTextFromIndex(int index, char* buffer, bool useFlats, bool plainName) {
    if (index < 0 || index >= kKeyIndexCount) index = 0;
    MvKeyNotation notation = plainName ? (useFlats ? kKeyNotationFlat : kKeyNotationSharp)
                                       : (useFlats ? kKeyNotationWheelFlat : kKeyNotationWheelSharp);
    if (buffer == nullptr) {
        debugLog("error: keyTextFromIndex(): no output buffer");
        return false;
    }
    // Every entry is at most 7 characters long, so it fits the 8 bytes the caller provides.
    std::strcpy(buffer, kTables[notation][index]);
    return index != 0;
}

MvKeyIndex keyIndexFromText(const char* text) {
    if (text == nullptr || text[0] == 0) return 0;
    // No key name is longer than 7 characters: longer texts cannot match, and the
    // comparison below never needs to look further.
    if (strnlen(text, kKeyTextBufferSize) >= kKeyTextBufferSize) return 0;
    for (int index = 1; index < kKeyIndexCount; ++index) {
        for (MvKeyNotation notation : kParseOrder) {
            if (equalNoCase(text, kTables[notation][index])) return index;
        }
    }
    return 0;
}
