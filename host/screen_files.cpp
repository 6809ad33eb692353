/*
 * Writes the emulated screen to disk as a picture or as lines of text, reading it from the video
 * adapter at the moment of the call.
 */
#include "host/screen_files.h"

#include <fstream>

#include "host/png_image.h"

namespace host {

pc::ScreenImage render_picture(const pc::VideoAdapter& video, Colours colours) {
    return pc::render_screen(video, colours == Colours::Cga ? pc::DisplayColours::Cga : pc::DisplayColours::Readable);
}

std::string save_screenshot(const pc::VideoAdapter& video, const std::string& path, Colours colours) {
    return save_png(path, render_picture(video, colours));
}

std::string save_text_rows(const std::vector<std::string>& rows, const std::string& path) {
    std::ofstream out(path);
    for (const std::string& row : rows) out << row << '\n';
    // Closing flushes the buffer, so a late write failure shows in the stream's state, as a failed
    // open does.
    out.close();
    return out ? std::string() : "cannot write the screen text to " + path;
}

std::string save_screen_text(const pc::VideoAdapter& video, const std::string& path) {
    return save_text_rows(pc::screen_text(video), path);
}

}  // namespace host
