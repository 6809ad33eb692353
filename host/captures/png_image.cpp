#include "host/captures/png_image.h"

#include <png.h>

#include <cstring>

namespace host {

std::string save_png(const std::string& path, const pc::ScreenImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        return "cannot save " + path + ": the image has no pixels or the wrong size";
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return "cannot save " + path + ": " + reason;
    }
    return {};
}

std::string load_png(const std::string& path, pc::ScreenImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        std::string reason = png.message;
        png_image_free(&png);
        return "cannot read " + path + ": " + reason;
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return "cannot read " + path + ": " + reason;
    }
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgb = std::move(rgb);
    return {};
}

}  // namespace host
