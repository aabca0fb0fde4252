// The browser's branches inside the generated default skin, drawn by the skin manager
// into an OpenGL render target at 1280 x 720 and read back, under a temporary home with
// a favorites.xml: the favourites show, a click on an Explorer folder expands it and
// the list node lists its media files, and a search shows its results.
#include "common/MvLanguage.h"
#include "support/TestPaths.h"
#include "common/MvString.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"
#include "support/FakeSkinWindow.h"
#include "support/GLTestContext.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"
#include "tools/skingen/SkinWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {
// Every pass draws the whole skin at this size and reads back 1280*720*4 = 3686400 RGBA bytes.
constexpr int kW = 1280, kH = 720;
using Px = std::vector<uint8_t>;

struct BrowserBranchesEndToEnd : ::testing::Test {
    // Runs once for the whole suite. It opens the GL context and generates the skin files. If the
    // context cannot open, gl is left null and every SetUp fails.
    static void SetUpTestSuite() {
        // Without a toolkit display, the skin manager is later made with no window.
        toolkit = startToolkitForTests() && toolkitHasDisplay();
        gl = new GLTestContext;
        if (!gl->open(kW, kH)) {
            delete gl;
            gl = nullptr;
            return;
        }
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
        // If the shared GL objects were released, the context is restarted before this test draws.
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        // HOME points at this test's own folder, so favorites.xml and the Explorer's Documents
        // folder come from it.
        home.emplace("HOME", dir.path().c_str());
        // A mounts file with a single root entry, under the folder given as the drive table's
        // root.
        fs::create_directories(dir.file("fsroot/proc/self"));
        writeFileBytes(dir.file("fsroot/proc/self/mounts"), "/dev/sda1 / ext4 rw 0 0\n");
        setExplorerDriveTableRoot(dir.file("fsroot"));
        registerStandardNodeClasses();
        MvMusicDatabase::setInstance(&db);
        manager = std::make_unique<MvSkinManager>(toolkit ? &window : nullptr);
        const std::string xml = skinDir->file(skingen::skinXmlFileName());
        const std::string png = skinDir->file(skingen::skinImageFiles()[0].name);
        ASSERT_TRUE(manager->loadSkin(MvString(xml.c_str()), MvString(png.c_str()), kW, kH));
        browser = dynamic_cast<MvNodeBrowser*>(manager->getNode(getNodeIdByName("browser"), -1));
        ASSERT_NE(browser, nullptr);
        ASSERT_TRUE(browser->isShown());
        // The node with this id must be a playlist node; it becomes the browser's list node.
        list = dynamic_cast<MvNodePlaylist*>(manager->getNode(633, -1));
        ASSERT_NE(list, nullptr);
        browser->setListNodes(list, nullptr);
    }
    void TearDown() override {
        if (manager) {
            // Graphics are released while the GL context is still current, then the deferred GL
            // objects are deleted.
            manager->releaseAllGraphics();
            manager.reset();
        }
        deleteDeferredGLObjects();
        // An empty root resets the drive table for the tests that follow.
        setExplorerDriveTableRoot("");
        MvMusicDatabase::setInstance(nullptr);
    }
    Px pass() {
        Px px(size_t(kW) * kH * 4);
        // Each pass advances the skin by 1/60 s.
        EXPECT_TRUE(manager->drawSkinToPixels(kW, kH, px.data(), 1.0 / 60));
        return px;
    }
    // The browser's rectangle of a read-back.
    Px crop(const Px& px) {
        Px out;
        // Rows below 720 and columns right of 1280 are clipped, so the crop never reads past the
        // frame.
        const int x0 = int(browser->posx), y0 = int(browser->posy), w = int(browser->width), h = int(browser->height);
        for (int y = y0; y < y0 + h && y < kH; ++y)
            out.insert(out.end(), px.begin() + long((size_t(y) * kW + size_t(x0)) * 4),
                       px.begin() + long((size_t(y) * kW + size_t(std::min(x0 + w, kW))) * 4));
        return out;
    }
    // Draws until two crops in a row match, or fails after 101 frames, so animations have finished
    // before any comparison is made.
    Px settle() {
        Px last = crop(pass());
        for (int i = 0; i < 100; ++i) {
            Px now = crop(pass());
            if (now == last) return now;
            last = std::move(now);
        }
        ADD_FAILURE() << "the browser did not settle";
        return last;
    }
    int rowOf(const std::string& name) {
        const auto rows = browser->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].entry.name.toStdString() == name) return int(i);
        return -1;
    }
    // A left click on a row through the skin manager (scrolled into view first).
    void clickRow(int row) {
        browser->getTableView()->scrollToRow(row);
        settle();
        // The row's top in content coordinates, minus the scroll offset, plus half a row. For
        // example, row 3 with 20-pixel rows and offset 40 gives posy + 60 - 40 + 10.
        const float y = browser->posy + float(row * browser->getRowHeight() - browser->getTableView()->getOffset()) +
                        float(browser->getRowHeight()) / 2;
        const float x = browser->posx + 40;
        // A press followed by a release at the same point, forming one left click.
        manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
        manager->onMouse(mt_MOUSE_UP, x, y, 0, false, 0, 0);
    }

    static inline GLTestContext* gl = nullptr;
    static inline TempDir* skinDir = nullptr;
    static inline bool skinOk = false, toolkit = false;
    TempDir dir;
    std::optional<ScopedEnv> home;
    FakeSkinWindow window;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    MvNodeBrowser* browser = nullptr;
    MvNodePlaylist* list = nullptr;
};

TEST_F(BrowserBranchesEndToEnd, FavouritesExplorerClickAndSearch) {
    fs::create_directories(dir.file("Documents/Crate/Inner"));
    // Two media files and a text file; only the two media files should be listed.
    for (const char* f : {"Documents/Crate/one.mp3", "Documents/Crate/two.mp3", "Documents/Crate/notes.txt"})
        writeFileBytes(dir.file(f), "");
    fs::create_directories(dir.file("gigs"));
    writeFileBytes(dir.file("favorites.xml"),
                   "<favorites version=\"1\">\n<fav name=\"Gigs\" path=\"" + dir.file("gigs") +
                       "\" type=\"111\" />\n</favorites>\n");
    const Px before = settle();
    browser->loadFavorites(MvString(dir.file("favorites.xml").c_str()));
    const Px withFavourite = settle();
    // Loading the favourites changes what the browser draws.
    EXPECT_NE(withFavourite, before);
    ASSERT_GE(rowOf("Gigs"), 0);

    // A click on "Documents" expands it; the list node shows its (empty) file list.
    ASSERT_GE(rowOf("Documents"), 0);
    clickRow(rowOf("Documents"));
    const Px expanded = settle();
    EXPECT_NE(expanded, withFavourite);
    ASSERT_GE(rowOf("Crate"), 0);

    // A click on "Crate": the list node lists its two media files once the worker ran.
    clickRow(rowOf("Crate"));
    // The Explorer list is filled by a worker. Frames are drawn while waiting, for up to 10
    // seconds, until both media files are listed.
    MvTrackList* explorer = browser->getSpecialList(kSpecialExplorer);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (explorer->getCount() < 2 && std::chrono::steady_clock::now() < end) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pass();
    // After the click, the list node shows the Explorer list itself.
    EXPECT_EQ(list->getShownList().get(), explorer);
    EXPECT_EQ(explorer->getCount(), 2);
    saveTestScreenshot("browser-explorer", pass().data(), kW, kH);

    // A search shows its results in the list node.
    browser->search(MvString("one"), true, false);
    pass();
    MvTrackList* results = browser->getSpecialList(kSpecialSearchResults);
    EXPECT_EQ(list->getShownList().get(), results);
    EXPECT_EQ(results->getCount(), 1);
    // The search also moves the browser's cursor onto the search results row.
    EXPECT_EQ(browser->getRows()[size_t(browser->getCursorRow())].entry.kind, kEntrySearchResults);
}

}  // namespace
