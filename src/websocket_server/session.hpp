#pragma once

// One client connection of the station network, from its HTTP upgrade to its last frame: the
// proof of a paired station (or the pairing of a new one on the pairing path), the replay of open
// orders, then a reader that relays what the station may send and a writer that sends it every
// broadcast.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "websocket_server/admission.hpp"
#include "websocket_server/websocket_state.hpp"

namespace qrn {

// What every connection of one server shares.
struct ServerShared {
    ServerShared(MessageSender sender, const WebSocketState& state, std::shared_ptr<StationTrust> trust)
        : sender(std::move(sender)),
          history(state.history),
          limits(state.limits),
          trust(std::move(trust)),
          counters(state.counters),
          serving(state.serving),
          ledger(state.ledger),
          seal_links(state.seal_links),
          gate(state.limits) {}

    MessageSender sender;
    std::shared_ptr<MessageHistory> history;
    ServerLimits limits;
    std::shared_ptr<StationTrust> trust;  // none: the open network
    std::shared_ptr<AdmissionCounters> counters;
    std::shared_ptr<std::atomic<bool>> serving;
    std::shared_ptr<HubLedger> ledger;
    bool seal_links;
    ConnectionGate gate;
    RefusalLog refusals;
    // The lines of connections that have not proved anything yet: throttled apart, so a crowd of
    // them neither floods the log nor holds back a refusal or a closing.
    RefusalLog unproven;
};

// Runs the connection on the socket's own executor. `gate_key` is the client's address as the
// connection gate counts it; the connection leaves the gate when it ends.
void start_session(boost::asio::ip::tcp::socket socket, std::string address, std::string gate_key,
                   std::shared_ptr<ServerShared> shared);

// Whether a history entry is still worth replaying to a station that connects now.
bool replayable(const OutboundMessage& message);

}  // namespace qrn
