#pragma once

// How the PC and the host write files on this machine. An output never
// follows a symbolic link: a link planted where an output goes (in a shared
// directory, say) is refused, so whatever it points to (a file, a pipe, a
// name not yet taken) is never emptied, written or created. A new file gets
// 0666 less the umask; no output file stays open across exec.

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace pc {

// What became of opening or writing a host file.
struct [[nodiscard]] HostFileStatus {
    int error = 0;  // the errno value of the failure; 0 when there was none

    explicit operator bool() const { return error == 0; }
    // The failure as its user reads it: "it is a symbolic link" for a refused
    // link, else the system's text.
    std::string reason() const;
};

// A file opened for writing as fopen's `mode` ("w", "a", "r+", "w+", "a+";
// a "b" means nothing here) opens it, except that "w" empties only a regular
// file: a device or a pipe is written as it is. On failure `file` is null and
// errno is left at `error`, as fopen leaves it.
struct [[nodiscard]] OutputFile : HostFileStatus {
    std::FILE* file = nullptr;  // the caller's to close
};
OutputFile open_output(const std::string& path, const char* mode = "w");

// Creates or empties the file at `path` as open_output does, and closes it.
HostFileStatus create_output(const std::string& path);

// Puts `bytes` in the file at `path` as a whole. A regular file (or a new
// one) is written beside it under a name of its own and then put in its
// place, so a failed write leaves it as it was; a device or a pipe is
// written as it is, never replaced.
HostFileStatus replace_file(const std::string& path, std::span<const std::byte> bytes);

}  // namespace pc
