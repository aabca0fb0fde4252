// What the streaming client's benchmarks share: their clock, a one-shot signal for
// callbacks, the TLS mock the HTTP client trusts, and two measured paths taking turns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/MvHttpClient.h"
#include "support/MockService.h"
#include "support/TestHttpServer.h"
#include "support/TestSupport.h"

namespace brightcrate_bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits for one callback; set() from any thread, wait() rearms it.
struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    void set() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            done = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(mutex);
        cv.wait(hold, [&] { return done; });
        done = false;
    }
};

// A TLS mock service on 127.0.0.1, trusted through a test authority while it lives: curl is
// set up and the authority installed first, and both are undone after the mock has stopped.
class TlsMock {
public:
    TlsMock() {
        initCurl();
        files_ = makeTestTlsFiles(dir_.path());
        setHttpCaBundle(files_.caPem);
        mock_ = std::make_unique<MockService>(files_);
    }
    ~TlsMock() {
        mock_.reset();
        setHttpCaBundle("");
        cleanupCurl();
    }
    TlsMock(const TlsMock&) = delete;
    TlsMock& operator=(const TlsMock&) = delete;

    MockService& mock() { return *mock_; }
    std::string host() const { return mock_->host(); }
    // The temporary folder of the certificates, free for the benchmark's own files.
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    TestTlsFiles files_;
    std::unique_ptr<MockService> mock_;
};

// Runs <a> and <b> one after the other, <a> first when <aFirst>, and flips <aFirst>: the two
// take turns going first, so that neither meets the mock still closing the other's
// connection more often.
template <class A, class B>
void inTurns(bool& aFirst, A&& a, B&& b) {
    if (aFirst) {
        a();
        b();
    } else {
        b();
        a();
    }
    aFirst = !aFirst;
}

}  // namespace brightcrate_bench
