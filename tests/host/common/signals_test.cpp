#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/common/signals.h"

namespace {

namespace signals = host::signals;

// What a child process did with one signal: whether it ended by it, and
// whether the terminal was given back first.
struct Outcome {
    bool ended = false;
    bool gave_back = false;
    bool operator==(const Outcome&) const = default;
};

int g_report = -1;  // the child's end of a pipe: one byte for each give_back
void report_give_back() {
    char byte = 'g';
    [[maybe_unused]] ssize_t n = write(g_report, &byte, 1);
}
void nothing() {}

// Runs `setup` in a child that holds the terminal, sends it `signal`, and
// sees what became of it.
template <typename Setup>
Outcome in_child(int signal, Setup setup) {
    int report[2];
    EXPECT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        g_report = report[1];
        setup();
        signals::hold_terminal({report_give_back, nothing, nothing, nothing});
        raise(signal);
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    char byte = 0;
    Outcome outcome;
    outcome.gave_back = read(report[0], &byte, 1) == 1;
    close(report[0]);
    outcome.ended = WIFSIGNALED(status) && WTERMSIG(status) == signal;
    return outcome;
}

TEST(Signals, EndingSignalsGiveTheTerminalBackFirst) {
    struct Case {
        int signal;
        bool catch_stops;
        Outcome outcome;
    } cases[] = {
        {SIGHUP, false, {true, true}},   {SIGQUIT, false, {true, true}},  {SIGINT, false, {true, true}},
        {SIGTERM, false, {true, true}},  {SIGHUP, true, {true, true}},
        // Stop requests end the run cleanly; the terminal is given back later.
        {SIGINT, true, {false, false}},  {SIGTERM, true, {false, false}},
    };
    for (const Case& c : cases) {
        Outcome outcome = in_child(c.signal, [&] {
            if (c.catch_stops && !signals::catch_stop_requests()) _exit(3);
        });
        EXPECT_EQ(outcome, c.outcome) << strsignal(c.signal) << (c.catch_stops ? " with stop requests" : "");
    }
}

TEST(Signals, AnIgnoredSignalStaysIgnored) {
    Outcome outcome = in_child(SIGHUP, [] { signal(SIGHUP, SIG_IGN); });
    EXPECT_EQ(outcome, (Outcome{false, false}));
}

TEST(Signals, ACrashIsReportedAfterTheTerminalIsGivenBack) {
    Outcome outcome = in_child(SIGSEGV, [] { signal(SIGSEGV, SIG_DFL); });
    EXPECT_EQ(outcome, (Outcome{true, true}));
}

TEST(Signals, AStopRequestIsNotedAndWakesAPoll) {
    ASSERT_TRUE(signals::catch_stop_requests());
    ASSERT_GE(signals::wake_fd(), 0);
    EXPECT_EQ(signals::stop_signal(), 0);
    raise(SIGTERM);
    EXPECT_EQ(signals::stop_signal(), SIGTERM);
    pollfd wake{signals::wake_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1);
    signals::drain_wake_fd();
    EXPECT_EQ(poll(&wake, 1, 0), 0);
}

int g_resized = 0;
int g_continued = 0;

TEST(Signals, ResizeAndContinueReachTheHolderOnly) {
    signals::hold_terminal({nothing, nothing, [] { ++g_continued; }, [] { ++g_resized; }});
    raise(SIGWINCH);
    raise(SIGCONT);
    EXPECT_EQ(g_resized, 1);
    EXPECT_EQ(g_continued, 1);
    signals::release_terminal();
    raise(SIGWINCH);  // back to its default: ignored
    raise(SIGCONT);
    EXPECT_EQ(g_resized, 1);
    EXPECT_EQ(g_continued, 1);
}

}  // namespace
