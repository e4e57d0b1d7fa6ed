#pragma once

#include <filesystem>
#include <optional>

namespace qrn {

inline constexpr const char* kAppIdentifier = "com.quorvane.pos";

// The per-user roaming data folder joined with the application identifier: %APPDATA% on
// Windows, $XDG_DATA_HOME (default ~/.local/share) elsewhere. None when it cannot be found.
std::optional<std::filesystem::path> app_data_dir();

// Path of the running executable.
std::optional<std::filesystem::path> current_exe_path(std::error_code& ec);

}  // namespace qrn
