#pragma once
// The streaming client's root: its singletons, the local content cache, the API requests
// built on the dispatcher, paged lists, the catalogue search and the reload of the stored
// user.
//
// Paged lists ask for pages of 100 from offset 0. The next page starts where the items the
// last page carried end (its "data" length, nulls included; a disagreeing "count" is logged),
// so a page shorter than asked for loses nothing. A page that carries nothing ends the list
// with what was gathered, and so does a list reaching past twice the first "total" plus a page
// (logged): a "total" that keeps growing cannot keep a list going for ever. Nor can a huge one:
// a list ends at 50,000 items carried (nulls and items that cannot be read count too), at 1,000
// pages, once its items take 256 MiB in memory (the item that would pass that is left out; a
// locker of 50,000 songs of four artists, each with three 150-byte image addresses, takes some
// 210 MiB), and when a page carries the same ids as the page before (a service that does not
// follow the offset), without that page (all logged). A list that ends in any of these ways
// before its "total" is reached is delivered marked not whole (PagedList::whole): it is what
// the service listed so far, not proof that the rest is gone. So is a list whose pages gave
// different totals (the list changed while it was listed: an item that moved across a page
// boundary is in none of them) and one with a null item (it cannot say what it stands for).
// An item that cannot be read (a content object's texts are bounded too, see Content.h) is
// skipped, with one log line a page for all it skipped. A page that fails or does not have the
// page's shape drops the list and reaches its error function.
//
// The cached locker is bounded by the same item cap: a list that is not whole adds no locker
// row past it, the cached locker is read up to it, and song rows that no locker, playlist or
// deck uses are removed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "pl/Content.h"
#include "pl/Media.h"
#include "pl/Strategies.h"
#include "pl/api/Api.h"

namespace pl {

// The holder of the content objects the client works with.
class ContentWarehouse {
public:
    ContentWarehouse();
    ~ContentWarehouse();
    ContentWarehouse(const ContentWarehouse&) = delete;
    ContentWarehouse& operator=(const ContentWarehouse&) = delete;
    static ContentWarehouse& getInstance();
};

namespace content {
// The local content cache: the storage strategy the client was given.
class Cache {
public:
    explicit Cache(StorageStrategy* storage) : storage_(storage) {}
    static std::shared_ptr<Cache> getInstance() { return Singleton<Cache>::getInstance(); }
    StorageStrategy& storage() { return *storage_; }
    // Stores <object> with its kind ("__pl_type__") set from <type>.
    void save(JSONNode object, Object::Type type);

private:
    StorageStrategy* storage_;
};
}  // namespace content

using CurrentUser = api::CurrentUser;

using PlaylistConnector = content::_details::Connector<PlaylistPartial>;
using SongConnector = content::_details::Connector<SongPartial>;
using PlaylistConnectors = std::list<PlaylistConnector>;
using SongConnectors = std::list<SongConnector>;

// One received page of a paged list.
struct PagedResult {
    api::Request request;
    api::Response answer;
    int32_t limit = 0;
    int32_t offset = 0;
};

class Root {
public:
    using ErrorFunction = std::function<void(const Error&)>;
    // The new auth token, the user id and the stored profile.
    using ReloadFunction = std::function<void(const std::string&, int64_t, const JSONNode&)>;

    // Registers the root, its host table and its content warehouse; a second live root raises
    // SingletonError "Singleton already exists for this type.".
    Root(std::string clientKey, std::string publicKey, std::string clientVersion);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    static Root& getInstance();

    // Sets the strategies the glue made (before init).
    NetworkStrategy* networkStrategy = nullptr;
    StorageStrategy* storageStrategy = nullptr;
    TaskStrategy* taskStrategy = nullptr;

    // Starts the dispatcher and the content cache over the strategies.
    void init();
    // Stops them (and forgets the signed-in user).
    void shutdown();

    api::HostManager& hosts() { return hostManager_; }
    const std::string& clientVersion() const { return clientVersion_; }

    // Signs the stored, authenticated user in again: its refresh token is sent to /my/token;
    // onSuccess gets the new token. No stored profile: onError with code 1 "No profiles
    // available.", nothing sent.
    void reloadUser(const ReloadFunction& onSuccess, const ErrorFunction& onError);
    // The media of <song> in the temporary area (Part of the track load): MediaManager's
    // loadSongMedia with permanence 0.
    Cancel loadSongMedia(const SongPartial& song, bool buffer, MediaManager::StartedFunction started,
                         MediaManager::ProgressFunction progress, MediaManager::DoneFunction done,
                         MediaManager::ErrorFunction error, Cancel cancel = Cancel());
    // Makes the signed-in user of <token>, <refreshToken> and the service's <profile> (its
    // "user_id" a number) and stores the profile, marked authenticated with the refresh
    // token, for the next start's reload. Raises the JSON errors of a profile without a
    // numeric "user_id" and the storage's errors; nothing changes then.
    void buildCurrentUser(const std::string& token, const std::string& refreshToken, const JSONNode& profile);
    // One page of songs of the catalogue.
    void search(const std::string& text, int32_t limit, int32_t offset,
                const std::function<void(const PagedResult&)>& onSuccess, const ErrorFunction& onError);

private:
    // Registers the root first of all; a second root stops here.
    struct Registration {
        explicit Registration(Root* root);
        ~Registration();
        Root* root;
    };
    Registration registration_;
    std::string clientVersion_;
    std::string clientKey_;
    std::string publicKey_;
    api::HostManager hostManager_;
    ContentWarehouse warehouse_;
    std::atomic<bool> constructed_{false};
};

namespace api {

using SyncCancel = pl::SyncCancel;

// A list gathered from the service's pages.
template <typename Item>
struct PagedList : std::list<content::_details::Connector<Item>> {
    // False when the list ended before the service's last page (one of its bounds, a page
    // repeated, a total that kept growing, a page that carried nothing before the total),
    // when its pages gave different totals (the list changed while it was listed) or when a
    // page carried a null item: what it lacks may still be listed at the service.
    bool whole = true;
    // True when the service could not give the list and the cached one stands in for it.
    bool cached = false;
    // The ids of the items the service listed that could not be read: still listed, though
    // not in the list. (An item whose id cannot be read either leaves the list not whole.)
    std::vector<int64_t> unreadIds;
};
using PagedSongs = PagedList<SongPartial>;
using PagedPlaylists = PagedList<PlaylistPartial>;

template <typename Item>
using PagesDone = std::function<void(std::shared_ptr<PagedList<Item>>)>;

// Sends the first page of <request> (its parameters get "offset" 0 and "limit" 100) and
// gathers every page into connectors of <ownerId>.
void fetchPlaylistPages(Request request, int64_t ownerId, PagesDone<PlaylistPartial> done,
                        std::function<void(const Error&)> fail);
void fetchSongPages(Request request, int64_t ownerId, PagesDone<SongPartial> done,
                    std::function<void(const Error&)> fail);

// The user's playlists and locker; when the service cannot give them, the cached ones.
void fetchUserPlaylists(int64_t ownerId, PagesDone<PlaylistPartial> done);
void fetchLocker(int64_t ownerId, PagesDone<SongPartial> done);
// The locker for the synchronisation: failures go to <fail>.
SyncCancel fetchLockerForSync(int64_t ownerId, PagesDone<SongPartial> done, std::function<void(const Error&)> fail);

// Downloads the offline copies of the user's cached locker songs (Locker::_syncDownload).
SyncCancel downloadLocker(int64_t ownerId, Locker::ProgressFunction progress, std::function<void()> done,
                          std::function<void(const Error&)> error);
// The same for <songs>, the locker just gathered: nothing is read back from the cache.
SyncCancel downloadLocker(std::shared_ptr<std::list<SongPartial>> songs, Locker::ProgressFunction progress,
                          std::function<void()> done, std::function<void(const Error&)> error);

// The cached lists of a user (order key 0); an item missing or unreadable is skipped with
// a log line. The locker is read up to the item cap (maxListItems), its first rows.
std::shared_ptr<PlaylistConnectors> cachedPlaylists(int64_t ownerId);
std::shared_ptr<SongConnectors> cachedLocker(int64_t ownerId);
// The service's locker <remote> against the cached one of <ownerId>, compared by song id from
// the cache's locker rows alone (one query; no cached song is read): <added> gets the
// connectors of the songs the cache does not list (one a song, in <remote>'s order),
// <removed> the ids of the cached songs <remote> no longer lists (in the cache's order). A
// song <remote> lists but could not read is still listed, and a list that is not whole
// removes nothing; nor does it add a song past the item cap (maxListItems): the ids of the
// new songs left out go to <leftOut> when given (logged). A cache that cannot be read counts
// as empty (logged).
void diffCachedLocker(int64_t ownerId, const PagedSongs& remote, SongConnectors& added,
                      std::vector<int64_t>& removed, std::vector<int64_t>* leftOut = nullptr);
// The ids diffCachedLocker leaves out of <remote> (none for a whole list), without copying
// the songs it would add.
std::vector<int64_t> lockerSongsPastCap(int64_t ownerId, const PagedSongs& remote);

// A song from the cache (found: on the calling thread), else from the service, then stored.
void fetchSong(int64_t id, std::function<void(const Song&)> found, std::function<void(const Error&)> fail);
// A playlist with its songs from the service, stored; the stored one when that fails.
void fetchPlaylist(int64_t id, std::function<void(const Playlist&)> done, std::function<void(const Error&)> fail);
// The new token for <refreshToken>.
void renewToken(const std::string& refreshToken, int64_t userId, const JSONNode& profile,
                Root::ReloadFunction done, std::function<void(const Error&)> fail);
// The first step of signing in; a failure is logged ("beginAuth error '%s'") and goes to
// <fail> when there is one.
void beginAuth(std::function<void(const Response&)> done, std::function<void(const Error&)> fail = nullptr);

// Stores a locker item (its song first) and a user's playlist (its playlist first).
void saveLockerItem(const SongConnector& connector);
void saveUserPlaylist(const PlaylistConnector& connector);
// The same for whole lists, stored together (an item that fails is logged and skipped).
void saveLockerItems(const SongConnectors& connectors);
// Queues <task> to run on another thread; false when it cannot (the tasks are going).
using PostTask = std::function<bool(std::function<void()>)>;
// What one part of a locker's store holds at most (its songs at what they take in memory):
// one transaction, whose commit (user.db and content.db together) costs what some hundred
// songs do; a part of the largest songs is stored in about half a second.
constexpr size_t kLockerPartBytes = size_t(8) << 20;
// Stores <connectors> as saveLockerItems does, in parts of kLockerPartBytes, each part a task
// that <post> queues once the one before is stored: the network thread and the other tasks go
// on between the parts. <done> runs after the last part, on its thread (also when a part
// failed: the rest goes unstored, logged). A part that <post> refuses ends the store there,
// without <done>.
void saveLockerItemsInParts(std::shared_ptr<const SongConnectors> connectors, PostTask post,
                            std::function<void()> done);
void saveUserPlaylists(const PlaylistConnectors& connectors);
void removeLockerItem(int64_t userId, int64_t songId);
// Removes the cached songs that no locker, no playlist and none of <inUse> (the decks' songs)
// uses; how many went. A cache that cannot do it is logged and keeps them.
size_t removeUnusedSongs(const std::vector<int64_t>& inUse);

// The bytes a paged list keeps at most from now on (0: the program's bound).
void setMaxListBytesForTests(size_t bytes);
// What a paged list keeps at most (its items at what they take in memory).
constexpr size_t kMaxListBytes = size_t(256) << 20;
// The items a paged list carries at most.
constexpr size_t kMaxListItems = 50000;
// The items a paged list carries at most from now on (0: the program's bound), and now.
void setMaxListItemsForTests(size_t items);
size_t maxListItems();

// The page routes.
std::string songRoute(int64_t id);
std::string playlistRoute(int64_t id);

}  // namespace api
}  // namespace pl
