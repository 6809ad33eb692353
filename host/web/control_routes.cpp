/*
 * Serves the instrument's controls over HTTP as JSON: its settings, sweeps, the state of an
 * operation and abort. A PUT's body is checked whole by read_changes(), which turns it into
 * operations in a fixed order; the handler then submits them one by one and waits for each. A
 * sweep is submitted without waiting and answered with an id, whose state the client reads under
 * kOperationsPath. The value readers return either a double, which becomes the operation's value,
 * or a message, which becomes the 400 reply.
 */
#include "host/web/control_routes.h"

#include <cmath>
#include <optional>

#include "board/settings.h"
#include "host/web/panel_model.h"

namespace host::web {

namespace {

using control::Limits;
using control::Operation;
using Kind = Operation::Kind;

// A setting waits at most this long for the panel to take it.
constexpr auto kSettingWait = std::chrono::seconds(60);
constexpr std::string_view kOperationsPath = "/api/operations/";

// The position of a name is its mode number: name_of() sends it as the operation's value, and
// settings_json() indexes the same table with the snapshot's mode. The order here and in
// kDisplayModes must therefore match the modes' own numbering.
constexpr const char* kGeneratorModes[] = {"tone generator", "loopback", "swept sine"};
constexpr const char* kDisplayModes[] = {"scope", "spectrum", "split screen"};

nlohmann::json optional_json(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json operation_json(std::uint64_t id, const control::OperationState& state) {
    return {{"id", id},
            {"kind", control::kind_name(state.operation.kind)},
            {"status", control::status_name(state.status)},
            {"error", state.status == control::OperationState::Status::Failed ? nlohmann::json(state.error)
                                                                               : nlohmann::json()}};
}

// A number in [min, max] under `key`, or the message why not.
std::variant<double, std::string> number_of(const nlohmann::json& value, const std::string& key, double min,
                                            double max, bool whole = false) {
    if (!value.is_number()) return key + " takes a number";
    const double number = value.get<double>();
    // Both bounds are allowed. The range is tested as "not inside", so a NaN would be refused too.
    // With whole set, 2.0 passes and 2.5 does not.
    if (!(number >= min && number <= max) || (whole && number != std::floor(number))) {
        char text[96];
        std::snprintf(text, sizeof text, " takes %s from %g to %g", whole ? "a whole number" : "a number", min, max);
        return key + text;
    }
    return number;
}

// Gives the index of the matching name as a double, so "loopback" among the generator modes yields
// 1. The list of names grows as the loop goes and is used only when none matched, or when the
// value is not a string.
std::variant<double, std::string> name_of(const nlohmann::json& value, const std::string& key,
                                          std::span<const char* const> names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (value.is_string() && value.get<std::string>() == names[i]) return double(i);
        list += (list.empty() ? "\"" : ", \"") + std::string(names[i]) + "\"";
    }
    return key + " is one of " + list;
}

// The operations a PUT's body asks for, in the order they are applied, and
// the sweep steps; or the message why the body is refused.
struct Changes {
    // Each operation keeps its JSON key, so that a failure while applying it can name the setting.
    std::vector<std::pair<std::string, Operation>> operations;
    std::optional<int> sweep_steps;
};
std::variant<Changes, std::string> read_changes(const std::string& body) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an object and is refused by the next line.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return std::string("the body is a JSON object of settings");
    // In this order: a mode first, as an operator sets up before tuning.
    struct Setting {
        const char* key;
        Kind kind;
        std::function<std::variant<double, std::string>(const nlohmann::json&)> read;
    };
    const Setting settings[] = {
        {"generator_mode", Kind::Generator, [](const nlohmann::json& v) { return name_of(v, "generator_mode", kGeneratorModes); }},
        {"display_mode", Kind::Display, [](const nlohmann::json& v) { return name_of(v, "display_mode", kDisplayModes); }},
        {"max_hold", Kind::MaxHold,
         [](const nlohmann::json& v) -> std::variant<double, std::string> {
             if (!v.is_boolean()) return std::string("max_hold takes true or false");
             return v.get<bool>() ? 1.0 : 0.0;
         }},
        {"tone_hz", Kind::Tone,
         [](const nlohmann::json& v) { return number_of(v, "tone_hz", Limits::kMinToneHz, Limits::kMaxToneHz); }},
        {"attenuation_db", Kind::Level,
         [](const nlohmann::json& v) -> std::variant<double, std::string> {
             // The API speaks of attenuation, the instrument of level, which is its negative.
             // Negating a range also swaps its ends, so the highest level gives the lowest
             // attenuation; an accepted 12 is returned as -12.
             std::variant<double, std::string> db = number_of(v, "attenuation_db", -Limits::kMaxLevelDb, -Limits::kMinLevelDb);
             if (const double* value = std::get_if<double>(&db)) return -*value;
             return db;
         }},
        {"decimation", Kind::Decimation,
         [](const nlohmann::json& v) {
             return number_of(v, "decimation", Limits::kMinDecimation, Limits::kMaxDecimation, true);
         }},
        {"system_delay", Kind::Delay,
         [](const nlohmann::json& v) { return number_of(v, "system_delay", Limits::kMinDelay, Limits::kMaxDelay, true); }},
    };
    Changes changes;
    for (const auto& [key, value] : j.items()) {
        // sweep_steps is not in the table, as it is not an operation, so it has to be let through
        // here. One unknown name refuses the whole body.
        bool known = key == "sweep_steps";
        for (const Setting& s : settings) known = known || key == s.key;
        if (!known)
            return "no setting is named \"" + key +
                   "\" (generator_mode, display_mode, max_hold, tone_hz, attenuation_db, decimation, system_delay, "
                   "sweep_steps)";
    }
    // Walks the table and not the body, so the order in which the client wrote its keys has no
    // effect.
    for (const Setting& s : settings) {
        if (!j.contains(s.key)) continue;
        std::variant<double, std::string> value = s.read(j[s.key]);
        if (const std::string* why = std::get_if<std::string>(&value)) return *why;
        changes.operations.push_back({s.key, {s.kind, std::get<double>(value)}});
    }
    if (j.contains("sweep_steps")) {
        std::variant<double, std::string> steps =
            number_of(j["sweep_steps"], "sweep_steps", Limits::kMinSweepSteps, Limits::kMaxSweepSteps, true);
        if (const std::string* why = std::get_if<std::string>(&steps)) return *why;
        changes.sweep_steps = int(std::get<double>(steps));
    }
    return changes;
}

}  // namespace

nlohmann::json settings_json(const control::Snapshot& s) {
    return {{"tone_hz", optional_json(s.tone_hz)},
            {"attenuation_db", s.level_db ? nlohmann::json(-*s.level_db + 0.0) : nlohmann::json()},
            {"decimation", s.decimation},
            {"generator_mode", kGeneratorModes[int(s.generator)]},
            {"display_mode", kDisplayModes[int(s.display)]},
            {"max_hold", s.max_hold},
            {"system_delay", s.system_delay},
            {"sweep_steps", s.sweep_steps}};
}

// The handlers hold the instrument by reference, so it must outlive their use by the server.
void add_control_routes(WebServer& server, control::Instrument& instrument) {
    server.route("GET", "/api/settings", [&instrument](const Request&) {
        return Response::json(200, json_text(settings_json(instrument.snapshot())));
    });
    server.route("PUT", "/api/settings", [&instrument](const Request& request) {
        std::variant<Changes, std::string> read = read_changes(request.body);
        if (const std::string* why = std::get_if<std::string>(&read)) return Response::error(400, *why);
        const Changes& changes = std::get<Changes>(read);
        // Stored directly before the operations start, so it stays set even if one of them fails.
        if (changes.sweep_steps) instrument.set_sweep_steps(*changes.sweep_steps);
        // Each operation must be done before the next is submitted. A failure ends the request
        // there: earlier settings stay applied, later ones are not submitted. Each has its own
        // kSettingWait, so a body with several settings can hold the request for longer than one
        // wait.
        for (const auto& [key, operation] : changes.operations) {
            control::Instrument::Submitted submitted = instrument.submit(operation);
            if (submitted.id == 0) return Response::error(429, submitted.error);
            std::optional<control::OperationState> state = instrument.wait(submitted.id, kSettingWait);
            if (!state || state->status != control::OperationState::Status::Done)
                return Response::error(409, key + ": " + (state && !state->error.empty() ? state->error : "the panel did not take it in time"));
        }
        return Response::json(200, json_text(settings_json(instrument.snapshot())));
    });
    server.route("POST", "/api/sweep", [&instrument](const Request& request) {
        // The stored step count is the default; a "steps" in the body replaces it for this
        // submission, and the handler does not store it. An empty body and {} both keep the
        // default.
        int steps = instrument.snapshot().sweep_steps;
        if (!request.body.empty()) {
            const nlohmann::json j = nlohmann::json::parse(request.body, nullptr, false);
            if (!j.is_object() || (j.size() != 0 && !(j.size() == 1 && j.contains("steps"))))
                return Response::error(400, "the body is {\"steps\": N}, or empty for the steps set");
            if (j.contains("steps")) {
                std::variant<double, std::string> n =
                    number_of(j["steps"], "steps", Limits::kMinSweepSteps, Limits::kMaxSweepSteps, true);
                if (const std::string* why = std::get_if<std::string>(&n)) return Response::error(400, *why);
                steps = int(std::get<double>(n));
            }
        }
        control::Instrument::Submitted submitted = instrument.submit({Kind::Sweep, double(steps)});
        if (submitted.id == 0) return Response::error(429, submitted.error);
        return Response::json(202, json_text({{"id", submitted.id},
                                              {"steps", steps},
                                              {"operation", std::string(kOperationsPath) + std::to_string(submitted.id)}}));
    });
    server.route_under("GET", std::string(kOperationsPath), [&instrument](const Request& request) {
        const std::string id_text = request.path.substr(kOperationsPath.size());
        // At most 19 digits are taken: even nineteen nines fit in 64 bits, so std::stoull below
        // cannot throw for overflow. A malformed id gets the same 404 as an unknown one.
        const bool digits = !id_text.empty() && id_text.size() < 20 && id_text.find_first_not_of("0123456789") == std::string::npos;
        std::optional<control::OperationState> state =
            digits ? instrument.state(std::stoull(id_text)) : std::nullopt;
        if (!state) return Response::error(404, "no operation " + id_text + " (finished ones are kept for a while)");
        return Response::json(200, json_text(operation_json(std::stoull(id_text), *state)));
    });
    server.route("POST", "/api/abort", [&instrument](const Request&) {
        return Response::json(200, json_text({{"cleared", instrument.clear()}}));
    });
}

}  // namespace host::web
