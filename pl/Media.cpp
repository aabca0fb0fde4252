/*
 * Serves song media to callers, from a stored copy when there is one and otherwise from one
 * streamed download per song and storage area. Callers that ask for a song already running or
 * waiting join that download as listeners. Under mutex_, active_ and queued_ bound how many
 * downloads run at once and keep two downloads of one file name and area apart. Each download
 * checks disk room piece by piece and writes to a partial stream that is committed only when
 * whole. Play events from SongMedia are queued, stored by one task at a time and reported in a
 * POST that removes the accepted ones. Locker compares song lists by id and runs an offline-copy
 * pass one song per task.
 */
#include "pl/Media.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>

#include "common/MvLog.h"
#include "pl/Singleton.h"
#include "pl/Root.h"
#include "pl/api/Api.h"

namespace pl {

namespace {

const char* const kMediaRoute = "media";
const char* const kPlaysRoute = "/my/plays";

int64_t currentUserId() { return Singleton<api::CurrentUser>::getInstance()->userId(); }
// Compared with Error::getClassCode() to tell an offline failure and a refusal for disk room from
// other errors.
constexpr uint32_t kOfflineClass = 0x07010000u;
constexpr uint32_t kNoRoomClass = 0x05120000u;

// A shared generator behind a mutex gives two 64-bit words. Their version and variant bits are
// set, and they are printed as 8-4-4-4-12 lower-case hex digits.
std::string newGuid() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}() ^
                                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())};
    uint64_t a, b;
    {
        std::lock_guard<std::mutex> hold(mutex);
        a = random();
        b = random();
    }
    // Bits 12 to 15 of a become 4, so the third group of the text begins with '4'.
    a = (a & ~0xF000ull) | 0x4000ull;                       // version 4
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
    char text[40];
    // a gives the first three groups (32, 16 and 16 bits) and b the last two (16 and 48 bits): 36
    // characters and the terminator fit in 40.
    std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx", (unsigned long long)(a >> 32),
                  (unsigned long long)((a >> 16) & 0xFFFF), (unsigned long long)(a & 0xFFFF),
                  (unsigned long long)(b >> 48), (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return text;
}

// Starts at the microseconds since the epoch of the first call, then counts up by one per call, so
// ids within one process are distinct and rising.
int64_t newEventId() {
    using namespace std::chrono;
    static std::atomic<int64_t> next{duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
    return next.fetch_add(1);
}

int64_t nowTicks() {
    using namespace std::chrono;
    return duration_cast<time::Ticks>(system_clock::now().time_since_epoch()).count();
}

// Returns the header's decimal value, skipping blanks, and 0 when the header is missing, holds a
// non-digit or would overflow. Later code takes 0 to mean an unknown length; for example "1234\r"
// gives 1234.
uint64_t contentLength(const http::Headers& headers) {
    const std::string* value = api::_details::findHeader(headers, "Content-Length");
    if (!value) return 0;
    uint64_t n = 0;
    for (char c : *value) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        // Checking n against (UINT64_MAX - 9) / 10 before multiplying keeps n * 10 + 9 from
        // wrapping.
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return 0;
        n = n * 10 + uint64_t(c - '0');
    }
    return n;
}

// Measures by seeking to the end and back to the start. clear() first lets a stream already at its
// end seek; a failed tellg (-1) gives 0.
uint64_t streamSize(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.clear();
    in.seekg(0, std::ios::beg);
    return end > 0 ? uint64_t(end) : 0;
}

}  // namespace

// For example user 7 and object 42 give "7_42_" followed by the object's type string; this name
// keys both the stored file and _busyName.
std::string mediaName(int64_t userId, const ObjectPartial& object) {
    return std::to_string(userId) + "_" + std::to_string(object.getId()) + "_" + object.getTypeString();
}

// ---- SongMedia ----

SongMedia::SongMedia(SongPartial song, int64_t userId) : song_(std::move(song)), userId_(userId) {}

// The stream stays owned by data_. A caller that must outlive a later _setData or bufferData uses
// sharedData.
std::istream* SongMedia::data() {
    std::lock_guard<std::mutex> hold(mutex_);
    return data_.get();
}

std::shared_ptr<std::istream> SongMedia::sharedData() {
    std::lock_guard<std::mutex> hold(mutex_);
    return data_;
}

void SongMedia::_setData(std::shared_ptr<std::istream> data, uint64_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    data_ = std::move(data);
    size_.store(size);
}

// Reads the whole stream from its start into memory and puts the in-memory copy in place of data_.
// size_ then becomes the bytes actually read; without data nothing happens.
void SongMedia::bufferData() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!data_) return;
    data_->clear();
    data_->seekg(0, std::ios::beg);
    std::ostringstream whole;
    whole << data_->rdbuf();
    auto buffered = std::make_shared<std::istringstream>(whole.str());
    size_.store(uint64_t(buffered->str().size()));
    data_ = std::move(buffered);
}

void SongMedia::playAt(time::Ticks at) { report("play", at, at); }
void SongMedia::pauseAt(time::Ticks at) { report("pause", at, at); }
void SongMedia::ejectAt(time::Ticks at) { report("eject", at, at); }
void SongMedia::seek(time::Ticks from, time::Ticks to) { report("seek", from, to); }

// Builds one play event and hands it to the manager's queue. When no manager can be had, the event
// is dropped and only logged.
void SongMedia::report(const char* action, time::Ticks from, time::Ticks to) {
    std::shared_ptr<MediaManager> manager;
    try {
        manager = MediaManager::getInstance();
    } catch (const Error& e) {
        debugLog("warning: play event '%s' dropped '%s'", action, e.getMessage().c_str());
        return;
    }
    JSONNode event;
    JSONNode::Value& o = event.raw();
    // This tag is stripped again before the event is sent in _sendReport.
    o["__pl_type__"] = Object::typeToString(Object::PlayEvent);
    o["event_id"] = newEventId();
    o["user_id"] = userId_;
    o["song_id"] = song_.id;
    // The server's "accepted" list in _sendReport is matched against this value.
    o["play_guid"] = newGuid();
    o["play_source"] = "deck";
    o["play_action"] = action;
    o["play_from"] = from.count();
    o["play_to"] = to.count();
    o["play_when"] = nowTicks();
    // Stored and sent by a task: the caller (a deck's decoder thread) never waits for the
    // cache's lock or its disk.
    manager->_queuePlayEvent(std::move(event));
}

// ---- MediaManager ----

struct MediaManager::Listener {
    Cancel cancel;
    bool buffer = false;
    StartedFunction started;
    ProgressFunction progress;
    DoneFunction done;
    ErrorFunction error;
    // Set during a download so that started reaches each listener at most once.
    bool startedCalled = false;
    // The caller's own media: callers joined to one download each read their own stream.
    std::shared_ptr<SongMedia> media;
    // The area the caller asked for (a temporary request may join an offline copy).
    StorageStrategy::Permanence permanence = StorageStrategy::Temporary;
};

// One download shared by every listener that joined it; name is the file name that _busyName
// compares.
struct MediaManager::MediaRequest {
    SongPartial song;
    StorageStrategy::Permanence permanence = StorageStrategy::Temporary;
    std::string name;
    std::shared_ptr<SongMedia> media;
    std::vector<Listener> listeners;  // guarded by the manager's mutex
    // Once set, _findRequest passes this request over, so later callers start a download of their
    // own.
    bool abandoned = false;           // guarded by the manager's mutex
};

MediaManager::MediaManager(StorageStrategy* storage, TaskStrategy* tasks) : storage_(storage), tasks_(tasks) {}
MediaManager::~MediaManager() = default;

// Returns false once detach has run, and callers then fall back. Holding tasksMutex_ keeps detach
// from clearing tasks_ between the check and the call.
bool MediaManager::runAsync(const TaskStrategy::Task& task) {
    std::lock_guard<std::mutex> hold(tasksMutex_);
    if (!tasks_) return false;
    tasks_->runAsync(task);
    return true;
}

// Tasks are cut off first, so a play event queued after this point is stored on its caller's
// thread by _queuePlayEvent.
void MediaManager::detach() {
    {
        std::lock_guard<std::mutex> hold(tasksMutex_);
        tasks_ = nullptr;
    }
    // Play events a dropped task would have stored are stored now, to go with the next run.
    bool waiting = false;
    {
        std::lock_guard<std::mutex> hold(reportMutex_);
        waiting = !toStore_.empty();
    }
    if (waiting) _storePlayEvents();
}

std::shared_ptr<MediaManager> MediaManager::getInstance() { return Singleton<MediaManager>::getInstance(); }

namespace {
// What <storage> says is free in <permanence>'s area; a disk that cannot say holds up no
// download.
uint64_t freeBytesOf(StorageStrategy& storage, StorageStrategy::Permanence permanence) {
    try {
        return storage._freeBytes(permanence);
    } catch (const std::exception&) {
        return UINT64_MAX;
    }
}

// Checking free >= margin before subtracting keeps the unsigned difference from wrapping. With
// free = margin + 10, a request of 10 bytes fits and one of 11 does not.
bool leavesMargin(uint64_t free, uint64_t more) {
    return free == UINT64_MAX ||
           (free >= MediaManager::kOfflineFreeMargin && free - MediaManager::kOfflineFreeMargin >= more);
}
}  // namespace

bool MediaManager::roomForTemporaryMedia(uint64_t more) {
    return leavesMargin(freeBytesOf(*storage_, StorageStrategy::Temporary), more);
}

// The refused state works as a hysteresis. A refusal records the free space the copy needs, and a
// later smaller request that fits is allowed without leaving the state. The state ends, and a
// refusal is logged again, only once free space reaches the smallest need refused since. The log
// line is written outside roomMutex_.
bool MediaManager::roomForOfflineCopies(uint64_t more, uint64_t whole) {
    const uint64_t free = freeBytesOf(*storage_, StorageStrategy::Permanent);
    // The free space that takes the copy once none of it is on the disk.
    const uint64_t takes = std::max(more, whole);
    // Saturates at UINT64_MAX instead of wrapping when takes is near the top of the range.
    const uint64_t need = takes > UINT64_MAX - kOfflineFreeMargin ? UINT64_MAX : kOfflineFreeMargin + takes;
    {
        std::lock_guard<std::mutex> hold(roomMutex_);
        if (leavesMargin(free, more)) {
            // Said once while the disk stays as full: the state ends when a copy refused
            // since would fit, not at every smaller request that does.
            if (toldNoRoom_ && free >= toldUntilFree_) toldNoRoom_ = false;
            return true;
        }
        if (toldNoRoom_) {
            toldUntilFree_ = std::min(toldUntilFree_, need);
            return false;
        }
        toldNoRoom_ = true;
        toldUntilFree_ = need;
    }
    debugLog("offline copies paused: %llu MiB free on the disk of the streaming cache, %llu MiB are kept free for the "
             "music library and recordings",
             static_cast<unsigned long long>(free >> 20), static_cast<unsigned long long>(kOfflineFreeMargin >> 20));
    return false;
}

uint64_t MediaManager::_knownSize(int64_t songId) {
    std::lock_guard<std::mutex> hold(roomMutex_);
    auto it = knownSizes_.find(songId);
    return it == knownSizes_.end() ? 0 : it->second;
}

// A size of 0 forgets the song. When the map is full and the song is new, the whole map is cleared
// rather than one entry evicted.
void MediaManager::_keepSize(int64_t songId, uint64_t size) {
    std::lock_guard<std::mutex> hold(roomMutex_);
    if (size == 0) {
        knownSizes_.erase(songId);
        return;
    }
    // Bounded: a locker of any length keeps at most this many.
    if (knownSizes_.size() >= kMaxKnownSizes && !knownSizes_.count(songId)) knownSizes_.clear();
    knownSizes_[songId] = size;
}

// An announced length is kept as it is. Otherwise the bytes received count only when larger than
// what is known: with 5 MiB known, a refusal at 3 MiB changes nothing.
void MediaManager::_keepRefusedSize(int64_t songId, uint64_t announced, uint64_t received) {
    if (announced > 0) {
        _keepSize(songId, announced);
        return;
    }
    // Sent without a length: what had come when it was refused is the least it takes.
    if (received == 0 || received <= _knownSize(songId)) return;
    _keepSize(songId, received);
}

size_t MediaManager::activeCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return active_.size();
}
size_t MediaManager::queuedCount() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queued_.size();
}

// Matches id and area and skips abandoned requests; the caller holds mutex_.
MediaManager::RequestPtr MediaManager::_findRequest(std::deque<RequestPtr>& list, int64_t songId,
                                                    StorageStrategy::Permanence permanence) {
    for (const RequestPtr& r : list)
        if (r->song.id == songId && r->permanence == permanence && !r->abandoned) return r;
    return nullptr;
}

// The request's delivery serves the listener, and the caller gets back its own cancel token. The
// caller holds mutex_.
Cancel MediaManager::_mergeRequest(const RequestPtr& request, Listener listener) {
    Cancel token = listener.cancel;
    request->listeners.push_back(std::move(listener));
    return token;
}

// A temporary request first tries the permanent area and falls back to its own. A NotFoundError
// from the second open goes up to _load, which reads it as "not stored".
std::shared_ptr<SongMedia> MediaManager::_getMediaFromCache(StorageStrategy::Permanence permanence,
                                                            const SongPartial& song, int64_t userId) {
    const std::string name = mediaName(userId, song);
    std::shared_ptr<std::istream> stream;
    // An offline copy serves a temporary request as well.
    if (permanence == StorageStrategy::Temporary) {
        try {
            stream = storage_->_openStream(name, StorageStrategy::Permanent);
        } catch (const storage::NotFoundError&) {
        }
    }
    if (!stream) stream = storage_->_openStream(name, permanence);
    auto media = std::make_shared<SongMedia>(song, userId);
    const uint64_t size = streamSize(*stream);
    media->_setData(std::move(stream), size);
    return media;
}

// Runs as a task. A listener that already holds a media object gets the stored stream put into
// that object, so the object it was handed shows the data. Cancellation is checked after progress,
// so a caller cancelled meanwhile gets an error instead of done.
void MediaManager::_deliverStored(std::shared_ptr<SongMedia> media, Listener listener) {
    if (listener.media) {
        // A caller that was handed its media already reads the stored file through it.
        listener.media->_setData(media->sharedData(), media->size());
        media = listener.media;
    }
    if (listener.buffer) media->bufferData();
    if (listener.started && !listener.startedCalled) listener.started(media);
    const uint64_t n = media->size();
    if (listener.progress) listener.progress(n, n, n);
    if (listener.cancel.isCancelled()) {
        if (listener.error)
            listener.error(CancellationError(1, "Request cancelled after local load.", __FILE__, __LINE__,
                                             "pl::MediaManager::loadSongMedia"));
        return;
    }
    if (listener.done) listener.done();
}

Cancel MediaManager::loadSongMedia(StorageStrategy::Permanence permanence, const SongPartial& song, bool buffer,
                                   StartedFunction started, ProgressFunction progress, DoneFunction done,
                                   ErrorFunction error, Cancel cancel) {
    Listener listener{cancel, buffer, std::move(started), std::move(progress), std::move(done), std::move(error),
                      false, nullptr, permanence};
    return _load(permanence, song, std::move(listener));
}

// The order of steps: join a running or waiting request under mutex_, look in the cache without
// the lock, and refuse a copy whose known size has no room. A stored song is delivered as a task.
// Otherwise the lock is taken again to join or to create a request, which runs if a slot is free
// and its name idle, and waits in queued_ otherwise.
Cancel MediaManager::_load(StorageStrategy::Permanence permanence, const SongPartial& song, Listener listener) {
    const Cancel cancel = listener.cancel;
    // Joins a request of the song that runs or waits. Under mutex_.
    auto join = [&]() -> RequestPtr {
        if (RequestPtr running = _findRequest(active_, song.id, permanence)) return running;
        if (RequestPtr waiting = _findRequest(queued_, song.id, permanence)) return waiting;
        // An offline copy being downloaded serves a temporary request once it is whole.
        if (permanence == StorageStrategy::Temporary)
            if (RequestPtr locker = _findRequest(active_, song.id, StorageStrategy::Permanent)) return locker;
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The listener is moved into the request here, and its callbacks come from that download.
        if (RequestPtr request = join()) return _mergeRequest(request, std::move(listener));
    }
    // The cache is asked without the manager's lock: a lookup that waits for another
    // connection's lock on it (up to its busy time-out) holds up no running download at its
    // next piece and no other caller.
    int64_t userId = 0;
    std::shared_ptr<SongMedia> stored;
    try {
        // currentUserId may throw too; any Error other than NotFoundError is reported at once on
        // the caller's thread.
        userId = currentUserId();
        stored = _getMediaFromCache(permanence, song, userId);
    } catch (const storage::NotFoundError&) {
    } catch (const Error& e) {
        if (listener.error) listener.error(e);
        return Cancel();
    }
    if (!stored && permanence != StorageStrategy::Temporary) {
        // A copy known to be too large for the room left is not asked for again.
        const uint64_t known = _knownSize(song.id);
        // Reported at once on the caller's thread, before any download is asked for.
        if (known > 0 && !roomForOfflineCopies(known)) {
            if (listener.error)
                listener.error(storage::NoRoomError(4, "Too little free disk space for the song's offline copy.",
                                                    __FILE__, __LINE__, "pl::MediaManager::loadSongMedia"));
            return cancel;
        }
    }
    if (stored) {
        auto self = shared_from_this();
        // The task holds the manager, the stored media and a copy of the listener; without tasks
        // the caller gets a shutdown error.
        if (!runAsync([self, stored, listener]() { self->_deliverStored(stored, listener); }) && listener.error)
            listener.error(CancellationError(3, "The client is shutting down.", __FILE__, __LINE__,
                                             "pl::MediaManager::loadSongMedia"));
        return cancel;
    }
    RequestPtr fresh;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Another caller may have asked for the song meanwhile.
        if (RequestPtr request = join()) return _mergeRequest(request, std::move(listener));
        fresh = std::make_shared<MediaRequest>();
        fresh->song = song;
        fresh->permanence = permanence;
        fresh->name = mediaName(userId, song);
        fresh->media = std::make_shared<SongMedia>(song, userId);
        fresh->listeners.push_back(std::move(listener));
        // An abandoned request stays in active_ until it retires, so its name still counts as busy
        // here.
        if (active_.size() < kMaxActive && !_busyName(fresh->name, permanence)) {
            active_.push_back(fresh);
        } else {
            queued_.push_back(fresh);
            fresh = nullptr;
        }
    }
    // Started outside mutex_, as _start sends the request through the dispatcher.
    if (fresh) _start(fresh);
    return cancel;
}

// Moves cancelled listeners out under mutex_ so their callbacks run without the lock. The request
// is marked abandoned when no listener is left.
std::vector<MediaManager::Listener> MediaManager::_takeCancelled(const RequestPtr& request, bool& abandoned) {
    std::vector<Listener> cancelled;
    std::lock_guard<std::mutex> hold(mutex_);
    auto& ls = request->listeners;
    for (auto it = ls.begin(); it != ls.end();) {
        if (it->cancel.isCancelled()) {
            cancelled.push_back(std::move(*it));
            it = ls.erase(it);
        } else {
            ++it;
        }
    }
    abandoned = ls.empty();
    // An abandoned request stays active (its name busy) until its file is removed.
    if (abandoned) request->abandoned = true;
    return cancelled;
}

// The callbacks hold the request strongly but the manager only weakly: an answer that arrives
// after the manager is gone does nothing.
void MediaManager::_start(const RequestPtr& request) {
    std::shared_ptr<api::Dispatch> dispatch;
    try {
        dispatch = api::Dispatch::getInstance();
    } catch (const Error& e) {
        _fail(request, e);
        return;
    }
    std::weak_ptr<MediaManager> weak = weak_from_this();
    api::Request get(http::Request::Get, api::songRoute(request->song.id) + "/" + kMediaRoute, JSONNode());
    dispatch->sendForStream(
        get,
        [weak, request](const http::StreamResponse& answer) {
            if (auto self = weak.lock()) self->_stream(request, answer);
        },
        [weak, request](const Error& e) {
            if (auto self = weak.lock()) self->_fail(request, e);
        });
}

// All listeners are taken and the request is removed under the lock; the callbacks run after it. A
// temporary listener that joined a copy refused for room goes on as a fresh temporary load. A
// cancelled listener gets a cancellation error, and any other gets the failure itself. Each path
// ends by starting waiting requests in the freed slot.
void MediaManager::_fail(const RequestPtr& request, const Error& error) {
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        listeners.swap(request->listeners);
        request->abandoned = true;
        active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
    }
    // The room an offline copy needs is not what a deck's load needs: a temporary request
    // that joined the copy goes on as a download of its own.
    const bool copyRefusedForRoom =
        request->permanence != StorageStrategy::Temporary && error.getClassCode() == kNoRoomClass;
    for (Listener& l : listeners) {
        if (copyRefusedForRoom && l.permanence == StorageStrategy::Temporary && !l.cancel.isCancelled()) {
            // The failed request is already abandoned and out of active_, so this load cannot join
            // it again.
            _load(StorageStrategy::Temporary, request->song, std::move(l));
            continue;
        }
        if (!l.error) continue;
        if (l.cancel.isCancelled())
            l.error(CancellationError(2, "Request cancelled.", __FILE__, __LINE__, "pl::MediaManager::loadSongMedia"));
        else
            l.error(error);
    }
    _startQueued();
}

// The caller holds mutex_.
bool MediaManager::_busyName(const std::string& name, StorageStrategy::Permanence permanence) {
    for (const RequestPtr& r : active_)
        if (r->name == name && r->permanence == permanence) return true;
    return false;
}

void MediaManager::_retire(const RequestPtr& request) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
    }
    _startQueued();
}

// Goes through the queue in order and starts each request whose name is idle until kMaxActive run.
// A busy one keeps its place for a later pass, and the starts happen outside the lock.
void MediaManager::_startQueued() {
    std::vector<RequestPtr> starting;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto it = queued_.begin(); it != queued_.end() && active_.size() < kMaxActive;) {
            if (_busyName((*it)->name, (*it)->permanence)) {
                ++it;
                continue;
            }
            active_.push_back(*it);
            starting.push_back(*it);
            it = queued_.erase(it);
        }
    }
    for (const RequestPtr& r : starting) _start(r);
}

// Runs on the dispatcher's callback while the body is being read. It checks the status and
// announced length, asks for room, then copies the body piece by piece into a partial stream.
// Listeners and cancellations are checked before every piece. When the transfer is whole and
// written, the file is committed and each listener gets its own stream of it.
void MediaManager::_stream(const RequestPtr& request, const http::StreamResponse& answer) {
    static const char* const kFunction = "pl::MediaManager::loadSongMedia";
    auto notifyCancelled = [&](std::vector<Listener>& cancelled) {
        for (Listener& l : cancelled)
            if (l.error) l.error(CancellationError(2, "Request cancelled.", __FILE__, __LINE__, kFunction));
    };
    bool abandoned = false;
    // A request whose listeners all cancelled before the answer retires without writing anything.
    std::vector<Listener> cancelled = _takeCancelled(request, abandoned);
    notifyCancelled(cancelled);
    if (abandoned) {
        _retire(request);
        return;
    }
    if (answer.status != 200 || !answer.body) {
        _fail(request, api::APIError(answer.status, "The song's media was answered with status " +
                                                        std::to_string(answer.status) + ".",
                                     __FILE__, __LINE__, kFunction));
        return;
    }
    // 0 means the length was not announced; only an announced length is checked against the limit
    // here.
    const uint64_t total = contentLength(answer.headers);
    const uint64_t limit = maxMediaBytes_.load();
    if (total > limit) {
        _fail(request, net::NetError(5,
                                     "The song's media is announced as " + std::to_string(total) + " bytes, more than " +
                                         std::to_string(limit) + ".",
                                     __FILE__, __LINE__, kFunction));
        return;
    }
    // A download leaves room on its disk for the music library and the recordings.
    const bool copy = request->permanence != StorageStrategy::Temporary;
    // <whole>: what the download takes in all, its part written aside included.
    const auto room = [&](uint64_t more, uint64_t whole) {
        if (copy) return roomForOfflineCopies(more, whole);
        if (roomForTemporaryMedia(more)) return true;
        // The temporary area is a cache: its least recently used files make way first.
        const uint64_t need = more > UINT64_MAX - kOfflineFreeMargin ? UINT64_MAX : kOfflineFreeMargin + more;
        try {
            return leavesMargin(storage_->_makeTemporaryRoom(need), more);
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto noRoom = [&] {
        return copy ? storage::NoRoomError(4, "Too little free disk space for the song's offline copy.", __FILE__,
                                           __LINE__, kFunction)
                    : storage::NoRoomError(5, "Too little free disk space to load the song.", __FILE__, __LINE__,
                                           kFunction);
    };
    // With an unannounced length, total is 0 and only the margin is checked here; the pieces are
    // checked as they come.
    if (!room(total, total)) {
        // The next pass asks for this copy only once there is room for it.
        if (copy) _keepRefusedSize(request->song.id, total, 0);
        _fail(request, noRoom());
        return;
    }
    // Written aside and registered only once whole: no load takes a file being written,
    // and a download that ends early leaves nothing a later load would take.
    std::unique_ptr<StorageStrategy::PartialStream> partial;
    try {
        partial = storage_->_createPartialStream(request->name, request->permanence);
    } catch (const Error& e) {
        _fail(request, e);
        return;
    }
    std::ostream* out = &partial->stream();
    // Drops the partial stream without a commit and nulls out so nothing writes through it
    // afterwards.
    auto discard = [&] {
        out = nullptr;
        partial.reset();
    };

    std::vector<char> piece(kPieceBytes);
    uint64_t got = 0;
    // Each turn copies the listeners' callbacks under mutex_ and calls them without it. It then
    // takes out cancellations and reads one piece of at most kPieceBytes.
    for (;;) {
        // Started reaches callers that joined since the last piece.
        struct Call {
            StartedFunction started;
            ProgressFunction progress;
            std::shared_ptr<SongMedia> media;
        };
        std::vector<Call> calls;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (Listener& l : request->listeners) {
                // A caller that joins during the download gets a media object of its own with the
                // request's user id.
                if (!l.media) l.media = std::make_shared<SongMedia>(request->song, request->media->userId());
                calls.push_back(Call{l.startedCalled ? StartedFunction() : l.started, l.progress, l.media});
                l.startedCalled = true;
            }
        }
        for (Call& c : calls) {
            if (c.started) c.started(c.media);
            // total may be 0 here when the length was not announced.
            if (c.progress && got > 0) c.progress(got, got, total);
        }
        cancelled = _takeCancelled(request, abandoned);
        notifyCancelled(cancelled);
        if (abandoned) {
            discard();
            _retire(request);
            return;
        }
        answer.body->read(piece.data(), std::streamsize(piece.size()));
        const std::streamsize n = answer.body->gcount();
        // No bytes read means the body ended; whether it ended whole is judged after the loop.
        if (n <= 0) break;
        // got never exceeds limit, so limit - got cannot wrap. With limit 100 and got 90, a piece
        // of 20 exceeds the 10 left and fails.
        if (uint64_t(n) > limit - got) {
            // An endless body would fill the disk that holds the library and the recordings.
            discard();
            _fail(request, net::NetError(5, "The song's media is larger than " + std::to_string(limit) + " bytes.",
                                         __FILE__, __LINE__, kFunction));
            return;
        }
        // A copy is judged by max(total, got + n), which is its whole size as far as known so far.
        if (!room(uint64_t(n), std::max(total, got + uint64_t(n)))) {
            discard();
            // Without an announced length, got + n is kept as the least the copy takes.
            if (copy) _keepRefusedSize(request->song.id, total, got + uint64_t(n));
            _fail(request, noRoom());
            return;
        }
        out->write(piece.data(), n);
        if (!*out) {
            discard();
            _fail(request, storage::StorageError(3, "The song's media could not be written.", __FILE__, __LINE__,
                                                 kFunction));
            return;
        }
        got += uint64_t(n);
    }
    out->flush();
    const bool written = bool(*out);
    // A transfer that was cut, stalled or aborted ends its body like a whole one.
    const bool transferred = !answer.complete || answer.complete();
    // Three failures, judged in this order: the write failed, the transfer was cut, or an
    // announced length was not reached.
    if (!written || !transferred || (total > 0 && got != total)) {
        discard();
        if (!written)
            _fail(request, storage::StorageError(3, "The song's media could not be written.", __FILE__, __LINE__,
                                                 kFunction));
        else if (!transferred)
            _fail(request, net::NetError(4, "The song's media transfer failed after " + std::to_string(got) + " bytes.",
                                         __FILE__, __LINE__, kFunction));
        else
            _fail(request, net::NetError(4,
                                         "The song's media ended after " + std::to_string(got) + " of " +
                                             std::to_string(total) + " bytes.",
                                         __FILE__, __LINE__, kFunction));
        return;
    }
    try {
        partial->commit();
    } catch (const Error& e) {
        discard();
        _fail(request, e);
        return;
    }
    partial.reset();
    // A copy that was stored forgets any size recorded from an earlier refusal.
    if (copy) _keepSize(request->song.id, 0);

    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The request leaves active_ before the callbacks, so a caller arriving now finds the
        // committed file through the cache.
        listeners.swap(request->listeners);
        active_.erase(std::remove(active_.begin(), active_.end(), request), active_.end());
    }
    for (Listener& l : listeners) {
        if (!l.media) l.media = std::make_shared<SongMedia>(request->song, request->media->userId());
        try {
            // Each listener opens its own stream of the committed file; a failed open is reported
            // to that listener only.
            l.media->_setData(storage_->_openStream(request->name, request->permanence), got);
        } catch (const Error& e) {
            if (l.error) l.error(e);
            continue;
        }
        if (l.buffer) l.media->bufferData();
        if (!l.startedCalled && l.started) l.started(l.media);
        if (l.progress) l.progress(got, got, total);
        // A listener cancelled during the last piece gets a cancellation error instead of done.
        if (l.cancel.isCancelled()) {
            if (l.error) l.error(CancellationError(2, "Request cancelled.", __FILE__, __LINE__, kFunction));
        } else if (l.done) {
            l.done();
        }
    }
    _startQueued();
}

// Events that could not be saved stay in memory and go with the next report.
void MediaManager::_keepUnstored(const JSONNode& event) {
    std::lock_guard<std::mutex> hold(reportMutex_);
    unstored_.push_back(event);
}

// storing_ lets only one storing task run at a time. Events queued while it runs are picked up by
// its loop, so no second task starts.
void MediaManager::_queuePlayEvent(JSONNode event) {
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(reportMutex_);
        toStore_.push_back(std::move(event));
        start = !storing_;
        storing_ = true;
    }
    if (!start) return;
    auto self = shared_from_this();
    // Without tasks (the client is shutting down) the event is stored here, to go next time.
    if (!runAsync([self] { self->_storePlayEvents(); })) _storePlayEvents();
}

// Swaps out batches until the queue is empty. storing_ is cleared and a report claimed under the
// same lock as the empty check, so playReportsIdle cannot see a quiet moment between storing and
// reporting.
void MediaManager::_storePlayEvents() {
    std::lock_guard<std::mutex> one(storeMutex_);  // one store at a time keeps the events' order
    bool report = false;
    for (;;) {
        std::vector<JSONNode> batch;
        {
            std::lock_guard<std::mutex> hold(reportMutex_);
            batch.swap(toStore_);
            if (batch.empty()) {
                storing_ = false;
                // Claimed in the same step, so that no moment looks idle before the report.
                report = _claimReport();
                break;
            }
        }
        for (const JSONNode& event : batch) {
            try {
                // Saved outside reportMutex_, so events can be queued while the disk works.
                storage_->saveObject(event);
            } catch (const Error& e) {
                debugLog("warning: play event not stored '%s'", e.getMessage().c_str());
                _keepUnstored(event);
            }
        }
    }
    if (report) _launchReport();
}

bool MediaManager::playReportsIdle() {
    std::lock_guard<std::mutex> hold(reportMutex_);
    return toStore_.empty() && !storing_ && !reporting_;
}

// The caller holds reportMutex_. When a report already runs, reportAgain_ makes it run once more
// after it finishes instead of starting a second one at the same time.
bool MediaManager::_claimReport() {
    if (reporting_) {
        reportAgain_ = true;
        return false;
    }
    reporting_ = true;
    reportAgain_ = false;
    return true;
}

// If no task can run, the claim is let go, and the events wait for a later report.
void MediaManager::_launchReport() {
    auto self = shared_from_this();
    if (!runAsync([self] { self->_sendReport(); })) {
        std::lock_guard<std::mutex> hold(reportMutex_);
        reporting_ = false;
    }
}

void MediaManager::reportPlays() {
    bool report = false;
    {
        std::lock_guard<std::mutex> hold(reportMutex_);
        report = _claimReport();
    }
    if (report) _launchReport();
}

// Sends the stored events of the current user followed by the unstored ones held in memory; an
// index below storedCount marks a stored event. finish either lets go of the report claim or
// launches the next report at once when one was asked for meanwhile.
void MediaManager::_sendReport() {
    auto finish = [self = shared_from_this()] {
        bool again = false;
        {
            std::lock_guard<std::mutex> hold(self->reportMutex_);
            again = self->reportAgain_;
            self->reportAgain_ = false;
            // Another report follows at once: it stays claimed.
            self->reporting_ = again;
        }
        if (again) self->_launchReport();
    };
    std::list<JSONNode> events;
    std::vector<JSONNode> unstored;
    try {
        // When the storage cannot be read, only the unstored events are sent.
        events = storage_->findObjects(Object::PlayEvent, "user_id", currentUserId());
    } catch (const Error& e) {
        debugLog("warning: stored play events unreadable '%s'", e.getMessage().c_str());
    }
    {
        std::lock_guard<std::mutex> hold(reportMutex_);
        unstored.swap(unstored_);
    }
    for (JSONNode& e : unstored) events.push_back(std::move(e));
    if (events.empty()) {
        finish();
        return;
    }
    JSONNode::Value array = JSONNode::Value::array();
    for (const JSONNode& e : events) {
        JSONNode::Value v = e.raw();
        v.erase("__pl_type__");
        array.push_back(std::move(v));
    }
    JSONNode parameters;
    parameters.set("events", JSONNode("events", std::move(array)));
    const size_t storedCount = events.size() - unstored.size();
    // Put back at the front, so they stay ahead of events kept meanwhile.
    auto keepUnstored = [this, unstored]() {
        std::lock_guard<std::mutex> hold(reportMutex_);
        unstored_.insert(unstored_.begin(), unstored.begin(), unstored.end());
    };
    std::shared_ptr<api::Dispatch> dispatch;
    try {
        dispatch = api::Dispatch::getInstance();
    } catch (const Error& e) {
        keepUnstored();
        finish();
        return;
    }
    auto self = shared_from_this();
    dispatch->send(
        api::Request(http::Request::Post, kPlaysRoute, parameters),
        [self, events, storedCount, unstored, finish](const api::Response& answer) {
            std::set<std::string> taken;
            bool all = true;
            // Without an "accepted" list every event counts as taken. With accepted ["g1"], a
            // stored event with guid g1 is removed, and an unstored event with any other guid is
            // kept for next time.
            if (answer.body.type() == JSON_NODE && answer.body.contains("accepted")) {
                all = false;
                for (const JSONNode::Value& g : answer.body.raw()["accepted"])
                    if (g.is_string()) taken.insert(g.get<std::string>());
            }
            size_t i = 0;
            std::vector<JSONNode> kept;
            for (const JSONNode& e : events) {
                const bool stored = i++ < storedCount;
                std::string guid;
                try {
                    // An event without a play_guid keeps an empty guid and counts as taken only
                    // when everything does.
                    guid = e.getString("play_guid");
                } catch (const Error&) {
                }
                const bool wasTaken = all || taken.count(guid);
                // Stored events not taken stay in storage and are found again by the next report.
                if (stored && wasTaken) {
                    try {
                        self->storage_->removeObjectById(Object::PlayEvent, e.getInt("event_id"));
                    } catch (const Error& err) {
                        debugLog("warning: reported play event not removed '%s'", err.getMessage().c_str());
                    }
                } else if (!stored && !wasTaken) {
                    kept.push_back(e);
                }
            }
            if (!kept.empty()) {
                std::lock_guard<std::mutex> hold(self->reportMutex_);
                self->unstored_.insert(self->unstored_.begin(), kept.begin(), kept.end());
            }
            finish();
        },
        [keepUnstored, finish](const Error& e) {
            debugLog("reportPlays error '%s'", e.getMessage().c_str());
            keepUnstored();
            finish();
        });
}

// ---- Locker ----

namespace {
// Fills added with remote items whose ids are not local and removed with local songs whose ids are
// not remote, in list order and with each id once. Local {1,2} against remote {2,3,3} gives added
// {3} and removed {1}.
template <typename Remote, typename IdOf>
void diffById(const std::list<SongPartial>& local, const std::list<Remote>& remote, IdOf idOf,
              std::list<Remote>& added, std::list<SongPartial>& removed) {
    std::unordered_set<int64_t> localIds, remoteIds;
    localIds.reserve(local.size());
    remoteIds.reserve(remote.size());
    for (const SongPartial& s : local) localIds.insert(s.id);
    for (const Remote& r : remote) remoteIds.insert(idOf(r));
    std::unordered_set<int64_t> seen;
    for (const Remote& r : remote)
        if (!localIds.count(idOf(r)) && seen.insert(idOf(r)).second) added.push_back(r);
    seen.clear();
    for (const SongPartial& s : local)
        if (!remoteIds.count(s.id) && seen.insert(s.id).second) removed.push_back(s);
}
}  // namespace

void Locker::_diffSongs(const std::list<SongPartial>& local, const std::list<SongPartial>& remote,
                        std::list<SongPartial>& added, std::list<SongPartial>& removed) {
    diffById(local, remote, [](const SongPartial& s) { return s.id; }, added, removed);
}

void Locker::_diffConnectors(const std::list<SongPartial>& local, const SongConnectors& remote, SongConnectors& added,
                             std::list<SongPartial>& removed) {
    diffById(local, remote, [](const content::_details::Connector<SongPartial>& c) { return c.item.id; }, added,
             removed);
}

namespace {

// Keeps the storage's access batch open while a locker download runs.
struct AccessBatch {
    // The batch begins with the object and ends with it; copying is deleted so that it ends only
    // once.
    explicit AccessBatch(StorageStrategy& storage) : storage(storage) { storage._beginAccessBatch(); }
    ~AccessBatch() { storage._endAccessBatch(); }
    AccessBatch(const AccessBatch&) = delete;
    AccessBatch& operator=(const AccessBatch&) = delete;
    StorageStrategy& storage;
};

// One pass of offline copies, one song at a time. A song's completion schedules the next step as a
// task instead of calling it directly. The object lives as long as a callback or a queued step
// holds it through shared_from_this.
struct SyncDownload : std::enable_shared_from_this<SyncDownload> {
    // First member, gone last: the batch ends when the download object does.
    std::unique_ptr<AccessBatch> accessBatch;
    SyncCancel cancel;
    std::shared_ptr<std::list<SongPartial>> songs;
    std::list<SongPartial>::const_iterator next;
    size_t count = 0;
    size_t handled = 0;
    Locker::ProgressFunction progress;
    std::function<void()> done;
    std::function<void(const Error&)> error;
    // Only the latest failure is kept; at the end it goes to error instead of done.
    std::unique_ptr<Error> lastFailure;
    // A copy was refused for room: the pass copies nothing more.
    bool noRoom = false;

    // A cancelled pass stops with no callback. It ends after count songs or at the end of the
    // list.
    void step() {
        if (cancel.cancelled()) return;
        if (handled >= count || next == songs->end()) {
            if (lastFailure) {
                if (error) error(*lastFailure);
            } else if (done) {
                done();
            }
            return;
        }
        const SongPartial song = *next;
        std::shared_ptr<MediaManager> manager;
        try {
            manager = MediaManager::getInstance();
        } catch (const Error& e) {
            if (error) error(e);
            return;
        }
        auto self = shared_from_this();
        // Moves to the next song, reports the finished one as index handled - 1, and queues the
        // next step. When runAsync is refused, no further step runs.
        auto advance = [self, song, manager] {
            self->handled += 1;
            ++self->next;
            if (self->cancel.cancelled()) return;
            if (self->progress)
                self->progress(SyncCursor{self->handled - 1, song.id}, unsigned(self->handled), unsigned(self->count));
            manager->runAsync([self] { self->step(); });
        };
        // While the disk is nearly full, and once a copy was refused for room, the songs are
        // gone through without copies (the manager says so once): the list stays whole, and
        // the next pass copies again when there is room.
        if (noRoom || !manager->roomForOfflineCopies()) {
            advance();
            return;
        }
        // Each song is loaded as a permanent copy without buffering, and advance serves as its
        // done callback.
        manager->loadSongMedia(
            StorageStrategy::Permanent, song, false, nullptr, nullptr, advance,
            [self, song, advance](const Error& e) {
                if (self->cancel.cancelled()) return;
                // A refusal for room does not stop the pass: the remaining songs are gone through
                // without copies.
                if (e.getClassCode() == kNoRoomClass) {
                    self->noRoom = true;
                    advance();
                    return;
                }
                // Being offline ends the pass through error, without advancing.
                if (e.getClassCode() == kOfflineClass) {
                    debugLog("locker download offline at song %lld", static_cast<long long>(song.id));
                    if (self->error) self->error(e);
                    return;
                }
                debugLog("warning: locker song %lld not downloaded '%s'", static_cast<long long>(song.id),
                         e.getMessage().c_str());
                self->lastFailure = std::make_unique<Error>(e);
                advance();
            },
            cancel.requestToken());
    }
};

}  // namespace

// A null list counts as empty, and count is clamped to the list's length. A pass cancelled before
// it starts calls nothing.
void Locker::_syncDownload(SyncCancel cancel, std::shared_ptr<std::list<SongPartial>> songs, size_t count,
                           ProgressFunction progress, std::function<void()> done,
                           std::function<void(const Error&)> error) {
    auto run = std::make_shared<SyncDownload>();
    run->cancel = cancel;
    run->songs = songs ? songs : std::make_shared<std::list<SongPartial>>();
    run->next = run->songs->begin();
    run->count = std::min(count, run->songs->size());
    run->progress = std::move(progress);
    run->done = std::move(done);
    run->error = std::move(error);
    if (cancel.cancelled()) return;
    // Every stored song is opened: their access dates are written together at the end.
    try {
        // When no manager or storage can be had, the pass runs without an access batch.
        run->accessBatch = std::make_unique<AccessBatch>(MediaManager::getInstance()->storage());
    } catch (const Error&) {
    }
    // Reports 0 of count before the first step, which runs on the caller's thread.
    if (run->progress) run->progress(SyncCursor{}, 0, unsigned(run->count));
    run->step();
}

}  // namespace pl
