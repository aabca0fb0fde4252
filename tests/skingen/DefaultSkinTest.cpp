// The default skin: generated into an empty folder it checks clean through the real
// skin list and loader; a damaged copy is caught with each fault named; the layout
// covers the vocabulary; the variant choice and the 1.5 x scaling of the 1920 image;
// two runs give the same bytes.
#include "common/MvAttributeList.h"
#include "common/MvString.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinList.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"
#include "tools/skingen/SkinCheck.h"
#include "tools/skingen/SkinLayout.h"
#include "tools/skingen/SkinShot.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fnmatch.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace skingen;

namespace {

// Generates the default skin once per suite into a shared folder that every test reads; tests that
// damage files first copy it with copyFolder, so the shared files stay as generated for the tests
// that follow.
class DefaultSkinTest : public ::testing::Test {
protected:
    // Runs once before the first test. A failed generation is only stored in generated_ and
    // generateError_, so each test then stops in SetUp with the generator's own message instead of
    // the whole suite failing without a reason.
    static void SetUpTestSuite() {
        initImageHandlers();
        registerStandardNodeClasses();
        dir_ = new TempDir();
        std::string error;
        generated_ = generateSkin(dir_->path(), &error);
        generateError_ = error;
    }
    // Frees the shared folder object after the last test and clears the pointer, so a later run of
    // SetUpTestSuite starts from nothing.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(generated_) << generateError_; }

    // Both helpers resolve a name inside the shared generated folder; xmlPath gives the skin
    // description file that loadSkin and the checks read.
    static std::string path(const std::string& name) { return dir_->file(name); }
    static std::string xmlPath() { return path(skinXmlFileName()); }

    // Static because one generated skin serves every test of the suite; set in SetUpTestSuite and
    // read by all tests.
    static TempDir* dir_;
    static bool generated_;
    static std::string generateError_;
};
TempDir* DefaultSkinTest::dir_ = nullptr;
bool DefaultSkinTest::generated_ = false;
std::string DefaultSkinTest::generateError_;

// Joins each finding as one "kind: detail" line, used as the failure message so a wrong count
// shows every finding. No findings give an empty string.
std::string findingsText(const SkinCheckResult& r) {
    std::string text;
    for (const SkinFinding& f : r.findings) text += f.kind + ": " + f.detail + "\n";
    return text;
}

// Copies only the images named by skinImageFiles and the skin description, which is all
// checkSkinFolder needs to see a complete skin; the destination folder must already exist.
void copyFolder(const std::string& from, const std::string& to) {
    for (const SkinImageFile& f : skinImageFiles()) writeFileBytes(to + "/" + f.name, readFileBytes(from + "/" + f.name));
    writeFileBytes(to + "/" + skinXmlFileName(), readFileBytes(from + "/" + skinXmlFileName()));
}

// A node that keeps the attribute texts of its last load.
struct Recorder : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    // Attribute name to text as given in the last load; a name given twice keeps its last text.
    std::map<std::string, std::string> seen;
    // Clears first so the 1920 load does not keep names left from the 1280 load, and records
    // before handing the list on, so the node still loads as an ordinary MvDrawNode. A null list
    // leaves the map empty.
    void loadAttributes(MvAttributeList* a) override {
        seen.clear();
        if (a)
            for (int i = 0; i < a->count; ++i) seen[a->names[i]] = a->values[i];
        MvDrawNode::loadAttributes(a);
    }
};

// Has the shape of a node class table entry, so every node type that the table maps to it is built
// as a Recorder.
MvDrawNode* makeRecorder(MvSkinManager* m, MvDrawNode* parent, float scale, int id, int deck, int tag) {
    return new Recorder(m, parent, scale, id, deck, tag);
}

// Replaces only the first match. The ASSERT returns only from this helper, so a missing text is
// reported as a failure while the calling test goes on.
void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

}  // namespace

// The shared folder must hold exactly one skin and give no finding of any kind.
TEST_F(DefaultSkinTest, GeneratedSkinChecksClean) {
    const SkinCheckResult result = checkSkinFolder(dir_->path());
    EXPECT_EQ(result.skins, 1);
    EXPECT_TRUE(result.findings.empty()) << findingsText(result);
}

TEST_F(DefaultSkinTest, DamagedCopyNamesEachFault) {
    TempDir copy;
    copyFolder(dir_->path(), copy.path());
    std::string xml = readFileBytes(copy.file(skinXmlFileName()));
    // One element renamed, one image deleted, two buttons moved onto each other.
    replaceOnce(xml, "<button action=\"about\"", "<buton action=\"about\"");
    // Moving the minimize button from 1196 to 1224 puts it onto the maximize button, which the
    // overlap finding must name alongside it.
    replaceOnce(xml, "<button action=\"minimize\" posx=\"1196\"", "<button action=\"minimize\" posx=\"1224\"");
    writeFileBytes(copy.file(skinXmlFileName()), xml);
    // The high-resolution companion of the 1920 image; std::remove returns 0 only when the file
    // was deleted.
    const std::string deleted = std::string(kSkinFileBase) + "_1920-x2.png";
    ASSERT_EQ(std::remove(copy.file(deleted).c_str()), 0);

    const SkinCheckResult result = checkSkinFolder(copy.path());
    std::map<std::string, std::vector<std::string>> byKind;
    for (const SkinFinding& f : result.findings) byKind[f.kind].push_back(f.detail);
    // Grouping by kind lets each fault be counted on its own; operator[] adds an empty list for a
    // kind not reported, so a missing kind fails the size check with the full findings text
    // instead of reading past the end.
    ASSERT_EQ(byKind["unknown element"].size(), 1u) << findingsText(result);
    EXPECT_NE(byKind["unknown element"][0].find("buton"), std::string::npos);
    ASSERT_EQ(byKind["missing image"].size(), 1u) << findingsText(result);
    EXPECT_NE(byKind["missing image"][0].find(deleted), std::string::npos);
    ASSERT_EQ(byKind["overlap"].size(), 1u) << findingsText(result);
    EXPECT_NE(byKind["overlap"][0].find("'minimize'"), std::string::npos);
    EXPECT_NE(byKind["overlap"][0].find("'maximize'"), std::string::npos);
    // The renamed element no longer places its node; nothing else is reported.
    ASSERT_EQ(byKind["not placed"].size(), 1u) << findingsText(result);
    EXPECT_EQ(byKind["not placed"][0], "'about'");
    // The four lookups above add only these four keys, so a size of four proves that no other kind
    // was reported.
    EXPECT_EQ(byKind.size(), 4u) << findingsText(result);
}

// The 1280 variant's high-resolution image should be twice the skin units, while the 1920 image is
// one and a half times them (see the scale in VariantChoiceAndImages), so only its size is wrong
// and it must be the only finding.
TEST_F(DefaultSkinTest, ImageOfTheWrongScaleIsNamed) {
    TempDir copy;
    copyFolder(dir_->path(), copy.path());
    const std::string base = kSkinFileBase;
    // The high-resolution companion of the 1280 image replaced by the 1920 image.
    writeFileBytes(copy.file(base + "_1280-x2.png"), readFileBytes(copy.file(base + "_1920.png")));
    const SkinCheckResult result = checkSkinFolder(copy.path());
    ASSERT_EQ(result.findings.size(), 1u) << findingsText(result);
    EXPECT_EQ(result.findings[0].kind, "image size");
    EXPECT_NE(result.findings[0].detail.find(base + "_1280-x2.png"), std::string::npos);
}

// Each element must name a node id in range, sit at deck -1 exactly when the id is global, have
// the node type the table gives that id, appear once per id and deck, and not also be listed as
// left out.
TEST_F(DefaultSkinTest, LayoutCoversTheVocabularyWithoutContradictions) {
    const Layout& layout = defaultLayout();
    EXPECT_TRUE(layoutProblems(layout).empty());
    std::set<std::pair<int, int>> placed;
    for (const Element& e : layout.elements) {
        const int id = getNodeIdByName(e.action.c_str());
        ASSERT_GE(id, kFirstNodeId) << e.action;
        ASSERT_LE(id, kLastNodeId) << e.action;
        EXPECT_EQ(isGlobalNodeId(id), e.deck < 0) << e.action;
        EXPECT_EQ(getNodeTypeByName(e.type.c_str()), getNodeIdType(id)) << e.action << " placed as " << e.type;
        EXPECT_TRUE(placed.insert({id, e.deck}).second) << e.action << " placed twice";
        EXPECT_EQ(unplacedReason(e.action), nullptr) << e.action << " is placed and listed as left out";
    }
    // Every left-out pattern names something of the vocabulary that has a node class.
    for (const Unplaced& u : unplacedNodes()) {
        bool matches = false;
        for (int id = kFirstNodeId; id <= kLastNodeId && !matches; ++id)
            matches = fnmatch(u.pattern, getNodeIdName(id), 0) == 0;
        EXPECT_TRUE(matches) << u.pattern;
    }
    int missing = 0;
    // The reverse direction: every named id of a placeable type that is not left out must be
    // placed. Empty names and the excluded types are skipped.
    for (int id = kFirstNodeId; id <= kLastNodeId; ++id) {
        const int type = getNodeIdType(id);
        if (getNodeIdName(id)[0] == '\0' || type == nt_none || type == nt_dropzone || type == nt_playlive ||
            type == nt_flow || type == nt_unknown || unplacedReason(getNodeIdName(id)))
            continue;
        // A global id is looked for once, at deck -1; a deck id four times, at decks 0 to 3. For
        // example, a deck id placed only for decks 0 and 1 adds two to missing.
        for (int deck = isGlobalNodeId(id) ? -1 : 0; deck < (isGlobalNodeId(id) ? 0 : 4); ++deck)
            if (!placed.count({id, deck})) {
                ++missing;
                ADD_FAILURE() << getNodeIdName(id) << " deck " << deck << " neither placed nor listed";
            }
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(DefaultSkinTest, VariantChoiceAndImages) {
    MvSkinList list;
    list.scanSkins(MvString(dir_->path().c_str()), nullptr);
    // Scanning the generated folder must find exactly one skin, the one generated.
    ASSERT_EQ(list.getCount(), 1);
    const std::string base = kSkinFileBase;
    struct Case {
        int w, h;
        const char* image;
        int iw, ih;
    } cases[] = {{1280, 720, "_1280.png", 1280, 720}, {1920, 1080, "_1920.png", 1920, 1080}};
    MvSkinManager manager(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        MvString xml, image;
        int iw = 0, ih = 0;
        // The variant chosen for each screen size must be the image of that width, with its pixel
        // size reported.
        ASSERT_TRUE(list.findBestVariant(kSkinName, c.w, c.h, &xml, &image, &iw, &ih));
        EXPECT_EQ(image.toStdString(), path(base + c.image));
        EXPECT_EQ(iw, c.iw);
        EXPECT_EQ(ih, c.ih);
        // Each variant is loaded twice; only with high resolution allowed does the manager use the
        // x2 image and place nodes at scale 2.
        for (bool high : {false, true}) {
            manager.highResolutionAllowed = high;
            ASSERT_TRUE(manager.loadSkin(xml, image, iw, ih));
            EXPECT_EQ(manager.usesHighResolutionImage(), high);
            EXPECT_EQ(manager.nodeScale, high ? 2.0f : 1.0f);
            // Twice the pixels per skin unit, kept whole: 1280 gives 2 (one pixel a unit) and 1920
            // gives 3 (one and a half). High resolution doubles it, so 1920 at high resolution
            // gives 6 and an image 3 times the atlas width.
            const int scale = (c.w == 1920 ? 3 : 2) * (high ? 2 : 1);  // pixels per skin unit, times two
            EXPECT_EQ(manager.getImageWidth(), defaultLayout().atlasWidth * scale / 2);
            EXPECT_EQ(manager.getImageHeight(), defaultLayout().atlasHeight * scale / 2);
        }
    }
}

// Loads the 1280 variant first, where node values equal the layout's own skin units, then reloads
// the same manager at 1920 and compares the sixteen position and picture coordinates of each node.
TEST_F(DefaultSkinTest, Loaded1920WideEveryScaledValueIsOneAndAHalfTimes) {
    MvSkinManager manager(nullptr);
    const std::string base = kSkinFileBase;
    ASSERT_TRUE(manager.loadSkin(MvString(xmlPath().c_str()), MvString(path(base + "_1280.png").c_str()), 1280, 720));
    struct Values {
        float v[16];
    };
    auto read = [](const MvDrawNode* n) {
        return Values{{n->posx, n->posy, n->width, n->height, n->upx, n->upy, n->overx, n->overy, n->downx, n->downy,
                       n->selx, n->sely, n->overselx, n->oversely, n->downselx, n->downsely}};
    };
    std::map<int, Values> at1280;
    for (const Element& e : defaultLayout().elements) {
        const int slot = MvSkinManager::nodeSlot(getNodeIdByName(e.action.c_str()), e.deck);
        if (const MvDrawNode* n = manager.getNode(slot)) {
            at1280[slot] = read(n);
            // At 1280 a node sits exactly at its layout rectangle, one pixel a skin unit.
            EXPECT_EQ(n->posx, float(e.r.x)) << e.action;
            EXPECT_EQ(n->width, float(e.r.w)) << e.action;
        }
    }
    // Guards against a load that places few nodes and so passes with little compared.
    ASSERT_GT(at1280.size(), 300u);
    ASSERT_TRUE(manager.loadSkin(MvString(xmlPath().c_str()), MvString(path(base + "_1920.png").c_str()), 1920, 1080));
    EXPECT_EQ(manager.screenWidth, 1920);
    EXPECT_EQ(manager.screenHeight, 1080);
    int compared = 0;
    for (const auto& [slot, v] : at1280) {
        const Values w = read(manager.getNode(slot));
        for (int k = 0; k < 16; ++k) {
            // The remainder of the slot gives back the node id, so the message names the node.
            EXPECT_EQ(w.v[k], v.v[k] * 1.5f) << getNodeIdName(slot % MvSkinManager::kNodeIdsPerBlock) << " value " << k;
            ++compared;
        }
    }
    EXPECT_GT(compared, 4000);
}

// Swaps the node class table so every type, those without a class of their own included, builds a
// Recorder, then compares the attribute texts of the 1280 and 1920 loads.
TEST_F(DefaultSkinTest, EveryScaledAttributeTextOfEveryNodeIsOneAndAHalfTimes) {
    // Every node type recorded, those without a class of their own included.
    const MvNodeClassTable saved = getNodeClassTable();
    MvNodeClassTable table = saved;
    // Type 0 keeps its entry; every other type maps to makeRecorder.
    for (int type = 1; type < MvNodeClassTable::kTypeCount; ++type) table.byType[type] = &makeRecorder;
    setNodeClassTable(table);
    std::map<int, std::map<std::string, std::string>> at1280;
    int scaledCompared = 0, keptCompared = 0;
    {
        MvSkinManager manager(nullptr);
        const std::string base = kSkinFileBase;
        // The manager lives only in this block, so its nodes are gone before the saved table is
        // restored below.
        ASSERT_TRUE(manager.loadSkin(MvString(xmlPath().c_str()), MvString(path(base + "_1280.png").c_str()), 1280, 720));
        for (const Element& e : defaultLayout().elements) {
            const int slot = MvSkinManager::nodeSlot(getNodeIdByName(e.action.c_str()), e.deck);
            auto* r = dynamic_cast<Recorder*>(manager.getNode(slot));
            ASSERT_NE(r, nullptr) << e.action;
            at1280[slot] = r->seen;
        }
        ASSERT_TRUE(manager.loadSkin(MvString(xmlPath().c_str()), MvString(path(base + "_1920.png").c_str()), 1920, 1080));
        for (const auto& [slot, before] : at1280) {
            auto* r = dynamic_cast<Recorder*>(manager.getNode(slot));
            // Both loads must hand each node the same set of attribute names.
            ASSERT_EQ(r->seen.size(), before.size());
            for (const auto& [name, text] : before) {
                const std::string& now = r->seen[name];
                // A scaled attribute is compared as a number, for example a text of 36 at 1280
                // must read 54 at 1920; any other attribute must keep its exact text.
                if (isScaledAttributeName(name.c_str())) {
                    EXPECT_DOUBLE_EQ(std::atof(now.c_str()), 1.5 * std::atof(text.c_str()))
                        << getNodeIdName(slot % MvSkinManager::kNodeIdsPerBlock) << " " << name;
                    ++scaledCompared;
                } else {
                    EXPECT_EQ(now, text) << name;
                    ++keptCompared;
                }
            }
        }
    }
    setNodeClassTable(saved);
    EXPECT_GT(scaledCompared, 5000);
    EXPECT_GT(keptCompared, 1000);
}

// Regenerates into a fresh folder and compares the description and every image byte for byte.
// Comparing with == reports only the file name, not both files' contents.
TEST_F(DefaultSkinTest, TwoRunsWriteTheSameBytes) {
    TempDir again;
    std::string error;
    ASSERT_TRUE(generateSkin(again.path(), &error)) << error;
    EXPECT_EQ(readFileBytes(again.file(skinXmlFileName())), readFileBytes(xmlPath()));
    for (const SkinImageFile& f : skinImageFiles())
        EXPECT_TRUE(readFileBytes(again.file(f.name)) == readFileBytes(path(f.name))) << f.name;
}

// Track list rows too low for their text: compact rows whose title and artist would be
// drawn over each other, and a column header lower than a line of text.
TEST_F(DefaultSkinTest, TrackListRowsTooLowForTheirTextAreNamed) {
    TempDir copy;
    copyFolder(dir_->path(), copy.path());
    std::string xml = readFileBytes(copy.file(skinXmlFileName()));
    // Each replacement hits the first such text, which belongs to the list named beside it.
    replaceOnce(xml, "linesize=\"36\"", "linesize=\"20\"");  // the main list: both faults
    replaceOnce(xml, "linesize=\"32\"", "linesize=\"28\"");  // the side list: compact rows only
    writeFileBytes(copy.file(skinXmlFileName()), xml);
    const SkinCheckResult result = checkSkinFolder(copy.path());
    std::vector<std::string> details;
    for (const SkinFinding& f : result.findings)
        if (f.kind == "track list rows too small") details.push_back(f.detail);
    // Three findings in this order: main list compact rows, main list column header, side list
    // compact rows.
    ASSERT_EQ(details.size(), 3u) << findingsText(result);
    EXPECT_NE(details[0].find("'playlist': compact rows"), std::string::npos) << details[0];
    EXPECT_NE(details[1].find("'playlist': the column header"), std::string::npos) << details[1];
    EXPECT_NE(details[2].find("'sidelist': compact rows"), std::string::npos) << details[2];
    // Besides the three row findings, nothing else may be reported.
    EXPECT_EQ(result.findings.size(), 3u) << findingsText(result);
}

// The default skin decides which placed buttons are switches: exactly those whose state
// the program keeps and pushes back after every change. The buttons the program lights
// through their hover picture (a deck that plays, the cue point, pitch at zero, the
// selected hot cue, a sampler that plays) are push buttons whose hover picture is a lit
// one that the pointer does not show.
TEST_F(DefaultSkinTest, SwitchesAreTheButtonsWhoseStateTheProgramKeeps) {
    // With the sampler names added below there are 70 switch names and 23 lamp names.
    std::set<std::string> switches = {
        // global
        "learn", "show_hints", "recording", "onair", "limiter", "lock_crossfaders", "ss_preview",
        "list_filter_audio", "list_filter_video", "list_filter_karaoke", "random", "autodj", "talkover",
        "mic_kill_high", "mic_kill_mid", "mic_kill_low",
        // per deck
        "deck_timecodein", "deck_timecode_relative", "deck_analogin", "deck_key_lock", "deck_reverse", "deck_brake",
        "deck_fx1_toggle", "deck_fx2_toggle", "deck_kill_high", "deck_kill_mid", "deck_kill_low", "deck_monitor",
        "deck_loop_sixteenth", "deck_loop_eighth", "deck_loop_quarter", "deck_loop_half", "deck_loop_1",
        "deck_loop_2", "deck_loop_4", "deck_loop_8", "deck_loop_16", "deck_loop_32"};
    std::set<std::string> lamps = {"deck_play_pause", "deck_cue", "deck_reset_pitch", "deck_cue_in", "deck_cue_out"};
    for (int i = 1; i <= 10; ++i) lamps.insert("deck_cuepos_" + std::to_string(i));
    // Each of the eight samplers adds four switches and one lamp, its play button.
    for (int s = 1; s <= 8; ++s) {
        const std::string n = "sampler" + std::to_string(s);
        for (const char* part : {"_loop", "_sync", "_rec", "_monitor"}) switches.insert(n + part);
        lamps.insert(n + "_play");
    }

    SkinShotImage atlas;
    // The 1280 image has one pixel a skin unit, so element rectangles index it directly.
    ASSERT_TRUE(readPng(path(std::string(kSkinFileBase) + "_1280.png"), &atlas));
    // Brightness of a button's face in the skin image: the median of its inner pixels,
    // which are mostly face, not caption.
    auto brightness = [&](int x, int y, int w, int h) {
        // Two pixels are dropped on every side to leave out the button's edge.
        const int inset = 2;
        std::vector<double> luma;
        for (int j = y + inset; j < y + h - inset; ++j)
            for (int i = x + inset; i < x + w - inset; ++i) {
                const uint8_t* p = &atlas.rgba[(size_t(j) * size_t(atlas.width) + size_t(i)) * 4];
                // Luma with the ITU-R BT.601 weights.
                luma.push_back(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            }
        // A button four units or less across or high has no inner pixels and gives 0.
        if (luma.empty()) return 0.0;
        // nth_element finds the median without a full sort; with an even count it takes the upper
        // of the two middle values.
        std::nth_element(luma.begin(), luma.begin() + luma.size() / 2, luma.end());
        return luma[luma.size() / 2];
    };
    // The first value given for the name, or an empty string when the element lacks it.
    auto attr = [](const Element& e, const char* name) {
        for (const auto& [n, v] : e.attrs)
            if (n == name) return v;
        return std::string();
    };

    MvSkinManager manager(nullptr);
    ASSERT_TRUE(manager.loadSkin(MvString(xmlPath().c_str()),
                                 MvString(path(std::string(kSkinFileBase) + "_1280.png").c_str()), 1280, 720));
    std::set<std::string> placedSwitches, placedLamps;
    for (const Element& e : defaultLayout().elements) {
        if (e.type != "button") continue;
        const bool isSwitch = switches.count(e.action) > 0, isLamp = lamps.count(e.action) > 0;
        // Every placed button must exist as a button node at its deck.
        auto* button = dynamic_cast<MvNodeButton*>(manager.getNode(getNodeIdByName(e.action.c_str()), e.deck));
        ASSERT_NE(button, nullptr) << e.action;
        EXPECT_EQ(button->getIsSwitch(), isSwitch) << e.action << " deck " << e.deck;
        EXPECT_EQ(e.lamp, isLamp) << e.action;
        // A lamp's hover picture is its lit look, so the pointer must not show it; every other
        // button shows hover as usual.
        EXPECT_EQ(button->mouseOverEnabled.load(), !isLamp) << e.action << ": the pointer shows the hover picture";
        if (isSwitch) placedSwitches.insert(e.action);
        if (!isLamp) continue;
        placedLamps.insert(e.action);
        // Clearly lit against the picture the background holds (the hover look of a push
        // button is only a little brighter).
        const double up = brightness(e.r.x, e.r.y, e.r.w, e.r.h);
        const double over = brightness(std::stoi(attr(e, "overx")), std::stoi(attr(e, "overy")), e.r.w, e.r.h);
        // A lamp's lit picture must be more than 40 luma brighter than its up picture, well above
        // the slight lift of an ordinary hover look.
        EXPECT_GT(over - up, 40.0) << e.action << " deck " << e.deck << ": up " << up << ", hover " << over;
    }
    // Set equality also proves that every listed switch and lamp is placed as a button.
    EXPECT_EQ(placedSwitches, switches);
    EXPECT_EQ(placedLamps, lamps);
}
