/*
 * Checks the free helpers of MvUtils and the MvStopwatch timer: ASCII case changes and search on C
 * strings, trimming, owned-string assignment, recognising true words, two-digit and play-time
 * formatting, hex and colour parsing and printing, geometric step ratios, file URL conversion, and
 * lap and elapsed timing. Most cases pass null pointers, empty text or out-of-range numbers to fix
 * the fallback each helper returns instead of failing.
 */
#include "common/MvStopwatch.h"
#include "common/MvString.h"
#include "common/MvUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

TEST(MvUtils, TextCaseAndSearch) {
    char text[] = "Track \xc3\x89t\xc3\xa9 MIX.mp3";
    // Both functions change only ASCII letters, in place, and both accept null.
    toLowerText(text);
    EXPECT_STREQ(text, "track \xc3\x89t\xc3\xa9 mix.mp3");  // multi-byte characters untouched
    toUpperText(text);
    EXPECT_STREQ(text, "TRACK \xc3\x89T\xc3\xa9 MIX.MP3");
    toLowerText(nullptr);
    toUpperText(nullptr);

    // An empty needle is found in any text; a needle longer than the text, or a null on either
    // side, gives false.
    EXPECT_TRUE(containsNoCase("ASIO4ALL v2", "asio"));
    EXPECT_TRUE(containsNoCase("ASIO4ALL v2", "ALL V2"));
    EXPECT_TRUE(containsNoCase("abc", ""));
    EXPECT_FALSE(containsNoCase("ASIO4ALL v2", "v3"));
    EXPECT_FALSE(containsNoCase("as", "asio"));
    EXPECT_FALSE(containsNoCase(nullptr, "a"));
    EXPECT_FALSE(containsNoCase("a", nullptr));
    // Longer than the old 511-byte working copies: still found at the end.
    std::string longText(2000, 'x');
    longText += "Needle";
    EXPECT_TRUE(containsNoCase(longText.c_str(), "needle"));
}

TEST(MvUtils, TrimText) {
    // trimText strips leading and trailing space, tab, vertical tab, form feed, CR and LF in
    // place, and leaves inner runs alone.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  a b \r\n", "a b"}, {"   ", ""}, {"", ""}, {"\t\v\fx\f", "x"}, {"x", "x"}, {"a  b", "a  b"}};
    for (const auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        trimText(buf);
        EXPECT_STREQ(buf, c.out) << "input '" << c.in << "'";
    }
    trimText(nullptr);
}

TEST(MvUtils, AssignText) {
    char* field = nullptr;
    // assignText stores an owned copy in the field; a null source leaves the field null, and a
    // null field pointer is ignored.
    assignText(&field, "first");
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field, "first");
    const char source[] = "second";
    assignText(&field, source);
    EXPECT_STREQ(field, "second");
    EXPECT_NE(field, source);  // an owned copy
    assignText(&field, nullptr);
    EXPECT_EQ(field, nullptr);
    assignText(nullptr, "x");
}

TEST(MvUtils, BooleanWords) {
    // Only the whole words ok, yes, y and true in the listed spellings, and "1", count as true;
    // extra letters, spaces or other numbers give false.
    for (const char* yes : {"OK", "Ok", "ok", "YES", "yes", "Y", "y", "TRUE", "True", "1"})
        EXPECT_TRUE(isTrueWord(yes)) << yes;
    for (const char* no : {"no", "2", "on", "", "0", "false", "yess", " yes", "11", "Y "})
        EXPECT_FALSE(isTrueWord(no)) << "'" << no << "'";
    EXPECT_FALSE(isTrueWord(nullptr));
}

TEST(MvUtils, TwoDigitsAndPlayTimes) {
    char buf[16];
    formatTwoDigits(7, buf);
    EXPECT_STREQ(buf, "07");
    formatTwoDigits(12, buf);
    EXPECT_STREQ(buf, "12");
    formatTwoDigits(0, buf);
    EXPECT_STREQ(buf, "00");

    // Times are minutes:seconds.tenths of frames over rate, so 66150 frames at 44100 give
    // "00:01.5", and minutes may pass 59 ("100:00.0"). Fewer frames than minimum, negative frames,
    // or a rate of 0 or below 100 give the fallback, or "" if it is null; 441 with minimum 441
    // still formats, so the minimum is inclusive.
    struct Case {
        int64_t frames;
        int rate;
        const char* fallback;
        int64_t minimum;
        const char* out;
    } cases[] = {
        {2646000, 44100, nullptr, 0, "01:00.0"},
        {66150, 44100, nullptr, 0, "00:01.5"},
        {0, 44100, nullptr, 0, "00:00.0"},
        {44100 * 3599 + 44100 / 2, 44100, nullptr, 0, "59:59.5"},
        {44100 * 6000, 44100, nullptr, 0, "100:00.0"},
        {100, 44100, "-", 441, "-"},
        {100, 44100, nullptr, 441, ""},
        {441, 44100, "-", 441, "00:00.0"},
        {44100, 0, "-", 0, "-"},
        {44100, 50, "-", 0, "-"},  // a rate below 100 would divide by zero
        {-441, 44100, "-", -1000, "-"},
    };
    for (const auto& c : cases) {
        // out starts as "junk" so a call that wrote nothing fails the empty-string case.
        char out[32] = "junk";
        formatTime(c.frames, c.rate, out, c.fallback, c.minimum);
        EXPECT_STREQ(out, c.out) << c.frames << " frames at " << c.rate;
    }
    // A small buffer is cut, never overrun.
    char small[4];
    // The sized overload writes at most size bytes: four hold "01:" and a terminator; a null
    // buffer with size 0 writes nothing.
    formatTime(2646000, 44100, small, sizeof(small), nullptr, 0);
    EXPECT_STREQ(small, "01:");
    formatTime(2646000, 44100, nullptr, 0, nullptr, 0);
}

TEST(MvUtils, HexDigits) {
    // Either case of A to F maps to 10 to 15, and any non-hex character to 0.
    EXPECT_EQ(hexDigitValue('0'), 0);
    EXPECT_EQ(hexDigitValue('1'), 1);
    EXPECT_EQ(hexDigitValue('9'), 9);
    EXPECT_EQ(hexDigitValue('A'), 10);
    EXPECT_EQ(hexDigitValue('f'), 15);
    EXPECT_EQ(hexDigitValue('G'), 0);
    EXPECT_EQ(hexDigitValue(' '), 0);
}

TEST(MvUtils, ParseColour) {
    // parseColour needs '#' followed by at least six hex digits and reads alpha only from an
    // eighth pair; no '#', fewer digits or a bad digit give black with alpha 255, and "#FFFFFF8"
    // reads only the first six.
    struct Case {
        const char* text;
        int r, g, b, a;
    } cases[] = {
        {"#FF8000", 255, 128, 0, 255},   {"#00ff0080", 0, 255, 0, 128}, {"#00FF00", 0, 255, 0, 255},
        {"00FF00", 0, 0, 0, 255},        {"#FFF", 0, 0, 0, 255},        {"#GG0000", 0, 0, 0, 255},
        {"#80", 0, 0, 0, 255},           {"#FFFFFF8", 255, 255, 255, 255}, {"", 0, 0, 0, 255},
        {"#aBcDeF12", 0xAB, 0xCD, 0xEF, 0x12},
    };
    for (const auto& c : cases) {
        // Outputs start at 1 so every field is seen to be overwritten, failures included.
        uint8_t r = 1, g = 1, b = 1, a = 1;
        parseColour(c.text, &r, &g, &b, &a);
        EXPECT_EQ(r, c.r) << c.text;
        EXPECT_EQ(g, c.g) << c.text;
        EXPECT_EQ(b, c.b) << c.text;
        EXPECT_EQ(a, c.a) << c.text;
    }
    uint8_t r = 7, a = 7;
    // Null outputs are skipped, and the others still get opaque black.
    parseColour(nullptr, &r, nullptr, nullptr, &a);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(a, 255);

    MvColour c = colourFromText("#00ff0080");
    // Each byte is scaled by 1/255, so 0x80 becomes 128/255, about 0.502.
    EXPECT_FLOAT_EQ(c.red, 0.0f);
    EXPECT_FLOAT_EQ(c.green, 1.0f);
    EXPECT_NEAR(c.alpha, 0.502f, 0.001f);
    c = colourFromText("#FF8000");
    EXPECT_NEAR(c.green, 0.502f, 0.001f);
    EXPECT_FLOAT_EQ(c.alpha, 1.0f);
    c = colourFromText("not a colour");
    EXPECT_FLOAT_EQ(c.red + c.green + c.blue, 0.0f);
    EXPECT_FLOAT_EQ(c.alpha, 1.0f);
}

TEST(MvUtils, ColourToText) {
    char buf[16];
    // Each component is multiplied by 255 and rounded to a byte; the last flag decides whether
    // alpha is appended.
    colourToText(1.0f, 0.5f, 0.0f, 1.0f, buf, false);
    EXPECT_STREQ(buf, "#FF8000");  // 127.5 rounds to 128
    colourToText(1.0f, 0.5f, 0.0f, 0.25f, buf, true);
    EXPECT_STREQ(buf, "#FF800040");
    // Out-of-range and NaN components stay two digits.
    colourToText(2.0f, -1.0f, std::nanf(""), 1.0f, buf, true);
    // Components above 1 clamp to FF, and components below 0 or NaN become 00.
    EXPECT_STREQ(buf, "#FF0000FF");
    // Round trip through the parser.
    MvColour c = colourFromText("#12AB9C");
    colourToText(c.red, c.green, c.blue, c.alpha, buf, true);
    EXPECT_STREQ(buf, "#12AB9CFF");
}

TEST(MvUtils, StepRatio) {
    // stepRatio(from, to, steps) gives r with from·r^steps = to: 1 to 8 in 3 steps is 2, and 8 to
    // 1 is 0.5; zero or negative endpoints and step counts of 0 or less give 1.0.
    EXPECT_NEAR(stepRatio(1, 8, 3), 2.0, 1e-12);
    EXPECT_NEAR(stepRatio(8, 1, 3), 0.5, 1e-12);
    double r = stepRatio(0.5, 2.0, 220);
    EXPECT_NEAR(0.5 * std::pow(r, 220), 2.0, 1e-9);
    // Never NaN or infinite, whatever comes in.
    for (auto args : {std::array<double, 3>{0, 1, 10}, {1, 0, 10}, {1, -2, 10}, {1, 2, 0}, {1, 2, -1}})
        EXPECT_EQ(stepRatio(args[0], args[1], args[2]), 1.0);
}

TEST(MvUtils, FileUrlToPath) {
    struct Case {
        const char16_t* url;
        const char16_t* path;
    } cases[] = {
        {u"file:///home/u/a%20b.mp3", u"/home/u/a b.mp3"},
        {u"file://localhost/home/u/Music/x.mp3", u"/home/u/Music/x.mp3"},
        {u"file://localhost/C:/My%20Music/a.mp3", u"/My Music/a.mp3"},
        {u"file:///D:/x%2", u"/x2"},
        {u"file:///D:/x%", u"/x"},
        {u"file:", u""},
        {u"file:/", u""},
        {u"file:///home/u/caf%C3%A9.mp3", u"/home/u/caf\u00e9.mp3"},
        {u"file:///home/u/caf\u00e9 \u266b.mp3", u"/home/u/caf\u00e9 \u266b.mp3"},  // not percent-encoded
        {u"file:///home/u/a%00b.mp3", u"/home/u/ab.mp3"},
        {u"file:///C:%5CMusic%5Ca.mp3", u"/Music/a.mp3"},
        {u"/already/a/path.mp3", u"/already/a/path.mp3"},
    };
    for (const auto& c : cases) {
        // path starts as "old" so every case, "file:" included, must overwrite it.
        MvString path(u"old");
        fileUrlToPath(MvString(c.url), &path);
        EXPECT_EQ(path.toStdString(), MvString(c.path).toStdString()) << MvString(c.url).toStdString();
    }
    // A null output pointer is ignored.
    fileUrlToPath(MvString(u"file:///x"), nullptr);
}

TEST(MvStopwatch, TicksAndLaps) {
    // frequency is ticks per second, here nanoseconds; lapMs spans previous to latest and
    // elapsedMs first to latest, both 0 until a second tick.
    MvStopwatch w;
    EXPECT_EQ(w.frequency, 1000000000LL);
    EXPECT_EQ(w.lapMs(), 0.0);
    w.tick();
    EXPECT_EQ(w.lapMs(), 0.0);
    EXPECT_EQ(w.elapsedMs(), 0.0);
    EXPECT_EQ(w.first, w.previous);
    EXPECT_EQ(w.first, w.latest);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.tick();
    EXPECT_EQ(w.previous, w.first);  // the second sample keeps previous = first
    double lap1 = w.lapMs();
    EXPECT_GE(lap1, 19.0);
    EXPECT_LT(lap1, 2000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.tick();
    EXPECT_GE(w.lapMs(), 4.0);
    EXPECT_LT(w.lapMs(), w.elapsedMs());
    // elapsedMs converts nanosecond ticks to milliseconds by dividing by 1e6.
    EXPECT_NEAR(w.elapsedMs(), double(w.latest - w.first) / 1e6, 1e-9);

    // Exact arithmetic on given counter values.
    w.count = 3;
    // With count 3 the lap is 5025000 minus 5000000 = 25000 ticks at ten million per second, which
    // is 2.5 ms.
    w.frequency = 10000000;
    w.previous = 5000000;
    w.latest = 5025000;
    EXPECT_DOUBLE_EQ(w.lapMs(), 2.5);

    // Setting the count to 0 restarts it.
    w.count = 0;
    // The tick after a reset acts as a first sample: count 1 and a zero lap.
    w.tick();
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.lapMs(), 0.0);
}
