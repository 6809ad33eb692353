#include "host/captures/png_image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace host {

namespace {

// Writes all of `bytes` to `fd`; 0 or the errno value.
int write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += std::size_t(n);
    }
    return 0;
}

// The permissions a newly created file gets (0666 less the umask).
mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Result<> save_png(const std::string& path, const pc::ScreenImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != std::size_t(image.width) * std::size_t(image.height) * 3)
        return Error{"cannot save " + path + ": the image has no pixels or the wrong size"};
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // The picture is made in memory first, so nothing touches the target
    // before it is complete.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{"cannot save " + path + ": " + reason};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string reason = png.message;
        png_image_free(&png);
        return Error{"cannot save " + path + ": " + reason};
    }
    bytes.resize(size);

    // Something that is not a file (a device, a pipe) is written as it is,
    // never replaced.
    struct stat target {};
    if (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        if (S_ISDIR(target.st_mode)) return Error{"cannot save " + path + ": it is a directory"};
        int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Error{"cannot save " + path + ": " + std::strerror(errno)};
        int error = write_all(fd, bytes);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error) return Error{"cannot save " + path + ": " + std::strerror(error)};
        return {};
    }

    // A file: written beside the target under a name of its own, then put in
    // its place in one step, so a failure leaves the target as it was.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "." + base + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Error{"cannot save " + path + ": " + std::strerror(errno)};
    int error = fchmod(fd, new_file_mode()) == 0 ? write_all(fd, bytes) : errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return Error{"cannot save " + path + ": " + std::strerror(error)};
    }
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
