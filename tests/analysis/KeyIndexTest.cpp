/*
 * Checks the conversions between key indexes and key texts: index 0 is the blank no-key entry, 1
 * to 12 are the major keys from A and 13 to 24 the minor keys from Am, each written in six
 * notations. kTable holds the expected text for every index and notation. keyNameInNotation must
 * reproduce it, and keyIndexFromText must read each text back in any letter case. keyTextFromIndex
 * must pick a notation from its two flags, and texts outside the table must read as 0.
 */
#include "analysis/MvKeyIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

// index, combined, sharp, flat, wheel code, wheel+sharp, wheel+flat
const char* const kTable[25][6] = {
    {" ", " ", " ", " ", " ", " "},
    {"A", "A", "A", "11B", "11/A", "11/A"},
    {"A#/Bb", "A#", "Bb", "6B", "06/A#", "06/Bb"},
    {"B", "B", "B", "1B", "01/B", "01/B"},
    {"C", "C", "C", "8B", "08/C", "08/C"},
    {"C#/Db", "C#", "Db", "3B", "03/C#", "03/Db"},
    {"D", "D", "D", "10B", "10/D", "10/D"},
    {"D#/Eb", "D#", "Eb", "5B", "05/D#", "05/Eb"},
    {"E", "E", "E", "12B", "12/E", "12/E"},
    {"F", "F", "F", "7B", "07/F", "07/F"},
    {"F#/Gb", "F#", "Gb", "2B", "02/F#", "02/Gb"},
    {"G", "G", "G", "9B", "09/G", "09/G"},
    {"G#/Ab", "G#", "Ab", "4B", "04/G#", "04/Ab"},
    {"Am", "Am", "Am", "8A", "08m/Am", "08m/Am"},
    {"A#m/Bbm", "A#m", "Bbm", "3A", "03m/A#m", "03m/Bbm"},
    {"Bm", "Bm", "Bm", "10A", "10m/Bm", "10m/Bm"},
    {"Cm", "Cm", "Cm", "5A", "05m/Cm", "05m/Cm"},
    {"C#m/Dbm", "C#m", "Dbm", "12A", "12m/C#m", "12m/Dbm"},
    {"Dm", "Dm", "Dm", "7A", "07m/Dm", "07m/Dm"},
    {"D#m/Ebm", "D#m", "Ebm", "2A", "02m/D#m", "02m/Ebm"},
    {"Em", "Em", "Em", "9A", "09m/Em", "09m/Em"},
    {"Fm", "Fm", "Fm", "4A", "04m/Fm", "04m/Fm"},
    {"F#m/Gbm", "F#m", "Gbm", "11A", "11m/F#m", "11m/Gbm"},
    {"Gm", "Gm", "Gm", "6A", "06m/Gm", "06m/Gm"},
    {"G#m/Abm", "G#m", "Abm", "1A", "01m/G#m", "01m/Abm"},
};

// Returns a copy of text with change, tolower or toupper here, applied to every character, for the
// case-insensitive checks.
std::string withCase(const char* text, int (*change)(int)) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [&](char c) { return static_cast<char>(change(c)); });
    return s;
}

std::string textOf(int index, bool useFlats, bool plainName, bool* real = nullptr) {
    char buffer[8];
    // Prefilling with 'x' makes the returned string reflect only what keyTextFromIndex wrote,
    // terminator included, not leftover stack bytes.
    std::memset(buffer, 'x', sizeof buffer);
    bool result = keyTextFromIndex(index, buffer, useFlats, plainName);
    if (real != nullptr) *real = result;
    return buffer;
}

}  // namespace

TEST(KeyIndex, EveryNotationTableMatchesAndParsesBackInAnyCase) {
    std::set<std::string> distinct;
    for (int index = 0; index < 25; ++index) {
        for (int n = 0; n < 6; ++n) {
            const char* expected = kTable[index][n];
            EXPECT_STREQ(keyNameInNotation(index, static_cast<MvKeyNotation>(n)), expected) << index << "/" << n;
            EXPECT_LT(std::strlen(expected), 8u);
            // Index 0 is skipped because its blank text names no key.
            if (index == 0) continue;
            // Lower-casing merges the repeated entries: a natural key such as A has three distinct
            // texts (a, 11b, 11/a) and a sharp key six, so each family gives 7 × 3 + 5 × 6 = 51
            // and both together 102.
            distinct.insert(withCase(expected, ::tolower));
            EXPECT_EQ(keyIndexFromText(expected), index) << expected;
            EXPECT_EQ(keyIndexFromText(withCase(expected, ::tolower).c_str()), index) << expected;
            EXPECT_EQ(keyIndexFromText(withCase(expected, ::toupper).c_str()), index) << expected;
        }
    }
    EXPECT_EQ(distinct.size(), 102u);  // no text names two keys, whatever its case
}

TEST(KeyIndex, TextFromIndexPicksTheNotationByFlags) {
    for (int index = 0; index < 25; ++index) {
        EXPECT_EQ(textOf(index, true, true), kTable[index][2]);
        EXPECT_EQ(textOf(index, false, true), kTable[index][1]);
        EXPECT_EQ(textOf(index, true, false), kTable[index][5]);
        EXPECT_EQ(textOf(index, false, false), kTable[index][4]);
    }
    bool real = true;
    // Index 14 is A#m/Bbm, whose sharp and flat names differ, so each flag visibly changes the
    // text.
    EXPECT_EQ(textOf(14, true, true, &real), "Bbm");
    EXPECT_TRUE(real);
    EXPECT_EQ(textOf(14, false, true, &real), "A#m");
    EXPECT_TRUE(real);
    EXPECT_EQ(textOf(14, true, false, &real), "03m/Bbm");
    EXPECT_TRUE(real);
    EXPECT_EQ(textOf(14, false, false, &real), "03m/A#m");
    EXPECT_TRUE(real);
}

TEST(KeyIndex, OutOfRangeIndexWritesNoKey) {
    // -2147483647 - 1 spells INT_MIN, since 2147483648 is not an int literal; every one of these
    // indexes must write the blank and report failure under all four flag combinations.
    for (int index : {0, -1, 25, -2147483647 - 1, 2147483647}) {
        for (int flags = 0; flags < 4; ++flags) {
            bool real = true;
            EXPECT_EQ(textOf(index, flags & 1, flags & 2, &real), " ") << index;
            EXPECT_FALSE(real) << index;
        }
    }
    // A null buffer fails even for a valid index.
    EXPECT_FALSE(keyTextFromIndex(5, nullptr, false, false));
}

TEST(KeyIndex, RoundTripForEveryKeyAndFlagCombination) {
    for (int index = 1; index <= 24; ++index) {
        for (int flags = 0; flags < 4; ++flags) {
            EXPECT_EQ(keyIndexFromText(textOf(index, flags & 1, flags & 2).c_str()), index) << index << "/" << flags;
        }
    }
}

TEST(KeyIndex, TextsThatNameAKey) {
    const struct {
        const char* text;
        int index;
    } cases[] = {
        {"Am", 13}, {"am", 13}, {"AM", 13}, {"8a", 13}, {"08m/Am", 13},
        {"bbm", 14}, {"A#m/Bbm", 14}, {"03M/BBM", 14}, {"A#/Bb", 2}, {"12b", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(keyIndexFromText(c.text), c.index) << c.text;
}

TEST(KeyIndex, TextsThatNameNoKey) {
    EXPECT_EQ(keyIndexFromText(nullptr), 0);
    const char* const cases[] = {
        "", " ", "Am ", " Am", "08A", "H", "B#", "Cb", "A minor", "13A", "0B", "C#/Db/", "Ammmmmmmmmmmmmmmmm",
    };
    for (const char* text : cases) EXPECT_EQ(keyIndexFromText(text), 0) << "'" << text << "'";
    // A very long text: no key, no reading past what matters.
    std::string longText(100000, 'A');
    EXPECT_EQ(keyIndexFromText(longText.c_str()), 0);
    // A valid key followed by many spaces must still be rejected, so the whole text is compared,
    // not just a prefix.
    std::string nearlyKey = "08m/Am" + std::string(5000, ' ');
    EXPECT_EQ(keyIndexFromText(nearlyKey.c_str()), 0);
}
