/*
 * Tests MusicalKey values: a pitch in semitones from A, whose fraction carries cents, paired with
 * a KeyMode. parseMusicalKey reads plain names, wheel codes and mode words with an optional
 * semitone offset. getMusicalKey hands out one shared key object per pitch-to-the-cent and mode,
 * and formatMusicalKey prints a key as a short name plus any cents. normalizeKeyPitch and
 * keyNoteFromPitch fold a pitch into the octave and split it into a class and a deviation. Texts
 * with no tonic give a key without pitch, while empty or null text gives noneKey.
 */
#include "analysis/MvMusicalKey.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prefilling with 'x' shows that formatMusicalKey writes a terminator even when it prints nothing.
std::string printed(const MusicalKey* key) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    formatMusicalKey(key, buffer);
    return buffer;
}

}  // namespace

TEST(MusicalKey, ParsesNamesWheelCodesAndModeWords) {
    const struct {
        const char* text;
        float pitch;
        KeyMode mode;
        const char* printed;
    } cases[] = {
        {"Am", 0, kModeAeolian, "Am"},
        {"a minor", 0, kModeAeolian, "Am"},
        {"A aeolian minor", 0, kModeAeolian, "Am"},
        {"8a", 0, kModeAeolian, "Am"},
        {"C", 3, kModeIonian, "C"},
        {"c major", 3, kModeIonian, "C"},
        {"8b", 3, kModeIonian, "C"},
        {"8i", 3, kModeIonian, "C"},
        {"Bbm", 1, kModeAeolian, "A#m"},
        {"Abb", 10, kModeIonian, "G"},
        {"Cb", 2, kModeIonian, "B"},
        {"B#", 3, kModeIonian, "C"},
        {"A aeolian", 0, kModeIonian, "A"},  // no "m": read as major
        {"D dorian", 5, kModeDorian, "Dm"},
        {"G mixolydian", 10, kModeMixolydian, "G"},
        {"E phrygian", 7, kModePhrygian, "Em"},
        {"B locrian", 2, kModeLocrian, "Bm"},
        {"F lydian", 8, kModeLydian, "F"},
        {"11b", 0, kModeIonian, "A"},
        {"1a", 11, kModeAeolian, "G#m"},
        {"8d", 5, kModeDorian, "Dm"},
        {"8l", 8, kModeLydian, "F"},
        {"8m", 10, kModeMixolydian, "G"},
        {"8p", 7, kModePhrygian, "Em"},
        {"8c", 2, kModeLocrian, "Bm"},
        {"08m/Am", 10, kModeMixolydian, "G"},  // the wheel form wins: 8, then "m"
        {"Am+2", 2, kModeAeolian, "Bm"},
        {"C-1", 2, kModeIonian, "B"},
        {"C +2 dorian", 5, kModeIonian, "D"},  // everything after the "+" is gone
        {"Am+25", 1, kModeAeolian, "A#m"},    // the offset counts semitones
        {"  F#M  ", 9, kModeAeolian, "F#m"},
        {"G#m", 11, kModeAeolian, "G#m"},
    };
    for (const auto& c : cases) {
        const MusicalKey* key = parseMusicalKey(c.text);
        ASSERT_NE(key, nullptr) << c.text;
        EXPECT_FLOAT_EQ(key->pitch, c.pitch) << c.text;
        EXPECT_EQ(key->mode, c.mode) << c.text;
        EXPECT_EQ(printed(key), c.printed) << c.text;
    }
}

TEST(MusicalKey, TextsWithoutTonicAndEmptyTexts) {
    // These texts hold no recognisable tonic; unlike the empty text they still get a key object,
    // only without pitch.
    for (const char* text : {"8", "x", "13a", "+", "-"}) {
        const MusicalKey* key = parseMusicalKey(text);
        EXPECT_NE(key, noneKey) << text;
        EXPECT_EQ(key->pitch, kNoPitch) << text;
        EXPECT_EQ(printed(key), "") << text;
    }
    EXPECT_EQ(parseMusicalKey(""), noneKey);
    EXPECT_EQ(parseMusicalKey(nullptr), noneKey);
    EXPECT_EQ(printed(noneKey), "");
    EXPECT_EQ(printed(nullptr), "");
    EXPECT_EQ(noneKey->mode, kModeUnset);
}

TEST(MusicalKey, OverLongTextsAndHugeOffsetsAreSafe) {
    LogCapture log;
    std::string longText(128, 'a');
    // 128 characters is one over the limit, while 127 letters still parse to some key.
    EXPECT_EQ(parseMusicalKey(longText.c_str()), noneKey);
    EXPECT_TRUE(log.contains("error: parseMusicalKey(): key text longer than 127 characters"));
    EXPECT_NE(parseMusicalKey(std::string(127, 'a').c_str()), noneKey);
    // Offsets far beyond an int still land on a tonic.
    EXPECT_EQ(printed(parseMusicalKey("C+99999999999999999999")), printed(parseMusicalKey("C+9999999999")));
    EXPECT_FALSE(printed(parseMusicalKey("Am-123456789012345")).empty());
    // A wheel number far outside 1 to 12 gives no tonic.
    EXPECT_EQ(printed(parseMusicalKey("99999999999999999999a")), "");
}

TEST(MusicalKey, NotesAndNormalisation) {
    // normalizeKeyPitch folds into [-0.5, 11.5): 11.5 wraps to -0.5, -0.6 to 11.4 and 25 to 1;
    // non-finite input becomes kNoPitch.
    EXPECT_FLOAT_EQ(normalizeKeyPitch(11.5f), -0.5f);
    EXPECT_FLOAT_EQ(normalizeKeyPitch(-0.5f), -0.5f);
    EXPECT_FLOAT_EQ(normalizeKeyPitch(-0.6f), 11.4f);
    EXPECT_FLOAT_EQ(normalizeKeyPitch(25.0f), 1.0f);
    EXPECT_FLOAT_EQ(normalizeKeyPitch(-13.0f), 11.0f);
    EXPECT_EQ(normalizeKeyPitch(kNoPitch), kNoPitch);
    EXPECT_EQ(normalizeKeyPitch(std::numeric_limits<float>::infinity()), kNoPitch);
    EXPECT_EQ(normalizeKeyPitch(std::numeric_limits<float>::quiet_NaN()), kNoPitch);
    const float huge = normalizeKeyPitch(3.0e30f);
    EXPECT_TRUE(huge >= -0.5f && huge < 11.5f);

    KeyNote n = keyNoteFromPitch(0.5f);  // the last qualifying class wins
    EXPECT_EQ(n.pitchClass, 1);
    EXPECT_FLOAT_EQ(n.deviation, -0.5f);
    n = keyNoteFromPitch(-0.5f);
    EXPECT_EQ(n.pitchClass, 11);
    EXPECT_FLOAT_EQ(n.deviation, 0.5f);
    // 3.25 is class 3, C, with a quarter semitone left over.
    n = keyNoteFromPitch(3.25f);
    EXPECT_EQ(n.pitchClass, 3);
    EXPECT_FLOAT_EQ(n.deviation, 0.25f);
    EXPECT_EQ(keyNoteFromPitch(kNoPitch).pitchClass, -1);
}

TEST(MusicalKey, PrintsCentsOffTheSemitone) {
    // The deviation prints as signed cents: a quarter semitone above C is +25, a quarter below C
    // minor -25; 3.004 is only 0.4 cents off and prints no offset.
    EXPECT_EQ(printed(getMusicalKey(3.25f, kModeIonian)), "C +25");
    EXPECT_EQ(printed(getMusicalKey(2.75f, kModeAeolian)), "Cm -25");
    EXPECT_EQ(printed(getMusicalKey(10.5f, kModePhrygian)), "G#m -50");
    EXPECT_EQ(printed(getMusicalKey(3.004f, kModeIonian)), "C");
    // kModeUnset prints like a major key.
    EXPECT_EQ(printed(getMusicalKey(3.0f, kModeUnset)), "C");
}

TEST(MusicalKey, KeysAreSharedByCentsAndMode) {
    // 1.001 and 1.004 fall on the same cent, 100 above A, so the same object comes back for both.
    const MusicalKey* a = getMusicalKey(1.001f, kModeDorian);
    const MusicalKey* b = getMusicalKey(1.004f, kModeDorian);
    EXPECT_EQ(a, b);
    EXPECT_FLOAT_EQ(b->pitch, 1.001f);  // the key made first
    EXPECT_NE(getMusicalKey(1.001f, kModeAeolian), a);
    EXPECT_EQ(parseMusicalKey("C"), parseMusicalKey("c major"));
    EXPECT_EQ(parseMusicalKey("Am"), parseMusicalKey("8A"));
    EXPECT_NE(parseMusicalKey("Am"), parseMusicalKey("A"));
}

TEST(MusicalKey, PlainNamesReadBackAsTheSameKey) {
    const char* const names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#",
                                 "Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"};
    for (const char* name : names) {
        const MusicalKey* key = parseMusicalKey(name);
        EXPECT_EQ(printed(key), name);
        // Printing and parsing again returns the very same shared object.
        EXPECT_EQ(parseMusicalKey(printed(key).c_str()), key) << name;
    }
}

TEST(MusicalKey, ConcurrentCallersGetOneKeyPerPair) {
    constexpr int kThreads = 8;
    std::vector<std::vector<const MusicalKey*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each of eight threads requests the same 10000 pitch-and-mode pairs in the same order;
        // identical pointer lists show that no pair was created twice while threads raced.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (int cents = 0; cents < 50; ++cents) {
                    seen[t].push_back(getMusicalKey(5.0f + cents / 1000.0f + round * 0.5f, kModeLocrian));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}
