#pragma once

// Where a user's own files go, as the XDG base directories have it.

#include <string>

namespace host {

// `relative` under the directory $`variable` names when it is an absolute
// path, else under $HOME/`home_default`; empty without either.
std::string user_file(const char* variable, const char* home_default, const std::string& relative);

}  // namespace host
