// The largest pictures the program decodes, whatever they come from (skin images,
// covers, downloads, video files): a side above kMaxDecodedImageSide pixels, or more
// pixels than kMaxDecodedImagePixels (256 MiB of 32-bit pixels), is refused from the
// header before any picture memory is taken.
#pragma once

#include <cstdint>

constexpr int kMaxDecodedImageSide = 16384;
constexpr uint64_t kMaxDecodedImagePixels = 64ull << 20;
