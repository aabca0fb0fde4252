// MvLockedList: an insertion-ordered list of (item, value1, value2) entries with
// an optional reader/writer lock.
//
// With a lock, every operation excludes the others; a whole walk from
// beginIteration to endIteration holds the lock. Only one walk is open at a time:
// the thread that opened it owns it, and other threads that call beginIteration
// wait until it has ended. The owning thread may call insert, removeAt and indexOf
// while its walk is open (they run under the lock it already holds).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/MvThread.h"

class MvLockedList {
public:
    struct Entry {
        void* item;
        int32_t value1;
        int32_t value2;
        Entry* prev;
        Entry* next;
    };

    explicit MvLockedList(bool useLock);
    ~MvLockedList();
    MvLockedList(const MvLockedList&) = delete;
    MvLockedList& operator=(const MvLockedList&) = delete;

    // Puts a new entry after the entry at position index (0 is the first); index -1,
    // or an index at or beyond the count, appends. Always true.
    bool insert(void* item, int32_t value1, int32_t value2, int32_t index);
    // Unlinks and frees the entry at index; false when index is out of range.
    bool removeAt(int32_t index);
    // Position of the first entry holding item; -1 when absent or item is null.
    int32_t indexOf(const void* item);
    int32_t getCount() const { return count.load(std::memory_order_acquire); }

    // Opens a walk: takes the lock and puts the cursor on the first entry. Nothing
    // when the calling thread already has a walk open.
    void beginIteration();
    // The entry at the cursor, then moves on; false without an open walk of the
    // calling thread or past the end. Out pointers may be null.
    bool getNext(void** item, int32_t* value1, int32_t* value2);
    // Closes the calling thread's walk and releases the lock.
    void endIteration();

private:
    bool ownsIteration() const;
    void lockForChange(bool& locked);
    void unlockAfterChange(bool locked);
    void clearLocked();

    MvLock* lock;
    std::atomic<int32_t> count{0};
    bool useLock;
    std::atomic<bool> iterating{false};
    Entry* first = nullptr;
    Entry* last = nullptr;
    Entry* cursor = nullptr;
    std::atomic<std::thread::id> iterationOwner{};
};
