// The English language file shipped in languages/: complete, and every entry names a real
// UI text or node of the tables.
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestPaths.h"
#include "main_dj/tables/MvNodeTables.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Points at the file in the source tree, so the test checks the file that ships.
const std::string kEnglishFile = std::string(QOVA_SOURCE_DIR) + "/languages/english.xml";

// Returns the attribute's text, or an empty string when it is absent. xmlGetProp allocates its
// result, so the text is copied and then freed with xmlFree.
std::string attribute(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Tells an absent attribute apart from an empty one, which attribute() cannot do.
bool hasAttribute(xmlNodePtr node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// The file's entries, keyed by id.
struct LanguageFile {
    std::string language;
    std::string targetVersion;
    // UI texts are keyed by text id, and labels and hints by node id. problems collects every
    // parse and naming error for the first test to report.
    std::map<int, std::string> texts;
    std::map<int, std::string> labels;
    std::map<int, std::string> hints;
    std::vector<std::string> problems;
};

class EnglishLanguageFile : public ::testing::Test {
protected:
    // Parses the file once per suite into a heap object shared by all tests. If parsing fails or
    // the root is wrong, it records the problem and returns with empty maps, so the count tests
    // fail too. string elements must name a UI text id above 0, and label or hint elements a node
    // id between kFirstNodeId and kLastNodeId. Any other element is reported and skipped.
    static void SetUpTestSuite() {
        file_ = new LanguageFile;
        std::vector<std::string>& problems = file_->problems;
        // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while parsing.
        xmlDocPtr doc = xmlReadFile(kEnglishFile.c_str(), nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            problems.push_back(kEnglishFile + " does not parse");
            return;
        }
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (root == nullptr || std::string(reinterpret_cast<const char*>(root->name)) != "languagestrings") {
            problems.push_back("the root is not languagestrings");
            xmlFreeDoc(doc);
            return;
        }
        file_->language = attribute(root, "language");
        file_->targetVersion = attribute(root, "targetversion");
        for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE)
                continue;
            std::string element(reinterpret_cast<const char*>(child->name));
            std::string action = attribute(child, "action");
            std::string value = attribute(child, "value");
            std::string where = element + " " + action + ": ";
            // A missing or empty value is reported but the entry is still filed, so its name is
            // checked as well.
            if (!hasAttribute(child, "value") || value.empty())
                problems.push_back(where + "no value");
            std::map<int, std::string>* table = nullptr;
            int id = 0;
            if (element == "string") {
                // Unknown names give -1 and "_txt_none" gives 0; the check rejects both.
                id = getTextIdByName(action.c_str());
                if (id <= 0)
                    problems.push_back(where + "not a UI text name");
                table = &file_->texts;
            } else if (element == "label" || element == "hint") {
                id = getNodeIdByName(action.c_str());
                if (id < kFirstNodeId || id > kLastNodeId)
                    problems.push_back(where + "not a node name");
                table = element == "label" ? &file_->labels : &file_->hints;
            } else {
                problems.push_back(where + "unexpected element");
                continue;
            }
            // Only ids above 0 are stored. emplace fails for an id already present, so a second
            // entry is reported as given twice and the first value is kept.
            if (id > 0 && !table->emplace(id, value).second)
                problems.push_back(where + "given twice");
        }
        xmlFreeDoc(doc);
    }
    // Frees the shared file after the suite's last test.
    static void TearDownTestSuite() {
        delete file_;
        file_ = nullptr;
    }
    static LanguageFile* file_;
};

LanguageFile* EnglishLanguageFile::file_ = nullptr;

} // namespace

TEST_F(EnglishLanguageFile, EveryEntryNamesARealTextOrNodeOnce) {
    // Each problem becomes its own failure, so a single run lists all of them.
    for (const std::string& problem : file_->problems)
        ADD_FAILURE() << problem;
}

TEST_F(EnglishLanguageFile, RootNamesEnglishAndAUsableVersion) {
    EXPECT_EQ(file_->language, "english");
    ASSERT_FALSE(file_->targetVersion.empty());
    // atoi reads the leading digits. A version with no leading digits gives 0 and fails the check
    // for at least 100.
    EXPECT_GE(std::atoi(file_->targetVersion.c_str()), 100);
}

TEST_F(EnglishLanguageFile, EveryNamedUiTextHasAText) {
    int named = 0;
    // Starts at 1 to skip "_txt_none", and skips ids with an empty name. The 246 named ids must
    // match exactly 246 texts, so the file holds no text beyond them.
    for (int id = 1; id < kUiTextCount; ++id) {
        if (getTextIdName(id)[0] == '\0')
            continue;
        ++named;
        auto it = file_->texts.find(id);
        ASSERT_TRUE(it != file_->texts.end()) << "no text for " << getTextIdName(id);
        EXPECT_FALSE(it->second.empty()) << getTextIdName(id);
    }
    EXPECT_EQ(named, 246);
    EXPECT_EQ(file_->texts.size(), 246u);
    EXPECT_EQ(file_->texts.count(txt_none), 0u);
    EXPECT_EQ(file_->texts[txt_ok], "OK");
    EXPECT_EQ(file_->texts[txt_cancel], "Cancel");
}

TEST_F(EnglishLanguageFile, EveryNodeHasALabelAndAHint) {
    int nodes = 0;
    // Every named node id in the range must have exactly one label and one hint; there are 635
    // such ids.
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        if (getNodeIdName(id)[0] == '\0')
            continue;
        ++nodes;
        EXPECT_EQ(file_->labels.count(id), 1u) << getNodeIdName(id);
        EXPECT_EQ(file_->hints.count(id), 1u) << getNodeIdName(id);
    }
    EXPECT_EQ(nodes, 635);
    EXPECT_EQ(file_->labels[nid_deck_play_pause], "Play");
    // cfg and cfg2 must carry the same label.
    EXPECT_EQ(file_->labels[nid_cfg], file_->labels[nid_cfg2]);
}

TEST_F(EnglishLanguageFile, PlaceholdersAreSubstitutedNeverFormatted) {
    // The deck label carries the deck letter as a placeholder, exactly once.
    const std::string& deck = file_->labels[nid_label_deck];
    // The second search starts just past the first match, so a second "{deck}" would be found.
    size_t at = deck.find("{deck}");
    ASSERT_NE(at, std::string::npos) << deck;
    EXPECT_EQ(deck.find("{deck}", at + 1), std::string::npos);

    EXPECT_NE(file_->texts[txt_pl_locker_total].find("{count}"), std::string::npos);
    EXPECT_NE(file_->texts[txt_pl_locker_incomplete].find("{count}"), std::string::npos);
    EXPECT_NE(file_->texts[txt_pl_playlists_total].find("{count}"), std::string::npos);
    EXPECT_NE(file_->texts[txt_scan_external_plugins_found].find("{count}"), std::string::npos);
    EXPECT_NE(file_->texts[txt_deadfiles_removed].find("{count}"), std::string::npos);
    EXPECT_NE(file_->texts[txt_pl_locker_updating_progress].find("{percent}"), std::string::npos);

    // No text reads like a printf conversion.
    const std::regex conversion("%[-+ #0-9.]*[a-zA-Z%]");
    for (const auto* table : {&file_->texts, &file_->labels, &file_->hints}) {
        for (const auto& [id, value] : *table)
            EXPECT_FALSE(std::regex_search(value, conversion)) << id << ": " << value;
    }
}

TEST_F(EnglishLanguageFile, FileMatchesItsGenerator) {
    // A missing python3 fails the test rather than skipping it.
    if (std::system("python3 --version > /dev/null 2>&1") != 0)
        FAIL() << "python3 not available";
    // The generator runs in check mode; std::system returning anything other than 0 counts as the
    // file being out of date.
    std::string command =
        "python3 '" + std::string(QOVA_SOURCE_DIR) + "/tools/make_english_language.py' --check";
    EXPECT_EQ(std::system(command.c_str()), 0) << "languages/english.xml is out of date";
}
