// A whole skin load: a skin file of 1600 placements (every pre-created node the skin
// can reach by name and deck, the rest custom solid boxes and images, ten to a group)
// over a 1280 x 720 skin image, loaded at 1920 x 1080 so every geometry text is
// rewritten. The image decode alone is reported apart. Target: 150 ms per load.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <wx/image.h>

#include "gui/MvImageDecode.h"
#include "gui/MvSkinManager.h"
#include "gui_nodes/MvNodeFactory.h"
#include "main_dj/tables/MvNodeTables.h"
#include "support/TestSupport.h"

namespace {
// Number of placements written to the skin file; each group's opening tag counts as one.
constexpr int kPlacements = 1600;

// Builds one self-closing element whose position is spread by the index: i = 40 gives x = 1480 %
// 1200 = 280 and y = 920 % 680 = 240. The over look sits 40 px right of the up look, and zorder
// cycles from 0 to 6.
std::string element(const char* type, const std::string& action, int deck, int i) {
    const int x = (i * 37) % 1200, y = (i * 23) % 680;
    std::string s = std::string("<") + type + " action=\"" + action + "\"";
    if (deck >= 0) s += " deck=\"" + std::to_string(deck) + "\"";
    s += " posx=\"" + std::to_string(x) + "\" posy=\"" + std::to_string(y) +
         "\" width=\"40\" height=\"20\" upx=\"" + std::to_string(x) + "\" upy=\"" + std::to_string(y) +
         "\" overx=\"" + std::to_string(x + 40) + "\" overy=\"" + std::to_string(y) + "\" zorder=\"" +
         std::to_string(i % 7) + "\" hint=\"node " + std::to_string(i) + "\" color=\"#203040\"/>\n";
    return s;
}

// Writes the skin PNG and XML into a temporary directory when constructed, so the files exist
// before any timed loop starts.
struct Files {
    TempDir dir;
    std::string xml, png;
    Files() {
        initImageHandlers();
        wxImage image(1280, 720);
        unsigned char* rgb = image.GetData();
        // The pixel bytes come from the byte index, with the cast keeping only the low eight bits
        // of (i * 131) >> 3.
        for (int i = 0; i < 1280 * 720 * 3; ++i) rgb[i] = (unsigned char)((i * 131) >> 3);
        image.SetAlpha();
        // SetAlpha adds an alpha channel, which is then set fully opaque, so the PNG carries
        // alpha.
        std::memset(image.GetAlpha(), 255, 1280 * 720);
        png = dir.file("skin.png");
        image.SaveFile(wxString::FromUTF8(png.c_str()), wxBITMAP_TYPE_PNG);

        std::string body;
        int n = 0;
        // Every node id, in each deck it has, as a full skin places them.
        for (int id = 1; id <= 636 && n < kPlacements - 200; ++id) {
            if (isGlobalNodeId(id)) {
                body += element(getNodeTypeName(getNodeIdType(id)), getNodeIdName(id), -1, n++);
            } else {
                for (int d = 0; d < 4 && n < kPlacements - 200; ++d)
                    body += element(getNodeTypeName(getNodeIdType(id)), getNodeIdName(id), d, n++);
            }
        }
        // Each group takes one placement for itself and up to nine children, ten in all, so 200
        // remaining placements make 20 groups.
        for (int g = 0; n < kPlacements; ++g) {
            body += "<group action=\"_group" + std::to_string(g) + "\" posx=\"0\" posy=\"0\" width=\"1280\" height=\"720\">\n";
            ++n;
            for (int i = 0; i < 9 && n < kPlacements; ++i, ++n)
                body += element(i % 2 ? "backsolid" : "image", "_c" + std::to_string(n), -1, n);
            body += "</group>\n";
        }
        xml = dir.file("skin.xml");
        writeFileBytes(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin targetversion=\"3\" skinname=\"Bench\" "
                            "screenwidth=\"1280\" screenheight=\"720\" oninit=\"init();\">\n<window action=\"main\">\n" +
                                body + "</window>\n</skin>\n");
    }
};
}  // namespace

// Building the files and the manager is left outside the timed loop, so only loadSkin and
// deleteRetiredNodes are timed.
static void BM_SkinLoad(benchmark::State& state) {
    Files files;
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    const MvString xml(files.xml.c_str()), png(files.png.c_str());
    for (auto _ : state) {
        if (!manager.loadSkin(xml, png, 1920, 1080)) state.SkipWithError("load failed");
        // Clearing the retired nodes is part of each timed load; without it the nodes replaced by
        // each reload would stay in the manager.
        manager.deleteRetiredNodes();
    }
    // The inverted, iteration-invariant rate gives the time per load divided by 0.150 s, so a 75
    // ms load reports 0.5.
    state.counters["budget_150ms_share"] = benchmark::Counter(
        0.150, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SkinLoad)->Unit(benchmark::kMillisecond);

static void BM_SkinImageDecode(benchmark::State& state) {
    Files files;
    registerStandardNodeClasses();
    MvSkinManager manager(nullptr);
    const MvString png(files.png.c_str());
    for (auto _ : state) {
        // The exclusive guard is taken and released on each iteration, so the cost of locking is
        // part of each timed decode.
        MvLockExclusive guard(&manager.lock);
        if (!manager.loadMainTexture(png)) state.SkipWithError("decode failed");
    }
}
BENCHMARK(BM_SkinImageDecode)->Unit(benchmark::kMillisecond);
