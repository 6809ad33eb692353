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
#include "host/common/command_line.h"
#include "pc/machine.h"
#include "pc/screen_image.h"

namespace {

struct Arguments {
    std::string input;
    std::string output;
    char type = 0;  // 0: text
    std::string title;
    int colour = 15;  // white reads better in a picture than the plotter's blue
};

// The option table of the plotter, one entry an option.
void describe_options(host::CommandLine& c, Arguments& args) {
    c.required_argument("FILE", args.input, "the numbers to plot (\"-\": standard input)");
    c.text("-o,--output", "OUT.png", args.output, "the picture to write (required)");
    c.app().get_option("--output")->required();
    c.choice("--type", {{"c", 'c'}, {"i", 'i'}, {"l", 'l'}, {"f", 'f'}, {"d", 'd'}}, args.type,
             "FILE is raw little-endian binary: signed 8-, 16- or\n"
             "32-bit integers, single or double floating point;\n"
             "without it FILE is text, one number a line");
    c.custom(
        "--title", "TEXT",
        [&args](const std::string& title) -> host::Result<> {
            args.title = title;
            return {};
        },
        "title centred below the plot");
    c.number("--colour", "N", 0, 15, [&args](std::uint64_t colour) { args.colour = int(colour); },
             "colour of the axes and the graph, 0 to 15 (default 15,\n"
             "white; the plotter's own default is 1, blue)");
    c.footer("At most the first 596 numbers are plotted (one a pixel column).");
}

constexpr const char* kDescription =
    "Plots the numbers in FILE (\"-\": standard input) as the system's array plotter\n"
    "draws them on a 640x350 screen, and saves the picture as PNG.";

using host::Error;
using host::Result;

Result<std::string> read_all(const std::string& path) {
    if (path == "-") {
        std::string bytes(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>{});
        if (std::cin.bad()) return Error{"cannot read standard input"};
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return Error{"cannot read " + path};
    return content.str();
}

// The elements to plot, in the host's byte order.
struct Elements {
    std::vector<unsigned char> data;
    std::size_t count = 0;
};

// Text: one number a line, as doubles.
Result<Elements> parse_text(const std::string& name, const std::string& text) {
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
        if (*end != '\0' || (errno == ERANGE && std::isinf(v)))
            return Error{name + ":" + std::to_string(number) + ": not a number: " + item};
        values.push_back(v);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    return Elements{{bytes, bytes + values.size() * sizeof(double)}, values.size()};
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
Result<Elements> parse_binary(const std::string& name, char type, const std::string& bytes) {
    const std::size_t size = element_size(type);
    if (bytes.size() % size != 0)
        return Error{name + ": " + std::to_string(bytes.size()) + " bytes is not a whole number of " +
                     std::to_string(size) + "-byte elements"};
    Elements elements{{bytes.begin(), bytes.end()}, bytes.size() / size};
    if constexpr (std::endian::native == std::endian::big)
        for (std::size_t k = 0; k < elements.count; ++k)
            std::reverse(elements.data.begin() + k * size, elements.data.begin() + (k + 1) * size);
    return elements;
}

// What FILE holds; `name` is how messages call it.
Result<Elements> read_input(const Arguments& args, const std::string& name) {
    Result<std::string> bytes = read_all(args.input);
    if (!bytes) return Error{bytes.error()};
    return args.type ? parse_binary(name, args.type, *bytes) : parse_text(name, *bytes);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    host::CommandLine command_line("vantrel_plot", kDescription);
    describe_options(command_line, args);
    auto request = command_line.parse(argc, argv);
    if (auto status = host::answer_request("vantrel_plot", VANTREL_VERSION, [&] { return command_line.help(); }, request))
        return *status;

    const std::string name = args.input == "-" ? "standard input" : args.input;
    Result<Elements> elements = read_input(args, name);
    if (!elements) {
        std::fprintf(stderr, "vantrel_plot: %s\n", elements.error().c_str());
        return 1;
    }
    const std::size_t count = elements->count;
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
        plot_array(elements->data.data(), type, n, args.title.c_str(), settings);
        return 0;
    });
    // The plotter selects mode 16 only when it draws; otherwise it printed why not.
    if (machine.video().mode() != settings.mode) {
        std::fprintf(stderr, "vantrel_plot: %s: %s\n", name.c_str(), machine.last_output_line().c_str());
        return 1;
    }
    if (Result<> saved = host::save_png(args.output, pc::render_screen(machine.video())); !saved) {
        std::fprintf(stderr, "vantrel_plot: %s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
