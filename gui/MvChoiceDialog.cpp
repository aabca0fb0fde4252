#include "gui/MvChoiceDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>

wxSizer* ChoiceDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* choice = new wxChoice(parent, kChoiceDialogListId, wxDefaultPosition, wxSize(200, -1), 0, nullptr, 0);
    row->Add(choice, 0, wxALIGN_CENTER | wxALL, 5);
    auto* ok = new wxButton(parent, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0);
    row->Add(ok, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER | wxALL, 15);
    if (setSizer) parent->SetSizer(top);
    if (callFit) top->SetSizeHints(parent);
    return top;
}
