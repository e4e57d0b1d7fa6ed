#pragma once

#include <string>
#include <unordered_map>

#include "store/orders.hpp"

namespace qrn {

// In-memory caches created empty at start and never written afterwards, so readers need no lock.
struct AppState {
    // Orders by id; read by get_kitchen_orders.
    std::unordered_map<std::string, store::Order> order_cache;
};

}  // namespace qrn
