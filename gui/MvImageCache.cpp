/*
 * Keeps decoded cover pictures in a map keyed by path, each at one size with a use stamp, and
 * hands misses to a worker thread through a lock-free command queue. getImage and cancelRequest
 * only enqueue Request objects. runLoader, run by the worker each period or when woken, drains
 * them into a pending list, loads each from a media file's tags or over HTTP, stores a copy in the
 * map and pushes a MvImageLoadResult onto the requester's queue. The map is read under the shared
 * lock and changed under the exclusive one. shutdown stops the worker and empties the map, but the
 * cache object itself is never destroyed.
 */
#include "gui/MvImageCache.h"

#include "common/MvHttpClient.h"
#include "common/MvLog.h"
#include "gui/MvImageDecode.h"
#include "library/MvTagFile.h"
#include "opengl_directx/MvTexture.h"

#include <concurrentqueue.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

// ---- result queue ----------------------------------------------------------------------

struct MvImageResultQueue::Impl {
    // Holds raw pointers: whoever pops one owns it, and the destructor frees any that are left.
    moodycamel::ConcurrentQueue<MvImageLoadResult*> queue;
};

MvImageResultQueue::MvImageResultQueue() : impl_(new Impl) {}

MvImageResultQueue::~MvImageResultQueue() {
    MvImageLoadResult* r = nullptr;
    while (impl_->queue.try_dequeue(r)) delete r;
    delete impl_;
}

void MvImageResultQueue::push(MvImageLoadResult* result) {
    // Enqueue fails only when the queue cannot allocate; the result is then freed rather than
    // lost.
    if (!impl_->queue.enqueue(result)) delete result;
}

MvImageLoadResult* MvImageResultQueue::pop() {
    MvImageLoadResult* r = nullptr;
    // Does not block, so an empty queue answers null at once and a caller can poll without
    // waiting.
    return impl_->queue.try_dequeue(r) ? r : nullptr;
}

// ---- cache -----------------------------------------------------------------------------

struct MvImageCache::Request {
    int command = 0;  // 0 add, 1 remove matching pending requests
    int tag = 0;
    MvString path;
    MvString url;
    int width = 0;
    int height = 0;
    // Cancellation matches requests by this pointer, so a cancel must pass the same queue object
    // the request used.
    MvImageResultQueueRef queue;
};

struct MvImageCache::Loader {
    moodycamel::ConcurrentQueue<Request*> commands;
    // Kept in arrival order; runLoader always takes the front.
    std::list<Request*> pending;  // loader thread only
    MvTagFile tags;               // loader thread only
    // Made on the first download and reused after that; the mutex lets shutdown reach it from
    // another thread to abort a transfer.
    std::unique_ptr<MvHttpClient> http;
    std::mutex httpMutex;  // guards the pointer for abort from shutdown
};

namespace {
// Read only when the cache is built, so setLoaderPriorityForTests has an effect only before the
// first instance() call.
std::atomic<int> g_loaderPriority{0};

// A path with null text gives an empty key, so all such paths share one map entry.
std::u16string keyOf(const MvString& path) { return path.text ? std::u16string(path.text) : std::u16string(); }

bool isWebAddress(const MvString& url) {
    const std::string u = url.toStdString();
    auto starts = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        if (u.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(u[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}
}  // namespace

void MvImageCache::setLoaderPriorityForTests(int priorityCode) { g_loaderPriority.store(priorityCode); }

namespace {
std::atomic<MvImageCache*> g_madeCache{nullptr};
}  // namespace

MvImageCache* MvImageCache::instance() {
    // A function-local static, so the lambda runs once even when several threads make the first
    // call together.
    static MvImageCache* cache = [] {
        auto* made = new MvImageCache;
        g_madeCache.store(made);
        return made;
    }();
    return cache;
}

MvImageCache* MvImageCache::existing() { return g_madeCache.load(); }

MvImageCache::MvImageCache() : loader_(new Loader) {
    // The worker calls runLoader with this cache as its argument, every kImageCachePeriodMs or
    // sooner after wake().
    thread_ = new MvWorkerThread(&MvImageCache::runLoader, this, g_loaderPriority.load(), kImageCachePeriodMs);
}

void MvImageCache::wake() {
    if (thread_ && !stopped_.load()) thread_->wake();
}

bool MvImageCache::getImage(const MvString& path, const MvString& url, int tag, const MvImageResultQueueRef& queue,
                            uint8_t** outPixels, int* outWidth, int* outHeight, bool* outAlpha, int width,
                            int height) {
    {
        MvLockShared guard(&lock_);
        auto it = map_.find(keyOf(path));
        // A hit needs the same path and the same requested size; another size counts as a miss,
        // and the loader later replaces that entry.
        if (it != map_.end() && it->second->width == width && it->second->height == height) {
            Picture* p = it->second;
            // The caller gets its own copy, to be freed with delete[]. Eviction frees stored
            // pixels only under the exclusive lock, so they cannot vanish while this copy is made.
            uint8_t* copy = new (std::nothrow) uint8_t[size_t(p->length)];
            if (!copy) return false;
            std::memcpy(copy, p->pixels, size_t(p->length));
            // The stamp is atomic because several readers can hold the shared lock at once; a
            // larger stamp means more recent use, which store's eviction relies on.
            p->lastUse.store(++useClock_, std::memory_order_relaxed);
            *outPixels = copy;
            *outWidth = p->width;
            *outHeight = p->height;
            *outAlpha = p->alpha;
            return true;
        }
    }
    auto* r = new Request;
    r->command = 0;
    r->tag = tag;
    r->path = path;
    r->url = url;
    r->width = width;
    r->height = height;
    r->queue = queue;
    // Nothing waits for the loader here; it sees the request on its next pass.
    if (!loader_->commands.enqueue(r)) delete r;
    return false;
}

void MvImageCache::cancelRequest(const MvString& path, int tag, const MvImageResultQueueRef& queue, int width,
                                 int height) {
    auto* r = new Request;
    r->command = 1;
    r->tag = tag;
    r->path = path;
    r->width = width;
    r->height = height;
    r->queue = queue;
    // Commands are drained in order, so this removes only requests queued before it. A request the
    // loader has already taken is not affected.
    if (!loader_->commands.enqueue(r)) delete r;
}

void MvImageCache::drainCommands() {
    Request* r = nullptr;
    while (loader_->commands.try_dequeue(r)) {
        if (r->command == 0) {
            loader_->pending.push_back(r);
            continue;
        }
        for (auto it = loader_->pending.begin(); it != loader_->pending.end();) {
            Request* p = *it;
            // All five values must match, so a request for the same path with another tag or size
            // stays.
            if (p->tag == r->tag && p->width == r->width && p->height == r->height && p->queue == r->queue &&
                p->path.compare(r->path) == 0) {
                delete p;
                it = loader_->pending.erase(it);
            } else {
                ++it;
            }
        }
        delete r;
    }
    // Published for tests; a request being loaded is no longer counted.
    pendingCount_.store(int(loader_->pending.size()));
}

void MvImageCache::runLoader(void* self) {
    auto* cache = static_cast<MvImageCache*>(self);
    // Draining first lets cancels made since the last pass remove requests before any load starts.
    cache->drainCommands();
    while (!cache->loader_->pending.empty()) {
        // Checked between loads, so a stop has to wait only for the load in progress.
        if (cache->stopped_.load()) break;
        Request* r = cache->loader_->pending.front();
        cache->loader_->pending.pop_front();
        auto* result = new MvImageLoadResult;
        result->tag = r->tag;
        result->path = r->path;
        result->url = r->url;
        result->width = r->width;
        result->height = r->height;
        // The load runs even when the request has no queue, because it still fills the map; the
        // pixels are then freed along with the result.
        if (cache->loadImage(r->path, r->url, &result->pixels, &result->pixelWidth, &result->pixelHeight,
                             &result->alpha, r->width, r->height) &&
            r->queue) {
            r->queue->push(result);
        } else {
            delete result;
        }
        delete r;
        // Draining after each load lets cancels made during a slow download take effect before the
        // next request.
        cache->drainCommands();
    }
    cache->pendingCount_.store(int(cache->loader_->pending.size()));
}

bool MvImageCache::decode(const uint8_t* data, int length, uint8_t** outPixels, int* outWidth, int* outHeight,
                          bool* outAlpha, int width, int height) {
    uint8_t* pixels = nullptr;
    bool alpha = false;
    int w = 0, h = 0, len = 0;
    // Rescales to width x height only when both are positive, and writes the channel order the
    // renderer uses.
    decodeImageFromMemory(data, length, &pixels, &alpha, &w, &h, &len, width, height, rendererUsesBGRA());
    // Every attempt is counted, whether or not it fails.
    decodes_.fetch_add(1);
    if (!pixels || w <= 0 || h <= 0) {
        delete[] pixels;
        return false;
    }
    *outPixels = pixels;
    *outWidth = w;
    *outHeight = h;
    *outAlpha = alpha;
    return true;
}

bool MvImageCache::loadImage(const MvString& path, const MvString& url, uint8_t** outPixels, int* outWidth,
                             int* outHeight, bool* outAlpha, int width, int height) {
    // The map is checked again because an earlier request for the same picture may have filled it
    // since getImage missed.
    const std::u16string key = keyOf(path);
    bool otherSize = false;
    {
        MvLockShared guard(&lock_);
        auto it = map_.find(key);
        if (it != map_.end()) {
            Picture* p = it->second;
            if (p->width == width && p->height == height) {
                uint8_t* copy = new (std::nothrow) uint8_t[size_t(p->length)];
                if (!copy) return false;
                std::memcpy(copy, p->pixels, size_t(p->length));
                p->lastUse.store(++useClock_, std::memory_order_relaxed);
                *outPixels = copy;
                *outWidth = p->width;
                *outHeight = p->height;
                *outAlpha = p->alpha;
                return true;
            }
            // An entry at another size is dropped before loading, so the map keeps one size per
            // path.
            otherSize = true;
        }
    }
    if (otherSize) {
        MvLockExclusive guard(&lock_);
        auto it = map_.find(key);
        // Found again, because the entry may have changed while no lock was held.
        if (it != map_.end() && (it->second->width != width || it->second->height != height)) {
            delete[] it->second->pixels;
            delete it->second;
            map_.erase(it);
        }
    }

    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    bool alpha = false;
    bool decoded = false;
    if (url.isEmpty()) {
        MvTagFile& tags = loader_->tags;
        // The tag reader is shared by all loads on this thread, so it is opened and closed for
        // each request.
        if (!tags.open(path)) return false;
        uint8_t* cover = nullptr;
        int size = 0;
        if (tags.getCoverArt(&cover, &size) && cover && size > 0)
            decoded = decode(cover, size, &pixels, &w, &h, &alpha, width, height);
        delete[] cover;
        tags.close();
    } else {
        if (!isWebAddress(url)) {
            debugLog("error: cover address is not http or https");
            return false;
        }
        char address[4096];
        if (url.toUTF8(address, sizeof(address)) <= 0) return false;
        MvHttpClient* client = nullptr;
        {
            std::lock_guard<std::mutex> g(loader_->httpMutex);
            if (!loader_->http) {
                loader_->http = std::make_unique<MvHttpClient>();
                loader_->http->setTimeouts(10, 15);
                loader_->http->setLimits(60, kImageCacheMaxDownload);
            }
            client = loader_->http.get();
        }
        // Counted before the transfer, so failed downloads count too.
        downloads_.fetch_add(1);
        if (client->perform(address, nullptr, kHttpGet, std::string(), false) != 0) return false;
        const size_t length = client->getBodyLength();
        // An empty body fails, and so does one over kImageCacheMaxDownload, whatever the client
        // delivered.
        if (length == 0 || length > kImageCacheMaxDownload) return false;
        decoded = decode(reinterpret_cast<const uint8_t*>(client->getBody().data()), int(length), &pixels, &w, &h,
                         &alpha, width, height);
    }
    if (!decoded) return false;
    // The length is 4 bytes per pixel: 64 x 48 gives 12288. store keeps its own copy, so the
    // caller owns pixels.
    store(path, pixels, w * h * 4, w, h, alpha);
    *outPixels = pixels;
    *outWidth = w;
    *outHeight = h;
    *outAlpha = alpha;
    return true;
}

void MvImageCache::store(const MvString& path, const uint8_t* pixels, int length, int width, int height,
                         bool alpha) {
    // The copy is made before taking the lock to keep the exclusive section short; if allocation
    // fails, caching is skipped.
    auto* p = new (std::nothrow) Picture;
    if (!p) return;
    p->pixels = new (std::nothrow) uint8_t[size_t(length)];
    if (!p->pixels) {
        delete p;
        return;
    }
    std::memcpy(p->pixels, pixels, size_t(length));
    p->length = length;
    p->width = width;
    p->height = height;
    p->alpha = alpha;
    p->lastUse.store(++useClock_, std::memory_order_relaxed);
    MvLockExclusive guard(&lock_);
    auto [it, inserted] = map_.emplace(keyOf(path), p);
    // The path is already present, so the old picture is freed and replaced. The map does not
    // grow, so nothing is evicted.
    if (!inserted) {
        delete[] it->second->pixels;
        delete it->second;
        it->second = p;
        return;
    }
    // Each insert adds one entry, so one eviction restores the bound: the 4097th distinct path
    // evicts exactly one picture.
    if (int(map_.size()) <= kImageCacheCapacity) return;
    // Over the bound: the least recently used picture goes (never the one just stored).
    auto oldest = map_.end();
    // Scans every entry; when stamps are equal, the first in key order is evicted.
    uint64_t oldestUse = UINT64_MAX;
    for (auto e = map_.begin(); e != map_.end(); ++e) {
        if (e->second == p) continue;
        const uint64_t use = e->second->lastUse.load(std::memory_order_relaxed);
        if (use < oldestUse) {
            oldestUse = use;
            oldest = e;
        }
    }
    if (oldest != map_.end()) {
        delete[] oldest->second->pixels;
        delete oldest->second;
        map_.erase(oldest);
    }
}

void MvImageCache::shutdown() {
    // exchange makes any later call return at once.
    if (stopped_.exchange(true)) return;
    {
        std::lock_guard<std::mutex> g(loader_->httpMutex);
        // Aborting first lets a loader blocked in perform return instead of running until its
        // time-outs.
        if (loader_->http) loader_->http->abort();
    }
    if (thread_) {
        thread_->stop();
        delete thread_;
        thread_ = nullptr;
    }
    clear();
}

void MvImageCache::clear() {
    // Exclusive, so no reader is copying pixels while they are freed.
    MvLockExclusive guard(&lock_);
    for (auto& [key, p] : map_) {
        delete[] p->pixels;
        delete p;
    }
    map_.clear();
}

int MvImageCache::getPictureCount() {
    MvLockShared guard(&lock_);
    return int(map_.size());
}

bool MvImageCache::contains(const MvString& path) {
    MvLockShared guard(&lock_);
    // Checks the path only, at any size.
    return map_.count(keyOf(path)) != 0;
}
