/*
 * Implements a byte queue for one producer and one consumer over a single fixed array. writeCount
 * and readCount only grow, their difference is the fill, and a counter modulo size gives the array
 * position. Each side stores only its own counter. It loads that counter relaxed and the other
 * side's with acquire, and it publishes its own with release only after copying. So the consumer
 * never sees bytes before they are written, and the producer never reuses space before it is read.
 */
#include "common/MvRingBuffer.h"

#include <cstring>

MvRingBuffer::MvRingBuffer(int sizeInBytes, bool) {
    // A negative size counts as 0, which makes write refuse everything.
    size = sizeInBytes > 0 ? sizeInBytes : 0;
    if (size > 0) {
        data = new uint8_t[size_t(size)];
        // Touch every page now, so that the audio thread's first writes take no page
        // faults.
        std::memset(data, 0, size_t(size));
    }
}

MvRingBuffer::~MvRingBuffer() { delete[] data; }

void MvRingBuffer::reset() {
    readCount.store(0, std::memory_order_relaxed);
    writeCount.store(0, std::memory_order_release);
}

int MvRingBuffer::getFilled() const {
    const uint64_t w = writeCount.load(std::memory_order_acquire);
    const uint64_t r = readCount.load(std::memory_order_acquire);
    // r is loaded after w, so a consumer that advanced in between can push r past this w; that
    // case reports 0 instead of wrapping.
    return w >= r ? int(w - r) : 0;
}

bool MvRingBuffer::write(const void* source, int count) {
    if (count <= 0 || !source || size == 0) return false;
    const uint64_t w = writeCount.load(std::memory_order_relaxed);
    const uint64_t r = readCount.load(std::memory_order_acquire);
    // Free space is size minus stored. Example: size 8, w 10, r 4 leaves 6 stored and 2 free, so a
    // 3-byte write is refused.
    if (uint64_t(count) > uint64_t(size) - (w - r)) return false;
    const auto* src = static_cast<const uint8_t*>(source);
    const int pos = int(w % uint64_t(size));
    // A transfer that passes the array's end is split. Example: size 8, position 6, count 4 copies
    // 2 bytes at the end and 2 at the start.
    const int first = size - pos < count ? size - pos : count;
    std::memcpy(data + pos, src, size_t(first));
    if (count > first) std::memcpy(data, src + first, size_t(count - first));
    writeCount.store(w + uint64_t(count), std::memory_order_release);
    return true;
}

void MvRingBuffer::copyOut(uint64_t from, void* destination, int count) const {
    auto* dst = static_cast<uint8_t*>(destination);
    const int pos = int(from % uint64_t(size));
    const int first = size - pos < count ? size - pos : count;
    std::memcpy(dst, data + pos, size_t(first));
    if (count > first) std::memcpy(dst + first, data, size_t(count - first));
}

bool MvRingBuffer::read(void* destination, int count, int padTo) {
    const uint64_t r = readCount.load(std::memory_order_relaxed);
    const uint64_t w = writeCount.load(std::memory_order_acquire);
    if (count <= 0 || !destination || uint64_t(count) > w - r) {
        // On failure readCount is unchanged, but the caller still gets padTo zero bytes, such as
        // silence for an audio block.
        if (padTo > 0 && destination) std::memset(destination, 0, size_t(padTo));
        return false;
    }
    copyOut(r, destination, count);
    readCount.store(r + uint64_t(count), std::memory_order_release);
    return true;
}

bool MvRingBuffer::peek(void* destination, int count, int advance) {
    const uint64_t r = readCount.load(std::memory_order_relaxed);
    const uint64_t w = writeCount.load(std::memory_order_acquire);
    const uint64_t stored = w - r;
    if (count <= 0 || uint64_t(count) > stored || advance < 0 || uint64_t(advance) > stored || !destination)
        return false;
    copyOut(r, destination, count);
    // Only advance bytes are released, so count larger than advance leaves the rest to be read
    // again.
    readCount.store(r + uint64_t(advance), std::memory_order_release);
    return true;
}
