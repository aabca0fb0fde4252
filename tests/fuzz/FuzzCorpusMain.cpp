// A fuzz target as a plain program: runs LLVMFuzzerTestOneInput once on every file given,
// or on every file of the folders given (their sub-folders too, in name order), after
// LLVMFuzzerInitialize when the target has one. Flags (arguments starting with "-") are
// ignored, as a libFuzzer run would read them. Ends with 1 when nothing was run or a file
// could not be read; a fault in the target ends the process as it would under libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& from, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_directory(from, error)) {
        std::vector<fs::path> found;
        for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error)) found.push_back(it->path());
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", from.c_str(), error.message().c_str());
            return false;
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        return true;
    }
    if (fs::is_regular_file(from, error)) {
        files.push_back(from);
        return true;
    }
    std::fprintf(stderr, "no such file or folder: %s\n", from.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    bool ok = true;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') ok = collect(argv[i], files) && ok;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            ok = false;
            continue;
        }
        std::fprintf(stderr, "Running: %s (%zu bytes)\n", file.c_str(), bytes.size());
        // A copy of exactly the input's length (never a null pointer, also for an empty
        // input), so that a read past its end is caught where a sanitizer watches.
        std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), input.get());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
    }
    std::fprintf(stderr, "Executed %zu inputs\n", files.size());
    if (files.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    return ok ? 0 : 1;
}
