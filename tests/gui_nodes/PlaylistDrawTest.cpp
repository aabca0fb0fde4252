// The track list node's rows, columns and drawing without a display: real cairo
// canvases read back pixel by pixel, textures recorded. Also the hand-over of the
// list to show while lists are deleted.
#include "common/MvAttributeList.h"
#include "support/TestPaths.h"
#include "common/MvLanguage.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>

namespace {
// A colour to look for, with one 0-255 value per channel, which hasColour compares byte for byte
// with canvas pixels.
struct Rgb {
    int r, g, b;
};

// Whether a pixel of the canvas (premultiplied, red first) lies within tol of the
// colour, in the column range [x0, x1) (units = pixels at scale 1).
bool hasColour(MvBitmapCanvas* c, Rgb want, int x0 = 0, int x1 = INT_MAX, int tol = 6) {
    // The scan takes rows as packed with no padding, so the byte offset of (x, y) is (y * w + x) *
    // 4. The offset is computed in size_t so that a large canvas cannot overflow int.
    const uint8_t* p = c->getPixels();
    const int w = c->getPixelWidth(), h = c->getPixelHeight();
    for (int y = 0; y < h; ++y)
        for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
            const uint8_t* q = p + (size_t(y) * size_t(w) + size_t(x)) * 4;
            // Only pixels with alpha above 250 count. In premultiplied data a half-covered edge
            // pixel has its channels scaled down: white text at alpha 128 reads about (128, 128,
            // 128) and must not pass for grey.
            if (std::abs(q[0] - want.r) <= tol && std::abs(q[1] - want.g) <= tol && std::abs(q[2] - want.b) <= tol &&
                q[3] > 250)
                return true;
        }
    // This is also false when the column range is empty, for example when x0 is at or past the
    // canvas width.
    return false;
}

// Each test gets a fresh database, a skin manager that draws into recording textures, and one
// empty playlist. The node itself is built later by makeNode, so each test can choose its
// attributes.
struct Playlist : ::testing::Test {
    void SetUp() override {
        // A fixed DPI keeps the pixel sizes that the tests compare the same on every machine.
        startCanvasGraphicsWithDpi(96, 96);
        // Texts such as the "loaded on" line come from this file. A missing file ends SetUp with a
        // fatal failure, which skips the test body.
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        // Without this registration the manager's getNode cannot build the list nodes checked
        // below.
        registerStandardNodeClasses();
        // The node reads tracks through the global instance. TearDown clears it before the member
        // database is destroyed.
        MvMusicDatabase::setInstance(&db);
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->setSkinImageTexture(new RecordingTexture);
        // An ordinary playlist with no items. addTrack appends to it, and TearDown destroys it.
        list = MvTrackList::create(MvString("test"), false, kListPlaylist, -1);
    }
    void TearDown() override {
        // The node goes first, because it was built on the manager and may still show the list
        // that is destroyed next.
        node.reset();
        MvTrackList::destroy(list);
        manager.reset();
        MvMusicDatabase::setInstance(nullptr);
        stopCanvasGraphics();
    }
    // Builds node 633 at the origin, 300 units high and width units wide, with white text. The
    // extra attributes are added ahead of the fixed ones. A second call replaces the previous
    // node.
    void makeNode(std::initializer_list<std::pair<const char*, const char*>> extra = {}, int width = 600) {
        node = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, 633, -1, 0);
        MvAttributeList a;
        for (auto& [n, v] : extra) a.add(n, v);
        const std::string w = std::to_string(width);
        a.add("posx", "0");
        a.add("posy", "0");
        a.add("width", w.c_str());
        a.add("height", "300");
        a.add("fontcolor", "#ffffff");
        node->loadAttributes(&a);
        node->setVisible(true, false);
    }
    // Adds a database track with the given artist and title, a file name under /nowhere/ that does
    // not exist, and a fixed album, tempo and key. The track is appended at the list's end. hid
    // and played feed the row colours. Returns the database id.
    int addTrack(const char* artist, const char* title, int hid = -1, bool played = false) {
        MvTrackDetails t;
        t.tags[kTagArtist] = MvString(artist);
        t.tags[kTagTitle] = MvString(title);
        t.tags[kTagFileName] = MvString((std::string("/nowhere/") + title + ".mp3").c_str());
        t.tags[kTagAlbum] = MvString("Album");
        t.tags[kTagBpm] = MvString("128.0");
        t.tags[kTagKey] = MvString("8A");
        t.hid = hid;
        t.playedInThisSession = played;
        const int id = db.addTrack(&t);
        MvTrackListItem item;
        item.trackId = id;
        list->insertItem(item, -1, false, true);
        return id;
    }
    // Returns the canvas of the live row that shows list row `row`. Returns nullptr when that row
    // is not live, either because it is out of view or because nothing has been drawn yet.
    MvBitmapCanvas* rowCanvas(int row) {
        for (MvTableViewRow* r : node->getTableView()->liveRows())
            if (r->row == row) return r->canvas;
        return nullptr;
    }
    // Declared first, so it is set up before every other member and torn down after all of them.
    ScopedRecordingTextures textures;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodePlaylist> node;
    MvTrackList* list = nullptr;
};

TEST_F(Playlist, FactoryMakesTheListNodes) {
    for (int id : {633, 634, 635})
        EXPECT_NE(dynamic_cast<MvNodePlaylist*>(manager->getNode(id, -1)), nullptr) << id;
}

// A track with hid 3 is drawn green and one with hid 8 in the plain font colour. A played track is
// grey even with hid 3, so the played state wins over the highlight.
TEST_F(Playlist, RowColoursFollowHighlightAndPlayed) {
    makeNode({{"fontsize", "30"}, {"linesize", "60"}});
    addTrack("Artist", "Green", 3);
    addTrack("Artist", "Plain", 8);
    addTrack("Artist", "Played", 3, true);
    // The list is only handed over here; the rows and their canvases exist after the draw.
    node->setPendingList(list);
    node->draw(0);
    // This guards the last of the three rows before the colour checks read the canvases.
    ASSERT_NE(rowCanvas(2), nullptr);
    const Rgb green{0x8a, 0xff, 0x00}, white{255, 255, 255}, played{0x70, 0x70, 0x70};
    EXPECT_TRUE(hasColour(rowCanvas(0), green));
    EXPECT_FALSE(hasColour(rowCanvas(0), white));
    EXPECT_TRUE(hasColour(rowCanvas(1), white));
    EXPECT_FALSE(hasColour(rowCanvas(1), green));
    EXPECT_TRUE(hasColour(rowCanvas(2), played));
    EXPECT_FALSE(hasColour(rowCanvas(2), green));
    // Rows alternate between the two line colours.
    EXPECT_EQ(rowCanvas(0)->getPixels()[0], 0x19);
    EXPECT_EQ(rowCanvas(1)->getPixels()[0], 0x00);
}

TEST_F(Playlist, ZoomLevels) {
    makeNode();
    // Row heights for zoom levels -5 to 5, indexed by level + 5.
    const int heights[] = {21, 25, 29, 33, 37, 42, 46, 50, 54, 58, 63};
    for (int level = -5; level <= 5; ++level) {
        node->setZoom(level, false);
        EXPECT_EQ(node->getRowHeight(), heights[level + 5]) << level;
    }
    node->setZoom(-5, false);
    EXPECT_EQ(node->getHeaderHeight(), 9);
    // Levels past 5 are held at 5.
    node->setZoom(6, false);
    EXPECT_EQ(node->getZoom(), 5);
    // With the flag set the result is not always the sum. 3 on top of 5 stays at 5 and -2 gives 3,
    // yet 0 brings the zoom back to 0.
    node->setZoom(3, true);
    EXPECT_EQ(node->getZoom(), 5);
    node->setZoom(-2, true);
    EXPECT_EQ(node->getZoom(), 3);
    node->setZoom(0, true);
    EXPECT_EQ(node->getZoom(), 0);
    EXPECT_EQ(node->getRowHeight(), 42);
    EXPECT_EQ(node->getHeaderHeight(), 19);
    EXPECT_FLOAT_EQ(node->getFontSize(), 12);
}

TEST_F(Playlist, CompactLayoutAtTheDefaults) {
    // The layout for a row 600 units wide and 42 high, with no measured title width.
    MvCompactRowLayout l = computeCompactRowLayout(600, 42, 0);
    EXPECT_EQ(l.a, 8);
    EXPECT_EQ(l.b, 5);
    EXPECT_EQ(l.x0, 48);
    EXPECT_EQ(l.boxHeight, 32);
    EXPECT_EQ(l.numberBoxWidth, 39);
    EXPECT_EQ(l.titleBoxWidth, 292);  // no measured width: W/2 - a
    l = computeCompactRowLayout(600, 42, 57.5f);
    EXPECT_EQ(l.titleBoxWidth, 59);   // a short title: its width + 2
    l = computeCompactRowLayout(600, 42, 900);
    EXPECT_EQ(l.titleBoxWidth, 392);  // a long one: (2W)/3 - a
    // 144 units are left for the right-hand box next to a 392-unit title box.
    EXPECT_EQ(l.rightBoxWidth, 600 - 392 - 16 - 48);

    makeNode();
    // The default font size scaled by 1.1666 comes to 14 (12 × 1.1666 ≈ 14.0).
    EXPECT_NEAR(node->getFontSize() * 1.1666f, 14, 0.01);
    addTrack("Artist", "Title");
    node->setPendingList(list);
    node->draw(0);
    MvBitmapCanvas* c = rowCanvas(0);
    ASSERT_NE(c, nullptr);
    const Rgb white{255, 255, 255};
    // A tolerance of 80 lets antialiased text edges count as white.
    EXPECT_TRUE(hasColour(c, white, 0, 39, 80));    // the number, right-aligned in its box
    EXPECT_FALSE(hasColour(c, white, 39, 48, 80));  // nothing between it and the texts
}

// The non-empty parts are joined with " - ". The " BPM" suffix appears only in the cases that also
// have a key.
TEST_F(Playlist, CompactTexts) {
    struct Case {
        const char *key, *length, *tempo, *text;
    } cases[] = {{"8A", "", "128.0", "8A - 128.0 BPM"},
                 {"", "", "128.0", "128.0"},
                 {"8A", "05:12", "128.0", "8A - 05:12 - 128.0 BPM"},
                 {"", "05:12", "", "05:12"},
                 {"", "", "", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(compactKeyText(MvString(c.key), MvString(c.length), MvString(c.tempo)).toStdString(), c.text);
    // The album comes first, then the year in brackets, then the genre after " | ". Missing parts
    // drop out together with their separators.
    EXPECT_EQ(compactAlbumText(MvString("A"), MvString("1999"), MvString("Pop")).toStdString(), "A (1999) | Pop");
    EXPECT_EQ(compactAlbumText(MvString(""), MvString(""), MvString("Pop")).toStdString(), "Pop");
    EXPECT_EQ(compactAlbumText(MvString("A"), MvString(""), MvString("")).toStdString(), "A");

    MvString text;
    // A time within range gives true and a text that starts with "loaded on " and is longer than
    // that prefix alone.
    ASSERT_TRUE(formatLoadedOnText(1700000000, &text));
    EXPECT_EQ(text.toStdString().rfind("loaded on ", 0), 0u);
    EXPECT_GT(text.length(), 12);
    EXPECT_FALSE(formatLoadedOnText(0, &text));
    EXPECT_FALSE(formatLoadedOnText(INT64_MAX, &text));  // no local time for it

    // A history row with such times draws its album text instead, without a crash.
    MvTrackList* history = MvTrackList::create(MvString("history"), false, kListHistory, -1);
    makeNode();
    MvTrackDetails t;
    t.tags[kTagTitle] = MvString("T");
    const int id = db.addTrack(&t);
    for (int64_t added : {int64_t(0), INT64_MAX, int64_t(-5), int64_t(1700000000)}) {
        MvTrackListItem item;
        item.trackId = id;
        item.added = added;
        history->insertItem(item, -1, false, true);
    }
    node->setPendingList(history);
    node->draw(0);
    EXPECT_EQ(node->getTableView()->liveRows().size(), 4u);
    // The node shows history, so it is released before that list is destroyed.
    node.reset();
    MvTrackList::destroy(history);
}

TEST_F(Playlist, ColumnsModeSortColourSeparatorsAndHeader) {
    // The node is 1000 units wide, but its columns add up to 1021, so the content is wider than
    // the node.
    makeNode({{"fontcolorsort", "#ff0000"}, {"fontsize", "14"}}, 1000);
    EXPECT_EQ(node->getContentWidth(), 1021);
    EXPECT_EQ(node->getColumns()[1].name.toStdString(), "Artist");
    for (int i = 0; i < 3; ++i) addTrack("WWWW", "MMMM");
    // Sorting by title makes the title column the one drawn in the sort colour.
    list->sort(kTagTitle, true);
    node->setViewMode(1);
    node->setPendingList(list);
    node->draw(0);
    ASSERT_EQ(node->getViewMode(), 1);
    EXPECT_EQ(node->getTableView()->getContentWidth(), 1021);
    // The table view sits below a 19-unit header, which leaves 281 units. Each row canvas in
    // columns mode is 19 pixels high.
    EXPECT_EQ(node->getTableView()->getHeight(), 300 - 19);
    MvBitmapCanvas* c = rowCanvas(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getPixelHeight(), 19);
    const Rgb red{255, 0, 0}, white{255, 255, 255}, grey{0x70, 0x70, 0x70};
    EXPECT_TRUE(hasColour(c, red, 170, 320, 60));     // the title column, sorted
    EXPECT_FALSE(hasColour(c, red, 0, 170, 60));      // no other column
    EXPECT_FALSE(hasColour(c, red, 320, 1021, 60));
    EXPECT_TRUE(hasColour(c, white, 60, 170, 60));    // the artist
    // The one-pixel strip at each column edge (60, 170 and 320) must hold the grey separator,
    // within a tolerance of 2.
    for (int x : {60, 170, 320}) EXPECT_TRUE(hasColour(c, grey, x, x + 1, 2)) << x;  // separators
    MvBitmapCanvas* header = node->getHeaderCanvas();
    ASSERT_NE(header, nullptr);
    // The header canvas spans the full content width, not the node's 1000.
    EXPECT_EQ(header->getPixelWidth(), 1021);
    EXPECT_TRUE(hasColour(header, white, 60, 170, 80));  // a header text
    EXPECT_TRUE(hasColour(header, grey, 60, 61, 2));     // outlines in the played colour
}

TEST_F(Playlist, CoversAreAskedOncePerRowAndCancelledWhenRecycled) {
    makeNode();
    // 30 rows is far more than a 300-high node shows, so rows such as 25 stay out of view.
    for (int i = 0; i < 30; ++i) addTrack("A", ("T" + std::to_string(i)).c_str());
    node->setPendingList(list);
    node->draw(0);
    for (MvTableViewRow* r : node->getTableView()->liveRows()) {
        EXPECT_EQ(r->imageState, 1);  // requested (the files do not exist)
        EXPECT_EQ(r->imagePath.toStdString(), "/nowhere/T" + std::to_string(r->row) + ".mp3");
    }
    // A result for a live row reaches it through update; one for a row out of view is dropped.
    auto* result = new MvImageLoadResult;
    result->tag = 1;
    result->path = MvString("/nowhere/T1.mp3");
    result->pixels = new uint8_t[64 * 64 * 4]();
    result->pixelWidth = result->pixelHeight = 64;
    result->alpha = true;
    node->getPictureQueue()->push(result);
    auto* stray = new MvImageLoadResult;
    stray->tag = 25;
    stray->path = MvString("/nowhere/T25.mp3");
    stray->pixels = new uint8_t[16]();
    stray->pixelWidth = stray->pixelHeight = 2;
    node->getPictureQueue()->push(stray);
    // This draw delivers the queued results, and row 1 moves from requested (1) to arrived (2).
    // liveRows() starts at row 0 here.
    node->draw(0);
    EXPECT_EQ(node->getTableView()->liveRows()[1]->imageState, 2);
    // Results still queued when the node goes are freed (leak checker).
    auto* late = new MvImageLoadResult;
    late->pixels = new uint8_t[16]();
    node->getPictureQueue()->push(late);
}

// Three threads run at once. One draws, one reads the shown list and the scroll fraction, and the
// main thread hands over 10,000 lists, destroying each one right after.
TEST_F(Playlist, HandOverWhileListsAreDeleted) {
    makeNode();
    for (int i = 0; i < 5; ++i) addTrack("A", "T");
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done.load()) node->draw(1.0 / 60);
        node->draw(0);
    });
    std::thread gui([&] {
        while (!done.load()) {
            // The shown list comes back as a reference that may be empty. Its count is read while
            // the main thread is destroying lists.
            MvTrackListRef shown = node->getShownList();
            if (shown) (void)shown->getCount();
            (void)node->getTableView()->getScrollFraction();
        }
    });
    for (int i = 0; i < 10000; ++i) {
        MvTrackList* l = MvTrackList::create(MvString("x"), false, kListPlaylist, -1);
        MvTrackListItem item;
        item.trackId = 1;
        // i % 4 gives lists of 0 to 3 items, empty ones included.
        for (int r = 0; r < i % 4; ++r) l->insertItem(item, -1, false, true);
        node->setPendingList(l);
        MvTrackList::destroy(l);  // the browser deletes it at once
    }
    done = true;
    render.join();
    gui.join();
    MvTrackListRef shown = node->getShownList();
    ASSERT_TRUE(shown);
    // The last list (i = 9999) had 9999 % 4 = 3 items. The node still shows them, although that
    // list was destroyed right after its hand-over.
    EXPECT_EQ(shown->getCount(), 9999 % 4);
}
}  // namespace
