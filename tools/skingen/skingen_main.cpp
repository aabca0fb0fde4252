// qova-skingen <folder>: writes the default skin "RUX 3.5 Nighttime (4 decks)" into the folder.
#include "tools/skingen/SkinWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qova-skingen <folder>\n");
        return 2;
    }
    std::string error;
    if (!skingen::generateSkin(argv[1], &error)) {
        std::fprintf(stderr, "qova-skingen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
