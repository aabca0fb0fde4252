// The application shell in-process: the whole start-up and shutdown through the
// harness, the accessors, the leading deck, closing the decks, the language chooser
// and skin selection.
#include <gtest/gtest.h>
#include "support/TestPaths.h"

#include "main_dj/AppHarness.h"
#include "support/TestSupport.h"
#include "support/TestCommands.h"
#include "support/TestToolkit.h"

#include "audio/DeckTestSupport.h"

#include <GL/glew.h>

#include "audio/MvLeadingDeck.h"
#include "common/MvLanguage.h"
#include "gui/MvChoiceDialog.h"
#include "gui/MvDialogs.h"
#include "gui/MvImageDecode.h"
#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinList.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvPreferenceApply.h"
#include "main_dj/MvPreferencesWindow.h"
#include "main_dj/handlers/MvMixerHandlers.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvAudioObjects.h"
#include "soundio/MvAudioDevice.h"
#include "main_dj/tables/MvNodeTables.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/image.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks the condition and, until it holds, yields to the wx event loop every 2 ms so that queued
// GUI work runs while the test waits. It returns true as soon as the condition holds and false
// once the timeout has passed. With a condition that never holds, as in the skin fixture's
// TearDown, it simply drains events for the whole timeout.
bool pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Writes a PNG of width by height and a skin XML that names it, with the same size given as the
// skin's screen size. The skin tests compare that size with the display. The aspect ratio is
// written through std::to_string, so 800 by 500 gives "1.600000".
void writeSkin(const std::string& folder, const std::string& file, const std::string& name, int width, int height) {
    fs::create_directories(folder);
    wxImage image(width, height);
    // Only every fourth row is painted; the pixel values only need to make a valid image of the
    // right size.
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; ++x) image.SetRGB(x, y, (unsigned char)x, (unsigned char)y, 90);
    image.SaveFile(wxString::FromUTF8((folder + "/" + file + ".png").c_str()), wxBITMAP_TYPE_PNG);
    writeFileBytes(folder + "/" + file + ".xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin targetversion=\"3\" skinname=\"" + name +
                       "\" screenwidth=\"" + std::to_string(width) + "\" screenheight=\"" + std::to_string(height) +
                       "\"><aspectratios_supported><aspectratio_supported name=\"a\" aspectratio=\"" +
                       std::to_string(double(width) / height) + "\"><image name=\"" + file +
                       ".png\" resolutionx=\"" + std::to_string(width) + "\" resolutiony=\"" +
                       std::to_string(height) +
                       "\"/></aspectratio_supported></aspectratios_supported><window action=\"main\"/></skin>\n");
}

}  // namespace

// ---- the whole program in-process ----

TEST(AppHarnessTest, StartsAndShutsDownInProcess) {
    // The harness starts the program only once per process; a later harness reports secondStart,
    // and the test is skipped rather than failed.
    AppHarness app;
    if (app.secondStart()) GTEST_SKIP() << app.reason();
    ASSERT_TRUE(app.ok()) << app.reason();
    EXPECT_TRUE(app.log().contains("dbg13 (init finished ok)"));
    EXPECT_EQ(getMainFrame(), app.frame());
    EXPECT_GT(app.frame()->skinWidth, 0);
    // The folder accessors return paths with a trailing slash, while the program folder is
    // compared with the canonical form of the install path.
    EXPECT_EQ(getAppDataFolder().toStdString(), app.dataFolder() + "/");
    EXPECT_EQ(getSettingsFolder().toStdString(), app.dataFolder() + "/Settings/");
    EXPECT_EQ(getProgramFolder().toStdString(), fs::canonical(app.install()).string());
    EXPECT_EQ(getUserHomeFolder().toStdString(), app.home() + "/");
    EXPECT_EQ(getPrefInt("NoSuchKey", 5), 5);
    ASSERT_NE(getPreferences(), nullptr);
    // getString fills a buffer of kPreferenceTextSize; the stored skin name must be a key the skin
    // list can find.
    char skin[kPreferenceTextSize] = {};
    EXPECT_TRUE(getPreferences()->getString("UserInterface", skin));
    EXPECT_NE(MvSkinList::getInstance().find(skin), nullptr) << skin;
    EXPECT_FALSE(isLearnModeOn());
    EXPECT_EQ(getFocusedListKind(), 0);

    // Shutdown clears the frame and preference globals and leaves both the preferences and
    // database XML files in the data folder.
    app.shutDown();
    EXPECT_TRUE(app.log().contains("UninitializeApplication finished ok"));
    EXPECT_EQ(getMainFrame(), nullptr);
    EXPECT_EQ(getPreferences(), nullptr);
    EXPECT_TRUE(fs::exists(app.dataFolder() + "/Settings/preferences.xml"));
    EXPECT_TRUE(fs::exists(app.dataFolder() + "/Database/database.xml"));
    // With the store gone, getPrefInt can only return the default it is given.
    EXPECT_EQ(getPrefInt("Limiter", 7), 7);  // no store any more
}

// ---- accessors ----

TEST(ShellAccessors, ProgramFolderPaths) {
    // g_installFolder is process-wide, so it is saved and restored. The cases show exactly one
    // slash between the folder and the part and a trailing slash: "skins", "/skins" and "skins/"
    // all give "/opt/qova/skins/", and "" or "/" give the folder alone.
    const MvString saved = g_installFolder;
    g_installFolder = MvString("/opt/qova");
    EXPECT_EQ(getProgramFolderPath(MvString("skins")).toStdString(), "/opt/qova/skins/");
    EXPECT_EQ(getProgramFolderPath(MvString("/skins")).toStdString(), "/opt/qova/skins/");
    EXPECT_EQ(getProgramFolderPath(MvString("skins/")).toStdString(), "/opt/qova/skins/");
    EXPECT_EQ(getProgramFolderPath(MvString("")).toStdString(), "/opt/qova/");
    EXPECT_EQ(getProgramFolderPath(MvString("/")).toStdString(), "/opt/qova/");
    g_installFolder = saved;
    // Only without a running program is there no preference store, so the default comes back.
    if (!getPreferences()) {
        EXPECT_EQ(getPrefInt("Limiter", 3), 3);
    }
}

TEST(ShellAccessors, LeadingDeckFollowsTheCrossfader) {
    // Skipped while the program runs, because the test overwrites g_decks and the leading-deck
    // lookups.
    if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
    // The crossfader's value as its handler keeps it, read through the installed lookups.
    decktest::FakeSelector* selectors[2] = {};
    auto a = std::make_unique<CSoundSource>(0, MvString("Deck"), decktest::syncServices(&selectors[0], 20 * 44100));
    auto b = std::make_unique<CSoundSource>(1, MvString("Deck"), decktest::syncServices(&selectors[1], 20 * 44100));
    for (CSoundSource* deck : {a.get(), b.get()}) {
        ASSERT_TRUE(deck->LoadSong(MvString("/music/track.wav"), false, nullptr));
        // No decoder thread runs here, so the decoder step is called by hand, up to 20 times,
        // until the track's length is known.
        for (int pass = 0; pass < 20 && deck->GetLength() <= 0; ++pass) deck->DecoderThread();
    }
    g_decks[0] = a.get();
    g_decks[1] = b.get();
    // After this, getLeadingDeck reads g_decks and the crossfader value that FCrossfader stores.
    installLeadingDeckLookups();
    struct Case {
        int fader;
        bool aPlays;
        CSoundSource* expected;
    } cases[] = {{63, false, a.get()}, {64, false, b.get()}, {100, true, a.get()}};
    for (const Case& c : cases) {
        FCrossfader(c.fader, 0, -1, nullptr);  // the value its handler sets
        a->PlayPause(c.aPlays ? 1 : 0);
        b->PlayPause(0);
        EXPECT_EQ(getCrossfaderValue(), c.fader);
        EXPECT_EQ(getLeadingDeck(), c.expected) << c.fader;
    }
    // Once a deck slot is empty, no leading deck is reported, even though deck a was the answer
    // just before.
    g_decks[1] = nullptr;
    EXPECT_EQ(getLeadingDeck(), nullptr);
    g_decks[0] = nullptr;
    // The crossfader value and the lookups are put back so that later tests in the process see
    // neither these decks nor this value.
    FCrossfader(63, 0, -1, nullptr);
    setLeadingDeckLookups(MvLeadingDeckLookups());
}

// The sink records each (type, kind) pair under a mutex, because the posts come from the driver
// thread. Only the reopen-reset request must arrive, as type -1 kind 0; the other message is
// dropped.
TEST(ShellAccessors, DeviceReopenRequestsBecomeInternalMessages) {
    std::vector<std::pair<int, int>> queued;
    std::mutex mutex;
    setAsyncMessageSink([&](int type, int kind) {
        std::lock_guard<std::mutex> lock(mutex);
        queued.push_back({type, kind});
    });
    std::thread driver([] {
        getAudioMessageTarget()->postAudioMessage(kAudioReopenMessage, kAudioReopenReset);
        getAudioMessageTarget()->postAudioMessage(0x400, 0);  // not ours
    });
    driver.join();
    // The sink is cleared after the join, so no later post can reach these captured locals.
    setAsyncMessageSink(nullptr);
    EXPECT_EQ(queued, (std::vector<std::pair<int, int>>{{-1, 0}}));
}

// ---- closing the decks ----

TEST(ShellDecks, CloseAllOpenedDecksBoundsADeckThatNeverCloses) {
    // Each deck has its own fake selector. closeAllOpenedDecks walks g_decks, so all three slots
    // are filled.
    LogCapture log;
    decktest::FakeSelector* selectors[3] = {};
    std::unique_ptr<CSoundSource> decks[3];
    for (int i = 0; i < 3; ++i) {
        decks[i] = std::make_unique<CSoundSource>(i, MvString("Deck"),
                                                  decktest::syncServices(&selectors[i], 5 * 44100));
        g_decks[i] = decks[i].get();
    }
    // Decks 0 and 1 hold a track; deck 2 is empty.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(decks[i]->LoadSong(MvString("/music/track.wav"), false, nullptr));
        for (int pass = 0; pass < 20 && decks[i]->GetLength() <= 0; ++pass) decks[i]->DecoderThread();
        ASSERT_GT(decks[i]->GetLength(), 0);
    }
    // The placeholder of an unload opens nothing (the stand-in decoder would open any
    // path). Only deck 0's decoder runs; deck 1's never takes the unload request.
    selectors[0]->failOpen = true;
    std::atomic<bool> stop{false};
    // Only deck 0 gets a decoder loop, every 5 ms, so only deck 0 can finish its unload; deck 1
    // never will.
    std::thread decoder([&] {
        while (!stop.load()) {
            decks[0]->DecoderThread();
            std::this_thread::sleep_for(5ms);
        }
    });
    // Only streamed decks: nothing to do here.
    closeAllOpenedDecks(true, 300);
    EXPECT_GT(decks[0]->GetLength(), 0);
    EXPECT_FALSE(log.contains("deck 0 is closed"));

    const auto start = std::chrono::steady_clock::now();
    // The wait must be bounded: deck 1 never closes, yet the call has to return well under 5 s,
    // logging an error for deck 1 and nothing for the empty deck 2.
    closeAllOpenedDecks(false, 400);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The decoder loop is stopped only after the call, because deck 0 needs it to close.
    stop.store(true);
    decoder.join();
    EXPECT_TRUE(log.contains("deck 0 is closed"));
    EXPECT_TRUE(log.contains("error: deck 1 did not close"));
    EXPECT_FALSE(log.contains("deck 2 is closed"));
    // The decks are freed at the end of the test, so g_decks must not keep pointers to them.
    for (auto& deck : g_decks) deck = nullptr;
}

// ---- the language chooser ----

class LanguageChooserTest : public ::testing::Test {
protected:
    // The install folder points into a temporary folder holding english.xml from the source tree
    // and a German copy. 18 is the length of language="english": 9 characters for language= plus 9
    // for the quoted name.
    void SetUp() override {
        if (AppHarness::startedInThisProcess()) GTEST_SKIP() << "the program runs in this process";
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        saved = g_installFolder;
        g_installFolder = MvString(dir.path().c_str());
        fs::create_directories(languages);
        const std::string english = readFileBytes(std::string(QOVA_SOURCE_DIR) + "/languages/english.xml");
        writeFileBytes(languages + "/english.xml", english);
        std::string german = english;
        german.replace(german.find("language=\"english\""), 18, "language=\"german\"");
        writeFileBytes(languages + "/german.xml", german);
        // Choice dialogs are counted and answered with the set row, or -1 when closed; any other
        // dialog only has its message recorded.
        setDialogAnswerer([this](const MvDialogRequest& request) {
            MvDialogAnswer answer;
            if (request.kind != MvDialogRequest::Choice) {
                messages.push_back(request.message.toStdString());
                return answer;
            }
            ++shown;
            rows = int(request.choices.size());
            title = request.caption.toStdString();
            preselected = request.selected;
            answer.ok = confirm;
            answer.index = confirm ? row : -1;
            return answer;
        });
    }
    void TearDown() override {
        setDialogAnswerer(nullptr);
        g_installFolder = saved;
    }
    // How the chooser is answered: the row picked, or closed.
    void answerChooser(int pick, bool ok) {
        row = pick;
        confirm = ok;
    }

    // dir is declared before languages and target, because members are initialized in declaration
    // order and both paths use it.
    TempDir dir;
    MvString saved;
    std::string languages = dir.file("languages");
    std::string target = languages + "/language.xml";
    std::vector<std::string> messages;
    // preselected starts at -2, a value that is neither a row nor -1, so the later check of 0
    // shows that the chooser set it.
    int shown = 0, rows = 0, preselected = -2, row = 0;
    bool confirm = true;
    std::string title;
};

TEST_F(LanguageChooserTest, OkCopiesTheChosenFileAndLoadsIt) {
    // Rows are sorted as english (0) and german (1). Picking german copies german.xml to
    // language.xml.
    answerChooser(1, true);  // english (0), german (1)
    ASSERT_TRUE(loadLanguageFile());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(title, "Qova RUX 3");
    EXPECT_EQ(preselected, 0);  // English
    EXPECT_EQ(readFileBytes(target), readFileBytes(languages + "/german.xml"));
    // The next start finds it and asks nothing.
    shown = 0;
    // A second load finds language.xml and shows no chooser.
    ASSERT_TRUE(loadLanguageFile());
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(LanguageChooserTest, ClosingTheChooserEndsSilently) {
    // Closing the chooser makes the load fail with no file copied and no message shown.
    answerChooser(0, false);
    EXPECT_FALSE(loadLanguageFile());
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(messages.empty());
}

TEST_F(LanguageChooserTest, ABadLanguageFileIsDeletedAndChosenAgain) {
    // A language.xml the loader rejects is removed, and the chooser runs again; here English is
    // picked.
    writeFileBytes(target, "<languagestrings targetversion=\"12\"/>");
    answerChooser(0, true);
    ASSERT_TRUE(loadLanguageFile());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(readFileBytes(target), readFileBytes(languages + "/english.xml"));
}

TEST_F(LanguageChooserTest, AFileThatCannotBeCopiedIsLoadedForThisRun) {
    // A read-only languages folder (root writes through permissions: made immutable).
    const bool root = geteuid() == 0;
    const std::string folder = shellQuote(languages);
    if (root ? runCommand("chattr +i " + folder).status != 0 : chmod(languages.c_str(), 0555) != 0)
        GTEST_SKIP() << "cannot make the folder read-only";
    LogCapture log;
    answerChooser(1, true);
    const bool loaded = loadLanguageFile();
    // The permission is restored before any assertion, so a failed ASSERT does not leave a folder
    // that cannot be written or removed.
    if (root)
        runCommand("chattr -i " + folder);
    else
        chmod(languages.c_str(), 0755);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(log.contains("error: cannot copy the language file"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(messages.empty());
    // The German file is the English text with only its language attribute changed, so the loaded
    // text is the English sentence; it is still loaded for this run, even though the copy failed.
    EXPECT_EQ(getLanguageText(getTextIdByName("txt_confirm_exit")).toStdString(),
              "Do you really want to quit Qova RUX 3?");
}

// ---- skin selection ----

class SkinSelectionTest : public ::testing::Test {
protected:
    // Install and user skin folders point into the temporary folder. The skin list is emptied, and
    // a real MvMainFrame is shown and published through g_mainFrame, so skin loads resize it. The
    // display size lets skins be made exactly as large as the screen, or one pixel smaller.
    void SetUp() override {
        if (AppHarness::startedInThisProcess() || getMainFrame()) GTEST_SKIP() << "the program runs in this process";
        if (!startToolkitForTests() || !toolkitHasDisplay()) FAIL() << "no display";
        initImageHandlers();
        registerStandardNodeClasses();
        const wxRect screen = wxDisplay(0u).GetGeometry();
        screenWidth = screen.width;
        screenHeight = screen.height;
        savedInstall = g_installFolder;
        savedSkins = g_skinsFolder;
        g_installFolder = MvString(dir.path().c_str());
        g_skinsFolder = MvString(dir.file("user/").c_str());
        MvSkinList::getInstance().clear();
        frame = new MvMainFrame("Qova RUX 3", wxPoint(50, 50), wxSize(100, 100), false, nullptr, nullptr);
        frame->Show();
        g_mainFrame.store(frame);
        setDialogAnswerer([this](const MvDialogRequest& request) {
            messages.push_back(request.message.toStdString());
            return MvDialogAnswer();
        });
    }
    // The frame global is cleared before Destroy, and events are then pumped for 30 ms so the
    // deferred destruction runs before the next test.
    void TearDown() override {
        setDialogAnswerer(nullptr);
        destroyPreferencesDialog();
        if (MvPreferences* store = g_preferences.exchange(nullptr)) delete store;
        g_mainFrame.store(nullptr);
        if (frame) frame->Destroy();
        pump([] { return false; }, 30ms);
        MvSkinList::getInstance().clear();
        g_installFolder = savedInstall;
        g_skinsFolder = savedSkins;
    }

    TempDir dir;
    MvString savedInstall, savedSkins;
    MvMainFrame* frame = nullptr;
    int screenWidth = 0, screenHeight = 0;
    std::vector<std::string> messages;
};

// The same skin name in the install and user folders is kept twice, the user one with " [u]"
// appended.
TEST_F(SkinSelectionTest, UserSkinsGetTheirTagAndTheScreenSizeDecidesFullScreen) {
    writeSkin(dir.file("skins"), "same", "Same Name", screenWidth, screenHeight);
    writeSkin(dir.file("user"), "same", "Same Name", screenWidth, screenHeight);
    writeSkin(dir.file("skins"), "smaller", "Smaller", screenWidth - 1, screenHeight);
    listSkinFolders();
    const auto keys = MvSkinList::getInstance().getKeys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Same Name"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "Same Name [u]"), keys.end());
    // A second listing adds nothing, so the count stays at 3.
    listSkinFolders();  // built once
    EXPECT_EQ(MvSkinList::getInstance().getCount(), 3);

    // One pixel narrower than the screen: a centred window.
    loadSkin("Smaller");
    EXPECT_EQ(frame->skinWidth, screenWidth - 1);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_TRUE(messages.empty());
    // The screen's size exactly: full screen.
    loadSkin("Same Name [u]");
    EXPECT_EQ(frame->skinXmlPath.toStdString(), dir.file("user") + "/same.xml");
    EXPECT_TRUE(frame->IsFullScreen());
    // Loading another skin leaves full screen.
    loadSkin("Smaller");
    EXPECT_FALSE(frame->IsFullScreen());
}

// The stored skin is unknown, so the only skin loads while the stored name stays.
// createPreferences returns 1 on both calls.
TEST_F(SkinSelectionTest, AnUnknownStoredSkinLoadsTheDefaultAndKeepsThePreference) {
    writeSkin(dir.file("skins"), "only", "Only Skin", 800, 500);
    const std::string prefs = dir.file("preferences.xml");
    writeFileBytes(prefs, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                          "<preferences version=\"100\">\n\t<pref name=\"UserInterface\" value=\"Gone Skin\" "
                          "type=\"3\" />\n</preferences>\n");
    ASSERT_EQ(createPreferences(frame, prefs.c_str()), 1);
    EXPECT_EQ(createPreferences(frame, prefs.c_str()), 1);  // a second call makes nothing new
    EXPECT_EQ(frame->skinXmlPath.toStdString(), dir.file("skins") + "/only.xml");
    char stored[kPreferenceTextSize] = {};
    ASSERT_TRUE(getPreferences()->getString("UserInterface", stored));
    EXPECT_STREQ(stored, "Gone Skin");
    // A script's skin change by file name goes through the preference.
    changeSkin("only");
    ASSERT_TRUE(getPreferences()->getString("UserInterface", stored));
    EXPECT_STREQ(stored, "Only Skin");
    LogCapture log;
    changeSkin("nothing-like-it");
    EXPECT_TRUE(log.contains("ERROR - skin 'nothing-like-it' was NOT found"));
}

TEST_F(SkinSelectionTest, AnUnreadablePreferencesFileIsKeptBeside) {
    writeSkin(dir.file("skins"), "only", "Only Skin", 800, 500);
    const std::string prefs = dir.file("preferences.xml");
    writeFileBytes(prefs, "<preferences><pref name=");
    // The loaded flag and any earlier damage notice are cleared first, so only this load can set
    // them.
    g_loadedStores.preferences.store(false);
    takePreferencesDamageNotice(nullptr);
    ASSERT_EQ(createPreferences(frame, prefs.c_str()), 1);
    EXPECT_TRUE(g_loadedStores.preferences.load());
    EXPECT_FALSE(fs::exists(prefs));
    int broken = 0;
    std::string keptAs;
    // The unreadable file must have been moved beside itself under a name starting
    // "preferences.xml.broken-", with its bytes unchanged, and exactly one such file may exist.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("preferences.xml.broken-", 0) == 0) {
            ++broken;
            keptAs = entry.path().string();
            EXPECT_EQ(readFileBytes(entry.path().string()), "<preferences><pref name=");
        }
    EXPECT_EQ(broken, 1);
    // The user is to be told once, with where the file went.
    std::string told;
    // The notice is given once with the kept path; a second take returns false.
    EXPECT_TRUE(takePreferencesDamageNotice(&told));
    EXPECT_EQ(told, keptAs);
    EXPECT_FALSE(takePreferencesDamageNotice(&told));
    EXPECT_EQ(frame->skinXmlPath.toStdString(), dir.file("skins") + "/only.xml");
}

TEST_F(SkinSelectionTest, ALoadFromAnotherThreadRunsOnTheGuiThreadAndIsWaitedFor) {
    writeSkin(dir.file("skins"), "smaller", "Smaller", screenWidth - 1, screenHeight);
    listSkinFolders();
    int widthWhenReturned = 0;
    // The loader thread calls loadSkin, and this thread runs the main loop that serves it. The
    // width read right after loadSkin returns already shows the new skin, so the call waited for
    // the GUI thread. The loader then ends the loop through CallAfter.
    std::thread loader([&] {
        loadSkin("Smaller");
        widthWhenReturned = frame->skinWidth;
        wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    });
    wxTheApp->MainLoop();
    loader.join();
    EXPECT_EQ(widthWhenReturned, screenWidth - 1);
    EXPECT_EQ(frame->skinWidth, screenWidth - 1);
}
