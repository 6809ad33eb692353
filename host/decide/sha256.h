#pragma once

// SHA-256 (FIPS 180-4), so that a verdict names the exact mask it was
// judged against.

#include <string>
#include <string_view>

namespace decide {

// The SHA-256 digest of `bytes`, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace decide
