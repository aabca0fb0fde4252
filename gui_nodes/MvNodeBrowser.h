// MvNodeBrowser: the skin element "browser", the source tree of the music library. It
// shows a tree of entries (the database, the history, the search results, the user
// playlists, the streaming service's lists, the iTunes playlists, the favourite
// folders and the file-system explorer), one visible entry per row, drawn through a
// table view whose delegate it is.
//
// The browser owns every track list of the program in 4096 list slots, remembers which
// entry shows which list, and hands the list of a selected entry to the track list node
// "playlist"; the automix list goes to "sidelist".
//
// Threads: one browser mutex guards the tree, the slots, the cursor, the pending node,
// the published rows and the remembered entries. Every public operation takes it
// briefly, from the GUI thread, the render thread or the streaming client's threads.
// The rows are rebuilt in update() on the render thread, under the mutex, and published
// there; drawCell reads the render thread's own snapshot without the mutex. Lock order:
// the browser's mutex, then the table view's (never the reverse: the delegate calls the
// view makes under its own mutex take no browser lock). Dialogs, callbacks and the hand
// over to the list nodes run with the mutex released.
//
// The branches of the tree that read the disk or talk to the user beyond the playlist
// dialogs (favourites, the Explorer branch, the context menus, the search and the
// streaming service) live in MvNodeBrowserBranches.cpp.
#pragma once

#include "gui/MvDrawNode.h"
#include "gui/MvTableView.h"
#include "gui_nodes/MvNodePlaylist.h"
#include "library/MvTrackList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class MvMenu;
class MvNodeBrowser;

// Browser entry kinds.
enum MvBrowserEntryKind : int {
    kEntryRoot = 0,
    kEntryExplorer = 10,
    kEntryFavorites = 11,
    kEntryDrive = 100,
    kEntryRemovableDrive = 101,  // a CD drive or a drive without root folder
    kEntryFolder = 110,          // a folder without subfolders
    kEntryFavoriteFolder = 111,  // a favourite folder that had no subfolders
    kEntryFolderWithSubfolders = 120,
    kEntryFavoriteWithSubfolders = 121,
    kEntryDatabase = 200,
    kEntryHistory = 202,
    kEntrySpecialLists = 205,
    kEntryUserLists = 206,
    kEntryPlaylist = 210,
    kEntryAutomix = 212,
    kEntrySpecial213 = 213,
    kEntrySpecial214 = 214,
    kEntrySearchResults = 215,
    kEntrySpecial216 = 216,
    kEntryITunes = 220,
    kEntryITunesPlaylist = 222,
    kEntryServiceRoot = 300,
    kEntryServicePlaylists = 301,
    kEntryServiceList = 303,
    kEntryServiceSearch = 304,
};

// Special list numbers of a list slot.
enum MvBrowserSpecialList : int {
    kSpecialDatabase = 0,
    kSpecialExplorer = 1,
    kSpecialHistory = 2,
    kSpecialAutomix = 3,
    kSpecial213 = 4,
    kSpecial214 = 5,
    kSpecialSearchResults = 6,
    kSpecial216 = 7,
    kSpecialServiceSearch = 8,
    kSpecialOther = 9,
};

// One entry of the tree (a value record, copied everywhere).
struct MvBrowserEntry {
    MvString name;
    MvString path;           // the folder of a file-system entry; empty for all others
    int kind = kEntryRoot;   // MvBrowserEntryKind
    int childrenLoaded = 1;  // 0 for a file-system folder until its subfolders were read
    int listSlot = -1;       // the slot of the entry's track list; -1 without a list
};

struct MvBrowserTreeNode {
    int id = -1;
    bool expanded = false;
    MvBrowserEntry entry;
    MvBrowserTreeNode* parent = nullptr;
    MvBrowserTreeNode* firstChild = nullptr;  // children in insertion order
    MvBrowserTreeNode* lastChild = nullptr;
    MvBrowserTreeNode* next = nullptr;        // the next sibling
};

// The tree of entries. It owns its nodes (removing one deletes its subtree) but not the
// track lists. It takes no lock: the browser calls it under its mutex, and other code
// reaches the browser's tree only through the browser's operations of the same names.
class MvBrowserTree {
public:
    // Called for each node of a walk, in pre-order, with its depth.
    using Visitor = std::function<void(MvBrowserTreeNode* node, int depth)>;

    explicit MvBrowserTree(MvNodeBrowser* owner = nullptr) : owner_(owner) {}
    ~MvBrowserTree();
    MvBrowserTree(const MvBrowserTree&) = delete;
    MvBrowserTree& operator=(const MvBrowserTree&) = delete;

    // The new node's id, appended as the parent's last child; -1 when a root exists and
    // the parent does not. Without a root the node becomes the root.
    int addNode(const MvBrowserEntry& entry, bool expanded, int parentNodeId);
    // As addNode, but put right after the parent's child afterNodeId (appended when that
    // is no child of the parent).
    int addNodeAfter(const MvBrowserEntry& entry, bool expanded, int parentNodeId, int afterNodeId);
    // 1, or 0 when the node is missing. Removing the root empties the tree.
    int removeNode(int nodeId);
    // 1, or 0 when the node is missing.
    int removeChildren(int nodeId);
    // The node of that id within start's subtree (start null: the whole tree), or null.
    MvBrowserTreeNode* findNode(MvBrowserTreeNode* start, int nodeId);
    bool getEntry(int nodeId, MvBrowserEntry* out, bool* expandedOut);
    // Nothing when the node is missing.
    void setEntry(int nodeId, const MvBrowserEntry& entry, bool expanded);
    // Visits start (null: the root) and, in pre-order, its descendants; the children of
    // a collapsed node only with includeCollapsed.
    void walk(MvBrowserTreeNode* start, const Visitor& visitor, int depth, bool includeCollapsed);

    // Counts every change of the tree; whoever changes a node found with findNode calls
    // touch() (the browser rebuilds its rows only when the count moved).
    void touch() { ++version_; }
    uint64_t getVersion() const { return version_; }

    MvBrowserTreeNode* getRoot() const { return root_; }
    int getNodeCount() const { return int(index_.size()); }
    int getNextId() const { return nextId_; }
    MvNodeBrowser* getOwner() const { return owner_; }

private:
    void deleteSubtree(MvBrowserTreeNode* node);
    void unlink(MvBrowserTreeNode* node);

    MvNodeBrowser* owner_;
    int nextId_ = 0;
    uint64_t version_ = 0;
    MvBrowserTreeNode* root_ = nullptr;
    std::unordered_map<int, MvBrowserTreeNode*> index_;
};

// One of the 4096 list slots.
struct MvBrowserListSlot {
    MvTrackList* list = nullptr;  // owned (one reference); the slot is free while null
    int specialList = kSpecialOther;
    int nodeId = -1;              // the entry that shows the list; -1 without entry
    int iTunesPlaylist = -1;      // index of the iTunes playlist the list mirrors
    bool iTunesLoaded = false;    // that playlist has been imported into the list
};

// One visible row.
struct MvBrowserRow {
    int nodeId = -1;
    int depth = 0;
    bool expanded = false;
    MvBrowserEntry entry;
};

// A plug-in of the browser's tree; each occupied plug-in slot gives the tree one
// streaming-service root entry.
class MvBrowserPlugin {
public:
    explicit MvBrowserPlugin(MvNodeBrowser* owner) : owner(owner) {}
    virtual ~MvBrowserPlugin() = default;
    virtual MvString getDescription();
    virtual MvString getName();
    virtual void onClicked();
    virtual bool isEnabled() { return enabled; }

    MvNodeBrowser* owner;
    bool enabled = false;
};

// A favourite folder (at most 128, in a fixed table).
struct MvBrowserFavorite {
    MvString name;
    MvString path;
    int type = -1;  // the entry kind of its tree entry
};

// The entries the browser builds itself.
enum MvBrowserFixedNode : int {
    kFixedRoot = 0,
    kFixedDatabase,
    kFixedExplorer,
    kFixedFavorites,
    kFixedSpecialLists,
    kFixedUserLists,
    kFixedITunes,
    kFixedServiceRoot,
    kFixedServicePlaylists,
    kFixedServiceLocker,
    kFixedServiceSearch,
    kFixedHistory,
    kFixedSearchResults,
    kFixed213,
    kFixed214,
    kFixed216,
    kFixedCount
};

using MvBrowserKeyCallback = MvNodeKeyCallback;        // (keyCode, modifiers, node) -> handled
using MvBrowserMenuCallback = MvMenuCommandCallback;   // (node, index, commandId)

class MvNodeBrowser : public MvDrawNode, public MvTableViewDelegate {
public:
    static constexpr int kSlotCount = 4096;
    static constexpr int kPluginCount = 8;
    static constexpr int kFavoriteCount = 128;
    static constexpr int kMenuCount = 6;

    MvNodeBrowser(MvSkinManager* manager, MvDrawNode* parent, float scale, int nodeId, int deck, int tag);
    ~MvNodeBrowser() override;

    // ---- node ----
    void loadAttributes(MvAttributeList* attributes) override;
    void draw(double elapsedSeconds) override;
    void releaseGraphics() override;
    bool onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int midiChannel,
                 int midiNumber, int midiValue, int reserved, int deck) override;
    bool acceptsFocus() override { return true; }
    bool onDrop(MvDragData* data, float x, float y, bool queryOnly) override;

    // ---- table view delegate (no browser lock inside) ----
    int numberOfRows(MvTableView* view) override;
    int numberOfColumns(MvTableView*) override { return 1; }
    int rowHeight(int row, MvTableView* view) override;
    void drawCell(MvTableViewRow* row, MvTableView* view) override;
    void rowClicked(int row, float x, float yInRow, int button, MvTableView* view) override;
    void rowSwiped(int, MvTableView*) override {}
    void update(MvTableView*) override {}
    void rowRecycled(MvTableViewRow*, MvTableView*) override {}

    // ---- lists and entries ----
    // The slot of a new list, or -1 ("no empty space found", "constructor memory failed").
    // With parentNodeId > -1 and an entry, the entry (listSlot set) joins the tree.
    int addList(const MvString& name, bool persistent, int parentNodeId, MvBrowserEntry* entry, bool expanded,
                int* nodeIdOut, int type, int subtype, int specialList);
    // The slot's list; null for a slot outside 0..4095 or a free slot. The pointer stays
    // valid while the slot holds the list; a caller that keeps it takes a reference
    // (getListRefBySlot).
    MvTrackList* getListBySlot(int slot);
    MvTrackListRef getListRefBySlot(int slot);
    int getSlotByNodeId(int nodeId);
    MvTrackList* getListByNodeId(int nodeId);
    MvTrackListRef getListRefByNodeId(int nodeId);
    // 0 database, 1 explorer, 2 history, 3 automix, 4 (213), 5 (214), 6 search results,
    // 7 (216); -1 for others.
    int getSpecialListSlot(int number);
    MvTrackList* getSpecialList(int number);
    // The slot's special list number; 9 for a slot outside 0..4095.
    int getListType(int slot);
    // The list factory of the database reader: the list of that type, or a new user
    // playlist for 210.
    MvTrackList* getListByKind(const MvString& name, int type, int subtype);
    // Adapter for MvMusicDatabase::loadXml (context: the browser).
    static MvTrackList* listFactory(const MvString& name, int type, int subtype, void* browser);

    // User playlists (GUI thread: they may ask the user). nodeId -1: the cursor row.
    int createUserList(MvString name, int* nodeIdOut);
    void deleteUserList(int nodeId, bool confirm);
    void renameUserList(int nodeId, MvString name);
    void setNodeName(int nodeId, const MvString& name, bool markDirty);

    // ---- the tree, locked (any thread) ----
    int addNode(const MvBrowserEntry& entry, bool expanded, int parentNodeId);
    // As addNode, but put right after the parent's child afterNodeId (appended when that
    // is no child of the parent).
    int addNodeAfter(const MvBrowserEntry& entry, bool expanded, int parentNodeId, int afterNodeId);
    // Removing entries frees the list slots of the removed entries' lists; a list node
    // showing one of those lists gets the database list.
    int removeNode(int nodeId);
    int removeChildren(int nodeId);
    bool getEntry(int nodeId, MvBrowserEntry* out, bool* expandedOut);
    void setEntry(int nodeId, const MvBrowserEntry& entry, bool expanded);
    int getFixedNodeId(int which) const;  // MvBrowserFixedNode; -1 when not built
    int getTreeNodeCount();
    void markRowsDirty() { rowsDirty_.store(true); }
    bool areRowsDirty() const { return rowsDirty_.load(); }
    // Slots whose list is set.
    int getUsedSlotCount();

    // ---- state ----
    // Folders: 0 "User Lists", 1 "iTunes", 2 "Favorites", 3 "Explorer", 4 the
    // streaming-service root.
    void setFolderExpanded(int folder, bool expanded);
    bool isFolderExpanded(int folder);
    void afterInit() {}
    void beforeShutdown() {}

    // ---- rows, cursor and selection ----
    void selectNode(int nodeId);
    void toggleNode(int nodeId);  // -1: the cursor row
    void toggleCurrentNode() { toggleNode(-1); }
    void moveCursor(int delta);
    void setListNodes(MvNodePlaylist* playlist, MvNodePlaylist* sidelist);
    // The per-frame work (render thread): rebuilds dirty rows, selects the pending node,
    // reselects after setListNodes.
    void update();

    int getCursorRow() const { return cursor_.load(); }
    // Puts the cursor on a row (-1: none) without selecting it.
    void setCursorRow(int row);
    int getRowCount() const { return rowCount_.load(); }
    // Copies of the published rows (from the last update).
    std::vector<MvBrowserRow> getRows();
    bool getRow(int row, MvBrowserRow* out);
    // The visible row of the node, or -1.
    int findRowOfNode(int nodeId);
    int getPendingNode();
    bool isFocused() const { return focused_.load(); }
    MvTableView* getTableView() const { return tableView_.load(); }
    MvNodePlaylist* getListNode() const { return listNode_.load(); }
    MvNodePlaylist* getSideListNode() const { return sideListNode_.load(); }
    const MvString& getHomeFolder() const { return homeFolder_; }
    int getAutomixSlot() const { return automixSlot_.load(); }
    int getRowHeight() const { return rowHeight_.load(); }

    // ---- favourites, explorer (MvNodeBrowserBranches.cpp) ----
    void addFavorite(const MvString& name, const MvString& path, int type, bool noRefresh);
    void removeFavorite(const MvString& path, int nodeId);
    void loadFavorites(const MvString& path);
    void saveFavorites(const MvString& path);
    void refreshExplorer();
    // The subfolders of a folder entry as child entries, read with the mutex released;
    // false when the folder cannot be listed at all.
    bool readSubfolders(const MvBrowserEntry& folder, std::vector<MvBrowserEntry>* children);

    // ---- context menus, search, streaming service (MvNodeBrowserBranches.cpp) ----
    void openContextMenu(float x, float y);
    void handleMenuCommand(int index, int commandId);
    void search(const MvString& text, bool fullSearch, bool online);
    void endSearch();
    void initStreamingService();
    void deleteStreamingService();
    // The destructor's part for these branches: the menus, the favourites still held
    // and the streaming-service client.
    void releaseBranches();

    // ---- callbacks (null: none) ----
    MvNodeCallback onFocusChanged = nullptr;  // 1 focus in, 0 focus out
    MvNodeCallback onListSelected = nullptr;  // the slot of the list now shown
    MvBrowserKeyCallback onKey = nullptr;
    MvBrowserMenuCallback onMenuCommand = nullptr;

    // ---- look (set by loadAttributes) ----
    float fontColor[4] = {0, 0, 0, 1};
    float cursorColor[4] = {0, 0, 0, 1};
    float activeCursorColor[4] = {0, 0, 0, 1};
    float lineColor1[4] = {0, 0, 0, 1};
    float lineColor2[4] = {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    MvString fontName{"Arial"};
    float fontSize = 14.0f;
    float iconX = -1.0f;
    float iconY = -1.0f;
    float iconSize = 16.0f;
    float iconSpacing = 0.0f;

    // The icon index of an entry kind (0: none).
    static int iconIndexForKind(int kind, bool expanded);
    // Draws the icon of the kind at (x, y) in node units.
    void drawIcon(MvBitmapCanvas* canvas, float x, float y, int kind, bool expanded);

protected:
    // What a selection hands to the list nodes, done after the mutex is released.
    struct Handover {
        bool any = false;
        MvTrackListRef list;
        int slot = -1;
        int displayValue = -1;
        int iTunesPlaylist = -1;  // import into list first
        MvTrackListRef explorerFolderList;  // cleared and filled from explorerPath
        MvString explorerPath;
        MvTrackListRef sideList;  // handed to the side list
        bool sideDisplay = false;
    };
    void selectNodeLocked(int nodeId, Handover* out);
    void performHandover(Handover& h);
    void rebuildRowsLocked();
    int rowOfNodeLocked(int nodeId) const;
    // Frees a slot: showDatabase is set when a list node shows its list, the list is
    // unregistered and the browser's reference dropped (the last holder frees it).
    void freeSlotLocked(int slot, bool* showDatabase);
    void freeSlotsLocked(const std::vector<int>& slots, bool* showDatabase);
    void showDatabaseList();
    void collectSlotsLocked(int nodeId, bool withNode, std::vector<int>* slots);
    void setCursorRowLocked(int row);
    bool validSlot(int slot) const { return slot >= 0 && slot < kSlotCount; }
    int addListLocked(const MvString& name, bool persistent, int parentNodeId, MvBrowserEntry* entry, bool expanded,
                      int* nodeIdOut, int type, int subtype, int specialList);
    int getSlotByNodeIdLocked(int nodeId);
    int getSpecialListSlotLocked(int number);
    int folderNodeId(int folder) const;
    bool handleKey(int key, int modifiers);
    void buildStartTree();
    // Reads the iTunes library (a large file: on its own thread, no lock held) and
    // adds its branch to the tree once it is read.
    void addITunesBranch();

    mutable std::mutex mutex_;
    MvString homeFolder_;
    MvBrowserTree tree_{this};
    MvBrowserListSlot slots_[kSlotCount];
    std::atomic<int> fixed_[kFixedCount];
    std::atomic<int> automixSlot_{-1};
    std::thread iTunesReader_;  // addITunesBranch; joined by the destructor

    // View state.
    std::atomic<int> rowHeight_{28};
    std::atomic<MvTableView*> tableView_{nullptr};  // made by the first loadAttributes, kept
    std::atomic<int> cursor_{-1};
    int cursorNode_ = -1;  // the node of the cursor row (under the mutex)
    std::atomic<bool> focused_{false};
    std::atomic<bool> rowsDirty_{false};
    int pendingNode_ = -1;
    bool reselect_ = false;
    std::atomic<MvNodePlaylist*> listNode_{nullptr};
    std::atomic<MvNodePlaylist*> sideListNode_{nullptr};
    // The published rows (under the mutex) and the render thread's snapshot (drawCell).
    std::shared_ptr<const std::vector<MvBrowserRow>> rows_;
    std::shared_ptr<const std::vector<MvBrowserRow>> renderRows_;
    std::atomic<int> rowCount_{0};
    int drawnCursor_ = -1;  // the cursor row the drawn rows show (under the mutex)
    uint64_t builtVersion_ = ~uint64_t(0);  // the tree's version the rows were built from
    // The list last handed to "playlist" (under the mutex).
    MvTrackList* handedList_ = nullptr;
    bool leftDown_ = false;  // GUI thread

    // ---- favourites, explorer, menus, search, streaming service ----
    MvBrowserPlugin* plugins_[kPluginCount] = {};
    MvBrowserFavorite* favorites_[kFavoriteCount] = {};
    MvMenu* menus_[kMenuCount] = {};
    int preSearchNode_ = -1;
};

// The process-wide counter of default playlist names ("New playlist1", "...2").
int browserDefaultNameCounter();
