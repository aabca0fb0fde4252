// The MIDI device layer through the fake back end: lists, opening, the poll,
// short messages and SysEx in both directions, closing under load; and its pure
// helpers (event translation, message encoding, sysfs USB ids, path tails).
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soundio/MvAudioMidiUtils.h"
#include "support/FakeMidiBackend.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What an input connection handed on.
struct Received {
    // One short message as the input callback handed it on: status with the channel split out, two
    // data bytes and a timestamp.
    struct Short {
        int status, channel, data1, data2, timestamp;
    };
    // The callbacks run on the input layer's thread while the test reads from its own thread, so
    // every access goes through this mutex.
    std::mutex mutex;
    std::vector<Short> shorts;
    std::vector<Bytes> sysEx;

    // Static so its address fits the callback type; the user pointer passed to open() is this
    // Received.
    static void onShort(void* user, int status, int channel, int data1, int data2, int timestamp) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->shorts.push_back({status, channel, data1, data2, timestamp});
    }
    static void onSysEx(void* user, const uint8_t* data, int length) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        // The bytes are copied, so the layer's buffer is not referenced after the call.
        self->sysEx.emplace_back(data, data + length);
    }
    std::vector<Short> shortsCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return shorts;
    }
    std::vector<Bytes> sysExCopy() {
        std::lock_guard<std::mutex> lock(mutex);
        return sysEx;
    }
};

// The device-change callback takes no user pointer, so it records into these globals; tests reset
// g_changes before enumerating.
std::atomic<int> g_changes{0};
std::atomic<int> g_lastChangeFirst{-1};
std::atomic<int> g_lastChangeCode{-1};
void onDevicesChanged(int first, int code) {
    g_lastChangeFirst = first;
    g_lastChangeCode = code;
    ++g_changes;
}

class MidiFixture : public ::testing::Test {
protected:
    // Releases the device lists after each test so the next one starts with none.
    void TearDown() override { releaseMidiDeviceLists(); }
    FakeMidiBackend fake;
    LogCapture log;
};

// Polls for a state a thread of the layer brings about (generous deadline).
template <typename Predicate>
bool waitUntil(Predicate done) {
    // Checks every millisecond for up to 30 s and returns false on timeout, so an ASSERT fails
    // instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int countLines(LogCapture& log, const std::string& text) {
    int n = 0;
    // Adds one per captured line containing the text, however often it occurs in that line.
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

// A complete SysEx message, starting with F0 and ending with F7, used as a known payload.
const Bytes kIdentityReply = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x6B, 0x02, 0x00,
                              0x04, 0x01, 0x01, 0x00, 0x03, 0x00, 0xF7};

}  // namespace

// ---- Lists ------------------------------------------------------------------------

using MidiLists = MidiFixture;

TEST_F(MidiLists, NamesIdsAndLogLines) {
    // A duplex device appears in both lists; inputs are listed in plug order, so the pad is input
    // 0 and Keys is input 1.
    fake.plugDuplex("Fake Pad", 0x1234, 0xABCD);
    fake.plugInput("Keys");
    fake.plugOutput("Synth", 0x0582, 0x0001);
    EXPECT_TRUE(enumerateMidiDevices(true, &onDevicesChanged));

    ASSERT_EQ(getMidiInputCount(), 2);
    ASSERT_EQ(getMidiOutputCount(), 2);
    struct Row {
        bool output;
        int index;
        const char* name;
        int vendor, product;
    };
    const Row rows[] = {
        {false, 0, "Fake Pad", 0x1234, 0xABCD},
        {false, 1, "Keys", 0, 0},
        {true, 0, "Fake Pad", 0x1234, 0xABCD},
        {true, 1, "Synth", 0x0582, 0x0001},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.output ? "out " : "in ") + std::to_string(r.index));
        const char* name = r.output ? getMidiOutputName(r.index) : getMidiInputName(r.index);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, r.name);
        // A device plugged without ids reports 0 for both.
        EXPECT_EQ(r.output ? getMidiOutputVendorId(r.index) : getMidiInputVendorId(r.index), r.vendor);
        EXPECT_EQ(r.output ? getMidiOutputProductId(r.index) : getMidiInputProductId(r.index), r.product);
    }
    char copy[kMidiNameBytes];
    EXPECT_TRUE(copyMidiInputName(1, copy, sizeof(copy)));
    EXPECT_STREQ(copy, "Keys");

    // Ids are logged as four uppercase hex digits, and "in" is followed by two spaces so it lines
    // up with "out".
    EXPECT_TRUE(log.contains("in  'Fake Pad' VID:PID=1234:ABCD"));
    EXPECT_TRUE(log.contains("in  'Keys' VID:PID=0000:0000"));
    EXPECT_TRUE(log.contains("out 'Fake Pad' VID:PID=1234:ABCD"));
    EXPECT_TRUE(log.contains("out 'Synth' VID:PID=0582:0001"));

    // After release the counts are 0 and name lookups give null until the next enumeration.
    releaseMidiDeviceLists();
    EXPECT_EQ(getMidiInputCount(), 0);
    EXPECT_EQ(getMidiOutputCount(), 0);
    EXPECT_EQ(getMidiInputName(0), nullptr);
}

TEST_F(MidiLists, APortIsTheSameWhenNameIdsAddressAndSerialAreAlike) {
    const int pad = fake.plugDuplex("Pad", 0x1234, 0x0001);
    fake.plugInput("Keys");
    enumerateMidiDevices(false, nullptr);
    const MvMidiPortInfo* listed = getMidiInputPort(0);
    ASSERT_NE(listed, nullptr);
    // The listed address is the id the fake returned when the device was plugged.
    EXPECT_EQ(listed->address, pad);
    // Two inputs are listed, so index 2 is past the end; a negative index is also out of range.
    EXPECT_EQ(getMidiInputPort(2), nullptr);
    EXPECT_EQ(getMidiOutputPort(-1), nullptr);
    const MvMidiPortInfo port = *listed;
    // The duplex device is found at index 0 of both lists.
    EXPECT_EQ(findMidiInputPort(port), 0);
    EXPECT_EQ(findMidiOutputPort(port), 0);
    struct Row {
        const char* what;
        void (*change)(MvMidiPortInfo&);
    };
    const Row rows[] = {
        {"name", [](MvMidiPortInfo& p) { p.name[0] = 'B'; }},
        {"vendor", [](MvMidiPortInfo& p) { p.vendorId = 0x1235; }},
        {"product", [](MvMidiPortInfo& p) { p.productId = 2; }},
        {"address", [](MvMidiPortInfo& p) { p.address += 1; }},
        {"serial (the port went and came back)", [](MvMidiPortInfo& p) { p.serial += 1; }},
    };
    for (const Row& row : rows) {
        MvMidiPortInfo other = port;
        row.change(other);
        EXPECT_FALSE(sameMidiPort(port, other)) << row.what;
        EXPECT_EQ(findMidiInputPort(other), -1) << row.what;
    }
    EXPECT_TRUE(sameMidiPort(port, port));
}

TEST_F(MidiLists, IndexesOutsideTheListGiveNothing) {
    fake.plugDuplex("Fake Pad", 0x1234, 0xABCD);
    enumerateMidiDevices(false, nullptr);
    for (int i : {-1, 1, 2, 100, 1 << 30}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(getMidiInputName(i), nullptr);
        EXPECT_EQ(getMidiOutputName(i), nullptr);
        // Prefilled so the check can show that a failed copy clears the buffer to an empty string.
        char copy[16] = "stale";
        EXPECT_FALSE(copyMidiInputName(i, copy, sizeof(copy)));
        EXPECT_STREQ(copy, "");
        EXPECT_EQ(getMidiInputVendorId(i), 0);
        EXPECT_EQ(getMidiInputProductId(i), 0);
        EXPECT_EQ(getMidiOutputVendorId(i), 0);
        EXPECT_EQ(getMidiOutputProductId(i), 0);
    }
    // A short caller buffer gets a cut, terminated name.
    char small[5];
    // Five bytes hold four characters and the terminator, so "Fake Pad" becomes "Fake".
    EXPECT_TRUE(copyMidiInputName(0, small, sizeof(small)));
    EXPECT_STREQ(small, "Fake");
}

TEST_F(MidiLists, KeepTheFirstHundredOfEachList) {
    for (int i = 0; i < 120; ++i) fake.plugInput("In " + std::to_string(i));
    for (int i = 0; i < 130; ++i) fake.plugOutput("Out " + std::to_string(i));
    enumerateMidiDevices(false, nullptr);
    EXPECT_EQ(getMidiInputCount(), 100);
    EXPECT_EQ(getMidiOutputCount(), 100);
    EXPECT_STREQ(getMidiInputName(99), "In 99");
    EXPECT_STREQ(getMidiOutputName(99), "Out 99");
    EXPECT_EQ(getMidiInputName(100), nullptr);
    // The warning gives the real count; devices past the hundredth are not logged.
    EXPECT_TRUE(log.contains("warning: 120 MIDI inputs present, only the first 100 are listed"));
    EXPECT_TRUE(log.contains("warning: 130 MIDI outputs present, only the first 100 are listed"));
    EXPECT_FALSE(log.contains("'In 100'"));
}

TEST_F(MidiLists, LongNamesAreCut) {
    fake.plugInput(std::string(400, 'n'));
    enumerateMidiDevices(false, nullptr);
    ASSERT_NE(getMidiInputName(0), nullptr);
    // A 400-character name is cut to kMidiNameBytes − 1 characters plus the terminator.
    EXPECT_EQ(std::strlen(getMidiInputName(0)), size_t(kMidiNameBytes - 1));
}

// ---- Opening inputs -----------------------------------------------------------------

using MidiInput = MidiFixture;

TEST_F(MidiInput, OpenClampsTheDeviceIdAndStaysClosedOnAnEmptyList) {
    {
        // Empty list: nothing opens.
        enumerateMidiDevices(false, nullptr);
        MvMidiInputConnection in;
        Received r;
        // With nothing listed, even a clamped index has no device, so open fails and the fake sees
        // no open.
        EXPECT_FALSE(in.open(7, &Received::onShort, &Received::onSysEx, &r));
        EXPECT_FALSE(in.isOpen());
        EXPECT_TRUE(fake.openedInputs().empty());
    }
    fake.plugInput("A");
    fake.plugInput("B");
    const int c = fake.plugInput("C");
    enumerateMidiDevices(false, nullptr);
    struct Row {
        int asked;
        bool opens;
        int device;
    };
    // An index past the end clamps to the last device (7 → 2), indexes in range open as given, and
    // a negative one fails.
    const Row rows[] = {{7, true, 2}, {2, true, 2}, {0, true, 0}, {-1, false, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        MvMidiInputConnection in;
        Received r;
        EXPECT_EQ(in.open(row.asked, &Received::onShort, &Received::onSysEx, &r), row.opens);
        EXPECT_EQ(in.isOpen(), row.opens);
        if (row.opens) {
            EXPECT_EQ(in.deviceId(), row.device);
            // Each connection is destroyed at the end of its iteration, which closes it, so only
            // one is open at a time.
            EXPECT_EQ(fake.openInputCount(), 1);
        }
    }
    // The first successful open was the clamped 7, which opened C.
    EXPECT_EQ(fake.openedInputs().front(), c);
    EXPECT_EQ(fake.openInputCount(), 0);  // every connection closed as it went
}

TEST_F(MidiInput, AFailedOpenKeepsTheErrorAndStaysClosed) {
    fake.plugInput("Busy");
    enumerateMidiDevices(false, nullptr);
    // Only the next open fails; the retry below succeeds and clears lastError to 0.
    fake.failNextOpen(-EBUSY);
    MvMidiInputConnection in;
    Received r;
    EXPECT_FALSE(in.open(0, &Received::onShort, &Received::onSysEx, &r));
    EXPECT_EQ(in.lastError(), -EBUSY);
    in.close();  // closing a closed connection does nothing
    EXPECT_FALSE(in.isOpen());
    EXPECT_TRUE(in.open(0, &Received::onShort, &Received::onSysEx, &r));
    EXPECT_EQ(in.lastError(), 0);
}

TEST_F(MidiInput, ShortMessagesArriveWithFieldsAndRisingTimestamps) {
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    Received r;
    ASSERT_TRUE(in.open(0, &Received::onShort, &Received::onSysEx, &r));
    // The clock (F8) and active sensing (FE) bytes are not handed on. 0x91 with velocity 0 arrives
    // as status 0x90 on channel 1, and the program change gets data2 0.
    fake.inject(pad, {0x90, 36, 100});
    fake.inject(pad, {0xF8});
    fake.inject(pad, {0x91, 36, 0});
    fake.inject(pad, {0xFE});
    // The first messages are handed on before the pause, the others after it.
    fake.waitIdle();
    // The test expects timestamps at least 5 apart across this 5 ms pause (checked below).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fake.inject(pad, {0xB2, 7, 64});
    fake.inject(pad, {0xC3, 5});
    fake.waitIdle();
    const auto s = r.shortsCopy();
    ASSERT_EQ(s.size(), 4u);
    const int expected[4][4] = {{0x90, 0, 36, 100}, {0x90, 1, 36, 0}, {0xB0, 2, 7, 64}, {0xC0, 3, 5, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i].status, expected[i][0]);
        EXPECT_EQ(s[i].channel, expected[i][1]);
        EXPECT_EQ(s[i].data1, expected[i][2]);
        EXPECT_EQ(s[i].data2, expected[i][3]);
        EXPECT_GE(s[i].timestamp, 0);
        if (i > 0) {
            EXPECT_GE(s[i].timestamp, s[i - 1].timestamp);
        }
    }
    EXPECT_GE(s[2].timestamp - s[0].timestamp, 5);
}

// ---- Poll -------------------------------------------------------------------------------

using MidiPoll = MidiFixture;

TEST_F(MidiPoll, UnpluggingAnInputIsReportedOnceAndTheFirstPollNever) {
    fake.plugInput("One");
    const int two = fake.plugInput("Two");
    g_changes = 0;
    enumerateMidiDevices(true, &onDevicesChanged);
    // The first poll only takes the enumeration's count as its baseline and reports nothing.
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 0);
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 0);
    fake.unplug(two);
    pollMidiDeviceCount();
    // Reported with first 0 and kMidiDevicesChangedCode; the next poll sees the same count and
    // stays silent.
    EXPECT_EQ(g_changes, 1);
    EXPECT_EQ(g_lastChangeFirst, 0);
    EXPECT_EQ(g_lastChangeCode, kMidiDevicesChangedCode);
    EXPECT_EQ(kMidiDevicesChangedCode, 4);
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1);
    // Outputs are not counted.
    fake.plugOutput("Out");
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1);
    // Re-enumerating without registering keeps the callback.
    enumerateMidiDevices(false, nullptr);
    fake.plugInput("Three");
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 2);
}

// The lists are the first baseline: a device that came or went between the listing and
// the first poll (start-up goes on for seconds in between) is reported by that poll.
TEST_F(MidiPoll, ADeviceThatCameBeforeTheFirstPollIsReportedByIt) {
    struct Row {
        const char* what;
        bool announced;
        // Only in announced mode can a replacement with the same count be seen.
        bool replace;  // one out, another in: the same number of inputs
    };
    const Row rows[] = {
        {"counted", false, false},
        {"announced", true, false},
        {"announced, replaced", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty fake and released lists, so rows do not affect each other.
        fake.unplugAll();
        fake.announcePorts(row.announced);
        const int first = fake.plugInput("One");
        g_changes = 0;
        enumerateMidiDevices(true, &onDevicesChanged);
        // Changes made after enumeration and before the first poll must be reported by that poll,
        // exactly once.
        if (row.replace) fake.unplug(first);
        fake.plugInput("Pad");
        pollMidiDeviceCount();
        EXPECT_EQ(g_changes, 1);
        pollMidiDeviceCount();
        EXPECT_EQ(g_changes, 1) << "once";
        releaseMidiDeviceLists();
    }
}

// The lists keep the first hundred inputs, but the poll counts every one: the baseline
// is counted the same way, so more than a hundred inputs are no change at every poll.
TEST_F(MidiPoll, MoreInputsThanTheListHoldsAreNoChangeUntilOneComesOrGoes) {
    int last = -1;
    for (int i = 0; i < 101; ++i) last = fake.plugInput("In " + std::to_string(i));
    g_changes = 0;
    enumerateMidiDevices(true, &onDevicesChanged);
    // The list keeps 100 inputs while the poll's baseline is all 101, so repeated polls find no
    // change.
    ASSERT_EQ(getMidiInputCount(), 100);
    for (int i = 0; i < 5; ++i) pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 0);
    // The 101st goes: it was never listed, but the number of inputs changed.
    fake.unplug(last);
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1);
    // A rescan lists them again; the count it leaves is the one the poll reads.
    releaseMidiDeviceLists();
    fake.plugInput("In 101");
    fake.plugInput("In 102");
    enumerateMidiDevices(false, nullptr);
    for (int i = 0; i < 5; ++i) pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1);
}

TEST_F(MidiPoll, WhereDevicesAreAnnouncedADeviceReplacedBetweenTwoPollsIsReported) {
    const int one = fake.plugInput("One");
    g_changes = 0;
    enumerateMidiDevices(true, &onDevicesChanged);
    pollMidiDeviceCount();
    // Without announcements one device out and another in look like no change.
    fake.unplug(one);
    const int two = fake.plugInput("Two");
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 0);

    fake.announcePorts(true);
    // The first poll in announced mode only learns the baseline.
    pollMidiDeviceCount();  // the first announced count is only learnt
    EXPECT_EQ(g_changes, 0);
    fake.unplug(two);
    fake.plugInput("Three");
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1);
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 1) << "once";
    // In announced mode an output changes the count too.
    fake.plugOutput("Out");  // every port counts where they are announced
    pollMidiDeviceCount();
    EXPECT_EQ(g_changes, 2);
}

// ---- Event translation --------------------------------------------------------------

TEST(MidiTranslation, SequencerEventsBecomeCallbackFields) {
    struct Row {
        const char* what;
        void (*make)(snd_seq_event_t*);
        Bytes bytes;
        bool handedOn;
        MvMidiShortMessage fields;
    };
    const Row rows[] = {
        {"note on", [](snd_seq_event_t* e) { snd_seq_ev_set_noteon(e, 0, 36, 100); }, {0x90, 36, 100}, true,
         {0x90, 0, 36, 100}},
        {"note off", [](snd_seq_event_t* e) { snd_seq_ev_set_noteoff(e, 3, 36, 64); }, {0x83, 36, 64}, true,
         {0x80, 3, 36, 64}},
        {"velocity 0 stays a note on", [](snd_seq_event_t* e) { snd_seq_ev_set_noteon(e, 1, 60, 0); },
         {0x91, 60, 0}, true, {0x90, 1, 60, 0}},
        {"control change", [](snd_seq_event_t* e) { snd_seq_ev_set_controller(e, 15, 7, 127); },
         {0xBF, 7, 127}, true, {0xB0, 15, 7, 127}},
        {"program change", [](snd_seq_event_t* e) { snd_seq_ev_set_pgmchange(e, 2, 10); }, {0xC2, 10}, true,
         {0xC0, 2, 10, 0}},
        {"channel pressure", [](snd_seq_event_t* e) { snd_seq_ev_set_chanpress(e, 4, 90); }, {0xD4, 90}, true,
         {0xD0, 4, 90, 0}},
        {"pitch bend centre", [](snd_seq_event_t* e) { snd_seq_ev_set_pitchbend(e, 0, 0); }, {0xE0, 0x00, 0x40},
         true, {0xE0, 0, 0, 0x40}},
        {"clock", [](snd_seq_event_t* e) { e->type = SND_SEQ_EVENT_CLOCK; }, {0xF8}, false, {}},
        {"active sensing", [](snd_seq_event_t* e) { e->type = SND_SEQ_EVENT_SENSING; }, {0xFE}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        snd_seq_event_t ev;
        // Zeroes the event so no field left from the previous row affects the translation.
        snd_seq_ev_clear(&ev);
        row.make(&ev);
        uint8_t out[16];
        const int n = midiBytesFromSequencerEvent(&ev, out, sizeof(out));
        ASSERT_EQ(n, int(row.bytes.size()));
        EXPECT_EQ(Bytes(out, out + n), row.bytes);
        MvMidiShortMessage m;
        EXPECT_EQ(midiShortMessageFields(out, n, &m), row.handedOn);
        if (row.handedOn) {
            EXPECT_EQ(m.status, row.fields.status);
            EXPECT_EQ(m.channel, row.fields.channel);
            EXPECT_EQ(m.data1, row.fields.data1);
            EXPECT_EQ(m.data2, row.fields.data2);
        }
    }
}

TEST(MidiTranslation, SysExEventsGiveTheirBytesAndNonMidiEventsNone) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    uint8_t data[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    snd_seq_ev_set_sysex(&ev, sizeof(data), data);
    uint8_t out[16];
    ASSERT_EQ(midiBytesFromSequencerEvent(&ev, out, sizeof(out)), 6);
    EXPECT_EQ(Bytes(out, out + 6), Bytes(data, data + 6));
    // A 4-byte buffer cannot hold the 6-byte message, so the call returns a negative value.
    EXPECT_LT(midiBytesFromSequencerEvent(&ev, out, 4), 0);  // too small: no bytes written past it

    snd_seq_ev_clear(&ev);
    ev.type = SND_SEQ_EVENT_PORT_EXIT;
    // An event that carries no MIDI bytes, and a null event, both give 0 bytes.
    EXPECT_EQ(midiBytesFromSequencerEvent(&ev, out, sizeof(out)), 0);
    EXPECT_EQ(midiBytesFromSequencerEvent(nullptr, out, sizeof(out)), 0);

    MvMidiShortMessage m;
    const uint8_t sysexStart[] = {0xF0, 0x01};
    const uint8_t dataOnly[] = {0x10, 0x20};
    // A SysEx start, a leading data byte and zero length are never taken as short messages.
    EXPECT_FALSE(midiShortMessageFields(sysexStart, 2, &m));
    EXPECT_FALSE(midiShortMessageFields(dataOnly, 2, &m));
    EXPECT_FALSE(midiShortMessageFields(sysexStart, 0, &m));
}

TEST(MidiTranslation, ShortMessagesEncodeByTheirStatus) {
    struct Row {
        int status, data1, data2;
        Bytes bytes;
    };
    const Row rows[] = {
        {0xC5, 10, 99, {0xC5, 0x0A}},
        {0x91, 60, 127, {0x91, 0x3C, 0x7F}},
        {0x80, 60, 0, {0x80, 0x3C, 0x00}},
        {0xA2, 1, 2, {0xA2, 1, 2}},
        {0xB0, 7, 200, {0xB0, 7, 200 & 0x7F}},
        {0xD9, 64, 1, {0xD9, 64}},
        {0xE0, 0, 64, {0xE0, 0, 64}},
        {0xF2, 1, 2, {0xF2, 1, 2}},
        {0xF3, 5, 9, {0xF3, 5}},
        {0xFA, 1, 2, {0xFA}},
        {0xF0, 1, 2, {}},
        {0xF7, 1, 2, {}},
        {0x45, 1, 2, {}},
        {0x1C5, 1, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // Three bytes hold the longest encoding.
        uint8_t out[3];
        const int n = encodeMidiShortMessage(row.status, row.data1, row.data2, out);
        EXPECT_EQ(Bytes(out, out + n), row.bytes);
    }
}

// ---- Sending ----------------------------------------------------------------------------

using MidiSend = MidiFixture;

TEST_F(MidiSend, ShortMessagesGoOutByTheirLength) {
    const int synth = fake.plugOutput("Synth");
    enumerateMidiDevices(false, nullptr);
    MvMidiOutputConnection out;
    // A closed connection drops the send without error.
    out.sendShort(0x90, 1, 2);  // closed: nothing
    // Unlike an input, an output does not clamp an index past the end; open fails and stays
    // closed.
    EXPECT_FALSE(out.open(5));
    EXPECT_FALSE(out.isOpen());
    ASSERT_TRUE(out.open(0));
    out.sendShort(0xC5, 10, 99);
    out.sendShort(0x91, 60, 127);
    // Waits up to 30000 ms for the queued messages to reach the device.
    ASSERT_TRUE(out.waitSent(30000));
    const auto sent = fake.sent(synth);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Bytes{0xC5, 0x0A}));
    EXPECT_EQ(sent[1], (Bytes{0x91, 0x3C, 0x7F}));
    out.close();
    // After close the send is discarded, so the device still has two messages once every output
    // thread is idle.
    out.sendShort(0x90, 1, 2);
    ASSERT_TRUE(waitForMidiOutputs(30000));
    EXPECT_EQ(fake.sent(synth).size(), 2u);
    EXPECT_EQ(fake.openOutputCount(), 0);
}

TEST_F(MidiSend, ASysExTheDeviceNeverTakesTimesOutAndTheNextGoesOutWhole) {
    const int synth = fake.plugOutput("Synth");
    enumerateMidiDevices(false, nullptr);
    MvMidiOutputConnection out;
    ASSERT_TRUE(out.open(0));
    Bytes message(100);
    message.front() = 0xF0;
    for (size_t i = 1; i + 1 < message.size(); ++i) message[i] = uint8_t(i & 0x7F);
    message.back() = 0xF7;

    // The device now refuses SysEx, so the sender waits 5 ms per byte and then gives up.
    fake.refuseSysEx(synth, true);
    const auto start = std::chrono::steady_clock::now();
    out.sendSysEx(message.data(), int(message.size()));
    ASSERT_TRUE(out.waitSent(30000));
    const auto waited = std::chrono::steady_clock::now() - start;
    // 100 bytes x 5 ms: the output's thread waits that long for the device, not longer.
    EXPECT_EQ(fake.sysExTimeoutTotalMs(), 500);
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_TRUE(log.contains("sending sysex: out of time."));
    // The failed SysEx leaves -ETIMEDOUT and a dropped output, and nothing reaches the device.
    EXPECT_EQ(out.lastError(), -ETIMEDOUT);
    EXPECT_GE(fake.droppedOutputs(), 1);
    EXPECT_TRUE(fake.sent(synth).empty());

    // The caller's bytes may go as soon as the call returned.
    Bytes copy = message;
    fake.refuseSysEx(synth, false);
    out.sendSysEx(message.data(), int(message.size()));
    // Overwriting the caller's buffer after the call must not change what is sent, so sendSysEx
    // must have copied it.
    message.assign(message.size(), 0x55);
    ASSERT_TRUE(out.waitSent(30000));
    const auto sent = fake.sent(synth);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], copy);
}

TEST_F(MidiSend, TheCallerNeverWaitsForTheDeviceAndEachPortKeepsItsOrder) {
    const int stuck = fake.plugOutput("Stuck");
    const int synth = fake.plugOutput("Synth");
    enumerateMidiDevices(false, nullptr);
    MvMidiOutputConnection a, b;
    ASSERT_TRUE(a.open(0));
    ASSERT_TRUE(b.open(1));
    fake.refuseSysEx(stuck, true);
    // 512 bytes × 5 ms makes the device hold this output's thread for up to 2.56 s.
    Bytes sysEx(512, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    // A 512-byte SysEx the device does not take, then short messages behind it: the
    // call comes back while the device still holds the output's thread.
    a.sendSysEx(sysEx.data(), int(sysEx.size()));
    // These are only queued behind the SysEx; none of the calls waits for the device.
    for (int i = 0; i < 100; ++i) a.sendShort(0xB0, 7, i);
    ASSERT_TRUE(waitUntil([&] { return fake.sysExWaiting(); }));
    a.sendShort(0x90, 1, 1);
    // Still waiting after the send returned means the send did not block on the device.
    EXPECT_TRUE(fake.sysExWaiting()) << "the send came back only once the device gave up";
    // Another output is not held up by it.
    b.sendShort(0x91, 2, 3);
    ASSERT_TRUE(b.waitSent(30000));
    EXPECT_EQ(fake.sent(synth), (std::vector<Bytes>{{0x91, 0x02, 0x03}}));
    EXPECT_TRUE(fake.sent(stuck).empty());

    fake.refuseSysEx(stuck, false);
    ASSERT_TRUE(a.waitSent(30000));
    const auto sent = fake.sent(stuck);
    // One SysEx, 100 control changes and one note, all in the order sent and none dropped.
    ASSERT_EQ(sent.size(), 102u);
    EXPECT_EQ(sent[0], sysEx);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(sent[size_t(i) + 1], (Bytes{0xB0, 0x07, uint8_t(i)})) << i;
    EXPECT_EQ(sent[101], (Bytes{0x90, 0x01, 0x01}));
    EXPECT_EQ(a.droppedCount(), 0u);
}

TEST_F(MidiSend, AFullQueueDropsAndCountsAndWhatWasQueuedGoesOutInOrder) {
    const int stuck = fake.plugOutput("Stuck");
    enumerateMidiDevices(false, nullptr);
    MvMidiOutputConnection out;
    ASSERT_TRUE(out.open(0));
    fake.refuseSysEx(stuck, true);
    // A SysEx may wait 5 ms a byte for its device: this one's 20 seconds outlast the sends
    // below however slow the machine, so none of them goes out before the device is freed.
    Bytes hold(4000, 0x01);
    hold.front() = 0xF0;
    hold[1] = 0x7D;
    hold.back() = 0xF7;
    out.sendSysEx(hold.data(), int(hold.size()));
    ASSERT_TRUE(waitUntil([&] { return fake.sysExWaiting(); }));
    // Far more than the queue holds while the device takes nothing.
    constexpr int kSends = kMidiOutputQueueBytes;
    // Channel from i >> 7 and data from i & 0x7F make each message distinct, so the order can be
    // checked.
    for (int i = 0; i < kSends; ++i) out.sendShort(0xB0 | (i >> 7 & 0x0F), 1, i & 0x7F);
    const uint64_t dropped = out.droppedCount();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, uint64_t(kSends));
    // The overflow is logged once, not once per dropped message.
    EXPECT_EQ(countLines(log, "is not taking messages"), 1);

    fake.refuseSysEx(stuck, false);
    ASSERT_TRUE(out.waitSent(30000));
    const auto sent = fake.sent(stuck);
    // The queue keeps the earliest sends and drops the later ones, so the device gets the SysEx
    // followed by sends 0 to kSends − dropped − 1 in order.
    ASSERT_EQ(sent.size(), size_t(kSends - int(dropped)) + 1);
    EXPECT_EQ(sent[0], hold);
    for (size_t i = 1; i < sent.size(); ++i) {
        const int n = int(i) - 1;  // the first sends went in, the later ones were dropped
        ASSERT_EQ(sent[i], (Bytes{uint8_t(0xB0 | (n >> 7 & 0x0F)), 1, uint8_t(n & 0x7F)})) << i;
    }
    EXPECT_TRUE(log.contains(std::to_string(dropped) + " messages to MIDI output 'Stuck' were dropped"));
}

TEST_F(MidiSend, ClosingHandsWhatIsLeftToTheOutputsThreadWithinItsTime) {
    const int slow = fake.plugOutput("Slow");
    const int dead = fake.plugOutput("Dead");
    enumerateMidiDevices(false, nullptr);
    const Bytes sysEx = {0xF0, 0x7D, 0x02, 0x03, 0xF7};
    {
        // A device that takes the message later: what was queued still goes out after close.
        MvMidiOutputConnection out;
        ASSERT_TRUE(out.open(0));
        fake.refuseSysEx(slow, true);
        out.sendSysEx(sysEx.data(), int(sysEx.size()));
        out.sendShort(0x80, 60, 0);
        ASSERT_TRUE(waitUntil([&] { return fake.sysExWaiting(); }));
        // close returns while the SysEx is still waiting; the output's thread keeps the queue and
        // sends it once the device takes it.
        out.close();
        EXPECT_FALSE(out.isOpen());
        EXPECT_TRUE(fake.sysExWaiting()) << "close came back at once";
        fake.refuseSysEx(slow, false);
    }
    ASSERT_TRUE(waitForMidiOutputs(30000));
    EXPECT_EQ(fake.sent(slow), (std::vector<Bytes>{sysEx, {0x80, 0x3C, 0x00}}));

    long long askedByTheClose = 0;
    {
        // A device that never takes it: given up after the close time, the rest dropped.
        MvMidiOutputConnection out;
        ASSERT_TRUE(out.open(1));
        fake.refuseSysEx(dead, true);
        Bytes big(4000, 0x22);
        big.front() = 0xF0;
        big.back() = 0xF7;
        // 4000 bytes would give the device 20 s, but the close time cuts the wait short.
        out.sendSysEx(big.data(), int(big.size()));  // 20 s of the device's time, were it open
        for (int i = 0; i < 10; ++i) out.sendShort(0x90, i, 1);
        ASSERT_TRUE(waitUntil([&] { return fake.sysExWaiting(); }));
        out.close();
        // Timeout total asked before the close; the check below counts only what was asked after
        // it.
        askedByTheClose = fake.sysExTimeoutTotalMs();
    }
    ASSERT_TRUE(waitForMidiOutputs(30000));
    EXPECT_TRUE(fake.sent(dead).empty());
    // Each wait the sender asks of the device after the close fits in what is left of the
    // close time, and the device spends it: together, the close time at most (the
    // message's own time would be 20 s), however slow the machine.
    EXPECT_LE(fake.sysExTimeoutTotalMs() - askedByTheClose, kMidiOutputCloseMs) << "the close time cut the wait short";
    // The SysEx and the ten notes make 11 unsent messages.
    EXPECT_TRUE(log.contains("warning: MIDI output 'Dead' closed with 11 messages unsent"));
    EXPECT_EQ(fake.openOutputCount(), 0);
}

// ---- SysEx in ------------------------------------------------------------------------

using MidiSysEx = MidiFixture;

TEST_F(MidiSysEx, PiecesJoinIntoWholeMessages) {
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    Received r;
    ASSERT_TRUE(in.open(0, &Received::onShort, &Received::onSysEx, &r));

    // An identity reply in three pieces.
    fake.inject(pad, Bytes(kIdentityReply.begin(), kIdentityReply.begin() + 5));
    fake.inject(pad, Bytes(kIdentityReply.begin() + 5, kIdentityReply.begin() + 11));
    fake.inject(pad, Bytes(kIdentityReply.begin() + 11, kIdentityReply.end()));
    // A clock between pieces is dropped; a note between pieces arrives.
    fake.inject(pad, {0xF0, 0x01, 0x02});
    // The clock inside an unfinished SysEx does not end it and is not handed on as a short
    // message.
    fake.inject(pad, {0xF8});
    fake.inject(pad, {0x03, 0xF7});
    fake.waitIdle();
    const auto got = r.sysExCopy();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], kIdentityReply);
    EXPECT_EQ(got[1], (Bytes{0xF0, 0x01, 0x02, 0x03, 0xF7}));
    EXPECT_TRUE(r.shortsCopy().empty());
}

TEST_F(MidiSysEx, TooLongMessagesAreDroppedWithOneLine) {
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    Received r;
    ASSERT_TRUE(in.open(0, &Received::onShort, &Received::onSysEx, &r));

    struct Row {
        int length;
        bool handedOn;
    };
    // A message of exactly kMidiMaxSysExBytes is handed on; one byte more, or 5000, is dropped.
    const Row rows[] = {{kMidiMaxSysExBytes, true}, {kMidiMaxSysExBytes + 1, false}, {5000, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // Cleared for each row so the single drop line can be counted per message.
        log.clear();
        const size_t before = r.sysExCopy().size();
        Bytes big(size_t(row.length), 0x11);
        big.front() = 0xF0;
        big.back() = 0xF7;
        // Injected in 256-byte pieces; the last piece is cut to what remains.
        for (size_t at = 0; at < big.size(); at += 256)
            fake.inject(pad, Bytes(big.begin() + long(at), big.begin() + long(std::min(at + 256, big.size()))));
        fake.waitIdle();
        const auto got = r.sysExCopy();
        ASSERT_EQ(got.size(), before + (row.handedOn ? 1 : 0));
        if (row.handedOn) {
            EXPECT_EQ(got.back(), big);
        }
        int lines = 0;
        for (const auto& l : log.lines())
            if (l.find("sysex message longer than 4096 bytes dropped") != std::string::npos) ++lines;
        EXPECT_EQ(lines, row.handedOn ? 0 : 1);
    }
    // The next message after a dropped one is whole again.
    fake.inject(pad, kIdentityReply);
    fake.waitIdle();
    EXPECT_EQ(r.sysExCopy().back(), kIdentityReply);
}

TEST_F(MidiSysEx, AnUnfinishedMessageGivesWayToTheNext) {
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    MvMidiInputConnection in;
    Received r;
    ASSERT_TRUE(in.open(0, &Received::onShort, &Received::onSysEx, &r));
    // A status byte ends the open SysEx and is delivered itself, a new F0 discards the unfinished
    // one and starts over, and stray data bytes outside any message give nothing.
    fake.inject(pad, {0xF0, 0x01, 0x02});   // never ends
    fake.inject(pad, {0x90, 0x24, 0x40});   // a status ends it
    fake.inject(pad, {0xF0, 0x05});          // never ends either
    fake.inject(pad, kIdentityReply);       // a new F0 starts over
    fake.inject(pad, {0x07, 0x08});          // stray data bytes
    fake.waitIdle();
    const auto got = r.sysExCopy();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kIdentityReply);
    const auto s = r.shortsCopy();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].status, 0x90);
    EXPECT_EQ(s[0].data1, 0x24);
    EXPECT_TRUE(log.contains("unfinished sysex message"));
}

// ---- Closing under load ------------------------------------------------------------------

namespace {
struct LateWatch {
    std::atomic<bool> closed{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    // Counts every call and, separately, each call made once closed was set.
    static void onShort(void* user, int, int, int, int, int) {
        auto* self = static_cast<LateWatch*>(user);
        if (self->closed.load()) ++self->late;
        ++self->calls;
    }
};
}  // namespace

TEST(MidiClose, NoCallbackAfterCloseReturnsWhileMessagesPourIn) {
    FakeMidiBackend fake;
    const int pad = fake.plugInput("Fake Pad");
    enumerateMidiDevices(false, nullptr);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        LateWatch watch;
        auto in = std::make_unique<MvMidiInputConnection>();
        ASSERT_TRUE(in->open(0, &LateWatch::onShort, nullptr, &watch));
        std::thread injector([&] {
            for (int i = 0; i < 10000; ++i) fake.inject(pad, {0x90, uint8_t(i & 0x7F), 100});
        });
        // Close once messages flow, while the injector still runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits for 50, 100 and 150 calls in the three rounds (60 s cap), so close happens while
        // messages are flowing.
        while (watch.calls.load() < 50 * (round + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        in->close();
        // Set only after close returns, so any call counted as late came after close had returned.
        watch.closed = true;
        // Deleting the connection while the injector runs must not lead to calls through the freed
        // object.
        in.reset();  // a deleted connection is never called again
        injector.join();
        fake.waitIdle();
        EXPECT_GE(watch.calls.load(), 1);
        EXPECT_EQ(watch.late.load(), 0);
        EXPECT_EQ(fake.openInputCount(), 0);
    }
    releaseMidiDeviceLists();
}

// ---- Path tails -------------------------------------------------------------------------

TEST(MidiPathTail, CutsAtTheLastSeparatorAboveFour) {
    struct Row {
        const char* in;
        int result;
        const char* out;
    };
    // Each row gives the text, the expected return and the text left behind; '/' and '\\' both
    // count as separators. For example, "/dev/snd/by-id/usb-Pad" has separators at 0, 4, 8 and 14,
    // is cut at 14 to "/dev/snd/by-id", and returns 14.
    const Row rows[] = {
        {"", 0, ""},
        {"a\\b\\c\\d", 7, "a\\b\\c\\d"},                 // three separators: unchanged
        {"\\\\?\\usb#vid_1234\\card\\x", 21, "\\\\?\\usb#vid_1234\\card"},
        {"/dev/snd/by-id/usb-Pad", 14, "/dev/snd/by-id"},
        {"a/b\\c/d\\e", 7, "a/b\\c/d"},                  // both separators count
        {"a/b/c/d/", 7, "a/b/c/d"},
        {"////", 4, "////"},                              // none above position 4
        {"/////", 4, "/////"},
        {"ab/c/d/e", 8, "ab/c/d/e"},                    // three separators
        {"//b//cd", 4, "//b//cd"},
        {"/a//b/", 5, "/a//b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        char text[64];
        // Copied into a writable buffer because the call cuts the text in place.
        std::snprintf(text, sizeof(text), "%s", row.in);
        EXPECT_EQ(cutDevicePathTail(text), row.result);
        EXPECT_STREQ(text, row.out);
    }
    EXPECT_EQ(cutDevicePathTail(nullptr), 0);
}

// ---- USB ids from sysfs ------------------------------------------------------------------

namespace {
namespace fs = std::filesystem;

// A small sysfs: class/sound/card<N> links to the card folder under its device,
// whose "device" link leads to the interface the card hangs on.
void addCard(const fs::path& root, int card, const fs::path& interfaceDir) {
    // Builds root/<interfaceDir>/sound/card<N> with a relative "device" link back to the interface
    // directory, then a relative link root/class/sound/card<N> to that card directory.
    fs::create_directories(root / interfaceDir);
    const fs::path cardDir = root / interfaceDir / "sound" / ("card" + std::to_string(card));
    fs::create_directories(cardDir);
    fs::create_symlink(fs::relative(root / interfaceDir, cardDir), cardDir / "device");
    fs::create_directories(root / "class" / "sound");
    const fs::path link = root / "class" / "sound" / ("card" + std::to_string(card));
    fs::create_directory_symlink(fs::relative(cardDir, link.parent_path()), link);
}
}  // namespace

TEST(MidiSysfs, UsbIdsOfACard) {
    TempDir tmp;
    const fs::path top = tmp.path();
    const fs::path root = top / "sys";
    // Ids above the tree's root are never read.
    writeFileBytes((top / "idVendor").string(), "9999\n");
    writeFileBytes((top / "idProduct").string(), "9999\n");

    const fs::path usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    addCard(root, 1, usb / "1-2:1.0");
    // The ids sit on the USB device, one level above the interface the card hangs on. The
    // lowercase "abcd" reads as 0xABCD.
    writeFileBytes((root / usb / "idVendor").string(), "1234\n");
    writeFileBytes((root / usb / "idProduct").string(), "abcd\n");

    addCard(root, 2, "devices/pci0000:00/0000:00:1f.3");  // a PCI card: no ids anywhere

    const fs::path bad = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    addCard(root, 3, bad / "1-3:1.1");
    // Non-hex digits, a missing idProduct and a five-digit id each make the lookup fail.
    writeFileBytes((root / bad / "idVendor").string(), "zz12\n");
    writeFileBytes((root / bad / "idProduct").string(), "0001\n");

    const fs::path half = "devices/pci0000:00/0000:00:14.0/usb1/1-4";
    addCard(root, 4, half / "1-4:1.0");
    writeFileBytes((root / half / "idVendor").string(), "0582\n");

    const fs::path longer = "devices/pci0000:00/0000:00:14.0/usb1/1-5";
    addCard(root, 5, longer / "1-5:1.0");
    writeFileBytes((root / longer / "idVendor").string(), "12345\n");
    writeFileBytes((root / longer / "idProduct").string(), "0001\n");

    struct Row {
        const char* what;
        int card;
        bool found;
        int vendor, product;
    };
    const Row rows[] = {
        {"USB card", 1, true, 0x1234, 0xABCD},
        {"PCI card", 2, false, 0, 0},
        {"software client", -1, false, 0, 0},
        {"idVendor zz12", 3, false, 0, 0},
        {"missing idProduct", 4, false, 0, 0},
        {"five digits", 5, false, 0, 0},
        {"no such card", 9, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Prefilled with −1 so the checks show that every failed lookup still sets both outputs to
        // 0.
        int vendor = -1, product = -1;
        EXPECT_EQ(readMidiCardUsbIds(root.c_str(), row.card, &vendor, &product), row.found);
        EXPECT_EQ(vendor, row.vendor);
        EXPECT_EQ(product, row.product);
    }
    int vendor = -1, product = -1;
    // A root that does not exist fails the same way, with both ids set to 0.
    EXPECT_FALSE(readMidiCardUsbIds((top / "missing").c_str(), 1, &vendor, &product));
    EXPECT_EQ(vendor, 0);
    EXPECT_EQ(product, 0);
}
