// A HID back end without hardware for the tests: devices are plugged by the test, each
// with its own path; reports are queued per device and read in order; writes are
// recorded, or refused while the device is told to fail them.
//
// Header-only: include it in a test or benchmark that links qova_control.
//   FakeHidBackend fake;                          // installs itself as the layer's back end
//   int pad = fake.plug(0x1234, 0x5678, L"Fake Deck");
//   fake.queueReport(pad, {0x01, 0x80});
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control/MvHardwareController.h"

class FakeHidBackend : public MvHidBackend {
public:
    explicit FakeHidBackend(bool install = true) : installed_(install) {
        if (installed_) setHidBackend(this);
    }
    ~FakeHidBackend() override {
        if (installed_) setHidBackend(nullptr);
    }
    FakeHidBackend(const FakeHidBackend&) = delete;
    FakeHidBackend& operator=(const FakeHidBackend&) = delete;

    // A device; result: its number (also in its path "fake-hid-<n>").
    int plug(int vendorId, int productId, const std::wstring& product = L"") {
        std::lock_guard<std::mutex> lock(mutex_);
        Device d;
        d.vendorId = vendorId;
        d.productId = productId;
        d.product = product;
        d.path = "fake-hid-" + std::to_string(devices_.size());
        devices_.push_back(d);
        return int(devices_.size()) - 1;
    }
    // A report the device will deliver.
    void queueReport(int device, const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.at(size_t(device)).reports.push_back(bytes);
    }
    void queueReport(int device, std::initializer_list<uint8_t> bytes) {
        queueReport(device, std::vector<uint8_t>(bytes));
    }
    // Reports the device still holds.
    size_t pendingReports(int device) {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.at(size_t(device)).reports.size();
    }
    // Every write to the device, in order.
    std::vector<std::vector<uint8_t>> written(int device) {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.at(size_t(device)).writes;
    }
    // Writes fail while set; reads fail while set.
    void failWrites(int device, bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.at(size_t(device)).failWrites = fail;
    }
    void failReads(int device, bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.at(size_t(device)).failReads = fail;
    }
    // Every write takes at most this many bytes (a device's report length); 0: all.
    void setReportLength(int device, int length) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.at(size_t(device)).reportLength = length;
    }
    // Called after every write that the device took, outside the back end's lock, with
    // the device's number (a test's way to make a write take time); null: none.
    void setWriteHook(std::function<void(int device)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        writeHook_ = std::move(hook);
    }
    // The next opens fail.
    void failOpens(bool fail) {
        std::lock_guard<std::mutex> lock(mutex_);
        failOpens_ = fail;
    }
    int openCount(int device) {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.at(size_t(device)).opens;
    }
    int openHandles() {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(handles_.size());
    }
    int initCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return inits_;
    }
    int exitCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exits_;
    }

    // ---- MvHidBackend ----

    int init() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++inits_;
        return 0;
    }
    void exit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++exits_;
    }
    bool enumerate(std::vector<MvHidDeviceInfo>& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Device& d : devices_) {
            MvHidDeviceInfo info;
            info.path = d.path;
            info.vendorId = d.vendorId;
            info.productId = d.productId;
            info.product = d.product;
            out.push_back(info);
        }
        return true;
    }
    void* openPath(const char* path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failOpens_) return nullptr;
        for (size_t i = 0; i < devices_.size(); ++i) {
            if (devices_[i].path != path) continue;
            ++devices_[i].opens;
            auto* handle = new int(int(i));
            handles_[handle] = int(i);
            return handle;
        }
        return nullptr;
    }
    int setNonBlocking(void*) override { return 0; }
    int read(void* handle, uint8_t* data, int length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Device* d = find(handle);
        if (!d || d->failReads) return -1;
        if (d->reports.empty()) return 0;
        std::vector<uint8_t> r = std::move(d->reports.front());
        d->reports.pop_front();
        const int n = std::min(length, int(r.size()));
        std::copy(r.begin(), r.begin() + n, data);
        return n;
    }
    int write(void* handle, const uint8_t* data, int length) override {
        std::function<void(int)> hook;
        int device = -1;
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Device* d = find(handle);
            if (!d || d->failWrites) return -1;
            n = d->reportLength > 0 ? std::min(length, d->reportLength) : length;
            d->writes.emplace_back(data, data + n);
            hook = writeHook_;
            device = int(d - devices_.data());
        }
        if (hook) hook(device);
        return n;
    }
    std::wstring lastError(void*) override { return L"fake write refused"; }
    void close(void* handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return;
        delete static_cast<int*>(handle);
        handles_.erase(it);
    }

private:
    struct Device {
        std::string path;
        int vendorId = 0;
        int productId = 0;
        std::wstring product;
        std::deque<std::vector<uint8_t>> reports;
        std::vector<std::vector<uint8_t>> writes;
        bool failWrites = false;
        bool failReads = false;
        int reportLength = 0;
        int opens = 0;
    };
    Device* find(void* handle) {
        auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : &devices_[size_t(it->second)];
    }

    bool installed_;
    std::mutex mutex_;
    std::vector<Device> devices_;
    std::map<void*, int> handles_;
    bool failOpens_ = false;
    std::function<void(int)> writeHook_;
    int inits_ = 0;
    int exits_ = 0;
};
