// The iTunes import dialog, answered through the dialog answerer: the message without
// a library, the one-choice list with one, and what a choice imports.
#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui_nodes/MvITunesImportDialog.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "support/TestITunesWriter.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Polls until the condition holds (at most a minute); true when it does.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs start inside the GUI thread's event loop, then the loop until done holds (at
// most a minute): questions another thread asks reach the GUI thread through it.
void runLoopUntil(const std::function<void()>& start, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::function<void()> check = [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) {
            wxTheApp->ExitMainLoop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        wxTheApp->CallAfter(check);
    };
    wxTheApp->CallAfter([&] {
        start();
        check();
    });
    wxTheApp->MainLoop();
}

// Waits until the database's worker has run everything queued before now.
void drainWorker(MvMusicDatabase& db) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    db.queueTask([ran] { ran->store(true); }, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ran->load(); }));
}

struct Answers {
    std::vector<MvDialogRequest> requests;
    int choice = -1;
    Answers() {
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            MvDialogAnswer a;
            a.ok = r.kind != MvDialogRequest::Choice || choice >= 0;
            a.index = choice;
            return a;
        });
    }
    ~Answers() { setDialogAnswerer(nullptr); }
};

class ITunesDialog : public testing::Test {
protected:
    ITunesDialog() : home_("HOME", dir.path().c_str()), config_("XDG_CONFIG_HOME", nullptr) {
        MvMusicDatabase::setInstance(&db);
        list = MvTrackList::create(MvString("iTunes"), false, kListITunes, -1);
        writeFileBytes(dir.file("english.xml"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<languagestrings language=\"english\" locale=\"English\" targetversion=\"100\">\n"
                       "  <string action=\"txt_itunes_not_installed\" value=\"No iTunes here\"/>\n"
                       "  <string action=\"txt_addsongs_title\" value=\"Add tracks\"/>\n"
                       "</languagestrings>\n");
        loadLanguageStrings(MvString(dir.file("english.xml").c_str()));
    }
    ~ITunesDialog() override {
        setITunesLibrary(nullptr);
        MvTrackList::destroy(list);
        MvMusicDatabase::setInstance(nullptr);
    }
    TempDir dir;
    ScopedEnv home_;
    ScopedEnv config_;
    MvMusicDatabase db;
    MvTrackList* list = nullptr;
};

}  // namespace

TEST_F(ITunesDialog, WithoutALibraryTheMessageSaysSo) {
    ASSERT_TRUE(startToolkitForTests());
    Answers answers;
    // The process's own library: nothing under this home's music folder. Its first use
    // reads it on the database's worker, which then asks through the event loop.
    runLoopUntil([&] { showITunesImportDialog(list); }, [&] { return !answers.requests.empty(); });
    ASSERT_EQ(answers.requests.size(), 1u);
    EXPECT_EQ(answers.requests[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(answers.requests[0].message.toStdString(), "No iTunes here");
    EXPECT_TRUE(answers.requests[0].caption.isEmpty());
    EXPECT_TRUE(isITunesLibraryReady());
    EXPECT_FALSE(isITunesLibraryOK());
    EXPECT_EQ(list->getCount(), 0);
}

TEST_F(ITunesDialog, AChoiceImportsThatPlaylistOnTheWorker) {
    ASSERT_TRUE(startToolkitForTests());
    const std::string file = dir.file("lib.xml");
    ASSERT_TRUE(trackgen::writeTestITunesLibrary(file, 40, 2));
    MvITunesLibrary lib;
    lib.libraryPath = MvString(file.c_str());
    ASSERT_TRUE(lib.iTunesIsOK = lib.parseITunesXML());
    setITunesLibrary(&lib);
    ASSERT_TRUE(isITunesLibraryReady());

    // The worker is held: the dialog returns with nothing imported yet.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    db.queueTask([opened] { opened.wait(); }, nullptr);
    Answers answers;
    answers.choice = 3;  // "Warm-up & «early»": its ten tracks (its last id has none)
    showITunesImportDialog(list);
    ASSERT_EQ(answers.requests.size(), 1u);
    const MvDialogRequest& r = answers.requests[0];
    EXPECT_EQ(r.kind, MvDialogRequest::Choice);
    EXPECT_EQ(r.caption.toStdString(), "Add tracks");
    EXPECT_EQ(r.selected, 0);
    ASSERT_EQ(r.choices.size(), 1u + lib.playlists.size());
    EXPECT_EQ(r.choices[0].toStdString(), "iTunes Library");
    EXPECT_EQ(r.choices[1].toStdString(), "Music");
    EXPECT_EQ(r.choices[3].toStdString(), "Warm-up & \xC2\xAB" "early\xC2\xBB");
    EXPECT_EQ(list->getCount(), 0);
    EXPECT_EQ(db.getTrackCount(), 0);
    gate.set_value();
    EXPECT_TRUE(waitUntil([&] { return list->getCount() == 10; }));

    // "iTunes Library" imports every track; closing the dialog imports nothing.
    drainWorker(db);
    list->clear();
    answers.choice = 0;
    showITunesImportDialog(list);
    EXPECT_TRUE(waitUntil([&] { return list->getCount() == 40; }));
    answers.choice = -1;
    showITunesImportDialog(list);
    drainWorker(db);
    EXPECT_EQ(list->getCount(), 40);
    EXPECT_EQ(db.getTrackCount(), 40);
}
