// Reading an API answer (JSONWorker::parse, on the network thread) for answers of every shape
// a service may send, at 1 MB and 4 MB: one object with very many members, arrays nested 120
// deep side by side (a text of brackets, refused after the pre-scan once it holds more arrays
// than a text may), the same with long texts as leaves (within the bound), a flat list of
// numbers and a page of songs; and, up to the 8 MiB an answer may take, one object of 232-byte
// member names chosen to collide under the standard library's string hash against one of
// random names of that length. The time is that of JSONWorker::parse alone. Counters:
//  - "budget": the time of one parse over 0.2 s, the most one 4 MB answer may hold the
//    network thread;
//  - "per_mb_ms": milliseconds per megabyte; equal at 1 MB and 4 MB when the time is linear in
//    the answer's length;
//  - "ratio": the time over parsing the same text into an unordered JSON value (members
//    sorted by name, no member order kept), the plain parser's own speed (0 for a text that
//    is refused);
//  - "refused": 1 when the text was refused;
//  - "probes": index slots looked at per member found by name (JSONWorker::memberProbes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "pl/JSONNode.h"
#include "support/MockApi.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Shape { kWide = 0, kDeep = 1, kDeepLeaves = 2, kFlat = 3, kSongs = 4, kCollidingNames = 5, kRandomNames = 6 };

// About 256 bytes a member of 232-byte names: 32,768 members at 8 MiB.
constexpr size_t kNameBytes = 232;

std::string answerOf(int shape, size_t bytes) {
    std::string out;
    switch (shape) {
    case kWide: {
        // About 12 bytes a member.
        return MockApi::wideObjectJson(bytes / 12);
    }
    case kDeep:
    case kDeepLeaves: {
        // Runs of 120 nested arrays (the parser allows 128) side by side in one list.
        const std::string leaf = shape == kDeep ? "1" : "\"" + std::string(2400, 'x') + "\"";
        const std::string run = std::string(120, '[') + leaf + std::string(120, ']');
        out = "[";
        while (out.size() + run.size() + 2 < bytes) out += (out.size() > 1 ? "," : "") + run;
        return out + "]";
    }
    case kCollidingNames: return MockApi::collidingObjectJson(bytes / 256, kNameBytes);
    case kRandomNames: return MockApi::randomNamesObjectJson(bytes / 256, kNameBytes);
    case kFlat: {
        out = "{\"data\":[";
        for (size_t i = 0; out.size() < bytes; ++i) out += (i ? "," : "") + std::to_string(i);
        return out + "]}";
    }
    default: {
        out = R"({"total":100000,"count":100,"data":[)";
        for (long long i = 1; out.size() < bytes; ++i) out += (i > 1 ? "," : "") + MockApi::songJson(i);
        return out + "]}";
    }
    }
}

void BM_ParseAnswer(benchmark::State& state) {
    const int shape = int(state.range(0));
    const size_t megabytes = size_t(state.range(1));
    const std::string text = answerOf(shape, megabytes << 20);
    Clock::duration parse{}, plain{};
    size_t members = 0;
    bool refused = false;
    const uint64_t probesBefore = JSONWorker::memberProbes();
    for (auto _ : state) {
        auto t0 = Clock::now();
        try {
            JSONNode node = JSONWorker::parse(text);
            const Clock::duration took = Clock::now() - t0;
            parse += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
            members += node.size();
        } catch (const pl::Error&) {
            const Clock::duration took = Clock::now() - t0;
            parse += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
            refused = true;
            continue;
        }
        t0 = Clock::now();
        nlohmann::json reference = nlohmann::json::parse(text);
        plain += Clock::now() - t0;
        benchmark::DoNotOptimize(reference);
    }
    const double n = double(state.iterations());
    const double seconds = std::chrono::duration<double>(parse).count() / n;
    state.counters["budget"] = seconds / 0.2;
    state.counters["per_mb_ms"] = seconds * 1000.0 * double(1 << 20) / double(text.size());
    state.counters["ratio"] =
        refused ? 0.0 : std::chrono::duration<double>(parse).count() / std::chrono::duration<double>(plain).count();
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["top_members"] = double(members) / n;
    state.counters["probes"] = members ? double(JSONWorker::memberProbes() - probesBefore) / double(members) : 0.0;
    state.SetBytesProcessed(int64_t(text.size()) * int64_t(state.iterations()));
    static const char* const names[] = {"wide object", "deep arrays", "deep arrays, long leaves", "flat list",
                                        "songs page", "colliding names", "random names"};
    state.SetLabel(names[shape]);
}

BENCHMARK(BM_ParseAnswer)
    ->ArgsProduct({{kWide, kDeep, kDeepLeaves, kFlat, kSongs}, {1, 4}})
    ->ArgsProduct({{kCollidingNames, kRandomNames}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
