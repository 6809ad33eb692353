// The virtual clock and its event queue.

#include "pc/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

TEST(SchedulerTest, EventsRunInTimeOrderAtTheirOwnTime) {
    Scheduler clock;
    std::vector<std::pair<int, Time>> ran;
    // The events are queued out of time order, so the recorded numbers show that due time, not
    // call order, decides which runs first.
    clock.schedule_at(300, [&] { ran.emplace_back(3, clock.now()); });
    clock.schedule_at(100, [&] { ran.emplace_back(1, clock.now()); });
    clock.schedule_at(200, [&] { ran.emplace_back(2, clock.now()); });
    // advance_to returns how many events it ran: 100 and 200 are due by 250, 300 is not. The clock
    // then rests on the target, not on the last event's time.
    EXPECT_EQ(clock.advance_to(250), 2);
    EXPECT_EQ(clock.now(), 250);
    EXPECT_EQ(clock.advance_to(1000), 1);
    EXPECT_EQ(ran, (std::vector<std::pair<int, Time>>{{1, 100}, {2, 200}, {3, 300}}));
}

TEST(SchedulerTest, SameTimeEventsRunInSchedulingOrder) {
    Scheduler clock;
    std::vector<int> ran;
    // i is captured by value because the actions run only after the loop has ended.
    for (int i = 0; i < 5; ++i) clock.schedule_at(50, [&ran, i] { ran.push_back(i); });
    clock.advance_to(50);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(SchedulerTest, ScheduleInCountsFromNow) {
    Scheduler clock;
    clock.advance_to(1000);
    Time at = 0;
    clock.schedule_in(microseconds(5), [&] { at = clock.now(); });
    EXPECT_EQ(clock.next_event_time(), 1000 + microseconds(5));
    clock.advance_to(seconds(1));
    EXPECT_EQ(at, 1000 + microseconds(5));
}

TEST(SchedulerTest, CancelledEventNeverRuns) {
    Scheduler clock;
    bool ran = false;
    auto id = clock.schedule_at(10, [&] { ran = true; });
    EXPECT_TRUE(clock.pending(id));
    clock.cancel(id);
    EXPECT_FALSE(clock.pending(id));
    clock.cancel(id);  // twice is harmless
    EXPECT_EQ(clock.advance_to(100), 0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(clock.next_event_time(), kNever);
}

TEST(SchedulerTest, EventNoLongerPendingOnceRun) {
    Scheduler clock;
    auto id = clock.schedule_at(10, [] {});
    clock.advance_to(10);
    EXPECT_FALSE(clock.pending(id));
    // An id stays acceptable to cancel after its event has run, so its holder needn't ask pending
    // first.
    clock.cancel(id);
}

TEST(SchedulerTest, ClockNeverRunsBackwards) {
    Scheduler clock;
    clock.advance_to(500);
    clock.advance_to(100);
    EXPECT_EQ(clock.now(), 500);
    Time at = -1;
    clock.schedule_at(200, [&] { at = clock.now(); });  // in the past: runs now
    // A past due time is raised to the current one, 200 to 500, so advancing to the present is
    // enough to run it.
    EXPECT_EQ(clock.next_event_time(), 500);
    clock.advance_to(500);
    EXPECT_EQ(at, 500);
}

TEST(SchedulerTest, EventsScheduledByEventsRunInTheSameAdvance) {
    Scheduler clock;
    std::vector<Time> ran;
    // The lambda calls itself through the named std::function. Queued wrappers hold only a
    // reference, so tick must outlive any advance that may run them.
    std::function<void()> tick = [&] {
        ran.push_back(clock.now());
        if (ran.size() < 4) clock.schedule_in(10, [&tick] { tick(); });
    };
    clock.schedule_at(10, [&tick] { tick(); });
    // Runs at 10, 20 and 30 each queue a successor; the one at 40 lies beyond 35 and stays queued.
    EXPECT_EQ(clock.advance_to(35), 3);
    EXPECT_EQ(ran, (std::vector<Time>{10, 20, 30}));
    EXPECT_EQ(clock.next_event_time(), 40);
}

TEST(SchedulerTest, EventCanCancelALaterOne) {
    Scheduler clock;
    bool later_ran = false;
    Scheduler::EventId later = clock.schedule_at(20, [&] { later_ran = true; });
    // Both events fall within one advance, so a cancellation made by an action must take effect
    // before the later event is reached.
    clock.schedule_at(10, [&] { clock.cancel(later); });
    clock.advance_to(100);
    EXPECT_FALSE(later_ran);
}

TEST(SchedulerTest, RunNextJumpsToTheNextEvent) {
    Scheduler clock;
    EXPECT_FALSE(clock.run_next());
    int runs = 0;
    clock.schedule_at(700, [&] { ++runs; });
    clock.schedule_at(900, [&] { ++runs; });
    // run_next moves the clock to 700 and runs that event alone, leaving 900 queued.
    EXPECT_TRUE(clock.run_next());
    EXPECT_EQ(clock.now(), 700);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.next_event_time(), 900);
}

TEST(SchedulerTest, StreamEventsKeepTheOrderOfTheirArming) {
    Scheduler clock;
    std::vector<std::string> ran;
    auto stream = clock.add_stream([&] { ran.push_back("stream@" + std::to_string(clock.now())); });
    clock.schedule_at(50, [&] { ran.push_back("first"); });
    clock.arm(stream, 50);  // after the first event at 50, before the second
    clock.schedule_at(50, [&] { ran.push_back("second"); });
    clock.advance_to(50);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "stream@50", "second"}));

    // Arming again replaces the event armed before, earlier or later.
    ran.clear();
    clock.arm(stream, 80);
    // A stream has at most one pending event: after arming for 80, 70 and 90, only 90 fires.
    clock.arm(stream, 70);
    EXPECT_EQ(clock.next_event_time(), 70);
    clock.arm(stream, 90);
    EXPECT_EQ(clock.next_event_time(), 90);
    clock.advance_to(200);
    EXPECT_EQ(ran, (std::vector<std::string>{"stream@90"}));
}

TEST(SchedulerTest, StreamThatRearmsItselfRunsInTheSameAdvance) {
    struct Ticker {
        Scheduler clock;
        // clock must be declared before stream, whose initializer uses it. The action captures
        // this, so a Ticker must stay at its address.
        Scheduler::StreamId stream = clock.add_stream([this] { tick(); });
        std::vector<Time> ran;
        void tick() {
            ran.push_back(clock.now());
            if (ran.size() < 3) clock.arm_in(stream, 10);
        }
    } t;
    // The negated time marks the one-off event among the stream's entries.
    t.clock.schedule_at(25, [&t] { t.ran.push_back(-t.clock.now()); });
    t.clock.arm(t.stream, 10);
    // The one-off entry counts towards ran.size(): at 20 the size is 2, so the stream arms for 30;
    // at 30 it is 4, so it stops. That makes three stream runs plus one event.
    EXPECT_EQ(t.clock.advance_to(100), 4);
    EXPECT_EQ(t.ran, (std::vector<Time>{10, 20, -25, 30}));
    EXPECT_EQ(t.clock.next_event_time(), kNever);
    EXPECT_FALSE(t.clock.run_next());
}

TEST(SchedulerTest, DisarmedOrRemovedStreamNeverRuns) {
    Scheduler clock;
    int runs = 0;
    auto kept = clock.add_stream([&] { runs += 1; });
    // The actions add 1, 100 and 10, so the final sum tells which of them ran.
    auto removed = clock.add_stream([&] { runs += 100; });
    clock.arm(kept, 10);
    clock.arm(removed, 5);
    // Removal also drops the event armed for 5, leaving 10 as the next.
    clock.remove_stream(removed);
    EXPECT_EQ(clock.next_event_time(), 10);
    clock.disarm(kept);
    EXPECT_EQ(clock.next_event_time(), kNever);
    EXPECT_EQ(clock.advance_to(100), 0);
    // A removed stream's place is handed out again, with the new action.
    auto reused = clock.add_stream([&] { runs += 10; });
    // Since ids are reused, one kept after remove_stream may come to name another stream.
    EXPECT_EQ(reused, removed);
    clock.arm(reused, 150);
    EXPECT_TRUE(clock.run_next());
    EXPECT_EQ(clock.now(), 150);
    EXPECT_EQ(runs, 10);
}

}  // namespace
}  // namespace pc
