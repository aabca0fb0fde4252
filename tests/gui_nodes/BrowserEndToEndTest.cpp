// The library browser inside the generated default skin, drawn by the skin manager into
// an OpenGL render target at 1280 x 720 and read back, with a database.xml of three
// playlists read through the browser's list factory; input through the manager.
#include "common/MvLanguage.h"
#include "support/TestPaths.h"
#include "common/MvString.h"
#include "gui/MvImageCache.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/FakeSkinWindow.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {
// The GL context, the skin load and every pixel read use this size. Offsets into pixel buffers
// assume rows of kW pixels.
constexpr int kW = 1280, kH = 720;
// The key code the skin manager passes on as Down to the focused browser. BrowserTest uses the
// same value.
constexpr int kDown = 7172;
using Px = std::vector<uint8_t>;

// database.xml with 30 tracks and three playlists of 10 each.
bool writeDatabase(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n", f);
    std::fputs("<database version=\"1\">\n<tracks>\n", f);
    // Tracks 1 to 30 point at files that do not exist. The test only needs their ids and tags.
    for (int i = 1; i <= 30; ++i)
        std::fprintf(f, "<track id=\"%d\" fnam=\"/nowhere/track%02d.mp3\" arti=\"Artist %d\" titl=\"Title %d\" />\n", i,
                     i, i, i);
    std::fputs("</tracks>\n<lists>\n", f);
    const char* names[3] = {"Alpha", "Beta", "Gamma"};
    for (int p = 0; p < 3; ++p) {
        // Type 210 is the type createUserList gives a user playlist in BrowserTest. Playlist p
        // holds tracks p*10+1 to p*10+10; for example, Beta (p=1) holds 11 to 20.
        std::fprintf(f, "<list name=\"%s\" type=\"210\" subtype=\"-1\" cursor=\"-1\">\n", names[p]);
        for (int i = 1; i <= 10; ++i) std::fprintf(f, "<item id=\"%d\"/>\n", p * 10 + i);
        std::fputs("</list>\n", f);
    }
    std::fputs("</lists>\n</database>\n", f);
    // The result of fclose is checked, so an error in flushing buffered output also fails the
    // write.
    return std::fclose(f) == 0;
}

struct Rgb {
    int r, g, b;
};
// Reads "#RRGGBB" by skipping the '#'. Components that fail to parse stay 0.
Rgb hexColour(const char* text) {
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(text + 1, "%02x%02x%02x", &r, &g, &b);
    return {int(r), int(g), int(b)};
}

struct BrowserEndToEnd : ::testing::Test {
    // Runs once for the suite. Without a GL context, gl stays null and each test fails in SetUp.
    // The generated skin is shared by all tests.
    static void SetUpTestSuite() {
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
    }
    static void TearDownTestSuite() {
        delete skinDir;
        skinDir = nullptr;
    }
    void SetUp() override {
        if (!gl) FAIL() << "no OpenGL 3.3 core context";
        ASSERT_TRUE(skinOk);
        // A previous test's teardown may have released the shared GL objects. In that case the
        // context is restarted before drawing again.
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        MvMusicDatabase::setInstance(&db);
        noITunes.iTunesIsOK = false;
        setITunesLibrary(&noITunes);
        // A window is used only when the toolkit has a display. Otherwise the manager runs without
        // one.
        manager = std::make_unique<MvSkinManager>(toolkit ? &window : nullptr);
        // Nodes 636, 633 and 635 are the browser and its two list nodes, the same ids BrowserTest
        // builds by hand.
        browser = dynamic_cast<MvNodeBrowser*>(manager->getNode(636, -1));
        playlist = dynamic_cast<MvNodePlaylist*>(manager->getNode(633, -1));
        side = dynamic_cast<MvNodePlaylist*>(manager->getNode(635, -1));
        ASSERT_TRUE(browser && playlist && side);
        ASSERT_TRUE(writeDatabase(dir.file("database.xml")));
        // The database is loaded before the skin. listFactory creates each XML list inside the
        // browser, so the three playlists get slots and tree entries.
        ASSERT_TRUE(db.loadXml(MvString(dir.file("database.xml").c_str()), &MvNodeBrowser::listFactory, browser));
        const std::string xml = skinDir->file(skingen::skinXmlFileName());
        const std::string png = skinDir->file(skingen::skinImageFiles()[0].name);
        ASSERT_TRUE(manager->loadSkin(MvString(xml.c_str()), MvString(png.c_str()), kW, kH));
        ASSERT_TRUE(browser->isShown());
        // The list nodes are wired only after loadSkin, once the skin has placed them.
        browser->setListNodes(playlist, side);
    }
    void TearDown() override {
        if (manager) {
            // Graphics are released while the manager still exists. Only then are the deferred GL
            // objects deleted.
            manager->releaseAllGraphics();
            manager.reset();
        }
        deleteDeferredGLObjects();
        setITunesLibrary(nullptr);
        MvMusicDatabase::setInstance(nullptr);
    }
    Px pass() {
        Px px(size_t(kW) * kH * 4);
        // Each pass advances animations by one 60th of a second and reads back RGBA bytes.
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data(), 1.0 / 60));
        return px;
    }
    // Frames are drawn until two in a row are identical, at most limit+1 of them. A skin that
    // keeps animating fails the test.
    Px settle(int limit = 200) {
        Px last = pass();
        for (int i = 0; i < limit; ++i) {
            Px now = pass();
            if (now == last) return now;
            last = std::move(now);
        }
        ADD_FAILURE() << "the skin did not settle";
        return last;
    }
    // Whether a pixel of the colour lies on the top line of the browser's row.
    bool rowOutlined(const Px& px, int row, Rgb c) {
        // y is the top edge of the row. Lines y-1 to y+1 are searched, skipping 30 pixels at the
        // left and 10 at the right, with a tolerance of 3 per channel.
        const int h = browser->getRowHeight();
        const int y = int(browser->posy) + row * h;
        for (int dy = -1; dy <= 1; ++dy)
            for (int x = int(browser->posx) + 30; x < int(browser->posx + browser->width) - 10; ++x) {
                const uint8_t* q = px.data() + (size_t(y + dy) * kW + size_t(x)) * 4;
                if (std::abs(q[0] - c.r) <= 3 && std::abs(q[1] - c.g) <= 3 && std::abs(q[2] - c.b) <= 3) return true;
            }
        return false;
    }
    // Returns -1 when no visible row has that name.
    int rowOf(const char* name) {
        auto rows = browser->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].entry.name.toStdString() == name) return int(i);
        return -1;
    }
    static inline GLTestContext* gl = nullptr;
    static inline TempDir* skinDir = nullptr;
    static inline bool skinOk = false, toolkit = false;
    FakeSkinWindow window;
    TempDir dir;
    MvMusicDatabase db{3};
    MvITunesLibrary noITunes;
    std::unique_ptr<MvSkinManager> manager;
    MvNodeBrowser* browser = nullptr;
    MvNodePlaylist* playlist = nullptr;
    MvNodePlaylist* side = nullptr;
};

TEST_F(BrowserEndToEnd, TreeClickAndKeys) {
    // These are the cursor colours of the generated skin, inactive and focused.
    const Rgb cursor = hexColour("#3A4A62"), active = hexColour("#2EC4FF");
    const Px first = settle();
    saveTestScreenshot("browser-tree", first.data(), kW, kH);
    // The three playlists are rows under "User Lists"; the cursor outlines the database.
    const int alpha = rowOf("Alpha");
    ASSERT_GT(alpha, rowOf("User Lists"));
    EXPECT_EQ(rowOf("Beta"), alpha + 1);
    EXPECT_EQ(rowOf("Gamma"), alpha + 2);
    // At start the first update has put the cursor on the database row, and the track list shows
    // the database's list.
    EXPECT_EQ(browser->getCursorRow(), 1);
    EXPECT_EQ(rowOf("Database"), 1);
    EXPECT_TRUE(rowOutlined(first, 1, cursor));
    EXPECT_FALSE(rowOutlined(first, alpha, cursor));
    EXPECT_EQ(playlist->getShownList().get(), browser->getSpecialList(0));

    // A click on "Beta" shows its ten tracks in the track list at the next frame.
    const int beta = alpha + 1;
    // The point lies 60 pixels into the browser and 5 pixels below the top of Beta's row.
    const float x = browser->posx + 60, y = browser->posy + float(beta * browser->getRowHeight()) + 5;
    manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
    manager->onMouse(mt_MOUSE_UP, x, y, 0, false, 0, 0);
    // The cursor moves during input handling, while the track list changes only in the frames
    // drawn by settle.
    EXPECT_EQ(browser->getCursorRow(), beta);
    const Px clicked = settle();
    MvTrackListRef shown = playlist->getShownList();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->getName().toStdString(), "Beta");
    EXPECT_EQ(shown->getCount(), 10);
    // Either colour is accepted, because the click may or may not have given the browser the
    // focus.
    EXPECT_TRUE(rowOutlined(clicked, beta, cursor) || rowOutlined(clicked, beta, active));
    EXPECT_FALSE(rowOutlined(clicked, 1, cursor));
    EXPECT_NE(clicked, first);

    // With the focus, Down moves the cursor (drawn in the active colour) to "Gamma".
    manager->setFocusedNode(browser);
    manager->onKey(kDown, 0);
    EXPECT_EQ(browser->getCursorRow(), beta + 1);
    const Px moved = settle();
    EXPECT_TRUE(rowOutlined(moved, beta + 1, active));
    EXPECT_FALSE(rowOutlined(moved, beta, active));
    // Moving the cursor also selects Gamma, so the track list follows without an Enter.
    EXPECT_EQ(playlist->getShownList()->getName().toStdString(), "Gamma");
    saveTestScreenshot("browser-moved", moved.data(), kW, kH);
}
}  // namespace
