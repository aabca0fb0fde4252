/*
 * Keeps a browser tree of library entries, links some of them to track lists held in a fixed table
 * of slots, and shows the visible part of the tree as a scrolling table inside the skin.
 * MvBrowserTree stores nodes as linked child lists with an id index and a version that touch()
 * advances. MvNodeBrowser guards the tree, the slots and the row snapshot with mutex_, and sets
 * rowsDirty_ whenever one of them changes. Each draw() calls update(), which flattens the open
 * branches into a new rows_ snapshot, keeps the cursor on its entry and redraws only the rows that
 * changed. Selecting an entry fills a Handover under the lock, and performHandover passes the
 * chosen list to the playlist node after the lock is released. A thread started by the constructor
 * adds the playlist branch from getITunesPlaylistCount later, and the destructor joins that thread
 * first.
 */
#include "gui_nodes/MvNodeBrowser.h"

#include "common/MvAttributeList.h"
#include "common/MvLanguage.h"
#include "common/MvLog.h"
#include "gui/MvBitmapCanvas.h"
#include "gui/MvDialogs.h"
#include "gui/MvSkinManager.h"
#include "library/MvITunesLibrary.h"
#include "library/MvMusicDatabase.h"
#include "main_dj/tables/MvNodeTables.h"
#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <wx/utils.h>

namespace {
// Key values that handleKey turns into cursor moves and toggles; they are compared as they stand
// with the key argument of mt_KEY events.
constexpr int kKeyUp = 7171;
constexpr int kKeyDown = 7172;
constexpr int kKeyPageUp = 7173;
constexpr int kKeyPageDown = 7174;
constexpr int kKeyHome = 7175;
constexpr int kKeyEnd = 7176;
constexpr int kKeyEnter = 7177;
constexpr int kKeyBackspace = 7180;
// Style and alignment codes passed unchanged to drawText in drawCell.
constexpr int kStyleRegular = -1;
constexpr int kLeftCentred = 7;

// Counts the default playlist names numbered so far; createUserList's answer callback may run on
// another thread, so the increment is atomic. The first default answer gets 1 appended.
std::atomic<int> g_defaultNameCounter{0};

// Looks a language text up by its name, as text("txt_history") does for the History entry's label.
MvString text(const char* name) { return getLanguageText(getTextIdByName(name)); }

// Kinds whose selection hands their own slot's list to the playlist node in selectNodeLocked; such
// an entry needs a valid listSlot, otherwise selecting it only logs.
bool showsList(int kind) {
    return kind == kEntryDatabase || kind == kEntryHistory || kind == kEntryPlaylist ||
           (kind >= kEntryAutomix && kind <= kEntrySpecial216) || kind == kEntryITunesPlaylist ||
           kind == kEntryServiceList || kind == kEntryServiceSearch;
}

// Kinds numbered 100 to 199 are folders on disk: selecting one shows the Explorer list filled from
// the entry's path, not a list of its own.
bool isFileSystemKind(int kind) { return kind >= 100 && kind <= 199; }

// Only these kinds open and close in toggleNode; for any other kind, Enter, Backspace and left
// clicks leave the expanded flag alone.
bool toggles(int kind) {
    switch (kind) {
    case kEntryExplorer:
    case kEntryFavorites:
    case kEntryDrive:
    case kEntryRemovableDrive:
    case kEntryFolderWithSubfolders:
    case kEntryFavoriteWithSubfolders:
    case kEntryUserLists:
    case kEntryITunes:
    case kEntryServiceRoot:
    case kEntryServicePlaylists:
        return true;
    default:
        return false;
    }
}

// Builds a plain entry. childrenLoaded 1 keeps toggleNode from reading subfolders for it, and
// listSlot -1 marks it as owning no list until addListLocked sets one.
MvBrowserEntry makeEntry(const MvString& name, int kind) {
    MvBrowserEntry e;
    e.name = name;
    e.kind = kind;
    e.childrenLoaded = 1;
    e.listSlot = -1;
    return e;
}
}  // namespace

// Lets other code read how many default names have been numbered.
int browserDefaultNameCounter() { return g_defaultNameCounter.load(); }

// ---- the tree ------------------------------------------------------------------------------

MvBrowserTree::~MvBrowserTree() {
    // Only the root is passed in; deleteSubtree reaches every other node through the child links.
    if (root_) deleteSubtree(root_);
    root_ = nullptr;
}

// The first node added becomes the root whatever parentNodeId says. After that the parent must
// exist, so parentNodeId -1 on a non-empty tree returns -1 and adds nothing.
int MvBrowserTree::addNode(const MvBrowserEntry& entry, bool expanded, int parentNodeId) {
    MvBrowserTreeNode* parent = nullptr;
    if (root_) {
        parent = findNode(nullptr, parentNodeId);
        if (!parent) return -1;
    }
    // Ids come from nextId_, which only grows here.
    auto* node = new MvBrowserTreeNode;
    node->id = nextId_++;
    node->expanded = expanded;
    node->entry = entry;
    node->parent = parent;
    if (!parent) {
        root_ = node;
    } else {
        // Appending through lastChild takes constant time; firstChild is set only for a parent's
        // first child.
        if (parent->lastChild) parent->lastChild->next = node;
        else parent->firstChild = node;
        parent->lastChild = node;
    }
    // index_ lets findNode reach any node by id without a walk; every node added here must be
    // erased there when it is deleted.
    index_[node->id] = node;
    // touch() changes the version that rebuildRowsLocked compares against; a tree change made
    // without it would not rebuild the rows.
    touch();
    return node->id;
}

// Adds like addNode, then moves the new node right behind afterNodeId. When that sibling is
// missing, has another parent, or the new node is the root, the node stays last and the id is
// still returned. Example: children A, B, C plus a new D placed after A give A, D, B, C with
// lastChild still C; D placed after C gives A, B, C, D with lastChild D.
int MvBrowserTree::addNodeAfter(const MvBrowserEntry& entry, bool expanded, int parentNodeId, int afterNodeId) {
    const int id = addNode(entry, expanded, parentNodeId);
    MvBrowserTreeNode* node = id >= 0 ? findNode(nullptr, id) : nullptr;
    MvBrowserTreeNode* after = findNode(nullptr, afterNodeId);
    if (!node || !node->parent || !after || after->parent != node->parent || after == node) return id;
    // Taken from the end and put back after its sibling.
    MvBrowserTreeNode* parent = node->parent;
    // The new node is the last child, so its predecessor becomes the temporary lastChild; the list
    // empties when the new node was the only child.
    MvBrowserTreeNode* prev = nullptr;
    for (MvBrowserTreeNode* c = parent->firstChild; c && c != node; c = c->next) prev = c;
    if (prev) prev->next = nullptr;
    else parent->firstChild = nullptr;
    parent->lastChild = prev;
    node->next = after->next;
    after->next = node;
    // When after was the last child, or the list was emptied, the moved node is now the last one.
    if (parent->lastChild == after || !parent->lastChild) parent->lastChild = node;
    touch();
    return id;
}

// Detaches a node from its parent's child list and clears its own links; its children stay
// attached to it. For the root, the tree only forgets it.
void MvBrowserTree::unlink(MvBrowserTreeNode* node) {
    MvBrowserTreeNode* parent = node->parent;
    if (!parent) {
        if (root_ == node) root_ = nullptr;
        return;
    }
    MvBrowserTreeNode* prev = nullptr;
    for (MvBrowserTreeNode* c = parent->firstChild; c; prev = c, c = c->next) {
        if (c != node) continue;
        if (prev) prev->next = c->next;
        else parent->firstChild = c->next;
        if (parent->lastChild == c) parent->lastChild = prev;
        break;
    }
    node->parent = nullptr;
    node->next = nullptr;
}

// Iterative, so that a deep chain of folders cannot exhaust the stack.
void MvBrowserTree::deleteSubtree(MvBrowserTreeNode* node) {
    // Each node is erased from index_ as it is deleted, so findNode cannot return freed memory.
    // The caller unlinks the subtree's top first; otherwise its parent would still point at it.
    std::vector<MvBrowserTreeNode*> stack{node};
    while (!stack.empty()) {
        MvBrowserTreeNode* n = stack.back();
        stack.pop_back();
        for (MvBrowserTreeNode* c = n->firstChild; c; c = c->next) stack.push_back(c);
        index_.erase(n->id);
        delete n;
    }
}

// Returns 1 when the node existed and was deleted together with all its descendants, 0 for an
// unknown id. Removing the root empties the tree.
int MvBrowserTree::removeNode(int nodeId) {
    MvBrowserTreeNode* node = findNode(nullptr, nodeId);
    if (!node) return 0;
    unlink(node);
    deleteSubtree(node);
    touch();
    return 1;
}

// Deletes every child subtree but keeps the node itself. It returns 1 even when there were no
// children, and touches the version either way.
int MvBrowserTree::removeChildren(int nodeId) {
    MvBrowserTreeNode* node = findNode(nullptr, nodeId);
    if (!node) return 0;
    while (MvBrowserTreeNode* c = node->firstChild) {
        unlink(c);
        deleteSubtree(c);
    }
    touch();
    return 1;
}

// Looks the id up in index_. When start is a node other than the root, the result is accepted only
// if start is that node or one of its ancestors; findNode(folder, id) returns null for a node in
// another branch.
MvBrowserTreeNode* MvBrowserTree::findNode(MvBrowserTreeNode* start, int nodeId) {
    auto it = index_.find(nodeId);
    if (it == index_.end()) return nullptr;
    MvBrowserTreeNode* node = it->second;
    if (!start || start == root_) return node;
    for (MvBrowserTreeNode* a = node; a; a = a->parent)
        if (a == start) return node;
    return nullptr;
}

// Copies the entry and the expanded flag into whichever outputs are non-null; for an unknown id it
// returns false and leaves them untouched.
bool MvBrowserTree::getEntry(int nodeId, MvBrowserEntry* out, bool* expandedOut) {
    MvBrowserTreeNode* node = findNode(nullptr, nodeId);
    if (!node) return false;
    if (out) *out = node->entry;
    if (expandedOut) *expandedOut = node->expanded;
    return true;
}

// Replaces the whole entry, listSlot included; MvNodeBrowser::setEntry keeps the old slot before
// calling this.
void MvBrowserTree::setEntry(int nodeId, const MvBrowserEntry& entry, bool expanded) {
    MvBrowserTreeNode* node = findNode(nullptr, nodeId);
    if (!node) return;
    node->entry = entry;
    node->expanded = expanded;
    touch();
}

// Calls visitor for start (the root when null) and its descendants, with depth counted from the
// given value. A collapsed node is visited, but its children only when includeCollapsed is set.
// That is how the rows show only what is open while collectSlotsLocked still reaches hidden lists.
void MvBrowserTree::walk(MvBrowserTreeNode* start, const Visitor& visitor, int depth, bool includeCollapsed) {
    if (!start) start = root_;
    if (!start) return;
    // Pre-order with an explicit stack of (node, depth); children pushed in reverse.
    std::vector<std::pair<MvBrowserTreeNode*, int>> stack{{start, depth}};
    std::vector<MvBrowserTreeNode*> children;
    while (!stack.empty()) {
        // The last child pushed is popped first, so children are visited in their list order.
        auto [n, d] = stack.back();
        stack.pop_back();
        visitor(n, d);
        if (!n->expanded && !includeCollapsed) continue;
        children.clear();
        for (MvBrowserTreeNode* c = n->firstChild; c; c = c->next) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, d + 1);
    }
}

// ---- the plug-in ---------------------------------------------------------------------------

MvString MvBrowserPlugin::getDescription() { return MvString("Brightcrate plugin"); }
MvString MvBrowserPlugin::getName() { return MvString("Brightcrate"); }
void MvBrowserPlugin::onClicked() { debugLog("clicked"); }

// ---- construction --------------------------------------------------------------------------

MvNodeBrowser::MvNodeBrowser(MvSkinManager* managerArg, MvDrawNode* parentArg, float scaleArg, int nodeIdArg,
                             int deckArg, int tagArg)
    : MvDrawNode(managerArg, parentArg, scaleArg, nodeIdArg, deckArg, tagArg) {
    // fixed_ ids start at -1, so getSpecialListSlotLocked and folderNodeId treat branches that
    // were never built as missing.
    for (auto& id : fixed_) id.store(-1);
    // rows_ and renderRows_ start as an empty snapshot, so every rows_-> dereference is valid
    // before the first rebuild.
    rows_ = std::make_shared<const std::vector<MvBrowserRow>>();
    renderRows_ = rows_;
    homeFolder_ = MvString(wxGetHomeDir());
    // Guarantees a trailing slash: a home of /home/u becomes /home/u/, and an empty one becomes /.
    if (homeFolder_.isEmpty() || !homeFolder_.endsWith(MvString("/"))) homeFolder_ += MvString("/");
    plugins_[0] = new MvBrowserPlugin(this);
    // The start tree has to exist before the reader thread runs, because addITunesBranch places
    // its folder relative to fixed_ ids set here.
    buildStartTree();
    refreshExplorer();
    // The library is read on a thread of its own; its folder appears when the read finishes and
    // marks the rows dirty.
    iTunesReader_ = std::thread([this] { addITunesBranch(); });
}

MvNodeBrowser::~MvNodeBrowser() {
    // Joined first, so the reader cannot add nodes or slots while the rest is torn down.
    if (iTunesReader_.joinable()) iTunesReader_.join();
    releaseBranches();
    // exchange clears tableView_ before the view is deleted, so a later tableView_.load() sees
    // null and not a freed view.
    delete tableView_.exchange(nullptr);
    for (MvBrowserPlugin*& p : plugins_) {
        delete p;
        p = nullptr;
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Lists go through the registry like any other deletion: decks and analysis
    // threads may still notify them; whoever holds a reference keeps the list alive.
    for (MvBrowserListSlot& s : slots_) {
        if (s.list) MvTrackList::destroy(s.list);
        s = MvBrowserListSlot{};
    }
}

// Adds a kEntryITunes folder holding one entry per playlist that getITunesPlaylistInfo names. All
// names are read before mutex_ is taken. The lists stay empty until they are selected;
// selectNodeLocked then queues each import once.
void MvNodeBrowser::addITunesBranch() {
    // The first use reads the whole file: here, with no lock held.
    if (!isITunesLibraryOK()) return;
    const int count = getITunesPlaylistCount();
    if (count <= 0) return;
    std::vector<MvString> names(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) getITunesPlaylistInfo(i, &names[size_t(i)], nullptr);
    std::lock_guard<std::mutex> g(mutex_);
    const int root = fixed_[kFixedRoot].load();
    // Where the start tree has it: after the service branch, or the user lists.
    const int after = fixed_[kFixedServiceRoot].load() >= 0 ? fixed_[kFixedServiceRoot].load()
                                                            : fixed_[kFixedUserLists].load();
    const int itunes = tree_.addNodeAfter(makeEntry(MvString("iTunes"), kEntryITunes), true, root, after);
    // addNodeAfter returns -1 only when the root is missing, and then neither the folder nor any
    // playlist is added.
    if (itunes < 0) return;
    fixed_[kFixedITunes].store(itunes);
    for (int i = 0; i < count; ++i) {
        MvBrowserEntry pe = makeEntry(names[size_t(i)], kEntryITunesPlaylist);
        // The lists are non-persistent and owned by their entries. A playlist that finds no free
        // slot gets no entry at all, because addListLocked returns before adding a node.
        const int slot =
            addListLocked(names[size_t(i)], false, itunes, &pe, false, nullptr, kListITunes, -1, kSpecialOther);
        // Keeps the playlist's index in the library so that the first selection can import it.
        if (validSlot(slot)) slots_[slot].iTunesPlaylist = i;
    }
    rowsDirty_.store(true);
}

// Builds the fixed branches under the root in display order: Database, Special Lists, User Lists,
// one service root per plugin, Favorites and Explorer. History and Search results go inside
// Special Lists. Row 0 is therefore the root and row 1 the Database.
void MvNodeBrowser::buildStartTree() {
    std::lock_guard<std::mutex> g(mutex_);
    const int root = tree_.addNode(makeEntry(text("txt_globalbrowser"), kEntryRoot), true, -1);
    fixed_[kFixedRoot].store(root);
    int id = -1;
    MvBrowserEntry e = makeEntry(text("txt_database"), kEntryDatabase);
    addListLocked(e.name, true, root, &e, true, &id, kListDatabase, -1, kSpecialDatabase);
    fixed_[kFixedDatabase].store(id);
    const int special = tree_.addNode(makeEntry(MvString("Special Lists"), kEntrySpecialLists), true, root);
    fixed_[kFixedSpecialLists].store(special);
    fixed_[kFixedUserLists].store(tree_.addNode(makeEntry(MvString("User Lists"), kEntryUserLists), true, root));
    // Each non-null plugin adds its own root; kFixedServiceRoot keeps the id of the last one
    // added.
    for (MvBrowserPlugin* p : plugins_)
        if (p)
            fixed_[kFixedServiceRoot].store(
                tree_.addNode(makeEntry(text("txt_pl_name_disconnected"), kEntryServiceRoot), true, root));
    fixed_[kFixedFavorites].store(tree_.addNode(makeEntry(MvString("Favorites"), kEntryFavorites), true, root));
    e = makeEntry(MvString("Explorer"), kEntryExplorer);
    addListLocked(e.name, false, root, &e, true, &id, kListExplorer, -1, kSpecialExplorer);
    fixed_[kFixedExplorer].store(id);
    // The automix list has parent -1 and no entry, so it gets a slot but no tree node;
    // automixSlot_ is the only way to reach it.
    automixSlot_.store(addListLocked(text("txt_automixplaylist"), true, -1, nullptr, false, nullptr, kListAutomix, -1,
                                     kSpecialAutomix));
    e = makeEntry(text("txt_history"), kEntryHistory);
    addListLocked(e.name, true, special, &e, true, &id, kListHistory, -1, kSpecialHistory);
    fixed_[kFixedHistory].store(id);
    e = makeEntry(MvString("Search results"), kEntrySearchResults);
    addListLocked(e.name, false, special, &e, true, &id, kListSearchResults, -1, kSpecialSearchResults);
    fixed_[kFixedSearchResults].store(id);
    // Lets the first update() build rows from this tree.
    rowsDirty_.store(true);
}

// ---- list slots ----------------------------------------------------------------------------

int MvNodeBrowser::addList(const MvString& name, bool persistent, int parentNodeId, MvBrowserEntry* entry,
                           bool expanded, int* nodeIdOut, int type, int subtype, int specialList) {
    std::lock_guard<std::mutex> g(mutex_);
    return addListLocked(name, persistent, parentNodeId, entry, expanded, nodeIdOut, type, subtype, specialList);
}

// Takes the first slot with no list and creates the list in it. When both a parent and an entry
// are given, it also adds the entry as a tree node that owns the slot. Returns the slot, or -1
// when all kSlotCount slots are in use or creation fails. mutex_ must be held.
int MvNodeBrowser::addListLocked(const MvString& name, bool persistent, int parentNodeId, MvBrowserEntry* entry,
                                 bool expanded, int* nodeIdOut, int type, int subtype, int specialList) {
    if (nodeIdOut) *nodeIdOut = -1;
    int slot = -1;
    for (int i = 0; i < kSlotCount; ++i)
        if (!slots_[i].list) {
            slot = i;
            break;
        }
    if (slot < 0) {
        debugLog("no empty space found");
        return -1;
    }
    MvTrackList* list = MvTrackList::create(name, persistent, type, subtype);
    if (!list) {
        debugLog("constructor memory failed");
        return -1;
    }
    MvBrowserListSlot& s = slots_[slot];
    s.list = list;
    s.nodeId = -1;
    if (parentNodeId > -1 && entry) {
        // The slot is written into the caller's entry before addNode copies it, so the tree's copy
        // names its slot.
        entry->listSlot = slot;
        // s.nodeId records which node owns the slot; collectSlotsLocked frees a slot only through
        // that node.
        s.nodeId = tree_.addNode(*entry, expanded, parentNodeId);
        if (nodeIdOut) *nodeIdOut = s.nodeId;
        rowsDirty_.store(true);
    }
    s.specialList = specialList;
    // Cleared for every new list; addITunesBranch sets the playlist index afterwards.
    s.iTunesPlaylist = -1;
    s.iTunesLoaded = false;
    return slot;
}

// Returns the raw pointer after the lock is released; getListRefBySlot returns a counted reference
// instead, and that reference keeps the list alive if the slot is freed meanwhile.
MvTrackList* MvNodeBrowser::getListBySlot(int slot) {
    std::lock_guard<std::mutex> g(mutex_);
    return validSlot(slot) ? slots_[slot].list : nullptr;
}

MvTrackListRef MvNodeBrowser::getListRefBySlot(int slot) {
    std::lock_guard<std::mutex> g(mutex_);
    return MvTrackListRef(validSlot(slot) ? slots_[slot].list : nullptr);
}

// Returns the entry's listSlot, which is -1 for entries without a list. A negative or unknown id,
// or an empty tree, is logged and also gives -1.
int MvNodeBrowser::getSlotByNodeIdLocked(int nodeId) {
    if (nodeId < 0 || !tree_.getRoot()) {
        debugLog("ERROR: getnode nodeId=%d", nodeId);
        return -1;
    }
    MvBrowserEntry e;
    if (!tree_.getEntry(nodeId, &e, nullptr)) {
        debugLog("ERROR: getnode stop (-1)");
        return -1;
    }
    return e.listSlot;
}

int MvNodeBrowser::getSlotByNodeId(int nodeId) {
    std::lock_guard<std::mutex> g(mutex_);
    return getSlotByNodeIdLocked(nodeId);
}

MvTrackList* MvNodeBrowser::getListByNodeId(int nodeId) {
    std::lock_guard<std::mutex> g(mutex_);
    const int slot = getSlotByNodeIdLocked(nodeId);
    return validSlot(slot) ? slots_[slot].list : nullptr;
}

MvTrackListRef MvNodeBrowser::getListRefByNodeId(int nodeId) {
    std::lock_guard<std::mutex> g(mutex_);
    const int slot = getSlotByNodeIdLocked(nodeId);
    return MvTrackListRef(validSlot(slot) ? slots_[slot].list : nullptr);
}

// Maps a special-list number to its slot: the automix list through automixSlot_, every other list
// through the node id kept in fixed_. A fixed_ entry still at -1 yields -1.
int MvNodeBrowser::getSpecialListSlotLocked(int number) {
    switch (number) {
    case kSpecialDatabase:
        return getSlotByNodeIdLocked(fixed_[kFixedDatabase].load());
    case kSpecialExplorer:
        return getSlotByNodeIdLocked(fixed_[kFixedExplorer].load());
    case kSpecialHistory:
        return getSlotByNodeIdLocked(fixed_[kFixedHistory].load());
    case kSpecialAutomix:
        return automixSlot_.load();
    case kSpecial213:
        return getSlotByNodeIdLocked(fixed_[kFixed213].load());
    case kSpecial214:
        return getSlotByNodeIdLocked(fixed_[kFixed214].load());
    case kSpecialSearchResults:
        return getSlotByNodeIdLocked(fixed_[kFixedSearchResults].load());
    case kSpecial216:
        return getSlotByNodeIdLocked(fixed_[kFixed216].load());
    default:
        return -1;
    }
}

int MvNodeBrowser::getSpecialListSlot(int number) {
    std::lock_guard<std::mutex> g(mutex_);
    return getSpecialListSlotLocked(number);
}

// Locks mutex_ itself, so it must not be called with mutex_ held; getListByKind calls it unlocked.
MvTrackList* MvNodeBrowser::getSpecialList(int number) {
    std::lock_guard<std::mutex> g(mutex_);
    const int slot = getSpecialListSlotLocked(number);
    return validSlot(slot) ? slots_[slot].list : nullptr;
}

int MvNodeBrowser::getListType(int slot) {
    std::lock_guard<std::mutex> g(mutex_);
    // Unknown or out-of-range slots report kSpecialOther.
    return validSlot(slot) ? slots_[slot].specialList : kSpecialOther;
}

// Special types return their one existing list. kListPlaylist creates a new persistent list under
// User Lists on every call, so repeated calls with the same name give separate lists. Any other
// type returns null.
MvTrackList* MvNodeBrowser::getListByKind(const MvString& name, int type, int subtype) {
    switch (type) {
    case kListExplorer:
        return getSpecialList(kSpecialExplorer);
    case kListDatabase:
        return getSpecialList(kSpecialDatabase);
    case kListHistory:
        return getSpecialList(kSpecialHistory);
    case kListAutomix:
        return getSpecialList(kSpecialAutomix);
    case 213:
        return getSpecialList(kSpecial213);
    case 214:
        return getSpecialList(kSpecial214);
    case kListSearchResults:
        return getSpecialList(kSpecialSearchResults);
    case 216:
        return getSpecialList(kSpecial216);
    case kListPlaylist: {
        std::lock_guard<std::mutex> g(mutex_);
        MvBrowserEntry e = makeEntry(name, kEntryPlaylist);
        const int slot = addListLocked(name, true, fixed_[kFixedUserLists].load(), &e, false, nullptr, kListPlaylist,
                                       subtype, kSpecialOther);
        return validSlot(slot) ? slots_[slot].list : nullptr;
    }
    default:
        return nullptr;
    }
}

// A static entry point for code that keeps only a void* context; that context must be an
// MvNodeBrowser or null.
MvTrackList* MvNodeBrowser::listFactory(const MvString& name, int type, int subtype, void* browser) {
    return browser ? static_cast<MvNodeBrowser*>(browser)->getListByKind(name, type, subtype) : nullptr;
}

// Counts slots that hold a list, whether or not a tree node owns them, so the automix list counts
// too.
int MvNodeBrowser::getUsedSlotCount() {
    std::lock_guard<std::mutex> g(mutex_);
    int n = 0;
    for (const MvBrowserListSlot& s : slots_) n += s.list != nullptr;
    return n;
}

// Out-of-range indices give -1, the same as a branch that was never built.
int MvNodeBrowser::getFixedNodeId(int which) const {
    return which >= 0 && which < kFixedCount ? fixed_[which].load() : -1;
}

// ---- freeing slots ---------------------------------------------------------------------------

void MvNodeBrowser::freeSlotLocked(int slot, bool* showDatabase) {
    // Clears the slot and destroys its list. showDatabase must be non-null: it is set when the
    // list was the one handed to the playlist node or is shown there, so the caller can show the
    // Database list after releasing the lock.
    if (!validSlot(slot) || !slots_[slot].list) return;
    MvTrackList* list = slots_[slot].list;
    if (list == handedList_) *showDatabase = true;
    if (MvNodePlaylist* node = listNode_.load())
        if (node->getShownList().get() == list) *showDatabase = true;
    // handedList_ and automixSlot_ must not keep naming a list or slot that is about to disappear.
    if (handedList_ == list) handedList_ = nullptr;
    if (automixSlot_.load() == slot) automixSlot_.store(-1);
    // The slot is emptied before destroy, so the list can no longer be reached through slots_
    // while it is being released.
    slots_[slot] = MvBrowserListSlot{};
    MvTrackList::destroy(list);
}

void MvNodeBrowser::freeSlotsLocked(const std::vector<int>& slots, bool* showDatabase) {
    for (int slot : slots) freeSlotLocked(slot, showDatabase);
}

// Gathers the slots owned by nodeId's subtree, including the node itself only when withNode is
// set, and walks collapsed folders too. A slot counts only when its nodeId is this node, so a
// copied listSlot in another entry cannot free it. Call it before the nodes are removed.
void MvNodeBrowser::collectSlotsLocked(int nodeId, bool withNode, std::vector<int>* slots) {
    MvBrowserTreeNode* node = tree_.findNode(nullptr, nodeId);
    if (!node) return;
    tree_.walk(
        node,
        [&](MvBrowserTreeNode* n, int) {
            if ((withNode || n != node) && validSlot(n->entry.listSlot) && slots_[n->entry.listSlot].nodeId == n->id)
                slots->push_back(n->entry.listSlot);
        },
        0, true);
}

// Takes a counted reference to the Database list under the lock and hands it to the playlist node
// after unlocking; with no playlist node, nothing is handed over.
void MvNodeBrowser::showDatabaseList() {
    MvTrackListRef db;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int slot = getSpecialListSlotLocked(kSpecialDatabase);
        if (validSlot(slot)) db = MvTrackListRef(slots_[slot].list);
        if (listNode_.load()) handedList_ = db.get();
    }
    if (MvNodePlaylist* node = listNode_.load()) node->setPendingList(db.get());
}

// ---- the tree, locked ------------------------------------------------------------------------

int MvNodeBrowser::addNode(const MvBrowserEntry& entry, bool expanded, int parentNodeId) {
    std::lock_guard<std::mutex> g(mutex_);
    MvBrowserEntry e = entry;
    e.listSlot = -1;  // a list joins the tree only through addList
    const int id = tree_.addNode(e, expanded, parentNodeId);
    if (id >= 0) rowsDirty_.store(true);
    return id;
}

// Removes the node and its subtree and frees the lists they owned; if one of those lists was
// shown, the Database list is shown instead. Returns 1 on success, 0 for an unknown id.
int MvNodeBrowser::removeNode(int nodeId) {
    bool showDatabase = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<int> slots;
        // Slots are collected first, because after the removal their nodes can no longer be found.
        collectSlotsLocked(nodeId, true, &slots);
        result = tree_.removeNode(nodeId);
        if (result) {
            freeSlotsLocked(slots, &showDatabase);
            rowsDirty_.store(true);
        }
    }
    // Called with mutex_ released, since showDatabaseList locks it and calls into the playlist
    // node.
    if (showDatabase) showDatabaseList();
    return result;
}

// Works like removeNode but keeps nodeId itself and its own list.
int MvNodeBrowser::removeChildren(int nodeId) {
    bool showDatabase = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<int> slots;
        collectSlotsLocked(nodeId, false, &slots);
        result = tree_.removeChildren(nodeId);
        if (result) {
            freeSlotsLocked(slots, &showDatabase);
            rowsDirty_.store(true);
        }
    }
    if (showDatabase) showDatabaseList();
    return result;
}

bool MvNodeBrowser::getEntry(int nodeId, MvBrowserEntry* out, bool* expandedOut) {
    std::lock_guard<std::mutex> g(mutex_);
    return tree_.getEntry(nodeId, out, expandedOut);
}

void MvNodeBrowser::setEntry(int nodeId, const MvBrowserEntry& entry, bool expanded) {
    std::lock_guard<std::mutex> g(mutex_);
    MvBrowserEntry old;
    if (!tree_.getEntry(nodeId, &old, nullptr)) return;
    MvBrowserEntry e = entry;
    e.listSlot = old.listSlot;  // the slot stays with the entry that owns it
    tree_.setEntry(nodeId, e, expanded);
    rowsDirty_.store(true);
}

int MvNodeBrowser::getTreeNodeCount() {
    std::lock_guard<std::mutex> g(mutex_);
    return tree_.getNodeCount();
}

// Renames only the tree entry, not its list. With markDirty false the rows keep showing the old
// name until something else marks them dirty.
void MvNodeBrowser::setNodeName(int nodeId, const MvString& name, bool markDirty) {
    std::lock_guard<std::mutex> g(mutex_);
    MvBrowserEntry e;
    bool expanded = false;
    if (!tree_.getEntry(nodeId, &e, &expanded)) return;
    e.name = name;
    tree_.setEntry(nodeId, e, expanded);
    if (markDirty) rowsDirty_.store(true);
}

// ---- user playlists ------------------------------------------------------------------------

int MvNodeBrowser::createUserList(MvString name, int* nodeIdOut) {
    if (nodeIdOut) *nodeIdOut = -1;
    if (name.isEmpty()) {
        // The name is asked; the list is made when the answer arrives (before this
        // returns on the GUI thread, later from any other thread, which never waits).
        const MvString defaultName = text("txt_newplaylist_default_name");
        // Shared with the callback. When askText answers at once, the callback fills in the slot
        // and node id before they are read below; when it answers later, the caller gets -1.
        auto made = std::make_shared<std::pair<int, int>>(-1, -1);
        askText(text("txt_list_name"), text("txt_enter_new_playlist_name"), defaultName,
                [this, defaultName, made](const MvString& typed) {
                    MvString answer = typed;
                    // An unchanged default name gets the next counter value appended: the first
                    // such answer ends in 1, the second in 2.
                    if (answer.compare(defaultName) == 0) {
                        char number[16];
                        std::snprintf(number, sizeof(number), "%d", ++g_defaultNameCounter);
                        answer = defaultName + MvString(number);
                    }
                    // An empty answer makes no list.
                    if (answer.isEmpty()) return;
                    // The recursive call takes the non-empty path, which locks mutex_; askText is
                    // called with the lock free, so a synchronous answer does not block.
                    made->first = createUserList(answer, &made->second);
                });
        if (nodeIdOut) *nodeIdOut = made->second;
        return made->first;
    }
    std::lock_guard<std::mutex> g(mutex_);
    MvBrowserEntry e = makeEntry(name, kEntryPlaylist);
    int id = -1;
    const int slot =
        addListLocked(name, true, fixed_[kFixedUserLists].load(), &e, false, &id, kListPlaylist, -1, kSpecialOther);
    if (slot < 0) return -1;
    if (nodeIdOut) *nodeIdOut = id;
    // A visible but collapsed "User Lists" opens so that the new list shows.
    const int folder = fixed_[kFixedUserLists].load();
    if (rowOfNodeLocked(folder) >= 0)
        if (MvBrowserTreeNode* n = tree_.findNode(nullptr, folder)) {
            n->expanded = true;
            tree_.touch();
        }
    // update() selects the new list on its next run, once a row exists for it.
    pendingNode_ = id;
    rowsDirty_.store(true);
    return slot;
}

// nodeId -1 means the entry under the cursor. Only kEntryPlaylist entries can be deleted. With
// confirm set, the question is asked, and a yes calls back with confirm false and the resolved id.
void MvNodeBrowser::deleteUserList(int nodeId, bool confirm) {
    int target = -1;
    {
        std::lock_guard<std::mutex> g(mutex_);
        target = nodeId;
        if (nodeId == -1) {
            const int row = cursor_.load();
            target = (row >= 0 && row < int(rows_->size())) ? (*rows_)[size_t(row)].nodeId : -1;
        }
        MvBrowserEntry e;
        if (target < 0 || !tree_.getEntry(target, &e, nullptr) || e.kind != kEntryPlaylist) return;
    }
    if (confirm) {
        askOkCancel(text("txt_confirm_delete_list"), MvString(), [this, target](bool yes) {
            if (yes) deleteUserList(target, false);
        });
        return;
    }
    MvTrackListRef db;
    {
        std::lock_guard<std::mutex> g(mutex_);
        MvBrowserEntry e;
        // The entry may have gone while the question was open.
        if (!tree_.getEntry(target, &e, nullptr) || e.kind != kEntryPlaylist) return;
        // The Database list is shown below in any case, so whether a freed list was on screen does
        // not matter here.
        bool ignored = false;
        std::vector<int> slots;
        collectSlotsLocked(target, true, &slots);
        tree_.removeNode(target);
        freeSlotsLocked(slots, &ignored);
        const int dbSlot = getSpecialListSlotLocked(kSpecialDatabase);
        if (validSlot(dbSlot)) db = MvTrackListRef(slots_[dbSlot].list);
        if (listNode_.load()) handedList_ = db.get();
        // Moves the cursor to row 1, which in the start tree's order is the Database entry handed
        // over here.
        setCursorRowLocked(1);
        rowsDirty_.store(true);
    }
    if (MvNodePlaylist* node = listNode_.load()) node->setPendingList(db.get());
}

// nodeId -1 means the cursor's entry, and only playlists are renamed. An empty name asks for one
// with the current name as the default, and an empty answer changes nothing. Both the tree entry
// and its list take the new name.
void MvNodeBrowser::renameUserList(int nodeId, MvString name) {
    int target = -1;
    MvBrowserEntry e;
    {
        std::lock_guard<std::mutex> g(mutex_);
        target = nodeId;
        if (nodeId == -1) {
            const int row = cursor_.load();
            target = (row >= 0 && row < int(rows_->size())) ? (*rows_)[size_t(row)].nodeId : -1;
        }
        if (target < 0 || !tree_.getEntry(target, &e, nullptr) || e.kind != kEntryPlaylist) return;
    }
    if (name.isEmpty()) {
        askText(text("txt_edit_list_name"), text("txt_enter_new_playlist_name"), e.name,
                [this, target](const MvString& typed) {
                    if (!typed.isEmpty()) renameUserList(target, typed);
                });
        return;
    }
    std::lock_guard<std::mutex> g(mutex_);
    bool expanded = false;
    // Checked again, because the entry can have gone while the question was open.
    if (!tree_.getEntry(target, &e, &expanded) || e.kind != kEntryPlaylist) return;
    e.name = name;
    tree_.setEntry(target, e, expanded);
    if (validSlot(e.listSlot) && slots_[e.listSlot].list) slots_[e.listSlot].list->setName(name);
    rowsDirty_.store(true);
}

// ---- folders -------------------------------------------------------------------------------

int MvNodeBrowser::folderNodeId(int folder) const {
    // Folder numbers 0 to 4 map to User Lists, the kFixedITunes folder, Favorites, Explorer and
    // the service root. Any other number, or a branch that was never built, gives -1.
    switch (folder) {
    case 0:
        return fixed_[kFixedUserLists].load();
    case 1:
        return fixed_[kFixedITunes].load();
    case 2:
        return fixed_[kFixedFavorites].load();
    case 3:
        return fixed_[kFixedExplorer].load();
    case 4:
        return fixed_[kFixedServiceRoot].load();
    default:
        return -1;
    }
}

// A folder that is not a visible row only gets its flag set, which takes effect when its parent
// opens. A visible folder goes through toggleNode after the lock is released, so opening it reads
// subfolders when needed and closing a removable drive drops its children.
void MvNodeBrowser::setFolderExpanded(int folder, bool expanded) {
    const int id = folderNodeId(folder);
    if (id < 0) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (rowOfNodeLocked(id) < 0) {
            // Not a visible row: only the flag.
            if (MvBrowserTreeNode* n = tree_.findNode(nullptr, id)) {
                n->expanded = expanded;
                tree_.touch();
            }
            rowsDirty_.store(true);
            return;
        }
        MvBrowserTreeNode* n = tree_.findNode(nullptr, id);
        if (!n || n->expanded == expanded) return;
    }
    toggleNode(id);
}

bool MvNodeBrowser::isFolderExpanded(int folder) {
    const int id = folderNodeId(folder);
    if (id < 0) return false;
    std::lock_guard<std::mutex> g(mutex_);
    // The tree's flag, also before the rows are made (what setFolderExpanded set).
    MvBrowserTreeNode* n = tree_.findNode(nullptr, id);
    return n && n->expanded;
}

// ---- rows ----------------------------------------------------------------------------------

void MvNodeBrowser::rebuildRowsLocked() {
    // The version is unchanged when only the cursor or the selection moved. The rows are then
    // kept, and the cursor goes back to the row of cursorNode_, or is clamped to the last row when
    // that entry is gone.
    if (tree_.getVersion() == builtVersion_) {
        // Only the selection moved: the rows stand, the cursor follows its entry.
        int found = rowOfNodeLocked(cursorNode_);
        // With no rows this gives -1.
        if (found < 0) found = std::min(cursor_.load(), int(rows_->size()) - 1);
        setCursorRowLocked(found);
        return;
    }
    builtVersion_ = tree_.getVersion();
    auto rows = std::make_shared<std::vector<MvBrowserRow>>();
    rows->reserve(size_t(tree_.getNodeCount()));
    tree_.walk(
        nullptr,
        [&](MvBrowserTreeNode* n, int depth) { rows->push_back(MvBrowserRow{n->id, depth, n->expanded, n->entry}); },
        0, false);
    const int n = int(rows->size());
    // The cursor stays on its entry while that is visible; otherwise on its row number.
    int cursor = cursor_.load();
    int found = -1;
    if (cursorNode_ >= 0)
        for (int i = 0; i < n; ++i)
            if ((*rows)[size_t(i)].nodeId == cursorNode_) {
                found = i;
                break;
            }
    // Example: the cursor on row 4 names an entry that a collapse hid, leaving 3 rows; the entry
    // is not found, so the cursor becomes min(4, 2) = 2.
    if (found >= 0) cursor = found;
    else cursor = std::min(cursor, n - 1);
    // Rows that look as before keep their drawn canvases: with the same count only the
    // changed rows are drawn again, otherwise the view reloads.
    std::vector<int> changed;
    const bool sameCount = int(rows_->size()) == n;
    if (sameCount) {
        const std::vector<MvBrowserRow>& before = *rows_;
        for (int i = 0; i < n; ++i) {
            const MvBrowserRow& a = before[size_t(i)];
            const MvBrowserRow& b = (*rows)[size_t(i)];
            // Rows are compared by node, depth, expanded flag, kind and name; a change in any
            // other entry field does not redraw a row.
            if (a.nodeId != b.nodeId || a.depth != b.depth || a.expanded != b.expanded ||
                a.entry.kind != b.entry.kind || a.entry.name.compare(b.entry.name) != 0)
                changed.push_back(i);
        }
    }
    // rows_ and its render copy are replaced as a whole rather than edited row by row.
    rows_ = std::move(rows);
    renderRows_ = rows_;
    // rowCount_ is what the table view reads through numberOfRows, without locking.
    rowCount_.store(n);
    // The cursor is set after rows_ is replaced, so cursorNode_ is taken from the new rows.
    setCursorRowLocked(cursor);
    if (MvTableView* view = tableView_.load()) {
        // Example: closing a folder with two visible children turns 5 rows into 3 and the view
        // reloads; renaming one entry keeps 5 rows and only that row is drawn again.
        if (!sameCount) view->reloadData(false);
        else
            for (int row : changed) view->invalidateRow(row);
    }
}

// cursor_ keeps the row even when it is out of range. cursorNode_ is then -1, so the next rebuild
// keeps the row number rather than an entry.
void MvNodeBrowser::setCursorRowLocked(int row) {
    cursor_.store(row);
    cursorNode_ = (row >= 0 && row < int(rows_->size())) ? (*rows_)[size_t(row)].nodeId : -1;
}

void MvNodeBrowser::setCursorRow(int row) {
    std::lock_guard<std::mutex> g(mutex_);
    setCursorRowLocked(row);
}

// Searches the current snapshot row by row; returns -1 for negative ids and for entries that are
// not visible, including those inside collapsed folders.
int MvNodeBrowser::rowOfNodeLocked(int nodeId) const {
    if (nodeId < 0) return -1;
    const std::vector<MvBrowserRow>& rows = *rows_;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].nodeId == nodeId) return int(i);
    return -1;
}

// Returns a copy, so the caller can read it after the lock is released.
std::vector<MvBrowserRow> MvNodeBrowser::getRows() {
    std::lock_guard<std::mutex> g(mutex_);
    return *rows_;
}

bool MvNodeBrowser::getRow(int row, MvBrowserRow* out) {
    std::lock_guard<std::mutex> g(mutex_);
    if (row < 0 || row >= int(rows_->size())) return false;
    if (out) *out = (*rows_)[size_t(row)];
    return true;
}

int MvNodeBrowser::findRowOfNode(int nodeId) {
    std::lock_guard<std::mutex> g(mutex_);
    return rowOfNodeLocked(nodeId);
}

int MvNodeBrowser::getPendingNode() {
    std::lock_guard<std::mutex> g(mutex_);
    return pendingNode_;
}

// reselect_ makes the next update() hand the cursor's list to the new playlist node and the
// automix list to the side list.
void MvNodeBrowser::setListNodes(MvNodePlaylist* playlist, MvNodePlaylist* sidelist) {
    std::lock_guard<std::mutex> g(mutex_);
    listNode_.store(playlist);
    sideListNode_.store(sidelist);
    reselect_ = true;
}

// draw() calls this each frame. It rebuilds the rows if they are dirty, serves the pending
// selection and any reselection, and redraws the old and new cursor rows. The handovers collected
// under the lock are performed after it is released.
void MvNodeBrowser::update() {
    std::vector<Handover> handovers;
    MvTrackListRef automix;
    bool side = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // exchange clears the flag before the rebuild, so a change marked by another thread during
        // the rebuild is picked up on the next frame.
        if (rowsDirty_.exchange(false)) rebuildRowsLocked();
        if (pendingNode_ >= 0) {
            const int p = pendingNode_;
            pendingNode_ = -1;
            // emplace_back gives each selection its own Handover; selectNodeLocked fills it only
            // when there is a list to hand over.
            selectNodeLocked(p, &handovers.emplace_back());
        }
        const int c = cursor_.load();
        // reselect_ stays set while the cursor is off the rows, so the reselection waits for a
        // valid row.
        if (reselect_ && c >= 0 && c < int(rows_->size())) {
            reselect_ = false;
            selectNodeLocked((*rows_)[size_t(c)].nodeId, &handovers.emplace_back());
            if (sideListNode_.load()) {
                side = true;
                const int slot = automixSlot_.load();
                if (validSlot(slot)) automix = MvTrackListRef(slots_[slot].list);
            }
        }
        // The rows under the old and the new cursor are drawn again.
        const int cursor = cursor_.load();
        // drawnCursor_ remembers which row was last drawn as the cursor, so that row and the new
        // one are each redrawn once; it only advances when a view exists.
        if (cursor != drawnCursor_)
            if (MvTableView* view = tableView_.load()) {
                view->invalidateRow(drawnCursor_);
                view->invalidateRow(cursor);
                drawnCursor_ = cursor;
            }
    }
    for (Handover& h : handovers) performHandover(h);
    if (side)
        if (MvNodePlaylist* s = sideListNode_.load()) {
            // The side list gets display value 0, and the automix list when a valid automix slot
            // existed.
            s->setListDisplayValue(0);
            if (automix) s->setPendingList(automix.get());
        }
}

// ---- selection -----------------------------------------------------------------------------

void MvNodeBrowser::selectNode(int nodeId) {
    Handover h;
    {
        std::lock_guard<std::mutex> g(mutex_);
        selectNodeLocked(nodeId, &h);
    }
    performHandover(h);
}

// Moves the cursor to the entry's visible row, scrolls there, and fills out with what must be
// handed over. List kinds hand over their own slot's list. File-system kinds hand over the
// Explorer list with the entry's path, so performHandover refills it. Other kinds only move the
// cursor. A row that is not visible changes nothing.
void MvNodeBrowser::selectNodeLocked(int nodeId, Handover* out) {
    const int row = rowOfNodeLocked(nodeId);
    MvBrowserTreeNode* node = tree_.findNode(nullptr, nodeId);
    if (row < 0 || !node) {
        // An entry inside a collapsed folder, or one removed since it was remembered.
        debugLog("browser: entry %d is not a visible row; the selection stays", nodeId);
        return;
    }
    setCursorRowLocked(row);
    if (MvTableView* view = tableView_.load()) view->scrollToRow(row);
    // Marks the rows dirty, so the next update() runs the cursor-follow path and keeps cursorNode_
    // current.
    rowsDirty_.store(true);
    // The tree's entry is current; the row may be a frame old.
    const int kind = node->entry.kind;
    const int slot = node->entry.listSlot;
    if (showsList(kind)) {
        if (!validSlot(slot) || !slots_[slot].list) {
            debugLog("browser: entry %d has no list", nodeId);
            return;
        }
        out->any = true;
        out->list = MvTrackListRef(slots_[slot].list);
        out->slot = slot;
        // Database, search results and kEntrySpecial216 entries pass 0 to setListDisplayValue;
        // every other list kind passes -1.
        out->displayValue =
            (kind == kEntryDatabase || kind == kEntrySearchResults || kind == kEntrySpecial216) ? 0 : -1;
        MvBrowserListSlot& s = slots_[slot];
        // iTunesLoaded is set under the lock, so a playlist is queued for import only on its first
        // selection, even when two threads select it.
        if (s.iTunesPlaylist >= 0 && !s.iTunesLoaded) {
            s.iTunesLoaded = true;
            out->iTunesPlaylist = s.iTunesPlaylist;
        }
        // handedList_ lets freeSlotLocked tell when the list handed to the playlist node is being
        // destroyed.
        if (listNode_.load()) handedList_ = s.list;
    } else if (isFileSystemKind(kind)) {
        const int explorer = getSpecialListSlotLocked(kSpecialExplorer);
        if (!validSlot(explorer) || !slots_[explorer].list) return;
        out->any = true;
        out->list = MvTrackListRef(slots_[explorer].list);
        out->explorerFolderList = out->list;
        out->explorerPath = node->entry.path;
        out->slot = explorer;
        out->displayValue = 0;
        if (listNode_.load()) handedList_ = slots_[explorer].list;
    }
}

// Runs without mutex_. The Explorer list is cleared and its folder read is queued before the list
// is handed over. The playlist node gets the display value and the list, and onListSelected fires,
// only when a playlist node is set. A first-time playlist import is queued even without one.
void MvNodeBrowser::performHandover(Handover& h) {
    if (!h.any) return;
    if (h.explorerFolderList) {
        h.explorerFolderList->clear();
        if (MvMusicDatabase* db = MvMusicDatabase::getInstance())
            db->queueAddFolder(h.explorerPath, h.explorerFolderList.get(), false);
    }
    if (MvNodePlaylist* node = listNode_.load()) {
        node->setListDisplayValue(h.displayValue);
        node->setPendingList(h.list.get());
        if (onListSelected) onListSelected(h.slot, tag, deck, this);
    }
    if (h.iTunesPlaylist >= 0) queueITunesPlaylistImport(h.iTunesPlaylist, h.list.get());
}

// nodeId -1 toggles the cursor's entry; any other id must be a visible row. Collapsing only clears
// the flag, except for removable drives, which also drop their children. Expanding a node whose
// children are not loaded reads them with the lock released and adds them afterwards.
void MvNodeBrowser::toggleNode(int nodeId) {
    int target = -1;
    MvBrowserEntry toRead;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (nodeId == -1) {
            const int row = cursor_.load();
            if (row < 0 || row >= int(rows_->size())) return;
            target = (*rows_)[size_t(row)].nodeId;
        } else {
            if (rowOfNodeLocked(nodeId) < 0) return;
            target = nodeId;
        }
        MvBrowserTreeNode* n = tree_.findNode(nullptr, target);
        if (!n || !toggles(n->entry.kind)) return;
        if (n->expanded) {
            n->expanded = false;
            tree_.touch();
            if (n->entry.kind == kEntryRemovableDrive) {
                // A disc is read again when it is opened next time.
                std::vector<int> slots;
                collectSlotsLocked(target, false, &slots);
                tree_.removeChildren(target);
                bool ignored = false;
                freeSlotsLocked(slots, &ignored);
                // 0 makes the next expand read the drive again.
                n->entry.childrenLoaded = 0;
            }
            rowsDirty_.store(true);
            return;
        }
        if (n->entry.childrenLoaded != 0) {
            n->expanded = true;
            tree_.touch();
            rowsDirty_.store(true);
            return;
        }
        // A copy is kept, because the node may be changed or removed once the lock is released.
        toRead = n->entry;
    }
    // Reading the disk runs with the mutex released.
    std::vector<MvBrowserEntry> children;
    if (!readSubfolders(toRead, &children)) return;
    std::lock_guard<std::mutex> g(mutex_);
    // Looked up again: the node may have been removed while the disk was read. Another toggle may
    // also have loaded its children already, in which case nothing is added twice.
    MvBrowserTreeNode* n = tree_.findNode(nullptr, target);
    if (!n) return;
    if (n->entry.childrenLoaded == 0) {
        for (MvBrowserEntry& c : children) {
            // Entries read from disk own no list and start collapsed.
            c.listSlot = -1;
            tree_.addNode(c, false, target);
        }
        n = tree_.findNode(nullptr, target);
        n->entry.childrenLoaded = 1;
    }
    n->expanded = true;
    tree_.touch();
    rowsDirty_.store(true);
}

// Moves the cursor and selects the row it lands on. A delta of 100 or -100 jumps to the last or
// first row. Smaller deltas move and clamp: from row 3 of 8, +10 gives 7 and -10 gives 0. Other
// large deltas act only when no row is selected, and then select row 0. Nothing happens without a
// table view or with no rows.
void MvNodeBrowser::moveCursor(int delta) {
    if (!tableView_.load()) return;
    Handover h;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int n = int(rows_->size());
        const int c = cursor_.load();
        int target = -1;
        if (delta == 100) {
            target = n - 1;
        } else if (delta == -100) {
            target = 0;
        } else if (std::abs(delta) < 100) {
            const int t = std::max(c + delta, 0);
            target = t >= n - 1 ? n - 1 : t;
        } else if (c < 0) {
            target = 0;
        }
        if (target < 0 || target >= n) return;
        setCursorRowLocked(target);
        selectNodeLocked((*rows_)[size_t(target)].nodeId, &h);
    }
    performHandover(h);
}

// The clicked row becomes the cursor, and a left click also toggles it. toggleNode only marks the
// rows dirty, so rows_ still holds the clicked entry at the cursor when it is selected next.
void MvNodeBrowser::rowClicked(int row, float, float, int button, MvTableView*) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (row < 0 || row >= int(rows_->size())) return;
        setCursorRowLocked(row);
    }
    if (button == 0) toggleNode(-1);
    Handover h;
    {
        std::lock_guard<std::mutex> g(mutex_);
        const int c = cursor_.load();
        if (c < 0 || c >= int(rows_->size())) return;
        selectNodeLocked((*rows_)[size_t(c)].nodeId, &h);
    }
    performHandover(h);
}

// ---- delegate ------------------------------------------------------------------------------

int MvNodeBrowser::numberOfRows(MvTableView*) { return rowCount_.load(); }

int MvNodeBrowser::rowHeight(int, MvTableView*) { return rowHeight_.load(); }

// Fills the cell with alternating line colours, lineColor1 for odd rows and lineColor2 for even
// rows. It outlines the cursor row, in the active colour while focused, and draws the name and
// icon indented by depth. Example with iconSize 16 and depth 2: the icon starts at 28 and the text
// at 50.
void MvNodeBrowser::drawCell(MvTableViewRow* entry, MvTableView*) {
    MvBitmapCanvas* c = entry->canvas;
    if (!c) return;
    const float w = float(entry->width), h = float(entry->height);
    const float* line = (entry->row % 2 != 0) ? lineColor1 : lineColor2;
    c->setPenWidth(1);
    c->setPenColor(line[0], line[1], line[2], line[3]);
    c->setFillColor(line[0], line[1], line[2], line[3]);
    // The fill reaches half a pixel past every edge, so the whole cell is covered.
    c->fillRectBounds(-0.5f, -0.5f, w + 0.5f, h + 0.5f, true);
    // The render thread's own snapshot of the rows (no lock).
    const std::vector<MvBrowserRow>* rows = renderRows_.get();
    if (!rows || entry->row < 0 || entry->row >= int(rows->size())) return;
    const MvBrowserRow& r = (*rows)[size_t(entry->row)];
    if (entry->row == cursor_.load()) {
        const float* colour = focused_.load() ? activeCursorColor : cursorColor;
        c->setPenColor(colour[0], colour[1], colour[2], colour[3]);
        c->drawRectBounds(0, 0, w, h);
    }
    c->setTextColor(fontColor[0], fontColor[1], fontColor[2], fontColor[3]);
    c->drawText(iconSize + float(r.depth) * 10 + 8 + 6, 0, r.entry.name, fontName, fontSize, kStyleRegular, kLeftCentred,
                entry->width, entry->height);
    drawIcon(c, float(r.depth) * 10 + 8, 6, r.entry.kind, r.expanded);
}

// Gives the position of a kind's icon in the skin's icon strip; 0 means no icon. Drives and
// folders with subfolders pick one of two icons by their expanded flag.
int MvNodeBrowser::iconIndexForKind(int kind, bool expanded) {
    switch (kind) {
    case kEntryDatabase:
        return 1;
    case kEntrySpecialLists:
    case kEntryAutomix:
        return 2;
    case kEntrySpecial216:
        return 3;
    case kEntryHistory:
        return 4;
    case kEntrySearchResults:
    case kEntryServiceSearch:
        return 5;
    case kEntryUserLists:
    case kEntryPlaylist:
    case kEntrySpecial213:
    case kEntrySpecial214:
    case kEntryServicePlaylists:
    case kEntryServiceList:
        return 6;
    case kEntryITunes:
    case kEntryITunesPlaylist:
        return 7;
    case kEntryFavorites:
        return 8;
    case kEntryExplorer:
    case kEntryFolder:
    case kEntryFavoriteFolder:
        return 9;
    case kEntryDrive:
    case kEntryRemovableDrive:
    case kEntryFolderWithSubfolders:
    case kEntryFavoriteWithSubfolders:
        return expanded ? 10 : 11;
    case kEntryServiceRoot:
        return 12;
    default:
        return 0;
    }
}

// Copies a square of the skin image's pixels, chosen by iconIndexForKind, onto the row canvas.
// Nothing is drawn while iconx or icony is unset (-1), without a skin image, or for index 0.
void MvNodeBrowser::drawIcon(MvBitmapCanvas* canvas, float x, float y, int kind, bool expanded) {
    if (iconX < 0 || iconY < 0 || !canvas || !manager) return;
    const int index = iconIndexForKind(kind, expanded);
    if (index <= 0) return;
    int imageW = 0, imageH = 0;
    bool alpha = false;
    const uint8_t* image = manager->getSkinImagePixels(&imageW, &imageH, &alpha);
    if (!image) return;
    // Icons sit side by side: with iconx 100, iconsize 16, no spacing and index 3, the source x is
    // 100 + 3 × 16 = 148, which becomes 296 at scale 2. The unscaled position is truncated to an
    // integer before scaling.
    const int srcX = int(float(int(iconX + float(index) * (iconSize + iconSpacing))) * scale);
    const int srcY = int(float(int(iconY)) * scale);
    const int size = int(iconSize * scale);
    // The cap limits the buffer to 4096 × 4096 × 4 bytes, which is 64 MiB.
    if (size <= 0 || size > 4096) return;
    // The square as straight-alpha 32-bit pixels; outside the image it stays clear.
    std::vector<uint8_t> block(size_t(size) * size_t(size) * 4, 0);
    // Images without alpha have 3 bytes per pixel, and their icons are drawn opaque.
    const int bpp = alpha ? 4 : 3;
    for (int row = 0; row < size; ++row) {
        const int sy = srcY + row;
        if (sy < 0 || sy >= imageH) continue;
        for (int col = 0; col < size; ++col) {
            const int sx = srcX + col;
            if (sx < 0 || sx >= imageW) continue;
            const uint8_t* s = image + (size_t(sy) * size_t(imageW) + size_t(sx)) * size_t(bpp);
            uint8_t* d = block.data() + (size_t(row) * size_t(size) + size_t(col)) * 4;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = alpha ? s[3] : 255;
        }
    }
    // The decoded image is in the renderer's byte order; the canvas keeps blue first.
    canvas->blendPixels(block.data(), 0, 0, size, size, size, size, int(x * scale), int(y * scale),
                        !rendererUsesBGRA());
}

// ---- node ----------------------------------------------------------------------------------

void MvNodeBrowser::loadAttributes(MvAttributeList* a) {
    // The base class loads first; with no attribute list nothing else changes.
    MvDrawNode::loadAttributes(a);
    if (!a) return;
    const int w = int(std::lround(width)), h = int(std::lround(height));
    // The table view is created once and only resized on later loads.
    if (MvTableView* view = tableView_.load()) view->setSize(w, h, -1, scale);
    else tableView_.store(new MvTableView(w, h, this, scale));
    const float black[4] = {0, 0, 0, 1};
    // 0x19 out of 255, about 0.098: the default for the second line colour.
    const float grey19[4] = {0x19 / 255.0f, 0x19 / 255.0f, 0x19 / 255.0f, 1};
    a->getColour("fontcolor", fontColor, black);
    a->getColour("cursorcolor", cursorColor, black);
    a->getColour("cursorcoloractive", activeCursorColor, black);
    a->getColour("linecolor1", lineColor1, black);
    a->getColour("linecolor2", lineColor2, grey19);
    fontName = a->getString("fontname", MvString("Arial"));
    fontSize = a->getFloat("fontsize", 14.0f);
    // Row height is at least 10, so a linesize of 5 gives 10.
    rowHeight_.store(std::max(10, a->getInt("linesize", 28)));
    iconX = a->getFloat("iconx", -1.0f);
    iconY = a->getFloat("icony", -1.0f);
    iconSize = a->getFloat("iconsize", 16.0f);
    iconSpacing = a->getFloat("iconspace", 0.0f);
    rowsDirty_.store(true);
}

void MvNodeBrowser::draw(double elapsedSeconds) {
    graphicsReleased.store(false, std::memory_order_relaxed);
    // While the node is hidden or has no skin texture, update() does not run, so rebuilds and
    // pending selections wait until it is drawn again.
    if (!isVisible() || !manager || !manager->getSkinImageTexture()) return;
    update();
    if (MvTableView* view = tableView_.load()) view->draw(posx, posy, elapsedSeconds);
    MvDrawNode::draw(elapsedSeconds);
}

void MvNodeBrowser::releaseGraphics() {
    if (MvTableView* view = tableView_.load()) view->releaseGraphics();
    MvDrawNode::releaseGraphics();
}

// Routes pointer input to the table view and keys to handleKey. Only buttons 0 and 1 reach the
// view. leftDown_ makes mouse moves count as drags only while the left button is held. Releasing
// the right button also opens the context menu at the absolute point posx + x, posy + y. Unhandled
// event types return false.
bool MvNodeBrowser::onEvent(int type, int code, float x, float y, int button, int key, int modifiers, int, int, int,
                            int, int) {
    MvTableView* view = tableView_.load();
    switch (type) {
    case mt_MOUSE_DOWN:
        if ((button == 0 || button == 1) && view) {
            if (button == 0) leftDown_ = true;
            view->pointerDown(x, y, button);
        }
        return true;
    case mt_MOUSE_UP:
        if (button == 0) {
            leftDown_ = false;
            if (view) view->pointerUp(x, y, 0);
        } else if (button == 1) {
            if (view) view->pointerUp(x, y, 1);
            openContextMenu(posx + x, posy + y);
        }
        return true;
    case mt_DOUBLE_CLICK:
        return true;
    case mt_MOUSE_ENTER:
        if (view) view->pointerEnter();
        return true;
    case mt_MOUSE_LEAVE:
        if (view) view->pointerLeave();
        return true;
    case mt_MOUSE_MOVE:
        if (leftDown_ && view) view->pointerDrag(x, y);
        return true;
    case mt_WHEEL:
        if (view) view->scrollVertical(float(code));
        return true;
    case mt_HWHEEL:
        if (view) view->scrollHorizontal(float(code));
        return true;
    case mt_KEY:
        return handleKey(key, modifiers);
    case mt_FOCUS_IN:
    case mt_FOCUS_OUT:
        // Focus changes the colour of the cursor outline, so the cursor row is drawn again.
        focused_.store(type == mt_FOCUS_IN);
        if (view) view->invalidateRow(cursor_.load());
        if (onFocusChanged) onFocusChanged(type == mt_FOCUS_IN ? 1 : 0, tag, deck, this);
        return true;
    case mt_DRAGDROP_ENTER:
        debugLog("browser mt_DRAGDROP_ENTER");
        return true;
    case mt_DRAGDROP_LEAVE:
        debugLog("browser mt_DRAGDROP_LEAVE");
        return true;
    default:
        return false;
    }
}

// Arrow keys move one row, page keys ten, and the home and end keys go to the first and last row;
// Enter and Backspace toggle the cursor's entry. Any other key goes to onKey, or stays unhandled
// when onKey is not set.
bool MvNodeBrowser::handleKey(int key, int modifiers) {
    switch (key) {
    case kKeyUp:
        moveCursor(-1);
        return true;
    case kKeyDown:
        moveCursor(1);
        return true;
    case kKeyPageUp:
        moveCursor(-10);
        return true;
    case kKeyPageDown:
        moveCursor(10);
        return true;
    case kKeyHome:
        moveCursor(-100);
        return true;
    case kKeyEnd:
        moveCursor(100);
        return true;
    case kKeyEnter:
    case kKeyBackspace:
        toggleNode(-1);
        return true;
    default:
        return onKey ? onKey(key, modifiers, this) : false;
    }
}

// Drops are taken only from another MvNodePlaylist with the key trackid, onto a row showing the
// Database, a playlist or the automix list, and never onto the list the source already shows. With
// queryOnly set, it only reports whether the drop would be taken. The source's selected tracks are
// copied when there are any; otherwise the single track whose id is data->value is inserted.
bool MvNodeBrowser::onDrop(MvDragData* data, float, float y, bool queryOnly) {
    MvTableView* view = tableView_.load();
    if (!data || data->source == this || !view) return false;
    int row = -1;
    float inRow = 0;
    // y is truncated to whole units before the row is looked up.
    view->rowAtY(float(int(y)), &row, &inRow);
    if (row < 0) return false;
    MvTrackListRef target;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (row >= int(rows_->size())) return false;
        const MvBrowserRow& r = (*rows_)[size_t(row)];
        MvBrowserEntry e;
        // The tree's current entry decides, because the row may be a frame old.
        if (!tree_.getEntry(r.nodeId, &e, nullptr)) return false;
        if (e.kind != kEntryDatabase && e.kind != kEntryPlaylist && e.kind != kEntryAutomix) return false;
        if (!validSlot(e.listSlot) || !slots_[e.listSlot].list) return false;
        target = MvTrackListRef(slots_[e.listSlot].list);
    }
    auto* source = dynamic_cast<MvNodePlaylist*>(data->source);
    if (!source) return false;
    MvTrackListRef shown = source->getShownList();
    if (shown.get() == target.get() || std::strcmp(data->key, "trackid") != 0) return false;
    if (queryOnly) return true;
    if (shown && shown->getSelectedCount() > 0) {
        shown->copyItemsTo(target.get(), true);
    } else {
        MvTrackListItem item;
        item.trackId = data->value;
        item.selected = false;
        item.marks = -1;
        item.added = -1;
        target->insertItem(item, -1, true, true);
    }
    return true;
}
