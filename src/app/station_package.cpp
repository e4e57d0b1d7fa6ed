/*
 * Decides what kind of installation this is, by trying station_package.json in a fixed list of
 * places and taking the first usable one. A candidate that cannot be read or parsed, or has no
 * mode, gives way to the next, and the built-in manager package stands in when none is left. The
 * overload without arguments builds the list from the executable's path and the working folder.
 */
#include "app/station_package.hpp"


#include "common/descriptors.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"

namespace qrn {

// An empty mode passes here; load_station_package is what turns it down.
Result<StationPackage> StationPackage::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct StationPackage"));
    StationPackage p;
    p.id = QRN_TRY(r.required<std::string>("id"));
    p.mode = QRN_TRY(r.required<std::string>("mode"));
    p.channel = QRN_TRY(r.if_present<std::string>("channel"));
    p.product_name = QRN_TRY(r.if_present<std::string>("productName"));
    p.title = QRN_TRY(r.if_present<std::string>("title"));
    return p;
}

// The keys must match those from_json reads, "productName" included.
Json StationPackage::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["mode"] = mode;
    j["channel"] = channel;
    j["productName"] = product_name;
    j["title"] = title;
    return j;
}

StationPackage StationPackage::manager() {
    // Filled by position: reordering the struct's fields would shift these values without a
    // compile error.
    return {"manager", "admin", "windows-manager", "Quorvane Manager", "Quorvane Manager"};
}

std::vector<std::filesystem::path> station_package_candidates(
    const std::optional<std::filesystem::path>& exe_path, const std::filesystem::path& cwd) {
    std::vector<std::filesystem::path> out;
    // The executable's folder comes before the working folder, so where the program is started
    // from matters only when no usable package lies beside it.
    if (exe_path && exe_path->has_parent_path()) {
        auto dir = exe_path->parent_path();
        out.push_back(dir / "station_package.json");
        out.push_back(dir / "resources" / "station_package.json");
    }
    out.push_back(cwd / "station_package.json");
    // Runs from the source tree: the repository root, and its build folder.
    out.push_back(cwd / "resources" / "station_package.json");
    out.push_back(cwd / ".." / "resources" / "station_package.json");
    return out;
}

StationPackage load_station_package(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        auto read = read_whole_file(path);
        if (!read) continue;
        const std::string& text = *read;
        // A byte-order mark is not JSON; our parser would skip it silently.
        if (text.starts_with("\xEF\xBB\xBF")) continue;
        auto json = parse_json(text);
        if (!json) continue;
        auto package = StationPackage::from_json(*json);
        if (!package || package->mode.empty()) continue;
        log_stderr("[station_package] loaded " + package->id + " mode=" + package->mode + " from " +
                   path.string());
        return *package;
    }
    return StationPackage::manager();
}

StationPackage load_station_package() {
    std::error_code exe_error, cwd_error;
    // A failure here is not reported: without a path, the two candidates beside the executable are
    // left out.
    auto exe = current_exe_path(exe_error);
    auto cwd = std::filesystem::current_path(cwd_error);
    if (cwd_error) cwd = ".";
    return load_station_package(station_package_candidates(exe, cwd));
}

}  // namespace qrn
