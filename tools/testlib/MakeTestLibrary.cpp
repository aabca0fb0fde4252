// make_test_library --tracks N --out FILE: writes a realistic database.xml of N
// generated tracks with a database list, a history and 20 playlists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TestLibraryWriter.h"

int main(int argc, char** argv) {
    int tracks = 100000;
    std::string out;
    unsigned seed = 12345;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tracks") == 0 && i + 1 < argc)
            tracks = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: make_test_library --tracks N --out FILE [--seed S]\n");
            return 2;
        }
    }
    if (out.empty() || tracks < 0) {
        std::fprintf(stderr, "usage: make_test_library --tracks N --out FILE [--seed S]\n");
        return 2;
    }
    if (!trackgen::writeTestLibrary(out, tracks, seed)) {
        std::fprintf(stderr, "cannot write '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
