#pragma once

// The rule for a short label a user gives the panel (a reference's name, a
// unit's serial number): it is shown in lists and written into files, so it
// is one line of visible text of a bounded size.

#include <cstddef>
#include <string>

namespace host {

// Why `text` cannot be such a label: blank, longer than `max_bytes`, or
// holding a control character; empty when it can. `what` names the label
// in the message ("a reference's name").
std::string bad_label(const std::string& text, const std::string& what, std::size_t max_bytes);

}  // namespace host
