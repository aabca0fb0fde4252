#include "library/MvMusicDatabase.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <charconv>
#include <cstdio>
#include <ctime>
#include <new>
#include <optional>
#include <thread>

#include "analysis/MvKeyIndex.h"
#include "common/MvCollation.h"
#include "common/MvFileSystem.h"
#include "common/MvLog.h"
#include "library/MvTrackList.h"
#include "platform/MvText.h"

namespace {

std::atomic<MvMusicDatabase*> g_database{nullptr};

// Sets the key and, when the index names a key, its text; key 0 keeps the old text.
void storeKey(MvTrackDetails& t, int keyIndex) {
    t.pitch_key = keyIndex;
    char text[kKeyTextBufferSize];
    if (keyTextFromIndex(keyIndex, text, false, false)) t.tags[kTagKey] = MvString(text);
}

// How many removals of missing tracks share one hold of the exclusive lock.
constexpr size_t kRemovalBatch = 1024;

std::u16string_view pathView(const MvString& s) {
    return s.text ? std::u16string_view(s.text, size_t(s.length())) : std::u16string_view();
}

}  // namespace

MvString formatBpmText(float bpm) {
    char buffer[64];
    auto res = std::to_chars(buffer, buffer + sizeof(buffer) - 1, double(bpm), std::chars_format::fixed, 1);
    if (res.ec != std::errc()) return MvString();
    *res.ptr = 0;
    return MvString(buffer);
}

MvString formatTimeText(int durationMs) {
    const int minutes = durationMs / 60000;
    const int seconds = durationMs / 1000 - minutes * 60;
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d", minutes, seconds);
    return MvString(buffer);
}

// ---- the instance ---------------------------------------------------------------------------

// The constructor and destructor, which start and end the background worker, are in
// MvLibraryWorker.cpp.

MvMusicDatabase* MvMusicDatabase::getInstance() {
    if (MvMusicDatabase* db = g_database.load(std::memory_order_acquire)) return db;
    static MvMusicDatabase* const own = new (std::nothrow) MvMusicDatabase();
    MvMusicDatabase* expected = nullptr;
    if (g_database.compare_exchange_strong(expected, own, std::memory_order_acq_rel)) return own;
    return expected;
}

void MvMusicDatabase::setInstance(MvMusicDatabase* database) {
    g_database.store(database, std::memory_order_release);
}

// ---- lookups --------------------------------------------------------------------------------

namespace {
// Whether the path is the record's: one pass over the stored text, which ends at its
// first difference.
bool isPathOfRecord(const void* record, std::u16string_view path) {
    const char16_t* stored = static_cast<const MvTrackDetails*>(record)->tags[kTagFileName].text;
    if (!stored) return path.empty();
    for (char16_t c : path)
        if (*stored++ != c || c == 0) return false;
    return *stored == 0;
}
}  // namespace

int32_t MvMusicDatabase::findPathLocked(const MvString& path) const {
    int32_t id = -1;
    pathIndex.findRecord(pathView(path), isPathOfRecord, &id);
    return id;
}

const MvTrackDetails* MvMusicDatabase::findPathRecordLocked(const MvString& path) const {
    return static_cast<const MvTrackDetails*>(pathIndex.findRecord(pathView(path), isPathOfRecord, nullptr));
}

void MvMusicDatabase::enterPathLocked(const MvTrackDetails& record, int32_t id) {
    pathIndex.assignRecord(pathView(record.tags[kTagFileName]), id, &record, isPathOfRecord);
}

void MvMusicDatabase::removePathLocked(const MvString& path, int32_t id) {
    pathIndex.erase(MvPathIndex::hash(pathView(path)), id);
}

bool MvMusicDatabase::getTrack(int id, MvTrackDetails* out) {
    MvLockShared hold(&lock);
    auto it = trackMap.find(id);
    if (it == trackMap.end()) return false;
    if (out) *out = it->second;
    return true;
}

MvTrackDetails* MvMusicDatabase::findTrack(int id, bool /*mustExist*/) {
    auto it = trackMap.find(id);
    return it == trackMap.end() ? nullptr : &it->second;
}

const MvTrackDetails* MvMusicDatabase::findByIdOrPathLocked(int id, const MvString& path) const {
    if (id < 0) return findPathRecordLocked(path);
    auto it = trackMap.find(id);
    return it == trackMap.end() ? nullptr : &it->second;
}

bool MvMusicDatabase::getTrackByIdOrPath(int id, const MvString& path, MvTrackDetails* out) {
    if (!out) return false;
    MvLockShared hold(&lock);
    const MvTrackDetails* t = findByIdOrPathLocked(id, path);
    if (!t) return false;
    *out = *t;
    return true;
}

bool MvMusicDatabase::readTrackByIdOrPath(int id, const MvString& path,
                                          const std::function<void(const MvTrackDetails&)>& read) {
    MvLockShared hold(&lock);
    const MvTrackDetails* t = findByIdOrPathLocked(id, path);
    if (!t) return false;
    if (read) read(*t);
    return true;
}

int MvMusicDatabase::findTrackId(int id, const MvString& path) {
    MvLockShared hold(&lock);
    if (id >= 0) return trackMap.count(id) ? id : -1;
    return findPathLocked(path);
}

int MvMusicDatabase::getTrackCount() {
    MvLockShared hold(&lock);
    return int(trackMap.size());
}

int MvMusicDatabase::getLastId() {
    MvLockShared hold(&lock);
    return lastId;
}

// ---- changes --------------------------------------------------------------------------------

void MvMusicDatabase::storeLocked(const MvTrackDetails& record, bool raiseLastId) {
    storeLocked(MvTrackDetails(record), raiseLastId);
}

void MvMusicDatabase::storeLocked(MvTrackDetails&& record, bool raiseLastId) {
    const int32_t id = record.id;
    auto old = trackMap.find(id);
    MvTrackDetails* stored;
    if (old != trackMap.end()) {
        // The record's old path must not keep naming this id once the path changed.
        const MvString& oldPath = old->second.tags[kTagFileName];
        if (oldPath != record.tags[kTagFileName]) removePathLocked(oldPath, id);
        old->second = std::move(record);
        stored = &old->second;
    } else {
        stored = &trackMap.emplace(id, std::move(record)).first->second;
    }
    // The texts may have changed: the next search builds the search text anew.
    stored->searchText = MvString();
    noteTextChangedLocked(id);
    enterPathLocked(*stored, id);
    // Ids the caller chose are never handed out again.
    if (raiseLastId && id > lastId) lastId = id;
}

int MvMusicDatabase::addTrack(MvTrackDetails* details) {
    if (!details) return -1;
    MvLockExclusive hold(&lock);
    if (details->id < 0) details->id = ++lastId;
    storeLocked(*details);
    return details->id;
}

void MvMusicDatabase::setHistoryList(MvTrackList* list) {
    if (list) list->addRef();
    lock.lock();
    MvTrackList* old = historyList;
    historyList = list;
    lock.unlock();
    if (old) old->release();
}

void MvMusicDatabase::setTrackHighlight(int id, int highlightIndex) {
    {
        MvLockExclusive hold(&lock);
        auto it = trackMap.find(id);
        if (it == trackMap.end()) return;
        it->second.hid = highlightIndex;
    }
    notifyTrackChanged(id);
}

void MvMusicDatabase::updateTrackAnalysis(const MvString& path, float bpm, int durationMs, bool played,
                                          const char* keyText, bool gainValid, float gainDb) {
    int id;
    MvTrackListRef history;
    {
        MvLockExclusive hold(&lock);
        auto it = trackMap.find(findPathLocked(path));
        if (it == trackMap.end()) return;
        id = it->first;
        MvTrackDetails& t = it->second;
        if (bpm > 0) {
            t.bpm = bpm;
            t.tags[kTagBpm] = formatBpmText(bpm);
            t.searchText = MvString();
            noteTextChangedLocked(id);
        }
        if (durationMs > 0) {
            t.duration_ms = durationMs;
            t.tags[kTagTime] = formatTimeText(durationMs);
        }
        if (played) {
            t.playedInThisSession = true;
            t.dtPlayed = int64_t(std::time(nullptr));
            ++t.playCount;
            history = MvTrackListRef(historyList);
        }
        if (keyText && keyText[0]) {
            storeKey(t, keyIndexFromText(keyText));
            t.searchText = MvString();
            noteTextChangedLocked(id);
        }
        if (gainValid) {
            t.pgainValid = true;
            t.pgain = gainDb;
        }
    }
    notifyTrackChanged(id);
    const std::string path8 = path.toStdString();
    debugLog("updating trackId=%d : BPM=%.2f, time=%ds, playedInThisSession=%d, pgainValid=%d (%.1f), "
             "keyName='%s', fn='%s'",
             id, double(bpm), durationMs / 1000, played ? 1 : 0, gainValid ? 1 : 0, double(gainDb),
             keyText ? keyText : "", path8.c_str());
    if (played && history) {
        MvTrackListItem row;
        row.trackId = id;
        row.added = int64_t(std::time(nullptr));
        history->insertItem(row, -1, true, true);
    }
}

void MvMusicDatabase::updateTrackFromDeck(const MvTrackDetails* d) {
    if (!d) return;
    {
        MvLockExclusive hold(&lock);
        auto it = trackMap.find(d->id);
        if (it == trackMap.end()) return;
        MvTrackDetails& t = it->second;
        if (d->bpm > 0) {
            t.bpm = d->bpm;
            t.tags[kTagBpm] = formatBpmText(d->bpm);
            t.searchText = MvString();
            noteTextChangedLocked(d->id);
        }
        t.suggested_bpm = d->suggested_bpm;
        if (d->duration_ms > 0 && d->duration_ms != t.duration_ms) {
            t.duration_ms = d->duration_ms;
            t.tags[kTagTime] = formatTimeText(d->duration_ms);
        }
        if (d->eql > -100.0f) t.eql = d->eql;
        if (d->eqm > -100.0f) t.eqm = d->eqm;
        if (d->eqh > -100.0f) t.eqh = d->eqh;
        if (d->pgainValid && d->pgain > -100.0f) {
            t.pgainValid = true;
            t.pgain = d->pgain;
        }
        if (d->pitch_key >= 0 && d->pitch_key <= 24) {
            storeKey(t, d->pitch_key);
            t.searchText = MvString();
            noteTextChangedLocked(d->id);
        }
        for (int i = 0; i < MvTrackDetails::kLoopCount; ++i) t.loops[i] = d->loops[i];
        for (int i = 0; i < MvTrackDetails::kCueCount; ++i) t.cues[i] = d->cues[i];
        if (d->cue_in > 0) t.cue_in = d->cue_in;
        if (d->cue_out > 0) t.cue_out = d->cue_out;
        t.cue_in_user = d->cue_in_user;
        t.cue_out_user = d->cue_out_user;
        t.currentcue = d->currentcue < 10 ? d->currentcue : 0;
    }
    notifyTrackChanged(d->id);
}

// ---- removing missing files -------------------------------------------------------------------

int MvMusicDatabase::removeDeadFiles() {
    // 1. Which tracks there are, under the shared lock.
    std::vector<std::pair<int32_t, MvString>> tracks;
    {
        MvLockShared hold(&lock);
        tracks.reserve(trackMap.size());
        for (const auto& [id, t] : trackMap) tracks.emplace_back(id, t.tags[kTagFileName]);
    }
    // 2. The file checks, with no lock held: a slow or lost drive blocks nobody.
    const MvString streamedSuffix("$");
    std::vector<std::pair<int32_t, MvString>> dead;
    for (auto& [id, path] : tracks) {
        if (path.endsWith(streamedSuffix)) continue;
        if (!MvFileSystem::fileExists(path)) dead.emplace_back(id, std::move(path));
    }
    tracks.clear();

    // 3. Removal, a batch at a time; a track whose path changed meanwhile stays.
    int removed = 0;
    debugLog("removeDeadFiles before enterExclusive");
    for (size_t start = 0; start < dead.size(); start += kRemovalBatch) {
        MvLockExclusive hold(&lock);
        if (start == 0) debugLog("removeDeadFiles after enterExclusive");
        const size_t end = std::min(dead.size(), start + kRemovalBatch);
        for (size_t i = start; i < end; ++i) {
            const auto& [id, path] = dead[i];
            auto it = trackMap.find(id);
            if (it == trackMap.end() || it->second.tags[kTagFileName] != path) continue;
            removePathLocked(path, id);
            trackMap.erase(it);
            noteTextChangedLocked(id);
            ++removed;
        }
    }

    // 4. The rows naming tracks that are gone, list by list (registry, list, database).
    forEachRegisteredTrackList([this](MvTrackList* list) {
        bool anyRemoved = false;
        list->lock.lock();
        {
            MvLockShared db(&lock);
            auto gone = [this](const MvTrackListItem& item) { return trackMap.count(item.trackId) == 0; };
            const size_t before = list->items.size() + list->unfilteredItems.size();
            list->items.erase(std::remove_if(list->items.begin(), list->items.end(), gone), list->items.end());
            if (list->filtered)
                list->unfilteredItems.erase(
                    std::remove_if(list->unfilteredItems.begin(), list->unfilteredItems.end(), gone),
                    list->unfilteredItems.end());
            anyRemoved = list->items.size() + list->unfilteredItems.size() != before;
        }
        if (anyRemoved) {
            list->savedOrder.clear();
            int selected = 0;
            for (const MvTrackListItem& item : list->items) selected += item.selected ? 1 : 0;
            list->selectedCount = selected;
            list->sortColumn = 0;
        }
        list->lock.unlock();
        if (anyRemoved) {
            list->setCursor(-1, false, true);
            list->notifyChanged();
            list->changed = true;
            list->modified = false;
        }
    });
    return removed;
}

// ---- search -----------------------------------------------------------------------------------

namespace {

// Cuts UTF-8 text to at most maxBytes without splitting a character.
void cutUtf8(std::string& s, size_t maxBytes) { s.resize(utf8CutLength(s.data(), s.size(), maxBytes)); }


// Longest query, and longest word, in UTF-8 bytes.
constexpr size_t kMaxQueryBytes = 4095;
constexpr size_t kMaxWordBytes = 511;

// Finds one word in a long text. Eight positions at a time: the units that equal the
// word's first unit and, m - 1 further on, its last unit; only where both do are the
// units between compared. (Without SSE2 a plain search.)
class WordSearcher {
public:
    explicit WordSearcher(std::u16string_view word) : word_(word) {}
    size_t find(std::u16string_view text, size_t from) const {
        const size_t m = word_.size();
        if (m == 0) return from <= text.size() ? from : std::u16string_view::npos;
        if (from >= text.size() || text.size() - from < m) return std::u16string_view::npos;
        size_t pos = from;
#if defined(__SSE2__)
        const char16_t* data = text.data();
        const __m128i first = _mm_set1_epi16(short(word_[0]));
        const __m128i last = _mm_set1_epi16(short(word_[m - 1]));
        for (; pos + m - 1 + 8 <= text.size(); pos += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + m - 1));
            unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last))));
            while (mask) {
                const unsigned bit = unsigned(__builtin_ctz(mask));
                const size_t at = pos + bit / 2;
                if (m <= 2 || std::char_traits<char16_t>::compare(data + at + 1, word_.data() + 1, m - 2) == 0) return at;
                mask &= ~(3u << bit);
            }
        }
#endif
        const size_t hit = text.find(word_, pos);
        return hit;
    }

private:
    std::u16string_view word_;
};

std::u16string_view view(const MvString& s) {
    return s.text ? std::u16string_view(s.text, size_t(s.length())) : std::u16string_view();
}

}  // namespace

namespace {

// The search text of a track, lower-cased unit by unit, appended to out.
void appendSearchText(std::u16string& out, const MvTrackDetails& t) {
    auto add = [&out](const char16_t* prefix, const MvString& tag) {
        for (const char16_t* p = prefix; *p; ++p) out.push_back(*p);
        if (!tag.text) return;
        for (const char16_t* p = tag.text; *p; ++p) out.push_back(foldCaseUnit(*p));
    };
    add(u" ", t.tags[kTagArtist]);
    add(u" ", t.tags[kTagTitle]);
    add(u" ", t.tags[kTagAlbum]);
    add(u" ", t.tags[kTagComment]);
    add(u" ", t.tags[kTagGenre]);
    add(u" b", t.tags[kTagBpm]);
    add(u" k", t.tags[kTagKey]);
    add(u" y", t.tags[kTagYear]);
}

// Past this many changed tracks the index is built anew rather than patched.
constexpr size_t kMaxPatchedTracks = 4096;
// Tracks per hold of the shared lock while the index is built.
constexpr size_t kIndexBatch = 4096;

}  // namespace

MvString MvMusicDatabase::buildSearchText(const MvTrackDetails& t) {
    std::u16string s;
    s.reserve(160);
    appendSearchText(s, t);
    return MvString(s.c_str());
}

bool MvMusicDatabase::matchesWords(const MvString& searchText) const {
    const std::u16string_view text = view(searchText);
    for (int i = 0; i < searchWordCount; ++i)
        if (text.find(view(searchWords[i])) == std::u16string_view::npos) return false;
    return true;
}

bool MvMusicDatabase::trackMatchesSearch(MvTrackDetails* track) {
    if (!track) return false;
    if (searchWordCount == 0) return true;
    if (searchNewOnly && track->isnew) return true;
    if (track->searchText.isEmpty()) track->searchText = buildSearchText(*track);
    return matchesWords(track->searchText);
}

void MvMusicDatabase::noteTextChangedLocked(int32_t id) {
    if (!changesOverflow) {
        if (changedIds.size() < kMaxPatchedTracks)
            changedIds.push_back(id);
        else
            changesOverflow = true;
    }
    std::lock_guard<std::mutex> keys(sortKeyMutex);
    for (SortKeyColumn& column : sortKeys) column.drop(id);
    ++sortKeySerial;
}

void MvMusicDatabase::appendSearchSlot(int32_t id, MvTrackDetails& t, bool fillTrack) {
    if (fillTrack && t.searchText.isEmpty()) t.searchText = buildSearchText(t);
    SearchIndex& x = searchIndex;
    if (x.offsets.empty()) x.offsets.push_back(uint32_t(x.text.size()));
    x.slotOf[id] = uint32_t(x.ids.size());
    x.ids.push_back(id);
    x.isNew.push_back(t.isnew ? 1 : 0);
    x.text.push_back(u'\0');  // no word matches across two texts
    if (t.searchText.isEmpty())
        appendSearchText(x.text, t);
    else
        x.text += view(t.searchText);
    x.offsets.push_back(uint32_t(x.text.size()));
}

void MvMusicDatabase::buildSearchIndex(bool fillTracks) {
    SearchIndex& x = searchIndex;
    std::vector<int32_t> ids;
    {
        MvLockExclusive hold(&lock);
        // Changes from here on are patched in by the next search.
        changedIds.clear();
        changesOverflow = false;
        ids.reserve(trackMap.size());
        for (const auto& entry : trackMap) ids.push_back(entry.first);
    }
    x.ids.clear();
    x.isNew.clear();
    x.offsets.clear();
    x.text.clear();
    x.slotOf.clear();
    x.droppedUnits = 0;
    x.ids.reserve(ids.size());
    x.isNew.reserve(ids.size());
    x.offsets.reserve(ids.size() + 1);
    x.slotOf.reserve(ids.size());
    x.text.reserve(ids.size() * 96);
    x.offsets.push_back(0);
    for (size_t start = 0; start < ids.size(); start += kIndexBatch) {
        // Exclusive when the tracks' own search texts are filled on the way.
        std::optional<MvLockExclusive> exclusive;
        std::optional<MvLockShared> shared;
        if (fillTracks)
            exclusive.emplace(&lock);
        else
            shared.emplace(&lock);
        const size_t end = std::min(ids.size(), start + kIndexBatch);
        for (size_t i = start; i < end; ++i) {
            auto it = trackMap.find(ids[i]);
            if (it != trackMap.end()) appendSearchSlot(it->first, it->second, fillTracks);
        }
    }
    x.built = true;
    ++x.version;
}

bool MvMusicDatabase::patchSearchIndexLocked() {
    SearchIndex& x = searchIndex;
    if (!x.built || changesOverflow || x.droppedUnits > x.text.size() / 4) return false;
    if (changedIds.empty()) return true;
    std::sort(changedIds.begin(), changedIds.end());
    changedIds.erase(std::unique(changedIds.begin(), changedIds.end()), changedIds.end());
    for (const int32_t id : changedIds) {
        auto slot = x.slotOf.find(id);
        auto it = trackMap.find(id);
        if (slot != x.slotOf.end()) {
            const uint32_t k = slot->second;
            const size_t begin = size_t(x.offsets[k]) + 1, end = x.offsets[k + 1];
            if (it != trackMap.end()) {
                MvTrackDetails& t = it->second;
                if (t.searchText.isEmpty()) t.searchText = buildSearchText(t);
                const std::u16string_view fresh = view(t.searchText);
                if (fresh.size() <= end - begin) {
                    // Written over the old text, the rest of the slot filled with NULs.
                    std::copy(fresh.begin(), fresh.end(), x.text.begin() + ptrdiff_t(begin));
                    std::fill(x.text.begin() + ptrdiff_t(begin + fresh.size()), x.text.begin() + ptrdiff_t(end),
                              u'\0');
                    x.isNew[k] = it->second.isnew ? 1 : 0;
                    continue;
                }
            }
            // Gone, or longer than its slot: the slot is dropped.
            std::fill(x.text.begin() + ptrdiff_t(begin), x.text.begin() + ptrdiff_t(end), u'\0');
            x.droppedUnits += end - begin + 1;
            x.ids[k] = -1;
            x.isNew[k] = 0;
            x.slotOf.erase(slot);
        }
        if (it != trackMap.end()) appendSearchSlot(id, it->second, true);
    }
    changedIds.clear();
    ++x.version;
    return x.droppedUnits <= x.text.size() / 4;
}

void MvMusicDatabase::refreshSearchIndex(bool fillTracks) {
    SearchIndex& x = searchIndex;
    {
        MvLockShared hold(&lock);
        if (x.built && !changesOverflow && changedIds.empty()) return;
    }
    bool patched;
    {
        MvLockExclusive hold(&lock);
        patched = patchSearchIndexLocked();
    }
    if (patched) return;
    buildSearchIndex(fillTracks);
    MvLockExclusive hold(&lock);
    patchSearchIndexLocked();
}

void MvMusicDatabase::prepareSearchIndex() {
    std::lock_guard<std::mutex> hold(searchMutex);
    refreshSearchIndex(false);
}

void MvMusicDatabase::search(const MvString& query, MvTrackList* results) {
    if (!results) return;
    MvString lower(query);
    lower.toLower();
    searchQuery = lower;
    searchWordCount = 0;

    // Words: runs between spaces; a final space stays with the last word, which then
    // matches only where a space follows it. An over-long query or word is cut at a
    // character boundary.
    std::string q = lower.toStdString();
    cutUtf8(q, kMaxQueryBytes);
    const bool middle = searchInMiddleOfWords.load();
    size_t pos = 0;
    while (pos < q.size() && searchWordCount < kMaxSearchWords) {
        if (q[pos] == ' ') {
            ++pos;
            continue;
        }
        size_t end = q.find(' ', pos);
        if (end == std::string::npos) end = q.size();
        size_t wordEnd = end;
        if (end + 1 == q.size()) wordEnd = q.size();  // the final space belongs to the word
        std::string word = q.substr(pos, wordEnd - pos);
        cutUtf8(word, kMaxWordBytes);
        searchWords[searchWordCount++] = MvString(((middle ? "" : " ") + word).c_str());
        pos = wordEnd;
    }
    searchNewOnly = lower == MvString("new");

    std::vector<std::u16string> words;
    words.reserve(size_t(searchWordCount));
    for (int i = 0; i < searchWordCount; ++i) words.emplace_back(view(searchWords[i]));

    std::vector<MvTrackListItem> rows;
    {
        std::unique_lock<std::mutex> indexHold(searchMutex);
        SearchIndex& x = searchIndex;
        refreshSearchIndex(true);
        // Texts are read under the shared lock: changes wait for the scan, and are
        // patched in by the next search.
        MvLockShared hold(&lock);

        // A query whose every earlier word lies inside one of its words narrows the
        // last search: only its hits can match.
        bool narrows = x.hitsVersion == x.version && (!searchNewOnly || x.hitsNewOnly);
        for (size_t i = 0; narrows && i < x.hitsWords.size(); ++i) {
            bool inside = false;
            for (const std::u16string& w : words) inside = inside || w.find(x.hitsWords[i]) != std::u16string::npos;
            narrows = inside;
        }

        const std::u16string_view all(x.text);
        const size_t n = x.ids.size();
        std::vector<uint32_t> hits;
        auto slotText = [&](size_t k) { return all.substr(x.offsets[k], x.offsets[k + 1] - x.offsets[k]); };
        auto matchesRest = [&](size_t k, size_t firstWord) {
            const std::u16string_view text = slotText(k);
            for (size_t w = firstWord; w < words.size(); ++w)
                if (text.find(words[w]) == std::u16string_view::npos) return false;
            return true;
        };
        if (narrows) {
            hits.reserve(x.hits.size());
            for (const uint32_t k : x.hits)
                if (x.ids[k] >= 0 && ((searchNewOnly && x.isNew[k]) || matchesRest(k, 0))) hits.push_back(k);
        } else if (words.empty()) {
            hits.reserve(n);
            for (size_t k = 0; k < n; ++k)
                if (x.ids[k] >= 0) hits.push_back(uint32_t(k));
        } else {
            // Tracks holding the first word: one pass over all texts, moving on to the
            // next text at each hit; then the further words in those tracks only.
            std::vector<uint8_t> match(n, 0);
            WordSearcher first(words[0]);
            size_t k = 0;
            for (size_t at = 0;;) {
                const size_t hit = first.find(all, at);
                if (hit == std::u16string_view::npos) break;
                // Hits come in order: the slot holding this one is at or after the last.
                while (x.offsets[k + 1] <= hit) ++k;
                match[k] = 1;
                at = x.offsets[k + 1];
            }
            for (size_t t = 0; t < n; ++t) {
                if (x.ids[t] < 0) continue;
                if ((match[t] && matchesRest(t, 1)) || (searchNewOnly && x.isNew[t])) hits.push_back(uint32_t(t));
            }
        }
        rows.resize(hits.size());
        for (size_t i = 0; i < hits.size(); ++i) rows[i].trackId = x.ids[hits[i]];
        x.hits = std::move(hits);
        x.hitsVersion = x.version;
        x.hitsWords = std::move(words);
        x.hitsNewOnly = searchNewOnly;
    }
    results->replaceItems(std::move(rows));
}

void MvMusicDatabase::searchArtistTitle(const MvString& text, MvTrackList* results) {
    if (!results) return;
    std::vector<MvTrackListItem> rows;
    {
        MvLockShared hold(&lock);
        for (const auto& [id, t] : trackMap) {
            if (!t.tags[kTagArtist].containsNoCase(text) && !t.tags[kTagTitle].containsNoCase(text)) continue;
            MvTrackListItem row;
            row.trackId = id;
            rows.push_back(std::move(row));
        }
    }
    results->replaceItems(std::move(rows));
}

bool MvMusicDatabase::updateTrack(int id, const std::function<void(MvTrackDetails&)>& update) {
    {
        MvLockExclusive hold(&lock);
        auto stored = trackMap.find(id);
        if (stored == trackMap.end()) return false;
        // The path may change: its entry is made anew.
        const bool entered = pathIndex.erase(MvPathIndex::hash(pathView(stored->second.tags[kTagFileName])), id);
        if (update) update(stored->second);
        stored->second.id = id;
        if (entered) enterPathLocked(stored->second, id);
        stored->second.searchText = MvString();
        noteTextChangedLocked(id);
    }
    notifyTrackChanged(id);
    return true;
}

int MvMusicDatabase::addOrUpdateTrack(MvTrackDetails* fresh, const std::function<void(MvTrackDetails&)>& update) {
    if (!fresh) return -1;
    int id;
    bool updated = false;
    {
        MvLockExclusive hold(&lock);
        const int32_t known = findPathLocked(fresh->tags[kTagFileName]);
        auto stored = known < 0 ? trackMap.end() : trackMap.find(known);
        if (stored != trackMap.end()) {
            // The path may change: its entry is made anew.
            pathIndex.erase(MvPathIndex::hash(pathView(stored->second.tags[kTagFileName])), known);
            if (update) update(stored->second);
            enterPathLocked(stored->second, known);
            stored->second.searchText = MvString();
            noteTextChangedLocked(stored->first);
            id = stored->first;
            updated = true;
        } else {
            fresh->id = ++lastId;
            storeLocked(*fresh);
            id = fresh->id;
        }
    }
    fresh->id = id;
    if (updated) notifyTrackChanged(id);
    return id;
}

// ---- sort keys --------------------------------------------------------------------------------

namespace {

// A column's table holds the ids below twice the track count (at least this many);
// others (a database.xml may name any id) go in its map. So the table grows with the
// library, never with its largest id.
constexpr size_t kMinDenseSortKeyIds = 4096;

size_t denseSortKeyIds(size_t trackCount) { return std::max(kMinDenseSortKeyIds, trackCount * 2); }

// Keys made at least this many per thread.
constexpr size_t kKeysPerThread = 4096;

// One thread's keys, side by side in one block; key k is bytes[ends[k-1] .. ends[k]).
struct SortKeyBlock {
    std::string bytes;
    std::vector<size_t> ends;
};

}  // namespace

// An id is in the table or in the map, never in both: the table takes it once it has
// grown past it.
const MvMusicDatabase::SortKey* MvMusicDatabase::SortKeyColumn::find(int32_t id) const {
    if (id >= 0 && size_t(id) < byId.size()) return byId[size_t(id)].owner ? &byId[size_t(id)] : nullptr;
    auto it = other.find(id);
    return it == other.end() ? nullptr : &it->second;
}

void MvMusicDatabase::SortKeyColumn::put(int32_t id, const SortKey& key, size_t denseIds) {
    if (id >= 0 && size_t(id) < std::max(byId.size(), denseIds)) {
        if (size_t(id) >= byId.size()) {
            if (size_t(id) >= byId.capacity())
                byId.reserve(std::min(denseIds, std::max(byId.capacity() * 2, size_t(id) + 1)));
            const size_t from = byId.size();
            byId.resize(size_t(id) + 1);
            // Ids the table has just taken over leave the map.
            if (!other.empty())
                for (size_t moved = from; moved < byId.size(); ++moved)
                    if (auto it = other.find(int32_t(moved)); it != other.end()) {
                        byId[moved] = std::move(it->second);
                        other.erase(it);
                    }
        }
        byId[size_t(id)] = key;
    } else {
        other.insert_or_assign(id, key);
    }
}

void MvMusicDatabase::SortKeyColumn::drop(int32_t id) {
    if (id >= 0 && size_t(id) < byId.size())
        byId[size_t(id)] = SortKey();
    else
        other.erase(id);
}

size_t MvMusicDatabase::SortKeyColumn::tableBytes() const {
    // A map entry: its node (the pair and the link) and its share of the buckets.
    constexpr size_t kNodeBytes = sizeof(std::pair<const int32_t, SortKey>) + 2 * sizeof(void*);
    return byId.capacity() * sizeof(SortKey) + other.size() * kNodeBytes + other.bucket_count() * sizeof(void*);
}

size_t MvMusicDatabase::getSortKeyTableBytes() {
    std::lock_guard<std::mutex> hold(sortKeyMutex);
    size_t bytes = 0;
    for (const SortKeyColumn& column : sortKeys) bytes += column.tableBytes();
    return bytes;
}

void MvMusicDatabase::getSortKeys(int column, const std::vector<int32_t>& ids, std::vector<SortKey>& keys) {
    static const SortKey emptyKey = [] {
        auto text = std::make_shared<const std::string>(MvString().sortKey(true));
        return SortKey{text, std::string_view(*text)};
    }();
    keys.assign(ids.size(), emptyKey);
    if (column < 0 || column >= kTagFieldCount) return;
    // 1. The cached keys.
    std::vector<size_t> missing;
    {
        std::lock_guard<std::mutex> hold(sortKeyMutex);
        const SortKeyColumn& cache = sortKeys[column];
        for (size_t i = 0; i < ids.size(); ++i) {
            if (const SortKey* k = cache.find(ids[i]))
                keys[i] = *k;
            else
                missing.push_back(i);
        }
    }
    if (missing.empty()) return;

    // 2. The others, a share per thread (a few threads when there are many): each
    // copies its tracks' texts under the shared lock, each distinct text once, then
    // makes their keys with no lock held, into one block of its own (each thread has
    // its own collator). The serial, read first, tells whether a track changed before
    // the keys are kept.
    uint64_t serial;
    {
        std::lock_guard<std::mutex> keysHold(sortKeyMutex);
        serial = sortKeySerial;
    }
    constexpr uint32_t kGone = ~uint32_t(0);
    std::vector<uint32_t> keyOf(missing.size(), kGone);  // the key's number in its thread's block
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads =
        std::min<size_t>({4, std::max<size_t>(1, cores / 2), missing.size() / kKeysPerThread + 1});
    const size_t share = (missing.size() + threads - 1) / threads;
    std::vector<SortKeyBlock> blocks(threads);
    size_t trackCount = 0;
    auto makeKeys = [&](size_t t) {
        const size_t from = std::min(missing.size(), t * share), to = std::min(missing.size(), (t + 1) * share);
        std::u16string texts;
        texts.reserve((to - from) * 32);
        std::vector<uint32_t> starts{0};  // distinct text d is texts[starts[d] .. starts[d + 1])
        std::vector<size_t> hashes;       // of each distinct text
        size_t tableSize = 16;
        while (tableSize < (to - from) * 2) tableSize *= 2;
        std::vector<uint32_t> table(tableSize, kGone);  // open addressing: distinct text numbers
        {
            MvLockShared hold(&lock);
            if (t == 0) trackCount = trackMap.size();
            const std::hash<std::u16string_view> hasher;
            for (size_t m = from; m < to; ++m) {
                auto it = trackMap.find(ids[missing[m]]);
                if (it == trackMap.end()) continue;
                const std::u16string_view text = view(it->second.tags[column]);
                const size_t h = hasher(text);
                for (size_t slot = h & (tableSize - 1);; slot = (slot + 1) & (tableSize - 1)) {
                    const uint32_t d = table[slot];
                    if (d == kGone) {
                        table[slot] = keyOf[m] = uint32_t(hashes.size());
                        hashes.push_back(h);
                        texts += text;
                        starts.push_back(uint32_t(texts.size()));
                        break;
                    }
                    if (hashes[d] == h && std::u16string_view(texts).substr(starts[d], starts[d + 1] - starts[d]) == text) {
                        keyOf[m] = d;
                        break;
                    }
                }
            }
        }
        table = std::vector<uint32_t>();
        SortKeyBlock& block = blocks[t];
        const size_t distinct = hashes.size();
        block.ends.reserve(distinct);
        block.bytes.reserve(texts.size() * 2 + distinct * 24);
        for (size_t d = 0; d < distinct; ++d) {
            // The collation key alone, without the code units that order texts the
            // collation finds equal: rows whose texts compare equal keep their order.
            appendCollationKey(texts.data() + starts[d], int(starts[d + 1] - starts[d]), true, block.bytes);
            block.ends.push_back(block.bytes.size());
        }
    };
    {
        std::vector<std::thread> helpers;
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(makeKeys, t);
        makeKeys(0);
        for (std::thread& h : helpers) h.join();
    }
    for (size_t t = 0; t < threads; ++t) {
        auto owner = std::make_shared<const SortKeyBlock>(std::move(blocks[t]));
        std::vector<SortKey> made(owner->ends.size());
        for (size_t k = 0, begin = 0; k < owner->ends.size(); begin = owner->ends[k++])
            made[k] = SortKey{owner, std::string_view(owner->bytes).substr(begin, owner->ends[k] - begin)};
        const size_t from = std::min(missing.size(), t * share), to = std::min(missing.size(), (t + 1) * share);
        for (size_t m = from; m < to; ++m)
            if (keyOf[m] != kGone) keys[missing[m]] = made[keyOf[m]];
    }

    // 4. Kept unless a track changed meanwhile (a changed one would keep a stale key).
    std::lock_guard<std::mutex> hold(sortKeyMutex);
    if (sortKeySerial != serial) return;
    SortKeyColumn& cache = sortKeys[column];
    const size_t denseIds = denseSortKeyIds(trackCount);
    for (size_t m = 0; m < missing.size(); ++m)
        if (keyOf[m] != kGone) cache.put(ids[missing[m]], keys[missing[m]], denseIds);
}

void MvMusicDatabase::getSortNumbers(int column, const std::vector<int32_t>& ids, std::vector<double>& numbers) {
    numbers.assign(ids.size(), 0.0);
    if (column < 0 || column >= kTagFieldCount) return;
    MvLockShared hold(&lock);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto it = trackMap.find(ids[i]);
        if (it != trackMap.end()) numbers[i] = leadingNumber(it->second.tags[column]);
    }
}
