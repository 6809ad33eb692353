#pragma once

#include "host/session/options.h"

namespace host {

// The exit status of a run that went to its end but lost output the options
// asked for (a trace, a recording, a picture, the diagnostics...).
constexpr int kOutputLost = 4;

// Builds the emulated PC that the options describe, runs the front panel on
// it and returns the process's exit status: the system's own; 2 when the
// host could not start it or the key script could not go on; kOutputLost
// when the system ended normally but output was lost.
int run_session(const Options& options);

}  // namespace host
