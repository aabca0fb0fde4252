#include "common/MvRingBuffer.h"

#include "common/MvThread.h"

#include <cstring>

MvRingBuffer::MvRingBuffer(int sizeInBytes, bool withLock) {
    size = sizeInBytes > 0 ? sizeInBytes : 0;
    if (size > 0) data = new uint8_t[size];
    if (withLock) lock = new MvLock;
    reset();
}

MvRingBuffer::~MvRingBuffer() {
    reset();
    delete[] data;
    delete lock;
}

void MvRingBuffer::reset() {
    MvLockExclusive guard(lock);
    readPos = 0;
    writePos = 0;
    freeBytes.store(size, std::memory_order_release);
}

bool MvRingBuffer::write(const void* source, int count) {
    MvLockExclusive guard(lock);
    int32_t freeNow = freeBytes.load(std::memory_order_relaxed);
    if (count <= 0 || count > freeNow || !source) return false;
    const uint8_t* src = static_cast<const uint8_t*>(source);
    if (writePos + count > size) {
        int first = size - writePos;
        std::memcpy(data + writePos, src, size_t(first));
        std::memcpy(data, src + first, size_t(count - first));
    } else {
        std::memcpy(data + writePos, src, size_t(count));
    }
    writePos = (writePos + count) % size;
    freeBytes.store(freeNow - count, std::memory_order_release);
    return true;
}

void MvRingBuffer::copyOut(void* destination, int count) const {
    uint8_t* dst = static_cast<uint8_t*>(destination);
    if (readPos + count > size) {
        int first = size - readPos;
        std::memcpy(dst, data + readPos, size_t(first));
        std::memcpy(dst + first, data, size_t(count - first));
    } else {
        std::memcpy(dst, data + readPos, size_t(count));
    }
}

bool MvRingBuffer::read(void* destination, int count, int padTo) {
    MvLockExclusive guard(lock);
    int32_t freeNow = freeBytes.load(std::memory_order_relaxed);
    if (count <= 0 || count > size - freeNow || !destination) {
        if (padTo > 0 && destination) std::memset(destination, 0, size_t(padTo));
        return false;
    }
    copyOut(destination, count);
    readPos = (readPos + count) % size;
    freeBytes.store(freeNow + count, std::memory_order_release);
    return true;
}

bool MvRingBuffer::peek(void* destination, int count, int advance) {
    MvLockExclusive guard(lock);
    int32_t freeNow = freeBytes.load(std::memory_order_relaxed);
    int32_t stored = size - freeNow;
    if (count <= 0 || count > stored || advance < 0 || advance > stored || !destination) return false;
    copyOut(destination, count);
    readPos = (readPos + advance) % size;
    freeBytes.store(freeNow + advance, std::memory_order_release);
    return true;
}
