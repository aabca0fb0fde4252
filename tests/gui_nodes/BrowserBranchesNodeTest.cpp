// The browser's branches in a real browser node: favourites loaded, changed and saved,
// the Explorer branch under a temporary home and a fixture mount table, the context
// menus chosen through a fake main window, the search, and the streaming-service branch
// with a fake client that works from its own thread.
#include "audio/MvBrightCrate.h"
#include "support/TestPaths.h"
#include "common/MvAttributeList.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvMenu.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/FakeSkinWindow.h"
#include "support/RecordingTexture.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Wraps a std::string as an MvString through its C string, so the helpers below can build names
// from concatenated std::string parts.
MvString S(const std::string& s) { return MvString(s.c_str()); }
// Fetches a browser text by its id as std::string, so rows named from the loaded language file can
// be compared with plain strings.
std::string T(const char* textId) { return browserText(textId).toStdString(); }

// Polls the predicate every 5 ms until it returns true, or returns false once the deadline (60000
// ms by default) has passed. A predicate that is already true returns at once without sleeping,
// and a timeout makes the caller's EXPECT_TRUE fail instead of hanging the run.
bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A streaming client that signs in on its own thread (renaming the root and adding
// three playlists) and records what the browser asks of it.
struct FakeClient : MvBrightCrate {
    // Counts itself in alive before anything else. With autoSignIn off no thread starts, which is
    // what allows a client with a null browser, because signIn dereferences browser.
    explicit FakeClient(MvNodeBrowser* b) : browser(b) {
        ++alive;
        if (autoSignIn) worker = std::thread([this] { signIn(); });
    }
    // Joins the sign-in thread before lowering alive, so a test that sees alive fall knows the
    // worker has stopped touching the browser.
    ~FakeClient() override {
        if (worker.joinable()) worker.join();
        --alive;
    }
    void loadTrack(int, const char*, LoadedCallback, ProgressCallback) override {}
    void cancelLoad(int) override {}
    void reportPlayEvent(int, int, int, int) override {}
    // Reads the flag that the worker thread writes; tests poll it through waitFor.
    bool isLoggedIn() override { return loggedIn.load(); }
    // Only records the call and its argument; loggedIn stays true, so a test that wants the
    // signed-out state must clear the flag itself.
    void logout(bool signOut) override {
        ++logouts;
        lastSignOut = signOut;
    }
    void search(const std::string& text) override { searched.push_back(text); }
    // Counts the request and then runs the same synchronisation the sign-in does.
    void updatePlaylists() override {
        ++updates;
        sync();
    }

    // Sets loggedIn last, so once isLoggedIn is seen true the renamed root and the three playlists
    // are already in the browser.
    void signIn() {
        browser->setNodeName(browser->getFixedNodeId(kFixedServiceRoot), browserText("txt_pl_name_connected"), true);
        sync();
        loggedIn.store(true);
    }
    // What the real client does to the browser for a playlist synchronisation.
    void sync() {
        // Empties the playlists folder before adding, so every sync replaces its three lists
        // instead of appending, and repeated syncs must not use up list slots.
        const int folder = browser->getFixedNodeId(kFixedServicePlaylists);
        browser->removeChildren(folder);
        for (int i = 0; i < 3; ++i) {
            const MvString name = S("Playlist " + std::to_string(i));
            MvBrowserEntry e;
            e.name = name;
            e.kind = kEntryServiceList;
            int id = -1;
            // Each added list's slot is looked up straight away, and a slot with no list behind it
            // is logged.
            const int slot = browser->addList(name, false, folder, &e, true, &id, kListStreaming, -1, kSpecialOther);
            if (!browser->getListBySlot(slot)) debugLog("error creating list listNo_pl_tmp=%d", slot);
        }
        // Marks the rows dirty after all three lists are added, so the browser rebuilds its rows
        // on its next update.
        browser->markRowsDirty();
    }

    MvNodeBrowser* browser;
    std::thread worker;
    std::atomic<bool> loggedIn{false};
    int logouts = 0;
    bool lastSignOut = false;
    int updates = 0;
    std::vector<std::string> searched;
    // Shared by all tests so they can check how many clients still exist; it falls to zero only
    // when every client has been destroyed.
    static inline std::atomic<int> alive{0};
    // Switched off by the test that builds a client without a browser, and set back at that test's
    // end.
    static inline bool autoSignIn = true;
};

// Builds each test on the same ground: a toolkit with a display, the English texts, the node
// classes, HOME on a temporary folder, a fixture mount table, a database instance, a skin manager
// on a fake window, and a dialog answerer that records every request.
struct BrowserNode : ::testing::Test {
    void SetUp() override {
        // Menus need a display, so without one every test fails here instead of running.
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "toolkit menus need a display";
        ASSERT_TRUE(loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str())));
        registerStandardNodeClasses();
        // With HOME pointing at the temporary folder, the Explorer's Desktop and Documents entries
        // come from this test's folders.
        home.emplace("HOME", dir.path().c_str());
        // A mount table of the root file system only: the machine's volumes stay out.
        fs::create_directories(dir.file("fsroot/proc/self"));
        writeFileBytes(dir.file("fsroot/proc/self/mounts"), "/dev/sda1 / ext4 rw 0 0\n");
        // Makes the drive table read the fixture's mounts file under fsroot, so only the volumes
        // the test writes there appear.
        setExplorerDriveTableRoot(dir.file("fsroot"));
        MvMusicDatabase::setInstance(&db);
        manager = std::make_unique<MvSkinManager>(&window);
        manager->setSkinImageTexture(new RecordingTexture);
        // The answer is read from answerOk and answerText at call time, so a test steers each
        // dialog by changing those fields before the call.
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            MvDialogAnswer a;
            a.ok = answerOk;
            a.text = S(answerText);
            return a;
        });
    }
    // Removes the answerer first, then the browser before the playlist node it was linked to and
    // before the manager both were built on. The global factory, login hook, drive root and
    // database instance are cleared after that, so no test inherits them.
    void TearDown() override {
        setDialogAnswerer(nullptr);
        browser.reset();
        playlist.reset();
        manager.reset();
        setBrightCrateFactory(nullptr);
        setBrightCrateLoginHook(nullptr);
        setExplorerDriveTableRoot("");
        MvMusicDatabase::setInstance(nullptr);
    }
    MvNodeBrowser* make() {
        // The playlist node's id is given as a plain number, while the browser's id is looked up
        // by its registered name.
        browser = std::make_unique<MvNodeBrowser>(manager.get(), nullptr, 1.0f, getNodeIdByName("browser"), -1, 0);
        playlist = std::make_unique<MvNodePlaylist>(manager.get(), nullptr, 1.0f, 633, -1, 0);
        MvAttributeList a;
        a.add("width", "300");
        a.add("height", "2000");
        // The browser takes its size from an attribute list, as it would from a skin.
        browser->loadAttributes(&a);
        // Links the playlist node as the list node, so selecting entries changes what that node
        // shows.
        browser->setListNodes(playlist.get(), nullptr);
        browser->update();
        // Applies the first pending list, so the first comparison in a test starts from a shown
        // list.
        shown();
        return browser.get();
    }
    // The list the list node shows after its next frame.
    MvTrackList* shown() {
        // Returns a raw pointer; tests compare it with getSpecialList and with earlier results to
        // tell whether a selection changed the list.
        playlist->applyPendingList();
        return playlist->getShownList().get();
    }
    // Updates first so the rows reflect the latest change. It returns the first row with the name,
    // which matters where names repeat, such as a new playlist named after its folder, and -1 when
    // no row matches.
    int rowOf(const std::string& name) {
        browser->update();
        const auto rows = browser->getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].entry.name.toStdString() == name) return int(i);
        return -1;
    }
    int nodeOf(const std::string& name) {
        const int row = rowOf(name);
        // Maps the row to its node id, or -1 when no row has the name.
        return row < 0 ? -1 : browser->getRows()[size_t(row)].nodeId;
    }
    MvBrowserEntry entryOf(const std::string& name) {
        MvBrowserEntry e;
        // Starting kind at -2 lets a failed lookup show up as kind -2 instead of a default value.
        e.kind = -2;
        browser->getEntry(nodeOf(name), &e, nullptr);
        return e;
    }
    // Walks the rows after the node's row while they stay deeper than it and keeps only those
    // exactly one level down. It reads rows, so it finds children only where rows exist for them,
    // and it returns an empty vector for a node without a row.
    std::vector<MvBrowserEntry> childrenOf(int nodeId) {
        browser->update();
        std::vector<MvBrowserEntry> out;
        const auto rows = browser->getRows();
        const int row = browser->findRowOfNode(nodeId);
        if (row < 0) return out;
        const int depth = rows[size_t(row)].depth;
        for (size_t i = size_t(row) + 1; i < rows.size() && rows[i].depth > depth; ++i)
            if (rows[i].depth == depth + 1) out.push_back(rows[i].entry);
        return out;
    }
    // Puts the cursor on the named row (as a right click does) and opens its menu.
    void rightClick(const std::string& name) {
        // ASSERT in a void helper ends only the helper; the test goes on, and the missing name
        // shows in the failure message.
        const int row = rowOf(name);
        ASSERT_GE(row, 0) << name;
        // Puts the cursor on the row first, because the menu that opens depends on the row under
        // the cursor; the fake window records the popup and picks the item set in window.choose.
        browser->rowClicked(row, 5, 5, 1, browser->getTableView());
        browser->openContextMenu(10, 10);
    }
    // Counts only Message requests whose text matches exactly, so OkCancel questions and name
    // prompts are not counted.
    int messages(const std::string& text) {
        int n = 0;
        for (const auto& r : requests) n += r.kind == MvDialogRequest::Message && r.message.toStdString() == text;
        return n;
    }

    // The temporary folder is declared first, so it is built before the other members and removed
    // after all of them.
    TempDir dir;
    std::optional<ScopedEnv> home;
    ScopedRecordingTextures textures;
    FakeSkinWindow window;
    MvMusicDatabase db{3};
    std::unique_ptr<MvSkinManager> manager;
    std::unique_ptr<MvNodePlaylist> playlist;
    std::unique_ptr<MvNodeBrowser> browser;
    std::vector<MvDialogRequest> requests;
    // By default dialogs answer OK with empty text.
    bool answerOk = true;
    std::string answerText;
};

// ---- favourites ----

TEST_F(BrowserNode, FavouritesLoadShowChangeAndSave) {
    // One folder with nested subfolders and one without any, so the favourites of kinds 121 and
    // 111 both have real paths.
    fs::create_directories(dir.file("music/house/deep"));
    fs::create_directories(dir.file("sets"));
    const std::string file = dir.file("favorites.xml");
    // Writes three favourites; the third has type 210 in the file, and the checks below expect it
    // to load as kind -1.
    writeFileBytes(file, "<favorites version=\"1\">\n"
                         "<fav name=\"Music\" path=\"" + dir.file("music") + "\" type=\"121\" />\n"
                         "<fav name=\"Sets\" path=\"" + dir.file("sets") + "\" type=\"111\" />\n"
                         "<fav name=\"Edited\" path=\"" + dir.file("sets") + "\" type=\"210\" />\n"
                         "</favorites>\n");
    make();
    browser->loadFavorites(S(file));
    // Loaded favourites start with no children loaded and no list slot.
    const auto favs = childrenOf(browser->getFixedNodeId(kFixedFavorites));
    ASSERT_EQ(favs.size(), 3u);
    const struct {
        const char* name;
        int kind;
    } expected[] = {{"Music", 121}, {"Sets", 111}, {"Edited", -1}};
    for (size_t i = 0; i < favs.size(); ++i) {
        EXPECT_EQ(favs[i].name.toStdString(), expected[i].name);
        EXPECT_EQ(favs[i].kind, expected[i].kind);
        EXPECT_EQ(favs[i].childrenLoaded, 0);
        EXPECT_EQ(favs[i].listSlot, -1);
    }
    // Icons: 121 expandable (10 open, 11 closed), 111 not (9), -1 none.
    EXPECT_EQ(MvNodeBrowser::iconIndexForKind(121, true), 10);
    EXPECT_EQ(MvNodeBrowser::iconIndexForKind(121, false), 11);
    EXPECT_EQ(MvNodeBrowser::iconIndexForKind(111, false), 9);
    EXPECT_EQ(MvNodeBrowser::iconIndexForKind(-1, false), 0);
    // Expanding Music (121) loads its one subfolder "house"; expanding Sets (111) loads nothing,
    // so its childrenLoaded stays 0.
    browser->toggleNode(nodeOf("Music"));
    EXPECT_EQ(childrenOf(nodeOf("Music")).size(), 1u);
    browser->toggleNode(nodeOf("Sets"));
    EXPECT_EQ(entryOf("Sets").childrenLoaded, 0);

    // The mended type: a favourite that reads as -1 selects nothing and opens no menu.
    MvTrackList* before = shown();
    browser->selectNode(nodeOf("Edited"));
    EXPECT_EQ(shown(), before);
    // An unchanged popup count proves no menu opened.
    const int popups = window.popups;
    rightClick("Edited");
    EXPECT_EQ(window.popups, popups);

    // Selecting a favourite lists its folder in the explorer list.
    browser->selectNode(nodeOf("Sets"));
    EXPECT_EQ(shown(), browser->getSpecialList(kSpecialExplorer));

    // Removing the entry "Edited" frees the first record of its path ("Sets"): the
    // saved file holds the two others' lines.
    browser->removeFavorite(S(dir.file("sets")), nodeOf("Edited"));
    EXPECT_EQ(childrenOf(browser->getFixedNodeId(kFixedFavorites)).size(), 2u);
    // Music keeps its line, Sets is gone, and Edited is written back with type -1, not the 210 it
    // was read with.
    browser->saveFavorites(S(file));
    const std::string saved = readFileBytes(file);
    EXPECT_NE(saved.find("name=\"Music\""), std::string::npos);
    EXPECT_EQ(saved.find("name=\"Sets\""), std::string::npos);
    EXPECT_NE(saved.find("name=\"Edited\" path=\"" + dir.file("sets") + "\" type=\"-1\" />"), std::string::npos);
}

// Three cases: a missing file and a file with another root element each leave a log line and add
// nothing, and a file with too many entries is cut off.
TEST_F(BrowserNode, FavouritesFromFilesWithTheirLogLines) {
    make();
    {
        LogCapture log;
        browser->loadFavorites(S(dir.file("missing.xml")));
        EXPECT_TRUE(log.contains("loadFavorites xml file not found"));
    }
    // The root element here is favourites, not favorites, so the file is rejected as a whole.
    writeFileBytes(dir.file("other.xml"), "<favourites><fav name=\"a\" path=\"/a\" type=\"121\" /></favourites>");
    {
        LogCapture log;
        browser->loadFavorites(S(dir.file("other.xml")));
        EXPECT_TRUE(log.contains("loadFavorites xml file not loaded"));
    }
    EXPECT_TRUE(childrenOf(browser->getFixedNodeId(kFixedFavorites)).empty());

    std::string many = "<favorites version=\"1\">\n";
    // 130 entries go in, but only 128 are loaded and the same 128 are saved.
    for (int i = 0; i < 130; ++i) many += "<fav name=\"f" + std::to_string(i) + "\" path=\"/p\" type=\"121\" />\n";
    writeFileBytes(dir.file("many.xml"), many + "</favorites>\n");
    browser->loadFavorites(S(dir.file("many.xml")));
    EXPECT_EQ(childrenOf(browser->getFixedNodeId(kFixedFavorites)).size(), 128u);
    browser->saveFavorites(S(dir.file("out.xml")));
    const std::string out = readFileBytes(dir.file("out.xml"));
    size_t lines = 0;
    // Counts occurrences of "<fav " by searching again one character past each hit.
    for (size_t at = out.find("<fav "); at != std::string::npos; at = out.find("<fav ", at + 1)) ++lines;
    EXPECT_EQ(lines, 128u);
}

// ---- explorer ----

TEST_F(BrowserNode, DesktopWithoutAFolderAndARefreshAfterAVolumeAppears) {
    // Documents gets two folders; Sets has a subfolder and Mixes has none.
    fs::create_directories(dir.file("Documents/Sets/Old"));
    fs::create_directories(dir.file("Documents/Mixes"));
    make();
    // With HOME on the temporary folder the Explorer shows Desktop and Documents, then "/" from
    // the mount table as kind 100. Desktop is listed with kind 120 even though the folder does not
    // exist.
    const int explorer = browser->getFixedNodeId(kFixedExplorer);
    auto kids = childrenOf(explorer);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0].name.toStdString(), "Desktop");
    EXPECT_EQ(kids[0].path.toStdString(), dir.path() + "/Desktop");
    EXPECT_EQ(kids[0].kind, 120);
    EXPECT_EQ(kids[1].path.toStdString(), dir.path() + "/Documents");
    EXPECT_EQ(kids[2].name.toStdString(), "/");
    EXPECT_EQ(kids[2].kind, 100);

    // "Desktop" does not exist: selecting it gives an empty explorer list; expanding
    // it fails quietly.
    browser->selectNode(nodeOf("Desktop"));
    MvTrackList* explorerList = browser->getSpecialList(kSpecialExplorer);
    EXPECT_EQ(shown(), explorerList);
    EXPECT_EQ(explorerList->getCount(), 0);
    // Expanding the missing folder leaves it collapsed, with no children loaded.
    browser->toggleNode(nodeOf("Desktop"));
    bool expanded = true;
    MvBrowserEntry e;
    ASSERT_TRUE(browser->getEntry(nodeOf("Desktop"), &e, &expanded));
    EXPECT_FALSE(expanded);
    EXPECT_EQ(e.childrenLoaded, 0);

    // Documents expands into its two folders (120 with subfolders, 110 without).
    browser->toggleNode(nodeOf("Documents"));
    kids = childrenOf(nodeOf("Documents"));
    ASSERT_EQ(kids.size(), 2u);
    // Sets has Old under it, so it is 120; Mixes has nothing, so it is 110.
    for (const auto& k : kids) EXPECT_EQ(k.kind, k.name.toStdString() == "Sets" ? 120 : 110);

    // A stick appears: the refresh collapses the branch, lists the stick as 100, puts
    // the cursor on the database and shows the database.
    fs::create_directories(dir.file("fsroot/media/dj/STICK"));
    // A second mount line adds the stick, and the refresh reads the table again.
    writeFileBytes(dir.file("fsroot/proc/self/mounts"),
                   "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/dj/STICK vfat rw 0 0\n");
    // The explorer list is shown before the refresh, so the switch to the database list is seen to
    // come from the refresh.
    browser->selectNode(nodeOf("Mixes"));
    ASSERT_EQ(shown(), explorerList);
    browser->refreshExplorer();
    EXPECT_EQ(shown(), browser->getSpecialList(kSpecialDatabase));
    kids = childrenOf(explorer);
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[3].name.toStdString(), "STICK");
    EXPECT_EQ(kids[3].path.toStdString(), "/media/dj/STICK/");
    EXPECT_EQ(kids[3].kind, 100);
    // The Documents branch was collapsed by the refresh, so its Sets row is gone.
    EXPECT_EQ(nodeOf("Sets"), -1);
    // Row 1 is the database entry, and the cursor is set there.
    EXPECT_EQ(browser->getCursorRow(), 1);
    EXPECT_EQ(browser->getRows()[1].entry.kind, kEntryDatabase);
}

TEST_F(BrowserNode, AnOpticalDriveIsReadAgainAFolderOnlyOnce) {
    // Each folder starts with one subfolder.
    fs::create_directories(dir.file("disc/a"));
    fs::create_directories(dir.file("disk/a"));
    make();
    // Entries as the drive table would give them, on folders of this test.
    const int explorer = browser->getFixedNodeId(kFixedExplorer);
    // The removable disc and the fixed disk differ only in name, path and kind, so any difference
    // below comes from the kind.
    MvBrowserEntry disc;
    disc.name = S("DISC");
    disc.path = S(dir.file("disc") + "/");
    disc.kind = kEntryRemovableDrive;
    disc.childrenLoaded = 0;
    MvBrowserEntry disk = disc;
    disk.name = S("DISK");
    disk.path = S(dir.file("disk") + "/");
    disk.kind = kEntryDrive;
    const int discId = browser->addNode(disc, false, explorer);
    const int diskId = browser->addNode(disk, false, explorer);
    // The first expansion loads one child for each drive.
    for (int id : {discId, diskId}) {
        browser->update();
        browser->toggleNode(id);
        EXPECT_EQ(childrenOf(id).size(), 1u);
    }
    // A second subfolder appears after both drives have been loaded.
    fs::create_directories(dir.file("disc/b"));
    fs::create_directories(dir.file("disk/b"));
    // Collapsing and expanding again re-reads the removable drive (two children) but keeps the
    // fixed drive's earlier load (one child).
    for (int id : {discId, diskId}) {
        browser->toggleNode(id);  // collapse
        browser->update();
        browser->toggleNode(id);  // expand
    }
    EXPECT_EQ(childrenOf(discId).size(), 2u);
    EXPECT_EQ(childrenOf(diskId).size(), 1u);

    // Skipped for root, which can read a folder with mode 0. Mode 0 makes the folder unreadable,
    // so the expansion fails and the entry stays collapsed; mode 0755 is set back afterwards so
    // the temporary folder can be removed.
    if (geteuid() != 0) {
        fs::create_directories(dir.file("locked/a"));
        chmod(dir.file("locked").c_str(), 0);
        MvBrowserEntry locked = disk;
        locked.path = S(dir.file("locked"));
        const int id = browser->addNode(locked, false, explorer);
        browser->update();
        browser->toggleNode(id);
        bool expanded = true;
        browser->getEntry(id, &locked, &expanded);
        EXPECT_FALSE(expanded);
        chmod(dir.file("locked").c_str(), 0755);
    }
}

// ---- context menus ----

TEST_F(BrowserNode, EachKindOpensItsMenu) {
    make();
    // An iTunes node, added expanded under the root, with one playlist under it; neither opens a
    // menu.
    const int root = browser->getFixedNodeId(kFixedRoot);
    MvBrowserEntry itunes;
    itunes.name = S("iTunes");
    itunes.kind = kEntryITunes;
    const int itunesId = browser->addNode(itunes, true, root);
    MvBrowserEntry itunesList = itunes;
    itunesList.name = S("iTunes list");
    itunesList.kind = kEntryITunesPlaylist;
    browser->addNode(itunesList, false, itunesId);
    for (const char* name : {"iTunes", "iTunes list"}) {
        const int before = window.popups;
        rightClick(name);
        EXPECT_EQ(window.popups, before) << name;
    }
    // Each branch root opens a menu holding only the new-playlist item.
    const std::vector<std::string> newList = {T("txt_menu_newplaylist")};
    for (const std::string& name : {T("txt_globalbrowser"), std::string("Explorer"), std::string("Favorites"),
                                    std::string("Special Lists"), std::string("User Lists"), T("txt_history"),
                                    std::string("Search results"), T("txt_database")}) {
        const int before = window.popups;
        rightClick(name);
        EXPECT_EQ(window.popups, before + 1) << name;
        EXPECT_EQ(window.shownTexts, newList) << name;
    }
    // A folder's menu has six items, with add-to-favourites first and new-playlist-from-folder
    // fourth.
    rightClick("Documents");
    EXPECT_EQ(window.shownTexts.size(), 6u);
    EXPECT_EQ(window.shownTexts[0], T("txt_menu_addtofavorites"));
    EXPECT_EQ(window.shownTexts[3], T("txt_menu_newplaylistfromfolder"));
    // Menus are built once and kept.
    const int allocations = window.allocations;
    rightClick("Desktop");
    EXPECT_EQ(window.allocations, allocations);
}

TEST_F(BrowserNode, FolderCommandsAddFavouritesQueueFoldersAndMakePlaylists) {
    // Crate holds two empty mp3 files, and Sub below it holds one more, so the folder with its
    // subfolders counts three files.
    fs::create_directories(dir.file("Documents/Crate/Sub"));
    for (const char* f : {"Documents/Crate/one.mp3", "Documents/Crate/two.mp3", "Documents/Crate/Sub/three.mp3"})
        writeFileBytes(dir.file(f), "");
    make();
    // Both levels are expanded so that Crate and Sub have rows to click.
    browser->toggleNode(nodeOf("Documents"));
    ASSERT_GE(nodeOf("Crate"), 0);
    browser->toggleNode(nodeOf("Crate"));
    ASSERT_GE(nodeOf("Sub"), 0);

    // 200: the folder becomes a favourite (121: it has subfolders).
    window.choose = 0;
    rightClick("Crate");
    auto favs = childrenOf(browser->getFixedNodeId(kFixedFavorites));
    ASSERT_EQ(favs.size(), 1u);
    EXPECT_EQ(favs[0].kind, 121);
    EXPECT_EQ(favs[0].path.toStdString(), dir.file("Documents/Crate"));
    // Sub has no subfolders, so it is added as kind 111.
    window.choose = 0;
    rightClick("Sub");
    favs = childrenOf(browser->getFixedNodeId(kFixedFavorites));
    ASSERT_EQ(favs.size(), 2u);
    EXPECT_EQ(favs[1].kind, 111);

    // 300: the database queues the folder with its subfolders; the message shows.
    MvTrackList* database = browser->getSpecialList(kSpecialDatabase);
    window.choose = 2;
    rightClick("Crate");
    EXPECT_EQ(messages(T("txt_folderaddtodb")), 1);
    // The message is shown with an empty caption.
    EXPECT_TRUE(requests.back().caption.isEmpty());
    // The database is filled in the background, so the test waits for the three files, Sub's file
    // included.
    EXPECT_TRUE(waitFor([&] { return database->getCount() == 3; }));

    // 400: a playlist named like the folder, without asking; the worker fills it.
    const size_t asked = requests.size();
    window.choose = 3;
    rightClick("Crate");
    EXPECT_EQ(messages(T("txt_anewplaylistwascreatedfromfolder")), 1);
    EXPECT_EQ(requests.size(), asked + 1);  // the message only: no name was asked
    browser->update();
    const int playlistNode = nodeOf("Crate");  // the first "Crate" row is the new playlist
    ASSERT_GE(playlistNode, 0);
    EXPECT_EQ(entryOf("Crate").kind, kEntryPlaylist);
    // The new playlist's list is reached through its node, and it is filled in the background as
    // well.
    MvTrackList* made = browser->getListByNodeId(playlistNode);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(waitFor([&] { return made->getCount() == 3; }));

    // 210 on a favourite removes it.
    window.choose = 0;
    rightClick("Sub");  // the Explorer's "Sub" comes after the favourite's row
    favs = childrenOf(browser->getFixedNodeId(kFixedFavorites));
    // Only Crate remains among the favourites after Sub's entry is removed.
    ASSERT_EQ(favs.size(), 1u);
    EXPECT_EQ(favs[0].name.toStdString(), "Crate");
}

TEST_F(BrowserNode, PlaylistCommandsActOnlyOnPlaylistsOthersGoToTheHandler) {
    make();
    // Static so the captureless handler can write it; it is reset because a static keeps its value
    // across runs.
    static int lastCommand = -1;
    lastCommand = -1;
    browser->onMenuCommand = [](MvDrawNode*, int, int commandId) { lastCommand = commandId; };
    // An empty name makes the browser ask for one, and the answerer replies "Mine".
    answerText = "Mine";
    const int slot = browser->createUserList(MvString(), nullptr);
    ASSERT_GE(slot, 0);
    browser->update();
    browser->update();
    ASSERT_GE(nodeOf("Mine"), 0);

    // On a folder, delete and rename do nothing (no question asked).
    ASSERT_GE(rowOf("Documents"), 0);
    // The cursor is put on a folder without opening a menu, so the commands below act on a
    // non-playlist row.
    browser->rowClicked(rowOf("Documents"), 5, 5, 1, browser->getTableView());
    requests.clear();
    browser->handleMenuCommand(0, 110);
    browser->handleMenuCommand(1, 120);
    EXPECT_TRUE(requests.empty());
    EXPECT_GE(nodeOf("Mine"), 0);

    // On the playlist: rename (cancelled keeps the name, then a new one), export goes to
    // the handler, then delete asks and removes it.
    rightClick("Mine");
    // An empty answer to the rename prompt leaves the name unchanged.
    answerText = "";
    browser->handleMenuCommand(1, 120);
    EXPECT_GE(nodeOf("Mine"), 0);
    answerText = "Renamed";
    browser->handleMenuCommand(1, 120);
    EXPECT_GE(nodeOf("Renamed"), 0);
    // The cursor is put on the renamed row before the next commands.
    browser->rowClicked(rowOf("Renamed"), 5, 5, 1, browser->getTableView());
    // Commands the browser does not handle itself reach onMenuCommand with their id.
    browser->handleMenuCommand(2, 130);
    EXPECT_EQ(lastCommand, 130);
    browser->handleMenuCommand(7, 777);
    EXPECT_EQ(lastCommand, 777);
    // The first item of a playlist's menu asks OkCancel; with OK it removes both the node and its
    // list slot.
    window.choose = 0;
    rightClick("Renamed");
    EXPECT_EQ(requests.back().kind, MvDialogRequest::OkCancel);
    EXPECT_EQ(nodeOf("Renamed"), -1);
    EXPECT_EQ(browser->getListBySlot(slot), nullptr);
}

// ---- search ----

TEST_F(BrowserNode, SearchesReturnToTheEntryBeforeTheFirst) {
    // Three tracks go straight into the database, two of them with "alpha" in the title.
    for (const char* title : {"alpha one", "alpha two", "beta"}) {
        MvTrackDetails t;
        t.tags[kTagTitle] = S(title);
        t.tags[kTagArtist] = S("artist");
        t.tags[kTagFileName] = S(std::string("/nowhere/") + title);
        db.addTrack(&t);
    }
    make();
    // Without a search, endSearch selects the database.
    browser->selectNode(browser->getFixedNodeId(kFixedHistory));
    browser->endSearch();
    EXPECT_EQ(shown(), browser->getSpecialList(kSpecialDatabase));

    browser->selectNode(browser->getFixedNodeId(kFixedHistory));
    // The first search shows the results list and remembers History as the entry to return to.
    browser->search(S("alpha"), true, false);
    MvTrackList* results = browser->getSpecialList(kSpecialSearchResults);
    EXPECT_EQ(shown(), results);
    EXPECT_EQ(results->getCount(), 2);
    // A further search replaces the results but keeps History as the entry to return to.
    browser->search(S("beta"), false, false);
    EXPECT_EQ(results->getCount(), 1);
    browser->endSearch();
    EXPECT_EQ(shown(), browser->getSpecialList(kSpecialHistory));
    // A second endSearch, with no search left to end, falls back to the database.
    browser->endSearch();
    EXPECT_EQ(shown(), browser->getSpecialList(kSpecialDatabase));
}

// ---- the streaming service ----

TEST_F(BrowserNode, WithoutAFactoryTheBranchIsBuiltAndServiceCommandsDoNothing) {
    // Without a factory no client is made, yet the service branch and its locker node are still
    // built.
    make();
    browser->initStreamingService();
    EXPECT_EQ(g_brightCrate.load(), nullptr);
    EXPECT_GE(browser->getFixedNodeId(kFixedServiceLocker), 0);
    // Two menu items and an online search ask no dialog without a client, and deleting the service
    // with no client goes through.
    window.choose = 0;
    rightClick(T("txt_pl_locker"));
    window.choose = 2;
    rightClick(T("txt_pl_locker"));
    browser->search(S("x"), true, true);
    EXPECT_TRUE(requests.empty());
    browser->deleteStreamingService();
}

TEST_F(BrowserNode, TheClientFillsItsBranchSignsInAndOutAndSynchronises) {
    FakeClient* client = nullptr;
    // The factory stores the new client in the local pointer, so the test can inspect it.
    setBrightCrateFactory([&](MvNodeBrowser* b) -> MvBrightCrate* { return client = new FakeClient(b); });
    make();
    browser->initStreamingService();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(g_brightCrate.load(), client);

    // The branch: locker (303, special 9), search (304, 8), playlists folder (301).
    const struct {
        int fixed;
        int kind;
        int special;
        const char* name;
    } branch[] = {{kFixedServiceLocker, 303, 9, "txt_pl_locker"},
                  {kFixedServiceSearch, 304, 8, "txt_pl_search"},
                  {kFixedServicePlaylists, 301, -1, "txt_pl_playlists"}};
    // The playlists folder starts collapsed and the other two start expanded. The locker and the
    // search each own a special list whose type equals the entry's kind, while the folder has no
    // list slot.
    for (const auto& b : branch) {
        MvBrowserEntry e;
        bool expanded = false;
        ASSERT_TRUE(browser->getEntry(browser->getFixedNodeId(b.fixed), &e, &expanded)) << b.name;
        EXPECT_EQ(e.kind, b.kind);
        EXPECT_EQ(e.name.toStdString(), T(b.name));
        EXPECT_EQ(expanded, b.kind != 301);
        if (b.special >= 0) {
            EXPECT_EQ(browser->getListType(e.listSlot), b.special);
            ASSERT_NE(browser->getListBySlot(e.listSlot), nullptr);
            EXPECT_EQ(browser->getListBySlot(e.listSlot)->getType(), b.kind);
        } else {
            EXPECT_EQ(e.listSlot, -1);
        }
    }

    // The client's own thread signs in: the root is renamed and three playlists arrive.
    ASSERT_TRUE(waitFor([&] { return client->isLoggedIn(); }));
    const int folder = browser->getFixedNodeId(kFixedServicePlaylists);
    browser->update();
    // The folder is expanded so its playlists have rows to count.
    browser->toggleNode(folder);
    EXPECT_GE(nodeOf(T("txt_pl_name_connected")), 0);
    EXPECT_EQ(childrenOf(folder).size(), 3u);

    // Sign-out asks; only OK signs out.
    window.choose = 0;
    // The OkCancel question is answered with cancel, so no logout is made.
    answerOk = false;
    rightClick(T("txt_pl_locker"));
    EXPECT_EQ(requests.back().kind, MvDialogRequest::OkCancel);
    EXPECT_EQ(requests.back().message.toStdString(), T("txt_pl_confirm_logout"));
    EXPECT_EQ(client->logouts, 0);
    answerOk = true;
    window.choose = 0;
    rightClick(T("txt_pl_locker"));
    EXPECT_EQ(client->logouts, 1);
    EXPECT_TRUE(client->lastSignOut);

    // Not signed in: the sign-in window over the main window.
    client->loggedIn = false;
    // The frame is made the top window, so the login hook must receive it as its parent.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "main");
    wxTheApp->SetTopWindow(frame);
    wxWindow* hookWindow = nullptr;
    std::string hookTitle;
    setBrightCrateLoginHook([&](MvBrightCrate* c, wxWindow* w, const MvString& title) {
        EXPECT_EQ(c, client);
        hookWindow = w;
        hookTitle = title.toStdString();
    });
    window.choose = 0;
    rightClick(T("txt_pl_locker"));
    EXPECT_EQ(hookWindow, frame);
    EXPECT_EQ(hookTitle, T("txt_pl_menu_login"));
    // The top window is cleared before the frame is destroyed.
    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();

    // An online search hands the whole text to the client.
    const std::string longText(10000, 'q');
    // Ten thousand characters reach the client unchanged and in a single call.
    browser->search(S(longText), true, true);
    ASSERT_EQ(client->searched.size(), 1u);
    EXPECT_EQ(client->searched[0], longText);

    // Force sync: logged, the client resynchronises; slots do not run out.
    {
        LogCapture log;
        window.choose = 2;
        // Item 2 of the locker menu, while signed in, logs the forced sync and asks the client to
        // update once.
        rightClick(T("txt_pl_locker"));
        EXPECT_TRUE(log.contains("Brightcrate force sync"));
        EXPECT_EQ(client->updates, 1);
    }
    // Slots are counted before 5000 repeats of the command; each sync empties the folder first, so
    // the count and the three children stay the same.
    const int used = browser->getUsedSlotCount();
    {
        LogCapture log;
        for (int i = 0; i < 5000; ++i) browser->handleMenuCommand(2, 510);
        EXPECT_FALSE(log.contains("no empty space found"));
    }
    EXPECT_EQ(browser->getUsedSlotCount(), used);
    EXPECT_EQ(childrenOf(folder).size(), 3u);

    // Deleting the service destroys the client, whose destructor joins its thread, so the global
    // pointer is cleared and no client is left.
    browser->deleteStreamingService();
    EXPECT_EQ(g_brightCrate.load(), nullptr);
    EXPECT_EQ(FakeClient::alive.load(), 0);
}

TEST_F(BrowserNode, TheBrowserDestroysOnlyItsOwnClient) {
    // With sign-in off, a client with a null browser starts no thread.
    FakeClient::autoSignIn = false;
    FakeClient other(nullptr);
    // A client the browser did not make is installed before the browser exists.
    g_brightCrate = &other;
    make();
    browser.reset();  // the destructor leaves a client it did not make
    EXPECT_EQ(g_brightCrate.load(), &other);
    // The global is cleared so the second half starts with no client.
    g_brightCrate = nullptr;

    setBrightCrateFactory([](MvNodeBrowser* b) -> MvBrightCrate* { return new FakeClient(b); });
    make();
    browser->initStreamingService();
    // Two clients exist: the local one and the one the browser made.
    EXPECT_EQ(FakeClient::alive.load(), 2);
    browser.reset();  // its own client goes with it
    // Destroying the browser deletes only its own client and clears the global pointer; the local
    // client is destroyed when the test returns.
    EXPECT_EQ(FakeClient::alive.load(), 1);
    EXPECT_EQ(g_brightCrate.load(), nullptr);
    // EXPECT failures do not return early, so this line always restores sign-in for the tests that
    // follow.
    FakeClient::autoSignIn = true;
}

}  // namespace
