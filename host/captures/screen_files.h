#pragma once

// Saving what the emulated screen shows: its picture as PNG, its text rows.

#include <ctime>
#include <string>
#include <vector>

#include "host/common/result.h"
#include "pc/screen_image.h"

namespace host {

// The palette pictures are drawn in (--colours).
enum class Colours { Readable, Cga };

pc::ScreenImage render_picture(const pc::VideoAdapter& video, Colours colours);

// Each file is put in place as a whole, as pc::replace_file does.
Result<> save_screenshot(const pc::VideoAdapter& video, const std::string& path, Colours colours);
Result<> save_text_rows(const std::vector<std::string>& rows, const std::string& path);
Result<> save_screen_text(const pc::VideoAdapter& video, const std::string& path);

// The screenshot key of the frontends: saves the screen in `directory` (empty:
// the current directory) as
// vantrel-YYYYMMDD-HHMMSS.png for the local time `when`, or, when that file
// exists, as vantrel-YYYYMMDD-HHMMSS-N.png with the first free N from 1 on.
// Gives the path of the file written.
Result<std::string> save_dated_screenshot(const pc::VideoAdapter& video, Colours colours, const std::string& directory,
                                          std::time_t when);

}  // namespace host
