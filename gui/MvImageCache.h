// MvImageCache: the small cover pictures the track list shows beside its rows, read
// from the tags of a media file or downloaded from an address, decoded on a loader
// thread of its own. A hit hands the caller a copy at once; a miss queues a load,
// whose result arrives later on the caller's result queue.
//
// One cache per process (instance). At most kImageCacheCapacity pictures are kept,
// one size per path; beyond that the least recently used one goes. Downloads are
// http and https only, with time-outs and a body limit of kImageCacheMaxDownload.
//
// Threads: getImage and cancelRequest run on the caller's thread (the render thread)
// and never wait for disk, network or decoding: they touch the map under its shared
// lock and push onto a lock-free queue. The loader thread alone reads tags,
// downloads, decodes and writes the map (exclusive lock).
#pragma once

#include "common/MvString.h"
#include "common/MvThread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

constexpr int kImageCacheCapacity = 4096;
constexpr size_t kImageCacheMaxDownload = size_t(16) << 20;
constexpr int kImageCachePeriodMs = 65;

class MvImageResultQueue;

// One finished load. The receiver owns it; pixels (delete[]) may be taken out and
// set to null, the destructor frees what is left.
struct MvImageLoadResult {
    MvImageLoadResult() = default;
    ~MvImageLoadResult() { delete[] pixels; }
    MvImageLoadResult(const MvImageLoadResult&) = delete;
    MvImageLoadResult& operator=(const MvImageLoadResult&) = delete;

    int tag = 0;
    MvString path;
    MvString url;
    int width = 0;   // the size asked for
    int height = 0;
    uint8_t* pixels = nullptr;  // 4 bytes per pixel with alpha, else 3 (packed), straight alpha
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool alpha = false;
};

// The requester's result queue. Results still in it when the last holder lets it go
// are freed with it; the loader holds the queue of every request it works on, so a
// requester that goes away early leaks nothing and is never written to.
class MvImageResultQueue {
public:
    MvImageResultQueue();
    ~MvImageResultQueue();
    MvImageResultQueue(const MvImageResultQueue&) = delete;
    MvImageResultQueue& operator=(const MvImageResultQueue&) = delete;

    void push(MvImageLoadResult* result);
    // The next result (caller owns it), or null.
    MvImageLoadResult* pop();

private:
    struct Impl;
    Impl* impl_;
};
using MvImageResultQueueRef = std::shared_ptr<MvImageResultQueue>;

class MvImageCache {
public:
    // The single cache; the first call makes it and starts its loader.
    static MvImageCache* instance();
    // The cache when one was made, else null (never makes one).
    static MvImageCache* existing();
    // Tests: the loader's priority code for a cache not made yet (normally 0, idle).
    static void setLoaderPriorityForTests(int priorityCode);

    // A hit writes a copy (delete[]) and its format and answers true. A miss queues
    // a load and answers false.
    bool getImage(const MvString& path, const MvString& url, int tag, const MvImageResultQueueRef& queue,
                  uint8_t** outPixels, int* outWidth, int* outHeight, bool* outAlpha, int width, int height);
    // Queues the removal of every pending request with these values.
    void cancelRequest(const MvString& path, int tag, const MvImageResultQueueRef& queue, int width, int height);
    // Stops the loader (aborting a download) and empties the map. Later misses queue
    // commands that nothing processes.
    void shutdown();
    bool isShutDown() const { return stopped_.load(); }
    // Frees every picture.
    void clear();

    int getPictureCount();
    bool contains(const MvString& path);
    // Tests: counts of decodes and downloads made, and pending requests after the
    // last pass.
    int getDecodeCount() const { return decodes_.load(); }
    int getDownloadCount() const { return downloads_.load(); }
    int getPendingCount() const { return pendingCount_.load(); }
    // Starts the loader's next pass now.
    void wake();

private:
    MvImageCache();
    ~MvImageCache() = delete;
    struct Picture {
        uint8_t* pixels = nullptr;
        int length = 0;
        int width = 0;
        int height = 0;
        bool alpha = false;
        mutable std::atomic<uint64_t> lastUse{0};
    };
    struct Request;
    struct Loader;

    static void runLoader(void* self);
    void drainCommands();
    bool loadImage(const MvString& path, const MvString& url, uint8_t** outPixels, int* outWidth, int* outHeight,
                   bool* outAlpha, int width, int height);
    bool decode(const uint8_t* data, int length, uint8_t** outPixels, int* outWidth, int* outHeight,
                bool* outAlpha, int width, int height);
    void store(const MvString& path, const uint8_t* pixels, int length, int width, int height, bool alpha);

    MvLock lock_;
    std::map<std::u16string, Picture*> map_;
    std::atomic<uint64_t> useClock_{0};
    Loader* loader_;
    MvWorkerThread* thread_ = nullptr;
    std::atomic<bool> stopped_{false};
    std::atomic<int> decodes_{0};
    std::atomic<int> downloads_{0};
    std::atomic<int> pendingCount_{0};
};
