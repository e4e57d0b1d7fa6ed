#pragma once

// What the hub knows about whose orders are whose, and the bumps and recalls it keeps for an
// order's owner until the owner has acted on them: a till that was down when the kitchen bumped
// its order hears the bump when it comes back, whichever till serves the network by then.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "websocket_server/websocket_message.hpp"

namespace qrn {

class HubLedger {
  public:
    static constexpr std::size_t kMaxOrders = 2000;
    static constexpr std::size_t kMaxKept = 500;

    // The first station to announce an order owns it; later announcements (a relay, a new
    // status) do not change that.
    void note_order(const std::string& order_id, const std::string& owner);
    std::optional<std::string> owner_of(const std::string& order_id) const;
    // A bump or recall for an owned order, kept (the latest per order) until the order settles.
    void keep(const std::string& order_id, SharedMessage message);
    // The order's owner (`by`) has set its status: nothing more to deliver for it. A change
    // announced by anyone else (a till relaying a tablet's order) leaves the owner's due.
    void settle(const std::string& order_id, const std::string& by);
    // What is kept for `owner`'s orders, oldest first.
    std::vector<SharedMessage> kept_for(const std::string& owner) const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> owners_;
    std::deque<std::string> order_ids_;  // oldest first, for the bound
    std::unordered_map<std::string, SharedMessage> kept_;
    std::deque<std::string> kept_ids_;
};

}  // namespace qrn
