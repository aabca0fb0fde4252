// Sorting, shuffling, restoring and filtering of track lists.
#include "library/MvTrackList.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <string_view>

#include "library/MvMusicDatabase.h"

namespace {

// The shuffle generator, seeded from the clock at start-up.
std::mutex g_shuffleMutex;
std::mt19937& shuffleGenerator() {
    static std::mt19937 g(uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
    return g;
}

// Holds the installed database's lock shared.
class DatabaseShared {
public:
    DatabaseShared() : db_(MvMusicDatabase::getInstance()) {
        if (db_) db_->enterShared();
    }
    ~DatabaseShared() {
        if (db_) db_->leaveShared();
    }
    MvMusicDatabase* get() const { return db_; }

private:
    MvMusicDatabase* db_;
};

}  // namespace

void setTrackListShuffleSeed(uint32_t seed) {
    std::lock_guard<std::mutex> lock(g_shuffleMutex);
    shuffleGenerator().seed(seed);
}

double leadingNumber(const MvString& text) {
    const char16_t* p = text.text;
    if (!p) return 0;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    char buf[64];
    size_t n = 0;
    if (*p == '+') ++p;
    if (*p == '-') buf[n++] = char(*p++);
    while (n < sizeof(buf) - 1 && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' ||
                                   ((*p == '-' || *p == '+') && n > 0 && (buf[n - 1] == 'e' || buf[n - 1] == 'E'))))
        buf[n++] = char(*p++);
    double value = 0;
    const auto res = std::from_chars(buf, buf + n, value, std::chars_format::general);
    return res.ec == std::errc() ? value : 0;
}

// ---- sorting, shuffling, restoring ------------------------------------------------------------

namespace {

// One row in the sort: its key's first eight bytes as a number (so most comparisons
// touch no key), the key, and its place before the sort, which orders rows of equal
// keys as they were (a stable sort).
struct KeyedRow {
    uint64_t head;
    std::string_view key;
    uint32_t row;
};

uint64_t keyHead(std::string_view key) {
    uint64_t head = 0;
    const size_t n = std::min<size_t>(8, key.size());
    for (size_t i = 0; i < n; ++i) head |= uint64_t(uint8_t(key[i])) << (56 - 8 * i);
    return head;
}

// Negative, 0 or positive as std::string's order of the keys.
int compareKeys(const KeyedRow& a, const KeyedRow& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    return a.key.compare(b.key);
}

// The rows' order by their keys, rows of equal keys in their order before. Rows of
// one text share their key's bytes, so the distinct keys are sorted (most columns have
// far fewer texts than rows), each row gets its key's rank, and the rows are laid out
// by rank in one counting pass, which keeps rows of equal rank in their order.
void rankRows(const std::vector<MvMusicDatabase::SortKey>& keys, bool ascending, std::vector<KeyedRow>& keyed,
              std::vector<std::pair<uintptr_t, uint32_t>>& byAddress, std::vector<uint32_t>& ranks,
              std::vector<uint32_t>& order) {
    const size_t n = keys.size();
    // The distinct keys by the address of their bytes.
    byAddress.resize(n);
    for (size_t i = 0; i < n; ++i) byAddress[i] = {reinterpret_cast<uintptr_t>(keys[i].bytes.data()), uint32_t(i)};
    std::sort(byAddress.begin(), byAddress.end());
    keyed.clear();
    ranks.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (i == 0 || byAddress[i].first != byAddress[i - 1].first) {
            const std::string_view key = keys[byAddress[i].second].bytes;
            keyed.push_back(KeyedRow{keyHead(key), key, uint32_t(keyed.size())});
        }
        ranks[byAddress[i].second] = uint32_t(keyed.size() - 1);  // the distinct key's number, for now
    }
    // The distinct keys in order; equal bytes at different addresses get one rank.
    std::sort(keyed.begin(), keyed.end(), [](const KeyedRow& a, const KeyedRow& b) { return compareKeys(a, b) < 0; });
    std::vector<uint32_t> rankOf(keyed.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < keyed.size(); ++k) {
        if (k > 0 && compareKeys(keyed[k - 1], keyed[k]) != 0) ++rank;
        rankOf[keyed[k].row] = rank;
    }
    const uint32_t ranksUsed = keyed.empty() ? 0 : rank + 1;
    std::vector<uint32_t> start(size_t(ranksUsed) + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = rankOf[ranks[i]];
        if (!ascending) r = ranksUsed - 1 - r;
        ranks[i] = r;
        ++start[r + 1];
    }
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[start[ranks[i]]++] = uint32_t(i);
}

}  // namespace

void MvTrackList::sort(int column, bool ascending) {
    const bool numeric = column == kTagBpm;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    // The rows' tracks are taken under the shared lock, their keys made with no list
    // lock held (drawing and the decks go on meanwhile), the rows copied into their
    // new order under the shared lock again, and the new rows swapped in under a short
    // exclusive hold, provided nobody held the list exclusively since the tracks were
    // taken; otherwise it is made again. After a few tries the list is held for the
    // whole sort, so that a list that never stands still is sorted too.
    constexpr int kTries = 4;
    std::vector<int32_t> ids;
    std::vector<double> numbers;
    std::vector<MvMusicDatabase::SortKey> keys;
    std::vector<KeyedRow> keyed;
    std::vector<std::pair<uintptr_t, uint32_t>> byAddress;
    std::vector<uint32_t> ranks;
    std::vector<uint32_t> order;     // order[k]: the old place of the new row k
    std::vector<uint32_t> newPlace;  // the inverse of order
    std::vector<MvTrackListItem> sorted;  // the new rows; after the swap, the old ones
    for (int attempt = 0;; ++attempt) {
        const bool holdAll = attempt >= kTries;
        if (holdAll)
            lock.lock();
        else
            lock.lockShared();
        ids.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) ids[i] = items[i].trackId;
        const uint64_t holds = lock.getExclusiveHolds();
        if (!holdAll) lock.unlockShared();
        if (ids.empty()) {
            if (holdAll) lock.unlock();
            return;
        }

        order.resize(ids.size());
        std::iota(order.begin(), order.end(), uint32_t(0));
        if (numeric) {
            if (db) db->getSortNumbers(column, ids, numbers);
            else numbers.assign(ids.size(), 0.0);
            if (ascending)
                std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return numbers[a] < numbers[b]; });
            else
                std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return numbers[a] > numbers[b]; });
        } else {
            if (db) {
                db->getSortKeys(column, ids, keys);
            } else {
                keys.assign(ids.size(), MvMusicDatabase::SortKey());
            }
            rankRows(keys, ascending, keyed, byAddress, ranks, order);
        }
        newPlace.resize(order.size());
        for (size_t k = 0; k < order.size(); ++k) newPlace[order[k]] = uint32_t(k);

        if (holdAll) {
            sorted.resize(order.size());
            for (size_t k = 0; k < order.size(); ++k) sorted[k] = items[order[k]];
            break;
        }
        // The rows in their new order, copied while drawing goes on.
        lock.lockShared();
        bool same = lock.getExclusiveHolds() == holds;
        if (same) {
            sorted.resize(order.size());
            for (size_t k = 0; k < order.size(); ++k) sorted[k] = items[order[k]];
        }
        lock.unlockShared();
        if (!same) continue;
        lock.lock();
        // One more than before exactly when this is the only exclusive hold since.
        if (lock.getExclusiveHolds() == holds + 1) break;
        lock.unlock();
    }
    // The exclusive lock is held from here on: the new rows are swapped in, the old
    // ones are kept as the saved order or freed after the lock is given back.
    const int count = int(items.size());
    const int c = cursor, ni = nextIndex;
    if (savedOrder.empty()) savedOrder.swap(items);
    items.swap(sorted);
    cursor = c >= 0 && c < count ? int(newPlace[size_t(c)]) : -1;
    nextIndex = ni >= 0 && ni < count ? int(newPlace[size_t(ni)]) : -1;
    sortDirection = ascending ? 1 : -1;
    sortColumn = column;
    lock.unlock();
    notifyChanged();
    changed = true;
}

void MvTrackList::shuffle() {
    lock.lock();
    if (!savedOrder.empty()) savedOrder = items;
    {
        std::lock_guard<std::mutex> g(g_shuffleMutex);
        std::mt19937& rng = shuffleGenerator();
        for (size_t i = 1; i < items.size(); ++i) {
            const size_t j = std::uniform_int_distribution<size_t>(0, i)(rng);
            std::swap(items[i], items[j]);
        }
    }
    lock.unlock();
    notifyChanged();
    changed = true;
}

void MvTrackList::restoreOrder() {
    lock.lock();
    if (savedOrder.empty()) {
        lock.unlock();
        return;
    }
    items = std::move(savedOrder);
    savedOrder.clear();
    // The kept rows carry the selection of the moment they were kept.
    selectedCount = countSelected();
    lock.unlock();
    notifyChanged();
    changed = true;
}

bool MvTrackList::hasSavedOrder() {
    MvLockShared hold(&lock);
    return !savedOrder.empty();
}

int MvTrackList::getSortColumn() {
    MvLockShared hold(&lock);
    return sortColumn;
}

int MvTrackList::getSortDirection() {
    MvLockShared hold(&lock);
    return sortDirection;
}

// ---- filtering --------------------------------------------------------------------------------

bool MvTrackList::isFiltered() {
    MvLockShared hold(&lock);
    return filtered;
}

bool MvTrackList::filterAccepts(const MvTrackListItem& row) { return !filtered || passesFilter(row); }

bool MvTrackList::passesFilter(const MvTrackListItem& row) {
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    const MvTrackDetails* t = db ? db->findTrack(row.trackId, false) : nullptr;
    if (!t) return false;
    if (filterMediaType >= 0 && t->mediatype != filterMediaType) return false;
    if (filterOnlyNew && !t->isnew) return false;
    if (filterYearFrom > 0 || filterYearTo > 0) {
        const int year = t->tags[kTagYear].isEmpty() ? -1 : t->tags[kTagYear].toInt();
        if (filterYearFrom > 0 && year < filterYearFrom) return false;
        if (filterYearTo > 0 && year > filterYearTo) return false;
    }
    if (filterBpmFrom > 0 || filterBpmTo > 0) {
        const double tempo = t->tags[kTagBpm].isEmpty() ? -1.0 : leadingNumber(t->tags[kTagBpm]);
        if (filterBpmFrom > 0 && tempo < double(filterBpmFrom)) return false;
        if (filterBpmTo > 0 && tempo > double(filterBpmTo)) return false;
    }
    if (!filterArtist.isEmpty() && filterArtist.compareNoCase(t->tags[kTagArtist]) != 0) return false;
    if (!filterAlbum.isEmpty() && filterAlbum.compareNoCase(t->tags[kTagAlbum]) != 0) return false;
    if (filterGenres[0] >= 0) {
        bool any = false;
        for (int i = 0; i < kFilterGenreCount && filterGenres[i] >= 0 && !any; ++i)
            any = t->gnr1 == filterGenres[i] || t->gnr2 == filterGenres[i] || t->gnr3 == filterGenres[i];
        if (!any) return false;
    }
    if (row.added >= 0) {
        if (filterAddedFrom >= 0 && filterAddedFrom > row.added) return false;
        if (filterAddedTo >= 0 && filterAddedTo < row.added) return false;
    }
    return true;
}

void MvTrackList::setFilter(const int* genres, int mediaType, int yearFrom, int yearTo, int bpmFrom, int bpmTo,
                            const MvString& artist, const MvString& album, bool onlyNew, int64_t addedFrom,
                            int64_t addedTo, bool sticky) {
    if (!filterable.load()) return;
    lock.lock();
    // The values are stored under the lock: a filtered insertion on another thread
    // reads them.
    if (filterSticky && !sticky) {
        lock.unlock();
        return;
    }
    filterSticky = sticky;
    int n = 0;
    if (genres)
        for (; n < kFilterGenreCount && genres[n] >= 0; ++n) filterGenres[n] = genres[n];
    if (n < kFilterGenreCount) filterGenres[n] = -1;
    filterMediaType = mediaType;
    filterYearFrom = yearFrom;
    filterYearTo = yearTo;
    filterBpmFrom = bpmFrom;
    filterBpmTo = bpmTo;
    filterArtist = artist;
    filterAlbum = album;
    filterOnlyNew = onlyNew;
    filterAddedFrom = addedFrom;
    filterAddedTo = addedTo;
    const uint64_t serial = ++filterSerial;
    lock.unlock();

    // Which rows pass is found, and the passing rows copied, with the shared locks
    // only (drawing goes on); the rows are swapped in under a short exclusive hold,
    // provided nobody held the list exclusively since. A newer filter, or a clearing,
    // started meanwhile wins.
    constexpr int kTries = 4;
    std::vector<MvTrackListItem> fresh;
    int freshSelected = 0;
    for (int attempt = 0;; ++attempt) {
        const bool holdAll = attempt >= kTries;
        if (holdAll)
            lock.lock();
        else
            lock.lockShared();
        if (filterSerial != serial) {
            if (holdAll) lock.unlock();
            else lock.unlockShared();
            return;
        }
        const uint64_t holds = lock.getExclusiveHolds();
        {
            // Rows of an unfiltered list lose their selection when it is filtered.
            const std::vector<MvTrackListItem>& source = filtered ? unfilteredItems : items;
            fresh.clear();
            freshSelected = 0;
            DatabaseShared db;
            for (const MvTrackListItem& row : source) {
                if (!passesFilter(row)) continue;
                fresh.push_back(row);
                if (!filtered) fresh.back().selected = false;
                if (fresh.back().selected) ++freshSelected;
            }
        }
        if (holdAll) break;
        lock.unlockShared();
        lock.lock();
        if (filterSerial == serial && lock.getExclusiveHolds() == holds + 1) break;
        const bool newer = filterSerial != serial;
        lock.unlock();
        if (newer) return;
    }
    // The exclusive lock is held from here on; rows let go are freed after it.
    std::vector<MvTrackListItem> dropped, droppedOrder;
    if (!filtered) {
        for (MvTrackListItem& item : items) item.selected = false;
        unfilteredItems = std::move(items);
        savedCursor = cursor;
        savedNextIndex = nextIndex;
    } else {
        dropped.swap(items);
    }
    items.swap(fresh);
    droppedOrder.swap(savedOrder);
    filtered = true;
    selectedCount = freshSelected;
    cursor = -1;
    nextIndex = -1;
    lock.unlock();
    notifyChanged();
    changed = true;
}

void MvTrackList::clearFilter(bool force) {
    lock.lock();
    ++filterSerial;  // a filter being worked out on another thread is not applied
    for (MvTrackListItem& item : items) item.selected = false;
    selectedCount = 0;
    changed = true;
    if (!filtered || (filterSticky && !force)) {
        lock.unlock();
        return;
    }
    filterSticky = false;
    filtered = false;
    // The rows let go are freed after the lock is given back.
    std::vector<MvTrackListItem> dropped, droppedOrder;
    dropped.swap(items);
    items = std::move(unfilteredItems);
    unfilteredItems.clear();
    droppedOrder.swap(savedOrder);
    // The kept rows carry their own selection.
    selectedCount = countSelected();
    auto clamp = [this](int row) { return row == -1 ? -1 : clampRow(row); };
    nextIndex = clamp(savedNextIndex);
    cursor = clamp(savedCursor);
    changed = true;
    modified = true;
    lock.unlock();
    notifyChanged();
    changed = true;
}

void setFilterOnAllLists(const int* genres, int mediaType, int yearFrom, int yearTo, int bpmFrom, int bpmTo,
                         const MvString& artist, const MvString& album, bool onlyNew, int64_t addedFrom,
                         int64_t addedTo, bool sticky) {
    forEachRegisteredTrackList([&](MvTrackList* list) {
        list->setFilter(genres, mediaType, yearFrom, yearTo, bpmFrom, bpmTo, artist, album, onlyNew, addedFrom,
                        addedTo, sticky);
    });
}

void clearFilterOnAllLists(bool force) {
    forEachRegisteredTrackList([force](MvTrackList* list) { list->clearFilter(force); });
}
