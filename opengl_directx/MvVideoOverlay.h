// Overlay items: texts and pictures drawn over the video mix (the karaoke next-singer
// banner is their producer).
//
// The producer fills a list of items, prepares their pixels (loadOverlayItemGraphics,
// gui/MvOverlayGraphics.h) and hands the list over with SetVideoOverlayItems. Each video
// pass on the render thread takes the newest list handed over (SwapVideoOverlayItems),
// releases the graphics and pixel buffers of the list it replaces, and draws the items
// into the mix texture (DrawVideoOverlayItems).
//
// Hand-over: a list and its count travel together as one record behind an atomic
// pointer. A list is busy from its hand-over until a later hand-over has replaced it and
// the render thread has released it; isVideoOverlayListFree tells the producer which of
// its lists it may fill. A list handed over and replaced again before any pass took it is
// released by the pass that takes the newer one. The producer fills only free lists;
// when none is free it keeps its newest content for its next update.
#pragma once

#include <cstdint>

class MvTexture;
struct MvGLDevice;
struct MvGLContext;

// Frame textures an item holds at most (the first frames of a longer animation).
constexpr int kMaxOverlayFrames = 300;
constexpr int kOverlayTextBytes = 1024;
constexpr int kOverlayFontNameBytes = 64;

constexpr int kOverlayText = 0;
constexpr int kOverlayPicture = 1;

// One text or picture over the video mix. Owned by its producer; it owns its frame
// textures and pixel buffers (freed by releaseOverlayItemGraphics), so it is not copied.
struct MvOverlayItem {
    MvOverlayItem() = default;
    MvOverlayItem(const MvOverlayItem&) = delete;
    MvOverlayItem& operator=(const MvOverlayItem&) = delete;

    int32_t id = 0;
    int32_t type = kOverlayText;  // kOverlayText or kOverlayPicture
    int32_t showAt = -1;          // timing, not read by the video pass
    float duration = -1.0f;
    int32_t layer = 0;  // not read by the video pass
    // Centre of the item as fractions of the picture: left 0 is the left edge, top 0 the
    // bottom edge, top 1 the top edge.
    double left = 0.5;
    double top = 0.5;
    // Size as fractions of the picture's width and height.
    double width = 1.0;
    double height = 1.0;
    double opacity = 1.0;   // 0..1
    double rotation = 0.0;  // degrees
    // Animation of the six values above (none is animated: all zero).
    int32_t animate[6] = {};
    float animateFrom[6] = {};
    float animateTo[6] = {};
    // keepAspect: one side follows from the other and the picture's aspect ratio; with
    // heightIsReference the height is given and the width derived.
    int32_t keepAspect = 0;
    int32_t heightIsReference = 0;
    int32_t currentFrame = 0;  // frame drawn next
    int32_t frameCount = 0;    // frame textures to make
    int32_t bufferCount = 0;   // pixel buffers
    MvTexture* frameTextures[kMaxOverlayFrames] = {};  // made by the first draw
    int32_t pixelWidth = 0;
    int32_t pixelHeight = 0;
    // One buffer per frame (pixelWidth x pixelHeight x 4 bytes each); the array has at
    // least two entries.
    uint8_t** buffers = nullptr;
    // 1: 4 bytes per pixel with alpha; 0: 3 bytes per pixel, packed.
    int32_t is32Bit = 0;
    char text[kOverlayTextBytes] = {};  // UTF-8 text of a text item, or the picture's path
    char fontName[kOverlayFontNameBytes] = {};  // "Arial" when empty
    float red = 1.0f, green = 1.0f, blue = 1.0f;
    int32_t fontSize = 48;    // pixels of the text canvas
    int32_t fontStyle = -1;   // 0 bold, 1 italic, 2 bold italic, else regular
};

// Producer: hands over the first count items of list (changed: 1 as the producer
// passes it; 0 with the list being drawn only takes the new count). The list stays busy
// until a later hand-over replaces it and a video pass has released it.
void SetVideoOverlayItems(MvOverlayItem* list, int count, int changed);

// Whether the producer may fill list: it is neither waiting to be taken, nor being
// drawn, nor waiting for its release. False for null.
bool isVideoOverlayListFree(const MvOverlayItem* list);

// Render thread, once per video pass: the list to draw in this pass and its count (null
// and 0 when none). A newer list handed over is taken now; every list it replaces is
// released (textures and buffers) and marked free.
MvOverlayItem* SwapVideoOverlayItems(int* count);

// Render thread: draws the first count items of list in order into the current target
// (width x height pixels: the mix texture).
void DrawVideoOverlayItems(MvOverlayItem* list, int count, int width, int height, double seconds,
                           MvGLDevice* device, MvGLContext* context);
// One item: makes its frame textures at its first draw, draws the current frame and
// moves on to the next one (an animation advances one frame per pass).
void DrawVideoOverlayItem(MvOverlayItem* item, int width, int height, double seconds, MvGLDevice* device,
                          MvGLContext* context);

// Frees what an item holds: its frame textures (frameCount 0), its pixel buffers and
// their array (bufferCount 0), and with deleteItem the record itself (*item = null).
// Nothing for a null item.
void releaseOverlayItemGraphics(MvOverlayItem** item, int releaseTextures, int releaseBuffers, int deleteItem);

// Render thread, at its end (and tests): releases every list handed over, drawn or not,
// marks them free and forgets them.
void releaseVideoOverlayLists();
