// The client's strategies on their hot paths, each against the bare mechanism underneath,
// with "ratio" the strategy's time over the bare time:
//  - a buffered request through the network thread to the TLS mock vs MvHttpClient::perform;
//  - a 50 MB body through sendForStream vs an MvCurlStreambuf read;
//  - a media cache lookup (_openStream of a registered file) vs opening the file;
//  - a task handed to a worker (runAsync) vs a thread started for it.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BrightCrateBench.h"
#include "brightcrate/PlNetStrategy.h"
#include "brightcrate/PlTaskStrategy.h"
#include "brightcrate/pl-ref/StorageStrategy.h"
#include "common/MvHttpClient.h"

namespace {

using namespace brightcrate_bench;

// One TLS mock per process, made on first use and kept until the process ends.
TlsMock& tlsMock() {
    // Never deleted, so no destructor runs at process exit, and every benchmark in this file talks
    // to this same mock and host.
    static TlsMock* m = new TlsMock;
    return *m;
}

void BM_NetBufferedRoundTrip(benchmark::State& state) {
    TlsMock& m = tlsMock();
    mv_pl::NetStrategy net;
    MvHttpClient bare;
    pl::http::Request request;
    // The strategy request and the bare URL below name the same host, /echo route and X-Session
    // header, so both paths make the same exchange.
    request.protocol = 443;
    request.host = m.host();
    request.route = "/echo";
    request.headers["X-Session"] = "bench";
    const std::string url = "https://" + m.host() + "/echo";
    const MvHttpHeaders headers{{"X-Session", "bench"}};
    // The strategy's success and error callbacks both set this, so a failed request still ends the
    // wait.
    Signal signal;
    size_t bytes = 0;
    Clock::duration strategy{}, base{};
    bool strategyFirst = true;
    for (auto _ : state) {
        auto viaStrategy = [&] {
            auto t0 = Clock::now();
            net.send(
                request,
                [&](const pl::http::Response& r) {
                    bytes += r.body.size();
                    signal.set();
                },
                [&](const pl::Error&) { signal.set(); });
            signal.wait();
            strategy += Clock::now() - t0;
        };
        auto viaBare = [&] {
            auto t0 = Clock::now();
            // The bare path is timed around perform alone, with no hand-off to another thread.
            bare.perform(url, &headers, kHttpGet, std::string(), false);
            bytes += bare.getBodyLength();
            base += Clock::now() - t0;
        };
        // Each lambda adds only its own elapsed time to its own total, so the ratio does not
        // depend on which of them inTurns runs first.
        inTurns(strategyFirst, viaStrategy, viaBare);
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["ratio"] = seconds(strategy) / seconds(base);
    // Per-iteration milliseconds, e.g. 2 s of strategy time over 1,000 iterations gives 2 ms.
    state.counters["strategy_ms"] = 1000.0 * seconds(strategy) / double(state.iterations());
    state.counters["bare_ms"] = 1000.0 * seconds(base) / double(state.iterations());
}
BENCHMARK(BM_NetBufferedRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NetStreamThroughput(benchmark::State& state) {
    // 50 << 20 is 52,428,800 bytes, asked of the mock through the size query so both paths fetch
    // the same body.
    constexpr size_t kSize = size_t(50) << 20;
    TlsMock& m = tlsMock();
    mv_pl::NetStrategy net;
    pl::http::Request request;
    request.protocol = 443;
    request.host = m.host();
    request.route = "/bytes?size=" + std::to_string(kSize);
    const std::string url = "https://" + m.host() + request.route;
    auto drain = [](std::istream& in) {
        static char buffer[1 << 16];
        size_t n = 0;
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) n += size_t(in.gcount());
        return n;
    };
    Signal signal;
    size_t got = 0, gotBare = 0;
    Clock::duration strategy{}, base{};
    bool strategyFirst = true;
    for (auto _ : state) {
        auto viaStrategy = [&] {
            auto t0 = Clock::now();
            net.sendForStream(
                request,
                [&](const pl::http::StreamResponse& r) {
                    // got is written on the callback's thread before signal.set, so it is complete
                    // once wait returns.
                    got = drain(*r.body);
                    signal.set();
                },
                [&](const pl::Error&) { signal.set(); });
            signal.wait();
            strategy += Clock::now() - t0;
        };
        auto viaBare = [&] {
            auto t0 = Clock::now();
            MvCurlStreambuf buffer(url, nullptr, kHttpGet, std::string(), false);
            // When open does not return 0 the body is not read and gotBare keeps its value from
            // the last iteration, which is 0 on the first.
            if (buffer.open() == 0) {
                std::istream in(&buffer);
                gotBare = drain(in);
            }
            base += Clock::now() - t0;
        };
        inTurns(strategyFirst, viaStrategy, viaBare);
        // Both counts are checked every iteration, so a short body from either path fails the run.
        if (got != kSize || gotBare != kSize) state.SkipWithError("short body");
    }
    state.counters["ratio"] = seconds(strategy) / seconds(base);
    // Whole megabytes times iterations over total seconds, e.g. 4 iterations of 50 in 2 s of
    // strategy time give 100.
    state.counters["MB_per_s"] = double(kSize >> 20) * double(state.iterations()) / seconds(strategy);
    state.counters["bare_MB_per_s"] = double(kSize >> 20) * double(state.iterations()) / seconds(base);
}
BENCHMARK(BM_NetStreamThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_StorageOpenStream(benchmark::State& state) {
    TempDir dir;
    pl::ref::StorageStrategy storage(dir.path());
    constexpr int kFiles = 40;
    // Forty one-byte files in the Temporary area, so every name the loop opens exists beforehand.
    for (int i = 0; i < kFiles; ++i) *storage._createStream("song" + std::to_string(i), pl::StorageStrategy::Temporary) << "x";
    const std::string folder = storage.areaFolder(pl::StorageStrategy::Temporary);
    int i = 0;
    Clock::duration strategy{}, base{};
    for (auto _ : state) {
        // i++ % 40 cycles through song0 to song39, so the lookups spread over all the files.
        const std::string name = "song" + std::to_string(i++ % kFiles);
        auto t0 = Clock::now();
        // Opening the stream and reading its first byte fill the span from t0 to t1; the bare open
        // starts at t1, so the two spans never overlap.
        benchmark::DoNotOptimize(storage._openStream(name, pl::StorageStrategy::Temporary)->get());
        auto t1 = Clock::now();
        std::ifstream bare(folder + "/" + name, std::ios::in | std::ios::binary);
        benchmark::DoNotOptimize(bare.get());
        base += Clock::now() - t1;
        strategy += t1 - t0;
    }
    state.counters["ratio"] = seconds(strategy) / seconds(base);
}
BENCHMARK(BM_StorageOpenStream)->Unit(benchmark::kMicrosecond);

void BM_TaskRunAsync(benchmark::State& state) {
    mv_pl::TaskStrategy tasks;
    Signal signal;
    Clock::duration strategy{}, base{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        // The strategy's span runs from handing the task to runAsync until the worker has run it
        // and set the signal.
        tasks.runAsync([&] { signal.set(); });
        signal.wait();
        auto t1 = Clock::now();
        // join returns only after the lambda has called set, so the bare span covers creating,
        // running and joining a thread.
        std::thread([&] { signal.set(); }).join();
        signal.wait();
        base += Clock::now() - t1;
        strategy += t1 - t0;
    }
    state.counters["ratio"] = seconds(strategy) / seconds(base);
}
BENCHMARK(BM_TaskRunAsync)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
