#include "analysis/MvMusicalKey.h"

#include "common/MvLog.h"
#include "common/MvUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr MusicalKey kNoneKeyValue{kNoPitch, kModeUnset, KeyNote{}};

// Longest key text the parser reads.
constexpr int kMaxKeyText = 127;
// Digit runs are read up to this value; larger numbers stay at it.
constexpr long kDigitRunLimit = 1000000000L;

// The key cache: (pitch in whole cents, mode) -> the shared key. The keys and the
// cache itself live until the process ends, so that detectors still running while
// the program exits never see them go away.
struct KeyCache {
    std::mutex mutex;
    std::map<std::pair<int, int>, const MusicalKey*> keys;
};

KeyCache& keyCache() {
    static KeyCache* cache = new KeyCache;
    return *cache;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the run of decimal digits at text; returns the characters read.
int readDigitRun(const char* text, long* value) {
    int n = 0;
    long v = 0;
    while (isDigit(text[n])) {
        v = v * 10 + (text[n] - '0');
        if (v > kDigitRunLimit) v = kDigitRunLimit;
        ++n;
    }
    *value = v;
    return n;
}

// The pitch of the minor key of a wheel number 1..12 (kNoPitch for others).
float wheelMinorPitch(long number) {
    static const float kPitch[13] = {kNoPitch, 11, 6, 1, 8, 3, 10, 5, 0, 7, 2, 9, 4};
    return (number >= 1 && number <= 12) ? kPitch[number] : kNoPitch;
}

}  // namespace

const MusicalKey* const noneKey = &kNoneKeyValue;

bool isMinorFamilyMode(KeyMode mode) {
    return mode == kModeAeolian || mode == kModeDorian || mode == kModePhrygian || mode == kModeLocrian;
}

float normalizeKeyPitch(float pitch) {
    if (pitch == kNoPitch) return pitch;
    if (!std::isfinite(pitch)) return kNoPitch;
    // Far-off pitches come close first (whole octaves), so that the steps below
    // stay few and always make progress.
    if (pitch > 1200.0f || pitch < -1200.0f) pitch = std::fmod(pitch, 12.0f);
    while (pitch >= 11.5f) pitch -= 12.0f;
    while (pitch < -0.5f) pitch += 12.0f;
    return pitch;
}

KeyNote keyNoteFromPitch(float pitch) {
    KeyNote note;
    if (pitch == kNoPitch) return note;
    for (int i = 0; i < 12; ++i) {
        float d = pitch - static_cast<float>(i);
        if (d >= 11.0f) d -= 12.0f;
        if (d <= -11.0f) d += 12.0f;
        if (std::fabs(d) <= 0.5f) {
            note.pitchClass = static_cast<int8_t>(i);
            note.deviation = d;
        }
    }
    return note;
}

const MusicalKey* getMusicalKey(float pitch, KeyMode mode) {
    pitch = normalizeKeyPitch(pitch);
    const std::pair<int, int> name(static_cast<int>(pitch * 100.0f), static_cast<int>(mode));
    KeyCache& cache = keyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.keys.find(name);
    if (found != cache.keys.end() && found->second != nullptr) return found->second;
    const MusicalKey* key = new MusicalKey{pitch, mode, keyNoteFromPitch(pitch)};
    cache.keys[name] = key;
    return key;
}

const MusicalKey* parseMusicalKey(const char* source) {
    if (source == nullptr || source[0] == 0) return noneKey;
    if (strnlen(source, kMaxKeyText + 1) > kMaxKeyText) {
        debugLog("error: parseMusicalKey(): key text longer than %d characters", kMaxKeyText);
        return noneKey;
    }
    char text[kMaxKeyText + 1];
    std::strcpy(text, source);

    float pitch = kNoPitch;
    KeyMode mode = kModeUnset;
    long offset = 0;

    // A signed offset in semitones: "Am+2", "C-1". Everything behind the sign goes.
    char* sign = std::strchr(text, '+');
    if (sign == nullptr) sign = std::strchr(text, '-');
    if (sign != nullptr) {
        const char* digits = sign + 1;
        while (*digits != 0 && !isDigit(*digits)) ++digits;
        readDigitRun(digits, &offset);
        if (*sign == '-') offset = -offset;
        sign[1] = 0;
    }

    // Lower case, no surrounding white space.
    toLowerText(text);
    trimText(text);
    const char* t = text;

    // Wheel form: a wheel number and a mode letter ("8a", "11b", "8d").
    long number = 0;
    int digitCount = readDigitRun(t, &number);
    if (digitCount > 0 && t[digitCount] != 0) {
        pitch = wheelMinorPitch(number);
        if (pitch != kNoPitch) {
            switch (t[digitCount]) {
                case 'a': mode = kModeAeolian; break;
                case 'b':
                case 'i': mode = kModeIonian; pitch += 3; break;
                case 'd': mode = kModeDorian; pitch += 5; break;
                case 'l': mode = kModeLydian; pitch -= 4; break;
                case 'm': mode = kModeMixolydian; pitch -= 2; break;
                case 'p': mode = kModePhrygian; pitch -= 5; break;
                case 'c': mode = kModeLocrian; pitch += 2; break;
                default: break;
            }
        }
    }

    // Name form: a tonic letter with sharps and flats ("Bbm", "c major", "F#").
    if (pitch == kNoPitch) {
        static const char kLetters[] = "abcdefg";
        static const int kNatural[] = {0, 2, 3, 5, 7, 8, 10};
        const char* letter = (t[0] != 0) ? std::strchr(kLetters, t[0]) : nullptr;
        if (letter != nullptr) {
            int p = kNatural[letter - kLetters];
            for (const char* c = t + 1; *c != 0; ++c) {
                if (*c == '#') ++p;
                if (*c == 'b') --p;
            }
            if (p < 0) p += 12;
            pitch = static_cast<float>(p);
            bool minor = std::strchr(t, 'm') != nullptr && std::strstr(t, "major") == nullptr &&
                         std::strstr(t, "mix") == nullptr;
            mode = minor ? kModeAeolian : kModeIonian;
        }
    }

    // The parsed pitch is a whole number, so whole octaves of the offset change nothing.
    if (pitch != kNoPitch && offset != 0) pitch += static_cast<float>(offset % 12);
    if (pitch != kNoPitch) pitch = normalizeKeyPitch(pitch);

    // Mode words decide last.
    if (std::strstr(t, "dor") != nullptr) {
        mode = kModeDorian;
    } else if (std::strstr(t, "phr") != nullptr) {
        mode = kModePhrygian;
    } else if (std::strstr(t, "mix") != nullptr) {
        mode = kModeMixolydian;
    } else if (std::strstr(t, "lyd") != nullptr) {
        mode = kModeLydian;
    } else if (std::strstr(t, "loc") != nullptr) {
        mode = kModeLocrian;
    }

    return getMusicalKey(pitch, mode);
}

void formatMusicalKey(const MusicalKey* key, char* buffer) {
    if (buffer == nullptr) return;
    buffer[0] = 0;
    if (key == nullptr || key->pitch == kNoPitch) return;
    static const char* const kMajor[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
    static const char* const kMinor[12] = {"Am",  "A#m", "Bm", "Cm",  "C#m", "Dm",
                                           "D#m", "Em",  "Fm", "F#m", "Gm",  "G#m"};
    const int pitchClass = key->note.pitchClass;
    if (pitchClass < 0 || pitchClass > 11) return;
    const char* name = isMinorFamilyMode(key->mode) ? kMinor[pitchClass] : kMajor[pitchClass];
    // The deviation is at most half a semitone, so the longest text is "G#m +50".
    const int cents = static_cast<int>(key->note.deviation * 100.0f);
    char text[32];
    if (cents > 0) {
        std::snprintf(text, sizeof text, "%s +%d", name, cents);
    } else if (cents < 0) {
        std::snprintf(text, sizeof text, "%s %d", name, cents);
    } else {
        std::snprintf(text, sizeof text, "%s", name);
    }
    const size_t length = strnlen(text, 7);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
}
