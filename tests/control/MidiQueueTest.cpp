// The MIDI message queue: order across producers, the setup-changed marker through
// the device poll, records of removed controllers, SysEx among short messages.
#include "control/MvMidiQueue.h"

#include "soundio/MvAudioMidiUtils.h"
#include "support/FakeMidiBackend.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// One record as a target saw it. sysEx tells which fields hold data: a short message fills status
// through timestamp, and a SysEx fills only bytes.
struct Received {
    bool sysEx = false;
    int status = 0;
    int channel = 0;
    int data1 = 0;
    int data2 = 0;
    int timestamp = 0;
    std::vector<uint8_t> bytes;
};

// A stand-in controller: records what reaches it (the consumer's thread only).
class FakeTarget : public MvMidiMessageTarget {
public:
    // Appends one Received per call in the order the handler runs, so tests can read back both the
    // order and the fields. Nothing here locks, so only the thread that drains may call it.
    void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
        Received r;
        r.status = status;
        r.channel = channel;
        r.data1 = data1;
        r.data2 = data2;
        r.timestamp = timestamp;
        received.push_back(r);
    }
    // Copies the length bytes starting at data into the record's own vector, so tests compare
    // owned bytes whatever later happens to the caller's buffer.
    void handleSysEx(const uint8_t* data, int length) override {
        Received r;
        r.sysEx = true;
        r.bytes.assign(data, data + length);
        received.push_back(r);
    }
    std::vector<Received> received;
};

// What an input connection's callbacks need: the queue and the controller it feeds.
struct InputFeed {
    // The queue the input's callbacks push onto. Every push takes slot and generation unchanged
    // from this struct.
    MvMidiQueue* queue = nullptr;
    int slot = 0;
    // Stamped on every push. The drop test shows that a record whose generation no longer matches
    // its slot's current target is dropped, not delivered.
    uint32_t generation = 0;
};

// Short-message callback given to MvMidiInputConnection::open. user is the InputFeed passed at
// open, so that feed must stay alive until the connection is closed.
void feedShort(void* user, int status, int channel, int data1, int data2, int timestamp) {
    auto* f = static_cast<InputFeed*>(user);
    f->queue->pushMessage(f->slot, f->generation, status, channel, data1, data2, timestamp);
}

// SysEx counterpart of feedShort. It forwards the pointer and length as given, and the queue
// decides whether to accept them.
void feedSysEx(void* user, const uint8_t* data, int length) {
    auto* f = static_cast<InputFeed*>(user);
    f->queue->pushSysEx(f->slot, f->generation, data, length);
}

// The device-change callback of these tests pushes onto their own queue.
MvMidiQueue* g_changeQueue = nullptr;
// Codes other than kMidiDevicesChangedCode are ignored. A null g_changeQueue also turns the
// callback into a no-op, for after a test has cleared it.
void pushMarkerOnChange(int, int code) {
    if (code == kMidiDevicesChangedCode && g_changeQueue) g_changeQueue->pushSetupChanged();
}

// The rescan function records how much the controller had received by then.
FakeTarget* g_rescanWatched = nullptr;
std::vector<size_t> g_rescanSeen;
// Tests expect the queue to ask for re-enumeration. Each call stores how many records the watched
// target had received at that moment, which shows whether records queued before a marker were
// handed on first.
void recordRescan(bool reenumerate) {
    EXPECT_TRUE(reenumerate);
    g_rescanSeen.push_back(g_rescanWatched ? g_rescanWatched->received.size() : 0);
}

// Pushes `count` note messages of one producer: data1 its index, timestamp its sequence.
void produce(MvMidiQueue* queue, int slot, uint32_t generation, int producer, int count) {
    // data1 and channel carry the producer id, data2 = i % 128 keeps it a valid 7-bit value, and
    // timestamp = i is the sequence checked later. For example, i = 130 gives data2 2 and
    // timestamp 130.
    for (int i = 0; i < count; ++i)
        queue->pushMessage(slot, generation, 144, producer, producer, i % 128, i);
}

// Counts lines containing text anywhere as a substring, so a line with extra words around the
// phrase still counts.
int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    for (const std::string& line : log.lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// A clock the tests move by hand (nanoseconds).
std::atomic<int64_t> g_fakeNs{0};
// The queue reads time only through this function after setClock. Tests reset g_fakeNs to 0, so
// only CostlyTarget moves it and the queue's time budget sees exactly the cost each test chose.
int64_t fakeClock() { return g_fakeNs.load(); }

// A target whose every message costs `costNs` of the fake clock.
class CostlyTarget : public FakeTarget {
public:
    // costNs is added to the fake clock once per short message handled. SysEx goes through the
    // base class and costs nothing.
    explicit CostlyTarget(int64_t costNs) : costNs_(costNs) {}
    void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
        // The clock moves before the message is recorded, so a queue that checks its clock after
        // the handler returns sees the cost already spent.
        g_fakeNs.fetch_add(costNs_);
        FakeTarget::handleMidiMessage(status, channel, data1, data2, timestamp);
    }

private:
    int64_t costNs_;
};

// Timestamps 0, 1, 2, ... in the order received, with none missing.
bool inSequence(const std::vector<Received>& received) {
    // received[i].timestamp must equal i, so any gap, duplicate or reordering fails. An empty
    // vector passes.
    for (size_t i = 0; i < received.size(); ++i)
        if (received[i].timestamp != int(i)) return false;
    return true;
}

}  // namespace

// Every producer feeds its own slot and all are joined before the single drain. That drain must
// deliver all 20,000 records, each slot's records in its thread's push order.
TEST(MidiQueueOrder, FourProducersBeforeTheFirstDrainArriveInEachThreadsOrder) {
    MvMidiQueue queue;
    FakeTarget targets[4];
    uint32_t generations[4];
    // setTarget returns the generation that pushes for that slot must carry to be delivered.
    for (int s = 0; s < 4; ++s) generations[s] = queue.setTarget(s, &targets[s]);
    constexpr int kEach = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) producers.emplace_back(produce, &queue, p, generations[p], p, kEach);
    for (auto& t : producers) t.join();

    // drain returns the number of records handed to targets.
    EXPECT_EQ(queue.drain(), 4 * kEach);
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(targets[p].received.size(), size_t(kEach)) << "producer " << p;
        for (int i = 0; i < kEach; ++i) {
            const Received& r = targets[p].received[size_t(i)];
            ASSERT_EQ(r.timestamp, i) << "producer " << p;
            EXPECT_EQ(r.data1, p);
            EXPECT_EQ(r.channel, p);
        }
    }
    // droppedCount counts records whose slot or generation did not match. Every record here
    // matched, so it stays 0.
    EXPECT_EQ(queue.droppedCount(), 0u);
    // The first drain emptied the queue, so a second one delivers nothing.
    EXPECT_EQ(queue.drain(), 0);
}

TEST(MidiQueueOrder, NoteOnAndItsNoteOffWithinOneDrainBothArriveInOrder) {
    MvMidiQueue queue;
    FakeTarget target;
    const uint32_t g = queue.setTarget(3, &target);
    // Note-on then note-off for key 36 in one drain: both arrive, in push order, with their own
    // timestamps 10 and 12.
    queue.pushMessage(3, g, 144, 0, 36, 100, 10);
    queue.pushMessage(3, g, 128, 0, 36, 0, 12);
    EXPECT_EQ(queue.drain(), 2);
    ASSERT_EQ(target.received.size(), 2u);
    EXPECT_EQ(target.received[0].status, 144);
    EXPECT_EQ(target.received[0].data2, 100);
    EXPECT_EQ(target.received[0].timestamp, 10);
    EXPECT_EQ(target.received[1].status, 128);
    EXPECT_EQ(target.received[1].data1, 36);
    EXPECT_EQ(target.received[1].timestamp, 12);
}

TEST(MidiQueueOrder, MessagesPushedByAControllerWhileDrainingWaitForTheNextDrain) {
    // A target that answers its first message with another one, as a script might: a
    // drain hands on only what was queued when it began, so an answering controller
    // cannot keep one drain going.
    struct Echo : FakeTarget {
        MvMidiQueue* queue = nullptr;
        uint32_t generation = 0;
        void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
            FakeTarget::handleMidiMessage(status, channel, data1, data2, timestamp);
            // Pushes only when handling its first message, that is, from inside drain(). That
            // record must wait, which sizeApprox confirms below.
            if (received.size() == 1) queue->pushMessage(0, generation, 176, 1, 7, 64, 99);
        }
    } echo;
    MvMidiQueue queue;
    echo.queue = &queue;
    echo.generation = queue.setTarget(0, &echo);
    queue.pushMessage(0, echo.generation, 144, 0, 40, 1, 1);
    queue.pushMessage(0, echo.generation, 128, 0, 40, 0, 2);
    EXPECT_EQ(queue.drain(), 2);
    ASSERT_EQ(echo.received.size(), 2u);
    EXPECT_EQ(echo.received[1].status, 128);
    // The echoed record is the one left over after the drain that produced it.
    EXPECT_EQ(queue.sizeApprox(), 1u);
    EXPECT_EQ(queue.drain(), 1);
    ASSERT_EQ(echo.received.size(), 3u);
    EXPECT_EQ(echo.received[2].status, 176);
}

TEST(MidiQueueOrder, AControllerThatAnswersEveryMessageCannotHoldADrain) {
    // Every message brings the next one: one message per drain, for ever.
    struct PingPong : FakeTarget {
        MvMidiQueue* queue = nullptr;
        uint32_t generation = 0;
        void handleMidiMessage(int status, int channel, int data1, int data2, int timestamp) override {
            FakeTarget::handleMidiMessage(status, channel, data1, data2, timestamp);
            // Each handled message queues a copy with timestamp + 1, so the queue never empties.
            queue->pushMessage(0, generation, status, channel, data1, data2, timestamp + 1);
        }
    } ping;
    MvMidiQueue queue;
    ping.queue = &queue;
    ping.generation = queue.setTarget(0, &ping);
    queue.pushMessage(0, ping.generation, 176, 0, 1, 1, 0);
    // Every drain or process call hands on only the one record present when it began. Five passes
    // of both calls give 10 deliveries with timestamps 0 to 9.
    for (int pass = 0; pass < 5; ++pass) {
        EXPECT_EQ(queue.drain(), 1);
        EXPECT_EQ(queue.process(0.0f), 1);
    }
    ASSERT_EQ(ping.received.size(), 10u);
    EXPECT_EQ(ping.received.back().timestamp, 9);
}

TEST(MidiQueueSetup, UnpluggingAnInputGivesTheMarkerOnceThePollTimeGatheredAndEarlierRecordsFirst) {
    LogCapture log;
    FakeMidiBackend fake;
    // plugInput returns the handle that inject and unplug take. The two further arguments are the
    // device's vendor and product ids.
    const int pad = fake.plugInput("Fake Pad", 0x1234, 0x0001);
    const int knob = fake.plugInput("Fake Knob", 0x1234, 0x0002);
    (void)pad;
    MvMidiQueue queue;
    g_changeQueue = &queue;
    // Enumerates with pushMarkerOnChange as the device-change callback, so a detected change
    // reaches this test's queue as a marker.
    ASSERT_TRUE(enumerateMidiDevices(true, &pushMarkerOnChange));
    ASSERT_EQ(getMidiInputCount(), 2);

    FakeTarget target;
    // Slot 0 of the queue, stamped with the generation of the target just set there.
    InputFeed feed{&queue, 0, queue.setTarget(0, &target)};
    g_rescanWatched = &target;
    g_rescanSeen.clear();
    queue.setRescanFunction(&recordRescan);
    MvMidiInputConnection input;
    // Opens input 0. Its short messages and SysEx reach the queue through feedShort and feedSysEx,
    // with feed as the user pointer.
    ASSERT_TRUE(input.open(0, &feedShort, &feedSysEx, &feed));

    // The first poll only learns the count.
    queue.process(0.31f);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 0);

    fake.unplug(knob);
    // The poll period is 0.3 s, as ThePollTimerKeepsItsRemainder shows: 0.31 left 0.01 over, and
    // 0.01 + 0.1 + 0.1 = 0.21 is still under 0.3, so nothing polls yet.
    queue.process(0.1f);
    queue.process(0.1f);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 0) << "0.21 s gathered: no poll yet";
    EXPECT_TRUE(g_rescanSeen.empty());

    // Records the pad sends meanwhile wait in the queue.
    fake.inject(pad, {0x90, 36, 100});
    fake.inject(pad, {0xB0, 7, 64});
    fake.inject(pad, {0x80, 36, 0});
    // Waits until the three injected records have reached the queue through the callbacks, so they
    // are queued ahead of any marker the next poll pushes.
    fake.waitIdle();

    // 0.21 + 0.1 = 0.31 reaches 0.3. The poll finds one input fewer and the callback queues a
    // marker behind the three records. The same process call delivers those records, then rescans.
    queue.process(0.1f);  // 0.31 s: the poll sees one input less
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    ASSERT_EQ(g_rescanSeen.size(), 1u);
    EXPECT_EQ(g_rescanSeen[0], 3u) << "the records queued before the marker are delivered first";
    ASSERT_EQ(target.received.size(), 3u);
    EXPECT_EQ(target.received[0].status, 144);
    EXPECT_EQ(target.received[1].status, 176);
    EXPECT_EQ(target.received[2].status, 128);
    // setupChangeCount counts the markers acted on.
    EXPECT_EQ(queue.setupChangeCount(), 1u);

    // Nothing changes any more: no further marker.
    queue.process(0.31f);
    queue.process(0.31f);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);

    input.close();
    releaseMidiDeviceLists();
    // Re-enumerating with no callback means later tests' device changes cannot push onto this
    // test's queue, which goes out of scope. The lists are then released again.
    enumerateMidiDevices(true, nullptr);
    releaseMidiDeviceLists();
    g_changeQueue = nullptr;
    g_rescanWatched = nullptr;
}

TEST(MidiQueueSetup, ADeferredDrainLeavesTheRescanForLaterOnce) {
    // The tick drains under the skin's lock and rescans after giving it back.
    LogCapture log;
    MvMidiQueue queue;
    FakeTarget target;
    const uint32_t generation = queue.setTarget(0, &target);
    g_rescanWatched = &target;
    g_rescanSeen.clear();
    queue.setRescanFunction(&recordRescan);
    // Returns false when no deferred rescan is pending.
    EXPECT_FALSE(queue.runPendingRescan()) << "nothing noted yet";
    queue.pushSetupChanged();
    ASSERT_TRUE(queue.pushMessage(0, generation, 0x90, 0, 36, 100, 0));
    // Two markers around one message. The drain counts only the message, logs the change once, and
    // with true only notes the rescan for later.
    queue.pushSetupChanged();
    EXPECT_EQ(queue.drain(true), 1);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    EXPECT_TRUE(g_rescanSeen.empty()) << "no rescan inside the deferred drain";
    // Runs the noted rescan, which sees the one record already delivered.
    EXPECT_TRUE(queue.runPendingRescan());
    ASSERT_EQ(g_rescanSeen.size(), 1u);
    EXPECT_EQ(g_rescanSeen[0], 1u);
    // The first run clears the pending rescan, so the second marker does not cause another.
    EXPECT_FALSE(queue.runPendingRescan()) << "once, however many markers came";
    EXPECT_EQ(g_rescanSeen.size(), 1u);
    g_rescanWatched = nullptr;
}

TEST(MidiQueueSetup, ThePollTimerKeepsItsRemainder) {
    FakeMidiBackend fake;
    MvMidiQueue queue;
    queue.process(0.25f);
    // 0.25 is under the 0.3 period, so the whole amount stays in the timer.
    EXPECT_FLOAT_EQ(queue.pollTimer(), 0.25f);
    queue.process(0.25f);  // 0.5: polled, 0.2 carried over
    // 0.25 + 0.25 = 0.5 polls once and keeps 0.5 − 0.3 = 0.2 instead of resetting to 0.
    EXPECT_NEAR(queue.pollTimer(), 0.2f, 1e-5f);
    queue.process(0.05f);
    // 0.2 + 0.05 = 0.25, still under the period, so there is no poll and the sum remains.
    EXPECT_NEAR(queue.pollTimer(), 0.25f, 1e-5f);
}

TEST(MidiQueueSetup, TheProgramsDeviceChangeCallbackPushesTheMarkerOnCodeFourOnly) {
    LogCapture log;
    // The program-wide queue may hold state from other tests. It is drained first, and the change
    // count is read as a baseline instead of being assumed to be 0.
    MvMidiQueue& queue = midiQueue();
    queue.drain();
    const uint64_t before = queue.setupChangeCount();
    // Code 3 is not kMidiDevicesChangedCode, so no marker is queued and the count stays at the
    // baseline.
    midiQueueDevicesChanged(0, 3);
    queue.drain();
    EXPECT_EQ(queue.setupChangeCount(), before);
    // Two markers handled by one drain rebuild the setup once and log once.
    midiQueueDevicesChanged(0, kMidiDevicesChangedCode);
    midiQueueDevicesChanged(0, kMidiDevicesChangedCode);
    queue.drain();
    EXPECT_EQ(queue.setupChangeCount(), before + 1) << "two markers in one drain rebuild once";
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    // The setup-changed type through the push function.
    EXPECT_TRUE(pushMidiMessage(-1, 0, kMidiRecordSetupChanged, -1, -1, -1, -1, -1));
    queue.drain();
    EXPECT_EQ(queue.setupChangeCount(), before + 2);
    // The generic push has no byte pointer, so a SysEx type is refused there.
    EXPECT_FALSE(pushMidiMessage(0, 1, kMidiRecordSysEx, 0, 0, 0, 0, 0)) << "a SysEx needs its bytes";
}

TEST(MidiQueueDrop, RecordsOfAReplacedOrEmptySlotAreDroppedAndCounted) {
    MvMidiQueue queue;
    FakeTarget first, second;
    const uint32_t g1 = queue.setTarget(2, &first);
    // Pushed with g1 while first is the target. Replacing the target before the drain makes this
    // record stale.
    queue.pushMessage(2, g1, 144, 0, 36, 100, 1);  // pushed before the rescan, drained after
    const uint32_t g2 = queue.setTarget(2, &second);
    // Replacing a slot's target yields a new generation, which is how older records are
    // recognised.
    ASSERT_NE(g1, g2);
    queue.pushMessage(2, g1, 128, 0, 36, 0, 2);   // the old input, still open
    queue.pushMessage(2, g2, 144, 0, 37, 90, 3);  // the new controller's own
    // Slot 5 has no target, so records for it are dropped whatever generation they carry.
    queue.pushMessage(5, 1, 144, 0, 38, 90, 4);   // a slot without controller
    queue.pushMessage(5, 0, 144, 0, 38, 90, 5);
    const uint8_t sysEx[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
    queue.pushSysEx(2, g1, sysEx, int(sizeof(sysEx)));

    // Only the g2 note reaches second. The five dropped are the two g1 notes, the two slot-5 notes
    // and the g1 SysEx.
    EXPECT_EQ(queue.drain(), 1);
    EXPECT_TRUE(first.received.empty());
    ASSERT_EQ(second.received.size(), 1u);
    EXPECT_EQ(second.received[0].data1, 37);
    EXPECT_EQ(queue.droppedCount(), 5u);

    // After removal, both the earlier g2 and whatever generation(2) now returns are dropped,
    // taking the count from 5 to 7.
    queue.removeTarget(2);
    queue.pushMessage(2, g2, 144, 0, 39, 90, 6);
    queue.pushMessage(2, queue.generation(2), 144, 0, 39, 90, 7);
    EXPECT_EQ(queue.drain(), 0);
    EXPECT_EQ(second.received.size(), 1u);
    EXPECT_EQ(queue.droppedCount(), 7u);

    // Slots outside 0..15 are refused at the push.
    EXPECT_FALSE(queue.pushMessage(16, 1, 144, 0, 1, 1, 0));
    EXPECT_FALSE(queue.pushMessage(-1, 1, 144, 0, 1, 1, 0));
    // setTarget for a slot outside 0..15 returns 0 instead of a generation.
    EXPECT_EQ(queue.setTarget(16, &first), 0u);
}

TEST(MidiQueueSysEx, SysExArrivesWholeBetweenTheShortMessagesInArrivalOrder) {
    FakeMidiBackend fake;
    const int device = fake.plugInput("Fake Identity", 0x1234, 0x0003);
    // Enumerates without a device-change callback, since this test polls nothing.
    ASSERT_TRUE(enumerateMidiDevices(false, nullptr));
    MvMidiQueue queue;
    FakeTarget target;
    InputFeed feed{&queue, 1, queue.setTarget(1, &target)};
    MvMidiInputConnection input;
    ASSERT_TRUE(input.open(0, &feedShort, &feedSysEx, &feed));

    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x47, 0x12, 0x34, 0x00, 0x19, 0xF7};
    fake.inject(device, {0x90, 60, 1});
    // The reply comes in two pieces; the input joins them.
    fake.inject(device, std::vector<uint8_t>(reply.begin(), reply.begin() + 5));
    fake.inject(device, std::vector<uint8_t>(reply.begin() + 5, reply.end()));
    fake.inject(device, {0xB0, 1, 2});
    const std::vector<uint8_t> second = {0xF0, 0x00, 0x20, 0x29, 0xF7};
    fake.inject(device, second);
    fake.inject(device, {0x80, 60, 0});
    fake.waitIdle();

    // Five records, three short and two SysEx, delivered in injection order.
    EXPECT_EQ(queue.drain(), 5);
    ASSERT_EQ(target.received.size(), 5u);
    EXPECT_FALSE(target.received[0].sysEx);
    EXPECT_EQ(target.received[0].status, 144);
    EXPECT_TRUE(target.received[1].sysEx);
    EXPECT_EQ(target.received[1].bytes, reply);
    EXPECT_EQ(target.received[2].status, 176);
    EXPECT_TRUE(target.received[3].sysEx);
    EXPECT_EQ(target.received[3].bytes, second);
    EXPECT_EQ(target.received[4].status, 128);

    // Bad lengths are refused; records still waiting are freed with the queue.
    const uint8_t one = 0xF0;
    // Refused for zero length, for a null pointer, and for one byte beyond kMidiMaxSysExBytes.
    EXPECT_FALSE(queue.pushSysEx(1, feed.generation, &one, 0));
    EXPECT_FALSE(queue.pushSysEx(1, feed.generation, nullptr, 4));
    std::vector<uint8_t> huge(size_t(kMidiMaxSysExBytes) + 1, 0x10);
    EXPECT_FALSE(queue.pushSysEx(1, feed.generation, huge.data(), int(huge.size())));
    EXPECT_TRUE(queue.pushSysEx(1, feed.generation, second.data(), int(second.size())));

    input.close();
    releaseMidiDeviceLists();
}

TEST(MidiQueueStress, FourProducersOfAHundredThousandWhileTheConsumerDrains) {
    constexpr int kEach = 100000;
    // The second argument is the record bound, here 400,000, so no push can be refused while the
    // consumer lags.
    MvMidiQueue queue(4096, 4 * kEach);  // room for all: this is about order, not the bound
    FakeTarget targets[4];
    uint32_t generations[4];
    for (int s = 0; s < 4; ++s) generations[s] = queue.setTarget(s, &targets[s]);
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            produce(&queue, p, generations[p], p, kEach);
            finished.fetch_add(1);
        });
    // The consumer drains as the render thread does, until all is in and out.
    for (;;) {
        // finished is read before the drain. A true value therefore means every push happened
        // before this drain, which then takes them all before the loop breaks.
        const bool done = finished.load() == 4;
        queue.drain();
        if (done) break;
        std::this_thread::yield();
    }
    for (auto& t : producers) t.join();
    // A last drain after join adds any records not yet handed on before the counts are checked.
    queue.drain();
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(targets[p].received.size(), size_t(kEach)) << "producer " << p;
        int expected = 0;
        for (const Received& r : targets[p].received) {
            ASSERT_EQ(r.timestamp, expected) << "producer " << p;
            ++expected;
        }
    }
    EXPECT_EQ(queue.droppedCount(), 0u);
}

TEST(MidiQueueStress, AWarmedUpProducerAllocatesNothing) {
    MvMidiQueue queue(4096);
    FakeTarget target;
    // The reserve keeps the target's own vector from growing during the measured rounds.
    target.received.reserve(30000);
    const uint32_t g = queue.setTarget(0, &target);
    // Warm-up: this thread's producer bookkeeping comes with its first records.
    for (int i = 0; i < 2000; ++i) queue.pushMessage(0, g, 176, 0, 7, i % 128, i);
    queue.drain();
    // allocationCount is static, so it is read only after the warm-up has set up this thread's
    // producer state. Ten rounds of 2,000 pushes and a drain must then add nothing.
    const uint64_t before = MvMidiQueue::allocationCount();
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 2000; ++i) queue.pushMessage(0, g, 176, 0, 7, i % 128, i);
        queue.drain();
    }
    EXPECT_EQ(MvMidiQueue::allocationCount(), before);
    EXPECT_EQ(target.received.size(), size_t(2000 + 20000));
}

// ---- Bounds -----------------------------------------------------------------------------

TEST(MidiQueueBurst, AHundredThousandMessagesAreSpreadOverFramesInOrder) {
    MvMidiQueue queue;
    g_fakeNs = 0;
    // The clock never moves, so no time budget runs out and only kMidiFrameMaxRecords limits each
    // frame.
    queue.setClock(&fakeClock);  // time stands still: only the record budget counts
    FakeTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    constexpr int kBurst = 100000;
    for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(queue.pushMessage(0, g, 176, 0, 7, i & 127, i));
    int frames = 0;
    while (target.received.size() < size_t(kBurst)) {
        const size_t before = target.received.size();
        // process(0.0f) hands on at most kMidiFrameMaxRecords records and returns how many it
        // delivered.
        const int delivered = queue.process(0.0f);
        ++frames;
        ASSERT_GT(delivered, 0) << "frame " << frames;
        ASSERT_LE(delivered, kMidiFrameMaxRecords) << "frame " << frames;
        ASSERT_EQ(target.received.size() - before, size_t(delivered));
        ASSERT_LT(frames, kBurst) << "the burst never ends";
    }
    // A ceiling division: every frame but the last is full. If the limit were 1,000, 100,000
    // records would take exactly 100 frames.
    EXPECT_EQ(frames, (kBurst + kMidiFrameMaxRecords - 1) / kMidiFrameMaxRecords);
    EXPECT_TRUE(inSequence(target.received));
    EXPECT_EQ(queue.sizeApprox(), 0u);
    EXPECT_EQ(queue.droppedCount(), 0u);
    EXPECT_EQ(queue.overflowCount(), 0u);
}

TEST(MidiQueueBurst, AFrameStopsOnceItsTimeIsSpent) {
    struct Row {
        int64_t costNs;
        int perFrame;
    };
    const Row rows[] = {
        {100'000, int(kMidiFrameBudgetNs / 100'000)},  // 0.1 ms a message: the budget's worth
        {10'000'000, 1},                               // 10 ms a message: one a frame
        {150'000'000, 1},                              // 150 ms (under a script's limit): one a frame
        {0, kMidiFrameMaxRecords},                     // free: the record budget
    };
    for (const Row& row : rows) {
        MvMidiQueue queue;
        g_fakeNs = 0;
        queue.setClock(&fakeClock);
        CostlyTarget target(row.costNs);
        const uint32_t g = queue.setTarget(0, &target);
        // Three full frames plus 5 more. For example, with perFrame 1 the fourth frame delivers 1
        // and leaves 4 for the drain below.
        const int total = 3 * row.perFrame + 5;
        for (int i = 0; i < total; ++i) queue.pushMessage(0, g, 176, 0, 7, 1, i);
        EXPECT_EQ(queue.process(0.0f), row.perFrame) << row.costNs;
        EXPECT_EQ(queue.process(0.0f), row.perFrame) << row.costNs;
        EXPECT_EQ(queue.process(0.0f), row.perFrame) << row.costNs;
        EXPECT_EQ(queue.process(0.0f), std::min(5, row.perFrame)) << row.costNs;
        EXPECT_TRUE(inSequence(target.received));
        // A plain drain has no time budget: it takes what was queued.
        for (int i = 0; i < 100; ++i) queue.pushMessage(0, g, 176, 0, 7, 1, total + i);
        // drain() has no time budget. It takes the 100 new records plus those left over: with
        // perFrame 1 that is 104, and with larger rows 100.
        EXPECT_EQ(queue.drain(), 100 + 5 - std::min(5, row.perFrame)) << row.costNs;
    }
}

TEST(MidiQueueBound, AFullQueueRefusesAndCountsWhatItDropsAndTheMarkerStillGetsIn) {
    LogCapture log;
    // The second argument bounds the queue at 1,000 records, as maxRecords() reports.
    MvMidiQueue queue(64, 1000);
    EXPECT_EQ(queue.maxRecords(), 1000u);
    FakeTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    g_rescanWatched = &target;
    g_rescanSeen.clear();
    queue.setRescanFunction(&recordRescan);
    int accepted = 0;
    // The first 1,000 pushes go in, and each of the other 500 is refused and counted by
    // overflowCount.
    for (int i = 0; i < 1500; ++i) accepted += queue.pushMessage(0, g, 176, 0, 7, 1, i) ? 1 : 0;
    EXPECT_EQ(accepted, 1000);
    EXPECT_EQ(queue.overflowCount(), 500u);
    const uint8_t sysEx[] = {0xF0, 0x01, 0xF7};
    // A SysEx is refused against the same full queue and counted too.
    EXPECT_FALSE(queue.pushSysEx(0, g, sysEx, 3));
    EXPECT_EQ(queue.overflowCount(), 501u);
    // A marker is let in past the bound, so the queue holds 1,001 records.
    queue.pushSetupChanged();  // never refused
    EXPECT_EQ(queue.sizeApprox(), 1001u);

    // The drain counts the 1,000 messages, not the marker, and rescans only after all of them were
    // delivered.
    EXPECT_EQ(queue.drain(), 1000);
    EXPECT_TRUE(inSequence(target.received)) << "the first thousand, in order";
    ASSERT_EQ(g_rescanSeen.size(), 1u);
    EXPECT_EQ(g_rescanSeen[0], 1000u);
    // A full queue is warned about once, not once per refusal.
    EXPECT_EQ(countLines(log, "warning: the MIDI queue is full"), 1);
    // Room again: the next pushes go in, and the end of the overflow is logged with its count.
    EXPECT_TRUE(queue.pushMessage(0, g, 176, 0, 7, 1, 1000));
    EXPECT_EQ(queue.drain(), 1);
    // The first drain after room returns logs the total refused during the overflow: 501.
    EXPECT_TRUE(log.contains("warning: 501 MIDI messages were dropped: the queue was full"));
    EXPECT_EQ(countLines(log, "warning: the MIDI queue is full"), 1);
    EXPECT_EQ(queue.droppedCount(), 0u) << "overflow is counted apart from stale records";
    g_rescanWatched = nullptr;
}

// SysEx payloads have a byte bound of their own, kMidiQueueMaxSysExBytes, separate from the record
// bound.
TEST(MidiQueueBound, SysExBytesHaveABoundOfTheirOwn) {
    LogCapture log;
    MvMidiQueue queue;
    FakeTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    std::vector<uint8_t> sysEx(size_t(kMidiMaxSysExBytes), 0x10);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    // How many maximum-size SysEx messages fit in that byte bound, by integer division. The next
    // one must be refused.
    const int fit = int(kMidiQueueMaxSysExBytes / sysEx.size());
    for (int i = 0; i < fit; ++i) ASSERT_TRUE(queue.pushSysEx(0, g, sysEx.data(), int(sysEx.size()))) << i;
    EXPECT_FALSE(queue.pushSysEx(0, g, sysEx.data(), int(sysEx.size())));
    EXPECT_EQ(queue.overflowCount(), 1u);
    // A short message is not charged against the SysEx byte bound, so it still goes in.
    EXPECT_TRUE(queue.pushMessage(0, g, 176, 0, 7, 1, 0)) << "short messages still fit";
    EXPECT_EQ(queue.drain(), fit + 1);
    // Delivered SysEx messages give their bytes back to the bound, so a new one fits again.
    EXPECT_TRUE(queue.pushSysEx(0, g, sysEx.data(), int(sysEx.size()))) << "the bytes were given back";
    EXPECT_EQ(queue.drain(), 1);
}

TEST(MidiQueueBound, AProducerFasterThanTheConsumerFillsTheQueueToItsBoundOnly) {
    LogCapture log;
    // Each frame the producer brings twice what a frame hands on.
    MvMidiQueue queue(64, 20000);
    g_fakeNs = 0;
    queue.setClock(&fakeClock);
    FakeTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    int pushed = 0, refused = 0;
    size_t highest = 0;
    for (int frame = 0; frame < 40; ++frame) {
        for (int i = 0; i < 2 * kMidiFrameMaxRecords; ++i) {
            if (queue.pushMessage(0, g, 176, 0, 7, 1, pushed)) ++pushed; else ++refused;
        }
        // The queue grows by up to kMidiFrameMaxRecords a frame until it reaches the bound.
        highest = std::max(highest, queue.sizeApprox());
        ASSERT_LE(queue.process(0.0f), kMidiFrameMaxRecords);
    }
    // The queue reaches the bound exactly and never exceeds it.
    EXPECT_EQ(highest, 20000u);
    EXPECT_GT(refused, 0);
    // Every refused push is counted once as overflow.
    EXPECT_EQ(queue.overflowCount(), uint64_t(refused));
    // The producer stops; what was accepted arrives whole and in order over the next frames.
    while (queue.sizeApprox() > 0) ASSERT_LE(queue.process(0.0f), kMidiFrameMaxRecords);
    EXPECT_EQ(target.received.size(), size_t(pushed));
    EXPECT_TRUE(inSequence(target.received));
}

TEST(MidiQueueBound, AProducerThreadThatNeverStopsCannotHoldAFrame) {
    LogCapture log;
    MvMidiQueue queue(4096, 50000);
    FakeTarget target;
    target.received.reserve(600000);
    const uint32_t g = queue.setTarget(0, &target);
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::atomic<uint64_t> tries{0};
    std::thread producer([&] {
        int sequence = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            tries.fetch_add(1, std::memory_order_relaxed);
            // sequence advances only on a successful push, so accepted records carry consecutive
            // timestamps.
            if (queue.pushMessage(0, g, 176, 0, 7, 1, sequence)) ++sequence;
        }
        pushed = sequence;
    });
    // Frames until the producer has been refused a few times (it outruns 4096 a frame).
    int frames = 0, longest = 0;
    size_t highest = 0;
    // Runs until at least 1,000 refusals and 20 frames. The 1 ms sleep gives the producer time to
    // outrun each frame.
    while (queue.overflowCount() < 1000 || frames < 20) {
        longest = std::max(longest, queue.process(0.0f));
        highest = std::max(highest, queue.sizeApprox());
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    producer.join();
    // Even with a producer pushing without pause, no frame handed on more than
    // kMidiFrameMaxRecords.
    EXPECT_LE(longest, kMidiFrameMaxRecords);
    EXPECT_LE(highest, 50000u);
    while (queue.sizeApprox() > 0) queue.process(0.0f);
    EXPECT_EQ(target.received.size(), size_t(pushed.load()));
    EXPECT_TRUE(inSequence(target.received));
    // Every attempt either went in or was counted as overflow; none is unaccounted for.
    EXPECT_EQ(uint64_t(pushed.load()) + queue.overflowCount(), tries.load());
}

TEST(MidiQueueSetup, TheRescanWaitsUntilTheRecordsQueuedBeforeTheMarkerAreHandedOn) {
    LogCapture log;
    MvMidiQueue queue;
    g_fakeNs = 0;
    queue.setClock(&fakeClock);
    FakeTarget target;
    const uint32_t g = queue.setTarget(0, &target);
    g_rescanWatched = &target;
    g_rescanSeen.clear();
    queue.setRescanFunction(&recordRescan);
    // An input's reader thread queues 10,000 records; then the poll's marker.
    std::thread input([&] { produce(&queue, 0, g, 0, 10000); });
    input.join();
    queue.pushSetupChanged();
    int frames = 0;
    // Each frame delivers up to kMidiFrameMaxRecords. The rescan happens only in the frame that
    // reaches the marker.
    while (g_rescanSeen.empty()) {
        queue.process(0.0f);
        ASSERT_LT(++frames, 100);
    }
    // The same ceiling division as in the burst test: the marker waits until the last partial
    // frame of the 10,000 records.
    EXPECT_EQ(frames, (10000 + kMidiFrameMaxRecords - 1) / kMidiFrameMaxRecords);
    // The rescan saw all 10,000 earlier records already delivered.
    EXPECT_EQ(g_rescanSeen[0], 10000u);
    EXPECT_EQ(countLines(log, "MIDI setup has changed"), 1);
    EXPECT_EQ(queue.setupChangeCount(), 1u);
    g_rescanWatched = nullptr;
}
