#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace qrn {

// What a given installation is meant to be: station_package.json beside the executable.
struct StationPackage {
    std::string id;
    std::string mode;
    std::string channel;
    std::string product_name;
    std::string title;

    static Result<StationPackage> from_json(const Json& j);
    Json to_json() const;
    static StationPackage manager();
};

// Where a station package may be, in the order they are tried.
std::vector<std::filesystem::path> station_package_candidates(
    const std::optional<std::filesystem::path>& exe_path, const std::filesystem::path& cwd);

// The first candidate that reads and parses with a non-empty mode, or the built-in manager
// package. Read anew on every call; never fails.
StationPackage load_station_package(const std::vector<std::filesystem::path>& candidates);
StationPackage load_station_package();

}  // namespace qrn
