#pragma once

// The plotter's input: numbers as text, one a line, or raw little-endian
// binary, read only as far as the plotter can use them.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "host/common/result.h"

// The input, open for reading; `name` is what messages call it.
struct PlotInput {
    std::FILE* file;
    std::string name;
};

// The numbers read: `count` elements in the host's byte order.
struct PlotValues {
    std::vector<unsigned char> data;
    std::size_t count = 0;
};

// Text: up to `limit` numbers, one a line (blank lines skipped), as doubles;
// what follows them is never read. A line longer than any number is refused
// rather than gathered without bound. A failure's message names the input
// (and the line).
host::Result<PlotValues> read_text(const PlotInput& in, std::size_t limit);

// The size of one element of binary type `type` (c, i, l, f or d).
std::size_t element_size(char type);

// Binary: up to `limit` little-endian elements of `type`; what follows them
// is never read.
host::Result<PlotValues> read_binary(const PlotInput& in, char type, std::size_t limit);
