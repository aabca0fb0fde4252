// Node commands on the factory's nodes, and the skin change through the skin list and
// the settings store.
#include "ControlTestSupport.h"

#include "gui/MvPreferences.h"
#include "gui/MvSkinList.h"
#include "main_dj/MvNodeCommands.h"
#include "main_dj/tables/MvNodeTables.h"

#include <cstring>

using namespace controltest;

namespace {

std::vector<std::pair<int, int>> g_handlerCalls;  // (value, deck) of press then release
void onPress(int value, int, int deck, MvDrawNode*) { g_handlerCalls.push_back({value, deck}); }
void onRelease(int value, int, int deck, MvDrawNode*) { g_handlerCalls.push_back({value, deck}); }

std::string skinFile(const std::string& name) {
    return "<?xml version=\"1.0\"?>\n<skin targetversion=\"3\" skinname=\"" + name +
           "\" screenwidth=\"1280\" screenheight=\"720\"><aspectratios_supported><aspectratio_supported name=\"v\" "
           "aspectratio=\"1.6\"><image name=\"img.png\" resolutionx=\"1280\" resolutiony=\"720\"/>"
           "</aspectratio_supported></aspectratios_supported><window action=\"main\"/></skin>\n";
}

std::vector<std::string> g_userInterface;
int recordPreference(MvPreferences*, const char* name, int, int, float, const char* text, int, int) {
    if (!std::strcmp(name, "UserInterface")) g_userInterface.push_back(text);
    return 0;
}

}  // namespace

class NodeCommands : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        g_handlerCalls.clear();
        g_userInterface.clear();
    }
};

TEST_F(NodeCommands, ButtonCommands) {
    auto* play = node(nid_deck_play_pause, 1);
    EXPECT_EQ(callNode("deck_play_pause", 1, "buttonSetOver", 1, -1, -1, ""), -1);
    EXPECT_TRUE(play->forcedOver.load());
    EXPECT_FALSE(node(nid_deck_play_pause, 0)->forcedOver.load());
    callNode("deck_play_pause", 1, "buttonSetOver", 0, -1, -1, "");
    EXPECT_FALSE(play->forcedOver.load());

    auto* onair = node(nid_onair, -1);
    onair->setIsSwitch(true);
    onair->onPress = &onPress;
    onair->onRelease = &onRelease;
    EXPECT_EQ(callNode("onair", -1, "buttonSetSwitch", 5, -1, -1, ""), -1);
    EXPECT_TRUE(onair->isSwitchOn());
    EXPECT_EQ(g_handlerCalls, (std::vector<std::pair<int, int>>{{1, -1}, {1, -1}}));
    callNode("onair", -1, "buttonSetSwitch", 0, -1, -1, "");
    EXPECT_FALSE(onair->isSwitchOn());
    EXPECT_EQ(g_handlerCalls.size(), 4u);

    // Unknown names, commands for another node type, unknown commands, a deck that does
    // not fit the node, null texts: nothing, and -1.
    g_handlerCalls.clear();
    EXPECT_EQ(callNode("no_such_node", -1, "buttonSetSwitch", 1, -1, -1, ""), -1);
    EXPECT_EQ(callNode("onair", -1, "gridCellClick", 1, 1, -1, ""), -1);
    EXPECT_EQ(callNode("onair", -1, "buttonPress", 1, -1, -1, ""), -1);
    EXPECT_EQ(callNode("onair", 2, "buttonSetSwitch", 1, -1, -1, ""), -1);
    EXPECT_EQ(callNode("onair", -1, nullptr, 1, -1, -1, nullptr), -1);
    EXPECT_EQ(callNode(nullptr, -1, "buttonSetSwitch", 1, -1, -1, ""), -1);
    EXPECT_EQ(callNode("crossfader", -1, "buttonSetOver", 1, -1, -1, ""), -1);
    EXPECT_TRUE(g_handlerCalls.empty());
    EXPECT_FALSE(onair->isSwitchOn());

    // Without a skin manager nothing happens at all.
    setControlSkinManager(nullptr);
    EXPECT_EQ(callNode("deck_play_pause", 1, "buttonSetOver", 1, -1, -1, ""), -1);
    EXPECT_FALSE(play->forcedOver.load());
}

TEST_F(NodeCommands, SkinChangeAtTheNextTickTakesTheLastRequest) {
    TempDir dir;
    writeFileBytes(dir.file("night.xml"), skinFile("Night"));
    writeFileBytes(dir.file("day.xml"), skinFile("Day"));
    MvSkinList& skins = MvSkinList::getInstance();
    skins.clear();
    struct ListReset {
        ~ListReset() { MvSkinList::getInstance().clear(); }
    } listReset;
    skins.scanSkins(MvString(dir.path().c_str()), nullptr);
    ASSERT_EQ(skins.getCount(), 2);
    MvPreferences preferences(dir.file("preferences.xml").c_str(), &recordPreference);
    PreferencesInstall install(&preferences);
    LogCapture log;

    callNode("skinChange", 3, "night", -1, -1, -1, "");
    callNode("skinChange", -1, "day", -1, -1, -1, "");
    EXPECT_TRUE(isSkinChangePending());
    EXPECT_TRUE(g_userInterface.empty());
    tickPendingSkinChange();
    EXPECT_FALSE(isSkinChangePending());
    EXPECT_EQ(g_userInterface, (std::vector<std::string>{"Day"}));
    EXPECT_TRUE(log.contains("changeSkin to 'day'"));
    EXPECT_TRUE(log.contains("yes, skin 'day' [Day] was found"));
    tickPendingSkinChange();
    EXPECT_EQ(g_userInterface.size(), 1u);

    // Part of the folder path finds a skin when no file name equals the text.
    const std::string folder = dir.path().substr(dir.path().rfind('/') + 1);
    changeSkin(folder.c_str());
    ASSERT_EQ(g_userInterface.size(), 2u);
    EXPECT_FALSE(g_userInterface[1].empty());

    changeSkin("winter");
    EXPECT_TRUE(log.contains("ERROR - skin 'winter' was NOT found"));
    EXPECT_EQ(g_userInterface.size(), 2u);

    // An over-long request is kept cut, never past its buffer.
    const std::string longName(3000, 'x');
    callNode("skinChange", -1, longName.c_str(), -1, -1, -1, "");
    tickPendingSkinChange();
    EXPECT_TRUE(log.contains("changeSkin to '" + std::string(kPendingSkinNameBytes, 'x') + "'"));

    // Without skins the request is only logged.
    skins.clear();
    changeSkin("night");
    EXPECT_EQ(g_userInterface.size(), 2u);
}

TEST_F(NodeCommands, GridCommandsOnACustomGrid) {
    // Custom nodes of the skin are found by their own slot id with deck -2; a grid
    // command on a node that is no grid does nothing.
    MvDrawNode* custom = manager->createNode(1, 4000, -1, manager->getRoot(), true);
    ASSERT_NE(custom, nullptr);
    custom->setName(MvString("_pads"));
    manager->addCustomNode(custom);
    EXPECT_EQ(getNodeSlotByName("_pads", -2), 4000);
    g_handlerCalls.clear();
    auto* button = dynamic_cast<MvNodeButton*>(custom);
    button->onPress = &onPress;
    EXPECT_EQ(callNode("_pads", -2, "gridCellSelect", 1, 2, 1, ""), -1);
    EXPECT_EQ(callNode("_pads", -2, "buttonSetOver", 1, -1, -1, ""), -1);
    EXPECT_TRUE(button->forcedOver.load());
    EXPECT_TRUE(g_handlerCalls.empty());
}
