// MvMusicDatabase: the in-memory music library: every known track under its id, an
// index from file path to id, the id counter and the link to the history list.
//
// The process has one database, reached through getInstance; the first call makes
// it. Tests construct their own and install it with setInstance. The three calls the
// decks make (getTrackByIdOrPath, updateTrackAnalysis, updateTrackFromDeck) are
// virtual, so a stand-in can replace them.
//
// Callers: the GUI thread, the render thread (row drawing copies tracks with
// getTrack), the decks' workers, the database worker and the streaming client; never
// the audio thread. Lookups take the lock shared; changes take it exclusively and
// hold it only for in-memory work.
//
// Lock order, everywhere: the track-list registry, then one list, then the database.
// The database's lock is never held while a list's lock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/MvString.h"
#include "common/MvThread.h"
#include "library/MvPathIndex.h"
#include "library/MvTrackDetails.h"

class MvTrackList;
class MvTagFile;
struct MvLibraryWorkItem;

// Hands database.xml's reader the list to fill for one "list" element, or null to skip
// it.
using MvTrackListFactory = MvTrackList* (*)(const MvString& name, int type, int subtype, void* context);

// What reading database.xml found.
struct MvDatabaseLoadResult {
    bool found = false;            // the file existed
    // The file was cut, malformed or refused: what came before the damage is loaded,
    // what came after it is lost, and the next save writes the smaller library.
    bool damaged = false;
    bool entitiesRefused = false;  // damaged because it declares entities or attribute defaults
    MvString brokenCopyPath;       // where the damaged file is kept; empty when it could not be
    int tracks = 0;                // "track" elements read
    int lists = 0;                 // "list" elements read
};

class MvMusicDatabase {
public:
    // Starts the background worker at the given priority code (0: idle).
    explicit MvMusicDatabase(int workerPriorityCode = 0);
    virtual ~MvMusicDatabase();
    MvMusicDatabase(const MvMusicDatabase&) = delete;
    MvMusicDatabase& operator=(const MvMusicDatabase&) = delete;

    // The installed database; when none is installed, the process's own one, made by
    // the first call and never destroyed.
    static MvMusicDatabase* getInstance();
    // Installs a database in place of the process's own (null: back to the own one).
    // The caller keeps ownership and removes it before destroying it.
    static void setInstance(MvMusicDatabase* database);

    // The lock, shared, around findTrack.
    void enterShared() { lock.lockShared(); }
    void leaveShared() { lock.unlockShared(); }

    // Whether the id is known; copies the record into out when out is given.
    bool getTrack(int id, MvTrackDetails* out);
    // The stored record, or null. No lock: the caller holds the shared lock while it
    // uses the pointer. Nothing is ever inserted.
    MvTrackDetails* findTrack(int id, bool mustExist);
    // With id >= 0 the track of that id, otherwise the track of the path; copies it
    // into out. False, out untouched, when there is none or out is null.
    virtual bool getTrackByIdOrPath(int id, const MvString& path, MvTrackDetails* out);
    // With id >= 0 the track of that id, otherwise the track of the path: hands the
    // stored record to read under the shared lock, without copying it, and returns
    // true; false, read not called, when there is none. read copies out what it needs
    // and neither keeps the reference nor calls into the database.
    virtual bool readTrackByIdOrPath(int id, const MvString& path,
                                     const std::function<void(const MvTrackDetails&)>& read);
    // The id itself when id >= 0 and known; for id < 0 the path's id; otherwise -1.
    int findTrackId(int id, const MvString& path);
    // Stores a copy of the record; a negative id is replaced by a new one, written into
    // the caller's record. Replaces a record of the same id. Returns the id (-1 for null).
    int addTrack(MvTrackDetails* details);
    // Stores fresh under a new id unless the database knows its path; a known record is
    // changed by update instead, under the same hold of the lock, so nothing written in
    // between (a deck's cues, an analysis) is lost, and its search text is renewed.
    // fresh->id becomes the id either way. -1 for null.
    int addOrUpdateTrack(MvTrackDetails* fresh, const std::function<void(MvTrackDetails&)>& update);
    // Changes the stored record of the id in place, under the exclusive lock, so that
    // nothing another thread writes to other fields meanwhile is lost; its search text
    // is renewed and the lists holding it are marked changed. False for an unknown id.
    bool updateTrack(int id, const std::function<void(MvTrackDetails&)>& update);
    int getTrackCount();
    int getLastId();

    // The list played tracks are appended to (the database keeps a reference).
    void setHistoryList(MvTrackList* list);
    void setTrackHighlight(int id, int highlightIndex);

    // Results of an analysis, or (played) the fact that a deck has loaded the track to
    // play it. Nothing for a path the database does not know.
    virtual void updateTrackAnalysis(const MvString& path, float bpm, int durationMs, bool played,
                                     const char* keyText, bool gainValid, float gainDb);
    // A deck's values written back into the stored record of the same id. Nothing for
    // null or an unknown id.
    virtual void updateTrackFromDeck(const MvTrackDetails* details);

    // ---- adding files ----
    // Reads and stores the file now (when the library accepts it and it is not known
    // yet) and appends a row for its track to the list (may be null). Nothing for a
    // missing or unsupported file or one whose tags cannot be opened.
    void addFileToList(const MvString& path, MvTrackList* list);
    // Queue a file (taken at the worker's next period) or a folder (the worker is
    // woken) for the background worker, which stores each new track and appends a row
    // per file to the list (may be null; the queue keeps a reference to it) and
    // notifies the list once per request. Any thread.
    void queueAddFile(const MvString& path, MvTrackList* list);
    void queueAddFolder(const MvString& path, MvTrackList* list, bool recursive);
    // Runs the task on the worker (idle priority: for work that reads files), after the
    // requests queued before it; the list (may be null) is kept alive until then and
    // notified afterwards. Stores belong on the store thread (runOnStoreThread).
    void queueTask(std::function<void()> task, MvTrackList* list);
    // Ends the background worker for good: a scan stops before its next entry, and
    // requests still queued are dropped. For the end of the process; safe to call twice.
    void stopWorker();
    // The worker's period in milliseconds.
    static constexpr int kWorkerPeriodMs = 190;
    // Another period for the worker (from its next wait on).
    void setWorkerPeriod(int ms);

    // ---- database.xml ----
    // Writes every track and, withLists, every persistent list (filters cleared
    // first) into a new file that replaces the old one only once it is whole. False,
    // with the old file untouched, when it could not be written.
    bool saveXml(const MvString& path, bool withLists);
    // Reads the tracks and lists of the file. False when the file is missing, cannot
    // be opened, is not well-formed or declares entities; every element complete
    // before the damage stays, and the broken file is kept beside it
    // ("<name>.broken-<time>"). Any thread; the factory is called on the same thread.
    // The outcome goes into result, when given, and is kept for getLoadResult.
    bool loadXml(const MvString& path, MvTrackListFactory factory, void* context,
                 MvDatabaseLoadResult* result = nullptr);
    // The outcome of the last loadXml.
    MvDatabaseLoadResult getLoadResult();
    // True exactly once after a load that found the file damaged, with the broken
    // copy's path: for telling the user once.
    bool takeDamageNotice(MvString* brokenCopyPath);
    // The path database.xml has in the data folder.
    static MvString getDatabaseFilePath();

    // ---- search ----
    // Fills results with every track whose search text holds each word of the query
    // (at most eight; at the start of a word of the text unless "search in the middle
    // of words" is on). The query "new" also lists every track marked new. Nothing
    // for a null list.
    void search(const MvString& query, MvTrackList* results);
    // Fills results with every track whose artist or title contains the text, ignoring
    // case. Nothing for a null list.
    void searchArtistTitle(const MvString& text, MvTrackList* results);
    // The test of one track against the last search. Builds the track's search text
    // when it is empty, so the caller holds the lock exclusively.
    bool trackMatchesSearch(MvTrackDetails* track);
    void setSearchInMiddleOfWords(bool on) { searchInMiddleOfWords.store(on); }
    // The last search's words as they are matched.
    int getSearchWordCount() const { return searchWordCount; }
    MvString getSearchWord(int i) const { return i >= 0 && i < searchWordCount ? searchWords[i] : MvString(); }
    bool isSearchNewOnly() const { return searchNewOnly; }
    static constexpr int kMaxSearchWords = 8;
    // The lower-cased text a track's search matches against.
    static MvString buildSearchText(const MvTrackDetails& t);

    // Removes the tracks whose files are gone (paths ending in "$" are kept) and their
    // rows from every list; returns the number of tracks removed. The files are
    // checked with no lock held.
    int removeDeadFiles();

private:
    // Paths are keys by their exact characters: paths that differ only in case are
    // different keys. Each needs the lock held (shared for lookups).
    int32_t findPathLocked(const MvString& path) const;
    const MvTrackDetails* findPathRecordLocked(const MvString& path) const;
    const MvTrackDetails* findByIdOrPathLocked(int id, const MvString& path) const;
    // Enters the stored record (in trackMap, where it stays while it is entered) under
    // its path.
    void enterPathLocked(const MvTrackDetails& record, int32_t id);
    // Removes the path's entry when it names the id.
    void removePathLocked(const MvString& path, int32_t id);

    // Each needs the exclusive lock held. Without raiseLastId the id counter stays.
    void storeLocked(const MvTrackDetails& record, bool raiseLastId = true);
    void storeLocked(MvTrackDetails&& record, bool raiseLastId);
    // database.xml's reader.
    friend struct MvDatabaseReader;
    void writeTrackLine(std::string& line, const MvTrackDetails& t);

    // Stores a record read from its file unless its path is known by now; returns the
    // id of the path either way.
    int storeNewTrack(MvTrackDetails& record);
    // The id of a known path, -1 otherwise (shared lock).
    int lookupPath(const MvString& path);
    static void workerCallback(void* self);
    void processQueue();
    void addPath(const MvString& path, int mediaType, MvTrackList* list);
    void scanFolder(const MvString& folder, bool recursive, MvTrackList* list, struct MvScanState& state, int depth);
    void dropQueuedItems();
    // Stores what the worker has read, and appends its rows, on the store thread.
    void flushPending();
public:
    // Runs the task on the library's store thread (normal priority; the thread that
    // makes the worker's changes), waiting for it or not. At once on the calling thread
    // when the worker is gone.
    void runOnStoreThread(std::function<void()> task, bool wait);

private:

    MvLock lock;
    int32_t lastId = -1;
    int32_t maxIdRead = -1;
    MvDatabaseLoadResult loadResult;   // under the lock
    bool damageNoticePending = false;  // under the lock
    std::unordered_map<int32_t, MvTrackDetails> trackMap;
    MvPathIndex pathIndex;
    MvTrackList* historyList = nullptr;  // holds a reference

    // The last search; written and read by the GUI thread only.
    bool matchesWords(const MvString& searchText) const;
    MvString searchQuery;
    MvString searchWords[kMaxSearchWords];
    int searchWordCount = 0;
    bool searchNewOnly = false;
    std::atomic<bool> searchInMiddleOfWords{false};
    // Under the exclusive lock: the track's texts changed, or it was stored or
    // removed. The search index patches its text and its sort keys are dropped.
    void noteTextChangedLocked(int32_t id);
    // Builds the search index anew, a batch of tracks per hold of the lock; with
    // fillTracks (a search) exclusive, filling the tracks' own search texts on the
    // way, otherwise shared (the texts are made for the index only); searchMutex
    // held, the database's lock not.
    void buildSearchIndex(bool fillTracks);
    // Patches the texts changed since the index last looked; searchMutex and the
    // exclusive lock held. False when the index must be built anew instead.
    bool patchSearchIndexLocked();
    // Patches or builds as needed; searchMutex held, the database's lock not.
    void refreshSearchIndex(bool fillTracks);
    void appendSearchSlot(int32_t id, MvTrackDetails& t, bool fillTrack);

    // Every track's search text side by side, one pass over contiguous memory per
    // word. Each track has a slot: its id, whether it is new, and its text from
    // offsets[slot] (a NUL that keeps words of two texts apart) to offsets[slot + 1].
    // A changed text is written over its slot when it fits (the rest filled with
    // NULs), otherwise the slot is dropped (id -1) and a new one appended; the index is
    // built anew when dropped slots make up a quarter of it.
    struct SearchIndex {
        bool built = false;
        std::vector<int32_t> ids;
        std::vector<uint8_t> isNew;
        std::vector<uint32_t> offsets;
        std::u16string text;
        std::unordered_map<int32_t, uint32_t> slotOf;
        size_t droppedUnits = 0;
        uint64_t version = 0;  // moves with every patch or build
        // The last search's hits (slots) while the index has not moved: a query that
        // narrows it tests only those.
        std::vector<uint32_t> hits;
        uint64_t hitsVersion = ~uint64_t(0);
        std::vector<std::u16string> hitsWords;
        bool hitsNewOnly = false;
        std::u16string scratch;
    };
    std::mutex searchMutex;  // the index; taken before the database's lock
    SearchIndex searchIndex;
    // Tracks changed since the index last looked (written under the exclusive lock,
    // read under the shared one); past a limit only
    // changesOverflow is kept and the index is built anew.
    std::vector<int32_t> changedIds;
    bool changesOverflow = false;

public:
    // Builds the search index now unless it is built (any thread; the store thread
    // does it after a load, so that the first keystroke finds it ready).
    void prepareSearchIndex();

    // ---- sort keys ----
    // The collation key (ignoring case) of a text: its bytes, and the block of keys
    // they live in, which stays alive while any of its keys is held.
    struct SortKey {
        std::shared_ptr<const void> owner;
        std::string_view bytes;
    };
    // The key of the column's text of each track, from a cache kept per track and
    // column and dropped when the track changes. The missing ones are made with no
    // lock held (only the texts are copied under the shared lock), each distinct text
    // once, on a few threads when there are many. A track that is gone gives the key of
    // the empty text.
    void getSortKeys(int column, const std::vector<int32_t>& ids, std::vector<SortKey>& keys);
    // The tempo column's numbers of the tracks (0 for a track that is gone).
    void getSortNumbers(int column, const std::vector<int32_t>& ids, std::vector<double>& numbers);
    // The bytes the key cache's tables and maps take, all columns (not the keys' own
    // bytes, which count the tracks).
    size_t getSortKeyTableBytes();

private:
    // One column's cached keys: by id for the ids the library hands out (dense, from
    // 0, up to about twice the track count), in a map for any other.
    struct SortKeyColumn {
        std::vector<SortKey> byId;
        std::unordered_map<int32_t, SortKey> other;
        const SortKey* find(int32_t id) const;
        // denseIds: how far the table may grow for this id.
        void put(int32_t id, const SortKey& key, size_t denseIds);
        void drop(int32_t id);
        size_t tableBytes() const;
    };
    std::mutex sortKeyMutex;  // taken after the database's lock, never before it
    SortKeyColumn sortKeys[kTagFieldCount];
    uint64_t sortKeySerial = 0;  // moves with every drop (under sortKeyMutex)

    // The background worker's state; the queue and the tag file live in the worker's
    // source file.
    struct WorkerState;
    WorkerState* workerState = nullptr;
    std::atomic<int> stopFlag{0};
};

// The media type of a path by its extension: 1 video, 2 karaoke (".zip", or ".mp3" and
// ".wav" with a ".cdg" beside them, found ignoring case), 0 otherwise.
int mediaTypeFromPath(const MvString& path);
// Whether the library accepts the file: by its extension (a ".zip" only when it holds
// a CD+G entry), never names beginning with "."; with checkExists the file must exist
// unless the path ends with "$".
bool isSupportedMediaFile(const MvString& path, bool checkExists);
// Fills the record from the file's tags and audio properties. False when a pointer is
// null or the file cannot be opened. mediaType -1 takes it from mediaTypeFromPath.
bool readTrackFromFile(const MvString& path, MvTrackDetails* out, MvTagFile* tagFile, int mediaType = -1);

// Writes "%.1f" of the tempo and "%02d:%02d" of a length, independent of the locale.
MvString formatBpmText(float bpm);
MvString formatTimeText(int durationMs);
