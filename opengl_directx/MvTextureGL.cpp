#include "opengl_directx/MvTextureGL.h"

#include "common/MvLog.h"
#include "opengl_directx/MvGLContext.h"
#include "opengl_directx/MvVideoShaders.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <memory>
#include <utility>
#include <vector>

// A shared texture that holds the canvases of many textures, each in its own rectangle,
// packed on shelves (rows of one height). Render thread only.
struct MvAtlasPage {
    struct Shelf {
        int y = 0;
        int height = 0;
        int cursor = 0;                              // x where the unused end begins
        std::vector<std::pair<int, int>> freeSpans;  // freed (x, width) before the cursor, by x
    };
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    bool dedicated = false;  // made for one canvas larger than a shared page
    int rects = 0;
    int64_t rectArea = 0;
    int top = 0;  // rows the shelves take
    std::vector<Shelf> shelves;
};

namespace {

// One vertex of the sprite stream: clip-space position (transformed on the CPU), texture
// coordinate, two mask coordinates and the colour the texel is multiplied with.
struct Vertex {
    float x, y, z, w;
    float u, v;
    float u1, v1;
    float u2, v2;
    float r, g, b, a;
    float clampLeft, clampTop, clampRight, clampBottom;  // centres of the edge texels
    float slot;      // texture unit of the run the texel comes from
    float straight;  // 1: straight-alpha texels, premultiplied by the shader
    float maskSlot;  // 1 + the unit of the mask, 0 without one
    float masksKept;  // masks whose texels are kept premultiplied: 1 the first, 2 the second
};
static_assert(sizeof(Vertex) == 88);

// Texture units one run of plain sprites may draw from: a run ends only when a ninth
// texture comes, or the program or blending changes.
constexpr int kRunSlots = 8;

// The uniform block "ConstantBuffer" of custom shaders, in std140 layout.
struct Constants {
    float matFinal[16];
    float colorFinal[4];
    float mix;
    float deltaTime;
    float totalTime;
    float aux;
};
static_assert(sizeof(Constants) == 96);

constexpr int kLineBatchVertices = 4096;
constexpr GLsizeiptr kMinStreamBytes = GLsizeiptr(sizeof(Vertex)) * 4 * 1024;  // 1024 quads
constexpr GLsizeiptr kUniformRingBytes = GLsizeiptr(256) << 10;
constexpr size_t kInfoLogBytes = 10240;

// Objects all textures share; render thread only.
struct SharedObjects {
    bool tried = false;
    GLuint vertexShader = 0;
    GLuint programNormal = 0;      // the sprite program as runs name it (one unit)
    GLuint programSlots[4] = {0, 0, 0, 0};  // the same reading 1, 2, 4 or 8 units
    GLuint programSlotsMasked[4] = {0, 0, 0, 0};  // the same with a mask per quad
    GLuint programMasked[2] = {0, 0};  // one texture masked by another: main in unit 0 or 1
    GLuint programMask2 = 0;
    GLuint programLine = 0;
    GLuint programPlain = 0;       // texels as they are (see plainProgramSource)
    GLuint vertexStream = 0;     // the pass's sprite vertices
    GLsizeiptr streamBytes = 0;  // its size
    GLintptr streamHead = 0;     // bytes written this pass
    GLsizeiptr passPeak = 0;     // most bytes one pass wrote
    GLuint indexBuffer = 0;      // 0, 1, 2, 2, 1, 3 per quad
    GLuint damageIndices = 0;    // a kept pass's primitives per changed rectangle
    GLsizei indexQuads = 0;
    GLuint uniformRing = 0;
    GLintptr uniformHead = 0;
    GLint uniformAlignment = 256;
    GLuint configuredVertexArray = 0;
};

SharedObjects g_shared;
int g_viewWidth = 100;
int g_viewHeight = 100;
// Drawing goes into a texture (clip-space y flipped so that row 0 is the top).
bool g_targetIsTexture = false;

float g_lineBatch[kLineBatchVertices * 3];
int g_lineCount = 0;
float g_lineColor[4] = {0, 0, 0, 0};

// The pending sprite batch: draws queued since the last flush, grouped into runs of
// equal program, textures, blending and filtering. Render thread only.
enum class RunKind : uint8_t { Quads, Lines };
struct Run {
    RunKind kind = RunKind::Quads;
    bool premultiplied = true;  // the base programs write premultiplied colour
    int custom = -1;            // index of the constants of a custom-shader draw
    GLuint program = 0;
    int slots = 1;  // units in use: plain sprites' textures, or main and masks
    bool masked = false;  // plain sprites: some quad reads a mask
    GLuint textures[kRunSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool nearest[kRunSlots] = {false, false, false, false, false, false, false, false};
    int texWidth[kRunSlots] = {0, 0, 0, 0, 0, 0, 0, 0};  // texels of each unit's texture (its page)
    int texHeight[kRunSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool exact = false;  // every pixel falls on a texel centre: read without filtering
    bool moving = false;  // queued between beginMovingDraws and endMovingDraws in a kept pass
    int first = 0;  // vertex index in the batch
    int count = 0;  // vertices
};
struct Batch {
    std::vector<Vertex> vertices;
    std::vector<Run> runs;
    std::vector<Constants> constants;
    // One per primitive (quad or line segment), in vertex order: the newest content stamp
    // of the textures it reads (0 for lines).
    std::vector<uint64_t> stamps;
    // One per primitive: 1 when it covers its rectangle with full alpha (an axis-aligned
    // quad of opaque texels at full opacity, no mask, the plain program).
    std::vector<uint8_t> opaque;
    uint64_t serial = 1;    // changes at every flush
    uint64_t newestContent = 0;  // the newest content stamp of a texture the batch reads
    bool segmented = false;      // its runs split where that costs less (segmentBatch)
};
Batch g_batch;

// Nesting of beginMovingDraws; draws queued inside it during a kept pass form runs of
// their own, drawn over the kept picture (see splitMovingDraws). Render thread only.
int g_movingDepth = 0;

bool queuingMoving();

// Content stamps: every change of a texture's pixels takes the next one, so that a pass
// can tell whether anything it reads changed since an earlier pass. Render thread only.
uint64_t g_contentClock = 0;

// The skin pass's own target: the pass draws into it only when what it queued differs
// from the pass that drew it last (vertices, runs, or the pixels of a texture read);
// either way the target is then copied to the surface. Render thread only.
struct RetainedPass {
    bool active = false;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0;
    int height = 0;
    GLint savedFramebuffer = 0;
    GLint savedViewport[4] = {0, 0, 0, 0};
    bool savedFlip = false;
    bool drewMidPass = false;  // a flush during the pass drew into the target
    bool recordValid = false;
    std::vector<Vertex> vertices;  // what the last drawn pass queued
    std::vector<Run> runs;
    std::vector<uint64_t> stamps;
    std::vector<uint8_t> opaque;
    uint64_t clockAtRecord = 0;
    // A scratch target for copies within the kept picture that overlap themselves.
    GLuint scratchTexture = 0;
    GLuint scratchFramebuffer = 0;
};
RetainedPass g_retained;

bool queuingMoving() { return g_movingDepth > 0 && g_retained.active; }
bool g_retainedPresentRequired = true;  // the next kept pass copies even when unchanged
bool g_retainedPresented = false;       // the last kept pass copied its picture
bool g_retainedDestinationKept = false;  // the viewport holds the last copied picture
std::vector<MvPresentRect> g_presentRects;  // what the last kept pass copied
int64_t g_retainedPasses = 0;

// Counters: running totals (read on any thread) and the last finished pass's.
struct Counters {
    std::atomic<int64_t> drawCalls{0};
    std::atomic<int64_t> textureBinds{0};
    std::atomic<int64_t> stateChanges{0};
    std::atomic<int64_t> bytesUploaded{0};
    std::atomic<int64_t> vertexBytes{0};
    std::atomic<int64_t> passes{0};
    std::atomic<int64_t> passesReused{0};
    std::atomic<int64_t> pixelsRedrawn{0};
    std::atomic<int64_t> pixelsMoved{0};
    std::atomic<int64_t> pixelsOverlaid{0};
};
Counters g_counters;
std::mutex g_passCountersMutex;
MvDrawCounters g_passStart;
MvDrawCounters g_lastPass;

void bump(std::atomic<int64_t>& counter, int64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }

// Generations: the names a texture holds belong to the shared objects of one context.
std::atomic<uint64_t> g_generation{1};
std::atomic<bool> g_released{false};

enum class DeferredKind { Texture, Framebuffer, Program, AtlasRect };
struct Deferred {
    DeferredKind kind;
    GLuint name;
    uint64_t generation;
    MvAtlasPage* page = nullptr;  // AtlasRect: the rectangle given back
    int x = 0, y = 0, w = 0, h = 0;
};
std::mutex g_deferredMutex;
std::vector<Deferred> g_deferred;
std::vector<Deferred> g_deferredWork;

bool sharedUsable() { return !g_released.load(std::memory_order_acquire); }

const char kVersionLine[] = "#version 330 core\n";

const char kConstantBlock[] =
    "layout(std140) uniform ConstantBuffer {\n"
    "    mat4 matFinal;\n"
    "    vec4 colorFinal;\n"
    "    float mix_;\n"
    "    float deltaTime;\n"
    "    float totalTime;\n"
    "    float aux_;\n"
    "};\n";

const char kVertexSource[] =
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 1) in vec2 texcoord;\n"
    "layout(location = 2) in vec2 texcoordMask1;\n"
    "layout(location = 3) in vec2 texcoordMask2;\n"
    "layout(location = 4) in vec4 color;\n"
    "layout(location = 5) in vec4 texClamp;\n"
    "layout(location = 6) in vec4 slotStraight;\n"
    "out vec4 vColor;\n"
    "flat out vec4 vTexClamp;\n"
    "flat out vec4 vSlotStraight;\n"
    "out vec2 vTexcoord;\n"
    "out vec2 vTexcoordMask1;\n"
    "out vec2 vTexcoordMask2;\n"
    "void main() {\n"
    "    gl_Position = position;\n"
    "    vColor = color;\n"
    "    vTexClamp = texClamp;\n"
    "    vSlotStraight = slotStraight;\n"
    "    vTexcoord = texcoord;\n"
    "    vTexcoordMask1 = texcoordMask1;\n"
    "    vTexcoordMask2 = texcoordMask2;\n"
    "}\n";

const char kFragmentHeader[] =
    "uniform sampler2D textureMain;\n"
    "uniform sampler2D textureMask1;\n"
    "uniform sampler2D textureMask2;\n"
    "in vec4 vColor;\n"
    "in vec2 vTexcoord;\n"
    "in vec2 vTexcoordMask1;\n"
    "in vec2 vTexcoordMask2;\n"
    "flat in vec4 vTexClamp;\n"
    "flat in vec4 vSlotStraight;\n"
    "out vec4 fragColor;\n";

// Runs of plain sprites: premultiplied texels read one per pixel at texel centres, at
// full colour, from one texture, nothing clamped or masked. The program writes the texel
// as it is, and its vertex stage passes the texture coordinate only (no flat outputs):
// a software rasteriser (llvmpipe) recognises that shape and fills such rectangles
// without running the general shading, several times faster per pixel.
const char kPlainVertexSource[] =
    "layout(location = 0) in vec4 position;\n"
    "layout(location = 1) in vec2 texcoord;\n"
    "out vec2 vTexcoord;\n"
    "void main() {\n"
    "    gl_Position = position;\n"
    "    vTexcoord = texcoord;\n"
    "}\n";

const char kPlainFragmentSource[] =
    "uniform sampler2D textureMain;\n"
    "in vec2 vTexcoord;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "    fragColor = texture(textureMain, vTexcoord);\n"
    "}\n";

// That rasteriser sees a draw's quads as rectangles (which its fast path needs) only in
// draws of at most this many quads: it cuts longer ones where a quad's two triangles
// fall apart. A longer plain run is one multi-draw of parts this long.
constexpr int kPlainRunQuads = 170;

bool isIdentifier(const std::string& s) {
    if (s.empty() || s.size() > 127) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return s != "main";
}

void logInfoLog(bool program, GLuint name) {
    GLint length = 0;
    if (program)
        glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return;
    std::string text(std::min(size_t(length), kInfoLogBytes), '\0');
    GLsizei written = 0;
    if (program)
        glGetProgramInfoLog(name, GLsizei(text.size()), &written, text.data());
    else
        glGetShaderInfoLog(name, GLsizei(text.size()), &written, text.data());
    text.resize(size_t(std::max(written, 0)));
    // One diagnostics line per compiler line.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) debugLog("%.*s", int(end - start), text.c_str() + start);
        start = end + 1;
    }
}

// Compiles one stage from its whole source; 0 (logged) on failure.
GLuint compileSource(GLenum type, const std::string& source) {
    GLuint shader = glCreateShader(type);
    if (!shader) {
        debugLog("error creating shader");
        return 0;
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        logInfoLog(false, shader);
        debugLog("error compiling shader:\n%s", source.c_str());
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Compiles one stage from the version line, the declarations and the body. Only custom
// fragment programs see the constant block: per-draw data of the base programs travels
// with the vertices.
GLuint compileStage(GLenum type, const std::string& body, bool withConstants) {
    std::string source = kVersionLine;
    if (withConstants) source += kConstantBlock;
    if (type == GL_FRAGMENT_SHADER) source += kFragmentHeader;
    source += body;
    return compileSource(type, source);
}

// Links the shared vertex shader with a fragment shader whose main writes entry();
// binds the uniform block (custom programs) to point 0 and the samplers to units 0 to 2.
// 0 on failure.
GLuint buildProgram(const std::string& fragmentBody, const std::string& entry, bool withConstants) {
    if (!g_shared.vertexShader) return 0;
    GLuint fragment = compileStage(
        GL_FRAGMENT_SHADER, fragmentBody + "\nvoid main() {\n    fragColor = " + entry + "();\n}\n", withConstants);
    if (!fragment) return 0;
    GLuint program = glCreateProgram();
    glAttachShader(program, g_shared.vertexShader);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDetachShader(program, g_shared.vertexShader);
    glDetachShader(program, fragment);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        logInfoLog(true, program);
        debugLog("error creating shader");
        glDeleteProgram(program);
        return 0;
    }
    GLuint block = glGetUniformBlockIndex(program, "ConstantBuffer");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, 0);
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    static const char* const kSamplers[kRunSlots] = {"textureMain",  "textureMask1", "textureMask2",
                                                     "textureSlot3", "textureSlot4", "textureSlot5",
                                                     "textureSlot6", "textureSlot7"};
    for (int i = 0; i < kRunSlots; ++i) {
        GLint location = glGetUniformLocation(program, kSamplers[i]);
        if (location >= 0) glUniform1i(location, i);
    }
    glUseProgram(GLuint(previous));
    return program;
}

GLuint compileWhole(GLenum type, const char* body) {
    return compileSource(type, std::string(kVersionLine) + body);
}

// The plain sprite program (unit 0); 0 when it cannot be built (runs then take the
// general program).
GLuint buildPlainProgram() {
    const GLuint vertex = compileWhole(GL_VERTEX_SHADER, kPlainVertexSource);
    const GLuint fragment = compileWhole(GL_FRAGMENT_SHADER, kPlainFragmentSource);
    GLuint program = vertex && fragment ? glCreateProgram() : 0;
    if (program) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glDetachShader(program, vertex);
        glDetachShader(program, fragment);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            logInfoLog(true, program);
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    if (program) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "textureMain"), 0);
        glUseProgram(GLuint(previous));
    }
    return program;
}

GLuint makeBuffer(GLenum target, GLsizeiptr bytes) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, bytes, nullptr, GL_STREAM_DRAW);
    return buffer;
}

// The texel of a unit of the run, for runs of up to units textures. A software
// rasteriser runs every branch a block of pixels may take, so runs of few textures get a
// program with few branches.
std::string slotTexelSource(int units) {
    static const char* const kNames[kRunSlots] = {"textureMain",  "textureMask1", "textureMask2",
                                                  "textureSlot3", "textureSlot4", "textureSlot5",
                                                  "textureSlot6", "textureSlot7"};
    std::string text = "vec4 slotTexel(int slot, vec2 uv) {\n";
    for (int i = 0; i + 1 < units; ++i)
        text += "    if (slot == " + std::to_string(i) + ") return texture(" + kNames[i] + ", uv);\n";
    text += std::string("    return texture(") + kNames[units - 1] + ", uv);\n}\n";
    return text;
}

// The sprite program for a run with that many units in use, with or without masks: a
// software rasteriser samples every texture a program may read, so unmasked runs of few
// textures read one or two per pixel.
GLuint spriteProgram(int slots, bool masked) {
    const GLuint* programs = masked ? g_shared.programSlotsMasked : g_shared.programSlots;
    return slots <= 1 ? programs[0] : slots <= 2 ? programs[1] : slots <= 4 ? programs[2] : programs[3];
}

// Compiles the base programs and makes the streaming buffers, once per generation.
void initBaseShaders() {
    if (!sharedUsable() || g_shared.tried) return;
    g_shared.tried = true;
    g_shared.vertexShader = compileStage(GL_VERTEX_SHADER, kVertexSource, false);
    const std::string plain = std::string("const bool spriteMasked = false;\n") + baseShaderSource();
    const std::string masked = std::string("const bool spriteMasked = true;\n") + baseShaderSource();
    for (int i = 0; i < 4; ++i) {
        g_shared.programSlots[i] = buildProgram(plain + slotTexelSource(1 << i), "PShaderNormal", false);
        g_shared.programSlotsMasked[i] = buildProgram(masked + slotTexelSource(1 << i), "PShaderNormal", false);
    }
    g_shared.programNormal = g_shared.programSlots[0];
    g_shared.programMasked[0] = buildProgram(masked + slotTexelSource(1), "PShaderMasked", false);
    g_shared.programMasked[1] = buildProgram(masked + slotTexelSource(1), "PShaderMaskedSwapped", false);
    g_shared.programMask2 = buildProgram(masked + slotTexelSource(1), "PShaderMask2", false);
    g_shared.programLine = buildProgram(lineShaderSource(), "PShaderLine", false);
    g_shared.programPlain = buildPlainProgram();
    g_shared.streamBytes = std::max(kMinStreamBytes, g_shared.passPeak);
    g_shared.vertexStream = makeBuffer(GL_ARRAY_BUFFER, g_shared.streamBytes);
    g_shared.streamHead = 0;
    g_shared.uniformRing = makeBuffer(GL_UNIFORM_BUFFER, kUniformRingBytes);
    g_shared.uniformHead = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &g_shared.uniformAlignment);
    if (g_shared.uniformAlignment < 16) g_shared.uniformAlignment = 16;
}

// Points the device's vertex array at the vertex stream and the quad indices (once per
// vertex array).
void bindVertexArray(const MvGLDevice* device) {
    glBindVertexArray(device->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, g_shared.vertexStream);
    if (g_shared.configuredVertexArray == device->vertexArray) return;
    const GLsizei stride = sizeof(Vertex);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, x)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u1)));
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u2)));
    glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, r)));
    glVertexAttribPointer(5, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, clampLeft)));
    glVertexAttribPointer(6, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, slot)));
    for (GLuint i = 0; i < 7; ++i) glEnableVertexAttribArray(i);
    if (!g_shared.indexBuffer) glGenBuffers(1, &g_shared.indexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_shared.indexBuffer);
    g_shared.configuredVertexArray = device->vertexArray;
}

// Makes the index buffer hold at least quads quads (vertex array bound).
void ensureQuadIndices(GLsizei quads) {
    if (quads <= g_shared.indexQuads) return;
    GLsizei want = std::max<GLsizei>(4096, g_shared.indexQuads);
    while (want < quads) want *= 2;
    std::vector<uint32_t> indices(size_t(want) * 6);
    for (uint32_t q = 0; q < uint32_t(want); ++q) {
        uint32_t* p = indices.data() + size_t(q) * 6;
        p[0] = q * 4;
        p[1] = q * 4 + 1;
        p[2] = q * 4 + 2;
        p[3] = q * 4 + 2;
        p[4] = q * 4 + 1;
        p[5] = q * 4 + 3;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_shared.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    g_shared.indexQuads = want;
}

// Reserves bytes in a streaming buffer (bound to target) at a multiple of alignment and
// maps them for writing. Space is never reused until the buffer is orphaned, so the map
// does not wait for earlier draws. Null when the map fails.
void* mapRing(GLenum target, GLsizeiptr ringBytes, GLintptr* head, GLsizeiptr bytes, GLintptr alignment,
              GLintptr* offset) {
    GLintptr at = (*head + alignment - 1) / alignment * alignment;
    if (at + bytes > ringBytes) {
        glBufferData(target, ringBytes, nullptr, GL_STREAM_DRAW);
        at = 0;
    }
    void* p = glMapBufferRange(target, at, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (!p) return nullptr;
    *head = at + bytes;
    *offset = at;
    return p;
}

// Writes the batch's vertices after the pass's earlier ones (vertex stream bound); the
// index of the first, or -1 on failure. The stream is made anew only when a pass
// outgrows it (the next pass starts with room for the largest pass seen).
GLint uploadVertices(const Vertex* vertices, size_t count) {
    const GLsizeiptr bytes = GLsizeiptr(count * sizeof(Vertex));
    if (g_shared.streamHead + bytes > g_shared.streamBytes) {
        GLsizeiptr size = std::max(g_shared.streamBytes, kMinStreamBytes);
        while (size < g_shared.streamHead + bytes) size *= 2;
        g_shared.streamBytes = size;
        glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_STREAM_DRAW);
        g_shared.streamHead = 0;
    }
    void* p = glMapBufferRange(GL_ARRAY_BUFFER, g_shared.streamHead, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (!p) return -1;
    std::memcpy(p, vertices, size_t(bytes));
    if (!glUnmapBuffer(GL_ARRAY_BUFFER)) return -1;
    const GLint first = GLint(g_shared.streamHead / GLintptr(sizeof(Vertex)));
    g_shared.streamHead += bytes;
    g_shared.passPeak = std::max(g_shared.passPeak, GLsizeiptr(g_shared.streamHead));
    bump(g_counters.vertexBytes, bytes);
    return first;
}

// Writes the constants into the uniform ring and binds them to block point 0.
bool uploadConstants(const Constants& constants) {
    glBindBuffer(GL_UNIFORM_BUFFER, g_shared.uniformRing);
    GLintptr offset = 0;
    void* p = mapRing(GL_UNIFORM_BUFFER, kUniformRingBytes, &g_shared.uniformHead, sizeof(Constants),
                      g_shared.uniformAlignment, &offset);
    if (!p) return false;
    std::memcpy(p, &constants, sizeof(Constants));
    if (!glUnmapBuffer(GL_UNIFORM_BUFFER)) return false;
    glBindBufferRange(GL_UNIFORM_BUFFER, 0, g_shared.uniformRing, offset, sizeof(Constants));
    return true;
}

// Row-vector 4 x 4 matrices (element [row * 4 + column]), composed left to right.
void multiply(const float* a, const float* b, float* out) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                           a[i * 4 + 3] * b[3 * 4 + j];
    std::memcpy(out, r, sizeof(r));
}

void identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// S x R x T: scaling (skipped when both factors are exactly 1), rotation about z
// (skipped at exactly 0 degrees), translation.
void scaleRotateTranslate(float scaleX, float scaleY, float degrees, float tx, float ty, float* m) {
    identity(m);
    if (!(scaleX == 1.0f && scaleY == 1.0f)) {
        m[0] = scaleX;
        m[5] = scaleY;
    }
    if (degrees != 0.0f) {
        float a = degrees * 0.017453293f;
        float c = std::cos(a), s = std::sin(a);
        float r[16];
        identity(r);
        r[0] = c;
        r[1] = s;
        r[4] = -s;
        r[5] = c;
        multiply(m, r, m);
    }
    m[12] += tx;
    m[13] += ty;
}

// Left-handed orthographic off-centre projection (0, width, height, 0, 0, 1).
void orthographic(float width, float height, float* m) {
    identity(m);
    m[0] = 2.0f / width;
    m[5] = -2.0f / height;
    m[10] = 1.0f;
    m[12] = -1.0f;
    m[13] = 1.0f;
    m[14] = 0.0f;
}

// The view and projection of whole-texture draws: eye at z -3.62 looking down +z,
// vertical field of view pi/4, aspect 4:3, near 0.1, far 100.
void viewProjection(float* m) {
    float view[16];
    identity(view);
    view[14] = 3.62f;
    float projection[16];
    std::memset(projection, 0, sizeof(projection));
    const float zn = 0.1f, zf = 100.0f;
    float h = 1.0f / std::tan(0.7853982f * 0.5f);
    projection[0] = h / 1.3333334f;
    projection[5] = h;
    projection[10] = zf / (zf - zn);
    projection[11] = 1.0f;
    projection[14] = -zn * zf / (zf - zn);
    multiply(view, projection, m);
}

// Drawing into a texture: turn clip-space y over so that row 0 stays the top row.
void applyTargetFlip(float* m) {
    if (!g_targetIsTexture) return;
    for (int row = 0; row < 4; ++row) m[row * 4 + 1] = -m[row * 4 + 1];
}

// The clip-space position of (x, y, z, 1) under a row-vector matrix.
void transformPoint(const float* m, float x, float y, float z, Vertex* out) {
    out->x = x * m[0] + y * m[4] + z * m[8] + m[12];
    out->y = x * m[1] + y * m[5] + z * m[9] + m[13];
    out->z = x * m[2] + y * m[6] + z * m[10] + m[14];
    out->w = x * m[3] + y * m[7] + z * m[11] + m[15];
}

// Queues four vertices (top-right, top-left, bottom-right, bottom-left) under the run
// they belong to: the last run when it draws the same way, else a new one.
int runSlotOf(const Run& run, GLuint texture, bool nearest) {
    for (int i = 0; i < run.slots; ++i)
        if (run.textures[i] == texture && run.nearest[i] == nearest) return i;
    return -1;
}

// The unit of the texture in the run, given one when free; -1 when the run is full.
int runSlotFor(Run& run, GLuint texture, bool nearest, int texWidth, int texHeight) {
    int slot = runSlotOf(run, texture, nearest);
    if (slot < 0 && run.slots < kRunSlots) {
        slot = run.slots++;
        run.textures[slot] = texture;
        run.nearest[slot] = nearest;
        run.texWidth[slot] = texWidth;
        run.texHeight[slot] = texHeight;
    }
    return slot;
}

// Queues four vertices (top-right, top-left, bottom-right, bottom-left) under the run
// they belong to: the last run when it draws the same way and has units for the
// textures (key.textures[0], and key.textures[1] as mask when masked), else a new one.
void queueQuad(const Run& key, Vertex* quad, uint64_t stamp, bool masked = false, bool opaque = false) {
    Run* last = g_batch.runs.empty() ? nullptr : &g_batch.runs.back();
    const bool moving = queuingMoving();
    const bool compatible = last && key.custom < 0 && last->custom < 0 && last->kind == RunKind::Quads &&
                            last->program == key.program && last->premultiplied == key.premultiplied &&
                            last->moving == moving;
    const bool sprite = key.program == g_shared.programNormal;
    int slot = -1, maskSlot = -1;
    if (compatible && sprite) {
        Run trial = *last;
        slot = runSlotFor(trial, key.textures[0], key.nearest[0], key.texWidth[0], key.texHeight[0]);
        if (masked) maskSlot = runSlotFor(trial, key.textures[1], key.nearest[1], key.texWidth[1], key.texHeight[1]);
        if (slot >= 0 && (!masked || maskSlot >= 0)) {
            *last = trial;
            last->masked = last->masked || masked;
        }
        else
            slot = -1;
    } else if (compatible) {
        // Two masks or a custom shader: the same textures in the same units.
        bool same = last->slots == key.slots;
        for (int i = 0; i < key.slots && same; ++i)
            same = last->textures[i] == key.textures[i] && last->nearest[i] == key.nearest[i];
        if (same) slot = 0;
    }
    if (slot >= 0) {
        last->count += 4;
    } else {
        Run run = key;
        run.kind = RunKind::Quads;
        run.moving = moving;
        run.first = int(g_batch.vertices.size());
        run.count = 4;
        if (sprite) {
            run.slots = 0;
            run.masked = masked;
            slot = runSlotFor(run, key.textures[0], key.nearest[0], key.texWidth[0], key.texHeight[0]);
            if (masked) maskSlot = runSlotFor(run, key.textures[1], key.nearest[1], key.texWidth[1], key.texHeight[1]);
        }
        g_batch.runs.push_back(run);
        if (slot < 0) slot = 0;
    }
    for (int i = 0; i < 4; ++i) {
        quad[i].slot = sprite ? float(slot) : 0.0f;
        quad[i].maskSlot = sprite && masked ? float(maskSlot + 1) : 0.0f;
    }
    g_batch.vertices.insert(g_batch.vertices.end(), quad, quad + 4);
    g_batch.stamps.push_back(stamp);
    g_batch.opaque.push_back(opaque && !masked ? 1 : 0);
    g_batch.segmented = false;
}

void clearBatchVectors(Batch& b) {
    b.vertices.clear();
    b.runs.clear();
    b.constants.clear();
    b.stamps.clear();
    b.opaque.clear();
    b.newestContent = 0;
}

void discardBatch() {
    clearBatchVectors(g_batch);
    g_batch.segmented = false;
    ++g_batch.serial;
}

void clearToOpaqueBlack() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void setBlend(bool premultiplied) {
    if (premultiplied)
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    else
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    bump(g_counters.stateChanges);
}

// How a unit filters: linear, nearest magnification, or no filtering at all.
enum class Filter : uint8_t { Linear, Nearest, Exact };

// Units 0 to 2 hold the linear sampler between flushes, the others none (their textures'
// own filtering, also linear).
void setSampler(const MvGLDevice* device, int unit, Filter filter) {
    glBindSampler(GLuint(unit), filter == Filter::Exact     ? device->exactSampler
                                : filter == Filter::Nearest ? device->nearestSampler
                                : unit < 3                  ? device->linearSampler
                                                            : 0);
    bump(g_counters.stateChanges);
}

Filter runFilter(const Run& run, int unit) {
    return run.exact && run.kind == RunKind::Quads ? Filter::Exact : run.nearest[unit] ? Filter::Nearest : Filter::Linear;
}

// The parts of a kept target a pass draws anew, in the target's pixels (x to the right,
// y up, ends exclusive), and where each primitive of the pass lies. Render thread only.
struct DamageRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t area() const { return int64_t(x1 - x0) * (y1 - y0); }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
struct Damage {
    std::vector<DamageRect> rects;
    std::vector<DamageRect> primBounds;  // of the pass's primitives
    std::vector<int> runPrimStart;       // index of each run's first primitive
};

bool intersects(const DamageRect& a, const DamageRect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// ---- Splitting runs where shading outweighs draws ----

// A software rasteriser samples every unit a sprite program may read for every pixel (a
// masked program twice over; one texture masked by another takes a program that samples
// the two once each), so a run of n textures shades each pixel n times over (programs
// read 1, 2, 4 or 8). A draw costs about as much as this many pixel samples; a
// run is drawn in the consecutive parts that cost least in all, each part with the units
// of its own textures only.
constexpr double kDrawCostSamples = 16000.0;
constexpr int kSegmentLookBack = 64;  // stretches a part may reach back over

struct Stretch {
    int firstQuad = 0;
    int quads = 0;
    uint32_t units = 0;  // bit per unit read (texture and mask)
    int main = 0;        // the unit of the texture (not the mask)
    bool masked = false;
    bool exact = false;  // its quads read texel centres only
    double pixels = 0;
};
std::vector<Stretch> g_stretches;
std::vector<double> g_planCost;
std::vector<int> g_planFrom;
std::vector<Run> g_segmentedRuns;

int programUnits(int units) { return units <= 1 ? 1 : units <= 2 ? 2 : units <= 4 ? 4 : 8; }

// The bounds in target pixels of count vertices in a width x height viewport; false
// when they cannot be told (a vertex behind the eye, or not finite).
bool vertexBounds(const Vertex* v, int count, int width, int height, float& x0, float& y0, float& x1, float& y1) {
    for (int i = 0; i < count; ++i) {
        if (!(v[i].w > 1e-6f)) return false;
        const float x = (v[i].x / v[i].w * 0.5f + 0.5f) * float(width);
        const float y = (v[i].y / v[i].w * 0.5f + 0.5f) * float(height);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        if (i == 0) {
            x0 = x1 = x;
            y0 = y1 = y;
        } else {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    return true;
}

// The pixels a quad covers in a width x height viewport, from its corners' bounds.
double quadPixels(const Vertex* q, int width, int height) {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!vertexBounds(q, 4, width, height, x0, y0, x1, y1)) return double(width) * height;
    const double w = std::max(0.0f, std::min(x1, float(width)) - std::max(x0, 0.0f));
    const double h = std::max(0.0f, std::min(y1, float(height)) - std::max(y0, 0.0f));
    return std::isfinite(w * h) ? w * h : double(width) * height;
}

// pair: every quad of the part reads one texture masked by another, from the same units.
double partCost(uint32_t units, bool masked, bool pair, double pixels) {
    const int n = __builtin_popcount(units);
    return kDrawCostSamples + pixels * (pair && n == 2 ? 2 : programUnits(n) * (masked ? 2 : 1));
}

// Whether stretch b reads what stretch a does through the two-texture masked program.
bool samePair(const Stretch& a, const Stretch& b) {
    return a.masked && b.masked && a.units == b.units && a.main == b.main;
}

// Whether t (a texture coordinate) times size falls on a whole texel edge.
bool onTexelEdge(float t, int size) {
    const float x = t * float(size);
    return std::fabs(x - std::round(x)) < 1e-3f;
}

// Whether the quad (top-right, top-left, bottom-right, bottom-left) is a rectangle on
// whole pixels of a width x height viewport that reads its texture (and its mask) one
// texel per pixel, from whole texels: every pixel then samples a texel's centre, so
// reading without filtering draws the same picture for less.
bool quadOnTexels(const Vertex* q, const Run& run, int width, int height) {
    long ix[4], iy[4];
    for (int i = 0; i < 4; ++i) {
        if (q[i].w != 1.0f) return false;
        const float x = (q[i].x * 0.5f + 0.5f) * float(width);
        const float y = (q[i].y * 0.5f + 0.5f) * float(height);
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6f || std::fabs(y) > 1e6f) return false;
        ix[i] = std::lround(x);
        iy[i] = std::lround(y);
        if (std::fabs(x - float(ix[i])) > 1e-3f || std::fabs(y - float(iy[i])) > 1e-3f) return false;
    }
    if (ix[0] != ix[2] || ix[1] != ix[3] || iy[0] != iy[1] || iy[2] != iy[3]) return false;
    const long w = std::labs(ix[0] - ix[1]), h = std::labs(iy[2] - iy[0]);
    if (w == 0 || h == 0) return false;
    const auto mapsOneToOne = [&](float Vertex::*u, float Vertex::*v, int slot) {
        if (slot < 0 || slot >= run.slots) return false;
        const int tw = run.texWidth[slot], th = run.texHeight[slot];
        if (tw <= 0 || th <= 0) return false;
        if (q[0].*u != q[2].*u || q[1].*u != q[3].*u || q[0].*v != q[1].*v || q[2].*v != q[3].*v) return false;
        return std::fabs(std::fabs(q[0].*u - q[1].*u) * float(tw) - float(w)) < 1e-3f &&
               std::fabs(std::fabs(q[2].*v - q[0].*v) * float(th) - float(h)) < 1e-3f && onTexelEdge(q[1].*u, tw) &&
               onTexelEdge(q[1].*v, th);
    };
    if (!mapsOneToOne(&Vertex::u, &Vertex::v, int(q[0].slot))) return false;
    const int mask = int(q[0].maskSlot) - 1;
    return mask < 0 || mapsOneToOne(&Vertex::u1, &Vertex::v1, mask);
}

// Splits the run (plain sprites) into the parts that cost least, each with its units
// numbered anew in its quads' vertices; appends them to out. A part whose quads all
// read texel centres reads them without filtering (never a reason to split: a draw
// costs more than filtering saves on most parts).
void segmentRun(Batch& batch, const Run& run, int width, int height, std::vector<Run>& out) {
    Vertex* vertices = &batch.vertices[size_t(run.first)];
    const int quads = run.count / 4;
    g_stretches.clear();
    for (int q = 0; q < quads; ++q) {
        const Vertex& v = vertices[q * 4];
        const int unit = std::clamp(int(v.slot), 0, kRunSlots - 1);
        const int mask = int(v.maskSlot) - 1;
        uint32_t units = 1u << unit;
        if (mask >= 0 && mask < kRunSlots) units |= 1u << mask;
        const double pixels = quadPixels(&vertices[q * 4], width, height);
        const bool exact = quadOnTexels(&vertices[q * 4], run, width, height);
        if (g_stretches.empty() || g_stretches.back().units != units || g_stretches.back().main != unit ||
            g_stretches.back().masked != (mask >= 0) || g_stretches.back().exact != exact)
            g_stretches.push_back(Stretch{q, 0, units, unit, mask >= 0, exact, 0.0});
        g_stretches.back().quads += 1;
        g_stretches.back().pixels += pixels;
    }
    const int m = int(g_stretches.size());
    g_planCost.assign(size_t(m) + 1, 0.0);
    g_planFrom.assign(size_t(m) + 1, 0);
    for (int j = 1; j <= m; ++j) {
        // The last part covers stretches [i, j).
        double best = -1, pixels = 0;
        uint32_t units = 0;
        bool masked = false, pair = true;
        for (int i = j - 1; i >= 0 && i >= j - kSegmentLookBack; --i) {
            units |= g_stretches[size_t(i)].units;
            masked = masked || g_stretches[size_t(i)].masked;
            pair = pair && samePair(g_stretches[size_t(i)], g_stretches[size_t(j - 1)]);
            pixels += g_stretches[size_t(i)].pixels;
            const double cost = g_planCost[size_t(i)] + partCost(units, masked, pair, pixels);
            if (best < 0 || cost < best) {
                best = cost;
                g_planFrom[size_t(j)] = i;
            }
        }
        g_planCost[size_t(j)] = best;
    }
    // As batched when splitting saves nothing.
    double wholePixels = 0;
    bool wholeExact = true, wholePair = true;
    for (const Stretch& st : g_stretches) {
        wholePixels += st.pixels;
        wholeExact = wholeExact && st.exact;
        wholePair = wholePair && samePair(st, g_stretches.front());
    }
    const uint32_t allUnits = (1u << run.slots) - 1u;
    if (m <= 1 || g_planCost[size_t(m)] >= partCost(allUnits, run.masked, wholePair, wholePixels)) {
        out.push_back(run);
        out.back().exact = wholeExact;
        return;
    }
    const size_t firstPart = out.size();
    for (int j = m; j > 0; j = g_planFrom[size_t(j)]) {
        const Stretch& first = g_stretches[size_t(g_planFrom[size_t(j)])];
        const Stretch& last = g_stretches[size_t(j - 1)];
        Run part = run;
        part.first = run.first + first.firstQuad * 4;
        part.count = (last.firstQuad + last.quads - first.firstQuad) * 4;
        part.exact = true;
        for (int k = g_planFrom[size_t(j)]; k < j; ++k) part.exact = part.exact && g_stretches[size_t(k)].exact;
        out.push_back(part);
    }
    std::reverse(out.begin() + std::ptrdiff_t(firstPart), out.end());
    for (size_t k = firstPart; k < out.size(); ++k) {
        Run& part = out[k];
        Vertex* v = &batch.vertices[size_t(part.first)];
        uint32_t used = 0;
        bool masked = false;
        for (int i = 0; i < part.count; i += 4) {
            used |= 1u << std::clamp(int(v[i].slot), 0, kRunSlots - 1);
            if (v[i].maskSlot > 0.5f) {
                used |= 1u << std::clamp(int(v[i].maskSlot) - 1, 0, kRunSlots - 1);
                masked = true;
            }
        }
        int renumber[kRunSlots];
        part.slots = 0;
        for (int unit = 0; unit < kRunSlots; ++unit) {
            renumber[unit] = -1;
            if (!(used & (1u << unit))) continue;
            renumber[unit] = part.slots;
            part.textures[part.slots] = run.textures[unit];
            part.nearest[part.slots] = run.nearest[unit];
            part.texWidth[part.slots] = run.texWidth[unit];
            part.texHeight[part.slots] = run.texHeight[unit];
            ++part.slots;
        }
        for (int i = part.slots; i < kRunSlots; ++i) {
            part.textures[i] = 0;
            part.nearest[i] = false;
            part.texWidth[i] = part.texHeight[i] = 0;
        }
        part.masked = masked;
        for (int i = 0; i < part.count; ++i) {
            v[i].slot = float(renumber[std::clamp(int(v[i].slot), 0, kRunSlots - 1)]);
            if (v[i].maskSlot > 0.5f) v[i].maskSlot = float(renumber[std::clamp(int(v[i].maskSlot) - 1, 0, kRunSlots - 1)] + 1);
        }
    }
}

// Splits the batch's runs of plain sprites where that costs less, and marks the parts
// that read texel centres only (see segmentRun); the viewport is the target's. Once per
// batch.
void segmentBatch(Batch& batch = g_batch) {
    if (batch.segmented) return;
    batch.segmented = true;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] < 1 || viewport[3] < 1) return;
    bool any = false;
    for (const Run& run : batch.runs)
        if (run.kind == RunKind::Quads && run.program == g_shared.programNormal && run.custom < 0) any = true;
    if (!any) return;
    g_segmentedRuns.clear();
    for (const Run& run : batch.runs) {
        if (run.kind == RunKind::Quads && run.program == g_shared.programNormal && run.custom < 0)
            segmentRun(batch, run, viewport[2], viewport[3], g_segmentedRuns);
        else
            g_segmentedRuns.push_back(run);
    }
    batch.runs.swap(g_segmentedRuns);
}

// A kept pass's draws in its changed rectangles: of which rectangle and run, which indices.
struct DamageDraw {
    size_t rect = 0;
    size_t run = 0;
    size_t first = 0;
    size_t count = 0;
};
std::vector<uint32_t> g_damageIndices;
std::vector<DamageDraw> g_damageDraws;

// ---- Changed rectangles drawn through clipped quads ----
//
// A kept pass's changed rectangles are drawn anew. Where they do not overlap and every
// primitive that reaches them is a rectangle on the target whose attributes vary
// evenly over it (what sprites, texts and canvases are), each such primitive is cut to
// each rectangle on the processor: the pieces of a run then go in one draw whatever the
// number of rectangles, so that the rectangles can follow the changes closely instead of
// being merged into a few large ones to keep the draws few. Otherwise the rectangles are
// drawn one by one under a scissor.

std::vector<Vertex> g_clipVertices;
struct ClipDraw {
    int first = 0;  // in g_clipVertices
    int count = 0;
};
std::vector<ClipDraw> g_clipDraws;  // per run of the batch

// The interpolated attributes of a vertex (positions apart).
constexpr float Vertex::* kInterpolated[] = {&Vertex::u,  &Vertex::v,  &Vertex::u1, &Vertex::v1, &Vertex::u2,
                                             &Vertex::v2, &Vertex::r,  &Vertex::g,  &Vertex::b,  &Vertex::a};

// An axis-aligned rectangle quad in target pixels: its bounds and, per vertex, the
// corner it is (bit 0: right, bit 1: top).
struct RectQuad {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int corner[4] = {0, 0, 0, 0};
    int at[4] = {0, 0, 0, 0};  // the vertex at each corner
};

// Whether the quad is an axis-aligned rectangle of a width x height target whose
// attributes are an affine function of the position (so that a piece of it reads what
// the whole reads there).
bool rectQuad(const Vertex* q, int width, int height, RectQuad* out) {
    float px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        if (q[i].w != 1.0f) return false;
        px[i] = (q[i].x * 0.5f + 0.5f) * float(width);
        py[i] = (q[i].y * 0.5f + 0.5f) * float(height);
        if (!std::isfinite(px[i]) || !std::isfinite(py[i])) return false;
    }
    const float x0 = std::min({px[0], px[1], px[2], px[3]}), x1 = std::max({px[0], px[1], px[2], px[3]});
    const float y0 = std::min({py[0], py[1], py[2], py[3]}), y1 = std::max({py[0], py[1], py[2], py[3]});
    if (!(x1 - x0 > 1e-3f) || !(y1 - y0 > 1e-3f)) return false;
    constexpr float kSame = 1e-3f;
    int seen = 0;
    for (int i = 0; i < 4; ++i) {
        const bool right = std::fabs(px[i] - x1) <= kSame, left = std::fabs(px[i] - x0) <= kSame;
        const bool top = std::fabs(py[i] - y1) <= kSame, bottom = std::fabs(py[i] - y0) <= kSame;
        if (right == left || top == bottom) return false;
        const int c = (right ? 1 : 0) | (top ? 2 : 0);
        if (seen & (1 << c)) return false;
        seen |= 1 << c;
        out->corner[i] = c;
        out->at[c] = i;
    }
    for (float Vertex::*m : kInterpolated) {
        const float a00 = q[out->at[0]].*m, a10 = q[out->at[1]].*m, a01 = q[out->at[2]].*m, a11 = q[out->at[3]].*m;
        const float scale = 1.0f + std::max({std::fabs(a00), std::fabs(a10), std::fabs(a01), std::fabs(a11)});
        if (std::fabs((a00 + a11) - (a10 + a01)) > 1e-5f * scale) return false;
    }
    out->x0 = x0;
    out->y0 = y0;
    out->x1 = x1;
    out->y1 = y1;
    return true;
}

// The piece of the quad inside the rectangle, into out[4]; false when they do not meet.
bool clipQuad(const Vertex* q, const RectQuad& rq, const DamageRect& r, int width, int height, Vertex* out) {
    const float cx0 = std::max(rq.x0, float(r.x0)), cx1 = std::min(rq.x1, float(r.x1));
    const float cy0 = std::max(rq.y0, float(r.y0)), cy1 = std::min(rq.y1, float(r.y1));
    if (!(cx1 > cx0) || !(cy1 > cy0)) return false;
    const Vertex c00 = q[rq.at[0]];
    const Vertex c10 = q[rq.at[1]];
    const Vertex c01 = q[rq.at[2]];
    for (int i = 0; i < 4; ++i) {
        Vertex v = q[i];
        const bool right = rq.corner[i] & 1, top = rq.corner[i] & 2;
        const bool cutX = right ? cx1 < rq.x1 : cx0 > rq.x0;
        const bool cutY = top ? cy1 < rq.y1 : cy0 > rq.y0;
        if (cutX || cutY) {
            const float x = right ? cx1 : cx0, y = top ? cy1 : cy0;
            if (cutX) v.x = x / float(width) * 2.0f - 1.0f;
            if (cutY) v.y = y / float(height) * 2.0f - 1.0f;
            const float tx = (x - rq.x0) / (rq.x1 - rq.x0), ty = (y - rq.y0) / (rq.y1 - rq.y0);
            for (float Vertex::*m : kInterpolated) v.*m = c00.*m + (c10.*m - c00.*m) * tx + (c01.*m - c00.*m) * ty;
        }
        out[i] = v;
    }
    return true;
}

// Appends the piece of the quad inside the rectangle (nothing when they do not meet).
void appendClipped(const Vertex* q, const RectQuad& rq, const DamageRect& r, int width, int height) {
    Vertex piece[4];
    if (clipQuad(q, rq, r, width, height, piece)) g_clipVertices.insert(g_clipVertices.end(), piece, piece + 4);
}

bool disjoint(const std::vector<DamageRect>& rects) {
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j)
            if (intersects(rects[i], rects[j])) return false;
    return true;
}

// Plans the changed rectangles of the batch as clipped quads: false when they cannot be
// (rectangles that overlap, a line or a primitive that is no even rectangle reaching
// one). With build, fills g_clipVertices and g_clipDraws; *draws is the number of runs
// that reach a rectangle.
bool planClippedDamage(const Damage& d, int width, int height, bool build, size_t* draws) {
    if (!disjoint(d.rects)) return false;
    if (build) {
        g_clipVertices.clear();
        g_clipDraws.assign(g_batch.runs.size(), ClipDraw{});
    }
    size_t reaching = 0;
    RectQuad rq;
    for (size_t r = 0; r < g_batch.runs.size(); ++r) {
        const Run& run = g_batch.runs[r];
        const int size = run.kind == RunKind::Lines ? 2 : 4;
        const int firstPrim = d.runPrimStart[r];
        const int first = int(g_clipVertices.size());
        bool reached = false;
        for (int k = 0; k < run.count / size; ++k) {
            const DamageRect& bounds = d.primBounds[size_t(firstPrim + k)];
            bool any = false;
            for (const DamageRect& rect : d.rects) any = any || intersects(bounds, rect);
            if (!any) continue;
            reached = true;
            const Vertex* q = &g_batch.vertices[size_t(run.first + k * size)];
            if (run.kind != RunKind::Quads || !rectQuad(q, width, height, &rq)) return false;
            if (build)
                for (const DamageRect& rect : d.rects)
                    if (intersects(bounds, rect)) appendClipped(q, rq, rect, width, height);
        }
        if (reached) ++reaching;
        if (build) g_clipDraws[r] = ClipDraw{first, int(g_clipVertices.size()) - first};
    }
    if (draws) *draws = reaching;
    return true;
}

std::vector<GLsizei> g_partCounts;
std::vector<const void*> g_partOffsets;
std::vector<GLint> g_partBases;

// One draw of indexCount indices (32-bit, at indexOffset of the bound element buffer)
// from baseVertex; a plain run longer than kPlainRunQuads is one multi-draw of parts of
// whole quads, at most that many each.
void drawElements(GLenum mode, GLsizei indexCount, GLintptr indexOffset, GLint baseVertex, bool plain) {
    constexpr GLsizei kPart = kPlainRunQuads * 6;
    if (!plain || indexCount <= kPart) {
        glDrawElementsBaseVertex(mode, indexCount, GL_UNSIGNED_INT, reinterpret_cast<void*>(indexOffset), baseVertex);
        return;
    }
    g_partCounts.clear();
    g_partOffsets.clear();
    g_partBases.clear();
    for (GLsizei at = 0; at < indexCount; at += kPart) {
        g_partCounts.push_back(std::min(kPart, indexCount - at));
        g_partOffsets.push_back(reinterpret_cast<const void*>(indexOffset + GLintptr(at) * GLintptr(sizeof(uint32_t))));
        g_partBases.push_back(baseVertex);
    }
    glMultiDrawElementsBaseVertex(mode, g_partCounts.data(), GL_UNSIGNED_INT, g_partOffsets.data(),
                                  GLsizei(g_partCounts.size()), g_partBases.data());
}

// Whether the run (of the segmented batch) is drawn by the plain program: one texture
// read at texel centres, premultiplied texels at full colour, no mask.
bool plainRun(const Run& run) {
    if (!g_shared.programPlain || run.kind != RunKind::Quads || run.program != g_shared.programNormal ||
        run.custom >= 0 || !run.premultiplied || run.slots != 1 || run.masked || !run.exact)
        return false;
    const Vertex* v = &g_batch.vertices[size_t(run.first)];
    for (int i = 0; i < run.count; ++i)
        if (v[i].r != 1.0f || v[i].g != 1.0f || v[i].b != 1.0f || v[i].a != 1.0f || v[i].straight != 0.0f ||
            v[i].maskSlot != 0.0f || v[i].slot != 0.0f)
            return false;
    return true;
}

// The program for a run (of the segmented batch) of one texture masked by another, every
// quad reading the same unit masked by the other: it samples the two once each (the
// sprite program reading two units samples both for each read, four samples a pixel,
// which a software rasteriser pays in full). 0 for other runs.
GLuint maskedPairProgram(const Run& run) {
    if (run.kind != RunKind::Quads || run.program != g_shared.programNormal || run.custom >= 0 || run.slots != 2 ||
        !run.masked || run.count < 4)
        return 0;
    const Vertex* v = &g_batch.vertices[size_t(run.first)];
    const float slot = v[0].slot;
    if (slot != 0.0f && slot != 1.0f) return 0;
    const float maskSlot = 2.0f - slot;  // the other unit, plus one
    for (int i = 0; i < run.count; ++i)
        if (v[i].slot != slot || v[i].maskSlot != maskSlot) return 0;
    return g_shared.programMasked[slot == 0.0f ? 0 : 1];
}

// Cuts the quads of plain runs that reach outside the view to the view, in the batch
// (after it was recorded). The software rasteriser clips a draw with a vertex outside
// the view and then hands much of it on as triangles rather than rectangles, which lose
// the fast path, however little a quad reaches out: a quad ending on the view's edge
// whose position comes out of the projection a hair beyond it is enough. Quads wholly
// outside collapse to a point and draw nothing.
void clipPlainRunsToView(const std::vector<GLuint>& programs) {
    const int width = std::max(1, g_viewWidth), height = std::max(1, g_viewHeight);
    const DamageRect view{0, 0, width, height};
    auto outside = [](const Vertex& v) { return !(v.x >= -1.0f && v.x <= 1.0f && v.y >= -1.0f && v.y <= 1.0f); };
    RectQuad rq;
    for (size_t r = 0; r < g_batch.runs.size(); ++r) {
        const Run& run = g_batch.runs[r];
        if (programs[r] != g_shared.programPlain) continue;
        for (int k = 0; k + 4 <= run.count; k += 4) {
            Vertex* q = &g_batch.vertices[size_t(run.first + k)];
            if (!outside(q[0]) && !outside(q[1]) && !outside(q[2]) && !outside(q[3])) continue;
            if (!rectQuad(q, width, height, &rq)) continue;
            Vertex piece[4];
            if (clipQuad(q, rq, view, width, height, piece)) {
                // An edge within a pixel's rounding of the view's edge is put on it.
                for (int i = 0; i < 4; ++i) {
                    q[i] = piece[i];
                    q[i].x = std::clamp(q[i].x, -1.0f, 1.0f);
                    q[i].y = std::clamp(q[i].y, -1.0f, 1.0f);
                }
            } else {
                for (int i = 0; i < 4; ++i) q[i].x = q[i].y = -1.0f;
            }
        }
    }
}

// The program that draws the run (of the segmented batch).
GLuint programForRun(const Run& run) {
    if (plainRun(run)) return g_shared.programPlain;
    if (const GLuint maskedPair = maskedPairProgram(run)) return maskedPair;
    return run.kind == RunKind::Quads && run.program == g_shared.programNormal ? spriteProgram(run.slots, run.masked)
                                                                               : run.program;
}

// Each run's program, chosen once per flush (render thread).
std::vector<GLuint> g_runPrograms;

// Issues the pending batch: one upload of its vertices, one draw per run; with damage,
// per rectangle a scissored clear and one draw per run of the primitives that reach it.
// Leaves the default blending, the linear sampler and texture unit 0 active.
void flushBatch(const Damage* damage = nullptr) {
    if (g_batch.runs.empty()) {
        discardBatch();
        return;
    }
    MvGLDevice* device = g_renderDevice;
    if (!device || !sharedUsable() || !g_shared.vertexStream) {
        discardBatch();
        return;
    }
    if (g_retained.active && !g_retained.drewMidPass) {
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        if (GLuint(bound) == g_retained.framebuffer) {
            // The pass draws before its end: its picture is made anew.
            clearToOpaqueBlack();
            g_retained.drewMidPass = true;
            g_retained.recordValid = false;
        }
    }
    segmentBatch();
    g_runPrograms.clear();
    for (const Run& run : g_batch.runs) g_runPrograms.push_back(programForRun(run));
    clipPlainRunsToView(g_runPrograms);
    bindVertexArray(device);
    const bool clipped =
        damage && planClippedDamage(*damage, g_retained.width, g_retained.height, true, nullptr);
    GLsizei maxQuads = 0;
    for (size_t r = 0; r < g_batch.runs.size(); ++r)
        if (g_batch.runs[r].kind == RunKind::Quads)
            maxQuads = std::max(maxQuads, GLsizei((clipped ? g_clipDraws[r].count : g_batch.runs[r].count) / 4));
    ensureQuadIndices(maxQuads);
    const GLint base = clipped ? uploadVertices(g_clipVertices.data(), g_clipVertices.size())
                               : uploadVertices(g_batch.vertices.data(), g_batch.vertices.size());
    if (base < 0) {
        discardBatch();
        return;
    }
    GLuint program = ~0u;
    bool premultiplied = false;
    Filter filters[kRunSlots];
    std::fill(filters, filters + kRunSlots, Filter::Linear);
    GLuint bound[kRunSlots];
    std::fill(bound, bound + kRunSlots, ~0u);
    int active = -1;
    // Draws vertices [first, first + count) of the run.
    // Draws vertices [first, first + count) of the run, or with indexCount the primitives
    // whose indices (from the run's first vertex) lie at indexOffset of the bound buffer.
    auto issue = [&](const Run& run, int first, int count, GLintptr indexOffset = -1, GLsizei indexCount = 0) {
        const GLuint runProgram = g_runPrograms[size_t(&run - g_batch.runs.data())];
        if (runProgram != program) {
            glUseProgram(runProgram);
            program = runProgram;
            bump(g_counters.stateChanges);
        }
        if (run.premultiplied != premultiplied) {
            setBlend(run.premultiplied);
            premultiplied = run.premultiplied;
        }
        if (run.kind == RunKind::Quads) {
            // Units a run does not read keep what they hold.
            for (int unit = run.slots - 1; unit >= 0; --unit) {
                const Filter filter = runFilter(run, unit);
                if (filter != filters[unit]) {
                    setSampler(device, unit, filter);
                    filters[unit] = filter;
                }
                if (bound[unit] == run.textures[unit]) continue;
                if (active != unit) {
                    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                    active = unit;
                }
                glBindTexture(GL_TEXTURE_2D, run.textures[unit]);
                bound[unit] = run.textures[unit];
                bump(g_counters.textureBinds);
            }
        }
        if (run.custom >= 0) {
            if (!uploadConstants(g_batch.constants[size_t(run.custom)])) return;
            bump(g_counters.stateChanges);
        }
        if (indexOffset >= 0) {
            drawElements(run.kind == RunKind::Lines ? GL_LINES : GL_TRIANGLES, indexCount, indexOffset,
                         base + run.first, runProgram == g_shared.programPlain);
        } else if (run.kind == RunKind::Lines) {
            glDrawArrays(GL_LINES, base + first, count);
        } else {
            drawElements(GL_TRIANGLES, count / 4 * 6, 0, base + first, runProgram == g_shared.programPlain);
        }
        bump(g_counters.drawCalls);
    };
    if (!damage) {
        for (const Run& run : g_batch.runs) issue(run, run.first, run.count);
    } else if (clipped) {
        // The rectangles cleared, then each run's pieces in one draw.
        glEnable(GL_SCISSOR_TEST);
        for (const DamageRect& rect : damage->rects) {
            glScissor(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
            clearToOpaqueBlack();
        }
        glDisable(GL_SCISSOR_TEST);
        bump(g_counters.stateChanges);
        for (size_t r = 0; r < g_batch.runs.size(); ++r)
            if (g_clipDraws[r].count > 0) issue(g_batch.runs[r], g_clipDraws[r].first, g_clipDraws[r].count);
    } else {
        // Per rectangle and run, only the primitives that reach the rectangle: the indices
        // of all of them in one upload, a draw per rectangle and run.
        g_damageIndices.clear();
        g_damageDraws.clear();
        for (size_t d = 0; d < damage->rects.size(); ++d) {
            const DamageRect& rect = damage->rects[d];
            for (size_t r = 0; r < g_batch.runs.size(); ++r) {
                const Run& run = g_batch.runs[r];
                const bool lines = run.kind == RunKind::Lines;
                const int size = lines ? 2 : 4;
                const int firstPrim = damage->runPrimStart[r];
                const size_t start = g_damageIndices.size();
                for (int k = 0; k < run.count / size; ++k) {
                    if (!intersects(damage->primBounds[size_t(firstPrim + k)], rect)) continue;
                    const uint32_t v = uint32_t(k * size);
                    if (lines) {
                        g_damageIndices.insert(g_damageIndices.end(), {v, v + 1});
                    } else {
                        g_damageIndices.insert(g_damageIndices.end(), {v, v + 1, v + 2, v + 2, v + 1, v + 3});
                    }
                }
                if (g_damageIndices.size() > start)
                    g_damageDraws.push_back(DamageDraw{d, r, start, g_damageIndices.size() - start});
            }
        }
        if (!g_shared.damageIndices) glGenBuffers(1, &g_shared.damageIndices);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_shared.damageIndices);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g_damageIndices.size() * sizeof(uint32_t)),
                     g_damageIndices.empty() ? nullptr : g_damageIndices.data(), GL_STREAM_DRAW);
        glEnable(GL_SCISSOR_TEST);
        size_t next = 0;
        for (size_t d = 0; d < damage->rects.size(); ++d) {
            const DamageRect& rect = damage->rects[d];
            glScissor(rect.x0, rect.y0, rect.x1 - rect.x0, rect.y1 - rect.y0);
            bump(g_counters.stateChanges);
            clearToOpaqueBlack();
            for (; next < g_damageDraws.size() && g_damageDraws[next].rect == d; ++next) {
                const DamageDraw& draw = g_damageDraws[next];
                issue(g_batch.runs[draw.run], 0, 0, GLintptr(draw.first * sizeof(uint32_t)), GLsizei(draw.count));
            }
        }
        glDisable(GL_SCISSOR_TEST);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_shared.indexBuffer);  // the vertex array's own
    }
    if (premultiplied) setBlend(false);
    for (int unit = 0; unit < kRunSlots; ++unit)
        if (filters[unit] != Filter::Linear) setSampler(device, unit, Filter::Linear);
    if (active != 0) glActiveTexture(GL_TEXTURE0);
    discardBatch();
}

// Flushes before a texture that the pending batch reads changes its pixels.
void flushIfQueued(uint64_t queuedSerial) {
    if (queuedSerial == g_batch.serial && !g_batch.runs.empty()) flushBatch();
}

MvDrawCounters countersNow() {
    MvDrawCounters c;
    c.drawCalls = g_counters.drawCalls.load(std::memory_order_relaxed);
    c.textureBinds = g_counters.textureBinds.load(std::memory_order_relaxed);
    c.stateChanges = g_counters.stateChanges.load(std::memory_order_relaxed);
    c.bytesUploaded = g_counters.bytesUploaded.load(std::memory_order_relaxed);
    c.vertexBytes = g_counters.vertexBytes.load(std::memory_order_relaxed);
    c.passesReused = g_counters.passesReused.load(std::memory_order_relaxed);
    c.pixelsRedrawn = g_counters.pixelsRedrawn.load(std::memory_order_relaxed);
    c.pixelsMoved = g_counters.pixelsMoved.load(std::memory_order_relaxed);
    c.pixelsOverlaid = g_counters.pixelsOverlaid.load(std::memory_order_relaxed);
    return c;
}

// ---- Premultiplication at upload ----

// A premultiplied copy of straight RGBA pixels, in a buffer kept between uploads (render
// thread); releasePremultipliedCopy gives large buffers back.
std::vector<uint8_t> g_premultiplied;

const uint8_t* premultipliedCopy(const uint8_t* pixels, int w, int h) {
    const size_t n = size_t(w) * size_t(h);
    g_premultiplied.resize(n * 4);
    uint8_t* out = g_premultiplied.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = pixels[i * 4 + 3];
        for (int k = 0; k < 3; ++k) out[i * 4 + size_t(k)] = uint8_t((uint32_t(pixels[i * 4 + size_t(k)]) * a + 127) / 255);
        out[i * 4 + 3] = uint8_t(a);
    }
    return out;
}

void releasePremultipliedCopy() {
    if (g_premultiplied.capacity() > (size_t(1) << 20)) std::vector<uint8_t>().swap(g_premultiplied);
}

// Whether every pixel of a w x h picture of four-byte pixels (alpha last), rowPixels per
// row, has full alpha; pictures of three bytes have no alpha.
bool allOpaque(const uint8_t* pixels, int w, int h, int rowPixels, bool hasAlpha) {
    if (!hasAlpha) return true;
    if (!pixels || w < 1 || h < 1) return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = pixels + size_t(y) * size_t(rowPixels) * 4 + 3;
        for (int x = 0; x < w; ++x, p += 4)
            if (*p != 255) return false;
    }
    return true;
}

// Back to straight alpha (read-back of a texture kept premultiplied).
void unpremultiply(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + i * 4;
        const uint32_t a = p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (uint32_t(p[k]) * 255 + a / 2) / a));
    }
}

// ---- Atlas pages ----

constexpr int kAtlasPageSize = 2048;
constexpr int kAtlasShelfStep = 4;   // shelf heights are multiples of it
constexpr int kAtlasShelfSlack = 8;  // rows a rectangle may leave unused on a taller shelf

std::vector<std::unique_ptr<MvAtlasPage>> g_pages;

// Engine textures are stored in the window's byte order (BGRA): the unsized format with
// BGRA pixels makes GL choose that layout (a sized format would not). Presenting the
// kept skin target is then a copy of rows, and a software rasteriser's fast path for
// plain textured rectangles, which reads and writes BGRA only, serves the engine's draws.
void specifyBgraImage(int w, int h) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
}

GLuint makePageTexture(int w, int h) {
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    specifyBgraImage(w, h);
    const GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

// Takes a w x h rectangle of the page; false when it has no room.
bool pageAllocate(MvAtlasPage& page, int w, int h, int* x, int* y) {
    const int rounded = (h + kAtlasShelfStep - 1) / kAtlasShelfStep * kAtlasShelfStep;
    for (MvAtlasPage::Shelf& shelf : page.shelves) {
        if (shelf.height < h || shelf.height > rounded + kAtlasShelfSlack) continue;
        for (size_t i = 0; i < shelf.freeSpans.size(); ++i) {
            auto& span = shelf.freeSpans[i];
            if (span.second < w) continue;
            *x = span.first;
            *y = shelf.y;
            span.first += w;
            span.second -= w;
            if (span.second == 0) shelf.freeSpans.erase(shelf.freeSpans.begin() + long(i));
            return true;
        }
        if (shelf.cursor + w <= page.width) {
            *x = shelf.cursor;
            *y = shelf.y;
            shelf.cursor += w;
            return true;
        }
    }
    const int shelfHeight = page.dedicated ? page.height : rounded;
    if (page.top + shelfHeight > page.height || w > page.width) return false;
    MvAtlasPage::Shelf shelf;
    shelf.y = page.top;
    shelf.height = shelfHeight;
    shelf.cursor = w;
    page.top += shelf.height;
    page.shelves.push_back(std::move(shelf));
    *x = 0;
    *y = page.shelves.back().y;
    return true;
}

// A rectangle for a w x h canvas: on a shared page with room, on a new shared page, or
// on a page of its own when larger than a shared page. Null when GL refuses.
MvAtlasPage* atlasAllocate(int w, int h, int* x, int* y) {
    const bool large = w > kAtlasPageSize || h > kAtlasPageSize;
    if (!large) {
        for (auto& page : g_pages)
            if (!page->dedicated && pageAllocate(*page, w, h, x, y)) {
                ++page->rects;
                page->rectArea += int64_t(w) * h;
                return page.get();
            }
    }
    auto page = std::make_unique<MvAtlasPage>();
    page->dedicated = large;
    page->width = large ? w : kAtlasPageSize;
    page->height = large ? h : kAtlasPageSize;
    page->texture = makePageTexture(page->width, page->height);
    if (!page->texture || !pageAllocate(*page, w, h, x, y)) {
        if (page->texture) glDeleteTextures(1, &page->texture);
        return nullptr;
    }
    ++page->rects;
    page->rectArea += int64_t(w) * h;
    g_pages.push_back(std::move(page));
    return g_pages.back().get();
}

// Gives a rectangle back; a page left empty is deleted.
void atlasFree(MvAtlasPage* page, int x, int y, int w, int h) {
    auto owner = std::find_if(g_pages.begin(), g_pages.end(), [&](const auto& p) { return p.get() == page; });
    if (owner == g_pages.end()) return;
    for (MvAtlasPage::Shelf& shelf : page->shelves) {
        if (shelf.y != y) continue;
        auto& spans = shelf.freeSpans;
        auto at = std::lower_bound(spans.begin(), spans.end(), std::pair<int, int>{x, 0});
        at = spans.insert(at, {x, w});
        // Merge with the neighbours.
        if (at + 1 != spans.end() && at->first + at->second == (at + 1)->first) {
            at->second += (at + 1)->second;
            spans.erase(at + 1);
        }
        if (at != spans.begin() && (at - 1)->first + (at - 1)->second == at->first) {
            (at - 1)->second += at->second;
            spans.erase(at);
        }
        while (!spans.empty() && spans.back().first + spans.back().second == shelf.cursor) {
            shelf.cursor = spans.back().first;
            spans.pop_back();
        }
        break;
    }
    while (!page->shelves.empty() && page->shelves.back().cursor == 0) {
        page->top = page->shelves.back().y;
        page->shelves.pop_back();
    }
    --page->rects;
    page->rectArea -= int64_t(w) * h;
    if (page->rects <= 0) {
        glDeleteTextures(1, &page->texture);
        g_pages.erase(owner);
    }
}

void deferDelete(DeferredKind kind, GLuint name, uint64_t generation) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    if (g_released.load() || generation != g_generation.load()) return;
    g_deferred.push_back({kind, name, generation});
}

void deferAtlasFree(MvAtlasPage* page, int x, int y, int w, int h, uint64_t generation) {
    if (!page) return;
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    if (g_released.load() || generation != g_generation.load()) return;
    Deferred d{DeferredKind::AtlasRect, 0, generation};
    d.page = page;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    g_deferred.push_back(d);
}

void deleteDeferredLocked() {
    g_deferredWork.swap(g_deferred);
    const uint64_t generation = g_generation.load();
    for (const Deferred& d : g_deferredWork) {
        if (d.generation != generation) continue;
        switch (d.kind) {
        case DeferredKind::Texture:
            glDeleteTextures(1, &d.name);
            break;
        case DeferredKind::Framebuffer:
            glDeleteFramebuffers(1, &d.name);
            break;
        case DeferredKind::Program:
            glDeleteProgram(d.name);
            break;
        case DeferredKind::AtlasRect:
            atlasFree(d.page, d.x, d.y, d.w, d.h);
            break;
        }
    }
    g_deferredWork.clear();
}

}  // namespace

MvTextureGL::MvTextureGL(int dynamicFlag, MvGLDevice* deviceRecord, MvGLContext* contextRecord)
    : MvTexture(dynamicFlag, 1.0f), device(deviceRecord), context(contextRecord) {}

MvTextureGL::~MvTextureGL() {
    // Any thread: the names (or the atlas rectangle) go to the render thread's next pass.
    dropNames();
    deferDelete(DeferredKind::Program, customProgram, generation);
}

void MvTextureGL::dropNames() {
    if (page) {
        deferAtlasFree(page, originX, originY, rectWidth, rectHeight, generation);
    } else {
        deferDelete(DeferredKind::Framebuffer, framebuffer, generation);
        deferDelete(DeferredKind::Texture, texture, generation);
    }
    texture = framebuffer = 0;
    page = nullptr;
    originX = originY = 0;
}

uint32_t MvTextureGL::glName() const { return usable() ? texture : 0; }

bool MvTextureGL::isRenderTarget() const { return usable() && framebuffer != 0; }

bool MvTextureGL::usable() const {
    return texture != 0 && device != nullptr && sharedUsable() && generation == g_generation.load();
}

// Drops the names of a texture whose context is gone (without a GL call) or hands
// them to the deferred list, and makes the texture empty.
void MvTextureGL::forgetResource() {
    dropNames();
    deferDelete(DeferredKind::Program, customProgram, generation);
    if (customProgram) shaderPending = !shaderSource.empty();
    texture = framebuffer = customProgram = 0;
    width = height = allocatedWidth = allocatedHeight = -1;
    drawingInto = false;
}

bool MvTextureGL::createResource(const uint8_t* pixels, int w, int h, int format, bool forRenderTarget) {
    (void)forRenderTarget;  // every texture can be attached to a framebuffer
    if (usable()) {
        // The old names stay valid for queued draws until the next pass deletes them.
        dropNames();
        drawingInto = false;
    } else if (texture || framebuffer || customProgram) {
        forgetResource();
    }
    width = height = allocatedWidth = allocatedHeight = -1;
    if (!device || !sharedUsable()) {
        debugLog("error: initTexture: CreateTexture2D failed");
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w < 1 || h < 1 || w > maxSize || h > maxSize || (format != kPixelFormat32 && format != kPixelFormat24)) {
        debugLog("error: initTexture: CreateTexture2D failed");
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Pictures written once are kept premultiplied (straight-alpha draws read them so).
    const bool premultiply = pixels && !dynamic && !forRenderTarget && format == kPixelFormat32;
    const bool opaque = pixels && allOpaque(pixels, w, h, w, format != kPixelFormat24);
    if (premultiply) pixels = premultipliedCopy(pixels, w, h);
    specifyBgraImage(w, h);
    if (pixels)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format == kPixelFormat24 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels);
    if (premultiply) releasePremultipliedCopy();
    GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        debugLog("error: initTexture: CreateTexture2D failed");
        return false;
    }
    if (pixels) bump(g_counters.bytesUploaded, int64_t(w) * h * (format == kPixelFormat24 ? 3 : 4));
    texelsPremultiplied = premultiply;
    opaqueTexels = opaque;
    texture = name;
    contentStamp = ++g_contentClock;
    generation = g_generation.load();
    width = allocatedWidth = pageWidth = w;
    height = allocatedHeight = pageHeight = h;
    originX = originY = 0;
    pixelFormat = format;
    return true;
}

void MvTextureGL::uploadRect(const uint8_t* pixels, int w, int h, unsigned glFormat, int rowPixels) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
    glTexSubImage2D(GL_TEXTURE_2D, 0, originX, originY, w, h, GLenum(glFormat), GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    opaqueTexels = allOpaque(pixels, w, h, rowPixels > 0 ? rowPixels : w, glFormat != GL_RGB);
    contentStamp = ++g_contentClock;
    bump(g_counters.bytesUploaded, int64_t(w) * h * (glFormat == GL_RGB ? 3 : 4));
}

int MvTextureGL::fillAtlas(const uint8_t* pixels, int w, int h, unsigned glFormat, int rowPixels, int format) {
    if (texture && !usable()) forgetResource();
    if (page && w == width && h == height) {
        if (!pixels) return 0;
        flushIfQueued(queuedSerial);
        uploadRect(pixels, w, h, glFormat, rowPixels);
        pixelFormat = format;
        return 1;
    }
    // Queued draws may read the old rectangle: they go first.
    flushIfQueued(queuedSerial);
    if (page && sharedUsable()) {
        atlasFree(page, originX, originY, rectWidth, rectHeight);
        page = nullptr;
        texture = 0;
    } else if (texture || framebuffer) {
        dropNames();
    }
    width = height = allocatedWidth = allocatedHeight = -1;
    if (!device || !sharedUsable() || w < 1 || h < 1) {
        debugLog("error: initTexture: CreateTexture2D failed");
        return 0;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    int x = 0, y = 0;
    MvAtlasPage* p = w <= maxSize && h <= maxSize ? atlasAllocate(w, h, &x, &y) : nullptr;
    if (!p) {
        debugLog("error: initTexture: CreateTexture2D failed");
        return 0;
    }
    page = p;
    texture = p->texture;
    texelsPremultiplied = false;
    generation = g_generation.load();
    originX = x;
    originY = y;
    rectWidth = w;
    rectHeight = h;
    pageWidth = p->width;
    pageHeight = p->height;
    width = allocatedWidth = w;
    height = allocatedHeight = h;
    pixelFormat = format;
    opaqueTexels = false;
    contentStamp = ++g_contentClock;
    if (pixels) uploadRect(pixels, w, h, glFormat, rowPixels);
    return 1;
}

int MvTextureGL::refreshFromBGRA(const uint8_t* pixels, int w, int h, int rowPixels) {
    if (!pixels || rowPixels < w) return 0;
    if (atlasCandidate) return fillAtlas(pixels, w, h, GL_BGRA, rowPixels, kPixelFormat32);
    if (texture && !usable()) forgetResource();
    if (!(w == width && h == height && pixelFormat == kPixelFormat32 && texture)) {
        if (!createResource(nullptr, w, h, kPixelFormat32, false)) return 0;
    } else if (!dynamic) {
        debugLog("error: D3D11: cannot update non-dynamic texture");
        return 0;
    } else {
        flushIfQueued(queuedSerial);
    }
    uploadRect(pixels, w, h, GL_BGRA, rowPixels);
    return 1;
}

bool MvTextureGL::makeFramebuffer() {
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, name);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &name);
        debugLog("error: failed to create the render target view");
        return false;
    }
    framebuffer = name;
    return true;
}

int MvTextureGL::initDrawToTexture(int w, int h, int format) {
    if (texture && !usable()) forgetResource();
    if (page) {
        // A render target has a texture of its own.
        flushIfQueued(queuedSerial);
        dropNames();
        width = height = allocatedWidth = allocatedHeight = -1;
    }
    if (w == width && h == height && format == pixelFormat && texture) {
        if (framebuffer) return 1;
        return makeFramebuffer() ? 1 : 0;
    }
    if (!createResource(nullptr, w, h, format, true)) {
        debugLog("error: initDrawToTexture: initWithOrRefreshData(NULL,...) failed");
        return 0;
    }
    if (!makeFramebuffer()) return 0;
    debugLog("initDrawToTexture OK (w=%d, h=%d)", w, h);
    return 1;
}

int MvTextureGL::initWithOrRefreshData(const uint8_t* pixels, int w, int h, int format, bool forRenderTarget) {
    if (atlasCandidate && !framebuffer && !forRenderTarget && (format == kPixelFormat32 || format == kPixelFormat24))
        return fillAtlas(pixels, w, h, format == kPixelFormat24 ? GL_RGB : GL_RGBA, 0, format);
    if (texture && !usable()) forgetResource();
    if (w == width && h == height && format == pixelFormat && texture) {
        if (!pixels) return 0;
        if (!dynamic) {
            debugLog("error: D3D11: cannot update non-dynamic texture");
            return 0;
        }
        flushIfQueued(queuedSerial);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format == kPixelFormat24 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
        opaqueTexels = allOpaque(pixels, w, h, w, format != kPixelFormat24);
        contentStamp = ++g_contentClock;
        bump(g_counters.bytesUploaded, int64_t(w) * h * (format == kPixelFormat24 ? 3 : 4));
        return 1;
    }
    return createResource(pixels, w, h, format, forRenderTarget) ? 1 : 0;
}

int MvTextureGL::drawToTexture(bool begin) {
    if (!framebuffer || !usable()) return 0;
    if (begin) {
        flushBatch();
        if (!drawingInto) {
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedFramebuffer);
            glGetIntegerv(GL_VIEWPORT, savedViewport);
            savedFlip = g_targetIsTexture;
            drawingInto = true;
        }
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        g_targetIsTexture = true;
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        opaqueTexels = false;
        contentStamp = ++g_contentClock;
        bump(g_counters.stateChanges);
        return 1;
    }
    if (!drawingInto) return 0;
    flushBatch();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(savedFramebuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    g_targetIsTexture = savedFlip;
    drawingInto = false;
    bump(g_counters.stateChanges);
    return 1;
}

bool MvTextureGL::getContent(uint8_t* buffer, int w, int h) {
    if (!buffer || w < 1 || h < 1) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    if (!usable() || w != allocatedWidth || h != allocatedHeight) {
        std::memset(buffer, 0, bytes);
        debugLog("failed: staging size differs from requested size");
        return false;
    }
    flushBatch();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (page) {
        // The rectangle of the page, read through a framebuffer made for the read.
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, name);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(originX, originY, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
        glDeleteFramebuffers(1, &name);
        return true;
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (texelsPremultiplied) unpremultiply(buffer, size_t(w) * size_t(h));
    return true;
}

int MvTextureGL::setShader(const char* source, const char* entryPoint) {
    shaderSource = source ? source : "";
    shaderEntry = entryPoint ? entryPoint : "";
    shaderPending = true;
    return 1;
}

void MvTextureGL::draw(float x, float y, float scaleX, float scaleY, float rotationDegrees, float opacity, bool,
                       bool) {
    if (!usable()) {
        debugLog("error: draw: device/texture is null");
        return;
    }
    if (width < 1 || height < 1) return;
    initBaseShaders();
    if (shaderPending) {
        shaderPending = false;
        if (customProgram) {
            // A queued draw may still use the old program: it is deleted at the next pass.
            deferDelete(DeferredKind::Program, customProgram, generation);
            customProgram = 0;
        }
        if (isIdentifier(shaderEntry)) {
            customProgram = buildProgram(shaderSource, shaderEntry, true);
        } else {
            debugLog("error compiling shader:\n%s", shaderSource.c_str());
        }
    }
    GLuint program = customProgram ? customProgram : g_shared.programNormal;
    if (!program || !g_shared.vertexStream) return;

    const float uMin = float(originX) / float(pageWidth), vMin = float(originY) / float(pageHeight);
    const float uMax = float(originX + width) / float(pageWidth);
    const float vMax = float(originY + height) / float(pageHeight);
    float matrix[16], vp[16];
    scaleRotateTranslate(scaleX, scaleY, rotationDegrees, x, y, matrix);
    viewProjection(vp);
    multiply(matrix, vp, matrix);
    applyTargetFlip(matrix);
    const float corners[4][4] = {{2.0f, -1.5f, uMax, vMax}, {-2.0f, -1.5f, uMin, vMax}, {2.0f, 1.5f, uMax, vMin},
                                 {-2.0f, 1.5f, uMin, vMin}};
    Vertex quad[4];
    for (int i = 0; i < 4; ++i) {
        transformPoint(matrix, corners[i][0], corners[i][1], 0.0f, &quad[i]);
        quad[i].u = corners[i][2];
        quad[i].v = corners[i][3];
        quad[i].u1 = quad[i].v1 = quad[i].u2 = quad[i].v2 = 0.0f;
        // Texels kept premultiplied fade by scaling every channel.
        const float tint = texelsPremultiplied && !customProgram ? opacity : 1.0f;
        quad[i].r = quad[i].g = quad[i].b = tint;
        quad[i].a = opacity;
        texelClamp(&quad[i]);
        quad[i].slot = quad[i].maskSlot = quad[i].masksKept = 0.0f;
        quad[i].straight = texelsPremultiplied ? 0.0f : 1.0f;
    }
    Run key;
    key.program = program;
    key.textures[0] = texture;
    key.nearest[0] = nearestFilter != 0;
    if (customProgram) {
        // Custom shaders write straight colour and see the texture, its mask, the texture.
        key.premultiplied = false;
        key.slots = 3;
        key.nearest[1] = key.nearest[2] = key.nearest[0];
        key.textures[2] = texture;
        GLuint mask = texture;
        if (auto* m = dynamic_cast<MvTextureGL*>(maskTexture); m && m->usable()) {
            mask = m->texture;
            m->queuedSerial = g_batch.serial;
            g_batch.newestContent = std::max(g_batch.newestContent, m->contentStamp);
        }
        key.textures[1] = mask;
        Constants constants;
        std::memcpy(constants.matFinal, matrix, sizeof(matrix));
        constants.colorFinal[0] = constants.colorFinal[1] = constants.colorFinal[2] = 1.0f;
        constants.colorFinal[3] = opacity;
        constants.mix = mixValue;
        constants.deltaTime = deltaTime;
        constants.totalTime = totalTime;
        constants.aux = 0.0f;
        key.custom = int(g_batch.constants.size());
        g_batch.constants.push_back(constants);
    }
    queuedSerial = g_batch.serial;
    g_batch.newestContent = std::max(g_batch.newestContent, contentStamp);
    queueQuad(key, quad, g_batch.newestContent, false,
              opaqueTexels && !customProgram && opacity >= 1.0f && rotationDegrees == 0.0f);
}

// The centres of the texture's edge texels: reads stay inside its own rectangle.
void MvTextureGL::texelClamp(void* vertex) const {
    auto* v = static_cast<Vertex*>(vertex);
    v->clampLeft = (float(originX) + 0.5f) / float(pageWidth);
    v->clampTop = (float(originY) + 0.5f) / float(pageHeight);
    v->clampRight = (float(originX + width) - 0.5f) / float(pageWidth);
    v->clampBottom = (float(originY + height) - 0.5f) / float(pageHeight);
}

void MvTextureGL::drawRegion(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                             int blendMode, float scaleX, float scaleY, float rotationDegrees, float opacity, bool) {
    drawRegionCore(srcX, srcY, srcWidth, srcHeight, dstX, dstY, srcWidth, srcHeight, nullptr, 0, 0, nullptr, 0, 0,
                   scaleX, scaleY, rotationDegrees, opacity, blendMode);
}

void MvTextureGL::drawRegionStretched(float srcX, float srcY, float srcWidth, float srcHeight, float dstX,
                                      float dstY, float dstWidth, float dstHeight, int blendMode, int, bool) {
    drawRegionCore(srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth, dstHeight, nullptr, 0, 0, nullptr, 0, 0,
                   1.0f, 1.0f, 0.0f, 1.0f, blendMode);
}

void MvTextureGL::drawRegionMasked(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                                   MvTexture* mask1, float mask1X, float mask1Y, MvTexture* mask2, float mask2X,
                                   float mask2Y, float scaleX, float scaleY, float rotationDegrees) {
    drawRegionCore(srcX, srcY, srcWidth, srcHeight, dstX, dstY, srcWidth, srcHeight,
                   dynamic_cast<MvTextureGL*>(mask1), mask1X, mask1Y, dynamic_cast<MvTextureGL*>(mask2), mask2X,
                   mask2Y, scaleX, scaleY, rotationDegrees, 1.0f, kBlendAlpha);
}

void MvTextureGL::drawRegionCore(float srcX, float srcY, float srcWidth, float srcHeight, float dstX, float dstY,
                                 float dstWidth, float dstHeight, MvTextureGL* mask1, float mask1X, float mask1Y,
                                 MvTextureGL* mask2, float mask2X, float mask2Y, float scaleX, float scaleY,
                                 float rotationDegrees, float opacity, int blendMode) {
    if (!usable()) {
        debugLog("error: draw: device/texture are null");
        return;
    }
    if (!(srcWidth > 0.0f) || !(srcHeight > 0.0f)) return;
    if (dstWidth < 0.0f) dstWidth = srcWidth;
    if (dstHeight < 0.0f) dstHeight = srcHeight;
    // A mask without pixels lets nothing through.
    if ((mask1 && !mask1->usable()) || (mask2 && !mask2->usable())) return;
    initBaseShaders();
    // One mask is read by the sprite program itself; two take a program of their own.
    GLuint program = mask2 ? g_shared.programMask2 : g_shared.programNormal;
    if (!program || !g_shared.vertexStream) return;

    // Source rectangles are in texture units; the texture holds scale texels per unit.
    auto texelsPerUnit = [](const MvTexture* t) {
        return t->scale > 0.0f && std::isfinite(t->scale) ? t->scale : 1.0f;
    };
    const float s = texelsPerUnit(this);
    const float uLeft = (float(originX) + srcX * s) / float(pageWidth);
    const float vTop = (float(originY) + srcY * s) / float(pageHeight);
    const float uRight = uLeft + srcWidth * s / float(pageWidth);
    const float vBottom = vTop + srcHeight * s / float(pageHeight);
    float m1[4] = {0, 0, 0, 0}, m2[4] = {0, 0, 0, 0};  // left, top, right, bottom
    auto maskRect = [&](const MvTextureGL* mask, float mx, float my, float* r) {
        const float ms = texelsPerUnit(mask);
        r[0] = (float(mask->originX) + mx * ms) / float(mask->pageWidth);
        r[1] = (float(mask->originY) + my * ms) / float(mask->pageHeight);
        r[2] = r[0] + srcWidth * ms / float(mask->pageWidth);
        r[3] = r[1] + srcHeight * ms / float(mask->pageHeight);
    };
    if (mask1) maskRect(mask1, mask1X, mask1Y, m1);
    if (mask2) maskRect(mask2, mask2X, mask2Y, m2);

    const float hw = dstWidth * 0.5f, hh = dstHeight * 0.5f;
    float matrix[16], projection[16];
    scaleRotateTranslate(scaleX, scaleY, rotationDegrees, dstX + hw, dstY + hh, matrix);
    orthographic(float(g_viewWidth), float(g_viewHeight), projection);
    multiply(matrix, projection, matrix);
    applyTargetFlip(matrix);
    // Premultiplied texels (handed over so, or kept so) fade by scaling every channel.
    const bool premultiplied = blendMode == kBlendPremultiplied || texelsPremultiplied;
    const float tint = premultiplied ? opacity : 1.0f;
    const float straight = premultiplied ? 0.0f : 1.0f;
    // Masks kept premultiplied are read straight again: 1 for the first, 2 for the second.
    const float masksKept =
        float((mask1 && mask1->texelsPremultiplied ? 1 : 0) + (mask2 && mask2->texelsPremultiplied ? 2 : 0));
    Vertex quad[4] = {
        {0, 0, 0, 0, uRight, vTop, m1[2], m1[1], m2[2], m2[1], tint, tint, tint, opacity, 0, 0, 0, 0, 0, straight, 0, 0},
        {0, 0, 0, 0, uLeft, vTop, m1[0], m1[1], m2[0], m2[1], tint, tint, tint, opacity, 0, 0, 0, 0, 0, straight, 0, 0},
        {0, 0, 0, 0, uRight, vBottom, m1[2], m1[3], m2[2], m2[3], tint, tint, tint, opacity, 0, 0, 0, 0, 0, straight, 0,
         0},
        {0, 0, 0, 0, uLeft, vBottom, m1[0], m1[3], m2[0], m2[3], tint, tint, tint, opacity, 0, 0, 0, 0, 0, straight, 0,
         0},
    };
    transformPoint(matrix, hw, -hh, 0.0f, &quad[0]);
    transformPoint(matrix, -hw, -hh, 0.0f, &quad[1]);
    transformPoint(matrix, hw, hh, 0.0f, &quad[2]);
    transformPoint(matrix, -hw, hh, 0.0f, &quad[3]);
    for (Vertex& v : quad) {
        texelClamp(&v);
        v.masksKept = masksKept;
    }

    Run key;
    key.program = program;
    key.textures[0] = texture;
    key.slots = mask2 ? 3 : mask1 ? 2 : 1;
    key.textures[1] = mask1 ? mask1->texture : 0;
    key.textures[2] = mask2 ? mask2->texture : 0;
    key.texWidth[0] = pageWidth;
    key.texHeight[0] = pageHeight;
    if (mask1) {
        key.texWidth[1] = mask1->pageWidth;
        key.texHeight[1] = mask1->pageHeight;
    }
    // Masks are read with the main texture's filtering.
    for (int i = 0; i < key.slots; ++i) key.nearest[i] = nearestFilter != 0;
    queuedSerial = g_batch.serial;
    g_batch.newestContent = std::max(g_batch.newestContent, contentStamp);
    if (mask1) {
        mask1->queuedSerial = g_batch.serial;
        g_batch.newestContent = std::max(g_batch.newestContent, mask1->contentStamp);
    }
    if (mask2) {
        mask2->queuedSerial = g_batch.serial;
        g_batch.newestContent = std::max(g_batch.newestContent, mask2->contentStamp);
    }
    uint64_t stamp = contentStamp;
    if (mask1) stamp = std::max(stamp, mask1->contentStamp);
    if (mask2) stamp = std::max(stamp, mask2->contentStamp);
    queueQuad(key, quad, stamp, mask1 && !mask2,
              opaqueTexels && !mask1 && !mask2 && opacity >= 1.0f && rotationDegrees == 0.0f);
}

void setRenderViewSize(int width, int height) {
    g_viewWidth = width;
    g_viewHeight = height;
}

void lineBatchSetStyle(float, float red, float green, float blue, float alpha) {
    g_lineColor[0] = red;
    g_lineColor[1] = green;
    g_lineColor[2] = blue;
    g_lineColor[3] = alpha;
}

void lineBatchClear() { g_lineCount = 0; }

void lineBatchAdd(float x1, float y1, float x2, float y2) {
    if (g_lineCount + 2 > kLineBatchVertices) lineBatchDraw();
    if (g_lineCount + 2 > kLineBatchVertices) g_lineCount = 0;  // could not draw: start over
    float* p = g_lineBatch + g_lineCount * 3;
    p[0] = x1;
    p[1] = y1;
    p[2] = 0.0f;
    p[3] = x2;
    p[4] = y2;
    p[5] = 0.0f;
    g_lineCount += 2;
}

int lineBatchCount() { return g_lineCount; }

void lineBatchDraw() {
    if (g_lineCount == 0) return;
    const int lineVertices = g_lineCount;
    g_lineCount = 0;
    MvGLDevice* device = g_renderDevice;
    if (!g_renderContext || !device || !sharedUsable()) return;
    initBaseShaders();
    if (!g_shared.programLine || !g_shared.vertexStream) return;
    float matrix[16];
    orthographic(float(g_viewWidth), float(g_viewHeight), matrix);
    applyTargetFlip(matrix);
    Run run;
    run.kind = RunKind::Lines;
    run.moving = queuingMoving();
    run.program = g_shared.programLine;
    run.first = int(g_batch.vertices.size());
    run.count = lineVertices;
    g_batch.runs.push_back(run);
    for (int i = 0; i < lineVertices; ++i) {
        Vertex v{};
        transformPoint(matrix, g_lineBatch[i * 3], g_lineBatch[i * 3 + 1], g_lineBatch[i * 3 + 2], &v);
        v.r = g_lineColor[0];
        v.g = g_lineColor[1];
        v.b = g_lineColor[2];
        v.a = g_lineColor[3];
        g_batch.vertices.push_back(v);
    }
    g_batch.stamps.insert(g_batch.stamps.end(), size_t(lineVertices / 2), 0);
    g_batch.opaque.insert(g_batch.opaque.end(), size_t(lineVertices / 2), 0);
}

void flushSpriteBatch() {
    if (!sharedUsable()) {
        discardBatch();
        return;
    }
    flushBatch();
}

void beginRenderPass() {
    flushSpriteBatch();
    {
        const MvDrawCounters now = countersNow();
        std::lock_guard<std::mutex> lock(g_passCountersMutex);
        g_lastPass.drawCalls = now.drawCalls - g_passStart.drawCalls;
        g_lastPass.textureBinds = now.textureBinds - g_passStart.textureBinds;
        g_lastPass.stateChanges = now.stateChanges - g_passStart.stateChanges;
        g_lastPass.bytesUploaded = now.bytesUploaded - g_passStart.bytesUploaded;
        g_lastPass.vertexBytes = now.vertexBytes - g_passStart.vertexBytes;
        g_lastPass.passesReused = now.passesReused - g_passStart.passesReused;
        g_lastPass.pixelsRedrawn = now.pixelsRedrawn - g_passStart.pixelsRedrawn;
        g_lastPass.pixelsMoved = now.pixelsMoved - g_passStart.pixelsMoved;
        g_lastPass.pixelsOverlaid = now.pixelsOverlaid - g_passStart.pixelsOverlaid;
        g_passStart = now;
    }
    bump(g_counters.passes);
    // One orphaning per pass: the stream starts empty, with room for the largest pass.
    if (!sharedUsable() || !g_shared.vertexStream) return;
    g_shared.streamBytes = std::max(g_shared.streamBytes, g_shared.passPeak);
    glBindBuffer(GL_ARRAY_BUFFER, g_shared.vertexStream);
    glBufferData(GL_ARRAY_BUFFER, g_shared.streamBytes, nullptr, GL_STREAM_DRAW);
    g_shared.streamHead = 0;
}

namespace {

bool sameRun(const Run& a, const Run& b) {
    if (a.kind != b.kind || a.premultiplied != b.premultiplied || a.custom >= 0 || b.custom >= 0 ||
        a.program != b.program || a.slots != b.slots || a.masked != b.masked || a.exact != b.exact ||
        a.first != b.first || a.count != b.count)
        return false;
    for (int i = 0; i < a.slots; ++i)
        if (a.textures[i] != b.textures[i] || a.nearest[i] != b.nearest[i]) return false;
    return true;
}

// The queued pass equals the last one drawn into the target.
bool batchEqualsRecord() {
    if (!g_retained.recordValid || g_batch.newestContent > g_retained.clockAtRecord) return false;
    if (g_batch.runs.size() != g_retained.runs.size() || g_batch.vertices.size() != g_retained.vertices.size())
        return false;
    for (size_t i = 0; i < g_batch.runs.size(); ++i)
        if (!sameRun(g_batch.runs[i], g_retained.runs[i])) return false;
    return g_batch.vertices.empty() ||
           std::memcmp(g_batch.vertices.data(), g_retained.vertices.data(), g_batch.vertices.size() * sizeof(Vertex)) ==
               0;
}

// ---- Changed areas of a kept pass ----

// A primitive of a batch: a quad (four vertices) or a line segment (two).
struct Prim {
    int first = 0;
    int count = 0;
    const Run* run = nullptr;
};

// More rectangles than this are merged; a pass whose changed area exceeds the share of
// the target below is drawn whole.
constexpr size_t kMaxDamageRects = 32;
constexpr double kWholeRedrawShare = 0.6;
constexpr int kDamageMargin = 2;  // pixels around a primitive (filtering, rounding)
constexpr size_t kMaxPresentRects = 2;  // more changed rectangles are copied as their bounds

std::vector<Prim> g_oldPrims;
std::vector<Prim> g_newPrims;
Damage g_damage;

void buildPrims(const std::vector<Run>& runs, std::vector<Prim>& out, std::vector<int>* runStart) {
    out.clear();
    if (runStart) runStart->clear();
    for (const Run& run : runs) {
        if (runStart) runStart->push_back(int(out.size()));
        const int size = run.kind == RunKind::Lines ? 2 : 4;
        for (int v = 0; v + size <= run.count; v += size) out.push_back(Prim{run.first + v, size, &run});
    }
}

// The target pixels a primitive can reach; false when it cannot be told (behind the eye,
// not finite).
bool primRect(const Vertex* v, int count, int width, int height, DamageRect* out) {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!vertexBounds(v, count, width, height, x0, y0, x1, y1)) return false;
    const auto clampTo = [](float value, int limit) {
        return int(std::clamp(value, -1.0f, float(limit) + 1.0f));
    };
    out->x0 = std::max(0, clampTo(std::floor(x0), width) - kDamageMargin);
    out->y0 = std::max(0, clampTo(std::floor(y0), height) - kDamageMargin);
    out->x1 = std::min(width, clampTo(std::ceil(x1), width) + kDamageMargin);
    out->y1 = std::min(height, clampTo(std::ceil(y1), height) + kDamageMargin);
    return true;
}

// The target pixels whose centres a primitive can cover (no margin): what a primitive
// drawn after it covers of it; false as primRect.
bool primPixels(const Vertex* v, int count, int width, int height, DamageRect* out) {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!vertexBounds(v, count, width, height, x0, y0, x1, y1)) return false;
    if (count == 2) {
        // A line covers the pixels it passes through, up to half a pixel on each side.
        x0 -= 1.0f;
        y0 -= 1.0f;
        x1 += 1.0f;
        y1 += 1.0f;
    }
    const auto clampTo = [](float value, int limit) { return int(std::clamp(value, 0.0f, float(limit))); };
    out->x0 = clampTo(std::floor(x0), width);
    out->y0 = clampTo(std::floor(y0), height);
    out->x1 = clampTo(std::ceil(x1), width);
    out->y1 = clampTo(std::ceil(y1), height);
    return true;
}

// Whether the recorded primitive i and the queued primitive j draw the same pixels.
bool samePrim(size_t i, size_t j) {
    const Prim& a = g_oldPrims[i];
    const Prim& b = g_newPrims[j];
    if (g_batch.stamps[j] > g_retained.clockAtRecord || a.count != b.count) return false;
    const Run& ra = *a.run;
    const Run& rb = *b.run;
    if (ra.kind != rb.kind || ra.program != rb.program || ra.premultiplied != rb.premultiplied || ra.custom >= 0 ||
        rb.custom >= 0)
        return false;
    const Vertex* va = &g_retained.vertices[size_t(a.first)];
    const Vertex* vb = &g_batch.vertices[size_t(b.first)];
    if (ra.kind == RunKind::Quads && ra.program == g_shared.programNormal) {
        // Units differ between passes; what counts is the texture read.
        const int sa = int(va->slot), sb = int(vb->slot);
        const int ma = int(va->maskSlot) - 1, mb = int(vb->maskSlot) - 1;
        if (sa < 0 || sb < 0 || sa >= kRunSlots || sb >= kRunSlots || ma >= kRunSlots || mb >= kRunSlots) return false;
        if (ra.textures[sa] != rb.textures[sb] || ra.nearest[sa] != rb.nearest[sb] || (ma < 0) != (mb < 0)) return false;
        if (ma >= 0 && (ra.textures[ma] != rb.textures[mb] || ra.nearest[ma] != rb.nearest[mb])) return false;
        for (int k = 0; k < a.count; ++k)
            if (std::memcmp(&va[k], &vb[k], offsetof(Vertex, slot)) != 0 || va[k].straight != vb[k].straight ||
                va[k].masksKept != vb[k].masksKept)
                return false;
        return true;
    }
    if (ra.slots != rb.slots) return false;
    for (int k = 0; k < ra.slots; ++k)
        if (ra.textures[k] != rb.textures[k] || ra.nearest[k] != rb.nearest[k]) return false;
    return std::memcmp(va, vb, size_t(a.count) * sizeof(Vertex)) == 0;
}

DamageRect unite(const DamageRect& a, const DamageRect& b) {
    return DamageRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Adds a changed rectangle: overlapping ones are merged (with thin, only where their
// union covers no more than the two apart; each rectangle is drawn whole, so overlaps
// may stay), and beyond the limit the two whose union grows least.
void addDamage(std::vector<DamageRect>& rects, DamageRect r, size_t limit = kMaxDamageRects, bool thin = false) {
    if (r.empty()) return;
    for (;;) {
        bool merged = false;
        for (size_t i = 0; i < rects.size(); ++i) {
            if (!intersects(rects[i], r)) continue;
            if (thin && unite(rects[i], r).area() > rects[i].area() + r.area()) continue;
            r = unite(rects[i], r);
            rects[i] = rects.back();
            rects.pop_back();
            merged = true;
            break;
        }
        if (!merged) break;
    }
    rects.push_back(r);
    if (rects.size() <= limit) return;
    size_t bestA = 0, bestB = 1;
    int64_t bestGrowth = INT64_MAX;
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j) {
            const int64_t growth = unite(rects[i], rects[j]).area() - rects[i].area() - rects[j].area();
            if (growth < bestGrowth) {
                bestGrowth = growth;
                bestA = i;
                bestB = j;
            }
        }
    const DamageRect joined = unite(rects[bestA], rects[bestB]);
    rects.erase(rects.begin() + std::ptrdiff_t(bestB));
    rects.erase(rects.begin() + std::ptrdiff_t(bestA));
    addDamage(rects, joined, limit, thin);
}

// Works out where the queued pass differs from the recorded one: primitives the two
// share at the start and at the end are unchanged; between them, when both have the same
// number, each pair is compared, otherwise all of them changed. A changed primitive
// damages where it was and where it is. False when the pass should be drawn whole.
bool findDamage(Damage& d) {
    const int width = g_retained.width, height = g_retained.height;
    buildPrims(g_retained.runs, g_oldPrims, nullptr);
    buildPrims(g_batch.runs, g_newPrims, &d.runPrimStart);
    if (g_oldPrims.size() != g_retained.stamps.size() || g_newPrims.size() != g_batch.stamps.size()) return false;
    d.rects.clear();
    d.primBounds.resize(g_newPrims.size());
    const DamageRect whole{0, 0, width, height};
    for (size_t j = 0; j < g_newPrims.size(); ++j)
        if (!primRect(&g_batch.vertices[size_t(g_newPrims[j].first)], g_newPrims[j].count, width, height,
                      &d.primBounds[j]))
            d.primBounds[j] = whole;
    const size_t n = g_oldPrims.size(), m = g_newPrims.size();
    size_t prefix = 0;
    while (prefix < n && prefix < m && samePrim(prefix, prefix)) ++prefix;
    size_t suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && samePrim(n - 1 - suffix, m - 1 - suffix)) ++suffix;
    bool ok = true;
    const auto addOld = [&](size_t i) {
        DamageRect r;
        if (!primRect(&g_retained.vertices[size_t(g_oldPrims[i].first)], g_oldPrims[i].count, width, height, &r))
            ok = false;
        else
            addDamage(d.rects, r);
    };
    const auto addNew = [&](size_t j) {
        if (d.primBounds[j].x0 == 0 && d.primBounds[j].y0 == 0 && d.primBounds[j].x1 == width &&
            d.primBounds[j].y1 == height)
            ok = false;
        else
            addDamage(d.rects, d.primBounds[j]);
    };
    if (n - suffix - prefix == m - suffix - prefix) {
        for (size_t i = prefix; i < n - suffix && ok; ++i) {
            if (samePrim(i, i)) continue;
            addOld(i);
            addNew(i);
        }
    } else {
        for (size_t i = prefix; i < n - suffix && ok; ++i) addOld(i);
        for (size_t j = prefix; j < m - suffix && ok; ++j) addNew(j);
    }
    if (!ok) return false;
    int64_t area = 0;
    for (const DamageRect& r : d.rects) area += r.area();
    return double(area) <= kWholeRedrawShare * double(width) * double(height);
}

// ---- Content moved within the kept picture (a scrolled list) ----
//
// When a pass queues much of the last one again moved up or down by a whole number of
// pixels, the kept picture is copied within itself by that amount where the moved
// opaque primitives lie (the moved area), and drawn anew only where the copy does not
// show the new pass: primitives that are not in the last pass so moved (inside the moved
// area) or in place (outside it), less what opaque moved primitives drawn later hide.

// A moved pixel costs about this share of a pixel drawn anew (a copy of rows).
constexpr double kMoveCostShare = 0.25;
// Candidates compared for one primitive, and primitives asked for the distance.
constexpr int kMoveCandidates = 64;
constexpr int kMoveSamples = 64;
// Pixel positions closer than this are the same.
constexpr float kMoveTolerance = 1.0f / 32.0f;
// A move leaves more, thinner rectangles to draw (the ends of the moved area, a scroll
// bar over it): they are merged only beyond this many.
constexpr size_t kMaxMovedDamageRects = 24;

struct KeyedPrim {
    uint64_t key = 0;
    uint32_t index = 0;
    bool operator<(const KeyedPrim& o) const { return key != o.key ? key < o.key : index < o.index; }
};
std::vector<KeyedPrim> g_oldKeys;
std::vector<int> g_pairOfNew;   // the recorded primitive each queued one is paired with, or -1
std::vector<uint8_t> g_oldPaired;
std::vector<uint8_t> g_newInPlace, g_oldInPlace;  // paired in place
struct Occluder {
    DamageRect r;
    int oldIndex = 0;
    int newIndex = 0;
};
std::vector<Occluder> g_occluders;
struct Box {
    float box[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in target pixels
    int oldIndex = 0;
    int newIndex = 0;
};
std::vector<Box> g_boxes;
std::vector<std::pair<int, int>> g_spans;
Damage g_movedDamage;

// The textures a primitive reads (main and mask, with filtering), whatever the units.
struct PrimTextures {
    GLuint texture[3] = {0, 0, 0};
    bool nearest[3] = {false, false, false};
};
bool primTextures(const Prim& p, const Vertex* v, PrimTextures* out) {
    const Run& run = *p.run;
    if (run.custom >= 0) return false;
    if (run.kind == RunKind::Quads && run.program == g_shared.programNormal) {
        const int s = int(v->slot), m = int(v->maskSlot) - 1;
        if (s < 0 || s >= kRunSlots || m >= kRunSlots) return false;
        out->texture[0] = run.textures[s];
        out->nearest[0] = run.nearest[s];
        if (m >= 0) {
            out->texture[1] = run.textures[m];
            out->nearest[1] = run.nearest[m];
        }
        return true;
    }
    for (int k = 0; k < run.slots && k < 3; ++k) {
        out->texture[k] = run.textures[k];
        out->nearest[k] = run.nearest[k];
    }
    return true;
}

uint64_t mix64(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

// A primitive's key: everything it draws with but its vertical position.
uint64_t primKey(const Prim& p, const Vertex* v) {
    PrimTextures t;
    if (!primTextures(p, v, &t)) return 0;
    const Run& run = *p.run;
    uint64_t h = mix64(uint64_t(p.count), uint64_t(run.kind) | uint64_t(run.premultiplied) << 8 |
                                               uint64_t(run.program) << 16);
    for (int k = 0; k < 3; ++k) h = mix64(h, uint64_t(t.texture[k]) << 1 | uint64_t(t.nearest[k]));
    for (int i = 0; i < p.count; ++i) {
        const Vertex& x = v[i];
        uint32_t bits[3];
        std::memcpy(&bits[0], &x.x, 4);
        std::memcpy(&bits[1], &x.z, 4);
        std::memcpy(&bits[2], &x.w, 4);
        for (uint32_t b : bits) h = mix64(h, b);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&x) + offsetof(Vertex, u);
        for (size_t k = 0; k + 4 <= offsetof(Vertex, slot) - offsetof(Vertex, u); k += 4) {
            uint32_t b;
            std::memcpy(&b, bytes + k, 4);
            h = mix64(h, b);
        }
        uint32_t b;
        std::memcpy(&b, &x.straight, 4);
        h = mix64(h, b);
        std::memcpy(&b, &x.masksKept, 4);
        h = mix64(h, b);
    }
    return h | 1;  // 0: cannot be compared
}

float pixelY(const Vertex& v, int height) { return (v.y / v.w * 0.5f + 0.5f) * float(height); }

// Whether the recorded primitive i moved up by dy target pixels draws what the queued
// primitive j draws.
bool sameMoved(size_t i, size_t j, int dy, int height) {
    const Prim& a = g_oldPrims[i];
    const Prim& b = g_newPrims[j];
    if (g_batch.stamps[j] > g_retained.clockAtRecord || a.count != b.count) return false;
    const Run& ra = *a.run;
    const Run& rb = *b.run;
    if (ra.kind != rb.kind || ra.program != rb.program || ra.premultiplied != rb.premultiplied) return false;
    const Vertex* va = &g_retained.vertices[size_t(a.first)];
    const Vertex* vb = &g_batch.vertices[size_t(b.first)];
    PrimTextures ta, tb;
    if (!primTextures(a, va, &ta) || !primTextures(b, vb, &tb)) return false;
    for (int k = 0; k < 3; ++k)
        if (ta.texture[k] != tb.texture[k] || ta.nearest[k] != tb.nearest[k]) return false;
    for (int k = 0; k < a.count; ++k) {
        const Vertex& x = va[k];
        const Vertex& y = vb[k];
        if (x.x != y.x || x.z != y.z || x.w != y.w || x.straight != y.straight || x.masksKept != y.masksKept ||
            std::memcmp(&x.u, &y.u, offsetof(Vertex, slot) - offsetof(Vertex, u)) != 0)
            return false;
        if (!(std::fabs(pixelY(x, height) + float(dy) - pixelY(y, height)) <= kMoveTolerance)) return false;
    }
    return true;
}

// Pairs queued primitives with recorded ones moved by dy pixels, keeping their order:
// each queued one with the first later recorded one that draws the same. g_oldKeys holds
// the recorded primitives' keys, sorted.
void pairMoved(int dy, int height) {
    g_pairOfNew.assign(g_newPrims.size(), -1);
    g_oldPaired.assign(g_oldPrims.size(), 0);
    int last = -1;
    for (size_t j = 0; j < g_newPrims.size(); ++j) {
        const uint64_t key = primKey(g_newPrims[j], &g_batch.vertices[size_t(g_newPrims[j].first)]);
        if (!key) continue;
        auto it = std::lower_bound(g_oldKeys.begin(), g_oldKeys.end(), KeyedPrim{key, uint32_t(last + 1)});
        for (int tries = 0; it != g_oldKeys.end() && it->key == key && tries < kMoveCandidates; ++it, ++tries) {
            if (!sameMoved(it->index, j, dy, height)) continue;
            g_pairOfNew[j] = int(it->index);
            g_oldPaired[it->index] = 1;
            last = int(it->index);
            break;
        }
    }
}

// The bounds in target pixels of an axis-aligned quad; false for other primitives.
bool quadBox(const Vertex* v, int count, int width, int height, float* box) {
    if (count != 4) return false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!vertexBounds(v, count, width, height, x0, y0, x1, y1)) return false;
    for (int i = 0; i < 4; ++i) {
        const float x = (v[i].x / v[i].w * 0.5f + 0.5f) * float(width);
        const float y = pixelY(v[i], height);
        if (!(std::fabs(x - x0) < 1e-3f || std::fabs(x - x1) < 1e-3f)) return false;
        if (!(std::fabs(y - y0) < 1e-3f || std::fabs(y - y1) < 1e-3f)) return false;
    }
    box[0] = x0;
    box[1] = y0;
    box[2] = x1;
    box[3] = y1;
    return true;
}

// The pixels whose centres lie inside the box (by more than the tolerance): those a quad
// of these bounds covers whole.
DamageRect coveredPixels(const float* box, int width, int height) {
    const auto from = [](float edge) { return int(std::floor(edge + kMoveTolerance - 0.5f)) + 1; };
    const auto to = [](float edge) { return int(std::ceil(edge - kMoveTolerance - 0.5f)); };
    return DamageRect{std::max(0, from(box[0])), std::max(0, from(box[1])), std::min(width, to(box[2])),
                      std::min(height, to(box[3]))};
}

DamageRect intersection(const DamageRect& a, const DamageRect& b) {
    return DamageRect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Adds r less the moved opaque primitives drawn after the one r belongs to (its index in
// the recorded pass when fromOld, else in the queued one) that span r's width.
void addUnhidden(std::vector<DamageRect>& rects, DamageRect r, int index, bool fromOld) {
    if (r.empty()) return;
    g_spans.clear();
    for (const Occluder& o : g_occluders) {
        if ((fromOld ? o.oldIndex : o.newIndex) <= index) continue;
        if (o.r.x0 > r.x0 || o.r.x1 < r.x1 || o.r.y1 <= r.y0 || o.r.y0 >= r.y1) continue;
        g_spans.emplace_back(o.r.y0, o.r.y1);
    }
    std::sort(g_spans.begin(), g_spans.end());
    int y = r.y0;
    for (const auto& [a, b] : g_spans) {
        if (a > y) addDamage(rects, DamageRect{r.x0, y, r.x1, std::min(a, r.y1)}, kMaxMovedDamageRects, true);
        y = std::max(y, b);
        if (y >= r.y1) return;
    }
    if (y < r.y1) addDamage(rects, DamageRect{r.x0, y, r.x1, r.y1}, kMaxMovedDamageRects, true);
}

// Adds r less the area a.
void addOutside(std::vector<DamageRect>& rects, const DamageRect& r, const DamageRect& a) {
    if (r.empty()) return;
    const DamageRect in = intersection(r, a);
    if (in.empty()) {
        addDamage(rects, r, kMaxMovedDamageRects, true);
        return;
    }
    addDamage(rects, DamageRect{r.x0, r.y0, r.x1, in.y0}, kMaxMovedDamageRects, true);
    addDamage(rects, DamageRect{r.x0, in.y1, r.x1, r.y1}, kMaxMovedDamageRects, true);
    addDamage(rects, DamageRect{r.x0, in.y0, in.x0, in.y1}, kMaxMovedDamageRects, true);
    addDamage(rects, DamageRect{in.x1, in.y0, r.x1, in.y1}, kMaxMovedDamageRects, true);
}

// The distance most of the queued primitives not drawn in place moved by since the
// recorded pass (weighted by their size), 0 when none moved a whole number of pixels.
int movedDistance(int width, int height) {
    struct Vote {
        int dy = 0;
        double weight = 0;
    };
    Vote votes[8];
    int voteCount = 0, samples = 0;
    for (size_t j = 0; j < g_newPrims.size() && samples < kMoveSamples; ++j) {
        if (g_pairOfNew[j] >= 0 || g_batch.stamps[j] > g_retained.clockAtRecord) continue;
        const Vertex* vb = &g_batch.vertices[size_t(g_newPrims[j].first)];
        const uint64_t key = primKey(g_newPrims[j], vb);
        if (!key) continue;
        auto it = std::lower_bound(g_oldKeys.begin(), g_oldKeys.end(), KeyedPrim{key, 0});
        if (it == g_oldKeys.end() || it->key != key) continue;
        ++samples;
        const Vertex* va = &g_retained.vertices[size_t(g_oldPrims[it->index].first)];
        const float d = pixelY(vb[0], height) - pixelY(va[0], height);
        const float rounded = std::round(d);
        if (!(std::fabs(d - rounded) <= kMoveTolerance) || rounded == 0.0f || std::fabs(rounded) >= float(height))
            continue;
        const int dy = int(rounded);
        if (!sameMoved(it->index, j, dy, height)) continue;
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        vertexBounds(vb, g_newPrims[j].count, width, height, x0, y0, x1, y1);
        const double weight = 1.0 + double(x1 - x0) * double(y1 - y0);
        int k = 0;
        while (k < voteCount && votes[k].dy != dy) ++k;
        if (k == voteCount) {
            if (voteCount == 8) continue;
            votes[voteCount++] = Vote{dy, 0};
        }
        votes[k].weight += weight;
    }
    int best = 0;
    double bestWeight = 0;
    for (int k = 0; k < voteCount; ++k)
        if (votes[k].weight > bestWeight) {
            bestWeight = votes[k].weight;
            best = votes[k].dy;
        }
    return best;
}

// Works out a move of the kept picture and what must be drawn after it (d, with the
// queued primitives' bounds), *dyOut and *area the move; false when no move pays.
bool findMovedDamage(Damage& d, int* dyOut, DamageRect* area) {
    const int width = g_retained.width, height = g_retained.height;
    buildPrims(g_retained.runs, g_oldPrims, nullptr);
    buildPrims(g_batch.runs, g_newPrims, &d.runPrimStart);
    if (g_oldPrims.size() != g_retained.stamps.size() || g_newPrims.size() != g_batch.stamps.size() ||
        g_oldPrims.size() != g_retained.opaque.size() || g_newPrims.size() != g_batch.opaque.size())
        return false;
    g_oldKeys.clear();
    for (size_t i = 0; i < g_oldPrims.size(); ++i) {
        const uint64_t key = primKey(g_oldPrims[i], &g_retained.vertices[size_t(g_oldPrims[i].first)]);
        if (key) g_oldKeys.push_back(KeyedPrim{key, uint32_t(i)});
    }
    std::sort(g_oldKeys.begin(), g_oldKeys.end());
    const DamageRect whole{0, 0, width, height};
    d.rects.clear();
    d.primBounds.resize(g_newPrims.size());
    for (size_t j = 0; j < g_newPrims.size(); ++j)
        if (!primRect(&g_batch.vertices[size_t(g_newPrims[j].first)], g_newPrims[j].count, width, height,
                      &d.primBounds[j]))
            d.primBounds[j] = whole;

    // In place first: what the picture outside the moved area must show anew.
    pairMoved(0, height);
    const int dy = movedDistance(width, height);
    if (dy == 0) return false;
    g_newInPlace.assign(g_newPrims.size(), 0);
    for (size_t j = 0; j < g_newPrims.size(); ++j) g_newInPlace[j] = g_pairOfNew[j] >= 0;
    g_oldInPlace.assign(g_oldPaired.begin(), g_oldPaired.end());

    // Moved: the area the moved opaque primitives cover, inside the target both before
    // and after the move.
    pairMoved(dy, height);
    // Quads that meet edge to edge cover the pixels on their common edge between them:
    // runs of them (rows of a list) count as one, drawn where the first of them is.
    g_occluders.clear();
    g_boxes.clear();
    for (size_t j = 0; j < g_newPrims.size(); ++j) {
        const int i = g_pairOfNew[j];
        if (i < 0 || !g_batch.opaque[j] || !g_retained.opaque[size_t(i)]) continue;
        Box b;
        if (!quadBox(&g_batch.vertices[size_t(g_newPrims[j].first)], g_newPrims[j].count, width, height, b.box))
            continue;
        b.oldIndex = i;
        b.newIndex = int(j);
        g_boxes.push_back(b);
    }
    std::sort(g_boxes.begin(), g_boxes.end(), [](const Box& a, const Box& b) {
        if (a.box[0] != b.box[0]) return a.box[0] < b.box[0];
        if (a.box[2] != b.box[2]) return a.box[2] < b.box[2];
        return a.box[1] < b.box[1];
    });
    DamageRect moved{width, height, 0, 0};
    const DamageRect reach = intersection(whole, DamageRect{0, dy, width, height + dy});
    for (size_t k = 0; k < g_boxes.size();) {
        Box run = g_boxes[k++];
        while (k < g_boxes.size() && g_boxes[k].box[0] == run.box[0] && g_boxes[k].box[2] == run.box[2] &&
               std::fabs(g_boxes[k].box[1] - run.box[3]) < 1e-3f) {
            run.box[3] = g_boxes[k].box[3];
            run.oldIndex = std::min(run.oldIndex, g_boxes[k].oldIndex);
            run.newIndex = std::min(run.newIndex, g_boxes[k].newIndex);
            ++k;
        }
        const DamageRect r = intersection(coveredPixels(run.box, width, height), reach);
        if (r.empty()) continue;
        g_occluders.push_back(Occluder{r, run.oldIndex, run.newIndex});
        moved = moved.empty() ? r : unite(moved, r);
    }
    if (moved.empty()) return false;
    for (Occluder& o : g_occluders) o.r = intersection(o.r, moved);

    // Inside the moved area: what the moved picture does not show.
    bool ok = true;
    for (size_t j = 0; j < g_newPrims.size(); ++j)
        if (g_pairOfNew[j] < 0) addUnhidden(d.rects, intersection(d.primBounds[j], moved), int(j), false);
    for (size_t i = 0; i < g_oldPrims.size() && ok; ++i) {
        if (g_oldPaired[i]) continue;
        DamageRect r;
        if (!primRect(&g_retained.vertices[size_t(g_oldPrims[i].first)], g_oldPrims[i].count, width, height, &r)) {
            ok = false;
            break;
        }
        r.y0 += dy;
        r.y1 += dy;
        addUnhidden(d.rects, intersection(r, moved), int(i), true);
    }
    // Outside it: what is not drawn in place.
    for (size_t j = 0; j < g_newPrims.size() && ok; ++j)
        if (!g_newInPlace[j]) addOutside(d.rects, d.primBounds[j], moved);
    for (size_t i = 0; i < g_oldPrims.size() && ok; ++i) {
        if (g_oldInPlace[i]) continue;
        DamageRect r;
        if (!primRect(&g_retained.vertices[size_t(g_oldPrims[i].first)], g_oldPrims[i].count, width, height, &r))
            ok = false;
        else
            addOutside(d.rects, r, moved);
    }
    if (!ok) return false;
    *dyOut = dy;
    *area = moved;
    return true;
}

constexpr int kMaxMoveBands = 24;

// The bands a move of area by dy is copied in (no taller than the distance).
int movedBands(const DamageRect& area, int dy) {
    const int step = std::max(1, std::abs(dy));
    return (area.y1 - area.y0 + step - 1) / step;
}

// Calls copy(sourceX, sourceY, x, y, width, height) for each band of the move of area by
// dy (y up), the far end first, so that no band reads pixels an earlier one wrote.
template <typename Copy>
void forEachMoveBand(const DamageRect& area, int dy, Copy copy) {
    const int w = area.x1 - area.x0, step = std::abs(dy);
    if (dy > 0) {
        for (int top = area.y1; top > area.y0; top -= step) {
            const int bottom = std::max(area.y0, top - step);
            copy(area.x0, bottom - dy, area.x0, bottom, w, top - bottom);
        }
    } else {
        for (int bottom = area.y0; bottom < area.y1; bottom += step) {
            const int top = std::min(area.y1, bottom + step);
            copy(area.x0, bottom - dy, area.x0, bottom, w, top - bottom);
        }
    }
}

// Copies a rectangle of texels from one texture to another (or within one): a copy of
// texels where the driver has it (a plain copy of rows for a software rasteriser), else
// a blit between the textures' framebuffers, which leaves those bound. Counted as a draw.
void copyTexels(GLuint from, GLuint fromFramebuffer, GLuint to, GLuint toFramebuffer, int sx, int sy, int dx, int dy,
                int w, int h) {
    if (glCopyImageSubData != nullptr) {
        glCopyImageSubData(from, GL_TEXTURE_2D, 0, sx, sy, 0, to, GL_TEXTURE_2D, 0, dx, dy, 0, w, h, 1);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fromFramebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, toFramebuffer);
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    bump(g_counters.drawCalls);
}

// The kept target's scratch target (its size), made on first use; false without one.
bool ensureRetainedScratch() {
    if (g_retained.scratchTexture) return true;
    g_retained.scratchTexture = makePageTexture(g_retained.width, g_retained.height);
    if (!g_retained.scratchTexture) return false;
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &g_retained.scratchFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_retained.scratchFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_retained.scratchTexture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
    return true;
}

// Copies the kept picture's rectangle area - dy (y up) onto area: in bands no taller
// than the distance, the far end first, so that no band reads pixels already written; a
// short distance goes through the scratch target. False, with nothing copied, when
// there is no scratch target.
bool moveKeptPicture(const DamageRect& area, int dy) {
    const int w = area.x1 - area.x0, h = area.y1 - area.y0;
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    const GLuint texture = g_retained.texture, framebuffer = g_retained.framebuffer;
    if (movedBands(area, dy) <= kMaxMoveBands) {
        forEachMoveBand(area, dy, [&](int sx, int sy, int dx, int dyy, int bw, int bh) {
            copyTexels(texture, framebuffer, texture, framebuffer, sx, sy, dx, dyy, bw, bh);
        });
    } else {
        if (!ensureRetainedScratch()) return false;
        const GLuint scratch = g_retained.scratchTexture, scratchFramebuffer = g_retained.scratchFramebuffer;
        copyTexels(texture, framebuffer, scratch, scratchFramebuffer, area.x0, area.y0 - dy, area.x0, area.y0, w, h);
        copyTexels(scratch, scratchFramebuffer, texture, framebuffer, area.x0, area.y0, area.x0, area.y0, w, h);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    bump(g_counters.pixelsMoved, int64_t(w) * h);
    return true;
}

// Draws a kept pass may issue for its changed rectangles: one per rectangle and run that
// reaches it. Beyond this, the two rectangles whose union grows least are merged (fewer
// draws over a few more pixels), so that a pass with changes all over the skin still
// costs a handful of draws.
constexpr size_t kMaxDamageDraws = 36;

size_t damageDrawCount(const Damage& d) {
    size_t draws = 0;
    if (planClippedDamage(d, g_retained.width, g_retained.height, false, &draws)) return draws;
    for (const DamageRect& rect : d.rects)
        for (size_t r = 0; r < g_batch.runs.size(); ++r) {
            const int size = g_batch.runs[r].kind == RunKind::Lines ? 2 : 4;
            const int first = d.runPrimStart[r];
            const int prims = g_batch.runs[r].count / size;
            for (int k = 0; k < prims; ++k)
                if (intersects(d.primBounds[size_t(first + k)], rect)) {
                    ++draws;
                    break;
                }
        }
    return draws;
}

constexpr size_t kMinDamageDraws = 8;  // what a pass with many moving draws still has

void fitDamageToDrawBudget(Damage& d, size_t budget) {
    while (d.rects.size() > 1 && damageDrawCount(d) > budget) {
        size_t bestA = 0, bestB = 1;
        int64_t bestGrowth = INT64_MAX;
        for (size_t i = 0; i < d.rects.size(); ++i)
            for (size_t j = i + 1; j < d.rects.size(); ++j) {
                const int64_t growth = unite(d.rects[i], d.rects[j]).area() - d.rects[i].area() - d.rects[j].area();
                if (growth < bestGrowth) {
                    bestGrowth = growth;
                    bestA = i;
                    bestB = j;
                }
            }
        const DamageRect joined = unite(d.rects[bestA], d.rects[bestB]);
        d.rects.erase(d.rects.begin() + std::ptrdiff_t(bestB));
        d.rects.erase(d.rects.begin() + std::ptrdiff_t(bestA));
        addDamage(d.rects, joined);
    }
}

void recordBatch() {
    g_retained.vertices.assign(g_batch.vertices.begin(), g_batch.vertices.end());
    g_retained.runs.assign(g_batch.runs.begin(), g_batch.runs.end());
    g_retained.stamps.assign(g_batch.stamps.begin(), g_batch.stamps.end());
    g_retained.opaque.assign(g_batch.opaque.begin(), g_batch.opaque.end());
}

// ---- Moving draws: drawn over the kept picture every pass ----

// The draws of a kept pass drawn over its presented picture instead of into it: the
// moving ones (queued between beginMovingDraws and endMovingDraws), and the ones queued
// after them that reach where a moving one may be (they lie above it). The kept target
// then holds what lies under them, and stays unchanged while they move.
Batch g_overlay;
Batch g_keptSplit;  // scratch of splitMovingDraws
std::vector<DamageRect> g_overlayReach;
// The overlay drawn last and where it lies on the destination (target pixels, y up).
struct OverlayRecord {
    std::vector<Vertex> vertices;
    std::vector<Run> runs;
    uint64_t clock = 0;
    std::vector<DamageRect> rects;
};
OverlayRecord g_overlayRecord;
constexpr size_t kMaxOverlayRects = 32;  // of the square they reach (what lies above them)
constexpr size_t kMaxOverlayCopies = 16; // of where they lay (copied anew)

// The square a turned primitive covers however far it is turned about its centre, so
// that what a turning draw lifts above the kept picture stays the same from pass to pass;
// an upright one (a scrolling display, or a platter at no angle) covers its own pixels.
bool turningReach(const Vertex* v, int count, int width, int height, DamageRect* out) {
    if (count == 4 && v[0].x == v[2].x && v[1].x == v[3].x && v[0].y == v[1].y && v[2].y == v[3].y)
        return primPixels(v, count, width, height, out);
    float cx = 0, cy = 0;
    float px[4] = {0, 0, 0, 0}, py[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i) {
        if (!(v[i].w > 1e-6f)) return false;
        px[i] = (v[i].x / v[i].w * 0.5f + 0.5f) * float(width);
        py[i] = (v[i].y / v[i].w * 0.5f + 0.5f) * float(height);
        cx += px[i];
        cy += py[i];
    }
    cx /= float(count);
    cy /= float(count);
    float r = 0;
    for (int i = 0; i < count; ++i) r = std::max(r, std::hypot(px[i] - cx, py[i] - cy));
    if (!std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy) || r > 1e6f) return false;
    out->x0 = std::clamp(int(std::floor(cx - r)), 0, width);
    out->y0 = std::clamp(int(std::floor(cy - r)), 0, height);
    out->x1 = std::clamp(int(std::ceil(cx + r)), 0, width);
    out->y1 = std::clamp(int(std::ceil(cy + r)), 0, height);
    return true;
}

// Appends a primitive of the run src (its vertices at q) to a batch as queueQuad does:
// to the last run when it draws the same way and has units for its textures, else to a
// new run with only its own textures.
void appendPrim(Batch& to, const Run& src, const Vertex* q, int size, uint64_t stamp, uint8_t opaque) {
    const size_t at = to.vertices.size();
    to.vertices.insert(to.vertices.end(), q, q + size);
    to.stamps.push_back(stamp);
    to.opaque.push_back(opaque);
    to.newestContent = std::max(to.newestContent, stamp);
    Run* last = to.runs.empty() ? nullptr : &to.runs.back();
    const bool compatible = last && last->kind == src.kind && src.custom < 0 && last->custom < 0 &&
                            last->program == src.program && last->premultiplied == src.premultiplied;
    if (src.kind == RunKind::Quads && src.program == g_shared.programNormal) {
        Vertex* v = &to.vertices[at];
        const int unit = std::clamp(int(v->slot), 0, kRunSlots - 1);
        const int mask = int(v->maskSlot) - 1;
        const bool masked = mask >= 0 && mask < kRunSlots;
        int slot = -1, maskSlot = -1;
        if (compatible) {
            Run trial = *last;
            slot = runSlotFor(trial, src.textures[unit], src.nearest[unit], src.texWidth[unit], src.texHeight[unit]);
            if (masked)
                maskSlot = runSlotFor(trial, src.textures[mask], src.nearest[mask], src.texWidth[mask],
                                      src.texHeight[mask]);
            if (slot >= 0 && (!masked || maskSlot >= 0)) {
                *last = trial;
                last->masked = last->masked || masked;
                last->count += size;
            } else {
                slot = -1;
            }
        }
        if (slot < 0) {
            Run run = src;
            run.first = int(at);
            run.count = size;
            run.slots = 0;
            run.masked = masked;
            run.exact = false;
            for (int i = 0; i < kRunSlots; ++i) {
                run.textures[i] = 0;
                run.nearest[i] = false;
                run.texWidth[i] = run.texHeight[i] = 0;
            }
            slot = runSlotFor(run, src.textures[unit], src.nearest[unit], src.texWidth[unit], src.texHeight[unit]);
            if (masked)
                maskSlot = runSlotFor(run, src.textures[mask], src.nearest[mask], src.texWidth[mask],
                                      src.texHeight[mask]);
            to.runs.push_back(run);
        }
        for (int i = 0; i < size; ++i) {
            v[i].slot = float(slot);
            v[i].maskSlot = masked ? float(maskSlot + 1) : 0.0f;
        }
        return;
    }
    // Lines, two masks, custom shaders: with the last run only when it reads the same.
    bool same = compatible && last->slots == src.slots;
    for (int i = 0; i < src.slots && same; ++i)
        same = last->textures[i] == src.textures[i] && last->nearest[i] == src.nearest[i];
    if (same) {
        last->count += size;
        return;
    }
    Run run = src;
    run.first = int(at);
    run.count = size;
    to.runs.push_back(run);
}

// Moves the overlay's primitives out of the queued pass into g_overlay, in order; the
// pass keeps the rest. Both are grouped into runs anew. False when the pass has no
// moving draws.
bool splitMovingDraws() {
    clearBatchVectors(g_overlay);
    if (std::none_of(g_batch.runs.begin(), g_batch.runs.end(), [](const Run& r) { return r.moving; })) return false;
    const int width = g_retained.width, height = g_retained.height;
    const DamageRect whole{0, 0, width, height};
    size_t prims = 0;
    for (const Run& run : g_batch.runs) prims += size_t(run.count / (run.kind == RunKind::Lines ? 2 : 4));
    if (prims != g_batch.stamps.size() || prims != g_batch.opaque.size()) return false;
    clearBatchVectors(g_keptSplit);
    g_overlayReach.clear();
    size_t prim = 0;
    for (size_t r = 0; r < g_batch.runs.size(); ++r) {
        const Run& run = g_batch.runs[r];
        const int size = run.kind == RunKind::Lines ? 2 : 4;
        for (int v = 0; v + size <= run.count; v += size, ++prim) {
            const Vertex* q = &g_batch.vertices[size_t(run.first + v)];
            // Exact pixels, not the margin of changed areas: tiles that only touch do not
            // lift one another.
            DamageRect bounds;
            const bool known = primPixels(q, size, width, height, &bounds);
            bool over = run.moving;
            if (run.moving) {
                DamageRect reach;
                if (!known || !turningReach(q, size, width, height, &reach)) reach = whole;
                addDamage(g_overlayReach, reach, kMaxOverlayRects);
            } else if (!g_overlayReach.empty()) {
                over = !known || std::any_of(g_overlayReach.begin(), g_overlayReach.end(),
                                             [&](const DamageRect& a) { return intersects(a, bounds); });
                if (over) addDamage(g_overlayReach, known ? bounds : whole, kMaxOverlayRects);
            }
            appendPrim(over ? g_overlay : g_keptSplit, run, q, size, g_batch.stamps[prim], g_batch.opaque[prim]);
        }
    }
    // Custom-shader runs name their constants by index: both keep the list.
    g_overlay.constants.assign(g_batch.constants.begin(), g_batch.constants.end());
    g_overlay.segmented = false;
    g_batch.vertices.swap(g_keptSplit.vertices);
    g_batch.runs.swap(g_keptSplit.runs);
    g_batch.stamps.swap(g_keptSplit.stamps);
    g_batch.opaque.swap(g_keptSplit.opaque);
    g_batch.newestContent = g_keptSplit.newestContent;
    g_batch.segmented = false;
    return true;
}

// The overlay differs from the one drawn last (or one is there and the other not).
bool overlayDiffers() {
    if (g_overlay.runs.empty() || g_overlayRecord.runs.empty())
        return !g_overlay.runs.empty() || !g_overlayRecord.runs.empty() || !g_overlayRecord.rects.empty();
    if (g_overlay.newestContent > g_overlayRecord.clock || g_overlay.runs.size() != g_overlayRecord.runs.size() ||
        g_overlay.vertices.size() != g_overlayRecord.vertices.size())
        return true;
    for (size_t i = 0; i < g_overlay.runs.size(); ++i)
        if (!sameRun(g_overlay.runs[i], g_overlayRecord.runs[i])) return true;
    return std::memcmp(g_overlay.vertices.data(), g_overlayRecord.vertices.data(),
                       g_overlay.vertices.size() * sizeof(Vertex)) != 0;
}

// Where the overlay's primitives lie on the kept target (a few rectangles).
void overlayRects(const Batch& overlay, std::vector<DamageRect>& out) {
    out.clear();
    const int width = g_retained.width, height = g_retained.height;
    const DamageRect whole{0, 0, width, height};
    for (const Run& run : overlay.runs) {
        const int size = run.kind == RunKind::Lines ? 2 : 4;
        for (int v = 0; v + size <= run.count; v += size) {
            DamageRect r;
            if (!primRect(&overlay.vertices[size_t(run.first + v)], size, width, height, &r)) r = whole;
            addDamage(out, r, kMaxOverlayCopies);
        }
    }
}

// Whether the destination's rows run the other way up than the kept target's (a
// window: y up from its bottom row), and a kept-target row y of a band h rows high as
// the destination's.
bool destinationFlipped() { return !g_retained.savedFlip; }
int presentY(int y, int h) { return destinationFlipped() ? g_retained.height - y - h : y; }

// Draws the moving draws, into the kept target or (onDestination) onto the destination;
// where they lie is recorded in kept-target pixels either way.
void drawOverlay(bool onDestination) {
    g_overlayRecord.vertices.assign(g_overlay.vertices.begin(), g_overlay.vertices.end());
    g_overlayRecord.runs.assign(g_overlay.runs.begin(), g_overlay.runs.end());
    g_overlayRecord.clock = g_contentClock;
    overlayRects(g_overlay, g_overlayRecord.rects);
    if (g_overlay.runs.empty()) return;
    for (const DamageRect& r : g_overlayRecord.rects) bump(g_counters.pixelsOverlaid, r.area());
    g_batch.vertices.swap(g_overlay.vertices);
    g_batch.runs.swap(g_overlay.runs);
    g_batch.constants.swap(g_overlay.constants);
    g_batch.stamps.swap(g_overlay.stamps);
    g_batch.opaque.swap(g_overlay.opaque);
    g_batch.newestContent = g_overlay.newestContent;
    g_batch.segmented = true;
    clearBatchVectors(g_overlay);
    if (onDestination && destinationFlipped())
        for (Vertex& v : g_batch.vertices) v.y = -v.y;
    flushBatch();
}

// Moving draws that stand still while the picture is copied whole every pass (a
// window whose buffer does not keep the last picture) would be drawn over the copy
// every pass again. Instead, standing still for a pass, they are drawn into the kept
// picture too, once: what lies under them is saved first, at the same rectangles of
// the scratch target, and put back as soon as they move again, or the kept picture
// changes there or is moved. Until then a pass shows them with the one copy.
struct BakedOverlay {
    bool active = false;
    std::vector<DamageRect> rects;  // where the overlay lies in the kept target
};
BakedOverlay g_baked;

// Copies the overlay's rectangles between the kept target and its scratch (toScratch:
// from the kept target), leaving the read binding as it was and the kept target bound
// for drawing.
void copyBakedRects(bool toScratch) {
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    const GLuint keptTexture = g_retained.texture, keptFramebuffer = g_retained.framebuffer;
    const GLuint scratchTexture = g_retained.scratchTexture, scratchFramebuffer = g_retained.scratchFramebuffer;
    for (const DamageRect& r : g_baked.rects) {
        if (toScratch)
            copyTexels(keptTexture, keptFramebuffer, scratchTexture, scratchFramebuffer, r.x0, r.y0, r.x0, r.y0,
                       r.x1 - r.x0, r.y1 - r.y0);
        else
            copyTexels(scratchTexture, scratchFramebuffer, keptTexture, keptFramebuffer, r.x0, r.y0, r.x0, r.y0,
                       r.x1 - r.x0, r.y1 - r.y0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, keptFramebuffer);
}

// Saves what lies under the overlay in the kept target and draws the overlay there
// (recorded as drawOverlay does); the kept target is bound. False, with nothing drawn,
// when there is no scratch target.
bool bakeOverlay() {
    if (!ensureRetainedScratch()) return false;
    overlayRects(g_overlay, g_baked.rects);
    copyBakedRects(true);
    g_baked.active = true;
    drawOverlay(false);
    return true;
}

// Puts back what lies under the overlay drawn into the kept target; the kept target is
// bound and stays so.
void unbakeOverlay() {
    if (!g_baked.active) return;
    g_baked.active = false;
    copyBakedRects(false);
}

void releaseRetainedTarget(bool withGL) {
    if (withGL) {
        if (g_retained.framebuffer) glDeleteFramebuffers(1, &g_retained.framebuffer);
        if (g_retained.texture) glDeleteTextures(1, &g_retained.texture);
        if (g_retained.scratchFramebuffer) glDeleteFramebuffers(1, &g_retained.scratchFramebuffer);
        if (g_retained.scratchTexture) glDeleteTextures(1, &g_retained.scratchTexture);
    }
    g_retained.framebuffer = g_retained.texture = 0;
    g_retained.scratchFramebuffer = g_retained.scratchTexture = 0;
    g_retained.width = g_retained.height = 0;
    g_retained.active = false;
    g_retained.recordValid = false;
    clearBatchVectors(g_overlay);
    g_overlayRecord = OverlayRecord{};
    g_baked = BakedOverlay{};
}

bool makeRetainedTarget(int w, int h) {
    if (g_retained.texture && g_retained.width == w && g_retained.height == h) return true;
    releaseRetainedTarget(true);
    g_retained.texture = makePageTexture(w, h);
    if (!g_retained.texture) return false;
    glGenFramebuffers(1, &g_retained.framebuffer);
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_retained.framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_retained.texture, 0);
    const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        releaseRetainedTarget(true);
        return false;
    }
    g_retained.width = w;
    g_retained.height = h;
    return true;
}

}  // namespace

void beginRetainedPass() {
    if (g_retained.active || !sharedUsable() || !g_renderDevice) return;
    flushBatch();
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (viewport[2] < 1 || viewport[3] < 1 || !makeRetainedTarget(viewport[2], viewport[3])) return;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &g_retained.savedFramebuffer);
    std::memcpy(g_retained.savedViewport, viewport, sizeof(viewport));
    g_retained.savedFlip = g_targetIsTexture;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_retained.framebuffer);
    glViewport(0, 0, g_retained.width, g_retained.height);
    // Stored top row first, as a window's buffer and render targets are, so that
    // presenting it is a plain copy of rows (see presentY).
    g_targetIsTexture = true;
    g_retained.active = true;
    g_retained.drewMidPass = false;
}

void endRetainedPass() {
    if (!g_retained.active) {
        flushSpriteBatch();
        return;
    }
    if (!sharedUsable()) {
        discardBatch();
        g_retained.active = false;
        return;
    }
    splitMovingDraws();
    segmentBatch();
    // The moving draws and the copies where the last ones lay count against the draw
    // budget of the changed rectangles.
    segmentBatch(g_overlay);
    const bool overlayChanged = overlayDiffers();
    const size_t overlayDraws =
        g_overlay.runs.size() + g_overlayRecord.rects.size() + (g_baked.active ? g_baked.rects.size() : 0);
    const bool customRun =
        std::any_of(g_batch.runs.begin(), g_batch.runs.end(), [](const Run& r) { return r.custom >= 0; });
    bool present = true;
    bool presentDamage = false;  // only the changed rectangles are copied
    const bool destinationKept = g_retainedDestinationKept && !g_retainedPresentRequired;
    g_retainedDestinationKept = false;
    g_presentRects.clear();
    // Unchanged: the kept picture stands. Changed in a few places: those are drawn anew.
    // Changed in how the draws are grouped only: the picture stands, the new grouping is
    // what later passes are compared with.
    // Moved in part by whole pixels up or down: the picture copied within itself, and
    // drawn anew where the copy does not show the pass, when that costs less.
    enum class Outcome { Whole, Unchanged, Changed, Regrouped, Moved };
    Outcome outcome = Outcome::Whole;
    int movedBy = 0;
    DamageRect movedArea;
    if (!g_retained.drewMidPass && !customRun && g_retained.recordValid) {
        if (batchEqualsRecord()) {
            outcome = Outcome::Unchanged;
        } else {
            const double whole = double(g_retained.width) * double(g_retained.height);
            double cost = whole;
            if (findDamage(g_damage)) {
                outcome = g_damage.rects.empty() ? Outcome::Regrouped : Outcome::Changed;
                cost = 0;
                for (const DamageRect& r : g_damage.rects) cost += double(r.area());
            }
            if (cost > whole / 32 && findMovedDamage(g_movedDamage, &movedBy, &movedArea)) {
                double drawn = 0;
                for (const DamageRect& r : g_movedDamage.rects) drawn += double(r.area());
                if (drawn <= kWholeRedrawShare * whole && drawn + kMoveCostShare * double(movedArea.area()) < cost)
                    outcome = Outcome::Moved;
            }
        }
    }
    // Moving draws held in the kept picture: dropped with a picture made anew whole, taken
    // out when they move or the picture is moved (changed areas: below).
    if (outcome == Outcome::Whole) g_baked.active = false;
    else if (overlayChanged || outcome == Outcome::Moved) unbakeOverlay();
    if (outcome == Outcome::Moved && !moveKeptPicture(movedArea, movedBy)) outcome = Outcome::Whole;
    const Damage& changed = outcome == Outcome::Moved ? g_movedDamage : g_damage;
    if (outcome == Outcome::Unchanged || outcome == Outcome::Regrouped) {
        if (outcome == Outcome::Regrouped) {
            recordBatch();
            g_retained.clockAtRecord = g_contentClock;
        }
        discardBatch();
        bump(g_counters.passesReused);
        present = g_retainedPresentRequired;
    } else if (outcome == Outcome::Moved) {
        presentDamage = destinationKept;
        recordBatch();
        g_retained.drewMidPass = true;
        for (const DamageRect& r : g_movedDamage.rects) bump(g_counters.pixelsRedrawn, r.area());
        if (!g_movedDamage.rects.empty()) flushBatch(&g_movedDamage);
        else discardBatch();
        g_retained.clockAtRecord = g_contentClock;
    } else if (outcome == Outcome::Changed) {
        presentDamage = destinationKept;
        fitDamageToDrawBudget(g_damage, overlayDraws + kMinDamageDraws > kMaxDamageDraws
                                            ? kMinDamageDraws
                                            : kMaxDamageDraws - overlayDraws);
        if (g_baked.active && std::any_of(g_damage.rects.begin(), g_damage.rects.end(), [](const DamageRect& d) {
                return std::any_of(g_baked.rects.begin(), g_baked.rects.end(),
                                   [&d](const DamageRect& b) { return intersects(b, d); });
            }))
            unbakeOverlay();
        recordBatch();
        g_retained.drewMidPass = true;
        for (const DamageRect& r : g_damage.rects) bump(g_counters.pixelsRedrawn, r.area());
        flushBatch(&g_damage);
        g_retained.clockAtRecord = g_contentClock;
    } else {
        bool record = false;
        if (!g_retained.drewMidPass) {
            clearToOpaqueBlack();
            g_retained.drewMidPass = true;  // cleared here: the flush below only draws
            recordBatch();
            record = !customRun;
            bump(g_counters.pixelsRedrawn, int64_t(g_retained.width) * g_retained.height);
        }
        flushBatch();
        g_retained.recordValid = record;
        g_retained.clockAtRecord = g_contentClock;
    }
    g_retained.active = false;
    ++g_retainedPasses;
    // Moving draws that stood still since the last pass, on a destination that gets the
    // whole picture: into the kept picture (see BakedOverlay), so that the copy shows them.
    if (!g_baked.active && !overlayChanged && !g_overlay.runs.empty() && g_retainedPresentRequired) bakeOverlay();
    const bool overlayKept = g_baked.active;  // the kept picture shows the moving draws
    if (overlayKept) clearBatchVectors(g_overlay);
    // Moving draws that differ from the ones the destination shows are presented with the
    // kept picture under them; the same ones on an unchanged picture need nothing.
    if (!present && overlayChanged) {
        present = true;
        presentDamage = destinationKept;
    }
    g_retainedPresented = present;
    const GLint* v = g_retained.savedViewport;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(g_retained.savedFramebuffer));
    glViewport(v[0], v[1], v[2], v[3]);
    g_targetIsTexture = g_retained.savedFlip;
    if (!present) {
        clearBatchVectors(g_overlay);
        return;
    }
    const bool keptChanged = outcome == Outcome::Changed || outcome == Outcome::Moved;
    // Present: the target (drawn the viewport's way up) copied 1:1 onto the viewport,
    // whole or its changed rectangles.
    // A destination that holds the last picture gets a move made on it too (the same
    // bands, within it) and then only the rectangles drawn anew.
    // (Not where the last moving draws lie on it: those would move with the copy.)
    const bool moveDestination = presentDamage && outcome == Outcome::Moved && g_overlayRecord.rects.empty() &&
                                 movedBands(movedArea, movedBy) <= kMaxMoveBands;
    size_t copiedFrom = 0;  // g_presentRects from here on are copied from the kept picture
    if (moveDestination) {
        g_presentRects.push_back(MvPresentRect{movedArea.x0, movedArea.y0, movedArea.x1 - movedArea.x0,
                                               movedArea.y1 - movedArea.y0});
        copiedFrom = 1;
        const GLuint destination = GLuint(g_retained.savedFramebuffer);
        GLint read = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, destination);
        forEachMoveBand(movedArea, movedBy, [&](int sx, int sy, int dx, int dyy, int bw, int bh) {
            const int from = presentY(sy, bh), to = presentY(dyy, bh);
            glBlitFramebuffer(v[0] + sx, v[1] + from, v[0] + sx + bw, v[1] + from + bh, v[0] + dx, v[1] + to,
                              v[0] + dx + bw, v[1] + to + bh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            bump(g_counters.drawCalls);
        });
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
        for (const DamageRect& r : changed.rects)
            g_presentRects.push_back(MvPresentRect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
    } else if (presentDamage) {
        // A copy per rectangle while they are few, else one of their bounds.
        const size_t count = keptChanged ? changed.rects.size() + (outcome == Outcome::Moved ? 1 : 0) : 0;
        if (count > 0 && count <= kMaxPresentRects) {
            for (const DamageRect& r : changed.rects)
                g_presentRects.push_back(MvPresentRect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
            if (outcome == Outcome::Moved)
                g_presentRects.push_back(MvPresentRect{movedArea.x0, movedArea.y0, movedArea.x1 - movedArea.x0,
                                                       movedArea.y1 - movedArea.y0});
        } else if (count > kMaxPresentRects) {
            DamageRect all = outcome == Outcome::Moved ? movedArea : changed.rects[0];
            for (const DamageRect& r : changed.rects) all = unite(all, r);
            g_presentRects.push_back(MvPresentRect{all.x0, all.y0, all.x1 - all.x0, all.y1 - all.y0});
        }
        // Where the last moving draws lie, the kept picture comes back under the new ones
        // (unless it holds them).
        if (!overlayKept)
            for (const DamageRect& r : g_overlayRecord.rects)
                g_presentRects.push_back(MvPresentRect{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
    } else {
        g_presentRects.push_back(MvPresentRect{0, 0, g_retained.width, g_retained.height});
    }
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_retained.framebuffer);
    // Onto a destination the other way up, the copy turns the rows over: the rows then go
    // across in the order they lie in memory.
    for (size_t k = copiedFrom; k < g_presentRects.size(); ++k) {
        const MvPresentRect& r = g_presentRects[k];
        const int y = presentY(r.y, r.height);
        const int y0 = destinationFlipped() ? y + r.height : y, y1 = destinationFlipped() ? y : y + r.height;
        glBlitFramebuffer(r.x, r.y, r.x + r.width, r.y + r.height, v[0] + r.x, v[1] + y0, v[0] + r.x + r.width,
                          v[1] + y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        bump(g_counters.drawCalls);
    }
    for (MvPresentRect& r : g_presentRects) r.y = presentY(r.y, r.height);  // as the destination has them
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    if (!overlayKept) drawOverlay(true);
}

bool retainedPassActive() { return g_retained.active; }

void retainedMovingDraws(bool begin) {
    if (begin) {
        ++g_movingDepth;
    } else if (g_movingDepth > 0) {
        --g_movingDepth;
    }
}

void setRetainedPresentRequired(bool required) { g_retainedPresentRequired = required; }

bool retainedPassPresented() { return g_retainedPresented; }

void setRetainedDestinationKept(bool kept) { g_retainedDestinationKept = kept; }

const std::vector<MvPresentRect>& retainedPassPresentRects() { return g_presentRects; }

int64_t retainedPassCount() { return g_retainedPasses; }

MvDrawCounters drawCounters() { return countersNow(); }

MvDrawCounters lastPassDrawCounters() {
    std::lock_guard<std::mutex> lock(g_passCountersMutex);
    return g_lastPass;
}

MvAtlasStats atlasStats() {
    MvAtlasStats stats;
    for (const auto& page : g_pages) {
        ++stats.pages;
        stats.rects += page->rects;
        stats.rectArea += page->rectArea;
        stats.reservedArea += int64_t(page->top) * page->width;
        stats.pageArea += int64_t(page->width) * page->height;
    }
    return stats;
}

int64_t renderPassCount() { return g_counters.passes.load(std::memory_order_relaxed); }

void deleteDeferredGLObjects() {
    if (!sharedUsable()) return;
    flushBatch();
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    deleteDeferredLocked();
}

void releaseSharedGLObjects() {
    if (!g_released.load()) flushBatch();
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    if (g_released.load()) return;
    deleteDeferredLocked();
    glUseProgram(0);
    for (GLuint* program : {&g_shared.programSlots[1], &g_shared.programSlots[2], &g_shared.programSlots[3],
                            &g_shared.programSlotsMasked[0], &g_shared.programSlotsMasked[1],
                            &g_shared.programSlotsMasked[2], &g_shared.programSlotsMasked[3],
                            &g_shared.programNormal, &g_shared.programMasked[0], &g_shared.programMasked[1],
                            &g_shared.programMask2,
                            &g_shared.programLine, &g_shared.programPlain}) {
        if (*program) glDeleteProgram(*program);
    }
    if (g_shared.vertexShader) glDeleteShader(g_shared.vertexShader);
    if (g_shared.vertexStream) glDeleteBuffers(1, &g_shared.vertexStream);
    if (g_shared.indexBuffer) glDeleteBuffers(1, &g_shared.indexBuffer);
    if (g_shared.damageIndices) glDeleteBuffers(1, &g_shared.damageIndices);
    if (g_shared.uniformRing) glDeleteBuffers(1, &g_shared.uniformRing);
    for (auto& page : g_pages)
        if (page->texture) glDeleteTextures(1, &page->texture);
    g_pages.clear();
    releaseRetainedTarget(true);
    const GLsizeiptr peak = g_shared.passPeak;
    g_shared = SharedObjects{};
    g_shared.passPeak = peak;
    discardBatch();
    g_lineCount = 0;
    g_targetIsTexture = false;
    g_released.store(true);
}

bool sharedGLObjectsReleased() { return g_released.load(); }

void beginSharedGLObjects() {
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    // Names of an earlier context mean nothing in this one: forget them.
    g_deferred.clear();
    g_pages.clear();
    releaseRetainedTarget(false);
    const GLsizeiptr peak = g_shared.passPeak;
    g_shared = SharedObjects{};
    g_shared.passPeak = peak;
    discardBatch();
    g_lineCount = 0;
    g_targetIsTexture = false;
    g_generation.fetch_add(1);
    g_released.store(false);
}
