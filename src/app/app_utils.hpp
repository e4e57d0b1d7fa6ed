#pragma once

// Commands about the host itself: version, arguments, launch mode, downloads, the update cache,
// opening links and restarting.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace qrn {

inline constexpr std::string_view kProductName = "Quorvane POS and Tables";
inline constexpr std::string_view kAppVersion = "1.2.20";

// The value of the first argument that begins with "--mode=", if any.
std::optional<std::string> mode_argument(const std::vector<std::string>& args);

Json get_args();
std::string get_device_mode();
std::string get_app_version();

// Larger answers are refused, whole: their list of byte values would take many times their size.
inline constexpr std::size_t kDownloadLimitBytes = 64u << 20;

// The response body of a GET (redirects followed, no time limit) as a list of byte values.
Result<Json> download_file(const std::string& url);
// The same list written straight as its JSON text, for the transports that send text.
Result<std::string> download_file_text(const std::string& url);

// The per-user data folder joined with "updates" (the working folder's "updates" as fallback).
std::filesystem::path update_cache_dir();

// `path` joined to the cache folder and normalised, links resolved where they exist; an error
// when the result is not inside the folder.
Result<std::filesystem::path> resolve_in_cache(const std::filesystem::path& cache,
                                               const std::string& path);

Result<Json> read_hot_update_file(const std::filesystem::path& cache, const std::string& path);
Result<Json> check_hot_update_file_exists(const std::filesystem::path& cache,
                                          const std::string& path);

// Where Opera may be installed, in the order tried; `local_app_data` is %LOCALAPPDATA%.
std::vector<std::string> opera_candidates(const std::string& local_app_data);
// "opera" or "default": Opera when one of the candidates exists, else the system's URL opener.
Result<Json> open_url_prefer_opera(const std::string& url);

// Starts `exe` again, without arguments, half a second from now, detached from this process.
Result<void> relaunch_after_delay(const std::filesystem::path& exe);
// Relaunches the running executable, then ends this process a second later.
Result<Json> restart_app();

}  // namespace qrn
