/*
 * Keeps a process-wide registry of reference-counted track lists and implements one list's rows:
 * reading them, iterating per thread, and inserting, removing, moving, selecting and copying them.
 * Each list's lock guards items, unfilteredItems, savedOrder, cursor and nextIndex; readers take
 * it shared and editors exclusive, and most edits call the change callback after releasing it.
 * When the list is filtered, unfilteredItems holds every row and items holds only those
 * filterAccepts passes, checked under the database's shared lock. Rows are told apart by serials
 * from one global counter, so a row can be found again after it moved. Edits set changed for a
 * full redraw, while cursor and next-index moves record just the rows they touched.
 */
#include "library/MvTrackList.h"

#include <algorithm>
#include <new>

#include "library/MvMusicDatabase.h"

namespace {

// Only uniqueness of serials matters, so relaxed ordering is enough.
std::atomic<uint64_t> g_rowSerial{0};

// The +1 makes the first serial 1, so 0 is never handed out; findRowLocked and
// removeFromUnfiltered read serial 0 as "match by trackId instead".
uint64_t newRowSerial() { return g_rowSerial.fetch_add(1, std::memory_order_relaxed) + 1; }

// The process-wide registry of lists. Each entry holds a reference.
struct Registry {
    MvLock lock;
    std::vector<MvTrackList*> lists;
};

Registry& registry() {
    // Never deleted, so lists released late in shutdown can still unregister.
    static Registry* const r = new Registry;  // outlives every list
    return *r;
}

// One iteration of one thread over one list.
struct IterationState {
    const MvTrackList* list;
    size_t position;
    bool selectedOnly;
};
thread_local std::vector<IterationState> t_iterations;

// Searches newest first, so a nested iteration of the same list finds the innermost one.
IterationState* findIteration(const MvTrackList* list) {
    for (auto it = t_iterations.rbegin(); it != t_iterations.rend(); ++it)
        if (it->list == list) return &*it;
    return nullptr;
}

}  // namespace

// ---- creation, references, registry ---------------------------------------------------------

MvTrackList::MvTrackList(const MvString& name_, bool persistent_, int type_, int subtype_)
    : name(name_), type(type_), subtype(subtype_), persistent(persistent_) {
    filterGenres[0] = -1;
}

// The list is emptied under the exclusive lock before the callback runs, so the callback sees no
// rows.
MvTrackList::~MvTrackList() {
    lock.lock();
    items.clear();
    unfilteredItems.clear();
    savedOrder.clear();
    cursor = -1;
    nextIndex = -1;
    selectedCount = 0;
    lock.unlock();
    notifyChanged();
}

MvTrackList* MvTrackList::create(const MvString& name, bool persistent, int type, int subtype) {
    // nothrow turns an allocation failure into a null return instead of an exception.
    MvTrackList* list = new (std::nothrow) MvTrackList(name, persistent, type, subtype);
    if (!list) return nullptr;
    list->addRef();  // the registry's
    Registry& r = registry();
    r.lock.lock();
    r.lists.push_back(list);
    r.lock.unlock();
    return list;
}

void MvTrackList::destroy(MvTrackList* list) {
    // Drops the registry's references, then one more reference, the one the creator holds.
    if (!list) return;
    unregisterTrackList(list);
    list->release();
}

// Relaxed is enough for taking a reference; the acq_rel decrement in release orders every earlier
// use before the delete.
void MvTrackList::addRef() { refCount.fetch_add(1, std::memory_order_relaxed); }

void MvTrackList::release() {
    // fetch_sub returns the old count, so 1 means this call dropped the last reference.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool unregisterTrackList(MvTrackList* list) {
    if (!list) return false;
    Registry& r = registry();
    r.lock.lock();
    const size_t before = r.lists.size();
    // Removes every occurrence; one release per removed entry keeps the count balanced, and the
    // releases run after the registry lock is freed, so a destructor never runs under it. It
    // returns true even when the list was not registered.
    r.lists.erase(std::remove(r.lists.begin(), r.lists.end(), list), r.lists.end());
    const size_t removed = before - r.lists.size();
    r.lock.unlock();
    for (size_t i = 0; i < removed; ++i) list->release();
    return true;
}

std::vector<MvTrackListRef> getRegisteredTrackLists() {
    std::vector<MvTrackListRef> out;
    Registry& r = registry();
    // The refs are made while the registry still holds its reference to each list.
    MvLockShared hold(&r.lock);
    out.reserve(r.lists.size());
    for (MvTrackList* l : r.lists) out.emplace_back(l);
    return out;
}

void forEachRegisteredTrackList(const std::function<void(MvTrackList*)>& fn) {
    Registry& r = registry();
    MvLockShared hold(&r.lock);
    // fn runs while the registry's shared lock is held.
    for (MvTrackList* l : r.lists) fn(l);
}

void notifyTrackChanged(int trackId) {
    forEachRegisteredTrackList([trackId](MvTrackList* list) {
        // A list already marked will redraw and read the new data anyway.
        if (list->changed.load()) return;
        MvLockShared hold(&list->lock);
        // Only the visible rows are checked; a track hidden by the filter does not mark the list.
        for (const MvTrackListItem& item : list->items) {
            if (item.trackId == trackId) {
                list->changed = true;
                break;
            }
        }
    });
}

// ---- reading --------------------------------------------------------------------------------

MvString MvTrackList::getName() {
    MvLockShared hold(&lock);
    return name;
}

void MvTrackList::setName(const MvString& text) {
    MvLockExclusive hold(&lock);
    name = text;
}

int MvTrackList::getCount() {
    MvLockShared hold(&lock);
    return int(items.size());
}

std::vector<MvTrackListItem> MvTrackList::getItems() {
    MvLockShared hold(&lock);
    return items;
}

bool MvTrackList::getItem(int row, MvTrackListItem* out) {
    MvLockShared hold(&lock);
    // A negative row reads row 0; out may be null to just test that the row exists.
    if (row >= int(items.size()) || items.empty()) return false;
    if (row < 0) row = 0;
    if (out) *out = items[size_t(row)];
    return true;
}

bool MvTrackList::getItemTrack(int row, MvTrackListItem* item, MvTrackDetails* track) {
    if (!item || !track) return false;
    if (!getItem(row, item)) return false;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    // *item is filled even when the database is missing or has no such track.
    return db && db->getTrack(item->trackId, track);
}

int MvTrackList::getFirstSelected() {
    MvLockShared hold(&lock);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].selected) return int(i);
    return -1;
}

int MvTrackList::getLastSelected() {
    MvLockShared hold(&lock);
    for (size_t i = items.size(); i-- > 0;)
        if (items[i].selected) return int(i);
    return -1;
}

MvString MvTrackList::getSingerName(int row) {
    MvLockShared hold(&lock);
    // -1 stands for the cursor row.
    if (row == -1) row = cursor;
    if (row < 0 || row >= int(items.size())) return MvString();
    return items[size_t(row)].singerName;
}

// ---- iteration ------------------------------------------------------------------------------

void MvTrackList::beginIteration(bool selectedOnly) {
    // The shared lock stays held until endIteration on this same thread, so every beginIteration
    // needs its endIteration or writers to this list wait forever.
    lock.lockShared();
    size_t pos = 0;
    if (selectedOnly)
        while (pos < items.size() && !items[pos].selected) ++pos;
    t_iterations.push_back({this, pos, selectedOnly});
}

bool MvTrackList::nextItem(MvTrackListItem* out) {
    // Reads items without locking, relying on the shared lock taken by beginIteration; false when
    // this thread began no iteration of this list.
    IterationState* it = findIteration(this);
    if (!out || !it || it->position >= items.size()) return false;
    *out = items[it->position++];
    // Skipping unselected rows now keeps position on the next row to hand out.
    if (it->selectedOnly)
        while (it->position < items.size() && !items[it->position].selected) ++it->position;
    return true;
}

bool MvTrackList::nextItemTrack(MvTrackListItem* item, MvTrackDetails* track) {
    if (!track || !item) return false;
    if (!nextItem(item)) return false;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    return db && db->getTrack(item->trackId, track);
}

void MvTrackList::endIteration() {
    for (auto it = t_iterations.rbegin(); it != t_iterations.rend(); ++it) {
        if (it->list == this) {
            // std::next(it).base() is the forward iterator of the same element; the lock is
            // released only when an iteration was found, so an unmatched call does nothing.
            t_iterations.erase(std::next(it).base());
            lock.unlockShared();
            return;
        }
    }
}

// ---- editing --------------------------------------------------------------------------------

int MvTrackList::clampRow(int row) const {
    // -1 (none) stays -1; other values are clamped into the rows, e.g. 7 on five rows gives 4 and
    // -3 gives 0.
    if (row == -1 || items.empty()) return -1;
    return std::clamp(row, 0, int(items.size()) - 1);
}

void MvTrackList::insertLocked(const MvTrackListItem& item, int position) {
    // The caller holds the exclusive lock. Any position outside the rows means append.
    if (position >= int(items.size()) || position < 0) position = -1;
    if (filtered) {
        // A filtered list keeps every row at the end of unfilteredItems, but shows it only when
        // the filter passes; with no database it is not shown.
        unfilteredItems.push_back(item);
        MvMusicDatabase* db = MvMusicDatabase::getInstance();
        if (!db) return;
        db->enterShared();
        const bool passes = filterAccepts(item);
        db->leaveShared();
        if (!passes) return;
    }
    if (position < 0)
        items.push_back(item);
    else
        items.insert(items.begin() + position, item);
    if (item.selected) ++selectedCount;
    // Keeps nextIndex on the same row: with nextIndex 3, an insert at 2 makes it 4. Appends never
    // shift it.
    if (position >= 0 && nextIndex >= position) ++nextIndex;
}

void MvTrackList::insertItem(const MvTrackListItem& item, int position, bool notify, bool lockIt) {
    // With lockIt false the caller already holds the lock and is left to clear savedOrder and set
    // changed.
    if (lockIt) lock.lock();
    // Every row taken in is a row of its own, a copy of another row too.
    MvTrackListItem row = item;
    row.serial = newRowSerial();
    insertLocked(row, position);
    if (lockIt) {
        savedOrder.clear();
        lock.unlock();
        changed = true;
    }
    if (notify) notifyChanged();
}

void MvTrackList::copyItemsTo(MvTrackList* target, bool selectedOnly) {
    if (!target || target == this) return;
    // The rows are taken first and the source released, so that no thread ever holds
    // two lists' locks (copies in opposite directions cannot deadlock).
    std::vector<MvTrackListItem> rows;
    lock.lockShared();
    if (!selectedOnly) {
        rows = items;
    } else if (selectedCount > 0) {
        for (const MvTrackListItem& item : items) {
            if (!item.selected) continue;
            rows.push_back(item);
            rows.back().selected = false;
        }
    } else {
        const int c = cursor;
        if (c >= 0 && c < int(items.size())) rows.push_back(items[size_t(c)]);
    }
    lock.unlockShared();

    target->lock.lock();
    for (MvTrackListItem& row : rows) {
        // Fresh serials keep the copies distinct from the source rows.
        row.serial = newRowSerial();
        target->insertLocked(row, -1);
    }
    target->savedOrder.clear();
    target->lock.unlock();
    target->changed = true;
    target->notifyChanged();
}

int MvTrackList::countSelected() const {
    int n = 0;
    for (const MvTrackListItem& i : items) n += i.selected ? 1 : 0;
    return n;
}

void MvTrackList::removeFromUnfiltered(const MvTrackListItem& row) {
    if (!filtered) return;
    for (auto it = unfilteredItems.begin(); it != unfilteredItems.end(); ++it) {
        // Only the first match goes, by serial, or by trackId for a row without a serial.
        if (row.serial != 0 ? it->serial == row.serial : it->trackId == row.trackId) {
            unfilteredItems.erase(it);
            return;
        }
    }
}

// Keeps nextIndex on the same row. With nextIndex 2 of five rows, removing row 0 gives 1, removing
// row 2 leaves 2 (now the row that followed), and with three rows removing row 2 gives 1. Cursor
// and selectedCount are left to the caller.
void MvTrackList::removeRowLocked(size_t row) {
    const int r = int(row);
    int ni = nextIndex;
    if (r < ni)
        --ni;
    else if (r == ni && r == int(items.size()) - 1)
        --ni;
    nextIndex = ni;
    removeFromUnfiltered(items[row]);
    items.erase(items.begin() + ptrdiff_t(row));
}

int MvTrackList::findRowLocked(int row, const MvTrackListItem& expected) const {
    // The given row wins when it still holds the expected row, else the first match anywhere, so a
    // moved row is still found.
    auto same = [&](const MvTrackListItem& r) {
        return expected.serial != 0 ? r.serial == expected.serial : r.trackId == expected.trackId;
    };
    if (row >= 0 && row < int(items.size()) && same(items[size_t(row)])) return row;
    for (size_t i = 0; i < items.size(); ++i)
        if (same(items[i])) return int(i);
    return -1;
}

// Takes the lock's ownership: releases it.
bool MvTrackList::removeRowAtLocked(int row, bool notify) {
    // -1 from findRowLocked: the row is gone.
    if (row < 0) {
        lock.unlock();
        return false;
    }
    if (items[size_t(row)].selected) selectedCount = std::max(0, selectedCount.load() - 1);
    const int c = cursor;
    // A cursor below the removed row moves up with its row; a cursor on it stays at that index,
    // the following row, or the last row when it was the end.
    if (c > row) cursor = c - 1;
    savedOrder.clear();
    removeRowLocked(size_t(row));
    if (items.empty()) {
        cursor = -1;
        nextIndex = -1;
    } else if (cursor >= int(items.size())) {
        cursor = int(items.size()) - 1;
    }
    changed = true;
    modified = true;
    lock.unlock();
    if (notify) notifyChanged();
    return true;
}

bool MvTrackList::removeRowOfTrack(int row, int32_t trackId, bool notify) {
    // Only the trackId is set for the search.
    MvTrackListItem expected;
    expected.trackId = trackId;
    lock.lock();
    return removeRowAtLocked(findRowLocked(row, expected), notify);
}

bool MvTrackList::removeRow(int row, const MvTrackListItem& expected, bool notify) {
    lock.lock();
    return removeRowAtLocked(findRowLocked(row, expected), notify);
}

bool MvTrackList::setSingerNameOfRow(int row, const MvTrackListItem& expected, const MvString& singer) {
    lock.lock();
    row = findRowLocked(row, expected);
    if (row >= 0) items[size_t(row)].singerName = singer;
    lock.unlock();
    if (row < 0) return false;
    // Only changed is set: no modified flag and no callback.
    changed = true;
    return true;
}

void MvTrackList::removeItems(int row, bool notify) {
    lock.lock();
    // With a selection, every selected row is removed and row is ignored; otherwise one row (row,
    // or the cursor for -1) goes.
    if (selectedCount > 0) {
        for (const MvTrackListItem& i : items)
            if (i.selected) removeFromUnfiltered(i);
        items.erase(std::remove_if(items.begin(), items.end(), [](const MvTrackListItem& i) { return i.selected; }),
                    items.end());
        selectedCount = 0;
        cursor = -1;
        nextIndex = -1;
        savedOrder.clear();
    } else {
        if (row == -1) row = cursor;
        if (row < 0 || row >= int(items.size())) {
            lock.unlock();
            return;
        }
        savedOrder.clear();
        removeRowLocked(size_t(row));
        modified = true;
        if (items.empty()) {
            cursor = -1;
            nextIndex = -1;
            modified = false;
        }
    }
    lock.unlock();
    if (notify) notifyChanged();
    changed = true;
}

void MvTrackList::clear() {
    lock.lock();
    items.clear();
    unfilteredItems.clear();
    savedOrder.clear();
    cursor = -1;
    nextIndex = -1;
    selectedCount = 0;
    lock.unlock();
    notifyChanged();
    changed = true;
}

void MvTrackList::replaceItems(const std::vector<MvTrackListItem>* rows) {
    if (!rows) return;
    // A null pointer is ignored; otherwise a copy goes through the moving overload.
    replaceItems(std::vector<MvTrackListItem>(*rows));
}

std::vector<MvTrackListItem> MvTrackList::takeItems() {
    std::vector<MvTrackListItem> rows;
    lock.lock();
    // A filtered list hands out every row, hidden ones included, and is left empty.
    if (filtered) {
        rows.swap(unfilteredItems);
        items.clear();
    } else {
        rows.swap(items);
    }
    cursor = -1;
    nextIndex = -1;
    savedCursor = -1;
    savedNextIndex = -1;
    savedOrder.clear();
    selectedCount = 0;
    lock.unlock();
    notifyChanged();
    changed = true;
    return rows;
}

void MvTrackList::replaceItems(std::vector<MvTrackListItem>&& rows) {
    std::vector<MvTrackListItem> old;
    lock.lock();
    cursor = -1;
    nextIndex = -1;
    savedCursor = -1;
    savedNextIndex = -1;
    old.swap(items);  // freed after the lock is released
    unfilteredItems.clear();
    savedOrder.clear();
    for (MvTrackListItem& r : rows)
        if (r.serial == 0) r.serial = newRowSerial();
    if (!filtered) {
        items = std::move(rows);
    } else {
        unfilteredItems = std::move(rows);
        // With no database, a filtered list shows no rows.
        if (MvMusicDatabase* db = MvMusicDatabase::getInstance()) {
            db->enterShared();
            for (const MvTrackListItem& r : unfilteredItems)
                if (filterAccepts(r)) items.push_back(r);
            db->leaveShared();
        }
    }
    selectedCount = countSelected();
    lock.unlock();
    notifyChanged();
    changed = true;
}

void MvTrackList::moveItem(int from, int to) {
    // to indexes the rows after the removal, so on A B C D moveItem(0, 2) gives B C A D. A
    // negative or too large to appends. insertLocked counts a selected row again after the
    // decrement below.
    lock.lock();
    if (from == to || from < 0 || from >= int(items.size())) {
        lock.unlock();
        return;
    }
    // Only this row moves: the selection stays as it is, whatever it holds.
    const MvTrackListItem row = items[size_t(from)];
    savedOrder.clear();
    if (row.selected) --selectedCount;
    removeRowLocked(size_t(from));
    modified = true;
    if (items.empty()) {
        cursor = -1;
        nextIndex = -1;
        modified = false;
    }
    insertLocked(row, to);
    lock.unlock();
    changed = true;
    notifyChanged();
}

void MvTrackList::moveCursorItemUp() {
    lock.lock();
    const int c = cursor;
    if (c < 1 || c >= int(items.size())) {
        lock.unlock();
        return;
    }
    std::swap(items[size_t(c)], items[size_t(c - 1)]);
    cursor = c - 1;
    // nextIndex follows whichever of the two swapped rows it named.
    if (nextIndex == c)
        nextIndex = c - 1;
    else if (nextIndex == c - 1)
        nextIndex = c;
    finishEdit();
}

void MvTrackList::moveCursorItemDown() {
    lock.lock();
    const int c = cursor;
    if (c < 0 || c + 1 >= int(items.size())) {
        lock.unlock();
        return;
    }
    std::swap(items[size_t(c)], items[size_t(c + 1)]);
    cursor = c + 1;
    if (nextIndex == c + 1)
        nextIndex = c;
    else if (nextIndex == c)
        nextIndex = c + 1;
    finishEdit();
}

// Marks the list changed and modified, releases its exclusive lock and calls the change
// callback (outside the lock).
void MvTrackList::finishEdit() {
    changed = true;
    modified = true;
    lock.unlock();
    notifyChanged();
}

void MvTrackList::moveCursorItemToTop() {
    lock.lock();
    const int c = cursor;
    if (c < 1 || c >= int(items.size())) {
        lock.unlock();
        return;
    }
    // Row c becomes row 0 and rows 0..c-1 shift down by one, so with c 3 a nextIndex of 1 becomes
    // 2.
    std::rotate(items.begin(), items.begin() + c, items.begin() + c + 1);
    cursor = 0;
    const int ni = nextIndex;
    if (ni == c)
        nextIndex = 0;
    else if (ni >= 0 && ni < c)
        nextIndex = ni + 1;
    finishEdit();
}

void MvTrackList::moveCursorItemToBottom() {
    lock.lock();
    const int c = cursor;
    const int count = int(items.size());
    if (c < 0 || c + 1 >= count) {
        lock.unlock();
        return;
    }
    // Row c goes to the end and the rows after it shift up: on five rows with c 1, nextIndex 3
    // becomes 2 and nextIndex 1 becomes 4.
    std::rotate(items.begin() + c, items.begin() + c + 1, items.end());
    cursor = count - 1;
    const int ni = nextIndex;
    if (ni == c)
        nextIndex = count - 1;
    else if (ni > c)
        nextIndex = ni - 1;
    finishEdit();
}

void MvTrackList::setCursor(int row, bool markModified, bool lockIt) {
    // With lockIt false the caller holds the lock.
    if (lockIt) lock.lock();
    const int old = cursor.load();
    cursor = clampRow(row);
    const int now = cursor.load();
    if (lockIt) lock.unlock();
    // Only the two rows look different: the list itself did not change.
    markRowsChanged(old, now);
    if (markModified) modified = true;
}

void MvTrackList::setNextIndex(int row, bool lockIt) {
    if (lockIt) lock.lock();
    const int old = nextIndex.load();
    nextIndex = clampRow(row);
    const int now = nextIndex.load();
    if (lockIt) lock.unlock();
    markRowsChanged(old, now);
}

// Uses its own mutex, apart from the list lock. Once two more rows could pass 64, the pending rows
// are dropped and changed is set, so a full redraw replaces them. Negative rows are skipped, and a
// row equal to the other is recorded once.
void MvTrackList::markRowsChanged(int a, int b) {
    constexpr size_t kMaxChangedRows = 64;
    std::lock_guard<std::mutex> guard(changedRowsMutex_);
    if (changedRows_.size() + 2 > kMaxChangedRows) {
        changedRows_.clear();
        changed = true;
        return;
    }
    if (a >= 0) changedRows_.push_back(a);
    if (b >= 0 && b != a) changedRows_.push_back(b);
}

// Hands out and empties the pending rows; rows may be null to discard them. True when any were
// pending.
bool MvTrackList::takeChangedRows(std::vector<int>* rows) {
    std::lock_guard<std::mutex> guard(changedRowsMutex_);
    if (rows) {
        rows->clear();
        rows->insert(rows->end(), changedRows_.begin(), changedRows_.end());
    }
    const bool any = !changedRows_.empty();
    changedRows_.clear();
    return any;
}

// mode -1 toggles, 0 deselects and 1 selects; any other mode changes nothing. Deselecting the
// cursor row clears the cursor.
void MvTrackList::selectItem(int row, int mode) {
    lock.lock();
    if (row < 0) row = cursor;
    if (row < 0) {
        lock.unlock();
        return;
    }
    if (row < int(items.size()) && mode >= -1 && mode <= 1) {
        MvTrackListItem& item = items[size_t(row)];
        const bool was = item.selected;
        const bool now = mode == -1 ? !was : mode == 1;
        item.selected = now;
        selectedCount += int(now) - int(was);
        if (!now && row == cursor) cursor = -1;
    }
    lock.unlock();
    changed = true;
}

void MvTrackList::selectAll(bool deselect) {
    lock.lock();
    for (MvTrackListItem& item : items) item.selected = !deselect;
    selectedCount = deselect ? 0 : int(items.size());
    lock.unlock();
    changed = true;
}

void MvTrackList::selectRange(int from, int to, int mode) {
    lock.lock();
    const int count = int(items.size());
    // -1 ends mean the first and last rows, and a reversed range is swapped: 7..2 on five rows
    // becomes 2..4.
    if (from == -1) from = 0;
    if (to == -1) to = count - 1;
    if (from > to) std::swap(from, to);
    from = std::max(from, 0);
    to = std::min(to, count - 1);
    if (mode >= -1 && mode <= 1) {
        int selected = selectedCount;
        for (int r = from; r <= to; ++r) {
            MvTrackListItem& item = items[size_t(r)];
            const bool was = item.selected;
            item.selected = mode == -1 ? !was : mode == 1;
            selected += int(item.selected) - int(was);
        }
        selectedCount = selected;
    }
    lock.unlock();
    changed = true;
}

void MvTrackList::setSingerName(int row, const MvString& singer) {
    lock.lock();
    if (row == -1) row = cursor;
    const bool exists = row >= 0 && row < int(items.size());
    if (exists) items[size_t(row)].singerName = singer;
    lock.unlock();
    if (exists) changed = true;
}

void MvTrackList::setItemsHighlight(int highlightIndex, int row) {
    std::vector<int> ids;
    // Track ids are gathered under the shared lock and the database is called after it is
    // released. The highlight is stored per track, so every row of those tracks shows it.
    lock.lockShared();
    for (const MvTrackListItem& item : items)
        if (item.selected) ids.push_back(item.trackId);
    if (ids.empty()) {
        if (row == -1) row = cursor;
        if (row >= 0 && row < int(items.size())) ids.push_back(items[size_t(row)].trackId);
    }
    lock.unlockShared();
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    if (!db) return;
    for (int id : ids) db->setTrackHighlight(id, highlightIndex);
}

void MvTrackList::notifyChanged() {
    // The callback is loaded once, so it cannot change between the test and the call; with none
    // set nothing happens.
    if (MvTrackListChangeCallback cb = changeCallback.load()) cb(this);
}
