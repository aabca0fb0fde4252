/*
 * Exercises MvString, a text type with public char16_t buffer text and capacity fields, across its
 * constructors, copy and move, appends, searches, comparisons, path helpers, numeric parsing and
 * printf-style format. Many checks read capacity directly, so the tests fix how much room each
 * construction and edit leaves; for example, a UTF-8 construction keeps one unit more than its
 * length, while a UTF-16 one keeps exactly its length. Byte strings that are not UTF-8 must
 * survive a round trip unchanged. The collation test switches the process-wide collation locale
 * and hands it back to the environment with setCollationLocale(nullptr) at the end.
 */
#include "common/MvString.h"

#include "common/MvCollation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {
// Converts to std::string so EXPECT_EQ can compare against byte literals and print readable
// failures.
std::string u8(const MvString& s) { return s.toStdString(); }
}  // namespace

// Capacity counts char16_t slots as each constructor sizes them: the default string holds 1, "abc"
// from UTF-8 holds 4 and u"abc" holds 3, so only the UTF-8 path reserves a unit beyond the length.
TEST(MvString, CapacityByConstruction) {
    MvString def;
    EXPECT_EQ(def.capacity, 1);
    EXPECT_EQ(def.length(), 0);

    MvString fromUtf8("abc");
    EXPECT_EQ(fromUtf8.length(), 3);
    EXPECT_EQ(fromUtf8.capacity, 4);

    MvString fromUtf16(u"abc");
    EXPECT_EQ(fromUtf16.capacity, 3);

    MvString fromWide(L"abc\U0001F600");
    EXPECT_EQ(fromWide.length(), 5);  // the emoji is a surrogate pair
    EXPECT_EQ(fromWide.capacity, 5);

    MvString copy(fromUtf8);
    EXPECT_EQ(copy.capacity, 4);
    // A copy owns a separate buffer instead of sharing the source's pointer.
    EXPECT_NE(copy.text, fromUtf8.text);

    // A substring is sized to its piece: offset 1 and count 2 give capacity 2, and a count of 0
    // still leaves 1 unit.
    MvString piece = MvString(u"abcdef").substring(1, 2);
    EXPECT_EQ(piece.capacity, 2);
    EXPECT_EQ(MvString(u"abc").substring(1, 0).capacity, 1);

    // Six UTF-8 bytes become five units, so the multi-byte sequence counts as one unit, and
    // toWxString gives the same bytes back.
    MvString wx(wxString::FromUTF8("h\xc3\xa9llo"));
    EXPECT_EQ(wx.length(), 5);
    EXPECT_EQ(wx.capacity, 5);
    EXPECT_EQ(std::string(wx.toWxString().utf8_str()), "h\xc3\xa9llo");
}

TEST(MvString, Utf8ConversionRoundTripAndInvalidInput) {
    MvString s("h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5");
    // Length counts UTF-16 units, and toStdString must reproduce the input bytes exactly.
    EXPECT_EQ(s.length(), 7);
    EXPECT_EQ(u8(s), "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5");
    // Bytes that are no UTF-8 are kept, one code unit each, and come back as they were.
    MvString bad("a\xff" "b\xc3");
    EXPECT_EQ(bad.length(), 4);
    EXPECT_EQ(bad.text[2], u'b');
    EXPECT_EQ(u8(bad), "a\xff" "b\xc3");

    // toUTF8 returns the byte count including the terminator (4 for "abc"); when text plus
    // terminator exceed the buffer, as nine bytes into eight do, it returns 0 and leaves an empty
    // string.
    char buf[8];
    EXPECT_EQ(MvString("abc").toUTF8(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(MvString("abcdefgh").toUTF8(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

// Assigning a shorter string reuses the existing buffer: the pointer and capacity stay those of
// the 18-unit text and only the contents change.
TEST(MvString, CopyAssignmentKeepsLargerCapacity) {
    MvString big(u"a much longer text");
    char16_t* buffer = big.text;
    int cap = big.capacity;
    MvString small(u"ab");
    big = small;
    EXPECT_EQ(big.text, buffer);
    EXPECT_EQ(big.capacity, cap);
    EXPECT_EQ(u8(big), "ab");

    MvString tiny(u"x");
    tiny = MvString(u"longer");  // move
    EXPECT_EQ(u8(tiny), "longer");
    // Self-assignment through a reference must keep the text intact.
    MvString self(u"same");
    MvString& ref = self;
    self = ref;
    EXPECT_EQ(u8(self), "same");
}

// Moving leaves the source with null text and capacity 0; it is still usable as an assignment
// target, and b keeps the original text.
TEST(MvString, MovedFromStrings) {
    MvString a(u"abc");
    MvString b(std::move(a));
    EXPECT_EQ(a.text, nullptr);
    EXPECT_EQ(a.capacity, 0);
    a += MvString(u"x");  // appending to a moved-from string does nothing
    EXPECT_EQ(a.text, nullptr);
    a.append(MvString(u"y"));
    EXPECT_EQ(a.text, nullptr);
    a = MvString(u"again");
    EXPECT_EQ(u8(a), "again");
    EXPECT_EQ(u8(b), "abc");
}

// Appending sums the two capacities, not the lengths: 3 plus 2 gives 5 for the four-unit "abcd".
TEST(MvString, AppendSumsCapacities) {
    MvString a("ab");  // capacity 3
    MvString b(u"cd");  // capacity 2
    a += b;
    EXPECT_EQ(a.capacity, 5);
    EXPECT_EQ(u8(a), "abcd");
    EXPECT_EQ(u8(MvString(u"x") + MvString(u"y")), "xy");
    MvString p(u"/music");
    // addSeparatorAtEnd appends '/' only when the text does not already end with one, so two calls
    // add one, and an empty string becomes "/".
    p.addSeparatorAtEnd();
    p.addSeparatorAtEnd();
    EXPECT_EQ(u8(p), "/music/");
    MvString e;
    e.addSeparatorAtEnd();
    EXPECT_EQ(u8(e), "/");
}

// contains and endsWith are case-sensitive, and the NoCase forms fold case; endsWith of an empty
// suffix is true, and of a suffix longer than the text is false.
TEST(MvString, SearchAndCompare) {
    MvString s(u"Hello World");
    EXPECT_TRUE(s.contains(MvString(u"World")));
    EXPECT_FALSE(s.contains(MvString(u"world")));
    EXPECT_TRUE(s.containsNoCase(MvString(u"wORLD")));
    // find returns the first match: the first 'o' in "Hello World" is at index 4, an empty needle
    // matches at 0 and a missing one gives -1.
    EXPECT_EQ(s.find(MvString(u"o")), 4);
    EXPECT_EQ(s.find(MvString(u"")), 0);
    EXPECT_EQ(s.find(MvString(u"xyz")), -1);
    EXPECT_TRUE(s.endsWith(MvString(u"")));
    EXPECT_FALSE(MvString(u"ab").endsWith(MvString(u"abc")));
    EXPECT_TRUE(s.endsWith(MvString(u"World")));
    EXPECT_TRUE(MvString(u"song.MP3").endsWithNoCase(MvString(u".mp3")));
    EXPECT_FALSE(MvString(u"").endsWithSpace());
    EXPECT_TRUE(MvString(u"a ").endsWithSpace());

    // Only the sign of compare is fixed: a proper prefix sorts first, and case alone makes two
    // texts unequal.
    EXPECT_EQ(MvString(u"abc").compare(MvString(u"abc")), 0);
    EXPECT_LT(MvString(u"abc").compare(MvString(u"abd")), 0);
    EXPECT_GT(MvString(u"abc").compare(MvString(u"ab")), 0);
    EXPECT_NE(MvString(u"ABC").compare(MvString(u"abc")), 0);
    EXPECT_EQ(MvString(u"ABC").compareNoCase(MvString(u"abc")), 0);
    // compareNoCase folds non-ASCII letters too, not just A to Z.
    EXPECT_EQ(MvString("\xc3\x89t\xc3\xa9").compareNoCase(MvString("\xc3\xa9T\xc3\x89")), 0);
    EXPECT_LT(MvString(u"apple").compareNoCase(MvString(u"Banana")), 0);
}

// A count of -1, or one that runs past the end, both take the rest of the text; a count of 0
// yields an empty string.
TEST(MvString, PiecesAndEdits) {
    MvString s(u"abcdef");
    EXPECT_EQ(u8(s.substring(2, -1)), "cdef");
    EXPECT_EQ(u8(s.substring(2, 10)), "cdef");
    EXPECT_EQ(u8(s.substring(3, 0)), "");
    EXPECT_EQ(u8(s.left(2)), "ab");
    EXPECT_EQ(u8(s.right(2)), "ef");

    // Truncating to the current length changes nothing; truncate(3) lowers the capacity to 3
    // together with the length.
    MvString t(u"abcdef");
    t.truncate(6);
    EXPECT_EQ(u8(t), "abcdef");
    EXPECT_EQ(t.capacity, 6);
    t.truncate(3);
    EXPECT_EQ(u8(t), "abc");
    EXPECT_EQ(t.capacity, 3);

    MvString sep(u"/a/");
    sep.removeSeparatorAtStart();
    EXPECT_EQ(u8(sep), "a/");
    sep.removeSeparatorAtEnd();
    EXPECT_EQ(u8(sep), "a");

    // toLower lowercases non-ASCII letters as well as ASCII ones.
    MvString lower("ABC\xc3\x89");
    lower.toLower();
    EXPECT_EQ(u8(lower), "abc\xc3\xa9");

    // toInt skips leading whitespace, takes one sign, stops at the first non-digit and clamps
    // overflow to INT_MAX or INT_MIN; "0x10" reads as 0 because parsing stops at 'x', and "- 5"
    // gives 0 because no digit follows the sign.
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {"  -42abc", -42}, {"x", 0}, {"", 0}, {"+7", 7}, {"2147483647", INT_MAX}, {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN}, {"-2147483648", INT_MIN}, {"123456789012345678901234567890", INT_MAX},
        {"\t 12 34", 12}, {"0x10", 0}, {"- 5", 0},
    };
    for (const auto& c : ints) EXPECT_EQ(MvString(c.text).toInt(), c.value) << c.text;
    EXPECT_DOUBLE_EQ(MvString(u"2.5e1").toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(MvString(u" -0.5xyz").toDouble(), -0.5);
    EXPECT_EQ(MvString(u"nothing").toDouble(), 0.0);
}

// File names of old collections are often Latin-1: every byte string goes through
// MvString and back unchanged, and shows readably.
TEST(MvString, ByteStringsRoundTrip) {
    const std::string cases[] = {
        "caf\xe9.mp3",                      // Latin-1
        "\xff\xfe\x80\x81",                  // no character at all
        "a\xc3",                            // cut before the end of a character
        "\xc3\xa9\xe9\xc3\xa9",               // valid, invalid, valid
        "\xed\xa0\x80",                     // an encoded surrogate
        "\xc0\xaf",                         // an overlong '/'
        "\xf4\x90\x80\x80",                  // above U+10FFFF
        "\xe2\x82",                         // a cut euro sign
    };
    // Each sequence must come back byte for byte from both toStdString and toUTF8, whose return
    // value counts the terminator, hence the size plus 1.
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        MvString s(bytes.c_str());
        EXPECT_EQ(s.toStdString(), bytes);
        char buffer[32];
        EXPECT_EQ(s.toUTF8(buffer, sizeof buffer), int(bytes.size()) + 1);
        EXPECT_EQ(std::string(buffer), bytes);
        // Paths built from it keep the bytes too.
        MvString path = MvString("/music/") + s;
        // getNameAndExt on the joined path must match the same call on the bare bytes, so the kept
        // bytes do not disturb the scanning for '/' and '.'.
        EXPECT_EQ(path.getNameAndExt().toStdString(), MvString(bytes.c_str()).getNameAndExt().toStdString());
        EXPECT_EQ(path.toStdString(), "/music/" + bytes);
    }
    // Shown as Latin-1: readable, and valid UTF-8 for the toolkit.
    EXPECT_EQ(MvString("caf\xe9.mp3").toDisplayString(), "caf\xc3\xa9.mp3");
    // toWxString applies the same mapping as toDisplayString, so the toolkit receives the
    // converted bytes rather than the raw one.
    EXPECT_EQ(std::string(MvString("caf\xe9.mp3").toWxString().utf8_str()), "caf\xc3\xa9.mp3");
    // Lone surrogates that are no kept byte still become U+FFFD.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(MvString(lone).toStdString(), "a\xef\xbf\xbd");
}

// Lists sort as a reader of the user's language expects, not by code point.
TEST(MvString, CollationInTheUsersLocale) {
    // ScopedEnv sets LC_ALL for this test; setCollationLocale(nullptr) then takes the locale from
    // the environment, which is reported without its encoding suffix as "en_US".
    ScopedEnv lang("LC_ALL", "en_US.UTF-8");
    setCollationLocale(nullptr);
    EXPECT_EQ(getCollationLocale(), "en_US");
    std::vector<MvString> words = {MvString("zebra"), MvString("\xc3\xa9" "clair"), MvString("apple"),
                                   MvString("Banana")};
    std::vector<MvString> byCompare = words;
    // Sorting by compare and sorting by sortKey(false) must give the same order, so precomputed
    // keys can replace pairwise comparison.
    std::sort(byCompare.begin(), byCompare.end(), [](const MvString& a, const MvString& b) { return a.compare(b) < 0; });
    std::vector<MvString> byKey = words;
    std::sort(byKey.begin(), byKey.end(),
              [](const MvString& a, const MvString& b) { return a.sortKey(false) < b.sortKey(false); });
    const std::vector<std::string> expected = {"apple", "Banana", "\xc3\xa9" "clair", "zebra"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(u8(byCompare[i]), expected[i]);
        EXPECT_EQ(u8(byKey[i]), expected[i]);
    }

    // Equal exactly when the texts are equal; ignoring case when they fold alike.
    const struct {
        const char* a;
        const char* b;
        int withCase;
        int noCase;
    } pairs[] = {
        {"a.mp3", "a.mp3", 0, 0},
        {"A.mp3", "a.mp3", 1, 0},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", 1, 0},
        {"e\xcc\x81", "\xc3\xa9", -1, -1},  // decomposed and composed: alike to the collator, not equal
        {"track 2", "track 10", 1, 1},
        {"ab", "abc", -1, -1},
        {"", "a", -1, -1},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " | " + p.b);
        MvString a(p.a), b(p.b);
        auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
        EXPECT_EQ(sign(a.compare(b)), p.withCase);
        EXPECT_EQ(sign(b.compare(a)), -p.withCase);
        EXPECT_EQ(sign(a.compareNoCase(b)), p.noCase);
        EXPECT_EQ(sign(a.sortKey(false).compare(b.sortKey(false))), p.withCase);
        EXPECT_EQ(sign(a.sortKey(true).compare(b.sortKey(true))), p.noCase);
        EXPECT_EQ(a == b, p.withCase == 0);
    }

    // Another locale orders differently: Swedish puts "\xc3\xa4" after "z".
    setCollationLocale("sv_SE.UTF-8");
    EXPECT_GT(MvString("\xc3\xa4").compare(MvString("z")), 0);
    setCollationLocale("en_US.UTF-8");
    EXPECT_LT(MvString("\xc3\xa4").compare(MvString("z")), 0);
    // Passing nullptr returns to the environment's locale, so later tests see the default
    // collation.
    setCollationLocale(nullptr);
}

// One row per input: the expected extension, name, directory, path without extension, and file
// name with extension.
struct PathCase {
    const char* text;
    const char* ext;
    const char* name;
    const char* path;
    const char* pathAndName;
    const char* nameAndExt;
};

// '/' is the separator; a path that started with a drive letter starts with '/'.
TEST(MvString, PathHelpers) {
    // The rows show these rules: the extension is whatever follows the last '.', even across a
    // '/', so "/a.b/c" gives "b/c"; the directory is everything before the last '/' and is empty
    // when that '/' is the first character, unless the whole text is "/"; a trailing '.' gives an
    // empty extension and is dropped from nameAndExt.
    const PathCase cases[] = {
        {"/a/b.txt", "txt", "b", "/a", "/a/b", "b.txt"},
        {"name.", "", "name", "", "name", "name"},
        {"/a.b/c", "b/c", "c", "/a.b", "/a.b/c", "c.b/c"},
        {"/a/", "", "", "/a", "/a", ""},
        {".hidden", "hidden", "", "", "", ".hidden"},
        {"a.b.c", "c", "a.b", "", "a.b", "a.b.c"},
        {"/", "", "/", "/", "/", "/"},
        {"b.txt", "txt", "b", "", "b", "b.txt"},
        {"/x", "", "x", "", "x", "x"},
        {"/a/b", "", "b", "/a", "/a/b", "b"},
        {"", "", "", "", "", ""},
        {"a\\b.txt", "txt", "a\\b", "", "a\\b", "a\\b.txt"},  // a backslash is no separator here
    };
    for (const auto& c : cases) {
        MvString s(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(u8(s.getExt()), c.ext);
        EXPECT_EQ(u8(s.getName()), c.name);
        EXPECT_EQ(u8(s.getPath()), c.path);
        EXPECT_EQ(u8(s.getPathAndName()), c.pathAndName);
        EXPECT_EQ(u8(s.getNameAndExt()), c.nameAndExt);
    }
    // The name "b" is allocated to its exact length of one unit.
    EXPECT_EQ(MvString("/a/b.txt").getName().capacity, 1);
}

// %s takes an MvString or a narrow string, %ls a char16_t string, %hs a narrow string and %S a
// char16_t buffer; the result's capacity equals its length.
TEST(MvString, FormatWideConventions) {
    MvString s;
    MvString who(u"w\u00f6rld");
    s.format(MvString(u"%s %d %5.2f [%-4s] %x %c %%"), who, -7, 3.14159, "ab", 255u, u'Z');
    EXPECT_EQ(u8(s), "w\xc3\xb6rld -7  3.14 [ab  ] ff Z %");
    EXPECT_EQ(s.capacity, s.length());

    s.format(MvString(u"%ls|%hs|%S"), u"wide", "narrow", who.text);
    EXPECT_EQ(u8(s), "wide|narrow|w\xc3\xb6rld");

    // A missing argument prints nothing rather than reading stray memory.
    s.format(MvString(u"[%s][%d]"));
    EXPECT_EQ(u8(s), "[][]");
    // A %d given a string argument leaves the whole result empty, not just that field.
    s.format(MvString(u"%d"), "text");
    EXPECT_EQ(u8(s), "");
}

// Widths taken from * are limited so the output never passes 4094 units: a width of two billion
// fills exactly to 4094, and so do widths outside the int range passed as long long.
TEST(MvString, FormatHoldsWidthsToTheResult) {
    MvString s;
    s.format(MvString(u"%*s|"), 2000000000, "x");
    EXPECT_EQ(s.length(), 4094);
    s.format(MvString(u"[%*s]"), -3, "x");  // a negative width aligns left
    EXPECT_EQ(u8(s), "[x  ]");
    s.format(MvString(u"[%.*s]"), 2, "abc");
    EXPECT_EQ(u8(s), "[ab]");
    s.format(MvString(u"[%.*s]"), -1, "abc");  // a negative precision is none
    EXPECT_EQ(u8(s), "[abc]");
    s.format(MvString(u"%*d|"), 1LL << 40, 7);
    EXPECT_EQ(s.length(), 4094);
    // A huge negative width aligns left, so the '7' comes first and the padding follows up to the
    // limit.
    s.format(MvString(u"%*d|"), -(1LL << 40), 7);
    EXPECT_EQ(s.length(), 4094);
    EXPECT_EQ(s.text[0], u'7');
    s.format(MvString(u"%*c|"), 99999999, u'z');
    EXPECT_EQ(s.length(), 4094);
    // A huge precision for %f still yields at most 4094 units.
    s.format(MvString(u"%.*f"), 1 << 30, 1.5);
    EXPECT_LE(s.length(), 4094);
}

// 5000 units of input are cut to 4094, with matching capacity and a terminator at index 4094.
TEST(MvString, FormatCutsAt4094) {
    std::u16string longText(5000, u'x');
    MvString arg(longText.c_str());
    MvString s;
    s.format(MvString(u"%s"), arg);
    EXPECT_EQ(s.length(), 4094);
    EXPECT_EQ(s.capacity, 4094);
    EXPECT_EQ(s.text[4094], 0);
}
