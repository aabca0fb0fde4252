/*
 * Tests of the library handlers run against a skin manager over a fake window, with the handlers
 * and list callbacks bound to it and the main and side list nodes showing lists the fixture owns.
 * Every dialog goes to a scripted answerer that records each request and hands out queued answers.
 * The shell's task worker is held, so tag writes happen only when a test lets them run. Tests of
 * questions asked from another thread run the GUI main loop themselves, start the asking thread
 * from inside it through CallAfter, and end the loop with another CallAfter once the asker is
 * done. TearDown resets the runners and hooks the tests set, so one test does not see the state of
 * the one before.
 */
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "support/TestPaths.h"

#include "common/MvLanguage.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodeFactory.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTagFile.h"
#include "main_dj/LibraryTestSupport.h"
#include "main_dj/MvAnalysisWorker.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/FakeSkinWindow.h"
#include "support/TestCommands.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace librarytest;

namespace {

// Key codes as the node handlers receive them; the tests refer to them only by these names.
constexpr int kTab = 7179, kReturn = 7177, kEscape = 7178;

// Gives an empty string when getcwd fails, for example on a path longer than the 4096-byte buffer.
// Tests compare its value before and after a chooser to show that the working directory did not
// change.
std::string cwd() {
    char buffer[4096] = {};
    return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// Members are built in declaration order and destroyed in reverse. The manager therefore goes
// before the fake window it draws on, and the two lists go before the database scope their rows
// come from.
class LibraryHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The static loads the language strings once per process and keeps the first result, so a
        // failed load fails this ASSERT in every later test as well.
        static const bool language = loadLanguageStrings(MvString((std::string(QOVA_SOURCE_DIR) + "/languages/english.xml").c_str()));
        ASSERT_TRUE(language);
        registerStandardNodeClasses();
        manager = std::make_unique<MvSkinManager>(&window);
        // The handlers reach their nodes through this manager. TearDown sets it back to null, and
        // the columns test clears it to act as a skin that is gone.
        setControlSkinManager(manager.get());
        bindLibraryHandlers(manager.get());
        bindLibraryListCallbacks(manager.get());
        // Both list nodes show the fixture's own lists, so the lists the tests fill are the ones
        // the handlers act on.
        show(nid_playlist, mainList.get());
        show(nid_sidelist, sideList.get());
        // A queue left over from an earlier test would make the queue sizes checked below wrong;
        // TearDown empties it again.
        clearAnalysisQueue();
        // Queued shell tasks such as tag writes wait until finishTagWrites releases them, so a
        // test can check that nothing was written before that point.
        holdShellTasks(true);
        // Records each request, runs the optional whileAsked action once, then returns the next
        // queued answer, or a default MvDialogAnswer when the queue is empty.
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            // What the user does while the dialog is open (its loop serves other input).
            if (whileAsked) {
                // The action is moved out and cleared before it runs, so a handler it calls that
                // asks again does not run it a second time; the karaoke test depends on this.
                std::function<void()> meanwhile = std::move(whileAsked);
                whileAsked = nullptr;
                meanwhile();
            }
            MvDialogAnswer a;
            if (!answers.empty()) {
                a = answers.front();
                answers.erase(answers.begin());
            }
            return a;
        });
    }
    // Clears the active list node and the manager pointer before the fixture destroys the manager,
    // and turns refuseDialogWaits off in case a test stopped at a failed assertion while it was
    // on.
    void TearDown() override {
        setDialogAnswerer(nullptr);
        setTagEditorRunner(nullptr);
        setDateDialogRunner(nullptr);
        setAddFilesDialogRunner(nullptr);
        setColumnsDialogRunner(nullptr);
        holdShellTasks(false);
        refuseDialogWaits(false);
        setActiveListNode(nullptr);
        setControlSkinManager(nullptr);
        clearAnalysisQueue();
        // BrowserCallbacks sets this global flag; it is reset so later tests start with it false.
        g_streamingSearchShown.store(false);
    }

    // dynamic_cast gives null when the node is absent or of another class, which is why tests
    // assert on browser() and searchField() before using them.
    MvNodePlaylist* listNode(int id) { return dynamic_cast<MvNodePlaylist*>(manager->getNode(id, -1)); }
    MvNodeButton* button(int id) { return dynamic_cast<MvNodeButton*>(manager->getNode(id, -1)); }
    MvNodeBrowser* browser() { return dynamic_cast<MvNodeBrowser*>(manager->getNode(nid_browser, -1)); }
    MvNodeEditText* searchField() { return dynamic_cast<MvNodeEditText*>(manager->getNode(nid_et_search, -1)); }
    // The list becomes the node's shown list only once applyPendingList runs, so both calls are
    // needed before a test fills or reads it.
    void show(int id, MvTrackList* list) {
        listNode(id)->setPendingList(list);
        listNode(id)->applyPendingList();
    }
    // Queues one answer for the next dialog. Answers are taken first in, first out, and the paths
    // fill file and folder choosers.
    void answer(bool ok, std::vector<std::string> paths = {}) {
        MvDialogAnswer a;
        a.ok = ok;
        for (const std::string& p : paths) a.paths.emplace_back(p.c_str());
        answers.push_back(a);
    }
    // Clicks a button as the node does: a switch toggles first, then press and release.
    void press(int id) {
        MvNodeButton* b = button(id);
        ASSERT_NE(b, nullptr);
        bool on = false;
        controlButtonSwitchOn(b, &on);
        controlButtonSetSwitch(b, !on, false);
        // The state is read again after the toggle, so press and release carry the new state: 1
        // for on, 0 for off.
        controlButtonSwitchOn(b, &on);
        if (b->onPress) b->onPress(on ? 1 : 0, b->tag, b->deck, b);
        if (b->onRelease) b->onRelease(on ? 1 : 0, b->tag, b->deck, b);
    }
    // Starts from false, so the result is false unless controlButtonSwitchOn writes true.
    bool switchOn(int id) {
        bool on = false;
        controlButtonSwitchOn(button(id), &on);
        return on;
    }
    // The tag editor's update is written by the shell's task worker (held from SetUp
    // on); its message (a failed write) goes to the GUI thread's loop. Runs the tasks
    // while the loop runs, as in the program, and returns once both happened.
    void finishTagWrites() {
        // The tag editor's failure message reaches the GUI thread through this loop, so the
        // toolkit must be running.
        ASSERT_TRUE(startToolkitForTests());
        std::thread waiter;
        // The waiter starts from inside the running loop. A message posted by a failed write is
        // therefore handled by this loop before the exit that the waiter posts last.
        wxTheApp->CallAfter([&] {
            waiter = std::thread([] {
                holdShellTasks(false);
                waitForShellTasks();
                // Held again afterwards, so the next handler call queues its writes until the next
                // finishTagWrites.
                holdShellTasks(true);
                wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
            });
        });
        wxTheApp->MainLoop();
        // The thread object was assigned inside the CallAfter. That callback has run by the time
        // the loop ends, because the exit is posted from that very thread.
        waiter.join();
    }
    // Builds a one-second sine MP3 with title, artist, album and date tags, which the tag tests
    // read back as their starting values. EXPECT rather than ASSERT, so a failed build marks the
    // test failed but still returns the path.
    std::string makeMp3(const std::string& name) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(makeFixture("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -metadata title=Old "
                                "-metadata artist=Singer -metadata album=Record -metadata date=1999 -c:a libmp3lame " +
                                    shellQuote(path),
                                path));
        return path;
    }

    FakeSkinWindow window;
    std::unique_ptr<MvSkinManager> manager;
    TempDir dir;
    DatabaseScope db;
    // One track played a minute before and after the Berlin midnights that begin 31
    // March and 1 April 2024: four history rows.
    void playAroundTwoMidnights(MvTrackList* history) {
        // Four rows of one track, one minute either side of each midnight. A one-day filter keeps
        // two of them, and removing the filter shows all four again.
        const int id = db.add(dir.file("played.mp3"));
        for (int64_t at : {int64_t(1711839600) - 60, int64_t(1711839600) + 60, int64_t(1711922400) - 60,
                           int64_t(1711922400) + 60}) {
            MvTrackListItem item;
            item.trackId = id;
            item.added = at;
            history->insertItem(item, -1, false, true);
        }
    }
    // The side list is made with kListAutomix; the filter test shows the media filters never touch
    // it.
    ListScope mainList{"main"};
    ListScope sideList{"side", kListAutomix};
    // Every dialog request in order; tests count them to show whether a question was asked.
    std::vector<MvDialogRequest> requests;
    std::vector<MvDialogAnswer> answers;
    std::function<void()> whileAsked;
    LogCapture log;
};

// ---- filters ----------------------------------------------------------------------------------

TEST_F(LibraryHandlersTest, MediaFiltersKeepTheSideListAndShowTheirState) {
    // Turned into switches so that press toggles them and switchOn reports their state.
    for (int id : {nid_list_filter_audio, nid_list_filter_video, nid_list_filter_karaoke}) button(id)->setIsSwitch(true);
    // Media types 0, 1, 2, 2, 0 give two rows of type 2 for the karaoke filter and one of type 1
    // for the video filter, five rows in all.
    for (int type : {0, 1, 2, 2, 0}) {
        // The name uses the list's current count, so the files are t0 to t4 and all differ.
        const int id = db.add(dir.file("t" + std::to_string(mainList->getCount()) + ".mp3"), type);
        mainList.append(id);
        sideList.append(id);
    }
    press(nid_list_filter_karaoke);
    for (int id : mainList.ids()) EXPECT_EQ(db.track(id).mediatype, 2);
    EXPECT_EQ(mainList->getCount(), 2);
    EXPECT_EQ(sideList->getCount(), 5) << "the side list is never filtered";
    EXPECT_FALSE(switchOn(nid_list_filter_audio));
    EXPECT_FALSE(switchOn(nid_list_filter_video));
    EXPECT_TRUE(switchOn(nid_list_filter_karaoke));

    // Video pressed while karaoke is on: the filters exclude each other, so karaoke goes off and
    // the single type 1 row is counted from all five rows, not from the karaoke rows.
    press(nid_list_filter_video);
    EXPECT_EQ(mainList->getCount(), 1);
    EXPECT_TRUE(switchOn(nid_list_filter_video));
    EXPECT_FALSE(switchOn(nid_list_filter_karaoke));

    press(nid_list_filter_video);  // on -> off: every non-sticky filter goes
    EXPECT_EQ(mainList->getCount(), 5);
    for (int id : {nid_list_filter_audio, nid_list_filter_video, nid_list_filter_karaoke}) EXPECT_FALSE(switchOn(id));
}

TEST_F(LibraryHandlersTest, TheDateFilterKeepsExactlyTheLocalDayAcrossTheClockChange) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    tzset();
    int64_t from = 0, to = 0;
    // Gives the first and last second of the local day. On the clock change day the span is 23
    // hours, so to equals from plus 82799.
    ASSERT_TRUE(localDayRange(2024, 3, 31, &from, &to));
    EXPECT_EQ(from, 1711839600);          // 2024-03-31 00:00 CET
    EXPECT_EQ(to, 1711922400 - 1) << "23 hours: the next midnight is CEST";

    ListScope history("history", kListHistory);
    const int id = db.add(dir.file("h.mp3"));
    // Seven rows around both ends of the day: from-1, to+1 and to+3600 fall outside it, and the
    // other four stay.
    const int64_t added[] = {from - 1, from, from + 3600 * 5, to - 1, to, to + 1, to + 3600};
    for (int64_t t : added) history.append(id, t);
    // 5100 applies the chosen day to the list; the 5101 call below is the None answer, which
    // removes the filter.
    applyHistoryDateFilter(history.get(), 5100, 2024, 3, 31);
    std::vector<int64_t> kept;
    for (const MvTrackListItem& i : history->getItems()) kept.push_back(i.added);
    EXPECT_EQ(kept, (std::vector<int64_t>{from, from + 3600 * 5, to - 1, to}));

    clearFilterOnAllLists(false);  // what list_filter_all does
    EXPECT_EQ(history->getCount(), 4) << "the date filter is sticky";
    applyHistoryDateFilter(history.get(), 5101, 2024, 3, 31);  // "None"
    EXPECT_EQ(history->getCount(), 7);
}

// Answers the date dialog with a fixed day and the button held in result. The members are static
// so that a plain function pointer can go to setDateDialogRunner.
struct DateScript {
    static inline int result = 5100;
    static int run(int* year, int* month, int* day) {
        *year = 2024, *month = 3, *day = 31;
        return result;
    }
};

TEST_F(LibraryHandlersTest, TheDateDialogFiltersTheBrowsersHistoryUntilNone) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    tzset();
    ASSERT_NE(browser(), nullptr);
    // Special list 2 is the browser list this test treats as history, the list the date filter
    // acts on.
    MvTrackList* history = browser()->getSpecialList(2);
    ASSERT_NE(history, nullptr);
    playAroundTwoMidnights(history);
    setDateDialogRunner(&DateScript::run);
    DateScript::result = 5100;
    // Menu command 125 on the main list leads to the date dialog, as the history count that
    // follows shows.
    onListMenuCommand(listNode(nid_playlist), 0, 125);
    EXPECT_EQ(history->getCount(), 2);
    EXPECT_TRUE(log.contains("selected "));
    press(nid_list_filter_all);
    EXPECT_EQ(history->getCount(), 2) << "list_filter_all leaves the date filter";
    DateScript::result = 5101;
    // The command handler itself, answered None this time: the filter goes and all four rows show.
    FFilterHistoryByDate(0, -1, -1, nullptr);
    EXPECT_EQ(history->getCount(), 4);
    EXPECT_TRUE(log.contains("selected NONE"));
    history->clear();
}

// The date dialog asked from a thread other than the GUI thread: the asking thread goes
// on at once (the dialog, on the GUI thread, sees that it returned), and the date comes
// back through the answer callback, on the asking thread when it takes its answers.
// "None" clears the filter; a dialog that is never shown (the close began) leaves it.
struct GuiDateScript {
    static inline std::atomic<bool> askerReturned{false};
    static inline std::atomic<bool> sawAskerReturn{false};
    static inline std::atomic<bool> onGuiThread{false};
    static inline std::atomic<int> shown{0};
    static inline std::atomic<int> result{5100};
    // Records whether it runs on the main thread, then waits up to 60 seconds for the asker to
    // return. A handler that blocked on the dialog would run out that time and leave
    // sawAskerReturn false.
    static int run(int* year, int* month, int* day) {
        onGuiThread = wxThread::IsMain();
        ++shown;
        // A waiting asker never returns while its dialog is open.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!askerReturned.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawAskerReturn = askerReturned.load();
        *year = 2024, *month = 3, *day = 31;
        return result.load();
    }
};

TEST_F(LibraryHandlersTest, TheDateDialogAskedFromAnotherThreadAnswersByCallback) {
    ScopedEnv tz("TZ", "Europe/Berlin");
    tzset();
    ASSERT_TRUE(startToolkitForTests());
    ASSERT_NE(browser(), nullptr);
    MvTrackList* history = browser()->getSpecialList(2);
    ASSERT_NE(history, nullptr);
    playAroundTwoMidnights(history);
    setDateDialogRunner(&GuiDateScript::run);
    struct Case {
        int result;              // the dialog's button
        bool refused;            // the close began: no dialog
        int count;               // history rows shown afterwards
    };
    // Filter, None, filter again, then a refused wait. The last case still shows two rows, left by
    // the third, because no dialog runs.
    const Case cases[] = {{5100, false, 2}, {5101, false, 4}, {5100, false, 2}, {5100, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result) + (c.refused ? " refused" : ""));
        GuiDateScript::askerReturned = false;
        GuiDateScript::sawAskerReturn = false;
        GuiDateScript::onGuiThread = false;
        GuiDateScript::shown = 0;
        GuiDateScript::result = c.result;
        // Set before the handler runs, so the ask is refused just as it is once the close has
        // begun.
        refuseDialogWaits(c.refused);
        std::atomic<bool> answered{false}, answeredOnAsker{false};
        std::thread asker;
        // The asker starts from inside the loop, so the GUI thread is already serving events when
        // the dialog is posted to it.
        wxTheApp->CallAfter([&] {
            asker = std::thread([&] {
                deliverDialogAnswers();  // this thread takes its own answers
                FFilterHistoryByDate(0, -1, -1, nullptr);
                GuiDateScript::askerReturned = true;
                // Polls for up to 60 seconds. A positive count means the date answer ran its
                // callback here, on the asker.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (std::chrono::steady_clock::now() < end) {
                    if (deliverDialogAnswers() > 0) {
                        answered = true;
                        answeredOnAsker = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Posted once the answer arrived or time ran out, so MainLoop below always
                // returns.
                wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
            });
        });
        wxTheApp->MainLoop();
        asker.join();
        // Turned off before the next case, whatever this case checked.
        refuseDialogWaits(false);
        EXPECT_TRUE(answeredOnAsker.load()) << "the answer reaches the asking thread";
        if (c.refused) {
            EXPECT_EQ(GuiDateScript::shown.load(), 0) << "no dialog once the close began";
        } else {
            EXPECT_EQ(GuiDateScript::shown.load(), 1);
            EXPECT_TRUE(GuiDateScript::onGuiThread.load()) << "the dialog runs on the GUI thread";
            EXPECT_TRUE(GuiDateScript::sawAskerReturn.load()) << "the asker did not wait for the dialog";
        }
        EXPECT_EQ(history->getCount(), c.count);
    }
    history->clear();
}

TEST_F(LibraryHandlersTest, ImportWhileSearchResultsAreShownEndsTheSearchAndFillsTheResults) {
    ASSERT_NE(browser(), nullptr);
    // Special list 6 holds search results. The main list shows it and is made active while the
    // field holds a search and has focus.
    MvTrackList* results = browser()->getSpecialList(6);
    ASSERT_NE(results, nullptr);
    show(nid_playlist, results);
    setActiveListNode(listNode(nid_playlist));
    searchField()->setText(MvString("love"));
    manager->setFocusedNode(searchField());
    const std::string a = dir.file("found.wav");
    writeBeatWav(a, 1, 120.0);
    const std::string m3u = dir.file("import.m3u");
    // A playlist file of one line, the path of the file just written.
    writeFileBytes(m3u, a + "\n");
    answer(true, {m3u});
    // The search ends at once: the field shows text 85, the placeholder, and focus moves to the
    // list. The import then fills the results in the background, hence the waitFor.
    press(nid_list_import);
    EXPECT_EQ(searchField()->getText().toStdString(), getLanguageText(85).toStdString()) << "the search ended";
    EXPECT_EQ(manager->getFocusedNode(), listNode(nid_playlist));
    ASSERT_TRUE(waitFor([&] { return results->getCount() == 1; }, std::chrono::seconds(60)));
    results->clear();
}

TEST_F(LibraryHandlersTest, BrowserCallbacks) {
    ASSERT_NE(browser(), nullptr);
    // Right is handled and moves focus to the main list; a plain letter is not handled.
    EXPECT_TRUE(browser()->onKey(7170, 0, browser()));  // Right
    EXPECT_EQ(manager->getFocusedNode(), listNode(nid_playlist));
    EXPECT_FALSE(browser()->onKey('a', 0, browser()));
    g_streamingSearchShown.store(true);
    // Selecting the slot of special list 6, or a slot of -1, both clear the streaming-search flag;
    // only -1 is logged as unknown.
    const int slot = browser()->getSpecialListSlot(6);
    browser()->onListSelected(slot, 0, -1, browser());
    EXPECT_FALSE(g_streamingSearchShown.load());
    g_streamingSearchShown.store(true);
    browser()->onListSelected(-1, 0, -1, browser());
    EXPECT_FALSE(g_streamingSearchShown.load());
    EXPECT_TRUE(log.contains("unknown"));
}

// ---- tag editor -------------------------------------------------------------------------------

struct EditorScript {
    // edit changes the fields as a user would, result is the button that closes the editor, and
    // calls counts the runs.
    static inline std::function<void(MvTagEditorFields*)> edit;
    static inline int result = 5100;
    static inline int calls = 0;
    static int run(MvTagEditorFields* fields) {
        ++calls;
        if (edit) edit(fields);
        return result;
    }
};

// Reads the tag straight from the file, so a test can tell the file apart from the database; the
// result is empty when the file cannot be opened.
MvString fileTag(const std::string& path, MvTagField field) {
    MvTagFile tf;
    MvString out;
    if (tf.open(MvString(path.c_str()))) readTagText(tf.fileRef.get(), field, &out);
    return out;
}

TEST_F(LibraryHandlersTest, TagEditorSavesTheChangedFieldsOnly) {
    const std::string path = makeMp3("song.mp3");
    MvTrackDetails t;
    t.tags[kTagFileName] = MvString(path.c_str());
    t.tags[kTagTitle] = MvString("Old");
    t.tags[kTagArtist] = MvString("Singer");
    t.tags[kTagAlbum] = MvString("Record");
    t.tags[kTagYear] = MvString("1999");
    // The key is stored in the database only; every case checks that it never reaches the file.
    t.tags[kTagKey] = MvString("08m/Am");
    const int id = db.database.addTrack(&t);
    mainList.append(id);
    mainList->setCursor(0, false, true);
    setTagEditorRunner(&EditorScript::run);
    EditorScript::result = 5100;

    // The cases run in order on one track, so each expects what the earlier ones wrote. New stays
    // as the title, and the key set by the second case stays.
    struct Case {
        const char* what;
        std::function<void(MvTagEditorFields*)> edit;
        const char* title;
        const char* year;
        const char* key;
    } cases[] = {
        {"a year that is no number is ignored", [](MvTagEditorFields* f) {
             // The editor opens with keyPosition 13 for the stored key. The year 19x9 then fails
             // isWholeNumberText, so 1999 stays while the title changes.
             EXPECT_EQ(f->keyPosition, 13);
             f->title = MvString("New");
             f->year = MvString("19x9");
         }, "New", "1999", "08m/Am"},
        {"only the key", [](MvTagEditorFields* f) { f->keyPosition = 4; }, "New", "1999", "08/C"},
        {"a signed year", [](MvTagEditorFields* f) { f->year = MvString("+2001"); }, "New", "+2001", "08/C"},
    };
    for (const Case& c : cases) {
        EditorScript::edit = c.edit;
        FListTagEdit(-1, 0, -1, nullptr);
        // Runs the held writes; without it the checks below would see the old values in both the
        // database and the file.
        finishTagWrites();
        const MvTrackDetails now = db.track(id);
        EXPECT_EQ(now.tags[kTagTitle].toStdString(), c.title) << c.what;
        EXPECT_EQ(now.tags[kTagYear].toStdString(), c.year) << c.what;
        EXPECT_EQ(now.tags[kTagKey].toStdString(), c.key) << c.what;
        EXPECT_EQ(fileTag(path, kTagTitle).toStdString(), c.title) << c.what;
        EXPECT_EQ(fileTag(path, kTagArtist).toStdString(), "Singer") << c.what;
        EXPECT_TRUE(fileTag(path, kTagKey).isEmpty()) << c.what << ": the key stays out of the file";
    }
    EXPECT_EQ(db.track(id).pitch_key, 4);
    EXPECT_TRUE(requests.empty()) << "no error message";

    // Cancel writes nothing.
    EditorScript::edit = [](MvTagEditorFields* f) { f->title = MvString("Cancelled"); };
    // 5101 is the button that cancels: the title written earlier, New, stays.
    EditorScript::result = 5101;
    FListTagEdit(-1, 0, -1, nullptr);
    finishTagWrites();
    EXPECT_EQ(db.track(id).tags[kTagTitle].toStdString(), "New");
}

TEST_F(LibraryHandlersTest, TagEditorKeepsWhatTheAnalysisWroteWhileItWasOpen) {
    const std::string path = makeMp3("open.mp3");
    const int id = db.add(path, 0, "Old");
    mainList.append(id);
    mainList->setCursor(0, false, true);
    setTagEditorRunner(&EditorScript::run);
    EditorScript::result = 5100;
    // The analysis update lands between the editor's read and its write. The saved comment must
    // not overwrite the bpm, duration and gain written in the meantime.
    EditorScript::edit = [&](MvTagEditorFields* f) {
        // The background analysis stores its results while the dialog is open.
        db.database.updateTrackAnalysis(MvString(path.c_str()), 126.0f, 1000, false, "10m/Bm", true, -4.5f);
        f->comment = MvString("checked");
    };
    FListTagEdit(-1, 0, -1, nullptr);
    finishTagWrites();
    const MvTrackDetails now = db.track(id);
    EXPECT_EQ(now.tags[kTagComment].toStdString(), "checked");
    EXPECT_FLOAT_EQ(now.bpm, 126.0f);
    EXPECT_EQ(now.duration_ms, 1000);
    EXPECT_TRUE(now.pgainValid);
    EXPECT_FLOAT_EQ(now.pgain, -4.5f);
}

TEST_F(LibraryHandlersTest, TagEditorOnADeletedFileShowsTheMessageAndChangesNothing) {
    const std::string path = makeMp3("deleted.mp3");
    const int id = db.add(path, 0, "Old");
    mainList.append(id);
    mainList->setCursor(0, false, true);
    // The file is removed after the track was added, so the write fails and the message with text
    // 48 is the only dialog shown.
    std::filesystem::remove(path);
    setTagEditorRunner(&EditorScript::run);
    EditorScript::result = 5100;
    EditorScript::edit = [](MvTagEditorFields* f) { f->title = MvString("New"); };
    FListTagEdit(-1, 0, -1, nullptr);
    finishTagWrites();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::Message);
    EXPECT_EQ(requests[0].message.toStdString(), getLanguageText(48).toStdString());
    EXPECT_EQ(db.track(id).tags[kTagTitle].toStdString(), "Old");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The tag editor and the Add files dialog asked from a thread other than the GUI thread
// (the render thread, for a controller or a script): the asker goes on at once (the
// dialog, on the GUI thread, sees that it returned); after Update the file and the
// library are written by the shell's task worker, not by the asker; Cancel writes
// nothing; once the close began no dialog is shown.
struct GuiDialogScript {
    // Atomics, because the GUI thread, the asker and the test thread all read or write these.
    static inline std::atomic<bool> askerReturned{false};
    static inline std::atomic<bool> sawAskerReturn{false};
    static inline std::atomic<bool> onGuiThread{false};
    static inline std::atomic<int> shown{0};
    static inline std::atomic<int> result{5100};
    static void showing() {
        onGuiThread = wxThread::IsMain();
        ++shown;
        // A waiting asker never returns while its dialog is open.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!askerReturned.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawAskerReturn = askerReturned.load();
    }
    // Always renames the title, so only result decides whether Renamed gets written.
    static int editTags(MvTagEditorFields* fields) {
        showing();
        fields->title = MvString("Renamed");
        return result.load();
    }
    // The Add files dialog only records that it was shown.
    static void addFiles(const MvString&) { showing(); }
    static void reset() {
        askerReturned = false;
        sawAskerReturn = false;
        onGuiThread = false;
        shown = 0;
    }
    // Runs the handler on a thread of its own while the GUI thread's loop runs; the
    // thread takes its answers until the loop ends.
    static void askFromAnotherThread(const std::function<void()>& handler) {
        std::thread asker;
        wxTheApp->CallAfter([&] {
            asker = std::thread([&] {
                deliverDialogAnswers();  // this thread takes its own answers
                handler();
                askerReturned = true;
                // The dialog (if any) ran once the GUI thread has handled what came after it.
                wxTheApp->CallAfter([] { wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); }); });
            });
        });
        wxTheApp->MainLoop();
        asker.join();
    }
};

TEST_F(LibraryHandlersTest, TheTagEditorAskedFromAnotherThreadNeverWaitsAndTheTaskWorkerWrites) {
    ASSERT_TRUE(startToolkitForTests());
    const std::string path = makeMp3("asked.mp3");
    const int id = db.add(path, 0, "Old");
    mainList.append(id);
    mainList->setCursor(0, false, true);
    setTagEditorRunner(&GuiDialogScript::editTags);
    struct Case {
        int result;
        bool refused;
        int shown;
        const char* title;
    };
    // Cancel, refused, then Update: only the last case renames. The title checked before
    // finishTagWrites is Old in every case.
    for (const Case& c : {Case{5101, false, 1, "Old"}, Case{5100, true, 0, "Old"}, Case{5100, false, 1, "Renamed"}}) {
        SCOPED_TRACE("result " + std::to_string(c.result) + (c.refused ? " refused" : ""));
        GuiDialogScript::reset();
        GuiDialogScript::result = c.result;
        refuseDialogWaits(c.refused);
        GuiDialogScript::askFromAnotherThread([] { FListTagEdit(-1, 0, -1, nullptr); });
        refuseDialogWaits(false);
        EXPECT_EQ(GuiDialogScript::shown.load(), c.shown);
        if (c.shown > 0) {
            EXPECT_TRUE(GuiDialogScript::onGuiThread.load()) << "the dialog runs on the GUI thread";
            EXPECT_TRUE(GuiDialogScript::sawAskerReturn.load()) << "the asker did not wait for the dialog";
        }
        // Nothing is written before the task worker runs.
        EXPECT_EQ(db.track(id).tags[kTagTitle].toStdString(), "Old");
        EXPECT_EQ(fileTag(path, kTagTitle).toStdString(), "Old");
        finishTagWrites();
        EXPECT_EQ(db.track(id).tags[kTagTitle].toStdString(), c.title);
        EXPECT_EQ(fileTag(path, kTagTitle).toStdString(), c.title);
    }
    EXPECT_TRUE(requests.empty()) << "no error message";
}

TEST_F(LibraryHandlersTest, TheAddFilesDialogAskedFromAnotherThreadNeverWaits) {
    ASSERT_TRUE(startToolkitForTests());
    setAddFilesDialogRunner(&GuiDialogScript::addFiles);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "shown");
        GuiDialogScript::reset();
        refuseDialogWaits(refused);
        GuiDialogScript::askFromAnotherThread([] { FAddDialog(0, 100, -1, nullptr); });
        refuseDialogWaits(false);
        EXPECT_EQ(GuiDialogScript::shown.load(), refused ? 0 : 1);
        if (!refused) {
            EXPECT_TRUE(GuiDialogScript::onGuiThread.load());
            EXPECT_TRUE(GuiDialogScript::sawAskerReturn.load()) << "the asker did not wait for the dialog";
        }
    }
    // Reset here as well as in TearDown, so the runner is gone before the fixture is torn down.
    setAddFilesDialogRunner(nullptr);
}

// The column order dialog asked from another thread keeps no pointer to the list node:
// the node is found by its slot when the dialog runs, and nothing is shown when the
// skin is gone by then.
struct GuiColumnsScript {
    static inline std::atomic<int> shown{0};
    // Keeps the node the dialog received, to compare with the side list node.
    static inline std::atomic<MvDrawNode*> node{nullptr};
    static inline std::atomic<bool> onGuiThread{false};
    static void run(MvDrawNode* listNode) {
        ++shown;
        node = listNode;
        onGuiThread = wxThread::IsMain();
    }
};

TEST_F(LibraryHandlersTest, TheColumnsDialogAskedFromAnotherThreadFindsItsNodeWhenItRuns) {
    ASSERT_TRUE(startToolkitForTests());
    setColumnsDialogRunner(&GuiColumnsScript::run);
    MvDrawNode* side = listNode(nid_sidelist);
    for (bool skinGone : {false, true}) {
        SCOPED_TRACE(skinGone ? "the skin is gone" : "the skin is there");
        GuiColumnsScript::shown = 0;
        GuiColumnsScript::node = nullptr;
        std::atomic<bool> returned{false};
        wxTheApp->CallAfter([&] {
            // The GUI thread is busy here: the dialog can only come after the asker
            // returned, and after the skin went.
            std::thread asker([&] {
                FReorderColumns(side);
                returned = true;
            });
            // Joined inside the CallAfter: the GUI thread stays busy until the asker returns, so
            // the dialog it posted can only run after this block.
            asker.join();
            // With the manager cleared, looking up the slot fails when the dialog's turn comes, so
            // nothing is shown.
            if (skinGone) setControlSkinManager(nullptr);
            wxTheApp->CallAfter([] { wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); }); });
        });
        wxTheApp->MainLoop();
        // Restored before the checks, so the next case and TearDown see the fixture's manager.
        setControlSkinManager(manager.get());
        EXPECT_TRUE(returned.load());
        EXPECT_EQ(GuiColumnsScript::shown.load(), skinGone ? 0 : 1);
        if (!skinGone) {
            EXPECT_EQ(GuiColumnsScript::node.load(), side);
            EXPECT_TRUE(GuiColumnsScript::onGuiThread.load());
        }
    }
    setColumnsDialogRunner(nullptr);
}

TEST(LibraryWholeNumbers, Texts) {
    // An optional sign followed by digits only. Empty text, a lone sign, letters, a decimal point
    // and surrounding spaces are all refused.
    for (const char* yes : {"0", "1999", "+7", "-12"}) EXPECT_TRUE(isWholeNumberText(MvString(yes))) << yes;
    for (const char* no : {"", "+", "19x9", "1.5", " 12", "12 "}) EXPECT_FALSE(isWholeNumberText(MvString(no))) << no;
}

// ---- choosers, import and export --------------------------------------------------------------

TEST_F(LibraryHandlersTest, ExportWritesTheExactNameAndChoosersRememberTheirFolder) {
    const std::string before = cwd();
    const std::string a = dir.file("a.wav");
    writeBeatWav(a, 1, 120.0);
    mainList.append(db.add(a));
    const std::string sub = dir.file("lists");
    std::filesystem::create_directories(sub);
    const std::string target = sub + "/mylist";  // no extension
    // The chooser's answer; the checks below show that no .m3u is added to it.
    answer(true, {target});
    FListExport(0, -1, -1, nullptr);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::SaveFile);
    EXPECT_TRUE(requests[0].overwritePrompt);
    EXPECT_EQ(requests[0].wildcard.toStdString(), "List (*.m3u)|*.m3u");
    ASSERT_TRUE(std::filesystem::exists(target)) << "written under the exact name";
    EXPECT_FALSE(std::filesystem::exists(target + ".m3u"));
    EXPECT_EQ(cwd(), before);

    // The next export chooser opens where this one ended.
    answer(false);
    // A cancelled second export only shows where the chooser opened: in the folder of the last
    // one.
    FListExport(0, -1, -1, nullptr);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].folder.toStdString(), sub);

    // Reading it back: the import chooser, then the database worker appends the row.
    ListScope other("other");
    show(nid_playlist, other.get());
    setActiveListNode(listNode(nid_playlist));
    const std::string m3u = sub + "/mylist.m3u";
    // Copied to an .m3u name, because the import chooser's wildcard lists only .fdl and .m3u.
    std::filesystem::copy_file(target, m3u);
    answer(true, {m3u});
    FListImport(-1, -1, -1, nullptr);
    EXPECT_EQ(requests.back().kind, MvDialogRequest::OpenFiles);
    EXPECT_EQ(requests.back().wildcard.toStdString(), "List (*.fdl, *.m3u)|*.fdl;*.m3u");
    ASSERT_TRUE(waitFor([&] { return other->getCount() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(db.track(other.ids()[0]).tags[kTagFileName].toStdString(), a);
    EXPECT_EQ(cwd(), before);
}

TEST_F(LibraryHandlersTest, AddFilesAndFolderGoIntoTheMainListAndOpenInTheLastFolder) {
    const std::string music = dir.file("music"), nested = dir.file("music/more");
    std::filesystem::create_directories(nested);
    writeBeatWav(music + "/one.wav", 1, 120.0);
    writeBeatWav(music + "/two.wav", 1, 120.0);
    writeBeatWav(nested + "/three.wav", 1, 120.0);
    // The side list is active, yet the rows go to the main list; the side list is still empty at
    // the end.
    setActiveListNode(listNode(nid_sidelist));  // adding ignores the active list
    answer(true, {music + "/one.wav", music + "/two.wav"});
    FAddFiles(0, -1, -1, nullptr);
    ASSERT_TRUE(waitFor([&] { return mainList->getCount() == 2; }, std::chrono::seconds(60)));
    EXPECT_TRUE(requests.back().multiple);
    // The wildcard starts with text 93, followed by a pattern that begins with *.mp3;*.wav;.
    EXPECT_EQ(requests.back().wildcard.toStdString().rfind(getLanguageText(93).toStdString() + "|*.mp3;*.wav;", 0), 0u);
    answer(false);
    FAddFiles(0, -1, -1, nullptr);
    EXPECT_EQ(requests.back().folder.toStdString(), music);

    answer(true, {music});
    FAddFolder(0, -1, -1, nullptr);
    EXPECT_EQ(requests.back().kind, MvDialogRequest::Folder);
    // Two rows plus three: the folder adds one.wav and two.wav again, and three.wav from the
    // subfolder.
    ASSERT_TRUE(waitFor([&] { return mainList->getCount() == 5; }, std::chrono::seconds(60))) << "with subfolders";
    EXPECT_EQ(sideList->getCount(), 0);
}

// ---- analysis commands ------------------------------------------------------------------------

TEST_F(LibraryHandlersTest, AnalyseAllAsksAndQueuesEveryRowAnalyseSelectedNeedsARow) {
    // Four rows, with no cursor and no selection.
    for (int i = 0; i < 4; ++i) mainList.append(db.add(dir.file("q" + std::to_string(i) + ".wav")));
    FAnalyzeSelected(0, -1, -1, nullptr);
    EXPECT_EQ(getAnalysisQueueSize(), 0u) << "no selection and no cursor row";
    answer(false);
    FAnalyzeAll(0, -1, -1, nullptr);
    EXPECT_EQ(getAnalysisQueueSize(), 0u) << "cancelled";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].caption.toStdString(), kDialogDefaultCaption);
    answer(true);
    FAnalyzeAll(0, -1, -1, nullptr);
    EXPECT_EQ(getAnalysisQueueSize(), 4u);
    clearAnalysisQueue();
    // Two rows selected; Analyse selected queues exactly those two.
    mainList->selectItem(1, 1);
    mainList->selectItem(3, 1);
    FAnalyzeSelected(0, -1, -1, nullptr);
    EXPECT_EQ(getAnalysisQueueSize(), 2u);
}

TEST_F(LibraryHandlersTest, RowButtonsActOnTheActiveList) {
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(db.add(dir.file("r" + std::to_string(i) + ".mp3")));
        sideList.append(ids.back());
    }
    // Focus makes the side list the active list, so the row buttons act on it.
    manager->setFocusedNode(listNode(nid_sidelist));  // the side list becomes the active one
    sideList->setCursor(1, false, true);
    // The steps run in order on one list, with the cursor following the moved row. Top brings row
    // 1 to the front, down puts it back at 1, bottom sends it last, and up moves it from 3 to 2.
    struct Step {
        int button;
        std::vector<int> order;  // indexes into ids
    } steps[] = {
        {nid_drag_top, {1, 0, 2, 3}},
        {nid_drag_down, {0, 1, 2, 3}},
        {nid_drag_bottom, {0, 2, 3, 1}},
        {nid_drag_up, {0, 2, 1, 3}},
    };
    for (const Step& step : steps) {
        press(step.button);
        std::vector<int> expected;
        for (int i : step.order) expected.push_back(ids[size_t(i)]);
        EXPECT_EQ(sideList.ids(), expected) << step.button;
    }
    EXPECT_EQ(mainList->getCount(), 0);
    // Colour button 3 stores hid 2 on the cursor's track, ids[1]; the clear button sets it to -1.
    press(nid_list_color_3);
    EXPECT_EQ(db.track(ids[1]).hid, 2);
    press(nid_list_color_clear);
    EXPECT_EQ(db.track(ids[1]).hid, -1);
    press(nid_remove);
    EXPECT_EQ(sideList->getCount(), 3);
    EXPECT_TRUE(log.contains("TODO: IMPLEMENT ME"));
    // Clear asks first, with texts 53 and 52; answered OK, it empties the list.
    answer(true);
    press(nid_clear);
    EXPECT_EQ(sideList->getCount(), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message.toStdString(), getLanguageText(53).toStdString());
    EXPECT_EQ(requests[0].caption.toStdString(), getLanguageText(52).toStdString());
}

// ---- list and search callbacks ------------------------------------------------------------------

TEST_F(LibraryHandlersTest, ReturnOnAKaraokeRowAsksForTheSingerAndACancelStillSendsIt) {
    // A karaoke row of type 2, followed by the same audio row twice.
    const int karaoke = db.add(dir.file("k.zip"), 2), audio = db.add(dir.file("a.mp3"), 0);
    mainList.append(karaoke);
    mainList.append(audio);
    mainList.append(audio);
    mainList->setCursor(0, false, true);
    // The singer's name is cancelled, yet the karaoke row is still sent, with an empty name.
    answer(false);
    EXPECT_TRUE(onPlaylistKey(kReturn, 0, listNode(nid_playlist)));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, MvDialogRequest::TextEntry);
    EXPECT_EQ(requests[0].message.toStdString(), "Singer's name");
    EXPECT_EQ(requests[0].caption.toStdString(), "Please enter the singer's name");
    ASSERT_EQ(sideList->getCount(), 1);
    EXPECT_EQ(sideList.ids()[0], karaoke);
    EXPECT_TRUE(sideList->getSingerName(0).isEmpty());

    // All three rows are selected and Return sends them without asking, so the side list holds
    // four rows and the request count stays at one.
    mainList->selectAll(false);
    EXPECT_TRUE(onPlaylistKey(kReturn, 0, listNode(nid_playlist)));
    EXPECT_EQ(requests.size(), 1u) << "selected rows go without a prompt";
    EXPECT_EQ(sideList->getCount(), 4);
}

// A second karaoke row sent while the singer's name of the first is asked: that
// question is dropped (the same one is open), and the row it was for is not sent; the
// first row goes with the name answered.
TEST_F(LibraryHandlersTest, AKaraokeRowWhoseQuestionIsDroppedIsNotSent) {
    const int first = db.add(dir.file("k1.zip"), 2), second = db.add(dir.file("k2.zip"), 2);
    mainList.append(first);
    mainList.append(second);
    mainList->setCursor(0, false, true);
    MvDialogAnswer named;
    named.ok = true;
    named.text = MvString("Alice");
    answers.push_back(named);
    // Runs inside the first question: it moves the cursor to the second karaoke row and presses
    // Return again. That question never reaches the answerer, so requests stays at one.
    whileAsked = [this] {
        mainList->setCursor(1, false, true);
        EXPECT_TRUE(onPlaylistKey(kReturn, 0, listNode(nid_playlist)));
    };
    EXPECT_TRUE(onPlaylistKey(kReturn, 0, listNode(nid_playlist)));
    EXPECT_EQ(requests.size(), 1u) << "the second question was shown";
    ASSERT_EQ(sideList->getCount(), 1);
    EXPECT_EQ(sideList.ids()[0], first);
    EXPECT_EQ(sideList->getSingerName(0).toStdString(), "Alice");
}

TEST_F(LibraryHandlersTest, DoubleClicksSendExactlyThatRowOrMoveItToTheTop) {
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(db.add(dir.file("d" + std::to_string(i) + ".mp3")));
        mainList.append(ids.back());
        sideList.append(ids.back());
    }
    // Rows 0 and 1 are selected, yet the double click on row 2 sends only row 2, appended after
    // the three side rows.
    mainList->selectItem(0, 1);
    mainList->selectItem(1, 1);
    listNode(nid_playlist)->onRowActivated(2, 0, -1, listNode(nid_playlist));
    ASSERT_EQ(sideList->getCount(), 4);
    EXPECT_EQ(sideList.ids()[3], ids[2]);

    setActiveListNode(listNode(nid_sidelist));
    sideList->setCursor(2, false, true);
    // A double click in the side list moves that row to the top instead of sending it.
    listNode(nid_sidelist)->onRowActivated(2, 0, -1, listNode(nid_sidelist));
    EXPECT_EQ(sideList.ids()[0], ids[2]);
}

TEST_F(LibraryHandlersTest, SearchFieldKeysAndFocus) {
    for (int i = 0; i < 3; ++i) mainList.append(db.add(dir.file("s" + std::to_string(i) + ".mp3")));
    MvNodeEditText* field = searchField();
    ASSERT_NE(field, nullptr);
    const std::string placeholder = getLanguageText(85).toStdString();
    EXPECT_EQ(field->getText().toStdString(), placeholder);

    // Focus in clears the placeholder; Tab without a cursor row gives the list one.
    manager->setFocusedNode(field);
    EXPECT_TRUE(field->getText().isEmpty());
    // Tab released with no cursor row gives the main list row 0 and the focus.
    field->onRelease(kTab, 0, field);
    EXPECT_EQ(mainList->getCursor(), 0);
    EXPECT_EQ(manager->getFocusedNode(), listNode(nid_playlist));

    // Focus on the side list, then on the search field: the handlers stay on the side list.
    manager->setFocusedNode(listNode(nid_sidelist));
    manager->setFocusedNode(field);
    EXPECT_EQ(getActiveListNode(), listNode(nid_sidelist));

    // Escape: placeholder back, focus on the main list.
    field->setText(MvString("abc"));
    field->onRelease(kEscape, 0, field);
    EXPECT_EQ(field->getText().toStdString(), placeholder);
    EXPECT_EQ(manager->getFocusedNode(), listNode(nid_playlist));
    EXPECT_EQ(getActiveListNode(), listNode(nid_playlist));
}

TEST_F(LibraryHandlersTest, UnknownMenuCommandsOnlyLog) {
    const int id = db.add(dir.file("m.mp3"));
    sideList.append(id);
    // 777 is not a command: it only logs, the side list keeps its row and no dialog opens.
    onListMenuCommand(listNode(nid_sidelist), 3, 777);
    EXPECT_TRUE(log.contains("menu command not understood (OnMenuCommand_Playlist_or_Sidelist)"));
    EXPECT_EQ(sideList->getCount(), 1);
    EXPECT_TRUE(requests.empty());
    // Browser command 5 on this node also only logs.
    onBrowserMenuCommand(listNode(nid_sidelist), 0, 5);
    EXPECT_TRUE(log.contains("menu command not understood (OnMenuCommand_Browser)"));
    // 121: every row of the main list to the side list.
    mainList.append(id);
    mainList.append(id);
    onListMenuCommand(listNode(nid_playlist), 0, 121);
    EXPECT_EQ(sideList->getCount(), 3);
}

TEST_F(LibraryHandlersTest, DroppedFilesGoWhereTheyAreDropped) {
    MvNodePlaylist* playlist = listNode(nid_playlist);
    MvNodePlaylist* side = listNode(nid_sidelist);
    // Geometry set by hand: the main list spans 0 to 100 and the side list 200 to 300, both 100
    // high. The drops below pick a node by these rectangles.
    playlist->posx = 0, playlist->posy = 0, playlist->width = 100, playlist->height = 100;
    side->posx = 200, side->posy = 0, side->width = 100, side->height = 100;
    const std::string folder = dir.file("drop"), nested = dir.file("drop/deeper");
    std::filesystem::create_directories(nested);
    writeBeatWav(dir.file("x.wav"), 1, 120.0);
    writeBeatWav(folder + "/y.wav", 1, 120.0);
    writeBeatWav(nested + "/z.wav", 1, 120.0);
    // 250,50 lies inside the side list's rectangle.
    onFilesDroppedOnWindow(250, 50, {MvString(dir.file("x.wav").c_str())});
    ASSERT_TRUE(waitFor([&] { return sideList->getCount() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(log.contains("dragging files over SIDELIST (x=250.0, y=50.0)"));
    onFilesDroppedOnWindow(100, 100, {MvString(folder.c_str())});  // the edge still counts
    ASSERT_TRUE(waitFor([&] { return mainList->getCount() == 2; }, std::chrono::seconds(60)));
    // 150,50 lies between the two nodes, yet the file goes to the main list, and the log names no
    // node.
    onFilesDroppedOnWindow(150, 50, {MvString(dir.file("x.wav").c_str())});
    ASSERT_TRUE(waitFor([&] { return mainList->getCount() == 3; }, std::chrono::seconds(60)));
    EXPECT_TRUE(log.contains("dragging files over (x=150.0, y=50.0)"));
}

}  // namespace
