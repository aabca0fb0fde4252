// The choice-list dialog's layout: one drop-down list (id 10100, 200 wide) and an "OK"
// button (the standard OK id 5100) in one row. Used by the start-up language chooser
// and the iTunes import, which fill the list, show the dialog and read the selection.
#pragma once

class wxWindow;
class wxSizer;

constexpr int kChoiceDialogListId = 10100;

// Lays the controls out in the parent; returns the top vertical sizer.
wxSizer* ChoiceDialogFunc(wxWindow* parent, bool callFit, bool setSizer);
