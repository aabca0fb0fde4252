/*
 * Keeps a doubly linked list of heap entries. insert, removeAt and indexOf find a position by
 * walking from first, so each costs time in proportion to that position. Every change goes through
 * lockForChange and unlockAfterChange, which skip the lock when the calling thread owns the open
 * walk, because that walk already holds it. A walk runs beginIteration, then getNext until it
 * returns false, then endIteration. cursor is state shared between the walk and removeAt, which
 * moves it on when it deletes the entry under it.
 */
#include "common/MvLockedList.h"

MvLockedList::MvLockedList(bool withLock) : lock(withLock ? new MvLock() : nullptr), useLock(withLock) {}

MvLockedList::~MvLockedList() {
    // Ends the destroying thread's own walk first, so the lock that walk holds is released before
    // the guard below takes it again.
    if (ownsIteration())
        endIteration();
    {
        MvLockExclusive guard(useLock ? lock : nullptr);
        clearLocked();
    }
    // lock is null for a list built without a lock; delete then does nothing.
    delete lock;
}

bool MvLockedList::ownsIteration() const {
    return iterating.load(std::memory_order_acquire) &&
           iterationOwner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// Takes the lock unless the calling thread already holds it through its open walk.
void MvLockedList::lockForChange(bool& locked) {
    locked = false;
    if (useLock && !ownsIteration()) {
        lock->lock();
        locked = true;
    }
}

void MvLockedList::unlockAfterChange(bool locked) {
    if (locked)
        lock->unlock();
}

void MvLockedList::clearLocked() {
    // Frees from the last entry backwards and leaves the list empty, with no cursor and a count of
    // 0.
    Entry* e = last;
    while (e) {
        Entry* prev = e->prev;
        delete e;
        e = prev;
    }
    first = last = cursor = nullptr;
    count.store(0, std::memory_order_release);
}

bool MvLockedList::insert(void* item, int32_t value1, int32_t value2, int32_t index) {
    // The entry is allocated before the lock is taken, so the locked section itself allocates
    // nothing.
    Entry* e = new Entry{item, value1, value2, nullptr, nullptr};
    bool locked;
    lockForChange(locked);
    int32_t n = count.load(std::memory_order_relaxed);
    if (!first) {
        first = last = e;
    } else {
        Entry* after = last;
        // Example: with A,B,C and index 1, after is B and the list becomes A,B,X,C; index -1 or 3
        // and above keep after at C and append.
        if (index >= 0 && index < n) {
            after = first;
            for (int32_t i = 0; i < index; ++i)
                after = after->next;
        }
        e->prev = after;
        e->next = after->next;
        if (after->next)
            after->next->prev = e;
        else
            last = e;
        after->next = e;
    }
    // The new count is stored with release after the links are complete; getCount reads it without
    // the lock.
    count.store(n + 1, std::memory_order_release);
    unlockAfterChange(locked);
    return true;
}

bool MvLockedList::removeAt(int32_t index) {
    bool locked;
    lockForChange(locked);
    int32_t n = count.load(std::memory_order_relaxed);
    if (index < 0 || index >= n) {
        unlockAfterChange(locked);
        return false;
    }
    Entry* e = first;
    for (int32_t i = 0; i < index; ++i)
        e = e->next;
    if (e->prev)
        e->prev->next = e->next;
    else
        first = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        last = e->prev;
    if (cursor == e)
        cursor = e->next;  // an open walk continues with the following entry
    delete e;
    count.store(n - 1, std::memory_order_release);
    unlockAfterChange(locked);
    return true;
}

int32_t MvLockedList::indexOf(const void* item) {
    // A null item returns before any lock is taken.
    if (!item)
        return -1;
    bool locked;
    lockForChange(locked);
    int32_t result = -1;
    int32_t i = 0;
    for (Entry* e = first; e; e = e->next, ++i) {
        if (e->item == item) {
            result = i;
            break;
        }
    }
    unlockAfterChange(locked);
    return result;
}

void MvLockedList::beginIteration() {
    if (useLock) {
        if (ownsIteration())
            return;
        // Another thread's walk holds the lock, so this blocks until that walk's endIteration.
        lock->lock();
    } else if (iterating.load(std::memory_order_acquire)) {
        return;
    }
    iterationOwner.store(std::this_thread::get_id(), std::memory_order_release);
    iterating.store(true, std::memory_order_release);
    cursor = first;
}

bool MvLockedList::getNext(void** item, int32_t* value1, int32_t* value2) {
    if (!ownsIteration() || !cursor)
        return false;
    if (item)
        *item = cursor->item;
    if (value1)
        *value1 = cursor->value1;
    if (value2)
        *value2 = cursor->value2;
    cursor = cursor->next;
    return true;
}

void MvLockedList::endIteration() {
    if (!ownsIteration())
        return;
    cursor = nullptr;
    // Owner and flag are cleared before the unlock, so the next thread to take the lock finds no
    // walk open.
    iterationOwner.store(std::thread::id(), std::memory_order_release);
    iterating.store(false, std::memory_order_release);
    if (useLock)
        lock->unlock();
}
