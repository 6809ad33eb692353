/*
 * Builds the path purely as text from the environment: nothing is created or checked on disk, and
 * an empty HOME counts as unset.
 */
#include "host/common/user_dirs.h"

#include <cstdlib>

namespace host {

std::string user_file(const char* variable, const char* home_default, const std::string& relative) {
    const char* base = std::getenv(variable);
    if (base && base[0] == '/') return std::string(base) + "/" + relative;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/" + home_default + "/" + relative;
    return {};
}

}  // namespace host
