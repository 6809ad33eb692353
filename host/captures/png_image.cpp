/*
 * Converts between pc::ScreenImage and PNG with libpng's simplified interface, in which one
 * png_image structure carries the size, the pixel format and the error text. Saving encodes the
 * whole picture into a byte vector and then hands that to pc::replace_file. Loading lets libpng
 * open the file and convert its pixels into the vector that becomes the image.
 */
#include "host/captures/png_image.h"

#include <png.h>

#include <cstring>
#include <span>
#include <vector>

#include "pc/host_file.h"

namespace host {

Result<std::vector<std::uint8_t>> encode_png(const pc::ScreenImage& image) {
    // The signs are tested first so that no negative size is cast to size_t. libpng is not told
    // how long the pixel buffer is, so the length test keeps it from reading past the end: 640 by
    // 200 needs exactly 384000 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        return Error{"the image has no pixels or the wrong size"};
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size needed; the second call fills a buffer of
    // that size.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{reason};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{reason};
    }
    bytes.resize(size);
    return bytes;
}

Result<> save_png(const std::string& path, const pc::ScreenImage& image) {
    // The picture is made in memory first, so nothing touches the target
    // before it is complete.
    Result<std::vector<std::uint8_t>> bytes = encode_png(image);
    if (!bytes) return Error{"cannot save " + path + ": " + bytes.error()};
    if (pc::HostFileStatus saved = pc::replace_file(path, std::as_bytes(std::span(*bytes))); !saved)
        return Error{"cannot save " + path + ": " + saved.reason()};
    return {};
}

Result<pc::ScreenImage> load_png(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{"cannot read " + path + ": " + reason};
    }
    // Must be set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{"cannot read " + path + ": " + reason};
    }
    pc::ScreenImage image;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgb = std::move(rgb);
    return image;
}

}  // namespace host
