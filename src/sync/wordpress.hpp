#pragma once

// Checks a restaurant's WordPress site with the given credentials: its REST product list must
// answer with a success status. Nothing is read from the answer or stored.

#include <string>

#include "common/result.hpp"

namespace qrn::sync {

// "WordPress sync successful", or "Failed to connect: ..." / "WordPress sync failed: 401
// Unauthorized".
Result<std::string> sync_with_wordpress(const std::string& url, const std::string& username,
                                        const std::string& password);

}  // namespace qrn::sync
