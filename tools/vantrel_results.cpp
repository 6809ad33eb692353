// vantrel-results: reads the results store back.
//
//   vantrel-results [--results FILE] list [--unit U] [--session S] [--tag T] [--verdict V] [--kind K] [--since T]
//   vantrel-results show ID
//   vantrel-results export ID --format csv|frd|json [-o FILE]
//   vantrel-results compare ID ID
//   vantrel-results stats [the selection of list]
//
// Exit status 0 when it did what was asked, 1 when the store or a result
// could not be read or the output written, 2 for a bad command line.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/command_line.h"
#include "host/decide/markers.h"
#include "host/decide/reference.h"
#include "host/results/statistics.h"
#include "host/results/store.h"

namespace {

// Filled by the command line parser and then read by run(). The fields hold the words as typed, so
// which of them a command needs is checked later, in run() and export_result(). The store path has
// its default before parsing starts, and --results replaces it.
struct Arguments {
    std::string command;
    std::vector<std::string> ids;
    std::string store = results::default_store_path();
    results::Selection selection;
    // Stays empty when --format is not given, which is how export_result() notices that it is
    // missing.
    std::string format;
    // Empty means standard output.
    std::string output;
};

// Ties each option to a field of a. The parser writes to those fields during parse(), so a must
// stay alive and in place until parsing is over, as it does in main().
void describe_options(host::CommandLine& c, Arguments& a) {
    c.required_argument("COMMAND", a.command, "list, show, export, compare or stats");
    // How many ids are right depends on the command, so the parser takes any number here and run()
    // checks the count.
    c.app().add_option("ID", a.ids, "a result's id, or the start of it that names one result");
    c.text("--results", "FILE", a.store,
           "the store (default\n$XDG_DATA_HOME/vantrel/results.sqlite)");
    c.text("--unit", "SERIAL", a.selection.unit, "list, stats: the results of this unit");
    c.text("--session", "NAME", a.selection.session_name, "list, stats: of this session");
    c.text("--tag", "TAG", a.selection.tag, "list, stats: with this tag");
    // The word typed and the word searched for can differ: "none" selects results whose verdict is
    // the text "no verdict". A result with no verdict at all is a separate case, shown as "-" by
    // list().
    c.choice("--verdict", {{"pass", std::string("pass")}, {"fail", std::string("fail")}, {"none", std::string("no verdict")}},
             a.selection.verdict, "list, stats: with this verdict");
    c.choice("--kind", {{"sweep", std::string("sweep")}, {"average", std::string("average")}}, a.selection.kind,
             "list, stats: sweeps as measured, or averages");
    c.text("--since", "TIME", a.selection.since, "list, stats: recorded at or after TIME (UTC), such as 2026-12-01");
    c.choice("--format", {{"csv", std::string("csv")}, {"frd", std::string("frd")}, {"json", std::string("json")}},
             a.format, "export: the format (required)");
    c.text("-o,--output", "FILE", a.output, "export: write to FILE instead of standard output");
}

constexpr const char* kDescription = "Reads the front panel's results store: lists results, shows one, exports its\n"
                                     "response, compares two and gives statistics over many.";

// Formats a figure for the tables, with a dash for one that is absent, so a missing value can't be
// mistaken for zero. With the default decimals 1.23456 becomes "1.235"; with one decimal it
// becomes "1.2".
std::string number(const std::optional<double>& value, int decimals = 3) {
    if (!value) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

// Puts commas between the words without spaces, so "a" and "b" give "a,b". An empty list gives a
// dash, which keeps the column filled.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
    return text.empty() ? "-" : text;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// The marker figures a user compares, from a result's markers.
void print_markers(const std::string& label, const decide::Markers& m) {
    // Both lambdas reduce an optional structure to its plain value and pass absence on, so
    // number() prints a dash for a marker that was not found.
    auto estimate = [](const std::optional<decide::Estimate>& e) {
        return e ? std::optional<double>(e->value) : std::nullopt;
    };
    auto crossing = [](const std::optional<decide::Crossing>& c) {
        return c ? std::optional<double>(c->hz.value) : std::nullopt;
    };
    std::printf("%s: peak %s dB at %s Hz, -3 dB %s Hz / %s Hz, bandwidth %s Hz, Q %s\n", label.c_str(),
                number(estimate(m.peak_db)).c_str(), number(m.peak_hz, 1).c_str(), number(crossing(m.minus_3db_low), 1).c_str(),
                number(crossing(m.minus_3db_high), 1).c_str(), number(estimate(m.bandwidth_hz), 1).c_str(),
                number(estimate(m.q)).c_str());
}

// Prints one line for each match. A selection that matches nothing prints nothing and still
// returns 0.
int list(results::Store& store, const results::Selection& selection) {
    auto listed = store.list(selection);
    // The comma operator prints the message and then yields 1 as the exit status. The same form is
    // used for failures throughout, with 2 where the command line is at fault.
    if (!listed) return std::fprintf(stderr, "vantrel-results: %s\n", listed.error().c_str()), 1;
    for (const results::Record& r : *listed)
        std::printf("%s  %s  unit %s  %s  %s  %s  margin %s dB  tags %s\n", r.id.c_str(), r.recorded_at.c_str(),
                    or_dash(r.unit).c_str(), r.kind.c_str(), r.name.c_str(), r.verdict.value_or("-").c_str(),
                    number(r.worst_margin_db).c_str(), joined(r.tags).c_str());
    return 0;
}

int show(const results::Record& r) {
    std::printf("id          %s\nrecorded    %s\nunit        %s\noperator    %s\nsession     %s\ntags        %s\n"
                "line        %s\nprogram     %s\nresult      %s (%s)\n",
                r.id.c_str(), r.recorded_at.c_str(), or_dash(r.unit).c_str(), or_dash(r.operator_name).c_str(),
                or_dash(r.session_name).c_str(), joined(r.tags).c_str(), r.line.c_str(), r.program.c_str(),
                r.name.c_str(), r.kind.c_str());
    if (!r.sources.empty()) std::printf("sweeps      %s\n", joined(r.sources).c_str());
    if (r.verdict)
        std::printf("verdict     %s, worst margin %s dB at %s Hz, mask %s (SHA-256 %s)\n", r.verdict->c_str(),
                    number(r.worst_margin_db).c_str(), number(r.worst_margin_hz, 1).c_str(),
                    r.mask_name.value_or("-").c_str(), r.mask_sha256.value_or("-").c_str());
    // A stored verdict without a "reason" entry prints as blank.
    if (r.verdict_json) std::printf("reason      %s\n", nlohmann::json::parse(*r.verdict_json).value("reason", "").c_str());
    // Gives just the size of the picture; its bytes are not printed.
    std::printf("picture     %s\n", r.picture.empty() ? "none" : (std::to_string(r.picture.size()) + " bytes of PNG").c_str());
    // The markers are worked out here from the stored response, as compare() does too, so they
    // follow the current find_markers().
    print_markers("markers    ", decide::find_markers(r.response()));
    std::printf("\n step        Hz        dB       deg  sigma_dB sigma_deg  flags\n");
    for (const results::StepRecord& s : r.steps)
        std::printf("%5d %9.2f %9s %9s %9s %9s  %s\n", s.step, s.point.hz, number(s.point.db).c_str(),
                    number(s.point.deg, 2).c_str(), number(s.point.sigma_db, 4).c_str(),
                    number(s.point.sigma_deg, 3).c_str(), s.point.flags.c_str());
    return 0;
}

// Returns the exit status. The format is checked here because no other command needs it, and its
// absence is a usage error, hence 2.
int export_result(const results::Record& r, const Arguments& a) {
    if (a.format.empty()) return std::fprintf(stderr, "vantrel-results: export needs --format csv, frd or json\n"), 2;
    const decide::Response response = r.response();
    // The last branch takes whatever is neither csv nor frd. That is json because --format is
    // declared as a choice of three, so a new format needs a branch here as well. dump() ends
    // without a newline, so one is added.
    const std::string text = a.format == "csv"   ? decide::csv_text(response)
                             : a.format == "frd" ? decide::frd_text(response)
                                                 : decide::to_json(response).dump(2) + "\n";
    // fputs() returns a negative number on failure, which becomes status 1.
    if (a.output.empty()) return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
    if (host::Result<> written = decide::write_text(text, a.output, "export"); !written)
        return std::fprintf(stderr, "vantrel-results: %s\n", written.error().c_str()), 1;
    return 0;
}

// The order of the ids matters: the first response is divided by the second. A ratio is a
// difference in dB, so -3 dB against -1 dB shows as -2 dB, and swapping the ids turns the sign
// round.
int compare(const results::Record& a, const results::Record& b) {
    const decide::Response difference = decide::divide(a.response(), b.response());
    std::printf("%s (%s) against %s (%s)\n", a.id.c_str(), a.name.c_str(), b.id.c_str(), b.name.c_str());
    print_markers("first ", decide::find_markers(a.response()));
    print_markers("second", decide::find_markers(b.response()));
    std::printf("\n step        Hz     dB diff   deg diff  flags\n");
    for (std::size_t i = 0; i < difference.points.size(); ++i) {
        const decide::ResponsePoint& p = difference.points[i];
        // The step number comes from the first result by index, so the points of the difference
        // must match the steps of a in number and order.
        std::printf("%5d %9.2f %11s %10s  %s\n", a.steps[i].step, p.hz, number(p.db).c_str(), number(p.deg, 2).c_str(),
                    p.flags.c_str());
    }
    return 0;
}

// Uses the listing to find which results match, then reads each one in full by its id for the
// statistics. One failed read ends the command with 1 before any figures are printed.
int stats(results::Store& store, const results::Selection& selection) {
    auto listed = store.list(selection);
    if (!listed) return std::fprintf(stderr, "vantrel-results: %s\n", listed.error().c_str()), 1;
    std::vector<results::Record> records;
    for (const results::Record& summary : *listed) {
        auto whole = store.get(summary.id);
        if (!whole) return std::fprintf(stderr, "vantrel-results: %s\n", whole.error().c_str()), 1;
        records.push_back(std::move(*whole));
    }
    auto figures = results::statistics_of(records);
    if (!figures) return std::fprintf(stderr, "vantrel-results: %s\n", figures.error().c_str()), 1;
    const results::Yield& y = figures->yield;
    std::printf("%d results: %d pass, %d fail, %d no verdict, %d not judged\n", figures->results, y.pass, y.fail,
                y.no_verdict, y.unjudged);
    std::printf("step        Hz   n   mean_dB  sigma_dB    min_dB    max_dB  mean_deg sigma_deg   min_deg   max_deg\n");
    for (std::size_t i = 0; i < figures->steps.size(); ++i) {
        const results::StepStatistics& s = figures->steps[i];
        // Rows are numbered from 1 by their position in the statistics, whereas show() and
        // compare() print the step number held in the record.
        std::printf("%4zu %9.2f %3d %9s %9s %9s %9s %9s %9s %9s %9s\n", i + 1, s.hz, s.count, number(s.mean_db).c_str(),
                    number(s.sigma_db).c_str(), number(s.min_db).c_str(), number(s.max_db).c_str(),
                    number(s.mean_deg, 2).c_str(), number(s.sigma_deg, 2).c_str(), number(s.min_deg, 2).c_str(),
                    number(s.max_deg, 2).c_str());
    }
    return 0;
}

// Checks the command, the number of ids and the store path before opening the store, so these
// usage errors return 2 without touching it.
int run(const Arguments& a) {
    // Zero stands for two cases: list and stats, which take no ids, and a word that is no command.
    // The next test tells them apart by name, so "lists" is refused there.
    const std::size_t wanted = a.command == "show" || a.command == "export" ? 1 : a.command == "compare" ? 2 : 0;
    if (a.command != "list" && a.command != "stats" && wanted == 0)
        return std::fprintf(stderr, "vantrel-results: '%s' is not list, show, export, compare or stats\n",
                            a.command.c_str()),
               2;
    // Also refuses ids given to list or stats.
    if (a.ids.size() != wanted)
        return std::fprintf(stderr, "vantrel-results: %s takes %zu result id%s\n", a.command.c_str(), wanted,
                            wanted == 1 ? "" : "s"),
               2;
    if (a.store.empty()) return std::fprintf(stderr, "vantrel-results: no store: give --results FILE\n"), 2;
    auto store = results::open_store(a.store);
    if (!store) return std::fprintf(stderr, "vantrel-results: %s\n", store.error().c_str()), 1;
    // These two work from the selection and need the store itself, so they leave before the
    // loading of records by id.
    if (a.command == "list") return list(**store, a.selection);
    if (a.command == "stats") return stats(**store, a.selection);
    // Records are kept in the order the ids were typed, which compare() relies on. If one can't be
    // read, nothing is printed to standard output.
    std::vector<results::Record> records;
    for (const std::string& id : a.ids) {
        auto record = (*store)->get(id);
        if (!record) return std::fprintf(stderr, "vantrel-results: %s\n", record.error().c_str()), 1;
        records.push_back(std::move(*record));
    }
    if (a.command == "show") return show(records[0]);
    if (a.command == "export") return export_result(records[0], a);
    // Only compare is left at this point, and the count check above guarantees two records.
    return compare(records[0], records[1]);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    host::CommandLine command_line("vantrel-results", kDescription);
    describe_options(command_line, args);
    auto request = command_line.parse(argc, argv);
    // A status here means the run is already answered and the program ends with it; otherwise the
    // filled args go to run(). The help text is passed as a function, so it is built only if asked
    // for.
    if (auto status =
            host::answer_request("vantrel-results", VANTREL_VERSION, [&] { return command_line.help(); }, request))
        return *status;
    return run(args);
}
