#include "host/platform_road.hpp"

#include <cstdlib>

#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/udev_devices.hpp"
#include "platform/windows/devices.hpp"
#include "platform/windows/spooler.hpp"

namespace qrn {

Result<PlatformRoad> make_platform_road(std::string_view name) {
    if (name == "windows")
        return PlatformRoad{"windows", std::make_shared<platform::windows::WindowsSpooler>(),
                            std::make_shared<platform::windows::WindowsDevices>()};
    if (name == "linux") {
        auto devices = std::make_shared<platform::linux_road::UdevDevices>();
        return PlatformRoad{"linux", std::make_shared<platform::linux_road::CupsSpooler>(devices),
                            devices};
    }
    return fail("QRN_PLATFORM must be \"windows\" or \"linux\", not \"" + std::string(name) + "\"");
}

Result<PlatformRoad> platform_road_from_env() {
    const char* chosen = std::getenv("QRN_PLATFORM");
    if (chosen != nullptr && *chosen != '\0') return make_platform_road(chosen);
#ifdef _WIN32
    return make_platform_road("windows");
#else
    return make_platform_road("linux");
#endif
}

}  // namespace qrn
