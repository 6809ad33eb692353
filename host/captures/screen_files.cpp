/*
 * Writes an adapter's screen to disk, either as a PNG by way of render_picture and save_png or as
 * text by way of pc::replace_file. The dated screenshot puts a naming step in front: it creates an
 * empty file to claim a free name and then has save_screenshot put the picture in its place.
 */
#include "host/captures/screen_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "host/captures/png_image.h"
#include "pc/host_file.h"

namespace host {

pc::ScreenImage render_picture(const pc::VideoAdapter& video, Colours colours) {
    return pc::render_screen(video, colours == Colours::Cga ? pc::DisplayColours::Cga : pc::DisplayColours::Readable);
}

Result<> save_screenshot(const pc::VideoAdapter& video, const std::string& path, Colours colours) {
    return save_png(path, render_picture(video, colours));
}

Result<> save_text_rows(const std::vector<std::string>& rows, const std::string& path) {
    std::string text;
    // Each row ends in a newline, the last one too; no rows give an empty file.
    for (const std::string& row : rows) text += row + '\n';
    if (pc::HostFileStatus saved = pc::replace_file(path, std::as_bytes(std::span(text))); !saved)
        return Error{"cannot write the screen text to " + path + ": " + saved.reason()};
    return {};
}

Result<> save_screen_text(const pc::VideoAdapter& video, const std::string& path) {
    return save_text_rows(pc::screen_text(video), path);
}

Result<std::string> save_dated_screenshot(const pc::VideoAdapter& video, Colours colours, const std::string& directory,
                                          std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // With a four-digit year the stamp takes 23 characters and a terminating null, which fits the
    // 32 reserved.
    std::strftime(stamp, sizeof stamp, "vantrel-%Y%m%d-%H%M%S", &local);
    const std::string base = directory.empty() ? std::string(stamp) : directory + "/" + stamp;
    // The name is claimed by creating the file, so two saves in one second
    // (or another program) never write over each other's picture.
    for (int n = 0; n < 1000; ++n) {
        std::string path = n == 0 ? base + ".png" : base + "-" + std::to_string(n) + ".png";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another number; a missing directory, say, would fail the
            // same way for each of them.
            if (errno == EEXIST) continue;
            return Error{"cannot save the screen as " + path + ": " + std::strerror(errno)};
        }
        // The descriptor served only to claim the name; the picture is written by path.
        close(fd);
        if (Result<> saved = save_screenshot(video, path, colours); !saved) {
            // Gives the claimed name up again, so that a failed save leaves no empty file behind.
            unlink(path.c_str());
            return Error{saved.error()};
        }
        return path;
    }
    return Error{"cannot save the screen: " + base + ".png and its numbered names are all taken"};
}

}  // namespace host
