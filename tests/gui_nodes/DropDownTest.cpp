// Drop-down lists: selection by index and from the menu, clearing, the caption, the
// menu opening on the release at the node's corner (a recording menu), and items
// filled on one thread while another pops the menu up.
#include "common/MvAttributeList.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "gui/MvImageDecode.h"
#include "support/FakeSkinWindow.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <wx/image.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {
// A texture whose drawing calls do nothing and report success (1), while getContent reports
// failure; SetUp hands one to the skin manager so the nodes have a skin image texture of 256 by
// 256 to refer to.
class NullTexture : public MvTexture {
public:
    NullTexture() : MvTexture(0, 1.0f) { width = height = 256; }
    int initDrawToTexture(int, int, int) override { return 1; }
    int initWithOrRefreshData(const uint8_t*, int, int, int, bool) override { return 1; }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float, float, float, float, float, float, int, float, float, float, float, bool) override {}
    void drawRegionStretched(float, float, float, float, float, float, float, float, int, int, bool) override {}
    void drawRegionMasked(float, float, float, float, float, float, MvTexture*, float, float, MvTexture*, float, float,
                          float, float, float) override {}
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}
};

// A menu that records where it popped up and lets the test choose an item, as the
// toolkit's menu would on the user's click.
class RecordingMenu : public MvDropDownMenu {
public:
    // The choice callback and its user pointer are the ones the node passed to the maker; choose()
    // calls them back exactly as a click in a real menu would.
    RecordingMenu(MvDropDownChoice choice, void* user) : choice_(choice), user_(user) {}
    // Every access to items_ takes the mutex, because the threaded test adds and clears items on
    // one thread while popup reads them on another.
    void addItem(const MvString& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(text);
    }
    void clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
    }
    // An index below zero or past the end gives an empty MvString rather than failing.
    MvString getItemText(int index) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return index >= 0 && index < int(items_.size()) ? items_[size_t(index)] : MvString();
    }
    // Copies the items under the lock and records only that copy's size, so shownCounts reflects
    // one consistent snapshot even while another thread is refilling the list.
    void popup(float x, float y) override {
        std::vector<MvString> shown;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shown = items_;  // the toolkit menu is built from a copy
        }
        popups.push_back({x, y});
        shownCounts.push_back(int(shown.size()));
    }
    void choose(int index) { choice_(user_, index); }
    std::vector<std::array<float, 2>> popups;
    std::vector<int> shownCounts;

private:
    MvDropDownChoice choice_;
    void* user_;
    std::mutex mutex_;
    std::vector<MvString> items_;
};

// Ignores the manager, node and the two ints, and makes a fresh RecordingMenu for each drop-down
// built while this maker is installed.
MvDropDownMenu* makeRecordingMenu(MvSkinManager*, MvDrawNode*, int, int, MvDropDownChoice choice, void* user) {
    return new RecordingMenu(choice, user);
}

struct DropDowns : ::testing::Test {
    // The maker is installed before any node is built, so each MvNodeDropDown made in a test gets
    // a RecordingMenu; calls is static and shared, so it is emptied here.
    void SetUp() override {
        registerStandardNodeClasses();
        setDropDownMenuMaker(&makeRecordingMenu);
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->setSkinImageTexture(new NullTexture);
        calls.clear();
    }
    // The manager is reset before the maker is cleared, and the maker is cleared so later tests
    // start from the toolkit menu.
    void TearDown() override {
        manager.reset();
        setDropDownMenuMaker(nullptr);
    }
    // Builds node 9000, applies the given attributes and makes it visible; its press and release
    // callbacks append to calls, as 'p' and 'r' with their first argument.
    std::unique_ptr<MvNodeDropDown> make(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        auto node = std::make_unique<MvNodeDropDown>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
        MvAttributeList a;
        for (auto& [n, v] : pairs) a.add(n, v);
        node->loadAttributes(&a);
        node->setVisible(true, false);
        node->onPress = &pressed;
        node->onRelease = &released;
        return node;
    }
    // The static_cast holds only because SetUp installed makeRecordingMenu.
    static RecordingMenu* menuOf(MvNodeDropDown& node) { return static_cast<RecordingMenu*>(node.getMenu()); }
    std::unique_ptr<MvSkinManager> manager;
    // Static because the node's callbacks are plain function pointers with no user data, so they
    // can only record into shared state.
    static inline std::vector<std::pair<char, int>> calls;
    static void pressed(int v, int, int, MvDrawNode*) { calls.push_back({'p', v}); }
    static void released(int v, int, int, MvDrawNode*) { calls.push_back({'r', v}); }
};
}  // namespace

TEST_F(DropDowns, SelectionInsideTheItemsOnly) {
    auto list = make({{"posx", "40"}, {"posy", "30"}, {"width", "80"}, {"height", "16"}});
    for (const char* t : {"6 %", "10 %", "16 %"}) list->addItem(MvString(t));
    EXPECT_EQ(list->getItemCount(), 3);
    // Indices -1 and 3 fall outside the three items, so both are ignored: no callbacks fire and
    // the selection stays at -1.
    list->selectItem(-1, true);
    list->selectItem(3, true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list->getSelectedIndex(), -1);

    // With false the caption changes but neither callback fires.
    list->selectItem(1, false);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(list->getCaption().toStdString(), "10 %");
    // With true, press reports the old index (1) and release the new one (2).
    list->selectItem(2, true);
    EXPECT_EQ(calls, (std::vector<std::pair<char, int>>{{'p', 1}, {'r', 2}}));
    EXPECT_EQ(list->getCaption().toStdString(), "16 %");

    // Choosing the selected item again from the menu still reports it.
    calls.clear();
    // Choosing the current item from the menu still fires both callbacks, this time with 2 in
    // each.
    menuOf(*list)->choose(2);
    EXPECT_EQ(calls, (std::vector<std::pair<char, int>>{{'p', 2}, {'r', 2}}));

    // Clearing the items keeps the selected index at 2, but selecting index 0 of an empty list
    // does nothing.
    list->clearItems();
    EXPECT_EQ(list->getItemCount(), 0);
    EXPECT_EQ(list->getSelectedIndex(), 2);
    calls.clear();
    list->selectItem(0, true);
    EXPECT_TRUE(calls.empty());
}

TEST_F(DropDowns, MenuOpensOnTheReleaseAtTheCorner) {
    auto list = make({{"posx", "40"}, {"posy", "30"}, {"width", "80"}, {"height", "16"}});
    list->addItem(MvString("one"));
    // A left-button press is handled but opens nothing; the menu waits for the release.
    EXPECT_TRUE(list->onEvent(mt_MOUSE_DOWN, 0, 5, 5, 0, -1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(menuOf(*list)->popups.empty());
    EXPECT_TRUE(list->onEvent(mt_MOUSE_UP, 0, 5, 5, 1, -1, 0, 0, 0, 0, 0, 0));  // right button: nothing
    EXPECT_TRUE(menuOf(*list)->popups.empty());
    // The left release at (5, 5) opens the menu at the node's corner (posx 40, posy 30), not at
    // the pointer.
    EXPECT_TRUE(list->onEvent(mt_MOUSE_UP, 0, 5, 5, 0, -1, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(menuOf(*list)->popups.size(), 1u);
    EXPECT_EQ(menuOf(*list)->popups[0], (std::array<float, 2>{40, 30}));
    // A key event is not handled by the drop-down, so onEvent returns false.
    EXPECT_FALSE(list->onEvent(mt_KEY, 0, 5, 5, 0, 65, 0, 0, 0, 0, 0, 0));
}

TEST_F(DropDowns, CaptionIsDrawnUnlessHidden) {
    auto list = make({{"width", "80"}, {"height", "16"}, {"transparent", "true"}, {"fontcolor", "#FFFFFF"},
                      {"fontoffsetx", "-1"}, {"fontname", "DejaVu Sans"}});
    list->addItem(MvString("WWWW"));
    list->selectItem(0, false);
    list->draw(0.0);
    MvBitmapCanvas* c = list->getCanvas();
    ASSERT_NE(c, nullptr);
    // Counts pixels with alpha above 100 in the left 40 by 16 of the canvas; more than 20 shows
    // the "WWWW" caption left ink.
    int ink = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x) {
            uint8_t p[4];
            c->readPixels(x, y, 1, 1, p);
            ink += p[3] > 100;
        }
    EXPECT_GT(ink, 20);

    auto hidden = make({{"width", "80"}, {"height", "16"}, {"dontshowcaption", "true"}});
    hidden->addItem(MvString("WWWW"));
    hidden->selectItem(0, false);
    hidden->draw(0.0);
    // With dontshowcaption the node makes no canvas at all after drawing.
    EXPECT_EQ(hidden->getCanvas(), nullptr);  // nothing of its own
    hidden->onEvent(mt_MOUSE_UP, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(menuOf(*hidden)->popups.size(), 1u);  // but the menu still opens
}

TEST_F(DropDowns, ItemsFilledOnOneThreadWhileAnotherPopsUp) {
    auto list = make({{"width", "80"}, {"height", "16"}});
    std::atomic<bool> stop{false};
    // The list is cleared each time i is a multiple of 20, so it never holds more than 20 items: i
    // = 0 clears then adds one, i = 19 adds the 20th, i = 20 clears again.
    std::thread render([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 20 == 0) list->clearItems();
            list->addItem(MvString(("item " + std::to_string(i)).c_str()));
            list->selectItem(0, false);
            list->draw(0.016);
        }
    });
    // The 300 releases run on the test thread while the other thread keeps refilling, and each one
    // must pop the menu up.
    for (int i = 0; i < 300; ++i) list->onEvent(mt_MOUSE_UP, 0, 1, 1, 0, -1, 0, 0, 0, 0, 0, 0);
    stop.store(true);
    render.join();
    EXPECT_EQ(menuOf(*list)->popups.size(), 300u);
    // No snapshot may exceed 20 items, the most the other thread ever holds between clears.
    for (int n : menuOf(*list)->shownCounts) EXPECT_LE(n, 20);
}

TEST_F(DropDowns, FactoryMakesTheDropDownNodes) {
    int made = 0;
    // Walks ids 1 to 636 and counts those typed nt_dropdownlist; global ids are looked up with -1,
    // the others with 0, and each must come back as an MvNodeDropDown.
    for (int id = 1; id <= 636; ++id) {
        if (getNodeIdType(id) != nt_dropdownlist) continue;
        EXPECT_NE(dynamic_cast<MvNodeDropDown*>(manager->getNode(id, isGlobalNodeId(id) ? -1 : 0)), nullptr) << id;
        ++made;
    }
    EXPECT_EQ(made, 37);
}

// Every drop-down has the toolkit's popup menu unless a maker gives it another: one
// that makes nothing leaves it the toolkit's too.
TEST(DropDownMenus, AMakerThatMakesNothingLeavesTheToolkitMenu) {
    // Toolkit menus need a display, so a missing one fails the test instead of skipping it.
    if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "toolkit menus need a display";
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    // The maker is cleared before "standard" is built, so that node gets the toolkit's own menu.
    setDropDownMenuMaker(nullptr);
    auto standard = std::make_unique<MvNodeDropDown>(manager.get(), nullptr, 1.0f, 9000, 0, -1);
    // A maker that returns nullptr must leave the node with the toolkit's menu, which the typeid
    // comparison below checks.
    setDropDownMenuMaker([](MvSkinManager*, MvDrawNode*, int, int, MvDropDownChoice, void*) -> MvDropDownMenu* {
        return nullptr;
    });
    auto fallback = std::make_unique<MvNodeDropDown>(manager.get(), nullptr, 1.0f, 9001, 0, -1);
    setDropDownMenuMaker(nullptr);
    ASSERT_NE(standard->getMenu(), nullptr);
    ASSERT_NE(fallback->getMenu(), nullptr);
    const MvDropDownMenu& made = *fallback->getMenu();
    const MvDropDownMenu& toolkit = *standard->getMenu();
    EXPECT_EQ(typeid(made), typeid(toolkit));
    // Items and the caption still work through that fallback menu.
    fallback->addItem(MvString("first"));
    fallback->addItem(MvString("second"));
    EXPECT_EQ(fallback->getItemCount(), 2);
    EXPECT_EQ(fallback->getMenu()->getItemText(1).toStdString(), "second");
    fallback->selectItem(1, false);
    EXPECT_EQ(fallback->getCaption().toStdString(), "second");
}

// A skin load retires a custom drop-down while its popup menu is open: the render
// pass that follows keeps the node (and its menu) until the menu has closed.
TEST(DropDownRetired, SkinLoadWhileItsMenuIsOpenFreesItOnlyAfterwards) {
    if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "toolkit menus need a display";
    registerStandardNodeClasses();
    setDropDownMenuMaker(nullptr);
    FakeSkinWindow window;
    auto manager = std::make_unique<MvSkinManager>(&window);
    TempDir dir;
    initImageHandlers();
    wxImage image(64, 32);
    const std::string png = dir.file("skin.png");
    // A 64 by 32 PNG is saved so that loadSkin has an image to load with each skin.
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG));
    // Writes a skin file whose single main window holds the given body and returns its path.
    auto skin = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        writeFileBytes(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin screenwidth=\"64\" screenheight=\"32\">\n"
                        "<window action=\"main\">\n" + body + "\n</window>\n</skin>\n");
        return MvString(path.c_str());
    };
    const MvString withDropDown =
        skin("one.xml", "<dropdownlist action=\"_choices\" posx=\"0\" posy=\"0\" width=\"40\" height=\"10\"/>");
    const MvString without = skin("two.xml", "");
    ASSERT_TRUE(manager->loadSkin(withDropDown, MvString(png.c_str()), 64, 32));
    auto* dd = dynamic_cast<MvNodeDropDown*>(manager->findCustomNode(MvString("_choices"), -1));
    ASSERT_NE(dd, nullptr);
    dd->addItem(MvString("first"));
    dd->addItem(MvString("second"));
    int retiredWhileOpen = -1;
    // The fake window picks item 1 and runs whileShown while the menu is shown: there the second
    // skin, which has no drop-down, retires the node, and the retired count must still be 1 after
    // a render pass.
    window.choose = 1;
    window.whileShown = [&] {
        ASSERT_TRUE(manager->loadSkin(without, MvString(png.c_str()), 64, 32));
        manager->deleteRetiredNodes();  // the render thread's next pass
        retiredWhileOpen = manager->getRetiredCount();
    };
    // The check below relies on openMenu returning only after whileShown has run and the menu has
    // closed.
    dd->openMenu();
    // whileShown captures locals by reference, so it is cleared before they go away.
    window.whileShown = nullptr;
    EXPECT_EQ(retiredWhileOpen, 1) << "the drop-down was freed under its open menu";
    // Once the menu has closed, the next pass frees the retired drop-down.
    manager->deleteRetiredNodes();
    EXPECT_EQ(manager->getRetiredCount(), 0);
}
