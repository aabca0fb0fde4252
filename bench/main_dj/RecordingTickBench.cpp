// The tick's recording step while a broadcast streams to a local icecast2 server: the
// time shown in `record_time` (the broadcast's streamed seconds) and the watchdog, as
// the tick runs them once every ten frames. Arg 0: the watchdog has made its check
// (the steady state); arg 1: it is still counting towards it.
//
// Counter: frame_share_pct is one step's time as a share of a 16.7-ms frame.
#include <benchmark/benchmark.h>

#include "audio/MvAudioBroadcast.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/MvAudioObjects.h"
#include "main_dj/MvApplication.h"
#include "main_dj/MvControlContext.h"
#include "main_dj/MvControlNodes.h"
#include "main_dj/MvFrameTick.h"
#include "main_dj/handlers/MvRecordingHandlers.h"
#include "main_dj/tables/MvNodeIds.h"
#include "support/TestIcecastServer.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

void BM_TickRecordingStep(benchmark::State& state) {
    if (!TestIcecastServer::available()) {
        state.SkipWithError("icecast2 missing");
        return;
    }
    registerStandardNodeClasses();
    auto manager = std::make_unique<MvSkinManager>(nullptr);
    setControlSkinManager(manager.get());
    TestIcecastServer icecast("bench-recording-pw");
    MvAudioBroadcast broadcaster;
    MvBroadcastSettings s = broadcaster.GetSettings();
    s.port = MvString(std::to_string(icecast.port()).c_str());
    s.password = MvString("bench-recording-pw");
    s.mount = MvString("/bench");
    broadcaster.SetSettings(s);
    broadcaster.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<float> block(2 * 4410, 0.1f);
    while ((!broadcaster.IsConnected() || broadcaster.GetStreamedSeconds() < 1.0f) &&
           std::chrono::steady_clock::now() < deadline) {
        broadcaster.PushAudio(block.data(), 4410);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!broadcaster.IsConnected()) {
        state.SkipWithError("no connection to icecast2");
        setControlSkinManager(nullptr);
        return;
    }
    g_broadcaster = &broadcaster;
    g_broadcasting.store(true);
    controlButtonSetSwitch(manager->getNode(nid_recording, -1), true, false);
    MvDrawNode* timeNode = manager->getNode(nid_record_time, -1);
    const bool counting = state.range(0) == 1;
    for (auto _ : state) {
        // The watchdog stays below its check while it counts.
        g_broadcastWatchdog.store(counting ? 0.0f : -1.0f);
        advanceBroadcastWatchdog(float(kFrameSeconds));
        const double seconds = tickRecordingStep();
        controlSetText(timeNode, formatRecordingTime(seconds).c_str());
    }
    // elapsed / (iterations x frame / 100): one step's time in per cent of a frame.
    state.counters["frame_share_pct"] = benchmark::Counter(
        kFrameSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    g_broadcasting.store(false);
    g_broadcaster = nullptr;
    broadcaster.Stop();
    setControlSkinManager(nullptr);
}
BENCHMARK(BM_TickRecordingStep)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace
