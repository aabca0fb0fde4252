/*
 * Keeps the process-wide Root and ContentWarehouse in pointers guarded by one mutex, starts and
 * stops the dispatch, cache, media and message singletons, and signs users in and out through a
 * cached profile row. The api functions fetch paged lists by chaining requests: fetchPages makes a
 * shared PageChain, requestPage sends one page with its offset, and handlePage appends that page's
 * items and then either asks for the next offset or ends the list through endList, under caps on
 * items, pages and bytes. When the network fails, some lists fall back to the cache. The locker is
 * compared with its cached rows to find songs to add or remove, and is stored in parts bounded by
 * bytes, optionally as posted tasks that queue one another.
 */
#include "pl/Root.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <random>
#include <type_traits>
#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/MvLog.h"
#include "pl/MessageCenter.h"

namespace pl {

namespace {

// The one registered Root and ContentWarehouse; g_registry guards every read and write of both
// pointers.
Root* g_root = nullptr;
ContentWarehouse* g_warehouse = nullptr;
std::mutex g_registry;

// Each route segment is a function-local static, built on its first call and returned by
// reference.
const std::string& routeMy() {
    static const std::string s = "my";
    return s;
}
const std::string& routeToken() {
    static const std::string s = "token";
    return s;
}
const std::string& routePlaylists() {
    static const std::string s = "playlists";
    return s;
}
const std::string& routeLocker() {
    static const std::string s = "locker";
    return s;
}
const std::string& routeSongs() {
    static const std::string s = "songs";
    return s;
}
const std::string& routeBeginAuth() {
    static const std::string s = "users/oauth/begin";
    return s;
}
// Column keys shared by the profile rows, the link rows and the JSON forms of items.
const char* const kUserId = "user_id";
const char* const kPlaylistId = "playlist_id";
const char* const kSongId = "song_id";

// Looks up the cache singleton on every call instead of keeping a pointer to it.
std::shared_ptr<content::Cache> cache() { return content::Cache::getInstance(); }

}  // namespace

// Registers this warehouse; building a second one while the first is alive throws SingletonError,
// and nothing is registered.
ContentWarehouse::ContentWarehouse() {
    std::lock_guard<std::mutex> hold(g_registry);
    if (g_warehouse)
        PL_THROW(SingletonError, 1, "Singleton already exists for this type.",
                 "pl::Singleton<class pl::ContentWarehouse>::Singleton");
    g_warehouse = this;
}
// Clears the slot only if it still holds this instance, so destroying an instance that never
// registered leaves the live one in place.
ContentWarehouse::~ContentWarehouse() {
    std::lock_guard<std::mutex> hold(g_registry);
    if (g_warehouse == this) g_warehouse = nullptr;
}
// Throws SingletonError when nothing is registered; the lock covers only the lookup, not the use
// of the returned reference.
ContentWarehouse& ContentWarehouse::getInstance() {
    std::lock_guard<std::mutex> hold(g_registry);
    if (!g_warehouse) PL_THROW(SingletonError, 1, "No singleton instance created yet.", "pl::Singleton::getInstance");
    return *g_warehouse;
}

namespace {
// A partial media file kept in memory until it is committed through _createStream.
class MemoryPartialStream : public StorageStrategy::PartialStream {
public:
    // Holds a reference to its storage, so the storage must outlive the partial stream.
    MemoryPartialStream(StorageStrategy& storage, std::string name, StorageStrategy::Permanence permanence)
        : storage_(storage), name_(std::move(name)), permanence_(permanence) {}
    // Writers fill this in-memory buffer; nothing reaches the storage before commit.
    std::ostream& stream() override { return bytes_; }
    // Checks the buffer first, so a buffer whose writes failed throws before any stream is created
    // in the storage.
    void commit() override {
        static const char* const kFunction = "pl::StorageStrategy::PartialStream::commit";
        if (!bytes_) PL_THROW(storage::StorageError, 3, "The media file '" + name_ + "' could not be written.", kFunction);
        std::shared_ptr<std::iostream> out = storage_._createStream(name_, permanence_);
        const std::string bytes = bytes_.str();
        // Empty content writes nothing, but the stream is still created and flushed, so an empty
        // media file is stored.
        if (out && !bytes.empty()) out->write(bytes.data(), std::streamsize(bytes.size()));
        if (out) out->flush();
        if (!out || !*out) {
            // The handle is dropped before the storage is asked to remove the stream, so no
            // failed, half-written stream stays under this name.
            out.reset();
            storage_._removeStream(name_, permanence_);
            PL_THROW(storage::StorageError, 3, "The media file '" + name_ + "' could not be written.", kFunction);
        }
    }

private:
    StorageStrategy& storage_;
    const std::string name_;
    const StorageStrategy::Permanence permanence_;
    std::stringstream bytes_;
};
}  // namespace

// Every partial stream made here buffers the whole file in memory and writes it in one step at
// commit.
std::unique_ptr<StorageStrategy::PartialStream> StorageStrategy::_createPartialStream(const std::string& name,
                                                                                       Permanence permanence) {
    return std::make_unique<MemoryPartialStream>(*this, name, permanence);
}

// Saves each object on its own: one that throws an Error is logged and skipped, and the rest are
// still saved.
void StorageStrategy::saveObjects(const std::list<JSONNode>& objects) {
    for (const JSONNode& object : objects) {
        try {
            saveObject(object);
        } catch (const Error& e) {
            debugLog("warning: object not stored '%s'", e.getMessage().c_str());
        }
    }
}

// Reads every match and then trims the list to limit; a limit of 0 gives an empty list.
std::list<JSONNode> StorageStrategy::findFirstObjects(Object::Type type, const std::string& column, const int64_t& value,
                                                      size_t limit) {
    std::list<JSONNode> found = findObjects(type, column, value);
    if (found.size() > limit) found.resize(limit);
    return found;
}

// The object is taken by value, so the type tag it gets is not seen in the caller's copy.
void content::Cache::save(JSONNode object, Object::Type type) {
    object.set("__pl_type__", JSONNode("__pl_type__", Object::typeToString(type)));
    storage_->saveObject(object);
}

// Registers r as the one Root; a second registration while one is alive throws SingletonError, and
// the destructor clears the slot only if it still holds this root.
Root::Registration::Registration(Root* r) : root(r) {
    std::lock_guard<std::mutex> hold(g_registry);
    if (g_root)
        PL_THROW(SingletonError, 1, "Singleton already exists for this type.", "pl::Singleton<class pl::Root>::Singleton");
    g_root = r;
}
Root::Registration::~Registration() {
    std::lock_guard<std::mutex> hold(g_registry);
    if (g_root == root) g_root = nullptr;
}

Root::Root(std::string clientKey, std::string publicKey, std::string clientVersion)
    : registration_(this),
      clientVersion_(std::move(clientVersion)),
      clientKey_(std::move(clientKey)),
      publicKey_(std::move(publicKey)) {
    // Set only once every member listed above has been initialised.
    constructed_.store(true);
}

// Tears down the singletons that init made, so destroying the Root also stops them.
Root::~Root() { shutdown(); }

Root& Root::getInstance() {
    std::lock_guard<std::mutex> hold(g_registry);
    if (!g_root) PL_THROW(SingletonError, 1, "No singleton instance created yet.", "pl::Singleton::getInstance");
    return *g_root;
}

// networkStrategy, storageStrategy and taskStrategy must be set before this call. The first three
// singletons are created unconditionally; the MessageCenter is created only when none exists, so
// an existing one is kept.
void Root::init() {
    Singleton<api::Dispatch>::create(networkStrategy);
    Singleton<content::Cache>::create(storageStrategy);
    Singleton<MediaManager>::create(storageStrategy, taskStrategy);
    if (!Singleton<MessageCenter>::exists()) Singleton<MessageCenter>::create();
}

// Detaches the media manager before anything is destroyed, and ignores any Error from that. It is
// then destroyed first, before the dispatch and cache it may use; the user and the message center
// go last.
void Root::shutdown() {
    if (Singleton<MediaManager>::exists()) {
        try {
            Singleton<MediaManager>::getInstance()->detach();
        } catch (const Error&) {
        }
    }
    Singleton<MediaManager>::destroy();
    Singleton<api::Dispatch>::destroy();
    Singleton<content::Cache>::destroy();
    Singleton<api::CurrentUser>::destroy();
    Singleton<MessageCenter>::destroy();
}

// Stores a profile row marked authenticated for reloadUser to find later. Then creates the
// CurrentUser singleton with a new session id.
void Root::buildCurrentUser(const std::string& token, const std::string& refreshToken, const JSONNode& profile) {
    const int64_t userId = profile.getInt(kUserId);
    JSONNode stored;
    stored.push_back(JSONNode(kUserId, userId));
    stored.push_back(JSONNode("refresh_token", refreshToken));
    const JSONNode::Value& raw = profile.raw();
    // A name or country that is missing or not a string is stored as an empty string, so every
    // stored row has all three keys.
    for (const char* key : {"first_name", "last_name", "country_code"}) {
        auto it = raw.find(key);
        stored.push_back(JSONNode(key, it != raw.end() && it->is_string() ? it->get<std::string>() : std::string()));
    }
    // Stored as the string "true" because reloadUser searches for exactly that text.
    stored.push_back(JSONNode("authenticated", "true"));
    cache()->save(stored, Object::User);
    // A session id of this sign-in: positive, different at every sign-in.
    static std::mutex randomMutex;
    // One generator for the process, seeded once; the mutex is needed because mt19937_64 is not
    // safe to call from two threads at once.
    static std::mt19937_64 random{std::random_device{}()};
    int64_t sessionId = 0;
    {
        std::lock_guard<std::mutex> hold(randomMutex);
        // Shifting by 2 leaves at most 2^62 - 1, and adding 1 gives a value from 1 to 2^62, always
        // positive in int64_t.
        sessionId = int64_t(random() >> 2) + 1;
    }
    Singleton<api::CurrentUser>::create(userId, sessionId, token, refreshToken, profile);
}

// A failure to delete the cached profile is only logged; the CurrentUser singleton is destroyed
// either way.
void api::CurrentUser::logOut() {
    try {
        cache()->storage().removeObjectById(Object::User, userId_);
    } catch (const Error& e) {
        debugLog("error: the signed-in user's profile could not be deleted '%s'", e.getMessage().c_str());
    }
    Singleton<api::CurrentUser>::destroy();
}

// Uses the first stored profile marked authenticated. Every failure reaches onError and returns;
// onSuccess is reached only through renewToken.
void Root::reloadUser(const ReloadFunction& onSuccess, const ErrorFunction& onError) {
    std::list<JSONNode> profiles;
    try {
        profiles = storageStrategy->searchObjects(Object::User, "authenticated", "true");
    } catch (const Error& e) {
        onError(e);
        return;
    }
    if (profiles.empty()) {
        onError(Error(1, "No profiles available.", "pl/root/Root.i", 292, "pl::Root::reloadUser"));
        return;
    }
    const JSONNode& profile = profiles.front();
    std::string refreshToken;
    int64_t userId = 0;
    try {
        refreshToken = profile.getString("refresh_token");
        userId = profile.getInt(kUserId);
    } catch (const Error& e) {
        onError(e);
        return;
    }
    api::renewToken(refreshToken, userId, profile, onSuccess, onError);
}

// With no MediaManager the error callback, if set, gets the Error and an empty Cancel is returned;
// otherwise the load goes ahead with Temporary permanence.
Cancel Root::loadSongMedia(const SongPartial& song, bool buffer, MediaManager::StartedFunction started,
                           MediaManager::ProgressFunction progress, MediaManager::DoneFunction done,
                           MediaManager::ErrorFunction error, Cancel cancel) {
    std::shared_ptr<MediaManager> manager;
    try {
        manager = MediaManager::getInstance();
    } catch (const Error& e) {
        if (error) error(e);
        return Cancel();
    }
    return manager->loadSongMedia(StorageStrategy::Temporary, song, buffer, std::move(started), std::move(progress),
                                  std::move(done), std::move(error), std::move(cancel));
}

// Sends one song query for a single page; no pages are chained here.
void Root::search(const std::string& text, int32_t limit, int32_t offset,
                  const std::function<void(const PagedResult&)>& onSuccess, const ErrorFunction& onError) {
    api::Query query;
    query.type = Object::Song;
    query.text = text;
    query.limit = limit;
    query.offset = offset;
    const api::Request request = query.toRequest();
    std::shared_ptr<api::Dispatch> dispatch;
    try {
        dispatch = api::Dispatch::getInstance();
    } catch (const Error& e) {
        onError(e);
        return;
    }
    // The request is captured by value, so the PagedResult handed to onSuccess gets the same
    // request that was sent.
    dispatch->send(
        request,
        [request, limit, offset, onSuccess](const api::Response& answer) {
            onSuccess(PagedResult{request, answer, limit, offset});
        },
        onError);
}

namespace api {

namespace {

// Items asked for in each page request.
constexpr int32_t kPageLimit = 100;

// Sends through the dispatcher; no dispatcher reaches <fail>.
template <typename OnResponse>
void dispatch(const Request& request, OnResponse onResponse, std::function<void(const Error&)> fail) {
    std::shared_ptr<Dispatch> d;
    try {
        d = Dispatch::getInstance();
    } catch (const Error& e) {
        if (fail) fail(e);
        return;
    }
    d->send(request, std::move(onResponse), std::move(fail));
}

// Wall-clock milliseconds times 1000, leaving 1000 rank slots per millisecond. At t ms a page's
// playlists rank t*1000+1, t*1000+2 and so on, so a page fetched a later millisecond ranks after
// an earlier page of fewer than 1000 kept items.
uint64_t clockKey() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) * 1000u;
}

// A list ends at kMaxListItems items carried (readable or not), at kMaxListPages pages, or
// once its items take kMaxListBytes in memory, whatever its pages say.
constexpr int kMaxListPages = 2 * int(kMaxListItems) / kPageLimit;
// Atomic so that the ForTests setters can change a cap while lists are read; handlePage loads each
// cap once per page.
std::atomic<size_t> g_maxListBytes{kMaxListBytes};
std::atomic<size_t> g_maxListItems{kMaxListItems};
// A list node's links besides its value.
constexpr size_t kListNodeBytes = 2 * sizeof(void*);

// The state of one paged fetch. Each pending page request captures the shared pointer, so the
// chain lives while a page is on its way.
template <typename Item>
struct PageChain {
    using List = PagedList<Item>;
    std::shared_ptr<List> list = std::make_shared<List>();
    // Stored on each item's connector as its owner.
    int64_t ownerId = 0;
    // Gets the gathered list from endList once the chain stops.
    PagesDone<Item> done;
    std::function<void(const Error&)> fail;
    // -1 until the first page is handled.
    int64_t firstTotal = -1;
    bool totalChanged = false;     // a page's total differed from the first page's
    std::vector<int64_t> lastIds;  // the ids the last page carried, in order
    int64_t carried = 0;           // items the pages carried, nulls and unreadable ones included
    int pages = 0;
    size_t bytes = 0;              // what the kept items' texts take
    LeftOut leftOut;               // what the songs read left out, told when the list ends
};

// Declared ahead because handlePage and requestPage call each other.
template <typename Item>
void requestPage(std::shared_ptr<PageChain<Item>> chain, Request request, int32_t limit, int32_t offset);

// The key of an item's id in its JSON form.
template <typename Item>
const char* idKeyOf() {
    // playlist_id for PlaylistPartial, song_id for any other item type.
    return std::is_same_v<Item, PlaylistPartial> ? kPlaylistId : kSongId;
}

// Ends <chain>'s list: delivered, marked not whole unless <whole>.
template <typename Item>
void endList(const std::shared_ptr<PageChain<Item>>& chain, bool whole) {
    // whole is only ever cleared here, never set, so a list already marked not whole stays so.
    if (!whole) chain->list->whole = false;
    chain->leftOut.log("of the list");
    chain->done(chain->list);
}

// A received page, read where it lies (an answer is never copied).
struct PageView {
    const Request& request;
    const Response& answer;
    int32_t limit;
    int32_t offset;
};

template <typename Item>
void handlePage(const std::shared_ptr<PageChain<Item>>& chain, const PageView& page) {
    const JSONNode& body = page.answer.body;
    // The items are read where they lie: a page of large songs is not copied.
    const JSONNode::Value& bodyValue = body.raw();
    // A wrong page shape throws from here rather than ending the list.
    if (!bodyValue.is_object()) PL_THROW(json::ShapeError, 1, "A page is not an object.", "pl::api::handlePage");
    const auto dataMember = bodyValue.find("data");
    if (dataMember == bodyValue.end())
        PL_THROW(json::JSONError, 1, "Missing JSON member 'data'.", "pl::api::handlePage");
    if (!dataMember->is_array())
        PL_THROW(json::ShapeError, 1, "A page's \"data\" is not an array.", "pl::api::handlePage");
    // Offsets are 32-bit: a larger total is taken as the largest offset.
    const int64_t total = std::clamp<int64_t>(body.getInt("total"), 0, INT32_MAX);
    // Used only to warn when it disagrees with the number of elements the page carried.
    const int64_t count = body.getInt("count");

    typename PageChain<Item>::List items;
    // Playlists are ranked by arrival time; songs keep rank 0.
    const bool ranked = std::is_same_v<Item, PlaylistPartial>;
    const uint64_t t = ranked ? clockKey() : 0;
    uint64_t kept = 0;
    std::vector<int64_t> ids;
    const JSONNode::Value& raw = *dataMember;
    const size_t maxBytes = g_maxListBytes.load();
    bool full = false;
    // Starts from what the earlier pages kept, so the byte cap covers the whole list.
    size_t bytes = chain->bytes;
    size_t skipped = 0, nulls = 0;
    std::string firstSkipped;
    for (const JSONNode::Value& element : raw) {
        // A null cannot say which item it stands for: the list cannot name what it lacks.
        if (element.is_null()) {
            ++nulls;
            chain->list->whole = false;
            continue;
        }
        content::_details::Connector<Item> c;
        c.ownerKey = kUserId;
        c.ownerId = chain->ownerId;
        // One item the service got wrong costs that item, not the list; it is still listed.
        try {
            c.item = Item::fromValue(element, &chain->leftOut);
        } catch (const Error& e) {
            // Only the first failure's message is kept for the per-page warning.
            if (skipped++ == 0) firstSkipped = e.getMessage();
            // An unreadable item with an integral id that fits int64_t goes into unreadIds, so a
            // locker diff does not take it as removed. Otherwise the list is marked not whole: an
            // unsigned id of 2^63 exceeds INT64_MAX and does that.
            auto id = element.is_object() ? element.find(idKeyOf<Item>()) : element.end();
            if (id != element.end() && id->is_number_integer() &&
                !(id->is_number_unsigned() && id->template get<uint64_t>() > uint64_t(INT64_MAX)))
                chain->list->unreadIds.push_back(id->template get<int64_t>());
            else
                chain->list->whole = false;
            continue;
        }
        // The item at what it takes in the list: its node, its connector and what it holds.
        const size_t itemBytes = kListNodeBytes + sizeof(c) + c.item.textBytes();
        // Compared as the room left rather than as a sum, so a huge item cannot wrap the total.
        // With a cap of 1000, 900 used and an item of 150, 150 > 100 marks the list full.
        if (itemBytes > maxBytes - bytes) {
            full = true;
            // The rest of the page is not read, and is not counted as skipped or null.
            break;
        }
        bytes += itemBytes;
        // Ranks run t+1, t+2 and so on in page order; kept counts only the items kept.
        c.rank = ranked ? t + ++kept : 0;
        ids.push_back(c.item.id);
        items.push_back(std::move(c));
    }
    // Said once a page, however many it skipped.
    if (skipped > 0)
        debugLog("warning: list items skipped at offset %d: %zu, the first '%s'", page.offset, skipped,
                 firstSkipped.c_str());
    if (nulls > 0) debugLog("warning: page at offset %d carried %zu null items: the list is not whole", page.offset, nulls);
    // A service that does not follow the offset answers the same page again: the list ends
    // with what was gathered.
    if (!ids.empty() && ids == chain->lastIds) {
        // The repeated page is not appended, so the list holds each repeated item once.
        debugLog("warning: page at offset %d repeats the last page: the list ends", page.offset);
        endList(chain, false);
        return;
    }
    // A page that kept no items leaves lastIds empty, and an empty list is never taken as a
    // repeat.
    chain->lastIds = std::move(ids);
    // splice moves the nodes over without copying the items.
    chain->list->splice(chain->list->end(), items);
    chain->bytes = bytes;

    // Counts every element: nulls, unreadable items and those past the byte cut. So the next
    // offset steps over all of them.
    const int64_t carried = int64_t(raw.size());
    if (carried != count)
        debugLog("warning: page at offset %d carried %lld items, its count says %lld", page.offset,
                 static_cast<long long>(carried), static_cast<long long>(count));
    // Only the first page handled sets the total that later pages are compared with.
    if (chain->firstTotal < 0) chain->firstTotal = total;
    // Pages that give different totals were read from a list that changed meanwhile: an item
    // that moved across a page boundary may be in none of them.
    if (total != chain->firstTotal && !chain->totalChanged) {
        chain->totalChanged = true;
        debugLog("warning: page at offset %d gives the total %lld, the first page gave %lld: the list changed while it "
                 "was listed",
                 page.offset, static_cast<long long>(total), static_cast<long long>(chain->firstTotal));
    }
    chain->carried += carried;
    ++chain->pages;
    // A page at offset 200 that carried 100 elements gives 300.
    const int64_t next = int64_t(page.offset) + carried;
    const size_t maxItems = g_maxListItems.load();
    // The list is trimmed to the item cap here, before any other check ends it.
    if (chain->list->size() > maxItems) {
        chain->list->resize(maxItems);
        chain->list->whole = false;
    }
    // What the items take ends a list of large items before its other caps.
    if (full) {
        debugLog("warning: paged list cut at %zu bytes (%zu items)", maxBytes, chain->list->size());
        endList(chain, false);
        return;
    }
    // With a total of 250, pages at 0, 100 and 200 carrying 100, 100 and 50 give next 250 and end
    // the list. It stays whole unless a total changed or an earlier step cleared whole.
    if (next >= total) {
        endList(chain, !chain->totalChanged);
        return;
    }
    // The service said more were coming: the list ends short of its total.
    if (carried == 0) {
        debugLog("warning: page at offset %d carried nothing, its total says %lld: the list ends", page.offset,
                 static_cast<long long>(total));
        endList(chain, false);
        return;
    }
    // However large the total, a list ends at its cap, and so do pages that carry only
    // items that cannot be read, or only a few items each.
    if (chain->list->size() >= maxItems) {
        debugLog("warning: paged list cut at %zu items", maxItems);
        endList(chain, false);
        return;
    }
    // Caps what the pages carried, so pages of only nulls or unreadable items still end.
    if (chain->carried >= int64_t(maxItems)) {
        debugLog("warning: paged list cut after %lld items carried (%zu read)", static_cast<long long>(chain->carried),
                 chain->list->size());
        endList(chain, false);
        return;
    }
    if (chain->pages >= kMaxListPages) {
        debugLog("warning: paged list cut after %d pages", chain->pages);
        endList(chain, false);
        return;
    }
    // Ends a list whose pages run far past the first total: with a first total of 300 and a limit
    // of 100, it ends once next passes 700.
    if (next > 2 * chain->firstTotal + page.limit) {
        debugLog("warning: paged list ended at offset %lld, its total kept growing (first total %lld)",
                 static_cast<long long>(next), static_cast<long long>(chain->firstTotal));
        endList(chain, false);
        return;
    }
    // next is below total here, and total is at most INT32_MAX, so the cast to int32_t cannot
    // wrap.
    requestPage(chain, page.request, page.limit, int32_t(next));
}

template <typename Item>
void requestPage(std::shared_ptr<PageChain<Item>> chain, Request request, int32_t limit, int32_t offset) {
    // Replaces parameters that are not a JSON object before offset and limit are set in them.
    if (request.parameters.type() != JSON_NODE) request.parameters = JSONNode();
    request.parameters.set("offset", JSONNode("offset", offset));
    request.parameters.set("limit", JSONNode("limit", limit));
    // The failure callback captures only a copy of fail, not the chain, so a failed request does
    // not keep the chain alive.
    auto fail = chain->fail;
    dispatch(
        request,
        [chain, request, limit, offset](const Response& answer) {
            handlePage(chain, PageView{request, answer, limit, offset});
        },
        [fail](const Error& e) { fail(e); });
}

template <typename Item>
void fetchPages(Request request, int64_t ownerId, PagesDone<Item> done, std::function<void(const Error&)> fail) {
    // Any parameters in the caller's request are dropped, and the first page asks for offset 0
    // with the page limit.
    auto chain = std::make_shared<PageChain<Item>>();
    chain->ownerId = ownerId;
    chain->done = std::move(done);
    chain->fail = std::move(fail);
    request.parameters = JSONNode();
    requestPage(chain, std::move(request), kPageLimit, 0);
}

Request myListRequest(const std::string& segment) {
    // A GET with no body; "locker" gives "/my/locker".
    return Request(http::Request::Get, "/" + routeMy() + "/" + segment, JSONNode());
}

// The cached list of <ownerId>: its first <maxItems> rows are read (<cut> tells whether
// there were more).
template <typename Item>
std::shared_ptr<std::list<content::_details::Connector<Item>>> cachedList(int64_t ownerId, Object::Type linkType,
                                                                          const char* idKey, Object::Type itemType,
                                                                          size_t maxItems, bool* cut = nullptr) {
    auto list = std::make_shared<std::list<content::_details::Connector<Item>>>();
    std::list<JSONNode> rows;
    if (cut) *cut = false;
    try {
        // One row past the bound tells that there are more, without reading them.
        rows = maxItems == SIZE_MAX ? cache()->storage().findObjects(linkType, kUserId, ownerId)
                                    : cache()->storage().findFirstObjects(linkType, kUserId, ownerId, maxItems + 1);
    } catch (const Error& e) {
        debugLog("warning: cached list of type %d unreadable '%s'", int(linkType), e.getMessage().c_str());
        return list;
    }
    if (rows.size() > maxItems) {
        debugLog("warning: cached list of type %d read up to %zu items, the cache holds more", int(linkType), maxItems);
        rows.resize(maxItems);
        if (cut) *cut = true;
    }
    for (const JSONNode& row : rows) {
        long long id = 0;
        try {
            id = row.getInt(idKey);
            content::_details::Connector<Item> c;
            c.ownerKey = kUserId;
            c.ownerId = ownerId;
            c.item = Item::fromJSON(cache()->storage().fetchObject(itemType, id));
            list->push_back(std::move(c));
        } catch (const Error& e) {
            debugLog("warning: cached item %lld skipped '%s'", id, e.getMessage().c_str());
        }
    }
    return list;
}

}  // namespace

// 0 restores the default cap.
void setMaxListBytesForTests(size_t bytes) { g_maxListBytes.store(bytes > 0 ? bytes : kMaxListBytes); }
void setMaxListItemsForTests(size_t items) { g_maxListItems.store(items > 0 ? items : kMaxListItems); }
size_t maxListItems() { return g_maxListItems.load(); }

// Id 0 gives the bare "/songs"; 42 gives "/songs/42".
std::string songRoute(int64_t id) {
    return "/" + routeSongs() + (id == 0 ? std::string() : "/" + std::to_string(id));
}
std::string playlistRoute(int64_t id) {
    return "/" + routePlaylists() + (id == 0 ? std::string() : "/" + std::to_string(id));
}

void fetchPlaylistPages(Request request, int64_t ownerId, PagesDone<PlaylistPartial> done,
                        std::function<void(const Error&)> fail) {
    fetchPages<PlaylistPartial>(std::move(request), ownerId, std::move(done), std::move(fail));
}
void fetchSongPages(Request request, int64_t ownerId, PagesDone<SongPartial> done,
                    std::function<void(const Error&)> fail) {
    fetchPages<SongPartial>(std::move(request), ownerId, std::move(done), std::move(fail));
}

// Playlists are read without a bound; the locker is bounded by the item cap, and the caller is not
// told when the cache holds more.
std::shared_ptr<PlaylistConnectors> cachedPlaylists(int64_t ownerId) {
    return cachedList<PlaylistPartial>(ownerId, Object::UserPlaylist, kPlaylistId, Object::Playlist, SIZE_MAX);
}
std::shared_ptr<SongConnectors> cachedLocker(int64_t ownerId) {
    return cachedList<SongPartial>(ownerId, Object::LockerSong, kSongId, Object::Song, g_maxListItems.load());
}

namespace {
// The song ids of the cached locker rows of <ownerId>, in the cache's order (none when the
// cache cannot be read, logged).
std::vector<int64_t> cachedLockerIds(int64_t ownerId) {
    std::vector<int64_t> cached;
    try {
        for (const JSONNode& row : cache()->storage().findObjects(Object::LockerSong, kUserId, ownerId))
            cached.push_back(row.getInt(kSongId));
    } catch (const Error& e) {
        debugLog("warning: cached locker unreadable '%s'", e.getMessage().c_str());
        // Cleared so that a read which failed part way leaves no partial id list behind.
        cached.clear();
    }
    return cached;
}

// Goes through the songs of <remote> the cache does not know, each once, in order: <add>
// gets those the cache may take, <leaveOut> the ids of the others. A list that is not whole
// removes nothing, so what it adds stays: it adds no song past the item cap (a whole list
// holds at most that many, and removes the others).
template <typename Add>
void newLockerSongs(const std::unordered_set<int64_t>& known, const PagedSongs& remote,
                    std::unordered_set<int64_t>& listed, Add add, std::vector<int64_t>& leaveOut) {
    const size_t maxItems = g_maxListItems.load();
    // A whole list has no bound. Otherwise the room is what the cap leaves above the cached songs:
    // with a cap of 1000, 950 cached gives 50, and 1200 cached gives 0.
    size_t room = remote.whole ? SIZE_MAX : known.size() < maxItems ? maxItems - known.size() : 0;
    size_t added = 0;
    for (const SongConnector& c : remote) {
        // The id enters listed before the cached check, so cached ids are listed too, and
        // diffCachedLocker does not remove them; a repeated remote id is handled once.
        if (!listed.insert(c.item.id).second || known.count(c.item.id)) continue;
        if (room == 0) {
            leaveOut.push_back(c.item.id);
            continue;
        }
        --room;
        ++added;
        add(c);
    }
    if (!leaveOut.empty())
        debugLog("warning: locker list incomplete: %zu new songs not stored, the cache holds %zu of at most %zu",
                 leaveOut.size(), known.size() + added, maxItems);
}
}  // namespace

// A whole list leaves nothing out. Otherwise the same choice as diffCachedLocker is made, with no
// song added, and the ids that would be left out are returned.
std::vector<int64_t> lockerSongsPastCap(int64_t ownerId, const PagedSongs& remote) {
    std::vector<int64_t> leftOut;
    if (remote.whole) return leftOut;
    const std::vector<int64_t> cached = cachedLockerIds(ownerId);
    const std::unordered_set<int64_t> known(cached.begin(), cached.end());
    std::unordered_set<int64_t> listed;
    listed.reserve(remote.size());
    newLockerSongs(known, remote, listed, [](const SongConnector&) {}, leftOut);
    return leftOut;
}

// added gets the new songs that fit; removed gets cached ids absent from the remote list. leftOut,
// when given, gets the new songs past the cap.
void diffCachedLocker(int64_t ownerId, const PagedSongs& remote, SongConnectors& added,
                      std::vector<int64_t>& removed, std::vector<int64_t>* leftOut) {
    const std::vector<int64_t> cached = cachedLockerIds(ownerId);
    std::unordered_set<int64_t> known(cached.begin(), cached.end()), listed;
    listed.reserve(remote.size() + remote.unreadIds.size());
    std::vector<int64_t> notAdded;
    newLockerSongs(known, remote, listed, [&](const SongConnector& c) { added.push_back(c); }, notAdded);
    if (leftOut) leftOut->insert(leftOut->end(), notAdded.begin(), notAdded.end());
    // What a list that ended early lacks is not gone from the locker.
    if (!remote.whole) return;
    // Unreadable remote items are still in the locker, so they are listed and are not removed.
    listed.insert(remote.unreadIds.begin(), remote.unreadIds.end());
    for (int64_t id : cached)
        if (!listed.count(id) && known.erase(id)) removed.push_back(id);
}

namespace {
// The cached list as a list gathered (whole unless <cut>: it is all the cache knows).
template <typename Item>
std::shared_ptr<PagedList<Item>> asPaged(std::shared_ptr<std::list<content::_details::Connector<Item>>> cached,
                                         bool cut = false) {
    // The cached connectors are moved into the new list, so the list passed in is left empty.
    auto paged = std::make_shared<PagedList<Item>>();
    paged->splice(paged->end(), *cached);
    paged->whole = !cut;
    paged->cached = true;
    return paged;
}
}  // namespace

// On a network failure the error is dropped, and done gets the cached playlists marked as cached.
// done is copied because it serves both paths.
void fetchUserPlaylists(int64_t ownerId, PagesDone<PlaylistPartial> done) {
    fetchPlaylistPages(myListRequest(routePlaylists()), ownerId, done,
                       [ownerId, done](const Error&) { done(asPaged(cachedPlaylists(ownerId))); });
}

// The cache fallback is bounded by the item cap, and is marked not whole when the cache held more.
void fetchLocker(int64_t ownerId, PagesDone<SongPartial> done) {
    fetchSongPages(myListRequest(routeLocker()), ownerId, done, [ownerId, done](const Error&) {
        bool cut = false;
        auto cached = cachedList<SongPartial>(ownerId, Object::LockerSong, kSongId, Object::Song,
                                              g_maxListItems.load(), &cut);
        done(asPaged(std::move(cached), cut));
    });
}

// Failures go to fail; there is no cache fallback here.
SyncCancel fetchLockerForSync(int64_t ownerId, PagesDone<SongPartial> done, std::function<void(const Error&)> fail) {
    SyncCancel token;
    fetchSongPages(myListRequest(routeLocker()), ownerId, std::move(done), std::move(fail));
    return token;
}

SyncCancel downloadLocker(int64_t ownerId, Locker::ProgressFunction progress, std::function<void()> done,
                          std::function<void(const Error&)> error) {
    auto songs = std::make_shared<std::list<SongPartial>>();
    // The songs are moved out of the connectors into a plain list of songs.
    const std::shared_ptr<SongConnectors> cached = cachedLocker(ownerId);
    for (SongConnector& c : *cached) songs->push_back(std::move(c.item));
    return downloadLocker(std::move(songs), std::move(progress), std::move(done), std::move(error));
}

SyncCancel downloadLocker(std::shared_ptr<std::list<SongPartial>> songs, Locker::ProgressFunction progress,
                          std::function<void()> done, std::function<void(const Error&)> error) {
    SyncCancel cancel;
    // The size is read before songs is moved into the call, since argument order is unspecified
    // and the move could come first.
    const size_t count = songs->size();
    Locker::_syncDownload(cancel, std::move(songs), count, std::move(progress), std::move(done), std::move(error));
    return cancel;
}

// Reads the cache first; only a JSON error or a not-found error leads to a network fetch, and any
// other Error goes to fail.
void fetchSong(int64_t id, std::function<void(const Song&)> found, std::function<void(const Error&)> fail) {
    bool fetch = false;
    Song song;
    try {
        song = Song::fromJSON(cache()->storage().fetchObject(Object::Song, id));
    } catch (const json::JSONError&) {
        fetch = true;
    } catch (const storage::NotFoundError&) {
        fetch = true;
    } catch (const Error& e) {
        fail(e);
        return;
    }
    if (!fetch) {
        found(song);
        return;
    }
    dispatch(
        Request(http::Request::Get, songRoute(id), JSONNode()),
        [found, fail](const Response& answer) {
            Song fetched;
            try {
                answer.assertOkay();
                fetched = Song::fromJSON(answer.body);
                cache()->save(fetched.toJSON(), Object::Song);
            } catch (const Error& e) {
                fail(e);
                return;
            }
            // Called outside the try, so an Error thrown by found is not turned into a call to
            // fail.
            found(fetched);
        },
        fail);
}

// Tries the network first, in two requests: the playlist, then its songs. Any failure in either,
// or in building or saving the playlist, falls back to the cached playlist, and fail is called
// only when that fails too.
void fetchPlaylist(int64_t id, std::function<void(const Playlist&)> done, std::function<void(const Error&)> fail) {
    auto fromCache = [id, done, fail](const Error&) {
        Playlist stored;
        try {
            stored = Playlist::fromJSON(cache()->storage().fetchObject(Object::Playlist, id));
        } catch (const Error& e) {
            fail(e);
            return;
        }
        done(stored);
    };
    dispatch(
        Request(http::Request::Get, playlistRoute(id), JSONNode()),
        [id, done, fromCache](const Response& playlistAnswer) {
            // The first body is copied, because the songs request answers after playlistAnswer is
            // gone.
            const JSONNode kept = playlistAnswer.body;
            dispatch(
                Request(http::Request::Get, playlistRoute(id) + "/" + routeSongs(), JSONNode()),
                [kept, done, fromCache](const Response& songsAnswer) {
                    Playlist playlist;
                    try {
                        JSONNode whole = kept;
                        JSONNode songs = songsAnswer.body.at("data");
                        // Renamed because the data array becomes the playlist's "songs" member.
                        songs.set_name("songs");
                        whole.set("songs", songs);
                        playlist = Playlist::fromJSON(whole);
                        cache()->save(playlist.toJSON(), Object::Playlist);
                    } catch (const Error& e) {
                        fromCache(e);
                        return;
                    }
                    done(playlist);
                },
                fromCache);
        },
        fromCache);
}

void renewToken(const std::string& refreshToken, int64_t userId, const JSONNode& profile, Root::ReloadFunction done,
                std::function<void(const Error&)> fail) {
    // A GET on "/my/token" that carries the refresh token; on an answer, done gets the body's
    // token with the user id and profile.
    Request request(http::Request::Get, "/" + routeMy() + "/" + routeToken(), JSONNode(), refreshToken);
    dispatch(
        request,
        [userId, profile, done](const Response& answer) { done(answer.body.getString("token"), userId, profile); },
        std::move(fail));
}

void beginAuth(std::function<void(const Response&)> done, std::function<void(const Error&)> fail) {
    // A POST with a null JSON body; the error is logged before fail, if set, gets it.
    dispatch(Request(http::Request::Post, "/" + routeBeginAuth(), JSONNode(char(JSON_NULL))), std::move(done),
             [fail](const Error& e) {
                 debugLog("beginAuth error '%s'", e.toString().c_str());
                 if (fail) fail(e);
             });
}

// Two separate cache saves: the song, then a link row holding only the owner and song ids.
void saveLockerItem(const SongConnector& connector) {
    cache()->save(connector.item.toJSON(), Object::Song);
    JSONNode link;
    link.set(kUserId, JSONNode(kUserId, connector.ownerId));
    link.set(kSongId, JSONNode(kSongId, connector.item.id));
    cache()->save(link, Object::LockerSong);
}

namespace {
// The same type tag content::Cache::save adds, for objects handed to the storage directly.
JSONNode typed(JSONNode object, Object::Type type) {
    object.set("__pl_type__", JSONNode("__pl_type__", Object::typeToString(type)));
    return object;
}
}  // namespace

namespace {
// Stores the locker items from <from> on in one transaction, until they take <maxBytes> (at
// least one item); where the next part begins.
SongConnectors::const_iterator saveLockerPart(SongConnectors::const_iterator from, SongConnectors::const_iterator end,
                                              size_t maxBytes) {
    std::list<JSONNode> objects;
    size_t bytes = 0;
    // The byte check comes before each item, so a part holds at least one item and its last item
    // may pass maxBytes. With maxBytes 100 and items of 60, two items are stored, 120 bytes.
    for (; from != end && bytes < maxBytes; ++from) {
        const SongConnector& c = *from;
        // Each item gives two objects: the song and its link row.
        objects.push_back(typed(c.item.toJSON(), Object::Song));
        JSONNode link;
        link.set(kUserId, JSONNode(kUserId, c.ownerId));
        link.set(kSongId, JSONNode(kSongId, c.item.id));
        objects.push_back(typed(std::move(link), Object::LockerSong));
        bytes += sizeof(c.item) + c.item.textBytes();
    }
    if (!objects.empty()) cache()->storage().saveObjects(objects);
    return from;
}

// A store in parts: each part a task of its own, the next queued when one ends.
struct LockerStore : std::enable_shared_from_this<LockerStore> {
    std::shared_ptr<const SongConnectors> connectors;
    SongConnectors::const_iterator next;
    PostTask post;
    std::function<void()> done;

    void queueNext() {
        auto self = shared_from_this();
        // When post refuses the task the store stops there, and done is not called.
        if (!post([self] { self->storePart(); })) debugLog("locker store ended: its tasks are going");
    }
    void storePart() {
        try {
            next = saveLockerPart(next, connectors->end(), kLockerPartBytes);
        } catch (const Error& e) {
            // As when the list was stored at once: what is left goes unstored, the rest of
            // the synchronisation goes on.
            debugLog("warning: locker not stored '%s'", e.getMessage().c_str());
            next = connectors->end();
        }
        if (next != connectors->end()) {
            queueNext();
            return;
        }
        // Reached after the last part, or after a part failed.
        if (done) done();
    }
};
}  // namespace

// Runs on the caller's thread; an Error from any part goes to the caller, and the parts after it
// are not stored.
void saveLockerItems(const SongConnectors& connectors) {
    // Stored some megabytes of songs at a time (one transaction each): their JSON forms, a few
    // times the songs' size, never exist for a whole large list at once.
    for (auto it = connectors.begin(); it != connectors.end();)
        it = saveLockerPart(it, connectors.end(), kLockerPartBytes);
}

void saveLockerItemsInParts(std::shared_ptr<const SongConnectors> connectors, PostTask post,
                            std::function<void()> done) {
    auto store = std::make_shared<LockerStore>();
    // A null list becomes an empty one: one task is still posted, stores nothing, and calls done.
    store->connectors = connectors ? std::move(connectors) : std::make_shared<const SongConnectors>();
    store->next = store->connectors->begin();
    store->post = std::move(post);
    store->done = std::move(done);
    // The first part also runs as a posted task, never on the caller's thread.
    store->queueNext();
}

// All playlists and their ranked link rows go to the storage in one saveObjects call.
void saveUserPlaylists(const PlaylistConnectors& connectors) {
    std::list<JSONNode> objects;
    for (const PlaylistConnector& c : connectors) {
        objects.push_back(typed(c.item.toJSON(), Object::Playlist));
        JSONNode link;
        link.set(kUserId, JSONNode(kUserId, c.ownerId));
        link.set(kPlaylistId, JSONNode(kPlaylistId, c.item.id));
        link.set("rank", JSONNode("rank", c.rank));
        objects.push_back(typed(std::move(link), Object::UserPlaylist));
    }
    cache()->storage().saveObjects(objects);
}

// The same rows as saveUserPlaylists for one playlist, saved through the cache in two saves.
void saveUserPlaylist(const PlaylistConnector& connector) {
    cache()->save(connector.item.toJSON(), Object::Playlist);
    JSONNode link;
    link.set(kUserId, JSONNode(kUserId, connector.ownerId));
    link.set(kPlaylistId, JSONNode(kPlaylistId, connector.item.id));
    link.set("rank", JSONNode("rank", connector.rank));
    cache()->save(link, Object::UserPlaylist);
}

// Removes only the link row; the song row stays until removeUnusedSongs drops it.
void removeLockerItem(int64_t userId, int64_t songId) {
    JSONNode link;
    link.set(kUserId, JSONNode(kUserId, userId));
    link.set(kSongId, JSONNode(kSongId, songId));
    cache()->storage().removeObject(Object::LockerSong, link);
}

// A failure is logged and counts as nothing removed.
size_t removeUnusedSongs(const std::vector<int64_t>& inUse) {
    try {
        const size_t removed = cache()->storage()._removeUnusedSongs(inUse);
        if (removed > 0) debugLog("removed %zu cached songs no list uses", removed);
        return removed;
    } catch (const Error& e) {
        debugLog("warning: unused cached songs not removed '%s'", e.getMessage().c_str());
        return 0;
    }
}

}  // namespace api
}  // namespace pl
