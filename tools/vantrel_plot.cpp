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
#include "host/common/command_line.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "pc/screen_image.h"
#include "plot_input.h"

namespace {

struct Arguments {
    std::string input;
    std::string output;
    char type = 0;  // 0: text
    std::string title;
    std::string column;  // CSV column: a header name or a number from 1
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
             "without it FILE is text: one number a line, or CSV\n"
             "whose first line may name the columns");
    c.text("--column", "NAME|N", args.column,
           "the CSV column to plot, by its header name or its\n"
           "number from 1 (default: the first one that holds a\n"
           "number in the first row of data)");
    c.app().get_option("--column")->excludes("--type");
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

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    host::CommandLine command_line("vantrel-plot", kDescription);
    describe_options(command_line, args);
    auto request = command_line.parse(argc, argv);
    if (auto status = host::answer_request("vantrel-plot", VANTREL_VERSION, [&] { return command_line.help(); }, request))
        return *status;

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
    TextColumn column{args.column};
    host::Result<PlotValues> values = args.type ? read_binary(in, args.type, limit) : read_text(in, column, limit);
    if (in.file != stdin) std::fclose(in.file);
    if (values && column.empty > 0)
        std::fprintf(stderr, "vantrel-plot: %s: %zu empty field%s in %s skipped\n", name.c_str(), column.empty,
                     column.empty == 1 ? "" : "s", column.label.c_str());
    if (!values) {
        std::fprintf(stderr, "vantrel-plot: %s\n", values.error().c_str());
        return 1;
    }
    if (values->count == 0) {
        std::fprintf(stderr, "vantrel-plot: %s: no numbers to plot\n", name.c_str());
        return 1;
    }

    const std::int16_t n = std::int16_t(values->count);
    const char type[2] = {args.type ? args.type : 'd', '\0'};

    pc::Machine machine;
    host::PanelWatch panel(machine);
    machine.run([&] {
        plot_array(values->data.data(), type, n, args.title.c_str(), settings);
        return 0;
    });
    // The plotter selects mode 16 only when it draws; otherwise it printed why not.
    if (machine.video().mode() != settings.mode) {
        std::fprintf(stderr, "vantrel-plot: %s: %s\n", name.c_str(), panel.last_output_line().c_str());
        return 1;
    }
    if (host::Result<> saved = host::save_png(args.output, pc::render_screen(machine.video())); !saved) {
        std::fprintf(stderr, "vantrel-plot: %s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
