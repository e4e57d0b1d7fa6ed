#include "websocket_server/listener.hpp"

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif
#include <sstream>

#include "common/descriptors.hpp"
#include "common/log.hpp"
#include "websocket_server/hub_supervisor.hpp"
#include "websocket_server/session.hpp"

namespace qrn {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string endpoint_text(const tcp::endpoint& endpoint) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // a port is never written "8.080"
    out << endpoint;
    return out.str();
}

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
                                  std::shared_ptr<ServerShared> shared) {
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
        const std::string address = endpoint_text(remote);
        std::string gate_key = remote.address().to_string();
        if (auto refusal = shared->gate.enter(gate_key)) {
            ++shared->counters->refused_connections;
            shared->refusals.log("🚫 [WebSocket] Connection refused from " + address + ": " +
                                 *refusal);
            socket.close(ec);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        detect_dead_peer(socket, shared->limits.dead_peer_timeout);
        start_session(std::move(socket), address, std::move(gate_key), shared);
    }
    // No longer listening: the page is told so instead of a server that takes no one, and may
    // start it again.
    std::lock_guard lock(state.sender_mutex);
    state.sender.reset();
    state.running.store(false);
    state.port.store(0);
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

Result<std::optional<std::uint16_t>> start_server(WebSocketState& state, std::uint16_t port) {
    if (state.running.load()) {
        log_stdout("⚠️ WebSocket server zaten başlatılmış, tekrar başlatılmıyor");
        return std::optional<std::uint16_t>{};
    }
    // The till makes the restaurant's station key the first time it serves the network.
    if (state.trust) QRN_TRY(state.trust->prepare_hub());
    const auto& limits = state.limits;
    MessageSender sender(kChannelCapacity, limits.channel_max_bytes);
    const std::string address = "0.0.0.0:" + std::to_string(port);
    auto acceptor = QRN_TRY(bind_listener(state.executor, port));
    error_code ec;
    const std::uint16_t bound = acceptor.local_endpoint(ec).port();
    log_stdout("✅ WebSocket server started on " + address);
    if (state.open_network())
        log_stdout(
            "⚠️ [WebSocket] Open station network: any client on the network hears and speaks "
            "(QRN_OPEN_STATION_NETWORK)");

    auto shared = std::make_shared<ServerShared>(sender, state,
                                                 state.open_network() ? nullptr : state.trust);
    {
        std::lock_guard lock(state.sender_mutex);
        state.sender = sender;
    }
    state.port.store(bound);
    ++state.generation;
    const bool closed = state.trust && !state.open_network();
    // A hub candidate listens at once but serves only when the election says so.
    state.serving->store(!(closed && state.trust->candidate_index()));
    state.running.store(true);
    if (closed) {
        state.supervisor = std::make_shared<HubSupervisor>(state);
        state.supervisor->start();
    }
    asio::co_spawn(state.executor, accept_loop(std::move(acceptor), state, std::move(shared)),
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

std::optional<std::uint16_t> listening_port(const WebSocketState& state) {
    if (!state.running.load()) return std::nullopt;
    const auto port = state.port.load();
    if (port == 0) return std::nullopt;
    return port;
}

}  // namespace qrn
