#pragma once

// What the Linux road reads about the machine itself: os-release, the kernel, the default route.
// Every file is outside input: reads are bounded and lines that do not parse are skipped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qrn::platform::linux_road {

// At most `limit` bytes of a file; nothing when it does not open.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit = 64 * 1024);

struct OsRelease {
    std::string name;     // NAME
    std::string version;  // VERSION, else VERSION_ID
    std::string pretty_name;
};
// KEY=value lines with shell quoting ('…', "…", backslash escapes), as os-release(5) writes them.
OsRelease parse_os_release(std::string_view text);
// /etc/os-release, else /usr/lib/os-release.
OsRelease read_os_release();

std::string kernel_release();
std::string machine_arch();

// The interface that holds the IPv4 default route (the lowest metric), from /proc/net/route.
std::optional<std::string> default_route_interface();

}  // namespace qrn::platform::linux_road
