// MvCoverLoader: reads and decodes cover pictures of media files on a small worker
// thread, so that neither the per-frame tick nor a skin load waits for a disk.
//
// A node owns one MvCoverSlot (shared with the worker). request() records a new
// sequence number and queues the job; the worker reads the tags, decodes at the
// asked size and publishes the result only when the slot's sequence is still the
// job's, so the newest request wins and cancel() drops a result still in flight.
// The draw pass takes the result with one atomic exchange and never waits.
#pragma once

#include "common/MvString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct MvCoverPicture {
    uint8_t* pixels = nullptr;  // null: the file has no usable cover
    int width = 0;
    int height = 0;
    bool alpha = false;
    MvString path;
    MvCoverPicture() = default;
    MvCoverPicture(const MvCoverPicture&) = delete;
    MvCoverPicture& operator=(const MvCoverPicture&) = delete;
    ~MvCoverPicture() { delete[] pixels; }
};

class MvCoverSlot : public std::enable_shared_from_this<MvCoverSlot> {
public:
    MvCoverSlot() = default;
    ~MvCoverSlot() { delete result_.exchange(nullptr); }
    MvCoverSlot(const MvCoverSlot&) = delete;
    MvCoverSlot& operator=(const MvCoverSlot&) = delete;

    // Any thread: queue a read of the file's cover, decoded to width x height.
    void request(const MvString& path, int width, int height, bool bgra);
    // Any thread: forget the requests in flight and a result not taken yet.
    void cancel();
    // Draw pass: the newest finished result (caller owns), or null. Never blocks.
    MvCoverPicture* take() { return result_.exchange(nullptr); }
    bool busy() const { return pending_.load() > 0; }

private:
    friend class MvCoverLoader;
    // Worker: publishes the picture when the sequence is still current, else frees it.
    void publish(uint64_t sequence, MvCoverPicture* picture);

    std::mutex publishMutex_;  // held only to compare the sequence and swap the pointer
    std::atomic<uint64_t> sequence_{0};
    std::atomic<int> pending_{0};
    std::atomic<MvCoverPicture*> result_{nullptr};
};

// Test hook: called on the worker before each decode (null removes it).
using MvCoverDecodeHook = void (*)();
void setCoverDecodeHook(MvCoverDecodeHook hook);
// Waits up to timeoutMs until the worker has no job; true when idle (tests).
bool waitForCoverLoader(int timeoutMs);
