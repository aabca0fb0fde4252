#include "gui/MvDialogs.h"

#include "common/MvGuiWait.h"
#include "common/MvLog.h"
#include "gui/MvChoiceDialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/textdlg.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
            long style = 0;
            if (request.kind == MvDialogRequest::OpenFiles)
                style = wxFD_OPEN | wxFD_FILE_MUST_EXIST | (request.multiple ? wxFD_MULTIPLE : 0);
            else
                style = wxFD_SAVE | (request.overwritePrompt ? wxFD_OVERWRITE_PROMPT : 0);
            wxFileDialog dialog(parent, caption, request.folder.toWxString(), wxEmptyString, request.wildcard.toWxString(),
                                style);
            if (dialog.ShowModal() == wxID_OK) {
                answer.ok = true;
                wxArrayString paths;
                if (request.kind == MvDialogRequest::OpenFiles && request.multiple)
                    dialog.GetPaths(paths);
                else
                    paths.Add(dialog.GetPath());
                for (const wxString& path : paths) answer.paths.emplace_back(path);
            }
            break;
        }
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
    if (auto answerer = currentAnswerer(); answerer && *answerer) return (*answerer)(request);
    if (!wxTheApp) {
        debugLog("error: no toolkit to show the dialog '%s'", request.message.toStdString().c_str());
        return MvDialogAnswer();
    }
    return showWithToolkit(request);
}

// Runs the dialog on the GUI thread and waits for its answer.
MvDialogAnswer run(const MvDialogRequest& request) {
    if (!wxTheApp || wxThread::IsMain()) return answerHere(request);
    if (!wxApp::IsMainLoopRunning() || g_dialogWaitsRefused.load()) {
        debugLog("error: dialog '%s' asked while the toolkit is not running or the program closes; answered "
                 "with cancel",
                 request.message.toStdString().c_str());
        return MvDialogAnswer();
    }
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;  // the asker stopped waiting
        MvDialogAnswer answer;
    };
    auto pending = std::make_shared<Pending>();
    MvDialogRequest copy = request;
    wxTheApp->CallAfter([pending, copy]() {
        {
            // A question whose asker was already answered (by the close) is not shown.
            std::lock_guard<std::mutex> lock(pending->mutex);
            if (pending->abandoned || g_dialogWaitsRefused.load()) return;
        }
        MvDialogAnswer a = answerHere(copy);
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->answer = std::move(a);
        pending->finished = true;
        pending->done.notify_all();
    });
    // Waiting for the user: a script behind this call is not running away meanwhile.
    MvGuiWaitMark waitMark;
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->done.wait_for(lock, std::chrono::milliseconds(200), [&] { return pending->finished; })) {
        // The loop may end before it reaches the request (shutdown): do not wait forever.
        if (!wxApp::IsMainLoopRunning() || g_dialogWaitsRefused.load()) {
            debugLog("error: dialog '%s' not shown, the toolkit stopped or the program closes; answered with "
                     "cancel",
                     request.message.toStdString().c_str());
            pending->abandoned = true;
            return MvDialogAnswer();
        }
    }
    return std::move(pending->answer);
}

}  // namespace

void refuseDialogWaits(bool refused) { g_dialogWaitsRefused.store(refused); }
bool dialogWaitsRefused() { return g_dialogWaitsRefused.load(); }

void setDialogAnswerer(MvDialogAnswerer answerer) {
    std::lock_guard<std::mutex> lock(g_answererMutex);
    if (answerer)
        g_answerer = std::make_shared<const MvDialogAnswerer>(std::move(answerer));
    else
        g_answerer.reset();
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
    run(request);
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
