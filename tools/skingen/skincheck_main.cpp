// qova-skincheck [-v] <folder>: checks every skin of the folder; exit status 0 only when
// no finding remains. -v also prints the program's diagnostics lines of the loads.
#include "gui/MvImageDecode.h"
#include "gui_nodes/MvNodeFactory.h"
#include "platform/MvLog.h"
#include "tools/skingen/SkinCheck.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
void quietSink(const char*, int, void*) {}
}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0)
            verbose = true;
        else if (!folder)
            folder = argv[i];
        else
            folder = nullptr, argc = 0;
    }
    if (!folder) {
        std::fprintf(stderr, "usage: qova-skincheck [-v] <folder>\n");
        return 2;
    }
    if (!verbose) setDebugLogSink(&quietSink, nullptr);
    initImageHandlers();
    registerStandardNodeClasses();
    const skingen::SkinCheckResult result = skingen::checkSkinFolder(folder);
    for (const std::string& note : result.notes) std::printf("note: %s\n", note.c_str());
    for (const skingen::SkinFinding& f : result.findings)
        std::printf("%s: %s: %s\n", f.skin.empty() ? folder : f.skin.c_str(), f.kind.c_str(), f.detail.c_str());
    std::printf("%d skin(s) checked, %zu finding(s)\n", result.skins, result.findings.size());
    return result.findings.empty() ? 0 : 1;
}
