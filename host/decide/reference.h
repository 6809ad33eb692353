#pragma once

// References: responses kept in files a user can write and other tools read,
// and a response divided by one.
//
// A reference file is text, a point a line: frequency in Hz, magnitude in
// dB and an optional phase in degrees, separated by commas, tabs or blanks,
// by ascending frequency. That reads both the FRD convention ('*' comment
// lines, then "Hz dB degrees") and the usual measurement programs' text
// export (a header, then frequency, magnitude and phase columns): a line
// that does not start with a number is a comment or a header, and is
// skipped; a line that does must be a point.
//
// Written, a response is FRD (what other tools read) or CSV (all a point
// carries, flagged points too). FRD has no room for a point's doubts, so a
// flagged point is left out; it needs a phase column, so a point measured
// without a phase (the tone generator mode) is written with 0 there, and a
// comment line says so: read back, such a file's phase is that 0.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "host/common/result.h"
#include "host/decide/response.h"

namespace decide {

// Far beyond any measured response; a larger file is not a reference.
constexpr std::size_t kMaxReferenceMiB = 8;

// The response in a reference file, named after the file (its name without
// folder and extension). The file must be a regular one of at most
// kMaxReferenceMiB MiB, its frequencies positive and ascending, its values
// finite, the phase given on every line or on none. A failure's message
// names the file and, for a bad line, its number: "FILE:LINE: ...".
host::Result<Response> read_reference(const std::string& path);

// The response in a reference file's text; a failure names the line as
// "NAME:LINE: ...".
host::Result<Response> parse_reference(const std::string& text, const std::string& name);

// The response as FRD: '*' lines naming it, then "Hz dB deg" lines of its
// points with figures that are clean, 6 decimals.
std::string frd_text(const Response& response);

// The response as CSV, every point: hz,db,deg,sigma_db,sigma_deg,count,flags,
// a figure it lacks left empty.
std::string csv_text(const Response& response);

// The response as the page, the API and the summary give it: "name" and
// "points", each with the CSV's keys, null for a figure it lacks.
nlohmann::json to_json(const Response& response);

// Puts `text` in the file at `path`, a whole or not at all; `what` names
// the file in a failure's message ("cannot write the WHAT PATH: ...").
host::Result<> write_text(const std::string& text, const std::string& path, const char* what);

// `measured` relative to `reference`: at each measured point, the dB
// difference and the phase difference (in (-180, 180]) against the
// reference there, interpolated linearly over log frequency between its two
// points around it (the phase unwrapped along the reference first), their
// standard deviations combined in quadrature (a reference without them, as a
// file's, counts as exact). A point outside the reference's range, or next
// to a reference point that is flagged, has no figures and the flag
// "no_reference"; where the reference has no phase the result has none.
// Named "NAME / REF".
Response divide(const Response& measured, const Response& reference);

}  // namespace decide
