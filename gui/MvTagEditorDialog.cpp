/*
 * Builds the tag editor's controls inside a parent window and returns the vertical sizer that
 * holds them: a read-only file name in one framed box, five rows of labelled fields in a second,
 * then the Update and Cancel buttons. Every control is created with one of the header's ids, so
 * the opener finds it by id. Each call replaces the two global box sizers with those of the dialog
 * just built.
 */
#include "gui/MvTagEditorDialog.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// Overwritten by every EditTagsDialogFunc call, so they name the boxes of the last dialog built.
wxStaticBoxSizer* g_tagFileSizer = nullptr;
wxStaticBoxSizer* g_tagInfoSizer = nullptr;

namespace {
// A fixed-width label; the right-aligned ones follow a field in the same row. wxST_NO_AUTORESIZE
// keeps the label from resizing itself when its text is changed later.
void addLabel(wxWindow* parent, wxSizer* row, int id, const char* text, int width, bool right) {
    auto* label = new wxStaticText(parent, id, text, wxDefaultPosition, wxSize(width, -1),
                                   (right ? wxALIGN_RIGHT : wxALIGN_LEFT) | wxST_NO_AUTORESIZE);
    // Wider when the toolkit's font needs more for the text.
    label->SetMinSize(wxSize(std::max(width, label->GetBestSize().x), -1));
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}
// An empty single-line field of fixed width; proportion 0 keeps that width when the row grows.
void addField(wxWindow* parent, wxSizer* row, int id, int width) {
    row->Add(new wxTextCtrl(parent, id, "", wxDefaultPosition, wxSize(width, -1)), 0, wxALIGN_CENTER_VERTICAL | wxALL,
             5);
}
}  // namespace

wxSizer* EditTagsDialogFunc(wxWindow* parent, bool callFit, bool setSizer, const char* const* keyEntries,
                            int keyEntryCount) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* block = new wxBoxSizer(wxVERTICAL);

    g_tagFileSizer = new wxStaticBoxSizer(new wxStaticBox(parent, -1, "Filename"), wxHORIZONTAL);
    // Proportion 1 lets the read-only name stretch along the box; 410 plus its two 5-unit margins
    // is 420, the minimum width of each tag row.
    g_tagFileSizer->Add(new wxTextCtrl(parent, kTagFileNameId, "", wxDefaultPosition, wxSize(410, -1), wxTE_READONLY),
                        1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    block->Add(g_tagFileSizer, 0, wxGROW | wxALL, 5);

    g_tagInfoSizer = new wxStaticBoxSizer(new wxStaticBox(parent, -1, "Tag info"), wxVERTICAL);
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    addLabel(parent, row1, kTagTitleLabelId, "Title", 60, false);
    addField(parent, row1, kTagTitleId, 340);
    g_tagInfoSizer->Add(row1, 0, wxGROW | wxALL, 5);
    auto* row2 = new wxBoxSizer(wxHORIZONTAL);
    addLabel(parent, row2, kTagArtistLabelId, "Artist", 60, false);
    addField(parent, row2, kTagArtistId, 340);
    g_tagInfoSizer->Add(row2, 0, wxGROW | wxALL, 5);
    auto* row3 = new wxBoxSizer(wxHORIZONTAL);
    addLabel(parent, row3, kTagAlbumLabelId, "Album", 60, false);
    // The rows agree at their minimum widths: row three is 60+230+40+50 plus four 10-unit margin
    // pairs, 420, the same as the 60+340+20 of rows one, two and five; row four is
    // 60+50+40+50+40+120 plus 60, again 420.
    addField(parent, row3, kTagAlbumId, 230);
    addLabel(parent, row3, kTagKeyLabelId, "Key", 40, true);
    wxArrayString keys;
    // Entries are decoded as UTF-8 in order, so an entry's position in the list is its key index;
    // a count of zero leaves the list empty.
    for (int i = 0; i < keyEntryCount; ++i) keys.Add(wxString::FromUTF8(keyEntries[i]));
    // Read-only dropdown, so only a listed key can be chosen; 50 is a floor that the lines below
    // may raise.
    auto* key = new wxComboBox(parent, kTagKeyId, "", wxDefaultPosition, wxSize(50, -1), keys,
                               wxCB_DROPDOWN | wxCB_READONLY);
    // Wide enough to show the longest key with the toolkit's font.
    int longest = 0;
    for (const wxString& entry : keys) longest = std::max(longest, key->GetTextExtent(entry).x);
    // GetSizeFromTextSize adds the control's own borders and button to the widest text.
    key->SetMinSize(wxSize(std::max(50, key->GetSizeFromTextSize(longest).x), -1));
    row3->Add(key, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    g_tagInfoSizer->Add(row3, 0, wxGROW | wxALL, 5);
    auto* row4 = new wxBoxSizer(wxHORIZONTAL);
    addLabel(parent, row4, kTagTrackLabelId, "Track", 60, false);
    addField(parent, row4, kTagTrackId, 50);
    addLabel(parent, row4, kTagYearLabelId, "Year", 40, true);
    addField(parent, row4, kTagYearId, 50);
    addLabel(parent, row4, kTagGenreLabelId, "Genre", 40, true);
    addField(parent, row4, kTagGenreId, 120);
    g_tagInfoSizer->Add(row4, 0, wxGROW | wxALL, 5);
    auto* row5 = new wxBoxSizer(wxHORIZONTAL);
    addLabel(parent, row5, kTagCommentLabelId, "Comment", 60, false);
    // 60 units tall for several lines; with no centre flag it sits at the top of its row beside
    // the label.
    row5->Add(new wxTextCtrl(parent, kTagCommentId, "", wxDefaultPosition, wxSize(340, 60), wxTE_MULTILINE), 0,
              wxALL, 5);
    g_tagInfoSizer->Add(row5, 0, wxGROW | wxALL, 5);
    // Centred in the block rather than grown, unlike the file box.
    block->Add(g_tagInfoSizer, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(block, 0, wxGROW, 0);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* update = new wxButton(parent, kTagUpdateId, "Update");
    // The default button is the one that Enter activates.
    update->SetDefault();
    buttons->Add(update, 0, wxALL, 5);
    buttons->Add(new wxButton(parent, kTagCancelId, "Cancel"), 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    // With setSizer the window takes ownership of the sizer; without it the caller must attach or
    // delete the returned sizer.
    if (setSizer) parent->SetSizer(top);
    // Sets the parent's minimum and current size to what the sizer needs; this acts on the parent
    // whether or not the sizer was attached here.
    if (callFit) top->SetSizeHints(parent);
    return top;
}
