// Timing of skin draw passes for the GL benchmarks: one pass into a render target or as
// the render loop draws a skin surface, finished with glFinish, and the counters of a run: p50/p99 of the wall time and the
// per-pass counters of PassMeter.h.
#pragma once

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "gui/MvSkinManager.h"
#include "opengl_directx/MvGLCanvas.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvTextureGL.h"
#include "bench/support/PassMeter.h"

// Seconds one pass of the skin into target (width x height view units) took.
inline double timedSkinPass(MvSkinManager& manager, MvTexture* target, int width, int height) {
    skinpass::PassMeter meter;
    meter.begin();
    target->drawToTexture(true);
    setRenderViewSize(width, height);
    manager.draw(1.0 / 60);
    target->drawToTexture(false);
    glFinish();
    return meter.end();
}

// Seconds one pass of the skin took as the render loop draws a skin surface: onto the
// context's own framebuffer (width x height), cleared only before the first pass, the
// skin's 2D pass into its kept picture (drawn anew only where its draws changed), then
// copied onto the framebuffer: whole the first time, afterwards only the changed
// rectangles, as a window's back buffer that is presented by rectangles. *covered
// starts false and is kept between passes.
inline double timedKeptSkinPass(MvSkinManager& manager, MvGLDevice* device, MvGLContext* context, int width,
                                int height, bool* covered) {
    skinpass::PassMeter meter;
    meter.begin();
    beginRenderPass();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    if (!*covered) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    setRetainedPresentRequired(!*covered);
    setRetainedDestinationKept(*covered);
    const int64_t keptBefore = retainedPassCount();
    beginDraw2D(1, width, height, 1.0f, device);
    manager.draw(1.0 / 60);
    endDraw2D(device, context);
    setRetainedPresentRequired(true);
    setRetainedDestinationKept(false);
    *covered = retainedPassCount() != keptBefore;
    glFinish();
    return meter.end();
}

// The median and the 99th percentile of the pass times, in milliseconds, and the
// per-pass counters against a CPU budget (a share of the frame).
inline void reportPassPercentiles(benchmark::State& state, std::vector<double> times, double cpuBudgetShare = 0.25) {
    reportPassCounters(state, cpuBudgetShare);
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2] * 1000;
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1000;
}
