// A texture double for tests without a display: it keeps a copy of the pixels last
// uploaded and records every region drawn from it. ScopedRecordingTextures makes
// createTexture hand out these while it lives and lists every texture made.
#pragma once

#include "opengl_directx/MvTexture.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

struct RecordedDraw {
    char kind;  // 'r' drawRegion, 's' drawRegionStretched, 'm' drawRegionMasked
    float sx, sy, sw, sh;  // source, texture units
    float dx, dy, dw, dh;  // destination (the source size for 'r' and 'm')
    int blend;
    float opacity;
};

class RecordingTexture : public MvTexture {
public:
    explicit RecordingTexture(int dynamicFlag = 1, float scaleValue = 1.0f) : MvTexture(dynamicFlag, scaleValue) {}
    int initDrawToTexture(int w, int h, int) override {
        width = w;
        height = h;
        return 1;
    }
    int initWithOrRefreshData(const uint8_t* data, int w, int h, int format, bool) override {
        width = w;
        height = h;
        pixelFormat = format;
        ++uploads;
        const size_t bytes = size_t(w) * size_t(h) * (format == kPixelFormat24 ? 3 : 4);
        if (data && w > 0 && h > 0) pixels.assign(data, data + bytes);
        else pixels.clear();
        return 1;
    }
    void draw(float, float, float, float, float, float, bool, bool) override {}
    void drawRegion(float sx, float sy, float sw, float sh, float dx, float dy, int blend, float, float, float,
                    float opacity, bool) override {
        draws.push_back({'r', sx, sy, sw, sh, dx, dy, sw, sh, blend, opacity});
    }
    void drawRegionStretched(float sx, float sy, float sw, float sh, float dx, float dy, float dw, float dh,
                             int blend, int, bool) override {
        draws.push_back({'s', sx, sy, sw, sh, dx, dy, dw < 0 ? sw : dw, dh < 0 ? sh : dh, blend, 1.0f});
    }
    void drawRegionMasked(float sx, float sy, float sw, float sh, float dx, float dy, MvTexture*, float, float,
                          MvTexture*, float, float, float, float, float) override {
        draws.push_back({'m', sx, sy, sw, sh, dx, dy, sw, sh, 0, 1.0f});
    }
    int drawToTexture(bool) override { return 1; }
    bool getContent(uint8_t*, int, int) override { return false; }
    int setShader(const char*, const char*) override { return 1; }
    void setMix(float) override {}
    void setTimes(float, float) override {}

    // The RGBA pixel at (x, y) of the last 32-bit upload; zero outside.
    uint32_t pixelAt(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height || pixelFormat != kPixelFormat32) return 0;
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        if (i + 3 >= pixels.size()) return 0;
        return uint32_t(pixels[i]) << 24 | uint32_t(pixels[i + 1]) << 16 | uint32_t(pixels[i + 2]) << 8 |
               uint32_t(pixels[i + 3]);
    }

    std::vector<uint8_t> pixels;
    std::vector<RecordedDraw> draws;
    int uploads = 0;
};

// Installs the hook for its life. Textures stay owned by whoever asked for them; the
// list only remembers them (do not read an entry after its owner deleted it: use
// live() for textures whose owner may have let them go).
class ScopedRecordingTextures {
public:
    ScopedRecordingTextures() {
        current() = this;
        setCreateTextureHook(&make);
    }
    ~ScopedRecordingTextures() {
        setCreateTextureHook(nullptr);
        current() = nullptr;
    }
    ScopedRecordingTextures(const ScopedRecordingTextures&) = delete;
    ScopedRecordingTextures& operator=(const ScopedRecordingTextures&) = delete;

    int created() {
        std::lock_guard<std::mutex> g(mutex_);
        return int(made_.size());
    }
    std::vector<RecordingTexture*> made() {
        std::lock_guard<std::mutex> g(mutex_);
        return made_;
    }
    // Every draw recorded by the textures made so far, in no particular order between
    // textures; clears them.
    void clearDraws(const std::vector<RecordingTexture*>& textures) {
        for (RecordingTexture* t : textures) t->draws.clear();
    }

private:
    static ScopedRecordingTextures*& current() {
        static ScopedRecordingTextures* c = nullptr;
        return c;
    }
    static MvTexture* make(int dynamicFlag, float scaleValue) {
        auto* t = new RecordingTexture(dynamicFlag, scaleValue);
        if (ScopedRecordingTextures* self = current()) {
            std::lock_guard<std::mutex> g(self->mutex_);
            self->made_.push_back(t);
        }
        return t;
    }
    std::mutex mutex_;
    std::vector<RecordingTexture*> made_;
};
