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
    TextColumn column{wanted};
    host::Result<PlotValues> values = type ? read_binary(in, type, kLimit) : read_text(in, column, kLimit);
    std::fclose(file);
    if (!values) {
        if (values.error().rfind("input", 0) != 0) std::abort();
        return;
    }
    const std::size_t element = type ? element_size(type) : sizeof(double);
    if (values->count > kLimit || values->data.size() != values->count * element) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (char type : {'\0', 'c', 'i', 'l', 'f', 'd'}) check(data, size, type);
    for (const char* wanted : {"2", "db"}) check(data, size, '\0', wanted);
    return 0;
}
