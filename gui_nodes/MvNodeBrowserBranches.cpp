// The library browser's branches that read the disk or talk to the user beyond the
// playlist dialogs: favourites, the Explorer branch, the context menus, the search and
// the streaming service. The file formats, the drive table and the menu table are in
// MvBrowserBranches.cpp; this file puts them into the tree under the browser's mutex.
//
// Dialogs, menus, the music database's search and the streaming client's calls run with
// the mutex released: the client changes the tree from its own threads through the
// browser's locked operations.
#include <wx/app.h>
#include <wx/window.h>

#include "audio/MvBrightCrate.h"
#include "common/MvLog.h"
#include "gui/MvDialogs.h"
#include "gui/MvMenu.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "gui_nodes/MvNodeBrowser.h"
#include "library/MvMusicDatabase.h"

namespace {

// The browser that made the current streaming client: only it destroys the client.
std::atomic<MvNodeBrowser*> g_clientOwner{nullptr};

MvBrowserEntry listEntry(const MvString& name, int kind) {
    MvBrowserEntry e;
    e.name = name;
    e.kind = kind;
    e.childrenLoaded = 1;
    e.listSlot = -1;
    return e;
}

void menuTrampoline(void* browser, int index, int commandId) {
    static_cast<MvNodeBrowser*>(browser)->handleMenuCommand(index, commandId);
}

}  // namespace

// ---- favourites ------------------------------------------------------------------------------

void MvNodeBrowser::addFavorite(const MvString& name, const MvString& path, int type, bool noRefresh) {
    // The record goes in first: a negative result from addFavoriteRecord returns before any node
    // is made, so a rejected favourite never appears in the tree. With noRefresh set, rowsDirty_
    // stays as it is, which lets loadFavorites add many entries and mark the rows once.
    std::lock_guard<std::mutex> g(mutex_);
    if (addFavoriteRecord(favorites_, name, path, type) < 0) return;
    MvBrowserEntry e;
    e.name = name;
    e.path = path;
    e.kind = type;
    e.childrenLoaded = 0;
    e.listSlot = -1;
    tree_.addNode(e, false, fixed_[kFixedFavorites].load());
    if (!noRefresh) rowsDirty_.store(true);
}

// The list slots under the node, the node included (true), are collected before removeNode,
// because its ids are gone afterwards. They are freed only if the removal succeeded. The favourite
// record is dropped by path either way.
void MvNodeBrowser::removeFavorite(const MvString& path, int nodeId) {
    bool showDatabase = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<int> slots;
        collectSlotsLocked(nodeId, true, &slots);
        if (tree_.removeNode(nodeId)) freeSlotsLocked(slots, &showDatabase);
        setCursorRowLocked(-1);
        removeFavoriteRecord(favorites_, path);
        rowsDirty_.store(true);
    }
    // Runs after the guard's scope has ended, outside the mutex, since it takes the browser's
    // locked operations itself and std::mutex is not recursive.
    if (showDatabase) showDatabaseList();
}

// The file is read without the mutex. Each addFavorite then takes the mutex on its own. A failed
// read returns and leaves the current favourites as they were.
void MvNodeBrowser::loadFavorites(const MvString& path) {
    std::vector<MvBrowserFavorite> read;
    if (!readFavoritesFile(path, &read)) return;
    for (const MvBrowserFavorite& f : read) addFavorite(f.name, f.path, f.type, true);
    rowsDirty_.store(true);
}

void MvNodeBrowser::saveFavorites(const MvString& path) {
    std::lock_guard<std::mutex> g(mutex_);
    writeFavoritesFile(path, favorites_);
}

// ---- explorer --------------------------------------------------------------------------------

void MvNodeBrowser::refreshExplorer() {
    // The drive table is read before the mutex is taken.
    const std::vector<MvBrowserEntry> drives = readExplorerDrives();
    MvTrackListRef database, automix;
    int databaseSlot = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int explorer = fixed_[kFixedExplorer].load();
        std::vector<int> slots;
        // false collects only the children's slots: the Explorer node itself stays in the tree and
        // keeps its id in fixed_. The showDatabase flag is ignored because the database list is
        // handed to the list node below anyway.
        collectSlotsLocked(explorer, false, &slots);
        tree_.removeChildren(explorer);
        bool ignored = false;
        freeSlotsLocked(slots, &ignored);
        setCursorRowLocked(-1);
        // Two home folders come before the drives. Each path is homeFolder_ with the name appended
        // directly, so homeFolder_ must already end with a separator.
        for (const char* name : {"Desktop", "Documents"}) {
            MvBrowserEntry e;
            e.name = MvString(name);
            e.path = homeFolder_ + MvString(name);
            e.kind = kEntryFolderWithSubfolders;
            e.childrenLoaded = 0;
            e.listSlot = -1;
            tree_.addNode(e, false, explorer);
        }
        for (const MvBrowserEntry& d : drives) tree_.addNode(d, false, explorer);
        setCursorRowLocked(1);
        databaseSlot = getSpecialListSlotLocked(kSpecialDatabase);
        if (validSlot(databaseSlot)) database = MvTrackListRef(slots_[databaseSlot].list);
        if (validSlot(automixSlot_.load())) automix = MvTrackListRef(slots_[automixSlot_.load()].list);
        // handedList_ records which list is about to be given to listNode_. The handing itself
        // happens after the lock is released.
        if (listNode_.load() && database) handedList_ = database.get();
        rowsDirty_.store(true);
    }
    // The pending lists and onListSelected are used outside the mutex, so the callback may call
    // back into the browser's locked operations without deadlocking.
    if (MvNodePlaylist* node = listNode_.load()) {
        node->setListDisplayValue(0);
        if (database) {
            node->setPendingList(database.get());
            if (onListSelected) onListSelected(databaseSlot, tag, deck, this);
        }
    }
    if (MvNodePlaylist* side = sideListNode_.load()) {
        side->setListDisplayValue(0);
        if (automix) side->setPendingList(automix.get());
    }
}

// Only the folder's path is used; the result and the children are whatever listSubfolders yields.
bool MvNodeBrowser::readSubfolders(const MvBrowserEntry& folder, std::vector<MvBrowserEntry>* children) {
    return listSubfolders(folder.path, children);
}

// ---- context menus ---------------------------------------------------------------------------

void MvNodeBrowser::openContextMenu(float x, float y) {
    MvMenu* menu = nullptr;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int row = cursor_.load();
        // A cursor outside the current rows shows no menu.
        if (row < 0 || row >= int(rows_->size())) return;
        const int nodeId = (*rows_)[size_t(row)].nodeId;
        const MvBrowserTreeNode* node = tree_.findNode(nullptr, nodeId);
        // The kind comes from the live tree node. If that node is no longer found, the kind copied
        // into the row is used instead.
        const int which = browserMenuForKind(node ? node->entry.kind : (*rows_)[size_t(row)].entry.kind);
        if (which < 0) return;
        // Menus are built lazily, one per menu kind, then cached in menus_ for later pops.
        // releaseBranches frees them.
        if (!menus_[which]) {
            menus_[which] = new MvMenu(manager);
            fillBrowserMenu(menus_[which], which);
            menus_[which]->setCallback(&menuTrampoline, this);
        }
        menu = menus_[which];
    }
    // The chosen item's command runs inside popup, so the mutex is not held here.
    menu->popup(x, y);
}

void MvNodeBrowser::handleMenuCommand(int index, int commandId) {
    int nodeId = -1;
    MvBrowserEntry e;
    e.kind = -1;
    {
        // The cursor's entry is copied under the mutex and every case works on that copy. With no
        // valid cursor, e.kind stays -1, so no folder or playlist check passes.
        std::lock_guard<std::mutex> g(mutex_);
        const int row = cursor_.load();
        if (row >= 0 && row < int(rows_->size())) {
            nodeId = (*rows_)[size_t(row)].nodeId;
            if (!tree_.getEntry(nodeId, &e, nullptr)) e = (*rows_)[size_t(row)].entry;
        }
    }
    // Folder kinds span 100 to 199 inclusive. For example, 150 counts as a folder and 200 does
    // not.
    const bool isFolder = e.kind >= 100 && e.kind <= 199;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    switch (commandId) {
    case kCmdNewPlaylist:
        createUserList(MvString(), nullptr);
        return;
    case kCmdDeletePlaylist:
        if (e.kind == kEntryPlaylist) deleteUserList(nodeId, true);
        return;
    case kCmdRenamePlaylist:
        if (e.kind == kEntryPlaylist) renameUserList(nodeId, MvString());
        return;
    case kCmdAddFavorite:
        if (isFolder) addFavorite(e.name, e.path, favoriteTypeForKind(e.kind), false);
        return;
    case kCmdRemoveFavorite:
        if (isFolder) removeFavorite(e.path, nodeId);
        return;
    case kCmdAddToDatabase: {
        MvTrackListRef list = getListRefBySlot(getSpecialListSlot(kSpecialDatabase));
        if (isFolder && list && db) db->queueAddFolder(e.path, list.get(), true);
        showMessage(browserText("txt_folderaddtodb"), MvString());
        return;
    }
    case kCmdPlaylistFromFolder: {
        // A folder always has a name ("/" for the root file system); an empty one would
        // make createUserList ask.
        if (!isFolder || e.name.isEmpty()) return;
        const int slot = createUserList(e.name, nullptr);
        // A negative slot means no list was created, so nothing is queued and no message is shown.
        if (slot < 0) return;
        MvTrackListRef list = getListRefBySlot(slot);
        if (list && db) db->queueAddFolder(e.path, list.get(), true);
        showMessage(browserText("txt_anewplaylistwascreatedfromfolder"), MvString());
        return;
    }
    case kCmdServiceLogin: {
        // The logout callback loads g_brightCrate again when the answer arrives. By then
        // deleteStreamingService may have cleared it, or the client may have been replaced.
        MvBrightCrate* client = g_brightCrate.load();
        if (!client) return;
        if (client->isLoggedIn()) {
            askOkCancel(browserText("txt_pl_confirm_logout"), MvString(), [](bool yes) {
                if (MvBrightCrate* current = g_brightCrate.load(); yes && current) current->logout(true);
            });
        } else {
            // Without a wxApp, the login runs with a null parent window.
            wxWindow* mainWindow = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
            runBrightCrateLogin(client, mainWindow, browserText("txt_pl_menu_login"));
        }
        return;
    }
    case kCmdServiceSync:
        if (MvBrightCrate* client = g_brightCrate.load()) {
            debugLog("Brightcrate force sync");
            client->updatePlaylists();
        }
        return;
    default:
        // Commands not handled here go to onMenuCommand, together with the browser, the item index
        // and the command id.
        if (onMenuCommand) onMenuCommand(this, index, commandId);
        return;
    }
}

// ---- search ----------------------------------------------------------------------------------

void MvNodeBrowser::search(const MvString& text, bool fullSearch, bool online) {
    if (online) {
        // The whole text goes to the client, whatever its length.
        if (MvBrightCrate* client = g_brightCrate.load()) client->search(text.toStdString());
        return;
    }
    // Offline, the music database fills the special search-results list. fullSearch picks the full
    // search over the artist/title search.
    MvTrackListRef results = getListRefBySlot(getSpecialListSlot(kSpecialSearchResults));
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    if (!results || !db) return;
    if (fullSearch)
        db->search(text, results.get());
    else
        db->searchArtistTitle(text, results.get());
    int target = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Only the first search of a run saves the node under the cursor. Later searches made
        // while results are shown keep the original node, so endSearch returns there.
        if (preSearchNode_ < 0) {
            const int row = cursor_.load();
            preSearchNode_ = (row >= 0 && row < int(rows_->size())) ? (*rows_)[size_t(row)].nodeId : -1;
        }
        target = fixed_[kFixedSearchResults].load();
    }
    selectNode(target);
}

void MvNodeBrowser::endSearch() {
    int target = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // With no saved node, the database node is selected. Resetting to -1 lets the next search
        // save a node again.
        target = preSearchNode_ >= 0 ? preSearchNode_ : fixed_[kFixedDatabase].load();
        preSearchNode_ = -1;
    }
    selectNode(target);
}

// ---- streaming service -----------------------------------------------------------------------

void MvNodeBrowser::initStreamingService() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int root = fixed_[kFixedServiceRoot].load();
        // The branch gets a locker list, a search list and a playlists folder node under the
        // service root. The ids go into fixed_ before the lock is released.
        if (root < 0 || fixed_[kFixedServiceLocker].load() >= 0) return;  // no plug-in, or built already
        // The branch exists before the client: its threads may use the entries at once.
        int id = -1;
        MvBrowserEntry e = listEntry(browserText("txt_pl_locker"), kEntryServiceList);
        addListLocked(e.name, false, root, &e, true, &id, kListStreaming, -1, kSpecialOther);
        fixed_[kFixedServiceLocker].store(id);
        e = listEntry(browserText("txt_pl_search"), kEntryServiceSearch);
        addListLocked(e.name, false, root, &e, true, &id, kListStreamingSearch, -1, kSpecialServiceSearch);
        fixed_[kFixedServiceSearch].store(id);
        fixed_[kFixedServicePlaylists].store(
            tree_.addNode(listEntry(browserText("txt_pl_playlists"), kEntryServicePlaylists), false, root));
        rowsDirty_.store(true);
    }
    // Made without the mutex: the client's constructor starts the automatic sign-in.
    MvBrightCrate* client = createBrightCrate(this);
    // If no client is made, the branch built above stays in the tree without one.
    if (!client) return;
    // Both globals are swapped. The previous client is deleted only if some browser owned it.
    MvBrightCrate* previous = g_brightCrate.exchange(client);
    MvNodeBrowser* previousOwner = g_clientOwner.exchange(this);
    if (previous && previousOwner) {
        debugLog("error: a streaming client existed already; it is replaced");
        delete previous;
    }
}

void MvNodeBrowser::deleteStreamingService() {
    MvNodeBrowser* self = this;
    // Only the browser stored in g_clientOwner gets past this point. On a mismatch,
    // compare_exchange writes the current owner into self, which is not used afterwards.
    if (!g_clientOwner.compare_exchange_strong(self, nullptr)) return;  // not ours (or none)
    // Cleared first: the decks check the pointer before every call.
    MvBrightCrate* client = g_brightCrate.exchange(nullptr);
    delete client;
}

// Menus are deleted without the mutex. The favourites are freed under it and their pointers set to
// null, though the vector keeps its length. The streaming client goes last.
void MvNodeBrowser::releaseBranches() {
    for (MvMenu*& m : menus_) {
        delete m;
        m = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (MvBrowserFavorite*& f : favorites_) {
            delete f;
            f = nullptr;
        }
    }
    deleteStreamingService();
}
