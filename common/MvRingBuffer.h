// MvRingBuffer: the program's fixed-size first-in first-out byte queue.
//
// Transfers are all-or-nothing: a write that does not fit and a read of more than is
// stored fail without changing anything. One producer thread and one consumer thread
// may use a buffer at the same time without any lock, so the audio threads on either
// side never wait; nothing is allocated after construction. reset() and destruction
// must not run while the other side is inside an operation.
#pragma once

#include <atomic>
#include <cstdint>

class MvRingBuffer {
public:
    // size in bytes (0 or less makes a buffer that refuses every transfer). withLock is
    // kept for callers written when the two-thread use needed a lock; it no longer does.
    explicit MvRingBuffer(int size, bool withLock = false);
    ~MvRingBuffer();
    MvRingBuffer(const MvRingBuffer&) = delete;
    MvRingBuffer& operator=(const MvRingBuffer&) = delete;

    // Empties the buffer.
    void reset();
    // Producer side. Stores count bytes; false (nothing stored) when count <= 0 or more
    // than is free.
    bool write(const void* source, int count);
    // Consumer side. Copies and removes count bytes; false when count <= 0 or more than
    // is stored. On that failure the first padTo bytes of the destination are
    // zero-filled (a negative padTo fills nothing).
    bool read(void* destination, int count, int padTo = -1);
    // Consumer side. Copies count bytes from the oldest stored byte without removing
    // them, then removes advance bytes. False (nothing changes) when count <= 0, count
    // is more than is stored, or advance is negative or more than is stored.
    bool peek(void* destination, int count, int advance);
    // Bytes stored: exact for the consumer, a lower bound of the free space for the
    // producer.
    int getFilled() const;
    int getSize() const { return size; }

    // The storage itself (for inspection in tests).
    const uint8_t* storage() const { return data; }

private:
    void copyOut(uint64_t from, void* destination, int count) const;

    uint8_t* data = nullptr;
    int32_t size = 0;
    // Bytes ever written and read; their difference is the fill.
    std::atomic<uint64_t> writeCount{0};
    std::atomic<uint64_t> readCount{0};
};
