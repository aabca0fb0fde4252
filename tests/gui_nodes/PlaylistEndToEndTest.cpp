// The track lists inside the generated default skin, drawn by the skin manager into
// an OpenGL render target at 1280 x 720 and read back: 2,000 generated tracks in a real
// database, some with covers in their tags; input through the manager's onMouse.
#include <GL/glew.h>

#include "common/MvString.h"
#include "gui/MvImageCache.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/FakeSkinWindow.h"
#include "support/GLTestContext.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "support/TrackGenerator.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace {
constexpr int kW = 1280, kH = 720;
using Px = std::vector<uint8_t>;

struct PlaylistEndToEnd : ::testing::Test {
    static void SetUpTestSuite() {
        MvImageCache::setLoaderPriorityForTests(3);
        // The toolkit first (menus need it; it also puts Xlib into threaded mode).
        toolkit = startToolkitForTests() && toolkitHasDisplay();
        gl = new GLTestContext;
        if (!gl->open(kW, kH)) {
            delete gl;
            gl = nullptr;
            return;
        }
        initImageHandlers();
        skinDir = new TempDir;
        std::string error;
        skinOk = skingen::generateSkin(skinDir->path(), &error);
        const std::string cover = skinDir->file("cover.png");
        coverMp3 = skinDir->file("cover.mp3");
        coversOk =
            makeFixture("ffmpeg -v error -y -f lavfi -i testsrc=size=64x64:rate=1 -frames:v 1 " + shellQuote(cover),
                        cover) &&
            makeFixture("ffmpeg -v error -y -f lavfi -i sine=d=1 -i " + shellQuote(cover) +
                            " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 " + shellQuote(coverMp3),
                        coverMp3);
    }
    static void TearDownTestSuite() {
        delete skinDir;
        skinDir = nullptr;
    }
    void SetUp() override {
        if (!gl) FAIL() << "no OpenGL 3.3 core context";
        ASSERT_TRUE(skinOk);
        ASSERT_TRUE(coversOk);
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        registerStandardNodeClasses();
        MvMusicDatabase::setInstance(&db);
        // 2,000 tracks; every 50th of the first 600 has a cover in its tags.
        trackgen::Generator g(7);
        list = MvTrackList::create(MvString("database"), false, kListDatabase, -1);
        for (int i = 0; i < 2000; ++i) {
            MvTrackDetails t = g.make(i);
            if (i % 50 == 3 && i < 600) {
                const std::string link = dir.file("cover " + std::to_string(i) + ".mp3");
                std::filesystem::create_symlink(coverMp3, link);
                t.tags[kTagFileName] = MvString(link.c_str());
            }
            MvTrackListItem item;
            item.trackId = db.addTrack(&t);
            list->insertItem(item, -1, false, true);
        }
        manager = std::make_unique<MvSkinManager>(toolkit ? &window : nullptr);
        const std::string xml = skinDir->file(skingen::skinXmlFileName());
        const std::string png = skinDir->file(skingen::skinImageFiles()[0].name);
        ASSERT_TRUE(manager->loadSkin(MvString(xml.c_str()), MvString(png.c_str()), kW, kH));
        node = dynamic_cast<MvNodePlaylist*>(manager->getNode(633, -1));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->isShown());
    }
    void TearDown() override {
        if (manager) {
            manager->releaseAllGraphics();
            manager.reset();
        }
        deleteDeferredGLObjects();
        MvTrackList::destroy(list);
        MvMusicDatabase::setInstance(nullptr);
    }
    Px pass(double elapsed = 1.0 / 60) {
        Px px(size_t(kW) * kH * 4);
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data(), elapsed));
        return px;
    }
    // The node's rectangle of a read-back.
    Px crop(const Px& px) {
        Px out;
        const int x0 = int(node->posx), y0 = int(node->posy), w = int(node->width), h = int(node->height);
        for (int y = y0; y < y0 + h && y < kH; ++y)
            for (int x = x0; x < x0 + w && x < kW; ++x)
                out.insert(out.end(), px.begin() + long((size_t(y) * kW + size_t(x)) * 4),
                           px.begin() + long((size_t(y) * kW + size_t(x)) * 4 + 4));
        return out;
    }
    // Passes until two read-backs of the node agree (at most limit passes).
    Px settle(int limit = 200) {
        Px last = crop(pass());
        for (int i = 0; i < limit; ++i) {
            Px now = crop(pass());
            if (now == last) return now;
            last = std::move(now);
        }
        ADD_FAILURE() << "the list did not settle";
        return last;
    }
    static inline GLTestContext* gl = nullptr;
    static inline TempDir* skinDir = nullptr;
    static inline bool skinOk = false, coversOk = false, toolkit = false;
    FakeSkinWindow window;
    static inline std::string coverMp3;
    TempDir dir;
    MvMusicDatabase db{3};
    MvTrackList* list = nullptr;
    std::unique_ptr<MvSkinManager> manager;
    MvNodePlaylist* node = nullptr;
};

TEST_F(PlaylistEndToEnd, RowsCoversWheelAndGraphicsRelease) {
    const Px empty = settle();
    node->setPendingList(list);
    const Px rows = settle();
    EXPECT_NE(rows, empty);
    ASSERT_FALSE(node->getTableView()->liveRows().empty());
    EXPECT_EQ(node->getTableView()->liveRows().front()->row, 0);

    // Covers of the rows in view arrive within a second.
    auto coverRowsReady = [&] {
        int wanted = 0, ready = 0;
        for (MvTableViewRow* r : node->getTableView()->liveRows()) {
            if (r->row % 50 != 3 || r->row >= 600) continue;
            ++wanted;
            ready += r->imageState == 2;
        }
        return wanted > 0 && wanted == ready;
    };
    const auto start = std::chrono::steady_clock::now();
    while (!coverRowsReady() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(coverRowsReady());
    const Px withCovers = settle();
    saveTestScreenshot("playlist-covers", pass().data(), kW, kH);

    // A wheel turn over the list scrolls it: the read-backs change, then settle.
    const float cx = node->posx + node->width / 2, cy = node->posy + node->height / 2;
    manager->onMouse(mt_WHEEL, cx, cy, -1, false, 30.0f, 0);
    const Px moving = crop(pass());
    EXPECT_NE(moving, withCovers);
    // The easing ends first: a sub-pixel step moves no row but still moves the thumb.
    for (int i = 0; i < 500 && node->getTableView()->getOffset() != node->getTableView()->getTargetOffset(); ++i)
        pass();
    const Px scrolled = settle();
    EXPECT_NE(scrolled, withCovers);
    EXPECT_GT(node->getTableView()->getOffset(), 100);

    // After a graphics release the picture comes back identical.
    const Px before = pass(0);
    manager->releaseAllGraphics();
    const Px after = pass(0);
    EXPECT_EQ(after, before);
}

TEST_F(PlaylistEndToEnd, SortDragMenuAndKeysThroughTheSkinManager) {
    if (!toolkit) FAIL() << "menus need the toolkit on a display";
    auto* side = dynamic_cast<MvNodePlaylist*>(manager->getNode(635, -1));
    ASSERT_NE(side, nullptr);
    MvTrackList* automix = MvTrackList::create(MvString("automix"), false, kListAutomix, -1);
    side->setAcceptsTrackDrops(true);
    side->setPendingList(automix);
    node->setViewMode(1);
    node->setPendingList(list);
    const Px unsorted = settle();
    const int hh = node->getHeaderHeight();

    // A click on the title header sorts the rows of the next read-back.
    const float hx = node->posx + 200, hy = node->posy + 5;
    manager->onMouse(mt_MOUSE_DOWN, hx, hy, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, hx, hy, 0, false, 0, 0);
    EXPECT_EQ(list->getSortColumn(), kTagTitle);
    const Px sorted = settle();
    EXPECT_NE(sorted, unsorted);
    MvTrackListItem first, second;
    MvTrackDetails a, b;
    ASSERT_TRUE(list->getItemTrack(0, &first, &a) && list->getItemTrack(1, &second, &b));
    EXPECT_LE(a.tags[kTagTitle].compareNoCase(b.tags[kTagTitle]), 0);

    // Row 3 dragged onto the side list lands in the automix list, and the side list shows it.
    MvTrackListItem row3;
    ASSERT_TRUE(list->getItem(3, &row3));
    const Px sideBefore = [&] {
        std::swap(node, side);
        Px p = crop(pass());
        std::swap(node, side);
        return p;
    }();
    const float rx = node->posx + 100, ry = node->posy + float(hh) + 3 * float(hh) + 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // not a double click
    manager->onMouse(mt_MOUSE_DOWN, rx, ry, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_MOVE, rx + 6, ry, 0, true, 0, 0);  // the row under the pointer is dragged
    EXPECT_TRUE(manager->isDragging());
    const float sx = side->posx + side->width / 2, sy = side->posy + side->height / 2;
    manager->onMouse(mt_MOUSE_MOVE, sx, sy, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, sx, sy, 0, false, 0, 0);
    EXPECT_FALSE(manager->isDragging());
    ASSERT_EQ(automix->getCount(), 1);
    MvTrackListItem dropped;
    ASSERT_TRUE(automix->getItem(0, &dropped));
    EXPECT_EQ(dropped.trackId, row3.trackId);
    settle();
    std::swap(node, side);
    const Px sideAfter = crop(pass());
    std::swap(node, side);
    EXPECT_NE(sideAfter, sideBefore);

    // A right click opens the row menu at the pointer.
    const float mx = node->posx + 120, my = node->posy + float(hh) + 5 * float(hh) + 5;
    manager->onMouse(mt_MOUSE_DOWN, mx, my, 1, false, 0, 0);
    manager->onMouse(mt_MOUSE_UP, mx, my, 1, false, 0, 0);
    EXPECT_EQ(window.popups, 1);
    EXPECT_EQ(window.px, int(mx));
    EXPECT_EQ(window.py, int(my));
    EXPECT_EQ(list->getCursor(), 5);
    EXPECT_EQ(window.shownTexts.back(), "Toggle view mode");

    // Down moves the cursor outline.
    const Px before = settle();
    manager->setFocusedNode(node);
    manager->onKey(7172, 0);
    EXPECT_EQ(list->getCursor(), 6);
    const Px after = settle();
    EXPECT_NE(after, before);
    saveTestScreenshot("playlist-columns", pass().data(), kW, kH);
    side->setPendingList(nullptr);
    manager->releaseAllGraphics();
    MvTrackList::destroy(automix);
}

// Down keys past the bottom of the view scroll the list a row a key: the render loop's
// kept pass copies the rows that stay within its picture and draws only the rest, and
// its picture of the list is the one a whole draw of the skin makes (compact and
// columns mode).
TEST_F(PlaylistEndToEnd, KeysThatScrollTheListShowWhatAWholeDrawShows) {
    // The kept pass as the render loop makes it, onto the context's framebuffer; the
    // list's rectangle of it, top row first.
    auto keptPass = [&] {
        beginRenderPass();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kW, kH);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        beginDraw2D(1, kW, kH, 1.0f, &gl->device);
        manager->draw(0.0);
        endDraw2D(&gl->device, &gl->context);
        beginRenderPass();
        Px px(size_t(kW) * kH * 4), flipped(px.size());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        const size_t row = size_t(kW) * 4;
        for (int y = 0; y < kH; ++y)
            std::copy_n(px.data() + size_t(kH - 1 - y) * row, row, flipped.data() + size_t(y) * row);
        return crop(flipped);
    };
    node->setPendingList(list);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "compact" : "columns");
        node->setViewMode(mode);
        settle();
        manager->setFocusedNode(node);
        // Rows without covers (none arrives while the two pictures are made).
        list->setCursor(700, false, true);
        manager->onKey(7172, 0);
        ASSERT_EQ(list->getCursor(), 701);
        settle();
        for (int i = 0; i < 3; ++i) keptPass();
        // Down until the list scrolled six times (the cursor may start inside the view).
        MvTableView* view = node->getTableView();
        int64_t moved = 0, redrawn = 0;
        int scrolls = 0, keys = 0, worst = 0;
        while (scrolls < 6 && keys < 60) {
            const double offset = view->getOffset();
            manager->onKey(7172, 0);
            ++keys;
            const MvDrawCounters before = drawCounters();
            const Px kept = keptPass();
            const MvDrawCounters after = drawCounters();
            if (view->getOffset() != offset) {
                ++scrolls;
                moved += after.pixelsMoved - before.pixelsMoved;
                redrawn += after.pixelsRedrawn - before.pixelsRedrawn;
            }
            const Px whole = crop(pass(0.0));
            ASSERT_EQ(kept.size(), whole.size());
            for (size_t i = 0; i < kept.size(); ++i) worst = std::max(worst, std::abs(int(kept[i]) - int(whole[i])));
        }
        EXPECT_EQ(scrolls, 6);
        EXPECT_EQ(list->getCursor(), 701 + keys);
        EXPECT_LE(worst, 2) << "the kept picture of the scrolled list differs from a whole draw";
        // Each scroll moves most of the list's rows and draws the rest: the rows that came
        // into view and left it, the scroll bar (this list shows five rows, so that is
        // still a large part of it).
        const int64_t listArea = int64_t(node->width) * int64_t(node->height);
        EXPECT_GT(moved, listArea / 2 * scrolls);
        EXPECT_LT(redrawn, listArea * 2 / 3 * scrolls);
    }
    node->setPendingList(nullptr);
}

}  // namespace

namespace {
// A text pixel of the default skin's lists: light text on the dark rows.
bool isText(const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = px.data() + (size_t(y) * kW + size_t(x)) * 4;
    return std::max({p[0], p[1], p[2]}) > 0x58;
}
}  // namespace

// Two tracks, one with a 40-character title, in compact and columns mode: the title and
// the artist of a compact row lie on separate lines, and in columns mode no text runs
// past its column's edge. The pictures are kept as test artefacts.
TEST_F(PlaylistEndToEnd, CompactRowsAndColumnCellsKeepTheirTextApart) {
    MvTrackList* two = MvTrackList::create(MvString("two"), false, kListPlaylist, -1);
    const char* titles[2] = {"A Very Long Title That Runs On And On OK", "Short"};
    const char* artists[2] = {"Demo Artist One", "Demo Artist Two"};
    for (int i = 0; i < 2; ++i) {
        MvTrackDetails t;
        t.tags[kTagTitle] = MvString(titles[i]);
        t.tags[kTagArtist] = MvString(artists[i]);
        t.tags[kTagFileName] = MvString(("/nowhere/demo" + std::to_string(i) + ".mp3").c_str());
        t.tags[kTagBpm] = MvString("128");
        MvTrackListItem item;
        item.trackId = db.addTrack(&t);
        two->insertItem(item, -1, false, true);
    }
    ASSERT_EQ(std::string(titles[0]).size(), 40u);
    two->setCursor(-1, false, true);
    node->setPendingList(two);
    const int x0 = int(node->posx), y0 = int(node->posy);

    // Compact: in each row, the scanlines with text under the title's start form two
    // groups (title above, artist below) with an empty scanline between.
    node->setViewMode(0);
    settle();
    const Px compact = pass();
    saveTestScreenshot("tracklist-compact", compact.data(), kW, kH);
    const int H = node->getRowHeight();
    const MvCompactRowLayout l = computeCompactRowLayout(int(node->width), H, 0);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        std::vector<bool> lit;
        for (int y = y0 + row * H; y < y0 + (row + 1) * H; ++y) {
            bool any = false;
            for (int x = x0 + l.x0; x < x0 + l.x0 + 60; ++x) any = any || isText(compact, x, y);
            lit.push_back(any);
        }
        int groups = 0;
        for (size_t i = 0; i < lit.size(); ++i) groups += lit[i] && (i == 0 || !lit[i - 1]);
        EXPECT_EQ(groups, 2) << "title and artist drawn over each other";
    }

    // Columns: next to every column edge (the separator itself left out) the rows show
    // no text: a long title is cut at its column.
    node->setViewMode(1);
    settle();
    const Px columns = pass();
    saveTestScreenshot("tracklist-columns", columns.data(), kW, kH);
    const int header = node->getHeaderHeight();
    EXPECT_GE(header, 14) << "the header is too low to read";
    int edge = 0;
    for (const MvListColumn& col : node->getColumns()) {
        if (!col.visible) continue;
        edge += col.width;
        if (edge >= int(node->width)) break;
        for (int y = y0 + header; y < y0 + header + 2 * header; ++y)
            for (int x : {edge - 2, edge - 1, edge + 1})
                EXPECT_FALSE(isText(columns, x0 + x, y)) << "text at the edge of column ending at " << edge
                                                         << ", y " << y - y0;
    }
    node->setPendingList(nullptr);
    settle();
    MvTrackList::destroy(two);
}
