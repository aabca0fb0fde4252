// The pixels of overlay items (opengl_directx/MvVideoOverlay.h): texts drawn on the
// shared text canvas, pictures decoded from their files. Runs on the producer's thread
// (the GUI thread, or the render thread inside the tick); the text canvas is shared
// under a lock.
#pragma once

struct MvOverlayItem;

// The largest text an item holds; a larger text is clipped to it (with a log line).
constexpr int kOverlayTextCanvasWidth = 4096;
constexpr int kOverlayTextCanvasHeight = 512;

// Prepares the item's pixel buffers; what the item held before is freed first.
// Text (type 0): the text in fontName (or "Arial"), fontSize and fontStyle, one frame of
// 4 bytes per pixel in the item's colour with the text's coverage as alpha; an empty text
// gets no buffers. Picture (type 1): the file at text, every frame of an animated GIF
// composed at the animation's size (the first 300 frames), pure magenta transparent in a
// GIF; an opaque still picture wider than 1024 pixels is scaled to 1024 wide. forceAlpha:
// 4 bytes per pixel also for opaque pictures. padRows is not needed: every frame is
// pixelWidth wide. Byte order as the render engine takes it (rendererUsesBGRA).
// 1 when the item has pixels, else 0 (a picture that cannot be loaded is logged).
int loadOverlayItemGraphics(MvOverlayItem* item, int padRows, int forceAlpha);

// Frees the shared text canvas (end of the run; tests).
void releaseOverlayTextCanvas();
