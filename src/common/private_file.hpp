#pragma once

// Files only their owner may read (keys, secrets, the staff PIN's hash), in an owner-only folder,
// each written whole or not at all.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qrn {

// A missing file reads as nothing; a link, a special file or one larger than `max_bytes` is an
// error ("<path> is not a file of this host").
Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes);

// A new 0600 file beside the old one, synced and renamed over it, in a 0700 folder.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace qrn
