#include "gui/MvDialogs.h"
#include "support/TestSupport.h"
#include "support/TestToolkit.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records the requests and answers them.
struct Recorder {
    std::vector<MvDialogRequest> requests;
    std::vector<bool> onGuiThread;
    MvDialogAnswer reply;
    void install() {
        setDialogAnswerer([this](const MvDialogRequest& r) {
            requests.push_back(r);
            onGuiThread.push_back(wxThread::IsMain());
            return reply;
        });
    }
    ~Recorder() { setDialogAnswerer(nullptr); }
};

// Runs fn on a second thread while this (GUI) thread runs the event loop; the
// worker starts once the loop runs.
template <typename Fn>
void runFromWorker(Fn fn) {
    std::thread worker;
    wxTheApp->CallAfter([&] {
        worker = std::thread([&] {
            fn();
            wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
        });
    });
    wxTheApp->MainLoop();
    worker.join();
}

}  // namespace

TEST(MvDialogs, EmptyQuestionCaptionIsTheProgramTitle) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    rec.reply.ok = true;
    EXPECT_TRUE(askOkCancel(MvString("Load the track?"), MvString("")));
    rec.reply.ok = false;
    EXPECT_FALSE(askOkCancel(MvString("Delete?"), MvString("Confirm")));
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[0].kind, MvDialogRequest::OkCancel);
    EXPECT_EQ(rec.requests[0].caption.toStdString(), "Qova RUX 3");
    EXPECT_EQ(rec.requests[0].message.toStdString(), "Load the track?");
    EXPECT_EQ(rec.requests[1].caption.toStdString(), "Confirm");
}

TEST(MvDialogs, TextEntryAndMessage) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    rec.reply.ok = true;
    rec.reply.text = MvString("My list \xC3\xA9");
    EXPECT_EQ(askText(MvString("Name"), MvString("New list"), MvString("Playlist")).toStdString(), "My list \xC3\xA9");
    rec.reply.ok = false;  // cancelled: empty, whatever text came back
    EXPECT_TRUE(askText(MvString("Name"), MvString(""), MvString("Playlist")).isEmpty());
    showMessage(MvString("Folder added"), MvString(""));
    ASSERT_EQ(rec.requests.size(), 3u);
    EXPECT_EQ(rec.requests[0].kind, MvDialogRequest::TextEntry);
    EXPECT_EQ(rec.requests[0].defaultText.toStdString(), "Playlist");
    EXPECT_EQ(rec.requests[0].caption.toStdString(), "New list");
    EXPECT_EQ(rec.requests[2].kind, MvDialogRequest::Message);
    EXPECT_TRUE(rec.requests[2].caption.isEmpty());  // a message box keeps its caption as given
}

TEST(MvDialogs, OtherThreadsAreAnsweredOnTheGuiThread) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    rec.reply.ok = true;
    rec.reply.text = MvString("typed");
    std::atomic<int> ok{-1};
    std::atomic<int> answers{0};
    MvString text;
    std::atomic<bool> waitedForNothing{false};
    runFromWorker([&] {
        // A thread that never takes its answers gets them on the GUI thread.
        askOkCancel(MvString("From the render thread"), MvString(), [&](bool yes) {
            ok = yes ? 1 : 0;
            answers.fetch_add(1);
        });
        askText(MvString("m"), MvString("c"), MvString("d"), [&](const MvString& t) {
            text = t;
            answers.fetch_add(1);
        });
        showMessage(MvString("done"), MvString("Info"));
        // The answer-returning form refuses off the GUI thread rather than wait.
        waitedForNothing = !askOkCancel(MvString("sync"), MvString());
        while (answers.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(text.toStdString(), "typed");
    EXPECT_TRUE(waitedForNothing.load());
    ASSERT_EQ(rec.onGuiThread.size(), 3u);
    for (bool g : rec.onGuiThread) EXPECT_TRUE(g);
}

namespace {
// Notes the toolkit dialog that opens and lets it show.
class OpenDialogHook : public wxModalDialogHook {
public:
    std::atomic<wxDialog*> current{nullptr};
    int Enter(wxDialog* dialog) override {
        current = dialog;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { current = nullptr; }
};
}  // namespace

// A question from a render-like thread: the thread keeps running passes while the real
// dialog is open, takes its answer as a callback on its own side, and Cancel or the
// close box answer "no choice".
TEST(MvDialogs, RenderThreadKeepsDrawingWhileItsQuestionIsOpen) {
    ASSERT_TRUE(startToolkitForTests());
    ASSERT_TRUE(toolkitHasDisplay()) << "the suite runs under a display";
    setDialogAnswerer(nullptr);
    for (const bool closeBox : {true, false}) {
        for (const bool textQuestion : {true, false}) {
            SCOPED_TRACE(std::string(closeBox ? "close box" : "Cancel") + (textQuestion ? ", text" : ", OK/Cancel"));
            OpenDialogHook hook;
            hook.Register();
            std::atomic<int> passes{0}, passesAtOpen{-1}, passesAtClose{-1};
            std::atomic<bool> answered{false}, answerOnAsker{false}, noChoice{false};
            // The GUI side: once the dialog has been open for 20 passes, close it.
            wxTimer timer;
            timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                wxDialog* dialog = hook.current.load();
                if (!dialog) return;
                if (passesAtOpen.load() < 0) passesAtOpen = passes.load();
                if (passes.load() - passesAtOpen.load() < 20 || passesAtClose.load() >= 0) return;
                passesAtClose = passes.load();
                if (closeBox) {
                    dialog->Close();
                } else {
                    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
                    cancel.SetEventObject(dialog);
                    dialog->GetEventHandler()->ProcessEvent(cancel);
                }
            });
            timer.Start(5);
            runFromWorker([&] {
                const std::thread::id me = std::this_thread::get_id();
                deliverDialogAnswers();  // this thread takes its own answers
                if (textQuestion)
                    askText(MvString("List name"), MvString("New list"), MvString("Playlist"), [&](const MvString& t) {
                        answerOnAsker = std::this_thread::get_id() == me;
                        noChoice = t.isEmpty();
                        answered = true;
                    });
                else
                    askOkCancel(MvString("Unload the deck?"), MvString(), [&](bool yes) {
                        answerOnAsker = std::this_thread::get_id() == me;
                        noChoice = !yes;
                        answered = true;
                    });
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!answered.load() && std::chrono::steady_clock::now() < until) {
                    passes.fetch_add(1);  // a render pass
                    deliverDialogAnswers();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            timer.Stop();
            hook.Unregister();
            EXPECT_TRUE(answered.load());
            EXPECT_TRUE(answerOnAsker.load());
            EXPECT_TRUE(noChoice.load());
            EXPECT_GE(passesAtClose.load() - passesAtOpen.load(), 20);
        }
    }
}

// A thread asks faster than the user answers (a script's loop): one question of a kind
// waits at a time and a few in all; what is asked beyond is dropped at once, each drop
// told once in the log, and gets no answer at all: its callback never runs and nothing
// waits for the asking thread. Once answered, a question may be asked again.
TEST(MvDialogs, QuestionsWaitingForTheUserAreOneOfAKindAndAFewInAll) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    rec.reply.ok = true;
    LogCapture log;
    std::atomic<int> answers{0}, yes{0}, delivered{0};
    std::atomic<bool> asked{false};
    constexpr int kSame = 5, kOthers = 20, kMuchTheSame = 100000;
    runFromWorker([&] {
        deliverDialogAnswers();  // this thread takes its own answers, as the render thread does
        // The GUI thread is busy until every question was asked: they all wait at once.
        wxTheApp->CallAfter([&] {
            while (!asked.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        auto count = [&](bool ok) {
            yes.fetch_add(ok ? 1 : 0);
            answers.fetch_add(1);
        };
        for (int i = 0; i < kSame; ++i) askOkCancel(MvString("Clear the list?"), MvString(), count);
        for (int i = 0; i < kOthers; ++i)
            askOkCancel(MvString(("Question " + std::to_string(i)).c_str()), MvString(), count);
        for (int i = 0; i < kMuchTheSame; ++i) askOkCancel(MvString("Clear the list?"), MvString(), count);
        asked = true;
        // The eight that wait are answered; nothing else ever arrives.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answers.load() < 8 && std::chrono::steady_clock::now() < until) {
            delivered.fetch_add(deliverDialogAnswers());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(answers.load(), 8);
    EXPECT_EQ(delivered.load(), 8);
    ASSERT_EQ(rec.requests.size(), 8u);
    EXPECT_EQ(rec.requests[0].message.toStdString(), "Clear the list?");
    for (size_t i = 1; i < rec.requests.size(); ++i)
        EXPECT_EQ(rec.requests[i].message.toStdString(), "Question " + std::to_string(i - 1));
    EXPECT_EQ(yes.load(), 8);
    int sameTold = 0, boundTold = 0;
    for (const std::string& line : log.lines()) {
        sameTold += line.find("'Qova RUX 3' is open or waiting already") != std::string::npos;
        boundTold += line.find("8 questions are open or waiting already") != std::string::npos;
    }
    EXPECT_EQ(sameTold, 1);
    EXPECT_EQ(boundTold, 1);

    // Answered, the same question is shown again.
    answers = 0;
    runFromWorker([&] {
        askOkCancel(MvString("Clear the list?"), MvString(), [&](bool) { answers.fetch_add(1); });
        while (answers.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_EQ(rec.requests.size(), 9u);
    EXPECT_EQ(rec.requests[8].message.toStdString(), "Clear the list?");

    // On the GUI thread: the same question asked while it is open (its dialog's loop
    // serves a second click) is dropped; only the open one's answer comes back.
    int nestedAnswers = 0, outerAnswers = 0;
    bool nestedReturned = false;
    setDialogAnswerer([&](const MvDialogRequest& r) {
        rec.requests.push_back(r);
        if (rec.requests.size() == 10u) {
            askText(MvString("Singer's name"), MvString("Singers"), MvString(), [&](const MvString&) { ++nestedAnswers; });
            nestedReturned = true;
        }
        MvDialogAnswer a;
        a.ok = true;
        a.text = MvString("Alice");
        return a;
    });
    MvString outer;
    askText(MvString("Singer's name"), MvString("Singers"), MvString(), [&](const MvString& t) {
        ++outerAnswers;
        outer = t;
    });
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(nestedAnswers, 0);
    EXPECT_EQ(outerAnswers, 1);
    EXPECT_EQ(outer.toStdString(), "Alice");
    EXPECT_EQ(rec.requests.size(), 10u);
}

TEST(MvDialogs, WorkerGetsCancelWhileTheLoopIsNotRunning) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    rec.reply.ok = true;
    LogCapture log;
    std::atomic<bool> answer{true};
    std::thread worker([&] { answer = askOkCancel(MvString("Nobody runs the loop"), MvString()); });
    worker.join();  // returns: never waits for a loop that is not there
    EXPECT_FALSE(answer.load());
    EXPECT_TRUE(rec.requests.empty());
    EXPECT_TRUE(log.contains("Nobody runs the loop"));
}

namespace {
// Answers the toolkit's own modal dialogs without showing them.
class AnsweringHook : public wxModalDialogHook {
public:
    int reply = wxID_OK;
    wxString typed;
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    int Enter(wxDialog* dialog) override {
        titles.push_back(dialog->GetTitle().utf8_string());
        if (auto* m = dynamic_cast<wxMessageDialogBase*>(dialog)) messages.push_back(m->GetMessage().utf8_string());
        if (auto* t = dynamic_cast<wxTextEntryDialog*>(dialog)) {
            messages.push_back(t->GetValue().utf8_string());  // the default text it starts with
            if (!typed.empty()) t->SetValue(typed);
        }
        return reply;
    }
    void Exit(wxDialog*) override {}
};
}  // namespace

TEST(MvDialogs, ToolkitDialogs) {
    ASSERT_TRUE(startToolkitForTests());
    if (!toolkitHasDisplay()) FAIL() << "no display";
    AnsweringHook hook;
    hook.Register();

    hook.reply = wxID_OK;
    EXPECT_TRUE(askOkCancel(MvString("Really?"), MvString()));
    hook.reply = wxID_CANCEL;
    EXPECT_FALSE(askOkCancel(MvString("Really?"), MvString("Question")));

    hook.reply = wxID_OK;
    hook.typed = wxString::FromUTF8("Neue Liste \xC3\xBC");
    EXPECT_EQ(askText(MvString("Name"), MvString("Lists"), MvString("Playlist")).toStdString(),
              "Neue Liste \xC3\xBC");
    hook.reply = wxID_CANCEL;
    EXPECT_TRUE(askText(MvString("Name"), MvString("Lists"), MvString("Playlist")).isEmpty());

    hook.reply = wxID_OK;
    showMessage(MvString("Saved"), MvString("Info"));
    hook.Unregister();

    ASSERT_EQ(hook.titles.size(), 5u);
    EXPECT_EQ(hook.titles[0], "Qova RUX 3");
    EXPECT_EQ(hook.titles[1], "Question");
    EXPECT_EQ(hook.titles[2], "Lists");
    EXPECT_EQ(hook.titles[4], "Info");
    EXPECT_EQ(hook.messages[0], "Really?");
    EXPECT_EQ(hook.messages[2], "Playlist");
    EXPECT_EQ(hook.messages.back(), "Saved");
}

TEST(MvDialogs, ChoiceThroughTheAnswerer) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    const std::vector<MvString> entries{MvString("iTunes Library"), MvString("Warm-up"), MvString("Peak")};
    struct Case {
        bool ok;
        int index;
        int expected;
    };
    const Case cases[] = {
        {true, 2, 2},    // a choice
        {true, 0, 0},    // the first entry
        {false, 1, -1},  // closed without OK
        {true, -1, -1},  // OK without a selection
        {true, 3, -1},   // an index past the list
    };
    for (const Case& c : cases) {
        rec.reply.ok = c.ok;
        rec.reply.index = c.index;
        EXPECT_EQ(askChoice(MvString("Add songs"), entries, 0), c.expected) << c.index;
    }
    ASSERT_EQ(rec.requests.size(), std::size(cases));
    EXPECT_EQ(rec.requests[0].kind, MvDialogRequest::Choice);
    EXPECT_EQ(rec.requests[0].caption.toStdString(), "Add songs");
    EXPECT_EQ(rec.requests[0].selected, 0);
    ASSERT_EQ(rec.requests[0].choices.size(), 3u);
    EXPECT_EQ(rec.requests[0].choices[1].toStdString(), "Warm-up");

    // From another thread it is answered on the GUI thread as well, through the
    // callback (the worker does not wait).
    rec.reply.ok = true;
    rec.reply.index = 1;
    std::atomic<int> chosen{-2};
    runFromWorker([&] {
        askChoice(MvString("c"), entries, 0, [&](int index) { chosen = index; });
        while (chosen.load() == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(chosen.load(), 1);
    EXPECT_TRUE(rec.onGuiThread.back());
}

namespace {
// Picks an entry of the toolkit's choice dialog, or closes it.
class ChoiceHook : public wxModalDialogHook {
public:
    int reply = wxID_OK;
    int pick = -1;
    int shownSelection = -2;
    unsigned shownCount = 0;
    std::string title;
    int Enter(wxDialog* dialog) override {
        title = dialog->GetTitle().utf8_string();
        if (auto* list = dynamic_cast<wxChoice*>(dialog->FindWindow(10100))) {
            shownSelection = list->GetSelection();
            shownCount = list->GetCount();
            if (pick >= 0) list->SetSelection(pick);
        }
        return reply;
    }
    void Exit(wxDialog*) override {}
};
}  // namespace

TEST(MvDialogs, ToolkitChoiceDialog) {
    ASSERT_TRUE(startToolkitForTests());
    if (!toolkitHasDisplay()) FAIL() << "no display";
    ChoiceHook hook;
    hook.Register();
    const std::vector<MvString> entries{MvString("iTunes Library"), MvString("A"), MvString("B")};
    hook.pick = 2;
    EXPECT_EQ(askChoice(MvString("Add songs"), entries, 0), 2);
    EXPECT_EQ(hook.title, "Add songs");
    EXPECT_EQ(hook.shownSelection, 0);
    EXPECT_EQ(hook.shownCount, 3u);
    hook.reply = wxID_CANCEL;
    EXPECT_EQ(askChoice(MvString("Add songs"), entries, 0), -1);
    hook.reply = wxID_OK;
    hook.pick = -1;
    EXPECT_EQ(askChoice(MvString("Empty"), {}, 0), -1);  // OK on an empty list: no choice
    hook.Unregister();
}

TEST(MvDialogs, ChoosersThroughTheAnswerer) {
    ASSERT_TRUE(startToolkitForTests());
    Recorder rec;
    rec.install();
    const MvString filter("List (*.fdl, *.m3u)|*.fdl;*.m3u");

    rec.reply.ok = true;
    rec.reply.paths = {MvString("/music/b.mp3"), MvString("/music/a.mp3")};
    auto files = askOpenFiles(MvString("Add files"), filter, true);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].toStdString(), "/music/b.mp3");  // the chooser's order
    // One file asked for: at most one comes back.
    EXPECT_EQ(askOpenFiles(MvString("Import"), filter, false).size(), 1u);
    EXPECT_EQ(askSaveFile(MvString("Export"), MvString("List (*.m3u)|*.m3u"), true).toStdString(), "/music/b.mp3");
    EXPECT_EQ(askFolder(MvString("Add folder")).toStdString(), "/music/b.mp3");

    ASSERT_EQ(rec.requests.size(), 4u);
    EXPECT_EQ(rec.requests[0].kind, MvDialogRequest::OpenFiles);
    EXPECT_TRUE(rec.requests[0].multiple);
    EXPECT_EQ(rec.requests[0].wildcard.toStdString(), filter.toStdString());
    EXPECT_EQ(rec.requests[0].caption.toStdString(), "Add files");
    EXPECT_FALSE(rec.requests[1].multiple);
    EXPECT_EQ(rec.requests[2].kind, MvDialogRequest::SaveFile);
    EXPECT_TRUE(rec.requests[2].overwritePrompt);
    EXPECT_EQ(rec.requests[3].kind, MvDialogRequest::Folder);

    // Cancelled, or OK without a path: nothing chosen.
    rec.reply.ok = false;
    EXPECT_TRUE(askOpenFiles(MvString("t"), filter, true).empty());
    EXPECT_TRUE(askSaveFile(MvString("t"), filter, false).isEmpty());
    rec.reply.ok = true;
    rec.reply.paths.clear();
    EXPECT_TRUE(askFolder(MvString("t")).isEmpty());

    // From a worker the chooser runs on the GUI thread.
    rec.reply.paths = {MvString("/x.wav")};
    MvString chosen;
    std::atomic<bool> answered{false};
    runFromWorker([&] {
        askSaveFile(MvString("Record"), MvString("Windows PCM (*.wav)|*.wav"), true, MvString(),
                    [&](const MvString& path) {
                        chosen = path;
                        answered = true;
                    });
        while (!answered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(chosen.toStdString(), "/x.wav");
    EXPECT_TRUE(rec.onGuiThread.back());
}

namespace {
// Closes every modal dialog with Cancel and keeps its title.
class CancelHook : public wxModalDialogHook {
public:
    std::vector<std::string> titles;
    int Enter(wxDialog* dialog) override {
        // The choosers keep their title as their message.
        // (dynamic_cast: the toolkit's wxDynamicCast casts down before it checks.)
        if (auto* file = dynamic_cast<wxFileDialog*>(dialog))
            titles.push_back(file->GetMessage().utf8_string());
        else if (auto* dir = dynamic_cast<wxDirDialog*>(dialog))
            titles.push_back(dir->GetMessage().utf8_string());
        else
            titles.push_back(dialog->GetTitle().utf8_string());
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};
}  // namespace

TEST(MvDialogs, ToolkitChoosersKeepTheWorkingDirectory) {
    ASSERT_TRUE(startToolkitForTests());
    if (!toolkitHasDisplay()) FAIL() << "no display";
    char before[4096] = {};
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    CancelHook hook;
    hook.Register();
    EXPECT_TRUE(askOpenFiles(MvString("Add files"), MvString("All (*.mp3)|*.mp3"), true).empty());
    EXPECT_TRUE(askSaveFile(MvString("Export"), MvString("List (*.m3u)|*.m3u"), true).isEmpty());
    EXPECT_TRUE(askFolder(MvString("Add folder")).isEmpty());
    hook.Unregister();
    EXPECT_EQ(hook.titles, (std::vector<std::string>{"Add files", "Export", "Add folder"}));
    char after[4096] = {};
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(before, after);
}
