// What the streaming client's benchmarks share: their clock, a one-shot signal for
// callbacks, the TLS mock the HTTP client trusts, and two measured paths taking turns.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/MvHttpClient.h"
#include "pl/PlTime.h"
#include "support/MockApi.h"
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

// The largest locker the client serves, as the service lists it in full: <songs> songs of
// four artists, every artist, release and label with three 150-byte image addresses, 240
// territories a song. Its pages are made as they are asked for (the locker's text is never
// held whole); <lastPage> runs when the page that ends the list is answered.
inline void addLargeLockerRoute(MockService& mock, long long songs, std::function<void()> lastPage = nullptr) {
    std::vector<std::string> territories;
    for (int i = 0; i < 240 && i < pl::util::_details::territoryCount; ++i)
        territories.push_back(pl::util::_details::territoryList[i]);
    mock.route("GET", "/my/locker", [songs, territories, lastPage](const TestHttpRequest& request, TestHttpResponder& out) {
        const long long offset = std::atoll(MockService::queryValue(request.target, "offset").c_str());
        const long long limit = std::atoll(MockService::queryValue(request.target, "limit").c_str());
        const long long count = std::max(0LL, std::min(limit, songs - offset));
        std::string data;
        for (long long i = 0; i < count; ++i)
            data += (i ? "," : "") + MockApi::richSongJson(offset + i + 1, 4, 150, territories);
        if (offset + count >= songs && lastPage) lastPage();
        out.send(TestHttpServer::response(200,
                                          R"({"total":)" + std::to_string(songs) + R"(,"count":)" +
                                              std::to_string(count) + R"(,"data":[)" + data + "]}",
                                          "application/json"));
    });
}

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
inline long statusKb(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atol(line.c_str() + name.size() + 1);
    return 0;
}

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
