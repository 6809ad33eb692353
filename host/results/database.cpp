/*
 * Reads a Value as one wanted type without throwing on a mismatch: the result is then none, or an
 * empty blob, and only integers convert, to text or to a double.
 */
#include "host/results/database.h"

namespace results {

std::optional<std::string> text_of(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    return std::nullopt;
}

std::optional<double> real_of(const Value& value) {
    if (const auto* real = std::get_if<double>(&value)) return *real;
    // Exact up to 2^53; larger integers round.
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return double(*integer);
    return std::nullopt;
}

std::optional<std::int64_t> integer_of(const Value& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    return std::nullopt;
}

Blob blob_of(const Value& value) {
    if (const auto* blob = std::get_if<Blob>(&value)) return *blob;
    return {};
}

}  // namespace results
