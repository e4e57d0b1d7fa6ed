#pragma once

// Keeping the station network alive when the till that serves it dies. Every till on the list of
// hub candidates listens; the first live one in the order serves and the others stand by
// (turning stations away with "standby"). A standing-by candidate probes the others, holds a
// link to the serving hub (hearing every open order, so it can replay them) and takes over when
// the hub has been silent for a while.
//
// The rule, chosen so that exactly one till serves and stations never bounce between two:
// - whoever serves keeps serving while it lives ("sticky"): a former hub that comes back stands
//   by and joins as a station until the serving till hands over or dies;
// - when no candidate has been heard serving for `kSilence`, the first live candidate in the
//   order takes over; a later one waits a little longer (`kGrace`) for the earlier ones first;
// - if two ever serve (a race, a healed network), the later one in the order hands over.

// clang-format off
#include <utility>  // Boost 1.74's awaitable.hpp needs it first
// clang-format on
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "websocket_server/websocket_state.hpp"

namespace qrn {

using namespace std::chrono_literals;

// Another candidate as the last probe saw it.
struct PeerView {
    bool alive = false;    // its host answered
    bool serving = false;  // and it serves the network
};

// The decision alone, on a clock of the caller's: tested without a network.
class HubElection {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSilence = 3s;
    static constexpr std::chrono::milliseconds kGrace = 1500ms;
    enum class Action { Stay, Serve, Yield };

    explicit HubElection(Clock::time_point started)
        : last_hub_seen_(started - kSilence) {}

    // A serving hub (other than this host) was heard at `at`.
    void heard_hub(Clock::time_point at) { last_hub_seen_ = std::max(last_hub_seen_, at); }
    // `peers` has one entry per candidate in order; entry `me` is this host and is ignored.
    Action decide(Clock::time_point now, std::size_t me, const std::vector<PeerView>& peers,
                  bool serving);
    // Serving after a hand-over is held off until another candidate has had time to take over.
    void hand_over(Clock::time_point now) { hold_until_ = now + kSilence + kGrace; }

  private:
    Clock::time_point last_hub_seen_;
    Clock::time_point hold_until_{};
};

// Runs the election for this host on the network runtime, from the first start of its server
// until the process ends. Only a host that holds the station key and is on the list acts; any
// other host serves as it always has.
class HubSupervisor : public std::enable_shared_from_this<HubSupervisor> {
  public:
    explicit HubSupervisor(WebSocketState& state);
    void start();
    // The serving hub steps down so that the first other live candidate takes over.
    void hand_over();
    // What the link light and the console show: {serving, hubId, hubName, takingOver}.
    Json status() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace qrn
