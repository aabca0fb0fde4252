// The Add files dialog's layout: a two-line message over four buttons in one row (add
// files, add a folder, import the iTunes library, import a playlist file).
#pragma once

class wxWindow;
class wxSizer;

constexpr int kAddFilesMessageId = 10091;
constexpr int kAddFilesFilesId = 10092;
constexpr int kAddFilesFolderId = 10093;
constexpr int kAddFilesITunesId = 10094;
constexpr int kAddFilesPlaylistId = 10095;

// Lays the controls out in the parent; returns the top vertical sizer. "Add folder" is
// the dialog's default button.
wxSizer* AddFilesDialogFunc(wxWindow* parent, bool callFit, bool setSizer);
