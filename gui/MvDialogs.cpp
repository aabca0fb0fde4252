#include "gui/MvDialogs.h"

#include "common/MvGuiWait.h"
#include "common/MvLog.h"
#include "gui/MvChoiceDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <dlfcn.h>
#include <glib-object.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <memory>
#include <mutex>

namespace {
// Set once the main window closes: questions of other threads get cancel.
std::atomic<bool> g_dialogWaitsRefused{false};

std::mutex g_answererMutex;
std::shared_ptr<const MvDialogAnswerer> g_answerer;

std::shared_ptr<const MvDialogAnswerer> currentAnswerer() {
    std::lock_guard<std::mutex> lock(g_answererMutex);
    return g_answerer;
}

// Whether the chosen file, which exists, is to be replaced: the program's own question
// (a modal dialog like the others, which a close ends as Cancel).
bool askToReplace(wxWindow* parent, const wxString& caption, const wxString& path) {
    const wxString message = wxString::Format("A file named \"%s\" already exists. Do you want to replace it?",
                                              wxFileName(path).GetFullName());
    wxGenericMessageDialog question(parent, message, caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
    question.SetYesNoLabels("&Replace", "&Cancel");
    return question.ShowModal() == wxID_YES;
}

// Shows the dialog with the toolkit; GUI thread only. The generic dialogs are used:
// unlike the native message box they can be ended from outside (EndModal), which the
// close of a signal does.
MvDialogAnswer showWithToolkit(const MvDialogRequest& request) {
    MvDialogAnswer answer;
    wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    const wxString message = request.message.toWxString();
    const wxString caption = request.caption.toWxString();
    switch (request.kind) {
        case MvDialogRequest::OkCancel: {
            // Made, fitted and centred by its ShowModal (wxCENTRE).
            wxGenericMessageDialog dialog(parent, message, caption, wxOK | wxCANCEL | wxCENTRE);
            const int r = dialog.ShowModal();
            answer.ok = r == wxID_OK || r == wxID_YES;
            break;
        }
        case MvDialogRequest::TextEntry: {
            wxTextEntryDialog dialog(parent, message, caption, request.defaultText.toWxString(),
                                     wxTextEntryDialogStyle);
            dialog.Centre();
            if (dialog.ShowModal() == wxID_OK) {
                answer.ok = true;
                answer.text = MvString(dialog.GetValue());
            }
            break;
        }
        case MvDialogRequest::Message: {
            wxGenericMessageDialog dialog(parent, message, caption, wxOK | wxCENTRE);
            dialog.ShowModal();
            answer.ok = true;
            break;
        }
        case MvDialogRequest::Choice: {
            wxDialog dialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
            ChoiceDialogFunc(&dialog, true, true);
            auto* list = wxStaticCast(dialog.FindWindow(kChoiceDialogListId), wxChoice);
            for (const MvString& c : request.choices) list->Append(c.toWxString());
            if (request.selected >= 0 && request.selected < int(request.choices.size()))
                list->SetSelection(request.selected);
            dialog.Fit();
            dialog.Centre();
            const int r = dialog.ShowModal();
            answer.ok = r == wxID_OK || r == wxID_YES;
            answer.index = answer.ok ? list->GetSelection() : -1;
            break;
        }
        case MvDialogRequest::OpenFiles:
        case MvDialogRequest::SaveFile: {
            // No wxFD_CHANGE_DIR: the working directory stays the installation folder.
            // No wxFD_OVERWRITE_PROMPT either: the toolkit would ask in a loop of its own
            // that nothing can end from outside, so a close would wait for the user.
            long style = 0;
            if (request.kind == MvDialogRequest::OpenFiles)
                style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (request.multiple ? wxFD_MULTIPLE : 0);
            else
                style = wxFD_SAVE;
            wxString folder = request.folder.toWxString(), name;
            for (;;) {
                wxFileDialog dialog(parent, caption, folder, name, request.wildcard.toWxString(), style);
                if (dialog.ShowModal() != wxID_OK) break;
                if (request.kind == MvDialogRequest::SaveFile && request.overwritePrompt &&
                    wxFileName::Exists(dialog.GetPath()) && !askToReplace(parent, caption, dialog.GetPath())) {
                    // Not replaced: the chooser comes back with the name, unless the
                    // question was ended by the close.
                    if (g_dialogWaitsRefused.load()) break;
                    folder = dialog.GetDirectory();
                    name = dialog.GetFilename();
                    continue;
                }
                answer.ok = true;
                wxArrayString paths;
                if (request.kind == MvDialogRequest::OpenFiles && request.multiple)
                    dialog.GetPaths(paths);
                else
                    paths.Add(dialog.GetPath());
                for (const wxString& path : paths) answer.paths.emplace_back(path);
                break;
            }
            break;
        }
        case MvDialogRequest::Own:
            break;  // shown by its asker (answerHere)
        case MvDialogRequest::Folder: {
            wxDirDialog dialog(parent, caption, request.folder.toWxString(), wxDD_DEFAULT_STYLE);
            if (dialog.ShowModal() == wxID_OK) {
                answer.ok = true;
                answer.paths.emplace_back(dialog.GetPath());
            }
            break;
        }
    }
    return answer;
}

MvDialogAnswer answerHere(const MvDialogRequest& request) {
    if (request.kind == MvDialogRequest::Own) {
        if (!request.show) return MvDialogAnswer();
        MvGuiWaitMark waitMark;
        return request.show();
    }
    if (auto answerer = currentAnswerer(); answerer && *answerer) return (*answerer)(request);
    if (!wxTheApp) {
        debugLog("error: no toolkit to show the dialog '%s'", request.message.toStdString().c_str());
        return MvDialogAnswer();
    }
    // The modal loop waits for the user: a script behind this call is not running away.
    MvGuiWaitMark waitMark;
    return showWithToolkit(request);
}

bool onGuiThread() { return !wxTheApp || wxThread::IsMain(); }

// Threads that take their own answers (deliverDialogAnswers), with the answers that
// arrived for them.
std::mutex g_queueMutex;
std::map<std::thread::id, std::vector<std::function<void()>>> g_answerQueues;

// A thread's registration as one that takes its own answers; it ends with the thread
// (thread ids are reused), and answers still on the way to it are dropped.
struct AnswerTaker {
    std::thread::id id = std::this_thread::get_id();
    AnswerTaker() {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_answerQueues[id];
    }
    ~AnswerTaker() {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_answerQueues.erase(id);
    }
};
thread_local std::unique_ptr<AnswerTaker> t_answerTaker;

// The answer reaches the asker's callback: queued for a thread that takes its
// answers, else run here.
void hand(std::thread::id asker, bool queued, const MvDialogCallback& done, MvDialogAnswer answer) {
    if (!done) return;
    if (queued) {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        auto it = g_answerQueues.find(asker);
        if (it == g_answerQueues.end()) {
            debugLog("warning: the answer to a question reached no thread: the asking thread has ended");
            return;
        }
        it->second.push_back([done, a = std::move(answer)]() { done(a); });
        return;
    }
    done(answer);
}

// ---- at most one of a kind, and a few in all ----
//
// A question is waiting from the moment it is asked (posted to the GUI thread) until
// its dialog has closed. Each dialog runs a loop of its own that serves the next
// question posted meanwhile, so without a bound every question a controller or a
// script asks in a loop opens over the last. One question of a kind (the same kind,
// caption and message: the tag editor, a chooser, the same message) waits at a time,
// and a few in all; what is asked beyond is dropped at once, told once in the log
// until the waiting one has closed. A dropped question is not answered at all: its
// asker acts on no answer it did not get, and no answer waits for the asking thread.
constexpr size_t kMaxWaitingQuestions = 8;

std::mutex g_waitingMutex;
std::map<std::string, bool> g_waitingQuestions;  // key -> a further one was told
bool g_waitingBoundTold = false;                 // under g_waitingMutex

std::string questionKey(const MvDialogRequest& request) {
    return std::to_string(int(request.kind)) + '\n' + request.caption.toStdString() + '\n' +
           request.message.toStdString();
}

std::string questionName(const MvDialogRequest& request) {
    return (request.caption.isEmpty() ? request.message : request.caption).toStdString();
}

// True when the question may wait for the user; false: it is dropped.
bool admitQuestion(const std::string& key, const MvDialogRequest& request) {
    std::string told;
    {
        std::lock_guard<std::mutex> lock(g_waitingMutex);
        if (auto it = g_waitingQuestions.find(key); it != g_waitingQuestions.end()) {
            if (!it->second)
                told = "'" + questionName(request) + "' is open or waiting already: a further one asked meanwhile is dropped";
            it->second = true;
        } else if (g_waitingQuestions.size() >= kMaxWaitingQuestions) {
            if (!g_waitingBoundTold)
                told = std::to_string(kMaxWaitingQuestions) + " questions are open or waiting already: '" +
                       questionName(request) + "' and others asked meanwhile are dropped";
            g_waitingBoundTold = true;
        } else {
            g_waitingQuestions.emplace(key, false);
            return true;
        }
    }
    if (!told.empty()) debugLog("warning: %s", told.c_str());
    return false;
}

void releaseQuestion(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_waitingMutex);
    g_waitingQuestions.erase(key);
    if (g_waitingQuestions.size() < kMaxWaitingQuestions) g_waitingBoundTold = false;
}

// The question answered here (GUI thread), if it may wait; false when it was dropped.
bool answerAdmitted(const MvDialogRequest& request, MvDialogAnswer* answer) {
    // Once the close began no new question is shown, on this thread either (a step
    // queued before the close may still run inside a dialog that is about to end).
    if (g_dialogWaitsRefused.load()) {
        debugLog("error: dialog '%s' asked while the program closes; answered with cancel",
                 questionName(request).c_str());
        *answer = MvDialogAnswer();
        return true;
    }
    const std::string key = questionKey(request);
    if (!admitQuestion(key, request)) return false;
    *answer = answerHere(request);
    releaseQuestion(key);
    return true;
}

// The answer-returning forms: the dialog on the GUI thread; any other thread gets
// "no choice" at once and shows nothing (it would have to wait for the user).
MvDialogAnswer run(const MvDialogRequest& request) {
    if (onGuiThread()) {
        MvDialogAnswer answer;
        answerAdmitted(request, &answer);
        return answer;
    }
    debugLog("error: dialog '%s' asked off the GUI thread without a callback; answered with cancel",
             request.message.toStdString().c_str());
    return MvDialogAnswer();
}

}  // namespace

// ---- the modal dialogs open ----

namespace {

// The modal dialogs running, innermost last (GUI thread). A dialog whose ShowModal
// runs through another's (a chooser through the dialog's) is in it twice.
std::vector<wxDialog*> g_modalDialogs;

class ModalDialogFollower : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        g_modalDialogs.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        auto it = std::find(g_modalDialogs.rbegin(), g_modalDialogs.rend(), dialog);
        if (it != g_modalDialogs.rend()) g_modalDialogs.erase(std::next(it).base());
    }
};

// The popup menus shown, innermost last (GUI thread). Each runs a loop of the
// toolkit's own, which neither the modal dialog hook nor the active event loop shows.
std::vector<wxMenu*> g_popupMenus;

// Closes a popup menu as the Escape key does (nothing chosen); its loop then returns.
// The menu widget is the toolkit's GtkMenu; the call is looked up in the toolkit the
// program runs on, so the build needs no headers of it.
void cancelPopupMenu(wxMenu* menu) {
    using Cancel = void (*)(void* menuShell);
    static const Cancel cancel = reinterpret_cast<Cancel>(dlsym(RTLD_DEFAULT, "gtk_menu_shell_cancel"));
    if (!cancel) {
        static bool told = false;
        if (!told) debugLog("error: an open popup menu cannot be closed: the toolkit has no menu cancel");
        told = true;
        return;
    }
    if (menu && menu->m_menu) cancel(menu->m_menu);
}

// The toolkit's own modal dialogs: boxes a dialog of the toolkit runs itself inside its
// handler (gtk_dialog_run), like the file chooser's error box for a name under a folder
// that does not exist. No hook tells of them; they are the toolkit's visible, modal
// dialog windows that are not the window of a dialog of the program's. Each runs a loop
// of its own inside the loop of the dialog it belongs to. The calls are looked up in the
// toolkit the program runs on, like the menu's.
struct ToolkitCalls {
    GList* (*listToplevels)() = nullptr;
    int (*visible)(void* widget) = nullptr;
    int (*modal)(void* window) = nullptr;
    void* (*transientFor)(void* window) = nullptr;
    void (*respond)(void* dialog, int response) = nullptr;
    GType (*dialogType)() = nullptr;
    bool ok() const { return listToplevels && visible && modal && transientFor && respond && dialogType; }
};

const ToolkitCalls& toolkitCalls() {
    static const ToolkitCalls calls = [] {
        ToolkitCalls c;
        c.listToplevels = reinterpret_cast<GList* (*)()>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
        c.visible = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
        c.modal = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_modal"));
        c.transientFor = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
        c.respond = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        c.dialogType = reinterpret_cast<GType (*)()>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_type"));
        return c;
    }();
    return calls;
}

// The toolkit's own modal dialogs showing now, the innermost of each chain only (no
// other of them is over it). GUI thread.
std::vector<void*> toolkitOwnModalDialogs() {
    const ToolkitCalls& calls = toolkitCalls();
    std::vector<void*> found;
    if (!calls.ok()) return found;
    std::vector<void*> ours;
    for (wxWindow* window : wxTopLevelWindows) ours.push_back(window->GetHandle());
    for (wxDialog* dialog : g_modalDialogs) ours.push_back(dialog->GetHandle());
    const GType dialogType = calls.dialogType();
    GList* windows = calls.listToplevels();
    for (GList* w = windows; w; w = w->next) {
        void* window = w->data;
        if (!window || std::find(ours.begin(), ours.end(), window) != ours.end()) continue;
        if (!G_TYPE_CHECK_INSTANCE_TYPE(window, dialogType) || !calls.visible(window) || !calls.modal(window))
            continue;
        found.push_back(window);
    }
    g_list_free(windows);
    // A dialog another of them is transient for is outside that one: it waits.
    std::vector<void*> innermost;
    for (void* dialog : found) {
        bool outer = false;
        for (void* other : found) outer = outer || (other != dialog && calls.transientFor(other) == dialog);
        if (!outer) innermost.push_back(dialog);
    }
    return innermost;
}

bool inNestedLoop() {
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    return wxTheApp && active && active != wxTheApp->GetMainLoop();
}

// Closes every popup menu and ends the innermost modal dialog; one that is ending
// already is left to end. A menu is closed whatever runs inside or around it: closing
// one changes nothing but its own loop.
void endInnermostModalDialog() {
    for (auto it = g_popupMenus.rbegin(); it != g_popupMenus.rend(); ++it) cancelPopupMenu(*it);
    // A box of the toolkit's own runs inside the dialog it belongs to: it ends first,
    // as its window's close button ends it; the dialog's loop can return only then.
    if (const std::vector<void*> own = toolkitOwnModalDialogs(); !own.empty()) {
        for (void* dialog : own) {
            debugLog("a modal box of the toolkit's own is open at the close: it is closed");
            toolkitCalls().respond(dialog, -4 /* the window's close button */);
        }
        return;
    }
    if (g_modalDialogs.empty()) return;
    wxDialog* innermost = g_modalDialogs.back();
    if (innermost->IsModal()) innermost->EndModal(wxID_CANCEL);
}

std::vector<std::function<void()>> g_afterModalDialogs;
bool g_endingModalDialogs = false;

gboolean endModalDialogsStep(gpointer) {
    if (modalDialogsOpen()) {
        endInnermostModalDialog();
        return G_SOURCE_CONTINUE;
    }
    g_endingModalDialogs = false;
    std::vector<std::function<void()>> then;
    then.swap(g_afterModalDialogs);
    for (auto& step : then)
        if (step) step();
    return G_SOURCE_REMOVE;
}

}  // namespace

void followModalDialogs() {
    static ModalDialogFollower* follower = nullptr;
    if (follower) return;
    follower = new ModalDialogFollower;
    follower->Register();
}

bool modalDialogsOpen() {
    return !g_modalDialogs.empty() || !g_popupMenus.empty() || inNestedLoop() || !toolkitOwnModalDialogs().empty();
}

void followPopupMenu(wxMenu* menu) { g_popupMenus.push_back(menu); }

void forgetPopupMenu(wxMenu* menu) {
    auto it = std::find(g_popupMenus.rbegin(), g_popupMenus.rend(), menu);
    if (it != g_popupMenus.rend()) g_popupMenus.erase(std::next(it).base());
}

void endModalDialogsThen(std::function<void()> then) {
    g_afterModalDialogs.push_back(std::move(then));
    if (g_endingModalDialogs) return;
    g_endingModalDialogs = true;
    // The innermost at once; the next ones as the loops unwind.
    endInnermostModalDialog();
    g_timeout_add(20, &endModalDialogsStep, nullptr);
}

void refuseDialogWaits(bool refused) { g_dialogWaitsRefused.store(refused); }
bool dialogWaitsRefused() { return g_dialogWaitsRefused.load(); }
void askAsync(const MvDialogRequest& request, MvDialogCallback done) {
    // A dropped question changes nothing: its callback never runs, and nothing is kept
    // for the asking thread.
    if (onGuiThread()) {
        MvDialogAnswer answer;
        if (answerAdmitted(request, &answer) && done) done(answer);
        return;
    }
    const std::thread::id asker = std::this_thread::get_id();
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        queued = g_answerQueues.count(asker) != 0;
    }
    if (!wxApp::IsMainLoopRunning() || g_dialogWaitsRefused.load()) {
        debugLog("error: dialog '%s' asked while the toolkit is not running or the program closes; answered "
                 "with cancel",
                 request.message.toStdString().c_str());
        hand(asker, queued, done, MvDialogAnswer());
        return;
    }
    const std::string key = questionKey(request);
    if (!admitQuestion(key, request)) return;
    wxTheApp->CallAfter([request, done = std::move(done), asker, queued, key]() {
        // A question that reaches the GUI thread after the close began is not shown.
        MvDialogAnswer answer = g_dialogWaitsRefused.load() ? MvDialogAnswer() : answerHere(request);
        releaseQuestion(key);
        hand(asker, queued, done, std::move(answer));
    });
}

int deliverDialogAnswers() {
    if (!t_answerTaker) t_answerTaker = std::make_unique<AnswerTaker>();
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        ready.swap(g_answerQueues[t_answerTaker->id]);
    }
    for (auto& callback : ready) callback();
    return int(ready.size());
}

void askOkCancel(const MvString& message, const MvString& caption, std::function<void(bool)> done) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::OkCancel;
    request.message = message;
    request.caption = caption.isEmpty() ? MvString(kDialogDefaultCaption) : caption;
    askAsync(request, [done = std::move(done)](const MvDialogAnswer& a) {
        if (done) done(a.ok);
    });
}

void askText(const MvString& message, const MvString& caption, const MvString& defaultText,
             std::function<void(const MvString&)> done) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::TextEntry;
    request.message = message;
    request.caption = caption;
    request.defaultText = defaultText;
    askAsync(request, [done = std::move(done)](const MvDialogAnswer& a) {
        if (done) done(a.ok ? a.text : MvString());
    });
}

void showMessage(const MvString& message, const MvString& caption, std::function<void()> done) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::Message;
    request.message = message;
    request.caption = caption;
    askAsync(request, [done = std::move(done)](const MvDialogAnswer&) {
        if (done) done();
    });
}

void askChoice(const MvString& caption, const std::vector<MvString>& choices, int selected,
               std::function<void(int)> done) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::Choice;
    request.caption = caption;
    request.choices = choices;
    request.selected = selected;
    const int count = int(choices.size());
    askAsync(request, [done = std::move(done), count](const MvDialogAnswer& a) {
        if (done) done(!a.ok || a.index < 0 || a.index >= count ? -1 : a.index);
    });
}

void askOpenFiles(const MvString& title, const MvString& wildcard, bool multiple, const MvString& folder,
                  std::function<void(const std::vector<MvString>&)> done) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::OpenFiles;
    request.caption = title;
    request.wildcard = wildcard;
    request.multiple = multiple;
    askAsync(request, [done = std::move(done), multiple](const MvDialogAnswer& a) {
        if (!done) return;
        std::vector<MvString> paths;
        if (a.ok) paths = a.paths;
        if (!multiple && paths.size() > 1) paths.resize(1);
        done(paths);
    });
}

void askSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt, const MvString& folder,
                 std::function<void(const MvString&)> done) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::SaveFile;
    request.caption = title;
    request.wildcard = wildcard;
    request.overwritePrompt = overwritePrompt;
    askAsync(request, [done = std::move(done)](const MvDialogAnswer& a) {
        if (done) done(a.ok && !a.paths.empty() ? a.paths.front() : MvString());
    });
}

void askFolder(const MvString& title, const MvString& folder, std::function<void(const MvString&)> done) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::Folder;
    request.caption = title;
    askAsync(request, [done = std::move(done)](const MvDialogAnswer& a) {
        if (done) done(a.ok && !a.paths.empty() ? a.paths.front() : MvString());
    });
}

void setDialogAnswerer(MvDialogAnswerer answerer) {
    std::lock_guard<std::mutex> lock(g_answererMutex);
    if (answerer)
        g_answerer = std::make_shared<const MvDialogAnswerer>(std::move(answerer));
    else
        g_answerer.reset();
}

bool answerByAnswerer(const MvDialogRequest& request, MvDialogAnswer* answer) {
    auto answerer = currentAnswerer();
    if (!answerer || !*answerer) return false;
    MvDialogAnswer given = (*answerer)(request);
    if (answer) *answer = std::move(given);
    return true;
}

bool dialogAnswererSet() {
    auto answerer = currentAnswerer();
    return answerer && *answerer;
}

bool askOkCancel(const MvString& message, const MvString& caption) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::OkCancel;
    request.message = message;
    request.caption = caption.isEmpty() ? MvString(kDialogDefaultCaption) : caption;
    return run(request).ok;
}

MvString askText(const MvString& message, const MvString& caption, const MvString& defaultText) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::TextEntry;
    request.message = message;
    request.caption = caption;
    request.defaultText = defaultText;
    MvDialogAnswer answer = run(request);
    return answer.ok ? answer.text : MvString();
}

void showMessage(const MvString& message, const MvString& caption) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::Message;
    request.message = message;
    request.caption = caption;
    // Nothing waits for a message: from another thread it is posted.
    askAsync(request, nullptr);
}

int askChoice(const MvString& caption, const std::vector<MvString>& choices, int selected) {
    MvDialogRequest request;
    request.kind = MvDialogRequest::Choice;
    request.caption = caption;
    request.choices = choices;
    request.selected = selected;
    MvDialogAnswer answer = run(request);
    if (!answer.ok || answer.index < 0 || answer.index >= int(choices.size())) return -1;
    return answer.index;
}

std::vector<MvString> askOpenFiles(const MvString& title, const MvString& wildcard, bool multiple,
                                   const MvString& folder) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::OpenFiles;
    request.caption = title;
    request.wildcard = wildcard;
    request.multiple = multiple;
    MvDialogAnswer answer = run(request);
    if (!answer.ok) return {};
    if (!multiple && answer.paths.size() > 1) answer.paths.resize(1);
    return std::move(answer.paths);
}

MvString askSaveFile(const MvString& title, const MvString& wildcard, bool overwritePrompt,
                     const MvString& folder) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::SaveFile;
    request.caption = title;
    request.wildcard = wildcard;
    request.overwritePrompt = overwritePrompt;
    MvDialogAnswer answer = run(request);
    return answer.ok && !answer.paths.empty() ? answer.paths.front() : MvString();
}

MvString askFolder(const MvString& title, const MvString& folder) {
    MvDialogRequest request;
    request.folder = folder;
    request.kind = MvDialogRequest::Folder;
    request.caption = title;
    MvDialogAnswer answer = run(request);
    return answer.ok && !answer.paths.empty() ? answer.paths.front() : MvString();
}
