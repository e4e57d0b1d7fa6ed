#pragma once

// The shared state of the station network: the broadcast channel's sending end once a server is
// running, the running flag, and the replay history of recent new-order messages. Where both
// locks are needed, `sender_mutex` is taken before `history->mutex`.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "websocket_server/broadcast_channel.hpp"
#include "websocket_server/websocket_message.hpp"

namespace qrn {

inline constexpr std::size_t kChannelCapacity = 1024;
inline constexpr std::size_t kHistoryLimit = 100;

using MessageSender = BroadcastSender<SharedMessage>;
using MessageReceiver = BroadcastReceiver<SharedMessage>;

struct MessageHistory {
    std::mutex mutex;
    std::deque<SharedMessage> messages;  // oldest first, at most kHistoryLimit
};

// Limits that keep one misbehaving client from exhausting the host.
struct ServerLimits {
    std::size_t max_message_bytes = 1024 * 1024;
    std::chrono::milliseconds handshake_timeout{30'000};
    // A station that vanished without closing (power cut, Wi-Fi gone) is found by TCP keepalive
    // probes once its connection has been silent this long, and dropped; so is one whose
    // unacknowledged data waits that long. Whole seconds.
    std::chrono::seconds dead_peer_timeout{60};
};

struct WebSocketState {
    // `executor` is the network runtime the server's accept loop and connections run on.
    explicit WebSocketState(boost::asio::any_io_executor executor, ServerLimits limits = {})
        : executor(std::move(executor)), limits(limits) {}

    boost::asio::any_io_executor executor;
    ServerLimits limits;

    std::mutex sender_mutex;
    std::optional<MessageSender> sender;
    std::atomic<bool> running{false};
    std::shared_ptr<MessageHistory> history = std::make_shared<MessageHistory>();
};

}  // namespace qrn
