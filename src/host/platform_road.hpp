#pragma once

// The platform road, chosen once at start-up: QRN_PLATFORM=windows|linux, by default the
// machine's own. Every module gets the road's interfaces and never asks which road it is on.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/agent_actions.hpp"
#include "platform/device_source.hpp"
#include "platform/printer_spooler.hpp"
#include "platform/shortcut_writer.hpp"
#include "platform/system_probe.hpp"
#include "platform/tone_output.hpp"

namespace qrn {

struct PlatformRoad {
    std::string name;  // "windows" or "linux"
    std::shared_ptr<platform::PrinterSpooler> spooler;
    std::shared_ptr<platform::DeviceSource> devices;
    std::shared_ptr<platform::ToneOutput> tones;
    std::shared_ptr<platform::ShortcutWriter> shortcuts;
    std::shared_ptr<platform::SystemProbe> probe;
    std::shared_ptr<platform::AgentActions> agent;
};

// The road named by QRN_PLATFORM, or the machine's own when it is unset or empty.
Result<PlatformRoad> platform_road_from_env();
Result<PlatformRoad> make_platform_road(std::string_view name);

}  // namespace qrn
