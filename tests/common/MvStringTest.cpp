#include "common/MvString.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <string>

namespace {
std::string u8(const MvString& s) { return s.toStdString(); }
}  // namespace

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
    EXPECT_NE(copy.text, fromUtf8.text);

    MvString piece = MvString(u"abcdef").substring(1, 2);
    EXPECT_EQ(piece.capacity, 2);
    EXPECT_EQ(MvString(u"abc").substring(1, 0).capacity, 1);

    MvString wx(wxString::FromUTF8("h\xc3\xa9llo"));
    EXPECT_EQ(wx.length(), 5);
    EXPECT_EQ(wx.capacity, 5);
    EXPECT_EQ(std::string(wx.toWxString().utf8_str()), "h\xc3\xa9llo");
}

TEST(MvString, Utf8ConversionRoundTripAndInvalidInput) {
    MvString s("h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5");
    EXPECT_EQ(s.length(), 7);
    EXPECT_EQ(u8(s), "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5");
    MvString bad("a\xff" "b\xc3");
    EXPECT_EQ(bad.text[1], 0xFFFD);
    EXPECT_EQ(bad.text[2], u'b');
    EXPECT_EQ(bad.text[3], 0xFFFD);

    char buf[8];
    EXPECT_EQ(MvString("abc").toUTF8(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(MvString("abcdefgh").toUTF8(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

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
    MvString self(u"same");
    MvString& ref = self;
    self = ref;
    EXPECT_EQ(u8(self), "same");
}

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

TEST(MvString, AppendSumsCapacities) {
    MvString a("ab");  // capacity 3
    MvString b(u"cd");  // capacity 2
    a += b;
    EXPECT_EQ(a.capacity, 5);
    EXPECT_EQ(u8(a), "abcd");
    EXPECT_EQ(u8(MvString(u"x") + MvString(u"y")), "xy");
    MvString p(u"/music");
    p.addSeparatorAtEnd();
    p.addSeparatorAtEnd();
    EXPECT_EQ(u8(p), "/music/");
    MvString e;
    e.addSeparatorAtEnd();
    EXPECT_EQ(u8(e), "/");
}

TEST(MvString, SearchAndCompare) {
    MvString s(u"Hello World");
    EXPECT_TRUE(s.contains(MvString(u"World")));
    EXPECT_FALSE(s.contains(MvString(u"world")));
    EXPECT_TRUE(s.containsNoCase(MvString(u"wORLD")));
    EXPECT_EQ(s.find(MvString(u"o")), 4);
    EXPECT_EQ(s.find(MvString(u"")), 0);
    EXPECT_EQ(s.find(MvString(u"xyz")), -1);
    EXPECT_TRUE(s.endsWith(MvString(u"")));
    EXPECT_FALSE(MvString(u"ab").endsWith(MvString(u"abc")));
    EXPECT_TRUE(s.endsWith(MvString(u"World")));
    EXPECT_TRUE(MvString(u"song.MP3").endsWithNoCase(MvString(u".mp3")));
    EXPECT_FALSE(MvString(u"").endsWithSpace());
    EXPECT_TRUE(MvString(u"a ").endsWithSpace());

    EXPECT_EQ(MvString(u"abc").compare(MvString(u"abc")), 0);
    EXPECT_LT(MvString(u"abc").compare(MvString(u"abd")), 0);
    EXPECT_GT(MvString(u"abc").compare(MvString(u"ab")), 0);
    EXPECT_NE(MvString(u"ABC").compare(MvString(u"abc")), 0);
    EXPECT_EQ(MvString(u"ABC").compareNoCase(MvString(u"abc")), 0);
    EXPECT_EQ(MvString("\xc3\x89t\xc3\xa9").compareNoCase(MvString("\xc3\xa9T\xc3\x89")), 0);
    EXPECT_LT(MvString(u"apple").compareNoCase(MvString(u"Banana")), 0);
}

TEST(MvString, PiecesAndEdits) {
    MvString s(u"abcdef");
    EXPECT_EQ(u8(s.substring(2, -1)), "cdef");
    EXPECT_EQ(u8(s.substring(2, 10)), "cdef");
    EXPECT_EQ(u8(s.substring(3, 0)), "");
    EXPECT_EQ(u8(s.left(2)), "ab");
    EXPECT_EQ(u8(s.right(2)), "ef");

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

    MvString lower("ABC\xc3\x89");
    lower.toLower();
    EXPECT_EQ(u8(lower), "abc\xc3\xa9");

    EXPECT_EQ(MvString(u"  -42abc").toInt(), -42);
    EXPECT_EQ(MvString(u"x").toInt(), 0);
    EXPECT_DOUBLE_EQ(MvString(u"2.5e1").toDouble(), 25.0);
}

struct PathCase {
    const char* text;
    const char* ext;
    const char* name;
    const char* path;
    const char* pathAndName;
    const char* nameAndExt;
};

// The worked examples, with '/' as the separator and a drive letter read as a leading '/'.
TEST(MvString, PathHelpers) {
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
    EXPECT_EQ(MvString("/a/b.txt").getName().capacity, 1);
}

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
    s.format(MvString(u"%d"), "text");
    EXPECT_EQ(u8(s), "");
}

TEST(MvString, FormatCutsAt4094) {
    std::u16string longText(5000, u'x');
    MvString arg(longText.c_str());
    MvString s;
    s.format(MvString(u"%s"), arg);
    EXPECT_EQ(s.length(), 4094);
    EXPECT_EQ(s.capacity, 4094);
    EXPECT_EQ(s.text[4094], 0);
}
