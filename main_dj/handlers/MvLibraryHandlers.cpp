/*
 * Connects the music library's controls to their actions: adding files and folders, importing,
 * exporting and clearing lists, track analysis, the media-type and history-date filters, the tag
 * editor, search, and sending rows to the side list. Handlers look up nodes and lists through the
 * control tables on each call instead of keeping pointers, and most dialogs answer through
 * callbacks. The file rewrite behind a tag edit goes to the shell's task worker. Shared state is
 * small: the last folder of each chooser under one mutex, dialog runners installed from outside,
 * and a flag the browser's list selection sets for streaming search. bindLibraryHandlers and
 * bindLibraryListCallbacks install the callbacks on the skin's nodes at start-up.
 */
#include "main_dj/handlers/MvLibraryHandlers.h"
#include "main_dj/handlers/MvKaraokeHandlers.h"

#include "analysis/MvKeyIndex.h"
#include "common/MvFileSystem.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "common/MvString.h"
#include "gui/MvDrawNode.h"
#include "gui/MvGuiThread.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvITunesImportDialog.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodeButton.h"
#include "gui_nodes/MvNodeEditText.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "library/MvTagFile.h"
#include "library/MvTrackDetails.h"
#include "library/MvTrackList.h"
#include "main_dj/MvAsyncMessages.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvShellTasks.h"
#include "main_dj/handlers/MvDeckHandlers.h"
#include "main_dj/handlers/MvPreviewHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "main_dj/tables/MvNodeTables.h"


#include <wx/app.h>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

// Only onBrowserListSelected sets this, to true for a browser list of type 8. While it is true,
// FSearchStop and search field state 1 leave the browser's search alone, and Return in the search
// field searches again with the third argument true instead of moving to the list.
std::atomic<bool> g_streamingSearchShown{false};

// Texts written into a track's key tag, indexed by key position. tagEditorKeyPosition maps a tag
// to positions from 1 up and never to 0, so the "--" entry at 0 is written only when the editor
// hands back position 0.
const char* const kTagEditorKeyEntries[kTagEditorKeyCount] = {
    "--",     "11/A",    "06/Bb",   "01/B",    "08/C",    "03/Db",   "10/D",    "05/Eb",  "12/E",
    "07/F",   "02/Gb",   "09/G",    "04/Ab",   "08m/Am",  "03m/Bbm", "10m/Bm",  "05m/Cm", "12m/Dbm",
    "07m/Dm", "02m/Ebm", "09m/Em",  "04m/Fm",  "11m/Gbm", "06m/Gm",  "01m/Abm"};

namespace {

// Key codes compared by the search field, list and browser key handlers below.
constexpr int kKeyLeft = 7169;
constexpr int kKeyRight = 7170;
constexpr int kKeyUp = 7171;
constexpr int kKeyDown = 7172;
constexpr int kKeyReturn = 7177;
constexpr int kKeyEscape = 7178;
constexpr int kKeyTab = 7179;

// The first two are the ids of the date dialog's buttons. applyHistoryDateFilter treats either OK
// code as "filter by the day" and either cancel code as "remove the filter"; any other result
// changes nothing.
constexpr int kResultOk = 5100;
constexpr int kResultCancel = 5101;
constexpr int kResultOkAlt = 5103;
constexpr int kResultCancelAlt = 5104;
// The date dialog was not shown (the program closes): the filter stays.
constexpr int kNoDateChoice = 0;

// Slots for browserSpecialList: 6 is the search results, 2 the history.
constexpr int kSearchResultsList = 6;
constexpr int kHistoryList = 2;

constexpr char kNotImplementedMarker[] = "TODO: IMPLEMENT ME";
constexpr char kAddFilesWildcardTail[] =
    "|*.mp3;*.wav;*.wma;*.ogg;*.m4a;*.mp4;*.aif;*.aiff;*.flac;*.cda;*.mpg;*.mpe;*.m4v;*.avi;*.asf;*.wmv;*.m2v;"
    "*.mkv;*.flv;*.mpeg;*.zip;*.aac;*.divx|MPEG Layer 3 (*.mp3)|*.mp3";

// Installed through the set*Runner functions and loaded on each use. A null runner makes its
// handler log and stop, except the date runner, which falls back to runSelectDateDialog.
std::atomic<MvTagEditorRunner> g_tagEditorRunner{nullptr};
std::atomic<MvAddFilesDialogRunner> g_addFilesDialogRunner{nullptr};
std::atomic<MvColumnsDialogRunner> g_columnsDialogRunner{nullptr};
std::atomic<MvDateDialogRunner> g_dateDialogRunner{nullptr};

// Where each chooser ended last time: the next one opens there. The choosers never
// change the working directory, so this is the only memory of it.
std::mutex g_folderMutex;
MvString g_lastAddFilesFolder, g_lastAddFolderFolder, g_lastImportFolder, g_lastExportFolder;

// Returns a copy taken under the lock, so a chooser gets a whole folder even while a callback on
// another thread stores a new one.
MvString lastFolder(const MvString& slot) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    return slot;
}
void rememberFolder(MvString& slot, const MvString& folder) {
    // An empty folder leaves the previous one, so the next chooser still opens where the last real
    // choice was.
    if (folder.isEmpty()) return;
    std::lock_guard<std::mutex> lock(g_folderMutex);
    slot = folder;
}

// The main window's stand-in for the handlers: its skin manager, installed by start-up
// and removed before the window goes.
bool haveMainWindow() { return getControlSkinManager() != nullptr; }

// Null when the slot has no node or the node is not a playlist node; every caller checks.
MvNodePlaylist* listNode(int nodeId) { return dynamic_cast<MvNodePlaylist*>(getControlNode(nodeId, -1)); }
MvNodePlaylist* asListNode(MvDrawNode* node) { return dynamic_cast<MvNodePlaylist*>(node); }

// A null node gives an empty reference, so activeList, mainList and sideList need no checks of
// their own.
MvTrackListRef shownList(MvNodePlaylist* node) { return node ? node->getShownList() : MvTrackListRef(); }
MvTrackListRef activeList() { return shownList(asListNode(getActiveListNode())); }
MvTrackListRef mainList() { return shownList(listNode(nid_playlist)); }
MvTrackListRef sideList() { return shownList(listNode(nid_sidelist)); }

void focusNode(MvDrawNode* node) {
    MvSkinManager* manager = getControlSkinManager();
    if (manager && node) manager->setFocusedNode(node);
}

bool switchOn(int nodeId) {
    // Stays false unless controlButtonSwitchOn sets it.
    bool on = false;
    controlButtonSwitchOn(getControlNode(nodeId, -1), &on);
    return on;
}
void setSwitchQuietly(int nodeId, bool on) { controlButtonSetSwitch(getControlNode(nodeId, -1), on, false); }

// ---- the browser ----------------------------------------------------------------------

MvDrawNode* browserDrawNode() { return getControlNode(nid_browser, -1); }

MvNodeBrowser* browserNode() { return dynamic_cast<MvNodeBrowser*>(browserDrawNode()); }

// The browser's special list (2 history, 3 automix, 6 search results), or none.
MvTrackListRef browserSpecialList(int which) {
    MvNodeBrowser* browser = browserNode();
    // Without a browser this is an empty reference, which every caller tests.
    return browser ? MvTrackListRef(browser->getSpecialList(which)) : MvTrackListRef();
}

// ---- adding -----------------------------------------------------------------------------

void addPathToList(MvTrackList* list, const MvString& path) {
    if (!list) return;
    // An existing folder is queued whole, with true as the third argument. Any other path,
    // including one that does not exist, is queued as a single file for the database to handle.
    if (MvFileSystem::directoryExists(path))
        MvMusicDatabase::getInstance()->queueAddFolder(path, list, true);
    else
        MvMusicDatabase::getInstance()->queueAddFile(path, list);
}

// ---- analysis ---------------------------------------------------------------------------

MvString trackPath(int32_t id) {
    MvMusicDatabase* database = MvMusicDatabase::getInstance();
    if (!database) return MvString();
    // The shared lock is held only across the lookup, and the path is copied out before leaving.
    // An unknown id or no database gives an empty path, which queueTracksForAnalysis skips.
    database->enterShared();
    MvString path;
    if (const MvTrackDetails* t = database->findTrack(id, true)) path = t->tags[kTagFileName];
    database->leaveShared();
    return path;
}

// ---- tag editor ---------------------------------------------------------------------------

// The library spells keys in any notation ("06/A#", "08m/Am"); the entry's position is
// the key index, so the key is found by its index, not by its text.
int keyPositionOf(const MvString& keyText) { return tagEditorKeyPosition(keyText); }

// Any difference in the text counts as an edit.
bool differs(const MvString& a, const MvString& b) { return a.compare(b) != 0; }

// ---- side list ----------------------------------------------------------------------------

// Steps 1 to 3 of sending a row: the singer's name for karaoke rows, then a copy
// appended to the side list.
void sendRowToSidelist(MvTrackList* source, int row, MvTrackList* target) {
    // row is not checked against the list's size here; a failing getItemTrack ends the call.
    if (!source || !target || row < 0) return;
    MvTrackListItem item;
    MvTrackDetails track;
    if (!source->getItemTrack(row, &item, &track)) return;
    // The copy arrives unselected, whatever its state in the source list.
    item.selected = false;
    // Media type 2 is the type the karaoke filter button selects (see applyMediaTypeFilter).
    if (track.mediatype == 2) {
        // The row goes over when the singer's name is answered (the asker never waits).
        MvTrackListRef keep(target);
        askUserText(MvString("Singer's name"), MvString("Please enter the singer's name"), MvString(),
                [keep, item](const MvString& singer) mutable {
                    // The mutable lambda fills its own copy of the row, so each answer inserts one
                    // row carrying the name given.
                    item.singerName = singer;
                    keep->insertItem(item, -1, true, true);
                });
        return;
    }
    // Other rows go over at once and are appended at the end (-1).
    target->insertItem(item, -1, true, true);
}

}  // namespace

// ---- hooks -----------------------------------------------------------------------------------

void setTagEditorRunner(MvTagEditorRunner runner) { g_tagEditorRunner.store(runner); }
// The runners are stored atomically, so handlers on the GUI and render threads load them without a
// lock.
void setAddFilesDialogRunner(MvAddFilesDialogRunner runner) { g_addFilesDialogRunner.store(runner); }
void setColumnsDialogRunner(MvColumnsDialogRunner runner) { g_columnsDialogRunner.store(runner); }
void setDateDialogRunner(MvDateDialogRunner runner) { g_dateDialogRunner.store(runner); }

// ---- add ------------------------------------------------------------------------------------

int tagEditorKeyPosition(const MvString& keyText) {
    const std::string text = keyText.toStdString();
    const int index = int(keyIndexFromText(text.c_str()));
    // Only positions 1 to kTagEditorKeyCount - 1 are kept; 0 and anything outside give -1. With -1
    // as the shown position, any key picked in the editor counts as a change in applyTagEdits.
    return index >= 1 && index < kTagEditorKeyCount ? index : -1;
}

// Tag 100 picks language text 81 and any other tag picks 82; text 84 follows either.
MvString addFilesDialogMessage(int tag) { return getLanguageText(tag == 100 ? 81 : 82) + getLanguageText(84); }

void FAddDialog(int value, int tag, int deck, MvDrawNode*) {
    debugLog("FAddDialog param=%d, tag=%d, deck=%d", value, tag, deck);
    // Without the main window or the main playlist node nothing is asked. The same guard opens the
    // other add, import and export commands.
    if (!haveMainWindow() || !listNode(nid_playlist)) return;
    const MvString message = addFilesDialogMessage(tag);
    MvAddFilesDialogRunner runner = g_addFilesDialogRunner.load();
    if (!runner) {
        debugLog("the Add files dialog is not available");
        return;
    }
    // Shown on the GUI thread; the asker goes on at once (its buttons act there).
    askUserOwnDialog(
        MvString("Add files"),
        [runner, message](std::vector<int>*) {
            runner(message);
            return 0;
        },
        0, nullptr);
}

// Button ids of the Add dialog. Here FListImport gets 100, so importList receives false as its
// second argument; the import button passes -1 and gets true. Unknown ids are ignored.
void onAddFilesDialogButton(int buttonId) {
    switch (buttonId) {
        case 10092: FAddFiles(0, -1, -1, nullptr); break;
        case 10093: FAddFolder(0, -1, -1, nullptr); break;
        case 10094: {
            MvTrackListRef list = mainList();
            showITunesImportDialog(list.get());
            break;
        }
        case 10095: FListImport(100, -1, -1, nullptr); break;
        default: break;
    }
}

void FAddFiles(int, int, int, MvDrawNode*) {
    if (!haveMainWindow() || !listNode(nid_playlist)) return;
    // The localized label comes first and the fixed patterns follow it.
    const MvString wildcard = uiText("txt_all_supported_files") + MvString(kAddFilesWildcardTail);
    askUserOpenFiles(uiText("txt_addfile_title"), wildcard, true, lastFolder(g_lastAddFilesFolder),
                 [](const std::vector<MvString>& files) {
                     // Runs when the chooser answers; an empty answer changes nothing.
                     if (files.empty()) return;
                     // Only the first file's folder is remembered.
                     rememberFolder(g_lastAddFilesFolder, files.front().getPath());
                     // The main list is looked up when the answer arrives, not captured when
                     // asking, so the files go to the list shown then.
                     MvTrackListRef list = mainList();
                     if (!list) return;
                     // Each file is queued separately, and the database adds them in its own time.
                     for (const MvString& file : files) MvMusicDatabase::getInstance()->queueAddFile(file, list.get());
                 });
}

void FAddFolder(int, int, int, MvDrawNode*) {
    if (!haveMainWindow() || !listNode(nid_playlist)) return;
    askUserFolder(uiText("txt_addfolder_title"), lastFolder(g_lastAddFolderFolder), [](const MvString& folder) {
        if (folder.isEmpty()) return;
        rememberFolder(g_lastAddFolderFolder, folder);
        // Queued with the same third argument true that addPathToList uses for folders.
        if (MvTrackListRef list = mainList()) MvMusicDatabase::getInstance()->queueAddFolder(folder, list.get(), true);
    });
}

// ---- import, export, clear --------------------------------------------------------------

void FListImport(int value, int, int, MvDrawNode*) {
    if (!haveMainWindow() || !listNode(nid_playlist)) return;
    // The active list is tried first, then the main list. The target is fixed now, not when the
    // file is chosen.
    MvTrackListRef target = activeList();
    if (!target) target = mainList();
    // Importing into the search results ends the search first; the import still goes
    // into that list.
    if (target) {
        MvTrackListRef results = browserSpecialList(kSearchResultsList);
        if (results && results.get() == target.get()) FSearchStop(0, -1, -1, nullptr);
    }
    askUserOpenFiles(uiText("txt_load_list_title"), MvString("List (*.fdl, *.m3u)|*.fdl;*.m3u"), false,
                 lastFolder(g_lastImportFolder), [target, value](const std::vector<MvString>& files) {
                     if (files.empty()) return;
                     rememberFolder(g_lastImportFolder, files.front().getPath());
                     // Only the first chosen file is imported. The second argument is true for
                     // every value except 100.
                     if (target) target->importList(files.front(), value != 100);
                 });
}

void FListExport(int, int, int, MvDrawNode*) {
    if (!haveMainWindow() || !listNode(nid_playlist)) return;
    // The same fallback as FListImport: the active list, else the main list.
    MvTrackListRef list = activeList();
    if (!list) list = mainList();
    askUserSaveFile(uiText("txt_saveas_list_title"), MvString("List (*.m3u)|*.m3u"), true, lastFolder(g_lastExportFolder),
                [list](const MvString& path) {
                    if (path.isEmpty()) return;
                    // A cancelled save gives an empty path and stops here; otherwise the saved
                    // file's folder is remembered for the next export.
                    rememberFolder(g_lastExportFolder, path.getPath());
                    if (list) list->exportList(path);
                });
}

void FListClear(int, int, int, MvDrawNode*) {
    if (!haveMainWindow()) return;
    MvTrackListRef list = activeList();
    // A missing or empty active list asks nothing.
    if (!list || list->getCount() < 1) return;
    debugLog("%s", kNotImplementedMarker);
    // The list is captured, so the list the user confirmed is the one cleared, even if another
    // list becomes active before the answer.
    askUserOkCancel(uiText("txt_confirm_clear_list"), uiText("txt_confirm_clear"), [list](bool yes) {
        if (!yes) return;
        debugLog("%s", kNotImplementedMarker);
        list->clear();
    });
}

// ---- analysis -------------------------------------------------------------------------------

void collectListTrackIds(MvTrackList* list, bool selectedOnly, std::vector<int32_t>* ids) {
    // Appends to ids and keeps what they already held.
    if (!list || !ids) return;
    MvTrackListItem item;
    // The loop has no early exit, so every beginIteration reaches its endIteration.
    list->beginIteration(selectedOnly);
    while (list->nextItem(&item)) ids->push_back(item.trackId);
    list->endIteration();
}

// Returns how many paths were queued. Ids without a path are skipped, so 5 ids with one unknown
// track return 4.
int queueTracksForAnalysis(const std::vector<int32_t>& ids) {
    int queued = 0;
    for (int32_t id : ids) {
        const MvString path = trackPath(id);
        if (path.isEmpty()) continue;
        queueControlAnalysis(path);
        ++queued;
    }
    return queued;
}

void FAnalyzeAll(int, int, int, MvDrawNode*) {
    if (!haveMainWindow()) return;
    MvTrackListRef list = activeList();
    if (!list || list->getCount() < 1) return;
    // The ids are collected when the user agrees, not when asked, so rows added while the question
    // is open are included.
    askUserOkCancel(uiText("txt_confirm_analyze_all"), MvString(), [list](bool yes) {
        if (!yes) return;
        // The list's lock is held only while the ids are copied; the paths are looked
        // up afterwards, so a long list never holds up the list's writers.
        std::vector<int32_t> ids;
        // reserve is only a hint; rows beyond the count still get appended.
        ids.reserve(size_t(list->getCount()));
        collectListTrackIds(list.get(), false, &ids);
        queueTracksForAnalysis(ids);
    });
}

void FAnalyzeSelected(int, int, int, MvDrawNode*) {
    if (!haveMainWindow()) return;
    MvTrackListRef list = activeList();
    if (!list) return;
    // With nothing selected only the cursor row is analysed, and only when the cursor sits on an
    // existing row.
    if (list->getSelectedCount() < 1) {
        const int cursor = list->getCursor();
        MvTrackListItem item;
        MvTrackDetails track;
        if (cursor != -1 && cursor < list->getCount() && list->getItemTrack(cursor, &item, &track))
            queueControlAnalysis(track.tags[kTagFileName]);
        return;
    }
    std::vector<int32_t> ids;
    collectListTrackIds(list.get(), true, &ids);
    queueTracksForAnalysis(ids);
}

// ---- filters --------------------------------------------------------------------------------

void applyMediaTypeFilter(int mediaType) {
    // The side list is made unfilterable before setFilterOnAllLists runs.
    if (MvTrackListRef side = sideList()) side->setFilterable(false);
    setFilterOnAllLists(nullptr, mediaType, -1, -1, -1, -1, MvString(), MvString(), false, -1, -1, false);
    // The three type switches are set to match, so exactly one of them is on for mediaType 0, 1 or
    // 2.
    setSwitchQuietly(nid_list_filter_audio, mediaType == 0);
    setSwitchQuietly(nid_list_filter_video, mediaType == 1);
    setSwitchQuietly(nid_list_filter_karaoke, mediaType == 2);
}

namespace {

void FMediaFilter(int, int tag, int, MvDrawNode*) {
    // Tags come from bindLibraryHandlers: -1 for the "all" button and 0 to 2 for audio, video and
    // karaoke.
    int which = tag;
    static const int kButtons[3] = {nid_list_filter_audio, nid_list_filter_video, nid_list_filter_karaoke};
    // A type button whose switch reads off clears the filters instead. For example, tag 1 with the
    // video switch off becomes -1.
    if (which >= 0 && which <= 2 && !switchOn(kButtons[which])) which = -1;
    if (which < 0 || which > 2) {
        // Clearing also turns all three type switches off.
        clearFilterOnAllLists(false);
        for (int id : kButtons) setSwitchQuietly(id, false);
        return;
    }
    applyMediaTypeFilter(which);
}

}  // namespace

// Gives the first and last second of a local calendar day; false when the day cannot be converted.
bool localDayRange(int year, int month, int day, int64_t* from, int64_t* to) {
    std::tm start{};
    start.tm_year = year - 1900;
    start.tm_mon = month - 1;
    start.tm_mday = day;
    // A tm_isdst of -1 lets mktime decide on daylight time itself. A day when the clocks change
    // then comes out 23 or 25 hours long instead of one hour off.
    start.tm_isdst = -1;
    std::tm next = start;
    // mktime normalises the day after, so day 31 of a 31-day month rolls into day 1 of the next
    // month, and the last day of a year rolls into the next year.
    next.tm_mday += 1;
    const time_t a = std::mktime(&start);
    const time_t b = std::mktime(&next);
    // Fails when either conversion fails or when the next day does not start later.
    if (a == time_t(-1) || b == time_t(-1) || b <= a) return false;
    if (from) *from = int64_t(a);
    // The end is one second before the next day starts, so both bounds lie inside the day.
    if (to) *to = int64_t(b) - 1;
    return true;
}

void applyHistoryDateFilter(MvTrackList* history, int result, int year, int month, int day) {
    if (!history) return;
    if (result == kResultOk || result == kResultOkAlt) {
        int64_t from = 0, to = 0;
        if (!localDayRange(year, month, day, &from, &to)) {
            debugLog("error: the date %04d-%02d-%02d has no local day", year, month, day);
            return;
        }
        // The start time is formatted only for the log; a failing localtime_r leaves the text
        // empty.
        const time_t t = time_t(from);
        std::tm local{};
        char text[128] = "";
        if (localtime_r(&t, &local)) std::strftime(text, sizeof(text), "%c", &local);
        debugLog("selected %s (%lld .. %lld)", text, static_cast<long long>(from), static_cast<long long>(to));
        history->setFilter(nullptr, -1, -1, -1, -1, -1, MvString(), MvString(), false, from, to, true);
    } else if (result == kResultCancel || result == kResultCancelAlt) {
        debugLog("selected NONE");
        history->clearFilter(true);
    }
}

// Builds the calendar and the OK and None buttons into the given window. The calendar's name
// "CalendarCtrl" is how runSelectDateDialog finds it after the dialog closes.
wxSizer* SelectDateDialogFunc(wxWindow* parent, bool callFit, bool setSizer) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* calendar = new wxCalendarCtrl(parent, wxID_ANY, wxDateTime::Today(), wxDefaultPosition, wxDefaultSize,
                                        wxCAL_SHOW_HOLIDAYS, "CalendarCtrl");
    top->Add(calendar, 0, wxALIGN_CENTER | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The buttons carry the result codes that applyHistoryDateFilter compares against.
    auto* ok = new wxButton(parent, kResultOk, "OK");
    ok->SetDefault();
    row->Add(ok, 0, wxALIGN_CENTER | wxALL, 5);
    row->Add(new wxButton(parent, kResultCancel, "None"), 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row, 0, wxALIGN_CENTER | wxALL, 5);
    if (setSizer) parent->SetSizer(top);
    if (callFit) top->SetSizeHints(parent);
    return top;
}

int runSelectDateDialog(int* year, int* month, int* day) {
    // Without a wx application no dialog is made, and the cancel code makes the caller clear the
    // history filter.
    if (!wxTheApp) return kResultCancel;
    wxDialog dialog(getControlDialogParent(), wxID_ANY, "Select date", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
                    "dialog");
    SelectDateDialogFunc(&dialog, true, true);
    dialog.Centre(wxBOTH);
    const int result = dialog.ShowModal();
    // The date is read after either button; after None, applyHistoryDateFilter ignores it. Without
    // the calendar the caller's defaults stay.
    if (auto* calendar = dynamic_cast<wxCalendarCtrl*>(dialog.FindWindow("CalendarCtrl"))) {
        const wxDateTime date = calendar->GetDate();
        if (year) *year = date.GetYear();
        if (month) *month = int(date.GetMonth()) + 1;
        if (day) *day = date.GetDay();
    }
    return result;
}

void FFilterHistoryByDate(int, int, int, MvDrawNode*) {
    if (!haveMainWindow()) return;
    // The dialog runs on the GUI thread; the asker goes on and the date comes back.
    const MvDateDialogRunner runner = g_dateDialogRunner.load();
    askUserOwnDialog(
        MvString("Select date"),
        [runner](std::vector<int>* values) {
            // These are the values handed back when neither the runner nor the dialog writes the
            // date.
            int year = 1970, month = 1, day = 1;
            const int result = runner ? runner(&year, &month, &day) : runSelectDateDialog(&year, &month, &day);
            *values = {year, month, day};
            return result;
        },
        kNoDateChoice,
        [](int result, const std::vector<int>& date) {
            // kNoDateChoice is also the result reported when the dialog was not shown, so the
            // filter stays as it is then.
            if (result == kNoDateChoice || date.size() != 3) return;
            // The history list and the browser are looked up on the answer, because the skin may
            // have changed while the dialog was open.
            MvTrackListRef history = browserSpecialList(kHistoryList);
            if (!browserDrawNode() || !history) return;
            applyHistoryDateFilter(history.get(), result, date[0], date[1], date[2]);
        });
}

// ---- tag editor -------------------------------------------------------------------------------

bool isWholeNumberText(const MvString& text) {
    const std::string s = text.toStdString();
    // One optional sign, then at least one digit and nothing else: "-12" passes, while "+", "" and
    // "1.5" fail.
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

MvTagUpdateResult applyTagEdits(const MvTrackDetails& shown, int shownKeyPosition, const MvTagEditorFields& edited,
                                MvTrackList* list) {
    // Which fields the user changed, and their new texts.
    struct Change {
        MvTagField field;
        MvString text;
    };
    std::vector<Change> changes;
    auto text = [&](MvTagField field, const MvString& value) {
        // Text fields are taken whenever they differ from what was shown.
        if (differs(value, shown.tags[field])) changes.push_back({field, value});
    };
    auto number = [&](MvTagField field, const MvString& value) {
        // Number fields are taken only when empty or whole numbers. A year of "19x9" is dropped
        // without a message, while the other edits still go through.
        if (differs(value, shown.tags[field]) && (value.isEmpty() || isWholeNumberText(value)))
            changes.push_back({field, value});
    };
    text(kTagTitle, edited.title);
    text(kTagArtist, edited.artist);
    text(kTagAlbum, edited.album);
    number(kTagTrackNo, edited.trackNumber);
    number(kTagYear, edited.year);
    const bool genreChanged = differs(edited.genre, shown.tags[kTagGenre]);
    if (genreChanged) changes.push_back({kTagGenre, edited.genre});
    text(kTagComment, edited.comment);
    // A position outside 0 to count-1 is ignored. Position 0 is accepted and writes the "--"
    // entry.
    const bool keyChanged = edited.keyPosition != shownKeyPosition && edited.keyPosition >= 0 &&
                            edited.keyPosition < kTagEditorKeyCount;
    if (keyChanged) changes.push_back({kTagKey, MvString(kTagEditorKeyEntries[edited.keyPosition])});
    // When nothing changed, neither the file nor the database is touched.
    if (changes.empty()) return MvTagUpdateResult::NoChange;

    // The shown record plus the changes is used only for the file's tags.
    MvTrackDetails record = shown;
    for (const Change& c : changes) record.tags[c.field] = c.text;
    // The genre index is looked up only when the genre text changed; otherwise the shown index
    // stays.
    const int genreIndex = genreChanged ? genreIndexFromName(edited.genre) : record.gnr1;
    if (genreChanged) record.gnr1 = genreIndex;

    const MvString& path = shown.tags[kTagFileName];
    // A missing file stops here, before the database is touched.
    if (!MvFileSystem::fileExists(path)) {
        showUserMessage(getLanguageText(48), MvString());
        return MvTagUpdateResult::FileMissing;
    }
    bool saved = false;
    {
        MvTagFile tagFile;
        if (tagFile.open(path)) {
            // Every field from kTagArtist to kTagFileName is written, not only the changed ones;
            // the others keep their shown values.
            for (int f = kTagArtist; f <= kTagFileName; ++f) tagFile.writeField(MvTagField(f), record.tags[f]);
            saved = tagFile.save();
            tagFile.close();
        }
    }
    // Only the edited fields go into the stored record, under the database's lock: what
    // other threads wrote meanwhile (the analysis's tempo, key and gain, a deck's cues)
    // stays.
    bool stored = false;
    if (MvMusicDatabase* database = MvMusicDatabase::getInstance()) {
        // The stored record is updated even when the file could not be opened or saved.
        stored = database->updateTrack(shown.id, [&](MvTrackDetails& t) {
            for (const Change& c : changes) t.tags[c.field] = c.text;
            if (genreChanged) t.gnr1 = genreIndex;
            if (keyChanged) t.pitch_key = edited.keyPosition;
        });
    }
    // takeModified runs on every path that gets past the file check.
    if (list) list->takeModified();
    if (!saved) {
        showUserMessage(getLanguageText(48), MvString());
        return MvTagUpdateResult::TagsNotSaved;
    }
    // Saved needs both the file and the stored record. When the file saved but the track is no
    // longer in the database, the result is TrackGone.
    return stored ? MvTagUpdateResult::Saved : MvTagUpdateResult::TrackGone;
}

void FListTagEdit(int, int, int, MvDrawNode*) {
    MvTrackListRef list = activeList();
    if (!list) return;
    const int cursor = list->getCursor();
    // The cursor must sit on an existing row.
    if (cursor == -1 || cursor >= list->getCount()) return;
    MvTrackListItem item;
    MvTrackDetails track;
    if (!list->getItemTrack(cursor, &item, &track)) return;
    MvTagEditorRunner runner = g_tagEditorRunner.load();
    if (!runner) {
        debugLog("the tag editor is not available");
        return;
    }
    // The dialog owns copies of what it shows and edits; the asker keeps nothing of its
    // own in it and goes on at once (the render thread, for a controller or a script).
    auto fields = std::make_shared<MvTagEditorFields>();
    fields->fileName = track.tags[kTagFileName];
    fields->title = track.tags[kTagTitle];
    fields->artist = track.tags[kTagArtist];
    fields->album = track.tags[kTagAlbum];
    fields->trackNumber = track.tags[kTagTrackNo];
    fields->year = track.tags[kTagYear];
    fields->genre = track.tags[kTagGenre];
    fields->comment = track.tags[kTagComment];
    // The position is worked out once and handed to both the editor and applyTagEdits, so a key
    // change is measured against the key the editor started with.
    const int keyPosition = keyPositionOf(track.tags[kTagKey]);
    fields->keyPosition = keyPosition;
    askUserOwnDialog(
        MvString("Tag editor"),
        [runner, fields, track, keyPosition, list](std::vector<int>*) {
            const int result = runner(fields.get());
            // The update is handed on as the dialog ends, whatever the asker does by
            // then. Rewriting the file's tags copies the file: the task worker does it,
            // never the asker (under the skin's lock in a tick) nor the GUI thread.
            if (result != kResultCancel && result != kResultCancelAlt)
                postShellTask([fields, track, keyPosition, list] { applyTagEdits(track, keyPosition, *fields, list.get()); });
            return result;
        },
        kResultCancel, nullptr);
}

// ---- search ---------------------------------------------------------------------------------

void FSearchStop(int, int, int, MvDrawNode*) {
    auto* field = dynamic_cast<MvNodeEditText*>(getControlNode(nid_et_search, -1));
    if (!haveMainWindow() || !field) return;
    // While a streaming search list is shown, the browser's own search is not ended.
    if (!g_streamingSearchShown.load())
        if (MvNodeBrowser* browser = browserNode()) browser->endSearch();
    focusNode(listNode(nid_playlist));
    // The field gets its placeholder text back, and state value 16 in onSearchFieldState clears it
    // again.
    field->setText(uiText("txt_search_song_msg"));
}

void onSearchFieldState(int value, int, int, MvDrawNode* node) {
    auto* field = dynamic_cast<MvNodeEditText*>(node);
    if (!field) return;
    // Value 1 runs the search with the field's text, 16 clears the placeholder text, and 32 ends
    // the search once the field is empty.
    switch (value) {
        case 1:
            if (!g_streamingSearchShown.load())
                if (MvNodeBrowser* browser = browserNode()) browser->search(field->getText(), true, false);
            break;
        case 16:
            if (field->getText().compare(uiText("txt_search_song_msg")) == 0) field->setText(MvString());
            break;
        case 32:
            if (field->getText().isEmpty()) FSearchStop(0, -1, -1, nullptr);
            break;
        default: break;
    }
}

void onSearchFieldKey(int keyCode, int, MvDrawNode* node) {
    MvNodePlaylist* playlist = listNode(nid_playlist);
    if (!haveMainWindow() || !playlist) return;
    auto* field = dynamic_cast<MvNodeEditText*>(node);
    auto toList = [&]() {
        MvTrackListRef list = shownList(playlist);
        // When the list has no cursor row, moveCursor(-1) is called before the focus moves.
        if (list && list->getCursor() < 0) playlist->moveCursor(-1);
        focusNode(playlist);
    };
    switch (keyCode) {
        case kKeyUp:
        case kKeyDown:
            // Up and Down move the main list's cursor and hand it the focus, so an arrow key
            // leaves the field.
            playlist->moveCursor(keyCode == kKeyUp ? -1 : 1);
            focusNode(playlist);
            break;
        case kKeyReturn:
            if (g_streamingSearchShown.load()) {
                if (MvNodeBrowser* browser = browserNode(); browser && field)
                    browser->search(field->getText(), true, true);
            } else {
                toList();
            }
            break;
        case kKeyTab: toList(); break;
        case kKeyEscape: FSearchStop(0, -1, -1, nullptr); break;
        default: break;
    }
}

// ---- list callbacks ------------------------------------------------------------------------------

void sendToSidelist(MvTrackList* source) {
    MvTrackListRef target = sideList();
    if (!source || !target) return;
    // Selected rows are copied in one call with no singer's name asked, even for karaoke rows.
    // Only the single cursor row goes through sendRowToSidelist.
    if (source->getSelectedCount() > 0) {
        source->copyItemsTo(target.get(), true);
        return;
    }
    const int cursor = source->getCursor();
    if (cursor == -1) return;
    sendRowToSidelist(source, cursor, target.get());
}

bool onPlaylistKey(int keyCode, int, MvDrawNode*) {
    MvNodePlaylist* playlist = listNode(nid_playlist);
    MvNodePlaylist* side = listNode(nid_sidelist);
    MvTrackListRef mainRows = shownList(playlist);
    // Returns false, leaving the key unhandled, when either list shows nothing, and true for each
    // key it acted on.
    if (!mainRows || !shownList(side)) return false;
    switch (keyCode) {
        case kKeyLeft: focusNode(browserDrawNode()); return true;
        case kKeyRight:
        case kKeyTab: focusNode(side); return true;
        case kKeyReturn: sendToSidelist(mainRows.get()); return true;
        default: return false;
    }
}

bool onSidelistKey(int keyCode, int, MvDrawNode*) {
    switch (keyCode) {
        case kKeyLeft: focusNode(listNode(nid_playlist)); return true;
        case kKeyTab: focusNode(browserDrawNode()); return true;
        case kKeyReturn:
            // Return moves the active list's cursor row to the top, the row load_next_singer takes
            // next.
            if (MvTrackListRef list = activeList()) list->moveCursorItemToTop();
            return true;
        default: return false;
    }
}

void onPlaylistRowActivated(int row, int, int, MvDrawNode*) {
    MvTrackListRef source = mainList();
    MvTrackListRef target = sideList();
    if (!source || !target || row < 0) return;
    sendRowToSidelist(source.get(), row, target.get());
}

void onSidelistRowActivated(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->moveCursorItemToTop();
}

void onListFocusChanged(int focusIn, int, int, MvDrawNode* node) {
    // Only gaining focus changes the active list. Losing focus keeps it, so list commands still
    // act on the last list used.
    if (focusIn == 1 && node) setActiveListNode(node);
}

void onListColumnsDialog(int, int, int, MvDrawNode* node) { FReorderColumns(node); }

void FReorderColumns(MvDrawNode* listNode) {
    if (!listNode) return;
    MvColumnsDialogRunner runner = g_columnsDialogRunner.load();
    if (!runner) {
        debugLog("the column order dialog is not available");
        return;
    }
    // Asked on the GUI thread the dialog runs before this call returns, on the node as
    // given; asked elsewhere it comes later, and the node is looked up by its slot then
    // (no pointer is kept: the skin may be gone by the time it runs).
    MvDrawNode* here = isGuiThread() ? listNode : nullptr;
    const int nodeId = listNode->nodeId, deck = listNode->deck;
    askUserOwnDialog(
        MvString("Reorder columns"),
        [runner, here, nodeId, deck](std::vector<int>*) {
            if (MvDrawNode* node = here ? here : getControlNode(nodeId, deck)) runner(node);
            return 0;
        },
        0, nullptr);
}

void onListMenuCommand(MvDrawNode* node, int, int commandId) {
    MvNodePlaylist* list = asListNode(node);
    switch (commandId) {
        case 100: FPreview(0, kPreviewMenuTag, -1, node); break;
        case 130:  // the singer's name of the side list's cursor row
            // The side list's cursor row is named whichever list the menu came from.
            if (MvTrackListRef rows = sideList()) OnAddEditSingerNameSidelist(rows->getCursor(), 0, -1, node);
            break;
        case 120:
            if (MvTrackListRef rows = shownList(list)) sendToSidelist(rows.get());
            break;
        case 121:
            if (MvTrackListRef rows = shownList(list))
                if (MvTrackListRef target = sideList()) rows->copyItemsTo(target.get(), false);
            break;
        case 125: FFilterHistoryByDate(0, -1, -1, node); break;
        case 200:
        case 201:
        case 202:
        // Commands 200 to 203 load into decks 0 to 3 and pass the node's tag along.
        case 203: FDeckLoad(-1, node ? node->tag : -1, commandId - 200, node); break;
        case 300: FAnalyzeSelected(0, -1, -1, node); break;
        case 301: FAnalyzeAll(0, -1, -1, node); break;
        case 400: FListTagEdit(0, -1, -1, node); break;
        case 510:
            if (list) list->removeDeadFilesWithConfirm();
            break;
        case 520: FAddDialog(0, -1, -1, node); break;
        case 525: FListExport(0, -1, -1, node); break;
        case 530: FListClear(0, -1, -1, node); break;
        default: debugLog("menu command not understood (OnMenuCommand_Playlist_or_Sidelist)"); break;
    }
}

void onBrowserMenuCommand(MvDrawNode* node, int, int commandId) {
    if (!node) return;
    // In the browser's menu, command 130 is export, unlike in the lists' menu.
    if (commandId == 130)
        FListExport(0, -1, -1, node);
    else
        debugLog("menu command not understood (OnMenuCommand_Browser)");
}

bool onBrowserKey(int keyCode, int, MvDrawNode*) {
    if (keyCode != kKeyRight && keyCode != kKeyTab) return false;
    focusNode(listNode(nid_playlist));
    return true;
}

void onBrowserListSelected(int slot, int, int, MvDrawNode*) {
    MvNodeBrowser* browser = browserNode();
    // Without a browser the type is 9, which takes the last branch.
    const int type = browser ? browser->getListType(slot) : 9;
    // Types 0 to 6 and any unknown type clear the flag; only type 8 sets it.
    if (type >= 0 && type <= 6) {
        g_streamingSearchShown.store(false);
    } else if (type == 8) {
        debugLog("specialListBrightcrateSearch");
        g_streamingSearchShown.store(true);
    } else {
        debugLog("unknown");
        g_streamingSearchShown.store(false);
    }
}

// ---- drops -----------------------------------------------------------------------------------------

namespace {

bool inside(const MvDrawNode* node, int x, int y) {
    if (!node) return false;
    const int left = int(node->posx), top = int(node->posy);
    const int right = left + int(node->width), bottom = top + int(node->height);
    // Edges count as inside, so a point on the border belongs to the node.
    return x >= left && x <= right && y >= top && y <= bottom;
}

void addPaths(MvNodePlaylist* node, const std::vector<MvString>& files) {
    MvTrackListRef list = shownList(node);
    if (!list) return;
    for (const MvString& file : files) addPathToList(list.get(), file);
}

}  // namespace

void onFilesDroppedOnWindow(int x, int y, const std::vector<MvString>& files) {
    debugLog("dropped on app (from external app)");
    MvSkinManager* manager = getControlSkinManager();
    if (!manager) return;
    // Window coordinates are scaled by the skin's ratios and then truncated: x 100 with ratioX 1.5
    // becomes 150.
    const float sx = float(x) * manager->ratioX;
    const float sy = float(y) * manager->ratioY;
    const int ix = int(sx), iy = int(sy);
    MvNodePlaylist* playlist = listNode(nid_playlist);
    MvNodePlaylist* side = listNode(nid_sidelist);
    // The main playlist is tested first and also takes drops outside both lists. Only a point in
    // the side list and not in the playlist adds there.
    if (inside(playlist, ix, iy)) {
        debugLog("dragging files over PLAYLIST (x=%.1f, y=%.1f)", double(sx), double(sy));
        addPaths(playlist, files);
    } else if (!inside(side, ix, iy)) {
        debugLog("dragging files over (x=%.1f, y=%.1f)", double(sx), double(sy));
        addPaths(playlist, files);
    } else {
        debugLog("dragging files over SIDELIST (x=%.1f, y=%.1f)", double(sx), double(sy));
        addPaths(side, files);
    }
}

int mainListTrackCount() {
    MvTrackListRef list = mainList();
    // -1 tells the caller there is no main list, unlike 0 for an empty one.
    return list ? list->getCount() : -1;
}

// ---- binding ---------------------------------------------------------------------------------------

namespace {

void bind(MvSkinManager* manager, int nodeId, MvNodeCallback press, MvNodeCallback release, int tag = 0,
          bool setTag = false) {
    // Nodes that are not buttons are skipped without a message.
    auto* button = dynamic_cast<MvNodeButton*>(manager->getNode(nodeId, -1));
    if (!button) return;
    // A null press or release keeps whatever the button had. The tag is written only with setTag,
    // because 0 is a real tag.
    if (press) button->onPress = press;
    if (release) button->onRelease = release;
    if (setTag) button->tag = tag;
}

void FListNew(int, int, int, MvDrawNode*) {
    if (MvNodeBrowser* browser = browserNode()) browser->createUserList(MvString(), nullptr);
}
void FListDelete(int, int, int, MvDrawNode*) {
    if (MvNodeBrowser* browser = browserNode()) browser->deleteUserList(-1, true);
}
void FDragTop(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->moveCursorItemToTop();
}
void FDragUp(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->moveCursorItemUp();
}
void FDragDown(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->moveCursorItemDown();
}
void FDragBottom(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->moveCursorItemToBottom();
}
void FShuffle(int, int, int, MvDrawNode*) {
    if (MvTrackListRef list = activeList()) list->shuffle();
}
void FListSort(int, int, int, MvDrawNode*) {
    MvNodePlaylist* active = asListNode(getActiveListNode());
    MvDrawNode* button = getControlNode(nid_list_sort, -1);
    if (active && button) active->showSortMenu(button->posx, button->posy);
}
void FRemove(int, int, int, MvDrawNode*) {
    debugLog("%s", kNotImplementedMarker);
    if (MvTrackListRef list = activeList()) list->removeItems(-1, true);
}
void FListColor(int, int tag, int, MvDrawNode*) {
    // Tags below -1 or above 6 become -1, the tag the clear button carries.
    if (MvTrackListRef list = activeList()) list->setItemsHighlight(tag < -1 || tag > 6 ? -1 : tag, -1);
}
void FNothing(int, int, int, MvDrawNode*) {}

void addDialogFromMessage(int value, int tag, int deck, void* node) {
    // Adapts the async message hook's untyped node pointer to FAddDialog.
    FAddDialog(value, tag, deck, static_cast<MvDrawNode*>(node));
}

}  // namespace

void bindLibraryHandlers(MvSkinManager* manager) {
    if (!manager) return;
    bind(manager, nid_list_new, nullptr, &FListNew);
    bind(manager, nid_list_delete, nullptr, &FListDelete);
    bind(manager, nid_drag_top, &FDragTop, nullptr);
    bind(manager, nid_drag_up, &FDragUp, nullptr);
    bind(manager, nid_drag_down, &FDragDown, nullptr);
    bind(manager, nid_drag_bottom, &FDragBottom, nullptr);
    bind(manager, nid_shuffle, nullptr, &FShuffle);
    bind(manager, nid_list_sort, nullptr, &FListSort);
    bind(manager, nid_remove, &FRemove, nullptr);
    bind(manager, nid_list_color_clear, &FListColor, nullptr, -1, true);
    const int colours[7] = {nid_list_color_1, nid_list_color_2, nid_list_color_3, nid_list_color_4,
                            nid_list_color_5, nid_list_color_6, nid_list_color_7};
    // The seven colour buttons get tags 0 to 6 in order, which FListColor passes on as the
    // highlight.
    for (int i = 0; i < 7; ++i) bind(manager, colours[i], &FListColor, nullptr, i, true);
    bind(manager, nid_list_filter_all, &FMediaFilter, nullptr, -1, true);
    bind(manager, nid_list_filter_audio, &FMediaFilter, nullptr, 0, true);
    bind(manager, nid_list_filter_video, &FMediaFilter, nullptr, 1, true);
    bind(manager, nid_list_filter_karaoke, &FMediaFilter, nullptr, 2, true);
    bind(manager, nid_add, nullptr, &FAddDialog);
    bind(manager, nid_add_dir, nullptr, &FAddFolder);
    // The import button passes value -1, so importList gets true as its second argument.
    bind(manager, nid_list_import, nullptr, [](int, int tag, int deck, MvDrawNode* node) {
        FListImport(-1, tag, deck, node);
    });
    bind(manager, nid_list_export, nullptr, &FListExport);
    bind(manager, nid_clear, nullptr, &FListClear);
    bind(manager, nid_list_tag_edit, nullptr, &FListTagEdit);
    bind(manager, nid_playlist_sel, nullptr, &FNothing);
    bind(manager, nid_search_stop, &FSearchStop, nullptr);
    // The search field's press carries state values and its release carries key codes. It starts
    // out showing its placeholder.
    if (auto* field = dynamic_cast<MvNodeEditText*>(manager->getNode(nid_et_search, -1))) {
        field->onPress = &onSearchFieldState;
        field->onRelease = &onSearchFieldKey;
        field->setText(uiText("txt_search_song_msg"));
    }
    // The hooks are read, changed and written back, so hooks set elsewhere stay in place.
    MvAsyncMessageHooks hooks = getAsyncMessageHooks();
    hooks.addDialog = &addDialogFromMessage;
    setAsyncMessageHooks(hooks);
}

void bindLibraryListCallbacks(MvSkinManager* manager) {
    if (!manager) return;
    for (int nodeId : {nid_playlist, nid_sidelist}) {
        MvNodePlaylist* list = dynamic_cast<MvNodePlaylist*>(manager->getNode(nodeId, -1));
        if (!list) continue;
        list->onKey = nodeId == nid_playlist ? &onPlaylistKey : &onSidelistKey;
        list->onRowActivated = nodeId == nid_playlist ? &onPlaylistRowActivated : &onSidelistRowActivated;
        list->onFocusChanged = &onListFocusChanged;
        list->onMenuCommand = &onListMenuCommand;
        list->onColumnsDialog = &onListColumnsDialog;
    }
    // The main playlist starts as the active list, so list commands have a target before any list
    // has had the focus.
    setActiveListNode(manager->getNode(nid_playlist, -1));
    if (MvNodePlaylist* side = dynamic_cast<MvNodePlaylist*>(manager->getNode(nid_sidelist, -1)))
        side->setAcceptsTrackDrops(true);
    if (MvNodeBrowser* browser = dynamic_cast<MvNodeBrowser*>(manager->getNode(nid_browser, -1))) {
        browser->onListSelected = &onBrowserListSelected;
        browser->onKey = &onBrowserKey;
        browser->onMenuCommand = &onBrowserMenuCommand;
    }
    // Gives outside code the main list's row count, or -1 without a main list.
    setMainListTrackCountQuery(&mainListTrackCount);
}
