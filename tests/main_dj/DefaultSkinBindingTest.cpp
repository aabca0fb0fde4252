// Every button and slider the default skin shows reaches a handler after the real
// start-up, or is listed below with the change that will bind it. The list only
// shrinks: a control bound by its change leaves it (the test says so when a listed one
// is bound), and a control the skin gains must be bound or listed.
#include "gui/MvMainFrame.h"
#include "support/TestPaths.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeSliderKnob.h"
#include "main_dj/AppHarness.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

namespace {

// Controls the default skin shows that no handler serves yet, with the issue that
// binds them.
const std::map<std::string, int> kNotYetBound = {
#include "DefaultSkinUnbound.inc"
};

bool buttonIsBound(MvNodeButton* b) {
    return b->onPress || b->onRelease || b->onRightPress || b->onRightRelease || b->onMove;
}

bool sliderIsBound(MvNodeSliderKnob* s) {
    return s->onPress || s->onRelease || s->onRightPress || s->onRightRelease || s->onMove || s->onDoubleClick ||
           s->onButtonRightRelease || s->onButtonDoubleClick;
}

// The scriptable actions whose node no handler serves: a script's call does nothing.
// README.md names them.
const std::set<std::string> kActionsWithoutHandler = {
    "deckMute",   "deckBoost",   "deckInMaster", "syncLock",      "autoDjMore",     "autoDjLess",
    "deckLoopSong", "deckSlowBpm", "listInsert", "listInsertAll", "listEdit",       "deckFxPhaser",
    "deckFxPhaserDW", "deckFxPhaserP1", "deckFxPhaserP2",
};

}  // namespace

// Every action of the script table reaches a handler through its node after the real
// start-up, except the listed ones, which reach none.
TEST(e2e_default_skin, ScriptActionsReachAHandlerExceptTheListedOnes) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    MvSkinManager* manager = app.frame()->getSkinManager();
    std::set<std::string> unbound;
    for (int i = 0; i < getActionCount(); ++i) {
        const TActionEntry& e = getActionTable()[i];
        if (e.handler) continue;
        MvDrawNode* node = manager->getNode(e.nodeId, e.isGlobal ? -1 : 0);
        ASSERT_NE(node, nullptr) << e.name;
        bool bound = false;
        if (auto* button = dynamic_cast<MvNodeButton*>(node))
            bound = buttonIsBound(button);
        else if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(node))
            bound = sliderIsBound(slider);
        else
            ADD_FAILURE() << e.name << " acts on a node that is neither a button nor a slider";
        if (!bound) unbound.insert(e.name);
    }
    EXPECT_EQ(unbound, kActionsWithoutHandler);
    app.shutDown();
}

TEST(e2e_default_skin, EveryButtonAndSliderReachesAHandlerOrIsListed) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    const std::string skin = readFileBytes(std::string(QOVA_BINARY_DIR) + "/skins/rux35_nighttime_4decks.xml");
    ASSERT_FALSE(skin.empty());
    MvSkinManager* manager = app.frame()->getSkinManager();
    const std::regex control("<(button|slider) action=\"([^\"]+)\"(?: deck=\"([0-3])\")?");
    std::set<std::string> unbound, seen;
    int controls = 0;
    for (auto it = std::sregex_iterator(skin.begin(), skin.end(), control); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        const int deck = (*it)[3].matched ? std::stoi((*it)[3]) : -1;
        const int id = getNodeIdByName(name.c_str());
        ASSERT_GT(id, 0) << name << " is no node of the vocabulary";
        MvDrawNode* node = manager->getNode(id, deck);
        ASSERT_NE(node, nullptr) << name << " deck " << deck;
        ++controls;
        bool bound = false;
        if (auto* button = dynamic_cast<MvNodeButton*>(node))
            bound = buttonIsBound(button);
        else if (auto* slider = dynamic_cast<MvNodeSliderKnob*>(node))
            bound = sliderIsBound(slider);
        else
            ADD_FAILURE() << name << " is neither a button nor a slider node";
        seen.insert(name);
        if (!bound) unbound.insert(name);
    }
    EXPECT_GT(controls, 400);
    for (const std::string& name : unbound)
        EXPECT_TRUE(kNotYetBound.count(name)) << "\"" << name << "\" reaches no handler and is not listed";
    for (const auto& [name, issue] : kNotYetBound) {
        EXPECT_TRUE(seen.count(name)) << "\"" << name << "\" (issue " << issue << ") is not in the skin: unlist it";
        EXPECT_TRUE(!seen.count(name) || unbound.count(name))
            << "\"" << name << "\" is bound now: take it out of the list (issue " << issue << ")";
    }
    app.shutDown();
}
