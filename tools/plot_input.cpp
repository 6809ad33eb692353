/*
 * Turns an already open stream into a block of native-order elements with their count, by one of
 * two routes. The text route reads line by line, splits each line as CSV, settles on one column at
 * the first row of data and collects that column as doubles. The binary route reads raw elements
 * of a given type in a single call. Both stop at the caller's limit and report failures as an
 * error carrying the input's name, so values gathered before a failure are not returned.
 */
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

// The carriage return counts as a blank, so lines ending in CR LF lose it here.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// One line of CSV split into its fields, without the blanks around them; a
// field in double quotes may hold commas and doubled quotes.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false, quoted = false;
    // Runs one step past the end with a made-up comma, so the last field is stored by the same
    // branch as the others; an empty line gives one empty field.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : ',';
        if (in_quotes) {
            if (c != '"') field += c;
            else if (i + 1 < line.size() && line[i + 1] == '"') field += line[++i];
            else in_quotes = false;
        } else if (c == ',') {
            fields.push_back(quoted ? field : trimmed(field));
            field.clear();
            // A quote opens a quoted field only when nothing but blanks came before it; elsewhere,
            // as in 5"x, it is an ordinary character. Blanks inside the quotes are kept, and text
            // between the closing quote and the comma is dropped: "a,""b""" z,2 gives a,"b" and 2.
            quoted = false;
        } else if (c == '"' && !quoted && trimmed(field).empty()) {
            field.clear();
            in_quotes = quoted = true;
        } else if (!quoted) {
            field += c;
        }
    }
    return fields;
}

// A whole field that is a finite-or-infinite double (not one that overflowed).
bool parse_number(const std::string& text, double& out) {
    // Both cases would fool the end check below: strtod leaves an empty text at its terminator,
    // and stops at an embedded NUL as if the text ended there.
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    // ERANGE is also set on underflow, which is accepted; 1e999 is refused, while a written inf
    // passes because it leaves errno at 0.
    return *end == '\0' && !(errno == ERANGE && std::isinf(out));
}

std::string column_label(const std::vector<std::string>& header, std::size_t index) {
    return index < header.size() && !header[index].empty() ? header[index] : "column " + std::to_string(index + 1);
}

// The column `column.wanted` names, by its header name or its number from 1
// among `width` fields.
host::Result<> find_column(const PlotInput& in, const std::vector<std::string>& header, std::size_t width,
                           TextColumn& column, std::size_t& index) {
    const std::string& wanted = column.wanted;
    auto named = std::find(header.begin(), header.end(), wanted);
    char* end = nullptr;
    unsigned long n = std::strtoul(wanted.c_str(), &end, 10);
    // A header name wins over a number: with the header "2,1", asking for 2 picks the first
    // column. The digit test keeps out the signs and leading blanks that strtoul would accept.
    if (named != header.end()) {
        index = std::size_t(named - header.begin());
    } else if (wanted[0] >= '0' && wanted[0] <= '9' && *end == '\0' && n >= 1 && n <= width) {
        index = n - 1;
    } else {
        std::string names;
        for (const std::string& name : header) names += (names.empty() ? "" : ",") + name;
        return host::Error{in.name + ": no column " + wanted + " (" +
                           (header.empty() ? "no header line" : "the header has " + names) + ", " +
                           std::to_string(width) + " column" + (width == 1 ? "" : "s") + ")"};
    }
    column.label = column_label(header, index);
    return {};
}

}  // namespace

host::Result<PlotValues> read_text(const PlotInput& in, TextColumn& column, std::size_t limit) {
    // A sweep's row is four fields; a frame's row of 515 fields stays well within this.
    constexpr std::size_t kMaxLine = 16384;
    // At most this many empty fields are skipped: a column without numbers is
    // not read without end.
    constexpr std::size_t kMaxEmpty = 65536;
    std::vector<double> values;
    std::vector<std::string> header;
    bool first_line = true, chosen = false;
    std::size_t index = 0;
    std::string line;
    int number = 1;
    // A last line without a newline is still handled, since EOF is tested only after its row.
    // Blank and header lines count too, so error messages give the true line number.
    for (int c = 0; values.size() < limit && c != EOF; ++number) {
        line.clear();
        while ((c = std::fgetc(in.file)) != EOF && c != '\n') {
            if (line.size() == kMaxLine)
                return host::Error{in.name + ":" + std::to_string(number) + ": the line is longer than " +
                                   std::to_string(kMaxLine) + " characters"};
            line += char(c);
        }
        // fgetc returns EOF for a failure as well, so this comes before a cut-off line could be
        // taken for a whole one.
        if (std::ferror(in.file)) return read_error(in);
        if (trimmed(line).empty()) continue;
        std::vector<std::string> fields = split_fields(line);
        double v = 0;
        if (first_line) {
            first_line = false;
            // One non-empty field that isn't a number makes the first non-blank line a header:
            // "hz,5" is one, "1,,3" is data.
            if (std::any_of(fields.begin(), fields.end(),
                            [&](const std::string& f) { return !f.empty() && !parse_number(f, v); })) {
                header = fields;
                continue;
            }
        }
        if (!chosen) {  // the first row of data
            chosen = true;
            if (!column.wanted.empty()) {
                host::Result<> found = find_column(in, header, std::max(header.size(), fields.size()), column, index);
                if (!found) return host::Error{found.error()};
            } else {
                // Without a requested column, the first numeric field decides: a row "a,0.5,7"
                // picks index 1. If there is none, column 0 is taken and the checks below skip or
                // refuse its field.
                auto numeric = std::find_if(fields.begin(), fields.end(),
                                            [&](const std::string& f) { return parse_number(f, v); });
                index = numeric == fields.end() ? 0 : std::size_t(numeric - fields.begin());
                column.label = column_label(header, index);
            }
        }
        // A row too short to reach the column counts as an empty field. The tally lives in the
        // caller's column and is not reset here.
        if (index >= fields.size() || fields[index].empty()) {
            if (++column.empty > kMaxEmpty)
                return host::Error{in.name + ": more than " + std::to_string(kMaxEmpty) + " empty fields in " +
                                   column.label};
            continue;
        }
        if (!parse_number(fields[index], v)) {
            const bool csv = fields.size() > 1 || !header.empty();
            return host::Error{in.name + ":" + std::to_string(number) + ": not a number" +
                               (csv ? " in " + column.label : "") + ": " + fields[index].c_str()};
        }
        values.push_back(v);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    return PlotValues{{bytes, bytes + values.size() * sizeof(double)}, values.size()};
}

// Bytes per element; any type not listed is taken as 8 bytes wide.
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
    // Reading in units of one byte makes the result a byte count, so a partial element at the end
    // shows: 7 bytes of type 'i' leave a remainder of 1 and are refused.
    const std::size_t got = std::fread(values.data.data(), 1, values.data.size(), in.file);
    if (std::ferror(in.file)) return read_error(in);
    values.data.resize(got);
    if (got % size != 0)
        return host::Error{in.name + ": " + std::to_string(got) + " bytes is not a whole number of " +
                           std::to_string(size) + "-byte elements"};
    values.count = got / size;
    // The input is taken as little-endian, so a big-endian host reverses each element in place.
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < values.count; ++k)
            std::reverse(values.data.begin() + k * size, values.data.begin() + (k + 1) * size);
    return values;
}
