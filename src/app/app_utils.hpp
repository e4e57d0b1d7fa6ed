#pragma once

// Commands about the host itself: version, arguments, launch mode, downloads, the update cache,
// opening links and restarting.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace qrn {

Json get_args();
std::string get_device_mode();
std::string get_app_version();

}  // namespace qrn
