#pragma once

// Shared states handed to commands by key ("db", "alarm", "state", ...). Each is registered once,
// at start-up, and then only read; commands get a reference, never a copy.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "common/result.hpp"

namespace qrn {

class StateRegistry {
  public:
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::unique_lock lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(state);
    }

    template <class T>
    std::shared_ptr<T> find() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The bridge's own error when a command names a state that was never registered.
    template <class T>
    Result<std::shared_ptr<T>> get(std::string_view key) const {
        if (auto state = find<T>()) return state;
        return fail("state not managed for field `" + std::string(key) + "`");
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qrn
