#include "host/common/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

namespace host::signals {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile std::sig_atomic_t g_catching_stops = 0;
volatile std::sig_atomic_t g_stop_signal = 0;
int g_wake[2] = {-1, -1};

volatile std::sig_atomic_t g_holding = 0;
TerminalHooks g_hooks{};

// What each signal did before it was first taken here (the default action, an
// ignore, a sanitizer's report), to go back to.
struct sigaction g_original[NSIG];
bool g_known[NSIG] = {};
bool g_ours[NSIG] = {};

const struct sigaction& original(int signal) {
    if (!g_known[signal]) {
        sigaction(signal, nullptr, &g_original[signal]);
        g_known[signal] = true;
    }
    return g_original[signal];
}

bool was_default(int signal) {
    const struct sigaction& action = original(signal);
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

// Async-signal-safe: only sigaction().
void put_back(int signal) {
    sigaction(signal, &g_original[signal], nullptr);
    g_ours[signal] = false;
}

bool is_stop_request(int signal) { return g_catching_stops && (signal == SIGINT || signal == SIGTERM); }

void on_ending(int signal) {
    if (is_stop_request(signal)) {
        g_stop_signal = signal;
        int saved_errno = errno;
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
        errno = saved_errno;
        return;
    }
    if (g_holding) g_hooks.give_back();
    // Delivered once this handler returns, now with what was there before.
    put_back(signal);
    raise(signal);
}

void on_crash(int signal, siginfo_t* info, void*) {
    if (g_holding) g_hooks.give_back();
    put_back(signal);
    // A fault comes back when the instruction runs again, now to the previous
    // handler with its true context; a sent signal has to be sent again.
    if (signal == SIGABRT || info->si_code <= 0) raise(signal);
}

void on_stop(int) {
    int saved_errno = errno;
    g_hooks.give_back();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    stop.sa_handler = on_stop;
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &stop, nullptr);
    // A process group without a shell to continue it is not stopped: carry on as before.
    g_hooks.take_again();
    errno = saved_errno;
}

void on_continue(int) {
    if (!g_holding) return;
    int saved_errno = errno;
    g_hooks.continued();
    errno = saved_errno;
}

void on_resize(int) {
    if (g_holding) g_hooks.resized();
}

void install(int signal, struct sigaction action) {
    original(signal);
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    g_ours[signal] = true;
}

void take(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    install(signal, action);
}

void take_crash(int signal) {
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO;
    install(signal, action);
}

void leave(int signal) {
    if (g_ours[signal]) put_back(signal);
}

// Installs what the present state needs and puts back the rest.
void update() {
    for (int s : kEnding) {
        if (is_stop_request(s))
            take(s, on_ending, 0);  // a poll() or sleep ends at once
        else if (g_holding && was_default(s))
            take(s, on_ending, SA_RESTART);
        else
            leave(s);
    }
    for (int s : kCrashes) {
        if (g_holding)
            take_crash(s);
        else
            leave(s);
    }
    if (g_holding && was_default(SIGTSTP))
        take(SIGTSTP, on_stop, SA_RESTART);
    else
        leave(SIGTSTP);
    if (g_holding) {
        take(SIGCONT, on_continue, SA_RESTART);
        take(SIGWINCH, on_resize, SA_RESTART);
    } else {
        leave(SIGCONT);
        leave(SIGWINCH);
    }
}

}  // namespace

Result<> catch_stop_requests() {
    if (g_wake[0] < 0 && pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return Error{std::string("cannot watch for signals: ") + std::strerror(errno)};
    g_catching_stops = 1;
    update();
    return {};
}

int stop_signal() { return g_stop_signal; }

int wake_fd() { return g_wake[0]; }

void drain_wake_fd() {
    char drain[16];
    while (g_wake[0] >= 0 && read(g_wake[0], drain, sizeof drain) > 0) {
    }
}

void ignore_broken_pipes() {
    original(SIGPIPE);
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void hold_terminal(const TerminalHooks& hooks) {
    g_hooks = hooks;
    g_holding = 1;
    update();
}

void release_terminal() {
    g_holding = 0;
    update();
}

}  // namespace host::signals
