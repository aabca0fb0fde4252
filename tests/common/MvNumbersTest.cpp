// Numbers in files read the same whatever the user's locale: a German desktop writes
// "0,5" in its dialogs but our files hold "0.5".
#include "common/MvAttributeList.h"
#include "common/MvString.h"
#include "common/MvXml.h"
#include "platform/MvText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

TEST(Numbers, LeadingIntegerTable) {
    const struct {
        const char* text;
        long long lo, hi, value;
    } cases[] = {
        {"42", INT_MIN, INT_MAX, 42},
        {"  -17 dB", INT_MIN, INT_MAX, -17},
        {"+8", INT_MIN, INT_MAX, 8},
        {"99999999999", INT_MIN, INT_MAX, INT_MAX},
        {"-99999999999", INT_MIN, INT_MAX, INT_MIN},
        {"18446744073709551616", LLONG_MIN, LLONG_MAX, LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"-9223372036854775809", LLONG_MIN, LLONG_MAX, LLONG_MIN},
        {"300", 0, 255, 255},
        {"-1", 0, 255, 0},
        {"abc", INT_MIN, INT_MAX, 0},
        {"", 5, 10, 5},  // no number: 0, held to the range
        {nullptr, INT_MIN, INT_MAX, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(leadingInteger(c.text, c.lo, c.hi), c.value) << (c.text ? c.text : "(null)");
}

// leadingDouble ignores trailing text. "1e" reads as 1 because the exponent has no digits, and
// "0,5" reads as 0 because the comma ends the number. 1e-400 underflows to 0.
TEST(Numbers, LeadingDoubleTable) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"0.5", 0.5}, {" -2.25e2xyz", -225.0}, {"+.5", 0.5}, {"5.", 5.0}, {"1e", 1.0}, {"0,5", 0.0},
        {"abc", 0.0}, {"", 0.0}, {nullptr, 0.0}, {"1e-400", 0.0}, {"128.5000", 128.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(leadingDouble(c.text), c.value) << (c.text ? c.text : "(null)");
    // Overflow gives infinity and keeps its sign; "nan" and "-Infinity" are read as such.
    EXPECT_TRUE(std::isinf(leadingDouble("1e400")));
    EXPECT_LT(leadingDouble("-1e400"), 0.0);
    EXPECT_TRUE(std::isnan(leadingDouble("nan")));
    EXPECT_TRUE(std::isinf(leadingDouble("-Infinity")));
}

// parseInteger is strict: the whole field must be a number apart from surrounding blanks. An
// out-of-range value is clamped but still succeeds, so 1000 becomes 100.
TEST(Numbers, StrictFieldsTable) {
    long long i = -1;
    EXPECT_TRUE(parseInteger(" 12 ", 0, 100, &i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(parseInteger("1000", 0, 100, &i));
    EXPECT_EQ(i, 100);
    i = -1;
    for (const char* bad : {"", " ", "12a", "1 2", "+", "0x1"}) {
        EXPECT_FALSE(parseInteger(bad, 0, 100, &i)) << bad;
        // A refused field leaves the output untouched, so i stays -1. A lone sign and hexadecimal
        // text count as refused.
        EXPECT_EQ(i, -1);
    }
    double d = -1;
    EXPECT_TRUE(parseDouble("\t0.25\n", &d));
    EXPECT_EQ(d, 0.25);
    // A comma is never a decimal separator here, even though the field holds digits.
    EXPECT_FALSE(parseDouble("0,25", &d));
    EXPECT_FALSE(parseDouble("", &d));
}

TEST(Numbers, FilesReadTheSameUnderAGermanLocale) {
    ScopedLocale german("de_DE.UTF-8");
    if (!german.ok()) FAIL() << "de_DE.UTF-8 could not be generated";
    // The C library now reads "0.5" as 0: our readers must not.
    ASSERT_EQ(std::atof("0.5"), 0.0);

    MvAttributeList attrs;
    attrs.add("alpha", "0.5");
    attrs.add("width", "2.5");
    attrs.add("huge", "99999999999");
    EXPECT_FLOAT_EQ(attrs.getFloat("alpha", -1.0f), 0.5f);
    EXPECT_EQ(attrs.getInt("width", -1), 2);  // halves to even
    // getInt clamps the same way leadingInteger does, so eleven nines give INT_MAX.
    EXPECT_EQ(attrs.getInt("huge", -1), INT_MAX);
    EXPECT_DOUBLE_EQ(MvString("0.5").toDouble(), 0.5);

    TempDir tmp;
    const std::string path = tmp.file("skin.xml");
    writeFileBytes(path, "<skin><node alpha=\"0.5\" bpm=\"128.25\" count=\"99999999999\"/></skin>");
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    ASSERT_TRUE(openXMLFile(path.c_str(), "skin", &doc, &node, true, false));
    // The XML attribute readers must use the dot separator under this locale too.
    EXPECT_FLOAT_EQ(getXMLAttrFloat(node, "alpha"), 0.5f);
    EXPECT_FLOAT_EQ(getXMLAttrFloat(node, "bpm"), 128.25f);
    EXPECT_EQ(getXMLAttrInt(node, "count"), INT_MAX);
    closeXMLFile(doc);

    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    bool seen = false;
    // The loop runs while readXMLReader returns 1, checking only the element named "node".
    while (readXMLReader(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
        if (xmlStrcmp(xmlTextReaderConstName(reader), BAD_CAST "node") != 0) continue;
        EXPECT_FLOAT_EQ(getReaderAttrFloat(reader, "alpha"), 0.5f);
        EXPECT_EQ(getReaderAttrInt(reader, "count"), INT_MAX);
        seen = true;
    }
    closeXMLReader(reader);
    // seen proves the checks inside the loop actually ran.
    EXPECT_TRUE(seen);
}
