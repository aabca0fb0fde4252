// MvTrackList: a named, ordered list of rows that name tracks of the music database
// by id: the database list, the history, user playlists, the automix list, search
// results and the streaming service's lists.
//
// Every list has its own reader/writer lock. Lists are reference-counted: create()
// hands the owner one reference and the process-wide registry keeps another. Whoever
// keeps a list beyond the call that gave it (the history link of the database, queued
// work items, a thread that iterates a list another thread may delete) holds a
// reference (MvTrackListRef). The owner deletes a list with MvTrackList::destroy(),
// which unregisters it and drops the owner's reference; the last holder frees it.
//
// Lock order, everywhere: the registry, then one list, then the database (shared).
// Two lists are never locked at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common/MvString.h"
#include "common/MvThread.h"
#include "library/MvTrackDetails.h"

class MvTrackList;

// One row of a track list.
struct MvTrackListItem {
    int32_t trackId = -1;  // id of a track of the music database
    bool selected = false;
    int32_t marks = 0;     // scratch bits while sorting (1 the cursor row, 2 the next row)
    int64_t added = -1;    // seconds since 1970 when the row was added; -1 none
    MvString singerName;   // karaoke singer who asked for the row
    // The row's own number, given when a list takes the row in (never written to a
    // file): it tells two rows of one track apart. 0 none.
    uint64_t serial = 0;
};

enum MvTrackListType : int {
    kListExplorer = 10,
    kListDatabase = 200,
    kListHistory = 202,
    kListPlaylist = 210,
    kListAutomix = 212,
    kListSearchResults = 215,
    kListITunes = 222,
    kListStreaming = 303,
    kListStreamingSearch = 304,
};

using MvTrackListChangeCallback = void (*)(MvTrackList* list);

class MvTrackList {
public:
    // A new, registered list. The caller owns one reference and ends it with destroy().
    static MvTrackList* create(const MvString& name, bool persistent, int type, int subtype);
    // Unregisters the list and drops the owner's reference; nothing for null.
    static void destroy(MvTrackList* list);

    void addRef();
    // Drops a reference; the last one frees the list.
    void release();

    MvTrackList(const MvTrackList&) = delete;
    MvTrackList& operator=(const MvTrackList&) = delete;

    // ---- properties ----
    MvString getName();
    void setName(const MvString& text);
    int getType() const { return type; }
    int getSubtype() const { return subtype; }
    bool isPersistent() const { return persistent; }
    void setChangeCallback(MvTrackListChangeCallback callback) { changeCallback.store(callback); }

    // ---- reading (shared lock unless said otherwise) ----
    int getCount();
    int getCursor() const { return cursor.load(); }            // no lock
    int getNextIndex() const { return nextIndex.load(); }      // no lock
    int getSelectedCount() const { return selectedCount.load(); }  // no lock
    // False when row is not below the row count; a row below 0 reads the first row.
    bool getItem(int row, MvTrackListItem* out);
    // The row and a copy of its track; true only when both exist.
    bool getItemTrack(int row, MvTrackListItem* item, MvTrackDetails* track);
    int getFirstSelected();
    int getLastSelected();
    // Row -1 means the cursor; empty when the row does not exist.
    MvString getSingerName(int row);
    // Return the flag and clear it; no lock.
    bool takeChanged() { return changed.exchange(false); }
    // The rows whose look alone changed since the last call (the cursor or the next
    // mark moved: the rows they left and the rows they reached), appended to rows
    // after it was cleared; false when there were none. Many such moves between two
    // calls mark the whole list changed instead.
    bool takeChangedRows(std::vector<int>* rows);
    bool takeModified() { return modified.exchange(false); }
    // A copy of every shown row.
    std::vector<MvTrackListItem> getItems();

    // ---- iteration ----
    // Takes the shared lock until endIteration() on the same thread. Several threads may
    // iterate one list at once; each keeps its own position. Between the two calls the
    // thread takes no exclusive lock of this list.
    void beginIteration(bool selectedOnly);
    bool nextItem(MvTrackListItem* out);
    bool nextItemTrack(MvTrackListItem* item, MvTrackDetails* track);
    void endIteration();

    // ---- editing (exclusive lock) ----
    // Inserts before row position (at or past the end, or -1: appends). Without
    // lockIt the caller already holds the exclusive lock.
    void insertItem(const MvTrackListItem& item, int position, bool notify, bool lockIt);
    // Appends every row, or the selected ones (their selection cleared), or without a
    // selection the cursor row, to target. Nothing for null or for the list itself.
    void copyItemsTo(MvTrackList* target, bool selectedOnly);
    // With a selection removes every selected row; otherwise row (-1: the cursor).
    void removeItems(int row, bool notify);
    // Removes exactly one row, whatever is selected: row when it still names the track,
    // else the first row that does. False when no row names it.
    bool removeRowOfTrack(int row, int32_t trackId, bool notify);
    // Removes exactly the row read as expected, wherever it moved: row when it still is
    // that row (the same serial; a row without one: the same track), else the row that
    // is. False when it is gone.
    bool removeRow(int row, const MvTrackListItem& expected, bool notify);
    // The singer's name of the row read as expected (found as by removeRow); false when
    // it is gone.
    bool setSingerNameOfRow(int row, const MvTrackListItem& expected, const MvString& name);
    void clear();
    // Replaces every row; nothing for null.
    void replaceItems(const std::vector<MvTrackListItem>* rows);
    void replaceItems(std::vector<MvTrackListItem>&& rows);
    // Takes every row out, the list left empty (no cursor, no selection): for handing
    // the rows to another list without copying them.
    std::vector<MvTrackListItem> takeItems();
    // Moves one row: it is taken out at from and put in before row to of the remaining
    // rows. Other rows and every selection flag stay.
    void moveItem(int from, int to);
    void moveCursorItemUp();
    void moveCursorItemDown();
    void moveCursorItemToTop();
    void moveCursorItemToBottom();
    // -1 stays -1, other rows are clamped into the list (-1 when empty).
    void setCursor(int row, bool markModified, bool lockIt);
    void setNextIndex(int row, bool lockIt);
    // Mode -1 toggles, 0 clears, 1 sets; row -1 means the cursor.
    void selectItem(int row, int mode);
    void selectAll(bool deselect);
    // Rows from..to inclusive (from -1: the first row, to -1: the last).
    void selectRange(int from, int to, int mode);
    void setSingerName(int row, const MvString& name);
    // Gives the selected rows' tracks (or the row's, -1 the cursor's) the highlight.
    void setItemsHighlight(int highlightIndex, int row);

    // Calls the change callback, when one is set; no lock.
    void notifyChanged();

    // ---- playlist files (library/MvPlaylistFiles.cpp) ----
    // Queues every path of an ".m3u" or ".fdl" file (extension in any case) for the
    // database worker, which appends their rows; with clearFirst the list is emptied
    // first, whatever the file. False for a missing file (logged), another extension,
    // a file that cannot be read or an ".fdl" that is not a "list" document (logged).
    bool importList(const MvString& path, bool clearFirst);
    // Writes the file paths of the rows whose tracks exist, one per CR LF line, as an
    // ".m3u" file that replaces the old one only once it is whole. False (logged) when
    // it could not be written.
    bool exportList(const MvString& path);

    // ---- order ----
    // Stable sort by one tag column (the tempo column by its number, the others by
    // their text, ignoring case). The order before the first of several sorts is kept
    // for restoreOrder(); cursor and next row follow their rows.
    void sort(int column, bool ascending);
    // Uniform random order; an order kept by an earlier sort becomes the current one.
    void shuffle();
    // Puts the kept order back; nothing when none is kept.
    void restoreOrder();
    bool hasSavedOrder();
    int getSortColumn();
    int getSortDirection();

    // ---- filter ----
    // Shows only the rows whose tracks match; every row stays kept aside. genres: up
    // to 256 genre indexes ended by a negative one, or null. Negative media type,
    // bounds of 0 or less (added: negative) and empty texts are no condition. A sticky
    // filter is replaced only by another sticky one.
    void setFilter(const int* genres, int mediaType, int yearFrom, int yearTo, int bpmFrom, int bpmTo,
                   const MvString& artist, const MvString& album, bool onlyNew, int64_t addedFrom, int64_t addedTo,
                   bool sticky);
    // Shows every row again; a sticky filter only with force.
    void clearFilter(bool force);
    // False makes setFilter do nothing from then on.
    void setFilterable(bool on) { filterable.store(on); }
    bool isFiltered();
    // The filter test of one row; the caller holds this list's lock and the database's
    // shared lock.
    bool filterAccepts(const MvTrackListItem& row);
    // The filter's test of the row whether or not the list is filtered (same locks).
    bool passesFilter(const MvTrackListItem& row);

    // The list's lock, for callers that combine several reads.
    void enterShared() { lock.lockShared(); }
    void leaveShared() { lock.unlockShared(); }

private:
    // Marks the list changed and modified, releases the exclusive lock, then notifies.
    void finishEdit();
    MvTrackList(const MvString& name, bool persistent, int type, int subtype);
    ~MvTrackList();

    // Each needs the exclusive lock held.
    void insertLocked(const MvTrackListItem& item, int position);  // keeps the row's serial
    void removeRowLocked(size_t row);
    void removeFromUnfiltered(const MvTrackListItem& row);
    // The row that is expected (see removeRow), row first; -1 when none.
    int findRowLocked(int row, const MvTrackListItem& expected) const;
    bool removeRowAtLocked(int row, bool notify);
    int countSelected() const;
    int clampRow(int row) const;

    friend class MvMusicDatabase;
    friend struct MvDatabaseReader;
    friend void notifyTrackChanged(int trackId);

    std::atomic<int> refCount{1};
    std::atomic<MvTrackListChangeCallback> changeCallback{nullptr};
    MvLock lock;
    MvString name;
    const int type;
    const int subtype;
    std::atomic<int> cursor{-1};
    std::atomic<int> nextIndex{-1};
    int sortColumn = 0;
    int sortDirection = 1;
    std::atomic<bool> changed{true};
    void markRowsChanged(int a, int b);
    std::mutex changedRowsMutex_;
    std::vector<int> changedRows_;
    std::atomic<bool> modified{false};
    const bool persistent;
    std::vector<MvTrackListItem> items;
    std::vector<MvTrackListItem> savedOrder;
    std::vector<MvTrackListItem> unfilteredItems;
    std::atomic<int> selectedCount{0};
    bool filtered = false;
    std::atomic<bool> filterable{true};
    int savedCursor = -1;
    int savedNextIndex = -1;

    static constexpr int kFilterGenreCount = 256;
    int filterGenres[kFilterGenreCount];
    int filterMediaType = -1;
    int filterYearFrom = 0, filterYearTo = 0;
    int filterBpmFrom = 0, filterBpmTo = 0;
    MvString filterArtist;
    MvString filterAlbum;
    bool filterOnlyNew = false;
    int64_t filterAddedFrom = -1, filterAddedTo = -1;
    bool filterSticky = false;
    uint64_t filterSerial = 0;  // moves with every setFilter and clearFilter (under the lock)
};

// Holds one reference to a list for its own life.
class MvTrackListRef {
public:
    MvTrackListRef() = default;
    // Takes a new reference to list (nothing for null).
    explicit MvTrackListRef(MvTrackList* list) : list_(list) {
        if (list_) list_->addRef();
    }
    MvTrackListRef(const MvTrackListRef& o) : MvTrackListRef(o.list_) {}
    MvTrackListRef(MvTrackListRef&& o) noexcept : list_(o.list_) { o.list_ = nullptr; }
    MvTrackListRef& operator=(MvTrackListRef o) noexcept {
        std::swap(list_, o.list_);
        return *this;
    }
    ~MvTrackListRef() {
        if (list_) list_->release();
    }
    MvTrackList* get() const { return list_; }
    MvTrackList* operator->() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }

private:
    MvTrackList* list_ = nullptr;
};

// Removes every registry entry of the list (dropping the registry's references);
// false for null. Lists are normally deleted with MvTrackList::destroy().
bool unregisterTrackList(MvTrackList* list);
// Marks every registered list holding the track as changed.
void notifyTrackChanged(int trackId);
// References to every registered list, in registry order.
std::vector<MvTrackListRef> getRegisteredTrackLists();
// Runs fn on every registered list, in order, under the registry's shared lock.
void forEachRegisteredTrackList(const std::function<void(MvTrackList*)>& fn);

// setFilter / clearFilter on every registered list.
void setFilterOnAllLists(const int* genres, int mediaType, int yearFrom, int yearTo, int bpmFrom, int bpmTo,
                         const MvString& artist, const MvString& album, bool onlyNew, int64_t addedFrom,
                         int64_t addedTo, bool sticky);
void clearFilterOnAllLists(bool force);

// Seeds the generator of shuffle() (seeded from the clock otherwise).
void setTrackListShuffleSeed(uint32_t seed);

// The leading decimal number of a text (0 when there is none), independent of the
// locale: how the tempo column sorts and filters.
double leadingNumber(const MvString& text);
