// Decoding pictures into pixel buffers ready for a texture: covers and downloads
// from memory (optionally resized), the skin image from its file with every frame of
// an animated GIF.
//
// Buffers are width x height x 4 bytes, zeroed, owned by the caller (delete[]). With
// alpha: 4 bytes per pixel, red first or blue first (bgra), straight alpha. Without:
// 3 bytes per pixel packed from the start, the last quarter left zero.
#pragma once

#include "common/MvPictureLimits.h"

#include <cstdint>

// Pictures above kMaxDecodedImageSide or kMaxDecodedImagePixels are refused from their
// header.

// width and height both positive: resized to exactly that size first.
void decodeImageFromMemory(const uint8_t* data, int length, uint8_t** outPixels, bool* outAlpha, int* outWidth,
                           int* outHeight, int* outLength, int width, int height, bool bgra);

// Every frame at the picture's (or animation's) size; animated GIFs (a name ending in
// "gif", any case) are composed frame over frame as their disposal says.
void decodeImageFile(const char* path, uint8_t*** outFrames, int* outFrameCount, bool* outAlpha, int* outWidth,
                     int* outHeight, bool bgra);

// Frees what decodeImageFile returned.
void freeImageFrames(uint8_t** frames, int frameCount);

// Registers the toolkit's image handlers once (idempotent).
void initImageHandlers();
