// The MIDI message queue: MIDI input reader threads push each short message (and
// each whole SysEx message) as one record; the render thread drains the queue once
// per frame and hands every record, in arrival order, to the controller that
// received it. The same queue carries the marker that the set of MIDI inputs has
// changed, on which the controllers are rebuilt between two drains.
//
// Controllers are named by slot (0..15) and generation, never by pointer: each
// slot has a target (the controller's message handler) and a generation that
// changes whenever the slot's target is set or removed. A record of an older
// generation, or of a slot without target, is dropped and counted, so a message
// that an input pushed just before its controller was deleted never reaches it.
//
// The queue is bounded (records and SysEx bytes): a push onto a full queue is refused
// and counted, so a client that floods its port costs memory only up to the bound.
// One drain hands on at most what was queued when it began; the per-frame step
// (process) also stops at a budget of records and of time, and what is left waits for
// the next frames, in order.
//
// Threads: push* from any thread (short messages: no lock, no log, no allocation
// beyond the queue's own once warmed up); drain and process on the consumer's thread
// (the render thread). setTarget, removeTarget and setRescanFunction belong there
// too (the rescan runs inside the drain); from another thread they are safe, but a
// record the drain is delivering at that moment may still reach the old target, so
// such a caller keeps the old target alive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Controller slots the queue serves.
constexpr int kMidiControllerSlots = 16;
// Record types.
constexpr int kMidiRecordMessage = -1;
constexpr int kMidiRecordSysEx = -2;
constexpr int kMidiRecordSetupChanged = -128;
// Seconds of frame time between two polls of the number of MIDI inputs.
constexpr float kMidiPollSeconds = 0.3f;
// Records the queue holds at most (about 12 MB); further pushes are refused and counted.
constexpr size_t kMidiQueueMaxRecords = size_t(1) << 18;
// Bytes of SysEx messages the queue holds at most.
constexpr size_t kMidiQueueMaxSysExBytes = size_t(4) << 20;
// The per-frame step hands on at most this many records ...
constexpr int kMidiFrameMaxRecords = 4096;
// ... and none once this much time went by; the time is looked at after every record,
// so a script slow to take each one holds a frame for one record, not for many.
constexpr int64_t kMidiFrameBudgetNs = 4'000'000;
// The records a frame hands on whatever the time (so a burst always moves).
constexpr int kMidiFrameMinRecords = 1;

// Nanoseconds of a steady clock (tests install their own).
using MvMidiQueueClock = int64_t (*)();

// What receives the records of one controller slot (the controller layer).
class MvMidiMessageTarget {
public:
    virtual ~MvMidiMessageTarget() = default;
    // status: the status nibble (128 note off, 144 note on, 176 control change, ...).
    virtual void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) = 0;
    // One whole SysEx message, F0 ... F7; the bytes are valid during the call only.
    virtual void handleSysEx(const uint8_t* data, int length) = 0;
};

// Called on the setup-changed marker, after the records queued before it were
// delivered: deletes and reconnects the controllers (reenumerate: build the MIDI
// device lists again first).
using MvMidiRescanFunction = void (*)(bool reenumerate);

// One queue record, copied by value into and out of the queue.
struct TMIDIQueueMessage {
    int controller = -1;       // slot 0..15; -1 in the marker
    uint32_t generation = 0;   // the slot's generation when the input pushed it
    int type = kMidiRecordMessage;
    int status = -1;
    int channel = -1;
    int data1 = -1;
    int data2 = -1;
    int timestamp = -1;
    uint8_t* sysEx = nullptr;  // kMidiRecordSysEx: the record's own copy (new[]), freed by the consumer
    int sysExLength = 0;
};

class MvMidiQueue {
public:
    // initialRecords: records preallocated so that pushes need no allocation;
    // maxRecords: the bound (the setup-changed marker is never refused).
    explicit MvMidiQueue(size_t initialRecords = 4096, size_t maxRecords = kMidiQueueMaxRecords);
    // Drops whatever the queue still holds.
    ~MvMidiQueue();
    MvMidiQueue(const MvMidiQueue&) = delete;
    MvMidiQueue& operator=(const MvMidiQueue&) = delete;

    // ---- Producers (any thread) -------------------------------------------------------

    // One short message of the controller in slot with the generation it was
    // registered with. False when slot is outside 0..15 or the queue is full (nothing
    // pushed; a full queue counts it in overflowCount).
    bool pushMessage(int slot, uint32_t generation, int status, int channel, int data1, int data2,
                     int timestamp);
    // One whole SysEx message (1 to kMidiMaxSysExBytes bytes), copied into the record.
    // Allocates: for the input reader thread, not for real-time threads.
    bool pushSysEx(int slot, uint32_t generation, const uint8_t* data, int length);
    // The marker that the MIDI inputs changed.
    void pushSetupChanged();

    // ---- Consumer (render thread) -------------------------------------------------------

    // Installs the target of a slot (null removes it) and returns the slot's new
    // generation, which the slot's input passes with every record. 0 for a bad slot.
    uint32_t setTarget(int slot, MvMidiMessageTarget* target);
    void removeTarget(int slot) { setTarget(slot, nullptr); }
    MvMidiMessageTarget* target(int slot) const;
    // The slot's current generation (0 for a bad slot).
    uint32_t generation(int slot) const;
    void setRescanFunction(MvMidiRescanFunction rescan);

    // Pops at most the records queued when it began and hands each to its slot's
    // target; records pushed meanwhile wait for the next drain. Once every record
    // queued before a marker was handed on, the marker logs "MIDI setup has changed"
    // and calls the rescan function (once, however many markers came). Result: the
    // records delivered (markers and dropped records not counted).
    // With deferRescan the rescan is only noted, for runPendingRescan: a caller that
    // holds a lock others wait on (the tick holds the skin's) must not run it, since a
    // rescan reads script files and waits for devices.
    int drain(bool deferRescan = false);
    // The per-frame step: adds elapsedSeconds to the poll timer; past the poll
    // period the period is subtracted and the number of MIDI inputs is polled
    // (which may push the marker); then a drain that also stops after
    // kMidiFrameMaxRecords records or, past kMidiFrameMinRecords, as soon as
    // kMidiFrameBudgetNs went by.
    int process(float elapsedSeconds, bool deferRescan = false);
    // Runs the rescan a deferred drain noted (once). True when one ran.
    bool runPendingRescan();

    // Records dropped because their slot had no target or a newer generation.
    uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }
    // Markers handled (rescans started) so far.
    uint64_t setupChangeCount() const { return setupChanges_.load(std::memory_order_relaxed); }
    // Records refused because the queue was full.
    uint64_t overflowCount() const { return overflow_.load(std::memory_order_relaxed); }
    // Records waiting (markers included; never above the bound but for markers).
    size_t sizeApprox() const;
    size_t maxRecords() const { return maxRecords_; }
    // The clock of the time budget (null: the steady clock).
    void setClock(MvMidiQueueClock clock) { clock_.store(clock, std::memory_order_relaxed); }
    float pollTimer() const { return pollTimer_; }
    // Blocks the queues of the process have taken from the heap so far (the
    // preallocation included); a warmed-up producer adds nothing.
    static uint64_t allocationCount();

private:
    bool deliver(TMIDIQueueMessage& record);
    int drainWithin(bool deferRescan, int maxRecords, int64_t budgetNs);
    bool reserve(size_t sysExBytes);
    void logOverflow();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<MvMidiMessageTarget*> targets_[kMidiControllerSlots] = {};
    std::atomic<uint32_t> generations_[kMidiControllerSlots] = {};
    std::atomic<MvMidiRescanFunction> rescan_{nullptr};
    std::atomic<bool> rescanPending_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> setupChanges_{0};
    std::atomic<uint64_t> overflow_{0};
    std::atomic<size_t> queued_{0};
    std::atomic<size_t> sysExBytes_{0};
    std::atomic<MvMidiQueueClock> clock_{nullptr};
    const size_t maxRecords_;
    // Consumer's side: a marker waits until the records queued before it were popped.
    bool markerPending_ = false;
    size_t markerBacklog_ = 0;
    uint64_t overflowLogged_ = 0;
    uint64_t overflowEpisodeStart_ = 0;
    bool overflowing_ = false;
    float pollTimer_ = 0.0f;
};

// ---- The program's queue ----------------------------------------------------------------

// The one queue of the program: exists for the whole run, empty at start.
MvMidiQueue& midiQueue();

// Short message of the controller (slot, generation) onto the program's queue.
bool pushMidiMessage(int slot, uint32_t generation, int type, int status, int channel, int data1, int data2,
                     int timestamp);
// The device-change callback for the MIDI device layer: code 4 (the number of
// inputs changed) pushes the setup-changed marker onto the program's queue.
void midiQueueDevicesChanged(int, int code);
// The tick's step: midiQueue().process(elapsedSeconds).
void processMidiQueue(float elapsedSeconds);
// The same with the rescan left for runPendingMidiRescan (see MvMidiQueue::drain).
void processMidiQueueDeferringRescan(float elapsedSeconds);
void runPendingMidiRescan();
