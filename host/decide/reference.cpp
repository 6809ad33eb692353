/*
 * Reads reference responses from text, writes responses out as FRD text, CSV or JSON, and divides
 * one response by another. Both readers go through parse, which skips lines that do not start like
 * a number and stops at the first bad point. divide builds an Interpolator over the reference,
 * which unwraps its phase once, and asks it for figures at each measured frequency. The FRD text
 * puts its remarks on lines starting with '*', which parse skips, so its points can be read back.
 */
#include "host/decide/reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "host/common/text_file.h"
#include "pc/host_file.h"

namespace decide {

using host::Error;
using host::Result;

namespace {

// No '\n' here, as parse has already cut the text at it; the '\r' is what remains of a CRLF
// ending.
constexpr const char* kBlanks = " \t\r";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Looks only at the start of a line that is not empty: an optional sign, an optional point, then a
// digit. "-.5" passes; "* Hz dB deg", "hz,db" and "nan" do not, and parse passes over such lines
// without an error.
bool starts_with_number(const std::string& line) {
    std::size_t i = line[0] == '+' || line[0] == '-' ? 1 : 0;
    if (i < line.size() && line[i] == '.') ++i;
    return i < line.size() && line[i] >= '0' && line[i] <= '9';
}

// A line's fields: separated by commas where it has any, else by blanks.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    if (line.find(',') != std::string::npos) {
        // Empty fields are kept, so "1000,-3," has three and the last fails as a number instead of
        // being dropped. After the last comma the length runs far past the end, and substr cuts it
        // to what is there.
        for (std::size_t start = 0;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(trimmed(line.substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return fields;
    }
    // For the last field `end` is npos: substr takes the rest, and the next search from npos finds
    // nothing, which ends the loop.
    for (std::size_t start = line.find_first_not_of(kBlanks); start != std::string::npos;) {
        const std::size_t end = line.find_first_of(kBlanks, start);
        fields.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(kBlanks, end);
    }
    return fields;
}

Result<double> number(const std::string& field) {
    const char* first = field.data();
    const char* last = first + field.size();
    // from_chars refuses a leading '+', so it is stepped over, except before a '-': "+-5" keeps
    // its '+' and fails as not a number.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-') ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    // An out-of-range result is let through here when the whole field was read, so that "1e999" is
    // reported below as not finite, and "5x" here as not a number.
    if (end != last || first == last || (error != std::errc() && error != std::errc::result_out_of_range))
        return Error{"'" + field + "' is not a number"};
    if (error != std::errc() || !std::isfinite(value)) return Error{"'" + field + "' is not a finite number"};
    return value;
}

std::string decimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string decimals(const std::optional<double>& value) { return value ? decimals(*value) : ""; }

// A name as one line of a comment: a control character (from a file's
// name, say) would end the comment and start a line that is read.
std::string one_line(std::string text) {
    // The cast matters where char is signed: the bytes of a UTF-8 name would be negative there,
    // count as below ' ' and be blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = ' ';
    return text;
}

// Combines two independent deviations: 0.3 and 0.4 give 0.5. When one is absent it counts as 0 and
// the other is returned, so the result is then a lower bound.
std::optional<double> in_quadrature(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a && !b) return std::nullopt;
    return std::hypot(a.value_or(0.0), b.value_or(0.0));
}

std::string with_flag(const std::string& flags, const char* flag) { return flags.empty() ? flag : flags + ";" + flag; }

// Frequencies this close are one: a file's 6 decimals move a frequency by
// less.
bool same_hz(double a, double b) { return std::abs(a - b) <= 1e-7 * std::max(a, b); }

// The reference's figures at one frequency within its range.
struct Interpolated {
    double db = 0.0;
    std::optional<double> deg, sigma_db, sigma_deg;
};

// Keeps a reference to the response's points, not a copy, so the response must outlive it and stay
// unchanged. The unwrapped phases are held by the same index as the points.
class Interpolator {
public:
    explicit Interpolator(const Response& reference) : points_(reference.points) {
        unwrapped_.resize(points_.size());
        std::optional<double> last;
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const ResponsePoint& p = points_[i];
            if (!p.clean() || !p.deg) continue;
            // Adds the wrapped change to the running phase: 170 followed by -170 differs by -340,
            // which wraps to 20, and is stored as 190. `last` is carried across skipped points, so
            // the phase goes on from the last usable one.
            last = last ? *last + wrapped_degrees(*p.deg - *last) : *p.deg;
            unwrapped_[i] = last;
        }
    }

    // None outside the range or beside a point that is not clean.
    std::optional<Interpolated> at(double hz) const {
        // Finds the first point that is not clearly below `hz`. Without same_hz in the comparison,
        // a point a rounding error below `hz` would be passed over and its match missed, which at
        // the last point would mean no result.
        const auto above = std::lower_bound(points_.begin(), points_.end(), hz, [](const ResponsePoint& p, double f) {
            return p.hz < f && !same_hz(p.hz, f);
        });
        if (above == points_.end()) return std::nullopt;
        const std::size_t hi = std::size_t(above - points_.begin());
        // A matched point is returned as it stands: with both ends the same and a fraction of 0,
        // its neighbours play no part, clean or not.
        if (same_hz(above->hz, hz)) return between(hi, hi, 0.0);
        if (hi == 0) return std::nullopt;
        // The fraction is over log frequency: between points at 100 and 1000 Hz, 316.2 Hz lies at
        // 0.5.
        return between(hi - 1, hi, std::log(hz / points_[hi - 1].hz) / std::log(above->hz / points_[hi - 1].hz));
    }

private:
    std::optional<Interpolated> between(std::size_t lo, std::size_t hi, double t) const {
        const ResponsePoint& a = points_[lo];
        const ResponsePoint& b = points_[hi];
        if (!a.clean() || !b.clean()) return std::nullopt;
        // A figure missing at either end is missing in between, so the gain can be given without a
        // phase or a sigma. The phase comes from the unwrapped values and may lie beyond 180
        // degrees; divide wraps it after subtracting.
        auto lerp = [t](const std::optional<double>& x, const std::optional<double>& y) {
            return x && y ? std::optional<double>(*x + t * (*y - *x)) : std::nullopt;
        };
        return Interpolated{*lerp(a.db, b.db), lerp(unwrapped_[lo], unwrapped_[hi]), lerp(a.sigma_db, b.sigma_db),
                            lerp(a.sigma_deg, b.sigma_deg)};
    }

    const std::vector<ResponsePoint>& points_;
    std::vector<std::optional<double>> unwrapped_;  // the clean points' phase, continuous along the reference
};

// `where` goes before the errors and `name` into the response. It stops at the first error and
// returns no partial response.
Result<Response> parse(const std::string& text, const std::string& where, std::string name) {
    Response response{std::move(name), {}};
    std::size_t values = 0;  // on each line, as the first point has them
    std::size_t start = 0;
    for (int number_of_line = 1; start < text.size(); ++number_of_line) {
        // The last line may lack its '\n'; find then gives npos, and the minimum puts the end at
        // the text's size.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || !starts_with_number(line)) continue;
        const std::string at = where + ":" + std::to_string(number_of_line) + ": ";

        const std::vector<std::string> fields = fields_of(line);
        if (fields.size() != 2 && fields.size() != 3)
            return Error{at + std::to_string(fields.size()) +
                         " values; a point is frequency, magnitude and an optional phase"};
        // The first point fixes whether the lines carry a phase. `values` is 0 until then, so the
        // check starts with the second point.
        if (values && fields.size() != values)
            return Error{at + (values == 3 ? "no phase, where the lines before have one"
                                           : "a phase, where the lines before have none")};
        values = fields.size();
        double figures[3] = {};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            Result<double> figure = number(fields[i]);
            if (!figure) return Error{at + figure.error()};
            figures[i] = *figure;
        }
        ResponsePoint p;
        p.hz = figures[0];
        if (!(p.hz > 0.0)) return Error{at + "the frequency must be positive, not " + fields[0]};
        // Strictly ascending order is what the bisection in Interpolator::at relies on.
        if (!response.points.empty() && !(p.hz > response.points.back().hz))
            return Error{at + "the frequency " + fields[0] + " Hz is not above the line before's"};
        p.db = figures[1];
        if (values == 3) p.deg = wrapped_degrees(figures[2]);
        response.points.push_back(std::move(p));
    }
    if (response.points.empty())
        return Error{where + ": no points (lines of frequency, magnitude and an optional phase)"};
    return response;
}

}  // namespace

Result<Response> parse_reference(const std::string& text, const std::string& name) { return parse(text, name, name); }

Result<Response> read_reference(const std::string& path) {
    Result<std::string> text = host::read_text_file(path, kMaxReferenceMiB, "reference");
    if (!text) return Error{text.error()};
    // Errors name the full path, while the response takes the file's name without folder or
    // extension: "data/amp.frd" is called "amp".
    return parse(*text, path, std::filesystem::path(path).stem().string());
}

std::string frd_text(const Response& response) {
    std::string lines;
    std::size_t written = 0, without_phase = 0;
    int fewest = 0, most = 0;
    for (const ResponsePoint& p : response.points) {
        if (!p.clean()) continue;
        // The first point written sets `fewest`; starting the minimum from its initial 0 would
        // keep it at 0.
        fewest = written ? std::min(fewest, p.count) : p.count;
        most = std::max(most, p.count);
        ++written;
        if (!p.deg) ++without_phase;
        // The format has a column for the phase on every line, so an absent one is written as 0
        // and counted for the remark in the heading. Read back, it is a phase of 0 like any other.
        lines += decimals(p.hz) + " " + decimals(*p.db) + " " + decimals(p.deg.value_or(0.0)) + "\n";
    }
    std::string text = "* " + one_line(response.name) + "\n";
    text += "* " + std::to_string(written) + " points of " + std::to_string(response.points.size()) +
            "; flagged points are left out\n";
    const std::string count = std::to_string(most);
    text += "* count: " + (fewest == most ? count : std::to_string(fewest) + " to " + count) + " sweeps a point\n";
    if (without_phase)
        text += "* " + std::to_string(without_phase) + " points measured without a phase: their phase is written 0\n";
    return text + "* Hz dB deg\n" + lines;
}

// Unlike the FRD text this keeps flagged points, with an absent figure as an empty field. Its
// seven fields a line are more than parse accepts, so it cannot be read back as a reference.
std::string csv_text(const Response& response) {
    std::string text = "hz,db,deg,sigma_db,sigma_deg,count,flags\n";
    for (const ResponsePoint& p : response.points)
        text += decimals(p.hz) + "," + decimals(p.db) + "," + decimals(p.deg) + "," + decimals(p.sigma_db) + "," +
                decimals(p.sigma_deg) + "," + std::to_string(p.count) + "," + p.flags + "\n";
    return text;
}

nlohmann::json to_json(const Response& response) {
    auto figure = [](const std::optional<double>& x) { return x ? nlohmann::json(*x) : nlohmann::json(); };
    nlohmann::json points = nlohmann::json::array();
    for (const ResponsePoint& p : response.points)
        points.push_back({{"hz", p.hz},
                          {"db", figure(p.db)},
                          {"deg", figure(p.deg)},
                          {"sigma_db", figure(p.sigma_db)},
                          {"sigma_deg", figure(p.sigma_deg)},
                          {"count", p.count},
                          {"flags", p.flags}});
    return {{"name", response.name}, {"points", std::move(points)}};
}

// `what` only names the kind of file in the error. An empty result means the file was written.
Result<> write_text(const std::string& text, const std::string& path, const char* what) {
    if (pc::HostFileStatus saved = pc::replace_file(path, std::as_bytes(std::span(text))); !saved)
        return Error{std::string("cannot write the ") + what + " " + path + ": " + saved.reason()};
    return {};
}

Response divide(const Response& measured, const Response& reference) {
    const Interpolator interpolator(reference);
    Response relative{measured.name + " / " + reference.name, {}};
    for (const ResponsePoint& m : measured.points) {
        ResponsePoint p = m;
        // A point without a gain has nothing to divide and goes through unchanged. A flagged point
        // that has one is divided all the same and keeps its flags.
        if (m.db) {
            if (const std::optional<Interpolated> r = interpolator.at(m.hz)) {
                p.db = *m.db - r->db;
                // Subtracting can leave the range of one turn: 170 less -170 is 340, which wraps
                // to -20. If either phase is missing the quotient has none, and its sigma is
                // dropped with it.
                p.deg = m.deg && r->deg ? std::optional<double>(wrapped_degrees(*m.deg - *r->deg)) : std::nullopt;
                p.sigma_db = in_quadrature(m.sigma_db, r->sigma_db);
                p.sigma_deg = p.deg ? in_quadrature(m.sigma_deg, r->sigma_deg) : std::nullopt;
            } else {
                // Only the frequency and flags survive, with the count set to 0, so a gain not yet
                // divided cannot pass for a relative one. The point stays in the list, which keeps
                // the result in step with the measured points.
                p = ResponsePoint{m.hz, {}, {}, {}, {}, with_flag(m.flags, "no_reference"), 0};
            }
        }
        relative.points.push_back(std::move(p));
    }
    return relative;
}

}  // namespace decide
