// The library handlers and the background analysis in the running program: files
// dropped on the main window, "analyse all", the worker's status line and the results
// in the database, then shutdown with files still queued. One start per process.
#include "main_dj/AppHarness.h"

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/LibraryTestSupport.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvBrowserSetup.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace librarytest;

namespace {

// The deadline of a wait for the program's background work (listing the dropped files,
// analysing them): seconds here, minutes under a sanitizer on a loaded machine (the
// analysis of the five 12-s files took over two minutes there). Only a wait that fails
// lasts that long.
constexpr std::chrono::minutes kBackgroundWork(8);

std::string cwd() {
    char buffer[4096] = {};
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// Drops the files at the centre of the node, in window pixels.
void dropOn(MvMainFrame* frame, MvDrawNode* node, const std::vector<std::string>& files) {
    MvSkinManager* manager = frame->getSkinManager();
    const float x = (node->posx + node->width / 2) / manager->ratioX;
    const float y = (node->posy + node->height / 2) / manager->ratioY;
    wxArrayString paths;
    for (const std::string& f : files) paths.Add(wxString::FromUTF8(f.c_str()));
    frame->dropTarget->OnDropFiles(wxCoord(x), wxCoord(y), paths);
}

}  // namespace

TEST(e2e_library_handlers, DroppedFilesAreListedAnalysedInTheBackgroundAndFreedAtShutdown) {
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    MvMainFrame* frame = app.frame();
    MvSkinManager* manager = frame->getSkinManager();
    auto* playlist = dynamic_cast<MvNodePlaylist*>(manager->getNode(nid_playlist, -1));
    auto* side = dynamic_cast<MvNodePlaylist*>(manager->getNode(nid_sidelist, -1));
    ASSERT_NE(playlist, nullptr);
    ASSERT_NE(side, nullptr);
    ASSERT_NE(frame->dropTarget, nullptr);
    EXPECT_TRUE(isAnalysisWorkerRunning()) << "started at the end of start-up";
    EXPECT_EQ(getActiveListNode(), playlist);

    // The lists the browser hands the two nodes at start-up (from its first frames on);
    // without a browser in the skin the test hands them lists of its own.
    ListScope ownMain("dropped main"), ownSide("dropped side", kListAutomix);
    MvTrackListRef mainRows, sideRows;
    const std::chrono::milliseconds listsWait = getBrowserNode(frame) ? kBackgroundWork : std::chrono::seconds(5);
    app.pumpUntil(
        [&] {
            mainRows = playlist->getShownList();
            sideRows = side->getShownList();
            return mainRows && sideRows;
        },
        listsWait);
    if (!mainRows) {
        playlist->setPendingList(ownMain.get());
        playlist->applyPendingList();
        mainRows = playlist->getShownList();
    }
    if (!sideRows) {
        side->setPendingList(ownSide.get());
        side->applyPendingList();
        sideRows = side->getShownList();
    }
    ASSERT_TRUE(mainRows && sideRows);
    ASSERT_EQ(mainRows->getCount(), 0) << "a fresh library";
    // The files are dropped on the middle of each node where the skin places it (the
    // render thread draws the nodes meanwhile: the test leaves their geometry alone).
    ASSERT_GT(playlist->width, 0);
    ASSERT_GT(side->width, 0);

    TempDir dir;
    const std::string folder = dir.file("album");
    std::filesystem::create_directories(folder);
    std::vector<std::string> files = {dir.file("one.wav"), dir.file("two.wav")};
    for (const std::string& f : files) ASSERT_TRUE(writeBeatWav(f, 12, 120.0));
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) ASSERT_TRUE(writeBeatWav(folder + "/" + name, 12, 120.0));

    dropOn(frame, playlist, {files[0], files[1], folder});
    ASSERT_TRUE(app.pumpUntil([&] { return mainRows->getCount() == 5; }, kBackgroundWork));
    dropOn(frame, side, {files[0], files[1], folder});
    ASSERT_TRUE(app.pumpUntil([&] { return sideRows->getCount() == 5; }, kBackgroundWork));
    EXPECT_EQ(mainRows->getCount(), 5);

    // Analyse all, answered OK; every status line is recorded.
    const std::string before = cwd();
    setDialogAnswerer([](const MvDialogRequest&) {
        MvDialogAnswer a;
        a.ok = true;
        return a;
    });
    std::vector<std::string> first;
    for (const MvTrackListItem& i : mainRows->getItems()) {
        MvTrackDetails t;
        MvMusicDatabase::getInstance()->getTrack(i.trackId, &t);
        first.push_back(t.tags[kTagFileName].getNameAndExt().toStdString());
    }
    FAnalyzeAll(0, -1, -1, nullptr);
    std::vector<std::string> statuses;
    const bool finished = app.pumpUntil(
        [&] {
            const std::string s = getAnalysisStatus();
            if (statuses.empty() ? !s.empty() : statuses.back() != s) statuses.push_back(s);
            return statuses.size() > 1 && s.empty();
        },
        kBackgroundWork);
    ASSERT_TRUE(finished) << "the analysis did not finish";
    const std::string analysing = getLanguageText(getTextIdByName("txt_analyzing")).toStdString();
    std::string all;
    for (const std::string& s : statuses) all += "'" + s + "' ";
    ASSERT_EQ(statuses.size(), 6u) << all;
    for (int k = 0; k < 5; ++k) {
        const std::string expected = analysing + " " + first[size_t(k)] + " [ " + std::to_string(5 - k) + " ]";
        EXPECT_EQ(statuses[size_t(k)], expected);
    }
    EXPECT_EQ(statuses[5], "");
    for (const MvTrackListItem& i : mainRows->getItems()) {
        MvTrackDetails t;
        ASSERT_TRUE(MvMusicDatabase::getInstance()->getTrack(i.trackId, &t));
        EXPECT_NEAR(t.bpm, 120.0f, 0.5f) << t.tags[kTagFileName].toStdString();
        EXPECT_NEAR(t.duration_ms, 12000, 50);
        EXPECT_TRUE(t.pgainValid);
    }

    // An analysed track is skipped without a status change.
    queueTrackForAnalysis(MvString(files[0].c_str()));
    app.pumpUntil([] { return getAnalysisQueueSize() == 0; }, kBackgroundWork);
    app.pumpFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(getAnalysisStatus(), "");

    // Two files the database does not know, and key detection switched on meanwhile.
    const std::string x = dir.file("x.wav"), y = dir.file("y.wav");
    ASSERT_TRUE(writeBeatWav(x, 4, 120.0));
    ASSERT_TRUE(writeBeatWav(y, 4, 120.0));
    queueTrackForAnalysis(MvString(x.c_str()));
    queueTrackForAnalysis(MvString(y.c_str()));
    g_preferences.load()->setInt("DetectMusicalKey", 1);
    EXPECT_TRUE(app.pumpUntil([&] { return app.log().contains("'" + y + "' (track id -1)"); },
                              kBackgroundWork));
    EXPECT_TRUE(app.log().contains("background analyser made (old tempo detection 0, key detection 1)"));
    EXPECT_EQ(cwd(), before);

    // Shutdown with files still queued: the worker stops and frees them.
    for (int i = 0; i < 40; ++i) queueTrackForAnalysis(MvString(folder.c_str()));
    app.shutDown();
    EXPECT_FALSE(isAnalysisWorkerRunning());
    EXPECT_EQ(getAnalysisQueueSize(), 0u);
    EXPECT_TRUE(app.log().contains("queued files not analysed"));
    EXPECT_EQ(g_preferences.load(), nullptr);
}
