#include "gui/MvChoiceDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

wxSizer* ChoiceDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* choice = new wxChoice(parent, kChoiceDialogListId, wxDefaultPosition, wxSize(200, -1), 0, nullptr, 0);
    row->Add(choice, 0, wxALIGN_CENTER | wxALL, 5);
    auto* ok = new wxButton(parent, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0);
    row->Add(ok, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER | wxALL, 15);
    // Closing the window is no choice: without a Cancel button the toolkit would end
    // the dialog with the OK code.
    if (auto* dialog = wxDynamicCast(parent, wxDialog)) dialog->SetEscapeId(wxID_CANCEL);
    if (setSizer) parent->SetSizer(top);
    if (callFit) top->SetSizeHints(parent);
    return top;
}
