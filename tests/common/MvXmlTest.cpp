/*
 * Tests the libxml2 wrappers in MvXml: escaping text for XML output, the header and
 * locale-independent numbers written through MvSafeFileWriter, openXMLFile and its log messages,
 * attribute and property-list readers on a loaded tree, and streaming readers from openXMLReader.
 * A large part checks that documents declaring entities are refused by every loading path, quickly
 * and before any element, and that libxml2's own errors reach the log captured by LogCapture
 * rather than standard error. Files live in a TempDir, and each opened document is freed with
 * closeXMLFile or closeXMLReader.
 */
#include "common/MvXml.h"

#include "common/MvLanguage.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

namespace {

// Builds an MvString from a path held in a std::string.
MvString S(const std::string& s) { return MvString(s.c_str()); }

// The buffer is sized for the worst case of six output bytes per input byte and filled with 'Z',
// so a missing terminator would show as trailing Zs.
std::string esc(const std::string& s) {
    std::vector<char> buf(s.size() * 6 + 1, 'Z');
    escapeXMLText(s.c_str(), buf.data());
    return buf.data();
}

// Writes text as a file and opens it; the fixture closes the document.
class XmlDocTest : public ::testing::Test {
protected:
    // closeXMLFile must accept null, since doc stays null in a test that loads nothing.
    void TearDown() override { closeXMLFile(doc); }
    // Returns the root element, or with toChildren its first child; a failed open is reported as a
    // test failure.
    xmlNodePtr load(const std::string& xml, const char* root = "root", bool toChildren = false) {
        std::string path = tmp.file("doc.xml");
        writeFileBytes(path, xml);
        // Resetting doc before opening keeps TearDown from freeing the earlier document twice if
        // this open fails without setting it.
        closeXMLFile(doc);
        doc = nullptr;
        xmlNodePtr node = nullptr;
        EXPECT_TRUE(openXMLFile(path.c_str(), root, &doc, &node, toChildren, false));
        return node;
    }
    TempDir tmp;
    xmlDocPtr doc = nullptr;
};

// A numpunct that writes a decimal comma, as many user locales do.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

// Tab, LF and CR become hex character references, the five markup characters become entities,
// other control bytes below space become a space, and 0x7f passes through.
TEST(MvXmlEscape, Table) {
    EXPECT_EQ(esc(std::string("a\t<\x01", 4)), "a&#x09;&lt; ");
    EXPECT_EQ(esc("\t\n\r\"&'<>"), "&#x09;&#x0A;&#x0D;&quot;&amp;&#39;&lt;&gt;");
    EXPECT_EQ(esc("plain text 123 /\\"), "plain text 123 /\\");
    EXPECT_EQ(esc("\x1f\x02\x7f"), "  \x7f");
    EXPECT_EQ(esc(""), "");
    // U+FFFF and U+FFFE are dropped, other characters kept.
    EXPECT_EQ(esc("a\xef\xbf\xbf" "b\xef\xbf\xbe" "c"), "abc");
    EXPECT_EQ(esc("\xe2\x82\xac 5"), "\xe2\x82\xac 5");
    EXPECT_EQ(esc("\xef\xbf\xbd"), "\xef\xbf\xbd");  // U+FFFD is a character
    EXPECT_EQ(esc("caf\xc3\xa9 \xf0\x9f\x8e\xb5"), "caf\xc3\xa9 \xf0\x9f\x8e\xb5");
}

// Invalid UTF-8 is dropped sequence by sequence instead of being copied, so the output always
// parses; valid text and markup after the bad bytes are still handled.
TEST(MvXmlEscape, NeverWritesInvalidUtf8) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ab\xe2\x82", "ab"},              // cut inside a character
        {"ab\xc3", "ab"},                  // cut after a lead byte
        {"a\x82" "b", "ab"},               // stray continuation byte
        {"a\xc0\x80" "b", "ab"},           // overlong NUL
        {"a\xed\xa0\x80" "b", "ab"},       // an encoded surrogate
        {"a\xf4\x90\x80\x80" "b", "ab"},   // above U+10FFFF
        {"a\xff\xfe" "b", "ab"},
        {"\xe2\x82" "<", "&lt;"},          // a cut character before markup
        {"\xef\xbf", ""},                  // a cut U+FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(esc(c.in), c.out) << c.in;
}

// The bounded form returns false and stops before a piece that does not fit, so no entity or
// multi-byte character is split: "abcd" plus "&amp;" and a terminator need 10 bytes of the 8. A
// null output fails, and a null input writes "" and succeeds.
TEST(MvXmlEscape, BoundedAndStringForms) {
    char buf[8];
    EXPECT_TRUE(escapeXMLText("abc", buf, sizeof(buf)));
    EXPECT_STREQ(buf, "abc");
    EXPECT_FALSE(escapeXMLText("abcd&", buf, sizeof(buf)));  // "&amp;" does not fit behind "abcd"
    EXPECT_STREQ(buf, "abcd");
    EXPECT_FALSE(escapeXMLText("abcdef\xe2\x82\xac", buf, sizeof(buf)));  // no half character
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_FALSE(escapeXMLText("x", nullptr, 4));
    EXPECT_TRUE(escapeXMLText(nullptr, buf, sizeof(buf)));
    EXPECT_STREQ(buf, "");

    // Worst case of the unbounded form: six bytes per source byte.
    std::string quotes(100, '"');
    // Only double quotes reach the worst case: each becomes the six bytes of "&quot;", so 100 of
    // them fill exactly 600 bytes.
    std::vector<char> exact(quotes.size() * 6 + 1);
    escapeXMLText(quotes.c_str(), exact.data());
    EXPECT_EQ(std::strlen(exact.data()), quotes.size() * 6);

    // The string-returning overloads accept char pointers, std::string and MvString, and null
    // gives an empty result.
    EXPECT_EQ(escapeXMLText("a&b"), "a&amp;b");
    EXPECT_EQ(escapeXMLText(std::string("<x>")), "&lt;x&gt;");
    EXPECT_EQ(escapeXMLText(MvString(u"\u20ac \"q\"")), "\xe2\x82\xac &quot;q&quot;");
    EXPECT_EQ(escapeXMLText(static_cast<const char*>(nullptr)), "");
}

TEST(MvXmlWrite, HeaderAndNumberFormat) {
    TempDir tmp;
    std::string path = tmp.file("prefs.xml");
    // A global locale with a decimal comma must not reach the file.
    std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    MvSafeFileWriter out;
    std::locale::global(saved);
    ASSERT_TRUE(writeXMLHeader(out, S(path)));
    out << "<preferences version=\"100\">\n";
    // Floating-point values print with four fixed decimals, so 0.5 gives 0.5000 and -0.00004
    // rounds to -0.0000, while integers print plain.
    out << 120.0f << ' ' << 0.5 << ' ' << 1234567 << ' ' << -0.00004 << '\n';
    out << "</preferences>\n";
    ASSERT_TRUE(out.commit());

    std::string bytes = readFileBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    // Checking the prefix first gives a short failure message when the byte order mark or the
    // declaration is wrong.
    EXPECT_EQ(bytes.substr(0, 8), "\xEF\xBB\xBF\x3C\x3F\x78\x6D\x6C");
    EXPECT_EQ(bytes,
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
              "<preferences version=\"100\">\n"
              "120.0000 0.5000 1234567 -0.0000\n"
              "</preferences>\n");
}

TEST(MvXmlWrite, OpenFailureSetsFailState) {
    TempDir tmp;
    MvSafeFileWriter out;
    // A path in a directory that does not exist makes writeXMLHeader return false and leaves the
    // writer in the fail state.
    EXPECT_FALSE(writeXMLHeader(out, S(tmp.file("missing/x.xml"))));
    EXPECT_TRUE(out.fail());
}

TEST(MvXmlWrite, EscapedTextSurvivesReadBack) {
    TempDir tmp;
    std::string path = tmp.file("favorites.xml");
    // Tab, CR and LF must come back exactly because escaping writes them as character references,
    // which XML attribute-value normalization keeps instead of turning them into spaces.
    const std::string name = "Tab\there\nLine2\r\n\"q\" & 'a' <b> \xe2\x82\xac \xf0\x9f\x8e\xb5";
    MvSafeFileWriter out;
    ASSERT_TRUE(writeXMLHeader(out, S(path)));
    out << "<favorites version=\"100\">\n";
    out << "<fav name=\"" << escapeXMLText(name) << "\" path=\"" << escapeXMLText(MvString(u"/m\u00fcsic/")) << "\" "
        << "type=\"" << 3 << "\" gain=\"" << 0.25f << "\" />\n";
    out << "</favorites>\n";
    ASSERT_TRUE(out.commit());

    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    // With toChildren the first child may be a whitespace text node, so the loop moves on to the
    // first element.
    ASSERT_TRUE(openXMLFile(path.c_str(), "favorites", &doc, &node, true, false));
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(getXMLAttrString(node, "name").toStdString(), name);
    EXPECT_EQ(getXMLAttrString(node, "path").toStdString(), "/m\xc3\xbcsic/");
    EXPECT_EQ(getXMLAttrInt(node, "type"), 3);
    EXPECT_FLOAT_EQ(getXMLAttrFloat(node, "gain"), 0.25f);
    closeXMLFile(doc);
}

TEST(MvXmlOpen, LogTexts) {
    TempDir tmp;
    LogCapture log;
    xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(1);
    xmlNodePtr node = nullptr;

    std::string wrongRoot = tmp.file("wrong.xml");
    writeFileBytes(wrongRoot, "<?xml version=\"1.0\"?><preferencesX version=\"100\"/>");
    EXPECT_FALSE(openXMLFile(wrongRoot.c_str(), "preferences", &doc, &node, false, false));
    // A wrong root gives exactly one line, naming the expected root and the file.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error: XML root node is NOT 'preferences' in '" + wrongRoot + "'"});

    log.clear();
    std::string broken = tmp.file("broken.xml");
    writeFileBytes(broken, "<preferences><pref name=\"a\"></preferences>");
    EXPECT_FALSE(openXMLFile(broken.c_str(), "preferences", &doc, &node, false, false));
    ASSERT_FALSE(log.lines().empty());
    // Only the first line is fixed; more lines may follow it.
    EXPECT_EQ(log.lines()[0], "error: XML not parsed successfully '" + broken + "'");

    log.clear();
    std::string empty = tmp.file("empty.xml");
    writeFileBytes(empty, "");
    EXPECT_FALSE(openXMLFile(empty.c_str(), "preferences", &doc, &node, false, false));
    EXPECT_TRUE(log.contains("error: XML not parsed successfully '" + empty + "'"));

    // Missing files and null arguments are quiet unless asked for.
    log.clear();
    std::string missing = tmp.file("missing.xml");
    // A missing file, a null path or a null doc pointer all fail silently with showDebugInfo
    // false; with it true, each call logs a start line and one reason.
    EXPECT_FALSE(openXMLFile(missing.c_str(), "preferences", &doc, &node, false, false));
    EXPECT_FALSE(openXMLFile(nullptr, "preferences", &doc, &node, false, false));
    EXPECT_FALSE(openXMLFile(wrongRoot.c_str(), "preferences", nullptr, &node, false, false));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(openXMLFile(missing.c_str(), "preferences", &doc, &node, false, true));
    EXPECT_FALSE(openXMLFile(missing.c_str(), nullptr, &doc, &node, false, true));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"openXMLFile starting (showDebugInfo=true)",
                                                     "error: file does not exist",
                                                     "openXMLFile starting (showDebugInfo=true)",
                                                     "error: params not ok (NULL)"}));

    log.clear();
    std::string good = tmp.file("good.xml");
    writeFileBytes(good, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<skin><a/></skin>");
    // A successful verbose open logs each stage in order, and a byte order mark before the
    // declaration is accepted.
    ASSERT_TRUE(openXMLFile(good.c_str(), "skin", &doc, &node, true, true));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"openXMLFile starting (showDebugInfo=true)",
                                                     "xmlParseFile finished", "xmlDocGetRootElement finished",
                                                     "getting xmlChildrenNode finished", "XML parsed OK"}));
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(node->name), "a");
    closeXMLFile(doc);
    closeXMLFile(nullptr);
}

// Neither the external entity's file nor the external DTD may leak into any text read, whether the
// file is opened as a tree or streamed.
TEST(MvXmlOpen, NoExternalEntitiesOrDtds) {
    TempDir tmp;
    std::string secret = tmp.file("secret.txt");
    writeFileBytes(secret, "TOP-SECRET");
    std::string dtd = tmp.file("evil.dtd");
    writeFileBytes(dtd, "<!ENTITY fromdtd \"DTD-WAS-LOADED\">");
    std::string path = tmp.file("plist.xml");
    writeFileBytes(path, "<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE plist SYSTEM \"" + dtd + "\" [\n"
                         "  <!ENTITY ext SYSTEM \"" + secret + "\">\n"
                         "]>\n"
                         "<plist><string>a&ext;b</string><key>&fromdtd;</key></plist>");
    LogCapture log;
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    // Declaring entities at all gets a document refused.
    EXPECT_FALSE(openXMLFile(path.c_str(), "plist", &doc, &node, true, false));
    EXPECT_TRUE(log.contains("error: XML declares entities, refused"));

    // Opening the reader may succeed, but no value read from it may contain text from either file.
    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    std::string all;
    while (xmlTextReaderRead(reader) == 1) {
        if (const xmlChar* v = xmlTextReaderConstValue(reader)) all += reinterpret_cast<const char*>(v);
    }
    closeXMLReader(reader);
    EXPECT_EQ(all.find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(all.find("DTD-WAS-LOADED"), std::string::npos);

    // An external DTD alone declares nothing here: it is never loaded.
    writeFileBytes(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"" + dtd +
                             "\">\n<plist><key>&fromdtd;</key></plist>");
    // Opening may accept or refuse the DOCTYPE without an internal subset; if it accepts, the
    // undefined entity must not expand to the DTD's text.
    if (openXMLFile(path.c_str(), "plist", &doc, &node, true, false)) {
        MvString text(u"");
        for (xmlNodePtr n = node; n; n = n->next) getPlistString(n, &text);
        EXPECT_EQ(text.toStdString().find("DTD-WAS-LOADED"), std::string::npos);
        closeXMLFile(doc);
    }
}

TEST_F(XmlDocTest, BooleanIntegerAndFloatAttributes) {
    // Readers take an optional found flag, which is true when the attribute exists even if empty
    // and false when it is absent.
    xmlNodePtr n = load("<root b1='yes' b2='Ok' b3='y' b4='TRUE' b5='1' f1='no' f2='2' f3='on' f4=''"
                        " i='42' ineg='-7' ibig='99999999999' itext='12abc' x='1.5' xe='2e3' xbad='abc' />");
    ASSERT_NE(n, nullptr);
    bool found = false;
    for (const char* name : {"b1", "b2", "b3", "b4", "b5"}) {
        EXPECT_TRUE(getXMLAttrBool(n, name, &found)) << name;
        EXPECT_TRUE(found);
    }
    for (const char* name : {"f1", "f2", "f3", "f4"}) {
        EXPECT_FALSE(getXMLAttrBool(n, name, &found)) << name;
        EXPECT_TRUE(found);
    }
    EXPECT_FALSE(getXMLAttrBool(n, "absent", &found));
    EXPECT_FALSE(found);

    // Integers stop at the first non-digit and clamp at INT_MAX; an absent int gives -1, and an
    // absent float gives 0.
    EXPECT_EQ(getXMLAttrInt(n, "i", &found), 42);
    EXPECT_TRUE(found);
    EXPECT_EQ(getXMLAttrInt(n, "ineg"), -7);
    EXPECT_EQ(getXMLAttrInt(n, "ibig"), 2147483647);
    EXPECT_EQ(getXMLAttrInt(n, "itext"), 12);
    EXPECT_EQ(getXMLAttrInt(n, "absent", &found), -1);
    EXPECT_FALSE(found);

    EXPECT_FLOAT_EQ(getXMLAttrFloat(n, "x"), 1.5f);
    EXPECT_FLOAT_EQ(getXMLAttrFloat(n, "xe"), 2000.0f);
    EXPECT_FLOAT_EQ(getXMLAttrFloat(n, "xbad"), 0.0f);
    // found is set to true first so the absent case has to clear it.
    found = true;
    EXPECT_EQ(getXMLAttrFloat(n, "absent", &found), 0.0f);
    EXPECT_FALSE(found);

    // getXMLAttr returns a libxml2 buffer that the caller frees with xmlFree.
    xmlChar* raw = getXMLAttr(n, "i", &found);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw), "42");
    xmlFree(raw);
    EXPECT_EQ(getXMLAttr(n, "absent", &found), nullptr);
    EXPECT_FALSE(found);

    // No element: every reader gives its default.
    EXPECT_EQ(getXMLAttrInt(nullptr, "i", &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(getXMLAttrString(nullptr, "i").length(), 0);
}

TEST_F(XmlDocTest, StringAttributesAreCutAtWholeCharacters) {
    // getXMLAttrString keeps at most 8191 bytes and backs off to a character boundary: a two-byte
    // character starting at 8190 would end at 8192, past the limit, so only the 8190 'b's remain.
    std::string longValue(10000, 'a');
    std::string cutInside = std::string(8190, 'b') + "\xc3\xa9" + "tail";  // é spans bytes 8190-8191
    xmlNodePtr n = load("<root long='" + longValue + "' cut='" + cutInside + "' s='caf&#233; &amp; co' e='' />");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(getXMLAttrString(n, "long").toStdString(), longValue.substr(0, 8191));
    EXPECT_EQ(getXMLAttrString(n, "cut").toStdString(), std::string(8190, 'b'));
    // The parser has already resolved character references and entities in the value.
    EXPECT_EQ(getXMLAttrString(n, "s").toStdString(), "caf\xc3\xa9 & co");
    bool found = false;
    EXPECT_EQ(getXMLAttrString(n, "e", &found).length(), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(getXMLAttrString(n, "absent", &found).length(), 0);
    EXPECT_FALSE(found);
}

TEST_F(XmlDocTest, PropertyListHelpers) {
    // The expected kinds list gives the numbering getPlistNodeKind uses: key 1, integer 2, string
    // 3, true and false 8, date 6, data 7, real 9, array 5, any other name 0.
    xmlNodePtr n = load(
        "<plist version='1.0'><dict>"
        "<key>Track ID</key><integer>1234</integer>"
        "<key>Location</key><string>file:///home/u/a%20b.mp3</string>"
        "<key>Empty</key><string></string>"
        "<key>Disabled</key><true/><key>Other</key><false/>"
        "<date>2020-01-01T00:00:00Z</date><data>AA==</data><real>1.5</real><array/><unknown/>"
        "</dict></plist>",
        "plist");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(getPlistNodeKind(n), kPlistRoot);
    // Loaded without toChildren, so n is the plist root, and the input has no whitespace, so
    // children are adjacent elements.
    xmlNodePtr dict = n->children;
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(getPlistNodeKind(dict), kPlistDict);

    std::vector<int> kinds;
    for (xmlNodePtr c = dict->children; c; c = c->next) kinds.push_back(getPlistNodeKind(c));
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 1, 3, 1, 3, 1, 8, 1, 8, 6, 7, 9, 5, 0}));

    xmlNodePtr c = dict->children;  // key "Track ID"
    MvString s(u"unchanged");
    getPlistString(c, &s);
    EXPECT_EQ(s.toStdString(), "Track ID");
    c = c->next;
    EXPECT_EQ(getPlistInt(c), 1234);
    // next->next skips the key that sits between two values.
    c = c->next->next;
    getPlistString(c, &s);
    EXPECT_EQ(s.toStdString(), "file:///home/u/a%20b.mp3");
    c = c->next->next;  // the empty string leaves the text as it was
    getPlistString(c, &s);
    EXPECT_EQ(s.toStdString(), "file:///home/u/a%20b.mp3");
    c = c->next->next;
    EXPECT_TRUE(isPlistTrue(c));
    EXPECT_FALSE(isPlistTrue(c->next->next));
    EXPECT_FALSE(isPlistTrue(nullptr));
    EXPECT_EQ(getPlistInt(nullptr), 0);
    EXPECT_EQ(getPlistInt(c), 0);  // <true/> has no text
    EXPECT_EQ(getPlistNodeKind(nullptr), 0);
    // A null node or a null output is ignored.
    getPlistString(nullptr, &s);
    getPlistString(c, nullptr);
}

// The reader helpers read attributes of the current element without moving the reader, so several
// calls can read one song.
TEST(MvXmlReader, AttributesOfTheCurrentElement) {
    TempDir tmp;
    std::string path = tmp.file("database.xml");
    writeFileBytes(path,
                   "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                   "<database version=\"100\">\n"
                   "<song id=\"7\" bpm=\"128.5000\" fn=\"/m/caf&#233;.mp3\" played=\"Yes\" col=\"#00ff0080\" />\n"
                   "<song id=\"8\" col=\"#FFF\" />\n"
                   "</database>\n");
    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    int songs = 0;
    while (xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
        if (xmlStrcmp(xmlTextReaderConstName(reader), BAD_CAST "song") != 0) continue;
        bool found = false;
        if (songs == 0) {
            EXPECT_EQ(getReaderAttrInt(reader, "id", &found), 7);
            EXPECT_TRUE(found);
            EXPECT_FLOAT_EQ(getReaderAttrFloat(reader, "bpm"), 128.5f);
            EXPECT_EQ(getReaderAttrString(reader, "fn").toStdString(), "/m/caf\xc3\xa9.mp3");
            EXPECT_TRUE(getReaderAttrBool(reader, "played"));
            MvColour c = getReaderAttrColour(reader, "col", &found);
            EXPECT_TRUE(found);
            EXPECT_FLOAT_EQ(c.green, 1.0f);
            EXPECT_NEAR(c.alpha, 0.502f, 0.001f);
            // The reader is still on the element.
            EXPECT_STREQ(reinterpret_cast<const char*>(xmlTextReaderConstName(reader)), "song");
        } else {
            EXPECT_EQ(getReaderAttrInt(reader, "id"), 8);
            // Absent attributes give -1 for ints, 0 for floats, false for bools, an empty string,
            // and opaque black for colours, with found cleared.
            EXPECT_EQ(getReaderAttrInt(reader, "bpm", &found), -1);
            EXPECT_FALSE(found);
            EXPECT_EQ(getReaderAttrFloat(reader, "bpm"), 0.0f);
            EXPECT_FALSE(getReaderAttrBool(reader, "played", &found));
            EXPECT_FALSE(found);
            EXPECT_EQ(getReaderAttrString(reader, "fn").length(), 0);
            MvColour c = getReaderAttrColour(reader, "col");  // '#FFF' is no colour
            EXPECT_EQ(c.red + c.green + c.blue, 0.0f);
            EXPECT_EQ(c.alpha, 1.0f);
            c = getReaderAttrColour(reader, "absent", &found);
            EXPECT_FALSE(found);
            EXPECT_EQ(c.alpha, 1.0f);
        }
        ++songs;
    }
    EXPECT_EQ(songs, 2);
    closeXMLReader(reader);

    LogCapture log;
    // A missing file logs an error and returns null, a null path returns null, and a null reader
    // gives the int default.
    EXPECT_EQ(openXMLReader(tmp.file("missing.xml").c_str()), nullptr);
    EXPECT_TRUE(log.contains("error: can not open"));
    EXPECT_EQ(openXMLReader(nullptr), nullptr);
    EXPECT_EQ(getReaderAttrInt(nullptr, "id"), -1);

    // Errors while streaming go to the diagnostics log.
    log.clear();
    // An unclosed element makes reading end with -1, and the parser's message reaches the log with
    // a line number.
    writeFileBytes(path, "<database><song id='1'></database>");
    reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    int rc;
    while ((rc = xmlTextReaderRead(reader)) == 1) {
    }
    EXPECT_EQ(rc, -1);
    closeXMLReader(reader);
    EXPECT_TRUE(log.contains("xml error: line 1"));
}

// ---------------------------------------------------------------------------
// Documents that declare entities

namespace {

// A document with nested entities whose every attribute expands to megabytes: about
// 40 KB on disk, root element named root.
std::string entityBomb(const std::string& root, const std::string& element, const std::string& attributes) {
    // Each level holds 16 references to the level below, so a5 expands to 64·16^5 = 67,108,864
    // bytes; the elements repeated until the text reaches 40000 bytes each use a5 in their
    // attributes.
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [\n";
    doc += "<!ENTITY a0 \"" + std::string(64, 'x') + "\">\n";
    for (int level = 1; level <= 5; ++level) {
        doc += "<!ENTITY a" + std::to_string(level) + " \"";
        for (int i = 0; i < 16; ++i) doc += "&a" + std::to_string(level - 1) + ";";
        doc += "\">\n";
    }
    doc += "]>\n<" + root + " version=\"100\" targetversion=\"100\" language=\"&a5;\">\n";
    while (doc.size() < 40000) doc += "  <" + element + " " + attributes + " />\n";
    return doc + "</" + root + ">\n";
}

}  // namespace

// Each file must fail in every loader (tree open, parseXMLFile, the language-file functions and
// readXMLReader) within 500 ms, log the refusal, and stay on disk.
TEST(MvXmlEntities, DocumentsDeclaringEntitiesAreRefusedQuickly) {
    using Clock = std::chrono::steady_clock;
    TempDir tmp;
    const struct {
        const char* what;
        std::string bytes;
        std::string root;
    } files[] = {
        {"preferences", entityBomb("preferences", "pref", "name=\"&a5;\" value=\"&a5;\" type=\"3\""),
         "preferences"},
        {"language file",
         entityBomb("languagestrings", "string", "action=\"txt_ok\" value=\"&a5;\""), "languagestrings"},
        {"skin", entityBomb("skin", "button", "action=\"deck_play\" hint=\"&a5;\""), "skin"},
        // An entity that is declared but never used, and a parameter entity.
        {"unused entity",
         "<?xml version=\"1.0\"?><!DOCTYPE skin [<!ENTITY quiet \"q\">]><skin><a b=\"c\"/></skin>", "skin"},
        {"parameter entity",
         "<?xml version=\"1.0\"?><!DOCTYPE skin [<!ENTITY % p \"<!ELEMENT skin ANY>\">]><skin/>", "skin"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string path = tmp.file("hostile.xml");
        writeFileBytes(path, f.bytes);
        LogCapture log;
        auto start = Clock::now();
        xmlDocPtr doc = nullptr;
        xmlNodePtr node = nullptr;
        EXPECT_FALSE(openXMLFile(path.c_str(), f.root.c_str(), &doc, &node, true, false));
        // parseXMLFile returns null for a refused document.
        EXPECT_EQ(parseXMLFile(path.c_str()), nullptr);
        if (f.root == "languagestrings") {
            EXPECT_FALSE(checkLanguageFile(MvString(path.c_str()), false));
            EXPECT_FALSE(loadLanguageStrings(MvString(path.c_str())));
        }
        xmlTextReaderPtr reader = openXMLReader(path.c_str());
        ASSERT_NE(reader, nullptr);
        int rc;
        int elements = 0;
        while ((rc = readXMLReader(reader)) == 1) ++elements;
        // readXMLReader ends with -1 before reporting any node.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(elements, 0);  // refused at the declaration, before any element
        closeXMLReader(reader);
        // Typically well under 10 ms; the bound leaves room for a loaded machine.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_TRUE(log.contains("error: XML declares entities, refused"));
        EXPECT_TRUE(std::filesystem::exists(path));  // refused, not deleted
    }
}

// Since xmlTextReaderRead does not refuse, the attribute readers must refuse by themselves: every
// attribute reads as not found, including id, which uses no entity.
TEST(MvXmlEntities, AttributeReadersOfAnEntityDocumentReadNothing) {
    TempDir tmp;
    const std::string path = tmp.file("db.xml");
    std::string db = "<?xml version=\"1.0\"?><!DOCTYPE database [<!ENTITY e \"value\">]><database>";
    for (int i = 0; i < 10; ++i) db += "<song fn=\"&e;&e;\" id=\"1\"/>";
    writeFileBytes(path, db + "</database>");
    xmlTextReaderPtr reader = openXMLReader(path.c_str());
    ASSERT_NE(reader, nullptr);
    // Stepped with libxml2's own call, past the refusal of readXMLReader.
    int songs = 0;
    while (xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
        if (xmlStrcmp(xmlTextReaderConstName(reader), BAD_CAST "song") != 0) continue;
        bool found = true;
        EXPECT_EQ(getReaderAttrString(reader, "fn", &found).length(), 0);
        EXPECT_FALSE(found);
        EXPECT_EQ(getReaderAttrInt(reader, "id"), -1);
        ++songs;
    }
    closeXMLReader(reader);
    EXPECT_GT(songs, 0);
}

// A DOCTYPE that declares only elements, and character references, are still accepted; only entity
// declarations are refused.
TEST(MvXmlEntities, CharacterReferencesAndDoctypesWithoutEntitiesStillRead) {
    TempDir tmp;
    const std::string path = tmp.file("ok.xml");
    writeFileBytes(path, "<?xml version=\"1.0\"?><!DOCTYPE skin [<!ELEMENT skin ANY>]>"
                         "<skin><a b=\"caf&#233; &amp; &lt;x&gt;\"/></skin>");
    xmlDocPtr doc = nullptr;
    xmlNodePtr node = nullptr;
    ASSERT_TRUE(openXMLFile(path.c_str(), "skin", &doc, &node, true, false));
    EXPECT_EQ(getXMLAttrString(node, "b").toStdString(), "caf\xc3\xa9 & <x>");
    closeXMLFile(doc);
}

// ---------------------------------------------------------------------------
// libxml2's own messages

namespace {

// Runs f with standard error sent to a file; returns what was written there.
template <typename F>
std::string stderrOf(F f) {
    // stdio is flushed before the redirect and after f, so earlier buffered output stays out of
    // the capture and captured output is written before descriptor 2 is restored.
    TempDir tmp;
    const std::string path = tmp.file("stderr");
    fflush(stderr);
    // The original descriptor 2 is duplicated so it can be put back after f runs.
    int saved = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    f();
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return readFileBytes(path);
}

}  // namespace

// Bytes invalid for the declared encoding make parseXMLFile fail with exactly one log line and
// print nothing to standard error.
TEST(MvXmlMessages, BadBytesForTheDeclaredEncodingGoOnlyToTheLog) {
    TempDir tmp;
    const std::string path = tmp.file("sjis.xml");
    // 0x82 0x20 is no Shift_JIS character.
    writeFileBytes(path, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<preferences><pref name=\"a\x82 b\"/>"
                         "</preferences>\n");
    LogCapture log;
    std::string console = stderrOf([&] { EXPECT_EQ(parseXMLFile(path.c_str()), nullptr); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error: XML not parsed successfully '" + path + "'"}));

    log.clear();
    console = stderrOf([&] {
        xmlTextReaderPtr reader = openXMLReader(path.c_str());
        ASSERT_NE(reader, nullptr);
        while (readXMLReader(reader) == 1) {
        }
        closeXMLReader(reader);
    });
    EXPECT_EQ(console, "");
    EXPECT_FALSE(log.lines().empty());
    // rfind at position 0 is a prefix test: every streamed message must start with "xml error:
    // line ".
    for (const std::string& line : log.lines()) EXPECT_EQ(line.rfind("xml error: line ", 0), 0u) << line;
}
