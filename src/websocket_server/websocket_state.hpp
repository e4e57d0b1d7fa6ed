#pragma once

// The shared state of the station network: the broadcast channel's sending end once a server is
// running, the running flag, the replay history of recent new-order messages, and what admits
// stations (pairing, limits, counters). Where both locks are needed, `sender_mutex` is taken
// before `history->mutex`.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "websocket_server/admission.hpp"
#include "websocket_server/broadcast_channel.hpp"
#include "websocket_server/hub_ledger.hpp"
#include "websocket_server/station_links.hpp"
#include "websocket_server/websocket_message.hpp"

namespace qrn {

class HubSupervisor;

inline constexpr std::size_t kChannelCapacity = kChannelMaxMessages;
inline constexpr std::size_t kHistoryLimit = kHistoryMaxMessages;

using MessageSender = BroadcastSender<SharedMessage>;
using MessageReceiver = BroadcastReceiver<SharedMessage>;

struct MessageHistory {
    std::mutex mutex;
    std::deque<SharedMessage> messages;  // oldest first, at most kHistoryLimit
    std::size_t bytes = 0;               // their weight, at most the limits' history_max_bytes
};

struct WebSocketState {
    // `executor` is the network runtime the server's accept loop and connections run on.
    // Without `trust` the network is open: any client hears and speaks (tests of the message
    // rules, legacy stations).
    explicit WebSocketState(boost::asio::any_io_executor executor, ServerLimits limits = {},
                            std::shared_ptr<StationTrust> trust = nullptr)
        : executor(std::move(executor)), limits(limits), trust(std::move(trust)) {}

    bool open_network() const { return !trust || trust->open_network(); }

    boost::asio::any_io_executor executor;
    ServerLimits limits;
    std::shared_ptr<StationTrust> trust;
    std::shared_ptr<AdmissionCounters> counters = std::make_shared<AdmissionCounters>();

    std::mutex sender_mutex;
    std::optional<MessageSender> sender;
    std::atomic<bool> running{false};
    std::atomic<std::uint16_t> port{0};  // bound by the running server
    // False while this host listens as a hub candidate that another till serves for: stations
    // are turned away ("standby") and the broadcasts answer that no server runs.
    std::shared_ptr<std::atomic<bool>> serving = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<MessageHistory> history = std::make_shared<MessageHistory>();
    std::shared_ptr<HubLedger> ledger = std::make_shared<HubLedger>();
    // Counts the server's starts; the supervisor of an earlier start stops when it changes.
    std::atomic<std::uint64_t> generation{0};
    std::shared_ptr<HubSupervisor> supervisor;  // on the closed network, from the first start
    // On the closed network every frame after the proofs is sealed (link_seal.hpp). Only the
    // fan-out benchmark turns it off, to compare with plain frames.
    bool seal_links = true;
    // The sealed links this host's pages hold to the hub.
    std::shared_ptr<PageLinks> page_links = std::make_shared<PageLinks>();
};

}  // namespace qrn
