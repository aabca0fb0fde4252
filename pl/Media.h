#pragma once
// Song media of the streaming client: cancel tokens, the media of one song (its data stream
// and its play reports), the media manager that downloads media into the storage strategy's
// areas, and the locker's offline copies.
//
// Media files are named "<user id>_<song id>_song" (pl::mediaName) in the temporary or the
// permanent area. A download is GET /songs/{id}/media as a streamed answer: any status but
// 200 is an error and stores nothing; a body shorter than its Content-Length, and a transfer
// that failed after its first bytes (cut, stalled, aborted), are errors and their file is
// removed, and so is a media larger than the limit (setMaxMediaBytes). A download is written
// aside (StorageStrategy::_createPartialStream) and stored only once it is whole, so no load
// ever takes a file that is being written. Progress is (bytes so far, bytes so far,
// Content-Length or 0), once per piece read. Each caller's cancel token is read between
// pieces: a cancelled caller gets CancellationError (class 0x01040000) and leaves the
// download; the download stops when no caller is left. Requests for a song already running
// or queued are joined (one download, each caller with a media and stream of its own), and so
// is a temporary request for a song whose offline copy is being downloaded; at most
// kMaxActive downloads run at once, the others wait in order. Either area keeps
// kOfflineFreeMargin free on its disk: a download announced too long for that is refused, one
// that arrives while the disk fills is stopped (NoRoomError, nothing kept). An offline copy
// whose size is known from an earlier refusal is refused without a transfer while the room is
// still too small; one sent without a length is known by the bytes that had come when it was
// refused, the least it takes. A temporary request that joined an offline copy refused for
// room goes on as a download of its own. A stored file is delivered from a task: started,
// progress (n, n, n), then fully loaded (or "Request cancelled after local load." when the
// token was set meanwhile).
//
// Play reports: playAt, pauseAt, seek and ejectAt queue a play event (type "playEvent": a
// GUID, the action, from, to and when, times in 100 ns); a task stores the queued events in
// the cache, in order, and POSTs the user's stored events to /my/plays (parameter "events",
// their JSON array). The caller never waits for the cache. The answer's
// "accepted" lists the GUIDs the service took (without it, a success takes them all); taken
// events are removed, the others go with the next report. One report is in flight at a time.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "pl/Content.h"
#include "pl/PlError.h"
#include "pl/Strategies.h"

namespace pl {

// A request's cancel token: copies share one flag; a new token's flag is clear.
class Cancel {
public:
    Cancel() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    explicit Cancel(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    // Sets the flag; true when it was set already.
    bool cancel() const { return flag_->exchange(true); }
    bool isCancelled() const { return flag_->load(); }
    const std::shared_ptr<std::atomic<bool>>& flag() const { return flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// A synchronisation's cancel token (copies share one flag).
class SyncCancel {
public:
    SyncCancel() : flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { flag->store(true); }
    bool cancelled() const { return flag->load(); }
    // A request token that is set when this synchronisation is cancelled.
    Cancel requestToken() const { return Cancel(flag); }
    std::shared_ptr<std::atomic<bool>> flag;
};

// Where a locker download stands: the index of the song just handled and its id.
struct SyncCursor {
    size_t index = 0;
    int64_t songId = 0;
};

// "<user id>_<object id>_<type>", both ids in decimal.
std::string mediaName(int64_t userId, const ObjectPartial& object);

class MediaManager;

// The media of one song. Its data stream exists once the media is complete; it stays valid
// while the media lives, even when the cache removes the file meanwhile.
class SongMedia {
public:
    SongMedia(SongPartial song, int64_t userId);
    const SongPartial& song() const { return song_; }
    int64_t userId() const { return userId_; }
    // The media's data; null until complete.
    std::istream* data();
    // The same, shared: it stays readable while it is kept, after the media is gone.
    std::shared_ptr<std::istream> sharedData();
    // The size in bytes (0 until complete).
    uint64_t size() const { return size_.load(); }
    // Reads the whole data into memory; the stream then no longer needs the file.
    void bufferData();

    // Play reports, times in 100 ns from the start of the track.
    void playAt(time::Ticks at);
    void pauseAt(time::Ticks at);
    void ejectAt(time::Ticks at);
    void seek(time::Ticks from, time::Ticks to);

    void _setData(std::shared_ptr<std::istream> data, uint64_t size);

private:
    void report(const char* action, time::Ticks from, time::Ticks to);

    const SongPartial song_;
    const int64_t userId_;
    std::mutex mutex_;
    std::shared_ptr<std::istream> data_;
    std::atomic<uint64_t> size_{0};
};

class MediaManager : public std::enable_shared_from_this<MediaManager> {
public:
    using StartedFunction = std::function<void(const std::shared_ptr<SongMedia>&)>;
    using ProgressFunction = std::function<void(uint64_t, uint64_t, uint64_t)>;
    using DoneFunction = std::function<void()>;
    using ErrorFunction = std::function<void(const Error&)>;
    static constexpr size_t kMaxActive = 4;
    static constexpr size_t kPieceBytes = 64 * 1024;
    // The largest media a download keeps (an hour of uncompressed CD audio is ~600 MB).
    static constexpr uint64_t kMaxMediaBytes = uint64_t(1) << 30;
    // What downloads leave free on their disk, for the music library and recordings.
    static constexpr uint64_t kOfflineFreeMargin = uint64_t(2) << 30;
    // The songs whose refused copies' sizes are kept.
    static constexpr size_t kMaxKnownSizes = 4096;

    MediaManager(StorageStrategy* storage, TaskStrategy* tasks);
    ~MediaManager();
    static std::shared_ptr<MediaManager> getInstance();

    // Loads the media of <song> into the area <permanence>; every outcome ends in one call of
    // done or error. <cancel> becomes the request's token (a fresh one when not given); it is
    // returned.
    Cancel loadSongMedia(StorageStrategy::Permanence permanence, const SongPartial& song, bool buffer,
                         StartedFunction started, ProgressFunction progress, DoneFunction done, ErrorFunction error,
                         Cancel cancel = Cancel());

    // The largest media a download keeps from now on (0: kMaxMediaBytes). A larger announced
    // length is refused before anything is written; a body that grows past it is stopped.
    void setMaxMediaBytes(uint64_t bytes) { maxMediaBytes_.store(bytes > 0 ? bytes : kMaxMediaBytes); }
    // There is room for offline copies: their disk keeps kOfflineFreeMargin free after
    // <more> bytes more. The first time there is not, says so in the log; it is said again
    // only once the room has grown to take a copy refused since, <whole> bytes in all when
    // part of it was on the disk already (a copy stopped while it arrives).
    bool roomForOfflineCopies(uint64_t more = 0, uint64_t whole = 0);
    // The same for a download into the temporary area (nothing logged).
    bool roomForTemporaryMedia(uint64_t more = 0);
    // Downloads running and waiting.
    size_t activeCount();
    size_t queuedCount();

    // Sends the stored play events (from a task).
    void reportPlays();
    // No play event is waiting to be stored and no report is on its way.
    bool playReportsIdle();
    // Stores <event> and reports it, from a task, after the events queued before it.
    void _queuePlayEvent(JSONNode event);
    // Keeps an event the cache could not store for the next report.
    void _keepUnstored(const JSONNode& event);

    StorageStrategy& storage() { return *storage_; }
    // Queues <task> on the task strategy; false (nothing queued) once detached.
    bool runAsync(const TaskStrategy::Task& task);
    // Forgets the task strategy (the client shuts down; callbacks may still arrive).
    void detach();

private:
    struct Listener;
    struct MediaRequest;
    using RequestPtr = std::shared_ptr<MediaRequest>;

    RequestPtr _findRequest(std::deque<RequestPtr>& list, int64_t songId, StorageStrategy::Permanence permanence);
    Cancel _mergeRequest(const RequestPtr& request, Listener listener);
    std::shared_ptr<SongMedia> _getMediaFromCache(StorageStrategy::Permanence permanence, const SongPartial& song,
                                                  int64_t userId);
    Cancel _load(StorageStrategy::Permanence permanence, const SongPartial& song, Listener listener);
    // The size of <songId>'s media as a refused copy announced it, or the least it takes
    // when it came without a length (0: not known).
    uint64_t _knownSize(int64_t songId);
    // Keeps <size> (0: forgets the song).
    void _keepSize(int64_t songId, uint64_t size);
    // A copy refused for room: keeps its <announced> length, else the <received> bytes as
    // the least it takes (never less than known already).
    void _keepRefusedSize(int64_t songId, uint64_t announced, uint64_t received);
    void _deliverStored(std::shared_ptr<SongMedia> media, Listener listener);
    void _start(const RequestPtr& request);
    void _stream(const RequestPtr& request, const http::StreamResponse& answer);
    void _fail(const RequestPtr& request, const Error& error);
    void _startQueued();
    // A request of the same file is running (a new one waits for it); under mutex_.
    bool _busyName(const std::string& name, StorageStrategy::Permanence permanence);
    // Drops a finished or abandoned request and starts waiting ones.
    void _retire(const RequestPtr& request);
    std::vector<Listener> _takeCancelled(const RequestPtr& request, bool& abandoned);
    void _sendReport();
    void _storePlayEvents();
    // Under reportMutex_: true when the caller is to launch a report.
    bool _claimReport();
    void _launchReport();

    StorageStrategy* storage_;
    std::atomic<uint64_t> maxMediaBytes_{kMaxMediaBytes};
    std::mutex roomMutex_;
    bool toldNoRoom_ = false;                         // under roomMutex_
    uint64_t toldUntilFree_ = 0;                      // under roomMutex_: the free space that ends it
    std::unordered_map<int64_t, uint64_t> knownSizes_;  // under roomMutex_: song id -> bytes
    std::mutex tasksMutex_;
    TaskStrategy* tasks_;  // guarded by tasksMutex_
    std::mutex mutex_;
    std::deque<RequestPtr> active_;
    std::deque<RequestPtr> queued_;

    std::mutex reportMutex_;
    bool reporting_ = false;
    bool reportAgain_ = false;
    std::vector<JSONNode> unstored_;
    std::vector<JSONNode> toStore_;  // play events in the order reported, not stored yet
    bool storing_ = false;           // a store of toStore_ is queued or running
    std::mutex storeMutex_;          // held while play events are stored
};

// The locker's offline copies.
struct Locker {
    using ProgressFunction = std::function<void(const SyncCursor&, unsigned, unsigned)>;
    // The songs of <remote> missing from <local> and those of <local> missing from <remote>
    // (compared by id), each in its list's order.
    static void _diffSongs(const std::list<SongPartial>& local, const std::list<SongPartial>& remote,
                           std::list<SongPartial>& added, std::list<SongPartial>& removed);
    // The same for the connectors the service sent: those of songs missing from <local> (one
    // per song, in <remote>'s order, owner and rank kept). Both run in time linear in the
    // lists' lengths.
    using SongConnectors = std::list<content::_details::Connector<SongPartial>>;
    static void _diffConnectors(const std::list<SongPartial>& local, const SongConnectors& remote,
                                SongConnectors& added, std::list<SongPartial>& removed);
    // Fetches the offline copy of each of the first <count> songs into the permanent area, one
    // after another (a stored copy is kept). Progress (cursor, songs handled, count) comes
    // first with 0 handled, then after each song. A song that cannot be had is logged and
    // skipped; at the end error gets the last such failure, else done runs. An offline
    // network ends the download at once with its error. The first copy refused for room ends
    // the copying: the other songs are gone through without copies. Once <cancel> is set, the running
    // download stops and nothing more is called.
    static void _syncDownload(SyncCancel cancel, std::shared_ptr<std::list<SongPartial>> songs, size_t count,
                              ProgressFunction progress, std::function<void()> done,
                              std::function<void(const Error&)> error);
};

}  // namespace pl
