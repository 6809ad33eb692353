#include "plot_input.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool read_failed(const PlotInput& in, std::string& error) {
    if (!std::ferror(in.file)) return false;
    error = "cannot read " + in.name + ": " + std::strerror(errno);
    return true;
}

}  // namespace

bool read_text(const PlotInput& in, std::size_t limit, std::vector<unsigned char>& out, std::size_t& count,
               std::string& error) {
    constexpr std::size_t kMaxLine = 4096;
    std::vector<double> values;
    std::string line;
    int number = 1;
    for (int c = 0; values.size() < limit && c != EOF; ++number) {
        line.clear();
        while ((c = std::fgetc(in.file)) != EOF && c != '\n') {
            if (line.size() == kMaxLine) {
                error = in.name + ":" + std::to_string(number) + ": the line is longer than " +
                        std::to_string(kMaxLine) + " characters";
                return false;
            }
            line += char(c);
        }
        if (read_failed(in, error)) return false;
        const char* blanks = " \t\r\f\v";
        std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        std::string item = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(item.c_str(), &end);
        if (*end != '\0' || item.find('\0') != std::string::npos || (errno == ERANGE && std::isinf(v))) {
            error = in.name + ":" + std::to_string(number) + ": not a number: " + item.c_str();
            return false;
        }
        values.push_back(v);
    }
    count = values.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    out.assign(bytes, bytes + values.size() * sizeof(double));
    return true;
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

bool read_binary(const PlotInput& in, char type, std::size_t limit, std::vector<unsigned char>& out, std::size_t& count,
                 std::string& error) {
    const std::size_t size = element_size(type);
    out.resize(limit * size);
    const std::size_t got = std::fread(out.data(), 1, out.size(), in.file);
    if (read_failed(in, error)) return false;
    out.resize(got);
    if (got % size != 0) {
        error = in.name + ": " + std::to_string(got) + " bytes is not a whole number of " + std::to_string(size) +
                "-byte elements";
        return false;
    }
    count = got / size;
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < count; ++k) std::reverse(out.begin() + k * size, out.begin() + (k + 1) * size);
    return true;
}

