// MIDI devices: the lists of MIDI inputs and outputs with their names and USB
// vendor and product ids, the poll that notices inputs coming and going, and the
// two connection objects: an input that hands short messages and whole SysEx
// messages to its callbacks, and an output that sends them.
//
// The layer reaches the system's MIDI through an MvMidiBackend. The default one
// is the ALSA sequencer: one sequencer client "Qova RUX 3" whose reader thread
// delivers the messages of every open input. Tests install a fake.
//
// Threads: the lists are filled, read and released by one caller at a time (the
// GUI thread at start-up, then the render thread); nothing locks them. Input
// callbacks run on the back end's reader thread; they must not block and must not
// touch the skin or the engine. Each open output has a thread of its own that
// sends what its callers queued, in order: a caller never waits for the device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

struct snd_seq_event;
struct snd_midi_event;

// Each list keeps at most this many devices; further ones are left out with one log line.
constexpr int kMidiMaxDevices = 100;
// Bytes of a device name with its terminator.
constexpr int kMidiNameBytes = 250;
// The longest SysEx message an input hands on, F0 and F7 included.
constexpr int kMidiMaxSysExBytes = 4096;
// The code the device-change callback receives when the number of inputs changed.
constexpr int kMidiDevicesChangedCode = 4;
// Bytes an output's send queue holds (3 a message besides its own); a send that
// does not fit is dropped and counted.
constexpr int kMidiOutputQueueBytes = 64 * 1024;
// Once an output is closed, what it still had to send goes out within this time;
// the rest is dropped.
constexpr int kMidiOutputCloseMs = 1000;

// Device-change callback: (0, code).
using MvMidiDevicesChangedCallback = void (*)(int, int code);
// status = first byte & 0xF0, channel = first byte & 0x0F; timestamp in milliseconds
// since the input was opened.
using MvMidiShortMessageCallback = void (*)(void* userData, int status, int channel, int data1,
                                            int data2, int timestamp);
// One whole SysEx message, F0 ... F7; the bytes are valid during the call only.
using MvMidiSysExCallback = void (*)(void* userData, const uint8_t* data, int length);

// One port as a back end reports it.
struct MvMidiPortInfo {
    char name[kMidiNameBytes] = {};
    int vendorId = 0;
    int productId = 0;
    int address = 0;  // the back end's own address of the port (ALSA: client << 8 | port)
    // Where ports are announced: changes when the port at address went and came back.
    long long serial = 0;
};

// The same port of the same device: name, ids, address and serial alike.
bool sameMidiPort(const MvMidiPortInfo& a, const MvMidiPortInfo& b);

class MvMidiInputConnection;
class MvMidiSender;

// What the layer needs of the system's MIDI. Errors are negative errno values.
class MvMidiBackend {
public:
    virtual ~MvMidiBackend() = default;
    // Writes at most capacity ports of one kind in list order and returns how many
    // there are (may exceed capacity); negative when the system cannot be asked.
    virtual int listPorts(bool outputs, MvMidiPortInfo* ports, int capacity) = 0;
    // The number of input ports by the rule of listPorts; negative on failure.
    virtual int countInputs() = 0;
    // Opens the input port at address for connection; its messages reach
    // connection->receive on the back end's reader thread. Result: a handle (>= 0)
    // or an error.
    virtual int openInput(int address, MvMidiInputConnection* connection) = 0;
    // Unsubscribes. When it returns, the reader thread is outside this handle's
    // connection and never enters it again.
    virtual void closeInput(int handle) = 0;
    virtual int openOutput(int address) = 0;
    virtual void closeOutput(int handle) = 0;
    // One encoded short message (1 to 3 bytes); 0 or an error.
    virtual int sendShort(int handle, const uint8_t* bytes, int length) = 0;
    // One whole SysEx message. Waits at most timeoutMs for the system to take it;
    // on a time-out or any other failure the pending output is dropped. The bytes
    // are not used after the call returns. 0, -ETIMEDOUT or another error.
    virtual int sendSysEx(int handle, const uint8_t* bytes, int length, long long timeoutMs) = 0;
    // A count that grows whenever a port of the system comes, goes or changes, where
    // the system announces them; -1 where it does not (the poll then compares the
    // number of inputs only).
    virtual long long portChanges() { return -1; }
};

// Installs the back end of the layer (the caller keeps it alive while it is in
// use); null restores the ALSA sequencer. Resets the poll's remembered count.
// Waits for closed outputs to finish with the back end they were opened on.
void setMidiBackend(MvMidiBackend* backend);
MvMidiBackend* midiBackend();
// The ALSA sequencer back end; sysfsRoot is where the USB ids are read ("/sys").
std::unique_ptr<MvMidiBackend> makeAlsaMidiBackend(const char* sysfsRoot = "/sys");

// ---- Device lists -------------------------------------------------------------

// Stores callback when registerCallback is true, then fills both lists. Always true.
bool enumerateMidiDevices(bool registerCallback, MvMidiDevicesChangedCallback callback);
void releaseMidiDeviceLists();
int getMidiInputCount();
int getMidiOutputCount();
// Null when i is outside the list.
const char* getMidiInputName(int i);
const char* getMidiOutputName(int i);
// Copies the name into buffer (at most size bytes with the terminator); false and
// an empty buffer when i is outside the list.
bool copyMidiInputName(int i, char* buffer, int size);
// 0 when i is outside the list or the id is unknown.
int getMidiInputVendorId(int i);
int getMidiInputProductId(int i);
int getMidiOutputVendorId(int i);
int getMidiOutputProductId(int i);
// The record of a list entry; null when i is outside the list.
const MvMidiPortInfo* getMidiInputPort(int i);
const MvMidiPortInfo* getMidiOutputPort(int i);
// The index of the entry that is the same port as port (sameMidiPort); -1 when none.
int findMidiInputPort(const MvMidiPortInfo& port);
int findMidiOutputPort(const MvMidiPortInfo& port);
// Counts the inputs; when a count was seen before and it differs, or the back end
// announced ports that came, went or changed since the last poll, calls the
// device-change callback with (0, kMidiDevicesChangedCode). The lists made by
// enumerateMidiDevices count as seen: the first poll after them reports what changed
// since; without lists, the first poll only learns the count.
void pollMidiDeviceCount();

// Shortens a device path for the sound-device lists: with four or more separators
// ("\" or "/") the text ends at the last separator above position 4 and that
// position is returned (4 and no change when there is none); with fewer the
// text's length. An empty (or null) text gives 0.
int cutDevicePathTail(char* text);

// ---- Pure helpers ---------------------------------------------------------------

// One short message split into the fields of the callback.
struct MvMidiShortMessage {
    int status = 0;
    int channel = 0;
    int data1 = 0;
    int data2 = 0;
};

// The callback fields of one short message; false for what is not handed on
// (timing clock, active sensing, SysEx bytes, a missing status byte).
bool midiShortMessageFields(const uint8_t* bytes, int length, MvMidiShortMessage* out);
// Encodes a short message by its status byte: 2 bytes for 0xC0 and 0xD0, 3 for the
// other channel messages, the system messages by their own length. 0 for a byte
// that is no status or begins or ends a SysEx.
int encodeMidiShortMessage(int status, int data1, int data2, uint8_t out[3]);
// The MIDI bytes of one sequencer event (running status off); for a SysEx event
// its piece of bytes. 0 for events without MIDI bytes, negative when out is too small.
int midiBytesFromSequencerEvent(const snd_seq_event* event, uint8_t* out, int capacity);
// The USB ids of sound card `card` from the sysfs tree at sysfsRoot: the card's
// device folder, then up to the first folder holding "idVendor" and "idProduct"
// (four hexadecimal digits each). False and 0:0 for anything else.
bool readMidiCardUsbIds(const char* sysfsRoot, int card, int* vendorId, int* productId);

// ---- The ALSA sequencer's reader ---------------------------------------------------

// What the ALSA back end's reader thread does with each event it reads, apart from
// the sequencer (tests feed it events of their own): an event to one of our input
// ports from the port that input is subscribed to becomes the MIDI bytes of that
// input's connection; an announcement of the system client that a port of another
// client came, went or changed is counted. Everything else is left alone.
class MvAlsaMidiDispatcher {
public:
    // Our own ports are numbered below this.
    static constexpr int kMaxPorts = 256;

    MvAlsaMidiDispatcher();
    ~MvAlsaMidiDispatcher();
    MvAlsaMidiDispatcher(const MvAlsaMidiDispatcher&) = delete;
    MvAlsaMidiDispatcher& operator=(const MvAlsaMidiDispatcher&) = delete;

    // Our own client: announcements of its ports are not counted.
    void setOwnClient(int client) { ownClient_.store(client); }
    // Events to our port from source (client << 8 | port) go to connection; a null
    // connection removes the port's. When it returns, no event is being handed to the
    // connection the port had. False for a port outside 0..kMaxPorts-1.
    bool setInput(int port, MvMidiInputConnection* connection, int source);
    // One event (the reader thread: one caller at a time).
    void dispatch(const snd_seq_event* event);
    long long portChanges() const { return portChanges_.load(); }
    // How often a port at address (client << 8 | port) was announced as started or
    // ended: a port that went and came back between two listings differs in it.
    long long portSerial(int address);

private:
    struct Input {
        MvMidiInputConnection* connection = nullptr;
        int source = 0;
    };
    std::mutex mutex_;  // inputs_; held around each hand-over
    Input inputs_[kMaxPorts];
    std::map<int, long long> serials_;  // mutex_
    struct snd_midi_event* decoder_ = nullptr;
    std::atomic<int> ownClient_{-1};
    std::atomic<long long> portChanges_{0};
};

// What the reader thread reads from: the sequencer, or a test's events.
class MvMidiEventSource {
public:
    virtual ~MvMidiEventSource() = default;
    // Waits until events may be read or a stop is asked: 0, or a negative errno when
    // waiting failed (-EINTR: try again).
    virtual int wait() = 0;
    // The next waiting event: 1 with *event set; 0 when none waits; -ENOSPC when
    // events were lost to an overrun; another negative errno on failure.
    virtual int next(snd_seq_event** event) = 0;
    virtual bool stopRequested() = 0;
    // Waits ms milliseconds, or less once a stop is asked (the reader's pause after a
    // failed read).
    virtual void backOff(int ms);
};

// The pause after a failed read: the first, doubled after each further failure up to
// the most.
constexpr int kMidiReadRetryFirstMs = 10;
constexpr int kMidiReadRetryMostMs = 1000;

// The reader thread's loop: every event to dispatcher until a stop is asked or waiting
// fails, which is logged (the inputs then hear nothing more). A read that fails is
// logged once per episode and tried again after a pause that grows.
void runMidiReader(MvMidiEventSource& source, MvAlsaMidiDispatcher& dispatcher);

// ---- Connections ------------------------------------------------------------------

class MvMidiInputConnection {
public:
    MvMidiInputConnection() = default;
    ~MvMidiInputConnection();
    MvMidiInputConnection(const MvMidiInputConnection&) = delete;
    MvMidiInputConnection& operator=(const MvMidiInputConnection&) = delete;

    // Opens input deviceId of the list (an id above the last is lowered to the
    // last); the result is isOpen().
    bool open(int deviceId, MvMidiShortMessageCallback onShortMessage, MvMidiSysExCallback onSysEx,
              void* userData);
    // Unsubscribes and returns once no callback of this connection runs or will run.
    // Not to be called from the connection's own callbacks. Callbacks may send.
    void close();
    bool isOpen() const { return open_; }
    int deviceId() const { return deviceId_; }
    int lastError() const { return lastError_; }

    // For back ends, on their reader thread: the MIDI bytes of one event (a short
    // message or a piece of a SysEx message).
    void receive(const uint8_t* bytes, int length);

private:
    void receiveSysEx(const uint8_t* bytes, int length);
    void receiveShort(const uint8_t* bytes, int length);
    void abandonSysEx();

    int deviceId_ = -1;
    bool open_ = false;
    int lastError_ = 0;
    void* userData_ = nullptr;
    MvMidiShortMessageCallback onShortMessage_ = nullptr;
    MvMidiSysExCallback onSysEx_ = nullptr;
    MvMidiBackend* backend_ = nullptr;
    int handle_ = -1;
    std::chrono::steady_clock::time_point openedAt_{};

    // The gate between the reader thread and close.
    std::atomic<bool> delivering_{false};
    std::atomic<int> inside_{0};

    // SysEx being joined (reader thread only while open).
    std::unique_ptr<uint8_t[]> sysEx_;
    int sysExLength_ = 0;
    bool sysExActive_ = false;
    bool sysExTooLong_ = false;
};

class MvMidiOutputConnection {
public:
    MvMidiOutputConnection() = default;
    ~MvMidiOutputConnection();
    MvMidiOutputConnection(const MvMidiOutputConnection&) = delete;
    MvMidiOutputConnection& operator=(const MvMidiOutputConnection&) = delete;

    // Opens output deviceId of the list; the result is isOpen().
    bool open(int deviceId);
    // Returns at once: the output's thread sends what is left (within
    // kMidiOutputCloseMs) and then closes the device.
    void close();
    bool isOpen() const { return open_; }
    int deviceId() const { return deviceId_; }
    // The error of the last failed open or send (sends fail on the output's thread).
    int lastError() const;

    // The status byte carries the channel. Queued for the output's thread, which
    // waits at most 15 ms for the system to take it. Nothing happens on a closed output.
    void sendShort(int status, int data1, int data2);
    // Queues the bytes as one message (copied: they may go when the call returns);
    // the output's thread waits at most length x 5 ms for the system to take them.
    void sendSysEx(const uint8_t* data, int length);
    // Messages dropped because the output's queue was full.
    uint64_t droppedCount() const;
    // Until everything queued so far was sent or given up, at most timeoutMs. True
    // when it was (or the output is closed).
    bool waitSent(int timeoutMs);

private:
    int deviceId_ = -1;
    bool open_ = false;
    int lastError_ = 0;
    std::shared_ptr<MvMidiSender> sender_;
};

// Until every output, closed ones with messages left included, has nothing left to
// send, at most timeoutMs. True when nothing is left. For shutdown and tests.
bool waitForMidiOutputs(int timeoutMs);
