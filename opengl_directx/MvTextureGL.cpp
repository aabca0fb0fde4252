#include "opengl_directx/MvTextureGL.h"

#include "common/MvLog.h"
#include "opengl_directx/MvGLContext.h"

#include <GL/glew.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// One quad or line vertex: position, texture coordinate, two mask coordinates.
struct Vertex {
    float x, y, z;
    float u, v;
    float u1, v1;
    float u2, v2;
};
static_assert(sizeof(Vertex) == 36);

// The uniform block "ConstantBuffer" in std140 layout.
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
constexpr GLsizeiptr kVertexRingBytes = GLsizeiptr(36) * 4096 * 32;  // 4.5 MB
constexpr GLsizeiptr kUniformRingBytes = GLsizeiptr(4) << 20;
constexpr size_t kInfoLogBytes = 10240;

// Objects all textures share; render thread only.
struct SharedObjects {
    bool tried = false;
    GLuint vertexShader = 0;
    GLuint programNormal = 0;
    GLuint programMask1 = 0;
    GLuint programMask2 = 0;
    GLuint programLine = 0;
    GLuint vertexRing = 0;
    GLintptr vertexHead = 0;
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

// Generations: the names a texture holds belong to the shared objects of one context.
std::atomic<uint64_t> g_generation{1};
std::atomic<bool> g_released{false};

enum class DeferredKind { Texture, Framebuffer, Program };
struct Deferred {
    DeferredKind kind;
    GLuint name;
    uint64_t generation;
};
std::mutex g_deferredMutex;
std::vector<Deferred> g_deferred;
std::vector<Deferred> g_deferredWork;

bool sharedUsable() { return !g_released.load(std::memory_order_acquire); }

const char kCommonHeader[] =
    "#version 330 core\n"
    "layout(std140) uniform ConstantBuffer {\n"
    "    mat4 matFinal;\n"
    "    vec4 colorFinal;\n"
    "    float mix_;\n"
    "    float deltaTime;\n"
    "    float totalTime;\n"
    "    float aux_;\n"
    "};\n";

const char kVertexSource[] =
    "layout(location = 0) in vec3 position;\n"
    "layout(location = 1) in vec2 texcoord;\n"
    "layout(location = 2) in vec2 texcoordMask1;\n"
    "layout(location = 3) in vec2 texcoordMask2;\n"
    "out vec4 vColor;\n"
    "out vec2 vTexcoord;\n"
    "out vec2 vTexcoordMask1;\n"
    "out vec2 vTexcoordMask2;\n"
    "void main() {\n"
    "    gl_Position = matFinal * vec4(position, 1.0);\n"
    "    vColor = colorFinal;\n"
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
    "out vec4 fragColor;\n";

const char kBaseFragmentSource[] =
    "vec4 PShaderNormal() {\n"
    "    return vColor * texture(textureMain, vTexcoord);\n"
    "}\n"
    "vec4 PShaderMask1() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    vec4 m = texture(textureMask1, vTexcoordMask1);\n"
    "    c.a = min(m.a, (m.r + m.g + m.b) / 3.0) * c.a;\n"
    "    return vColor * c;\n"
    "}\n"
    "vec4 PShaderMask2() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    vec4 m = texture(textureMask1, vTexcoordMask1);\n"
    "    vec4 m2 = texture(textureMask2, vTexcoordMask2);\n"
    "    float mask1 = min(m.a, (m.r + m.g + m.b) / 3.0);\n"
    "    float mask2 = min(m2.a, (m2.r + m2.g + m2.b) / 3.0);\n"
    "    c.a = min(mask1, mask2) * c.a;\n"
    "    return vColor * c;\n"
    "}\n"
    "vec4 PShaderLine() {\n"
    "    return vColor;\n"
    "}\n";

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

// Compiles one stage from the common header and the body; 0 (logged) on failure.
GLuint compileStage(GLenum type, const std::string& body) {
    std::string source = kCommonHeader;
    if (type == GL_FRAGMENT_SHADER) source += kFragmentHeader;
    source += body;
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

// Links the shared vertex shader with a fragment shader whose main writes entry();
// binds the uniform block to point 0 and the samplers to units 0 to 2. 0 on failure.
GLuint buildProgram(const std::string& fragmentBody, const std::string& entry) {
    if (!g_shared.vertexShader) return 0;
    GLuint fragment = compileStage(GL_FRAGMENT_SHADER,
                                   fragmentBody + "\nvoid main() {\n    fragColor = " + entry + "();\n}\n");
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
    static const char* const kSamplers[3] = {"textureMain", "textureMask1", "textureMask2"};
    for (int i = 0; i < 3; ++i) {
        GLint location = glGetUniformLocation(program, kSamplers[i]);
        if (location >= 0) glUniform1i(location, i);
    }
    glUseProgram(GLuint(previous));
    return program;
}

GLuint makeRing(GLenum target, GLsizeiptr bytes) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, bytes, nullptr, GL_STREAM_DRAW);
    return buffer;
}

// Compiles the base programs and makes the streaming buffers, once per generation.
void initBaseShaders() {
    if (!sharedUsable() || g_shared.tried) return;
    g_shared.tried = true;
    g_shared.vertexShader = compileStage(GL_VERTEX_SHADER, kVertexSource);
    g_shared.programNormal = buildProgram(kBaseFragmentSource, "PShaderNormal");
    g_shared.programMask1 = buildProgram(kBaseFragmentSource, "PShaderMask1");
    g_shared.programMask2 = buildProgram(kBaseFragmentSource, "PShaderMask2");
    g_shared.programLine = buildProgram(kBaseFragmentSource, "PShaderLine");
    g_shared.vertexRing = makeRing(GL_ARRAY_BUFFER, kVertexRingBytes);
    g_shared.uniformRing = makeRing(GL_UNIFORM_BUFFER, kUniformRingBytes);
    g_shared.vertexHead = 0;
    g_shared.uniformHead = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &g_shared.uniformAlignment);
    if (g_shared.uniformAlignment < 16) g_shared.uniformAlignment = 16;
}

// Points the device's vertex array at the vertex ring (once per vertex array).
void bindVertexArray(const MvGLDevice* device) {
    glBindVertexArray(device->vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, g_shared.vertexRing);
    if (g_shared.configuredVertexArray == device->vertexArray) return;
    const GLsizei stride = sizeof(Vertex);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, x)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u1)));
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u2)));
    for (GLuint i = 0; i < 4; ++i) glEnableVertexAttribArray(i);
    g_shared.configuredVertexArray = device->vertexArray;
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

// Writes the vertices into the vertex ring; the first vertex index, or -1 on failure.
GLint uploadVertices(const Vertex* vertices, int count) {
    GLintptr offset = 0;
    void* p = mapRing(GL_ARRAY_BUFFER, kVertexRingBytes, &g_shared.vertexHead, GLsizeiptr(count) * 36, 36,
                      &offset);
    if (!p) return -1;
    std::memcpy(p, vertices, size_t(count) * sizeof(Vertex));
    if (!glUnmapBuffer(GL_ARRAY_BUFFER)) return -1;
    return GLint(offset / 36);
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

void bindSamplers(const MvGLDevice* device, bool nearest) {
    GLuint sampler = nearest ? device->nearestSampler : device->linearSampler;
    for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, sampler);
}

void bindTextures(GLuint t0, GLuint t1, GLuint t2) {
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, t2);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t0);
}

void deferDelete(DeferredKind kind, GLuint name, uint64_t generation) {
    if (!name) return;
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    if (g_released.load() || generation != g_generation.load()) return;
    g_deferred.push_back({kind, name, generation});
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
        }
    }
    g_deferredWork.clear();
}

}  // namespace

MvTextureGL::MvTextureGL(int dynamicFlag, MvGLDevice* deviceRecord, MvGLContext* contextRecord)
    : MvTexture(dynamicFlag, 1.0f), device(deviceRecord), context(contextRecord) {}

MvTextureGL::~MvTextureGL() {
    // Any thread: the names go to the render thread's next pass.
    deferDelete(DeferredKind::Framebuffer, framebuffer, generation);
    deferDelete(DeferredKind::Texture, texture, generation);
    deferDelete(DeferredKind::Program, customProgram, generation);
}

uint32_t MvTextureGL::glName() const { return usable() ? texture : 0; }

bool MvTextureGL::isRenderTarget() const { return usable() && framebuffer != 0; }

bool MvTextureGL::usable() const {
    return texture != 0 && device != nullptr && sharedUsable() && generation == g_generation.load();
}

// Drops the names of a texture whose context is gone (without a GL call) or hands
// them to the deferred list, and makes the texture empty.
void MvTextureGL::forgetResource() {
    deferDelete(DeferredKind::Framebuffer, framebuffer, generation);
    deferDelete(DeferredKind::Texture, texture, generation);
    deferDelete(DeferredKind::Program, customProgram, generation);
    if (customProgram) shaderPending = !shaderSource.empty();
    texture = framebuffer = customProgram = 0;
    width = height = allocatedWidth = allocatedHeight = -1;
    drawingInto = false;
}

bool MvTextureGL::createResource(const uint8_t* pixels, int w, int h, int format, bool forRenderTarget) {
    (void)forRenderTarget;  // every texture can be attached to a framebuffer
    if (usable()) {
        deferDelete(DeferredKind::Framebuffer, framebuffer, generation);
        deferDelete(DeferredKind::Texture, texture, generation);
        texture = framebuffer = 0;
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
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format == kPixelFormat24 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    GLenum error = glGetError();
    glBindTexture(GL_TEXTURE_2D, 0);
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        debugLog("error: initTexture: CreateTexture2D failed");
        return false;
    }
    texture = name;
    generation = g_generation.load();
    width = allocatedWidth = w;
    height = allocatedHeight = h;
    pixelFormat = format;
    return true;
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
    if (texture && !usable()) forgetResource();
    if (w == width && h == height && format == pixelFormat && texture) {
        if (!pixels) return 0;
        if (!dynamic) {
            debugLog("error: D3D11: cannot update non-dynamic texture");
            return 0;
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format == kPixelFormat24 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
        return 1;
    }
    return createResource(pixels, w, h, format, forRenderTarget) ? 1 : 0;
}

int MvTextureGL::drawToTexture(bool begin) {
    if (!framebuffer || !usable()) return 0;
    if (begin) {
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
        return 1;
    }
    if (!drawingInto) return 0;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(savedFramebuffer));
    glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);
    g_targetIsTexture = savedFlip;
    drawingInto = false;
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
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    glBindTexture(GL_TEXTURE_2D, 0);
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
            deferDelete(DeferredKind::Program, customProgram, generation);
            customProgram = 0;
        }
        if (isIdentifier(shaderEntry)) {
            customProgram = buildProgram(shaderSource, shaderEntry);
        } else {
            debugLog("error compiling shader:\n%s", shaderSource.c_str());
        }
    }
    GLuint program = customProgram ? customProgram : g_shared.programNormal;
    if (!program || !g_shared.vertexRing) return;

    const float uMax = float(width) / float(allocatedWidth);
    const float vMax = float(height) / float(allocatedHeight);
    const Vertex quad[4] = {
        {2.0f, -1.5f, 0.0f, uMax, vMax, 0, 0, 0, 0},
        {-2.0f, -1.5f, 0.0f, 0.0f, vMax, 0, 0, 0, 0},
        {2.0f, 1.5f, 0.0f, uMax, 0.0f, 0, 0, 0, 0},
        {-2.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0},
    };
    Constants constants;
    float vp[16];
    scaleRotateTranslate(scaleX, scaleY, rotationDegrees, x, y, constants.matFinal);
    viewProjection(vp);
    multiply(constants.matFinal, vp, constants.matFinal);
    applyTargetFlip(constants.matFinal);
    constants.colorFinal[0] = constants.colorFinal[1] = constants.colorFinal[2] = 1.0f;
    constants.colorFinal[3] = opacity;
    constants.mix = mixValue;
    constants.deltaTime = deltaTime;
    constants.totalTime = totalTime;
    constants.aux = 0.0f;

    bindVertexArray(device);
    GLint first = uploadVertices(quad, 4);
    if (first < 0 || !uploadConstants(constants)) return;
    GLuint mask = texture;
    if (auto* m = dynamic_cast<MvTextureGL*>(maskTexture); m && m->usable()) mask = m->texture;
    if (nearestFilter) bindSamplers(device, true);
    glUseProgram(program);
    bindTextures(texture, mask, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, first, 4);
    if (nearestFilter) bindSamplers(device, false);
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
    GLuint program = mask2 ? g_shared.programMask2 : mask1 ? g_shared.programMask1 : g_shared.programNormal;
    if (!program || !g_shared.vertexRing) return;

    // Source rectangles are in texture units; the texture holds scale texels per unit.
    auto texelsPerUnit = [](const MvTexture* t) {
        return t->scale > 0.0f && std::isfinite(t->scale) ? t->scale : 1.0f;
    };
    const float s = texelsPerUnit(this);
    const float uLeft = srcX * s / float(allocatedWidth);
    const float vTop = srcY * s / float(allocatedHeight);
    const float uRight = uLeft + srcWidth * s / float(allocatedWidth);
    const float vBottom = vTop + srcHeight * s / float(allocatedHeight);
    float m1[4] = {0, 0, 0, 0}, m2[4] = {0, 0, 0, 0};  // left, top, right, bottom
    auto maskRect = [&](const MvTextureGL* mask, float mx, float my, float* r) {
        const float ms = texelsPerUnit(mask);
        r[0] = mx * ms / float(mask->allocatedWidth);
        r[1] = my * ms / float(mask->allocatedHeight);
        r[2] = r[0] + srcWidth * ms / float(mask->allocatedWidth);
        r[3] = r[1] + srcHeight * ms / float(mask->allocatedHeight);
    };
    if (mask1) maskRect(mask1, mask1X, mask1Y, m1);
    if (mask2) maskRect(mask2, mask2X, mask2Y, m2);

    const float hw = dstWidth * 0.5f, hh = dstHeight * 0.5f;
    const Vertex quad[4] = {
        {hw, -hh, 0.0f, uRight, vTop, m1[2], m1[1], m2[2], m2[1]},
        {-hw, -hh, 0.0f, uLeft, vTop, m1[0], m1[1], m2[0], m2[1]},
        {hw, hh, 0.0f, uRight, vBottom, m1[2], m1[3], m2[2], m2[3]},
        {-hw, hh, 0.0f, uLeft, vBottom, m1[0], m1[3], m2[0], m2[3]},
    };
    Constants constants;
    float projection[16];
    scaleRotateTranslate(scaleX, scaleY, rotationDegrees, dstX + hw, dstY + hh, constants.matFinal);
    orthographic(float(g_viewWidth), float(g_viewHeight), projection);
    multiply(constants.matFinal, projection, constants.matFinal);
    applyTargetFlip(constants.matFinal);
    const bool premultiplied = blendMode == kBlendPremultiplied;
    // Premultiplied pixels fade by scaling every channel.
    constants.colorFinal[0] = constants.colorFinal[1] = constants.colorFinal[2] = premultiplied ? opacity : 1.0f;
    constants.colorFinal[3] = opacity;
    constants.mix = mixValue;
    constants.deltaTime = deltaTime;
    constants.totalTime = totalTime;
    constants.aux = 0.0f;

    bindVertexArray(device);
    GLint first = uploadVertices(quad, 4);
    if (first < 0 || !uploadConstants(constants)) return;
    if (nearestFilter) bindSamplers(device, true);
    if (premultiplied) glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    glUseProgram(program);
    bindTextures(texture, mask1 ? mask1->texture : texture, mask2 ? mask2->texture : texture);
    glDrawArrays(GL_TRIANGLE_STRIP, first, 4);
    if (premultiplied) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    if (nearestFilter) bindSamplers(device, false);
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
    const int count = g_lineCount;
    g_lineCount = 0;
    MvGLDevice* device = g_renderDevice;
    if (!g_renderContext || !device || !sharedUsable()) return;
    initBaseShaders();
    if (!g_shared.programLine || !g_shared.vertexRing) return;
    bindVertexArray(device);
    GLintptr offset = 0;
    void* mapped = mapRing(GL_ARRAY_BUFFER, kVertexRingBytes, &g_shared.vertexHead, GLsizeiptr(count) * 36, 36,
                           &offset);
    if (!mapped) return;
    auto* out = static_cast<Vertex*>(mapped);
    for (int i = 0; i < count; ++i)
        out[i] = Vertex{g_lineBatch[i * 3], g_lineBatch[i * 3 + 1], g_lineBatch[i * 3 + 2], 0, 0, 0, 0, 0, 0};
    if (!glUnmapBuffer(GL_ARRAY_BUFFER)) return;
    Constants constants;
    orthographic(float(g_viewWidth), float(g_viewHeight), constants.matFinal);
    applyTargetFlip(constants.matFinal);
    std::memcpy(constants.colorFinal, g_lineColor, sizeof(g_lineColor));
    constants.mix = constants.deltaTime = constants.totalTime = constants.aux = 0.0f;
    if (!uploadConstants(constants)) return;
    glUseProgram(g_shared.programLine);
    glDrawArrays(GL_LINES, GLint(offset / 36), count);
}

void deleteDeferredGLObjects() {
    if (!sharedUsable()) return;
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    deleteDeferredLocked();
}

void releaseSharedGLObjects() {
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    if (g_released.load()) return;
    deleteDeferredLocked();
    glUseProgram(0);
    for (GLuint* program : {&g_shared.programNormal, &g_shared.programMask1, &g_shared.programMask2,
                            &g_shared.programLine}) {
        if (*program) glDeleteProgram(*program);
    }
    if (g_shared.vertexShader) glDeleteShader(g_shared.vertexShader);
    if (g_shared.vertexRing) glDeleteBuffers(1, &g_shared.vertexRing);
    if (g_shared.uniformRing) glDeleteBuffers(1, &g_shared.uniformRing);
    g_shared = SharedObjects{};
    g_lineCount = 0;
    g_targetIsTexture = false;
    g_released.store(true);
}

bool sharedGLObjectsReleased() { return g_released.load(); }

void beginSharedGLObjects() {
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    // Names of an earlier context mean nothing in this one: forget them.
    g_deferred.clear();
    g_shared = SharedObjects{};
    g_lineCount = 0;
    g_targetIsTexture = false;
    g_generation.fetch_add(1);
    g_released.store(false);
}
