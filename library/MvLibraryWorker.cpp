// Adding files to the music database: the accepted files and their media types,
// reading one file into a track record, the synchronous addFileToList and the
// background worker that adds queued files and folders.
#include "library/MvMusicDatabase.h"

#include <sys/stat.h>

#include <concurrentqueue.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/MediaFileNames.h"
#include "common/MvFileSystem.h"
#include "common/MvKaraokeZip.h"
#include "common/MvLog.h"
#include "library/MvTagFile.h"
#include "library/MvTrackList.h"
#include "platform/MvThreadPriority.h"

// One queued request; owned by the queue until the worker has handled it.
struct MvLibraryWorkItem {
    int kind = 0;  // 0 one file, 1 a folder, 2 a folder and all its subfolders, 3 a task
    MvString path;
    MvTrackListRef list;  // keeps the list alive while the request waits
    std::function<void()> task;
};

namespace {

// The thread that changes the database and the lists for the worker. The worker reads
// files at idle priority, which is right for disk and tag parsing but wrong for
// holding locks: a preempted idle thread holding the database's lock would stall the
// render thread on a busy machine. So every store runs here, at normal priority.
class StoreThread {
public:
    StoreThread() : thread_([this] { run(); }) {}
    ~StoreThread() { stop(); }

    // Runs the task on the store thread and returns once it has run (at once, on the
    // calling thread, when the store thread has ended).
    void runAndWait(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_ || std::this_thread::get_id() == thread_.get_id()) {
            lock.unlock();
            task();
            return;
        }
        const uint64_t ticket = ++posted_;
        tasks_.push_back(std::move(task));
        wake_.notify_all();
        done_.wait(lock, [&] { return finished_ >= ticket; });
    }
    // Runs the task on the store thread some time later (dropped once stopped).
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        ++posted_;
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }
    // Runs what is queued, then ends the thread. Safe to call twice.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        applyCurrentThreadPriority(3);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, nothing left
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            ++finished_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    uint64_t posted_ = 0;
    uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

// What the worker has read and not stored yet: one entry per file, in order.
struct MvPendingStore {
    MvTrackDetails record;  // id -1: read from its file, to be stored
    int32_t knownId = -1;   // >= 0: the path was known, only its row is added
    MvTrackList* list = nullptr;  // the request's list (the request holds a reference)
};

struct MvMusicDatabase::WorkerState {
    moodycamel::ConcurrentQueue<MvLibraryWorkItem*> queue;
    MvTagFile tagFile;  // the worker thread's own
    std::unique_ptr<MvWorkerThread> thread;
    std::atomic<bool> stopped{false};
    StoreThread store;
    std::vector<MvPendingStore> pending;  // worker thread only
};

namespace {

// How many files the worker reads before it stores them (one hold of each lock).
constexpr size_t kStoreBatch = 64;

}  // namespace

// What one folder scan remembers: the folders it entered and the files it added, by
// device and inode, so that links reach neither twice.
struct MvScanState {
    std::set<std::pair<dev_t, ino_t>> folders;
    std::set<std::pair<dev_t, ino_t>> files;
};

namespace {

// Deeper folder trees are not scanned (a last guard against loops).
constexpr int kMaxScanDepth = 256;

const char* const kAcceptedExtensions[] = {
    "mp3", "m4a", "mp4",  "ogg", "wma",  "aif",  "aiff", "fla",  "flac", "wav", "au",   "aac", "m3e", "cda",
    "avi", "asf", "flv",  "m4v", "mkv",  "mpg",  "mpeg", "divx", "mpe",  "mov", "vob",  "wmv", "cda$", "aif$",
    "aiff$"};
const char* const kVideoExtensions[] = {"avi", "mpg", "mov", "m4v", "mp4", "asf", "wmv",
                                        "flv", "mkv", "mpeg", "divx", "vob", "mpe"};

template <size_t N>
bool inList(const std::string& ext, const char* const (&list)[N]) {
    for (const char* e : list)
        if (ext == e) return true;
    return false;
}

// The file name (after the last '/') and the lower-cased extension (after the name's
// last '.', empty without one).
void splitName(const std::string& path, std::string* name, std::string* ext) {
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name->rfind('.');
    ext->clear();
    if (dot == std::string::npos) return;
    *ext = name->substr(dot + 1);
    for (char& c : *ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}


std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The media type by the extension alone; -2 for "mp3" and "wav", whose type depends on
// a ".cdg" partner.
int mediaTypeByExtension(const std::string& ext) {
    if (inList(ext, kVideoExtensions)) return 1;
    if (ext == "zip") return 2;
    if (ext == "mp3" || ext == "wav") return -2;
    return 0;
}

}  // namespace

// ---- file names -----------------------------------------------------------------------------

int mediaTypeFromPath(const MvString& path) {
    std::string name, ext;
    const std::string p = path.toStdString();
    splitName(p, &name, &ext);
    const int type = mediaTypeByExtension(ext);
    if (type != -2) return type;
    return findFileWithExtNoCase(MvString(p.substr(0, p.size() - 4).c_str()), "cdg").isEmpty() ? 0 : 2;
}

bool isSupportedMediaFile(const MvString& path, bool checkExists) {
    std::string name, ext;
    const std::string p = path.toStdString();
    splitName(p, &name, &ext);
    if (!name.empty() && name[0] == '.') return false;
    const bool virtualPath = !p.empty() && p.back() == '$';
    if (checkExists && !virtualPath && !MvFileSystem::fileExists(path)) return false;
    if (ext == "zip") {
        // A pipe or device would block the archive reader.
        return MvFileSystem::isRegularFile(p.c_str()) && zipHasCdgEntry(p.c_str());
    }
    return inList(ext, kAcceptedExtensions);
}

bool readTrackFromFile(const MvString& path, MvTrackDetails* out, MvTagFile* tagFile, int mediaType) {
    if (!out || !tagFile) return false;
    out->reset(true);
    out->mediatype = mediaType >= 0 ? mediaType : mediaTypeFromPath(path);
    if (!tagFile->open(path)) return false;
    for (int field = 0; field < kTagFieldCount; ++field)
        tagFile->readField(static_cast<MvTagField>(field), &out->tags[field]);
    out->gnr1 = genreIndexFromName(out->tags[kTagGenre]);
    out->gnr2 = -1;
    out->gnr3 = -1;
    int sampleRate = 0, channels = 0, bits = 0, kbps = 0, lengthMs = 0, fileSize = 0;
    if (tagFile->getAudioProperties(&sampleRate, &channels, &bits, &kbps, &lengthMs, &fileSize)) {
        out->size = fileSize;
        out->duration_ms = lengthMs;
        out->bitRate = kbps * 1000;
        out->sr = sampleRate;
        out->ch = channels;
        out->bitDepth = bits;
        out->tags[kTagTime] = formatTimeText(lengthMs);
    }
    out->dtAdded = int64_t(std::time(nullptr));
    tagFile->close();
    return true;
}

// ---- the database's side --------------------------------------------------------------------

MvMusicDatabase::MvMusicDatabase(int workerPriorityCode) : workerState(new WorkerState) {
    workerState->thread =
        std::make_unique<MvWorkerThread>(&MvMusicDatabase::workerCallback, this, workerPriorityCode, kWorkerPeriodMs);
}

MvMusicDatabase::~MvMusicDatabase() {
    stopWorker();
    dropQueuedItems();  // anything pushed while the worker was stopping
    delete workerState;
    if (historyList) historyList->release();
}

int MvMusicDatabase::lookupPath(const MvString& path) {
    MvLockShared hold(&lock);
    return findPathLocked(path);
}

int MvMusicDatabase::storeNewTrack(MvTrackDetails& record) {
    MvLockExclusive hold(&lock);
    // Another thread may have stored the same path since it was looked up.
    const int32_t known = findPathLocked(record.tags[kTagFileName]);
    if (known >= 0) return known;
    record.id = ++lastId;
    const int id = record.id;
    storeLocked(std::move(record), true);
    return id;
}

namespace {

void appendRow(MvTrackList* list, int id, bool notify) {
    MvTrackListItem row;
    row.trackId = id;
    list->insertItem(row, -1, notify, true);
}

}  // namespace

void MvMusicDatabase::addFileToList(const MvString& path, MvTrackList* list) {
    if (!isSupportedMediaFile(path, true)) return;
    int id = lookupPath(path);
    if (id < 0) {
        MvTagFile tagFile;
        MvTrackDetails record;
        if (!readTrackFromFile(path, &record, &tagFile)) return;
        // The tag file gives the path as it was asked for; the key is the path itself.
        record.tags[kTagFileName] = path;
        id = storeNewTrack(record);
    }
    if (list && id >= 0) appendRow(list, id, true);
}

void MvMusicDatabase::queueAddFile(const MvString& path, MvTrackList* list) {
    if (!workerState || workerState->stopped.load()) return;
    auto* item = new MvLibraryWorkItem{0, path, MvTrackListRef(list), nullptr};
    workerState->queue.enqueue(item);
}

void MvMusicDatabase::queueAddFolder(const MvString& path, MvTrackList* list, bool recursive) {
    if (!workerState || workerState->stopped.load()) return;
    auto* item = new MvLibraryWorkItem{recursive ? 2 : 1, path, MvTrackListRef(list), nullptr};
    workerState->queue.enqueue(item);
    workerState->thread->wake();
}

void MvMusicDatabase::queueTask(std::function<void()> task, MvTrackList* list) {
    if (!workerState || workerState->stopped.load() || !task) return;
    auto* item = new MvLibraryWorkItem{3, MvString(), MvTrackListRef(list), std::move(task)};
    workerState->queue.enqueue(item);
    workerState->thread->wake();
}

void MvMusicDatabase::setWorkerPeriod(int ms) {
    if (workerState) workerState->thread->periodMs.store(ms);
}

void MvMusicDatabase::stopWorker() {
    if (!workerState || workerState->stopped.exchange(true)) return;
    stopFlag.store(1);
    workerState->thread->stop();
    workerState->store.stop();
    dropQueuedItems();
}

void MvMusicDatabase::runOnStoreThread(std::function<void()> task, bool wait) {
    if (!workerState) {
        task();
        return;
    }
    if (wait)
        workerState->store.runAndWait(std::move(task));
    else
        workerState->store.post(std::move(task));
}

void MvMusicDatabase::flushPending() {
    std::vector<MvPendingStore>& pending = workerState->pending;
    if (pending.empty()) return;
    workerState->store.runAndWait([this, &pending] {
        {
            MvLockExclusive hold(&lock);
            for (MvPendingStore& p : pending) {
                if (p.knownId >= 0) continue;
                // Another thread may have stored the same path since it was looked up.
                const int32_t known = findPathLocked(p.record.tags[kTagFileName]);
                if (known >= 0) {
                    p.knownId = known;
                    continue;
                }
                p.record.id = ++lastId;
                p.knownId = p.record.id;
                storeLocked(std::move(p.record), true);
            }
        }
        // The rows, one hold of each list's lock for a run of rows of that list.
        for (size_t i = 0; i < pending.size();) {
            MvTrackList* list = pending[i].list;
            size_t end = i;
            while (end < pending.size() && pending[end].list == list) ++end;
            if (list) {
                list->lock.lock();
                for (size_t k = i; k < end; ++k) {
                    if (pending[k].knownId < 0) continue;
                    MvTrackListItem row;
                    row.trackId = pending[k].knownId;
                    list->insertItem(row, -1, false, false);
                }
                list->savedOrder.clear();
                list->lock.unlock();
                list->changed = true;
            }
            i = end;
        }
    });
    pending.clear();
}

void MvMusicDatabase::dropQueuedItems() {
    MvLibraryWorkItem* item = nullptr;
    while (workerState->queue.try_dequeue(item)) delete item;
}

void MvMusicDatabase::workerCallback(void* self) { static_cast<MvMusicDatabase*>(self)->processQueue(); }

void MvMusicDatabase::processQueue() {
    MvLibraryWorkItem* taken = nullptr;
    // One entry per request whose rows wait in the batch: its list (with a reference
    // until it has been notified), notified once the rows are stored.
    std::vector<MvTrackListRef> toNotify;
    auto flushAndNotify = [&] {
        flushPending();
        for (MvTrackListRef& l : toNotify)
            if (l) l->notifyChanged();
        toNotify.clear();
    };
    while (workerState->queue.try_dequeue(taken)) {
        std::unique_ptr<MvLibraryWorkItem> item(taken);
        if (stopFlag.load()) break;
        MvTrackList* list = item->list.get();
        if (item->kind == 1 || item->kind == 2) {
            MvScanState state;
            scanFolder(item->path, item->kind == 2, list, state, 0);
        } else if (item->kind == 0) {
            if (isSupportedMediaFile(item->path, false)) addPath(item->path, -1, list);
        } else if (item->kind == 3 && item->task) {
            flushAndNotify();  // what was queued before it comes first
            item->task();
        }
        toNotify.push_back(std::move(item->list));
        // Single files (a playlist's import queues one request per file) are stored
        // in batches; a folder, a full batch or the end of the queue stores now.
        if (item->kind != 0 || workerState->pending.size() >= kStoreBatch || workerState->queue.size_approx() == 0)
            flushAndNotify();
    }
    // What was read is stored even when stopping, and its lists hear of it.
    flushAndNotify();
}

void MvMusicDatabase::addPath(const MvString& path, int mediaType, MvTrackList* list) {
    MvPendingStore entry;
    entry.knownId = lookupPath(path);
    entry.list = list;
    if (entry.knownId < 0) {
        if (!readTrackFromFile(path, &entry.record, &workerState->tagFile, mediaType)) return;
        entry.record.tags[kTagFileName] = path;
    }
    if (entry.knownId < 0 || list) workerState->pending.push_back(std::move(entry));
    if (workerState->pending.size() >= kStoreBatch) flushPending();
}

void MvMusicDatabase::scanFolder(const MvString& folder, bool recursive, MvTrackList* list, MvScanState& state,
                                 int depth) {
    if (stopFlag.load()) return;
    const std::string folderPath = folder.toStdString();
    struct stat st{};
    if (::stat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // A folder reached again through a link is not scanned twice.
    if (!state.folders.insert({st.st_dev, st.st_ino}).second) return;
    if (depth >= kMaxScanDepth) {
        debugLog("scanFolder: %s is nested too deeply; not scanned", folderPath.c_str());
        return;
    }

    // One listing: the subfolders, the files and the lower-cased names of the ".cdg"
    // files, which decide the media type of ".mp3" and ".wav" files.
    std::vector<MvString> folders, files;
    std::unordered_set<std::string> cdgNames;
    MvFindHandle handle = nullptr;
    MvString name;
    bool isFolder = false;
    for (bool more = MvFileSystem::findFirstFile(folder, MvString("*"), &handle, &name, &isFolder); more;
         more = MvFileSystem::findNextFile(handle, &name, &isFolder)) {
        if (stopFlag.load()) {
            MvFileSystem::findClose(handle);
            return;
        }
        if (isFolder) {
            if (recursive) folders.push_back(name);
            continue;
        }
        std::string lower = lowerAscii(name.toStdString());
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".cdg") == 0) cdgNames.insert(lower);
        files.push_back(name);
    }
    MvFileSystem::findClose(handle);

    const std::string prefix = !folderPath.empty() && folderPath.back() == '/' ? folderPath : folderPath + "/";
    for (const MvString& sub : folders) {
        if (stopFlag.load()) return;
        scanFolder(MvString((prefix + sub.toStdString()).c_str()), true, list, state, depth + 1);
    }
    for (const MvString& file : files) {
        if (stopFlag.load()) return;
        const std::string fileName = file.toStdString();
        const std::string full = prefix + fileName;
        const MvString path(full.c_str());
        if (!isSupportedMediaFile(path, false)) continue;
        // A file reached again through a link gets no second row.
        struct stat fst{};
        if (::stat(full.c_str(), &fst) == 0 && !state.files.insert({fst.st_dev, fst.st_ino}).second) continue;
        std::string ext, base;
        splitName(fileName, &base, &ext);
        int type = mediaTypeByExtension(ext);
        if (type == -2) {
            const std::string lower = lowerAscii(fileName);
            type = cdgNames.count(lower.substr(0, lower.size() - 4) + ".cdg") ? 2 : 0;
        }
        addPath(path, type, list);
    }
}
