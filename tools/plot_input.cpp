#include "plot_input.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// After the file says a read failed.
host::Error read_error(const PlotInput& in) { return host::Error{"cannot read " + in.name + ": " + std::strerror(errno)}; }

}  // namespace

host::Result<PlotValues> read_text(const PlotInput& in, std::size_t limit) {
    constexpr std::size_t kMaxLine = 4096;
    std::vector<double> values;
    std::string line;
    int number = 1;
    for (int c = 0; values.size() < limit && c != EOF; ++number) {
        line.clear();
        while ((c = std::fgetc(in.file)) != EOF && c != '\n') {
            if (line.size() == kMaxLine)
                return host::Error{in.name + ":" + std::to_string(number) + ": the line is longer than " +
                                   std::to_string(kMaxLine) + " characters"};
            line += char(c);
        }
        if (std::ferror(in.file)) return read_error(in);
        const char* blanks = " \t\r\f\v";
        std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        std::string item = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(item.c_str(), &end);
        if (*end != '\0' || item.find('\0') != std::string::npos || (errno == ERANGE && std::isinf(v)))
            return host::Error{in.name + ":" + std::to_string(number) + ": not a number: " + item.c_str()};
        values.push_back(v);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    return PlotValues{{bytes, bytes + values.size() * sizeof(double)}, values.size()};
}

std::size_t element_size(char type) {
    switch (type) {
    case 'c': return 1;
    case 'i': return 2;
    case 'l':
    case 'f': return 4;
    default: return 8;
    }
}

host::Result<PlotValues> read_binary(const PlotInput& in, char type, std::size_t limit) {
    const std::size_t size = element_size(type);
    PlotValues values;
    values.data.resize(limit * size);
    const std::size_t got = std::fread(values.data.data(), 1, values.data.size(), in.file);
    if (std::ferror(in.file)) return read_error(in);
    values.data.resize(got);
    if (got % size != 0)
        return host::Error{in.name + ": " + std::to_string(got) + " bytes is not a whole number of " +
                           std::to_string(size) + "-byte elements"};
    values.count = got / size;
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < values.count; ++k)
            std::reverse(values.data.begin() + k * size, values.data.begin() + (k + 1) * size);
    return values;
}
