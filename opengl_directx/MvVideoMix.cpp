#include "opengl_directx/MvVideoMix.h"

#include "audio/CDecoderVideo.h"
#include "common/MvLog.h"
#include "opengl_directx/MvLiveVideoBlackmagic.h"
#include "opengl_directx/MvTexture.h"
#include "opengl_directx/MvVideoOverlay.h"
#include "opengl_directx/MvVideoPreviewFrame.h"
#include "opengl_directx/MvVideoShaders.h"
#include "opengl_directx/MvVideoSourceRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kTotalTimeWrap = 314.1592653589793;  // 100 pi
constexpr int kTransitionBlur = 10;
constexpr int kMinCaptureSize = 100;
constexpr float kMixStep = 0.001f;

// Deck 1 alone under "Blur": what deck 0's side gives it over black, deck 1 at alpha m.
const char kBlurAloneSource[] =
    "vec4 mix_b() {\n"
    "    vec4 c = texture(textureMask1, vTexcoord);\n"
    "    c.a = c.a * mix_;\n"
    "    return c;\n"
    "}\n";

// What the setters store (any thread).
struct Settings {
    std::atomic<int32_t> effects[2] = {0, 0};
    std::atomic<int32_t> transition{0};
    std::atomic<double> crossfader{0.5};
    std::atomic<int32_t> overlaysVisible{1};
};
Settings g_settings;

std::atomic<MvVideoMixRecorder*> g_recorder{nullptr};

struct Counters {
    std::atomic<int64_t> shadersSet{0};
    std::atomic<int64_t> mixesSet{0};
    std::atomic<int64_t> mixPasses{0};
    std::atomic<int64_t> effectPasses{0};
    std::atomic<int64_t> mixTexturesMade{0};
    std::atomic<int64_t> framesCaptured{0};
    std::atomic<int64_t> framesRefused{0};
};
Counters g_counters;

// What the mix texture's picture is drawn from (overlays and the live input aside): the
// target, the decks' textures taking part and the effect passes drawn into them, the
// shaders and mix values handed out so far, and the transition's position.
struct MixInputs {
    MvTexture* target = nullptr;
    MvTexture* decks[2] = {nullptr, nullptr};
    int64_t deckDraws[2] = {0, 0};
    int64_t shaders = -1;
    int64_t mixes = -1;
    float transitionMix = -1.0f;
    bool operator==(const MixInputs&) const = default;
};

// What a deck's texture was last drawn from by the effect pass.
struct EffectInputs {
    MvTexture* target = nullptr;
    MvTexture* picture = nullptr;
    int64_t uploads = -1;  // the renderer's uploads into the picture
    int32_t effect = -1;   // the effect the picture's texture was given
    bool operator==(const EffectInputs&) const = default;
};

// Render-thread state: what the textures were given, the mix texture and its helpers.
struct RenderState {
    float mixValues[3] = {1.0f, 1.0f, 0.5f};  // effect amounts of decks 0 and 1, transition
    int32_t noticedTransition = 0;            // the selection the last pass acted on
    MvTexture* effectTextureSet[2] = {nullptr, nullptr};
    int32_t effectSet[2] = {-1, -1};
    MvTexture* deckTextureSet[2] = {nullptr, nullptr};
    int32_t transitionSet[2] = {-1, -1};
    double totalTime = 0.0;
    int32_t captureCounter = 0;
    int32_t mainWidth = 0;
    int32_t mainHeight = 0;
    float mainScale = 0.0f;
    bool emptyLogged = false;
    // The effect passes drawn into each deck's texture, and what the last one read.
    int64_t deckDraws[2] = {0, 0};
    EffectInputs effectDrawn[2];
    // The mix texture holds the picture of mixDrawn with no overlay over it: a pass with
    // the same inputs and no overlay to draw leaves it as it is.
    bool mixKept = false;
    MixInputs mixDrawn;
    MvTexture* transparent = nullptr;  // 1 x 1 transparent black: the mask of a deck alone
    MvTexture* blurAlone = nullptr;    // 1 x 1, drawn with kBlurAloneSource
};
RenderState g_render;

const char* entryOf(int deck) { return deck == 0 ? "mix_a" : "mix_b"; }

MvVideoSourceRenderer* rendererOf(int deck) { return g_videoSourceRenderers[deck].load(std::memory_order_acquire); }

// A deck takes part in the effect and mix passes while it has a picture wider than 10
// pixels and a deck texture.
MvTexture* partakingDeckTexture(MvVideoSourceRenderer* renderer) {
    if (!renderer || renderer->getPictureWidth() <= 10) return nullptr;
    return renderer->getDeckTexture();
}

void setShaderCounted(MvTexture* texture, const char* source, const char* entry, float mix) {
    texture->setShader(source, entry);
    texture->setMix(mix);
    g_counters.shadersSet.fetch_add(1, std::memory_order_relaxed);
    g_counters.mixesSet.fetch_add(1, std::memory_order_relaxed);
}

void applyTransitionToDeck(int deck, int transition) {
    MvVideoSourceRenderer* renderer = rendererOf(deck);
    MvTexture* texture = renderer ? renderer->getDeckTexture() : nullptr;
    if (!texture) return;
    setShaderCounted(texture, videoTransitionSource(transition), entryOf(deck), g_render.mixValues[2]);
    g_render.deckTextureSet[deck] = texture;
    g_render.transitionSet[deck] = transition;
}

// Brings the decks' textures to the stored effects and transition: each texture is
// given a shader only when it or the setting changed since it was last given one.
void applySettings() {
    const int transition = g_settings.transition.load(std::memory_order_acquire);
    if (transition != g_render.noticedTransition) {
        g_render.noticedTransition = transition;
        for (int deck = 0; deck < 2; ++deck) {
            MvVideoSourceRenderer* renderer = rendererOf(deck);
            if (!renderer || !renderer->getDeckTexture())
                debugLog("error: transition texture not available for deck %d", deck);
        }
    }
    for (int deck = 0; deck < 2; ++deck) {
        MvVideoSourceRenderer* renderer = rendererOf(deck);
        if (!renderer) continue;
        const int effect = g_settings.effects[deck].load(std::memory_order_acquire);
        MvTexture* effectTexture = renderer->getEffectTexture();
        if (effectTexture && (effectTexture != g_render.effectTextureSet[deck] || effect != g_render.effectSet[deck])) {
            setShaderCounted(effectTexture, videoEffectSource(effect), "effect", g_render.mixValues[deck]);
            g_render.effectTextureSet[deck] = effectTexture;
            g_render.effectSet[deck] = effect;
        }
        MvTexture* deckTexture = renderer->getDeckTexture();
        if (deckTexture && (deckTexture != g_render.deckTextureSet[deck] || transition != g_render.transitionSet[deck]))
            applyTransitionToDeck(deck, transition);
    }
}

MvTexture* onePixelTexture() {
    MvTexture* texture = createTexture(0, 1.0f);
    const uint8_t pixel[4] = {0, 0, 0, 0};
    if (texture && !texture->initWithOrRefreshData(pixel, 1, 1, kPixelFormat32, false)) {
        delete texture;
        texture = nullptr;
    }
    return texture;
}

MvTexture* transparentTexture() {
    if (!g_render.transparent) g_render.transparent = onePixelTexture();
    return g_render.transparent;
}

MvTexture* blurAloneTexture() {
    if (!g_render.blurAlone) {
        g_render.blurAlone = onePixelTexture();
        if (g_render.blurAlone) g_render.blurAlone->setShader(kBlurAloneSource, "mix_b");
    }
    return g_render.blurAlone;
}

// The mix texture at the canvas's size and the skin's scale; null when it cannot be
// made (logged) or while the canvas is empty (logged once).
MvTexture* mainTextureFor(int width, int height, float skinScale) {
    if (width < 1 || height < 1) {
        if (!g_render.emptyLogged)
            debugLog("video mix: the video canvas is empty (%d x %d); the mix waits for a size", width, height);
        g_render.emptyLogged = true;
        return nullptr;
    }
    g_render.emptyLogged = false;
    MvTexture* texture = mainVideoRenderTexture.load(std::memory_order_acquire);
    if (texture && g_render.mainWidth == width && g_render.mainHeight == height && g_render.mainScale == skinScale)
        return texture;
    mainVideoRenderTexture.store(nullptr, std::memory_order_release);
    delete texture;
    g_render.mainWidth = g_render.mainHeight = 0;
    g_render.mixKept = false;
    texture = createTexture(1, skinScale);
    if (!texture || !texture->initDrawToTexture(width, height, kPixelFormat32)) {
        debugLog("error: mainVideoRenderTexture: can not init mainVideoRenderTexture special texture");
        delete texture;
        return nullptr;
    }
    g_render.mainWidth = width;
    g_render.mainHeight = height;
    g_render.mainScale = skinScale;
    g_counters.mixTexturesMade.fetch_add(1, std::memory_order_relaxed);
    mainVideoRenderTexture.store(texture, std::memory_order_release);
    return texture;
}

// One deck texture over the mix through its transition side; its mask is the other
// deck's texture when that deck takes part, else transparent black. The mask is taken
// away after the draw: no texture keeps a pointer to another.
void drawDeck(MvTexture* texture, MvTexture* mask, bool second) {
    texture->setMaskTexture(mask ? mask : transparentTexture(), second);
    texture->draw(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, false, true);
    texture->setMaskTexture(nullptr, second);
}

void drawDecks() {
    MvTexture* deck0 = partakingDeckTexture(rendererOf(0));
    MvTexture* deck1 = partakingDeckTexture(rendererOf(1));
    if (deck0) drawDeck(deck0, deck1, false);
    if (!deck1) return;
    if (g_render.transitionSet[1] != kTransitionBlur) {
        drawDeck(deck1, deck0, true);
    } else if (!deck0) {
        // Deck 1 comes in through deck 0's side, which has nothing to draw.
        if (MvTexture* alone = blurAloneTexture()) {
            alone->setMix(g_render.mixValues[2]);
            drawDeck(alone, deck1, true);
        }
    }
}

// Every second pass while the recorder records, a copy of the mix goes to it. Nothing
// is allocated under 100 x 100 pixels (the recorder refuses those) and a buffer the
// recorder does not take is freed.
void captureForRecorder(MvTexture* mix, int width, int height) {
    MvVideoMixRecorder* recorder = g_recorder.load(std::memory_order_acquire);
    if (!recorder || !recorder->isRecording()) return;
    g_render.captureCounter = (g_render.captureCounter + 1) & 0x3fffffff;
    if ((g_render.captureCounter & 1) == 0 || width < kMinCaptureSize || height < kMinCaptureSize) return;
    uint8_t* buffer = new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 4];
    if (!buffer) return;
    if (mix->getContent(buffer, width, height) && recorder->pushVideoFrame(buffer, width, height, false)) {
        g_counters.framesCaptured.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    delete[] buffer;
    g_counters.framesRefused.fetch_add(1, std::memory_order_relaxed);
}

// Whether an effect's picture moves with the running time: read from its source once.
bool effectMoves(int effect) {
    static std::atomic<int8_t> known[kVideoEffectCount] = {};  // 0 not read yet, 1 still, 2 moves
    if (effect < 0 || effect >= kVideoEffectCount) return false;
    int8_t moves = known[effect].load(std::memory_order_relaxed);
    if (moves == 0) {
        const char* source = videoEffectSource(effect);
        moves = source && (std::strstr(source, "totalTime") || std::strstr(source, "deltaTime")) ? 2 : 1;
        known[effect].store(moves, std::memory_order_relaxed);
    }
    return moves == 2;
}

MixInputs mixInputs(MvTexture* mix) {
    MixInputs inputs;
    inputs.target = mix;
    for (int deck = 0; deck < 2; ++deck) {
        inputs.decks[deck] = partakingDeckTexture(rendererOf(deck));
        inputs.deckDraws[deck] = inputs.decks[deck] ? g_render.deckDraws[deck] : 0;
    }
    inputs.shaders = g_counters.shadersSet.load(std::memory_order_relaxed);
    inputs.mixes = g_counters.mixesSet.load(std::memory_order_relaxed);
    inputs.transitionMix = g_render.mixValues[2];
    return inputs;
}

// Brings the decks' textures to the stored settings and takes the newest overlay list
// (the items shown: *overlays, *shownOverlays). Whether the mix texture is to be drawn:
// always while overlays are shown or the recorder records, else only when what it was
// last drawn from changed, so that an unchanged mix leaves the texture, and whatever
// shows it, as it is.
bool mixWanted(MvTexture* mix, MvOverlayItem** overlays, int* shownOverlays) {
    SetVideoTransitionMix(float(g_settings.crossfader.load(std::memory_order_relaxed)));
    applySettings();
    int overlayCount = 0;
    *overlays = SwapVideoOverlayItems(&overlayCount);
    *shownOverlays = videoOverlaysVisible() ? overlayCount : 0;
    if (*shownOverlays > 0) return true;
    MvVideoMixRecorder* recorder = g_recorder.load(std::memory_order_acquire);
    if (recorder && recorder->isRecording()) return true;
    return !g_render.mixKept || !(mixInputs(mix) == g_render.mixDrawn);
}

}  // namespace

void setVideoMixRecorder(MvVideoMixRecorder* recorder) { g_recorder.store(recorder, std::memory_order_release); }

int SetVideoEffect(int deck, int effect, int force) {
    if (deck < 0 || deck > 1) {
        debugLog("error: SetVideoEffect: deck %d shows no video", deck);
        return 0;
    }
    if (!videoEffectSource(effect)) {
        debugLog("error: SetVideoEffect: no video effect %d", effect);
        return 0;
    }
    const int previous = g_settings.effects[deck].exchange(effect, std::memory_order_acq_rel);
    return force || previous != effect ? 1 : 0;
}

void SetVideoTransition(int transition) {
    if (!videoTransitionSource(transition)) {
        debugLog("error: SetVideoTransition: no video transition %d", transition);
        return;
    }
    g_settings.transition.store(transition, std::memory_order_release);
}

void SetVideoCrossfader(double position) {
    if (std::isnan(position)) return;
    g_settings.crossfader.store(std::clamp(position, 0.0, 1.0), std::memory_order_relaxed);
}

void SetVideoOverlaysVisible(int visible) {
    g_settings.overlaysVisible.store(visible ? 1 : 0, std::memory_order_relaxed);
}

int GetVideoEffectCount() { return videoEffectCount(); }
int GetVideoTransitionCount() { return videoTransitionCount(); }

void GetVideoEffectName(int index, char* out, size_t outBytes) { videoEffectName(index, out, outBytes); }
void GetVideoTransitionName(int index, char* out, size_t outBytes) { videoTransitionName(index, out, outBytes); }

int videoEffectOf(int deck) {
    return deck >= 0 && deck < 2 ? g_settings.effects[deck].load(std::memory_order_acquire) : -1;
}
int videoTransition() { return g_settings.transition.load(std::memory_order_acquire); }
double videoCrossfader() { return g_settings.crossfader.load(std::memory_order_relaxed); }
bool videoOverlaysVisible() { return g_settings.overlaysVisible.load(std::memory_order_relaxed) != 0; }

void SetVideoTransitionForDeck(int deck, int transition) {
    MvVideoSourceRenderer* renderer = deck >= 0 && deck < 2 ? rendererOf(deck) : nullptr;
    if (!renderer || !renderer->getDeckTexture() || !videoTransitionSource(transition)) {
        debugLog("error: transition texture not available for deck %d", deck);
        return;
    }
    applyTransitionToDeck(deck, transition);
}

void SetVideoTransitionMix(float value) {
    if (std::fabs(g_render.mixValues[2] - value) < kMixStep) return;
    g_render.mixValues[2] = value;
    for (int deck = 0; deck < 2; ++deck) {
        MvVideoSourceRenderer* renderer = rendererOf(deck);
        if (MvTexture* texture = renderer ? renderer->getDeckTexture() : nullptr) {
            texture->setMix(value);
            g_counters.mixesSet.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void OnVideoSourceNewTexture(MvVideoSourceRenderer* renderer) {
    const int deck = renderer ? renderer->getDeck() : -1;
    if (deck < 0 || deck > 1) return;
    // New textures (perhaps where old ones were) start without shaders or pictures.
    g_render.effectDrawn[deck] = EffectInputs{};
    g_render.mixKept = false;
    g_render.effectTextureSet[deck] = nullptr;
    g_render.effectSet[deck] = -1;
    g_render.deckTextureSet[deck] = nullptr;
    g_render.transitionSet[deck] = -1;
    if (rendererOf(deck) != renderer) return;
    if (MvTexture* effectTexture = renderer->getEffectTexture()) {
        const int effect = g_settings.effects[deck].load(std::memory_order_acquire);
        setShaderCounted(effectTexture, videoEffectSource(effect), "effect", g_render.mixValues[deck]);
        g_render.effectTextureSet[deck] = effectTexture;
        g_render.effectSet[deck] = effect;
    }
    if (renderer->getDeckTexture()) SetVideoTransitionForDeck(deck, g_render.noticedTransition);
}

void RenderVideoSourcesToTextures(double seconds, bool video, int width, int height, bool) {
    if (!video) return;
    // Video files opened from now on deliver pictures no larger than the canvas needs.
    CDecoderVideo::SetCanvasSize(width, height);
    g_render.totalTime += seconds;
    if (g_render.totalTime > kTotalTimeWrap) g_render.totalTime -= kTotalTimeWrap;
    MvVideoSourceRenderer* renderers[2] = {rendererOf(0), rendererOf(1)};
    if (!renderers[0] || !renderers[1]) return;
    for (MvVideoSourceRenderer* renderer : renderers) renderer->RenderToTexture(g_renderDevice, g_renderContext);

    // The live capture input's newest frame into its texture.
    if (MvLiveVideoBlackmagic* live = g_liveVideo.load()) live->updateTexture(g_renderDevice, g_renderContext);

    applySettings();
    // The effect pass: each deck's picture through its effect into its deck texture. A
    // deck's texture is drawn again when its picture, a shader or a texture changed, and
    // on every pass while its effect moves with the running time.
    for (int deck = 0; deck < 2; ++deck) {
        MvVideoSourceRenderer* renderer = renderers[deck];
        MvTexture* deckTexture = partakingDeckTexture(renderer);
        if (!deckTexture) continue;
        MvTexture* effectTexture = renderer->getEffectTexture();
        const EffectInputs inputs{deckTexture, effectTexture, renderer->uploads.load(std::memory_order_relaxed),
                                  g_render.effectSet[deck]};
        if (inputs == g_render.effectDrawn[deck] && !(effectTexture && effectMoves(g_render.effectSet[deck])))
            continue;
        deckTexture->drawToTexture(true);
        if (effectTexture) {
            effectTexture->setTimes(float(seconds), float(g_render.totalTime));
            effectTexture->draw(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, true, true);
        }
        deckTexture->drawToTexture(false);
        g_render.effectDrawn[deck] = inputs;
        ++g_render.deckDraws[deck];
        g_counters.effectPasses.fetch_add(1, std::memory_order_relaxed);
    }
}

bool VideoMixPassRepeats(float skinScale) {
    MvTexture* mix = mainVideoRenderTexture.load(std::memory_order_acquire);
    if (!mix || g_render.mainScale != skinScale || !rendererOf(0) || !rendererOf(1)) return false;
    if (MvLiveVideoBlackmagic* live = g_liveVideo.load())
        if (live->getTexture()) return false;
    MvOverlayItem* overlays = nullptr;
    int shownOverlays = 0;
    return !mixWanted(mix, &overlays, &shownOverlays);
}

MvTexture* RenderVideoMixTexture(int width, int height, double seconds, float skinScale) {
    InitVideoSourceRenderers(true);
    if (!rendererOf(0) || !rendererOf(1)) return nullptr;
    MvTexture* mix = mainTextureFor(width, height, skinScale);
    if (!mix) return nullptr;
    MvOverlayItem* overlays = nullptr;
    int shownOverlays = 0;
    if (mixWanted(mix, &overlays, &shownOverlays)) {
        mix->drawToTexture(true);
        drawDecks();
        DrawVideoOverlayItems(overlays, shownOverlays, width, height, seconds, g_renderDevice, g_renderContext);
        captureForRecorder(mix, width, height);
        mix->drawToTexture(false);
        g_render.mixDrawn = mixInputs(mix);
        g_render.mixKept = shownOverlays == 0;
        g_counters.mixPasses.fetch_add(1, std::memory_order_relaxed);
    }
    return mix;
}

void RenderVideoMixPass(int width, int height, double seconds, float skinScale) {
    // The canvas shows the black it was cleared to without renderers.
    if (MvTexture* mix = RenderVideoMixTexture(width, height, seconds, skinScale))
        mix->draw(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, true, true);

    // The live capture input over the whole canvas, on top of the mix.
    if (MvLiveVideoBlackmagic* live = g_liveVideo.load())
        if (MvTexture* liveTexture = live->getTexture())
            liveTexture->draw(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, false, true);
}

void releaseVideoMix() {
    g_render.mixKept = false;
    releaseVideoOverlayLists();
    delete mainVideoRenderTexture.exchange(nullptr);
    delete g_render.transparent;
    delete g_render.blurAlone;
    g_render.transparent = nullptr;
    g_render.blurAlone = nullptr;
    g_render.mainWidth = g_render.mainHeight = 0;
    for (int deck = 0; deck < 2; ++deck) {
        g_render.effectDrawn[deck] = EffectInputs{};
        g_render.effectTextureSet[deck] = g_render.deckTextureSet[deck] = nullptr;
        g_render.effectSet[deck] = g_render.transitionSet[deck] = -1;
    }
}

double videoMixTotalTime() { return g_render.totalTime; }

MvVideoMixCounters videoMixCounters() {
    MvVideoMixCounters c;
    c.shadersSet = g_counters.shadersSet.load();
    c.mixesSet = g_counters.mixesSet.load();
    c.mixPasses = g_counters.mixPasses.load();
    c.effectPasses = g_counters.effectPasses.load();
    c.mixTexturesMade = g_counters.mixTexturesMade.load();
    c.framesCaptured = g_counters.framesCaptured.load();
    c.framesRefused = g_counters.framesRefused.load();
    return c;
}

void resetVideoMixForTest() {
    releaseVideoMix();
    g_render = RenderState{};
    g_settings.effects[0].store(0);
    g_settings.effects[1].store(0);
    g_settings.transition.store(0);
    g_settings.crossfader.store(0.5);
    g_settings.overlaysVisible.store(1);
    g_recorder.store(nullptr);
}
