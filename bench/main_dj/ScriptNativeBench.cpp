// A controller script calling the native "call": the script's loop calls an action of
// the real action table whose deck is out of range, so the round trip (arguments out of
// the script, the row search of the action table, the answer back) is all that runs.
// Budget: 5 us a call; "budget_ratio" is the share of it used.
#include "control/MvJavaScript.h"
#include "main_dj/MvScriptNatives.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

void BM_ScriptCallNative(benchmark::State& state) {
    std::unique_ptr<MvJavaScript> engine(createJavaScript(
        "function run(n) { for (var i = 0; i < n; ++i) call('deckPlayPause', 7); return n; }"));
    if (!engine || !engine->isOk()) {
        state.SkipWithError("no engine");
        return;
    }
    registerControllerNatives(engine.get());
    TScriptValue n;
    n.intValue = 1000;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine->call("run", 1, &n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perCall = seconds / (double(state.iterations()) * n.intValue);
    state.SetItemsProcessed(state.iterations() * n.intValue);
    state.counters["us_per_call"] = perCall * 1e6;
    state.counters["budget_ratio"] = perCall / 5e-6;
}
BENCHMARK(BM_ScriptCallNative)->Unit(benchmark::kMillisecond);

}  // namespace
