#pragma once

// Screen pictures as PNG files.

#include <string>

#include "pc/screen_image.h"

namespace host {

// Writes `image` as an 8-bit RGB PNG. Returns an empty string on success,
// otherwise a message naming the file and the reason.
std::string save_png(const std::string& path, const pc::ScreenImage& image);

// Reads a PNG (any colour type, converted to 8-bit RGB) into `image`.
// Returns an empty string on success, otherwise the reason.
std::string load_png(const std::string& path, pc::ScreenImage& image);

}  // namespace host
