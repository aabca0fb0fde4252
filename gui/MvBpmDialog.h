// The BPM value dialog's layout: a "BPM value" label and its number field in the top
// row, a "Tap Beat" button, the "Mode" radio box (manual input or one of three
// automatic detection ranges) and OK / Cancel (the standard ids 5100 / 5101).
#pragma once

class wxWindow;
class wxSizer;

constexpr int kBpmDialogLabelId = 10096;
constexpr int kBpmDialogFieldId = 10097;
constexpr int kBpmDialogTapId = 10098;
constexpr int kBpmDialogModeId = 10099;
constexpr int kBpmDialogOkId = 5100;
constexpr int kBpmDialogCancelId = 5101;

// Lays the controls out in the parent; returns the top vertical sizer.
wxSizer* EditBpmDialogFunc(wxWindow* parent, bool callFit, bool setSizer);
