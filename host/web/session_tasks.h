#pragma once

// Changes the server's threads ask of the session thread, which alone may
// touch what the panel judges with: each caller waits for its change to be
// made and answers with what it made. A few wait at most; one whose caller
// gave up waiting is dropped, never made behind its back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "host/web/web_server.h"

namespace host::web {

class SessionTasks {
public:
    static constexpr std::size_t kMaxWaiting = 8;
    // Runs on the session thread; its answer is the request's.
    using Task = std::function<Response()>;

    // --- server threads ---
    // Queues `task`, calls `wake` and waits up to `timeout` for its answer;
    // 429 when kMaxWaiting wait already, 503 when it was not run in time or
    // the panel is closing.
    Response call(Task task, const std::function<void()>& wake, std::chrono::milliseconds timeout);
    // Answers every caller that waits, and every later one, with 503.
    void close();

    // --- session thread ---
    // Runs the tasks that wait, in the order they came.
    void run();

private:
    struct Call {
        Task task;
        std::optional<Response> answer;
    };

    std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<std::shared_ptr<Call>> waiting_;
    bool closed_ = false;
};

}  // namespace host::web
