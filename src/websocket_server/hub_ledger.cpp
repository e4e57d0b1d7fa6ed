#include "websocket_server/hub_ledger.hpp"

#include <algorithm>

namespace qrn {

void HubLedger::note_order(const std::string& order_id, const std::string& owner) {
    if (order_id.empty() || owner.empty()) return;
    std::lock_guard lock(mutex_);
    if (!owners_.emplace(order_id, owner).second) return;
    order_ids_.push_back(order_id);
    if (order_ids_.size() > kMaxOrders) {
        owners_.erase(order_ids_.front());
        order_ids_.pop_front();
    }
}

std::optional<std::string> HubLedger::owner_of(const std::string& order_id) const {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(order_id);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
}

void HubLedger::keep(const std::string& order_id, SharedMessage message) {
    std::lock_guard lock(mutex_);
    if (!owners_.contains(order_id)) return;  // nobody to deliver it to
    if (kept_.insert_or_assign(order_id, std::move(message)).second) kept_ids_.push_back(order_id);
    if (kept_ids_.size() > kMaxKept) {
        kept_.erase(kept_ids_.front());
        kept_ids_.pop_front();
    }
}

void HubLedger::settle(const std::string& order_id, const std::string& by) {
    std::lock_guard lock(mutex_);
    auto owner = owners_.find(order_id);
    if (owner == owners_.end() || owner->second != by) return;
    if (kept_.erase(order_id)) std::erase(kept_ids_, order_id);
}

std::vector<SharedMessage> HubLedger::kept_for(const std::string& owner) const {
    std::lock_guard lock(mutex_);
    std::vector<SharedMessage> out;
    for (const auto& id : kept_ids_) {
        auto owner_it = owners_.find(id);
        if (owner_it != owners_.end() && owner_it->second == owner) out.push_back(kept_.at(id));
    }
    return out;
}

void HubLedger::clear() {
    std::lock_guard lock(mutex_);
    owners_.clear();
    order_ids_.clear();
    kept_.clear();
    kept_ids_.clear();
}

}  // namespace qrn
