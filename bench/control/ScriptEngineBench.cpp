// The script engine on the render thread's path: a call into a script (taken every
// tick for each controller), a script calling natives (every action a script invokes),
// and making an engine from a large controller script (at start-up and on reload).
// per_call of BM_ScriptCallInt/0 against the 16.7-ms frame: a tick serves a controller
// with one call.
// The frame budget is 16.7 ms.
#include "control/MvJavaScript.h"
#include "control/MvScriptTimeWindow.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "bench/support/CountingNew.h"

// Counts the allocations made through operator new (the host's, and V8's own outside
// its heap).
namespace {
std::atomic<long long> g_news{0};
}  // namespace

__attribute__((noinline)) void* benchCountedAlloc(std::size_t n) {
    g_news.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
__attribute__((noinline)) void benchCountedFree(void* p) noexcept { std::free(p); }

namespace {

bool nativeAdd(int argc, TScriptValue* argv, TScriptValue& result) {
    result.intValue = argc > 1 ? argv[0].intValue + argv[1].intValue : 0;
    return true;
}

}  // namespace

// Argument 1: the processor-time clock a call is charged by (a system call on Linux, at
// the entry and at the end of each call) replaced by the steady clock (no system call),
// to show what that clock costs a call.
static void BM_ScriptCallInt(benchmark::State& state) {
    if (state.range(0) == 1) setScriptClocks(nullptr, &scriptSteadyUs);
    std::unique_ptr<MvJavaScript> engine(createJavaScript("function f() {}"));
    int out = 0;
    engine->callInt("f", 0, nullptr, out, -1);
    const long long before = g_news.load();
    for (auto _ : state) {
        engine->callInt("f", 0, nullptr, out, -1);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(g_news.load() - before) / double(state.iterations()));
    state.counters["per_call"] = benchmark::Counter(double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    setScriptClocks(nullptr, nullptr);
}
BENCHMARK(BM_ScriptCallInt)->Arg(0)->Arg(1);

// A script calling a native 1000 times per call; per_native is the time of one.
static void BM_ScriptNativeCall(benchmark::State& state) {
    constexpr int kNatives = 1000;
    std::unique_ptr<MvJavaScript> engine(
        createJavaScript("function f(n) { var s = 0; for (let i = 0; i < n; ++i) s = add(i, 1); return s; }"));
    engine->registerFunction("add", &nativeAdd);
    TScriptValue n;
    n.intValue = kNatives;
    int out = 0;
    engine->callInt("f", 1, &n, out, -1);
    const long long before = g_news.load();
    for (auto _ : state) {
        engine->callInt("f", 1, &n, out, -1);
        benchmark::DoNotOptimize(out);
    }
    if (out != kNatives) state.SkipWithError("wrong result");
    state.counters["allocs_per_native"] =
        benchmark::Counter(double(g_news.load() - before) / double(state.iterations()) / kNatives);
    state.counters["per_native"] = benchmark::Counter(double(state.iterations()) * kNatives,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptNativeCall);

// A 128 KB script of many small functions, as a large controller script is.
static void BM_ScriptCompile128K(benchmark::State& state) {
    std::string source;
    for (int i = 0; source.size() < 128 * 1024; ++i) {
        source += "function handler" + std::to_string(i) + "(channel, control, value) {\n"
                  "  if (value > 64) { return channel * 128 + control; }\n"
                  "  var text = 'deck ' + channel + ' control ' + control;\n"
                  "  return text.length + [value, control, channel].indexOf(control);\n}\n";
    }
    source.resize(128 * 1024 - 1);
    source += "\n";
    // Cut the last function cleanly.
    source.resize(source.rfind("function handler"));
    for (auto _ : state) {
        std::unique_ptr<MvJavaScript> engine(createJavaScript(source.c_str()));
        if (!engine->isOk()) state.SkipWithError("script did not compile");
    }
    state.counters["source_kb"] = double(source.size()) / 1024.0;
}
BENCHMARK(BM_ScriptCompile128K)->Unit(benchmark::kMillisecond);
