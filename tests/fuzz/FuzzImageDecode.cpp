// Pictures from outside (covers in tags, downloads) through decodeImageFromMemory,
// as they are and resized.
#include "gui/MvImageDecode.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    for (int resize : {0, 1}) {
        uint8_t* pixels = nullptr;
        bool alpha = false;
        int w = 0, h = 0, length = 0;
        decodeImageFromMemory(data, int(size), &pixels, &alpha, &w, &h, &length, resize ? 64 : -1,
                              resize ? 48 : -1, resize != 0);
        if (pixels && length > 0) {
            volatile uint8_t sink = pixels[length - 1];
            (void)sink;
        }
        delete[] pixels;
    }
    return 0;
}
