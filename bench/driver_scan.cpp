// A full hardware scan (scan_hardware_devices) on each road, side by side in one run, for tills
// with 1, 4 and 8 printers (P):
// - the Linux road under umockdev (a TM-T20, a MagTek reader, a serial terminal, an unknown
//   device) with a private cupsd holding the P printers as raw queues;
// - the Windows road against the PowerShell stand-in describing the same till: 5 + P PowerShell
//   runs per scan. The stand-in starts far faster than PowerShell does, so its time is a floor;
//   on Windows each run costs a PowerShell start.
// Medians of 15 scans each (after one scan to warm both up).
//
// Usage: build/bench_driver_scan (it starts itself again under umockdev-wrapper).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "driver_manager/scan.hpp"
#include "platform/linux/cups.hpp"
#include "platform/linux/udev_devices.hpp"
#include "platform/windows/devices.hpp"
#include "support/powershell_standin.hpp"
#include "support/private_cups.hpp"
#include "support/umockdev_till.hpp"

namespace {

using namespace qrn;
using Clock = std::chrono::steady_clock;

constexpr int kScans = 15;

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Figure {
    double median_ms;
    std::size_t devices;
};

Figure time_scans(platform::DeviceSource& source) {
    (void)scan_devices(source, DriverCatalog{});
    std::vector<double> wall;
    std::size_t devices = 0;
    for (int i = 0; i < kScans; ++i) {
        auto t0 = Clock::now();
        devices = scan_devices(source, DriverCatalog{}).size();
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return {median(wall), devices};
}

// The same till as PowerShell describes it: the reader, the terminal and a scanner on the USB hubs,
// P printers that the plug-and-play and WMI queries list again, one USB port.
void describe_windows_till(test::PowerShellStandIn& ps, int printers) {
    Json list = Json::array(), pnp = Json::array();
    for (int i = 0; i < printers; ++i) {
        auto name = "Printer " + std::to_string(i);
        list.push_back({{"Name", name},
                        {"DriverName", "Generic / Text Only"},
                        {"PortName", i == 0 ? "USB001" : "IP_127.0.0." + std::to_string(i)}});
        pnp.push_back({{"FriendlyName", name},
                       {"InstanceId", "USB\\VID_04B8&PID_0E15\\1"},
                       {"Status", "OK"}});
    }
    ps.answer("Win32_USBHub",
              "USB\\VID_0801&PID_0001\\6&1 MagTek\r\nUSB\\VID_0B00&PID_0080\\6&2 Ingenico\r\n"
              "USB\\ROOT_HUB30\\4&1 Root hub\r\n");
    ps.answer("^Get-Printer \\| Select-Object", list.dump());
    ps.answer("^Get-PrinterPort",
              R"([{"Name":"USB001","Description":"Virtual printer port for USB"}])");
    ps.answer("^Get-PnpDevice", pnp.dump());
    ps.answer("Win32_Printer", list.dump());
    ps.answer("Where-Object \\{ \\$_.Name -like '\\*Printer", "Printer");
}

}  // namespace

int main() {
    if (!test::restart_under_umockdev()) {
        std::fprintf(stderr, "umockdev-wrapper could not be started\n");
        return 1;
    }
    test::Testbed bed;
    bed.till();
    std::printf("%-3s | %-30s | %-44s | %s\n", "P", "Linux road (udev + CUPS)",
                "Windows road (PowerShell stand-in)", "ratio");
    for (int printers : {1, 4, 8}) {
        Figure linux_road{}, windows_road{};
        std::size_t ps_runs = 0;
        {
            test::PrivateCups cups;
            if (!cups.running()) {
                std::fprintf(stderr, "cupsd did not start: %s\n", cups.log().c_str());
                return 1;
            }
            for (int i = 0; i < printers; ++i)
                if (auto added = platform::linux_road::add_raw_queue(
                        "Printer_" + std::to_string(i), "socket://127.0.0.1:9", "bench");
                    !added) {
                    std::fprintf(stderr, "%s\n", added.error().c_str());
                    return 1;
                }
            platform::linux_road::UdevDevices udev;
            linux_road = time_scans(udev);
        }
        {
            test::PowerShellStandIn ps;
            describe_windows_till(ps, printers);
            platform::windows::WindowsDevices windows;
            windows_road = time_scans(windows);
            ps_runs = ps.invocations().size() / (kScans + 1);
        }
        std::printf(
            "%-3d | %8.2f ms median, %zu devices | %8.2f ms median, %zu devices, %2zu runs | "
            "%.1fx\n",
            printers, linux_road.median_ms, linux_road.devices, windows_road.median_ms,
            windows_road.devices, ps_runs, windows_road.median_ms / linux_road.median_ms);
    }
    return 0;
}
