// vantrel_plot: plots a file of numbers with the system's array plotter on an
// emulated mode 16 screen and saves the picture as PNG.
//
//   vantrel_plot [--type c|i|l|f|d] [--title TEXT] [--colour N] -o OUT.png FILE
//
// Without --type, FILE is text with one number a line (blank lines skipped),
// plotted as doubles. With --type it is raw little-endian binary of that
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
    "usage: vantrel_plot [options] -o OUT.png FILE\n"
    "Plots the numbers in FILE (\"-\": standard input) as the system's array plotter\n"
    "draws them on a 640x350 screen, and saves the picture as PNG.\n"
    "\n"
    "  -o, --output OUT.png  the picture to write (required)\n"
    "  --type c|i|l|f|d      FILE is raw little-endian binary: signed 8-, 16- or\n"
    "                        32-bit integers, single or double floating point;\n"
    "                        without it FILE is text, one number a line\n"
    "  --title TEXT          title centred below the plot\n"
    "  --colour N            colour of the axes and the graph, 0 to 15 (default 15,\n"
    "                        white; the plotter's own default is 1, blue)\n"
    "  -h, --help            this text\n"
    "\n"
    "At most the first 596 numbers are plotted (one a pixel column).\n";

struct Arguments {
    std::string input;
    std::string output;
    char type = 0;  // 0: text
    std::string title;
    int colour = 15;  // white reads better in a picture than the plotter's blue
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "vantrel_plot: %s\n(vantrel_plot --help shows the options)\n", message.c_str());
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
        } else if (arg == "-o" || arg == "--output") {
            if (!value(args.output) || args.output.empty()) return usage_error(arg + " needs a file name");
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

// Text: one number a line, as doubles.
bool parse_text(const std::string& name, const std::string& text, std::vector<unsigned char>& out, std::size_t& count,
                std::string& error) {
    std::istringstream lines(text);
    std::string line;
    std::vector<double> values;
    for (int number = 1; std::getline(lines, line); ++number) {
        const char* blanks = " \t\r\f\v";
        std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string::npos) continue;
        std::string item = line.substr(first, line.find_last_not_of(blanks) - first + 1);
        char* end = nullptr;
        errno = 0;
        double v = std::strtod(item.c_str(), &end);
        if (*end != '\0' || (errno == ERANGE && std::isinf(v))) {
            error = name + ":" + std::to_string(number) + ": not a number: " + item;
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
                         : parse_text(name, bytes, data, count, error));
    if (!ok) {
        std::fprintf(stderr, "vantrel_plot: %s\n", error.c_str());
        return 1;
    }
    if (count == 0) {
        std::fprintf(stderr, "vantrel_plot: %s: no numbers to plot\n", name.c_str());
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
        std::fprintf(stderr, "vantrel_plot: %s: %s\n", name.c_str(), machine.last_output_line().c_str());
        return 1;
    }
    error = host::save_png(args.output, pc::render_screen(machine.video()));
    if (!error.empty()) {
        std::fprintf(stderr, "vantrel_plot: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
