// vantrel-plot: plots a file of numbers with the system's array plotter on an
// emulated mode 16 screen and saves the picture as PNG.
//
//   vantrel-plot [--type c|i|l|f|d] [--column NAME|N] [--title TEXT] [--colour N] -o OUT.png FILE
//
// Without --type, FILE is text with one number a line, or CSV with a header
// (blank lines skipped), plotted as doubles. With --type it is raw little-endian binary of that
// element type. FILE "-" is standard input. Exit status 0 when the picture
// was written, 1 when the input could not be read or plotted, 2 for a bad
// command line.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/plot.h"
#include "host/captures/png_image.h"
#include "pc/machine.h"
#include "pc/screen_image.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrel-plot [options] -o OUT.png FILE\n"
    "Plots the numbers in FILE (\"-\": standard input) as the system's array plotter\n"
    "draws them on a 640x350 screen, and saves the picture as PNG.\n"
    "\n"
    "  -o, --output OUT.png  the picture to write (required)\n"
    "  --type c|i|l|f|d      FILE is raw little-endian binary: signed 8-, 16- or\n"
    "                        32-bit integers, single or double floating point;\n"
    "                        without it FILE is text: one number a line, or CSV\n"
    "                        whose first line may name the columns\n"
    "  --column NAME|N       the CSV column to plot, by its header name or its\n"
    "                        number from 1 (default: the first numeric column)\n"
    "  --title TEXT          title centred below the plot\n"
    "  --colour N            colour of the axes and the graph, 0 to 15 (default 15,\n"
    "                        white; the plotter's own default is 1, blue)\n"
    "  -h, --help            this text\n"
    "  --version             the version\n"
    "\n"
    "At most the first 596 numbers are plotted (one a pixel column).\n";

struct Arguments {
    std::string input;
    std::string output;
    char type = 0;  // 0: text
    std::string title;
    std::string column;  // CSV column: a header name or a number from 1
    int colour = 15;  // white reads better in a picture than the plotter's blue
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vantrel-plot: %s\n(vantrel-plot --help shows the options)\n", message.c_str());
    return 2;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parse_arguments(int argc, char** argv, Arguments& args) {
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("vantrel-plot %s\n", VANTREL_VERSION);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            if (!value(args.output) || args.output.empty()) return usage_error(arg + " needs a file name");
        } else if (arg == "--column") {
            if (!value(args.column) || args.column.empty()) return usage_error("--column needs a name or a number");
        } else if (arg == "--title") {
            if (!value(args.title)) return usage_error("--title needs a text");
        } else if (arg == "--type") {
            if (!value(text) || text.size() != 1 || !std::strchr("cilfd", text[0]))
                return usage_error("--type takes one of c, i, l, f or d");
            args.type = text[0];
        } else if (arg == "--colour") {
            char* end = nullptr;
            long colour = value(text) ? std::strtol(text.c_str(), &end, 10) : -1;
            if (text.empty() || *end != '\0' || colour < 0 || colour > 15)
                return usage_error("--colour takes a colour from 0 to 15");
            args.colour = int(colour);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else if (have_input) {
            return usage_error("more than one input file");
        } else {
            args.input = arg;
            have_input = true;
        }
    }
    if (!have_input) return usage_error("no input file");
    if (args.type && !args.column.empty()) return usage_error("--column is for text input, not --type");
    if (args.output.empty()) return usage_error("no output picture (-o OUT.png)");
    return -1;
}

bool read_all(const std::string& path, std::string& bytes, std::string& error) {
    if (path == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            error = "cannot read standard input";
            return false;
        }
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    bytes = content.str();
    return true;
}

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
    for (std::size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : ',';
        if (in_quotes) {
            if (c != '"') field += c;
            else if (i + 1 < line.size() && line[i + 1] == '"') field += line[++i];
            else in_quotes = false;
        } else if (c == ',') {
            fields.push_back(quoted ? field : trimmed(field));
            field.clear();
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

std::string join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return *end == '\0' && !(errno == ERANGE && std::isinf(out));
}

// Text: one number a line, or CSV whose first line may be a header naming
// the columns. `column` picks one by its name or its number from 1; by
// default the first column that holds numbers. Empty fields are skipped.
bool parse_text(const std::string& name, const std::string& text, const std::string& column,
                std::vector<unsigned char>& out, std::size_t& count, std::string& error) {
    struct Row {
        int number;
        std::vector<std::string> fields;
    };
    std::istringstream lines(text);
    std::vector<Row> rows;
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
        if (line.find_first_not_of(" \t\r\f\v") != std::string::npos) rows.push_back({number, split_fields(line)});

    double v = 0;
    std::vector<std::string> header;
    if (!rows.empty() && std::any_of(rows[0].fields.begin(), rows[0].fields.end(), [&](const std::string& f) {
            return !f.empty() && !parse_number(f, v);
        })) {
        header = rows[0].fields;
        rows.erase(rows.begin());
    }
    auto column_name = [&](std::size_t k) {
        return k < header.size() && !header[k].empty() ? header[k] : "column " + std::to_string(k + 1);
    };

    std::size_t width = header.size();
    for (const Row& row : rows) width = std::max(width, row.fields.size());
    std::size_t index = 0;
    if (!column.empty()) {
        auto named = std::find(header.begin(), header.end(), column);
        char* end = nullptr;
        unsigned long n = std::strtoul(column.c_str(), &end, 10);
        if (named != header.end()) {
            index = std::size_t(named - header.begin());
        } else if (column[0] >= '0' && column[0] <= '9' && *end == '\0' && n >= 1 && n <= width) {
            index = n - 1;
        } else {
            error = name + ": no column " + column + " (" +
                    (header.empty() ? "no header line" : "the header has " + join(header)) + ", " +
                    std::to_string(width) + " column" + (width == 1 ? "" : "s") + ")";
            return false;
        }
    } else {
        // The first column in which every field that is there is a number.
        for (index = 0; index < width; ++index) {
            bool numbers = false, others = false;
            for (const Row& row : rows) {
                if (index >= row.fields.size() || row.fields[index].empty()) continue;
                (parse_number(row.fields[index], v) ? numbers : others) = true;
            }
            if (numbers && !others) break;
        }
        if (index == width) index = 0;  // no numeric column: the first one's fields are reported
    }

    std::vector<double> values;
    std::size_t empty = 0;
    for (const Row& row : rows) {
        if (index >= row.fields.size() || row.fields[index].empty()) {
            ++empty;
            continue;
        }
        if (!parse_number(row.fields[index], v)) {
            error = name + ":" + std::to_string(row.number) + ": not a number" +
                    (row.fields.size() > 1 || !header.empty() ? " in " + column_name(index) : std::string()) + ": " +
                    row.fields[index];
            return false;
        }
        values.push_back(v);
    }
    if (empty > 0)
        std::fprintf(stderr, "vantrel-plot: %s: %zu empty field%s in %s skipped\n", name.c_str(), empty,
                     empty == 1 ? "" : "s", column_name(index).c_str());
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

// Binary: little-endian elements, turned into the host's byte order.
bool parse_binary(const std::string& name, char type, const std::string& bytes, std::vector<unsigned char>& out,
                  std::size_t& count, std::string& error) {
    const std::size_t size = element_size(type);
    if (bytes.size() % size != 0) {
        error = name + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                std::to_string(size) + "-byte elements";
        return false;
    }
    count = bytes.size() / size;
    out.assign(bytes.begin(), bytes.end());
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < count; ++k) std::reverse(out.begin() + k * size, out.begin() + (k + 1) * size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (int status = parse_arguments(argc, argv, args); status >= 0) return status;

    const std::string name = args.input == "-" ? "standard input" : args.input;
    std::string bytes, error;
    std::vector<unsigned char> data;
    std::size_t count = 0;
    bool ok = read_all(args.input, bytes, error) &&
              (args.type ? parse_binary(name, args.type, bytes, data, count, error)
                         : parse_text(name, bytes, args.column, data, count, error));
    if (!ok) {
        std::fprintf(stderr, "vantrel-plot: %s\n", error.c_str());
        return 1;
    }
    if (count == 0) {
        std::fprintf(stderr, "vantrel-plot: %s: no numbers to plot\n", name.c_str());
        return 1;
    }

    // Only the first few hundred elements are ever plotted; the count is a
    // signed 16-bit value.
    const std::int16_t n = std::int16_t(count > 32767 ? 32767 : count);
    const char type[2] = {args.type ? args.type : 'd', '\0'};
    PlotSettings settings{};
    plot_defaults(settings);
    settings.set_mode = 1;
    settings.line_colour = std::int16_t(args.colour);

    pc::Machine machine;
    machine.run([&] {
        plot_array(data.data(), type, n, args.title.c_str(), settings);
        return 0;
    });
    // The plotter selects mode 16 only when it draws; otherwise it printed why not.
    if (machine.video().mode() != settings.mode) {
        std::fprintf(stderr, "vantrel-plot: %s: %s\n", name.c_str(), machine.last_output_line().c_str());
        return 1;
    }
    error = host::save_png(args.output, pc::render_screen(machine.video()));
    if (!error.empty()) {
        std::fprintf(stderr, "vantrel-plot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
