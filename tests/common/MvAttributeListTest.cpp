/*
 * Checks MvAttributeList, a store of up to 100 name and value string pairs with typed getters, and
 * the layout helpers that go with it. Lookups return the first pair of a name, whether by walking
 * the list or through the ordered index that buildIndex makes, and later adds, setInt calls and
 * clears are seen without rebuilding. Getters parse on demand: integers round half to even and
 * clamp, booleans accept only yes and true, colours read #RRGGBB or #RRGGBBAA, and keywords map to
 * alignment and font-style codes.
 */
#include "common/MvAttributeList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

TEST(MvAttributeList, HoldsAtMostOneHundredPairs) {
    MvAttributeList list;
    for (int i = 0; i < 100; ++i) list.add(("n" + std::to_string(i)).c_str(), "v");
    EXPECT_EQ(list.count, 100);
    // On a full list both an add and a setInt of a new name are dropped, and the count stays 100.
    list.add("extra", "1");
    list.setInt("other", 5);
    EXPECT_EQ(list.count, 100);
    // The dropped names are absent, so the defaults come back.
    EXPECT_EQ(list.getInt("extra", -7), -7);
    EXPECT_EQ(list.getInt("other", -7), -7);
    // setInt of a present name still works on a full list.
    list.setInt("n99", 12);
    EXPECT_EQ(list.getInt("n99", 0), 12);
    list.clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.find("n0"), nullptr);
}

TEST(MvAttributeList, FirstPairWinsAndNamesAreCaseSensitive) {
    MvAttributeList list;
    // A repeated name is stored again, but a null name or a null value adds nothing, leaving two
    // pairs.
    list.add("x", "1");
    list.add("x", "2");
    list.add(nullptr, "3");
    list.add("y", nullptr);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.getInt("x", 0), 1);
    EXPECT_EQ(list.getInt("X", 9), 9);
    // setInt rewrites the first pair of the name as text and leaves the later duplicate alone.
    list.setInt("x", -4);
    EXPECT_STREQ(list.values[0].c_str(), "-4");
    EXPECT_STREQ(list.values[1].c_str(), "2");
}

// The ordered lookups a skin load uses find what a walk of the list finds: the first
// pair of a name, none for names between, before or after the stored ones; a later
// add, setInt or clear is seen at once.
TEST(MvAttributeList, OrderedLookupsFindWhatAWalkFinds) {
    MvAttributeList walked, ordered;
    // Holds a duplicate posx, a name differing only in case and an empty name, in no sorted order.
    const char* pairs[][2] = {{"posy", "2"}, {"width", "30"}, {"posx", "1"}, {"hint", "a"},
                              {"posx", "9"}, {"Posx", "7"}, {"zorder", "4"}, {"", "e"}};
    for (auto& p : pairs) {
        walked.add(p[0], p[1]);
        ordered.add(p[0], p[1]);
    }
    ordered.buildIndex();
    // Of the names not stored, zz sorts after every stored name and the others fall between stored
    // ones, e.g. pos between hint and posx.
    for (const char* name : {"posy", "width", "posx", "hint", "Posx", "zorder", "", "a", "pos", "posz", "zz", "POSX"}) {
        const char* a = walked.find(name);
        const char* b = ordered.find(name);
        ASSERT_EQ(a == nullptr, b == nullptr) << name;
        if (a) {
            EXPECT_STREQ(a, b) << name;
        }
    }
    // The first posx, value 1, wins over the later 9.
    EXPECT_EQ(ordered.getInt("posx", 0), 1);
    // An add and a setInt after buildIndex are found without another build.
    ordered.add("height", "12");
    EXPECT_EQ(ordered.getInt("height", 0), 12);
    ordered.setInt("width", 31);
    EXPECT_EQ(ordered.getInt("width", 0), 31);
    ordered.buildIndex();
    ordered.setInt("extra", 5);
    EXPECT_EQ(ordered.getInt("extra", 0), 5);
    // clear empties the index too, and a fresh add is found afterwards.
    ordered.clear();
    EXPECT_EQ(ordered.find("posx"), nullptr);
    ordered.add("posx", "3");
    EXPECT_EQ(ordered.getInt("posx", 0), 3);
    // A full list orders all of its pairs.
    MvAttributeList full;
    // Added in reverse, so the index must sort all 100 names rather than keep their insertion
    // order.
    for (int i = 99; i >= 0; --i) full.add(("n" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    full.buildIndex();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(full.getInt(("n" + std::to_string(i)).c_str(), -1), i);
    EXPECT_EQ(full.find("n100"), nullptr);
}

TEST(MvAttributeList, GetBoolKnowsOnlyYesAndTrueAndUpperCasesInPlace) {
    MvAttributeList list;
    // getBool upper-cases the stored value in place before comparing, as values[0] shows after the
    // call.
    list.add("a", "yes");
    list.add("b", "True");
    list.add("c", "1");
    list.add("d", "on");
    list.add("e", "ok");
    EXPECT_TRUE(list.getBool("a", false));
    EXPECT_EQ(list.values[0], "YES");
    EXPECT_TRUE(list.getBool("b", false));
    EXPECT_EQ(list.values[1], "TRUE");
    // A present value never falls back to the default, so "1" and "on" read false even with a
    // default of true; only a missing name returns the default.
    EXPECT_FALSE(list.getBool("c", true));
    EXPECT_FALSE(list.getBool("d", true));
    EXPECT_EQ(list.values[3], "ON");
    EXPECT_FALSE(list.getBool("e", true));
    EXPECT_TRUE(list.getBool("missing", true));
    EXPECT_FALSE(list.getBool("missing", false));
}

TEST(MvAttributeList, GetIntRoundsHalvesToEven) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"2.51", 3}, {"abc", 0}, {"", 0},
                 {"17px", 17}, {" 8", 8}, {"1e3", 1000}, {"1e30", INT32_MAX}, {"-1e30", INT32_MIN}, {"nan", 0}};
    for (const auto& c : cases) {
        MvAttributeList list;
        list.add("v", c.text);
        EXPECT_EQ(list.getInt("v", 99), c.expected) << c.text;
    }
    MvAttributeList list;
    list.add("f", "0.25");
    EXPECT_FLOAT_EQ(list.getFloat("f", 1.0f), 0.25f);
    EXPECT_FLOAT_EQ(list.getFloat("g", 1.5f), 1.5f);
}

TEST(MvAttributeList, StringsAndBoundedCopies) {
    MvAttributeList list;
    list.add("t", "D\xC3\xA9j\xC3\xA0");  // "Déjà"
    EXPECT_EQ(list.getString("t", MvString("x")).toStdString(), "D\xC3\xA9j\xC3\xA0");
    EXPECT_EQ(list.getString("u", MvString("def")).toStdString(), "def");

    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    // For an absent name the fallback is copied.
    list.copyString("u", buf, sizeof buf, "fallback");
    EXPECT_STREQ(buf, "fallback");
    list.copyString("t", buf, sizeof buf, "fallback");
    EXPECT_STREQ(buf, "D\xC3\xA9j\xC3\xA0");
    // Too small: cut before the two-byte character, never inside it.
    char small[3];
    // small holds two bytes and the terminator; "D" plus the first byte of the two-byte character
    // would fit but split it, so only "D" is copied.
    list.copyString("t", small, sizeof small, nullptr);
    EXPECT_STREQ(small, "D");
    // Missing name or buffer: nothing happens.
    std::strcpy(buf, "keep");
    list.copyString(nullptr, buf, sizeof buf, "x");
    EXPECT_STREQ(buf, "keep");
    // A null buffer must not be written to; the test only needs this call to return.
    list.copyString("t", nullptr, 10, "x");
}

TEST(MvAttributeList, Colours) {
    MvAttributeList list;
    list.add("c1", "#ff8000");
    list.add("c2", "#00FF0080");
    list.add("c3", "#FFF");
    float c[4];
    // Each pair of hex digits is divided by 255, so 80 gives 128/255; without alpha digits alpha
    // is 1.
    list.getColour("c1", c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    list.getColour("c2", c);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 128.0f / 255.0f);
    list.getColour("c3", c);  // too short: opaque black
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    // An absent name with no default also gives opaque black; with def, all four components come
    // from it.
    list.getColour("none", c);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    const float def[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    list.getColour("none", c, def);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c[k], def[k]);
}

TEST(MvAttributeList, AlignmentAndFontStyleKeywords) {
    const struct {
        const char* text;
        int code;
    } align[] = {{"center", 0}, {"TOP", 1}, {"TopRight", 2}, {"right", 3}, {"bottomRight", 4}, {"bottom", 5},
                 {"BottomLeft", 6}, {"left", 7}, {"topleft", 8}, {"middle", -1}, {"", -1}};
    // Matching ignores letter case; unknown text, empty text and a null pointer all give -1.
    for (const auto& a : align) EXPECT_EQ(parseAlignment(a.text), a.code) << a.text;
    EXPECT_EQ(parseAlignment(nullptr), -1);

    EXPECT_EQ(parseFontStyle("Bold"), 0);
    EXPECT_EQ(parseFontStyle("italic"), 1);
    EXPECT_EQ(parseFontStyle("ItalicBold"), 2);
    // Both orders of italic and bold give 2.
    EXPECT_EQ(parseFontStyle("bolditalic"), 2);
    EXPECT_EQ(parseFontStyle("regular"), -1);

    MvAttributeList list;
    list.add("align", "TopRight");
    list.add("bad", "middle");
    list.add("font", "BOLD");
    EXPECT_EQ(list.getAlignment("align", 0), 2);
    EXPECT_EQ(list.getAlignment("bad", 5), -1);  // an unknown keyword is not the default
    EXPECT_EQ(list.getAlignment("absent", 5), 5);
    EXPECT_EQ(list.getFontStyle("font", -1), 0);
    EXPECT_EQ(list.getFontStyle("absent", 1), 1);
}

TEST(LayoutHelpers, AlignOffsetTable) {
    const struct {
        int code;
        float x, y;
    } cases[] = {{0, 40, 20}, {1, 40, 0}, {2, 80, 0}, {3, 80, 20}, {4, 80, 40}, {5, 40, 40},
                 {6, 0, 40},  {7, 0, 20}, {8, 0, 0},  {-1, 0, 0}, {42, 0, 0}};
    for (const auto& c : cases) {
        float x = -1, y = -1;
        // Outer box 100 by 50 and inner box 20 by 10, so centring gives (100-20)/2 = 40 and
        // (50-10)/2 = 20; codes outside 0 to 8 give 0, 0.
        alignOffset(c.code, 100, 50, 20, 10, &x, &y, 0, 0);
        EXPECT_FLOAT_EQ(x, c.x) << c.code;
        EXPECT_FLOAT_EQ(y, c.y) << c.code;
    }
    float x, y;
    // The last two arguments are added to the result: code 4 gives 80, 40, plus 5, 5 makes 85, 45.
    alignOffset(4, 100, 50, 20, 10, &x, &y, 5, 5);
    EXPECT_FLOAT_EQ(x, 85);
    EXPECT_FLOAT_EQ(y, 45);
    // An inner box larger than the outer one goes to negative offsets.
    alignOffset(0, 10, 10, 20, 30, &x, &y, 0, 0);
    EXPECT_FLOAT_EQ(x, -5);
    EXPECT_FLOAT_EQ(y, -10);
}

TEST(LayoutHelpers, PointInRectCountsTheBorder) {
    // Every edge counts as inside; only points strictly past an edge are outside.
    EXPECT_TRUE(pointInRect(10, 5, 0, 0, 10, 10));
    EXPECT_TRUE(pointInRect(0, 0, 0, 0, 10, 10));
    EXPECT_TRUE(pointInRect(10, 10, 0, 0, 10, 10));
    EXPECT_FALSE(pointInRect(10.001f, 5, 0, 0, 10, 10));
    EXPECT_FALSE(pointInRect(5, -0.5f, 0, 0, 10, 10));
}

TEST(LayoutHelpers, PointAngle) {
    const float pi = 3.14159265358979f;
    // y grows downward, so straight down, (0, 1), is 3π/2 and up, (0, -1), is 90 degrees; the last
    // argument picks degrees over radians.
    EXPECT_NEAR(pointAngle(0, 0, 0, 1, false), 3 * pi / 2, 1e-5);
    // The positive x direction gives 2π or 360, never 0.
    EXPECT_NEAR(pointAngle(0, 0, 1, 0, false), 2 * pi, 1e-5);
    EXPECT_NEAR(pointAngle(0, 0, 0, 1, true), 270.0f, 1e-3);
    EXPECT_NEAR(pointAngle(0, 0, 1, 0, true), 360.0f, 1e-3);
    EXPECT_NEAR(pointAngle(0, 0, 0, -1, true), 90.0f, 1e-3);  // up on the screen
    EXPECT_NEAR(pointAngle(0, 0, -1, 0, true), 180.0f, 1e-3);
    // From (5, 5) to (6, 4) is one step right and one step up, so 45 degrees.
    EXPECT_NEAR(pointAngle(5, 5, 6, 4, true), 45.0f, 1e-3);
    float a = pointAngle(0, 0, 1, 1e-7f, false);  // just below the axis on screen
    // The result stays within (0, 2π] even for a point a hair off the axis.
    EXPECT_GT(a, 0.0f);
    EXPECT_LE(a, 2 * pi + 1e-5f);
}
