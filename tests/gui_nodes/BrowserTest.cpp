// The library browser without a display: its tree at start, the list slots, user
// playlists, the rows, the cursor and the selection handed to real list nodes, keys
// and pointer input, drops, and its rows drawn on real canvases (textures recorded).
#include "common/MvAttributeList.h"
#include "support/TestPaths.h"
#include "common/MvLanguage.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// Key codes the browser's onEvent understands, named as the tests use them.
constexpr int kUp = 7171, kDown = 7172, kPageDown = 7174, kHome = 7175, kEnd = 7176, kEnter = 7177;

std::string utf8(const MvString& s) { return s.toStdString(); }

struct Browser : ::testing::Test {
    void SetUp() override {
        // Canvases run at 96 dpi, which the pixel positions in the click and drawing tests assume.
        startCanvasGraphicsWithDpi(96, 96);
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        MvMusicDatabase::setInstance(&db);
        noITunes.iTunesIsOK = false;
        setITunesLibrary(&noITunes);
        manager = std::make_unique<MvSkinManager>(nullptr);
        // Textures are recorded instead of uploaded, so the tests run without a GPU.
        manager->setSkinImageTexture(new RecordingTexture);
        // Every dialog request is stored in requests and answered from answerOk and answerText, so
        // tests can simulate OK, cancel and typed text.
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            MvDialogAnswer a;
            a.ok = answerOk;
            a.text = answerText;
            return a;
        });
    }
    // The nodes go before the manager that created them. The canvas graphics stop last.
    void TearDown() override {
        setDialogAnswerer(nullptr);
        browser.reset();
        playlist.reset();
        side.reset();
        manager.reset();
        setITunesLibrary(nullptr);
        MvMusicDatabase::setInstance(nullptr);
        stopCanvasGraphics();
    }
    // A browser placed by a skin element, with its two list nodes.
    void make(std::initializer_list<std::pair<const char*, const char*>> extra = {}, bool withLists = true) {
        browser = std::make_unique<MvNodeBrowser>(manager.get(), nullptr, 1.0f, 636, -1, 0);
        MvAttributeList a;
        // The extras are added first, so linesize 5 in a test overrides the default 20 added
        // below.
        for (auto& [n, v] : extra) a.add(n, v);  // the first of a name wins
        a.add("posx", "0");
        a.add("posy", "0");
        a.add("width", "200");
        a.add("height", "400");
        a.add("fontcolor", "#ffffff");
        a.add("cursorcolor", "#ff0000");
        a.add("cursorcoloractive", "#00ff00");
        a.add("linesize", "20");
        browser->loadAttributes(&a);
        browser->setVisible(true, false);
        // The callback stores the slot handed over in tag. Tests compare it with getSlotByNodeId
        // or with a sentinel to see whether a selection happened.
        browser->onListSelected = [](int value, int, int, MvDrawNode* node) {
            static_cast<MvNodeBrowser*>(node)->tag = value;  // the test reads the last slot back
        };
        if (withLists) {
            playlist = makeList(633);
            side = makeList(635);
            browser->setListNodes(playlist.get(), side.get());
        }
        // tag is reset after setup, so only selections made from here on show up. The first update
        // then selects the database.
        browser->tag = -1;
        browser->update();
    }
    std::unique_ptr<MvNodePlaylist> makeList(int id) {
        auto n = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, id, -1, 0);
        MvAttributeList a;
        a.add("width", "300");
        a.add("height", "300");
        n->loadAttributes(&a);
        return n;
    }
    // The list the list node shows once it took over the pending one.
    MvTrackList* shown() {
        // A list node adopts the browser's pending list only here, so each check of the shown list
        // calls this first.
        playlist->applyPendingList();
        return playlist->getShownList().get();
    }
    MvTrackList* listOf(int nodeId) { return browser->getListByNodeId(nodeId); }
    int fixed(int which) { return browser->getFixedNodeId(which); }
    int rowOf(const std::string& name) {
        auto rows = browser->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (utf8(rows[i].entry.name) == name) return int(i);
        return -1;
    }
    int addTrack(const char* title) {
        MvTrackDetails t;
        t.tags[kTagTitle] = MvString(title);
        t.tags[kTagFileName] = MvString((std::string("/nowhere/") + title + ".mp3").c_str());
        return db.addTrack(&t);
    }
    // Returns null when no live row of the table view has that index.
    MvBitmapCanvas* rowCanvas(int row) {
        for (MvTableViewRow* r : browser->getTableView()->liveRows())
            if (r->row == row) return r->canvas;
        return nullptr;
    }

    // A home folder of the test's own: selecting "Documents" lists it.
    TempDir home;
    // Declared after home, so home's folder exists when HOME is set. The browser built later
    // places Desktop and Documents under it.
    ScopedEnv homeEnv{"HOME", home.path().c_str()};
    ScopedRecordingTextures textures;
    MvMusicDatabase db{3};
    MvITunesLibrary noITunes;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodeBrowser> browser;
    std::unique_ptr<MvNodePlaylist> playlist, side;
    std::vector<MvDialogRequest> requests;
    bool answerOk = true;
    MvString answerText;
};

// One line of the tree-at-start table: entry, kind, parent, list and expansion.
struct TreeRow {
    int id;
    const char* name;
    int kind;
    int parent;
    int listType;  // -1: no list
    bool persistent;
    // The value getListType reports for the entry's slot.
    int special;
    bool expanded;
};

void expectTree(MvNodeBrowser* b, const std::vector<TreeRow>& table) {
    for (const TreeRow& t : table) {
        SCOPED_TRACE(t.name);
        MvBrowserEntry e;
        bool expanded = false;
        ASSERT_TRUE(b->getEntry(t.id, &e, &expanded));
        EXPECT_EQ(utf8(e.name), t.name);
        EXPECT_EQ(e.kind, t.kind);
        EXPECT_EQ(expanded, t.expanded);
        // Every entry in a table is expected to be loaded already.
        EXPECT_EQ(e.childrenLoaded, 1);
        MvTrackList* list = b->getListBySlot(e.listSlot);
        if (t.listType < 0) {
            EXPECT_EQ(e.listSlot, -1);
            continue;
        }
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getType(), t.listType);
        EXPECT_EQ(list->getSubtype(), -1);
        EXPECT_EQ(list->isPersistent(), t.persistent);
        EXPECT_EQ(b->getListType(e.listSlot), t.special);
    }
}

void expectParents(MvNodeBrowser* b, const std::vector<TreeRow>& table) {
    // The visible rows at start: the pre-order of the table's parents.
    auto rows = b->getRows();
    for (const TreeRow& t : table) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const MvBrowserRow& r) { return r.nodeId == t.id; });
        ASSERT_NE(it, rows.end()) << t.name;
        if (t.parent < 0) {
            EXPECT_EQ(it->depth, 0);
            continue;
        }
        // The parent is the nearest row above with a smaller depth.
        auto p = std::make_reverse_iterator(it);
        while (p != rows.rend() && p->depth >= it->depth) ++p;
        ASSERT_NE(p, rows.rend()) << t.name;
        EXPECT_EQ(p->nodeId, t.parent) << t.name;
        EXPECT_EQ(p->depth + 1, it->depth) << t.name;
    }
}

TEST_F(Browser, TreeAtStartWithoutITunes) {
    make();
    const char* service = "Online music (signed out)";
    // The columns are: id, name, kind, parent id, list type, persistence, getListType value and
    // expansion. Ids 0 to 8 are assigned in build order.
    const std::vector<TreeRow> table = {
        {0, "Library", 0, -1, -1, false, 0, true},
        {1, "Database", 200, 0, 200, true, 0, true},
        {2, "Special Lists", 205, 0, -1, false, 0, true},
        {3, "User Lists", 206, 0, -1, false, 0, true},
        {4, service, 300, 0, -1, false, 0, true},
        {5, "Favorites", 11, 0, -1, false, 0, true},
        {6, "Explorer", 10, 0, 10, false, 1, true},
        {7, "History", 202, 2, 202, true, 2, true},
        {8, "Search results", 215, 2, 215, false, 6, true},
    };
    expectTree(browser.get(), table);
    expectParents(browser.get(), table);
    std::vector<std::string> names;
    for (const MvBrowserRow& r : browser->getRows()) names.push_back(utf8(r.entry.name));
    // Desktop and Documents follow Explorer because it starts expanded. The drives after them vary
    // by machine, so only a prefix is compared.
    const std::vector<std::string> expected = {"Library", "Database",  "Special Lists", "History",  "Search results",
                                               "User Lists", service,  "Favorites",     "Explorer", "Desktop",
                                               "Documents"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(expected.size())), expected);
    // Desktop and Documents: folders of the home folder, not read yet.
    MvBrowserRow desktop;
    ASSERT_TRUE(browser->getRow(9, &desktop));
    EXPECT_EQ(desktop.entry.kind, 120);
    EXPECT_EQ(desktop.entry.childrenLoaded, 0);
    EXPECT_FALSE(desktop.expanded);
    // The home folder ends with '/', so a child's path is the home folder plus the name.
    EXPECT_EQ(utf8(desktop.entry.path), utf8(browser->getHomeFolder()) + "Desktop");
    EXPECT_EQ(browser->getHomeFolder().right(1).toStdString(), "/");
    // The automix list has no entry; the first update selected the database.
    MvTrackList* automix = browser->getSpecialList(3);
    ASSERT_NE(automix, nullptr);
    EXPECT_EQ(automix->getType(), 212);
    EXPECT_TRUE(automix->isPersistent());
    EXPECT_EQ(browser->getListType(browser->getAutomixSlot()), 3);
    EXPECT_EQ(browser->getCursorRow(), 1);
    EXPECT_EQ(shown(), listOf(1));
    side->applyPendingList();
    EXPECT_EQ(side->getShownList().get(), automix);
    // Five slots are in use: the four lists in the table plus automix.
    EXPECT_EQ(browser->getUsedSlotCount(), 5);
    for (int f : {kFixedITunes, kFixedServicePlaylists, kFixed213, kFixed214, kFixed216})
        EXPECT_EQ(fixed(f), -1) << f;
}

TEST_F(Browser, TreeAtStartWithTwoITunesPlaylists) {
    MvITunesLibrary lib;
    lib.iTunesIsOK = true;
    for (int i = 0; i < 3; ++i) {
        MvITunesTrack t;
        t.tags[kTagTitle] = MvString(("Song " + std::to_string(i)).c_str());
        t.tags[kTagFileName] = MvString(("/nowhere/itunes" + std::to_string(i) + ".mp3").c_str());
        // Track ids 10 to 12 are the ones the two playlists reference.
        lib.tracks[10 + i] = t;
    }
    MvITunesPlaylist a, b;
    a.name = MvString("Road trip");
    a.trackIds = {10, 11};
    b.name = MvString("Chill");
    b.trackIds = {12};
    lib.playlists = {a, b};
    setITunesLibrary(&lib);
    make();
    // The library is read on a thread of its own; its branch follows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The fixed iTunes node appears only once the reader thread is done, so the test polls for it
    // for up to 30 seconds.
    while (fixed(kFixedITunes) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(fixed(kFixedITunes), 0);
    // This rebuilds the rows so the new branch can be found by name.
    browser->update();
    auto nodeOf = [&](const char* name) {
        const int row = rowOf(name);
        return row < 0 ? -1 : browser->getRows()[size_t(row)].nodeId;
    };
    const int itunes = fixed(kFixedITunes);
    // These node ids are assigned at run time, so they are looked up through the rows.
    const int road = nodeOf("Road trip"), chill = nodeOf("Chill");
    const std::vector<TreeRow> table = {
        {0, "Library", 0, -1, -1, false, 0, true},
        {1, "Database", 200, 0, 200, true, 0, true},
        {2, "Special Lists", 205, 0, -1, false, 0, true},
        {3, "User Lists", 206, 0, -1, false, 0, true},
        {4, "Online music (signed out)", 300, 0, -1, false, 0, true},
        {itunes, "iTunes", 220, 0, -1, false, 0, true},
        {road, "Road trip", 222, itunes, 222, false, 9, false},
        {chill, "Chill", 222, itunes, 222, false, 9, false},
        {5, "Favorites", 11, 0, -1, false, 0, true},
        {6, "Explorer", 10, 0, 10, false, 1, true},
        {7, "History", 202, 2, 202, true, 2, true},
        {8, "Search results", 215, 2, 215, false, 6, true},
    };
    expectTree(browser.get(), table);
    expectParents(browser.get(), table);
    // In the tree where it always was: after the service branch, before the favourites.
    EXPECT_EQ(rowOf("iTunes"), rowOf("Online music (signed out)") + 1);
    EXPECT_EQ(rowOf("Favorites"), rowOf("Chill") + 1);

    // Selecting an iTunes playlist imports it once, however often it is selected; the
    // import runs on the database's worker.
    auto workerDone = [&] {
        std::atomic<bool> ran{false};
        db.queueTask([&ran] { ran = true; }, nullptr);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ran && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ran.load();
    };
    browser->selectNode(road);
    EXPECT_EQ(shown(), listOf(road));
    ASSERT_TRUE(workerDone());
    EXPECT_EQ(listOf(road)->getCount(), 2);
    browser->selectNode(1);
    browser->selectNode(road);
    ASSERT_TRUE(workerDone());
    // Selecting the playlist again does not import a second time, so the count stays at 2.
    EXPECT_EQ(listOf(road)->getCount(), 2);
    EXPECT_EQ(browser->tag, browser->getSlotByNodeId(road));
    // The browser is destroyed while lib is still alive, and the global library is pointed back at
    // noITunes before lib goes out of scope.
    browser.reset();
    setITunesLibrary(&noITunes);
}

TEST_F(Browser, SlotsRunOutAtTheLast) {
    make({}, false);
    LogCapture log;
    const int used = browser->getUsedSlotCount();
    const int nodes = browser->getTreeNodeCount();
    // Fills every free slot. Without list nodes, no selection hands lists over.
    for (int i = used; i < MvNodeBrowser::kSlotCount; ++i)
        ASSERT_GE(browser->addList(MvString("l"), false, -1, nullptr, false, nullptr, 210, -1, 9), 0) << i;
    EXPECT_FALSE(log.contains("no empty space found"));
    MvBrowserEntry e;
    e.name = MvString("one too many");
    e.kind = 210;
    int nodeId = 99;
    // With every slot used, addList returns -1, sets the node id to -1, logs, and adds no tree
    // node.
    EXPECT_EQ(browser->addList(e.name, true, fixed(kFixedUserLists), &e, false, &nodeId, 210, -1, 9), -1);
    EXPECT_EQ(nodeId, -1);
    EXPECT_TRUE(log.contains("no empty space found"));
    EXPECT_EQ(browser->getTreeNodeCount(), nodes);
    // Slots outside the range give no list and type 9.
    EXPECT_EQ(browser->getListBySlot(-1), nullptr);
    EXPECT_EQ(browser->getListBySlot(4096), nullptr);
    EXPECT_EQ(browser->getListType(4096), 9);
    EXPECT_EQ(browser->getListType(-3), 9);
}

TEST_F(Browser, DefaultNamesCountOnAndCancelCreatesNothing) {
    make();
    const std::string base = "New playlist ";
    // The counter persists across tests, so the expected names are built relative to its current
    // value.
    const int counter = browserDefaultNameCounter();
    // The answer equals the default text, and the browser appends counter+1. With a counter of 4,
    // that gives "New playlist 5".
    answerText = MvString(base.c_str());
    int first = -1;
    const int slot = browser->createUserList(MvString(), &first);
    ASSERT_GE(slot, 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(utf8(requests[0].message), "Name of the playlist:");
    EXPECT_EQ(utf8(requests[0].caption), "Playlist name");
    EXPECT_EQ(utf8(requests[0].defaultText), base);
    MvBrowserEntry e;
    ASSERT_TRUE(browser->getEntry(first, &e, nullptr));
    EXPECT_EQ(utf8(e.name), base + std::to_string(counter + 1));
    EXPECT_EQ(utf8(browser->getListBySlot(slot)->getName()), base + std::to_string(counter + 1));
    EXPECT_EQ(browser->getListBySlot(slot)->getType(), 210);
    EXPECT_TRUE(browser->getListBySlot(slot)->isPersistent());
    browser->deleteUserList(first, false);
    int second = -1;
    ASSERT_GE(browser->createUserList(MvString(), &second), 0);
    ASSERT_TRUE(browser->getEntry(second, &e, nullptr));
    // Deleting a playlist does not turn the counter back.
    EXPECT_EQ(utf8(e.name), base + std::to_string(counter + 2));
    // A typed name is taken as it is; a cancelled dialog creates nothing.
    answerText = MvString("Warm-up");
    int typed = -1;
    ASSERT_GE(browser->createUserList(MvString(), &typed), 0);
    ASSERT_TRUE(browser->getEntry(typed, &e, nullptr));
    EXPECT_EQ(utf8(e.name), "Warm-up");
    const int nodes = browser->getTreeNodeCount(), used = browser->getUsedSlotCount();
    answerText = MvString();
    int none = 5;
    // On the cancelled answer, the result is -1, the id is set to -1, and neither nodes nor slots
    // are added.
    EXPECT_EQ(browser->createUserList(MvString(), &none), -1);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(browser->getTreeNodeCount(), nodes);
    EXPECT_EQ(browser->getUsedSlotCount(), used);
    // The new playlist is selected at the next update.
    EXPECT_EQ(browser->getPendingNode(), typed);
    browser->update();
    EXPECT_EQ(browser->getCursorRow(), browser->findRowOfNode(typed));
    EXPECT_EQ(shown(), listOf(typed));
}

TEST_F(Browser, DeletingTheShownPlaylistShowsTheDatabase) {
    make();
    int id = -1;
    const int slot = browser->createUserList(MvString("Mine"), &id);
    ASSERT_GE(slot, 0);
    browser->update();
    // This reference keeps the list alive after the browser drops it, so its name can still be
    // read at the end.
    MvTrackListRef mine(shown());
    ASSERT_EQ(mine.get(), browser->getListBySlot(slot));
    browser->update();
    // Refused: nothing changes.
    answerOk = false;
    // The -1 targets the entry under the cursor, here "Mine". With true, the browser asks before
    // deleting, and the refusal changes nothing.
    browser->deleteUserList(-1, true);
    EXPECT_EQ(browser->getListBySlot(slot), mine.get());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(utf8(requests[0].message), "Delete this playlist?");
    answerOk = true;
    // A sentinel that shows whether the deletion's switch to the database calls onListSelected.
    browser->tag = -7;
    browser->deleteUserList(-1, true);
    EXPECT_EQ(browser->getListBySlot(slot), nullptr);
    EXPECT_FALSE(browser->getEntry(id, nullptr, nullptr));
    // The list node that showed the deleted playlist now shows the database.
    EXPECT_EQ(shown(), listOf(1));
    browser->update();
    EXPECT_EQ(browser->getCursorRow(), 1);
    EXPECT_EQ(browser->tag, -7);  // onListSelected is not called
    // Unregistered; the reference held here keeps it usable.
    bool registered = false;
    forEachRegisteredTrackList([&](MvTrackList* l) { registered |= l == mine.get(); });
    EXPECT_FALSE(registered);
    EXPECT_EQ(utf8(mine->getName()), "Mine");
    // Only user playlists are deleted.
    browser->deleteUserList(1, false);
    EXPECT_NE(listOf(1), nullptr);
}

TEST_F(Browser, SpecialListsAndLookups) {
    make();
    LogCapture log;
    // Special list 4 has no node, so the lookup logs an error and returns null.
    EXPECT_EQ(browser->getSpecialList(4), nullptr);
    EXPECT_TRUE(log.contains("ERROR: getnode nodeId=-1"));
    EXPECT_EQ(browser->getSpecialListSlot(4), -1);
    ASSERT_NE(browser->getSpecialList(3), nullptr);
    EXPECT_EQ(browser->getSpecialList(3)->getType(), 212);
    EXPECT_EQ(browser->getSpecialListSlot(3), browser->getAutomixSlot());
    EXPECT_EQ(browser->getSpecialListSlot(8), -1);
    EXPECT_EQ(browser->getSpecialListSlot(-1), -1);
    log.clear();
    EXPECT_EQ(browser->getSlotByNodeId(500), -1);
    EXPECT_TRUE(log.contains("ERROR: getnode stop (-1)"));
    EXPECT_EQ(browser->getSlotByNodeId(0), -1);  // the root has no list

    struct Kind {
        int type;
        int expectType;  // -1: null
    };
    // Types with a fixed list return that list. Every other type gives null, except 210, which is
    // checked below.
    for (Kind k : std::vector<Kind>{{10, 10}, {200, 200}, {202, 202}, {212, 212}, {213, -1}, {214, -1},
                                    {215, 215}, {216, -1}, {222, -1}, {303, -1}, {0, -1}}) {
        MvTrackList* l = browser->getListByKind(MvString("x"), k.type, 4);
        if (k.expectType < 0) {
            EXPECT_EQ(l, nullptr) << k.type;
        } else {
            ASSERT_NE(l, nullptr) << k.type;
            EXPECT_EQ(l->getType(), k.expectType);
        }
    }
    // 210: a new user playlist under "User Lists" with the given subtype, each call.
    MvTrackList* a = browser->getListByKind(MvString("From file"), 210, 7);
    MvTrackList* b = browser->getListByKind(MvString("From file"), 210, 7);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->getSubtype(), 7);
    EXPECT_TRUE(a->isPersistent());
    // The static factory, given the browser as context, returns the database for type 200, as it
    // does when a database.xml is read.
    EXPECT_EQ(MvNodeBrowser::listFactory(MvString("via"), 200, -1, browser.get()), browser->getSpecialList(0));
    browser->update();
    const int row = rowOf("From file");
    ASSERT_GT(row, rowOf("User Lists"));
    MvBrowserRow r;
    ASSERT_TRUE(browser->getRow(row, &r));
    // Depth 2 places the new list under User Lists, beneath the root.
    EXPECT_EQ(r.depth, 2);
    EXPECT_EQ(r.entry.kind, 210);
}

TEST_F(Browser, RenameOnlyPlaylistsAndKeepTheNameWhenCancelled) {
    make();
    int id = -1;
    const int slot = browser->createUserList(MvString("Old"), &id);
    // An empty answer keeps the old name.
    answerText = MvString();
    browser->renameUserList(id, MvString());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(utf8(requests[0].message), "New name of the playlist:");
    // The dialog is pre-filled with the current name.
    EXPECT_EQ(utf8(requests[0].defaultText), "Old");
    MvBrowserEntry e;
    ASSERT_TRUE(browser->getEntry(id, &e, nullptr));
    EXPECT_EQ(utf8(e.name), "Old");
    answerText = MvString("New");
    browser->renameUserList(id, MvString());
    ASSERT_TRUE(browser->getEntry(id, &e, nullptr));
    EXPECT_EQ(utf8(e.name), "New");
    EXPECT_EQ(utf8(browser->getListBySlot(slot)->getName()), "New");
    // A given name is applied without a dialog.
    browser->renameUserList(id, MvString("Given"));
    EXPECT_EQ(utf8(browser->getListBySlot(slot)->getName()), "Given");
    // The database entry is no playlist.
    browser->renameUserList(1, MvString("X"));
    ASSERT_TRUE(browser->getEntry(1, &e, nullptr));
    EXPECT_EQ(utf8(e.name), "Database");
    // Only two requests were made: neither the given name nor the database prompted.
    EXPECT_EQ(requests.size(), 2u);
    // setNodeName marks the rows only when asked.
    browser->update();
    // The second update leaves the rows clean, so the dirty flag below comes only from
    // setNodeName.
    browser->update();
    browser->setNodeName(id, MvString("Quiet"), false);
    EXPECT_FALSE(browser->areRowsDirty());
    browser->setNodeName(id, MvString("Loud"), true);
    EXPECT_TRUE(browser->areRowsDirty());
    // An unknown id is ignored.
    browser->setNodeName(12345, MvString("none"), true);
}

TEST_F(Browser, TreeOperations) {
    MvBrowserTree tree;
    MvBrowserEntry e;
    // In an empty tree, the first node becomes root with id 0, whatever parent is passed.
    EXPECT_EQ(tree.addNode(e, true, 77), 0);  // the first node becomes the root
    // Once a root exists, a parent of -1 or an unknown id is refused with -1.
    EXPECT_EQ(tree.addNode(e, true, -1), -1);
    EXPECT_EQ(tree.addNode(e, true, 5), -1);
    const int a = tree.addNode(e, true, 0), b = tree.addNode(e, false, 0);
    const int a1 = tree.addNode(e, true, a), b1 = tree.addNode(e, true, b);
    EXPECT_EQ(std::vector<int>({a, b, a1, b1}), std::vector<int>({1, 2, 3, 4}));
    std::vector<std::pair<int, int>> visited;
    // The walk runs in pre-order with depths. With false, it skips the children of collapsed
    // nodes, so b1 under b (added collapsed) is not visited.
    tree.walk(nullptr, [&](MvBrowserTreeNode* n, int d) { visited.emplace_back(n->id, d); }, 0, false);
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {3, 2}, {2, 1}}));
    visited.clear();
    tree.walk(nullptr, [&](MvBrowserTreeNode* n, int d) { visited.emplace_back(n->id, d); }, 0, true);
    // With true, all five nodes are visited.
    EXPECT_EQ(visited.size(), 5u);
    // A search from a node covers only that node's subtree.
    EXPECT_EQ(tree.findNode(tree.findNode(nullptr, a), b1), nullptr);
    EXPECT_NE(tree.findNode(tree.findNode(nullptr, b), b1), nullptr);
    // Removes a's only child a1 and returns 1. An unknown id gives 0.
    EXPECT_EQ(tree.removeChildren(a), 1);
    EXPECT_EQ(tree.findNode(nullptr, a1), nullptr);
    EXPECT_EQ(tree.removeNode(a1), 0);
    EXPECT_EQ(tree.removeChildren(99), 0);
    const int c = tree.addNode(e, true, 0);
    EXPECT_EQ(c, 5);  // ids are never reused
    // b and its child b1 both go, leaving the root, a and c.
    EXPECT_EQ(tree.removeNode(b), 1);
    EXPECT_EQ(tree.getNodeCount(), 3);
    e.name = MvString("renamed");
    // The third argument sets expansion, so c now reads as collapsed.
    tree.setEntry(c, e, false);
    tree.setEntry(99, e, false);
    MvBrowserEntry out;
    bool expanded = true;
    ASSERT_TRUE(tree.getEntry(c, &out, &expanded));
    EXPECT_EQ(utf8(out.name), "renamed");
    EXPECT_FALSE(expanded);
    EXPECT_FALSE(tree.getEntry(b, &out, nullptr));
    // Removing the root empties the tree.
    EXPECT_EQ(tree.removeNode(0), 1);
    EXPECT_EQ(tree.getRoot(), nullptr);
    EXPECT_EQ(tree.getNodeCount(), 0);
    // After the tree was emptied, the new node becomes root and is given id 6, and parent 3 is
    // ignored.
    EXPECT_EQ(tree.addNode(e, true, 3), 6);
}

// Removing entries gives their slots back; a list node that showed one of their lists
// gets the database.
TEST_F(Browser, RemovingEntriesFreesTheirSlots) {
    make();
    const int used = browser->getUsedSlotCount();
    MvBrowserEntry folder;
    folder.name = MvString("Playlists");
    folder.kind = 301;
    // The folder has no list, so it takes no slot.
    const int folderId = browser->addNode(folder, true, fixed(kFixedServiceRoot));
    ASSERT_GE(folderId, 0);
    int ids[3];
    for (int& id : ids) {
        MvBrowserEntry e;
        e.name = MvString("service list");
        e.kind = 303;
        // Each list takes one slot, three in all.
        ASSERT_GE(browser->addList(e.name, false, folderId, &e, true, &id, 303, -1, 9), 0);
    }
    EXPECT_EQ(browser->getUsedSlotCount(), used + 3);
    browser->update();
    browser->selectNode(ids[1]);
    MvTrackListRef held(shown());
    ASSERT_EQ(held.get(), listOf(ids[1]));
    EXPECT_EQ(browser->removeChildren(folderId), 1);
    EXPECT_EQ(browser->getUsedSlotCount(), used);
    // The list node showed one of the removed lists, so it now shows the database in slot 0.
    EXPECT_EQ(shown(), listOf(1));
    EXPECT_EQ(browser->getListRefBySlot(0).get(), listOf(1));
    // An entry without list frees nothing; the folder itself goes as well.
    EXPECT_EQ(browser->removeNode(folderId), 1);
    EXPECT_EQ(browser->removeNode(folderId), 0);
    EXPECT_EQ(browser->getUsedSlotCount(), used);
}

TEST_F(Browser, KeysMoveTheCursorAndSelect) {
    make();
    browser->update();
    const int n = browser->getRowCount();
    ASSERT_GE(n, 11);
    auto key = [&](int k) { return browser->onEvent(mt_KEY, 0, 0, 0, -1, k, 0, -1, -1, -1, 32, -1); };
    struct Case {
        const char* what;
        int startRow;  // -1: no cursor
        int key;
        int expectRow;
    };
    // From row 1, Down gives 2. Up with no cursor lands on row 0. PageDown moves 10 rows and stops
    // at the last row.
    const std::vector<Case> cases = {
        {"Down", 1, kDown, 2},          {"Up", 2, kUp, 1},
        {"Up from the top", 0, kUp, 0}, {"Up without a cursor", -1, kUp, 0},
        {"End", 1, kEnd, n - 1},        {"Home", 5, kHome, 0},
        {"PageDown near the end", n - 3, kPageDown, n - 1},
        {"PageDown", 0, kPageDown, 10},
    };
    for (const Case& c : cases) {
        browser->setCursorRow(c.startRow);
        EXPECT_TRUE(key(c.key)) << c.what;
        EXPECT_EQ(browser->getCursorRow(), c.expectRow) << c.what;
        // An update between cases lets the next setCursorRow start from current rows.
        browser->update();
    }
    // Home selects the root: no list is handed over, the list node keeps the history.
    browser->selectNode(fixed(kFixedHistory));
    MvTrackList* history = shown();
    browser->tag = -5;
    // Home puts the cursor on the root, which has no list. No handover happens, and tag keeps -5.
    key(kHome);
    EXPECT_EQ(browser->getCursorRow(), 0);
    EXPECT_EQ(shown(), history);
    EXPECT_EQ(browser->tag, -5);
    // Other keys go to onKey, whose answer is returned.
    EXPECT_FALSE(key('a'));
    browser->onKey = [](int keyCode, int, MvDrawNode* node) {
        node->tag = keyCode;
        return keyCode == 'b';
    };
    EXPECT_FALSE(key('a'));
    EXPECT_EQ(browser->tag, 'a');
    // The return value is onKey's answer for the key.
    EXPECT_TRUE(key('b'));
    // Enter toggles the cursor's folder.
    browser->update();
    browser->setCursorRow(rowOf("User Lists"));
    // Enter collapses User Lists, which is folder 0.
    EXPECT_TRUE(key(kEnter));
    bool expanded = true;
    ASSERT_TRUE(browser->getEntry(fixed(kFixedUserLists), nullptr, &expanded));
    EXPECT_FALSE(expanded);
    EXPECT_FALSE(browser->isFolderExpanded(0));
    // Selecting an entry that is not a visible row leaves the selection.
    int hidden = -1;
    browser->createUserList(MvString("Hidden"), &hidden);
    // Collapsing folder 0 hides "Hidden", and the two updates rebuild the rows without it.
    browser->setFolderExpanded(0, false);
    browser->update();
    browser->update();
    const int before = browser->getCursorRow();
    LogCapture log;
    browser->selectNode(hidden);
    EXPECT_EQ(browser->getCursorRow(), before);
    // (The browser's library reader logs on a thread of its own.)
    EXPECT_EQ(log.ownLines().size(), 1u);
    browser->setFolderExpanded(0, true);
    browser->update();
    EXPECT_TRUE(browser->isFolderExpanded(0));
    EXPECT_GE(browser->findRowOfNode(hidden), 0);
}

TEST_F(Browser, ClicksToggleAndSelect) {
    make();
    browser->draw(0);
    browser->draw(0);
    const float rowH = 20;
    auto click = [&](int row, int button) {
        // Clicks hit the middle of a row; the row height is 20 from the default linesize.
        const float y = float(row) * rowH + rowH / 2;
        browser->onEvent(mt_MOUSE_DOWN, 0, 50, y, button, 0, 0, -1, -1, -1, 0, -1);
        browser->onEvent(mt_MOUSE_UP, 0, 50, y, button, 0, 0, -1, -1, -1, 0, -1);
    };
    browser->selectNode(fixed(kFixedHistory));
    MvTrackList* history = shown();
    // A left click on "User Lists" collapses and selects it; the list node keeps its list.
    const int userLists = rowOf("User Lists");
    // Button 0 toggles a folder and selects it.
    click(userLists, 0);
    EXPECT_EQ(browser->getCursorRow(), userLists);
    EXPECT_FALSE(browser->isFolderExpanded(0));
    // A folder without a list hands nothing over, so the list node keeps History.
    EXPECT_EQ(shown(), history);
    browser->draw(0);
    click(userLists, 0);
    EXPECT_TRUE(browser->isFolderExpanded(0));
    // A click on the database shows it; a right click selects without toggling.
    browser->draw(0);
    click(1, 0);
    EXPECT_EQ(shown(), listOf(1));
    EXPECT_EQ(browser->tag, browser->getSlotByNodeId(1));
    const int special = rowOf("Special Lists");
    // Button 1 moves the cursor without toggling.
    click(special, 1);
    EXPECT_EQ(browser->getCursorRow(), special);
    bool expanded = false;
    ASSERT_TRUE(browser->getEntry(fixed(kFixedSpecialLists), nullptr, &expanded));
    EXPECT_TRUE(expanded);  // 205 does not toggle anyway
    // Focus in and out: the callback hears it.
    browser->onFocusChanged = [](int value, int, int, MvDrawNode* node) { node->tag = 100 + value; };
    EXPECT_TRUE(browser->onEvent(mt_FOCUS_IN, 0, 0, 0, -1, 0, 0, -1, -1, -1, 0, -1));
    EXPECT_TRUE(browser->isFocused());
    // The callback gets 1 on focus in and 0 on focus out.
    EXPECT_EQ(browser->tag, 101);
    browser->onEvent(mt_FOCUS_OUT, 0, 0, 0, -1, 0, 0, -1, -1, -1, 0, -1);
    EXPECT_EQ(browser->tag, 100);
    // The browser does not handle MIDI events.
    EXPECT_FALSE(browser->onEvent(mt_MIDI, 0, 0, 0, -1, 0, 0, -1, -1, -1, 0, -1));
}

TEST_F(Browser, DropsOfTracksOntoLists) {
    make();
    MvTrackList* database = listOf(1);
    const int t1 = addTrack("one"), t2 = addTrack("two"), t3 = addTrack("three");
    for (int id : {t1, t2, t3}) {
        MvTrackListItem item;
        item.trackId = id;
        database->insertItem(item, -1, false, true);
    }
    int mineId = -1;
    browser->createUserList(MvString("Mine"), &mineId);
    browser->update();
    browser->selectNode(1);
    shown();
    browser->draw(0);
    browser->draw(0);
    MvTrackList* mine = listOf(mineId);
    // The drop points are the middles of the database row (row 1) and of the row of "Mine".
    const float dbY = 1 * 20 + 10, mineY = float(browser->findRowOfNode(mineId)) * 20 + 10;
    MvDragData d;
    d.setKey("trackid");
    d.value = t2;
    d.source = playlist.get();
    // From the node that shows the database onto the database: refused.
    EXPECT_FALSE(browser->onDrop(&d, 10, dbY, true));
    // Onto a playlist: the dragged track without a selection ...
    EXPECT_TRUE(browser->onDrop(&d, 10, mineY, true));
    EXPECT_EQ(mine->getCount(), 0);
    EXPECT_TRUE(browser->onDrop(&d, 10, mineY, false));
    ASSERT_EQ(mine->getCount(), 1);
    MvTrackListItem item;
    mine->getItem(0, &item);
    EXPECT_EQ(item.trackId, t2);
    // ... or the selected rows.
    database->selectItem(0, 1);
    database->selectItem(2, 1);
    EXPECT_TRUE(browser->onDrop(&d, 10, mineY, false));
    ASSERT_EQ(mine->getCount(), 3);
    mine->getItem(1, &item);
    EXPECT_EQ(item.trackId, t1);
    mine->getItem(2, &item);
    EXPECT_EQ(item.trackId, t3);
    // Refused: another key, a non-list source, the browser itself, a folder row, no row.
    MvDragData other = d;
    other.setKey("file");
    EXPECT_FALSE(browser->onDrop(&other, 10, mineY, true));
    other = d;
    other.source = browser.get();
    EXPECT_FALSE(browser->onDrop(&other, 10, mineY, true));
    other.source = nullptr;
    EXPECT_FALSE(browser->onDrop(&other, 10, mineY, true));
    EXPECT_FALSE(browser->onDrop(&d, 10, float(rowOf("User Lists")) * 20 + 10, true));
    // This point lies below every row.
    EXPECT_FALSE(browser->onDrop(&d, 10, 399, true));
    EXPECT_FALSE(browser->onDrop(nullptr, 10, mineY, true));
}

TEST_F(Browser, RowHeightAndTextStartWithoutIcons) {
    make({{"linesize", "5"}, {"fontsize", "12"}});
    // Both cases show the row height: linesize 5 with font size 12 gives 10, and linesize 30 with
    // font size 20 gives 30.
    EXPECT_EQ(browser->getRowHeight(), 10);
    EXPECT_EQ(browser->rowHeight(0, nullptr), 10);
    make({{"linesize", "30"}, {"fontsize", "20"}});
    EXPECT_EQ(browser->getRowHeight(), 30);
    browser->draw(0);
    // Row 3 ("History", depth 2): the text starts at 16 + 2 x 10 + 14 = 50.
    MvBitmapCanvas* c = rowCanvas(3);
    ASSERT_NE(c, nullptr);
    const uint8_t* p = c->getPixels();
    const int w = c->getPixelWidth(), h = c->getPixelHeight();
    int firstText = INT_MAX;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            if (p[(size_t(y) * size_t(w) + size_t(x)) * 4 + 1] > 128) firstText = std::min(firstText, x);
    // Four pixels of slack allow for the first glyph's side bearing.
    EXPECT_GE(firstText, 50);
    EXPECT_LE(firstText, 54);
}

TEST_F(Browser, IconsFromTheSkinImageAndCursorColours) {
    // A skin image whose icon strip has a blue square at index 1 (the database).
    const int W = 64, H = 16;
    std::vector<uint8_t> image(size_t(W) * H * 4, 0);
    // With an icon size of 8 and a spacing of 2, icon 1 starts at x = 1 * (8 + 2) = 10, which is
    // where the blue square is painted.
    for (int y = 0; y < 8; ++y)
        for (int x = 10; x < 18; ++x) {
            uint8_t* q = image.data() + (size_t(y) * W + size_t(x)) * 4;
            q[0] = 0;
            q[1] = 0;
            q[2] = 255;
            q[3] = 255;
        }
    manager->setSkinImage(image.data(), W, H, true);
    make({{"iconx", "0"}, {"icony", "0"}, {"iconsize", "8"}, {"iconspace", "2"}, {"linesize", "20"}});
    browser->draw(0);
    auto colourAt = [&](int row, int x, int y) {
        MvBitmapCanvas* c = rowCanvas(row);
        const uint8_t* q = c->getPixels() + (size_t(y) * size_t(c->getPixelWidth()) + size_t(x)) * 4;
        return std::vector<int>{q[0], q[1], q[2]};
    };
    ASSERT_NE(rowCanvas(1), nullptr);
    // The database row (depth 1): icon at (18, 6), 8 units.
    EXPECT_EQ(colourAt(1, 20, 8), (std::vector<int>{0, 0, 255}));
    // Columns 17 and 27 lie just outside the icon's span of 18 to 25.
    EXPECT_EQ(colourAt(1, 17, 8), colourAt(1, 27, 8));  // background on both sides
    EXPECT_NE(colourAt(1, 20, 8), colourAt(1, 27, 8));
    // The root (kind 0) has no icon.
    EXPECT_NE(colourAt(0, 10, 8), (std::vector<int>{0, 0, 255}));
    // The cursor row (the database) is outlined in the cursor colour, the active one
    // with the focus.
    EXPECT_EQ(colourAt(1, 100, 0), (std::vector<int>{255, 0, 0}));
    browser->onEvent(mt_FOCUS_IN, 0, 0, 0, -1, 0, 0, -1, -1, -1, 0, -1);
    browser->draw(0);
    EXPECT_EQ(colourAt(1, 100, 0), (std::vector<int>{0, 255, 0}));
    browser->onEvent(mt_FOCUS_OUT, 0, 0, 0, -1, 0, 0, -1, -1, -1, 0, -1);
    browser->draw(0);
    EXPECT_EQ(colourAt(1, 100, 0), (std::vector<int>{255, 0, 0}));
    // Rows alternate between the two line colours (row 0 even: line colour 2).
    EXPECT_EQ(colourAt(0, 190, 10), (std::vector<int>{0x19, 0x19, 0x19}));
    EXPECT_EQ(colourAt(2, 190, 10), (std::vector<int>{0x19, 0x19, 0x19}));
    EXPECT_EQ(colourAt(3, 190, 10), (std::vector<int>{0, 0, 0}));
    browser.reset();
    // The test image is removed only after the browser that drew from it is gone.
    manager->setSkinImage(nullptr, 0, 0, false);
}

// The states the start-up sets before the browser has ever made its rows (a skin that
// shows it late, a close right after the start) are the states the shutdown stores.
TEST_F(Browser, FolderStatesReadBackBeforeTheFirstRows) {
    browser = std::make_unique<MvNodeBrowser>(manager.get(), nullptr, 1.0f, 636, -1, 0);
    ASSERT_EQ(browser->getRowCount(), 0);
    // These are set before any rows exist. They are stored and read back as set.
    browser->setFolderExpanded(2, false);
    browser->setFolderExpanded(0, true);
    EXPECT_TRUE(browser->isFolderExpanded(0));
    EXPECT_FALSE(browser->isFolderExpanded(2));
    // A folder never set reads as expanded.
    EXPECT_TRUE(browser->isFolderExpanded(3));
    EXPECT_FALSE(browser->isFolderExpanded(1));  // no iTunes library: no folder
    // The first update keeps the states that were set early.
    browser->update();
    EXPECT_TRUE(browser->isFolderExpanded(0));
    EXPECT_FALSE(browser->isFolderExpanded(2));
    EXPECT_TRUE(browser->isFolderExpanded(3));
}

TEST_F(Browser, TopFoldersFollowTheirExpandedState) {
    make();
    browser->update();
    struct Folder {
        int folder;
        int fixedNode;  // -1: not built (no iTunes library)
    };
    // Each folder index maps to its fixed node. Indices 1 and 7 have no node here, so collapsing
    // them changes no rows.
    for (Folder f : std::vector<Folder>{{0, kFixedUserLists}, {1, -1}, {2, kFixedFavorites}, {3, kFixedExplorer},
                                        {4, kFixedServiceRoot}, {7, -1}}) {
        SCOPED_TRACE(f.folder);
        const int rows = browser->getRowCount();
        if (f.fixedNode < 0) {
            browser->setFolderExpanded(f.folder, false);
            EXPECT_FALSE(browser->isFolderExpanded(f.folder));
            browser->update();
            EXPECT_EQ(browser->getRowCount(), rows);
            continue;
        }
        EXPECT_TRUE(browser->isFolderExpanded(f.folder));
        browser->setFolderExpanded(f.folder, false);
        browser->update();
        EXPECT_FALSE(browser->isFolderExpanded(f.folder));
        bool expanded = true;
        ASSERT_TRUE(browser->getEntry(fixed(f.fixedNode), nullptr, &expanded));
        EXPECT_FALSE(expanded);
        browser->setFolderExpanded(f.folder, true);
        browser->update();
        EXPECT_TRUE(browser->isFolderExpanded(f.folder));
        // Expanding again restores the same number of rows.
        EXPECT_EQ(browser->getRowCount(), rows);
    }
    // Explorer collapsed: Desktop, Documents and the drives are no rows (Explorer is
    // the last row then).
    const int rows = browser->getRowCount();
    const int explorerRow = browser->findRowOfNode(fixed(kFixedExplorer));
    // At least Desktop and Documents follow Explorer.
    ASSERT_LE(explorerRow, rows - 3);
    browser->setFolderExpanded(3, false);
    browser->update();
    // With Explorer collapsed, its row is the last one.
    EXPECT_EQ(browser->getRowCount(), explorerRow + 1);
}

TEST_F(Browser, TwelveThousandEntriesAreAllRows) {
    make();
    browser->update();
    const int before = browser->getRowCount();
    MvBrowserEntry e;
    e.kind = 210;
    for (int i = 0; i < 12000; ++i) {
        e.name = MvString(std::to_string(i).c_str());
        // All 12000 entries go under User Lists, which is expanded, so each one becomes a row.
        ASSERT_GE(browser->addNode(e, true, fixed(kFixedUserLists)), 0);
    }
    browser->update();
    EXPECT_EQ(browser->getRowCount(), before + 12000);
    browser->moveCursor(100);
    MvBrowserRow last;
    ASSERT_TRUE(browser->getRow(browser->getCursorRow(), &last));
    // After moveCursor(100), the cursor is on the last of the 12000 rows.
    EXPECT_EQ(browser->getCursorRow(), before + 11999);
    browser->draw(0);  // the view scrolls to the last row and draws it
}

TEST_F(Browser, FactoryMakesTheBrowser) {
    // Node 636 comes out of the factory as a browser.
    auto* b = dynamic_cast<MvNodeBrowser*>(manager->getNode(636, -1));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->acceptsFocus());
    EXPECT_EQ(utf8(MvBrowserPlugin(b).getName()), "Brightcrate");
    EXPECT_EQ(utf8(MvBrowserPlugin(b).getDescription()), "Brightcrate plugin");
    EXPECT_FALSE(MvBrowserPlugin(b).isEnabled());
}
}  // namespace
