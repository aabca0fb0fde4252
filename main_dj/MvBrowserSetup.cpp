/*
 * Finds skin nodes by name through the main frame's skin manager, connects the library browser to
 * the two track list nodes and the database at start-up, and writes browser and list view states
 * into the preferences at shutdown. Each function returns quietly when the frame, manager, browser
 * or store is missing.
 */
#include "main_dj/MvBrowserSetup.h"

#include "gui/MvMainFrame.h"
#include "gui/MvPreferences.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/tables/MvNodeTables.h"

namespace {
MvSkinManager* managerOf(MvMainFrame* frame) { return frame ? frame->getSkinManager() : nullptr; }

// An id of 0 or less is treated as an unknown name. The manager is asked with -1 as the deck
// argument.
MvDrawNode* globalNode(MvMainFrame* frame, const char* name) {
    MvSkinManager* manager = managerOf(frame);
    const int id = getNodeIdByName(name);
    return manager && id > 0 ? manager->getNode(id, -1) : nullptr;
}
}  // namespace

MvNodeBrowser* getBrowserNode(MvMainFrame* frame) {
    return dynamic_cast<MvNodeBrowser*>(globalNode(frame, "browser"));
}

void connectBrowserAtStart(MvMainFrame* frame) {
    MvNodeBrowser* browser = getBrowserNode(frame);
    if (!browser) return;
    // Either list may be null here when the skin lacks that node.
    browser->setListNodes(dynamic_cast<MvNodePlaylist*>(globalNode(frame, "playlist")),
                          dynamic_cast<MvNodePlaylist*>(globalNode(frame, "sidelist")));
    if (MvMusicDatabase* database = MvMusicDatabase::getInstance())
        if (MvTrackList* history = browser->getSpecialList(kSpecialHistory)) database->setHistoryList(history);
}

void connectAutomixListChanges(MvMainFrame* frame, MvTrackListChangeCallback onChange) {
    MvNodeBrowser* browser = getBrowserNode(frame);
    MvTrackList* automix = browser ? browser->getSpecialList(kSpecialAutomix) : nullptr;
    if (!automix) return;
    automix->setChangeCallback(onChange);
    // Calling notifyChanged at once lets the callback see the list's current contents right after
    // it is connected.
    automix->notifyChanged();
}

void storeBrowserFolderStates(MvMainFrame* frame, MvPreferences* store) {
    MvNodeBrowser* browser = getBrowserNode(frame);
    if (!browser || !store) return;
    static const char* const kKeys[5] = {"BrowserExpandedUserLists", "BrowserExpandediTunes",
                                         "BrowserExpandedFavorites", "BrowserExpandedExplorer",
                                         "BrowserExpandedBrightcrate"};
    // Folder indices 0..4 follow the order of kKeys. Each folder is stored as 1 when expanded and
    // 0 when not.
    for (int folder = 0; folder < 5; ++folder) store->setInt(kKeys[folder], browser->isFolderExpanded(folder) ? 1 : 0);
}

void storeListViewStates(MvMainFrame* frame, MvPreferences* store) {
    if (!store) return;
    auto* playlist = dynamic_cast<MvNodePlaylist*>(globalNode(frame, "playlist"));
    auto* sidelist = dynamic_cast<MvNodePlaylist*>(globalNode(frame, "sidelist"));
    // Each list's mode is stored only when its node was found. The text size is read from
    // "playlist" alone.
    if (playlist) store->setInt("UserInterfaceDisplayModeCurrentList", playlist->getViewMode());
    if (sidelist) store->setInt("UserInterfaceDisplayModeSideList", sidelist->getViewMode());
    // The text size the track list shows (the list's own keys change it too).
    if (playlist) store->setInt("UserInterfaceFontAdjust", playlist->getZoom());
}
