// Ends the test program with a message when it is still armed after `limit`: a hang in
// a device or server test would otherwise last minutes. Header-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class HangWatch {
public:
    HangWatch(const char* what, std::chrono::milliseconds limit)
        : thread_([this, what, limit] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
                  std::fprintf(stderr, "hang: %s took longer than %lld ms\n", what, (long long)limit.count());
                  std::_Exit(3);
              }
          }) {}
    ~HangWatch() { disarm(); }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::thread thread_;
};
