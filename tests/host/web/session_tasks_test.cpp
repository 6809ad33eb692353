// The changes the server's threads ask of the session thread: made there, in
// order, each answered; bounded; never made once their caller gave up.

#include "host/web/session_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using host::web::Response;
using host::web::SessionTasks;
using namespace std::chrono_literals;

TEST(SessionTasks, RunsEachOnTheSessionThreadInOrderAndAnswers) {
    SessionTasks tasks;
    std::atomic<int> wakes{0};
    // Needs no lock: the tasks that write it run inside run() on this thread, which reads it only
    // afterwards.
    std::vector<int> order;  // the session thread's alone
    const std::thread::id session = std::this_thread::get_id();
    // `n` is captured by value because the new thread goes on after this lambda has returned and
    // its parameter is gone.
    auto ask = [&](int n) {
        return std::async(std::launch::async, [&, n] {
            return tasks.call(
                [&, n] {
                    EXPECT_EQ(std::this_thread::get_id(), session);
                    order.push_back(n);
                    return Response::json(200, std::to_string(n));
                },
                [&] { ++wakes; }, 10s);
        });
    };
    // Waiting for the wake before asking again fixes the order: the second call starts only once
    // the first has been announced. Without it the two threads could queue in either order.
    std::future<Response> first = ask(1);
    while (wakes < 1) std::this_thread::yield();
    std::future<Response> second = ask(2);
    while (wakes < 2) std::this_thread::yield();
    tasks.run();
    EXPECT_EQ(first.get().body, "1");
    EXPECT_EQ(second.get().body, "2");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SessionTasks, RefusesBeyondItsBoundAndDropsWhatTimedOut) {
    SessionTasks tasks;
    std::atomic<int> wakes{0}, runs{0};
    auto task = [&] {
        ++runs;
        return Response::json(200, "{}");
    };
    std::vector<std::future<Response>> waiting;
    // Fills every waiting place. The callers give up after 300 ms, so the extra call below has to
    // come while they still wait.
    for (std::size_t i = 0; i < SessionTasks::kMaxWaiting; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return tasks.call(task, [&] { ++wakes; }, 300ms); }));
    while (wakes < int(SessionTasks::kMaxWaiting)) std::this_thread::yield();
    // 429 tells a full queue from a timeout, which is 503. This call is made on the thread that
    // would run the tasks, so only a refusal can answer it early.
    EXPECT_EQ(tasks.call(task, [] {}, 10s).status, 429);
    // get() blocks until each caller has its answer, so by the time run() is called all of them
    // have given up.
    for (std::future<Response>& answer : waiting) {
        Response timed_out = answer.get();
        EXPECT_EQ(timed_out.status, 503);
        EXPECT_NE(timed_out.body.find("nothing was changed"), std::string::npos) << timed_out.body;
    }
    tasks.run();
    // Zero covers both kinds: the calls that timed out and the one that was refused.
    EXPECT_EQ(runs, 0);
}

TEST(SessionTasks, ClosingAnswersTheWaitingAndTheLater) {
    SessionTasks tasks;
    std::atomic<int> wakes{0};
    // The 60 s allowance makes sure the 503 comes from close() and not from a timeout.
    std::future<Response> waiting =
        std::async(std::launch::async, [&] { return tasks.call([] { return Response::json(200, "{}"); }, [&] { ++wakes; }, 60s); });
    while (wakes < 1) std::this_thread::yield();
    tasks.close();
    EXPECT_EQ(waiting.get().status, 503);
    // Closing lasts: a call made afterwards is refused too, though nothing will call run() for it.
    EXPECT_EQ(tasks.call([] { return Response::json(200, "{}"); }, [] {}, 60s).status, 503);
}

}  // namespace
