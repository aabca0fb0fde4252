// Paints the default skin's image: the background with every panel and every control
// in its "up" look, and the packed sprites below it. One drawing at any scale: the
// 1920-wide image is the 1280-wide one painted at 1.5 x, the "-x2" images at twice
// their variant's scale.
#pragma once

#include "tools/skingen/SkinLayout.h"

#include <string>

namespace skingen {

// Writes the image of the layout at the scale as a PNG file. False with a message
// when the image cannot be made or written.
bool writeSkinImage(const Layout& layout, double scale, const std::string& pngPath, std::string* error);

}  // namespace skingen
