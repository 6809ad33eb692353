/*
 * Reads through raw POSIX calls. Each refusal after the open is gathered in one string, which ends
 * the loop and leaves a single path on which the descriptor is closed before the error or the text
 * is returned.
 */
#include "host/common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

Result<std::string> read_text_file(const std::string& path, std::size_t max_mib, const std::string& what) {
    const std::string cannot = "cannot read the " + what + " " + path + ": ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error{cannot + std::strerror(errno)};
    struct stat info {};
    std::string text, refused;
    if (fstat(fd, &info) != 0)
        refused = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        refused = "not a regular file";
    char chunk[64 * 1024];
    while (refused.empty()) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refused = std::strerror(errno);
        if (n <= 0) break;
        text.append(chunk, std::size_t(n));
        // Checked after each chunk, so memory stays within the bound plus one chunk. With max_mib
        // 1, a file of 1048576 bytes passes and one byte more is refused.
        if (text.size() > (max_mib << 20)) refused = "larger than " + std::to_string(max_mib) + " MiB";
    }
    ::close(fd);
    if (!refused.empty()) return Error{cannot + refused};
    return text;
}

}  // namespace host
