// The web panel's server with the input as what one client sends: HTTP
// requests, and after an upgrade WebSocket frames. Each input goes over a
// fresh loopback connection to one server that lives for the whole run,
// with routes that answer with what they were sent (an upgrade's frames go
// once it is answered, as a client sends them); then the client's end is
// shut for sending. It checks that
//  - the server never crashes, and holds no more than its limits let it
//    (the sanitizers and libFuzzer's memory limit watch that);
//  - every connection ends with an answer or a close: once the client has
//    sent all it will, the server closes, whatever it was sent, at once as
//    a rule and by its own request deadline at the latest.
// "$HOST" in an input stands for the server's own Host header value (its
// port differs from run to run), so that inputs pass the access rules and
// reach the routes and /ws.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "host/web/panel_hub.h"
#include "host/web/web_server.h"

namespace {

using namespace host::web;

constexpr auto kCloseWithin = WebLimits{}.request_time + std::chrono::seconds(5);

struct Server {
    PanelHub hub;
    WebServer web{AccessPolicy({"127.0.0.1", 0, {"127.0.0.1"}}, ""), hub};
    int port = 0;

    Server() {
        web.route("GET", "/", [](const Request& request) {
            return Response{200, "text/plain", request.parameter("q"), {}};
        });
        web.route("POST", "/echo", [](const Request& request) { return Response{200, "text/plain", request.body, {}}; });
        web.route("DELETE", "/echo", [](const Request&) { return Response::json(200, "{}"); });
        web.on_message([](const std::string& message) { return message; });
        if (!web.start()) std::abort();
        port = web.policy().address().port;
        hub.publish_status(std::make_shared<const std::string>("{}"));  // what viewers are greeted with
    }
};

// What the server sends until `end` is in it (empty: until it closes);
// aborts when that does not happen in time.
std::string read_until(int fd, std::string_view end) {
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + kCloseWithin;
    for (char buffer[65536]; end.empty() || received.find(end) == std::string::npos;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        int events = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (events < 0 && errno == EINTR) continue;  // libFuzzer's timer for -timeout rings
        if (events != 1) {
            std::fprintf(stderr, "web_fuzz: the server neither closed nor went on answering within %lld ms\n",
                         static_cast<long long>(kCloseWithin.count()));
            std::abort();
        }
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// The server may close before taking it all (a request it refuses at once): that is an answer too.
void send_all(int fd, std::string_view bytes) {
    [[maybe_unused]] ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A fresh connection to the server. Inputs can come faster than the kernel
// frees the local ports of closed connections (their TIME_WAIT): then one is
// waited for, for a few seconds at most.
int connect_to(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        const int error = errno;
        close(fd);
        if (error != EADDRNOTAVAIL) break;
        usleep(50000);
    }
    std::perror("web_fuzz: cannot connect to the server");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server* server = new Server;  // for the whole run; reachable, so no leak is reported
    std::string input(reinterpret_cast<const char*>(data), size);
    const std::string host = "127.0.0.1:" + std::to_string(server->port);
    for (std::size_t at = 0; (at = input.find("$HOST", at)) != std::string::npos; at += host.size())
        input.replace(at, 5, host);

    int fd = connect_to(server->port);
    // A client sends frames only once its upgrade is answered (the server reads none before).
    std::size_t head = input.find("\r\n\r\n");
    std::string lowered = input.substr(0, head);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != std::string::npos && lowered.find("upgrade:") != std::string::npos &&
        lowered.find("websocket") != std::string::npos) {
        send_all(fd, std::string_view(input).substr(0, head + 4));
        read_until(fd, "\r\n\r\n");
        input.erase(0, head + 4);
    }
    send_all(fd, input);
    shutdown(fd, SHUT_WR);
    read_until(fd, {});
    close(fd);
    return 0;
}
