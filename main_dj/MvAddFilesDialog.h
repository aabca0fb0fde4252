// The Add files dialog: the four ways of filling the music library. Modal; each button
// runs its library action while the dialog is still open, then closes it; Escape closes
// it as the close box does.
#pragma once

#include "common/MvString.h"

#include <wx/dialog.h>

class CEventsAddDialog : public wxDialog {
public:
    using ButtonAction = void (*)(int buttonId);
    CEventsAddDialog(wxWindow* parent, ButtonAction action);
    ~CEventsAddDialog() override;

private:
    void onButton(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    ButtonAction action_;
    wxDECLARE_EVENT_TABLE();
};

// The button actions of every Add files dialog; null restores onAddFilesDialogButton.
void setAddFilesButtonAction(CEventsAddDialog::ButtonAction action);
// GUI thread: shows the dialog modally with the message; off the GUI thread nothing is
// shown (no thread waits for a dialog). Installed as the library handlers' runner.
void runAddFilesDialog(const MvString& message);
// Hands the dialog to a test once it is laid out and about to be shown modally.
void setAddFilesDialogShownHook(void (*hook)(CEventsAddDialog* dialog));
