#pragma once

// The HTTP and WebSocket server of the web panel (civetweb). Every request
// passes the access policy first; the routes are a table, so an endpoint is
// one line and one function. The broadcaster thread pushes what changes in
// the hub to every connected viewer.

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/web/panel_hub.h"
#include "host/web/screen_stream.h"
#include "host/web/web_access.h"

struct mg_context;
struct mg_connection;

namespace host::web {

struct Request {
    std::string method;
    std::string path;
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

class WebServer {
public:
    using Handler = std::function<Response(const Request&)>;
    static constexpr std::size_t kMaxBody = 64 * 1024;
    static constexpr int kMaxViewers = 64;

    WebServer(AccessPolicy policy, PanelHub& hub);
    ~WebServer();

    // Adds an endpoint; call before start().
    void route(const std::string& method, const std::string& path, Handler handler);
    // Listens; the policy then has the actual port.
    Result<> start();
    const AccessPolicy& policy() const { return policy_; }

    // Called with each text message a viewer sends; the answer, if any, goes back to it.
    using MessageHandler = std::function<std::string(const std::string& message)>;
    void on_message(MessageHandler handler) { message_handler_ = std::move(handler); }

private:
    struct Viewer {
        explicit Viewer(mg_connection* c) : connection(c) {}
        mg_connection* connection;
        bool greeted = false;
        std::atomic<bool> failed = false;  // a write fell short: it gets nothing more
    };

    static int begin_request(mg_connection* connection);
    static int log_message(const mg_connection*, const char*);
    static int ws_connect(const mg_connection* connection, void* self);
    static void ws_ready(mg_connection* connection, void* self);
    static int ws_data(mg_connection* connection, int bits, char* data, std::size_t length, void* self);
    static void ws_close(const mg_connection* connection, void* self);

    int handle(mg_connection* connection);
    // The reason a request is refused, or empty.
    std::string refusal(const mg_connection* connection, int& status) const;
    void broadcast_loop();
    void send_all(const std::string& data, int opcode, bool only_greeted);

    AccessPolicy policy_;
    PanelHub& hub_;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    MessageHandler message_handler_;
    mg_context* context_ = nullptr;

    std::mutex viewers_mutex_;  // held while writing to viewers, so none goes away meanwhile
    std::list<Viewer> viewers_;  // a list: each connection's user data points to its own
    std::thread broadcaster_;
    bool stopping_ = false;
};

}  // namespace host::web
