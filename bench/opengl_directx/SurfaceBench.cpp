// One render pass over both surfaces: the preview control (1280 x 720) and the video
// canvas (400 x 225), each cleared and presented at swap interval 0. The toolkit is
// started here, on the benchmark's thread, which then also runs the passes (it has no
// other toolkit work meanwhile).
#include <GL/glew.h>

#include "opengl_directx/MvGLCanvas.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <cstdlib>

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

bool startToolkit() {
    static const bool started = [] {
        const char* display = std::getenv("DISPLAY");
        if (!display || !display[0]) return false;
        setenv("GDK_BACKEND", "x11", 1);
        initXThreads();
        wxApp::SetInstance(new BenchApp);
        static int argc = 1;
        static char arg0[] = "bench_opengl_directx";
        static char* argv[] = {arg0, nullptr};
        return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }();
    return started;
}

void BM_SurfacePass(benchmark::State& state) {
    if (!startToolkit()) {
        state.SkipWithError("no display");
        return;
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(1700, 760));
    auto* canvas = new MvGLCanvas(frame, wxID_ANY, wxPoint(0, 0), wxSize(400, 225), 0);
    auto* control = new MvVideoPreviewControlGL(frame, wxID_ANY, wxPoint(410, 0), wxSize(1280, 720), 0,
                                                "MvVideoPreviewControl");
    canvas->swapInterval = 0;
    frame->Show();
    for (int i = 0; i < 200 && !(canvas->GetXWindow() && control->GetXWindow()); ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
    canvas->render(1.0 / 60.0);
    control->render(1.0 / 60.0);
    for (auto _ : state) {
        canvas->render(1.0 / 60.0);
        control->render(1.0 / 60.0);
    }
    // The presented frames are finished before the pass count is taken.
    makeGLContextCurrent(g_glContext, 0);
    glFinish();
    state.counters["passes"] = double(control->surface().passes.load());
    state.counters["budget_2ms_ratio"] = benchmark::Counter(double(state.iterations()) * 2e-3,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    control->releaseGL();
    canvas->releaseGL();
    frame->Destroy();
    for (int i = 0; i < 20; ++i) wxTheApp->Yield(true);
}
BENCHMARK(BM_SurfacePass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
