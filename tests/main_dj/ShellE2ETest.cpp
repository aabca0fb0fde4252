// The shell through the real start-up and shutdown: the crossfader the engine's lookups
// read, list layouts, view modes and text size kept from one run to the next, the
// keyboard focus at start, the skin's reload button, a damaged database.xml, the image
// cache's loader at the end, a dialog asked by the render thread (once, and many times
// over), and closes while it asks, while it is stuck (with the pointer over a hint), and
// while a start's questions are open.
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvLeadingDeck.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvImageCache.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeDropDown.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/AppHarness.h"
#include "main_dj/LibraryTestSupport.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAddFilesDialog.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBpmDialog.h"
#include "main_dj/MvSolvaneApp.h"
#include "main_dj/MvTagEditorDialog.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <glib-object.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool call(const char* name, std::initializer_list<int> args) {
    std::vector<int> a(args);
    return callAction(name, a.data(), int(a.size()));
}

std::string writeTone(const std::string& path, int seconds) {
    std::vector<int16_t> samples(size_t(seconds) * 44100 * 2, 1000);
    decktest::writeWav(path, samples);
    return path;
}

bool loadDeck(AppHarness& app, const std::string& path, int deck) {
    loadTrackIntoDeck(MvString(path.c_str()), nullptr, deck);
    return app.pumpUntil([&] { return g_decks[deck] && g_decks[deck]->GetLength() > 44100; }, 30s);
}

MvNodePlaylist* listNode(AppHarness& app, int nodeId) {
    return dynamic_cast<MvNodePlaylist*>(app.frame()->getSkinManager()->getNode(nodeId, -1));
}

size_t countLog(LogCapture& log, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : log.lines()) n += line.find(part) != std::string::npos;
    return n;
}

std::string pref(const std::string& name, int value) {
    return "\t<pref name=\"" + name + "\" value=\"" + std::to_string(value) + "\" type=\"1\" />\n";
}

}  // namespace

// Crossfader hard right, decks B and C playing, A loaded and paused: the engine's
// leading deck is B, and a sync of D takes B (C is not heard).
TEST(e2e_shell, CrossfaderHardRightIsWhatTheLookupsRead) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    const std::string tone = writeTone(app.home() + "/tone.wav", 20);
    for (int deck = 0; deck < 3; ++deck) ASSERT_TRUE(loadDeck(app, tone, deck)) << deck;
    ASSERT_TRUE(call("setCrossfader", {127}));
    app.pumpFor(50ms);
    EXPECT_EQ(getCrossfaderValue(), 127);
    g_decks[1]->PlayPause(1);
    g_decks[2]->PlayPause(1);
    ASSERT_TRUE(app.pumpUntil([] { return g_decks[1]->IsPlaying() && g_decks[2]->IsPlaying(); }));
    ASSERT_FALSE(g_decks[0]->IsPlaying());
    EXPECT_EQ(getLeadingDeck(), g_decks[1]);
    EXPECT_EQ(chooseSyncMaster(3, getCrossfaderValue()), 1);
    // Hard left: deck A's side.
    ASSERT_TRUE(call("setCrossfader", {0}));
    EXPECT_EQ(getCrossfaderValue(), 0);
    EXPECT_EQ(chooseSyncMaster(3, getCrossfaderValue()), 2);
    app.shutDown();
}

// What the last run left (columns, view modes, text size) is what the lists show, and
// what this run changes is what the files keep for the next.
TEST(e2e_shell, ListLayoutsViewModesAndTextSizeSurviveARestart) {
    AppHarness app([](const std::string& home) {
        const std::string data = home + "/Documents/Qova-RUX3";
        fs::create_directories(data + "/Settings");
        fs::create_directories(data + "/Database");
        writeFileBytes(data + "/Settings/preferences.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<preferences version=\"100\">\n" +
                           pref("UserInterfaceDisplayModeCurrentList", 1) +
                           pref("UserInterfaceDisplayModeSideList", 1) + pref("UserInterfaceFontAdjust", 2) +
                           "</preferences>\n");
        writeFileBytes(data + "/Database/columns_currentlist.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<columns version=\"1\" sortBlocked=\"0\" resizeBlocked=\"0\">\n"
                       "<column name=\"Title\" visible=\"1\" allowhide=\"0\" width=\"211\" minwidth=\"30\" "
                       "maxwidth=\"300\" align=\"7\" actualColumn=\"titl\" />\n"
                       "<column name=\"File\" visible=\"1\" allowhide=\"1\" width=\"157\" minwidth=\"30\" "
                       "maxwidth=\"300\" align=\"7\" actualColumn=\"fnam\" />\n"
                       "</columns>\n");
    });
    if (!app.ok()) FAIL() << app.reason();
    MvNodePlaylist* playlist = listNode(app, nid_playlist);
    MvNodePlaylist* sidelist = listNode(app, nid_sidelist);
    ASSERT_TRUE(playlist && sidelist);
    // The view modes apply with the next frame.
    ASSERT_TRUE(app.pumpUntil([&] { return playlist->getViewMode() == 1 && sidelist->getViewMode() == 1; }));
    EXPECT_EQ(playlist->getZoom(), 2);
    EXPECT_EQ(sidelist->getZoom(), 2);
    const std::vector<MvListColumn> columns = playlist->getColumns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].width, 211);
    EXPECT_EQ(columns[1].width, 157);

    // This run's changes.
    playlist->resizeColumn(0, 177);
    playlist->setViewMode(0);
    playlist->setZoom(-1, false);
    ASSERT_TRUE(app.pumpUntil([&] { return playlist->getViewMode() == 0; }));
    app.shutDown();
    const std::string prefs = readFileBytes(app.dataFolder() + "/Settings/preferences.xml");
    EXPECT_NE(prefs.find("name=\"UserInterfaceDisplayModeCurrentList\" value=\"0\""), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("name=\"UserInterfaceDisplayModeSideList\" value=\"1\""), std::string::npos);
    EXPECT_NE(prefs.find("name=\"UserInterfaceFontAdjust\" value=\"-1\""), std::string::npos);
    const std::string current = readFileBytes(app.dataFolder() + "/Database/columns_currentlist.xml");
    EXPECT_NE(current.find("actualColumn=\"titl\""), std::string::npos) << current;
    EXPECT_NE(current.find("width=\"177\""), std::string::npos) << current;
    EXPECT_NE(current.find("width=\"157\""), std::string::npos) << current;
    // The side list had no file: its layout is written for the next run.
    EXPECT_NE(readFileBytes(app.dataFolder() + "/Database/columns_sidelist.xml").find("<columns "), std::string::npos);
}

TEST(e2e_shell, TheTrackListHasTheKeyboardAtStartAndTheReloadButtonReloadsTheSkin) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    MvSkinManager* manager = app.frame()->getSkinManager();
    EXPECT_EQ(manager->getFocusedNode(), manager->getNode(nid_playlist, -1));

    const size_t loadsBefore = countLog(app.log(), "loadSkin '");
    ASSERT_TRUE(controlButtonCallPress(manager->getNode(nid_reload_skin, -1), 1));
    EXPECT_TRUE(app.pumpUntil([&] { return countLog(app.log(), "loadSkin '") > loadsBefore; }, 30s));
    app.shutDown();
}

// A database.xml cut short: what could be read stays, the user is told once where the
// copy of the damaged file is, and the image cache's loader ends with the shutdown.
TEST(e2e_shell, ADamagedDatabaseIsToldOnceWithItsCopy) {
    std::mutex mutex;
    std::vector<std::string> messages;
    AppHarness app([](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Database";
        fs::create_directories(folder);
        writeFileBytes(folder + "/database.xml",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<database version=\"1\">\n<tracks>\n"
                       "<track id=\"1\" fnam=\"/nowhere/one.mp3\" titl=\"One\" />\n"
                       "<track id=\"2\" fnam=\"/nowhere/two.mp3\" titl=\"Two\" />\n"
                       "<track id=\"3\" fnam=\"/nowhere/thr");
    });
    if (!app.ok()) FAIL() << app.reason();
    setDialogAnswerer([&](const MvDialogRequest& request) {
        if (request.kind == MvDialogRequest::Message) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(request.message.toStdString());
        }
        return MvDialogAnswer();
    });
    auto told = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& m : messages) n += m.find("database.xml") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(app.pumpUntil([&] { return told() > 0; }, 30s));
    app.pumpFor(500ms);
    EXPECT_EQ(told(), 1);
    std::string copy;
    for (const auto& entry : fs::directory_iterator(app.dataFolder() + "/Database"))
        if (entry.path().filename().string().rfind("database.xml.broken-", 0) == 0) copy = entry.path().string();
    ASSERT_FALSE(copy.empty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool named = false;
        for (const std::string& m : messages) named = named || m.find(copy) != std::string::npos;
        EXPECT_TRUE(named) << copy;
    }

    MvImageCache* images = MvImageCache::instance();
    ASSERT_FALSE(images->isShutDown());
    app.shutDown();
    EXPECT_TRUE(images->isShutDown());
    // What was read is kept.
    const std::string saved = readFileBytes(app.dataFolder() + "/Database/database.xml");
    EXPECT_NE(saved.find("/nowhere/one.mp3"), std::string::npos);
}

// A damaged database.xml that cannot be copied aside (on a full disk, the usual cause
// of a cut file, the copy fails too; here a folder stands where each copy of the next
// hour would go) is the only complete copy of the library: the close does not write
// this run's smaller library over it, and the user is told so.
TEST(e2e_shell, ADamagedDatabaseThatCannotBeCopiedIsNotWrittenOver) {
    const std::string damaged = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                "<database version=\"1\">\n<tracks>\n"
                                "<track id=\"1\" fnam=\"/nowhere/one.mp3\" titl=\"One\" />\n"
                                "<track id=\"2\" fnam=\"/nowhere/two.mp3\" titl=\"Two\" />\n"
                                "<track id=\"3\" fnam=\"/nowhere/thr<ee.mp3\" titl=\"Three\" />\n"
                                "<track id=\"4\" fnam=\"/nowhere/four.mp3\" titl=\"Four\" />\n"
                                "</tracks>\n</database>\n";
    std::mutex mutex;
    std::vector<std::string> messages;
    AppHarness app([&](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Database";
        fs::create_directories(folder);
        writeFileBytes(folder + "/database.xml", damaged);
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 60; t < now + 3600; ++t) {
            std::tm tm{};
            gmtime_r(&t, &tm);
            char stamp[32];
            std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
            fs::create_directory(folder + "/database.xml.broken-" + stamp);
        }
    });
    if (!app.ok()) FAIL() << app.reason();
    setDialogAnswerer([&](const MvDialogRequest& request) {
        if (request.kind == MvDialogRequest::Message) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(request.message.toStdString());
        }
        return MvDialogAnswer();
    });
    auto told = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& m : messages)
            if (m.find("database.xml") != std::string::npos) return m;
        return std::string();
    };
    ASSERT_TRUE(app.pumpUntil([&] { return !told().empty(); }, 60s));
    EXPECT_NE(told().find("left as it is"), std::string::npos) << told();
    EXPECT_TRUE(app.log().contains("error: could not keep the unreadable database"));
    // This run changes the library; the close still leaves the file as it was.
    const std::string tone = writeTone(app.home() + "/session tone.wav", 1);
    MvMusicDatabase::getInstance()->addFileToList(MvString(tone.c_str()), nullptr);
    app.shutDown();
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    EXPECT_EQ(readFileBytes(app.dataFolder() + "/Database/database.xml"), damaged);
}

// An unreadable preferences.xml: the run starts from the defaults, the file is kept
// beside, and the user is told once where it went.
TEST(e2e_shell, AnUnreadablePreferencesFileIsToldOnceWithItsCopy) {
    std::mutex mutex;
    std::vector<std::string> messages;
    AppHarness app([](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Settings";
        fs::create_directories(folder);
        writeFileBytes(folder + "/preferences.xml", "<preferences><pref name=\"Limiter\" val");
    });
    if (!app.ok()) FAIL() << app.reason();
    setDialogAnswerer([&](const MvDialogRequest& request) {
        if (request.kind == MvDialogRequest::Message) {
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(request.message.toStdString());
        }
        return MvDialogAnswer();
    });
    auto told = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& m : messages) n += m.find("preferences.xml") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(app.pumpUntil([&] { return told() > 0; }, 30s));
    // Whatever else was queued with it has been shown by the time a message posted now
    // arrives.
    app.frame()->postAsyncMessage(77);
    ASSERT_TRUE(app.pumpUntil([&] { return app.log().contains("error: unknown async messsage"); }, 30s));
    EXPECT_EQ(told(), 1);
    std::string copy;
    for (const auto& entry : fs::directory_iterator(app.dataFolder() + "/Settings"))
        if (entry.path().filename().string().rfind("preferences.xml.broken-", 0) == 0) copy = entry.path().string();
    ASSERT_FALSE(copy.empty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool named = false;
        for (const std::string& m : messages) named = named || m.find(copy) != std::string::npos;
        EXPECT_TRUE(named) << copy;
    }
    app.shutDown();
    EXPECT_TRUE(fs::exists(app.dataFolder() + "/Settings/preferences.xml"));
    EXPECT_EQ(readFileBytes(copy), "<preferences><pref name=\"Limiter\" val");
}

namespace {

// The files a close writes into the data folder (the favourites need a browser that
// read them).
const char* const kSavedFiles[] = {"Database/database.xml",        "Database/columns_currentlist.xml",
                                   "Database/columns_sidelist.xml", "Settings/preferences.xml",
                                   "Settings/shortcuts_kb.xml",     "Settings/shortcuts_midi.xml"};

bool allSaved(const std::string& data) {
    for (const char* file : kSavedFiles)
        if (!fs::exists(data + "/" + file)) return false;
    return true;
}

// Every file a close writes is there, and the library holds the track the test added
// (addTrackToMainList).
bool savedWithTheSessionTrack(const std::string& data) {
    return allSaved(data) &&
           readFileBytes(data + "/Database/database.xml").find("session tone.wav") != std::string::npos;
}

void expectSavedWithTheSessionTrack(const AppHarness& app) {
    for (const char* file : kSavedFiles) EXPECT_TRUE(fs::exists(app.dataFolder() + "/" + file)) << file;
    EXPECT_NE(readFileBytes(app.dataFolder() + "/Database/database.xml").find("session tone.wav"), std::string::npos);
}

// Notes, when the first modal dialog ends after the close began, whether the close had
// written the files by then (`saved` tells): a close writes them before it ends the
// dialogs, so that a dialog that does not end costs nothing.
class SavedWhenTheDialogsEnd : public wxModalDialogHook {
public:
    explicit SavedWhenTheDialogsEnd(std::function<bool()> saved) : saved_(std::move(saved)) {}
    std::atomic<bool> ended{false}, savedThen{false};

protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
    void Exit(wxDialog*) override {
        if (!dialogWaitsRefused() || ended.exchange(true)) return;
        savedThen = saved_();
    }

private:
    std::function<bool()> saved_;
};

// The user's files are written by the close, not left from the start-up; a changed
// preference makes the store one to write.
void forgetSavedFiles(AppHarness& app) {
    for (const char* file : kSavedFiles) fs::remove(app.dataFolder() + "/" + file);
    int hints = 0;
    getPreferences()->getInt("ShowHints", &hints);
    getPreferences()->setInt("ShowHints", hints ? 0 : 1);
}

// A track of this session in the main list, under the cursor. The list is the one the
// start-up refresh gave the node (its end offers the Add files dialog of a first run);
// a skin without a library browser shows none: the test hands the node one.
std::string addTrackToMainList(AppHarness& app, std::unique_ptr<librarytest::ListScope>* ownList) {
    const std::string tone = writeTone(app.home() + "/session tone.wav", 3);
    MvNodePlaylist* playlist = listNode(app, nid_playlist);
    if (!playlist) return std::string();
    if (!app.pumpUntil([&] { return app.log().contains("the Add files dialog is offered"); }, 60s))
        return std::string();
    MvTrackListRef rows = playlist->getShownList();
    if (!rows) {
        *ownList = std::make_unique<librarytest::ListScope>("session");
        playlist->setPendingList((*ownList)->get());
        playlist->applyPendingList();
        rows = playlist->getShownList();
    }
    if (!rows) return std::string();
    MvMusicDatabase::getInstance()->addFileToList(MvString(tone.c_str()), rows.get());
    if (!app.pumpUntil([&] { return rows->getCount() > 0; }, 60s)) return std::string();
    rows->setCursor(rows->getCount() - 1, false, true);
    return tone;
}

std::atomic<int> g_ticks{0};
std::atomic<bool> g_askTagEditor{false};
// The program's tick; when asked to, it presses "list_tag_edit" as a controller's script
// does (the action runs on the render thread).
void taggingTick(float seconds) {
    onFrameTick(seconds);
    g_ticks.fetch_add(1);
    if (g_askTagEditor.exchange(false)) call("listTagEdit", {-1});
}

struct OpenEditor {
    std::atomic<int> shown{0};
    std::atomic<bool> framesWhileOpen{false};
    std::atomic<bool> openWhenClosing{false};
    std::thread watcher;
};
OpenEditor g_editor;

// The tag editor is about to run modally on the GUI thread: the render thread must go
// on drawing while it is open; then the program is closed as a signal closes it.
void onEditorShown(CCatchEventsDialog* dialog) {
    ++g_editor.shown;
    const int ticksAtShow = g_ticks.load();
    g_editor.watcher = std::thread([dialog, ticksAtShow] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (g_ticks.load() < ticksAtShow + 30 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        g_editor.framesWhileOpen = g_ticks.load() >= ticksAtShow + 30;
        wxTheApp->CallAfter([dialog] {
            g_editor.openWhenClosing = dialog->IsModal();
            requestSignalClose();
        });
    });
}

std::atomic<bool> g_stick{false};
std::atomic<bool> g_stuck{false};
std::atomic<bool> g_release{false};
std::atomic<MvSkinManager*> g_stickManager{nullptr};
// The program's tick; once asked to, the render thread stays in it, holding the skin's
// lock, until the test lets it go: a call that does not come back (a device reopen
// against a hung sound server).
void stickingTick(float seconds) {
    onFrameTick(seconds);
    if (!g_stick.load()) return;
    MvLockExclusive guard(&g_stickManager.load()->lock);
    g_stuck = true;
    while (!g_release.load()) std::this_thread::sleep_for(1ms);
}

}  // namespace

// A controller asks for the tag editor: the dialog runs on the GUI thread while the
// render thread goes on drawing (it never waits for the user), and a close during it
// ends the dialog and saves the library and every settings file.
TEST(e2e_shell, ADialogAskedByTheRenderThreadLeavesItDrawingAndACloseDuringItSaves) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    setTagEditorShownHook(&onEditorShown);
    const std::string data = app.dataFolder();
    SavedWhenTheDialogsEnd savedFirst([data] { return savedWithTheSessionTrack(data); });
    savedFirst.Register();
    // The close ends the program's windows; the loop ends here at the latest.
    std::thread ender([&] {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!app.log().contains("UninitializeApplication finished ok") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    });
    app.frame()->tickCallback.store(&taggingTick);
    g_askTagEditor = true;
    wxTheApp->MainLoop();
    ender.join();
    if (g_editor.watcher.joinable()) g_editor.watcher.join();
    setTagEditorShownHook(nullptr);
    savedFirst.Unregister();
    app.shutDown();
    EXPECT_EQ(g_editor.shown.load(), 1);
    EXPECT_TRUE(savedFirst.ended.load());
    EXPECT_TRUE(savedFirst.savedThen.load()) << "the editor ended before the files were written";
    EXPECT_TRUE(g_editor.framesWhileOpen.load()) << "the render thread stopped while the dialog was open";
    EXPECT_TRUE(g_editor.openWhenClosing.load());
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    EXPECT_FALSE(app.log().contains("did not release the skin"));
    EXPECT_FALSE(app.log().contains("the render loop did not end"));
    expectSavedWithTheSessionTrack(app);
}

// The render thread is stuck when the window closes: the library and the settings files
// are written before the close waits for it, so a program that then has to be killed
// loses nothing (the browser's folders and the lists' view modes of this run too);
// once it comes back the shutdown ends as usual.
TEST(e2e_shell, ACloseWhileTheRenderThreadIsStuckSavesBeforeWaitingForIt) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    // This run's view modes and folders: each the other way from what it is now.
    MvNodePlaylist* playlist = listNode(app, nid_playlist);
    MvNodePlaylist* sidelist = listNode(app, nid_sidelist);
    auto* browser = dynamic_cast<MvNodeBrowser*>(app.frame()->getSkinManager()->getNode(nid_browser, -1));
    ASSERT_TRUE(playlist && sidelist && browser);
    const int playlistMode = playlist->getViewMode() ? 0 : 1, sidelistMode = sidelist->getViewMode() ? 0 : 1;
    playlist->setViewMode(playlistMode);
    sidelist->setViewMode(sidelistMode);
    ASSERT_TRUE(app.pumpUntil(
        [&] { return playlist->getViewMode() == playlistMode && sidelist->getViewMode() == sidelistMode; }));
    std::vector<std::string> expected = {
        "name=\"UserInterfaceDisplayModeCurrentList\" value=\"" + std::to_string(playlistMode) + "\"",
        "name=\"UserInterfaceDisplayModeSideList\" value=\"" + std::to_string(sidelistMode) + "\""};
    const char* const folderKeys[5] = {"BrowserExpandedUserLists", "BrowserExpandediTunes", "BrowserExpandedFavorites",
                                       "BrowserExpandedExplorer", "BrowserExpandedBrightcrate"};
    int folders = 0;
    for (int folder = 0; folder < 5; ++folder) {
        const bool expanded = !browser->isFolderExpanded(folder);
        browser->setFolderExpanded(folder, expanded);
        // A folder this tree does not have (no iTunes library) keeps its stored state.
        if (browser->isFolderExpanded(folder) != expanded) continue;
        ++folders;
        expected.push_back(std::string("name=\"") + folderKeys[folder] + "\" value=\"" + (expanded ? "1" : "0") + "\"");
    }
    ASSERT_GE(folders, 3);
    // How long the close waits for the render thread before it goes on without it.
    app.frame()->closeWaitMs = 500;
    g_stickManager = app.frame()->getSkinManager();
    app.frame()->tickCallback.store(&stickingTick);
    g_stick = true;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!g_stuck.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(g_stuck.load());
    std::atomic<bool> savedWhileStuck{false};
    std::string prefsWhileStuck;
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!allSaved(app.dataFolder()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        savedWhileStuck = allSaved(app.dataFolder());
        if (savedWhileStuck) prefsWhileStuck = readFileBytes(app.dataFolder() + "/Settings/preferences.xml");
        g_release = true;
    });
    app.shutDown();
    watcher.join();
    EXPECT_TRUE(savedWhileStuck.load()) << "nothing was written while the render thread was stuck";
    for (const std::string& line : expected)
        EXPECT_NE(prefsWhileStuck.find(line), std::string::npos) << line << "\n" << prefsWhileStuck;
    expectSavedWithTheSessionTrack(app);
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
}

namespace {

// The program is closed (by a close that cannot be vetoed, as at logout, or by SIGTERM)
// while the render thread is stuck in its tick holding the skin's lock and the pointer
// has just entered a control with a hint ("Minimize the window"): the GUI thread must
// not wait for that lock for the hint, so the close saves every file while the render
// thread is still stuck.
void closeWithThePointerOverAHintWhileStuck(bool bySignal) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    // Hints on (forgetting the files changed that setting; the store stays one to write).
    getPreferences()->setInt("ShowHints", 1);
    MvSkinManager* manager = app.frame()->getSkinManager();
    MvDrawNode* minimize = manager->getNode(nid_minimize, -1);
    ASSERT_NE(minimize, nullptr);
    ASSERT_TRUE(minimize->isVisible());
    ASSERT_EQ(minimize->getHint().toStdString(), "Minimize the window");
    ASSERT_TRUE(manager->hintsOn.load());
    const float x = minimize->posx + minimize->width / 2, y = minimize->posy + minimize->height / 2;
    ASSERT_EQ(manager->hitTest(manager->root, x, y), minimize);
    app.frame()->closeWaitMs = 500;
    g_stickManager = manager;
    app.frame()->tickCallback.store(&stickingTick);
    g_stick = true;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!g_stuck.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(g_stuck.load());

    std::atomic<bool> savedWhileStuck{false};
    std::thread watcher([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!allSaved(app.dataFolder()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        savedWhileStuck = allSaved(app.dataFolder());
        g_release = true;
    });
    // The loop ends once the shutdown is over.
    std::thread ender([&] {
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (!app.log().contains("UninitializeApplication finished ok") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    });
    // The pointer enters the control (the window's mouse events reach the skin manager
    // so), then the close comes.
    wxTheApp->CallAfter([manager, x, y] { manager->onMouse(mt_MOUSE_MOVE, x - 1, y, -1, false, 0, 0); });
    wxTheApp->CallAfter([manager, x, y] { manager->onMouse(mt_MOUSE_MOVE, x, y, -1, false, 0, 0); });
    MvMainFrame* frame = app.frame();
    if (bySignal)
        wxTheApp->CallAfter([] { kill(getpid(), SIGTERM); });
    else
        wxTheApp->CallAfter([frame] { frame->Close(true); });
    wxTheApp->MainLoop();
    watcher.join();
    ender.join();
    app.shutDown();
    EXPECT_TRUE(savedWhileStuck.load()) << "nothing was written while the render thread was stuck";
    expectSavedWithTheSessionTrack(app);
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    if (bySignal) {
        EXPECT_TRUE(app.log().contains("signal 15: closing"));
    }
}

}  // namespace

TEST(e2e_shell, ACloseWithThePointerOverAHintWhileTheRenderThreadIsStuckSaves) {
    closeWithThePointerOverAHintWhileStuck(false);
}

TEST(e2e_shell, SigtermWithThePointerOverAHintWhileTheRenderThreadIsStuckSaves) {
    closeWithThePointerOverAHintWhileStuck(true);
}

namespace {

// Prints the program's log when the test failed (what ran, which dialogs opened and in
// which order), once the test's checks are done.
class LogOnFailure {
public:
    explicit LogOnFailure(AppHarness& app) : app_(app) {}
    ~LogOnFailure() {
        if (!app_.ok() || !::testing::Test::HasFailure()) return;
        std::fprintf(stderr, "---- the program's log:\n");
        for (const std::string& line : app_.log().lines()) std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "---- end of the program's log\n");
    }

private:
    AppHarness& app_;
};

// Follows the modal dialogs the toolkit runs: their start and end go into the log, and
// once two run one inside the other, a close that cannot be vetoed (a logout) comes.
// A dialog counts once: the toolkit's generic message box runs its own hook and then its
// base dialog's, so it enters twice (alone it would look like two nested dialogs).
class NestedDialogsClose : public wxModalDialogHook {
public:
    std::atomic<MvMainFrame*> frame{nullptr};
    std::map<wxDialog*, int> running;
    int depth = 0;
    int most = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (running[dialog]++ > 0) return wxID_NONE;
        most = std::max(most, ++depth);
        debugLog("test: dialog shown '%s'", dialog->GetTitle().utf8_str().data());
        if (depth == 2)
            wxTheApp->CallAfter([this] {
                if (MvMainFrame* f = frame.load()) f->Close(true);
            });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (--running[dialog] > 0) return;
        running.erase(dialog);
        --depth;
        debugLog("test: dialog ended '%s'", dialog->GetTitle().utf8_str().data());
    }
};

}  // namespace

// A start on a damaged database.xml tells it (a message) and offers the Add files dialog
// (an empty list), one inside the other. A close that cannot be vetoed while both are
// open ends both as Cancel before the shutdown runs, which saves every file, and the
// program's loop ends.
TEST(e2e_shell, ACloseWhileTheQuestionsOfAStartAreOpenEndsThemFirstAndSaves) {
    AppHarness app([](const std::string& home) {
        const std::string folder = home + "/Documents/Qova-RUX3/Database";
        fs::create_directories(folder);
        writeFileBytes(folder + "/database.xml",
                       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<database version=\"1\">\n<tracks>\n"
                       "<track id=\"1\" fnam=\"/nowhere/one.mp3\" titl=\"One\" />\n"
                       "<track id=\"2\" fnam=\"/nowhere/two.mp3\" titl=\"Two\" />\n"
                       "<track id=\"3\" fnam=\"/nowhere/thr");
    });
    if (!app.ok()) FAIL() << app.reason();
    LogOnFailure printLog(app);
    // The toolkit's dialogs, as a user sees them.
    setDialogAnswerer(nullptr);
    setAddFilesDialogRunner(&runAddFilesDialog);
    NestedDialogsClose follower;
    follower.frame = app.frame();
    follower.Register();
    // The damaged file is still there until the close writes the library.
    const std::string data = app.dataFolder();
    SavedWhenTheDialogsEnd savedFirst([data] {
        const std::string database = readFileBytes(data + "/Database/database.xml");
        return allSaved(data) && database.find("/nowhere/two.mp3") != std::string::npos &&
               database.find("/nowhere/thr") == std::string::npos;
    });
    savedFirst.Register();
    std::atomic<bool> loopEnded{false};
    std::thread ender([&] {
        auto end = std::chrono::steady_clock::now() + 120s;
        while (!app.log().contains("UninitializeApplication finished ok") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        // The main loop is told to end (again, should dialogs still run inside it).
        end = std::chrono::steady_clock::now() + 30s;
        while (!loopEnded.load() && std::chrono::steady_clock::now() < end) {
            wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
            std::this_thread::sleep_for(500ms);
        }
    });
    wxTheApp->MainLoop();
    loopEnded = true;
    ender.join();
    follower.Unregister();
    savedFirst.Unregister();
    app.shutDown();
    EXPECT_EQ(follower.most, 2) << "the message and the offer did not run one inside the other";
    EXPECT_TRUE(savedFirst.ended.load());
    EXPECT_TRUE(savedFirst.savedThen.load()) << "the dialogs ended before the files were written";
    const std::vector<std::string> lines = app.log().lines();
    int deinit = -1, shown = 0, endedBefore = 0, firstEnded = -1;
    std::map<std::string, int> shownAt;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("deinitApp") == 0 && deinit < 0) deinit = int(i);
        if (lines[i].find("test: dialog shown") == 0) {
            ++shown;
            shownAt[lines[i].substr(std::string("test: dialog shown ").size())] = int(i);
        }
        if (lines[i].find("test: dialog ended") == 0 && deinit < 0) {
            ++endedBefore;
            if (firstEnded < 0) firstEnded = int(i);
        }
    }
    ASSERT_GE(deinit, 0);
    EXPECT_EQ(shown, 2);
    // The message and the offer, each once, both open before either ended.
    const std::string message = "'" + getLanguageText(getTextIdByName("txt_database")).toStdString() + "'";
    const std::string offer = "'" + getLanguageText(80).toStdString() + "'";
    ASSERT_TRUE(shownAt.count(message)) << message << " was not shown";
    ASSERT_TRUE(shownAt.count(offer)) << offer << " was not shown";
    EXPECT_LT(shownAt[message], firstEnded);
    EXPECT_LT(shownAt[offer], firstEnded);
    EXPECT_EQ(endedBefore, 2) << "the shutdown ran under open dialogs";
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    for (const char* file : kSavedFiles) EXPECT_TRUE(fs::exists(app.dataFolder() + "/" + file)) << file;
    const std::string saved = readFileBytes(app.dataFolder() + "/Database/database.xml");
    EXPECT_NE(saved.find("/nowhere/one.mp3"), std::string::npos);
    EXPECT_NE(saved.find("/nowhere/two.mp3"), std::string::npos);
}

namespace {

// The modal dialogs run, by title: how many at most ran at once, one inside the other.
// (A chooser runs the loop of the dialog it is made of: it counts once.)
class DialogCounter : public wxModalDialogHook {
public:
    std::map<std::string, int> open, most;
    std::map<wxDialog*, int> running;
    int depth = 0, mostDepth = 0;

protected:
    static std::string titleOf(wxDialog* dialog) {
        if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) return files->GetMessage().utf8_str().data();
        if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) return folder->GetMessage().utf8_str().data();
        return dialog->GetTitle().utf8_str().data();
    }
    int Enter(wxDialog* dialog) override {
        if (running[dialog]++ > 0) return wxID_NONE;
        const std::string title = titleOf(dialog);
        most[title] = std::max(most[title], ++open[title]);
        mostDepth = std::max(mostDepth, ++depth);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        if (--running[dialog] > 0) return;
        running.erase(dialog);
        --open[titleOf(dialog)];
        --depth;
    }
};

constexpr int kRequestsPerKind = 6;
std::atomic<bool> g_askMany{false};
std::atomic<bool> g_askedMany{false};
// The program's tick; once asked to, it asks for every dialog a controller or a script
// can ask for, several times each, in one tick (a bouncing pad, a script's loop), as the
// handlers do on the render thread. Then it asks the GUI thread to close the program:
// that request reaches it after every question asked before it.
void askingTick(float seconds) {
    onFrameTick(seconds);
    if (!g_askMany.exchange(false)) return;
    MvDrawNode* playlist = getControlNode(nid_playlist, -1);
    for (int i = 0; i < kRequestsPerKind; ++i) {
        call("listTagEdit", {-1});
        FAddDialog(0, -1, -1, nullptr);
        FAddFiles(0, -1, -1, nullptr);
        FAddFolder(0, -1, -1, nullptr);
        FListImport(-1, -1, -1, nullptr);
        FListExport(0, -1, -1, nullptr);
        FFilterHistoryByDate(0, -1, -1, nullptr);
        FReorderColumns(playlist);
    }
    g_askedMany = true;
    wxTheApp->CallAfter([] { requestSignalClose(); });
}

}  // namespace

// A controller or a script asks for the same dialogs many times in a row from the render
// thread: each kind opens once (a further one while it is open or waiting is dropped,
// told once in the log); the kinds open one inside the other at most; and the close
// that comes after them ends them all and saves.
TEST(e2e_shell, DialogsAskedManyTimesByTheRenderThreadOpenOncePerKind) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    // The toolkit's dialogs and choosers, as a user sees them.
    setDialogAnswerer(nullptr);
    setAddFilesDialogRunner(&runAddFilesDialog);
    DialogCounter counter;
    counter.Register();
    std::thread ender([&] {
        const auto end = std::chrono::steady_clock::now() + 180s;
        while (!app.log().contains("UninitializeApplication finished ok") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    });
    app.frame()->tickCallback.store(&askingTick);
    g_askMany = true;
    wxTheApp->MainLoop();
    ender.join();
    counter.Unregister();
    app.shutDown();
    ASSERT_TRUE(g_askedMany.load());
    // Tag editor, Add files, its two choosers, import, export, the date and the column
    // order dialogs.
    EXPECT_EQ(counter.most.size(), 8u);
    for (const auto& [title, most] : counter.most) EXPECT_EQ(most, 1) << "'" << title << "'";
    EXPECT_LE(counter.mostDepth, 8);
    size_t dropped = 0;
    for (const std::string& line : app.log().lines()) dropped += line.find("is dropped") != std::string::npos;
    EXPECT_EQ(dropped, counter.most.size());
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    for (const char* file : kSavedFiles) EXPECT_TRUE(fs::exists(app.dataFolder() + "/" + file)) << file;
}

namespace {

// The toolkit's own windows, reached through its calls looked up at run time (the build
// has no headers of it).
template <typename Fn>
Fn toolkitCall(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

// The toolkit's visible top-level windows: the modal ones other than `except`, or the
// popup windows that hold a menu.
std::vector<void*> visibleToolkitWindows(bool menus, void* except = nullptr) {
    static const auto list = toolkitCall<GList* (*)()>("gtk_window_list_toplevels");
    static const auto visible = toolkitCall<int (*)(void*)>("gtk_widget_get_visible");
    static const auto modal = toolkitCall<int (*)(void*)>("gtk_window_get_modal");
    static const auto type = toolkitCall<int (*)(void*)>("gtk_window_get_window_type");
    static const auto child = toolkitCall<void* (*)(void*)>("gtk_bin_get_child");
    std::vector<void*> found;
    if (!list || !visible || !modal || !type || !child) return found;
    GList* windows = list();
    for (GList* w = windows; w; w = w->next) {
        if (w->data == except || !visible(w->data)) continue;
        if (!menus) {
            if (modal(w->data)) found.push_back(w->data);
            continue;
        }
        void* inside = type(w->data) == 1 /* a popup */ ? child(w->data) : nullptr;
        if (inside && std::string(G_OBJECT_TYPE_NAME(inside)) == "GtkMenu" && visible(inside)) found.push_back(inside);
    }
    g_list_free(windows);
    return found;
}

// Answers a toolkit dialog window as its buttons do (the toolkit's response ids:
// -3 accept, -6 cancel).
void respondToToolkitDialog(void* dialog, int response) {
    static const auto respond = toolkitCall<void (*)(void*, int)>("gtk_dialog_response");
    if (respond && dialog) respond(dialog, response);
}

// The save chooser shows: it is given the name of a file (`path`) and, once it has gone
// to that file's folder (the toolkit changes folders in the background), accepted as
// the user's click on Save does; for a file that exists the question whether to replace
// it comes. With `typed` set, that text is what the user typed in the name field instead
// (a name under a folder: "no such folder/list.m3u").
class ChooseAnExistingFile : public wxModalDialogHook {
public:
    std::string path, typed;
    std::atomic<void*> chooser{nullptr};
    std::atomic<bool> named{false}, accepting{false};
    // GUI thread, polled: accepts the chooser once it shows the file's folder.
    void acceptWhenReady() {
        static const auto folderOf = toolkitCall<char* (*)(void*)>("gtk_file_chooser_get_current_folder");
        static const auto nameIt = toolkitCall<void (*)(void*, const char*)>("gtk_file_chooser_set_current_name");
        if (!named.load() || accepting.load() || !folderOf || !nameIt) return;
        char* folder = folderOf(chooser.load());
        const bool there = folder && fs::path(folder) == fs::path(path).parent_path();
        g_free(folder);
        if (!there) return;
        accepting = true;
        if (!typed.empty()) nameIt(chooser.load(), typed.c_str());
        respondToToolkitDialog(chooser.load(), -3);
    }

protected:
    int Enter(wxDialog* dialog) override {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        if (!files || chooser.load()) return wxID_NONE;
        chooser = files->GetHandle();
        wxTheApp->CallAfter([this, files] {
            files->SetPath(wxString::FromUTF8(path));
            named = true;
        });
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// Waits for the end of the shutdown, then ends the program's loop. When that does not
// happen in time (a loop that nothing ends holds the close), `unstick` runs on the GUI
// thread, as a user's answer would; a loop that still does not return ends the test
// program with a failure rather than hanging it.
struct CloseWatch {
    std::atomic<bool> finished{false}, loopEnded{false};
    std::thread thread;
    void start(AppHarness& app, std::function<void()> unstick) {
        thread = std::thread([this, &app, unstick] {
            auto waitFor = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
                const auto end = std::chrono::steady_clock::now() + limit;
                while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
                return done();
            };
            auto shutDown = [&] { return app.log().contains("UninitializeApplication finished ok"); };
            finished = waitFor(shutDown, 120s);
            if (!finished.load() && unstick) {
                wxTheApp->CallAfter(unstick);
                waitFor(shutDown, 60s);
            }
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!loopEnded.load() && std::chrono::steady_clock::now() < end) {
                wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
                std::this_thread::sleep_for(500ms);
            }
            if (!loopEnded.load()) {
                std::fprintf(stderr, "FAILED: the program's loop did not return after the close\n");
                for (const std::string& line : app.log().lines()) std::fprintf(stderr, "%s\n", line.c_str());
                std::_Exit(1);
            }
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

// The user exports the main list through the chooser (answered as `chooser` says); once
// the chooser was accepted and a box of the toolkit's shows over it, SIGTERM comes (a
// logout). Should that box hold the close, it gets `response`, as the user's click would.
// Runs the program's loop until it ends and shuts it down; answers the box (null: none
// showed). `closing` tells whether the close finished by itself, `savedFirst` whether the
// files were written before the dialogs ended.
void* exportAndSigtermAtTheBox(AppHarness& app, ChooseAnExistingFile& chooser, SavedWhenTheDialogsEnd& savedFirst,
                               CloseWatch& closing, int response) {
    chooser.Register();
    savedFirst.Register();
    std::atomic<void*> box{nullptr};
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        chooser.acceptWhenReady();
        if (box.load() || !chooser.accepting.load()) return;
        const std::vector<void*> open = visibleToolkitWindows(false, chooser.chooser.load());
        if (open.empty()) return;
        box = open.front();
        kill(getpid(), SIGTERM);
    });
    watch.Start(50);
    closing.start(app, [&] { respondToToolkitDialog(box.load(), response); });
    wxTheApp->CallAfter([] { FListExport(0, -1, -1, nullptr); });
    wxTheApp->MainLoop();
    closing.loopEnded = true;
    closing.join();
    watch.Stop();
    chooser.Unregister();
    savedFirst.Unregister();
    app.shutDown();
    return box.load();
}

}  // namespace

// The user exports a list under the name of a file that exists; the question whether
// to replace it is open when SIGTERM comes (a logout): every file is written, the
// question ends as Cancel (the file stays as it was), and the program ends.
TEST(e2e_shell, SigtermWhileTheReplaceQuestionIsOpenSavesAndEnds) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    const std::string existing = app.home() + "/kept list.m3u";
    writeFileBytes(existing, "#EXTM3U\n/nowhere/kept.mp3\n");
    // The toolkit's choosers and questions, as a user sees them.
    setDialogAnswerer(nullptr);
    ChooseAnExistingFile chooser;
    chooser.path = existing;
    const std::string data = app.dataFolder();
    SavedWhenTheDialogsEnd savedFirst([data] { return savedWithTheSessionTrack(data); });
    // Should the question hold the close, it is cancelled as the user would.
    CloseWatch closing;
    void* const question = exportAndSigtermAtTheBox(app, chooser, savedFirst, closing, -6);
    ASSERT_NE(question, nullptr) << "the replace question did not show";
    EXPECT_TRUE(app.log().contains("signal 15: closing"));
    EXPECT_TRUE(closing.finished.load()) << "the close waited for the replace question";
    EXPECT_TRUE(savedFirst.ended.load());
    EXPECT_TRUE(savedFirst.savedThen.load()) << "the question ended before the files were written";
    expectSavedWithTheSessionTrack(app);
    EXPECT_EQ(readFileBytes(existing), "#EXTM3U\n/nowhere/kept.mp3\n");
}

namespace {

// The user exports a list under a name the chooser refuses (`typed` in its name field: a
// folder that does not exist, or a file taken for a folder): the chooser says so in an
// error box it runs itself. SIGTERM comes while that box shows (a logout): the files are
// written before the dialogs end, the box and the chooser end, no list is written, and
// the shutdown runs to its end (the files only it writes, the sampler slots and the
// external effects, are there).
void sigtermWhileTheChoosersErrorBoxShows(const std::string& typed) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    LogOnFailure printLog(app);
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    const std::string data = app.dataFolder();
    for (const char* file : {"/Settings/sampler.xml", "/Settings/fx_scanned.xml"}) fs::remove(data + file);
    // The toolkit's choosers and questions, as a user sees them.
    setDialogAnswerer(nullptr);
    ChooseAnExistingFile chooser;
    chooser.path = app.home() + "/list.m3u";
    chooser.typed = typed;
    SavedWhenTheDialogsEnd savedFirst([data] { return savedWithTheSessionTrack(data); });
    // Should the box hold the close, it is answered as the user's click on OK does.
    CloseWatch closing;
    void* const box = exportAndSigtermAtTheBox(app, chooser, savedFirst, closing, -5);
    ASSERT_NE(box, nullptr) << "the chooser's error box did not show";
    EXPECT_TRUE(app.log().contains("signal 15: closing"));
    EXPECT_TRUE(closing.finished.load()) << "the close waited for the chooser's error box";
    EXPECT_TRUE(savedFirst.ended.load());
    EXPECT_TRUE(savedFirst.savedThen.load()) << "the dialogs ended before the files were written";
    expectSavedWithTheSessionTrack(app);
    for (const char* file : {"/Settings/sampler.xml", "/Settings/fx_scanned.xml"})
        EXPECT_TRUE(fs::exists(data + file)) << file;
    EXPECT_FALSE(fs::exists(app.home() + "/no such folder"));
    EXPECT_FALSE(fs::exists(app.home() + "/list.m3u"));
    EXPECT_TRUE(fs::is_regular_file(tone));
    EXPECT_TRUE(visibleToolkitWindows(false).empty());
}

}  // namespace

TEST(e2e_shell, SigtermWhileTheChoosersErrorBoxForAMissingFolderIsOpenSavesAndEnds) {
    sigtermWhileTheChoosersErrorBoxShows("no such folder/list.m3u");
}

TEST(e2e_shell, SigtermWhileTheChoosersErrorBoxForAFileTakenForAFolderIsOpenSavesAndEnds) {
    sigtermWhileTheChoosersErrorBoxShows("session tone.wav/list.m3u");
}

// A click opens deck 1's effect chooser (a popup menu with a loop of the toolkit's
// own); SIGTERM comes while it is open: the menu closes with nothing chosen, every file
// is written, and the program ends (the shutdown does not run under the menu's loop).
TEST(e2e_shell, SigtermWhileASkinMenuIsOpenSavesAndEnds) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    std::unique_ptr<librarytest::ListScope> ownList;
    const std::string tone = addTrackToMainList(app, &ownList);
    ASSERT_FALSE(tone.empty());
    forgetSavedFiles(app);
    MvSkinManager* manager = app.frame()->getSkinManager();
    auto* chooser = dynamic_cast<MvNodeDropDown*>(manager->getNode(nid_deck_fx1_choose_fx, 0));
    ASSERT_NE(chooser, nullptr);
    ASSERT_TRUE(chooser->isVisible());
    ASSERT_GT(chooser->getItemCount(), 0);
    const float x = chooser->posx + chooser->width / 2, y = chooser->posy + chooser->height / 2;
    ASSERT_EQ(manager->hitTest(manager->root, x, y), chooser);
    ASSERT_TRUE(visibleToolkitWindows(true).empty());
    std::atomic<void*> menu{nullptr};
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (menu.load()) return;
        const std::vector<void*> open = visibleToolkitWindows(true);
        if (open.empty()) return;
        menu = open.front();
        kill(getpid(), SIGTERM);
    });
    watch.Start(50);
    CloseWatch closing;
    closing.start(app, nullptr);
    // The click, as the window hands it on: the button goes down with the capture and
    // comes up without it; the chooser opens its menu on the way up.
    wxTheApp->CallAfter([manager, x, y] {
        manager->onMouse(mt_MOUSE_DOWN, x, y, 0, true, 0, 0);
        manager->onMouse(mt_MOUSE_UP, x, y, 0, false, 0, 0);
    });
    wxTheApp->MainLoop();
    closing.loopEnded = true;
    closing.join();
    watch.Stop();
    ASSERT_NE(menu.load(), nullptr) << "the menu did not show";
    EXPECT_TRUE(app.log().contains("signal 15: closing"));
    EXPECT_TRUE(closing.finished.load());
    EXPECT_TRUE(visibleToolkitWindows(true).empty());
    expectSavedWithTheSessionTrack(app);
    app.shutDown();
}

// A long file being analysed in the background when the program is closed: the close
// does not wait for the analysis, and database.xml holds what the session added.
TEST(e2e_shell, CloseDuringABackgroundAnalysisKeepsTheSessionsLibrary) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    const std::string path = writeTone(app.home() + "/long mix.wav", 300);
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    ASSERT_NE(database, nullptr);
    database->addFileToList(MvString(path.c_str()), nullptr);
    queueTrackForAnalysis(MvString(path.c_str()));
    ASSERT_TRUE(app.pumpUntil([] { return !getAnalysisStatus().empty(); }, 60s));
    app.shutDown();
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    const std::string saved = readFileBytes(app.dataFolder() + "/Database/database.xml");
    EXPECT_NE(saved.find("long mix.wav"), std::string::npos);
}
