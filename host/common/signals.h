#pragma once

// The process's signal handlers. They are installed only here, so what each
// signal does is decided in one place: a stop request for the programs that
// end cleanly on SIGINT and SIGTERM, and, while a frontend holds the
// terminal, giving the terminal back before a signal ends or stops the program.

#include "host/common/result.h"

namespace host::signals {

// From now on SIGINT and SIGTERM ask the program to stop instead of ending
// it: stop_signal() reports which one came, and wake_fd() becomes readable,
// so that a poll() waiting on it returns.
Result<> catch_stop_requests();
// The signal that asked to stop (SIGINT or SIGTERM), or 0.
int stop_signal();
// Readable after a stop request; -1 until stop requests are caught.
int wake_fd();
// Reads wake_fd() empty.
void drain_wake_fd();

// A peer that closed its end shows as EPIPE from write(), not as a signal
// that ends the program.
void ignore_broken_pipes();

// What a frontend that put the terminal into its own modes has done from the
// handlers. Each runs inside a signal handler: async-signal-safe code only.
struct TerminalHooks {
    void (*give_back)();   // before a signal ends or stops the program
    void (*take_again)();  // after the stop, when the program goes on
    void (*continued)();   // SIGCONT: the shell may have changed the modes
    void (*resized)();     // SIGWINCH
};
// While held, SIGHUP, SIGQUIT (and SIGINT, SIGTERM until stop requests are
// caught) end the program as before, a crash is reported as before, and
// Ctrl-Z (SIGTSTP) stops it, each with the terminal given back first.
// Signals that were ignored stay ignored.
void hold_terminal(const TerminalHooks& hooks);
void release_terminal();

}  // namespace host::signals
