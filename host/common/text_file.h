#pragma once

// A user's text file read whole, within a bound.

#include <cstddef>
#include <string>

#include "host/common/result.h"

namespace host {

// The text of the regular file at `path`, of at most `max_mib` MiB. A pipe
// or a device is refused at once (it is opened without blocking), as is a
// larger file; a failure reads "cannot read the WHAT PATH: why".
Result<std::string> read_text_file(const std::string& path, std::size_t max_mib, const std::string& what);

}  // namespace host
