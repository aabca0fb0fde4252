// Skin files from outside (downloaded skins) through the whole skin load, with a
// small fixed skin image, at the skin's own width and scaled.
#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"

#include "common/MvLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>
#include <wx/image.h>

namespace {
struct Setup {
    std::string xml, png;
    MvSkinManager* manager = nullptr;
    Setup() {
        setDebugLogSink([](const char*, int, void*) {}, nullptr);  // the log is formatted, not written
        const std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        const std::string base = folder + "/qova_fuzz_skin_" + std::to_string(getpid());
        xml = base + ".xml";
        png = base + ".png";
        initImageHandlers();
        wxImage image(8, 8);
        image.SetRGB(wxRect(0, 0, 8, 8), 10, 200, 30);
        image.SaveFile(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG);
        registerStandardNodeClasses();
        manager = new MvSkinManager(nullptr);
    }
    ~Setup() {
        delete manager;  // its nodes' threads (the browser's library reader) are joined
        unlink(xml.c_str());
        unlink(png.c_str());
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size > (1u << 16)) return 0;
    FILE* f = std::fopen(setup.xml.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const int width = size % 2 ? 1920 : 1280;
    setup.manager->highResolutionAllowed = size % 3 == 0;
    setup.manager->loadSkin(MvString(setup.xml.c_str()), MvString(setup.png.c_str()), width, 800);
    setup.manager->deleteRetiredNodes();
    return 0;
}
