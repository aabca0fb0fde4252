// The library panel's handlers and the callbacks of the library's interactive nodes:
// adding files and folders, playlist import and export, clearing, moving, sorting,
// shuffling and colour-marking rows, the media-type and history date filters, the tag
// editor, queuing tracks for the background analysis; the keys, row activation, focus
// and context menus of the track lists "playlist" and "sidelist"; the search field and
// "search_stop"; files dropped on the main window.
//
// Almost everything acts on the active list: the track list shown by the list node that
// last had the keyboard focus (getActiveListNode, starts as "playlist"). A missing
// node, list or row makes a handler do nothing. Handlers run on the GUI thread (mouse,
// keys, menus, drops) or on the render thread (MIDI, controllers, scripts); every
// dialog runs on the GUI thread, and a caller on another thread waits for it.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <cstdint>
#include <vector>

class MvDrawNode;
class MvSkinManager;
class MvTrackList;
class MvTrackDetails;
class wxSizer;
class wxWindow;

// True while the browser shows the streaming service's search list: typing does not
// search the library then, Return searches the service, and search stop leaves the
// browser's selection alone.
extern std::atomic<bool> g_streamingSearchShown;

// ---- button and menu handlers (value, tag, deck, node) ----------------------------------
void FAddDialog(int value, int tag, int deck, MvDrawNode* node);
void FAddFiles(int value, int tag, int deck, MvDrawNode* node);
void FAddFolder(int value, int tag, int deck, MvDrawNode* node);
// value 100 appends (the Add files dialog); any other value replaces the list's rows.
void FListImport(int value, int tag, int deck, MvDrawNode* node);
void FListExport(int value, int tag, int deck, MvDrawNode* node);
void FListClear(int value, int tag, int deck, MvDrawNode* node);
void FListTagEdit(int value, int tag, int deck, MvDrawNode* node);
void FAnalyzeSelected(int value, int tag, int deck, MvDrawNode* node);
void FAnalyzeAll(int value, int tag, int deck, MvDrawNode* node);
void FFilterHistoryByDate(int value, int tag, int deck, MvDrawNode* node);
void FSearchStop(int value, int tag, int deck, MvDrawNode* node);
// The column order dialog for a list node (nothing without one).
void FReorderColumns(MvDrawNode* listNode);

// Media type 0 audio, 1 video, 2 karaoke on every list but the side list's; the three
// media buttons show it.
void applyMediaTypeFilter(int mediaType);
// Appends the source's selected rows to the side list, or without a selection its cursor
// row (a karaoke row asks for the singer's name first).
void sendToSidelist(MvTrackList* source);

// ---- list and search callbacks --------------------------------------------------------
bool onPlaylistKey(int keyCode, int modifiers, MvDrawNode* node);
bool onSidelistKey(int keyCode, int modifiers, MvDrawNode* node);
void onPlaylistRowActivated(int row, int tag, int deck, MvDrawNode* node);
void onSidelistRowActivated(int row, int tag, int deck, MvDrawNode* node);
void onListFocusChanged(int focusIn, int tag, int deck, MvDrawNode* node);
void onListMenuCommand(MvDrawNode* node, int menuIndex, int commandId);
void onListColumnsDialog(int value, int tag, int deck, MvDrawNode* node);
void onBrowserMenuCommand(MvDrawNode* node, int menuIndex, int commandId);
bool onBrowserKey(int keyCode, int modifiers, MvDrawNode* node);
// The browser shows the list of a slot.
void onBrowserListSelected(int slot, int tag, int deck, MvDrawNode* node);
void onSearchFieldState(int value, int tag, int deck, MvDrawNode* node);
void onSearchFieldKey(int keyCode, int modifiers, MvDrawNode* node);

// Files dropped from another application, at (x, y) in window pixels: over the side list
// into the side list, anywhere else into the main list; folders with their subfolders.
void onFilesDroppedOnWindow(int x, int y, const std::vector<MvString>& files);

// ---- the dialogs other code shows ------------------------------------------------------
// The runners show their dialog and run on the GUI thread only. A handler reached on
// another thread (the render thread for MIDI, controllers and scripts) asks for its
// dialog like any question and goes on at once; what the dialog's answer does runs
// later (see askUserOwnDialog). Without a runner the handler logs that the dialog is
// not available.
// The tag editor's fields; keyPosition is the entry of kTagEditorKeyEntries (-1 none).
struct MvTagEditorFields {
    MvString fileName, title, artist, album, trackNumber, year, genre, comment;
    int keyPosition = -1;
};
inline constexpr int kTagEditorKeyCount = 25;
// The key list of the tag editor: the position is the key index (0 none).
extern const char* const kTagEditorKeyEntries[kTagEditorKeyCount];
// The entry of a stored key text in any notation (its key index), -1 for none.
int tagEditorKeyPosition(const MvString& keyText);
// Shows the tag editor modally with the fields, leaves the user's texts in them and
// returns the dialog's result (5101 or 5104: cancelled; anything else: update). After
// an update the shell's task worker writes the changes (applyTagEdits).
using MvTagEditorRunner = int (*)(MvTagEditorFields* fields);
// Shows the Add files dialog with its message; its buttons call onAddFilesDialogButton.
using MvAddFilesDialogRunner = void (*)(const MvString& message);
// Shows the column order dialog of a list node.
using MvColumnsDialogRunner = void (*)(MvDrawNode* listNode);
// Shows the date dialog on the GUI thread; the result code (5100 OK, 5101 None or
// closed) and the date.
using MvDateDialogRunner = int (*)(int* year, int* month, int* day);
void setTagEditorRunner(MvTagEditorRunner runner);
void setAddFilesDialogRunner(MvAddFilesDialogRunner runner);
void setColumnsDialogRunner(MvColumnsDialogRunner runner);
// Null: the toolkit's date dialog.
void setDateDialogRunner(MvDateDialogRunner runner);
// The Add files dialog's message: text 81 (tag 100, the asynchronous request) or 82 (any
// other tag), directly followed by text 84.
MvString addFilesDialogMessage(int tag);
// The Add files dialog's buttons: 10092 files, 10093 folder, 10094 iTunes, 10095 playlist.
void onAddFilesDialogButton(int buttonId);

// The layout of the date dialog: a calendar over "OK" (5100) and "None" (5101).
wxSizer* SelectDateDialogFunc(wxWindow* parent, bool callFit, bool setSizer);
// The toolkit's date dialog over the main window.
int runSelectDateDialog(int* year, int* month, int* day);

// ---- the steps, for tests ---------------------------------------------------------------
// The local calendar day (month 1..12): from its midnight to the next day's midnight
// minus one second (23 or 25 hours on the days the clocks change).
bool localDayRange(int year, int month, int day, int64_t* from, int64_t* to);
// The date dialog's result applied to the history list.
void applyHistoryDateFilter(MvTrackList* history, int result, int year, int month, int day);
// Digits with an optional leading "+" or "-".
bool isWholeNumberText(const MvString& text);
// What the tag editor's update did.
enum class MvTagUpdateResult { NoChange, Saved, FileMissing, TagsNotSaved, TrackGone };
// Compares the edited fields with the track as it was shown and writes the changes into
// the file's tags and (only those fields) into the database's record.
MvTagUpdateResult applyTagEdits(const MvTrackDetails& shown, int shownKeyPosition, const MvTagEditorFields& edited,
                                MvTrackList* list);
// The rows' track ids, in list order (all or the selected ones), under the list's lock.
void collectListTrackIds(MvTrackList* list, bool selectedOnly, std::vector<int32_t>* ids);
// The files of the tracks, queued for the analysis in the given order.
int queueTracksForAnalysis(const std::vector<int32_t>& ids);
// The number of rows of the list the "playlist" node shows; -1 without one.
int mainListTrackCount();

// ---- start-up ---------------------------------------------------------------------------
// First pass: the library buttons (with their tags) and the search field.
void bindLibraryHandlers(MvSkinManager* manager);
// After the database: the list and browser callbacks, the active list node, the side
// list's drops and the start-up refresh's list count. (The shell hands the main
// window's file drops to onFilesDroppedOnWindow.)
void bindLibraryListCallbacks(MvSkinManager* manager);
