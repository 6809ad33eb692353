/*
 * Moves results from a local SQLite file to a PostgreSQL server on a background thread. add()
 * commits a record to the file and wakes the thread, which connects when it has to, sends the
 * oldest row and only then deletes it. The two threads use separate connections to the file and
 * share just two flags under mutex_. finish() or the destructor sets the stop flag and joins the
 * thread; unsent rows stay in the file, where a later open() of the same path finds them.
 */
#include "host/results/server_queue.h"

namespace results {

namespace {

// How long the sender waits before it tries a server it could not reach again.
constexpr std::chrono::milliseconds kRetryPeriod{500};

host::Result<std::int64_t> queued_count(Database& db) {
    auto rows = db.query("SELECT count(*) FROM results");
    if (!rows) return host::Error{rows.error()};
    return integer_of(rows->front()[0]).value_or(0);
}

}  // namespace

host::Result<std::unique_ptr<ServerQueue>> ServerQueue::open(const std::string& url, const std::string& queue_path) {
    host::Result<std::unique_ptr<Store>> queue = open_store(queue_path);
    if (!queue) return host::Error{queue.error()};
    // The table has to exist before the thread starts, because send_oldest() inserts into it.
    if (host::Result<> log = (*queue)->database().script(
            "CREATE TABLE IF NOT EXISTS sent (id TEXT PRIMARY KEY, sent_at TEXT NOT NULL)");
        !log)
        return host::Error{"cannot open the results queue " + queue_path + ": " + log.error()};
    host::Result<std::unique_ptr<Store>> sender = open_store(queue_path);
    if (!sender) return host::Error{sender.error()};
    std::unique_ptr<ServerQueue> made(new ServerQueue(url, queue_path, std::move(*queue), std::move(*sender)));
    // The thread keeps a plain pointer: the object sits on the heap and cannot be moved, so
    // handing on the unique_ptr does not invalidate it.
    made->thread_ = std::thread([queue = made.get()] { queue->send(); });
    return made;
}

ServerQueue::~ServerQueue() {
    {
        // Set under the lock, or the sender could test the flag, miss the notify and sleep out its
        // period.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

host::Result<> ServerQueue::add(const Record& record) {
    host::Result<bool> added = queue_->add(record);
    if (!added) return host::Error{"cannot queue the result in " + queue_path_ + ": " + added.error()};
    {
        std::lock_guard lock(mutex_);
        queued_ = true;
    }
    wake_.notify_all();
    return {};
}

void ServerQueue::rest(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, period, [this] { return queued_ || stopping_; });
    // A result added while the sender was busy has set the flag already, so the wait returns at
    // once; clearing it lets the next rest wait.
    queued_ = false;
}

void ServerQueue::send() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!server_) {
            // Store::open also creates or upgrades the server's tables, so a connection is kept
            // only after that worked.
            host::Result<std::unique_ptr<Database>> connected = open_postgres(url_);
            host::Result<std::unique_ptr<Store>> store =
                connected ? Store::open(std::move(*connected)) : host::Result<std::unique_ptr<Store>>(host::Error{""});
            if (!store) {
                rest(kRetryPeriod);
                continue;
            }
            server_ = std::move(*store);
        }
        if (!send_oldest()) rest(server_ ? std::chrono::milliseconds(kRetryPeriod * 4) : kRetryPeriod);
    }
}

bool ServerQueue::send_oldest() {
    Database& queue = sender_queue_->database();
    auto oldest = queue.query("SELECT id FROM results ORDER BY rowid LIMIT 1");
    if (!oldest || oldest->empty()) return false;
    const std::string id = text_of(oldest->front()[0]).value_or("");
    host::Result<Record> record = sender_queue_->get(id);
    if (!record) return false;
    // Only an error counts as a failure: false means that the server already holds this id, and
    // the row still leaves the queue.
    if (host::Result<bool> sent = server_->add(*record); !sent) {
        server_.reset();  // connected anew on the next try
        return false;
    }
    // The server has it: out of the queue, into its log.
    const Value key[] = {id};
    const Value logged[] = {id, utc_now()};
    if (!queue.begin_write()) return false;
    // Rows in masks stay, since they are keyed by hash and other queued results may refer to them.
    for (const char* sql : {"DELETE FROM steps WHERE result_id = ?", "DELETE FROM tags WHERE result_id = ?",
                            "DELETE FROM sources WHERE result_id = ?", "DELETE FROM results WHERE id = ?"})
        if (!queue.query(sql, key)) {
            queue.rollback();
            return false;
        }
    if (!queue.query("INSERT INTO sent (id, sent_at) VALUES (?, ?) ON CONFLICT DO NOTHING", logged) || !queue.commit()) {
        queue.rollback();
        return false;
    }
    return true;
}

host::Result<int> ServerQueue::finish(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        host::Result<std::int64_t> waiting = queued_count(queue_->database());
        if (!waiting) return host::Error{waiting.error()};
        if (*waiting == 0 || std::chrono::steady_clock::now() >= deadline) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_all();
            if (thread_.joinable()) thread_.join();
            // Counted again after the join, when this sender can no longer take a row out.
            host::Result<std::int64_t> left = queued_count(queue_->database());
            if (!left) return host::Error{left.error()};
            return int(*left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace results
