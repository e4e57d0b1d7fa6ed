#include "websocket_server/server.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif
#include <functional>
#include <sstream>
#include <vector>

#include "common/descriptors.hpp"
#include "common/log.hpp"

namespace qrn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_loopback_host(std::string host) {
    host = ascii_lower(host);
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

// Rust-like debug text of a string: quoted, with quotes, backslashes and control characters
// escaped.
std::string debug_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    std::ostringstream hex;
                    hex.imbue(std::locale::classic());
                    hex << "\\u{" << std::hex << static_cast<int>(c) << "}";
                    out += hex.str();
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::string debug_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "Null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "Bool(true)" : "Bool(false)";
        case Json::value_t::string:
            return "String(" + debug_string(value.get<std::string>()) + ")";
        case Json::value_t::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += debug_value(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "Object {";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += debug_string(key) + ": " + debug_value(item);
            }
            return out + "}";
        }
        default:
            return "Number(" + value.dump() + ")";
    }
}

// Console lines gathered and printed with one write. Under load a connection's lines are printed
// per burst rather than per message: the same lines in the same order, far fewer system calls.
class LogBatch {
  public:
    template <class... Parts>
    void add(const Parts&... parts) {
        if (!text_.empty()) text_.push_back('\n');
        (text_.append(std::string_view(parts)), ...);
        if (text_.size() >= 64 * 1024) flush();
    }
    void flush() {
        if (text_.empty()) return;
        log_stdout(text_);
        text_.clear();
    }

  private:
    std::string text_;
};

std::string endpoint_text(const tcp::endpoint& endpoint) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // a port is never written "8.080"
    out << endpoint;
    return out.str();
}

// A write the WebSocket layer makes by itself (a pong or a close frame), waiting for the
// connection's writer. Beast never has more than one of its own writes in flight.
struct ControlWrite {
    std::string bytes;
    std::move_only_function<void(error_code, std::size_t)> done;
};

struct ControlQueue {
    bool engaged = false;  // the connection's writer owns the write side
    bool ended = false;    // the writer has ended: control writes fail at once
    std::optional<ControlWrite> pending;
    std::function<void()> notify;  // wakes the writer
};

// The socket under the WebSocket layer. Reads go straight to the socket. Writes go straight to it
// until the connection's writer takes over; from then on the layer's own writes are handed to
// that writer, which sends them between whole frames of its own. So a socket has one write in
// flight at a time and a pong can never land inside a broadcast frame, while the writer is free
// to send several ready frames in one system call.
class FrameSocket {
  public:
    using executor_type = tcp::socket::executor_type;

    FrameSocket(tcp::socket socket, ControlQueue& control)
        : socket_(std::move(socket)), control_(&control) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }

    // Called each time the WebSocket layer has used up what it read and asks the socket for more.
    void before_read(std::function<void()> hook) { before_read_ = std::move(hook); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        if (before_read_) before_read_();
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                if (!control_->engaged) {
                    socket_.async_write_some(buffers, std::move(handler));
                    return;
                }
                // Completed through the handler's own executor, never inline.
                auto done = [handler = std::move(handler)](error_code ec,
                                                           std::size_t written) mutable {
                    asio::post(beast::bind_front_handler(std::move(handler), ec, written));
                };
                if (control_->ended || control_->pending) {
                    done(asio::error::operation_aborted, 0);
                    return;
                }
                ControlWrite write;
                write.bytes.resize(asio::buffer_size(buffers));
                asio::buffer_copy(asio::buffer(write.bytes), buffers);
                write.done = std::move(done);
                control_->pending = std::move(write);
                control_->notify();
            },
            token, buffers);
    }

  private:
    tcp::socket socket_;
    ControlQueue* control_;
    std::function<void()> before_read_;
};

void beast_close_socket(FrameSocket& stream) {
    error_code ec;
    stream.socket().close(ec);
}

// The closing handshake's last step, done by Beast on the socket itself. The close frame has
// already gone out through the writer (the layer's write completes only then).
template <class Handler>
void async_teardown(beast::role_type role, FrameSocket& stream, Handler&& handler) {
    websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

bool is_close_frame(const std::string& bytes) {
    return !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x0f) == 0x8;
}

// One client connection. The reader and the writer run as two coroutines on the connection's
// strand. The writer is the only one that writes once the connection is open: it takes every
// broadcast message that is ready (up to one system call's worth) and sends their pre-built
// frames in one gathered write, with any pong or close frame the reader's WebSocket layer made
// in between.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::string address, MessageSender sender,
            std::shared_ptr<MessageHistory> history, ServerLimits limits)
        : ws_(std::move(socket), control_),
          wake_(ws_.get_executor()),
          address_(std::move(address)),
          sender_(std::move(sender)),
          history_(std::move(history)),
          limits_(limits) {
        control_.notify = [this] { wake_.cancel(); };
        ws_.next_layer().before_read([this] { wake_receivers(/*all_read=*/false); });
    }

    asio::any_io_executor executor() { return ws_.get_executor(); }

    static asio::awaitable<void> run(std::shared_ptr<Session> self) {
        if (!co_await self->handshake()) co_return;
        log_stdout("✅ New WebSocket connection from " + self->address_);

        // Subscribe before copying the history, so nothing broadcast from now on is missed.
        std::weak_ptr<Session> weak = self;
        self->receiver_.emplace(self->sender_.subscribe([weak] {
            if (auto session = weak.lock())
                asio::post(session->executor(), [session] { session->wake_.cancel(); });
        }));
        co_await self->replay_history();

        self->control_.engaged = true;
        auto executor = self->executor();
        asio::co_spawn(executor, read_loop(self), asio::detached);
        asio::co_spawn(executor, write_loop(self), asio::detached);
    }

  private:
    // Frames per gathered write: what one writev takes through Asio.
    static constexpr std::size_t kMaxBuffers = 64;
    // Messages received from this client before the other writers are woken in any case, and
    // the longest they wait for it (a client that keeps streaming never holds the others up).
    static constexpr std::size_t kMaxUnwoken = 64;
    static constexpr std::chrono::microseconds kMaxWakeDelay{500};

    tcp::socket& socket() { return ws_.next_layer().socket(); }

    asio::awaitable<bool> handshake() {
        error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        // The request must arrive in time; the WebSocket layer then times its own handshake.
        asio::steady_timer deadline(executor(), limits_.handshake_timeout);
        deadline.async_wait([self = shared_from_this()](error_code wait_ec) {
            if (wait_ec) return;
            self->request_timed_out_ = true;
            error_code ignored;
            self->socket().cancel(ignored);
        });
        co_await http::async_read(ws_.next_layer(), buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        deadline.cancel();
        if (request_timed_out_) ec = beast::error::timeout;
        if (ec) {
            log_stdout("❌ WebSocket accept error: " + ec.message());
            co_return false;
        }
        auto request = parser.release();
        std::optional<std::string_view> origin;
        if (auto it = request.find(http::field::origin); it != request.end())
            origin = std::string_view(it->value().data(), it->value().size());
        if (!origin_allowed(origin)) {
            log_stdout("❌ WebSocket accept error: origin not allowed: " + std::string(*origin));
            http::response<http::string_body> refusal{http::status::forbidden, request.version()};
            refusal.set(http::field::content_type, "text/plain");
            refusal.body() = "origin not allowed";
            refusal.keep_alive(false);
            refusal.prepare_payload();
            co_await http::async_write(ws_.next_layer(), refusal,
                                       asio::redirect_error(asio::use_awaitable, ec));
            socket().shutdown(tcp::socket::shutdown_both, ec);
            co_return false;
        }

        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = limits_.handshake_timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.read_message_max(limits_.max_message_bytes);
        co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            log_stdout("❌ WebSocket accept error: " + ec.message());
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> replay_history() {
        std::vector<SharedMessage> copy;
        {
            std::lock_guard lock(history_->mutex);
            copy.assign(history_->messages.begin(), history_->messages.end());
        }
        if (copy.empty()) co_return;

        std::vector<SharedMessage> passing;
        for (auto& entry : copy) {
            if (replayable(entry->message)) {
                passing.push_back(entry);
            } else {
                log_stdout(
                    "⚠️ [WebSocket] Filtering out cancelled/served order from history: " +
                    debug_id(entry->message.data));
            }
        }
        if (passing.empty()) {
            log_stdout("📦 [WebSocket] No active orders in history to send to client " + address_);
            co_return;
        }
        log_stdout("📦 [WebSocket] Sending " + std::to_string(passing.size()) +
                   " filtered messages from history to client " + address_ +
                   " (filtered out cancelled/served)");
        // Nothing else writes yet, so the whole replay goes out as one gathered write; a failure
        // ends the replay like a failing single send would.
        std::vector<asio::const_buffer> frames;
        for (auto& entry : passing) frames.push_back(asio::buffer(entry->frame));
        error_code ec;
        co_await asio::async_write(socket(), frames, asio::redirect_error(asio::use_awaitable, ec));
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
        beast::flat_buffer buffer;
        for (;;) {
            error_code ec;
            co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == websocket::error::closed) {
                log_stdout("❌ WebSocket connection closed: " + self->address_);
                break;
            }
            if (ec && !self->stopping_) {
                // Gone without a close frame: reset, probes unanswered, a frame cut short.
                log_stdout("❌ WebSocket connection lost: " + self->address_ + ": " + ec.message());
                break;
            }
            if (ec || self->stopping_) break;
            if (!self->ws_.got_text()) {  // binary messages carry nothing for us
                buffer.consume(buffer.size());
                continue;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            self->handle_text(text);
        }
        self->wake_receivers(/*all_read=*/true);
        self->stop();
    }

    // Messages this client sends are put on the channel at once, but the other connections'
    // writers are woken only when the client has no more input at hand (or after a good batch):
    // a burst of messages then reaches each station in a few gathered writes instead of one
    // write per message, and a lone message is not held up at all.
    void wake_receivers(bool all_read) {
        if (unwoken_ == 0) return;
        if (!all_read && unwoken_ < kMaxUnwoken &&
            std::chrono::steady_clock::now() - first_unwoken_ < kMaxWakeDelay) {
            error_code ec;
            if (socket().available(ec) > 0 && !ec) return;  // the layer reads it at once
        }
        unwoken_ = 0;
        sender_.wake_waiting();
    }

    void handle_text(const std::string& text) {
        LogBatch log;
        log.add("📥 [WebSocket] Received message: ", text);
        auto json = parse_json(text);
        Result<WebSocketMessage> message = json ? WebSocketMessage::from_json(*json)
                                                : Result<WebSocketMessage>(fail(json.error()));
        if (!message) {
            log.add("❌ [WebSocket] Failed to parse message");
            log.flush();
            return;
        }
        log.add("✅ [WebSocket] Parsed message type: ", message->message_type);
        auto sent = sender_.send(make_outbound(std::move(*message)), /*wake=*/false);
        if (sent && unwoken_++ == 0) first_unwoken_ = std::chrono::steady_clock::now();
        if (sent)
            log.add("✅ [WebSocket] Broadcasted successfully");
        else
            log.add("❌ [WebSocket] Broadcast failed: ", sent.error());
        log.flush();
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
        auto& receiver = *self->receiver_;
        auto& control = self->control_;
        LogBatch log;
        std::vector<SharedMessage> batch;
        std::vector<asio::const_buffer> buffers;  // both grow on first use: idle ones stay small
        while (!self->stopping_) {
            batch.clear();
            buffers.clear();
            std::optional<ControlWrite> reply = std::exchange(control.pending, std::nullopt);
            if (reply) {
                buffers.push_back(asio::buffer(reply->bytes));
                // No message may follow a close frame.
                if (is_close_frame(reply->bytes)) self->closed_ = true;
            }
            if (!self->closed_) {
                // Lagging drops the oldest messages for this client alone; it goes on.
                (void)receiver.try_recv_many(batch, kMaxBuffers - buffers.size());
                for (const auto& message : batch) buffers.push_back(asio::buffer(message->frame));
            }
            if (buffers.empty()) {
                if (!self->closed_ && !receiver.arm()) continue;
                log.flush();  // nothing more to send for now
                self->wake_.expires_at(asio::steady_timer::time_point::max());
                error_code ec;
                co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                continue;
            }

            error_code ec;
            std::size_t written = co_await asio::async_write(
                self->socket(), buffers, asio::redirect_error(asio::use_awaitable, ec));
            if (reply) {
                const auto size = reply->bytes.size();
                reply->done(written >= size ? error_code{} : ec, std::min(written, size));
                written -= std::min(written, size);
            }
            if (self->stopping_) break;
            // Each message's lines as if it had been sent on its own: a message whose frame went
            // out whole counts as sent, the first one that did not reports the failure.
            bool failed = false;
            for (const auto& message : batch) {
                log.add("📤 [WebSocket] Broadcasting to client ", self->address_,
                        ": message_type=", message->message.message_type);
                if (written < message->frame.size()) {
                    log.add("❌ [WebSocket] Failed to send to client ", self->address_, ": ",
                            ec.message());
                    failed = true;
                    break;
                }
                written -= message->frame.size();
                log.add("✅ [WebSocket] Message sent to client ", self->address_);
            }
            if (failed || (ec && batch.empty())) break;
        }
        log.flush();
        control.ended = true;
        if (auto reply = std::exchange(control.pending, std::nullopt))
            reply->done(asio::error::operation_aborted, 0);
        self->stop();
    }

    // Ends whichever of the reader and writer is still running; the connection closes when the
    // last of them lets go of the session.
    void stop() {
        if (stopping_) return;
        stopping_ = true;
        wake_.cancel();
        error_code ignored;
        socket().cancel(ignored);
    }

    ControlQueue control_;  // before ws_, which refers to it
    websocket::stream<FrameSocket> ws_;
    asio::steady_timer wake_;
    std::string address_;
    MessageSender sender_;
    std::shared_ptr<MessageHistory> history_;
    ServerLimits limits_;
    std::optional<MessageReceiver> receiver_;
    bool stopping_ = false;
    bool closed_ = false;  // a close frame has been written
    bool request_timed_out_ = false;
    std::size_t unwoken_ = 0;  // messages put on the channel since the writers were last woken
    std::chrono::steady_clock::time_point first_unwoken_;
};

// Probes start after half the time of silence and three unanswered ones end the connection;
// the same bound applies to data the peer never acknowledges (a writer blocked on a dead peer).
void detect_dead_peer(tcp::socket& socket, std::chrono::seconds timeout) {
    error_code ec;
    socket.set_option(asio::socket_base::keep_alive(true), ec);
#if defined(TCP_KEEPIDLE) && defined(TCP_USER_TIMEOUT)
    const int total = static_cast<int>(std::max<std::int64_t>(timeout.count(), 3));
    const int idle = total / 2, interval = std::max(1, (total - idle) / 3), probes = 3;
    const unsigned user_timeout_ms = static_cast<unsigned>(total) * 1000;
    const int fd = socket.native_handle();
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
#endif
}

// Takes one waiting connection, close-on-exec. The acceptor is non-blocking: a connection that
// went away before it was taken answers "would block".
void accept_cloexec(tcp::acceptor& acceptor, tcp::socket& socket, error_code& ec) {
#ifdef _WIN32
    acceptor.accept(socket, ec);
#else
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        ec.assign(errno, asio::error::get_system_category());
        return;
    }
    socket.assign(tcp::v4(), fd, ec);
    if (ec) ::close(fd);
#endif
}

// Errors that say the listener itself is gone; any other failure (out of descriptors or memory,
// a connection aborted or refused by the network) passes, and accepting resumes after a pause.
bool listener_lost(const error_code& ec) {
    return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
           ec == asio::error::invalid_argument || ec == asio::error::not_socket;
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// `state` is the process's own WebSocket state, which outlives the network runtime's tasks.
asio::awaitable<void> accept_loop(tcp::acceptor acceptor, WebSocketState& state,
                                  MessageSender sender, std::shared_ptr<MessageHistory> history,
                                  ServerLimits limits) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        error_code ec;
        co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
        tcp::socket socket(asio::make_strand(acceptor.get_executor()));
        if (!ec) accept_cloexec(acceptor, socket, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again ||
            ec == asio::error::interrupted)
            continue;
        if (ec && listener_lost(ec)) break;
        if (ec) {
            pause.expires_after(kAcceptRetryPause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        auto remote = socket.remote_endpoint(ec);
        if (ec) continue;  // the client left before we saw it
        socket.set_option(tcp::no_delay(true), ec);
        detect_dead_peer(socket, limits.dead_peer_timeout);
        auto session = std::make_shared<Session>(std::move(socket), endpoint_text(remote), sender,
                                                 history, limits);
        asio::co_spawn(session->executor(), Session::run(session), asio::detached);
    }
    // No longer listening: the page is told so instead of a server that takes no one, and may
    // start it again.
    std::lock_guard lock(state.sender_mutex);
    state.sender.reset();
    state.running.store(false);
}

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    tcp::acceptor acceptor(executor);
    error_code ec;
    open_cloexec(acceptor, endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted host rebind while old connections linger in TIME_WAIT; a port with a live
    // listener still answers "address in use". (On Windows the same option would let another
    // program take over a port in use, so it is not set there.)
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
        // The address-in-use case is told apart by its code; its wording differs per platform.
        if (ec == asio::error::address_in_use)
            return fail("Port " + std::to_string(port) +
                        " zaten kullanımda. Server zaten çalışıyor olabilir.");
        return fail("Port " + std::to_string(port) + " bağlanamadı: " + ec.message() +
                    ". Port zaten kullanımda olabilir.");
    }
    return acceptor;
}

}  // namespace

bool origin_allowed(std::optional<std::string_view> origin) {
    if (!origin) return true;
    // Pages in sandboxed frames and opaque documents send "null": never one of the host's pages.
    if (*origin == "null") return false;
    auto separator = origin->find("://");
    if (separator == std::string_view::npos) return true;
    auto scheme = ascii_lower(origin->substr(0, separator));
    if (scheme != "http" && scheme != "https") return true;  // the host's own page scheme
    auto authority = origin->substr(separator + 3);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(0, close + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return is_loopback_host(std::string(host));
}

bool replayable(const WebSocketMessage& message) {
    if (message.message_type != "new_order") return true;
    if (!message.data.is_object()) return true;
    auto status = message.data.find("status");
    if (status == message.data.end() || !status->is_string()) return true;
    auto lowered = ascii_lower(status->get<std::string>());
    return lowered != "cancelled" && lowered != "served";
}

std::string debug_id(const Json& data) {
    if (data.is_object()) {
        if (auto id = data.find("id"); id != data.end()) return debug_value(*id);
    }
    return "Null";
}

Result<std::optional<std::uint16_t>> start_server(WebSocketState& state, std::uint16_t port) {
    if (state.running.load()) {
        log_stdout("⚠️ WebSocket server zaten başlatılmış, tekrar başlatılmıyor");
        return std::optional<std::uint16_t>{};
    }
    MessageSender sender(kChannelCapacity);
    const std::string address = "0.0.0.0:" + std::to_string(port);
    auto acceptor = QRN_TRY(bind_listener(state.executor, port));
    error_code ec;
    const std::uint16_t bound = acceptor.local_endpoint(ec).port();
    log_stdout("✅ WebSocket server started on " + address);

    {
        std::lock_guard lock(state.sender_mutex);
        state.sender = sender;
    }
    state.running.store(true);
    asio::co_spawn(state.executor,
                   accept_loop(std::move(acceptor), state, sender, state.history, state.limits),
                   asio::detached);
    log_stdout("✅ Local WebSocket server started on port " + std::to_string(port));
    return std::optional<std::uint16_t>(bound);
}

Result<Json> start_local_websocket_server(WebSocketState& state, std::uint16_t port,
                                          [[maybe_unused]] const std::string& device_name,
                                          [[maybe_unused]] const std::string& device_type) {
    QRN_TRY(start_server(state, port));
    return Json(nullptr);
}

}  // namespace qrn
