/*
 * Works out per-user and executable locations from the environment and the system, and gives
 * nothing when a source is missing. No folder is created or checked here.
 */
#include "common/paths.hpp"

#include <cstdlib>

namespace qrn {

namespace {
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty text counts as unset, so an empty XDG_DATA_HOME falls back to
    // HOME.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}
}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
#ifdef _WIN32
    auto base = env_path("APPDATA");
#else
    auto base = env_path("XDG_DATA_HOME");
    if (!base) {
        auto home = env_path("HOME");
        if (!home) return std::nullopt;
        base = *home / ".local" / "share";
    }
#endif
    if (!base) return std::nullopt;
    return *base / kAppIdentifier;
}

std::optional<std::filesystem::path> current_exe_path(std::error_code& ec) {
#ifdef _WIN32
    ec = std::make_error_code(std::errc::function_not_supported);
    return std::nullopt;
#else
    // On Linux this link leads to the running program's file, whatever name it was started by.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
#endif
}

}  // namespace qrn
