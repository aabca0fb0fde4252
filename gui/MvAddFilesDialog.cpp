/*
 * Builds the Add files dialog into its parent: a fixed-width message, 480 pixels wide and centred,
 * over a row of four buttons, with ids from the header so the dialog's handlers can find them.
 */
#include "gui/MvAddFilesDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxSizer* AddFilesDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* message = new wxStaticText(parent, kAddFilesMessageId, "Add files\nThis may take some time", wxDefaultPosition,
                                     wxSize(480, -1), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    top->Add(message, 0, wxALIGN_CENTER | wxALL, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxButton(parent, kAddFilesFilesId, "Add files"), 0, wxALIGN_CENTER | wxALL, 5);
    auto* folder = new wxButton(parent, kAddFilesFolderId, "Add folder");
    folder->SetDefault();
    row->Add(folder, 0, wxALIGN_CENTER | wxALL, 5);
    row->Add(new wxButton(parent, kAddFilesITunesId, "Import iTunes Library"), 0, wxALIGN_CENTER | wxALL, 5);
    row->Add(new wxButton(parent, kAddFilesPlaylistId, "Add Playlist"), 0, wxEXPAND | wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER | wxALL, 5);

    // setSizer hands the sizer to the parent; callFit then sizes the parent to at least what the
    // sizer needs.
    if (setSizer) parent->SetSizer(top);
    if (callFit) top->SetSizeHints(parent);
    return top;
}
