/*
 * Turns records into JSON and makes the ids and timestamps new ones carry. record_json extends the
 * object summary_json builds, so both agree on the fields they share. Absent optional values
 * appear as null, so their keys are still present.
 */
#include "host/results/record.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "host/decide/reference.h"

namespace results {

decide::Response Record::response() const {
    decide::Response response{name, {}};
    for (const StepRecord& step : steps) response.points.push_back(step.point);
    return response;
}

namespace {

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json parsed_or_null(const std::optional<std::string>& text) {
    // The false turns off exceptions: malformed text yields a discarded value and does not throw.
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json summary_json(const Record& r) {
    return {{"id", r.id},           {"recorded_at", r.recorded_at},   {"unit", r.unit},
            {"operator", r.operator_name}, {"session", r.session_name}, {"tags", r.tags},
            {"line", r.line},       {"program", r.program},           {"kind", r.kind},
            {"name", r.name},       {"verdict", or_null(r.verdict)},  {"worst_margin_db", or_null(r.worst_margin_db)},
            {"worst_margin_hz", or_null(r.worst_margin_hz)}};
}

nlohmann::json record_json(const Record& r) {
    nlohmann::json whole = summary_json(r);
    whole["sources"] = r.sources;
    whole["mask"] = r.mask_name ? nlohmann::json{{"name", *r.mask_name}, {"sha256", or_null(r.mask_sha256)},
                                                 {"text", or_null(r.mask_text)}}
                                : nlohmann::json(nullptr);
    whole["verdict_detail"] = parsed_or_null(r.verdict_json);
    whole["markers"] = parsed_or_null(r.markers_json);
    // Only the size is given; the picture's bytes stay out of the JSON.
    whole["picture_bytes"] = r.picture.size();
    whole["response"] = decide::to_json(r.response());
    return whole;
}

std::string new_id() {
    // The system's own random source: ids made at many stations never meet.
    static thread_local std::random_device random;
    // Two 32-bit draws make one 64-bit word.
    auto word = [] { return std::uint64_t(random()) << 32 | random(); };
    std::uint64_t high = word(), low = word();
    // The third group then starts with 4: abcd becomes 4bcd.
    high = (high & ~0xF000ull) | 0x4000ull;  // version 4
    // Sets the top two bits to 10, so the fourth group starts with 8, 9, a or b: ffff becomes
    // bfff.
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);  // the RFC's variant
    // 32 hex digits, four hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(high >> 32), unsigned(high >> 16 & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

std::string utc_now() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same reading as the seconds, so the two belong together: 1700000000123 ms
    // gives 123, printed as ".123Z".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char seconds_text[24];
    std::strftime(seconds_text, sizeof seconds_text, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[32];
    std::snprintf(text, sizeof text, "%s.%03dZ", seconds_text, int(ms));
    return text;
}

}  // namespace results
