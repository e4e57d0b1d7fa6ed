#pragma once

#include <string>

namespace qrn {

// Random (version 4) UUID, lower case with hyphens.
std::string new_uuid_v4();

}  // namespace qrn
