// A fixed-size byte FIFO for one producer thread and one consumer thread that
// never blocks: the audio threads on both sides of it must not wait on a lock.
//
// Writes and reads are all-or-nothing, as with the program's byte ring buffer:
// a write that does not fit and a read of more than is stored fail and change
// nothing. reset() and the constructor must not run while the other side is
// inside an operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

class MvAudioFifo {
public:
    explicit MvAudioFifo(int sizeBytes)
        : size_(sizeBytes > 0 ? sizeBytes : 1), data_(new uint8_t[size_t(size_)]) {
        // Touch every page now, so that the audio thread's first writes take no
        // page faults.
        std::memset(data_.get(), 0, size_t(size_));
    }
    MvAudioFifo(const MvAudioFifo&) = delete;
    MvAudioFifo& operator=(const MvAudioFifo&) = delete;

    int size() const { return size_; }

    void reset() {
        readCount_.store(0, std::memory_order_relaxed);
        writeCount_.store(0, std::memory_order_release);
    }

    // Bytes stored; exact for the consumer, a lower bound of the free space for
    // the producer.
    int getFilled() const {
        uint64_t w = writeCount_.load(std::memory_order_acquire);
        uint64_t r = readCount_.load(std::memory_order_acquire);
        return int(w - r);
    }

    // Producer side. False (nothing stored) when count <= 0 or it does not fit.
    bool write(const void* src, int count) {
        if (count <= 0) return false;
        uint64_t w = writeCount_.load(std::memory_order_relaxed);
        uint64_t r = readCount_.load(std::memory_order_acquire);
        if (uint64_t(count) > uint64_t(size_) - (w - r)) return false;
        copyIn(int(w % uint64_t(size_)), static_cast<const uint8_t*>(src), count);
        writeCount_.store(w + uint64_t(count), std::memory_order_release);
        return true;
    }

    // Consumer side. False (nothing removed) when count <= 0 or more than is stored.
    bool read(void* dst, int count) {
        if (count <= 0) return false;
        uint64_t r = readCount_.load(std::memory_order_relaxed);
        uint64_t w = writeCount_.load(std::memory_order_acquire);
        if (uint64_t(count) > w - r) return false;
        copyOut(int(r % uint64_t(size_)), static_cast<uint8_t*>(dst), count);
        readCount_.store(r + uint64_t(count), std::memory_order_release);
        return true;
    }

    // Consumer side: drops count stored bytes. False (nothing removed) when count
    // <= 0 or more than is stored.
    bool discard(int count) {
        if (count <= 0) return false;
        uint64_t r = readCount_.load(std::memory_order_relaxed);
        uint64_t w = writeCount_.load(std::memory_order_acquire);
        if (uint64_t(count) > w - r) return false;
        readCount_.store(r + uint64_t(count), std::memory_order_release);
        return true;
    }

private:
    void copyIn(int pos, const uint8_t* src, int count) {
        int first = size_ - pos < count ? size_ - pos : count;
        std::memcpy(data_.get() + pos, src, size_t(first));
        if (count > first) std::memcpy(data_.get(), src + first, size_t(count - first));
    }
    void copyOut(int pos, uint8_t* dst, int count) const {
        int first = size_ - pos < count ? size_ - pos : count;
        std::memcpy(dst, data_.get() + pos, size_t(first));
        if (count > first) std::memcpy(dst + first, data_.get(), size_t(count - first));
    }

    const int size_;
    std::unique_ptr<uint8_t[]> data_;
    // Bytes ever written and read; their difference is the fill.
    std::atomic<uint64_t> writeCount_{0};
    std::atomic<uint64_t> readCount_{0};
};
