// The web panel's server on loopback, with limits small enough to reach:
// routing, deadlines, the caps on connections, workers and viewers, and a
// viewer's bounded queue.

#include "host/web/web_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace host::web {
namespace {

using namespace std::chrono_literals;

// A client's end of one connection.
class Client {
public:
    // Connects at once. A nonzero `receive_buffer` is set before connect() because the TCP window
    // is agreed on while connecting; zero keeps the system's default.
    explicit Client(int port, int receive_buffer = 0) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Client() { close(fd_); }
    // A copy would hold the same descriptor, and both destructors would close it.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // MSG_NOSIGNAL turns a write to a closed connection into an error the assertion reports, where
    // SIGPIPE would end the whole test program. The text must go out in one send, which suits
    // short requests.
    void send_text(const std::string& text) const {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // What comes until `end` is in it, the server closes, or `time` passes.
    std::string read_until(const std::string& end, std::chrono::milliseconds time = 5s) {
        // Set once for the whole call, so data that trickles in doesn't extend the wait.
        auto deadline = std::chrono::steady_clock::now() + time;
        // Text from earlier calls is searched first, so if `end` is already there nothing is read.
        // Call take() between replies, or an old one can match.
        while (received_.find(end) == std::string::npos && !closed_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
            char buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed.
            if (n <= 0) closed_ = true;
            else received_.append(buffer, static_cast<std::size_t>(n));
        }
        // Holds all that has come, which may run past `end`, or lack it after a timeout or close.
        return received_;
    }
    // Whether the server closes the connection within `time`.
    bool closed_within(std::chrono::milliseconds time) {
        // Waits for text that doesn't come, so only a close or the time ends the wait; a
        // connection that stays open costs the full `time`. The zero byte is built separately
        // because a literal starting with it would be taken as an empty string.
        read_until(std::string(1, '\0') + "never", time);
        return closed_;
    }
    std::string take() { return std::exchange(received_, {}); }

private:
    int fd_;
    std::string received_;
    bool closed_ = false;
};

class WebServerTest : public ::testing::Test {
protected:
    void start(WebLimits limits) {
        // Port 0 lets the system pick a free port, which is read back once the server has started.
        server_ = std::make_unique<WebServer>(AccessPolicy({"127.0.0.1", 0, {"127.0.0.1"}}, ""), hub_, limits);
        server_->route("GET", "/thing", [](const Request& request) {
            return Response::json(200, "{\"name\":\"" + request.parameter("name") + "\"}");
        });
        server_->route("DELETE", "/thing", [](const Request&) { return Response::json(200, "{\"deleted\":true}"); });
        // Holds its worker until the test sets `released_`, so a test can keep the server busy for
        // as long as it needs.
        server_->route("GET", "/slow", [this](const Request&) {
            release_.wait();
            return Response::json(200, "{}");
        });
        Result<> started = server_->start();
        ASSERT_TRUE(started) << started.error();
        port_ = server_->policy().address().port;
    }
    std::string request(const std::string& method, const std::string& target) const {
        return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    }
    std::string upgrade() const {
        return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\n\r\n";
    }
    // A viewer whose handshake went through.
    std::unique_ptr<Client> viewer(int receive_buffer = 0) const {
        auto client = std::make_unique<Client>(port_, receive_buffer);
        client->send_text(upgrade());
        // rfind with position 0 looks only at the start of the text, so this asks whether the
        // reply begins with the 101 status line.
        EXPECT_EQ(client->read_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
        // Drops the handshake's reply, so later reads see only what follows it.
        client->take();
        return client;
    }
    // Polls, because viewers are added and removed on the server's side some time after the client
    // acts.
    bool viewers_become(int count) const {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (hub_.viewer_count() != count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return hub_.viewer_count() == count;
    }

    // Members are destroyed in reverse order, so the server goes before the hub and the future its
    // handlers use. `release_` must follow `released_`, from which it is made.
    PanelHub hub_;
    std::promise<void> released_;
    std::shared_future<void> release_ = released_.get_future().share();
    std::unique_ptr<WebServer> server_;
    int port_ = 0;
};

TEST_F(WebServerTest, RoutesByMethodAndPathOnAConnectionKeptAlive) {
    start({});
    Client client(port_);
    struct Case {
        // All cases share one connection. In the first, both "%20" and "+" become spaces, so
        // "a%20b+c" reaches the route as "a b c".
        std::string method, target, status, body;
    } cases[] = {{"GET", "/thing?name=a%20b+c", "200", "{\"name\":\"a b c\"}"},
                 {"DELETE", "/thing", "200", "{\"deleted\":true}"},
                 {"POST", "/thing", "405", "POST is not what /thing takes"},
                 {"GET", "/nothing", "404", "no such page: /nothing"}};
    for (const Case& c : cases) {
        client.send_text(request(c.method, c.target));
        std::string reply = client.read_until(c.body);
        EXPECT_EQ(reply.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.method << " " << c.target << ": " << reply;
        EXPECT_NE(reply.find(c.body), std::string::npos) << reply;
        // Allow must appear with the 405 and with no other status. It lists the methods
        // alphabetically, though GET was registered first.
        EXPECT_EQ(reply.find("Allow: DELETE, GET\r\n") != std::string::npos, c.status == "405") << reply;
        // Without this the next reply would not start at position 0, and its status check would
        // see the previous one.
        client.take();
    }
}

TEST_F(WebServerTest, ARequestThatDoesNotComeInTimeIsClosed) {
    WebLimits limits;
    limits.request_time = 300ms;
    start(limits);
    Client silent(port_), partial(port_);
    // The headers lack their closing blank line, so the request stays incomplete. This client is
    // told why with a 408, while the silent one is closed without a word.
    partial.send_text("GET /thing HTTP/1.1\r\nHost: 127.0.0.1");
    EXPECT_TRUE(silent.closed_within(3s));
    EXPECT_EQ(silent.take(), "");
    EXPECT_TRUE(partial.closed_within(3s));
    std::string reply = partial.take();
    EXPECT_EQ(reply.rfind("HTTP/1.1 408 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("did not come whole within 300 ms"), std::string::npos) << reply;
}

TEST_F(WebServerTest, TheCapsCloseTheOldestConnectionWithoutARequestFirst) {
    WebLimits limits;
    limits.connections = 3;
    limits.waiting_per_address = 2;
    start(limits);
    auto watching = viewer();
    // The viewer has to be counted before the others connect, so that it is no longer a connection
    // waiting to make its request.
    ASSERT_TRUE(viewers_become(1));
    Client oldest(port_), older(port_);
    Client asking(port_);  // one too many waiting: the oldest goes
    asking.send_text(request("GET", "/thing"));
    EXPECT_EQ(asking.read_until("}").rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_TRUE(oldest.closed_within(2s));
    // Only one connection had to go: the viewer, `older` and `asking` make three, which is the
    // cap.
    EXPECT_FALSE(older.closed_within(200ms));
    // Three open, one of them a viewer and one answered and idle again: the idle ones make room.
    Client next(port_);
    next.send_text(request("GET", "/thing"));
    EXPECT_EQ(next.read_until("}").rfind("HTTP/1.1 200 ", 0), 0u);
    EXPECT_TRUE(older.closed_within(2s));
    EXPECT_FALSE(watching->closed_within(200ms));
}

TEST_F(WebServerTest, RequestsBeyondTheWorkersTakeAre503) {
    WebLimits limits;
    limits.workers = 1;
    limits.requests = 1;
    start(limits);
    Client waiting(port_), refused(port_);
    waiting.send_text(request("GET", "/slow"));
    // Gives the server time to hand /slow to its only worker; nothing the client can see marks
    // that moment.
    std::this_thread::sleep_for(100ms);
    refused.send_text(request("GET", "/thing"));
    std::string reply = refused.read_until("}");
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Retry-After: 1\r\n"), std::string::npos) << reply;
    // Lets the slow handler return. Its request was accepted before the refusal and must still get
    // its 200.
    released_.set_value();
    EXPECT_EQ(waiting.read_until("{}").rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST_F(WebServerTest, ViewersBeyondTheCapAre503) {
    WebLimits limits;
    limits.viewers = 1;
    start(limits);
    // Kept in a variable because the client's destructor closes the connection, which would free
    // the only viewer's place.
    auto first = viewer();
    Client second(port_);
    second.send_text(upgrade());
    EXPECT_EQ(second.read_until("}").rfind("HTTP/1.1 503 ", 0), 0u);
}

TEST_F(WebServerTest, AViewerThatStopsReadingIsClosedWhenItsQueueIsFullAndTheOthersGoOn) {
    WebLimits limits;
    // Each status below is a little over 16 KiB, so about four fill this queue. The stalled
    // viewer's small receive buffer limits how much the system takes in before the queue starts to
    // grow.
    limits.viewer_queue_bytes = 64 * 1024;
    start(limits);
    auto stalled = viewer(4096);
    auto reading = viewer();
    ASSERT_TRUE(viewers_become(2));
    std::string filler(16 * 1024, 'x');
    auto end = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; hub_.viewer_count() == 2 && std::chrono::steady_clock::now() < end; ++i) {
        // The closing quote is part of the marker, so "status 1" isn't found inside "status 10".
        std::string marker = "\"status " + std::to_string(i) + "\"";
        hub_.publish_status(std::make_shared<const std::string>("[" + marker + ",\"" + filler + "\"]"));
        // Waiting for each status before publishing the next keeps the reader's own queue from
        // filling up, so only the stalled viewer can reach the limit.
        ASSERT_NE(reading->read_until(marker, 2s).find(marker), std::string::npos) << "the reader was held up at " << i;
        reading->take();
    }
    EXPECT_EQ(hub_.viewer_count(), 1);
    // Reads what was still buffered on the stalled connection before it meets the close.
    EXPECT_TRUE(stalled->closed_within(5s));
}

}  // namespace
}  // namespace host::web
