// Sorting, shuffling, restoring and filtering of track lists.
#include "library/MvTrackList.h"

#include <algorithm>
#include <charconv>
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

}  // namespace

void MvTrackList::sort(int column, bool ascending) {
    const bool numeric = column == kTagBpm;
    MvMusicDatabase* db = MvMusicDatabase::getInstance();
    // The rows' tracks are taken under the shared lock, their keys made with no list
    // lock held (drawing and the decks go on meanwhile), and the order is put in place
    // under a short exclusive hold, provided the rows are still those it was made for;
    // otherwise it is made again. After a few tries the list is held for the whole
    // sort, so that a list that never stands still is sorted too.
    constexpr int kTries = 4;
    std::vector<int32_t> ids;
    std::vector<double> numbers;
    std::vector<MvMusicDatabase::SortKey> keys;
    std::vector<KeyedRow> keyed;
    std::vector<size_t> order;
    std::vector<MvTrackListItem> sorted;  // the new rows; after the swap, the old ones
    for (int attempt = 0;; ++attempt) {
        const bool holdAll = attempt >= kTries;
        if (holdAll)
            lock.lock();
        else
            lock.lockShared();
        ids.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) ids[i] = items[i].trackId;
        if (!holdAll) lock.unlockShared();
        if (ids.empty()) {
            if (holdAll) lock.unlock();
            return;
        }

        order.resize(ids.size());
        if (numeric) {
            if (db) db->getSortNumbers(column, ids, numbers);
            else numbers.assign(ids.size(), 0.0);
            std::iota(order.begin(), order.end(), size_t(0));
            if (ascending)
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
            else
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return numbers[a] > numbers[b]; });
        } else {
            if (db) {
                db->getSortKeys(column, ids, keys);
            } else {
                keys.assign(ids.size(), MvMusicDatabase::SortKey());
            }
            keyed.resize(ids.size());
            for (size_t i = 0; i < ids.size(); ++i) keyed[i] = KeyedRow{keyHead(keys[i].bytes), keys[i].bytes, uint32_t(i)};
            if (ascending)
                std::sort(keyed.begin(), keyed.end(), [](const KeyedRow& a, const KeyedRow& b) {
                    const int c = compareKeys(a, b);
                    return c != 0 ? c < 0 : a.row < b.row;
                });
            else
                std::sort(keyed.begin(), keyed.end(), [](const KeyedRow& a, const KeyedRow& b) {
                    const int c = compareKeys(a, b);
                    return c != 0 ? c > 0 : a.row < b.row;
                });
            for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].row;
        }
        sorted.resize(order.size());

        if (!holdAll) {
            lock.lock();
            bool same = items.size() == ids.size();
            for (size_t i = 0; same && i < ids.size(); ++i) same = items[i].trackId == ids[i];
            if (!same) {
                lock.unlock();
                continue;
            }
        }
        break;
    }
    // The exclusive lock is held from here on: the rows are copied into place (into
    // memory made before), the old ones are kept as the saved order or freed after
    // the lock is given back.
    const int count = int(items.size());
    const int c = cursor, ni = nextIndex;
    int newCursor = -1, newNext = -1;
    for (size_t k = 0; k < order.size(); ++k) {
        sorted[k] = items[order[k]];
        if (int(order[k]) == c) newCursor = int(k);
        if (int(order[k]) == ni) newNext = int(k);
    }
    if (savedOrder.empty()) savedOrder.swap(items);
    items.swap(sorted);
    cursor = c >= 0 && c < count ? newCursor : -1;
    nextIndex = ni >= 0 && ni < count ? newNext : -1;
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

    // Which rows pass is found with the shared locks only (drawing goes on); the rows
    // are put in place under a short exclusive hold, provided they are still those that
    // were tested. A newer filter, or a clearing, started meanwhile wins.
    constexpr int kTries = 4;
    std::vector<int32_t> ids;
    std::vector<uint8_t> pass;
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
        {
            const std::vector<MvTrackListItem>& source = filtered ? unfilteredItems : items;
            ids.resize(source.size());
            pass.resize(source.size());
            DatabaseShared db;
            for (size_t i = 0; i < source.size(); ++i) {
                ids[i] = source[i].trackId;
                pass[i] = passesFilter(source[i]) ? 1 : 0;
            }
        }
        if (holdAll) break;
        lock.unlockShared();
        lock.lock();
        const std::vector<MvTrackListItem>& source = filtered ? unfilteredItems : items;
        bool same = filterSerial == serial && source.size() == ids.size();
        for (size_t i = 0; same && i < ids.size(); ++i) same = source[i].trackId == ids[i];
        if (same) break;
        const bool newer = filterSerial != serial;
        lock.unlock();
        if (newer) return;
    }
    // The exclusive lock is held from here on.
    for (MvTrackListItem& item : items) item.selected = false;
    selectedCount = 0;
    if (!filtered) {
        unfilteredItems = std::move(items);
        savedCursor = cursor;
        savedNextIndex = nextIndex;
    }
    items.clear();
    savedOrder.clear();
    filtered = true;
    for (size_t i = 0; i < unfilteredItems.size(); ++i)
        if (pass[i]) items.push_back(unfilteredItems[i]);
    selectedCount = countSelected();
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
    items = std::move(unfilteredItems);
    unfilteredItems.clear();
    savedOrder.clear();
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
