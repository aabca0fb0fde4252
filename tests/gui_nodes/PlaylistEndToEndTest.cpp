// The track lists inside the generated default skin, drawn by the skin manager into
// an OpenGL render target at 1280 x 720 and read back: 2,000 generated tracks in a real
// database, some with covers in their tags; input through the manager's onMouse.
#include "common/MvString.h"
#include "gui/MvImageCache.h"
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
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
        if (!gl) GTEST_SKIP() << "no OpenGL 3.3 core context";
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
        manager = std::make_unique<MvSkinManager>(nullptr);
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
    static inline bool skinOk = false, coversOk = false;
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
    while (!coverRowsReady() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(coverRowsReady());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    const Px withCovers = settle();
    saveTestScreenshot("playlist-covers", pass().data(), kW, kH);

    // A wheel turn over the list scrolls it: the read-backs change, then settle.
    const float cx = node->posx + node->width / 2, cy = node->posy + node->height / 2;
    manager->onMouse(mt_WHEEL, cx, cy, -1, false, 30.0f, 0);
    const Px moving = crop(pass());
    EXPECT_NE(moving, withCovers);
    const Px scrolled = settle();
    EXPECT_NE(scrolled, withCovers);
    EXPECT_GT(node->getTableView()->getOffset(), 100);

    // After a graphics release the picture comes back identical.
    const Px before = pass(0);
    manager->releaseAllGraphics();
    const Px after = pass(0);
    EXPECT_EQ(after, before);
}
}  // namespace
