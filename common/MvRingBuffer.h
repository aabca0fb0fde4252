// MvRingBuffer: a fixed-size first-in first-out byte queue.
//
// Transfers are all-or-nothing: a write that does not fit and a read of more
// than is stored fail without changing anything. With a lock one producer and
// one consumer may use the buffer from two threads; without one it belongs to
// one thread at a time. Nothing is allocated after construction.
#pragma once

#include <atomic>
#include <cstdint>

class MvLock;

class MvRingBuffer {
public:
    // size in bytes (0 or less makes a buffer that refuses every transfer).
    MvRingBuffer(int size, bool withLock);
    ~MvRingBuffer();
    MvRingBuffer(const MvRingBuffer&) = delete;
    MvRingBuffer& operator=(const MvRingBuffer&) = delete;

    // Empties the buffer.
    void reset();
    // Stores count bytes; false (nothing stored) when count <= 0 or more than is free.
    bool write(const void* source, int count);
    // Copies and removes count bytes; false when count <= 0 or more than is stored.
    // On that failure the first padTo bytes of the destination are zero-filled
    // (a negative padTo fills nothing).
    bool read(void* destination, int count, int padTo = -1);
    // Copies count bytes from the oldest stored byte without removing them, then
    // removes advance bytes. False (nothing changes) when count <= 0, count is more
    // than is stored, or advance is negative or more than is stored.
    bool peek(void* destination, int count, int advance);
    // Bytes stored; a snapshot read without the lock.
    int getFilled() const { return size - freeBytes.load(std::memory_order_acquire); }
    int getSize() const { return size; }

    // The storage itself (for inspection in tests).
    const uint8_t* storage() const { return data; }

private:
    void copyOut(void* destination, int count) const;

    uint8_t* data = nullptr;
    int32_t readPos = 0;
    int32_t writePos = 0;
    std::atomic<int32_t> freeBytes{0};
    int32_t size = 0;
    MvLock* lock = nullptr;
};
