// The video mix: each video deck's picture (decks 0 and 1) goes through the deck's
// effect into the deck's texture; the two deck textures are drawn with their sides of
// the chosen transition into mainVideoRenderTexture, which the video canvas and the
// skin's "video_preview" show. The position of the transition is the video crossfader.
//
// Two passes run on the render thread within the video canvas's pass:
// - the pre-pass RenderVideoSourcesToTextures, before the canvas binds its target: the
//   decks' pictures into their textures and the effect pass (for a deck whose picture,
//   effect or textures changed, or whose effect moves with time);
// - the video pass RenderVideoMixPass, the canvas's draw hook (the canvas cleared its
//   target before and presents after it): the mix into mainVideoRenderTexture, the
//   overlay items, the recorder's copy, then the mix over the canvas.
//
// Threads: the setters (SetVideoEffect, SetVideoTransition, SetVideoCrossfader,
// SetVideoOverlaysVisible) run on any thread and only store atomics; the passes compare
// what is stored with what they last gave the textures and hand shaders and mix values
// to the textures themselves. Everything else here runs on the render thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class MvTexture;
class MvVideoSourceRenderer;

// What the capture step needs of the video recorder. pushVideoFrame takes a buffer of
// width x height x 4 bytes (red first, top row first unless bottomUp) allocated with
// new[]; true: the recorder owns it now (and frees it with delete[]); false: the caller
// keeps it.
class MvVideoMixRecorder {
public:
    virtual ~MvVideoMixRecorder() = default;
    virtual bool isRecording() = 0;
    virtual bool pushVideoFrame(uint8_t* buffer, int width, int height, bool bottomUp) = 0;
};

// Any thread: the recorder the capture step copies the mix to (null: none). The caller
// keeps it alive until it sets null again and a video pass has ended.
void setVideoMixRecorder(MvVideoMixRecorder* recorder);

// ---- setters (any thread) ----

// The effect (0..10) of deck 0 or 1 from the next pass on. 1 when stored; 0 when the
// deck or the effect is out of range (logged, nothing stored) or, force 0, when the deck
// has that effect already.
int SetVideoEffect(int deck, int effect, int force);
// The transition (0..10) from the next pass on; the one selected already, or an index
// out of range (logged), changes nothing.
void SetVideoTransition(int transition);
// The video crossfader 0..1 (0: deck 0 alone, 1: deck 1 alone); callers pass a slider
// value / 127.0. Values outside are clamped; not a number is ignored.
void SetVideoCrossfader(double position);
// Overlay items are drawn while visible is not 0.
void SetVideoOverlaysVisible(int visible);

int GetVideoEffectCount();
int GetVideoTransitionCount();
// Writes an empty string, then the name of that index (bounded by outBytes).
void GetVideoEffectName(int index, char* out, size_t outBytes = 16);
void GetVideoTransitionName(int index, char* out, size_t outBytes = 16);

// What the setters stored: effect of a deck (-1 for another deck), transition,
// crossfader, overlays visible.
int videoEffectOf(int deck);
int videoTransition();
double videoCrossfader();
bool videoOverlaysVisible();

// ---- render thread ----

// Gives a deck's texture its side of a transition (deck 0 "mix_a", deck 1 "mix_b");
// a deck outside 0..1 or without a deck texture is logged. The selection is unchanged.
void SetVideoTransitionForDeck(int deck, int transition);
// The transition position of both deck textures; moves under 0.001 change nothing.
void SetVideoTransitionMix(float value);
// The deck renderers' new-texture callback: the new textures get the deck's effect and
// the selected transition.
void OnVideoSourceNewTexture(MvVideoSourceRenderer* renderer);

// The pre-pass (also declared in MvGLCanvas.h for the canvas).
void RenderVideoSourcesToTextures(double seconds, bool video, int width, int height, bool openGL);
// The video pass into the current target of width x height pixels (the canvas's client
// size); skinScale is the skin's scale, with which the mix texture is made.
void RenderVideoMixPass(int width, int height, double seconds, float skinScale);
// The video pass's first half, the pass of a hidden canvas: the mix texture of that size
// brought up to date (the recorder's copy taken) and returned, drawn nowhere; null
// without renderers or a size. The texture is drawn into again only when what it shows
// changed: a deck's picture, effect or texture, the transition or its position, or
// while overlays are shown or the recorder records.
MvTexture* RenderVideoMixTexture(int width, int height, double seconds, float skinScale);
// Render thread, before a video pass: whether it would draw what the last one drew (the
// mix texture unchanged, no live input over it).
bool VideoMixPassRepeats(float skinScale);
// Deletes the mix's own textures (mainVideoRenderTexture included). Called with the
// renderers' release at the end of the render thread.
void releaseVideoMix();

// Render thread: the running time of the effects (seconds, below 100 pi).
double videoMixTotalTime();

// Counters of what the passes did (any thread may read them).
struct MvVideoMixCounters {
    int64_t shadersSet = 0;    // setShader calls on deck textures and effect textures
    int64_t mixesSet = 0;      // setMix calls
    int64_t mixPasses = 0;     // video passes that drew into the mix texture
    int64_t effectPasses = 0;  // effect passes drawn into the decks' textures
    int64_t mixTexturesMade = 0;
    int64_t framesCaptured = 0;  // buffers handed to the recorder
    int64_t framesRefused = 0;   // buffers the recorder gave back (freed)
};
MvVideoMixCounters videoMixCounters();

// Tests (render thread, context current): everything back to its start values, the
// mix's textures deleted.
void resetVideoMixForTest();
