// A video source for the benchmarks: pictures of one shade that changes with time,
// 1/25 s apart, at a fixed size.
#pragma once

#include "opengl_directx/MvVideoSourceRenderer.h"

#include <cstdint>
#include <cstring>

// Fills each requested picture with one byte value taken from its own clock, so a decode costs
// only a memset. decodePicture accepts only the constructed size and returns 0 otherwise. A target
// other than -1 is read as a sample position at 44100 per second and resets the clock. Each decode
// stamps the time and then advances it by 0.04 s, so a clock of 0.5 gives shade int(12.5) = 12.
// The request word starts from the constructor, and clearRequests removes the given bits.
class ShadeVideoSource : public MvVideoFrameSource {
public:
    ShadeVideoSource(int w, int h, uint32_t requests = 0) : word(requests), width(w), height(h) {}
    uint32_t requestWord() override { return word; }
    void clearRequests(uint32_t bits) override { word &= ~bits; }
    int pictureWidth() override { return width; }
    int pictureHeight() override { return height; }
    bool isKaraoke() override { return false; }
    int sampleRate() override { return 44100; }
    void setRedFirst(bool) override {}
    int decodePicture(uint8_t* pixels, int w, int h, double* time, int target) override {
        if (w != width || h != height) return 0;
        if (target != -1) next = target / 44100.0;
        std::memset(pixels, int(next * 25) & 0xFF, size_t(w) * size_t(h) * 4);
        *time = next;
        next += 0.04;
        return 1;
    }
    void setSeekCallback(void (*)(void*, float, int), void*) override {}

    uint32_t word;
    int width, height;
    double next = 0.0;
};
