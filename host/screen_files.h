#pragma once

// Saving what the emulated screen shows: its picture as PNG, its text rows.

#include <string>
#include <vector>

#include "host/options.h"
#include "pc/screen_image.h"

namespace host {

pc::ScreenImage render_picture(const pc::VideoAdapter& video, Colours colours);

// Each returns an empty string on success, otherwise a message for the user.
std::string save_screenshot(const pc::VideoAdapter& video, const std::string& path, Colours colours);
std::string save_text_rows(const std::vector<std::string>& rows, const std::string& path);
std::string save_screen_text(const pc::VideoAdapter& video, const std::string& path);

}  // namespace host
