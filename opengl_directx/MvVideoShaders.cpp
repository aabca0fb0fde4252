/*
 * Holds GLSL fragment-shader text as string constants for the video mix: effects each define
 * effect(), and transitions each define mix_a() for deck 0 and mix_b() for deck 1, with mix_ as
 * the position. None of the snippets declares vTexcoord, vColor, mix_ or textureMain, so each
 * compiles only when joined with code that declares them. Two tables pair a display name with each
 * source, and a table position is the index the public functions take. Sources are handed out as
 * pointers to static text, and names are copied into the caller's buffer.
 */
#include "opengl_directx/MvVideoShaders.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- effects: vec4 effect(), textureMain is the deck's decoded picture ----

const char kEffectNone[] =
    "vec4 effect() {\n"
    "    return vColor * texture(textureMain, vTexcoord);\n"
    "}\n";

// Ripples around the top-left corner, moving with the running time.
const char kEffectWater[] =
    "vec4 effect() {\n"
    "    vec2 c = vec2(0.0, 0.0);\n"
    "    float phase = totalTime * 8.0;\n"
    "    vec2 d = vTexcoord - c;\n"
    "    d.y = d.y / 1.7;\n"
    "    float dist = length(d);\n"
    "    d = d / dist;\n"
    "    d.y = d.y * 1.7;\n"
    "    vec2 wave = vec2(sin(35.0 * dist + phase), cos(35.0 * dist + phase));\n"
    "    float falloff = clamp(1.2 - dist, 0.0, 1.0);\n"
    "    falloff = falloff * falloff;\n"
    "    dist = dist + (mix_ * 0.09) * wave.x * falloff;\n"
    "    vec4 colour = texture(textureMain, c + dist * d);\n"
    "    colour.rgb = colour.rgb * (1.0 - (mix_ * 0.09) * 0.2 * (1.0 - clamp(wave.y * falloff, 0.0, 1.0)));\n"
    "    return colour;\n"
    "}\n";

// Averages 15 samples along the line from the centre outward, scaled from 1 up to 1 + 0.2 * mix_.
// At mix_ = 1, a texel at x = 0.9 (p = 0.4) reaches out to 0.4 * 1.2 + 0.5 = 0.98. At mix_ = 0,
// all 15 samples coincide and the picture is unchanged.
const char kEffectZoomBlur[] =
    "vec4 effect() {\n"
    "    vec2 c = vec2(0.5, 0.5);\n"
    "    vec2 p = vTexcoord - c;\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = 0; i < 15; ++i)\n"
    "        sum += texture(textureMain, p * (1.0 + (mix_ * 0.2) * (float(i) / 14.0)) + c);\n"
    "    return sum / 15.0;\n"
    "}\n";

const char kEffectInvert[] =
    "vec4 effect() {\n"
    "    vec4 x = texture(textureMain, vTexcoord);\n"
    "    return vec4(x.a - x.r, x.a - x.g, x.a - x.b, x.a);\n"
    "}\n";

// Three levels per channel; a fully transparent texel stays as it is.
const char kEffectToon[] =
    "vec4 effect() {\n"
    "    vec4 x = texture(textureMain, vTexcoord);\n"
    "    vec4 y = x;\n"
    "    if (x.a > 0.0) y.rgb = floor(x.rgb / x.a * 3.0) / 3.0 * x.a;\n"
    "    return y * mix_ + x * (1.0 - mix_);\n"
    "}\n";

// The remainder with the sign of the dividend (truncating), as the tiles are defined.
const char kEffectTiles[] =
    "float truncatedMod(float x, float y) {\n"
    "    return x - y * trunc(x / y);\n"
    "}\n"
    "vec4 effect() {\n"
    "    return texture(textureMain, vec2(truncatedMod(3.0 * vTexcoord.x, 1.0), truncatedMod(3.0 * vTexcoord.y, "
    "1.0)));\n"
    "}\n";

// g is the plain average of the three channels, and the result is opaque before being blended with
// the original by mix_. For example, x = (0.6, 0.3, 0.0) gives g = 0.3, so at mix_ = 1 the red
// variant returns (0.3, 0, 0, 1).
#define QOVA_GREY_EFFECT(channels)                                      \
    "vec4 effect() {\n"                                                 \
    "    vec4 x = texture(textureMain, vTexcoord);\n"                  \
    "    float g = (x.r + x.g + x.b) / 3.0;\n"                          \
    "    vec4 y = vec4(" channels ", 1.0);\n"                           \
    "    return y * mix_ + x * (1.0 - mix_);\n"                         \
    "}\n"

// The argument is pasted into the vec4 constructor, placing the grey value in the red channel
// only.
const char kEffectRed[] = QOVA_GREY_EFFECT("g, 0.0, 0.0");
const char kEffectGreen[] = QOVA_GREY_EFFECT("0.0, g, 0.0");
const char kEffectBlue[] = QOVA_GREY_EFFECT("0.0, 0.0, g");
// Grey in all three channels gives black and white.
const char kEffectGrey[] = QOVA_GREY_EFFECT("g, g, g");
#undef QOVA_GREY_EFFECT

// Tints by the light colour, weighs grey with 0.3, 0.59 and 0.11, then maps grey between the dark
// and light colours. Grey 0 gives (0.2, 0.05, 0.0), and grey 1 gives (1.0, 0.7, 0.5).
const char kEffectSepia[] =
    "vec4 effect() {\n"
    "    vec4 x = texture(textureMain, vTexcoord);\n"
    "    vec3 light = vec3(1.0, 0.7, 0.5);\n"
    "    vec3 dark = vec3(0.2, 0.05, 0.0);\n"
    "    vec3 s = light * x.rgb;\n"
    "    float gray = dot(vec3(0.3, 0.59, 0.11), s);\n"
    "    vec3 muted = mix(s, vec3(gray), 0.5);\n"
    "    vec3 sepia = mix(dark, light, gray);\n"
    "    vec4 y = vec4(mix(muted, sepia, 1.0), 1.0);\n"
    "    return y * mix_ + x * (1.0 - mix_);\n"
    "}\n";

// ---- transitions: mix_a() for deck 0, mix_b() for deck 1; mix_ is the position ----

const char kTransitionFade[] =
    "vec4 mix_a() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = 1.0 - mix_ * mix_;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = mix_ * mix_;\n"
    "    return c;\n"
    "}\n";

// Exactly one deck is opaque at each position because the tests are < and >= on the same 0.5. At
// mix_ = 0.5, deck 1 is shown.
const char kTransitionCut[] =
    "vec4 mix_a() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = mix_ < 0.5 ? 1.0 : 0.0;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = mix_ >= 0.5 ? 1.0 : 0.0;\n"
    "    return c;\n"
    "}\n";

// Deck 0 moves right by mix_ while deck 1 follows from the left, so the boundary sits at x = mix_.
// At mix_ = 0.25, x = 0.1 gives u = -0.15 for deck 0 (hidden) and u = 0.85 for deck 1 (shown).
const char kTransitionSlideH[] =
    "vec4 mix_a() {\n"
    "    float u = vTexcoord.x - mix_;\n"
    "    vec4 c = texture(textureMain, vec2(u, vTexcoord.y));\n"
    "    if (u < 0.0) c.a = 0.0;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    float u = vTexcoord.x + (1.0 - mix_);\n"
    "    vec4 c = texture(textureMain, vec2(u, vTexcoord.y));\n"
    "    if (u > 1.0) c.a = 0.0;\n"
    "    return c;\n"
    "}\n";

// The same as the horizontal slide, along y: the boundary sits at y = mix_.
const char kTransitionSlideV[] =
    "vec4 mix_a() {\n"
    "    float v = vTexcoord.y - mix_;\n"
    "    vec4 c = texture(textureMain, vec2(vTexcoord.x, v));\n"
    "    if (v < 0.0) c.a = 0.0;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    float v = vTexcoord.y + (1.0 - mix_);\n"
    "    vec4 c = texture(textureMain, vec2(vTexcoord.x, v));\n"
    "    if (v > 1.0) c.a = 0.0;\n"
    "    return c;\n"
    "}\n";

// Samples outside the picture are transparent black.
const char kTransitionWave[] =
    "vec4 bordered(vec2 p) {\n"
    "    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) return vec4(0.0);\n"
    "    return texture(textureMain, p);\n"
    "}\n"
    "vec4 mix_a() {\n"
    "    float offset = 1.0 - (1.0 + sin(20.0 * vTexcoord.x + 3.1416) / 3.0);\n"
    "    vec4 c = bordered(vec2(vTexcoord.x, vTexcoord.y - offset * mix_));\n"
    "    c.a = 1.0 - mix_;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    float offset = 1.0 - (1.0 + sin(20.0 * vTexcoord.x) / 3.0);\n"
    "    vec4 c = bordered(vec2(vTexcoord.x, vTexcoord.y - offset * (1.0 - mix_)));\n"
    "    c.a = mix_;\n"
    "    return c;\n"
    "}\n";

// Deck 0 stays inside a circle of radius (1 - mix_) * 0.8 that shrinks as mix_ grows. Deck 1 shows
// where the distance exceeds (0.95 - mix_) * 0.76, growing inward from the corners. sqrt(r) * 5
// softens each edge, reaching full alpha once r is 0.04. At mix_ = 0.5, deck 0 is inside 0.4 and
// deck 1 is beyond 0.342, so the two overlap in a ring.
const char kTransitionCircle[] =
    "vec4 mix_a() {\n"
    "    float d = length(vTexcoord - vec2(0.5, 0.5)) / 0.8;\n"
    "    float r = clamp((1.0 - mix_) - d, 0.0, 1.0);\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = clamp(sqrt(r) * 5.0, 0.0, 1.0);\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    float d = 0.95 - length(vTexcoord - vec2(0.5, 0.5)) / 0.76;\n"
    "    float r = clamp(mix_ - d, 0.0, 1.0);\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    c.a = clamp(sqrt(r) * 5.0, 0.0, 1.0);\n"
    "    return c;\n"
    "}\n";

// Deck 0's alpha ramps from 0 to 1 across an edge of width w centred on mix_, and deck 1's ramps
// the other way, so their alphas add to 1 inside the edge. At t = 0.5 and mix_ = 0.5, w = 0.05 and
// both alphas are 0.5. The edge narrows near the picture's borders through min(t, 1 - t).
#define QOVA_SWIPE(axis)                                                         \
    "vec4 mix_a() {\n"                                                           \
    "    float t = vTexcoord." axis ";\n"                                        \
    "    float w = min(0.05, min(t, 1.0 - t));\n"                                \
    "    vec4 c = texture(textureMain, vTexcoord);\n"                            \
    "    c.a = clamp((t - (mix_ - w / 2.0)) / w, 0.0, 1.0);\n"                   \
    "    return c;\n"                                                            \
    "}\n"                                                                        \
    "vec4 mix_b() {\n"                                                           \
    "    float t = vTexcoord." axis ";\n"                                        \
    "    float w = min(0.05, min(t, 1.0 - t));\n"                                \
    "    vec4 c = texture(textureMain, vTexcoord);\n"                            \
    "    c.a = clamp(((mix_ + w / 2.0) - t) / w, 0.0, 1.0);\n"                   \
    "    return c;\n"                                                            \
    "}\n"

// The axis string becomes the swizzle after vTexcoord, so the swipe runs along x here and along y
// below.
const char kTransitionSwipeH[] = QOVA_SWIPE("x");
const char kTransitionSwipeV[] = QOVA_SWIPE("y");
#undef QOVA_SWIPE

// Rounding half up, whatever the driver's round() does at .5.
const char kTransitionPixelate[] =
    "vec4 blocks(float n) {\n"
    "    return texture(textureMain, floor(vTexcoord * n + 0.5) / n);\n"
    "}\n"
    "vec4 mix_a() {\n"
    "    float m1 = min(1.0, 2.0 * mix_);\n"
    "    float n = mix_ < 0.025 ? 10000.0 : 10.0 + 200.0 * (1.0 - m1) * (1.0 - m1);\n"
    "    vec4 c = blocks(n);\n"
    "    c.a = 1.0 - mix_ * mix_;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    float m1 = max(0.0, (mix_ - 0.5) * 2.0);\n"
    "    float n = mix_ > 0.975 ? 10000.0 : 10.0 + 200.0 * m1 * m1;\n"
    "    vec4 c = blocks(n);\n"
    "    c.a = mix_ * mix_;\n"
    "    return c;\n"
    "}\n";

// Splits the picture into five bands along y; within each band, the fraction below mix_ shows deck
// 1 and the rest shows deck 0. At mix_ = 0.4, the band from y = 0 to 0.2 shows deck 1 below y =
// 0.08.
const char kTransitionBlinds[] =
    "vec4 mix_a() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    if (fract(5.0 * vTexcoord.y) < mix_) c.a = 0.0;\n"
    "    return c;\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    vec4 c = texture(textureMain, vTexcoord);\n"
    "    if (fract(5.0 * vTexcoord.y) > mix_) c.a = 0.0;\n"
    "    return c;\n"
    "}\n";

// Deck 0 blurs radially and turns into deck 1, which the mix hands over as the first
// mask texture; deck 1's own side draws nothing.
const char kTransitionBlur[] =
    "vec4 mix_a() {\n"
    "    vec2 t = vTexcoord - vec2(0.5, 0.5);\n"
    "    float s = mix_ * 0.02;\n"
    "    vec4 c1 = vec4(0.0);\n"
    "    for (int i = 0; i < 24; ++i) c1 += texture(textureMain, vTexcoord - t * s * float(i));\n"
    "    c1 = c1 / 24.0;\n"
    "    vec4 c2 = texture(textureMask1, vTexcoord);\n"
    "    return mix(c1, c2, mix_);\n"
    "}\n"
    "vec4 mix_b() {\n"
    "    return vec4(0.0);\n"
    "}\n";

// Pairs a display name with its GLSL text; both point to static strings that live for the whole
// program.
struct Entry {
    const char* name;
    const char* source;
};

// The array is sized by kVideoEffectCount, and a row's position is the index that
// videoEffectSource and videoEffectName take, so reordering rows renumbers the effects.
const Entry kEffects[kVideoEffectCount] = {
    {"None", kEffectNone},   {"Water", kEffectWater}, {"ZoomBlur", kEffectZoomBlur}, {"Invert", kEffectInvert},
    {"Toon", kEffectToon},   {"Tiles", kEffectTiles}, {"Red", kEffectRed},           {"Green", kEffectGreen},
    {"Blue", kEffectBlue},   {"B/W", kEffectGrey},    {"Sepia", kEffectSepia},
};

// Indexed the same way by videoTransitionSource and videoTransitionName.
const Entry kTransitions[kVideoTransitionCount] = {
    {"Fade", kTransitionFade},         {"Cut", kTransitionCut},        {"Slide H", kTransitionSlideH},
    {"Slide V", kTransitionSlideV},    {"Wave", kTransitionWave},      {"Circle", kTransitionCircle},
    {"Swipe H", kTransitionSwipeH},    {"Swipe V", kTransitionSwipeV}, {"Pixelate", kTransitionPixelate},
    {"Blinds", kTransitionBlinds},     {"Blur", kTransitionBlur},
};

// A null or zero-length buffer is left untouched; otherwise the buffer always ends up holding a
// terminated string, which is empty for an out-of-range index.
void copyName(const Entry* table, int count, int index, char* out, size_t outBytes) {
    if (!out || outBytes == 0) return;
    // Writing the terminator first means every early return below leaves an empty name.
    out[0] = '\0';
    if (index < 0 || index >= count) return;
    // Keeps one byte for the terminator, so the name is cut short when needed: "Slide H" into a
    // 4-byte buffer becomes "Sli".
    const size_t length = std::min(std::strlen(table[index].name), outBytes - 1);
    std::memcpy(out, table[index].name, length);
    out[length] = '\0';
}

// The base programs write premultiplied colour (one blending for every run): texels of
// straight-alpha draws are premultiplied here; texels kept premultiplied come so, with
// the vertex colour premultiplied too. A mask counts by the smaller of its alpha and its
// grey level (of straight colour: a mask kept premultiplied is read straight again).
const char kBaseSource[] =
    "uniform sampler2D textureSlot3;\n"
    "uniform sampler2D textureSlot4;\n"
    "uniform sampler2D textureSlot5;\n"
    "uniform sampler2D textureSlot6;\n"
    "uniform sampler2D textureSlot7;\n"
    "vec2 clampedTexcoord() {\n"
    "    return clamp(vTexcoord, vTexClamp.xy, vTexClamp.zw);\n"
    "}\n"
    "bool straightTexels() {\n"
    "    return vSlotStraight.y > 0.5;\n"
    "}\n"
    "vec4 premultiplied(vec4 c) {\n"
    "    if (straightTexels()) c.rgb *= c.a;\n"
    "    return c;\n"
    "}\n"
    "float maskLevel(vec4 m, bool kept) {\n"
    "    if (kept && m.a > 0.0) m.rgb /= m.a;\n"
    "    return min(m.a, (m.r + m.g + m.b) / 3.0);\n"
    "}\n"
    "vec4 masked(vec4 c, float level) {\n"
    "    if (straightTexels()) c.a *= level; else c *= level;\n"
    "    return c;\n"
    "}\n"
    "vec4 slotTexel(int slot, vec2 uv);\n"
    "vec4 PShaderNormal() {\n"
    "    vec4 c = slotTexel(int(vSlotStraight.x + 0.5), clampedTexcoord());\n"
    "    int maskSlot = int(vSlotStraight.z + 0.5) - 1;\n"
    "    if (spriteMasked && maskSlot >= 0) {\n"
    "        vec4 m = slotTexel(maskSlot, vTexcoordMask1);\n"
    "        c = masked(c, maskLevel(m, vSlotStraight.w > 0.5));\n"
    "    }\n"
    "    return premultiplied(vColor * c);\n"
    "}\n"
    "vec4 maskedPair(vec4 c, vec4 m) {\n"
    "    return premultiplied(vColor * masked(c, maskLevel(m, vSlotStraight.w > 0.5)));\n"
    "}\n"
    "vec4 PShaderMasked() {\n"
    "    return maskedPair(texture(textureMain, clampedTexcoord()), texture(textureMask1, vTexcoordMask1));\n"
    "}\n"
    "vec4 PShaderMaskedSwapped() {\n"
    "    return maskedPair(texture(textureMask1, clampedTexcoord()), texture(textureMain, vTexcoordMask1));\n"
    "}\n"
    "vec4 PShaderMask2() {\n"
    "    vec4 c = texture(textureMain, clampedTexcoord());\n"
    "    float kept = vSlotStraight.w + 0.5;\n"
    "    float mask1 = maskLevel(texture(textureMask1, vTexcoordMask1), mod(kept, 2.0) >= 1.0);\n"
    "    float mask2 = maskLevel(texture(textureMask2, vTexcoordMask2), kept >= 2.0);\n"
    "    return premultiplied(vColor * masked(c, min(mask1, mask2)));\n"
    "}\n";

// Lines are drawn in their vertex colour, premultiplied.
const char kLineSource[] =
    "vec4 PShaderLine() {\n"
    "    return vec4(vColor.rgb * vColor.a, vColor.a);\n"
    "}\n";

}  // namespace

// Answers null for an index outside the table, so callers must check before compiling.
const char* videoEffectSource(int index) {
    return index >= 0 && index < kVideoEffectCount ? kEffects[index].source : nullptr;
}

// The name is copied, truncated to the buffer if needed, and is empty for an index outside the
// table.
void videoEffectName(int index, char* out, size_t outBytes) {
    copyName(kEffects, kVideoEffectCount, index, out, outBytes);
}

// Answers null for an index outside the table, as for effects.
const char* videoTransitionSource(int index) {
    return index >= 0 && index < kVideoTransitionCount ? kTransitions[index].source : nullptr;
}

void videoTransitionName(int index, char* out, size_t outBytes) {
    copyName(kTransitions, kVideoTransitionCount, index, out, outBytes);
}

// Both counts are the constants that size the tables above.
int videoEffectCount() { return kVideoEffectCount; }
int videoTransitionCount() { return kVideoTransitionCount; }
// Returns the shared base program text with its masking and premultiplying helpers, which declares
// slotTexel without a body here.
const char* baseShaderSource() { return kBaseSource; }
// The line program writes the vertex colour premultiplied by its own alpha.
const char* lineShaderSource() { return kLineSource; }
