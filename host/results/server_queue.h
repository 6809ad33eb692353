#pragma once

// A station of a test line: its results go to a local SQLite queue first,
// and a thread of their own sends them from there to the PostgreSQL
// server in the order they came, so the panel never waits for the server
// and goes on while it is away. A result leaves the queue once the server
// has it; sent twice (the station stopped between the two), the server
// keeps it once, by its id. The queue keeps the ids it sent, with the time.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/common/result.h"
#include "host/results/store.h"

namespace results {

class ServerQueue {
public:
    // The queue at `queue_path` (made when missing) for the server at `url`.
    static host::Result<std::unique_ptr<ServerQueue>> open(const std::string& url, const std::string& queue_path);
    ~ServerQueue();
    ServerQueue(const ServerQueue&) = delete;
    ServerQueue& operator=(const ServerQueue&) = delete;

    // Queues `record`; the server gets it as soon as it can.
    host::Result<> add(const Record& record);
    // Waits up to `patience` for the queue to empty, then stops sending;
    // the results still waiting in it.
    host::Result<int> finish(std::chrono::milliseconds patience);

    const std::string& queue_path() const { return queue_path_; }

private:
    ServerQueue(std::string url, std::string queue_path, std::unique_ptr<Store> queue, std::unique_ptr<Store> sender)
        : url_(std::move(url)), queue_path_(std::move(queue_path)), queue_(std::move(queue)),
          sender_queue_(std::move(sender)) {}
    void send();
    // Sends the oldest result queued; false when there was none or the
    // server could not take it.
    bool send_oldest();
    // Waits for a new result, the end, or `period`.
    void rest(std::chrono::milliseconds period);

    std::string url_, queue_path_;
    std::unique_ptr<Store> queue_;         // the panel's thread's connection
    std::unique_ptr<Store> sender_queue_;  // the sending thread's own
    std::unique_ptr<Store> server_;        // while connected
    std::mutex mutex_;
    std::condition_variable wake_;
    bool queued_ = false, stopping_ = false;
    std::thread thread_;
};

}  // namespace results
