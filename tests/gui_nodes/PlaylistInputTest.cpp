// The track list node answering the user, without a display for the rows (canvases
// are real, textures recorded) and with a fake main window for the menus: header
// clicks and resizing, keys, clicks with modifiers, dragging rows, the three menus,
// drops and the columns files.
#include "common/MvAttributeList.h"
#include "support/TestPaths.h"
#include "common/MvLanguage.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvDialogs.h"
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "support/FakeSkinWindow.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

namespace {
// Key codes that the node's onEvent receives as its key argument. The modifier values below are
// passed as its modifiers mask, with Ctrl setting two bits.
constexpr int kUp = 7171, kDown = 7172, kPageUp = 7173, kPageDown = 7174, kHome = 7175, kEnd = 7176,
              kDelete = 7181, kInsert = 7182;
constexpr int kShift = 4, kCtrl = 1 | 16;

// Ten tracks titled j down to a, so a title sort reverses them. ids keeps their database ids in
// insertion order. Every dialog is recorded in requests and answered with answerOk and answerText,
// which a test sets before the action that asks.
struct PlaylistInput : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp skips the test body.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "toolkit menus need a display";
        startCanvasGraphicsWithDpi(96, 96);
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        MvImageCache::setLoaderPriorityForTests(3);
        MvMusicDatabase::setInstance(&db);
        manager = std::make_unique<MvSkinManager>(&window);
        manager->setSkinImageTexture(new RecordingTexture);
        list = MvTrackList::create(MvString("list"), false, kListPlaylist, -1);
        const char* titles[] = {"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"};
        for (int i = 0; i < 10; ++i) ids.push_back(addTrack(list, titles[i]));
        // The answerer reads answerOk and answerText at each call, not when it is installed.
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            MvDialogAnswer a;
            a.ok = answerOk;
            a.text = MvString(answerText.c_str());
            return a;
        });
    }
    void TearDown() override {
        // The answerer captures this, so it is removed first. The nodes go before the list they
        // show and the manager they were built on.
        setDialogAnswerer(nullptr);
        nodes.clear();
        MvTrackList::destroy(list);
        manager.reset();
        MvMusicDatabase::setInstance(nullptr);
        stopCanvasGraphics();
    }
    // The serial counter makes every file name unique, even for tracks with the same title.
    // mediaType is passed through to the track; Drops uses 2 for its karaoke track.
    int addTrack(MvTrackList* l, const char* title, int mediaType = 0) {
        MvTrackDetails t;
        t.tags[kTagTitle] = MvString(title);
        t.tags[kTagArtist] = MvString("artist");
        t.tags[kTagFileName] = MvString((std::string("/nowhere/") + title + std::to_string(serial++)).c_str());
        t.mediatype = mediaType;
        const int id = db.addTrack(&t);
        MvTrackListItem item;
        item.trackId = id;
        l->insertItem(item, -1, false, true);
        return id;
    }
    // Builds a node at (10, 20), shows the fixture's list in the given view mode and draws once.
    // This way its table view and row sizes exist before events arrive. The fixture owns the node,
    // and nodes.clear() destroys every node made so far.
    MvNodePlaylist* makeNode(int mode, int nodeId = 633, float height = 300, float width = 600) {
        nodes.push_back(std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, nodeId, -1, 0));
        MvNodePlaylist* n = nodes.back().get();
        MvAttributeList a;
        a.add("posx", "10");
        a.add("posy", "20");
        a.add("width", std::to_string(int(width)).c_str());
        a.add("height", std::to_string(int(height)).c_str());
        n->loadAttributes(&a);
        n->setVisible(true, false);
        n->setViewMode(mode);
        n->setPendingList(list);
        n->draw(0);
        return n;
    }
    // Coordinates are in units from the node's top-left corner. The remaining onEvent arguments
    // are fixed.
    bool send(MvNodePlaylist* n, int type, float x, float y, int button = 0, int modifiers = 0, int key = -1,
              int code = 0) {
        return n->onEvent(type, code, x, y, button, key, modifiers, -1, -1, -1, 32, -1);
    }
    // The y of a point inside a row (units from the node's top).
    float rowY(MvNodePlaylist* n, int row, float inRow) {
        // Only columns mode (1) has a header above the rows. Compact example: with row height 42,
        // row 3 at 5 units in gives 3 × 42 + 5 = 131.
        const int header = n->getViewMode() == 1 ? n->getHeaderHeight() : 0;
        return float(header + row * n->rowHeight(0, n->getTableView())) + inRow;
    }
    // A left press and release at x 50, 5 units into the row.
    void click(MvNodePlaylist* n, int row, int modifiers = 0) {
        const float y = rowY(n, row, 5);
        send(n, mt_MOUSE_DOWN, 50, y, 0, modifiers);
        send(n, mt_MOUSE_UP, 50, y, 0, modifiers);
    }
    // Indices of the selected items, in list order.
    std::set<int> selected() {
        std::set<int> s;
        const auto items = list->getItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].selected) s.insert(int(i));
        return s;
    }
    // Track ids in list order, taken from the fixture's list unless another list is given.
    std::vector<int> order(MvTrackList* l = nullptr) {
        std::vector<int> out;
        for (const MvTrackListItem& i : (l ? l : list)->getItems()) out.push_back(i.trackId);
        return out;
    }
    // How many of the recorded dialog requests were of this kind.
    int questions(MvDialogRequest::Kind kind) {
        int n = 0;
        for (const MvDialogRequest& r : requests) n += r.kind == kind;
        return n;
    }

    ScopedRecordingTextures textures;
    FakeSkinWindow window;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    std::vector<std::unique_ptr<MvNodePlaylist>> nodes;
    MvTrackList* list = nullptr;
    std::vector<int> ids;
    int serial = 0;
    std::vector<MvDialogRequest> requests;
    bool answerOk = true;
    std::string answerText;
};

TEST_F(PlaylistInput, HeaderClicksSortAndRestore) {
    // At 1200 units wide, the 1021 units of columns leave an empty strip on the right, which is
    // used below to restore the order.
    MvNodePlaylist* n = makeNode(1, 633, 300, 1200);
    const float titleX = 200, y = 5;  // number 0-60, artist 60-170, title 170-320
    send(n, mt_MOUSE_DOWN, titleX, y);
    send(n, mt_MOUSE_UP, titleX, y);
    // A press and release on the title header sorts ascending (direction 1), so track "a", added
    // last, comes first.
    EXPECT_EQ(list->getSortColumn(), kTagTitle);
    EXPECT_EQ(list->getSortDirection(), 1);
    EXPECT_EQ(order().front(), ids[9]);  // "a" first
    // A press alone flips the direction here, and a third press flips it back.
    send(n, mt_MOUSE_DOWN, titleX, y);
    EXPECT_EQ(list->getSortDirection(), -1);
    EXPECT_EQ(order().front(), ids[0]);
    send(n, mt_MOUSE_DOWN, titleX, y);
    EXPECT_EQ(list->getSortDirection(), 1);
    // The first sort saved the insertion order, and it stays saved through the re-sorts.
    EXPECT_TRUE(list->hasSavedOrder());
    // 1100 is past the last column edge, which is at 1021.
    send(n, mt_MOUSE_DOWN, 1100, y);  // right of the last column: the saved order
    EXPECT_EQ(order(), ids);
    EXPECT_FALSE(list->hasSavedOrder());
    // Blocked sorting: nothing happens.
    n->setSortBlocked(true);
    // With sorting blocked, the order stays the insertion order.
    send(n, mt_MOUSE_DOWN, titleX, y);
    EXPECT_EQ(order(), ids);
}

TEST_F(PlaylistInput, EdgesResizeWithinThreeUnits) {
    MvNodePlaylist* n = makeNode(1, 633, 300, 1200);
    // 3 units right of the number column's edge: a resize, followed by the pointer.
    send(n, mt_MOUSE_DOWN, 63, 5);
    EXPECT_FALSE(list->hasSavedOrder());
    // The pointer moved 40 units, so the column grows from 60 to 100 and the content from 1021 to
    // 1061.
    send(n, mt_MOUSE_MOVE, 103, 5);
    EXPECT_EQ(n->getColumns()[0].width, 100);
    EXPECT_EQ(n->getContentWidth(), 1061);
    // The fake window records cursor 4 while the column is being resized.
    EXPECT_EQ(window.cursor, 4);
    send(n, mt_MOUSE_MOVE, 900, 5);  // held to the maximum
    // 300 is the column's maximum width.
    EXPECT_EQ(n->getColumns()[0].width, 300);
    send(n, mt_MOUSE_UP, 900, 5);
    // After the release, pointer moves no longer resize.
    send(n, mt_MOUSE_MOVE, 500, 5);
    EXPECT_EQ(n->getColumns()[0].width, 300);
    // 4 units away: a sort by the column under the pointer.
    send(n, mt_MOUSE_DOWN, 364, 5);  // the number column now ends at 300; the artist's edge is 410
    send(n, mt_MOUSE_UP, 364, 5);
    // 364 is 64 units from the edge at 300 and 46 from the edge at 410, so it sorts by the artist
    // column it lies in.
    EXPECT_EQ(list->getSortColumn(), kTagArtist);
    // Resizing blocked: an edge press neither resizes nor sorts.
    n->setResizeBlocked(true);
    // restoreOrder clears the saved order, so hasSavedOrder staying false shows that no sort
    // happened either.
    list->restoreOrder();
    // 302 is 2 units from the edge, inside the resize range.
    send(n, mt_MOUSE_DOWN, 302, 5);
    send(n, mt_MOUSE_MOVE, 250, 5);
    EXPECT_EQ(n->getColumns()[0].width, 300);
    EXPECT_FALSE(list->hasSavedOrder());
}

TEST_F(PlaylistInput, MoveCursor) {
    MvTrackList* empty = MvTrackList::create(MvString("empty"), false, kListPlaylist, -1);
    MvNodePlaylist* n = makeNode(0);
    n->setPendingList(empty);
    n->draw(0);
    // An empty list keeps cursor -1, whatever the move.
    n->moveCursor(100);
    EXPECT_EQ(empty->getCursor(), -1);
    n->setPendingList(list);
    n->draw(0);
    // With no cursor set, +100 goes to the last row, 9.
    n->moveCursor(100);
    EXPECT_EQ(list->getCursor(), 9);
    n->moveCursor(-3);
    EXPECT_EQ(list->getCursor(), 6);
    n->moveCursor(200);  // a cursor is set: nothing
    EXPECT_EQ(list->getCursor(), 6);
    // -100 from row 6 stops at row 0, and a further -1 stays there.
    n->moveCursor(-100);
    EXPECT_EQ(list->getCursor(), 0);
    n->moveCursor(-1);
    EXPECT_EQ(list->getCursor(), 0);
    MvTrackList::destroy(empty);
}

// Each case rebuilds the ten rows in insertion order, sets the cursor to row 4, optionally selects
// rows 2 and 3, and sends one key. It then checks the cursor, the selection, the item count, where
// row 4's track went and how many OK/Cancel questions were asked.
TEST_F(PlaylistInput, KeyTable) {
    struct Case {
        int key, modifiers;
        bool startSelected;  // rows 2 and 3 selected; the cursor is row 4
        int cursor;
        std::set<int> selection;
        int movedTo;     // where the cursor's track is afterwards (-1: removed, 4: stays)
        int count;
        int questions;
    };
    const std::set<int> none, all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // With Ctrl, the cursor's track itself moves: Up and Down by one row, PageUp and Home to 0,
    // End to 9, PageDown to 5. Delete removes the cursor row at once but asks before removing a
    // selection. Ctrl+Delete asks and removes nothing. Ctrl with 'A' or with key 1 selects all ten
    // rows.
    const Case cases[] = {
        {kUp, 0, false, 3, none, 4, 10, 0},
        {kUp, 0, true, 3, none, 4, 10, 0},
        {kUp, kShift, false, 3, {3, 4}, 4, 10, 0},
        {kUp, kShift | kCtrl, true, 3, {2, 3}, 4, 10, 0},  // Shift before Ctrl; 3 was selected
        {kUp, kCtrl, true, 3, none, 3, 10, 0},
        {kDown, 0, false, 5, none, 4, 10, 0},
        {kDown, kShift, false, 5, {4, 5}, 4, 10, 0},
        {kDown, kCtrl, false, 5, none, 5, 10, 0},
        {kPageUp, 0, true, 0, none, 4, 10, 0},
        {kPageUp, kShift, false, 0, none, 4, 10, 0},
        {kPageUp, kCtrl, false, 0, none, 0, 10, 0},
        {kPageDown, 0, false, 9, none, 4, 10, 0},
        {kPageDown, kShift, false, 9, none, 4, 10, 0},
        {kPageDown, kCtrl, false, 5, none, 5, 10, 0},
        {kHome, 0, true, 0, none, 4, 10, 0},
        {kHome, kShift, false, 0, none, 4, 10, 0},
        {kHome, kCtrl, false, 0, none, 0, 10, 0},
        {kEnd, 0, false, 9, none, 4, 10, 0},
        {kEnd, kShift, false, 9, none, 4, 10, 0},
        {kEnd, kCtrl, false, 9, none, 9, 10, 0},
        {kDelete, 0, false, 4, none, -1, 9, 0},  // the cursor row, no question
        {kDelete, 0, true, -1, none, 2, 8, 1},  // the selection, after the question
        {kDelete, kShift, true, -1, none, 2, 8, 1},
        {kDelete, kCtrl, true, 4, {2, 3}, 4, 10, 1},  // asked, nothing removed
        {kInsert, 0, false, 5, {4, 5}, 4, 10, 0},
        {kInsert, kShift, true, 5, {2, 3, 5}, 4, 10, 0},
        {kInsert, kCtrl, false, 4, all, 4, 10, 0},
        {'A', kCtrl, true, 4, all, 4, 10, 0},
        {1, kCtrl, false, 4, all, 4, 10, 0},
    };
    // Both view modes must give the same results.
    for (int mode : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " key " << c.key << " mods " << c.modifiers
                                            << " selected " << c.startSelected);
            // Cases reorder and remove rows, so each one starts from the original list.
            list->clear();
            for (int id : ids) {
                MvTrackListItem item;
                item.trackId = id;
                list->insertItem(item, -1, false, true);
            }
            MvNodePlaylist* n = makeNode(mode);
            list->setCursor(4, false, true);
            if (c.startSelected) list->selectRange(2, 3, 1);
            requests.clear();
            // Every key in the table is consumed, so onEvent returns true.
            EXPECT_TRUE(send(n, mt_KEY, 0, 0, -1, c.modifiers, c.key));
            EXPECT_EQ(list->getCursor(), c.cursor);
            EXPECT_EQ(selected(), c.selection);
            EXPECT_EQ(list->getCount(), c.count);
            const std::vector<int> now = order();
            // The value is -1 when the track was removed; otherwise it is the track's index after
            // the key.
            const auto at = std::find(now.begin(), now.end(), ids[4]);
            EXPECT_EQ(at == now.end() ? -1 : int(at - now.begin()), c.movedTo);
            EXPECT_EQ(questions(MvDialogRequest::OkCancel), c.questions);
            // Destroys this case's node before the next one is made.
            nodes.clear();
        }
    }
    // Cancel keeps the selection's rows; keys the node does not use go to onKey.
    MvNodePlaylist* n = makeNode(0);
    list->selectRange(2, 3, 1);
    // The question is answered with Cancel.
    answerOk = false;
    send(n, mt_KEY, 0, 0, -1, 0, kDelete);
    EXPECT_EQ(list->getCount(), 10);
    // The handler captures nothing, so it reports the key through a static local.
    static int passedKey = 0;
    n->onKey = [](int key, int, MvDrawNode*) {
        passedKey = key;
        return true;
    };
    // 'A' without Ctrl is not used by the node. It reaches onKey, and the handler's true becomes
    // the event's result.
    EXPECT_TRUE(send(n, mt_KEY, 0, 0, -1, 0, 'A'));
    EXPECT_EQ(passedKey, 'A');
    n->onKey = nullptr;
    // With no handler, an unused key is reported as not handled.
    EXPECT_FALSE(send(n, mt_KEY, 0, 0, -1, 0, 'B'));
}

TEST_F(PlaylistInput, ClicksWithShiftAndCtrl) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        list->selectAll(true);
        // A 500-unit height keeps all ten compact rows in view (10 × 42 = 420).
        MvNodePlaylist* n = makeNode(mode, 633, 500);
        click(n, 2);
        EXPECT_EQ(list->getCursor(), 2);
        // A Shift-click selects from the cursor row, 2, to the clicked row.
        click(n, 5, kShift);
        EXPECT_EQ(selected(), (std::set<int>{2, 3, 4, 5}));
        // Further Shift-clicks widen the selection: 6 and then 1 leave rows 1 to 6 selected.
        click(n, 6, kShift);
        click(n, 1, kShift);
        EXPECT_EQ(selected(), (std::set<int>{1, 2, 3, 4, 5, 6}));
        click(n, 3);  // a plain click clears
        EXPECT_TRUE(selected().empty());
        click(n, 5, kCtrl);  // nothing selected: the previous cursor and the new one
        EXPECT_EQ(selected(), (std::set<int>{3, 5}));
        // Ctrl-clicking a row that is already selected deselects only that row.
        click(n, 5, kCtrl);
        EXPECT_EQ(selected(), (std::set<int>{3}));
        list->selectAll(true);
        click(n, 2);
        click(n, 5, kShift);
        // A plain click between the two runs clears the first one. The second run then grows from
        // row 2, so Shift on 5 and then on 8 gives rows 2 to 8.
        click(n, 6);
        click(n, 2);
        click(n, 5, kShift);
        click(n, 8, kShift);
        EXPECT_EQ(selected(), (std::set<int>{2, 3, 4, 5, 6, 7, 8}));
        nodes.clear();
    }
}

TEST_F(PlaylistInput, DraggedRowsLandByHalfTheRowHeight) {
    struct Case {
        int mode;
        float inRow;   // where in row 4 the pointer is released (-1: below the last row)
        int position;  // where the dragged row lands
    } cases[] = {{0, 22, 5}, {0, 21, 4}, {1, 10, 5}, {1, 9.5f, 4}, {1, 9, 4}, {0, -1, 9}, {1, -1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.inRow);
        list->clear();
        for (int id : ids) {
            MvTrackListItem item;
            item.trackId = id;
            list->insertItem(item, -1, false, true);
        }
        MvNodePlaylist* n = makeNode(c.mode, 633, 500);
        const float y0 = rowY(n, 8, 5);
        send(n, mt_MOUSE_DOWN, 50, y0);
        // Row 8 is pressed and then moved 3 units, past the 2-unit threshold for a track drag.
        send(n, mt_MOUSE_MOVE, 50, y0 - 3);  // more than 2 units: a track drag
        ASSERT_TRUE(manager->isDragging());
        EXPECT_EQ(manager->getDragData().value, ids[8]);
        EXPECT_STREQ(manager->getDragData().key, "trackid");
        const float y = c.inRow < 0 ? rowY(n, 10, 20) : rowY(n, 4, c.inRow);
        send(n, mt_MOUSE_MOVE, 50, y);
        send(n, mt_MOUSE_UP, 50, y);
        // Ends the manager's drag state so the next case starts without one.
        manager->endDrag();
        const std::vector<int> now = order();
        EXPECT_EQ(now[size_t(c.position)], ids[8]);
        // The cursor follows the moved track, and the selection is cleared.
        EXPECT_EQ(list->getCursor(), c.position);
        EXPECT_TRUE(selected().empty());
        nodes.clear();
    }
}

TEST_F(PlaylistInput, RowMenuHeaderMenuAndSortMenu) {
    MvNodePlaylist* n = makeNode(0);
    // A button 1 press and release on row 3 moves the cursor there before the row menu opens.
    send(n, mt_MOUSE_DOWN, 50, rowY(n, 3, 5), 1);
    send(n, mt_MOUSE_UP, 50, rowY(n, 3, 5), 1);
    EXPECT_EQ(list->getCursor(), 3);  // the row under the pointer first
    EXPECT_EQ(window.popups, 1);
    // The popup is placed in window units: the node's x of 10 + 50 gives 60, and its y of 20 plus
    // 3 × 42 + 5 gives the row position.
    EXPECT_EQ(window.px, 60);
    EXPECT_EQ(window.py, 20 + 3 * 42 + 5);
    ASSERT_NE(n->getRowMenu(), nullptr);
    EXPECT_EQ(n->getRowMenu()->getItemText(3).toStdString(), "Filter history by date");
    // This item is disabled for a plain playlist and enabled once the node shows a history list.
    EXPECT_FALSE(n->getRowMenu()->isItemEnabled(3));
    MvTrackList* history = MvTrackList::create(MvString("history"), false, kListHistory, -1);
    n->setPendingList(history);
    n->draw(0);
    // A release alone opens the menu again, now built for the history list.
    send(n, mt_MOUSE_UP, 50, 5, 1);
    EXPECT_TRUE(n->getRowMenu()->isItemEnabled(3));
    EXPECT_TRUE(window.shownEnabled[3]);
    // Commands the node does not handle go to onMenuCommand; 600 toggles the view mode.
    static int command = 0;
    n->onMenuCommand = [](MvDrawNode*, int, int id) { command = id; };
    // window.choose is the index of the item the fake window picks.
    window.choose = 5;  // "Load ... 1"
    send(n, mt_MOUSE_UP, 50, 5, 1);
    EXPECT_EQ(command, 200);
    // The last item toggles the view mode, and the change shows after the next draw.
    window.choose = int(window.shownTexts.size()) - 1;
    send(n, mt_MOUSE_UP, 50, 5, 1);
    n->draw(0);
    EXPECT_EQ(n->getViewMode(), 1);
    n->setPendingList(list);
    n->draw(0);

    // The side list has its own row menu.
    MvNodePlaylist* side = makeNode(0, 635);
    send(side, mt_MOUSE_UP, 50, 5, 1);
    EXPECT_EQ(side->getRowMenu()->findItem(130), 1);
    EXPECT_EQ(side->getRowMenu()->findItem(125), -1);

    // "Reset sort order" only with a saved order.
    n->showSortMenu(0, 0);
    // The reset item starts disabled because no order is saved yet.
    const int reset = n->getSortMenu()->findItem(490);
    EXPECT_FALSE(n->getSortMenu()->isItemEnabled(reset));
    window.choose = 1;  // the title (501 is the artist)
    // Picking item 1 sorts by title, which saves the insertion order, so the next opening enables
    // reset.
    n->showSortMenu(0, 0);
    EXPECT_EQ(list->getSortColumn(), kTagTitle);
    n->showSortMenu(0, 0);
    EXPECT_TRUE(n->getSortMenu()->isItemEnabled(reset));

    // Header menu: its items follow the column set; 200 + i toggles column i.
    n->setSortBlocked(true);
    const float header = 5;
    // The node is in columns mode now, so y 5 lies on the header.
    send(n, mt_MOUSE_DOWN, 50, header, 1);
    send(n, mt_MOUSE_UP, 50, header, 1);
    MvMenu* h = n->getHeaderMenu();
    ASSERT_NE(h, nullptr);
    // Four fixed items, then one item for each of the 12 columns.
    EXPECT_EQ(h->getCount(), 4 + 12);
    EXPECT_TRUE(h->isItemChecked(1));   // sorting blocked
    EXPECT_FALSE(h->isItemChecked(2));  // resizing free
    EXPECT_FALSE(h->isItemEnabled(4 + 1));  // the artist may not be hidden
    EXPECT_TRUE(h->isItemEnabled(4 + 5));
    EXPECT_TRUE(window.shownChecked[4 + 5]);
    window.choose = 4 + 5;  // hide the genre (73 units)
    send(n, mt_MOUSE_UP, 50, header, 1);
    EXPECT_FALSE(n->getColumns()[5].visible);
    // Hiding the genre column removes its 73 units from the content width.
    EXPECT_EQ(n->getContentWidth(), 1021 - 73);
    n->draw(0);
    EXPECT_EQ(n->getTableView()->getContentWidth(), 1021 - 73);
    window.choose = 2;  // lock the column sizes
    send(n, mt_MOUSE_UP, 50, header, 1);
    EXPECT_TRUE(n->isResizeBlocked());
    // 17 + 15 + 12 + 15 = 59 item allocations across all the openings above, so reopening a menu
    // reuses its items.
    EXPECT_EQ(window.allocations, 17 + 15 + 12 + 15);  // row, side, sort and header menus: ids kept
    n->setPendingList(list);
    n->draw(0);
    MvTrackList::destroy(history);
}

TEST_F(PlaylistInput, Drops) {
    MvTrackList* automix = MvTrackList::create(MvString("automix"), false, kListAutomix, -1);
    MvNodePlaylist* main = makeNode(0);
    // Node 635 shows an automix list and is the drop target throughout.
    MvNodePlaylist* side = makeNode(0, 635);
    side->setPendingList(automix);
    side->draw(0);
    // The track named karaoke has media type 2, and a drop of it asks for a name.
    const int karaoke = addTrack(list, "sing", 2);
    MvDragData data;
    data.setKey("trackid");
    data.value = karaoke;
    data.source = nullptr;
    // With the last argument true, onDrop only reports whether it would accept the drop. The count
    // staying at 0 shows that nothing was added.
    EXPECT_FALSE(side->onDrop(&data, 5, 5, true));  // drops not accepted yet
    side->setAcceptsTrackDrops(true);
    EXPECT_TRUE(side->onDrop(&data, 5, 5, true));
    EXPECT_EQ(automix->getCount(), 0);
    // The answer to the name question, which is stored as that row's singer.
    answerText = "Alice";
    EXPECT_TRUE(side->onDrop(&data, 5, 5, false));
    ASSERT_EQ(automix->getCount(), 1);
    EXPECT_EQ(automix->getSingerName(0).toStdString(), "Alice");
    EXPECT_EQ(questions(MvDialogRequest::TextEntry), 1);
    data.value = ids[0];  // plain audio: nothing asked
    EXPECT_TRUE(side->onDrop(&data, 5, 5, false));
    EXPECT_EQ(automix->getCount(), 2);
    EXPECT_EQ(questions(MvDialogRequest::TextEntry), 1);
    // An id that is not in the database, a key other than "trackid" and a drop from the node onto
    // itself are all refused.
    data.value = 999999;
    EXPECT_FALSE(side->onDrop(&data, 5, 5, false));
    MvDragData other = data;
    other.setKey("fileid");
    EXPECT_FALSE(side->onDrop(&other, 5, 5, true));
    MvDragData self = data;
    self.source = side;
    EXPECT_FALSE(side->onDrop(&self, 5, 5, true));
    // Selected rows of another list node are copied.
    list->selectRange(1, 2, 1);
    MvDragData fromMain = data;
    fromMain.value = ids[1];
    fromMain.source = main;
    EXPECT_TRUE(side->onDrop(&fromMain, 5, 5, false));
    EXPECT_EQ(order(automix), (std::vector<int>{karaoke, ids[0], ids[1], ids[2]}));
    nodes.clear();
    MvTrackList::destroy(automix);
}

TEST_F(PlaylistInput, ColumnsFiles) {
    TempDir dir;
    MvNodePlaylist* n = makeNode(1);
    // The number column and column 7 are hidden, the first visible column is widened and sorting
    // is blocked. The set is then saved, reloaded into a fresh node and compared.
    n->setColumnVisible(0, false);
    n->setColumnVisible(7, false);
    n->resizeColumn(0, 120);  // the first visible column: the artist
    n->setSortBlocked(true);
    const std::string path = dir.file("columns_currentlist.xml");
    ASSERT_TRUE(n->saveColumns(MvString(path.c_str())));
    const std::string text = readFileBytes(path);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF<?xml", 0), 0u);
    // The root holds the version and both block flags. Each column line carries its name,
    // visibility, sizes, alignment and column key.
    EXPECT_NE(text.find("<columns version=\"1\" sortBlocked=\"1\" resizeBlocked=\"0\">\n"), std::string::npos);
    EXPECT_NE(text.find("<column name=\"No.\" visible=\"0\" allowhide=\"0\" width=\"60\" minwidth=\"60\" "
                        "maxwidth=\"300\" align=\"3\" actualColumn=\"numb\" />\n"),
              std::string::npos);
    MvNodePlaylist* back = makeNode(1);
    ASSERT_TRUE(back->loadColumns(MvString(path.c_str())));
    const auto a = n->getColumns(), b = back->getColumns();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name.toStdString(), b[i].name.toStdString());
        EXPECT_EQ(a[i].visible, b[i].visible);
        EXPECT_EQ(a[i].width, b[i].width);
        EXPECT_EQ(a[i].actualColumn, b[i].actualColumn);
    }
    // Loading keeps hidden columns in the set rather than dropping them.
    EXPECT_FALSE(b[0].visible);  // the hidden first column stays, hidden
    EXPECT_EQ(back->getContentWidth(), n->getContentWidth());
    EXPECT_TRUE(back->isSortBlocked());

    // Clamped widths, an unknown column, escaped names.
    const std::string edited = dir.file("edited.xml");
    // The edited file has a maximum above 300, a width below the minimum, a width above the
    // maximum, a key in the wrong case, an escaped name and a column without a name.
    writeFileBytes(edited,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<columns version=\"1\">\n"
                   "<column name=\"Wide\" visible=\"1\" width=\"250\" maxwidth=\"1200\" actualColumn=\"arti\"/>\n"
                   "<column name=\"Thin\" visible=\"1\" width=\"20\" actualColumn=\"titl\"/>\n"
                   "<column name=\"Huge\" visible=\"1\" width=\"900\" actualColumn=\"genr\"/>\n"
                   "<column name=\"Nope\" visible=\"1\" width=\"100\" actualColumn=\"TITL\"/>\n"
                   "<column name=\"A&quot;B&amp;C&lt;D\" visible=\"0\" width=\"80\" actualColumn=\"albm\"/>\n"
                   "<column visible=\"1\" width=\"80\" actualColumn=\"year\"/>\n"
                   "</columns>\n");
    ASSERT_TRUE(back->loadColumns(MvString(edited.c_str())));
    auto c = back->getColumns();
    // Five columns, not six: the column whose key is TITL is dropped, so keys are matched with
    // case.
    ASSERT_EQ(c.size(), 5u);
    // Wide keeps its width of 250, but its maximum is held at 300. Thin's 20 is raised to 100, and
    // Huge's 900 is cut to 300.
    EXPECT_EQ(c[0].maxWidth, 300);
    EXPECT_EQ(c[0].width, 250);
    EXPECT_EQ(c[1].width, 100);
    EXPECT_EQ(c[2].width, 300);
    EXPECT_EQ(c[3].name.toStdString(), "A\"B&C<D");
    EXPECT_EQ(c[4].name.toStdString(), "Year");  // no name: the column's language text
    // The edited root has no sortBlocked attribute, and the reloaded node is not blocked.
    EXPECT_FALSE(back->isSortBlocked());
    // Only visible columns count here (Wide, Thin, Huge and Year); the hidden column with the
    // escaped name adds nothing.
    EXPECT_EQ(back->getContentWidth(), 250 + 100 + 300 + 80);
    const std::string again = dir.file("again.xml");
    ASSERT_TRUE(back->saveColumns(MvString(again.c_str())));
    MvNodePlaylist* third = makeNode(1);
    ASSERT_TRUE(third->loadColumns(MvString(again.c_str())));
    // The escaped name survives a save and a reload.
    EXPECT_EQ(third->getColumns()[3].name.toStdString(), "A\"B&C<D");

    // Another root: false, the set unchanged. A save that cannot be made: false, the
    // old file unchanged.
    const std::string other = dir.file("other.xml");
    writeFileBytes(other, "<other><column name=\"X\" actualColumn=\"arti\"/></other>");
    // A root other than columns is refused, and the five columns stay.
    EXPECT_FALSE(third->loadColumns(MvString(other.c_str())));
    EXPECT_EQ(third->getColumns().size(), 5u);
    EXPECT_FALSE(third->loadColumns(MvString(dir.file("missing.xml").c_str())));
    const std::string before = readFileBytes(again);
    std::filesystem::create_directory(dir.file("locked"));
    const std::string lockedFile = dir.file("locked/columns.xml");
    writeFileBytes(lockedFile, before);
    std::string target = lockedFile;
    if (geteuid() == 0) {
        // Permissions do not stop root: a target that is a folder cannot be replaced.
        std::filesystem::create_directory(dir.file("locked/folder.xml"));
        target = dir.file("locked/folder.xml");
    } else {
        // For other users, a folder without write permission keeps the save from writing its file
        // there.
        std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
    }
    LogCapture log;
    // The failed save returns false and logs the target path.
    EXPECT_FALSE(third->saveColumns(MvString(target.c_str())));
    EXPECT_TRUE(log.contains("error saving columns to '" + target + "'"));
    EXPECT_EQ(readFileBytes(lockedFile), before);
    // Write access is given back so that the temporary folder can be removed.
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

TEST_F(PlaylistInput, RemoveDeadFilesAsksFirst) {
    // The fixture's ten tracks point under /nowhere/ and do not exist; one more track points at a
    // real file.
    TempDir dir;
    const std::string real = dir.file("here.mp3");
    writeFileBytes(real, "x");
    MvTrackDetails t;
    t.tags[kTagFileName] = MvString(real.c_str());
    db.addTrack(&t);
    MvNodePlaylist* n = makeNode(0);
    answerOk = false;
    // Refused: nothing is removed and all 11 tracks stay.
    EXPECT_EQ(n->removeDeadFilesWithConfirm(), 0);
    EXPECT_EQ(db.getTrackCount(), 11);
    answerOk = true;
    requests.clear();
    // Accepted: the ten missing files go, leaving the real one.
    EXPECT_EQ(n->removeDeadFilesWithConfirm(), 10);
    EXPECT_EQ(db.getTrackCount(), 1);
    ASSERT_EQ(questions(MvDialogRequest::Message), 1);
    // After requests was cleared, a single message reports the count, with the {count} placeholder
    // filled in.
    EXPECT_NE(requests.back().message.toStdString().find("10"), std::string::npos);
    EXPECT_EQ(requests.back().message.toStdString().find("{count}"), std::string::npos);
}
}  // namespace
