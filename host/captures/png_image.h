#pragma once

// Screen pictures as PNG files.

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/result.h"
#include "pc/screen_image.h"

namespace host {

// `image` as the bytes of an 8-bit RGB PNG file.
Result<std::vector<std::uint8_t>> encode_png(const pc::ScreenImage& image);

// Writes `image` as an 8-bit RGB PNG, as pc::replace_file puts a whole file
// (a symbolic link is refused); a failure's message names the file and the reason.
Result<> save_png(const std::string& path, const pc::ScreenImage& image);

// Reads a PNG (any colour type, converted to 8-bit RGB).
Result<pc::ScreenImage> load_png(const std::string& path);

}  // namespace host
