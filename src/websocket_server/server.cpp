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
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <sstream>
#include <vector>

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
    void add(std::string_view line) {
        if (!text_.empty()) text_.push_back('\n');
        text_.append(line);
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
    out << endpoint;
    return out.str();
}

// One client connection. The reader and the writer run as two coroutines on the connection's
// strand; the writer is the only one that writes application frames (Beast answers pings itself,
// serialized with our writes), so there is never more than one write in flight.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::string address, MessageSender sender,
            std::shared_ptr<MessageHistory> history, ServerLimits limits)
        : ws_(std::move(socket)),
          wake_(ws_.get_executor()),
          address_(std::move(address)),
          sender_(std::move(sender)),
          history_(std::move(history)),
          limits_(limits) {}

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

        auto executor = self->executor();
        asio::co_spawn(executor, read_loop(self), asio::detached);
        asio::co_spawn(executor, write_loop(self), asio::detached);
    }

  private:
    asio::awaitable<bool> handshake() {
        error_code ec;
        auto& stream = beast::get_lowest_layer(ws_);
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        parser.header_limit(16 * 1024);
        stream.expires_after(limits_.handshake_timeout);
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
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
            co_await http::async_write(stream, refusal,
                                       asio::redirect_error(asio::use_awaitable, ec));
            stream.socket().shutdown(tcp::socket::shutdown_both, ec);
            co_return false;
        }

        // From here the WebSocket layer keeps its own time limits.
        stream.expires_never();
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
        ws_.text(true);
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
        for (auto& entry : passing) {
            error_code ec;
            co_await ws_.async_write(asio::buffer(entry->json),
                                     asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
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
            if (ec || self->stopping_) break;
            if (!self->ws_.got_text()) {  // binary messages carry nothing for us
                buffer.consume(buffer.size());
                continue;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            self->handle_text(text);
        }
        self->stop();
    }

    void handle_text(const std::string& text) {
        LogBatch log;
        log.add("📥 [WebSocket] Received message: " + text);
        auto json = parse_json(text);
        Result<WebSocketMessage> message = json ? WebSocketMessage::from_json(*json)
                                                : Result<WebSocketMessage>(fail(json.error()));
        if (!message) {
            log.add("❌ [WebSocket] Failed to parse message");
            log.flush();
            return;
        }
        log.add("✅ [WebSocket] Parsed message type: " + message->message_type);
        auto sent = sender_.send(make_outbound(std::move(*message)));
        if (sent)
            log.add("✅ [WebSocket] Broadcasted successfully");
        else
            log.add("❌ [WebSocket] Broadcast failed: " + sent.error());
        log.flush();
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
        auto& receiver = *self->receiver_;
        LogBatch log;
        while (!self->stopping_) {
            auto received = receiver.try_recv();
            if (received.status == RecvStatus::Lagged) continue;  // the oldest are lost; go on
            if (received.status == RecvStatus::Value) {
                const auto& message = *received.value;
                log.add("📤 [WebSocket] Broadcasting to client " + self->address_ +
                        ": message_type=" + message.message.message_type);
                error_code ec;
                co_await self->ws_.async_write(asio::buffer(message.json),
                                               asio::redirect_error(asio::use_awaitable, ec));
                if (self->stopping_) break;
                if (ec) {
                    log.add("❌ [WebSocket] Failed to send to client " + self->address_ + ": " +
                            ec.message());
                    break;
                }
                log.add("✅ [WebSocket] Message sent to client " + self->address_);
                continue;
            }
            if (!receiver.arm()) continue;
            log.flush();  // nothing more to send for now
            self->wake_.expires_at(asio::steady_timer::time_point::max());
            error_code ec;
            co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        log.flush();
        self->stop();
    }

    // Ends whichever of the reader and writer is still running; the connection closes when the
    // last of them lets go of the session.
    void stop() {
        if (stopping_) return;
        stopping_ = true;
        wake_.cancel();
        beast::get_lowest_layer(ws_).cancel();
    }

    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer wake_;
    std::string address_;
    MessageSender sender_;
    std::shared_ptr<MessageHistory> history_;
    ServerLimits limits_;
    std::optional<MessageReceiver> receiver_;
    bool stopping_ = false;
};

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, MessageSender sender,
                                  std::shared_ptr<MessageHistory> history, ServerLimits limits) {
    for (;;) {
        error_code ec;
        auto socket = co_await acceptor.async_accept(
            asio::any_io_executor(asio::make_strand(acceptor.get_executor())),
            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // existing connections go on; no new ones are taken
        auto remote = socket.remote_endpoint(ec);
        if (ec) continue;  // the client left before we saw it
        socket.set_option(tcp::no_delay(true), ec);
        auto session = std::make_shared<Session>(std::move(socket), endpoint_text(remote), sender,
                                                 history, limits);
        asio::co_spawn(session->executor(), Session::run(session), asio::detached);
    }
}

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // Lets a restarted host rebind while old connections linger in TIME_WAIT; a port with a live
    // listener still answers "address in use". (On Windows the same option would let another
    // program take over a port in use, so it is not set there.)
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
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

    asio::co_spawn(state.executor,
                   accept_loop(std::move(acceptor), sender, state.history, state.limits),
                   asio::detached);
    {
        std::lock_guard lock(state.sender_mutex);
        state.sender = sender;
    }
    state.running.store(true);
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
