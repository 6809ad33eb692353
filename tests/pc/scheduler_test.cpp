// The virtual clock and its event queue.

#include "pc/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

TEST(SchedulerTest, EventsRunInTimeOrderAtTheirOwnTime) {
    Scheduler clock;
    std::vector<std::pair<int, Time>> ran;
    clock.schedule_at(300, [&] { ran.emplace_back(3, clock.now()); });
    clock.schedule_at(100, [&] { ran.emplace_back(1, clock.now()); });
    clock.schedule_at(200, [&] { ran.emplace_back(2, clock.now()); });
    EXPECT_EQ(clock.advance_to(250), 2);
    EXPECT_EQ(clock.now(), 250);
    EXPECT_EQ(clock.advance_to(1000), 1);
    EXPECT_EQ(ran, (std::vector<std::pair<int, Time>>{{1, 100}, {2, 200}, {3, 300}}));
}

TEST(SchedulerTest, SameTimeEventsRunInSchedulingOrder) {
    Scheduler clock;
    std::vector<int> ran;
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
    clock.cancel(id);
}

TEST(SchedulerTest, ClockNeverRunsBackwards) {
    Scheduler clock;
    clock.advance_to(500);
    clock.advance_to(100);
    EXPECT_EQ(clock.now(), 500);
    Time at = -1;
    clock.schedule_at(200, [&] { at = clock.now(); });  // in the past: runs now
    EXPECT_EQ(clock.next_event_time(), 500);
    clock.advance_to(500);
    EXPECT_EQ(at, 500);
}

TEST(SchedulerTest, EventsScheduledByEventsRunInTheSameAdvance) {
    Scheduler clock;
    std::vector<Time> ran;
    std::function<void()> tick = [&] {
        ran.push_back(clock.now());
        if (ran.size() < 4) clock.schedule_in(10, [&tick] { tick(); });
    };
    clock.schedule_at(10, [&tick] { tick(); });
    EXPECT_EQ(clock.advance_to(35), 3);
    EXPECT_EQ(ran, (std::vector<Time>{10, 20, 30}));
    EXPECT_EQ(clock.next_event_time(), 40);
}

TEST(SchedulerTest, EventCanCancelALaterOne) {
    Scheduler clock;
    bool later_ran = false;
    Scheduler::EventId later = clock.schedule_at(20, [&] { later_ran = true; });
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
    EXPECT_TRUE(clock.run_next());
    EXPECT_EQ(clock.now(), 700);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.next_event_time(), 900);
}

}  // namespace
}  // namespace pc
