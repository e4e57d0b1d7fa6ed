/*
 * Turns a platform name into the complete set of objects through which the program reaches
 * printers, devices, tones, shortcuts, system probing and agent actions. The name comes from the
 * environment or else from the system the program was built for, and both routes end in the same
 * factory, so one set never mixes classes of two platforms.
 */
#include "host/platform_road.hpp"

#include <cstdlib>

#include "platform/linux/agent.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/desktop_launchers.hpp"
#include "platform/linux/machine_probe.hpp"
#include "platform/linux/udev_devices.hpp"
#include "platform/windows/agent.hpp"
#include "platform/windows/devices.hpp"
#include "platform/windows/shortcuts.hpp"
#include "platform/windows/spooler.hpp"
#include "platform/windows/system_probe.hpp"
#include "platform/windows/tones.hpp"

namespace qrn {

Result<PlatformRoad> make_platform_road(std::string_view name) {
    // No build condition guards this branch, so QRN_PLATFORM=windows selects these classes on a
    // Linux machine too.
    if (name == "windows") {
        using namespace platform::windows;
        return PlatformRoad{"windows",
                            std::make_shared<WindowsSpooler>(),
                            std::make_shared<WindowsDevices>(),
                            std::make_shared<ConsoleBeep>(),
                            std::make_shared<WScriptShortcuts>(),
                            std::make_shared<PowerShellSystemProbe>(),
                            std::make_shared<PowerShellAgent>()};
    }
    if (name == "linux") {
        using namespace platform::linux_road;
        // One device object is shared by the spooler, the probe and the road itself.
        auto devices = std::make_shared<UdevDevices>();
        return PlatformRoad{"linux",
                            std::make_shared<CupsSpooler>(devices),
                            devices,
                            std::make_shared<AlsaTones>(),
                            std::make_shared<DesktopLaunchers>(),
                            std::make_shared<MachineProbe>(devices),
                            std::make_shared<LinuxAgent>()};
    }
    // The match is exact, so "Linux" also ends here as an error instead of falling back to a
    // default.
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
