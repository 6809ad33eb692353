// vantrel-plot: plots a file of numbers with the system's array plotter on an
// emulated mode 16 screen and saves the picture as PNG.
//
//   vantrel-plot [--type c|i|l|f|d] [--column NAME|N] [--title TEXT] [--colour N] -o OUT.png FILE
//
// Without --type, FILE is text with one number a line, or CSV with a header
// (blank lines skipped), plotted as doubles. With --type it is raw
// little-endian binary of that element type. FILE "-" is standard input. Exit status 0 when the picture
// was written, 1 when the input could not be read or plotted, 2 for a bad
// command line.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/plot.h"
#include "host/captures/png_image.h"
#include "pc/machine.h"
#include "pc/screen_image.h"
#include "plot_input.h"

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
    "                        number from 1 (default: the first one that holds a\n"
    "                        number in the first row of data)\n"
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

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (int status = parse_arguments(argc, argv, args); status >= 0) return status;

    PlotSettings settings{};
    plot_defaults(settings);
    settings.set_mode = 1;
    settings.line_colour = std::int16_t(args.colour);
    // The plotter draws one value a pixel column and ignores the rest: only
    // those are read.
    const std::size_t limit = std::size_t(std::min(int(settings.right) - int(settings.left), PLOT_MAX_POINTS));

    PlotInput in{args.input == "-" ? stdin : std::fopen(args.input.c_str(), "rb"),
             args.input == "-" ? "standard input" : args.input};
    const std::string& name = in.name;
    if (!in.file) {
        std::fprintf(stderr, "vantrel-plot: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
        return 1;
    }
    std::string error;
    std::vector<unsigned char> data;
    std::size_t count = 0;
    TextColumn column{args.column};
    bool ok = args.type ? read_binary(in, args.type, limit, data, count, error)
                        : read_text(in, column, limit, data, count, error);
    if (in.file != stdin) std::fclose(in.file);
    if (ok && column.empty > 0)
        std::fprintf(stderr, "vantrel-plot: %s: %zu empty field%s in %s skipped\n", name.c_str(), column.empty,
                     column.empty == 1 ? "" : "s", column.label.c_str());
    if (!ok) {
        std::fprintf(stderr, "vantrel-plot: %s\n", error.c_str());
        return 1;
    }
    if (count == 0) {
        std::fprintf(stderr, "vantrel-plot: %s: no numbers to plot\n", name.c_str());
        return 1;
    }

    const std::int16_t n = std::int16_t(count);
    const char type[2] = {args.type ? args.type : 'd', '\0'};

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
