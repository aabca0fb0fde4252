// The MIDI message queue (input reader threads -> render thread).
#include "control/MvMidiQueue.h"

#include "common/MvLog.h"
#include "soundio/MvAudioMidiUtils.h"

#include <concurrentqueue.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<uint64_t> g_queueAllocations{0};

// The queue's own memory, counted: once warmed up a push must not allocate.
struct CountingTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static void* malloc(size_t size) {
        g_queueAllocations.fetch_add(1, std::memory_order_relaxed);
        return std::malloc(size);
    }
    static void free(void* ptr) { std::free(ptr); }
};

}  // namespace

struct MvMidiQueue::Impl {
    explicit Impl(size_t initialRecords) : queue(initialRecords) {}
    moodycamel::ConcurrentQueue<TMIDIQueueMessage, CountingTraits> queue;
};

uint64_t MvMidiQueue::allocationCount() { return g_queueAllocations.load(std::memory_order_relaxed); }

namespace {

bool validSlot(int slot) { return slot >= 0 && slot < kMidiControllerSlots; }

void freeRecord(TMIDIQueueMessage& record) {
    delete[] record.sysEx;
    record.sysEx = nullptr;
    record.sysExLength = 0;
}

}  // namespace

MvMidiQueue::MvMidiQueue(size_t initialRecords) : impl_(std::make_unique<Impl>(initialRecords)) {}

MvMidiQueue::~MvMidiQueue() {
    TMIDIQueueMessage record;
    while (impl_->queue.try_dequeue(record)) freeRecord(record);
}

bool MvMidiQueue::pushMessage(int slot, uint32_t generation, int status, int channel, int data1, int data2,
                              int timestamp) {
    if (!validSlot(slot)) return false;
    TMIDIQueueMessage record;
    record.controller = slot;
    record.generation = generation;
    record.type = kMidiRecordMessage;
    record.status = status;
    record.channel = channel;
    record.data1 = data1;
    record.data2 = data2;
    record.timestamp = timestamp;
    return impl_->queue.enqueue(record);
}

bool MvMidiQueue::pushSysEx(int slot, uint32_t generation, const uint8_t* data, int length) {
    if (!validSlot(slot) || !data || length < 1 || length > kMidiMaxSysExBytes) return false;
    TMIDIQueueMessage record;
    record.controller = slot;
    record.generation = generation;
    record.type = kMidiRecordSysEx;
    record.sysEx = new (std::nothrow) uint8_t[size_t(length)];
    if (!record.sysEx) return false;
    std::memcpy(record.sysEx, data, size_t(length));
    record.sysExLength = length;
    if (impl_->queue.enqueue(record)) return true;
    freeRecord(record);
    return false;
}

void MvMidiQueue::pushSetupChanged() {
    TMIDIQueueMessage record;
    record.type = kMidiRecordSetupChanged;
    impl_->queue.enqueue(record);
}

uint32_t MvMidiQueue::setTarget(int slot, MvMidiMessageTarget* target) {
    if (!validSlot(slot)) return 0;
    // The target first: a record carrying the new generation always finds it.
    targets_[slot].store(target, std::memory_order_release);
    uint32_t next = generations_[slot].load(std::memory_order_relaxed) + 1;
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

size_t MvMidiQueue::sizeApprox() const { return impl_->queue.size_approx(); }

bool MvMidiQueue::deliver(TMIDIQueueMessage& record) {
    const int slot = record.controller;
    MvMidiMessageTarget* target = validSlot(slot) ? targets_[slot].load(std::memory_order_acquire) : nullptr;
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

int MvMidiQueue::drain(bool deferRescan) {
    constexpr size_t kBatch = 64;
    TMIDIQueueMessage batch[kBatch];
    int delivered = 0;
    bool setupChanged = false;
    for (;;) {
        const size_t count = impl_->queue.try_dequeue_bulk(batch, kBatch);
        if (count == 0) break;
        for (size_t i = 0; i < count; ++i) {
            TMIDIQueueMessage& record = batch[i];
            if (record.type == kMidiRecordSetupChanged) {
                setupChanged = true;
            } else if (record.type == kMidiRecordMessage || record.type == kMidiRecordSysEx) {
                if (deliver(record)) ++delivered;
            } else {
                dropped_.fetch_add(1, std::memory_order_relaxed);
            }
            freeRecord(record);
        }
    }
    // The queue is one FIFO per producer: a marker pushed by this thread may be
    // popped before records an input queued earlier. Rebuilding once the queue ran
    // empty delivers all of them to the controllers they were meant for first.
    if (setupChanged) {
        debugLog("MIDI setup has changed");
        setupChanges_.fetch_add(1, std::memory_order_relaxed);
        if (deferRescan)
            rescanPending_.store(true, std::memory_order_release);
        else if (MvMidiRescanFunction rescan = rescan_.load(std::memory_order_acquire))
            rescan(true);
    }
    return delivered;
}

bool MvMidiQueue::runPendingRescan() {
    if (!rescanPending_.exchange(false, std::memory_order_acq_rel)) return false;
    if (MvMidiRescanFunction rescan = rescan_.load(std::memory_order_acquire)) rescan(true);
    return true;
}

int MvMidiQueue::process(float elapsedSeconds, bool deferRescan) {
    if (elapsedSeconds > 0.0f) pollTimer_ += elapsedSeconds;
    if (pollTimer_ > kMidiPollSeconds) {
        pollTimer_ -= kMidiPollSeconds;
        pollMidiDeviceCount();
    }
    return drain(deferRescan);
}

MvMidiQueue& midiQueue() {
    static MvMidiQueue queue;
    return queue;
}

bool pushMidiMessage(int slot, uint32_t generation, int type, int status, int channel, int data1, int data2,
                     int timestamp) {
    if (type == kMidiRecordSetupChanged) {
        midiQueue().pushSetupChanged();
        return true;
    }
    if (type != kMidiRecordMessage) return false;
    return midiQueue().pushMessage(slot, generation, status, channel, data1, data2, timestamp);
}

void midiQueueDevicesChanged(int, int code) {
    if (code == kMidiDevicesChangedCode) midiQueue().pushSetupChanged();
}

void processMidiQueue(float elapsedSeconds) { midiQueue().process(elapsedSeconds); }

void processMidiQueueDeferringRescan(float elapsedSeconds) { midiQueue().process(elapsedSeconds, true); }

void runPendingMidiRescan() { midiQueue().runPendingRescan(); }
