#pragma once

// What the hub knows about whose orders are whose, and the bumps and recalls it keeps for an
// order's owner until the owner has acted on them: a till that was down when the kitchen bumped
// its order hears the bump when it comes back, whichever till serves the network by then.

#include <cstddef>
#include <cstdint>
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
    // A change of an order asked by another till (lines, payment, a move): kept, each one, in
    // order, until the owner answers that it has applied it.
    void keep_change(const std::string& order_id, const std::string& change_id,
                     SharedMessage message);
    void settle_change(const std::string& change_id, const std::string& by);
    // What is kept for `owner`'s orders, oldest first: the kitchen's latest word on each order,
    // then the changes in the order they were asked.
    std::vector<SharedMessage> kept_for(const std::string& owner) const;

    // The newest menu and floor heard (by version, then publisher), for every station that
    // connects.
    void offer_catalogue(std::int64_t version, const std::string& editor, SharedMessage message);
    SharedMessage catalogue() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> owners_;
    std::deque<std::string> order_ids_;  // oldest first, for the bound
    std::unordered_map<std::string, SharedMessage> kept_;
    std::deque<std::string> kept_ids_;
    struct Change {
        std::string order_id, change_id;
        SharedMessage message;
    };
    std::deque<Change> changes_;
    std::int64_t catalogue_version_ = -1;
    std::string catalogue_editor_;
    SharedMessage catalogue_;
};

}  // namespace qrn
