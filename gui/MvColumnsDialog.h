// The column order dialog's layout: a hint, the list of column names and "Move Up" /
// "Move Down" beside it. No OK or Cancel: the close box ends it.
#pragma once

class wxWindow;
class wxSizer;

constexpr int kColumnsDialogTextId = 10129;
constexpr int kColumnsDialogListId = 10130;
constexpr int kColumnsDialogUpId = 10131;
constexpr int kColumnsDialogDownId = 10132;

// Lays the controls out in the parent; returns the top vertical sizer. The list holds
// placeholders until the opener fills it.
wxSizer* ReorderColumnsDialogFunc(wxWindow* parent, bool callFit, bool setSizer);
