// The library browser's branches that read the disk or talk to the user beyond the
// playlist dialogs: favourites, the Explorer branch, the context menus, the search and
// the streaming service. This first form builds the Explorer branch's fixed folders and
// hands the database to the list nodes; the rest answers as "nothing there".
#include "gui/MvMenu.h"
#include "gui_nodes/MvNodeBrowser.h"

void MvNodeBrowser::addFavorite(const MvString&, const MvString&, int, bool) {}
void MvNodeBrowser::removeFavorite(const MvString&, int) {}
void MvNodeBrowser::loadFavorites(const MvString&) {}
void MvNodeBrowser::saveFavorites(const MvString&) {}

void MvNodeBrowser::refreshExplorer() {
    MvTrackListRef database, automix;
    int databaseSlot = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int explorer = fixed_[kFixedExplorer].load();
        std::vector<int> slots;
        collectSlotsLocked(explorer, false, &slots);
        tree_.removeChildren(explorer);
        bool ignored = false;
        freeSlotsLocked(slots, &ignored);
        setCursorRowLocked(-1);
        for (const char* name : {"Desktop", "Documents"}) {
            MvBrowserEntry e;
            e.name = MvString(name);
            e.path = homeFolder_ + MvString(name);
            e.kind = kEntryFolderWithSubfolders;
            e.childrenLoaded = 0;
            e.listSlot = -1;
            tree_.addNode(e, false, explorer);
        }
        setCursorRowLocked(1);
        databaseSlot = getSpecialListSlotLocked(kSpecialDatabase);
        if (validSlot(databaseSlot)) database = MvTrackListRef(slots_[databaseSlot].list);
        if (validSlot(automixSlot_.load())) automix = MvTrackListRef(slots_[automixSlot_.load()].list);
        if (listNode_.load() && database) handedList_ = database.get();
        rowsDirty_.store(true);
    }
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

bool MvNodeBrowser::readSubfolders(const MvBrowserEntry&, std::vector<MvBrowserEntry>*) { return false; }

void MvNodeBrowser::openContextMenu(float, float) {}
void MvNodeBrowser::handleMenuCommand(int, int) {}
void MvNodeBrowser::search(const MvString&, bool, bool) {}
void MvNodeBrowser::endSearch() {}
void MvNodeBrowser::initStreamingService() {}
void MvNodeBrowser::deleteStreamingService() {}

void MvNodeBrowser::releaseBranches() {
    for (MvMenu*& m : menus_) {
        delete m;
        m = nullptr;
    }
    for (MvBrowserFavorite*& f : favorites_) {
        delete f;
        f = nullptr;
    }
    deleteStreamingService();
}
