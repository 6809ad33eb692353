// The wall-clock pacer on a wall clock of the test's own: how far virtual
// time may run ahead before it sleeps, and how far behind it may fall.

#include "host/session/pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using pc::milliseconds;
using pc::Time;

// The host: its wall clock moves only when the pacer sleeps or the test
// says the host stalled; input arrives when the test says.
struct Host {
    Time wall = pc::seconds(7);     // any origin
    std::optional<Time> input_at;   // wall time at which input arrives

    bool wait_for_input(std::chrono::microseconds timeout) {
        const Time until = wall + std::chrono::nanoseconds(timeout).count();
        if (input_at && *input_at <= until) {
            wall = std::max(wall, *input_at);
            input_at.reset();
            return true;
        }
        wall = until;
        return false;
    }
};

struct Call {
    Time stall;                   // wall time that passes before the call
    Time now, when;               // the call's arguments
    std::optional<Time> input;    // input arrives this long into the call
    Time result;
    Time slept;                   // wall time that passes in the call
};

struct Case {
    const char* name;
    std::vector<Call> calls;
};

TEST(WallClockPacer, KeepsVirtualTimeWithinItsLeadAndLagOfTheWallClock) {
    constexpr Time kLead = host::WallClockPacer::kLead, kMaxLag = host::WallClockPacer::kMaxLag;
    static_assert(kLead == milliseconds(20) && kMaxLag == milliseconds(20), "the cases below assume both");
    const Case cases[] = {
        {"up to the lead ahead it does not sleep", {{0, 0, milliseconds(20), {}, milliseconds(20), 0}}},
        {"further ahead it sleeps until the wall clock reaches the time asked for",
         {{0, 0, milliseconds(21), {}, milliseconds(21), milliseconds(21)},
          {0, milliseconds(21), milliseconds(100), {}, milliseconds(100), milliseconds(79)}}},
        {"it sleeps only for what the wall clock has not yet covered",
         {{0, 0, 0, {}, 0, 0}, {milliseconds(15), 0, milliseconds(50), {}, milliseconds(50), milliseconds(35)}}},
        {"a time not in the future returns at once", {{0, milliseconds(5), milliseconds(5), {}, milliseconds(5), 0}}},
        {"input ends the sleep at the time it came",
         {{0, 0, milliseconds(100), milliseconds(30), milliseconds(30), milliseconds(30)}}},
        {"input while virtual time is still ahead of the wall clock comes at `now`",
         {{0, 0, milliseconds(15), {}, milliseconds(15), 0},
          {0, milliseconds(15), milliseconds(100), milliseconds(5), milliseconds(15), milliseconds(5)}}},
        {"behind by less than the lag: all of it is made up",
         {{0, 0, 0, {}, 0, 0}, {milliseconds(10), 0, milliseconds(45), {}, milliseconds(45), milliseconds(35)}}},
        {"behind by the lag: all of it is made up",
         {{0, 0, 0, {}, 0, 0}, {milliseconds(20), 0, milliseconds(45), {}, milliseconds(45), milliseconds(25)}}},
        {"behind by more than the lag: only the lag is made up",
         {{0, 0, 0, {}, 0, 0}, {milliseconds(30), 0, milliseconds(45), {}, milliseconds(45), milliseconds(25)}}},
        {"after a long stall the machine carries on from where it was, once it may sleep",
         {{0, 0, 0, {}, 0, 0},
          {pc::seconds(1), 0, milliseconds(10), {}, milliseconds(10), 0},
          {0, milliseconds(10), milliseconds(100), {}, milliseconds(100), milliseconds(70)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host h;
        host::WallClockPacer pacer([&](std::chrono::microseconds timeout) { return h.wait_for_input(timeout); }, kLead,
                                   [&] { return std::chrono::nanoseconds(h.wall); });
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            const Call& call = c.calls[i];
            h.wall += call.stall;
            const Time start = h.wall;
            if (call.input) h.input_at = start + *call.input;
            EXPECT_EQ(pacer.wait_until(call.now, call.when), call.result);
            EXPECT_EQ(h.wall - start, call.slept);
            h.input_at.reset();
        }
    }
}

TEST(WallClockPacer, RunsAheadByTheLeadItIsGiven) {
    for (const Time lead : {host::WallClockPacer::kLead, host::WallClockPacer::kUnfollowedLead}) {
        SCOPED_TRACE(lead);
        Host h;
        host::WallClockPacer pacer([&](std::chrono::microseconds timeout) { return h.wait_for_input(timeout); }, lead,
                                   [&] { return std::chrono::nanoseconds(h.wall); });
        const Time start = h.wall;
        EXPECT_EQ(pacer.wait_until(0, lead), lead);
        EXPECT_EQ(h.wall, start);
        EXPECT_EQ(pacer.wait_until(lead, lead + milliseconds(1)), lead + milliseconds(1));
        EXPECT_EQ(h.wall - start, lead + milliseconds(1));
    }
}

TEST(WallClockPacer, ReadsTheClockOnlyWhenItMaySleep) {
    // The machine asks at every platform call, a million times a second.
    Host h;
    int reads = 0;
    host::WallClockPacer pacer([&](std::chrono::microseconds timeout) { return h.wait_for_input(timeout); },
                               host::WallClockPacer::kLead, [&] {
                                   ++reads;
                                   return std::chrono::nanoseconds(h.wall);
                               });
    const Time step = pc::microseconds(1);
    for (Time t = 0; t < host::WallClockPacer::kLead; t += step) ASSERT_EQ(pacer.wait_until(t, t + step), t + step);
    EXPECT_EQ(reads, 1);  // the first call's, which sets the origin
    const Time beyond = host::WallClockPacer::kLead + step;
    EXPECT_EQ(pacer.wait_until(host::WallClockPacer::kLead, beyond), beyond);
    EXPECT_GT(reads, 1);
}

TEST(WallClockPacer, SleepsCoverTheRestToTheNanosecond) {
    // A sleep rounded down to whole microseconds would end short of the
    // time asked for and be asked again and again.
    Host h;
    std::vector<std::chrono::microseconds> timeouts;
    host::WallClockPacer pacer(
        [&](std::chrono::microseconds timeout) {
            timeouts.push_back(timeout);
            return timeouts.size() > 3 || h.wait_for_input(timeout);  // input ends a run of repeats
        },
        host::WallClockPacer::kLead, [&] { return std::chrono::nanoseconds(h.wall); });
    const Time when = milliseconds(30) + 1;
    EXPECT_EQ(pacer.wait_until(0, when), when);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0], std::chrono::microseconds(30'001));
}

}  // namespace
