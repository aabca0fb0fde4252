// The shell through the real start-up and shutdown: the crossfader the engine's lookups
// read, list layouts, view modes and text size kept from one run to the next, the
// keyboard focus at start, the skin's reload button, a damaged database.xml, the image
// cache's loader at the end, and a close while the render thread waits for an answer.
#include "audio/CSoundSource.h"
#include "audio/DeckTestSupport.h"
#include "audio/MvLeadingDeck.h"
#include "gui/MvDialogs.h"
#include "gui/MvImageCache.h"
#include "gui/MvMainFrame.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "main_dj/AppHarness.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/MvActionTable.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
std::atomic<int> g_questions{0};
std::atomic<int> g_answer{-1};
// The program's tick, and once a question as a handler run by the tick may ask.
void askingTick(float seconds) {
    onFrameTick(seconds);
    if (g_questions.fetch_add(1) != 0) return;
    g_answer.store(askOkCancel(MvString("This deck is playing. Load the new track anyway?"), MvString("")) ? 1 : 0);
}
}  // namespace

// The close comes while the render thread waits for the answer to a question: the
// question is answered with cancel, the render loop is joined before the shutdown frees
// what it uses, and the library is saved.
TEST(e2e_shell, CloseWhileTheRenderThreadWaitsForAnAnswer) {
    AppHarness app;
    if (!app.ok()) FAIL() << app.reason();
    int shown = 0;
    setDialogAnswerer([&](const MvDialogRequest& request) {
        shown += request.kind == MvDialogRequest::OkCancel;
        MvDialogAnswer yes;
        yes.ok = true;
        return yes;
    });
    app.frame()->tickCallback.store(&askingTick);
    // Not pumped: the question waits for the GUI thread.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (g_questions.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_GT(g_questions.load(), 0);
    app.shutDown();
    EXPECT_EQ(g_answer.load(), 0);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(app.log().contains("did not release the skin"));
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    EXPECT_TRUE(fs::exists(app.dataFolder() + "/Database/database.xml"));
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
