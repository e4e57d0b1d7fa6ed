/*
 * Records which station owns each order and holds the messages that owner has yet to act on, in
 * memory and under one mutex. An order has to be noted with its owner first: messages for an order
 * without one are dropped, and only that owner's settling removes what is kept. The order lists
 * are bounded and lose their oldest entry first. The catalogue does not depend on orders and
 * survives clear().
 */
#include "websocket_server/hub_ledger.hpp"

#include <algorithm>

namespace qrn {

void HubLedger::note_order(const std::string& order_id, const std::string& owner) {
    if (order_id.empty() || owner.empty()) return;
    std::lock_guard lock(mutex_);
    if (!owners_.emplace(order_id, owner).second) return;
    order_ids_.push_back(order_id);
    // Checked after the push, so order 2001 drops the oldest. Messages kept for a dropped order
    // are no longer returned, because kept_for looks the owner up again.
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
    // The flag is true for a new id only, so a newer message replaces the old one without moving
    // the order's place or listing its id twice.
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
    auto owned = [&](const std::string& id) {
        auto it = owners_.find(id);
        return it != owners_.end() && it->second == owner;
    };
    // kept_ids_ and kept_ hold the same ids, so at() finds each one.
    for (const auto& id : kept_ids_)
        if (owned(id)) out.push_back(kept_.at(id));
    for (const auto& change : changes_)
        if (owned(change.order_id)) out.push_back(change.message);
    return out;
}

void HubLedger::keep_change(const std::string& order_id, const std::string& change_id,
                            SharedMessage message) {
    if (change_id.empty()) return;
    std::lock_guard lock(mutex_);
    if (!owners_.contains(order_id)) return;
    if (std::ranges::any_of(changes_, [&](const Change& c) { return c.change_id == change_id; }))
        return;  // asked again: kept once
    changes_.push_back({order_id, change_id, std::move(message)});
    if (changes_.size() > kMaxKept * 2) changes_.pop_front();
}

void HubLedger::settle_change(const std::string& change_id, const std::string& by) {
    std::lock_guard lock(mutex_);
    std::erase_if(changes_, [&](const Change& c) {
        if (c.change_id != change_id) return false;
        auto owner = owners_.find(c.order_id);
        return owner != owners_.end() && owner->second == by;
    });
}

void HubLedger::offer_catalogue(std::int64_t version, const std::string& editor,
                                SharedMessage message) {
    std::lock_guard lock(mutex_);
    // Equal versions are decided by the greater editor, so the order of arrival does not matter:
    // version 5 from "b" replaces version 5 from "a", but not the reverse.
    if (version < catalogue_version_ ||
        (version == catalogue_version_ && editor <= catalogue_editor_))
        return;
    catalogue_version_ = version;
    catalogue_editor_ = editor;
    catalogue_ = std::move(message);
}

SharedMessage HubLedger::catalogue() const {
    std::lock_guard lock(mutex_);
    return catalogue_;
}

void HubLedger::clear() {
    std::lock_guard lock(mutex_);
    owners_.clear();
    order_ids_.clear();
    kept_.clear();
    kept_ids_.clear();
    changes_.clear();
}

}  // namespace qrn
