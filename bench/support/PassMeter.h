// Per-pass measurement for the GL benchmarks: process CPU per pass as a share of a
// 16.7 ms frame and what the texture engine sent to GL per pass.
//
// llvmpipe spreads rasterisation over threads, which hides per-draw cost; the
// benchmarks run it on one thread unless LP_NUM_THREADS is set already.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "opengl_directx/MvTextureGL.h"

namespace skinpass {

inline const bool kOneRasterThread = [] {
    setenv("LP_NUM_THREADS", "1", 0);
    return true;
}();

constexpr double kFrameSeconds = 1.0 / 60.0;

inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What the passes of one benchmark run cost, summed.
struct Totals {
    int64_t passes = 0;
    double cpuSeconds = 0;
    MvDrawCounters gl;
};
inline Totals& totals() {
    static Totals t;
    return t;
}

// Measures a pass: call begin() before and end() after it.
struct PassMeter {
    double cpu = 0;
    MvDrawCounters gl;
    std::chrono::steady_clock::time_point wall;
    void begin() {
        wall = std::chrono::steady_clock::now();
        cpu = processCpuSeconds();
        gl = drawCounters();
    }
    // Wall seconds of the pass; adds its CPU and GL counts to the run's totals.
    double end() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        Totals& t = totals();
        const MvDrawCounters now = drawCounters();
        ++t.passes;
        t.cpuSeconds += processCpuSeconds() - cpu;
        t.gl.drawCalls += now.drawCalls - gl.drawCalls;
        t.gl.textureBinds += now.textureBinds - gl.textureBinds;
        t.gl.stateChanges += now.stateChanges - gl.stateChanges;
        t.gl.bytesUploaded += now.bytesUploaded - gl.bytesUploaded;
        t.gl.pixelsRedrawn += now.pixelsRedrawn - gl.pixelsRedrawn;
        t.gl.pixelsOverlaid += now.pixelsOverlaid - gl.pixelsOverlaid;
        return seconds;
    }
};

}  // namespace skinpass

// Forgets the counts of passes run so far (the warm-up).
inline void resetPassTotals() { skinpass::totals() = skinpass::Totals{}; }

// The per-pass counters of the passes measured since the last report or reset: CPU
// share of a 60 Hz frame, draw calls, texture binds, state changes, bytes uploaded.
inline void reportPassCounters(benchmark::State& state, double cpuBudgetShare) {
    skinpass::Totals& t = skinpass::totals();
    if (t.passes > 0) {
        const double n = double(t.passes);
        state.counters["cpu_frame_share"] = t.cpuSeconds / n / skinpass::kFrameSeconds;
        state.counters["cpu_budget_ratio"] = t.cpuSeconds / n / skinpass::kFrameSeconds / cpuBudgetShare;
        state.counters["draws_per_pass"] = double(t.gl.drawCalls) / n;
        state.counters["binds_per_pass"] = double(t.gl.textureBinds) / n;
        state.counters["state_changes_per_pass"] = double(t.gl.stateChanges) / n;
        state.counters["upload_bytes_per_pass"] = double(t.gl.bytesUploaded) / n;
        state.counters["kept_pixels_redrawn_per_pass"] = double(t.gl.pixelsRedrawn) / n;
        state.counters["moving_pixels_per_pass"] = double(t.gl.pixelsOverlaid) / n;
    }
    resetPassTotals();
}

