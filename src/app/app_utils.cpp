#include "app/app_utils.hpp"

#include "app/startup.hpp"
#include "common/process_args.hpp"

namespace qrn {

Json get_args() {
    Json out = Json::array();
    for (auto& arg : process_args()) out.push_back(arg);
    return out;
}

std::string get_device_mode() {
    if (auto mode = mode_argument(process_args())) return *mode;
    return load_station_package().mode;
}

std::string get_app_version() { return std::string(kAppVersion); }

}  // namespace qrn
