#pragma once

// The files of the page, built into the program (see embed_files.cmake).

#include <cstddef>
#include <span>

namespace host::web {

struct Asset {
    const char* path;  // the URL path it is served at
    const char* type;  // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

std::span<const Asset> assets();

}  // namespace host::web
