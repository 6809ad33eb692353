// The plotter's input files: any bytes, read as text and as each binary
// type, either give at most the values asked for or are refused with a
// message naming the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plot_input.h"

namespace {

constexpr std::size_t kLimit = 596;

void check(const std::uint8_t* data, std::size_t size, char type, const std::string& wanted = "") {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return;  // fmemopen refuses an empty buffer on some libcs
    const PlotInput in{file, "input"};
    std::vector<unsigned char> out;
    std::size_t count = 0;
    std::string error;
    TextColumn column{wanted};
    bool ok = type ? read_binary(in, type, kLimit, out, count, error) : read_text(in, column, kLimit, out, count, error);
    std::fclose(file);
    if (!ok) {
        if (error.rfind("input", 0) != 0) std::abort();
        return;
    }
    const std::size_t element = type ? element_size(type) : sizeof(double);
    if (count > kLimit || out.size() != count * element) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (char type : {'\0', 'c', 'i', 'l', 'f', 'd'}) check(data, size, type);
    for (const char* wanted : {"2", "db"}) check(data, size, '\0', wanted);
    return 0;
}
