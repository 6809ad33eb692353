#pragma once

// The plotter's input: numbers as text, one a line, or raw little-endian
// binary, read only as far as the plotter can use them.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The input, open for reading; `name` is what messages call it.
struct PlotInput {
    std::FILE* file;
    std::string name;
};

// Text: up to `limit` numbers, one a line (blank lines skipped), as doubles
// in `out`; what follows them is never read. A line longer than any number
// is refused rather than gathered without bound. False with a message
// naming the input (and the line) in `error`.
bool read_text(const PlotInput& in, std::size_t limit, std::vector<unsigned char>& out, std::size_t& count,
               std::string& error);

// The size of one element of binary type `type` (c, i, l, f or d).
std::size_t element_size(char type);

// Binary: up to `limit` little-endian elements of `type`, in the host's byte
// order in `out`; what follows them is never read.
bool read_binary(const PlotInput& in, char type, std::size_t limit, std::vector<unsigned char>& out,
                 std::size_t& count, std::string& error);
