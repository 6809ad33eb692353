#include "host/web/web_server.h"

#include <array>
#include <cctype>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "host/web/panel_model.h"
#include "host/web/viewer_feed.h"

namespace host::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using HttpRequest = http::request<http::string_body>;

namespace {

// After an answer given before the whole request was read, the rest is read
// and dropped for a while: closing with it unread would reset the
// connection, and the client could lose the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// The kernel's part of a viewer's queue (it doubles it): a viewer that stops
// reading fills its own queue within seconds, and holds little memory.
constexpr int kViewerSendBuffer = 64 * 1024;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += plus_is_space && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The path (URL-decoded) and the raw query of a request's target.
std::pair<std::string, std::string> path_and_query(std::string_view target) {
    std::size_t question = target.find('?');
    return {percent_decoded(target.substr(0, question), false),
            question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1))};
}

// Whether `path` goes on after `prefix`.
bool under(const std::string& path, const std::string& prefix) {
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string duration_text(std::chrono::milliseconds time) {
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s" : std::to_string(time.count()) + " ms";
}

ViewerMessage error_message(const std::string& text) {
    return {std::make_shared<const std::string>(json_text({{"type", "error"}, {"data", text}}))};
}

}  // namespace

std::string Request::parameter(const std::string& name) const {
    for (std::string_view rest = query; !rest.empty();) {
        std::string_view pair = rest.substr(0, rest.find('&'));
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        std::size_t equals = pair.find('=');
        if (percent_decoded(pair.substr(0, equals), true) == name)
            return equals == std::string_view::npos ? std::string() : percent_decoded(pair.substr(equals + 1), true);
    }
    return {};
}

Response Response::error(int status, const std::string& message) {
    return json(status, json_text(nlohmann::json{{"error", message}}));
}

class HttpConnection;
class Viewer;

// The server's state. Everything here is used on the I/O thread only, but
// for the routes and the policy, which are set before it starts, and what
// the workers run.
class ServerCore {
public:
    ServerCore(AccessPolicy access, PanelHub& panel_hub, WebLimits server_limits)
        : policy(std::move(access)), hub(panel_hub), limits(server_limits), workers(std::size_t(limits.workers)) {}
    ~ServerCore();
    Result<> start();

    // The reason a request is refused (and its status), or empty.
    std::string refusal(const HttpRequest& request, const std::string& query, int& status) const;
    // The handler of a request, or none and the answer why not.
    const WebServer::Handler* route(const Request& request, Response& otherwise) const;
    std::string methods_of(const std::string& path) const;
    // Runs `work` on a worker and `done` with its result back here; false
    // when too many requests are being handled already.
    template <class Work, class Done>
    bool to_worker(Work work, Done done);
    // Closes the oldest connection that has not sent a whole request (from
    // `address`, if given); false when there is none.
    bool evict_oldest_waiting(const std::string* address);
    void deliver(const ViewerBatch& batch);

    AccessPolicy policy;
    PanelHub& hub;
    const WebLimits limits;
    std::map<std::pair<std::string, std::string>, WebServer::Handler> routes;
    std::map<std::pair<std::string, std::string>, WebServer::Handler> routes_under;  // by method and prefix
    WebServer::MessageHandler message_handler;

    // Declared before the I/O context, so that the connections its pending
    // handlers hold can still leave these when it destroys them.
    int open = 0;      // connections
    int handling = 0;  // requests on a worker or waiting for one
    std::list<HttpConnection*> waiting;  // the oldest first
    std::map<std::string, int> waiting_by_address;
    std::list<Viewer*> viewers;

    asio::io_context io;
    asio::thread_pool workers;
    std::unique_ptr<ViewerFeed> feed;

private:
    struct Listener {
        tcp::acceptor acceptor;
        asio::steady_timer retry;
    };
    void accept(Listener& listener);
    void admit(tcp::socket socket);

    std::list<Listener> listeners;
    std::thread io_thread;
};

// An HTTP connection, from its first byte to its last answer or its upgrade
// to a viewer. While it has not sent a whole request it is "waiting": the
// caps close such connections first.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(ServerCore& core, tcp::socket socket, std::string address)
        : core_(core), socket_(std::move(socket)), deadline_(core.io), address_(std::move(address)) {
        ++core_.open;
    }
    ~HttpConnection() {
        stop_waiting();
        --core_.open;
    }
    void start() { read_request(); }
    const std::string& address() const { return address_; }
    // Closed to make room for another.
    void evict();

private:
    void start_waiting();
    void stop_waiting();
    // Cancels what the connection does when `time` has passed.
    void arm(std::chrono::milliseconds time);
    void disarm() {
        ++deadline_generation_;
        deadline_.cancel();
    }
    void read_request();
    void header_read(error_code ec);
    void read_body();
    void request_read(error_code ec);
    void request_failed(error_code ec);
    void upgrade();
    Response body_too_large() const {
        return Response::error(413, "the body is larger than " + std::to_string(core_.limits.body_bytes) + " bytes");
    }
    void respond(Response response, bool keep_alive);
    void answered(error_code ec, bool keep_alive);
    void linger();
    void drain();

    ServerCore& core_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    std::uint64_t deadline_generation_ = 0;
    bool timed_out_ = false;
    bool evicted_ = false;
    std::string address_;
    std::optional<std::list<HttpConnection*>::iterator> waiting_at_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string path_;   // of the request being answered
    bool head_ = false;  // it was HEAD: the answer goes without its body
    std::optional<http::response<http::string_body>> reply_;
    std::array<char, 4096> dropped_{};
    std::size_t dropped_bytes_ = 0;
};

// A WebSocket viewer: it gets what the feed sends and sends keys. What waits
// to go to it is bounded; one that does not take it fast enough is closed.
class Viewer : public std::enable_shared_from_this<Viewer> {
public:
    Viewer(ServerCore& core, tcp::socket socket)
        : core_(core), ws_(std::move(socket)), at_(core.viewers.insert(core.viewers.end(), this)) {
        ++core_.open;
    }
    ~Viewer() {
        leave();
        --core_.open;
    }
    void accept(HttpRequest request);
    void send(const ViewerMessage& message);
    bool joined() const { return joined_; }
    bool greeted = false;

private:
    void read();
    void message_read(error_code ec);
    void write_next();
    void written(error_code ec);
    // Takes it off the list of viewers (once).
    void leave();
    void end();
    // Ends it at once, resetting the connection: what it did not read is
    // stale, and the page reconnects and gets the whole state.
    void drop();

    ServerCore& core_;
    websocket::stream<tcp::socket> ws_;
    std::list<Viewer*>::iterator at_;
    bool listed_ = true;
    bool joined_ = false;
    HttpRequest request_;
    beast::flat_buffer buffer_;
    std::deque<ViewerMessage> queue_;  // the front one is being written
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
};

// --- connections -----------------------------------------------------------

void HttpConnection::start_waiting() {
    if (waiting_at_) return;  // an answer to a request that did not come whole: still waiting
    waiting_at_ = core_.waiting.insert(core_.waiting.end(), this);
    ++core_.waiting_by_address[address_];
}

void HttpConnection::stop_waiting() {
    if (!waiting_at_) return;
    core_.waiting.erase(*waiting_at_);
    waiting_at_.reset();
    if (--core_.waiting_by_address[address_] == 0) core_.waiting_by_address.erase(address_);
}

void HttpConnection::evict() {
    stop_waiting();
    evicted_ = true;
    disarm();
    error_code ignored;
    socket_.close(ignored);
}

void HttpConnection::arm(std::chrono::milliseconds time) {
    timed_out_ = false;
    deadline_.expires_after(time);
    // A wait that had already ended when the timer was set again still runs: the generation tells.
    deadline_.async_wait([weak = weak_from_this(), generation = ++deadline_generation_](error_code ec) {
        std::shared_ptr<HttpConnection> self = weak.lock();
        if (ec || !self || generation != self->deadline_generation_) return;
        self->timed_out_ = true;
        error_code ignored;
        self->socket_.cancel(ignored);
    });
}

void HttpConnection::read_request() {
    start_waiting();
    head_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.limits.header_bytes));
    // The header is looked at first. (Boost 1.74 refuses every body with no limit at all.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(core_.limits.request_time);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->header_read(ec); });
}

void HttpConnection::header_read(error_code ec) {
    if (ec) return request_failed(ec);
    const HttpRequest& request = parser_->get();
    if (beast::iequals(request[http::field::upgrade], "websocket")) return upgrade();
    // Answered now, the rest unread: the connection closes after the answer.
    int status = 0;
    std::string refused = core_.refusal(request, path_and_query(request.target()).second, status);
    if (!refused.empty()) return respond(Response::error(status, refused), false);
    if (parser_->content_length() && *parser_->content_length() > core_.limits.body_bytes)
        return respond(body_too_large(), false);
    parser_->body_limit(core_.limits.body_bytes);  // a chunked body is counted as it comes
    if (!beast::iequals(request[http::field::expect], "100-continue")) return read_body();
    asio::async_write(socket_, asio::buffer(kContinue), [self = shared_from_this()](error_code failed, std::size_t) {
        if (failed) return self->request_failed(failed);
        self->read_body();
    });
}

void HttpConnection::read_body() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->request_read(ec); });
}

void HttpConnection::request_failed(error_code ec) {
    if (evicted_) return;
    if (timed_out_) {
        // A connection that sent nothing is only closed.
        if (parser_->got_some() || buffer_.size() > 0)
            respond(Response::error(408, "the request did not come whole within " +
                                             duration_text(core_.limits.request_time)),
                    false);
    } else if (ec == http::error::partial_message && parser_->is_header_done()) {
        respond(Response::error(400, "the body ended after " + std::to_string(parser_->get().body().size()) +
                                         " of its " + std::to_string(parser_->content_length().value_or(0)) + " bytes"),
                false);
    } else if (ec == http::error::header_limit) {
        respond(Response::error(431, "the header is larger than " + std::to_string(core_.limits.header_bytes) +
                                         " bytes"),
                false);
    } else if (ec == http::error::body_limit) {
        respond(body_too_large(), false);
    } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
        respond(Response::error(400, "not an HTTP request this server reads"), false);
    }
    // Else the client went away; dropping the last reference closes the socket.
}

void HttpConnection::request_read(error_code ec) {
    if (ec) return request_failed(ec);
    stop_waiting();
    disarm();
    HttpRequest& message = parser_->get();
    auto [path, query] = path_and_query(message.target());
    Request request{std::string(message.method_string()), std::move(path), std::move(query), std::move(message.body())};
    bool keep_alive = message.keep_alive();
    path_ = request.path;
    head_ = request.method == "HEAD";
    Response answer;
    const WebServer::Handler* handler = core_.route(request, answer);
    if (!handler) return respond(std::move(answer), keep_alive);
    bool handed = core_.to_worker(
        [handler, request = std::move(request)] {
            try {
                return (*handler)(request);
            } catch (const std::exception& error) {
                return Response::error(500, std::string("the panel failed to answer: ") + error.what());
            }
        },
        [self = shared_from_this(), keep_alive](Response response) { self->respond(std::move(response), keep_alive); });
    if (!handed)
        respond(Response::error(503, "the panel is answering " + std::to_string(core_.limits.requests) +
                                         " requests already: try again"),
                keep_alive);
}

void HttpConnection::upgrade() {
    stop_waiting();
    disarm();
    const HttpRequest& request = parser_->get();
    auto [path, query] = path_and_query(request.target());
    int status = 0;
    // A refused upgrade, and one asked for anywhere but /ws, is closed
    // unanswered: dropping the last reference closes the socket.
    if (path != "/ws" || !core_.refusal(request, query, status).empty()) return;
    if (int(core_.viewers.size()) >= core_.limits.viewers)
        return respond(Response::error(503, "the panel has " + std::to_string(core_.limits.viewers) +
                                                " viewers, as many as it takes"),
                       false);
    std::make_shared<Viewer>(core_, std::move(socket_))->accept(parser_->release());
}

void HttpConnection::respond(Response response, bool keep_alive) {
    reply_.emplace();
    http::response<http::string_body>& reply = *reply_;
    reply.version(11);
    reply.result(static_cast<unsigned>(response.status));
    reply.set(http::field::content_type, response.type);
    reply.set(http::field::cache_control, "no-store");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.set("Referrer-Policy", "no-referrer");
    reply.set("Content-Security-Policy",
              "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
              "frame-ancestors 'none'");
    if (!response.filename.empty())
        reply.set(http::field::content_disposition, "attachment; filename=\"" + response.filename + "\"");
    if (response.status == 405) reply.set(http::field::allow, core_.methods_of(path_));
    if (response.status == 429 || response.status == 503) reply.set(http::field::retry_after, "1");
    reply.keep_alive(keep_alive);
    reply.content_length(response.body.size());
    if (!head_) reply.body() = std::move(response.body);
    arm(core_.limits.answer_time);
    // One write: the header and the body go out together, and TCP_NODELAY sends them at once.
    http::async_write(socket_, reply, [self = shared_from_this(), keep_alive](error_code ec, std::size_t) {
        self->answered(ec, keep_alive);
    });
}

void HttpConnection::answered(error_code ec, bool keep_alive) {
    reply_.reset();
    if (ec) return;  // not taken in time, or the client went away
    if (keep_alive) return read_request();
    linger();
}

void HttpConnection::linger() {
    start_waiting();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
    drain();
}

void HttpConnection::drain() {
    socket_.async_read_some(asio::buffer(dropped_), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->dropped_bytes_ += n;
        if (!ec && self->dropped_bytes_ < kLingerBytes) self->drain();
    });
}

// --- viewers ---------------------------------------------------------------

void Viewer::accept(HttpRequest request) {
    request_ = std::move(request);
    ws_.set_option(websocket::stream_base::timeout{core_.limits.request_time, core_.limits.viewer_idle, true});
    ws_.read_message_max(core_.limits.message_bytes);
    ws_.auto_fragment(false);  // each message in one frame
    error_code ignored;
    ws_.next_layer().set_option(asio::socket_base::send_buffer_size(kViewerSendBuffer), ignored);
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) {
        if (ec) return self->leave();
        self->joined_ = true;
        self->core_.feed->viewer_joined();
        self->read();
    });
}

void Viewer::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->message_read(ec); });
}

void Viewer::message_read(error_code ec) {
    // A close, a frame that breaks the protocol, a message too large, or
    // nothing for too long: Beast has closed it, or is closing it.
    if (ec) return end();
    std::string text = ws_.got_text() ? beast::buffers_to_string(buffer_.data()) : std::string();
    buffer_.consume(buffer_.size());
    // The page's empty message every few seconds only says it is there.
    if (text.empty() || !core_.message_handler) return read();
    bool handed = core_.to_worker(
        [&handler = core_.message_handler, text = std::move(text)] {
            try {
                return handler(text);
            } catch (const std::exception& error) {
                return json_text({{"type", "error"}, {"data", std::string("the panel failed: ") + error.what()}});
            }
        },
        [self = shared_from_this()](const std::string& answer) {
            if (!answer.empty()) self->send({std::make_shared<const std::string>(answer)});
            self->read();
        });
    if (handed) return;
    send(error_message("the panel is busy: send it again"));
    read();
}

void Viewer::send(const ViewerMessage& message) {
    if (!listed_) return;
    if (queued_bytes_ + message.data->size() > core_.limits.viewer_queue_bytes) return drop();
    queue_.push_back(message);
    queued_bytes_ += message.data->size();
    if (!writing_) write_next();
}

void Viewer::write_next() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(*queue_.front().data),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->written(ec); });
}

void Viewer::written(error_code ec) {
    writing_ = false;
    if (ec) return end();
    queued_bytes_ -= queue_.front().data->size();
    queue_.pop_front();
    if (!queue_.empty() && listed_) write_next();
}

void Viewer::leave() {
    if (!listed_) return;
    listed_ = false;
    core_.viewers.erase(at_);
    if (joined_) core_.hub.viewer_left();
}

void Viewer::end() {
    leave();
    error_code ignored;
    ws_.next_layer().close(ignored);
}

void Viewer::drop() {
    error_code ignored;
    ws_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
    end();
}

// --- the server ----------------------------------------------------------------

ServerCore::~ServerCore() {
    hub.close();  // ends the feed's wait, and the handlers' waits for the session thread
    feed.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
    workers.join();
}

Result<> ServerCore::start() {
    const ListenAddress& address = policy.address();
    unsigned short port = static_cast<unsigned short>(address.port);
    for (const std::string& literal : address.addresses) {
        error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address(literal, ec), port);
        tcp::acceptor acceptor(io);
        if (!ec) acceptor.open(endpoint.protocol(), ec);
        // A name's IPv6 address beside its IPv4 one takes IPv6 only, so that both can be had.
        if (!ec && endpoint.address().is_v6() && address.addresses.size() > 1)
            acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // A name may resolve to an address of a kind this machine has not
        // set up (IPv6 turned off): it listens on the others.
        if (ec == boost::system::errc::address_not_available || ec == asio::error::address_family_not_supported) {
            if (address.addresses.size() > 1) continue;
        }
        if (ec) {
            std::string where = literal.find(':') != std::string::npos ? "[" + literal + "]" : literal;
            return Error{"the web panel cannot listen on " + where + ":" + std::to_string(port) + " (" + ec.message() +
                         ")"};
        }
        port = acceptor.local_endpoint().port();
        listeners.push_back({std::move(acceptor), asio::steady_timer(io)});
    }
    if (listeners.empty()) return Error{"the web panel cannot listen on any address of " + address.host};
    policy = policy.on_port(port);
    feed = std::make_unique<ViewerFeed>(hub, [this](std::shared_ptr<const ViewerBatch> batch) {
        asio::post(io, [this, batch] { deliver(*batch); });
    });
    for (Listener& listener : listeners) accept(listener);
    io_thread = std::thread([this] { io.run(); });
    return {};
}

void ServerCore::accept(Listener& listener) {
    listener.acceptor.async_accept([this, &listener](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, most likely: make room, and try again in a moment rather than at once.
            evict_oldest_waiting(nullptr);
            listener.retry.expires_after(kAcceptRetry);
            listener.retry.async_wait([this, &listener](error_code) { accept(listener); });
            return;
        }
        admit(std::move(socket));
        accept(listener);
    });
}

void ServerCore::admit(tcp::socket socket) {
    error_code ec;
    asio::ip::address peer = socket.remote_endpoint(ec).address();
    if (ec) return;  // gone already
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    std::string address = peer.to_string();
    if (open >= limits.connections && !evict_oldest_waiting(nullptr)) return;  // every one is busy: this one is closed
    auto from_there = waiting_by_address.find(address);
    if (from_there != waiting_by_address.end() && from_there->second >= limits.waiting_per_address)
        evict_oldest_waiting(&address);
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpConnection>(*this, std::move(socket), std::move(address))->start();
}

bool ServerCore::evict_oldest_waiting(const std::string* address) {
    for (HttpConnection* connection : waiting) {
        if (address && connection->address() != *address) continue;
        connection->evict();  // takes it off the list
        return true;
    }
    return false;
}

template <class Work, class Done>
bool ServerCore::to_worker(Work work, Done done) {
    if (handling >= limits.requests) return false;
    ++handling;
    // Handlers may wait for the session thread (PanelHub::fresh, up to
    // 500 ms): a worker waits, never the I/O thread.
    asio::post(workers, [this, work = std::move(work), done = std::move(done)]() mutable {
        asio::post(io, [this, result = work(), done = std::move(done)]() mutable {
            --handling;
            done(std::move(result));
        });
    });
    return true;
}

void ServerCore::deliver(const ViewerBatch& batch) {
    // Taken first: a viewer whose queue overflows leaves the list.
    std::vector<std::shared_ptr<Viewer>> joined;
    for (Viewer* viewer : viewers)
        if (viewer->joined()) joined.push_back(viewer->shared_from_this());
    for (const std::shared_ptr<Viewer>& viewer : joined) {
        if (viewer->greeted) {
            for (const ViewerMessage& message : batch.changes) viewer->send(message);
        } else if (batch.greets) {
            viewer->greeted = true;
            for (const ViewerMessage& message : batch.greeting) viewer->send(message);
        }
    }
}

std::string ServerCore::refusal(const HttpRequest& request, const std::string& query, int& status) const {
    std::string host(request[http::field::host]);
    if (!policy.host_accepted(host)) {
        status = 403;
        return "this server does not answer to the host '" + host + "'";
    }
    std::string origin(request[http::field::origin]);
    if (!origin.empty() && !policy.origin_accepted(origin, host)) {
        status = 403;
        return "requests from pages of other sites are refused";
    }
    if (!policy.token_required()) return {};
    std::string token = Request{{}, {}, query, {}}.parameter("token");
    std::string authorization(request[http::field::authorization]);
    if (token.empty() && authorization.rfind("Bearer ", 0) == 0) token = authorization.substr(7);
    if (token.empty()) {
        status = 401;
        return "this panel needs its token (?token=... or Authorization: Bearer ...)";
    }
    if (!policy.token_accepted(token)) {
        status = 403;
        return "wrong token";
    }
    return {};
}

const WebServer::Handler* ServerCore::route(const Request& request, Response& otherwise) const {
    auto found = routes.find({request.method, request.path});
    if (found != routes.end()) return &found->second;
    for (const auto& [key, handler] : routes_under)
        if (key.first == request.method && under(request.path, key.second)) return &handler;
    otherwise = methods_of(request.path).empty()
                    ? Response::error(404, "no such page: " + request.path)
                    : Response::error(405, request.method + " is not what " + request.path + " takes");
    return nullptr;
}

std::string ServerCore::methods_of(const std::string& path) const {
    std::string methods;
    for (const auto& [key, handler] : routes)
        if (key.second == path) methods += (methods.empty() ? "" : ", ") + key.first;
    for (const auto& [key, handler] : routes_under)
        if (under(path, key.second)) methods += (methods.empty() ? "" : ", ") + key.first;
    return methods;
}

// --- the interface ---------------------------------------------------------------

WebServer::WebServer(AccessPolicy policy, PanelHub& hub, WebLimits limits)
    : core_(std::make_unique<ServerCore>(std::move(policy), hub, limits)) {}

WebServer::~WebServer() = default;

void WebServer::route(const std::string& method, const std::string& path, Handler handler) {
    core_->routes[{method, path}] = std::move(handler);
}

void WebServer::route_under(const std::string& method, const std::string& prefix, Handler handler) {
    core_->routes_under[{method, prefix}] = std::move(handler);
}

void WebServer::on_message(MessageHandler handler) { core_->message_handler = std::move(handler); }

Result<> WebServer::start() { return core_->start(); }

const AccessPolicy& WebServer::policy() const { return core_->policy; }

}  // namespace host::web
