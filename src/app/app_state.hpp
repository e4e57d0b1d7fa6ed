#pragma once

#include <string>
#include <unordered_map>

namespace qrn {

// In-memory caches created empty at start and never written afterwards, so readers need no lock.
struct AppState {
};

}  // namespace qrn
