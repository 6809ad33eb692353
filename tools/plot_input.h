#pragma once

// The plotter's input: numbers as text, one a line or a column of CSV, or
// raw little-endian binary, read only as far as the plotter can use them.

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

// Which column of CSV text to read, and what reading it found.
struct TextColumn {
    std::string wanted;      // a header name or a number from 1; empty: the first numeric one
    std::string label = {};  // the column read, as messages call it
    std::size_t empty = 0;   // empty fields skipped
};

// Text: up to `limit` numbers as doubles; what follows them is never read.
// The text is one number a line, or CSV whose first line, when it is not all
// numbers, is a header naming the columns; `column.wanted` picks a column,
// by default the first that holds a number in the first row of data. Blank
// lines and empty fields are skipped. A line longer than any row of numbers
// is refused rather than gathered without bound. A failure's message names
// the input (and the line).
host::Result<PlotValues> read_text(const PlotInput& in, TextColumn& column, std::size_t limit);

// The size of one element of binary type `type` (c, i, l, f or d).
std::size_t element_size(char type);

// Binary: up to `limit` little-endian elements of `type`; what follows them
// is never read.
host::Result<PlotValues> read_binary(const PlotInput& in, char type, std::size_t limit);
