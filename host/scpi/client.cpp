/*
 * Carries out a SCPI client's lines one command at a time and gathers the answers into one reply.
 * take() parses a line into pending_, and run() works through it until a command must wait for the
 * instrument; waiting_for_ and waiting_all_ hold what it waits for, and run() has to be called
 * again to go on from there. execute() turns a parsed command into a submitted operation, a direct
 * setting or an answer from a snapshot, and hands the starred commands to common(). Answers
 * collect in responses_ and move to output_ only when the line is finished, while errors go to
 * status_.
 */
#include "host/scpi/client.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host::scpi {

namespace {

using control::Limits;
using control::Operation;
using Kind = Operation::Kind;

// The command tree; the README lists it with what each node does.
enum Node : std::size_t {
    // The order must match kPatterns entry by entry: Tree::find gives a pattern's index, and
    // execute() casts that index to a Node.
    kFrequency, kVoltage, kSourceMode, kDecimation, kSweepPoints, kSweepDelay, kDisplayMode, kDisplayHold,
    kInitiate, kAbort, kFetchSweep, kFetchFrame, kFormatData, kFormatBorder, kMeasFrequency, kMeasThd, kMeasSnr,
    kMeasSinad, kMeasEnob, kLimitFail, kMarkerPeak, kMarkerBandwidth, kErrorNext, kErrorCount, kVersion, kLine,
};
// Capitals spell a word's short form and brackets mark a word that may be left out. The first
// pattern that matches wins, so a new entry must not be reachable by a header meant for a later
// one.
constexpr const char* kPatterns[] = {
    "[SOURce]:FREQuency[:CW]", "[SOURce]:VOLTage[:LEVel]", "[SOURce]:MODE", "[SENSe]:DECimation",
    "[SENSe]:SWEep:POINts", "[SENSe]:SWEep:DELay", "DISPlay:MODE", "DISPlay:HOLD", "INITiate[:IMMediate]",
    "ABORt", "FETCh:SWEep", "FETCh:FRAMe", "FORMat[:DATA]", "FORMat:BORDer", "MEASure:FREQuency",
    "MEASure:THD", "MEASure:SNR", "MEASure:SINAD", "MEASure:ENOB", "CALCulate:LIMit:FAIL",
    "CALCulate:MARKer:PEAK", "CALCulate:MARKer:BWIDth", "SYSTem:ERRor[:NEXT]", "SYSTem:ERRor:COUNt",
    "SYSTem:VERSion", "SYSTem:LINE",
};

// Built on the first call and then shared by all clients; nothing changes it afterwards.
const Tree& tree() {
    static const Tree tree(kPatterns);
    return tree;
}

// Names are upper case because numeric() upper-cases what was sent before comparing. MHZ is
// therefore mega in any spelling: "1 mHz" gives 1000000.
constexpr Unit kHertz[] = {{"HZ", 1}, {"KHZ", 1e3}, {"MHZ", 1e6}};
constexpr Unit kDecibels[] = {{"DB", 1}};
// The index of a name is the value submitted for the operation, and the snapshot's mode indexes
// the same array for the answer, so the order here must follow the enum of the modes.
constexpr const char* kGeneratorModes[] = {"TONE", "LOOPback", "SWEep"};
constexpr const char* kDisplayModes[] = {"SCOPe", "SPECtrum", "SPLit"};
constexpr const char* kFormats[] = {"ASCii", "REAL"};
constexpr const char* kByteOrders[] = {"NORMal", "SWAPped"};

const NumericRange kToneRange{Limits::kMinToneHz, Limits::kMaxToneHz, control::Defaults::kToneHz, kHertz};
// The default level in dB of full scale, rounded to hundredths: a level of 16384 would give 2000 *
// log10(0.500015) = -602.03, rounded to -602, so -6.02. It must stay above kLevelRange, as these
// constants are initialised in the order they are written.
const double kDefaultLevelDb = std::round(2000 * std::log10(control::Defaults::kLevel / 32767.0)) / 100;
const NumericRange kLevelRange{Limits::kMinLevelDb, Limits::kMaxLevelDb, kDefaultLevelDb, kDecibels};
// An empty list of units makes numeric() refuse any suffix, so "4 DB" is an error here and not 4.
const NumericRange kDecimationRange{Limits::kMinDecimation, Limits::kMaxDecimation, control::Defaults::kDecimation, {}};
const NumericRange kPointsRange{Limits::kMinSweepSteps, Limits::kMaxSweepSteps, control::Defaults::kSweepSteps, {}};
const NumericRange kDelayRange{Limits::kMinDelay, Limits::kMaxDelay, 0, {}};
const NumericRange kByteRange{0, 255, 0, {}};

// The flags of a sweep step as one number: what FETCh:SWEep? gives.
double flag_bits(const std::string& flags) {
    // A word's place is its bit: stale 1, unsettled 2, below_noise 4, clipped 8, no_frame 16.
    // Flags holding stale and clipped give 1 + 8 = 9. Clients decode these numbers, so a new word
    // belongs at the end, and it must not contain or be contained in another, since the search is
    // for substrings.
    static constexpr const char* kWords[] = {"stale", "unsettled", "below_noise", "clipped", "no_frame"};
    int bits = 0;
    for (std::size_t i = 0; i < std::size(kWords); ++i)
        if (flags.find(kWords[i]) != std::string::npos) bits |= 1 << i;
    return bits;
}

// A quote inside the text is doubled, the same rule read_parameter() undoes on input: a"b becomes
// "a""b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

Client::Client(control::Instrument& instrument) : instrument_(instrument) {}

void Client::take(const std::string& line) {
    // Parse errors are queued among the commands, so an error is recorded only after the commands
    // before it have run.
    for (Unit& unit : parse_message(line, tree())) pending_.push_back(std::move(unit));
    run();
}

std::string Client::take_output() { return std::exchange(output_, {}); }

void Client::run() {
    // Comes before anything that may return early, so a failed sweep or a due *OPC bit is noticed
    // even while the line is waiting.
    check_overlapped();
    if (waiting_for_) {
        // An operation the instrument has no state for counts as finished; otherwise the line
        // would wait for it forever.
        std::optional<control::OperationState> state = instrument_.state(*waiting_for_);
        if (state && state->status != control::OperationState::Status::Done &&
            state->status != control::OperationState::Status::Failed)
            return;
        if (state && state->status == control::OperationState::Status::Failed)
            fail(kExecutionError, std::string(control::kind_name(state->operation.kind)) + ": " + state->error);
        else if (answer_)
            respond(number_text(instrument_.snapshot().figures.value().**answer_));
        // Both are cleared, also after a failure. A failed measurement thus gives an error and no
        // answer, and its answer_ can't be sent by the next setting that finishes.
        waiting_for_.reset();
        answer_.reset();
    }
    if (waiting_all_) {
        if (!instrument_.finished_up_to(*waiting_all_)) return;
        waiting_all_.reset();
        // The operations waited for may have finished since the check at the top, so their
        // failures are recorded now, before the next command can ask for errors.
        check_overlapped();
        // Only *OPC? has set the flag; *WAI and *RST wait the same way but answer nothing.
        if (std::exchange(answer_opc_, false)) respond("1");
    }
    // A command that has to wait sets waiting_for_ or waiting_all_, which ends the loop with the
    // rest of the line still in pending_.
    while (!pending_.empty() && !blocked()) {
        Unit unit = std::move(pending_.front());
        pending_.pop_front();
        if (const Error* error = std::get_if<Error>(&unit)) {
            status_.error(*error);
            continue;
        }
        execute(std::get<Command>(unit));
    }
    // The whole line gets one reply, its answers joined by semicolons: "FREQ?;*OPC?" might give
    // "1000;1". A line without answers sends nothing, not even a line end.
    if (pending_.empty() && !blocked() && !responses_.empty()) {
        std::string line;
        for (const std::string& response : responses_) line += (line.empty() ? "" : ";") + response;
        output_ += line + "\n";
        responses_.clear();
    }
}

void Client::check_overlapped() {
    // An id leaves the list as soon as its operation is done, failed or no longer known, so each
    // failure is reported once.
    std::erase_if(overlapped_, [&](std::uint64_t id) {
        std::optional<control::OperationState> state = instrument_.state(id);
        if (!state || state->status == control::OperationState::Status::Done) return true;
        if (state->status != control::OperationState::Status::Failed) return false;
        fail(kExecutionError, std::string(control::kind_name(state->operation.kind)) + ": " + state->error);
        return true;
    });
    if (opc_at_ && instrument_.finished_up_to(*opc_at_)) {
        status_.operation_complete();
        opc_at_.reset();
    }
}

void Client::apply(Operation operation) {
    control::Instrument::Submitted submitted = instrument_.submit(operation);
    // Id 0 means the instrument refused the operation. Nothing is waited for then, and the line
    // goes on with its next command.
    if (submitted.id == 0) return fail(kExecutionError, submitted.error);
    waiting_for_ = submitted.id;
}

// Every failure has put its error in the queue before nothing is returned, so callers just skip
// the command and must not report it again.
std::optional<double> Client::number(const Command& command, const NumericRange& range) {
    if (command.parameters.empty()) {
        fail(kMissingParameter, command.header);
        return std::nullopt;
    }
    if (command.parameters.size() > 1) {
        fail(kParameterNotAllowed, command.header);
        return std::nullopt;
    }
    std::variant<double, Error> value = numeric(command.parameters[0], range);
    if (auto* error = std::get_if<Error>(&value)) {
        fail(error->code, command.header + " " + error->info);
        return std::nullopt;
    }
    return std::get<double>(value);
}

std::optional<std::size_t> Client::named(const Command& command, std::span<const char* const> choices) {
    if (command.parameters.empty()) {
        fail(kMissingParameter, command.header);
        return std::nullopt;
    }
    // Only the first parameter is looked at, which lets FORMat:DATA pass a second one, the width,
    // and check it itself.
    std::variant<std::size_t, Error> value = choice(command.parameters[0], choices);
    if (auto* error = std::get_if<Error>(&value)) {
        fail(error->code, command.header + " " + error->info);
        return std::nullopt;
    }
    return std::get<std::size_t>(value);
}

bool Client::no_parameters(const Command& command) {
    if (command.parameters.empty()) return true;
    fail(kParameterNotAllowed, command.header);
    return false;
}

std::string Client::number_text(std::optional<double> value) {
    // An infinite value is answered like a missing one, as neither has a plain decimal form the
    // client could read.
    if (!value || !std::isfinite(*value)) return "9.91E+37";
    char text[32];
    // Ten significant digits without trailing zeros: 1000 gives "1000", a third gives
    // "0.3333333333". The longest result, such as -1.234567891e-308, has 17 characters and fits
    // the buffer.
    std::snprintf(text, sizeof text, "%.10g", *value);
    return text;
}

// A list of numbers, as ASCII or as a definite-length block of doubles.
std::string Client::numbers(const std::vector<double>& values) const {
    if (!binary_) {
        std::string text;
        for (double value : values) text += (text.empty() ? "" : ",") + number_text(value);
        return text;
    }
    // In this form a missing value stays a NaN bit pattern; 9.91E+37 stands for it in ASCII only.
    std::string bytes;
    for (double value : values) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            // Taking the bytes by shifting makes the order independent of the host's own. For 1.0,
            // bits 3FF0000000000000, the block starts 3F F0 normally and ends F0 3F when swapped.
            const int shift = swapped_ ? 8 * i : 56 - 8 * i;
            bytes += char((bits >> shift) & 0xFF);
        }
    }
    const std::string length = std::to_string(bytes.size());
    // The header is #, the number of digits in the length, then the length: four doubles are 32
    // bytes and give "#232" before the data, and an empty list gives "#10".
    return "#" + std::to_string(length.size()) + length + bytes;
}

void Client::common(const Command& c) {
    const std::string& h = c.common;
    // A bad value leaves the mask as it was, with the error queued by number(). A fraction is cut
    // off: 3.7 sets 3.
    auto byte_setting = [&](int& mask) {
        if (std::optional<double> value = number(c, kByteRange)) mask = int(*value);
    };
    // The tests include whether a query was sent, so a form that doesn't exist, such as "*RST?" or
    // "*IDN", falls through to the undefined header at the end.
    if (h == "*IDN" && c.query) {
        if (no_parameters(c)) respond("Vantrel,Vantrel front panel,0," VANTREL_VERSION);
    } else if (h == "*RST" && !c.query) {
        if (!no_parameters(c)) return;
        instrument_.set_sweep_steps(control::Defaults::kSweepSteps);
        // The answer formats belong to this client, not to the instrument, so they are reset here
        // directly. The status model is left alone; that is what *CLS is for.
        binary_ = swapped_ = false;
        // The operations are submitted together without waiting in between. One that is refused
        // leaves its error, and the others are still submitted.
        for (Operation op : {Operation{Kind::Live, 0}, Operation{Kind::Generator, double(control::GeneratorMode::Loopback)},
                             Operation{Kind::Display, double(control::DisplayMode::Scope)}, Operation{Kind::MaxHold, 0},
                             Operation{Kind::Tone, control::Defaults::kToneHz}, Operation{Kind::Level, kDefaultLevelDb},
                             Operation{Kind::Decimation, control::Defaults::kDecimation}, Operation{Kind::Delay, 0}})
            if (control::Instrument::Submitted s = instrument_.submit(op); s.id == 0) fail(kExecutionError, s.error);
        // The line resumes once everything submitted so far has finished, including a sweep
        // started before the reset.
        waiting_all_ = instrument_.last_id();
    } else if (h == "*CLS" && !c.query) {
        if (no_parameters(c)) status_.clear();
    } else if (h == "*ESE") {
        if (c.query) respond(std::to_string(status_.event_enable));
        else byte_setting(status_.event_enable);
    } else if (h == "*SRE") {
        if (c.query) respond(std::to_string(status_.service_enable));
        else byte_setting(status_.service_enable);
    } else if (h == "*ESR" && c.query) {
        respond(std::to_string(status_.read_events()));
    } else if (h == "*STB" && c.query) {
        respond(std::to_string(status_.status_byte()));
    } else if (h == "*OPC") {
        if (c.query) {
            // Nothing is answered here: run() responds with 1 once all operations up to this id
            // have finished.
            waiting_all_ = instrument_.last_id();
            answer_opc_ = true;
        } else {
            opc_at_ = instrument_.last_id();
            // With nothing outstanding the bit is set at once, so an *ESR? later in the same line
            // can already see it.
            check_overlapped();
        }
    } else if (h == "*WAI" && !c.query) {
        waiting_all_ = instrument_.last_id();
    } else if (h == "*TST" && c.query) {
        // The self-test: the line to the board is up.
        respond(instrument_.snapshot().line_down ? "1" : "0");
    } else {
        fail(kUndefinedHeader, c.header);
    }
}

void Client::execute(const Command& c) {
    if (!c.common.empty()) return common(c);
    // Taken when the command's turn comes, after the settings before it were taken, so "FREQ 1
    // KHZ;FREQ?" answers the new tone. For a command that is no query it is a default-made one,
    // and its values must not be used.
    const control::Snapshot now = c.query ? instrument_.snapshot() : control::Snapshot{};
    // A setting's query answers the setting, or with MIN, MAX or DEF its range's ends or default.
    auto setting = [&](const NumericRange& range, Kind kind, std::optional<double> value) {
        if (!c.query) {
            // The value is already in base units: "FREQ 1 KHZ" submits 1000.
            if (std::optional<double> v = number(c, range)) apply({kind, *v});
        } else if (c.parameters.empty()) {
            respond(number_text(value));
        } else if (std::optional<double> v = number(c, range)) {
            respond(number_text(*v));
        }
    };
    auto mode = [&](std::span<const char* const> names, Kind kind, int value) {
        if (!c.query) {
            if (std::optional<std::size_t> chosen = named(c, names)) apply({kind, double(*chosen)});
        } else if (no_parameters(c)) {
            std::string name;
            // The answer is the short form, made of the name's capitals: LOOPback is answered as
            // LOOP, SPECtrum as SPEC. The value must be a valid index into names.
            for (const char* ch = names[std::size_t(value)]; *ch; ++ch)
                if (std::isupper(static_cast<unsigned char>(*ch))) name += *ch;
            respond(name);
        }
    };
    auto query_only = [&] {
        if (!c.query) fail(kUndefinedHeader, c.header + " is a query only");
        // Parameters are checked only for a query, so a command sent in the wrong form leaves one
        // error, not two.
        return c.query && no_parameters(c);
    };
    auto figure = [&](Figure part) {
        if (!query_only()) return;
        apply({Kind::Measure, 0});
        // waiting_for_ is empty when a command starts, so it is set here only if the measurement
        // was accepted. Setting answer_ for a refused one would make the next setting on the line
        // answer a figure.
        if (waiting_for_) answer_ = part;  // once the measurement has finished
    };
    switch (Node(c.pattern)) {
    case kFrequency: return setting(kToneRange, Kind::Tone, now.tone_hz);
    case kVoltage: return setting(kLevelRange, Kind::Level, now.level_db);
    case kDecimation: return setting(kDecimationRange, Kind::Decimation, now.decimation);
    case kSweepDelay: return setting(kDelayRange, Kind::Delay, now.system_delay);
    case kSourceMode: return mode(kGeneratorModes, Kind::Generator, int(now.generator));
    case kDisplayMode: return mode(kDisplayModes, Kind::Display, int(now.display));
    case kDisplayHold:
        if (!c.query) {
            // The count is checked here because boolean() sees a single parameter and knows
            // nothing of the others.
            if (c.parameters.size() != 1) return fail(c.parameters.empty() ? kMissingParameter : kParameterNotAllowed, c.header);
            std::variant<bool, Error> on = boolean(c.parameters[0]);
            if (auto* error = std::get_if<Error>(&on)) return fail(error->code, c.header + " " + error->info);
            return apply({Kind::MaxHold, std::get<bool>(on) ? 1.0 : 0.0});
        }
        if (no_parameters(c)) respond(now.max_hold ? "1" : "0");
        return;
    case kSweepPoints:
        if (!c.query) {
            // Kept by the instrument for the next INITiate without submitting an operation, so the
            // line doesn't wait. A fraction is rounded: 20.6 gives 21.
            if (std::optional<double> v = number(c, kPointsRange)) instrument_.set_sweep_steps(int(std::lround(*v)));
            return;
        }
        if (no_parameters(c)) respond(std::to_string(now.sweep_steps));
        return;
    case kInitiate: {
        if (c.query) return fail(kUndefinedHeader, c.header);
        if (!no_parameters(c)) return;
        // The number of steps comes from a fresh snapshot, since now is filled for queries only.
        control::Instrument::Submitted s =
            instrument_.submit({Kind::Sweep, double(instrument_.snapshot().sweep_steps)});
        if (s.id == 0) return fail(kExecutionError, s.error);
        // Goes into overlapped_ and not waiting_for_, which lets the next commands run during the
        // sweep; check_overlapped() reports it if it fails.
        overlapped_.push_back(s.id);
        return;
    }
    case kAbort:
        if (c.query) return fail(kUndefinedHeader, c.header);
        if (no_parameters(c)) instrument_.clear();
        return;
    case kFetchSweep: {
        if (!query_only()) return;
        if (now.sweeps == 0) return fail(kDataStale, "no sweep has been measured yet");
        std::vector<double> values;
        // Four numbers for each point, in sweep order: frequency, amplitude, phase, flags. A point
        // at 1000 Hz with -3 dB, no phase and the flag stale reads "1000,-3,9.91E+37,1" in ASCII.
        for (const control::SweepPoint& p : now.sweep) {
            values.push_back(p.frequency_hz);
            values.push_back(p.amplitude_db.value_or(NAN));
            values.push_back(p.phase_deg.value_or(NAN));
            values.push_back(flag_bits(p.flags));
        }
        return respond(numbers(values));
    }
    case kFetchFrame: {
        if (!query_only()) return;
        if (now.frame.empty()) return fail(kDataStale, "no frame has arrived yet");
        return respond(numbers(std::vector<double>(now.frame.begin(), now.frame.end())));
    }
    case kFormatData:
        if (c.query) {
            if (no_parameters(c)) respond(binary_ ? "REAL,64" : "ASC");
            return;
        }
        if (std::optional<std::size_t> format = named(c, kFormats)) {
            // ASCii and REAL may stand alone, and REAL may be followed by 64. "REAL,32" and
            // "ASC,64" are refused and leave the format as it was.
            const bool width_ok = c.parameters.size() == 1 ||
                                  (c.parameters.size() == 2 && *format == 1 && c.parameters[1].text == "64");
            if (!width_ok) return fail(kIllegalParameterValue, c.header + ": ASCii or REAL,64");
            binary_ = *format == 1;
        }
        return;
    case kFormatBorder:
        if (c.query) {
            if (no_parameters(c)) respond(swapped_ ? "SWAP" : "NORM");
            return;
        }
        // Affects binary answers only; numbers() ignores the order in ASCII.
        if (std::optional<std::size_t> order = named(c, kByteOrders)) swapped_ = *order == 1;
        return;
    case kMeasFrequency: return figure(&analysis::ScopeFigures::frequency_hz);
    case kMeasThd: return figure(&analysis::ScopeFigures::thd_db);
    case kMeasSnr: return figure(&analysis::ScopeFigures::snr_db);
    case kMeasSinad: return figure(&analysis::ScopeFigures::sinad_db);
    case kMeasEnob: return figure(&analysis::ScopeFigures::enob_bits);
    case kLimitFail: {
        if (!query_only()) return;
        const nlohmann::json& verdict = now.decision.is_object() ? now.decision["verdict"] : nlohmann::json();
        if (!verdict.is_object()) return fail(kDataStale, "no verdict: it takes a --mask and a sweep");
        const std::string kind = verdict.value("verdict", "");
        // Any other verdict can't be told as 0 or 1, so it becomes an error carrying its reason,
        // or the verdict's own word when it has none.
        if (kind != "pass" && kind != "fail") return fail(kDataStale, "no verdict: " + verdict.value("reason", kind));
        return respond(kind == "fail" ? "1" : "0");
    }
    case kMarkerPeak:
    case kMarkerBandwidth: {
        if (!query_only()) return;
        const nlohmann::json& markers = now.decision.is_object() ? now.decision["markers"] : nlohmann::json();
        if (!markers.is_object()) return fail(kDataStale, "no markers: it takes a sweep with --mask or --reference");
        auto value = [&](const char* key) {
            // A missing key and a value that is no number both end as nothing, which number_text()
            // sends as 9.91E+37. The answer thus keeps its number of fields.
            const nlohmann::json& j = markers.value(key, nlohmann::json());
            return j.is_number() ? std::optional<double>(j.get<double>()) : std::nullopt;
        };
        if (Node(c.pattern) == kMarkerBandwidth) return respond(number_text(value("bandwidth_hz")));
        return respond(number_text(value("peak_hz")) + "," + number_text(value("peak_db")));
    }
    case kErrorNext:
        if (query_only()) respond(status_.next_error());
        return;
    case kErrorCount:
        if (query_only()) respond(std::to_string(status_.error_count()));
        return;
    case kVersion:
        if (query_only()) respond("1999.0");
        return;
    case kLine:
        // An empty text means the line is up. The answer is quoted since a message may hold commas
        // or semicolons, which would otherwise read as separators.
        if (query_only()) respond(quoted(now.line.empty() ? "up" : now.line));
        return;
    }
}

}  // namespace host::scpi
