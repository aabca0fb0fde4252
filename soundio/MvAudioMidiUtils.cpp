#include "soundio/MvAudioMidiUtils.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MvLog.h"

namespace {

// ---- Back end in use ------------------------------------------------------------

std::atomic<MvMidiBackend*> g_backend{nullptr};

MvMidiBackend* defaultBackend() {
    static std::unique_ptr<MvMidiBackend> backend = makeAlsaMidiBackend("/sys");
    return backend.get();
}

// ---- Device lists -----------------------------------------------------------------

struct MidiDeviceList {
    MvMidiPortInfo records[kMidiMaxDevices];
    int count = 0;
};

MidiDeviceList g_inputs;
MidiDeviceList g_outputs;
std::atomic<int> g_lastPolledCount{-1};
std::atomic<long long> g_lastPortChanges{-1};
std::atomic<MvMidiDevicesChangedCallback> g_changedCallback{nullptr};

// Answers every port of the kind present, listed or not (the poll counts them all).
int fillList(MidiDeviceList& list, bool outputs) {
    list.count = 0;
    const int total = midiBackend()->listPorts(outputs, list.records, kMidiMaxDevices);
    if (total <= 0) return 0;
    list.count = total < kMidiMaxDevices ? total : kMidiMaxDevices;
    for (int i = 0; i < list.count; ++i) {
        MvMidiPortInfo& r = list.records[i];
        r.name[kMidiNameBytes - 1] = 0;
        if (r.vendorId < 0 || r.vendorId > 0xFFFF || r.productId < 0 || r.productId > 0xFFFF) {
            r.vendorId = 0;
            r.productId = 0;
        }
        debugLog(outputs ? "out '%s' VID:PID=%04X:%04X" : "in  '%s' VID:PID=%04X:%04X", r.name,
                 unsigned(r.vendorId), unsigned(r.productId));
    }
    if (total > kMidiMaxDevices)
        debugLog("warning: %d MIDI %s present, only the first %d are listed", total,
                 outputs ? "outputs" : "inputs", kMidiMaxDevices);
    return total;
}

const MvMidiPortInfo* inputAt(int i) {
    return i >= 0 && i < g_inputs.count ? &g_inputs.records[i] : nullptr;
}

const MvMidiPortInfo* outputAt(int i) {
    return i >= 0 && i < g_outputs.count ? &g_outputs.records[i] : nullptr;
}

bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// ---- sysfs ------------------------------------------------------------------------

// Four hexadecimal digits, optionally followed by white space (the line feed).
bool readFourHexDigits(const std::filesystem::path& file, int* value) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char text[16] = {};
    const size_t n = std::fread(text, 1, sizeof(text) - 1, f);
    std::fclose(f);
    size_t end = n;
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (end != 4) return false;
    int v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + (c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
    }
    *value = v;
    return true;
}

bool isInside(const std::filesystem::path& p, const std::filesystem::path& root) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *q != *r) return false;
    }
    return true;
}

// ---- The ALSA sequencer ----------------------------------------------------------------

constexpr int kAlsaMaxPorts = MvAlsaMidiDispatcher::kMaxPorts;

int alsaAddress(int client, int port) { return (client << 8) | (port & 0xFF); }

// The sequencer as the reader thread reads it: its descriptors and an event file
// that wakes the wait for a stop.
class AlsaEventSource final : public MvMidiEventSource {
public:
    AlsaEventSource(snd_seq_t* seq, int wakeFd, const std::atomic<bool>& stop) : seq_(seq), stop_(stop) {
        const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
        fds_.assign(size_t(n) + 1, pollfd{});
        snd_seq_poll_descriptors(seq_, fds_.data(), unsigned(n), POLLIN);
        fds_[size_t(n)] = pollfd{wakeFd, POLLIN, 0};
    }
    int wait() override {
        for (auto& p : fds_) p.revents = 0;
        return poll(fds_.data(), nfds_t(fds_.size()), -1) < 0 ? -errno : 0;
    }
    int next(snd_seq_event** event) override {
        snd_seq_event_t* ev = nullptr;
        const int r = snd_seq_event_input(seq_, &ev);
        if (r == -EAGAIN) return 0;
        if (r < 0) return r;
        *event = ev;
        return ev ? 1 : 0;
    }
    bool stopRequested() override { return stop_.load(); }
    void backOff(int ms) override {
        // The wake file alone: a stop ends the pause.
        pollfd wake = fds_.back();
        wake.revents = 0;
        poll(&wake, 1, ms);
    }

private:
    snd_seq_t* seq_;
    const std::atomic<bool>& stop_;
    std::vector<pollfd> fds_;
};

// The client "Qova RUX 3": one sequencer handle for the lists, the ports of the
// open connections and the sends, and one reader thread for every open input and
// for the system's announcements of ports that come and go.
class AlsaMidiBackend final : public MvMidiBackend {
public:
    explicit AlsaMidiBackend(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {
        for (int& source : inputSources_) source = -1;
    }

    ~AlsaMidiBackend() override {
        if (reader_.joinable()) {
            stop_.store(true);
            const uint64_t one = 1;
            if (write(wakeFd_, &one, sizeof(one)) < 0) {}
            reader_.join();
        }
        if (wakeFd_ >= 0) ::close(wakeFd_);
        if (encoder_) snd_midi_event_free(encoder_);
        if (seq_) snd_seq_close(seq_);
    }

    int listPorts(bool outputs, MvMidiPortInfo* ports, int capacity) override {
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (!ensureClient()) return openError_;
        return walkPorts(outputs, ports, capacity);
    }

    int countInputs() override {
        std::lock_guard<std::mutex> lock(controlMutex_);
        // The poll runs every few tenths of a second: only the lists try the
        // sequencer again once it failed to open.
        if (!seq_ && openTried_) return openError_;
        if (!ensureClient()) return openError_;
        return walkPorts(false, nullptr, 0);
    }

    // controlMutex_ is never held while the dispatcher's lock is taken: another thread
    // opens or closes an input while the reader delivers.
    int openInput(int address, MvMidiInputConnection* connection) override {
        std::unique_lock<std::mutex> lock(controlMutex_);
        if (!ensureClient()) return openError_;
        if (!startReader()) return -ENOMEM;
        const int port = snd_seq_create_simple_port(
            seq_, "Qova RUX 3 in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return port;
        if (port >= kAlsaMaxPorts) {
            snd_seq_delete_simple_port(seq_, port);
            return -EMFILE;
        }
        inputSources_[port] = address;
        lock.unlock();
        dispatcher_.setInput(port, connection, address);
        lock.lock();
        const int r = snd_seq_connect_from(seq_, port, address >> 8, address & 0xFF);
        if (r < 0) {
            inputSources_[port] = -1;
            lock.unlock();
            dispatcher_.setInput(port, nullptr, 0);
            lock.lock();
            snd_seq_delete_simple_port(seq_, port);
            return r;
        }
        return port;
    }

    void closeInput(int handle) override {
        if (handle < 0 || handle >= kAlsaMaxPorts) return;
        {
            std::lock_guard<std::mutex> lock(controlMutex_);
            const int address = inputSources_[handle];
            if (address < 0) return;
            inputSources_[handle] = -1;
            snd_seq_disconnect_from(seq_, handle, address >> 8, address & 0xFF);
        }
        // Once the dispatcher gave the port up, the reader is outside the connection
        // and finds no connection for the port again.
        dispatcher_.setInput(handle, nullptr, 0);
        std::lock_guard<std::mutex> lock(controlMutex_);
        snd_seq_delete_simple_port(seq_, handle);
    }

    int openOutput(int address) override {
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (!ensureClient()) return openError_;
        const int port = snd_seq_create_simple_port(
            seq_, "Qova RUX 3 out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return port;
        const int r = snd_seq_connect_to(seq_, port, address >> 8, address & 0xFF);
        if (r < 0) {
            snd_seq_delete_simple_port(seq_, port);
            return r;
        }
        return port;
    }

    void closeOutput(int handle) override {
        std::lock_guard<std::mutex> lock(controlMutex_);
        if (!seq_ || handle < 0) return;
        snd_seq_drop_output(seq_);
        snd_seq_delete_simple_port(seq_, handle);
    }

    // Called by the output's own thread only.
    int sendShort(int handle, const uint8_t* bytes, int length) override {
        std::unique_lock<std::mutex> lock(controlMutex_);
        if (!seq_) return -ENODEV;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_midi_event_reset_encode(encoder_);
        const long used = snd_midi_event_encode(encoder_, bytes, length, &ev);
        if (used < 0) return int(used);
        if (ev.type == SND_SEQ_EVENT_NONE) return -EINVAL;
        return writeEvent(lock, handle, &ev, 3LL * 5);
    }

    int sendSysEx(int handle, const uint8_t* bytes, int length, long long timeoutMs) override {
        std::unique_lock<std::mutex> lock(controlMutex_);
        if (!seq_) return -ENODEV;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The library copies the bytes behind the event as it writes it.
        snd_seq_ev_set_sysex(&ev, unsigned(length), const_cast<uint8_t*>(bytes));
        return writeEvent(lock, handle, &ev, timeoutMs);
    }

    long long portChanges() override { return announced_.load() ? dispatcher_.portChanges() : -1; }

private:
    // controlMutex_ held.
    bool ensureClient() {
        if (seq_) return true;
        openTried_ = true;
        snd_seq_t* seq = nullptr;
        int r = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (r >= 0) {
            r = snd_midi_event_new(16, &encoder_);
            if (r < 0) snd_seq_close(seq);
        }
        if (r < 0) {
            if (!openErrorLogged_)
                debugLog("error: the ALSA sequencer (/dev/snd/seq) cannot be opened: %s", snd_strerror(r));
            openErrorLogged_ = true;
            openError_ = r;
            return false;
        }
        snd_midi_event_no_status(encoder_, 1);
        snd_seq_set_client_name(seq, "Qova RUX 3");
        seq_ = seq;
        clientId_ = snd_seq_client_id(seq_);
        dispatcher_.setOwnClient(clientId_);
        openErrorLogged_ = false;
        subscribeAnnouncements();
        return true;
    }

    // controlMutex_ held. The system client announces every port that comes, goes or
    // changes on its port 0:1; with a port of ours subscribed to it, the poll knows of
    // each change, not only of a changed number of inputs.
    void subscribeAnnouncements() {
        const int port = snd_seq_create_simple_port(seq_, "Qova RUX 3 announce",
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return;
        if (!startReader() ||
            snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
            snd_seq_delete_simple_port(seq_, port);
            return;
        }
        announced_.store(true);
    }

    // controlMutex_ held. Fills ports when given; returns the number of ports.
    int walkPorts(bool outputs, MvMidiPortInfo* ports, int capacity) {
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        const unsigned need = outputs ? (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)
                                      : (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
        int total = 0;
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int c = snd_seq_client_info_get_client(client);
            if (c == SND_SEQ_CLIENT_SYSTEM || c == clientId_) continue;
            bool idsRead = false;
            int vendorId = 0, productId = 0;
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                if ((snd_seq_port_info_get_capability(port) & need) != need) continue;
                if (ports && total < capacity) {
                    if (!idsRead) {
                        readMidiCardUsbIds(sysfsRoot_.c_str(), snd_seq_client_info_get_card(client),
                                           &vendorId, &productId);
                        idsRead = true;
                    }
                    MvMidiPortInfo& r = ports[total];
                    std::snprintf(r.name, sizeof(r.name), "%s", snd_seq_port_info_get_name(port));
                    r.vendorId = vendorId;
                    r.productId = productId;
                    r.address = alsaAddress(c, snd_seq_port_info_get_port(port));
                    r.serial = dispatcher_.portSerial(r.address);
                }
                ++total;
            }
        }
        return total;
    }

    // controlMutex_ held (by lock). Writes one event from our port to its subscribers,
    // waiting at most timeoutMs for room, with the lock given back while it waits (the
    // lists and the inputs are not held up by a full output); the pending output goes
    // on every failure.
    int writeEvent(std::unique_lock<std::mutex>& lock, int handle, snd_seq_event_t* ev, long long timeoutMs) {
        snd_seq_ev_set_source(ev, handle);
        snd_seq_ev_set_subs(ev);
        snd_seq_ev_set_direct(ev);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!seq_) return -ENODEV;
            const int r = snd_seq_event_output_direct(seq_, ev);
            if (r >= 0) return 0;
            if (r != -EAGAIN) {
                snd_seq_drop_output(seq_);
                return r;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                snd_seq_drop_output(seq_);
                return -ETIMEDOUT;
            }
            pollfd fds[4];
            const int n = snd_seq_poll_descriptors(seq_, fds, 4, POLLOUT);
            lock.unlock();
            poll(fds, nfds_t(n), int(left < INT_MAX ? left : INT_MAX));
            lock.lock();
        }
    }

    // controlMutex_ held.
    bool startReader() {
        if (reader_.joinable()) return true;
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return false;
        source_ = std::make_unique<AlsaEventSource>(seq_, wakeFd_, stop_);
        reader_ = std::thread([this] { runMidiReader(*source_, dispatcher_); });
        return true;
    }

    std::string sysfsRoot_;
    std::mutex controlMutex_;  // the handle outside the reader thread: lists, ports, sends
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int clientId_ = -1;
    int openError_ = -ENODEV;
    bool openErrorLogged_ = false;
    bool openTried_ = false;

    int inputSources_[kAlsaMaxPorts];  // controlMutex_: the port each of our inputs is subscribed to, or -1
    std::atomic<bool> announced_{false};

    MvAlsaMidiDispatcher dispatcher_;
    std::unique_ptr<AlsaEventSource> source_;
    std::thread reader_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
};

}  // namespace

// ---- The ALSA sequencer's reader ------------------------------------------------------

MvAlsaMidiDispatcher::MvAlsaMidiDispatcher() {
    if (snd_midi_event_new(16, &decoder_) < 0)
        decoder_ = nullptr;
    else
        snd_midi_event_no_status(decoder_, 1);
}

MvAlsaMidiDispatcher::~MvAlsaMidiDispatcher() {
    if (decoder_) snd_midi_event_free(decoder_);
}

bool MvAlsaMidiDispatcher::setInput(int port, MvMidiInputConnection* connection, int source) {
    if (port < 0 || port >= kMaxPorts) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_[port] = connection ? Input{connection, source} : Input{};
    return true;
}

void MvAlsaMidiDispatcher::dispatch(const snd_seq_event* ev) {
    if (!ev) return;
    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM && ev->source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
        switch (ev->type) {
        case SND_SEQ_EVENT_CLIENT_START:
        case SND_SEQ_EVENT_CLIENT_EXIT:
        case SND_SEQ_EVENT_CLIENT_CHANGE:
        case SND_SEQ_EVENT_PORT_START:
        case SND_SEQ_EVENT_PORT_EXIT:
        case SND_SEQ_EVENT_PORT_CHANGE:
            // Our own ports come and go as inputs and outputs open and close.
            if (ev->data.addr.client == ownClient_.load()) return;
            if (ev->type == SND_SEQ_EVENT_PORT_START || ev->type == SND_SEQ_EVENT_PORT_EXIT) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++serials_[alsaAddress(ev->data.addr.client, ev->data.addr.port)];
            }
            portChanges_.fetch_add(1);
            return;
        default:
            return;
        }
    }
    const int port = ev->dest.port;
    if (port < 0 || port >= kMaxPorts) return;
    uint8_t buffer[16];
    const uint8_t* bytes = buffer;
    int length = 0;
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        bytes = static_cast<const uint8_t*>(ev->data.ext.ptr);
        length = int(ev->data.ext.len);
    } else {
        if (!decoder_) return;
        snd_midi_event_reset_decode(decoder_);
        length = int(snd_midi_event_decode(decoder_, buffer, sizeof(buffer), ev));
    }
    if (length <= 0 || !bytes) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const Input& in = inputs_[port];
    if (!in.connection || alsaAddress(ev->source.client, ev->source.port) != in.source) return;
    in.connection->receive(bytes, length);
}

long long MvAlsaMidiDispatcher::portSerial(int address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = serials_.find(address);
    return it == serials_.end() ? 0 : it->second;
}

void MvMidiEventSource::backOff(int ms) {
    // In small steps, so a stop is not kept waiting long.
    for (int waited = 0; waited < ms && !stopRequested(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
}

void runMidiReader(MvMidiEventSource& source, MvAlsaMidiDispatcher& dispatcher) {
    bool overrunLogged = false;
    // A read that keeps failing (the descriptor still says there is something) is not
    // tried again at once: a pause that doubles from 10 ms up to a second, and one log
    // line until a read works again.
    int pauseMs = 0;
    while (!source.stopRequested()) {
        const int waited = source.wait();
        if (waited == -EINTR) continue;
        if (waited < 0) {
            debugLog("error: MIDI input stopped: waiting for the sequencer failed: %s", std::strerror(-waited));
            return;
        }
        if (source.stopRequested()) return;
        for (;;) {
            snd_seq_event* ev = nullptr;
            const int r = source.next(&ev);
            if (r == -ENOSPC) {
                if (!overrunLogged) debugLog("warning: MIDI input overrun, messages were lost");
                overrunLogged = true;
                continue;
            }
            if (r < 0) {
                if (pauseMs == 0)
                    debugLog("error: reading the MIDI input failed: %s; trying again", std::strerror(-r));
                pauseMs = pauseMs == 0 ? kMidiReadRetryFirstMs : std::min(2 * pauseMs, kMidiReadRetryMostMs);
                source.backOff(pauseMs);
                break;
            }
            if (r == 0 || !ev) break;
            pauseMs = 0;
            dispatcher.dispatch(ev);
        }
    }
}

// ---- Output threads -----------------------------------------------------------------

// One open output's send queue and the thread that empties it. The queue is a ring
// of whole messages (3 bytes of kind and length, then the bytes) with one writer at a
// time and one reader, the output's thread: a caller copies its message in and
// publishes it, and never waits for the output's thread (nor the thread for it). The
// thread sends the messages in order, waiting for the device as long as each allows.
// Once closed, it sends what is left within kMidiOutputCloseMs, drops the rest,
// closes the back end's handle and ends; the registry below joins it.
class MvMidiSender {
public:
    MvMidiSender(MvMidiBackend* backend, int handle, const char* name)
        : backend_(backend), handle_(handle), name_(name ? name : ""), ring_(kRingBytes) {}

    void start() { thread_ = std::thread([this] { run(); }); }

    // False when the message was dropped (queue full, output closed).
    bool push(bool sysEx, const uint8_t* bytes, int length) {
        if (length <= 0 || closing_.load(std::memory_order_acquire)) return false;
        const size_t need = kHeaderBytes + size_t(length);
        {
            // Writers take turns (the render thread, or the GUI thread at start-up and
            // shutdown); the output's thread never takes this lock.
            std::lock_guard<std::mutex> lock(writerMutex_);
            const size_t tail = tail_.load(std::memory_order_relaxed);
            if (need > kRingBytes - (tail - head_.load(std::memory_order_acquire))) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                episodeDropped_.fetch_add(1, std::memory_order_relaxed);
                if (!fullLogged_.exchange(true, std::memory_order_relaxed))
                    debugLog("warning: MIDI output '%s' is not taking messages: further ones are dropped",
                             name_.c_str());
                return false;
            }
            const uint8_t header[kHeaderBytes] = {uint8_t(sysEx ? 1 : 0), uint8_t(length & 0xFF),
                                                  uint8_t(length >> 8)};
            copyIn(tail, header, kHeaderBytes);
            copyIn(tail + kHeaderBytes, bytes, size_t(length));
            tail_.store(tail + need, std::memory_order_seq_cst);
        }
        signal();
        return true;
    }

    void close() {
        if (closing_.load(std::memory_order_acquire)) return;
        closeDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMidiOutputCloseMs);
        closing_.store(true, std::memory_order_seq_cst);
        signal();
    }

    // By the deadline: nothing queued and no send under way; once closed, the thread
    // ended. Polls: for shutdown and tests.
    bool waitIdle(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            if (finished_.load(std::memory_order_acquire)) return true;
            if (!closing_.load(std::memory_order_acquire) && !busy_.load(std::memory_order_acquire) &&
                head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire))
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    bool closed() const { return closing_.load(std::memory_order_acquire); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::atomic<int> lastError{0};
    uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    static constexpr size_t kRingBytes = size_t(kMidiOutputQueueBytes);
    static constexpr size_t kHeaderBytes = 3;  // kind, length (little-endian)
    // The longest wait handed to the back end at once: a closed output's thread
    // notices its close time within it.
    static constexpr long long kSliceMs = 100;

    // Wakes the output's thread when it sleeps (a system call only then). With the
    // sequentially consistent pair of tail_ and sleeping_, either the writer sees the
    // thread asleep or the thread sees the new tail before it sleeps.
    void signal() {
        if (!sleeping_.load(std::memory_order_seq_cst)) return;
        wakes_.fetch_add(1, std::memory_order_seq_cst);
        wakes_.notify_one();
    }

    void copyIn(size_t at, const uint8_t* bytes, size_t n) {
        const size_t offset = at % kRingBytes;
        const size_t first = std::min(n, kRingBytes - offset);
        std::memcpy(ring_.data() + offset, bytes, first);
        std::memcpy(ring_.data(), bytes + first, n - first);
    }
    void copyOut(size_t at, uint8_t* bytes, size_t n) const {
        const size_t offset = at % kRingBytes;
        const size_t first = std::min(n, kRingBytes - offset);
        std::memcpy(bytes, ring_.data() + offset, first);
        std::memcpy(bytes + first, ring_.data(), n - first);
    }

    // Milliseconds left before the close time; -1 while open.
    long long closeLeftMs() const {
        if (!closing_.load(std::memory_order_acquire)) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(closeDeadline_ -
                                                                                std::chrono::steady_clock::now())
                              .count();
        return left < 0 ? 0 : left;
    }

    // One message to the back end; 0 or an error. A SysEx is offered in slices of at
    // most kSliceMs until its own time (or the close time) is spent; the back end takes
    // a message whole or not at all, so each slice offers it again.
    int send(bool sysEx, const uint8_t* bytes, int length) {
        if (!sysEx) return backend_->sendShort(handle_, bytes, length);
        long long left = 5LL * length;
        for (;;) {
            const long long closeLeft = closeLeftMs();
            if (closeLeft == 0) return -ECANCELED;
            long long slice = std::min(left, kSliceMs);
            if (closeLeft > 0) slice = std::min(slice, closeLeft);
            const int r = backend_->sendSysEx(handle_, bytes, length, slice);
            if (r != -ETIMEDOUT) return r;
            left -= slice;
            if (left <= 0) return -ETIMEDOUT;
        }
    }

    void run() {
        std::vector<uint8_t> message(kRingBytes);
        uint64_t unsent = 0;
        for (;;) {
            const uint32_t seen = wakes_.load(std::memory_order_acquire);
            const size_t head = head_.load(std::memory_order_relaxed);
            if (head == tail_.load(std::memory_order_acquire)) {
                if (fullLogged_.load(std::memory_order_relaxed)) {
                    // The queue ran empty again: what it had to drop, in one line.
                    fullLogged_.store(false, std::memory_order_relaxed);
                    const uint64_t n = episodeDropped_.exchange(0, std::memory_order_relaxed);
                    debugLog("warning: %llu messages to MIDI output '%s' were dropped: it was not taking them",
                             static_cast<unsigned long long>(n), name_.c_str());
                }
                if (closing_.load(std::memory_order_acquire)) break;
                busy_.store(false, std::memory_order_release);
                sleeping_.store(true, std::memory_order_seq_cst);
                if (tail_.load(std::memory_order_seq_cst) == head && !closing_.load(std::memory_order_seq_cst))
                    wakes_.wait(seen, std::memory_order_acquire);
                sleeping_.store(false, std::memory_order_relaxed);
                continue;
            }
            busy_.store(true, std::memory_order_release);
            uint8_t header[kHeaderBytes];
            copyOut(head, header, kHeaderBytes);
            const bool sysEx = header[0] != 0;
            const int length = header[1] | (header[2] << 8);
            copyOut(head + kHeaderBytes, message.data(), size_t(length));
            head_.store(head + kHeaderBytes + size_t(length), std::memory_order_release);
            if (closeLeftMs() == 0) {
                ++unsent;
                continue;
            }
            const int r = send(sysEx, message.data(), length);
            if (r == -ECANCELED) {
                ++unsent;
            } else if (r < 0) {
                lastError.store(r, std::memory_order_relaxed);
                if (sysEx && r == -ETIMEDOUT)
                    debugLog("sending sysex: out of time.");
                else if (sysEx)
                    debugLog("error: sending sysex: %s", std::strerror(-r));
            }
        }
        if (unsent > 0)
            debugLog("warning: MIDI output '%s' closed with %llu messages unsent", name_.c_str(),
                     static_cast<unsigned long long>(unsent));
        backend_->closeOutput(handle_);
        busy_.store(false, std::memory_order_release);
        finished_.store(true, std::memory_order_release);
    }

    MvMidiBackend* backend_;
    int handle_;
    std::string name_;
    std::thread thread_;

    std::mutex writerMutex_;
    std::vector<uint8_t> ring_;
    std::atomic<size_t> head_{0};  // the output's thread's; bytes taken so far
    std::atomic<size_t> tail_{0};  // the writers'; bytes published so far
    std::atomic<uint32_t> wakes_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> sleeping_{false};  // the output's thread waits (or is about to) on wakes_
    std::atomic<bool> closing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> fullLogged_{false};
    std::atomic<uint64_t> episodeDropped_{0};
    std::atomic<uint64_t> dropped_{0};
    std::chrono::steady_clock::time_point closeDeadline_{};  // written before closing_ is set
};

namespace {

// Every output thread, open or closing. Made after the default back end, so that it
// goes first at exit: its threads are joined while the back end is still there.
struct SenderRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<MvMidiSender>> senders;

    ~SenderRegistry() {
        std::vector<std::shared_ptr<MvMidiSender>> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.swap(senders);
        }
        for (auto& s : all) {
            s->close();
            s->join();
        }
    }

    void add(std::shared_ptr<MvMidiSender> sender) {
        std::vector<std::shared_ptr<MvMidiSender>> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reapLocked(done);
            senders.push_back(std::move(sender));
        }
        for (auto& s : done) s->join();  // their threads have ended
    }

    // Takes out the senders whose threads have ended.
    void reapLocked(std::vector<std::shared_ptr<MvMidiSender>>& done) {
        for (size_t i = 0; i < senders.size();) {
            if (senders[i]->finished()) {
                done.push_back(std::move(senders[i]));
                senders.erase(senders.begin() + long(i));
            } else {
                ++i;
            }
        }
    }

    std::vector<std::shared_ptr<MvMidiSender>> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return senders;
    }
};

SenderRegistry& senderRegistry() {
    defaultBackend();
    static SenderRegistry registry;
    return registry;
}

}  // namespace

bool waitForMidiOutputs(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool all = true;
    for (auto& s : senderRegistry().snapshot()) all = s->waitIdle(deadline) && all;
    return all;
}

// ---- Back end ---------------------------------------------------------------------

void setMidiBackend(MvMidiBackend* backend) {
    // Closed outputs still sending on the back end that goes: finished first (each
    // within its close time, as it was closed).
    SenderRegistry& registry = senderRegistry();
    std::vector<std::shared_ptr<MvMidiSender>> finishing;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (size_t i = 0; i < registry.senders.size();) {
            if (registry.senders[i]->closed()) {
                finishing.push_back(std::move(registry.senders[i]));
                registry.senders.erase(registry.senders.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    for (auto& s : finishing) {
        s->close();
        s->join();
    }
    g_backend.store(backend);
    g_lastPolledCount.store(-1);
    g_lastPortChanges.store(-1);
}

MvMidiBackend* midiBackend() {
    MvMidiBackend* b = g_backend.load();
    return b ? b : defaultBackend();
}

std::unique_ptr<MvMidiBackend> makeAlsaMidiBackend(const char* sysfsRoot) {
    return std::make_unique<AlsaMidiBackend>(sysfsRoot ? sysfsRoot : "/sys");
}

// ---- Device lists ---------------------------------------------------------------------

bool enumerateMidiDevices(bool registerCallback, MvMidiDevicesChangedCallback callback) {
    if (registerCallback) g_changedCallback.store(callback);
    // What the lists hold is what the next poll compares with: a device that comes
    // before it (start-up goes on for seconds after the lists are made) is a change.
    // The announcements are read first, so one made while the lists are filled is
    // reported too (a change too many costs a rescan that keeps what is there).
    const long long changes = midiBackend()->portChanges();
    // The poll counts every input, the lists keep the first hundred: the baseline is
    // counted like the poll, or more than a hundred inputs would be a change at every poll.
    const int inputs = fillList(g_inputs, false);
    fillList(g_outputs, true);
    g_lastPolledCount.store(inputs);
    g_lastPortChanges.store(changes);
    return true;
}

void releaseMidiDeviceLists() {
    for (MidiDeviceList* list : {&g_inputs, &g_outputs}) {
        for (int i = 0; i < list->count; ++i) list->records[i] = MvMidiPortInfo{};
        list->count = 0;
    }
}

int getMidiInputCount() { return g_inputs.count; }
int getMidiOutputCount() { return g_outputs.count; }

const char* getMidiInputName(int i) {
    const MvMidiPortInfo* r = inputAt(i);
    return r ? r->name : nullptr;
}

const char* getMidiOutputName(int i) {
    const MvMidiPortInfo* r = outputAt(i);
    return r ? r->name : nullptr;
}

bool copyMidiInputName(int i, char* buffer, int size) {
    if (!buffer || size <= 0) return false;
    const MvMidiPortInfo* r = inputAt(i);
    buffer[0] = 0;
    if (!r) return false;
    std::snprintf(buffer, size_t(size), "%s", r->name);
    return true;
}

int getMidiInputVendorId(int i) { return inputAt(i) ? inputAt(i)->vendorId : 0; }
int getMidiInputProductId(int i) { return inputAt(i) ? inputAt(i)->productId : 0; }
int getMidiOutputVendorId(int i) { return outputAt(i) ? outputAt(i)->vendorId : 0; }
int getMidiOutputProductId(int i) { return outputAt(i) ? outputAt(i)->productId : 0; }

const MvMidiPortInfo* getMidiInputPort(int i) { return inputAt(i); }
const MvMidiPortInfo* getMidiOutputPort(int i) { return outputAt(i); }

bool sameMidiPort(const MvMidiPortInfo& a, const MvMidiPortInfo& b) {
    return a.address == b.address && a.serial == b.serial && a.vendorId == b.vendorId &&
           a.productId == b.productId && std::strncmp(a.name, b.name, sizeof(a.name)) == 0;
}

int findMidiInputPort(const MvMidiPortInfo& port) {
    for (int i = 0; i < g_inputs.count; ++i)
        if (sameMidiPort(g_inputs.records[i], port)) return i;
    return -1;
}

int findMidiOutputPort(const MvMidiPortInfo& port) {
    for (int i = 0; i < g_outputs.count; ++i)
        if (sameMidiPort(g_outputs.records[i], port)) return i;
    return -1;
}

void pollMidiDeviceCount() {
    MvMidiBackend* backend = midiBackend();
    int count = backend->countInputs();
    if (count < 0) count = 0;
    // Where ports are announced, a device replaced by another between two polls (the
    // same number of inputs) is a change too.
    const long long changes = backend->portChanges();
    const int before = g_lastPolledCount.exchange(count);
    const long long changesBefore = g_lastPortChanges.exchange(changes);
    const bool announcedChange = changes >= 0 && changesBefore >= 0 && changes != changesBefore;
    if (before != -1 && (before != count || announcedChange)) {
        if (MvMidiDevicesChangedCallback cb = g_changedCallback.load()) cb(0, kMidiDevicesChangedCode);
    }
}

int cutDevicePathTail(char* text) {
    if (!text || !*text) return 0;
    const int length = int(std::strlen(text));
    int separators = 0;
    for (int i = 0; i < length; ++i)
        if (isPathSeparator(text[i])) ++separators;
    if (separators < 4) return length;
    for (int i = length - 1; i > 4; --i) {
        if (isPathSeparator(text[i])) {
            text[i] = 0;
            return i;
        }
    }
    return 4;
}

// ---- Pure helpers ---------------------------------------------------------------------

bool midiShortMessageFields(const uint8_t* bytes, int length, MvMidiShortMessage* out) {
    if (!bytes || length <= 0 || !out) return false;
    const int b0 = bytes[0];
    if (b0 < 0x80 || b0 == 0xF0 || b0 == 0xF7) return false;
    if (b0 == 0xF8 || b0 == 0xFE) return false;  // timing clock, active sensing
    out->status = b0 & 0xF0;
    out->channel = b0 & 0x0F;
    out->data1 = length > 1 ? bytes[1] : 0;
    out->data2 = length > 2 ? bytes[2] : 0;
    return true;
}

int encodeMidiShortMessage(int status, int data1, int data2, uint8_t out[3]) {
    if (status < 0x80 || status > 0xFF) return 0;
    out[0] = uint8_t(status);
    out[1] = uint8_t(data1 & 0x7F);
    out[2] = uint8_t(data2 & 0x7F);
    if (status < 0xF0) {
        const int kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
    case 0xF0:
    case 0xF7:
        return 0;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

int midiBytesFromSequencerEvent(const snd_seq_event* event, uint8_t* out, int capacity) {
    if (!event || !out || capacity <= 0) return 0;
    if (event->type == SND_SEQ_EVENT_SYSEX) {
        const int length = int(event->data.ext.len);
        if (length > capacity) return -ENOMEM;
        if (length > 0 && event->data.ext.ptr) std::memcpy(out, event->data.ext.ptr, size_t(length));
        return length;
    }
    snd_midi_event_t* decoder = nullptr;
    if (snd_midi_event_new(16, &decoder) < 0) return -ENOMEM;
    snd_midi_event_no_status(decoder, 1);
    const long n = snd_midi_event_decode(decoder, out, capacity, event);
    snd_midi_event_free(decoder);
    if (n == -ENOMEM) return -ENOMEM;
    return n < 0 ? 0 : int(n);
}

bool readMidiCardUsbIds(const char* sysfsRoot, int card, int* vendorId, int* productId) {
    *vendorId = 0;
    *productId = 0;
    if (!sysfsRoot || !*sysfsRoot || card < 0) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return false;
    fs::path dir = fs::canonical(root / "class" / "sound" / ("card" + std::to_string(card)) / "device", ec);
    if (ec) return false;
    while (isInside(dir, root)) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            int v = 0, p = 0;
            if (!readFourHexDigits(dir / "idVendor", &v) || !readFourHexDigits(dir / "idProduct", &p))
                return false;
            *vendorId = v;
            *productId = p;
            return true;
        }
        if (dir == root || !dir.has_relative_path()) break;
        dir = dir.parent_path();
    }
    return false;
}

// ---- Input connection ---------------------------------------------------------------

MvMidiInputConnection::~MvMidiInputConnection() { close(); }

bool MvMidiInputConnection::open(int deviceId, MvMidiShortMessageCallback onShortMessage,
                                 MvMidiSysExCallback onSysEx, void* userData) {
    close();
    userData_ = userData;
    onShortMessage_ = onShortMessage;
    onSysEx_ = onSysEx;
    open_ = false;
    const int count = getMidiInputCount();
    if (deviceId > count - 1) deviceId = count - 1;
    deviceId_ = deviceId;
    if (deviceId < 0 || deviceId >= count) return false;

    if (!sysEx_) sysEx_ = std::make_unique<uint8_t[]>(kMidiMaxSysExBytes);
    sysExLength_ = 0;
    sysExActive_ = false;
    sysExTooLong_ = false;
    openedAt_ = std::chrono::steady_clock::now();
    backend_ = midiBackend();
    delivering_.store(true);
    const int handle = backend_->openInput(g_inputs.records[deviceId].address, this);
    if (handle < 0) {
        delivering_.store(false);
        lastError_ = handle;
        backend_ = nullptr;
        debugLog("error: MIDI input '%s' cannot be opened: %s", g_inputs.records[deviceId].name,
                 std::strerror(-handle));
        return false;
    }
    handle_ = handle;
    lastError_ = 0;
    open_ = true;
    return true;
}

void MvMidiInputConnection::close() {
    if (!open_) return;
    backend_->closeInput(handle_);
    // No callback starts from here on; wait for one that is running.
    delivering_.store(false);
    while (inside_.load() != 0) std::this_thread::yield();
    open_ = false;
    handle_ = -1;
    backend_ = nullptr;
}

void MvMidiInputConnection::receive(const uint8_t* bytes, int length) {
    if (!bytes || length <= 0) return;
    inside_.fetch_add(1);
    if (delivering_.load()) {
        if (sysExActive_ || bytes[0] == 0xF0)
            receiveSysEx(bytes, length);
        else
            receiveShort(bytes, length);
    }
    inside_.fetch_sub(1);
}

void MvMidiInputConnection::receiveShort(const uint8_t* bytes, int length) {
    MvMidiShortMessage m;
    if (!midiShortMessageFields(bytes, length, &m) || !onShortMessage_) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - openedAt_)
                        .count();
    onShortMessage_(userData_, m.status, m.channel, m.data1, m.data2, int(ms < INT_MAX ? ms : INT_MAX));
}

void MvMidiInputConnection::abandonSysEx() {
    debugLog("warning: MIDI input %d: unfinished sysex message of %d bytes dropped", deviceId_,
             sysExLength_);
    sysExActive_ = false;
    sysExTooLong_ = false;
    sysExLength_ = 0;
}

void MvMidiInputConnection::receiveSysEx(const uint8_t* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0xF0) {
            if (sysExActive_) abandonSysEx();
            sysExActive_ = true;
            sysExTooLong_ = false;
            sysExLength_ = 0;
        } else if (!sysExActive_) {
            // Bytes after a message's end: a status begins a short message.
            if (b >= 0x80) {
                receiveShort(bytes + i, length - i);
                return;
            }
            continue;
        } else if (b >= 0xF8) {
            receiveShort(&b, 1);  // real-time bytes may sit inside a SysEx
            continue;
        } else if (b >= 0x80 && b != 0xF7) {
            abandonSysEx();
            receiveShort(bytes + i, length - i);
            return;
        }
        if (sysExLength_ < kMidiMaxSysExBytes)
            sysEx_[size_t(sysExLength_++)] = b;
        else
            sysExTooLong_ = true;
        if (b == 0xF7) {
            sysExActive_ = false;
            if (sysExTooLong_)
                debugLog("warning: MIDI input %d: sysex message longer than %d bytes dropped", deviceId_,
                         kMidiMaxSysExBytes);
            else if (onSysEx_)
                onSysEx_(userData_, sysEx_.get(), sysExLength_);
            sysExLength_ = 0;
            sysExTooLong_ = false;
        }
    }
}

// ---- Output connection ---------------------------------------------------------------

MvMidiOutputConnection::~MvMidiOutputConnection() { close(); }

bool MvMidiOutputConnection::open(int deviceId) {
    close();
    deviceId_ = deviceId;
    const MvMidiPortInfo* r = outputAt(deviceId);
    if (!r) {
        lastError_ = -ENODEV;
        return false;
    }
    MvMidiBackend* backend = midiBackend();
    const int handle = backend->openOutput(r->address);
    if (handle < 0) {
        lastError_ = handle;
        debugLog("error: MIDI output '%s' cannot be opened: %s", r->name, std::strerror(-handle));
        return false;
    }
    auto sender = std::make_shared<MvMidiSender>(backend, handle, r->name);
    sender->start();
    senderRegistry().add(sender);
    sender_ = std::move(sender);
    lastError_ = 0;
    open_ = true;
    return true;
}

void MvMidiOutputConnection::close() {
    if (!open_) return;
    // The output's thread sends what is left and closes the back end's handle.
    sender_->close();
    lastError_ = sender_->lastError.load(std::memory_order_relaxed);
    sender_.reset();
    open_ = false;
}

int MvMidiOutputConnection::lastError() const {
    return sender_ ? sender_->lastError.load(std::memory_order_relaxed) : lastError_;
}

uint64_t MvMidiOutputConnection::droppedCount() const { return sender_ ? sender_->droppedCount() : 0; }

bool MvMidiOutputConnection::waitSent(int timeoutMs) {
    if (!sender_) return true;
    return sender_->waitIdle(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

void MvMidiOutputConnection::sendShort(int status, int data1, int data2) {
    if (!open_) return;
    uint8_t bytes[3];
    const int n = encodeMidiShortMessage(status, data1, data2, bytes);
    if (n == 0) {
        sender_->lastError.store(-EINVAL, std::memory_order_relaxed);
        return;
    }
    sender_->push(false, bytes, n);
}

void MvMidiOutputConnection::sendSysEx(const uint8_t* data, int length) {
    if (!open_ || !data || length <= 0) return;
    if (length > kMidiOutputQueueBytes - 3) {
        debugLog("error: sending sysex: %d bytes are more than an output queues", length);
        sender_->lastError.store(-EMSGSIZE, std::memory_order_relaxed);
        return;
    }
    sender_->push(true, data, length);
}
