/*
 * Lays out the column-order dialog in the parent: a hint on top, then a single-selection list
 * beside a vertical stack of Move Up / Move Down buttons. The flags choose whether the parent
 * takes the sizer and is sized to it.
 */
#include "gui/MvColumnsDialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxSizer* ReorderColumnsDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(parent, kColumnsDialogTextId, "Select column and move up or down"), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString placeholders;
    for (int i = 0; i < 14; ++i) placeholders.Add("Item");
    row->Add(new wxListBox(parent, kColumnsDialogListId, wxDefaultPosition, wxSize(140, 220), placeholders, wxLB_SINGLE),
             0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(new wxButton(parent, kColumnsDialogUpId, "Move Up"), 0, wxALL, 5);
    buttons->Add(new wxButton(parent, kColumnsDialogDownId, "Move Down"), 0, wxALL, 5);
    row->Add(buttons, 0, wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER | wxALL, 5);
    // With setSizer false the caller keeps the returned sizer and must place it itself.
    if (setSizer) parent->SetSizer(top);
    // SetSizeHints fits the parent to the sizer's minimum and keeps it from shrinking below that.
    if (callFit) top->SetSizeHints(parent);
    return top;
}
