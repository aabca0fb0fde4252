// make_test_library --tracks N --out FILE: writes a realistic database.xml of N
// generated tracks with a database list, a history and 20 playlists.
// make_test_library --itunes FILE --tracks N [--playlists P]: writes an iTunes library
// file of N tracks and P numbered playlists (20 unless given) besides its special ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TestITunesWriter.h"
#include "support/TestLibraryWriter.h"

int main(int argc, char** argv) {
    int tracks = 100000;
    std::string out;
    std::string itunes;
    int playlists = 20;
    unsigned seed = 12345;
    const char* const usage =
        "usage: make_test_library --tracks N --out FILE [--seed S]\n"
        "       make_test_library --itunes FILE --tracks N [--playlists P] [--seed S]\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tracks") == 0 && i + 1 < argc)
            tracks = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--itunes") == 0 && i + 1 < argc)
            itunes = argv[++i];
        else if (std::strcmp(argv[i], "--playlists") == 0 && i + 1 < argc)
            playlists = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (tracks < 0 || playlists < 0 || out.empty() == itunes.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (!itunes.empty()) {
        if (!trackgen::writeTestITunesLibrary(itunes, tracks, playlists, seed)) {
            std::fprintf(stderr, "cannot write '%s'\n", itunes.c_str());
            return 1;
        }
        return 0;
    }
    if (!trackgen::writeTestLibrary(out, tracks, seed)) {
        std::fprintf(stderr, "cannot write '%s'\n", out.c_str());
        return 1;
    }
    return 0;
}
