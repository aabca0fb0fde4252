// Loading skin files written by the tests: scaling of attribute texts, filters by
// system and aspect ratio, deck slots, custom nodes and their script functions, the
// assembled script text, failed loads that change nothing, the high-resolution image,
// and an end-to-end load drawn and read back under a real OpenGL context.
#include "common/MvAttributeList.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBackImage.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// A node that keeps the attribute texts it was loaded with.
struct Recorder : MvDrawNode {
    using MvDrawNode::MvDrawNode;
    // Attribute name to value text from the latest loadAttributes call, cleared on each call, so
    // it holds only the last placement's texts, after the manager has scaled them (for example
    // "151.50" rather than "101").
    std::map<std::string, std::string> seen;
    // Counts loadAttributes calls on this node; an action placed twice in one skin gives 2.
    int loads = 0;
    // Records first and then delegates, so the base class still sets posx, width and the rest from
    // the same list; if a name repeats in the list, the later value wins in the map.
    void loadAttributes(MvAttributeList* a) override {
        seen.clear();
        for (int i = 0; i < a->count; ++i) seen[a->names[i]] = a->values[i];
        ++loads;
        MvDrawNode::loadAttributes(a);
    }
};

// Has the node table's factory signature; SetUp installs it for several node types, so nodes of
// those types are Recorders and rec() can downcast them.
MvDrawNode* makeRecorder(MvSkinManager* m, MvDrawNode* parent, float scale, int id, int deck, int tag) {
    return new Recorder(m, parent, scale, id, deck, tag);
}

// Every (node, type) pair the manager passes to bindScriptCallbacks, in call order; SetUp clears
// it before each test.
std::vector<std::pair<MvDrawNode*, int>> g_bound;
void bindRecorder(MvDrawNode* node, int type) { g_bound.push_back({node, type}); }

// Records what the skin hooks receive: each script text given to createSkinScript, counts of init
// and video-button calls, and each script call rendered as "name(a,b,c)".
struct HookLog {
    std::vector<std::string> created;
    int inits = 0, videoButtons = 0;
    std::vector<std::string> calls;
};
// Global because the hooks are captureless lambdas; SetUp resets it.
HookLog g_hooks;

// Writes a w x h PNG whose columns x < w/2 are (r, g, 0) and whose other columns are pure green.
// With w = 64 and the defaults, columns 0 to 31 are red and 32 to 63 are green. Returns the file's
// path.
std::string writePng(const TempDir& dir, const std::string& name, int w, int h, unsigned char r = 255,
                     unsigned char g = 0) {
    // wxImage can only save wxBITMAP_TYPE_PNG once a PNG handler is registered.
    initImageHandlers();
    wxImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetRGB(x, y, x < w / 2 ? r : 0, x < w / 2 ? g : 255, 0);
    const std::string path = dir.file(name);
    image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
    return path;
}

// Wraps body in a skin root (targetversion 3) and a main window; rootAttributes go inside the skin
// tag so tests can set screenwidth, jscode and the script handlers.
std::string skinText(const std::string& rootAttributes, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin targetversion=\"3\" " + rootAttributes +
           ">\n<window action=\"main\">\n" + body + "\n</window>\n</skin>\n";
}

// dynamic_cast yields nullptr for null and for nodes that makeRecorder did not create.
Recorder* rec(MvDrawNode* n) { return dynamic_cast<Recorder*>(n); }

class SkinLoadTest : public ::testing::Test {
protected:
    // Registration comes first so the saved table is the standard one; the copy is changed and
    // installed, and TearDown puts the saved table back.
    void SetUp() override {
        registerStandardNodeClasses();
        saved = getNodeClassTable();
        MvNodeClassTable t = saved;
        // Nodes of these types are made by makeRecorder from now on.
        for (int type : {1, 4, 5, 24, 25}) t.byType[type] = &makeRecorder;
        t.bindScriptCallbacks = &bindRecorder;
        setNodeClassTable(t);
        g_bound.clear();
        g_hooks = HookLog();
        MvSkinHooks hooks;
        // Keeps each assembled script text and returns true.
        hooks.createSkinScript = [](const char* text) {
            g_hooks.created.push_back(text);
            return true;
        };
        hooks.skinScriptInit = [] { ++g_hooks.inits; };
        hooks.updateEnableVideoButton = [] { ++g_hooks.videoButtons; };
        // Logs, for example, "_play_onmouseup(-1,-1,-1)" for the name and the three integers.
        hooks.callSkinScriptFunction = [](const char* name, int a, int b, int c) {
            g_hooks.calls.push_back(std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
                                    std::to_string(c) + ")");
            return true;
        };
        setSkinHooks(hooks);
        // Made after the table and hooks are installed, so node pre-creation already uses
        // makeRecorder; no window is attached.
        manager = std::make_unique<MvSkinManager>(nullptr);
        // Default skin image, 64 x 32; later tests check getImageWidth() == 64 against it.
        image = writePng(dir, "skin.png", 64, 32);
    }
    // Destroys the manager first, then restores the standard table and empty hooks, so later tests
    // start from the standard setup.
    void TearDown() override {
        manager.reset();
        setNodeClassTable(saved);
        setSkinHooks(MvSkinHooks());
    }
    std::string write(const std::string& name, const std::string& text) {
        writeFileBytes(dir.file(name), text);
        return dir.file(name);
    }
    // An empty img selects the fixture's default image; w and h are the window size passed to
    // loadSkin.
    bool load(const std::string& xml, int w = 1280, int h = 800, const std::string& img = "") {
        return manager->loadSkin(MvString(xml.c_str()), MvString((img.empty() ? image : img).c_str()), w, h);
    }
    // Always writes to the same skin.xml, overwriting the previous skin text.
    bool loadText(const std::string& root, const std::string& body, int w = 1280, int h = 800) {
        return load(write("skin.xml", skinText(root, body)), w, h);
    }
    // Looks a node up by its name's id in the global slot, deck -1.
    MvDrawNode* global(const char* name) { return manager->getNode(getNodeIdByName(name), -1); }

    MvNodeClassTable saved;
    TempDir dir;
    std::string image;
    std::unique_ptr<MvSkinManager> manager;
};
}  // namespace

// With screenwidth 1280, a 1920 x 1200 window gives factor 1.5: posx 101 becomes the text "151.50"
// and node posx 152, posy 10 becomes "15.00", width 40 becomes "60.00", while zorder and deck stay
// unscaled. At 1280 x 800 the factor is 1, the texts are unchanged and the screen size is the
// file's 1280 x 720.
TEST_F(SkinLoadTest, ScaledAttributeTextsAndScreenSize) {
    const std::string body =
        "<image action=\"track_info_image\" posx=\"101\" posy=\"10\" width=\"40\" height=\"20\" zorder=\"3\"/>\n"
        "<image action=\"img_album_art\" deck=\"1\" posx=\"20\" zorder=\"2\" width=\"8\" height=\"8\"/>";
    struct Case {
        int w, h;
        double factor;
        const char *posx, *posy, *width;
        int nodeX;
        int screenW, screenH;
    };
    const Case cases[] = {
        {1920, 1200, 1.5, "151.50", "15.00", "60.00", 152, 1920, 1200},
        {1280, 800, 1.0, "101", "10", "40", 101, 1280, 720},
    };
    for (const Case& c : cases) {
        // Marks each failure with the window width of the failing case.
        SCOPED_TRACE(c.w);
        ASSERT_TRUE(loadText("screenwidth=\"1280\" screenheight=\"720\"", body, c.w, c.h));
        EXPECT_DOUBLE_EQ(manager->scaleFactor, c.factor);
        // The scaled flag is set exactly when the factor differs from 1.
        EXPECT_EQ(manager->scaled, c.factor != 1.0);
        Recorder* n = rec(global("track_info_image"));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->seen["posx"], c.posx);
        EXPECT_EQ(n->seen["posy"], c.posy);
        EXPECT_EQ(n->seen["width"], c.width);
        EXPECT_EQ(n->seen["zorder"], "3");
        EXPECT_EQ(n->posx, float(c.nodeX));
        // The deck node is looked up in its deck-1 slot, not the global one.
        Recorder* deckNode = rec(manager->getNode(getNodeIdByName("img_album_art"), 1));
        ASSERT_NE(deckNode, nullptr);
        EXPECT_EQ(deckNode->seen["deck"], "1");
        EXPECT_EQ(deckNode->seen["zorder"], "2");
        EXPECT_TRUE(deckNode->isShown());
        EXPECT_EQ(manager->screenWidth, c.screenW);
        EXPECT_EQ(manager->screenHeight, c.screenH);
        // The root covers the skin.
        EXPECT_EQ(manager->root->width, float(c.screenW));
        EXPECT_EQ(manager->root->height, float(c.screenH));
    }
    // Root defaults: no screen size in the file gives 800 x 600.
    ASSERT_TRUE(loadText("", "", 800, 480));
    EXPECT_EQ(manager->screenWidth, 800);
    EXPECT_EQ(manager->screenHeight, 600);
    EXPECT_FALSE(manager->scaled);
}

// The window is 1280 x 800, ratio 1.6: per the table, 1.6 and 1.63 are kept while 1.7 and 1.78 are
// filtered, and os values are kept or dropped as listed.
TEST_F(SkinLoadTest, FiltersBySystemAndAspectRatio) {
    struct Case {
        const char* attributes;
        bool kept;
        int reason;
    };
    const Case cases[] = {
        {"os=\"2\"", false, MvSkinLoadReport::kFilteredOs},
        {"os=\"3\"", true, -1},
        {"os=\"1\"", true, -1},
        {"os=\"0\"", true, -1},
        {"", true, -1},
        {"aspectratio=\"1.6\"", true, -1},
        {"aspectratio=\"1.63\"", true, -1},
        {"aspectratio=\"1.7\"", false, MvSkinLoadReport::kFilteredAspect},
        {"aspectratio=\"1.78\"", false, MvSkinLoadReport::kFilteredAspect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The group's child goes with it.
        ASSERT_TRUE(loadText("screenwidth=\"1280\" screenheight=\"800\"",
                             std::string("<group action=\"_box\" ") + c.attributes +
                                 "><backsolid action=\"_inner\"/></group>",
                             1280, 800));
        // The group and its child appear or vanish together.
        EXPECT_EQ(manager->findCustomNode(MvString("_box"), -1) != nullptr, c.kept);
        EXPECT_EQ(manager->findCustomNode(MvString("_inner"), -1) != nullptr, c.kept);
        // A filtered group gives a single report entry; its child is not reported separately.
        const auto& report = manager->getLoadReport();
        if (c.kept) {
            EXPECT_TRUE(report.skipped.empty());
        } else {
            ASSERT_EQ(report.skipped.size(), 1u);
            EXPECT_EQ(int(report.skipped[0].reason), c.reason);
            EXPECT_EQ(report.skipped[0].action, "_box");
            EXPECT_EQ(report.skipped[0].element, "group");
        }
    }
}

// Per the table, deck nodes are placed only for decks 0 to 3, global nodes only for -1.
// Out-of-range decks, including -100000 and INT_MAX, place nothing and add one kSlotNotFound
// entry.
TEST_F(SkinLoadTest, DeckSlotsAreCheckedAtBothEnds) {
    struct Case {
        const char* action;
        int deck;
        // -9 marks that no slot may end up placed.
        int placedDeck;  // -9: nothing placed
    };
    const Case cases[] = {
        {"img_album_art", -2, -9}, {"img_album_art", 4, -9}, {"img_album_art", -1, -9},
        {"img_album_art", 3, 3},   {"img_album_art", 0, 0},  {"track_info_image", 0, -9},
        {"track_info_image", -1, -1}, {"img_album_art", -100000, -9}, {"img_album_art", 2147483647, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + std::to_string(c.deck));
        ASSERT_TRUE(loadText("screenwidth=\"1280\"", std::string("<image action=\"") + c.action + "\" deck=\"" +
                                                         std::to_string(c.deck) + "\" posx=\"5\"/>"));
        const int id = getNodeIdByName(c.action);
        int shown = 0, shownDeck = -9;
        // Scans slots -1 to 3 and counts visible nodes hung directly under the root.
        for (int d = -1; d < 4; ++d) {
            MvDrawNode* n = manager->getNode(id, d);
            if (n && n->isVisible() && n->parent == manager->root) {
                ++shown;
                shownDeck = d;
            }
        }
        EXPECT_EQ(shown, c.placedDeck == -9 ? 0 : 1);
        EXPECT_EQ(shownDeck, c.placedDeck);
        EXPECT_EQ(manager->getLoadReport().count(MvSkinLoadReport::kSlotNotFound), c.placedDeck == -9 ? 1 : 0);
    }
}

TEST_F(SkinLoadTest, SkippedElementsAreReported) {
    // longName is 128 bytes; longAction is 64 bytes, "_" plus 63 "a", and its 63-byte prefix is
    // loaded as a separate, valid action.
    const std::string longName(128, 'x');
    const std::string longAction = "_" + std::string(63, 'a');
    ASSERT_TRUE(loadText("screenwidth=\"1280\"",
                         "<slider action=\"no_such_action\"/>"
                         "<image/>"
                         "<frobnicator action=\"_custom\"/>"
                         "<" + longName + " action=\"_x\"/>"
                         "<backsolid action=\"" + longAction + "\"/>"
                         "<backsolid action=\"" + longAction.substr(0, 63) + "\"/>"
                         "<group action=\"tb_config\"><group action=\"tb_tab_in_tab\">"
                         "<group action=\"tb_config\"/></group></group>"));
    // Expected per kind: two unknown actions, one unknown element, two overlong names and one node
    // placed inside itself.
    const auto& r = manager->getLoadReport();
    EXPECT_EQ(r.count(MvSkinLoadReport::kUnknownAction), 2);
    EXPECT_EQ(r.count(MvSkinLoadReport::kUnknownElement), 1);
    EXPECT_EQ(r.count(MvSkinLoadReport::kNameTooLong), 2);
    EXPECT_EQ(r.count(MvSkinLoadReport::kPlacedInsideItself), 1);
    // The 63-byte action is whole.
    MvDrawNode* kept = manager->findCustomNode(MvString(longAction.substr(0, 63).c_str()), -1);
    ASSERT_NE(kept, nullptr);
    // The nested groups form a tree, not a loop.
    MvDrawNode* config = global("tb_config");
    MvDrawNode* tab = global("tb_tab_in_tab");
    EXPECT_EQ(config->parent, manager->root);
    EXPECT_EQ(tab->parent, config);
    EXPECT_TRUE(tab->isShown());
}

// Custom ids count from 0 in document order, with a group before its child; a reload starts again
// from 0.
TEST_F(SkinLoadTest, CustomNodesGetIdsFromZeroOnEveryLoad) {
    const std::string xml = write("c.xml", skinText("screenwidth=\"1280\"",
                                                    "<backsolid action=\"_one\" posx=\"1\"/>"
                                                    "<group action=\"_two\"><image action=\"_three\"/></group>"));
    ASSERT_TRUE(load(xml));
    MvDrawNode* one = manager->findCustomNode(MvString("_one"), -1);
    MvDrawNode* two = manager->findCustomNode(MvString("_two"), -1);
    MvDrawNode* three = manager->findCustomNode(MvString("_three"), -1);
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->nodeId, 0);
    EXPECT_EQ(two->nodeId, 1);
    EXPECT_EQ(three->nodeId, 2);
    EXPECT_EQ(three->parent, two);
    EXPECT_TRUE(one->custom);
    EXPECT_EQ(one->deck, -1);
    // The reload retires the first load's custom nodes, and getCustomNodes then lists only the
    // three new ones.
    ASSERT_TRUE(load(xml));
    MvDrawNode* again = manager->findCustomNode(MvString("_one"), -1);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, one);  // the old one is retired, still alive until the next draw pass
    EXPECT_EQ(again->nodeId, 0);
    EXPECT_EQ(manager->findCustomNode(MvString("_two"), -1)->nodeId, 1);
    EXPECT_EQ(manager->getCustomNodes().size(), 3u);
    // Frees the retired nodes before the fixture tears down.
    manager->deleteRetiredNodes();
}

// The expected layout: the jscode text first, then the root handlers notificationReceived,
// skinInit and timerTick (an empty ondeinit adds nothing), then node handlers in document order,
// each as "\nfunction ACTION_EVENT(params)\n{\n  CODE\n}\n". _quiet has no handler and adds
// nothing.
TEST_F(SkinLoadTest, ScriptTextByteForByte) {
    ASSERT_TRUE(loadText("screenwidth=\"1280\" jscode=\"var a = 1;\" oninit=\"a = 2;\" ondeinit=\"\" "
                         "ontimertick=\"tick();\" onnotificationreceived=\"n();\"",
                         "<button action=\"_play\" onmousedown=\"down();\"/>"
                         "<backsolid action=\"_plain\" onmouseup=\"up();\" oncellclick=\"cell();\"/>"
                         "<grid action=\"_grid\" oncellclick=\"g();\"/>"
                         "<button action=\"_quiet\"/>"));
    const std::string expected =
        "var a = 1;"
        "\nfunction notificationReceived(uniqueId,name,deck,param1,param2,param3)\n{\n  n();\n}\n"
        "\nfunction skinInit(uniqueId)\n{\n  a = 2;\n}\n"
        "\nfunction timerTick(uniqueId)\n{\n  tick();\n}\n"
        "\nfunction _play_onmousedown(xx,yy,button,value)\n{\n  down();\n}\n"
        "\nfunction _plain_onmouseup(xx,yy,button,value)\n{\n  up();\n}\n"
        "\nfunction _plain_oncellclick(xx,yy,button,value)\n{\n  cell();\n}\n"
        "\nfunction _grid_oncellclick(xx,yy,button,value)\n{\n  g();\n}\n";
    EXPECT_EQ(manager->getSkinScriptText(), expected);
    // Each load hands the text to createSkinScript once, then calls skinScriptInit and
    // updateEnableVideoButton once each.
    ASSERT_EQ(g_hooks.created.size(), 1u);
    EXPECT_EQ(g_hooks.created[0], expected);
    EXPECT_EQ(g_hooks.inits, 1);
    EXPECT_EQ(g_hooks.videoButtons, 1);

    // Callbacks for the button and the grid only, tag = custom id.
    MvDrawNode* play = manager->findCustomNode(MvString("_play"), -1);
    MvDrawNode* grid = manager->findCustomNode(MvString("_grid"), -1);
    // Only the button and the grid are bound, with the types passed to the hook (1 and 24); the
    // backsolid with handlers is not.
    ASSERT_EQ(g_bound.size(), 2u);
    EXPECT_EQ(g_bound[0], std::make_pair(play, 1));
    EXPECT_EQ(g_bound[1], std::make_pair(grid, 24));
    EXPECT_EQ(play->tag, play->nodeId);
    EXPECT_EQ(manager->findCustomNode(MvString("_quiet"), -1)->tag, -1);
    // A release calls the action's "_onmouseup", defined or not.
    EXPECT_TRUE(callNodeScriptFunction(play, "_onmouseup", -1, -1, -1));
    EXPECT_EQ(g_hooks.calls, std::vector<std::string>{"_play_onmouseup(-1,-1,-1)"});

    // jscode and oninit alone: the text directly followed by skinInit.
    ASSERT_TRUE(loadText("jscode=\"x();\" oninit=\"y();\"", ""));
    EXPECT_EQ(manager->getSkinScriptText(), "x();\nfunction skinInit(uniqueId)\n{\n  y();\n}\n");
    // No script at all: the engine still gets the empty text.
    ASSERT_TRUE(loadText("", ""));
    EXPECT_EQ(g_hooks.created.back(), "");
    // One init for each of the three loads since SetUp.
    EXPECT_EQ(g_hooks.inits, 3);

    // Without hooks nothing is called and the text is kept.
    setSkinHooks(MvSkinHooks());
    ASSERT_TRUE(loadText("jscode=\"z();\"", ""));
    EXPECT_EQ(manager->getSkinScriptText(), "z();");
    EXPECT_FALSE(callNodeScriptFunction(play, "_onmouseup", -1, -1, -1));
}

TEST_F(SkinLoadTest, OverlongScriptKeepsWholeFunctionsOnly) {
    // 70 functions of about 1 KiB each: about 70 KiB, more than the text holds.
    std::string body;
    // Each function is 1050 bytes for a one-digit index: 10 for "\nfunction ", 15 for
    // "_n0_onmousedown", 25 for the parameter list and brace, 1000 of code.
    const std::string code(1000, 'q');
    for (int i = 0; i < 70; ++i)
        body += "<backsolid action=\"_n" + std::to_string(i) + "\" onmousedown=\"" + code + "\"/>";
    LogCapture log;
    ASSERT_TRUE(loadText("jscode=\"var head = 0;\"", body));
    const std::string& s = manager->getSkinScriptText();
    EXPECT_LE(s.size(), MvSkinManager::kMaxScriptBytes);
    EXPECT_GT(s.size(), MvSkinManager::kMaxScriptBytes - 1100);
    // rfind at position 0 checks that the text starts with the jscode.
    EXPECT_EQ(s.rfind("var head = 0;", 0), 0u);
    // Every function that is in is whole.
    size_t functions = 0, pos = 0;
    while ((pos = s.find("\nfunction _n", pos)) != std::string::npos) {
        const std::string name = "_n" + std::to_string(functions) + "_onmousedown";
        // pos + 10 skips "\nfunction ", and the name must match the running counter, so the kept
        // functions form an in-order prefix with no gaps.
        EXPECT_EQ(s.compare(pos + 10, name.size(), name), 0);
        const size_t end = s.find("\n}\n", pos);
        ASSERT_NE(end, std::string::npos);
        // The distance from the leading newline to "\n}\n" equals the whole header plus code, so
        // no function was cut inside.
        EXPECT_EQ(end - pos, 10 + name.size() + std::strlen("(xx,yy,button,value)\n{\n  ") + code.size());
        ++functions;
        // Resuming at "\n}\n" cannot match "\nfunction", so each function is counted once.
        pos = end;
    }
    EXPECT_GT(functions, 60u);
    EXPECT_LT(functions, 70u);
    const int left = manager->getLoadReport().count(MvSkinLoadReport::kScriptTooLong);
    // Every function left out adds one kScriptTooLong entry, so kept plus left out is 70.
    EXPECT_EQ(size_t(left) + functions, 70u);
    EXPECT_TRUE(log.contains("left out"));
    // The nodes themselves are all there.
    EXPECT_EQ(manager->getCustomNodes().size(), 70u);
}

// Root children are ordered by zorder, with equal values in document order: _b (0), then _a, _c,
// _g (all 1). track_info_image, placed twice, ends up inside _g and is not a root child.
TEST_F(SkinLoadTest, PlacementOrderAndZOrder) {
    ASSERT_TRUE(loadText("screenwidth=\"1280\"",
                         "<image action=\"track_info_image\" posx=\"1\" zorder=\"5\"/>"
                         "<backsolid action=\"_a\" zorder=\"1\"/>"
                         "<backsolid action=\"_b\" zorder=\"0\"/>"
                         "<backsolid action=\"_c\" zorder=\"1\"/>"
                         "<group action=\"_g\" zorder=\"1\"><image action=\"track_info_image\" posx=\"77\"/></group>"));
    MvDrawNode* info = global("track_info_image");
    MvDrawNode* g = manager->findCustomNode(MvString("_g"), -1);
    // Placed twice: the last placement holds.
    EXPECT_EQ(info->posx, 77.0f);
    EXPECT_EQ(info->parent, g);
    EXPECT_EQ(rec(info)->loads, 2);
    std::vector<std::string> order;
    for (MvDrawNode* c : manager->root->getChildren()) order.push_back(c->getName().toStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"_b", "_a", "_c", "_g"}));
    ASSERT_EQ(g->getChildren().size(), 1u);
}

// Each case must fail and leave the good load's image width, node position, custom node, script
// text and screen width as they were.
TEST_F(SkinLoadTest, FailedLoadsChangeNothing) {
    const std::string good = write("good.xml", skinText("screenwidth=\"1280\" jscode=\"one();\"",
                                                        "<image action=\"track_info_image\" posx=\"9\"/>"
                                                        "<backsolid action=\"_keep\"/>"));
    ASSERT_TRUE(load(good));
    MvDrawNode* keep = manager->findCustomNode(MvString("_keep"), -1);
    ASSERT_EQ(manager->getImageWidth(), 64);
    const std::string otherImage = writePng(dir, "other.png", 16, 8);

    struct Case {
        std::string xml;
        std::string image;
        std::vector<std::string> lines;
        // Only the last case overrides the window size, with a height of 0.
        int w = 1280, h = 800;
    };
    const std::vector<Case> cases = {
        {write("root.xml", "<?xml version=\"1.0\"?><skins targetversion=\"3\"><window action=\"main\">"
                           "<image action=\"track_info_image\" posx=\"50\"/></window></skins>"),
         otherImage, {"XML root node is NOT 'skin'"}},
        {write("broken.xml", "<skin><window action=\"main\">"), otherImage, {"XML not parsed successfully"}},
        {write("empty.xml", ""), otherImage, {"XML not parsed successfully"}},
        {dir.file("absent.xml"), otherImage, {"XML not parsed successfully"}},
        {write("noimage.xml", skinText("", "<image action=\"track_info_image\" posx=\"50\"/>")),
         dir.file("missing.png"),
         {"error: loadMainTexture: file does not exist '" + dir.file("missing.png") + "'",
          "error: can not load png file"}},
        {write("badimage.xml", skinText("", "")), write("bad.png", "not a picture"),
         {"error: can not load png file"}},
        {write("zero.xml", skinText("", "")), otherImage, {"refused"}, 1280, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        LogCapture log;
        EXPECT_FALSE(load(c.xml, c.w, c.h, c.image));
        for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(manager->getImageWidth(), 64);
        EXPECT_EQ(global("track_info_image")->posx, 9.0f);
        EXPECT_EQ(manager->findCustomNode(MvString("_keep"), -1), keep);
        EXPECT_EQ(manager->getSkinScriptText(), "one();");
        EXPECT_EQ(manager->screenWidth, 1280);
    }
    // Only the good load reached createSkinScript.
    EXPECT_EQ(g_hooks.created.size(), 1u);
}

// A load from a second thread returns false and logs; the same load from the test's own thread
// then succeeds.
TEST_F(SkinLoadTest, RefusedOffTheGuiThread) {
    const std::string xml = write("t.xml", skinText("", ""));
    bool result = true;
    LogCapture log;
    std::thread([&] { result = load(xml); }).join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(log.contains("not on the GUI thread"));
    EXPECT_TRUE(load(xml));
}

TEST_F(SkinLoadTest, HighResolutionImage) {
    const std::string xml = write("hr.xml", skinText("screenwidth=\"1280\" hintfontsize=\"12\"", ""));
    // The file sits next to skin.png, with "-x2" before the extension, at twice its size.
    writePng(dir, "skin-x2.png", 128, 64);
    LogCapture log;
    ASSERT_TRUE(load(xml));  // not allowed: the plain image
    EXPECT_EQ(manager->getImageWidth(), 64);
    EXPECT_EQ(manager->nodeScale, 1.0f);
    EXPECT_FALSE(log.contains("using RETINA version of the skin"));
    // Once allowed, the 128-pixel image is used, nodeScale becomes 2 and global nodes take scale
    // 2.
    manager->highResolutionAllowed = true;
    ASSERT_TRUE(load(xml));
    EXPECT_TRUE(log.contains("using RETINA version of the skin"));
    EXPECT_EQ(manager->getImageWidth(), 128);
    EXPECT_EQ(manager->nodeScale, 2.0f);
    EXPECT_TRUE(manager->usesHighResolutionImage());
    EXPECT_EQ(global("track_info_image")->scale, 2.0f);
    // Without the -x2 file the plain image again, at scale 1.
    const std::string plain = writePng(dir, "plain.png", 32, 32);
    // plain.png has no plain-x2.png beside it, so the 32-pixel plain image loads at scale 1.
    ASSERT_TRUE(load(xml, 1280, 800, plain));
    EXPECT_EQ(manager->getImageWidth(), 32);
    EXPECT_EQ(manager->nodeScale, 1.0f);
}

// Nodes the second skin does not place are hidden and emptied; track_info_image moves back under
// the root and stays hidden through hidden="yes"; the custom _x is gone.
TEST_F(SkinLoadTest, ReloadHidesWhatTheNewSkinDoesNotPlace) {
    ASSERT_TRUE(loadText("screenwidth=\"1280\"", "<group action=\"tb_config\"><image action=\"track_info_image\"/>"
                                                 "<backsolid action=\"_x\"/></group>"));
    MvDrawNode* config = global("tb_config");
    EXPECT_TRUE(global("track_info_image")->isShown());
    manager->setFocusedNode(nullptr);
    ASSERT_TRUE(loadText("screenwidth=\"1280\"", "<image action=\"track_info_image\" hidden=\"yes\"/>"));
    EXPECT_FALSE(config->isVisible());
    EXPECT_TRUE(config->getChildren().empty());
    EXPECT_EQ(global("track_info_image")->parent, manager->root);
    EXPECT_FALSE(global("track_info_image")->isVisible());
    EXPECT_EQ(manager->findCustomNode(MvString("_x"), -1), nullptr);
    EXPECT_TRUE(manager->skinReloaded);
}

// ---- end to end under a real OpenGL context ----------------------------------------------

namespace {
// Size of the GL context and of every drawn frame.
constexpr int kW = 64, kH = 64;

// Opened once per process and shared; a failed open is cached as nullptr, so later tests fail at
// once without retrying.
GLTestContext* glContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open(kW, kH)) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

using Px = std::vector<uint8_t>;
// Rows of kW pixels, 4 bytes each, RGB returned and alpha ignored: (5, 5) reads from index
// (5*64+5)*4 = 1300.
std::array<int, 3> at(const Px& px, int x, int y) {
    const size_t i = (size_t(y) * kW + size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}
}  // namespace

TEST(SkinLoadDraw, LoadsDrawsAndReplaces) {
    GLTestContext* gl = glContext();
    if (!gl) FAIL() << "no OpenGL 3.3 core context";
    // If an earlier test released the shared GL objects, the context is restarted before drawing.
    if (sharedGLObjectsReleased()) gl->restart();
    setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
    registerStandardNodeClasses();
    TempDir dir;
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    const std::string redGreen = writePng(dir, "a.png", kW, kH, 255, 0);    // left red, right green
    const std::string blueGreen = writePng(dir, "b.png", kW, kH, 0, 0);     // left black, right green
    // Draws the whole skin into a fresh kW*kH*4 buffer and expects success.
    auto pass = [&] {
        Px px(size_t(kW * kH * 4));
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data()));
        return px;
    };
    // The root shows the image; a background node copies a green piece onto the red
    // half; a custom solid box and a hint.
    const std::string first = dir.file("first.xml");
    // The image node covers 0..16 and takes its region from x = 40, inside the green half, so (5,
    // 5) is green while (20, 5) shows the root's red half; the box covers 20..30 by 40..50.
    writeFileBytes(first, skinText("screenwidth=\"64\" screenheight=\"64\" hintfontsize=\"14\"",
                                   "<image action=\"track_info_image\" posx=\"0\" posy=\"0\" width=\"16\" "
                                   "height=\"16\" upx=\"40\" upy=\"0\"/>"
                                   "<backsolid action=\"_box\" posx=\"20\" posy=\"40\" width=\"10\" height=\"10\" "
                                   "color=\"#0000FF\" hint=\"A blue box\"/>"));
    ASSERT_TRUE(manager->loadSkin(MvString(first.c_str()), MvString(redGreen.c_str()), 64, 64));
    Px px = pass();
    EXPECT_EQ(at(px, 5, 5), (std::array<int, 3>{0, 255, 0}));     // background node: green piece
    EXPECT_EQ(at(px, 20, 5), (std::array<int, 3>{255, 0, 0}));    // the root's image: red
    EXPECT_EQ(at(px, 50, 20), (std::array<int, 3>{0, 255, 0}));   // the root's image: green
    EXPECT_EQ(at(px, 25, 45), (std::array<int, 3>{0, 0, 255}));   // the custom box
    MvDrawNode* box = manager->findCustomNode(MvString("_box"), -1);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getHint().toStdString(), "A blue box");
    // The hint shows over the box when the pointer enters it.
    manager->onMouse(5, 25, 45, 0, false, 0, 0);
    EXPECT_TRUE(manager->getHintNode()->isVisible());

    // A second skin replaces the first: no background node, no box, other image.
    const std::string second = dir.file("second.xml");
    writeFileBytes(second, skinText("screenwidth=\"64\" screenheight=\"64\"",
                                    "<backsolid action=\"_other\" posx=\"0\" posy=\"0\" width=\"8\" height=\"8\" "
                                    "color=\"#FFFFFF\"/>"));
    ASSERT_TRUE(manager->loadSkin(MvString(second.c_str()), MvString(blueGreen.c_str()), 64, 64));
    // Loading the second skin hides the hint.
    EXPECT_FALSE(manager->getHintNode()->isVisible());
    px = pass();
    // (4, 4) lies in the white 8 x 8 box; (12, 5) and (25, 45) now show b.png's black left half;
    // (50, 20) its green right half.
    EXPECT_EQ(at(px, 4, 4), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(px, 12, 5), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(px, 25, 45), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(at(px, 50, 20), (std::array<int, 3>{0, 255, 0}));

    // A third that fails (root "skins") with the first image: the second stays on screen.
    const std::string third = dir.file("third.xml");
    writeFileBytes(third, "<?xml version=\"1.0\"?><skins><window action=\"main\"/></skins>");
    EXPECT_FALSE(manager->loadSkin(MvString(third.c_str()), MvString(redGreen.c_str()), 64, 64));
    Px again = pass();
    // The frame after the failed load must match the second skin's frame byte for byte.
    EXPECT_EQ(again, px);

    // Children are detached and graphics released before the manager is destroyed; deferred GL
    // objects are deleted last.
    manager->root->removeAllChildren(true);
    manager->releaseAllGraphics();
    manager.reset();
    deleteDeferredGLObjects();
}
