// Plain sprites (one premultiplied texture read 1:1 at full colour) are filled by
// llvmpipe without its general per-pixel shading, and sprites that need that shading
// (faded, turned) are not. The drawing runs in a child process with LP_PERF=no_shade,
// under which llvmpipe shades nothing: its general shading paints every 4 x 4 block it
// shades whole pure red, its fast path fills its rectangles with a marker colour of its
// own. A plain sprite must come out in one marker colour that is not red, the others
// with red blocks. The child also checks what the fast paths need of the GL objects:
// BGRA render targets and a surface without depth or stencil.
#include "opengl_directx/MvTextureGL.h"
#include "support/GLTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 48;
const char kOutEnv[] = "QOVA_PLAIN_PATH_OUT";

// What each target holds: one kind of draw.
struct Case {
    const char* name;
    float opacity;
    float rotation;
    bool wantFast;
};
const Case kCases[] = {
    {"1:1 at full colour", 1.0f, 0.0f, true},
    {"faded", 0.5f, 0.0f, false},
    {"rotated", 1.0f, 30.0f, false},
};

// Child: draws each case into its own target and writes the targets' pixels (RGBA, in
// case order) to the file named by the environment.
void drawCases(const std::string& outPath) {
    GLTestContext gl;
    ASSERT_TRUE(gl.open()) << "no display with an OpenGL 3.3 core context";
    setRenderEngine(kRenderEngineGL33, &gl.device, &gl.context);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer.find("llvmpipe"), std::string::npos) << renderer;

    // The surface: colour only.
    GLint depth = -1, stencil = -1;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depth);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &stencil);
    EXPECT_EQ(depth, GL_NONE);
    EXPECT_EQ(stencil, GL_NONE);

    std::vector<uint8_t> green(16 * 16 * 4);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i + 1] = 200;
        green[i + 3] = 255;
    }
    std::unique_ptr<MvTexture> sprite(createTexture(1, 1.0f));
    ASSERT_EQ(sprite->initWithOrRefreshData(green.data(), 16, 16, kPixelFormat32, false), 1);
    std::ofstream out(outPath, std::ios::binary);
    for (const Case& c : kCases) {
        std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
        ASSERT_EQ(target->initDrawToTexture(kSize, kSize, kPixelFormat32), 1);
        ASSERT_EQ(target->drawToTexture(true), 1);
        GLint drawn = 0, read = 0, readFormat = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(drawn));
        glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &readFormat);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        EXPECT_EQ(readFormat, GL_BGRA) << c.name << ": the target is stored BGRA";
        setRenderViewSize(kSize, kSize);
        sprite->drawRegion(0, 0, 16, 16, 16, 16, kBlendPremultiplied, 1, 1, c.rotation, c.opacity, true);
        ASSERT_EQ(target->drawToTexture(false), 1);
        const std::vector<uint8_t> px = readTexturePixels(target.get());
        ASSERT_EQ(px.size(), size_t(kSize * kSize * 4));
        out.write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
    }
    ASSERT_TRUE(out.good());
}

// Runs the named test of this file again as a child under LP_PERF=no_shade, which draws
// and writes what it drew to a file; returns the file's bytes.
std::vector<uint8_t> drawnByChild(const char* test) {
    const std::string path = std::string(::testing::TempDir()) + "plain_path_" + std::to_string(getpid()) + ".rgba";
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        setenv(kOutEnv, path.c_str(), 1);
        setenv("LP_PERF", "no_shade", 1);
        const std::string filter = std::string("--gtest_filter=PlainSpritePath.") + test;
        execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the drawing child failed: " << status;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return all;
}

int redPixels(const uint8_t* px, size_t count) {
    int red = 0;
    for (size_t i = 0; i < count * 4; i += 4) red += px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 0;
    return red;
}

TEST(PlainSpritePath, PlainSpritesTakeTheRasterisersFastPathOthersDoNot) {
    if (const char* outPath = std::getenv(kOutEnv)) {
        drawCases(outPath);
        return;
    }
    const std::vector<uint8_t> all = drawnByChild("PlainSpritesTakeTheRasterisersFastPathOthersDoNot");
    ASSERT_EQ(all.size(), std::size(kCases) * size_t(kSize * kSize * 4));
    for (size_t k = 0; k < std::size(kCases); ++k) {
        const Case& c = kCases[k];
        const uint8_t* px = all.data() + k * size_t(kSize * kSize * 4);
        // Red anywhere: the general shading drew blocks of the sprite.
        const int red = redPixels(px, size_t(kSize * kSize));
        if (c.wantFast) {
            // Filled by the fast path, which under no_shade writes one marker colour of its
            // own (not red, not the sprite's) instead of the texels.
            EXPECT_EQ(red, 0) << c.name << ": filled without the general shading";
            const uint8_t* first = px + (size_t(16) * kSize + 16) * 4;
            const std::array<int, 4> marker{first[0], first[1], first[2], first[3]};
            EXPECT_NE(marker, (std::array<int, 4>{0, 200, 0, 255})) << c.name << ": not shaded";
            for (int y = 16; y < 32; ++y)
                for (int x = 16; x < 32; ++x) {
                    const uint8_t* p = px + (size_t(y) * kSize + size_t(x)) * 4;
                    ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), marker) << c.name << " at " << x << "," << y;
                }
        } else {
            EXPECT_GT(red, 0) << c.name << ": shaded in full";
        }
    }
}

// Node canvases drawn whole from their atlas page in one run, as a skin draws them, in
// columns that end on the target's right edge and rows that run over its bottom edge
// (rows 20 apart, a multiple of 4: the 4 x 4 blocks a rectangle's edge cuts are shaded
// in full, outside the fast path):
// every quad of the run is filled by the fast path. (Positions on the view's edge that
// come out of the projection a hair beyond it, or quads over an edge, used to send much
// of the draw to the general shading.)
TEST(PlainSpritePath, CanvasesOnAndOverTheEdgesKeepTheFastPath) {
    constexpr int kWidth = 1280, kHeight = 720;
    if (const char* outPath = std::getenv(kOutEnv)) {
        GLTestContext gl;
        ASSERT_TRUE(gl.open()) << "no display with an OpenGL 3.3 core context";
        setRenderEngine(kRenderEngineGL33, &gl.device, &gl.context);
        std::vector<uint8_t> px(256 * 32 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i + 1] = 200;
            px[i + 3] = 255;
        }
        std::vector<std::unique_ptr<MvTexture>> canvases;
        for (int i = 0; i < 200; ++i) {
            canvases.emplace_back(createCanvasTexture(1.0f));
            ASSERT_EQ(canvases.back()->initWithOrRefreshData(px.data(), 256, 32, kPixelFormat32, false), 1);
        }
        std::unique_ptr<MvTexture> target(createTexture(1, 1.0f));
        ASSERT_EQ(target->initDrawToTexture(kWidth, kHeight, kPixelFormat32), 1);
        ASSERT_EQ(target->drawToTexture(true), 1);
        setRenderViewSize(kWidth, kHeight);
        for (int i = 0; i < 200; ++i)
            canvases[size_t(i)]->drawRegionStretched(0, 0, 256, 32, float((i % 5) * 256), float((i / 5) * 20), -1,
                                                      -1, kBlendPremultiplied, 1, false);
        ASSERT_EQ(target->drawToTexture(false), 1);
        const std::vector<uint8_t> out = readTexturePixels(target.get());
        ASSERT_EQ(out.size(), size_t(kWidth * kHeight * 4));
        std::ofstream file(outPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        ASSERT_TRUE(file.good());
        return;
    }
    const std::vector<uint8_t> all = drawnByChild("CanvasesOnAndOverTheEdgesKeepTheFastPath");
    ASSERT_EQ(all.size(), size_t(kWidth * kHeight * 4));
    EXPECT_EQ(redPixels(all.data(), size_t(kWidth * kHeight)), 0) << "blocks went through the general shading";
    // Filled (in the fast path's marker colour): the canvases cover the whole target.
    const std::array<int, 4> marker{all[0], all[1], all[2], all[3]};
    EXPECT_NE(marker, (std::array<int, 4>{0, 200, 0, 255}));
    int other = 0;
    for (size_t i = 0; i < all.size(); i += 4)
        other += std::array<int, 4>{all[i], all[i + 1], all[i + 2], all[i + 3]} != marker;
    EXPECT_EQ(other, 0);
}

}  // namespace
