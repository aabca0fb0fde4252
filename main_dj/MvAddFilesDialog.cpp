/*
 * Shows the Add files dialog on the GUI thread and sends each of its four buttons to one button
 * action. runAddFilesDialog first offers the question to the answerer as a four-way choice, and
 * builds, labels and runs the modal dialog only when no answer comes back. The button action and
 * the shown hook are process-wide atomics that a test may replace. The action is read once per
 * dialog and kept in it, so a later change reaches only dialogs made after it.
 */
#include "main_dj/MvAddFilesDialog.h"

#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvAddFilesDialog.h"
#include "gui/MvDialogs.h"
#include "gui/MvGuiThread.h"
#include "gui/MvMainFrame.h"
#include "gui/MvWxStrings.h"
#include "main_dj/MvApplication.h"
#include "main_dj/handlers/MvLibraryHandlers.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <atomic>

namespace {
// Null here means onAddFilesDialogButton, which runAddFilesDialog puts in its place when it reads
// this.
std::atomic<CEventsAddDialog::ButtonAction> g_buttonAction{nullptr};
std::atomic<void (*)(CEventsAddDialog*)> g_shownHook{nullptr};

wxString text(int id) { return wxStringFromUTF8(getLanguageText(id).toStdString().c_str()); }
}  // namespace

wxBEGIN_EVENT_TABLE(CEventsAddDialog, wxDialog)
    EVT_BUTTON(kAddFilesFilesId, CEventsAddDialog::onButton)
    EVT_BUTTON(kAddFilesFolderId, CEventsAddDialog::onButton)
    EVT_BUTTON(kAddFilesITunesId, CEventsAddDialog::onButton)
    EVT_BUTTON(kAddFilesPlaylistId, CEventsAddDialog::onButton)
    EVT_CHAR_HOOK(CEventsAddDialog::onCharHook)
wxEND_EVENT_TABLE()

CEventsAddDialog::CEventsAddDialog(wxWindow* parent, ButtonAction action)
    : wxDialog(parent, -1, text(80), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "-"),
      action_(action) {}

CEventsAddDialog::~CEventsAddDialog() = default;

// The action runs before Close, so it works while the dialog is still up; Close(false) is a close
// that can be vetoed, the same as the close box.
void CEventsAddDialog::onButton(wxCommandEvent& event) {
    if (action_) action_(event.GetId());
    Close(false);
}

void CEventsAddDialog::onCharHook(wxKeyEvent& event) {
    // No Cancel button: Escape closes the dialog as its close box does.
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Close(false);
        return;
    }
    // Every key but Escape goes on to the dialog's normal key handling.
    event.Skip();
}

void setAddFilesButtonAction(CEventsAddDialog::ButtonAction action) { g_buttonAction.store(action); }
void setAddFilesDialogShownHook(void (*hook)(CEventsAddDialog*)) { g_shownHook.store(hook); }

void runAddFilesDialog(const MvString& message) {
    // No thread waits for a dialog: the handlers ask for this one by callback.
    if (!isGuiThread()) {
        debugLog("error: the Add files dialog was asked off the GUI thread; not shown");
        return;
    }
    const std::string utf8 = message.toStdString();
    {
        CEventsAddDialog::ButtonAction action = g_buttonAction.load();
        if (!action) action = &onAddFilesDialogButton;
        // Tests and scripted runs answer it like the other questions: a choice of
        // the four buttons, none when cancelled.
        MvDialogRequest request;
        request.kind = MvDialogRequest::Choice;
        request.message = message;
        request.caption = getLanguageText(80);
        for (int id : {148, 149, 150, 151}) request.choices.push_back(getLanguageText(id));
        MvDialogAnswer answer;
        if (answerByAnswerer(request, &answer)) {
            // The index is added to kAddFilesFilesId, so index 2 gives kAddFilesFilesId + 2; the
            // four button ids have to follow one another in the order of the texts 148 to 151. A
            // cancel or an index outside 0..3 runs nothing, and no dialog is shown either way.
            if (answer.ok && answer.index >= 0 && answer.index < 4) action(kAddFilesFilesId + answer.index);
            return;
        }
        auto* dialog = new CEventsAddDialog(getMainFrame(), action);
        AddFilesDialogFunc(dialog, true, true);
        const int buttonTexts[4][2] = {{kAddFilesFilesId, 148}, {kAddFilesFolderId, 149}, {kAddFilesITunesId, 150},
                                       {kAddFilesPlaylistId, 151}};
        // Each button is found by its id and gets its language text; an id with no button window
        // is skipped.
        for (const auto& b : buttonTexts)
            if (auto* button = wxDynamicCast(dialog->FindWindow(b[0]), wxButton)) button->SetLabel(text(b[1]));
        if (auto* label = wxDynamicCast(dialog->FindWindow(kAddFilesMessageId), wxStaticText))
            label->SetLabel(wxStringFromUTF8(utf8.c_str()));
        dialog->Centre(wxBOTH);
        if (auto hook = g_shownHook.load()) hook(dialog);
        dialog->ShowModal();
        // The dialog was made with new; it is destroyed once ShowModal has returned.
        dialog->Destroy();
    }
}
