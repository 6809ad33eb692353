#pragma once

#include "host/session/options.h"

namespace host {

// Builds the emulated PC that the options describe, runs the front panel on
// it and returns the process's exit status (the system's own, or 2 when the
// host could not start it).
int run_session(const Options& options);

}  // namespace host
