// The MIDI message queue (input reader threads -> render thread).
#include "control/MvMidiQueue.h"

#include "common/MvLog.h"
#include "soundio/MvAudioMidiUtils.h"

#include <concurrentqueue.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Counts every block the queue's traits take from the heap, for all queues of the process
// together; a statistic only, so relaxed order is enough.
std::atomic<uint64_t> g_queueAllocations{0};

// The queue's own memory, counted: once warmed up a push must not allocate.
struct CountingTraits : moodycamel::ConcurrentQueueDefaultTraits {
    // Counts the block, then forwards to std::malloc, so allocationCount sees the preallocation as
    // well as any growth a push causes.
    static void* malloc(size_t size) {
        g_queueAllocations.fetch_add(1, std::memory_order_relaxed);
        return std::malloc(size);
    }
    static void free(void* ptr) { std::free(ptr); }
};

}  // namespace

// The batch and the consumer token are used only by the consumer's thread (drainWithin and the
// destructor); producers touch only queue.
struct MvMidiQueue::Impl {
    static constexpr size_t kBatch = 64;
    // The token is built from queue, so queue must stay declared before token: members are
    // initialised in declaration order.
    explicit Impl(size_t initialRecords) : queue(initialRecords), token(queue) {}
    moodycamel::ConcurrentQueue<TMIDIQueueMessage, CountingTraits> queue;
    moodycamel::ConsumerToken token;
    // Records popped but not yet handed on (a frame's budget may end inside a batch);
    // still counted in queued_.
    TMIDIQueueMessage batch[kBatch];
    // batchNext..batchCount are the popped records not yet handed on; equal means the batch is
    // empty and the next pop refills it.
    size_t batchNext = 0;
    size_t batchCount = 0;
};

uint64_t MvMidiQueue::allocationCount() { return g_queueAllocations.load(std::memory_order_relaxed); }

namespace {

bool validSlot(int slot) { return slot >= 0 && slot < kMidiControllerSlots; }

// Deleting a null sysEx is harmless, so this serves every record type; resetting the fields makes
// a second call on the same record a no-op.
void freeRecord(TMIDIQueueMessage& record) {
    delete[] record.sysEx;
    record.sysEx = nullptr;
    record.sysExLength = 0;
}

}  // namespace

MvMidiQueue::MvMidiQueue(size_t initialRecords, size_t maxRecords)
    : impl_(std::make_unique<Impl>(initialRecords)), maxRecords_(maxRecords) {}

MvMidiQueue::~MvMidiQueue() {
    // The records popped into the batch but never handed on are freed first, then everything still
    // in the queue; the counters are left as they are, since the object is going away.
    for (size_t i = impl_->batchNext; i < impl_->batchCount; ++i) freeRecord(impl_->batch[i]);
    TMIDIQueueMessage record;
    while (impl_->queue.try_dequeue(record)) freeRecord(record);
}

bool MvMidiQueue::reserve(size_t sysExBytes) {
    // A record is counted before it is queued and uncounted when popped: the count
    // never passes the bound (markers aside), however many producers push at once.
    size_t queued = queued_.load(std::memory_order_relaxed);
    // A compare-exchange loop: with a bound of 2 and two producers that both read 1, one moves the
    // count to 2 and the other reloads 2 and is refused.
    do {
        if (queued >= maxRecords_) {
            overflow_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    } while (!queued_.compare_exchange_weak(queued, queued + 1, std::memory_order_relaxed));
    // The bytes are added first and taken back on excess: 3 MiB held plus a 2 MiB message gives 5
    // MiB, above the 4 MiB bound, so both the bytes and the record count are returned and the
    // refusal is counted.
    if (sysExBytes > 0 &&
        sysExBytes_.fetch_add(sysExBytes, std::memory_order_relaxed) + sysExBytes > kMidiQueueMaxSysExBytes) {
        sysExBytes_.fetch_sub(sysExBytes, std::memory_order_relaxed);
        queued_.fetch_sub(1, std::memory_order_relaxed);
        overflow_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool MvMidiQueue::pushMessage(int slot, uint32_t generation, int status, int channel, int data1, int data2,
                              int timestamp) {
    if (!validSlot(slot)) return false;
    if (!reserve(0)) return false;
    TMIDIQueueMessage record;
    record.controller = slot;
    record.generation = generation;
    record.type = kMidiRecordMessage;
    record.status = status;
    record.channel = channel;
    record.data1 = data1;
    record.data2 = data2;
    record.timestamp = timestamp;
    // enqueue fails only when the queue cannot allocate; the reservation is returned without
    // counting an overflow.
    if (impl_->queue.enqueue(record)) return true;
    queued_.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

bool MvMidiQueue::pushSysEx(int slot, uint32_t generation, const uint8_t* data, int length) {
    // Bad input is refused before reserve, so it touches no counter.
    if (!validSlot(slot) || !data || length < 1 || length > kMidiMaxSysExBytes) return false;
    if (!reserve(size_t(length))) return false;
    TMIDIQueueMessage record;
    record.controller = slot;
    record.generation = generation;
    record.type = kMidiRecordSysEx;
    // nothrow: a failed allocation becomes a false answer on the reader thread, after both
    // reservations are returned.
    record.sysEx = new (std::nothrow) uint8_t[size_t(length)];
    if (record.sysEx) {
        std::memcpy(record.sysEx, data, size_t(length));
        record.sysExLength = length;
        if (impl_->queue.enqueue(record)) return true;
        freeRecord(record);
    }
    sysExBytes_.fetch_sub(size_t(length), std::memory_order_relaxed);
    queued_.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void MvMidiQueue::pushSetupChanged() {
    TMIDIQueueMessage record;
    record.type = kMidiRecordSetupChanged;
    // Never refused: the rebuild it asks for must not be lost to a flood.
    queued_.fetch_add(1, std::memory_order_relaxed);
    if (!impl_->queue.enqueue(record)) queued_.fetch_sub(1, std::memory_order_relaxed);
}

uint32_t MvMidiQueue::setTarget(int slot, MvMidiMessageTarget* target) {
    if (!validSlot(slot)) return 0;
    // The target first: a record carrying the new generation always finds it.
    targets_[slot].store(target, std::memory_order_release);
    uint32_t next = generations_[slot].load(std::memory_order_relaxed) + 1;
    // Generation 0 is never handed out because deliver drops it: after 0xFFFFFFFF the next is 1.
    if (next == 0) next = 1;
    generations_[slot].store(next, std::memory_order_release);
    return next;
}

MvMidiMessageTarget* MvMidiQueue::target(int slot) const {
    return validSlot(slot) ? targets_[slot].load(std::memory_order_acquire) : nullptr;
}

uint32_t MvMidiQueue::generation(int slot) const {
    return validSlot(slot) ? generations_[slot].load(std::memory_order_acquire) : 0;
}

void MvMidiQueue::setRescanFunction(MvMidiRescanFunction rescan) { rescan_.store(rescan, std::memory_order_release); }

size_t MvMidiQueue::sizeApprox() const { return queued_.load(std::memory_order_relaxed); }

bool MvMidiQueue::deliver(TMIDIQueueMessage& record) {
    const int slot = record.controller;
    MvMidiMessageTarget* target = validSlot(slot) ? targets_[slot].load(std::memory_order_acquire) : nullptr;
    // An input registered under generation 3 whose controller was then removed (generation 4) has
    // its records dropped here, even once a new target is installed.
    if (!target || record.generation == 0 ||
        record.generation != generations_[slot].load(std::memory_order_acquire)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (record.type == kMidiRecordSysEx)
        target->handleSysEx(record.sysEx, record.sysExLength);
    else
        target->handleMidiMessage(record.status, record.channel, record.data1, record.data2, record.timestamp);
    return true;
}

int MvMidiQueue::drain(bool deferRescan) { return drainWithin(deferRescan, 0, 0); }

int MvMidiQueue::drainWithin(bool deferRescan, int maxRecords, int64_t budgetNs) {
    // What was queued when the drain began, at most: records that targets (or inputs)
    // push meanwhile wait for the next drain, so no producer can keep one drain going.
    size_t limit = queued_.load(std::memory_order_acquire);
    // maxRecords and budgetNs of 0 mean no limit beyond the count read at the start; for example,
    // 10000 queued with maxRecords 4096 gives a limit of 4096.
    if (maxRecords > 0 && limit > size_t(maxRecords)) limit = size_t(maxRecords);
    const MvMidiQueueClock clock = clock_.load(std::memory_order_relaxed);
    auto now = [clock]() -> int64_t {
        if (clock) return clock();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The clock is read only when there is a time budget.
    const int64_t start = budgetNs > 0 ? now() : 0;
    int delivered = 0;
    size_t popped = 0;
    Impl& q = *impl_;
    while (popped < limit) {
        if (q.batchNext == q.batchCount) {
            q.batchNext = 0;
            // Asks for no more than this drain may still pop: with a limit of 100 and 64 popped,
            // at most 36.
            q.batchCount = q.queue.try_dequeue_bulk(q.token, q.batch, std::min(Impl::kBatch, limit - popped));
            // The count includes records reserved but not yet enqueued, so the queue can be empty
            // while the count says otherwise.
            if (q.batchCount == 0) break;
        }
        TMIDIQueueMessage& record = q.batch[q.batchNext++];
        ++popped;
        queued_.fetch_sub(1, std::memory_order_relaxed);
        if (record.sysEx) sysExBytes_.fetch_sub(size_t(record.sysExLength), std::memory_order_relaxed);
        // Each record popped after a marker brings its rebuild one record closer.
        if (markerPending_ && markerBacklog_ > 0) --markerBacklog_;
        if (record.type == kMidiRecordSetupChanged) {
            // The queue is one FIFO per producer: this marker (pushed by the poll) may
            // be popped before records an input queued earlier. The rebuild waits until
            // as many records as were waiting now have been handed on.
            markerPending_ = true;
            // The marker is already uncounted, so the backlog is what was still waiting at that
            // moment; a later marker resets it, which is why several markers give one rescan.
            markerBacklog_ = queued_.load(std::memory_order_acquire);
        } else if (record.type == kMidiRecordMessage || record.type == kMidiRecordSysEx) {
            if (deliver(record)) ++delivered;
        } else {
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        // Freed after delivery: a SysEx target may use the bytes only during its call.
        freeRecord(record);
        // The time is checked after every record, once kMidiFrameMinRecords were popped, so at
        // least one record moves however slow the targets are.
        if (budgetNs > 0 && popped >= size_t(kMidiFrameMinRecords) && now() - start >= budgetNs) break;
    }
    logOverflow();
    // The rebuild also runs when the queue is empty, for a backlog that counted records still
    // being pushed.
    if (markerPending_ && (markerBacklog_ == 0 || queued_.load(std::memory_order_acquire) == 0)) {
        markerPending_ = false;
        markerBacklog_ = 0;
        debugLog("MIDI setup has changed");
        setupChanges_.fetch_add(1, std::memory_order_relaxed);
        if (deferRescan)
            rescanPending_.store(true, std::memory_order_release);
        else if (MvMidiRescanFunction rescan = rescan_.load(std::memory_order_acquire))
            rescan(true);
    }
    return delivered;
}

// One line when pushes start being refused, one with the count once a drain finds
// that none was refused since the last.
void MvMidiQueue::logOverflow() {
    const uint64_t overflow = overflow_.load(std::memory_order_relaxed);
    // overflowLogged_ is the count the previous drain saw: counts of 0, 5, 12, 12 give the warning
    // at 5, nothing at 12, and then "12 dropped" at the second 12.
    if (overflow != overflowLogged_) {
        if (!overflowing_) {
            debugLog("warning: the MIDI queue is full: messages are dropped");
            overflowing_ = true;
            overflowEpisodeStart_ = overflowLogged_;
        }
        overflowLogged_ = overflow;
        return;
    }
    if (!overflowing_) return;
    overflowing_ = false;
    debugLog("warning: %llu MIDI messages were dropped: the queue was full",
             static_cast<unsigned long long>(overflow - overflowEpisodeStart_));
}

bool MvMidiQueue::runPendingRescan() {
    // The exchange clears the flag, so one noted rescan runs once even if this is called twice.
    if (!rescanPending_.exchange(false, std::memory_order_acq_rel)) return false;
    if (MvMidiRescanFunction rescan = rescan_.load(std::memory_order_acquire)) rescan(true);
    return true;
}

int MvMidiQueue::process(float elapsedSeconds, bool deferRescan) {
    // A zero or negative step leaves the timer as it is.
    if (elapsedSeconds > 0.0f) pollTimer_ += elapsedSeconds;
    if (pollTimer_ > kMidiPollSeconds) {
        // The period is subtracted, not the timer reset, so the remainder carries over: 0.25 + 0.1
        // = 0.35 polls and leaves 0.05.
        pollTimer_ -= kMidiPollSeconds;
        pollMidiDeviceCount();
    }
    return drainWithin(deferRescan, kMidiFrameMaxRecords, kMidiFrameBudgetNs);
}

MvMidiQueue& midiQueue() {
    // A function-local static, built on first use with thread-safe initialisation and kept until
    // the program ends.
    static MvMidiQueue queue;
    return queue;
}

bool pushMidiMessage(int slot, uint32_t generation, int type, int status, int channel, int data1, int data2,
                     int timestamp) {
    // The marker needs no slot; any other type but a short message is refused, so no SysEx record
    // comes in this way.
    if (type == kMidiRecordSetupChanged) {
        midiQueue().pushSetupChanged();
        return true;
    }
    if (type != kMidiRecordMessage) return false;
    return midiQueue().pushMessage(slot, generation, status, channel, data1, data2, timestamp);
}

void midiQueueDevicesChanged(int, int code) {
    // The first argument is ignored; only the code decides.
    if (code == kMidiDevicesChangedCode) midiQueue().pushSetupChanged();
}

void processMidiQueue(float elapsedSeconds) { midiQueue().process(elapsedSeconds); }

void processMidiQueueDeferringRescan(float elapsedSeconds) { midiQueue().process(elapsedSeconds, true); }

void runPendingMidiRescan() { midiQueue().runPendingRescan(); }
