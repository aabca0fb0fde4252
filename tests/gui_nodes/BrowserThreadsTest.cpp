// The library browser changed from three threads at once, as the program does: a fake
// streaming client renames entries, empties its playlists folder and adds playlists;
// the render thread updates and draws the browser and the track list; the GUI thread
// moves the cursor, clicks and deletes the shown playlist. Meant for the sanitizer
// builds as much as for the plain one.
#include "common/MvAttributeList.h"
#include "support/TestPaths.h"
#include "common/MvLanguage.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

struct BrowserThreads : ::testing::Test {
    void SetUp() override {
        std::filesystem::create_directory(home.file("Desktop"));
        std::filesystem::create_directory(home.file("Documents"));
        startCanvasGraphicsWithDpi(96, 96);
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        MvMusicDatabase::setInstance(&db);
        noITunes.iTunesIsOK = false;
        setITunesLibrary(&noITunes);
        manager = std::make_unique<MvSkinManager>(nullptr);
        manager->setSkinImageTexture(new RecordingTexture);
        browser = std::make_unique<MvNodeBrowser>(manager.get(), nullptr, 1.0f, 636, -1, 0);
        playlist = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, 633, -1, 0);
        for (MvDrawNode* n : {static_cast<MvDrawNode*>(browser.get()), static_cast<MvDrawNode*>(playlist.get())}) {
            MvAttributeList a;
            a.add("width", "200");
            a.add("height", "200");
            a.add("linesize", "20");
            n->loadAttributes(&a);
            n->setVisible(true, false);
        }
        browser->setListNodes(playlist.get(), nullptr);
        // Tracks in the database list, so that the list node draws rows.
        MvTrackList* database = browser->getSpecialList(0);
        for (int i = 0; i < 20; ++i) {
            MvTrackDetails t;
            t.tags[kTagTitle] = MvString(("t" + std::to_string(i)).c_str());
            t.tags[kTagFileName] = MvString(("/nowhere/t" + std::to_string(i)).c_str());
            MvTrackListItem item;
            item.trackId = db.addTrack(&t);
            database->insertItem(item, -1, false, true);
        }
        browser->update();
    }
    void TearDown() override {
        browser.reset();
        playlist.reset();
        manager.reset();
        setITunesLibrary(nullptr);
        MvMusicDatabase::setInstance(nullptr);
        stopCanvasGraphics();
    }
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().c_str()};
    ScopedRecordingTextures textures;
    MvMusicDatabase db{3};
    MvITunesLibrary noITunes;
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodeBrowser> browser;
    std::unique_ptr<MvNodePlaylist> playlist;
};

TEST_F(BrowserThreads, ClientRenderAndGuiAtOnce) {
    const int serviceRoot = browser->getFixedNodeId(kFixedServiceRoot);
    MvBrowserEntry folderEntry;
    folderEntry.name = MvString("Playlists");
    folderEntry.kind = kEntryServicePlaylists;
    const int folder = browser->addNode(folderEntry, true, serviceRoot);
    ASSERT_GE(folder, 0);
    const int baseSlots = browser->getUsedSlotCount();

    std::atomic<bool> clientDone{false}, stop{false};
    std::atomic<int> draws{0}, rounds{0};
    const auto started = std::chrono::steady_clock::now();
    std::thread client([&] {
        // 10,000 rounds at least, and until the other two threads ran alongside a while.
        for (int i = 0; i < 10000 || ((draws.load() < 300 || rounds.load() < 300) &&
                                      std::chrono::steady_clock::now() - started < std::chrono::seconds(60));
             ++i) {
            browser->setNodeName(serviceRoot, MvString(i % 2 ? "Online (signed in)" : "Online"), true);
            browser->setNodeName(folder, MvString(("Playlists " + std::to_string(i)).c_str()), true);
            browser->removeChildren(folder);
            for (int k = 0; k < 3; ++k) {
                MvBrowserEntry e;
                e.name = MvString("service list");
                e.kind = kEntryServiceList;
                int id = -1;
                const int slot = browser->addList(e.name, false, folder, &e, true, &id, 303, -1, 9);
                if (MvTrackList* l = browser->getListBySlot(slot)) l->getCount();
            }
            browser->markRowsDirty();
        }
        clientDone.store(true);
    });
    std::thread render([&] {
        while (!stop.load()) {
            browser->update();
            browser->draw(1.0 / 60);
            playlist->draw(1.0 / 60);
            draws.fetch_add(1);
        }
    });
    // GUI thread: cursor moves, clicks on rows, and the shown playlist created and
    // deleted while it is drawn.
    int round = 0, shownDeleted = 0;
    while (!clientDone.load()) {
        browser->moveCursor(round % 7 == 0 ? 100 : (round % 2 ? 1 : -3));
        browser->rowClicked(round % 20, 10, 5, round % 3 == 0 ? 0 : 1, nullptr);
        if (round % 50 == 0) {
            // The render thread selects the new playlist at its next update; once the
            // list node shows it, it is deleted under the draws.
            int id = -1;
            const int slot = browser->createUserList(MvString("shown"), &id);
            MvTrackListRef list = browser->getListRefBySlot(slot);
            for (int wait = 0; wait < 200 && playlist->getShownList().get() != list.get(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            shownDeleted += playlist->getShownList().get() == list.get();
            browser->deleteUserList(id, false);
        }
        rounds.store(++round);
    }
    // A few frames after the client ends.
    const int seen = draws.load();
    while (draws.load() < seen + 3) std::this_thread::yield();
    stop.store(true);
    client.join();
    render.join();
    EXPECT_LE(browser->getUsedSlotCount(), baseSlots + 3);
    EXPECT_GE(round, 300);
    EXPECT_GT(shownDeleted, 0);
    browser->update();
    EXPECT_GT(browser->getRowCount(), 0);
}

}  // namespace
