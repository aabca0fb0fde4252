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

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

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
    // The process's own library: nothing under this home's music folder.
    showITunesImportDialog(list);
    ASSERT_EQ(answers.requests.size(), 1u);
    EXPECT_EQ(answers.requests[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(answers.requests[0].message.toStdString(), "No iTunes here");
    EXPECT_TRUE(answers.requests[0].caption.isEmpty());
    EXPECT_FALSE(isITunesLibraryOK());
    EXPECT_EQ(list->getCount(), 0);
}

TEST_F(ITunesDialog, AChoiceImportsThatPlaylist) {
    ASSERT_TRUE(startToolkitForTests());
    const std::string file = dir.file("lib.xml");
    ASSERT_TRUE(trackgen::writeTestITunesLibrary(file, 40, 2));
    MvITunesLibrary lib;
    lib.libraryPath = MvString(file.c_str());
    ASSERT_TRUE(lib.iTunesIsOK = lib.parseITunesXML());
    setITunesLibrary(&lib);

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
    EXPECT_EQ(list->getCount(), 10);

    // "iTunes Library" imports every track; closing the dialog imports nothing.
    list->clear();
    answers.choice = 0;
    showITunesImportDialog(list);
    EXPECT_EQ(list->getCount(), 40);
    answers.choice = -1;
    showITunesImportDialog(list);
    EXPECT_EQ(list->getCount(), 40);
    EXPECT_EQ(db.getTrackCount(), 40);
}
