// The MIDI device layer on the real ALSA sequencer: the test makes its own
// client "Qova Test Keys" with a duplex port, and the layer lists, opens, hears
// and plays it. Needs the kernel's sequencer (/dev/snd/seq).
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <cstring>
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
using Clock = std::chrono::steady_clock;

// The test's own sequencer client with one duplex port.
class TestKeys {
public:
    bool open(std::string* why) {
        if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
            *why = "/dev/snd/seq is missing (no ALSA sequencer in this kernel): " + std::string(strerror(errno));
            return false;
        }
        const int r = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (r < 0) {
            seq_ = nullptr;
            *why = "snd_seq_open on /dev/snd/seq failed: " + std::string(snd_strerror(r));
            return false;
        }
        snd_seq_set_client_name(seq_, "Qova Test Keys");
        // The port name carries the process id: other test processes may run alongside.
        name_ = "Qova Test Keys " + std::to_string(getpid());
        port_ = snd_seq_create_simple_port(
            seq_, name_.c_str(),
            SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port_ < 0) {
            *why = "the test port cannot be made: " + std::string(snd_strerror(port_));
            return false;
        }
        return true;
    }
    ~TestKeys() {
        if (seq_) snd_seq_close(seq_);
    }

    const std::string& name() const { return name_; }

    void deletePort() {
        snd_seq_delete_simple_port(seq_, port_);
        port_ = -1;
    }

    // To every subscriber of the port, at once.
    void send(snd_seq_event_t* ev) {
        snd_seq_ev_set_source(ev, port_);
        snd_seq_ev_set_subs(ev);
        snd_seq_ev_set_direct(ev);
        ASSERT_GE(snd_seq_event_output_direct(seq_, ev), 0);
    }
    void sendSysEx(const Bytes& bytes) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_sysex(&ev, unsigned(bytes.size()), const_cast<uint8_t*>(bytes.data()));
        send(&ev);
    }

    // The MIDI bytes that reach the port until `count` bytes arrived or the deadline.
    Bytes receive(size_t count) {
        Bytes got;
        snd_midi_event_t* decoder = nullptr;
        snd_midi_event_new(64, &decoder);
        snd_midi_event_no_status(decoder, 1);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (got.size() < count && Clock::now() < deadline) {
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq_, &ev);
            if (r == -EAGAIN || !ev) {
                pollfd fds[4];
                const int n = snd_seq_poll_descriptors(seq_, fds, 4, POLLIN);
                poll(fds, nfds_t(n), 100);
                continue;
            }
            if (ev->type == SND_SEQ_EVENT_SYSEX) {
                const auto* p = static_cast<const uint8_t*>(ev->data.ext.ptr);
                got.insert(got.end(), p, p + ev->data.ext.len);
            } else {
                uint8_t buf[16];
                const long n = snd_midi_event_decode(decoder, buf, sizeof(buf), ev);
                if (n > 0) got.insert(got.end(), buf, buf + n);
            }
        }
        snd_midi_event_free(decoder);
        return got;
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    std::string name_;
};

struct Heard {
    struct Short {
        int status, channel, data1, data2, timestamp;
    };
    std::mutex mutex;
    std::vector<Short> shorts;
    std::vector<Bytes> sysEx;
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};

    static void onShort(void* user, int status, int channel, int data1, int data2, int timestamp) {
        auto* self = static_cast<Heard*>(user);
        if (self->closed) ++self->late;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->shorts.push_back({status, channel, data1, data2, timestamp});
    }
    static void onSysEx(void* user, const uint8_t* data, int length) {
        auto* self = static_cast<Heard*>(user);
        if (self->closed) ++self->late;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->sysEx.emplace_back(data, data + length);
    }
    bool waitFor(size_t shortCount, size_t sysExCount) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (shorts.size() >= shortCount && sysEx.size() >= sysExCount) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

std::atomic<int> g_seqChanges{0};
void onSeqChanged(int, int code) {
    if (code == kMidiDevicesChangedCode) ++g_seqChanges;
}

int findIn(bool outputs, const char* name) {
    const int count = outputs ? getMidiOutputCount() : getMidiInputCount();
    for (int i = 0; i < count; ++i) {
        const char* n = outputs ? getMidiOutputName(i) : getMidiInputName(i);
        if (n && std::strcmp(n, name) == 0) return i;
    }
    return -1;
}

}  // namespace

// Needs the kernel's sequencer, which containers and build machines often lack: a
// "KernelDevice" suite, run by hand (see README), not by the suite.
TEST(AlsaSequencerKernelDevice, ListsOpensHearsAndPlaysATestClient) {
    TestKeys keys;
    std::string why;
    ASSERT_TRUE(keys.open(&why)) << why;

    LogCapture log;
    setMidiBackend(nullptr);  // the ALSA sequencer
    g_seqChanges = 0;
    enumerateMidiDevices(true, &onSeqChanged);
    const int in = findIn(false, keys.name().c_str());
    const int out = findIn(true, keys.name().c_str());
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_EQ(getMidiInputVendorId(in), 0);
    EXPECT_EQ(getMidiInputProductId(in), 0);
    EXPECT_EQ(getMidiOutputVendorId(out), 0);
    EXPECT_TRUE(log.contains("in  '" + keys.name() + "' VID:PID=0000:0000"));
    // The system client and the layer's own client are left out.
    EXPECT_EQ(findIn(false, "Announce"), -1);
    EXPECT_EQ(findIn(false, "Qova RUX 3 in"), -1);
    pollMidiDeviceCount();

    Heard heard;
    MvMidiInputConnection input;
    ASSERT_TRUE(input.open(in, &Heard::onShort, &Heard::onSysEx, &heard)) << input.lastError();
    MvMidiOutputConnection output;
    ASSERT_TRUE(output.open(out)) << output.lastError();

    // Note on, control change, clock and an identity reply from the test client.
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 36, 100);
    keys.send(&ev);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_controller(&ev, 1, 7, 64);
    keys.send(&ev);
    snd_seq_ev_clear(&ev);
    ev.type = SND_SEQ_EVENT_CLOCK;
    keys.send(&ev);
    const Bytes identity = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x6B, 0x02,
                            0x00, 0x04, 0x01, 0x01, 0x00, 0x03, 0x00, 0xF7};
    keys.sendSysEx(identity);
    ASSERT_TRUE(heard.waitFor(2, 1));
    {
        std::lock_guard<std::mutex> lock(heard.mutex);
        ASSERT_EQ(heard.shorts.size(), 2u);  // no clock
        EXPECT_EQ(heard.shorts[0].status, 0x90);
        EXPECT_EQ(heard.shorts[0].channel, 0);
        EXPECT_EQ(heard.shorts[0].data1, 36);
        EXPECT_EQ(heard.shorts[0].data2, 100);
        EXPECT_EQ(heard.shorts[1].status, 0xB0);
        EXPECT_EQ(heard.shorts[1].channel, 1);
        EXPECT_EQ(heard.shorts[1].data1, 7);
        EXPECT_EQ(heard.shorts[1].data2, 64);
        EXPECT_GE(heard.shorts[1].timestamp, heard.shorts[0].timestamp);
        ASSERT_EQ(heard.sysEx.size(), 1u);
        EXPECT_EQ(heard.sysEx[0], identity);
    }

    // The layer plays the test client.
    output.sendShort(0x91, 60, 127);
    EXPECT_EQ(keys.receive(3), (Bytes{0x91, 0x3C, 0x7F}));
    Bytes sysex(300);
    sysex.front() = 0xF0;
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t((i * 7) & 0x7F);
    sysex.back() = 0xF7;
    output.sendSysEx(sysex.data(), int(sysex.size()));
    EXPECT_EQ(output.lastError(), 0);
    EXPECT_EQ(keys.receive(sysex.size()), sysex);

    // Closing: nothing arrives afterwards.
    input.close();
    heard.closed = true;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_noteon(&ev, 0, 40, 1);
    keys.send(&ev);
    output.close();

    // The port goes: the next poll reports it.
    keys.deletePort();
    pollMidiDeviceCount();
    EXPECT_GE(g_seqChanges, 1);  // other clients may come and go too
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(heard.late, 0);
    releaseMidiDeviceLists();
}

// Whether or not the kernel has a sequencer, the lists show what it offers: without
// one they are empty, the failure is logged once, and the poll stays quiet.
TEST(AlsaSequencer, ListsWhatTheSequencerOffers) {
    LogCapture log;
    std::unique_ptr<MvMidiBackend> alsa = makeAlsaMidiBackend("/sys");
    setMidiBackend(alsa.get());
    g_seqChanges = 0;
    enumerateMidiDevices(true, &onSeqChanged);
    for (int i = 0; i < 10; ++i) pollMidiDeviceCount();
    enumerateMidiDevices(false, nullptr);
    int failures = 0;
    for (const auto& l : log.lines())
        if (l.find("error: the ALSA sequencer (/dev/snd/seq) cannot be opened") != std::string::npos) ++failures;
    const bool present = access("/dev/snd/seq", R_OK | W_OK) == 0 && alsa->countInputs() >= 0;
    if (present) {
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(findIn(false, "Qova RUX 3 in"), -1);  // never our own ports
    } else {
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(getMidiInputCount(), 0);
        EXPECT_EQ(getMidiOutputCount(), 0);
        MvMidiInputConnection in;
        EXPECT_FALSE(in.open(0, nullptr, nullptr, nullptr));
        MvMidiOutputConnection out;
        EXPECT_FALSE(out.open(0));
        out.sendShort(0x90, 1, 2);
        EXPECT_EQ(alsa->openInput(0x1000, &in), alsa->countInputs());  // the same failure
        EXPECT_EQ(g_seqChanges, 0);
    }
    releaseMidiDeviceLists();
    setMidiBackend(nullptr);
}

// ---- The reader, without a sequencer ------------------------------------------------
//
// The back end's reader hands every event it reads to its dispatcher; here the
// events are made by the test, as the sequencer would deliver them to our ports.

namespace {

constexpr int kOurClient = 130;
constexpr int kOurPort = 3;
constexpr int kKeysClient = 24;  // the subscribed port: 24:0
constexpr int kKeysAddress = kKeysClient << 8;

snd_seq_event_t eventTo(int port, int fromClient, int fromPort) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    ev.source.client = (unsigned char)fromClient;
    ev.source.port = (unsigned char)fromPort;
    ev.dest.client = (unsigned char)kOurClient;
    ev.dest.port = (unsigned char)port;
    return ev;
}

snd_seq_event_t announcement(int type, int client, int port) {
    snd_seq_event_t ev = eventTo(0, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    ev.type = (snd_seq_event_type_t)type;
    ev.data.addr.client = (unsigned char)client;
    ev.data.addr.port = (unsigned char)port;
    return ev;
}

// An open input connection: opened through the test back end, fed by the dispatcher.
struct ReaderFixture {
    FakeMidiBackend fake;
    Heard heard;
    MvMidiInputConnection input;
    MvAlsaMidiDispatcher dispatcher;
    ReaderFixture() {
        fake.plugInput("Keys");
        enumerateMidiDevices(false, nullptr);
        EXPECT_TRUE(input.open(0, &Heard::onShort, &Heard::onSysEx, &heard));
        dispatcher.setOwnClient(kOurClient);
        EXPECT_TRUE(dispatcher.setInput(kOurPort, &input, kKeysAddress));
    }
    ~ReaderFixture() {
        input.close();
        releaseMidiDeviceLists();
    }
};

// A sequencer of the test's own: a list of steps the reader meets in turn.
class ScriptedSource : public MvMidiEventSource {
public:
    struct Step {
        int wait = 0;                         // what wait() answers
        std::vector<snd_seq_event_t> events;  // then handed out by next()
        bool overrunFirst = false;            // next() answers -ENOSPC before them
    };
    explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}
    int wait() override {
        if (index_ >= steps_.size()) {
            stop_ = true;
            return 0;
        }
        current_ = &steps_[index_++];
        pos_ = 0;
        overrunGiven_ = false;
        return current_->wait;
    }
    int next(snd_seq_event** event) override {
        if (!current_) return 0;
        if (current_->overrunFirst && !overrunGiven_) {
            overrunGiven_ = true;
            return -ENOSPC;
        }
        if (pos_ >= current_->events.size()) return -EAGAIN;  // nothing waiting
        *event = &current_->events[pos_++];
        return 1;
    }
    bool stopRequested() override { return stop_; }
    size_t waits() const { return index_; }

private:
    std::vector<Step> steps_;
    size_t index_ = 0;
    Step* current_ = nullptr;
    size_t pos_ = 0;
    bool overrunGiven_ = false;
    bool stop_ = false;
};

}  // namespace

TEST(AlsaReader, EventsOfTheSubscribedPortBecomeTheInputsMessages) {
    LogCapture log;
    ReaderFixture f;
    snd_seq_event_t ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteon(&ev, 2, 36, 100);
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteoff(&ev, 2, 36, 0);
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_controller(&ev, 15, 7, 64);
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_pitchbend(&ev, 1, 8191);  // 14 bits, centred on 0: 0x3FFF
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_pgmchange(&ev, 4, 9);
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_chanpress(&ev, 5, 33);
    f.dispatcher.dispatch(&ev);
    // Timing clock and active sensing are not handed on.
    ev = eventTo(kOurPort, kKeysClient, 0);
    ev.type = SND_SEQ_EVENT_CLOCK;
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    ev.type = SND_SEQ_EVENT_SENSING;
    f.dispatcher.dispatch(&ev);
    // A SysEx in two events, as a long one arrives.
    const Bytes identity = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x6B, 0x02, 0x00, 0xF7};
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_sysex(&ev, 4, const_cast<uint8_t*>(identity.data()));
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_sysex(&ev, unsigned(identity.size() - 4), const_cast<uint8_t*>(identity.data() + 4));
    f.dispatcher.dispatch(&ev);

    std::lock_guard<std::mutex> lock(f.heard.mutex);
    const int expected[][4] = {{0x90, 2, 36, 100}, {0x80, 2, 36, 0}, {0xB0, 15, 7, 64},
                               {0xE0, 1, 0x7F, 0x7F}, {0xC0, 4, 9, 0}, {0xD0, 5, 33, 0}};
    ASSERT_EQ(f.heard.shorts.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.heard.shorts[i].status, expected[i][0]);
        EXPECT_EQ(f.heard.shorts[i].channel, expected[i][1]);
        EXPECT_EQ(f.heard.shorts[i].data1, expected[i][2]);
        EXPECT_EQ(f.heard.shorts[i].data2, expected[i][3]);
    }
    ASSERT_EQ(f.heard.sysEx.size(), 1u);
    EXPECT_EQ(f.heard.sysEx[0], identity);
}

TEST(AlsaReader, OnlyThePortTheInputIsSubscribedToReachesIt) {
    ReaderFixture f;
    struct Row {
        const char* what;
        int port, fromClient, fromPort;
    };
    const Row others[] = {
        {"another client", kOurPort, kKeysClient + 1, 0},
        {"another port of the same client", kOurPort, kKeysClient, 1},
        {"one of our ports without input", kOurPort + 1, kKeysClient, 0},
        {"a port number beyond ours", MvAlsaMidiDispatcher::kMaxPorts - 1, kKeysClient, 0},
        {"the system client", kOurPort, SND_SEQ_CLIENT_SYSTEM, 0},
    };
    for (const Row& row : others) {
        snd_seq_event_t ev = eventTo(row.port, row.fromClient, row.fromPort);
        snd_seq_ev_set_noteon(&ev, 0, 60, 1);
        f.dispatcher.dispatch(&ev);
        std::lock_guard<std::mutex> lock(f.heard.mutex);
        EXPECT_TRUE(f.heard.shorts.empty()) << row.what;
    }
    // Events without MIDI bytes are left alone.
    snd_seq_event_t echo = eventTo(kOurPort, kKeysClient, 0);
    echo.type = SND_SEQ_EVENT_ECHO;
    f.dispatcher.dispatch(&echo);
    f.dispatcher.dispatch(nullptr);
    EXPECT_FALSE(f.dispatcher.setInput(MvAlsaMidiDispatcher::kMaxPorts, &f.input, kKeysAddress));
    EXPECT_FALSE(f.dispatcher.setInput(-1, &f.input, kKeysAddress));

    snd_seq_event_t ev = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteon(&ev, 0, 60, 1);
    f.dispatcher.dispatch(&ev);
    // The input removed: nothing reaches it any more.
    f.dispatcher.setInput(kOurPort, nullptr, 0);
    f.dispatcher.dispatch(&ev);
    std::lock_guard<std::mutex> lock(f.heard.mutex);
    EXPECT_EQ(f.heard.shorts.size(), 1u);
}

TEST(AlsaReader, AnnouncementsOfOtherClientsPortsAreCounted) {
    ReaderFixture f;
    EXPECT_EQ(f.dispatcher.portChanges(), 0);
    snd_seq_event_t ev = announcement(SND_SEQ_EVENT_PORT_START, 28, 0);
    f.dispatcher.dispatch(&ev);
    ev = announcement(SND_SEQ_EVENT_PORT_EXIT, 28, 0);
    f.dispatcher.dispatch(&ev);
    ev = announcement(SND_SEQ_EVENT_PORT_CHANGE, 20, 1);
    f.dispatcher.dispatch(&ev);
    ev = announcement(SND_SEQ_EVENT_CLIENT_EXIT, 28, 0);
    f.dispatcher.dispatch(&ev);
    EXPECT_EQ(f.dispatcher.portChanges(), 4);
    // A port that went and came back is told apart from the one listed before.
    EXPECT_EQ(f.dispatcher.portSerial(28 << 8), 2);
    EXPECT_EQ(f.dispatcher.portSerial(20 << 8 | 1), 0);
    // Our own ports, subscriptions and look-alikes from elsewhere do not count.
    ev = announcement(SND_SEQ_EVENT_PORT_START, kOurClient, 5);
    f.dispatcher.dispatch(&ev);
    ev = announcement(SND_SEQ_EVENT_PORT_SUBSCRIBED, 28, 0);
    f.dispatcher.dispatch(&ev);
    ev = eventTo(kOurPort, kKeysClient, 0);
    ev.type = SND_SEQ_EVENT_PORT_START;
    f.dispatcher.dispatch(&ev);
    EXPECT_EQ(f.dispatcher.portChanges(), 4);
    std::lock_guard<std::mutex> lock(f.heard.mutex);
    EXPECT_TRUE(f.heard.shorts.empty());
}

TEST(AlsaReader, TheLoopDeliversAfterAnOverrunAndAFailedWaitIsLoggedAndEndsIt) {
    LogCapture log;
    ReaderFixture f;
    snd_seq_event_t a = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteon(&a, 0, 36, 100);
    snd_seq_event_t b = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteoff(&b, 0, 36, 0);
    std::vector<ScriptedSource::Step> steps(5);
    steps[0].events = {a};
    steps[1].wait = -EINTR;  // a signal: waited again
    steps[2].events = {b, a};
    steps[2].overrunFirst = true;
    steps[3].wait = -EBADF;
    steps[4].events = {b};  // never reached
    ScriptedSource source(steps);
    runMidiReader(source, f.dispatcher);
    EXPECT_EQ(source.waits(), 4u) << "the failed wait ends the loop";
    EXPECT_TRUE(log.contains("warning: MIDI input overrun, messages were lost"));
    EXPECT_TRUE(log.contains("error: MIDI input stopped: waiting for the sequencer failed: Bad file descriptor"));
    std::lock_guard<std::mutex> lock(f.heard.mutex);
    ASSERT_EQ(f.heard.shorts.size(), 3u);
    EXPECT_EQ(f.heard.shorts[0].status, 0x90);
    EXPECT_EQ(f.heard.shorts[1].status, 0x80);
    EXPECT_EQ(f.heard.shorts[2].status, 0x90);
}

namespace {

// A sequencer whose reads fail for a while: every wait answers at once, as a broken
// descriptor does, and each read of the failing rounds answers an error.
class FailingSource : public MvMidiEventSource {
public:
    // rounds[i]: 0 for a round whose read fails, 1 for one that reads an event.
    explicit FailingSource(std::vector<int> rounds, snd_seq_event_t event) : rounds_(std::move(rounds)), event_(event) {}
    int wait() override {
        if (index_ >= rounds_.size()) {
            stop_ = true;
            return 0;
        }
        current_ = rounds_[index_++];
        given_ = false;
        return 0;
    }
    int next(snd_seq_event** event) override {
        if (current_ == 0) return -EIO;
        if (given_) return 0;
        given_ = true;
        *event = &event_;
        return 1;
    }
    bool stopRequested() override { return stop_; }
    // The pauses the reader asked for (recorded, not slept).
    void backOff(int ms) override { pauses.push_back(ms); }
    std::vector<int> pauses;

private:
    std::vector<int> rounds_;
    snd_seq_event_t event_;
    size_t index_ = 0;
    int current_ = 0;
    bool given_ = false;
    bool stop_ = false;
};

}  // namespace

// A read error that persists does not spin the reader silently: one line per episode,
// and a pause between tries that grows up to a bound.
TEST(AlsaReader, AReadErrorThatPersistsIsLoggedOnceAndTheReaderBacksOff) {
    LogCapture log;
    ReaderFixture f;
    snd_seq_event_t a = eventTo(kOurPort, kKeysClient, 0);
    snd_seq_ev_set_noteon(&a, 0, 36, 100);
    std::vector<int> rounds(30, 0);
    rounds.push_back(1);  // reading works again
    rounds.insert(rounds.end(), 3, 0);
    FailingSource source(rounds, a);
    runMidiReader(source, f.dispatcher);
    int lines = 0;
    for (const std::string& line : log.lines()) lines += line.find("error: reading the MIDI input failed") != std::string::npos;
    EXPECT_EQ(lines, 2) << ::testing::PrintToString(log.lines());
    ASSERT_EQ(source.pauses.size(), 33u);
    EXPECT_EQ(source.pauses[0], 10);
    EXPECT_EQ(source.pauses[1], 20);
    for (size_t i = 1; i < 30; ++i) EXPECT_GE(source.pauses[i], source.pauses[i - 1]);
    EXPECT_EQ(source.pauses[29], 1000);
    EXPECT_EQ(source.pauses[30], 10) << "a new episode starts short again";
    std::lock_guard<std::mutex> lock(f.heard.mutex);
    EXPECT_EQ(f.heard.shorts.size(), 1u);
}
