#pragma once

// The HTTP and WebSocket server of the web panel (Boost.Beast on
// Boost.Asio). One I/O thread serves every connection without ever waiting
// for one; the handlers run on a small pool of workers, because some wait
// for the session thread (PanelHub::fresh). Every request passes the access
// policy first; the routes are a table, so an endpoint is one line and one
// function. Everything a client can make the server hold is bounded: see
// WebLimits.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/common/result.h"
#include "host/web/panel_hub.h"
#include "host/web/web_access.h"

namespace host::web {

class ServerCore;

struct Request {
    std::string method;
    std::string path;   // URL-decoded
    std::string query;  // raw, without the '?'
    std::string body;
    // The value of a query parameter, URL-decoded; empty when absent.
    std::string parameter(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::string filename;  // offered for download under this name, if set

    static Response json(int status, const std::string& text) { return {status, "application/json", text, {}}; }
    static Response error(int status, const std::string& message);
};

// What one client, and all of them together, can make the server hold.
struct WebLimits {
    // Connections open at once. One more closes the oldest connection that
    // has not sent a whole request (an idle keep-alive one included); when
    // every one is busy or a viewer, the new one is closed.
    int connections = 512;
    // Connections from one address that have not sent a whole request; one
    // more closes the oldest of them. Every local client is 127.0.0.1: the
    // newest, a client that sends its request at once, is the last to go.
    int waiting_per_address = 128;
    // A request's header and body must be in within this of the connection
    // or of the previous answer (408 if part of one came, else closed), and
    // an answer taken within it (else closed).
    std::chrono::milliseconds request_time{10000};
    std::chrono::milliseconds answer_time{10000};
    std::size_t header_bytes = 8 * 1024;  // 431 beyond
    std::size_t body_bytes = 64 * 1024;   // 413 beyond
    int workers = 4;                      // threads that run the handlers
    int requests = 64;                    // being handled or waiting for a worker, in all; 503 beyond
    int viewers = 64;                     // WebSockets; 503 beyond
    std::size_t message_bytes = 64 * 1024;      // a viewer's message; closed beyond
    std::size_t viewer_queue_bytes = 256 * 1024;  // waiting to go to one viewer; closed beyond
    std::chrono::milliseconds viewer_idle{20000};  // a viewer that sends nothing, not even a pong, is closed
};

class WebServer {
public:
    using Handler = std::function<Response(const Request&)>;
    // Called with each text message a viewer sends; the answer, if any, goes back to it.
    using MessageHandler = std::function<std::string(const std::string& message)>;

    WebServer(AccessPolicy policy, PanelHub& hub, WebLimits limits = {});
    ~WebServer();

    // Adds an endpoint; call before start(). Handlers run on the workers.
    void route(const std::string& method, const std::string& path, Handler handler);
    // Adds an endpoint for every path that goes on after `prefix` (which
    // ends in '/'); the handler finds the rest in the request's path.
    void route_under(const std::string& method, const std::string& prefix, Handler handler);
    void on_message(MessageHandler handler);
    // Listens on every address of the policy; the policy then has the actual port.
    Result<> start();
    const AccessPolicy& policy() const;

private:
    std::unique_ptr<ServerCore> core_;
};

}  // namespace host::web
