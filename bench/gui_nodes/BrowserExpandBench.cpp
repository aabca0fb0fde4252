// Reading a folder of 10,000 subfolders (half of them with one subfolder each) the way
// the browser does when the user expands it, on the GUI thread, with a warm cache:
//   BM_BrowserReadSubfolders10k  the listing and the subfolder test of every child.
// The budget for a whole expansion is 250 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/MvString.h"
#include "gui_nodes/MvBrowserBranches.h"
#include "support/TestSupport.h"

namespace {
constexpr int kFolders = 10000;

// One fixture folder for the whole run.
struct FolderFixture {
    FolderFixture() {
        root = dir.file("wide");
        std::filesystem::create_directories(root);
        for (int i = 0; i < kFolders; ++i) {
            const std::string child = root + "/folder" + std::to_string(i);
            std::filesystem::create_directory(child);
            if (i % 2 == 0) std::filesystem::create_directory(child + "/inner");
        }
    }
    TempDir dir;
    std::string root;
};
FolderFixture& fixture() {
    static FolderFixture* f = new FolderFixture;
    return *f;
}

void BM_BrowserReadSubfolders10k(benchmark::State& state) {
    const MvString folder(fixture().root.c_str());
    std::vector<MvBrowserEntry> children;
    listSubfolders(folder, &children);  // warm the cache
    for (auto _ : state) {
        listSubfolders(folder, &children);
        benchmark::DoNotOptimize(children.data());
    }
    if (children.size() != size_t(kFolders)) state.SkipWithError("wrong child count");
}
BENCHMARK(BM_BrowserReadSubfolders10k)->Unit(benchmark::kMillisecond);

}  // namespace
