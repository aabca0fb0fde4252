// qova-skinshot <xml> <width> <height> <png> [--hover X,Y] [--press X,Y]
// Draws the skin as the program would on a screen of width x height and writes the
// preview control's picture. --hover and --press move the pointer to, or press the left
// button at, a point in skin units before the picture is taken. Needs an X display
// (run it under xvfb-run when there is none); without one the exit status is 77.
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "platform/MvLog.h"
#include "tools/skingen/SkinShot.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int XInitThreads(void);

namespace {

class ShotApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void quietSink(const char*, int, void*) {}

bool parsePoint(const char* text, float* x, float* y) { return std::sscanf(text, "%f,%f", x, y) == 2; }

int usage() {
    std::fprintf(stderr, "usage: qova-skinshot <xml> <width> <height> <png> [--hover X,Y] [--press X,Y] [-v]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string xml = argv[1], png = argv[4];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width < 16 || height < 16) return usage();
    bool hover = false, press = false, verbose = false;
    float hx = 0, hy = 0, px = 0, py = 0;
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hover") == 0 && i + 1 < argc && parsePoint(argv[i + 1], &hx, &hy))
            hover = true, ++i;
        else if (std::strcmp(argv[i], "--press") == 0 && i + 1 < argc && parsePoint(argv[i + 1], &px, &py))
            press = true, ++i;
        else if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
        else
            return usage();
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !display[0]) {
        std::fprintf(stderr, "qova-skinshot: no display (run it under xvfb-run)\n");
        return 77;
    }
    if (!verbose) setDebugLogSink(&quietSink, nullptr);
    setenv("GDK_BACKEND", "x11", 1);
    XInitThreads();
    wxApp::SetInstance(new ShotApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "qova-skinshot: the toolkit did not start\n");
        return 1;
    }
    initImageHandlers();
    registerStandardNodeClasses();
    int status = 0;
    {
        skingen::SkinShooter shooter;
        std::string error;
        skingen::SkinShotImage image;
        bool ok = shooter.open(xml, width, height, &error);
        if (ok && hover) shooter.manager().onMouse(5, hx, hy, -1, false, 0, 0);
        if (ok && press) shooter.manager().onMouse(0, px, py, 0, true, 0, 0);
        ok = ok && shooter.shoot(&image, &error) && skingen::writePng(image, png, &error);
        if (!ok) {
            std::fprintf(stderr, "qova-skinshot: %s\n", error.c_str());
            status = 1;
        }
        if (ok && press) shooter.manager().onMouse(1, px, py, 0, false, 0, 0);
        shooter.close();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
