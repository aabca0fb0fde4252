/*
 * Tests the language loader through its public calls. checkLanguageFile validates a file and can
 * delete a bad one, loadLanguageStrings fills the process-wide text, label and hint tables,
 * scanLanguageFiles lists usable files and picks a default, and fillPlaceholder substitutes
 * values. Each test writes XML into a TempDir through languageFile or usable, calls the loader and
 * reads the results back through the getters, with LogCapture checking the reason lines. A load
 * keeps any texts from earlier loads that it does not name. The last test loads the shipped
 * English file and checks that it fills every named text.
 */
#include "common/MvLanguage.h"
#include "support/TestPaths.h"

#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The text tables are process-wide and are never cleared, so each test writes texts of
// its own and checks only those.

namespace {

// Converts between MvString and UTF-8 std::string in both directions, so expectations can be
// written as byte strings.
std::string U8(const MvString& s) { return s.toStdString(); }
MvString S(const std::string& s) { return MvString(s.c_str()); }

// Wraps entries in a languagestrings root that carries rootAttributes verbatim, so a test can
// leave out or vary the language, locale or targetversion.
std::string languageFile(const std::string& rootAttributes, const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<languagestrings " + rootAttributes + ">\n" + entries +
           "</languagestrings>\n";
}

// Attributes that pass the check: english at version 100, the oldest version accepted.
std::string usable(const std::string& entries) {
    return languageFile("language=\"english\" targetversion=\"100\"", entries);
}

}  // namespace

// Each bad file fails with its own log line and is deleted only when deleteIfBad is set, while
// usable files survive either way. Versions from 100 up pass, so 250 is fine and 99 is refused; a
// missing targetversion is reported as -1.
TEST(MvLanguageCheck, RefusesBadFilesWithTheirReasons) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::string content;
        const char* message;  // null: usable
    } cases[] = {
        {"ok.xml", languageFile("language=\"english\" targetversion=\"100\"", ""), nullptr},
        {"newer.xml", languageFile("language=\"english\" targetversion=\"250\"", ""), nullptr},
        {"old.xml", languageFile("language=\"english\" targetversion=\"99\"", ""),
         "lang: xml targetversion is not correct - oldestCompatibleVer=100, ver=99"},
        {"noversion.xml", languageFile("language=\"english\"", ""),
         "lang: xml targetversion is not correct - oldestCompatibleVer=100, ver=-1"},
        {"broken.xml", "<languagestrings targetversion=\"100\"><string", "lang: xml is bad formed"},
        {"empty.xml", "", "lang: xml is bad formed"},
        {"wrongroot.xml", "<preferences version=\"100\"/>", "lang: xml root element is not languagestrings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = tmp.file(c.name);
        // The file is written again on each pass because the deleteIfBad pass removes a bad file.
        for (bool deleteIfBad : {false, true}) {
            writeFileBytes(path, c.content);
            LogCapture log;
            EXPECT_EQ(checkLanguageFile(S(path), deleteIfBad), c.message == nullptr);
            if (c.message) {
                EXPECT_TRUE(log.contains(c.message)) << log.lines().size();
                EXPECT_EQ(std::filesystem::exists(path), !deleteIfBad);
            } else {
                EXPECT_TRUE(std::filesystem::exists(path));
            }
        }
    }
    // A missing file is refused quietly.
    LogCapture log;
    EXPECT_FALSE(checkLanguageFile(S(tmp.file("missing.xml")), true));
    // Quiet means no log line at all, not even the badly formed one.
    EXPECT_TRUE(log.lines().empty());
}

// Loads fill string texts, node labels and node hints by action name. In the second file the later
// txt_ok wins, backslash-n escapes become CR LF pairs and XML entities are unescaped. UTF-8 passes
// through unchanged, and unknown names and other element kinds are ignored.
TEST(MvLanguageLoad, FillsTextsLabelsAndHints) {
    TempDir tmp;
    std::string path = tmp.file("lang.xml");
    writeFileBytes(path, usable("  <string action=\"txt_yes\" value=\"Yes before\"/>\n"
                                "  <string action=\"txt_no\" value=\"No before\"/>\n"));
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    writeFileBytes(path, usable("  <string action=\"txt_ok\" value=\"Okay one\"/>\n"
                                "  <string action=\"txt_cancel\" value=\"Line one\\nLine two\\n\"/>\n"
                                "  <label action=\"deck_play_pause\" value=\"Play &amp; pause\"/>\n"
                                "  <hint action=\"deck_play_pause\" value=\"Starts the deck \xe2\x80\x94 or pauses it\"/>\n"
                                "  <string action=\"_txt_none\" value=\"never\"/>\n"
                                "  <string action=\"txt_no_such_text\" value=\"unknown\"/>\n"
                                "  <label action=\"no_such_node\" value=\"unknown\"/>\n"
                                "  <label action=\"action_none\" value=\"none\"/>\n"
                                "  <string action=\"txt_yes\"/>\n"
                                "  <other action=\"txt_no\" value=\"other\"/>\n"
                                "  <string action=\"txt_ok\" value=\"Okay\"/>\n"));
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getLanguageText(txt_ok)), "Okay");  // the later entry wins
    EXPECT_EQ(U8(getLanguageText(txt_cancel)), "Line one\r\nLine two\r\n");
    EXPECT_EQ(U8(getNodeLabelText(nid_deck_play_pause)), "Play & pause");
    EXPECT_EQ(U8(getNodeHintText(nid_deck_play_pause)), "Starts the deck \xe2\x80\x94 or pauses it");
    // Neither the _txt_none string nor the action_none label fills a none slot; both slots stay
    // empty.
    EXPECT_EQ(U8(getLanguageText(txt_none)), "");
    EXPECT_EQ(U8(getNodeLabelText(nid_action_none)), "");
    // txt_yes had an entry without a value and txt_no appeared only in an other element, so both
    // keep the texts from the first file.
    EXPECT_EQ(U8(getLanguageText(txt_yes)), "Yes before");
    EXPECT_EQ(U8(getLanguageText(txt_no)), "No before");
    // Ids outside the tables read as empty texts.
    EXPECT_EQ(U8(getLanguageText(-1)), "");
    EXPECT_EQ(U8(getLanguageText(kUiTextCount)), "");
    EXPECT_EQ(U8(getNodeLabelText(kNodeIdCount)), "");
    EXPECT_EQ(U8(getNodeHintText(-5)), "");

    // A second file that lacks texts keeps those of the first.
    writeFileBytes(path, usable("  <string action=\"txt_ok\" value=\"OK two\"/>\n"));
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getLanguageText(txt_ok)), "OK two");
    EXPECT_EQ(U8(getLanguageText(txt_cancel)), "Line one\r\nLine two\r\n");
    EXPECT_EQ(U8(getNodeLabelText(nid_deck_play_pause)), "Play & pause");

    // Files that cannot be read change nothing.
    LogCapture log;
    EXPECT_FALSE(loadLanguageStrings(S(tmp.file("missing.xml"))));
    // An unclosed root and a wrong root are both refused, and txt_ok keeps the value from the last
    // good load.
    writeFileBytes(path, "<languagestrings><string action=\"txt_ok\" value=\"broken\"/>");
    EXPECT_FALSE(loadLanguageStrings(S(path)));
    writeFileBytes(path, "<strings><string action=\"txt_ok\" value=\"wrong root\"/></strings>");
    EXPECT_FALSE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getLanguageText(txt_ok)), "OK two");
}

// A label or hint for cfg is also stored for cfg2. A cfg2 entry sets only cfg2, so cfg keeps
// Settings.
TEST(MvLanguageLoad, CfgLabelAndHintAlsoServeCfg2) {
    TempDir tmp;
    std::string path = tmp.file("lang.xml");
    writeFileBytes(path, usable("  <label action=\"cfg\" value=\"Settings\"/>\n"
                                "  <hint action=\"cfg\" value=\"Opens the settings\"/>\n"));
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getNodeLabelText(nid_cfg2)), "Settings");
    EXPECT_EQ(U8(getNodeHintText(nid_cfg2)), "Opens the settings");

    writeFileBytes(path, usable("  <label action=\"cfg2\" value=\"Options\"/>\n"));
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getNodeLabelText(nid_cfg)), "Settings");
    EXPECT_EQ(U8(getNodeLabelText(nid_cfg2)), "Options");
}

// With kMaxLanguageValueBytes - 1 ASCII bytes ahead of a two-byte character, the stored hint ends
// before that character instead of keeping one byte of it. The cut is logged with the node name.
TEST(MvLanguageLoad, LongValuesAreCutOnACharacterBoundary) {
    TempDir tmp;
    std::string path = tmp.file("lang.xml");
    std::string value(kMaxLanguageValueBytes - 1, 'x');
    value += "\xc3\xa9 and more";  // the cut falls inside the two-byte character
    writeFileBytes(path, usable("  <hint action=\"deck_cue\" value=\"" + value + "\"/>\n"));
    LogCapture log;
    ASSERT_TRUE(loadLanguageStrings(S(path)));
    EXPECT_EQ(U8(getNodeHintText(nid_deck_cue)), std::string(kMaxLanguageValueBytes - 1, 'x'));
    EXPECT_TRUE(log.contains("lang: value of hint 'deck_cue'"));
}

// Only well-formed languagestrings files with a language attribute and a targetversion from 100 up
// are listed, so c.xml at 50 is left out. Each line reads locale (language), using the language
// when there is no locale, and the default is the index of the English entry.
TEST(MvLanguageScan, ListsUsableFilesAndSelectsEnglish) {
    TempDir tmp;
    writeFileBytes(tmp.file("a.xml"), languageFile("language=\"german\" locale=\"Deutsch\" targetversion=\"100\"", ""));
    writeFileBytes(tmp.file("b.xml"), languageFile("language=\"english\" targetversion=\"120\"", ""));
    writeFileBytes(tmp.file("c.xml"), languageFile("language=\"french\" targetversion=\"50\"", ""));
    EXPECT_EQ(scanLanguageFiles(S(tmp.path()), nullptr), 2);
    EXPECT_EQ(getLanguageFileCount(), 2);
    EXPECT_EQ(U8(getLanguageFileLine(0)), "Deutsch (german)");
    EXPECT_EQ(U8(getLanguageFileLine(1)), "english (english)");
    EXPECT_EQ(getDefaultLanguageFile(), 1);
    EXPECT_EQ(U8(getLanguageFilePath(0)), tmp.file("a.xml"));
    EXPECT_EQ(U8(getLanguageFilePath(1)), tmp.file("b.xml"));
    // An index past the list or below zero gives an empty string.
    EXPECT_EQ(U8(getLanguageFilePath(2)), "");
    EXPECT_EQ(U8(getLanguageFilePath(-1)), "");
    EXPECT_EQ(U8(getLanguageFileLine(2)), "");

    // Files that are no language files, and folders, are not listed; names are matched
    // ignoring case and listed in alphabetical order.
    writeFileBytes(tmp.file("D.XML"), languageFile("language=\"dutch\" targetversion=\"100\"", ""));
    writeFileBytes(tmp.file("e.xml"), "<languagestrings language=\"broken\"");
    writeFileBytes(tmp.file("f.xml"), languageFile("locale=\"NoLanguage\" targetversion=\"100\"", ""));
    writeFileBytes(tmp.file("g.xml"), "<preferences language=\"prefs\" targetversion=\"100\"/>");
    writeFileBytes(tmp.file("h.txt"), languageFile("language=\"text\" targetversion=\"100\"", ""));
    std::filesystem::create_directory(tmp.file("folder.xml"));
    LogCapture log;
    EXPECT_EQ(scanLanguageFiles(S(tmp.path()), nullptr), 3);
    EXPECT_EQ(U8(getLanguageFileLine(2)), "dutch (dutch)");
    EXPECT_EQ(getDefaultLanguageFile(), 1);

    // Without an English file the first one is the default.
    std::filesystem::remove(tmp.file("b.xml"));
    EXPECT_EQ(scanLanguageFiles(S(tmp.path()), nullptr), 2);
    EXPECT_EQ(getDefaultLanguageFile(), 0);

    // An English file that is too old is neither listed nor selected.
    writeFileBytes(tmp.file("b.xml"), languageFile("language=\"english\" targetversion=\"99\"", ""));
    EXPECT_EQ(scanLanguageFiles(S(tmp.path()), nullptr), 2);
    EXPECT_EQ(getDefaultLanguageFile(), 0);

    // A missing folder lists nothing and clears the list from the previous scan.
    EXPECT_EQ(scanLanguageFiles(S(tmp.file("missing")), nullptr), 0);
    EXPECT_EQ(getLanguageFileCount(), 0);
    EXPECT_EQ(U8(getLanguageFilePath(0)), "");
}

// Of 40 usable files, only the first 32 in name order (l00 to l31) are kept. l35 is the English
// one, so no English entry is listed and the default falls back to index 0. The log names the file
// that was left out.
TEST(MvLanguageScan, KeepsAtMostThirtyTwoFiles) {
    TempDir tmp;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "l%02d.xml", i);
        std::string language = i == 35 ? "english" : "lang" + std::to_string(i);
        writeFileBytes(tmp.file(name), languageFile("language=\"" + language + "\" targetversion=\"100\"", ""));
    }
    LogCapture log;
    EXPECT_EQ(scanLanguageFiles(S(tmp.path()), nullptr), kMaxLanguageFiles);
    EXPECT_EQ(U8(getLanguageFilePath(31)), tmp.file("l31.xml"));
    EXPECT_EQ(U8(getLanguageFilePath(32)), "");
    EXPECT_EQ(getDefaultLanguageFile(), 0);  // the English file came too late
    EXPECT_TRUE(log.contains("'l35.xml' is not listed"));
}

// fillPlaceholder replaces every occurrence of the placeholder and formats integers in decimal. It
// treats percent signs as plain text, does not rescan what it inserted, and returns the text
// unchanged for an empty placeholder.
TEST(MvLanguagePlaceholder, PlainSubstitution) {
    EXPECT_EQ(U8(fillPlaceholder(S("Deck {deck}"), S("{deck}"), S("B"))), "Deck B");
    EXPECT_EQ(U8(fillPlaceholder(S("{count} of {count}"), S("{count}"), 12)), "12 of 12");
    EXPECT_EQ(U8(fillPlaceholder(S("Locker (updating {percent}%)"), S("{percent}"), 40)), "Locker (updating 40%)");
    // Format conversions in a text or a value are just text.
    EXPECT_EQ(U8(fillPlaceholder(S("%s%n {deck} %d"), S("{deck}"), S("%s"))), "%s%n %s %d");
    // The inserted value is not searched again.
    EXPECT_EQ(U8(fillPlaceholder(S("{deck}"), S("{deck}"), S("{deck}{deck}"))), "{deck}{deck}");
    EXPECT_EQ(U8(fillPlaceholder(S("no placeholder"), S("{deck}"), S("A"))), "no placeholder");
    EXPECT_EQ(U8(fillPlaceholder(S("text"), S(""), S("A"))), "text");
    // Multi-byte UTF-8 on either side is copied byte for byte.
    EXPECT_EQ(U8(fillPlaceholder(S("caf\xc3\xa9 {deck}"), S("{deck}"), S("\xe2\x82\xac"))), "caf\xc3\xa9 \xe2\x82\xac");
}

// Our English file is usable and fills every named UI text.
TEST(MvLanguageEnglish, ShippedFileLoadsCompletely) {
    // The file is read from the source tree, so this checks the file that ships. Loading it must
    // log nothing.
    MvString path = S(std::string(QOVA_SOURCE_DIR) + "/languages/english.xml");
    LogCapture log;
    ASSERT_TRUE(checkLanguageFile(path, false));
    ASSERT_TRUE(loadLanguageStrings(path));
    EXPECT_TRUE(log.lines().empty());
    int named = 0;
    // Ids start at 1, and ids without a name are skipped. 246 is the number of named texts, so
    // adding or removing a text id means changing the expected count.
    for (int id = 1; id < kUiTextCount; ++id) {
        if (getTextIdName(id)[0] == '\0') continue;
        ++named;
        EXPECT_FALSE(getLanguageText(id).isEmpty()) << getTextIdName(id);
    }
    EXPECT_EQ(named, 246);
    // Every named node between kFirstNodeId and kLastNodeId needs both a label and a hint.
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        if (getNodeIdName(id)[0] == '\0') continue;
        EXPECT_FALSE(getNodeLabelText(id).isEmpty()) << getNodeIdName(id);
        EXPECT_FALSE(getNodeHintText(id).isEmpty()) << getNodeIdName(id);
    }
    EXPECT_EQ(U8(getLanguageText(txt_ok)), "OK");
    // The deck label carries a {deck} placeholder, which a caller fills with the deck letter.
    EXPECT_EQ(U8(fillPlaceholder(getNodeLabelText(nid_label_deck), S("{deck}"), S("C"))), "Deck C");
}
