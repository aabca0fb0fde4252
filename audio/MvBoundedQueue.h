// MvBoundedQueue: a fixed-capacity first-in first-out queue for any number of
// producers and consumers, preallocated at construction. push and pop never
// allocate, never take a lock and never wait: a push into a full queue fails at
// once. Safe on the audio thread.
//
// (The bounded multi-producer multi-consumer queue with per-cell sequence numbers.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

template <typename T>
class MvBoundedQueue {
    static_assert(std::is_trivially_copyable_v<T>, "items are copied as plain values");

public:
    // capacity is rounded up to a power of two (at least 2).
    explicit MvBoundedQueue(size_t capacity) {
        size_t n = 2;
        while (n < capacity) n <<= 1;
        mask = n - 1;
        cells.reset(new Cell[n]);
        for (size_t i = 0; i < n; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    MvBoundedQueue(const MvBoundedQueue&) = delete;
    MvBoundedQueue& operator=(const MvBoundedQueue&) = delete;

    size_t capacity() const { return mask + 1; }

    // False (and the item dropped) when the queue is full.
    bool push(const T& item) {
        size_t pos = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos & mask];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = intptr_t(seq) - intptr_t(pos);
            if (diff == 0) {
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = item;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // False when the queue is empty.
    bool pop(T* item) {
        size_t pos = head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos & mask];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = intptr_t(seq) - intptr_t(pos + 1);
            if (diff == 0) {
                if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    *item = cell.value;
                    cell.sequence.store(pos + mask + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = head.load(std::memory_order_relaxed);
            }
        }
    }

private:
    struct Cell {
        std::atomic<size_t> sequence;
        T value;
    };
    std::unique_ptr<Cell[]> cells;
    size_t mask = 0;
    alignas(64) std::atomic<size_t> tail{0};
    alignas(64) std::atomic<size_t> head{0};
};
