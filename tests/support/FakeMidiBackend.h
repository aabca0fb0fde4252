// A MIDI back end without hardware for the tests: devices are plugged and
// unplugged by the test, messages are injected from any thread and reach the
// open inputs on the fake's own reader thread, sent bytes are recorded, and an
// output can refuse SysEx (a send then waits out its time, or takes the message
// as soon as the refusal is lifted).
//
// Header-only: include it in a test or benchmark that links qova_soundio.
//   FakeMidiBackend fake;                 // installs itself as the layer's back end
//   int pad = fake.plugInput("Fake Pad", 0x1234, 0xABCD);
//   enumerateMidiDevices(true, callback);
//   fake.inject(pad, {0x90, 36, 100});
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "soundio/MvAudioMidiUtils.h"

class FakeMidiBackend : public MvMidiBackend {
public:
    // install: make it the layer's back end for its lifetime.
    explicit FakeMidiBackend(bool install = true) : installed_(install) {
        reader_ = std::thread([this] { readerLoop(); });
        if (installed_) setMidiBackend(this);
    }

    ~FakeMidiBackend() override {
        // Sends still under way end at once: the layer's output threads are done with
        // this back end before it goes.
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            gone_ = true;
        }
        sysExWake_.notify_all();
        if (installed_) setMidiBackend(nullptr);
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            stop_ = true;
        }
        queueWake_.notify_all();
        reader_.join();
    }

    FakeMidiBackend(const FakeMidiBackend&) = delete;
    FakeMidiBackend& operator=(const FakeMidiBackend&) = delete;

    // ---- Devices ----------------------------------------------------------------

    // A device with an input port, an output port or both; result: its address.
    int plugInput(const std::string& name, int vendorId = 0, int productId = 0) {
        return plug(name, vendorId, productId, true, false);
    }
    int plugOutput(const std::string& name, int vendorId = 0, int productId = 0) {
        return plug(name, vendorId, productId, false, true);
    }
    int plugDuplex(const std::string& name, int vendorId = 0, int productId = 0) {
        return plug(name, vendorId, productId, true, true);
    }
    // The device goes: it leaves the lists and its open inputs and outputs fail quietly.
    void unplug(int address) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (it->address == address) {
                devices_.erase(it);
                ++portChanges_;
                return;
            }
        }
    }
    void unplugAll() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        portChanges_ += (long long)devices_.size();
        devices_.clear();
    }
    // Whether devices coming and going are announced (as the ALSA sequencer does);
    // off by default: the poll then sees only the number of inputs.
    void announcePorts(bool on) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        announcing_ = on;
    }

    // ---- Input side -----------------------------------------------------------------

    // One event of the device at address: a short message or a piece of a SysEx.
    void inject(int address, const uint8_t* bytes, int length) {
        Item item;
        item.address = address;
        item.bytes.assign(bytes, bytes + length);
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            queue_.push_back(std::move(item));
            ++injected_;
        }
        queueWake_.notify_one();
    }
    void inject(int address, std::initializer_list<uint8_t> bytes) {
        inject(address, bytes.begin(), int(bytes.size()));
    }
    void inject(int address, const std::vector<uint8_t>& bytes) {
        inject(address, bytes.data(), int(bytes.size()));
    }
    // Until the reader thread has handed on everything injected so far.
    void waitIdle() {
        std::unique_lock<std::mutex> lock(queueMutex_);
        const uint64_t target = injected_;
        idle_.wait(lock, [&] { return delivered_ >= target; });
    }

    // Open inputs and the device addresses they were opened on, in order.
    std::vector<int> openedInputs() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return openedInputAddresses_;
    }
    int openInputCount() {
        std::lock_guard<std::mutex> lock(dispatchMutex_);
        return int(inputs_.size());
    }
    // The next openInput / openOutput fails with error (negative).
    void failNextOpen(int error) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        failNextOpen_ = error;
    }

    // ---- Output side ----------------------------------------------------------------

    // Every message sent to the device at address, one entry per send.
    std::vector<std::vector<uint8_t>> sent(int address) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        auto it = sent_.find(address);
        return it == sent_.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
    }
    // The device at address takes no SysEx until told otherwise; a send waiting for
    // it when the refusal is lifted goes out.
    void refuseSysEx(int address, bool refuse) {
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            refusing_[address] = refuse;
        }
        sysExWake_.notify_all();
    }
    // The device at address answers every identity request sent to its output (F0 7E,
    // any device id, 06 01 F7) with reply on its input, as a class-compliant device does;
    // an empty reply: it answers no more.
    void answerIdentity(int address, const std::vector<uint8_t>& reply) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        identityReplies_[address] = reply;
    }
    // The port at address hands every SysEx sent to its output back on its input, as a
    // through port does (off: it stops).
    void echoSysEx(int address, bool on) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        echoing_[address] = on;
    }
    // The time the last SysEx send was allowed to wait.
    long long lastSysExTimeoutMs() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return lastSysExTimeoutMs_;
    }
    // The times every SysEx send so far was allowed to wait, added up.
    long long sysExTimeoutTotalMs() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return sysExTimeoutTotalMs_;
    }
    // Whether a SysEx send is waiting for a refusing device now.
    bool sysExWaiting() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return sysExWaiting_ > 0;
    }
    int openOutputCount() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return int(outputs_.size());
    }
    // How many sends had their pending output dropped.
    int droppedOutputs() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return droppedOutputs_;
    }

    // ---- MvMidiBackend ----------------------------------------------------------------

    int listPorts(bool outputs, MvMidiPortInfo* ports, int capacity) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        int total = 0;
        for (const Device& d : devices_) {
            if (!(outputs ? d.output : d.input)) continue;
            if (total < capacity) {
                MvMidiPortInfo& p = ports[total];
                std::snprintf(p.name, sizeof(p.name), "%s", d.name.c_str());
                p.vendorId = d.vendorId;
                p.productId = d.productId;
                p.address = d.address;
            }
            ++total;
        }
        return total;
    }

    long long portChanges() override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return announcing_ ? portChanges_ : -1;
    }

    int countInputs() override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++countQueries_;
        int total = 0;
        for (const Device& d : devices_)
            if (d.input) ++total;
        return total;
    }

    int openInput(int address, MvMidiInputConnection* connection) override {
        int handle = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (failNextOpen_ < 0) {
                const int e = failNextOpen_;
                failNextOpen_ = 0;
                return e;
            }
            const Device* d = find(address);
            if (!d || !d->input) return -ENODEV;
            openedInputAddresses_.push_back(address);
            handle = nextHandle_++;
        }
        std::lock_guard<std::mutex> lock(dispatchMutex_);
        inputs_[handle] = {address, connection};
        return handle;
    }

    void closeInput(int handle) override {
        // The reader thread calls back under this lock.
        std::lock_guard<std::mutex> lock(dispatchMutex_);
        inputs_.erase(handle);
    }

    int openOutput(int address) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (failNextOpen_ < 0) {
            const int e = failNextOpen_;
            failNextOpen_ = 0;
            return e;
        }
        const Device* d = find(address);
        if (!d || !d->output) return -ENODEV;
        const int handle = nextHandle_++;
        outputs_[handle] = address;
        return handle;
    }

    void closeOutput(int handle) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        outputs_.erase(handle);
    }

    int sendShort(int handle, const uint8_t* bytes, int length) override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        auto it = outputs_.find(handle);
        if (it == outputs_.end() || !find(it->second)) return -ENODEV;
        sent_[it->second].emplace_back(bytes, bytes + length);
        return 0;
    }

    int sendSysEx(int handle, const uint8_t* bytes, int length, long long timeoutMs) override {
        std::unique_lock<std::mutex> lock(stateMutex_);
        lastSysExTimeoutMs_ = timeoutMs;
        sysExTimeoutTotalMs_ += timeoutMs;
        auto it = outputs_.find(handle);
        if (it == outputs_.end() || !find(it->second)) {
            ++droppedOutputs_;
            return -ENODEV;
        }
        const int address = it->second;
        if (refusing_[address]) {
            // Wait out the time (or until the refusal is lifted), then drop it.
            ++sysExWaiting_;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (refusing_[address] && !gone_ && std::chrono::steady_clock::now() < deadline)
                sysExWake_.wait_until(lock, deadline);
            --sysExWaiting_;
            if (refusing_[address] || gone_) {
                ++droppedOutputs_;
                return -ETIMEDOUT;
            }
        }
        sent_[address].emplace_back(bytes, bytes + length);
        std::vector<uint8_t> reply;
        if (length == 6 && bytes[0] == 0xF0 && bytes[1] == 0x7E && bytes[3] == 0x06 && bytes[4] == 0x01 &&
            bytes[5] == 0xF7) {
            auto answer = identityReplies_.find(address);
            if (answer != identityReplies_.end()) reply = answer->second;
        }
        if (echoing_[address]) reply.assign(bytes, bytes + length);
        lock.unlock();
        if (!reply.empty()) inject(address, reply);
        return 0;
    }

    // How often the program asked for the number of inputs (the tick's poll).
    int countQueries() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return countQueries_;
    }

private:
    struct Device {
        std::string name;
        int vendorId = 0;
        int productId = 0;
        int address = 0;
        bool input = false;
        bool output = false;
    };
    struct Item {
        int address = 0;
        std::vector<uint8_t> bytes;
    };
    struct Input {
        int address = 0;
        MvMidiInputConnection* connection = nullptr;
    };

    int plug(const std::string& name, int vendorId, int productId, bool input, bool output) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        Device d;
        d.name = name;
        d.vendorId = vendorId;
        d.productId = productId;
        d.address = nextAddress_++;
        d.input = input;
        d.output = output;
        devices_.push_back(d);
        ++portChanges_;
        return d.address;
    }

    // stateMutex_ held.
    const Device* find(int address) const {
        for (const Device& d : devices_)
            if (d.address == address) return &d;
        return nullptr;
    }

    void readerLoop() {
        std::unique_lock<std::mutex> lock(queueMutex_);
        for (;;) {
            queueWake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Item item = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            {
                std::lock_guard<std::mutex> d(dispatchMutex_);
                for (auto& [handle, in] : inputs_)
                    if (in.address == item.address)
                        in.connection->receive(item.bytes.data(), int(item.bytes.size()));
            }
            lock.lock();
            ++delivered_;
            idle_.notify_all();
        }
    }

    bool installed_;

    std::mutex stateMutex_;  // devices, outputs, records
    std::condition_variable sysExWake_;
    std::vector<Device> devices_;
    int countQueries_ = 0;
    std::map<int, int> outputs_;  // handle -> address
    std::map<int, std::vector<std::vector<uint8_t>>> sent_;
    std::map<int, bool> refusing_;
    std::map<int, std::vector<uint8_t>> identityReplies_;
    std::map<int, bool> echoing_;
    std::vector<int> openedInputAddresses_;
    long long lastSysExTimeoutMs_ = -1;
    long long sysExTimeoutTotalMs_ = 0;
    int sysExWaiting_ = 0;
    bool gone_ = false;
    bool announcing_ = false;
    long long portChanges_ = 0;
    int droppedOutputs_ = 0;
    int failNextOpen_ = 0;
    int nextAddress_ = 0x1000;
    int nextHandle_ = 1;

    std::mutex dispatchMutex_;  // inputs_; held by the reader thread around each callback
    std::map<int, Input> inputs_;

    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    uint64_t injected_ = 0;
    uint64_t delivered_ = 0;
    bool stop_ = false;
    std::thread reader_;
};
