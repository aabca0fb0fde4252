/*
 * Builds the BPM editing dialog's controls into a vertical sizer: a labelled number field, a tap
 * button, a four-choice mode radio box, and OK and Cancel buttons. Every control is a child of
 * parent and carries a kBpmDialog id. The caller chooses whether the sizer is set on parent and
 * whether parent is sized to it.
 */
#include "gui/MvBpmDialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// Returns the top sizer even when it was not set, so a caller passing setSizer false can place it
// in its own layout.
wxSizer* EditBpmDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(parent, kBpmDialogLabelId, "BPM value", wxDefaultPosition, wxSize(60, -1),
                                   wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL, 0);
    auto* field = new wxTextCtrl(parent, kBpmDialogFieldId, "000.0", wxDefaultPosition, wxSize(50, -1), wxTE_RIGHT);
    // Six characters ("128.50") in full with the toolkit's font.
    field->SetMinSize(wxSize(std::max(50, field->GetSizeFromTextSize(field->GetTextExtent("000.00").x).x), -1));
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
    top->Add(row, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxTOP, 10);

    auto* tap = new wxButton(parent, kBpmDialogTapId, "Tap Beat", wxDefaultPosition, wxSize(120, -1), 0);
    top->Add(tap, 0, wxALIGN_CENTER | wxALL, 5);

    const wxString modes[] = {"Manual input", "Automatic 75-150 BPM", "Automatic <100 BPM", "Automatic >100 BPM"};
    // One major column with wxRA_SPECIFY_COLS stacks the four choices vertically.
    auto* mode = new wxRadioBox(parent, kBpmDialogModeId, "Mode", wxDefaultPosition, wxDefaultSize, 4, modes, 1,
                                wxRA_SPECIFY_COLS);
    // Selection indices follow the modes array, so 0 is "Manual input".
    mode->SetSelection(0);
    top->Add(mode, 0, wxALIGN_CENTER | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(parent, kBpmDialogOkId, "OK", wxDefaultPosition, wxDefaultSize, 0);
    // As the default button, OK is the one Enter triggers.
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER | wxALL, 5);
    auto* cancel = new wxButton(parent, kBpmDialogCancelId, "Cancel", wxDefaultPosition, wxDefaultSize, 0);
    buttons->Add(cancel, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);

    if (setSizer) parent->SetSizer(top);
    // Fits parent to the sizer's minimum size and makes that parent's minimum size.
    if (callFit) top->SetSizeHints(parent);
    return top;
}
