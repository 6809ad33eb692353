#include "pc/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// The open flags of an fopen mode that writes, or -1; `empties` tells a "w".
int write_flags(const char* mode, bool& empties) {
    const bool update = std::strchr(mode, '+') != nullptr;
    const int access = update ? O_RDWR : O_WRONLY;
    empties = mode[0] == 'w';
    switch (mode[0]) {
        case 'w': return access | O_CREAT;
        case 'a': return access | O_CREAT | O_APPEND;
        case 'r': return update ? access : -1;
        default: return -1;
    }
}

OutputFile failed(int error) {
    OutputFile out;
    out.error = error;
    errno = error;
    return out;
}

// Writes all of `bytes` to `fd`; 0 or the errno value.
int write_all(int fd, std::span<const std::byte> bytes) {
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

std::string HostFileStatus::reason() const {
    // With O_NOFOLLOW a link as the last part of the path is ELOOP.
    return error == ELOOP ? "it is a symbolic link" : std::strerror(error);
}

OutputFile open_output(const std::string& path, const char* mode) {
    bool empties = false;
    const int flags = write_flags(mode, empties);
    if (flags < 0) return failed(EINVAL);
    // Opened without O_TRUNC: only once it is known to be a regular file is it emptied.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return failed(errno);
    struct stat info {};
    if (empties && (fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0))) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    OutputFile out;
    out.file = fdopen(fd, mode);
    if (!out.file) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    return out;
}

HostFileStatus create_output(const std::string& path) {
    OutputFile out = open_output(path);
    if (out.file && std::fclose(out.file) != 0) return {errno};
    return {out.error};
}

HostFileStatus replace_file(const std::string& path, std::span<const std::byte> bytes) {
    struct stat target {};
    if (lstat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        if (S_ISLNK(target.st_mode)) return {ELOOP};
        if (S_ISDIR(target.st_mode)) return {EISDIR};
        // A device or a pipe; O_NOFOLLOW still refuses a link put there since.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return {errno};
        int error = write_all(fd, bytes);
        if (::close(fd) != 0 && error == 0) error = errno;
        return {error};
    }

    // Renaming replaces whatever has the name by then (a link planted since
    // included) and never writes through it.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = directory + "." + base + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return {errno};
    int error = fchmod(fd, new_file_mode()) == 0 ? write_all(fd, bytes) : errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.c_str());
    return {error};
}

}  // namespace pc
