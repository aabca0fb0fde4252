// The video effect and transition shaders on an OpenGL context: every text compiles
// behind the engine's declarations, and the pixels each draws match a reference of its
// formulas computed here (nearest sampling, pixel centres; pixels where the formula jumps
// between neighbouring positions are left to the hardware).
#include "opengl_directx/MvVideoShaders.h"

#include "support/GLTestContext.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Colour = std::array<double, 4>;  // 0..1, straight alpha

// Opens one GLTestContext on the first call and keeps it for the whole process. If open() fails,
// the null result is cached, so every later call returns null and each fixture test fails in SetUp
// without trying again.
GLTestContext* sharedContext() {
    static GLTestContext* context = [] {
        auto* c = new GLTestContext;
        if (!c->open()) {
            delete c;
            return static_cast<GLTestContext*>(nullptr);
        }
        return c;
    }();
    return context;
}

// A CPU-side image, used both as the source that is uploaded and as the pixels read back from a
// target. px holds width*height*4 bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // RGBA, top row first

    Colour at(int x, int y) const {
        // Row-major with four bytes per pixel. There is no bounds check, so x and y must lie
        // inside the picture.
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {px[i] / 255.0, px[i + 1] / 255.0, px[i + 2] / 255.0, px[i + 3] / 255.0};
    }
    // Nearest sampling with the edges clamped, as the textures sample.
    Colour sample(double u, double v) const {
        // For example, with width 64: u=0.5 gives column 32, u=1.0 gives 64 clamped to 63, and any
        // negative u gives 0. The clamping matters because the Water and Zoom references sample
        // outside 0..1.
        const int x = std::clamp(int(std::floor(u * width)), 0, width - 1);
        const int y = std::clamp(int(std::floor(v * height)), 0, height - 1);
        return at(x, y);
    }
};

// Every pixel is opaque. The channel values are cast to uint8_t, so values outside 0..255 wrap.
Picture solid(int w, int h, int r, int g, int b) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (size_t i = 0; i < p.px.size(); i += 4) {
        p.px[i] = uint8_t(r);
        p.px[i + 1] = uint8_t(g);
        p.px[i + 2] = uint8_t(b);
        p.px[i + 3] = 255;
    }
    return p;
}

// Red grows to the right, green downwards, blue across.
Picture gradient(int w, int h) {
    // w and h must be at least 2, or the divisions by w-1 and h-1 divide by zero.
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
            // The integer division and then /4*4 round down to a multiple of 4. For w=64, x*252/63
            // is exactly 4x, so red steps by 4 per column, from 0 to 252.
            p.px[i] = uint8_t(x * 252 / (w - 1) / 4 * 4);
            p.px[i + 1] = uint8_t(y * 252 / (h - 1) / 4 * 4);
            // Blue falls from 255 at the left column to 55 at the right (x=63 gives 200).
            p.px[i + 2] = uint8_t(255 - x * 200 / (w - 1));
            p.px[i + 3] = 255;
        }
    return p;
}

// Clamps to [0,1].
double sat(double x) { return std::clamp(x, 0.0, 1.0); }
Colour lerp(const Colour& a, const Colour& b, double t) {
    Colour c;
    // With t=0 the result is a, and with t=1 it is b. Alpha is interpolated too.
    for (size_t k = 0; k < 4; ++k) c[k] = a[k] + (b[k] - a[k]) * t;
    return c;
}
// m weights the effect's result y and 1-m weights the source x, so m=1 gives y alone. Alpha is
// blended as well.
Colour blend(const Colour& y, const Colour& x, double m) {
    Colour c;
    for (size_t k = 0; k < 4; ++k) c[k] = y[k] * m + x[k] * (1 - m);
    return c;
}

// ---- the effects' formulas ----

Colour effectReference(int index, const Picture& p, double u, double v, double m, double total) {
    // x is the unmoved sample at (u,v). It is used by the cases that only recolour a pixel.
    const Colour x = p.sample(u, v);
    switch (index) {
    case 0: return x;
    case 1: {
        // The phase grows with the total time: total 2.5 gives phase 20. Distance is measured from
        // the corner (0,0) with v shrunk by 1.7. The direction is then normalised and v stretched
        // back, so the ripples spread out from that corner.
        const double phase = total * 8;
        double dx = u, dy = v / 1.7;
        double dist = std::sqrt(dx * dx + dy * dy);
        dx /= dist;
        dy /= dist;
        dy *= 1.7;
        const double waveX = std::sin(35 * dist + phase), waveY = std::cos(35 * dist + phase);
        // The falloff is 1 where dist is at most 0.2 and 0 where dist is 1.2 or more. Beyond that
        // the samples do not move.
        double falloff = sat(1.2 - dist);
        falloff *= falloff;
        dist += (m * 0.09) * waveX * falloff;
        Colour c = p.sample(dist * dx, dist * dy);
        // The factor runs from 1 - 0.018m (where waveY*falloff is 0 or less) up to 1. Only RGB is
        // darkened; alpha is kept.
        const double f = 1 - (m * 0.09) * 0.2 * (1 - sat(waveY * falloff));
        for (size_t k = 0; k < 3; ++k) c[k] *= f;
        return c;
    }
    case 2: {
        Colour sum{0, 0, 0, 0};
        // Fifteen equally weighted samples are scaled about the centre, from 1 to 1+0.2m. At m=1 a
        // pixel at u=0.9 reads out to 0.4*1.2+0.5 = 0.98.
        for (int i = 0; i < 15; ++i) {
            const double s = 1 + (m * 0.2) * (i / 14.0);
            const Colour c = p.sample((u - 0.5) * s + 0.5, (v - 0.5) * s + 0.5);
            for (size_t k = 0; k < 4; ++k) sum[k] += c[k] / 15;
        }
        return sum;
    }
    // Each channel becomes alpha minus the channel. For an opaque pixel that is 1-c.
    case 3: return {x[3] - x[0], x[3] - x[1], x[3] - x[2], x[3]};
    case 4: {
        Colour y = x;
        // The colour is divided by alpha, floored to thirds, and multiplied by alpha again. For
        // example, 0.5 gives floor(1.5)/3 = 1/3, and 1.0 stays 1, so pure red and pure blue are
        // unchanged.
        for (size_t k = 0; k < 3; ++k) y[k] = std::floor(x[k] / x[3] * 3) / 3 * x[3];
        return blend(y, x, m);
    }
    // fmod repeats the picture three times in each direction. For example, u=0.4 gives 1.2, which
    // reads 0.2.
    case 5: return p.sample(std::fmod(3 * u, 1.0), std::fmod(3 * v, 1.0));
    case 6:
    case 7:
    case 8:
    case 9: {
        // g is the plain mean of RGB, so pure red gives 1/3, which is 85. Cases 6, 7 and 8 put g
        // into channel index-6 (red, green, blue), and case 9 into all three. Alpha is 1.
        const double g = (x[0] + x[1] + x[2]) / 3;
        Colour y{0, 0, 0, 1};
        if (index == 9) y = {g, g, g, 1};
        else y[size_t(index - 6)] = g;
        return blend(y, x, m);
    }
    case 10: {
        // Each channel is tinted by light, the result is reduced to a 0.3/0.59/0.11 gray, and that
        // gray is mapped linearly between dark and light.
        const double light[3] = {1.0, 0.7, 0.5}, dark[3] = {0.2, 0.05, 0.0};
        double s[3];
        for (int k = 0; k < 3; ++k) s[k] = light[k] * x[size_t(k)];
        const double gray = 0.3 * s[0] + 0.59 * s[1] + 0.11 * s[2];
        Colour y{0, 0, 0, 1};
        for (int k = 0; k < 3; ++k) y[size_t(k)] = dark[k] + (light[k] - dark[k]) * gray;
        return blend(y, x, m);
    }
    }
    // Any other index gives transparent black, which over() turns into the unchanged target.
    return {0, 0, 0, 0};
}

// ---- the transitions' formulas: side 0 is "mix_a" (mask = deck 1), side 1 "mix_b" ----

Colour transitionReference(int index, int side, const Picture& p, const Picture& mask, double u, double v, double m) {
    // Replaces only alpha. Side 1 is composited over the result of side 0, in the same order
    // transition() draws the decks.
    const auto withAlpha = [](Colour c, double a) {
        c[3] = a;
        return c;
    };
    switch (index) {
    // At m=1 deck 0 has alpha 0 and deck 1 has alpha 1.
    case 0: return withAlpha(p.sample(u, v), side == 0 ? 1 - m * m : m * m);
    // At exactly 0.5 side 0 is hidden and side 1 is opaque.
    case 1: return withAlpha(p.sample(u, v), side == 0 ? (m < 0.5 ? 1 : 0) : (m >= 0.5 ? 1 : 0));
    case 2: {
        // For example, at m=0.5 and u=0.25, side 0 reads s=-0.25 and is transparent, while side 1
        // reads 0.75 and is visible. So deck 1 fills u<=m from the left as deck 0 moves right.
        const double s = side == 0 ? u - m : u + (1 - m);
        Colour c = p.sample(s, v);
        if (side == 0 ? s < 0 : s > 1) c[3] = 0;
        return c;
    }
    case 3: {
        // The same as the horizontal slide with v, so deck 1 enters from the top.
        const double s = side == 0 ? v - m : v + (1 - m);
        Colour c = p.sample(u, s);
        if (side == 0 ? s < 0 : s > 1) c[3] = 0;
        return c;
    }
    case 4: {
        // The offset works out to -sin(...)/3, so it lies within ±1/3. Side 0's wave is shifted by
        // about pi.
        const double offset = side == 0 ? 1 - (1 + std::sin(20 * u + 3.1416) / 3) : 1 - (1 + std::sin(20 * u) / 3);
        const double s = v - offset * (side == 0 ? m : 1 - m);
        // Out-of-range reads are black, but withAlpha still gives them the fade alpha, so they
        // darken the pixel rather than leave it.
        Colour c = s < 0 || s > 1 ? Colour{0, 0, 0, 0} : p.sample(u, s);
        return withAlpha(c, side == 0 ? 1 - m : m);
    }
    case 5: {
        const double length = std::hypot(u - 0.5, v - 0.5);
        // Side 0 shows inside the radius 0.8(1-m). Side 1 grows with distance, so it appears at
        // the edges first. At m=1, the centre gets r=0.05, and sqrt(0.05)*5 is about 1.12, which
        // saturates to 1. The alpha reaches 1 once r is 0.04 or more.
        const double r = side == 0 ? sat((1 - m) - length / 0.8) : sat(m - (0.95 - length / 0.76));
        return withAlpha(p.sample(u, v), sat(std::sqrt(r) * 5));
    }
    case 6:
    case 7: {
        // t is u for index 6 and v for index 7. The soft edge is 0.05 wide but narrows near the
        // borders: t=0.01 gives w=0.01.
        const double t = index == 6 ? u : v;
        const double w = std::min(0.05, std::min(t, 1 - t));
        // For example, at m=0.3 and v about 0.086, side 1 gets (0.325-0.086)/0.05, which is about
        // 4.8, saturating to 1. Side 0 gets a negative value, which becomes 0, so deck 1 shows at
        // the top.
        const double a = side == 0 ? (t - (m - w / 2)) / w : ((m + w / 2) - t) / w;
        return withAlpha(p.sample(u, v), sat(a));
    }
    case 8: {
        double n;
        if (side == 0) {
            // n is the number of blocks per unit. For side 0, n falls from 210 at m=0 to 10 at
            // m>=0.5. Below m=0.025, n=10000 gives one sample per pixel.
            const double m1 = std::min(1.0, 2 * m);
            n = m < 0.025 ? 10000 : 10 + 200 * (1 - m1) * (1 - m1);
        } else {
            // Side 1 mirrors this: n is 10 up to m=0.5 and rises to 210 at m=1. Above 0.975 it
            // jumps to 10000.
            const double m1 = std::max(0.0, (m - 0.5) * 2);
            n = m > 0.975 ? 10000 : 10 + 200 * m1 * m1;
        }
        // floor(u*n+0.5)/n rounds to the nearest grid line, so blocks are centred on multiples of
        // 1/n and are halved at the edges. For example, with n=10, u=0.04 reads 0 and u=0.06 reads
        // 0.1.
        const Colour c = p.sample(std::floor(u * n + 0.5) / n, std::floor(v * n + 0.5) / n);
        return withAlpha(c, side == 0 ? 1 - m * m : m * m);
    }
    case 9: {
        Colour c = p.sample(u, v);
        // f is the fractional part of 5v, which makes five bands. For example, at m=0.5 and
        // v=0.05, f=0.25, so side 0 is hidden there and side 1 shows.
        const double f = 5 * v - std::floor(5 * v);
        if (side == 0 ? f < m : f > m) c[3] = 0;
        return c;
    }
    case 10: {
        // Only side 0 draws, so the whole result comes from it, blended toward its mask (deck 1).
        if (side == 1) return {0, 0, 0, 0};
        Colour c1{0, 0, 0, 0};
        // Twenty-four samples step toward the centre by s*i. At m=1 the last one moves 0.46 of the
        // way to the centre.
        const double s = m * 0.02;
        for (int i = 0; i < 24; ++i) {
            const Colour c = p.sample(u - (u - 0.5) * s * i, v - (v - 0.5) * s * i);
            for (size_t k = 0; k < 4; ++k) c1[k] += c[k] / 24;
        }
        // At m=1 the result is the mask picture alone.
        return lerp(c1, mask.sample(u, v), m);
    }
    }
    return {0, 0, 0, 0};
}

// A colour drawn over an opaque target with its alpha, in 8 bits as the target keeps it.
std::array<int, 3> over(const std::array<int, 3>& dst, const Colour& c) {
    // Straight-alpha "over", clamped and rounded. For example, red at alpha 0.75 over black gives
    // 191.25, which rounds to 191.
    std::array<int, 3> out;
    for (size_t k = 0; k < 3; ++k)
        out[k] = int(std::lround(std::clamp(c[k] * c[3] + dst[k] / 255.0 * (1 - c[3]), 0.0, 1.0) * 255));
    return out;
}

// Each test shares the one context. Pictures are kSize square.
class VideoShaderGL : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    void SetUp() override {
        gl = sharedContext();
        // A fatal failure in SetUp keeps the test body from running.
        if (!gl) FAIL() << "no display with an OpenGL 3.3 core context";
        makeGLContextCurrent(gl->context, gl->pbuffer);
        // Restarts the shared context when sharedGLObjectsReleased() reports true, and clears
        // deferred deletions left by earlier tests before this test draws.
        if (sharedGLObjectsReleased()) gl->restart();
        setRenderEngine(kRenderEngineGL33, &gl->device, &gl->context);
        deleteDeferredGLObjects();
    }
    void TearDown() override {
        // Deferred deletions are only flushed when a context exists to flush them on.
        if (gl) deleteDeferredGLObjects();
    }

    std::unique_ptr<MvTexture> upload(const Picture& p) {
        std::unique_ptr<MvTexture> t(createTexture(1, 1.0f));
        // EXPECT rather than ASSERT, so a failed upload is reported and the test goes on.
        EXPECT_EQ(t->initWithOrRefreshData(p.px.data(), p.width, p.height, kPixelFormat32, false), 1);
        // Nearest filtering makes texel reads match Picture::sample.
        t->setNearestFilter(true);
        return t;
    }

    // Draws through the callback into a fresh target of the picture's size, cleared to
    // opaque black, and reads it back.
    Picture drawn(int w, int h, const std::function<void()>& draw) {
        std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
        // The steps run in order: bind the target, set the view to its size, draw, unbind, flush
        // the sprite batch, then read back.
        EXPECT_EQ(target->initDrawToTexture(w, h, kPixelFormat32), 1);
        EXPECT_EQ(target->drawToTexture(true), 1);
        setRenderViewSize(w, h);
        draw();
        target->drawToTexture(false);
        flushSpriteBatch();
        return Picture{w, h, readTexturePixels(target.get())};
    }

    Picture effect(int index, const Picture& p, float m, float total) {
        auto t = upload(p);
        // The entry point is "effect", the amount is m, and the times are a 1/60 step plus the
        // total.
        t->setShader(videoEffectSource(index), "effect");
        t->setMix(m);
        t->setTimes(1.0f / 60.0f, total);
        return drawn(p.width, p.height, [&] { t->draw(0, 0, 1, 1, 0, 1, true, true); });
    }

    // Deck 0 then deck 1 through their sides, each with the other as mask.
    Picture transition(int index, const Picture& deck0, const Picture& deck1, float m, bool withDeck1 = true) {
        // Both decks get the same source with different entry points. Deck 0 draws first and deck
        // 1 over it, which is the compositing order the reference assumes.
        auto t0 = upload(deck0);
        auto t1 = upload(deck1);
        t0->setShader(videoTransitionSource(index), "mix_a");
        t1->setShader(videoTransitionSource(index), "mix_b");
        t0->setMix(m);
        t1->setMix(m);
        return drawn(deck0.width, deck0.height, [&] {
            t0->setMaskTexture(t1.get(), false);
            t0->draw(0, 0, 1, 1, 0, 1, false, true);
            if (withDeck1) {
                t1->setMaskTexture(t0.get(), true);
                t1->draw(0, 0, 1, 1, 0, 1, false, true);
            }
            // The masks are cleared so later draws do not keep them. With withDeck1 false only
            // side 0 draws.
            t0->setMaskTexture(nullptr, false);
            t1->setMaskTexture(nullptr, true);
        });
    }

    // Compares every pixel (a border of `border` pixels aside) with the reference at its
    // centre, unless the reference moves by more than the tolerance within a small
    // distance (there the hardware decides). Returns the share of pixels compared.
    static double compare(const Picture& got, const std::function<std::array<int, 3>(double, double)>& reference,
                          int border, const std::string& what) {
        // d is a twentieth of a pixel in texture space. A pixel counts as steady only if the
        // reference at ±d in u and v stays within 2 of the centre value on every channel.
        const double d = 0.05 / got.width;
        int compared = 0, total = 0, failures = 0;
        for (int y = border; y < got.height - border; ++y)
            for (int x = border; x < got.width - border; ++x) {
                ++total;
                const double u = (x + 0.5) / got.width, v = (y + 0.5) / got.height;
                const std::array<int, 3> want = reference(u, v);
                bool steady = true;
                for (const auto& [du, dv] : {std::pair{d, 0.0}, {-d, 0.0}, {0.0, d}, {0.0, -d}}) {
                    const std::array<int, 3> near = reference(u + du, v + dv);
                    for (size_t k = 0; k < 3; ++k) steady = steady && std::abs(near[k] - want[k]) <= 2;
                }
                if (!steady) continue;
                ++compared;
                const Colour c = got.at(x, y);
                for (size_t k = 0; k < 3; ++k)
                    if (std::abs(int(std::lround(c[k] * 255)) - want[k]) > 2 && ++failures <= 5)
                        ADD_FAILURE() << what << " at (" << x << ", " << y << ") channel " << k << ": got "
                                      << std::lround(c[k] * 255) << ", want " << want[k];
            }
        // Zero when the border leaves no pixels.
        return total ? double(compared) / total : 0.0;
    }

    GLTestContext* gl = nullptr;
};

// Rounds each channel to 0..255.
std::array<int, 3> rgb(const Picture& p, int x, int y) {
    const Colour c = p.at(x, y);
    return {int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)), int(std::lround(c[2] * 255))};
}

// The names are in index order, and the tests check them against the library.
const char* const kEffectNames[] = {"None", "Water", "ZoomBlur", "Invert", "Toon",  "Tiles",
                                    "Red",  "Green", "Blue",     "B/W",    "Sepia"};
const char* const kTransitionNames[] = {"Fade",    "Cut",     "Slide H",  "Slide V", "Wave", "Circle",
                                        "Swipe H", "Swipe V", "Pixelate", "Blinds",  "Blur"};

}  // namespace

// Each source must contain its entry points and be under 4096 bytes. Out-of-range indices give
// null sources and empty names.
TEST(VideoShaderLibrary, CountsNamesAndIndexesOutOfRange) {
    EXPECT_EQ(videoEffectCount(), 11);
    EXPECT_EQ(videoTransitionCount(), 11);
    char name[kVideoShaderNameBytes];
    for (int i = 0; i < 11; ++i) {
        videoEffectName(i, name);
        EXPECT_STREQ(name, kEffectNames[i]);
        ASSERT_NE(videoEffectSource(i), nullptr);
        EXPECT_NE(std::strstr(videoEffectSource(i), "vec4 effect()"), nullptr) << kEffectNames[i];
        EXPECT_LT(std::strlen(videoEffectSource(i)), 4096u);
        videoTransitionName(i, name);
        EXPECT_STREQ(name, kTransitionNames[i]);
        ASSERT_NE(videoTransitionSource(i), nullptr);
        EXPECT_NE(std::strstr(videoTransitionSource(i), "vec4 mix_a()"), nullptr) << kTransitionNames[i];
        EXPECT_NE(std::strstr(videoTransitionSource(i), "vec4 mix_b()"), nullptr) << kTransitionNames[i];
        EXPECT_LT(std::strlen(videoTransitionSource(i)), 4096u);
    }
    for (int bad : {11, -1, 1000}) {
        EXPECT_EQ(videoEffectSource(bad), nullptr);
        EXPECT_EQ(videoTransitionSource(bad), nullptr);
        // The buffer is filled first so that an empty result shows the name call really wrote to
        // it.
        std::strcpy(name, "x");
        videoEffectName(bad, name);
        EXPECT_STREQ(name, "");
        std::strcpy(name, "x");
        videoTransitionName(bad, name);
        EXPECT_STREQ(name, "");
    }
    // A null buffer is left alone; a short one gets a cut, terminated name.
    videoEffectName(2, nullptr);
    char shortName[4] = {'x', 'x', 'x', 'x'};
    // Size 4 leaves three characters and a terminator.
    videoEffectName(2, shortName, sizeof(shortName));
    EXPECT_STREQ(shortName, "Zoo");
    EXPECT_NE(std::strstr(baseShaderSource(), "vec4 PShaderNormal()"), nullptr);
    EXPECT_NE(std::strstr(baseShaderSource(), "vec4 PShaderMask2()"), nullptr);
    EXPECT_NE(std::strstr(lineShaderSource(), "vec4 PShaderLine()"), nullptr);
}

TEST_F(VideoShaderGL, EveryShaderCompilesAndLinksWithoutALogLine) {
    // Collects log lines while every program is built and drawn once. Any line containing "error"
    // fails the test.
    LogCapture log;
    const Picture red = solid(kSize, kSize, 255, 0, 0);
    // The base and line programs: a plain draw and a line.
    drawn(kSize, kSize, [&] {
        auto t = upload(red);
        t->drawRegion(0, 0, 8, 8, 0, 0, kBlendAlpha, 1, 1, 0, 1, false);
        lineBatchSetStyle(1, 1, 1, 1, 1);
        lineBatchAdd(0, 0, 10, 10);
        lineBatchDraw();
        flushSpriteBatch();
    });
    for (int i = 0; i < videoEffectCount(); ++i) effect(i, red, 1.0f, 1.0f);
    for (int i = 0; i < videoTransitionCount(); ++i) transition(i, red, red, 0.5f);
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
    // And the shaders drew: "Invert" of red is cyan.
    const Picture inverted = effect(3, red, 1.0f, 0.0f);
    EXPECT_EQ(rgb(inverted, 10, 10), (std::array<int, 3>{0, 255, 255}));
}

TEST_F(VideoShaderGL, EveryEffectAtFullAmountMatchesItsFormula) {
    const Picture pictures[] = {solid(kSize, kSize, 255, 0, 0), solid(kSize, kSize, 0, 0, 255), gradient(kSize, kSize)};
    const char* const pictureNames[] = {"red", "blue", "gradient"};
    // A total of 2.5 gives Water a phase of 20.
    const float total = 2.5f;
    for (int index = 0; index < videoEffectCount(); ++index)
        for (size_t p = 0; p < 3; ++p) {
            const Picture& picture = pictures[p];
            const Picture got = effect(index, picture, 1.0f, total);
            ASSERT_EQ(got.px.size(), picture.px.size());
            const double share = compare(
                got,
                [&](double u, double v) {
                    // The target starts opaque black, so the reference is composited over black.
                    return over({0, 0, 0}, effectReference(index, picture, u, v, 1.0, total));
                },
                0, std::string(kEffectNames[index]) + " on " + pictureNames[p]);
            // Only "Water" on a gradient moves its samples enough to leave many pixels out.
            EXPECT_GT(share, index == 1 && p == 2 ? 0.3 : 0.9) << kEffectNames[index] << " on " << pictureNames[p];
        }
}

TEST_F(VideoShaderGL, EffectsExactOnSolidColours) {
    struct Case {
        int index;
        std::array<int, 3> red, blue;
    };
    // Grey g = 85 from pure red or blue; sepia of red: gray 0.3 gives (0.44, 0.245, 0.15),
    // of blue: gray 0.055 gives (0.244, 0.086, 0.0275).
    const Case cases[] = {
        {3, {0, 255, 255}, {255, 255, 0}}, {4, {255, 0, 0}, {0, 0, 255}},  {6, {85, 0, 0}, {85, 0, 0}},
        {7, {0, 85, 0}, {0, 85, 0}},       {8, {0, 0, 85}, {0, 0, 85}},    {9, {85, 85, 85}, {85, 85, 85}},
        {10, {112, 62, 38}, {62, 22, 7}},
    };
    const Picture red = solid(kSize, kSize, 255, 0, 0), blue = solid(kSize, kSize, 0, 0, 255);
    for (const Case& c : cases) {
        // The colours are checked at pixel (20,30) with a tolerance of 2.
        const Picture r = effect(c.index, red, 1.0f, 0.0f), b = effect(c.index, blue, 1.0f, 0.0f);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(rgb(r, 20, 30)[k], c.red[k], 2) << kEffectNames[c.index] << " of red, channel " << k;
            EXPECT_NEAR(rgb(b, 20, 30)[k], c.blue[k], 2) << kEffectNames[c.index] << " of blue, channel " << k;
        }
    }
}

TEST_F(VideoShaderGL, TilesRepeatThePictureThreeByThree) {
    // Left half red, right half blue: six columns of alternating colour across.
    Picture halves = solid(60, 60, 255, 0, 0);
    // Columns 30..59 turn blue.
    for (int y = 0; y < 60; ++y)
        for (int x = 30; x < 60; ++x) {
            const size_t i = (size_t(y) * 60 + size_t(x)) * 4;
            halves.px[i] = 0;
            halves.px[i + 2] = 255;
        }
    const Picture got = effect(5, halves, 1.0f, 0.0f);
    // Each tile is 20 pixels wide. For example, x=25 reads u=25.5/60*3 = 1.275, which wraps to
    // 0.275 and so is red.
    for (int tile = 0; tile < 3; ++tile)
        for (int y : {5, 30, 55}) {
            EXPECT_EQ(rgb(got, tile * 20 + 5, y), (std::array<int, 3>{255, 0, 0})) << "tile " << tile;
            EXPECT_EQ(rgb(got, tile * 20 + 15, y), (std::array<int, 3>{0, 0, 255})) << "tile " << tile;
        }
}

TEST_F(VideoShaderGL, EveryTransitionMatchesItsFormulaAtZeroHalfAndOne) {
    const Picture red = solid(kSize, kSize, 255, 0, 0), blue = solid(kSize, kSize, 0, 0, 255);
    const Picture grad = gradient(kSize, kSize);
    struct Pair {
        const Picture* deck0;
        const Picture* deck1;
        const char* name;
    };
    // Each pair is run at m = 0, 0.5 and 1.
    const Pair pairs[] = {{&red, &blue, "red/blue"}, {&grad, &blue, "gradient/blue"}};
    for (int index = 0; index < videoTransitionCount(); ++index)
        for (const Pair& pair : pairs)
            for (float m : {0.0f, 0.5f, 1.0f}) {
                const Picture got = transition(index, *pair.deck0, *pair.deck1, m);
                const std::string what =
                    std::string(kTransitionNames[index]) + " " + pair.name + " at " + std::to_string(m);
                const double share = compare(
                    got,
                    [&](double u, double v) {
                        // Side 0 of deck 0 (masked by deck 1) goes over black, then side 1 of deck
                        // 1 (masked by deck 0) goes over that.
                        const std::array<int, 3> under =
                            over({0, 0, 0}, transitionReference(index, 0, *pair.deck0, *pair.deck1, u, v, m));
                        return over(under, transitionReference(index, 1, *pair.deck1, *pair.deck0, u, v, m));
                    },
                    1, what);
                EXPECT_GT(share, 0.5) << what;
                // At the ends one deck alone shows (the border rows aside).
                if (m == 0.0f || m == 1.0f) {
                    // At m=0 deck 0 must show alone, and at m=1 deck 1. Every interior channel
                    // must be within 2.
                    const Picture& alone = m == 0.0f ? *pair.deck0 : *pair.deck1;
                    int wrong = 0;
                    for (int y = 1; y < kSize - 1; ++y)
                        for (int x = 1; x < kSize - 1; ++x) {
                            const std::array<int, 3> g = rgb(got, x, y), w = rgb(alone, x, y);
                            for (size_t k = 0; k < 3; ++k) wrong += std::abs(g[k] - w[k]) > 2;
                        }
                    EXPECT_EQ(wrong, 0) << what;
                }
            }
}

TEST_F(VideoShaderGL, TransitionEdgeCases) {
    const Picture red = solid(kSize, kSize, 255, 0, 0), blue = solid(kSize, kSize, 0, 0, 255);
    using Rgb = std::array<int, 3>;
    // "Cut" switches exactly at the middle.
    EXPECT_EQ(rgb(transition(1, red, blue, 0.4999f), 30, 30), (Rgb{255, 0, 0}));
    // Side 1 shows once m>=0.5.
    EXPECT_EQ(rgb(transition(1, red, blue, 0.5f), 30, 30), (Rgb{0, 0, 255}));
    // "Fade" at the middle: red at 0.75, blue at 0.25 over it.
    const Rgb fade = rgb(transition(0, red, blue, 0.5f), 30, 30);
    // Red at 0.75 gives 191. Blue at 0.25 over it gives 191*0.75, which is about 143, and 63.75,
    // which rounds to 64.
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(fade[k], (Rgb{143, 0, 64})[k], 2) << k;
    // "Slide H" at the middle: deck 1 on the left, deck 0 on the right.
    const Picture slide = transition(2, red, blue, 0.5f);
    // At u=10.5/64, side 0 reads -0.34 and is transparent, while side 1 reads 0.66, which is blue.
    EXPECT_EQ(rgb(slide, 10, 30), (Rgb{0, 0, 255}));
    EXPECT_EQ(rgb(slide, 54, 30), (Rgb{255, 0, 0}));
    // "Slide V" moves down: deck 1 above, deck 0 below.
    const Picture slideV = transition(3, red, blue, 0.5f);
    EXPECT_EQ(rgb(slideV, 30, 10), (Rgb{0, 0, 255}));
    EXPECT_EQ(rgb(slideV, 30, 54), (Rgb{255, 0, 0}));
    // "Swipe V" runs from the top: at 0.3 the top shows deck 1, the bottom deck 0.
    const Picture swipe = transition(7, red, blue, 0.3f);
    EXPECT_EQ(rgb(swipe, 30, 5), (Rgb{0, 0, 255}));
    EXPECT_EQ(rgb(swipe, 30, 50), (Rgb{255, 0, 0}));
}

TEST_F(VideoShaderGL, PixelateHasTenBlocksFromTheMiddleAndNoneNearTheStart) {
    // Deck 0's side alone, on a picture whose every column differs.
    const int w = 100;
    Picture columns = solid(w, 20, 0, 0, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < w; ++x) columns.px[(size_t(y) * w + size_t(x)) * 4] = uint8_t(x * 2 + 40);
    const Picture none = solid(w, 20, 0, 0, 0);
    const auto runs = [&](float m) {
        // Only side 0 draws, and the runs of equal colour along row 10 are counted.
        const Picture got = transition(8, columns, none, m, false);
        std::vector<int> lengths{1};
        for (int x = 1; x < w; ++x) {
            if (rgb(got, x, 10) == rgb(got, x - 1, 10)) ++lengths.back();
            else lengths.push_back(1);
        }
        return lengths;
    };
    // All three values give m1=1, so n=10. With width 100, columns 0..4 round to 0, and each
    // following ten round to the next tenth. Columns 95..99 round to 1.0, which clamps to column
    // 99.
    for (float m : {0.5f, 0.7f, 0.8f}) {
        const std::vector<int> lengths = runs(m);
        // Ten blocks across: whole blocks of ten pixels, halves at the edges.
        ASSERT_EQ(lengths.size(), 11u) << m;
        EXPECT_EQ(lengths.front(), 5) << m;
        EXPECT_EQ(lengths.back(), 5) << m;
        for (size_t i = 1; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 10) << m;
    }
    // At m=0.02, n is 10000, so every column is its own run.
    EXPECT_EQ(runs(0.02f).size(), size_t(w)) << "no blocks below 0.025";
    // At m=0.1, m1 is 0.2, which gives n=138 and more than eleven runs.
    EXPECT_GT(runs(0.1f).size(), 11u) << "finer blocks on the way in";
}
