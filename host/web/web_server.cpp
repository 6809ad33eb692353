#include "host/web/web_server.h"

#include <civetweb.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "host/web/panel_model.h"

namespace host::web {

namespace {

constexpr int kWsText = MG_WEBSOCKET_OPCODE_TEXT;
constexpr int kWsBinary = MG_WEBSOCKET_OPCODE_BINARY;

std::string header(const mg_connection* connection, const char* name) {
    const char* value = mg_get_header(connection, name);
    return value ? value : "";
}

bool is_upgrade(const mg_connection* connection) {
    const char* upgrade = mg_get_header(connection, "Upgrade");
    return upgrade && strcasecmp(upgrade, "websocket") == 0;
}

std::string query_token(const std::string& query) {
    char value[256] = {};
    int n = mg_get_var(query.c_str(), query.size(), "token", value, sizeof value);
    return n > 0 ? std::string(value, std::size_t(n)) : std::string();
}

std::string message(const char* type, const std::string& json) {
    return std::string("{\"type\":\"") + type + "\",\"data\":" + json + "}";
}

// False when less than the whole message went out: on a viewer that stopped
// reading, civetweb gives up after the request timeout with part of a frame
// sent, and nothing after it could be read any more.
bool sent_whole(mg_connection* connection, int opcode, const std::string& data) {
    return mg_websocket_write(connection, opcode, data.data(), data.size()) == static_cast<int>(data.size());
}

}  // namespace

std::string Request::parameter(const std::string& name) const {
    std::vector<char> value(query.size() + 1);
    int n = mg_get_var(query.c_str(), query.size(), name.c_str(), value.data(), value.size());
    return n > 0 ? std::string(value.data(), std::size_t(n)) : std::string();
}

Response Response::error(int status, const std::string& message) {
    return json(status, json_text(nlohmann::json{{"error", message}}));
}

WebServer::WebServer(AccessPolicy policy, PanelHub& hub) : policy_(std::move(policy)), hub_(hub) {}

WebServer::~WebServer() {
    {
        std::lock_guard lock(viewers_mutex_);
        stopping_ = true;
    }
    hub_.close();
    if (broadcaster_.joinable()) broadcaster_.join();
    if (context_) {
        mg_stop(context_);
        mg_exit_library();
    }
}

void WebServer::route(const std::string& method, const std::string& path, Handler handler) {
    routes_[{method, path}] = std::move(handler);
}

Result<> WebServer::start() {
    if (!mg_check_feature(MG_FEATURES_WEBSOCKET)) return Error{"the civetweb library was built without WebSocket support"};
    const ListenAddress& address = policy_.address();
    if (address.host.find(':') != std::string::npos && !mg_check_feature(MG_FEATURES_IPV6))
        return Error{"--web " + address.host + ": this machine's civetweb library has no IPv6: use an IPv4 address"};
    std::string ports = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                        ":" + std::to_string(address.port);
    // One worker a viewer (a WebSocket keeps its thread) and a few for requests.
    std::string threads = std::to_string(kMaxViewers + 8);
    const char* options[] = {"listening_ports", ports.c_str(),     "num_threads",         threads.c_str(),
                             "request_timeout_ms", "2000",        "enable_keep_alive",   "yes",
                             "enable_directory_listing", "no",     nullptr};
    mg_callbacks callbacks{};
    callbacks.begin_request = begin_request;
    callbacks.log_message = log_message;
    mg_init_library(MG_FEATURES_WEBSOCKET);
    context_ = mg_start(&callbacks, this, options);
    if (!context_) return Error{"the web panel cannot listen on " + ports + " (in use, or not an address of this machine)"};
    mg_set_websocket_handler(context_, "/ws", ws_connect, ws_ready, ws_data, ws_close, this);
    mg_server_port port{};
    if (mg_get_server_ports(context_, 1, &port) != 1) return Error{"the web panel's port is unknown"};
    policy_ = policy_.on_port(port.port);
    broadcaster_ = std::thread([this] { broadcast_loop(); });
    return {};
}

// civetweb's own messages may quote a request line, and with it a token: they are dropped.
int WebServer::log_message(const mg_connection*, const char*) { return 1; }

std::string WebServer::refusal(const mg_connection* connection, int& status) const {
    const mg_request_info* info = mg_get_request_info(connection);
    std::string host = header(connection, "Host");
    if (!policy_.host_accepted(host)) {
        status = 403;
        return "this server does not answer to the host '" + host + "'";
    }
    std::string origin = header(connection, "Origin");
    if (!origin.empty() && !policy_.origin_accepted(origin, host)) {
        status = 403;
        return "requests from pages of other sites are refused";
    }
    if (!policy_.token_required()) return {};
    std::string token = info->query_string ? query_token(info->query_string) : "";
    std::string authorization = header(connection, "Authorization");
    if (token.empty() && authorization.rfind("Bearer ", 0) == 0) token = authorization.substr(7);
    if (token.empty()) {
        status = 401;
        return "this panel needs its token (?token=... or Authorization: Bearer ...)";
    }
    if (!policy_.token_accepted(token)) {
        status = 403;
        return "wrong token";
    }
    return {};
}

int WebServer::begin_request(mg_connection* connection) {
    auto* self = static_cast<WebServer*>(mg_get_request_info(connection)->user_data);
    return self->handle(connection);
}

int WebServer::handle(mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    Request request{info->request_method ? info->request_method : "", info->local_uri ? info->local_uri : "",
                    info->query_string ? info->query_string : "", {}};
    // An upgrade to the WebSocket is checked by ws_connect below, where
    // civetweb lets it be refused; one anywhere else is closed unanswered
    // (civetweb has made it a WebSocket connection, which takes no reply).
    if (is_upgrade(connection)) return request.path == "/ws" ? 0 : 400;
    int status = 0;
    std::string refused = refusal(connection, status);
    Response response;
    if (!refused.empty()) {
        response = Response::error(status, refused);
    } else if (info->content_length > static_cast<long long>(kMaxBody)) {
        response = Response::error(413, "the body is larger than " + std::to_string(kMaxBody) + " bytes");
    } else {
        char buffer[4096];
        int n = 0;
        while (request.body.size() <= kMaxBody && (n = mg_read(connection, buffer, sizeof buffer)) > 0)
            request.body.append(buffer, std::size_t(n));
        auto found = routes_.find({request.method, request.path});
        bool known_path = std::any_of(routes_.begin(), routes_.end(),
                                      [&](const auto& entry) { return entry.first.second == request.path; });
        if (request.body.size() > kMaxBody)
            response = Response::error(413, "the body is larger than " + std::to_string(kMaxBody) + " bytes");
        else if (info->content_length > static_cast<long long>(request.body.size()))  // the client stalled
            response = Response::error(400, "the body ended after " + std::to_string(request.body.size()) + " of its " +
                                                std::to_string(info->content_length) + " bytes");
        else if (found != routes_.end())
            response = found->second(request);
        else if (known_path)
            response = Response::error(405, request.method + " is not what " + request.path + " takes");
        else
            response = Response::error(404, "no such page: " + request.path);
    }

    mg_response_header_start(connection, response.status);
    mg_response_header_add(connection, "Content-Type", response.type.c_str(), -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(response.body.size()).c_str(), -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_add(connection, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_add(connection, "Referrer-Policy", "no-referrer", -1);
    mg_response_header_add(connection, "Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                           "frame-ancestors 'none'",
                           -1);
    if (!response.filename.empty()) {
        std::string disposition = "attachment; filename=\"" + response.filename + "\"";
        mg_response_header_add(connection, "Content-Disposition", disposition.c_str(), -1);
    }
    mg_response_header_send(connection);
    if (std::strcmp(info->request_method, "HEAD") != 0) mg_write(connection, response.body.data(), response.body.size());
    return response.status;
}

// The place civetweb gives to refuse an upgrade: the connection is closed unanswered.
int WebServer::ws_connect(const mg_connection* connection, void* self_pointer) {
    auto* self = static_cast<WebServer*>(self_pointer);
    int status = 0;
    return !self->refusal(connection, status).empty() || self->hub_.viewer_count() >= kMaxViewers;
}

void WebServer::ws_ready(mg_connection* connection, void* self_pointer) {
    auto* self = static_cast<WebServer*>(self_pointer);
    {
        std::lock_guard lock(self->viewers_mutex_);
        mg_set_user_connection_data(connection, &self->viewers_.emplace_back(connection));
    }
    self->hub_.viewer_joined();
}

int WebServer::ws_data(mg_connection* connection, int bits, char* data, std::size_t length, void* self_pointer) {
    auto* self = static_cast<WebServer*>(self_pointer);
    int opcode = bits & 0x0F;
    // civetweb closes a connection only from its own thread, when a data
    // handler says so: a viewer that gets nothing more is closed here, on its
    // next message. (Its entry goes in ws_close, on this same thread.)
    auto* viewer = static_cast<const Viewer*>(mg_get_user_connection_data(connection));
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE || !viewer || viewer->failed) return 0;
    // The page's empty message every few seconds only says it is there.
    if (opcode != kWsText || length == 0 || !self->message_handler_) return 1;
    if (length > kMaxBody) return 0;
    std::string answer = self->message_handler_(std::string(data, length));
    return answer.empty() || sent_whole(connection, kWsText, answer);
}

void WebServer::ws_close(const mg_connection* connection, void* self_pointer) {
    auto* self = static_cast<WebServer*>(self_pointer);
    {
        std::lock_guard lock(self->viewers_mutex_);
        std::erase_if(self->viewers_, [&](const Viewer& v) { return v.connection == connection; });
    }
    self->hub_.viewer_left();
}

void WebServer::send_all(const std::string& data, int opcode, bool only_greeted) {
    for (Viewer& viewer : viewers_)
        if (!viewer.failed && (viewer.greeted || !only_greeted))
            viewer.failed = !sent_whole(viewer.connection, opcode, data);
}

void WebServer::broadcast_loop() {
    Snapshot sent;
    IndexedScreen shown;
    bool have_shown = false;
    std::uint64_t version = 0;
    while (true) {
        Snapshot now = hub_.wait_for_change(version);
        std::lock_guard lock(viewers_mutex_);
        if (stopping_) return;
        version = now.version;
        if (viewers_.empty()) continue;  // nothing to say; the first viewer is greeted with it all

        std::string screen_delta;
        if (now.screen && now.screen != sent.screen) {
            IndexedScreen next = index_colours(*now.screen);
            screen_delta = screen_update(have_shown ? &shown : nullptr, next);
            shown = std::move(next);
            have_shown = true;
        }
        // The ones that just came get everything; the others what changed.
        bool newcomers = std::any_of(viewers_.begin(), viewers_.end(), [](const Viewer& v) { return !v.greeted; });
        bool new_frame = now.frame && now.frame != sent.frame;
        std::string frame_text;
        if (now.frame && (new_frame || newcomers))
            frame_text = message("frame",
                                 json_text(frame_json(now.frame->frame, now.frame->sequence, now.frame->spectrum_hold)));
        if (!screen_delta.empty()) send_all(screen_delta, kWsBinary, true);
        if (now.status && now.status != sent.status) send_all(message("status", *now.status), kWsText, true);
        if (new_frame) send_all(frame_text, kWsText, true);
        if (now.sweep && now.sweep != sent.sweep) send_all(message("sweep", now.sweep->json), kWsText, true);
        if (newcomers) {
            std::vector<std::string> greeting;
            if (have_shown) greeting.push_back(screen_update(nullptr, shown));
            if (now.status) greeting.push_back(message("status", *now.status));
            if (now.frame) greeting.push_back(frame_text);
            if (now.sweep) greeting.push_back(message("sweep", now.sweep->json));
            for (Viewer& viewer : viewers_) {
                if (viewer.greeted || viewer.failed) continue;
                for (std::size_t i = 0; i < greeting.size() && !viewer.failed; ++i) {
                    int opcode = i == 0 && have_shown ? kWsBinary : kWsText;
                    viewer.failed = !sent_whole(viewer.connection, opcode, greeting[i]);
                }
                viewer.greeted = true;
            }
        }
        sent = now;
    }
}

}  // namespace host::web
