// database.xml read on its own thread from the top of start-up: the lists it holds
// reach the lists start-up gives once it joins the load, rows, cursor and selection
// with them.
#include "library/MvMusicDatabase.h"
#include "library/MvTrackList.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvDatabaseLoad.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// The library every load reads: three tracks, then two lists whose items name track ids out of
// file order. "Mine" has cursor 1 and one item marked ins; "History" has cursor -1 and one item
// with an added value of 1234.
const char* const kLibrary =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<database version=\"1\">\n<tracks>\n"
    "<track fnam=\"/music/a.mp3\" id=\"1\" arti=\"A\" titl=\"One\" />\n"
    "<track fnam=\"/music/b.mp3\" id=\"2\" arti=\"B\" titl=\"Two\" />\n"
    "<track fnam=\"/music/c.mp3\" id=\"3\" arti=\"C\" titl=\"Three\" />\n"
    "</tracks>\n<lists>\n"
    "  <list name=\"Mine\" type=\"210\" subtype=\"-1\" cursor=\"1\">\n"
    "    <item id=\"3\"/>\n    <item id=\"1\" ins=\"1\"/>\n  </list>\n"
    "  <list name=\"History\" type=\"202\" subtype=\"-1\" cursor=\"-1\">\n"
    "    <item id=\"2\" added=\"1234\"/>\n  </list>\n"
    "</lists>\n</database>\n";

// Plays the list maker that finishDatabaseLoad calls once for each list in the file. It records
// each name it is asked for and returns the list registered for that type, or null when none is
// registered.
struct Factory {
    std::map<int, MvTrackList*> byType;
    std::vector<std::string> names;
    // The unnamed int is ignored. context is the Factory pointer passed to finishDatabaseLoad next
    // to this function.
    static MvTrackList* make(const MvString& name, int type, int, void* context) {
        auto* f = static_cast<Factory*>(context);
        f->names.push_back(name.toStdString());
        auto it = f->byType.find(type);
        return it == f->byType.end() ? nullptr : it->second;
    }
};

// Reads rows from index 0 until getItem fails, giving the list's track ids in row order; for
// example, "Mine" after the join gives {2, 3, 1}.
std::vector<int> ids(MvTrackList* list) {
    std::vector<int> out;
    MvTrackListItem item;
    for (int i = 0; list->getItem(i, &item); ++i) out.push_back(item.trackId);
    return out;
}

// Each test installs its own database as the process instance and restores the previous one
// afterwards, so a load fills this fixture's database and no other.
class DatabaseLoadTest : public ::testing::Test {
protected:
    TempDir dir;
    MvMusicDatabase database;
    MvMusicDatabase* before = nullptr;
    // dir is declared before path, so it is already built when path is initialised from it.
    std::string path = dir.file("database.xml");

    void SetUp() override {
        before = MvMusicDatabase::getInstance();
        MvMusicDatabase::setInstance(&database);
    }
    void TearDown() override {
        // A load a test leaves pending is abandoned before the old instance comes back, so it is
        // never joined against another database.
        abandonDatabaseLoad();
        MvMusicDatabase::setInstance(before);
    }
};

TEST_F(DatabaseLoadTest, TheListsReadGoToTheListsGivenWhenTheLoadIsJoined) {
    writeFileBytes(path, kLibrary);
    startDatabaseLoad(MvString(path.c_str()));
    EXPECT_TRUE(isDatabaseLoadPending());

    // The playlist already holds a row (added before the join): the file's rows follow it.
    MvTrackList* mine = MvTrackList::create(MvString("Mine"), true, kListPlaylist, -1);
    MvTrackListItem early;
    early.trackId = 2;
    // Track 2 is in the playlist before the join; the file's rows 3 and 1 go after it.
    mine->insertItem(early, -1, false, true);
    MvTrackList* history = MvTrackList::create(MvString("History"), true, kListHistory, -1);
    Factory factory;
    factory.byType[kListPlaylist] = mine;
    factory.byType[kListHistory] = history;
    MvDatabaseLoadOutcome outcome;
    // The list maker is called in file order, which is why the names come out as Mine, then
    // History.
    ASSERT_TRUE(finishDatabaseLoad(&Factory::make, &factory, &outcome));
    EXPECT_FALSE(isDatabaseLoadPending());
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.exists);
    EXPECT_EQ(database.getTrackCount(), 3);
    EXPECT_EQ(factory.names, (std::vector<std::string>{"Mine", "History"}));
    EXPECT_EQ(ids(mine), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(mine->getSelectedCount(), 1);
    // The file's cursor 1 was its second row, track 1. With the early row in front, that row is
    // now at index 2.
    EXPECT_EQ(mine->getCursor(), 2);  // still on track 1

    // An empty list takes the rows whole, the cursor and the row's time with them.
    EXPECT_EQ(ids(history), (std::vector<int>{2}));
    MvTrackListItem item;
    ASSERT_TRUE(history->getItem(0, &item));
    EXPECT_EQ(item.added, 1234);
    EXPECT_EQ(history->getCursor(), -1);
    MvTrackList::destroy(mine);
    MvTrackList::destroy(history);
}

TEST_F(DatabaseLoadTest, AListTheFactoryDoesNotGiveIsDroppedAndTheTracksStay) {
    writeFileBytes(path, kLibrary);
    startDatabaseLoad(MvString(path.c_str()));
    // The first load is still pending, so this path is never read: the outcome and the three
    // tracks below come from kLibrary.
    startDatabaseLoad(MvString(dir.file("other.xml").c_str()));  // one load at a time: ignored
    Factory factory;  // gives no list
    MvDatabaseLoadOutcome outcome;
    ASSERT_TRUE(finishDatabaseLoad(&Factory::make, &factory, &outcome));
    EXPECT_TRUE(outcome.ok);
    // Both lists are still asked for, even though each request returns null.
    EXPECT_EQ(factory.names.size(), 2u);
    EXPECT_EQ(database.getTrackCount(), 3);
}

TEST_F(DatabaseLoadTest, MissingAndDamagedFilesAreTold) {
    struct Case {
        const char* name;
        const char* body;  // null: no file
        bool ok, exists;
        int tracks;
    };
    // For "cut", the one complete track is kept, so there is 1 track, the file exists, and the
    // outcome is not ok. For "missing", nothing is read and exists is false.
    const Case cases[] = {
        {"missing", nullptr, false, false, 0},
        {"cut", "<?xml version=\"1.0\" ?>\n<database version=\"1\">\n<tracks>\n"
                "<track fnam=\"/music/a.mp3\" id=\"1\" />\n<track fnam=\"/mu",
         false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MvMusicDatabase fresh;
        // Each case gets an empty database so track counts do not carry over. The fixture's
        // database is put back at the end of each case, so TearDown restores the instance as
        // usual.
        MvMusicDatabase::setInstance(&fresh);
        const std::string file = dir.file(std::string(c.name) + ".xml");
        if (c.body) writeFileBytes(file, c.body);
        startDatabaseLoad(MvString(file.c_str()));
        MvDatabaseLoadOutcome outcome;
        ASSERT_TRUE(finishDatabaseLoad(nullptr, nullptr, &outcome));
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.exists, c.exists);
        EXPECT_EQ(fresh.getTrackCount(), c.tracks);
        MvMusicDatabase::setInstance(&database);
    }
}

TEST_F(DatabaseLoadTest, WithoutALoadNothingIsJoinedAndAnAbandonedLoadIsGone) {
    MvDatabaseLoadOutcome outcome;
    // With no load started, finishing has nothing to join and returns false.
    EXPECT_FALSE(finishDatabaseLoad(nullptr, nullptr, &outcome));
    abandonDatabaseLoad();  // nothing to wait for
    writeFileBytes(path, kLibrary);
    startDatabaseLoad(MvString(path.c_str()));
    abandonDatabaseLoad();
    EXPECT_FALSE(isDatabaseLoadPending());
    EXPECT_FALSE(finishDatabaseLoad(nullptr, nullptr, &outcome));
    EXPECT_EQ(database.getTrackCount(), 3);  // the tracks were read; only the lists went
}

}  // namespace

// The load starts before the toolkit, from the folders as the program will name them:
// the file it reads is the one shutdown writes (with and without a documents folder of
// the user's own, and with a trailing separator).
TEST(DatabaseLoadPath, BeforeTheToolkitIsTheFileTheFoldersName) {
    // Every folder global and g_firstRun is saved here and written back at the end, because
    // createAppDataFolders below sets them.
    MvString* folders[] = {&g_installFolder,  &g_homeFolder,   &g_documentsFolder,   &g_dataFolder,
                           &g_databaseFolder, &g_settingsFolder, &g_controllersFolder, &g_skinsFolder,
                           &g_samplesFolder,  &g_demoSongsFolder, &g_effectsFolder};
    std::vector<MvString> kept;
    for (MvString* f : folders) kept.push_back(*f);
    const bool firstRun = g_firstRun;
    TempDir dir;
    ScopedEnv home("HOME", dir.file("home").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("home/.config").c_str());
    std::filesystem::create_directories(dir.file("home/.config"));
    // Three cases: no documents entry at all, a documents folder, and the same folder with a
    // trailing separator.
    for (const std::string& documents : {std::string(), dir.file("home/Papers"), dir.file("home/Papers") + "/"}) {
        SCOPED_TRACE("documents '" + documents + "'");
        writeFileBytes(dir.file("home/.config/user-dirs.dirs"),
                       documents.empty() ? std::string() : "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
        // The path is taken before createAppDataFolders runs. It is then compared with the folder
        // that call sets, and that folder's directory must exist afterwards.
        const std::string early = databaseFilePathBeforeToolkit().toStdString();
        createAppDataFolders();
        EXPECT_EQ(early, (g_databaseFolder + MvString("database.xml")).toStdString());
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(early).parent_path()));
    }
    for (size_t i = 0; i < kept.size(); ++i) *folders[i] = kept[i];
    g_firstRun = firstRun;
}
