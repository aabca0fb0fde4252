#include "gui/MvWxStrings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {
// "Déjà vu 😀": a two-byte, another two-byte and a four-byte character.
const char kText[] = "D\xC3\xA9j\xC3\xA0 vu \xF0\x9F\x98\x80";
}  // namespace

TEST(MvWxStrings, Utf8RoundTripAndBounds) {
    wxString s = wxStringFromUTF8(kText);
    EXPECT_EQ(s.length(), 9u);  // code points
    EXPECT_TRUE(wxStringFromUTF8(nullptr).empty());

    char buf[64];
    EXPECT_EQ(wxStringToUTF8(s, buf, sizeof buf), int(std::strlen(kText)));
    EXPECT_STREQ(buf, kText);

    // Cut before a character that would not fit whole.
    char small[3];
    EXPECT_EQ(wxStringToUTF8(s, small, sizeof small), 1);
    EXPECT_STREQ(small, "D");
    char cut[12];
    wxStringToUTF8(s, cut, sizeof cut);
    EXPECT_STREQ(cut, "D\xC3\xA9j\xC3\xA0 vu ");  // the emoji does not fit in the last 1 byte

    char empty[4] = "xyz";
    EXPECT_EQ(wxStringToUTF8(wxString(), empty, sizeof empty), 0);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(wxStringToUTF8(s, nullptr, 10), 0);
}

TEST(MvWxStrings, WideIsUtf16WithSurrogates) {
    wxString s = wxStringFromUTF8(kText);
    char16_t buf[32];
    EXPECT_EQ(wxStringToWide(s, buf, 32), 10);
    EXPECT_EQ(std::u16string(buf), u"D\u00e9j\u00e0 vu \U0001F600");
    EXPECT_EQ(buf[10], 0);
    // The surrogate pair is never split.
    char16_t small[10];
    EXPECT_EQ(wxStringToWide(s, small, 10), 8);
    EXPECT_EQ(std::u16string(small), u"D\u00e9j\u00e0 vu ");
}

TEST(MvWxStrings, AnsiFollowsTheLocale) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";

    std::setlocale(LC_CTYPE, "C.UTF-8");
    char buf[64];
    wxStringToAnsi(wxStringFromUTF8(kText), buf, sizeof buf);
    EXPECT_STREQ(buf, kText);

    // The plain C locale holds ASCII only: the rest becomes '?'.
    std::setlocale(LC_CTYPE, "C");
    wxStringToAnsi(wxStringFromUTF8(kText), buf, sizeof buf);
    EXPECT_STREQ(buf, "D?j? vu ?");
    char small[4];
    EXPECT_EQ(wxStringToAnsi(wxStringFromUTF8(kText), small, sizeof small), 3);
    EXPECT_STREQ(small, "D?j");

    std::setlocale(LC_CTYPE, saved.c_str());
}
