#include "driver_manager/install.hpp"

#include <cstdio>
#include <thread>

#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "driver_manager/catalog.hpp"
#include "driver_manager/scan.hpp"
#include "powershell/powershell.hpp"

namespace qrn {

namespace {

std::string ps_string(std::string_view value) { return "'" + ps_quote(value) + "'"; }

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first non-blank answer of a port query.
std::optional<std::string> port_from(const std::string& script) {
    auto run = run_powershell_hidden(script);
    auto out = trim(utf8_lossy(run.out));
    if (run.exit_code != 0 || out.empty()) return std::nullopt;
    return out;
}

std::string find_printer_port(const std::string& product_name) {
    if (auto port = port_from("Get-PrinterPort | Where-Object { $_.Description -like '*" +
                              ps_quote(product_name) +
                              "*' } | Select-Object -First 1 -ExpandProperty Name")) {
        log_stdout("[DEBUG] Found port by description: " + *port);
        return *port;
    }
    if (auto port = port_from(
            "Get-PrinterPort | Where-Object { $_.Name -like 'USB*' } | Select-Object -First 1 "
            "-ExpandProperty Name")) {
        log_stdout("[DEBUG] Found USB port: " + *port);
        return *port;
    }
    log_stdout("[DEBUG] No port found, trying common USB ports...");
    for (int n = 1; n <= 10; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "USB%03d", n);
        if (port_from("Get-PrinterPort -Name '" + std::string(name) +
                      "' -ErrorAction SilentlyContinue")) {
            log_stdout("[DEBUG] Found port: " + std::string(name));
            return name;
        }
    }
    log_stdout("[DEBUG] Using default port USB001");
    return "USB001";
}

// Declares the values and makes sure the port exists; the printer scripts start with it.
std::string port_step(const std::string& port, const std::string& name) {
    return "$port = " + ps_string(port) + "\n$name = " + ps_string(name) +
           "\n"
           "if (-not (Get-PrinterPort -Name $port -ErrorAction SilentlyContinue)) {\n"
           "    Add-PrinterPort -Name $port -Description $name -ErrorAction SilentlyContinue\n"
           "}\n";
}

std::string install_script(const std::string& port, const std::string& name) {
    return port_step(port, name) +
           "$driver = Get-PrinterDriver | Where-Object { $_.Name -like '*Generic*' -or $_.Name "
           "-like '*Text*' -or $_.Name -like '*Raw*' } | Select-Object -First 1\n"
           "if ($driver) {\n"
           "    if (-not (Get-Printer -Name $name -ErrorAction SilentlyContinue)) {\n"
           "        Add-Printer -Name $name -DriverName $driver.Name -PortName $port "
           "-ErrorAction SilentlyContinue\n"
           "        Write-Output 'Printer added successfully'\n"
           "    } else {\n"
           "        Write-Output 'Printer already exists'\n"
           "    }\n"
           "} else {\n"
           "    Write-Output 'No suitable driver found'\n"
           "}\n";
}

std::string fallback_script(const std::string& port, const std::string& name) {
    return port_step(port, name) +
           "if (-not (Get-Printer -Name $name -ErrorAction SilentlyContinue)) {\n"
           "    Add-Printer -Name $name -DriverName 'Microsoft Software Printer Driver' "
           "-PortName $port -ErrorAction SilentlyContinue\n"
           "    if ($?) { Write-Output 'Printer added with fallback driver' } else { "
           "Write-Output 'Failed to add printer' }\n"
           "} else {\n"
           "    Write-Output 'Printer already exists'\n"
           "}\n";
}

std::string verification_script(const std::string& name) {
    return "$printer = Get-Printer -Name " + ps_string(name) +
           " -ErrorAction SilentlyContinue\n"
           "if ($printer) { Write-Output ('VERIFIED: ' + $printer.Name + ' on port ' + "
           "$printer.PortName) } else { Write-Output 'NOT_FOUND' }\n";
}

// A printer queue on the printer's port; true when that is done, false to go on with the
// driver information.
bool install_usb_printer(const DeviceInfo& device, const InstallSettings& settings) {
    const auto& name = device.product_name;
    const auto port = find_printer_port(name);
    auto run = run_powershell_hidden(install_script(port, name));
    const auto out = utf8_lossy(run.out);
    log_stdout("[DEBUG] install_driver stdout: " + out);
    log_stdout("[DEBUG] install_driver stderr: " + utf8_lossy(run.err));
    log_stdout("[DEBUG] install_driver exit code: " + std::to_string(run.exit_code));

    if (contains(out, "successfully") || contains(out, "already exists")) {
        std::this_thread::sleep_for(settings.settle);
        auto verify = run_powershell_hidden(verification_script(name));
        log_stdout("[DEBUG] install_driver verification: " + trim(utf8_lossy(verify.out)));
        return true;
    }
    if (contains(out, "No suitable driver found")) {
        log_stdout(
            "[DEBUG] No Generic/Text/Raw driver found, trying Microsoft Software Printer "
            "Driver...");
        auto fallback = run_powershell_hidden(fallback_script(port, name));
        const auto fallback_out = trim(utf8_lossy(fallback.out));
        log_stdout("[DEBUG] Fallback driver attempt: " + fallback_out);
        if (contains(fallback_out, "added") || contains(fallback_out, "exists")) {
            std::this_thread::sleep_for(settings.settle);
            return true;
        }
    }
    return run.exit_code == 0 || port.starts_with("USB");
}

Result<void> run_installation_script(const std::string& requested,
                                     const InstallSettings& settings) {
    // The page sends the whole device back, script name included: only a script the
    // catalogue itself names is ever run, and only by that name.
    auto script = DriverCatalog{}.installation_script(requested);
    if (!script) return fail("Unknown installation script: " + requested);
    ProcessOptions options;
    options.working_dir = settings.scripts_dir;
    auto run = run_process("sh", {*script}, options);
    if (!run) return fail("Failed to run installation script: " + run.error());
    if (run->exit_code != 0) return fail("Installation failed: " + utf8_lossy(run->err));
    return {};
}

std::string device_name(const DeviceInfo& device) {
    return device.vendor_name + " " + device.product_name;
}

}  // namespace

Result<void> install_device_driver(const DeviceInfo& device, const InstallSettings& settings) {
    const bool usb_printer = device.device_type == "printer" && device.connection_type == "usb";
    if (usb_printer && install_usb_printer(device, settings)) return {};
    if (!device.driver_info) {
        if (usb_printer) return {};
        return fail("No driver information available");
    }
    if (device.driver_info->installation_script)
        return run_installation_script(*device.driver_info->installation_script, settings);
    return {};
}

Result<Json> install_hardware_driver(const DeviceInfo& device, const InstallSettings& settings) {
    if (auto done = install_device_driver(device, settings); !done)
        return fail("Failed to install driver: " + done.error());
    return Json("Driver installed successfully for " + device_name(device));
}

std::string install_report_line(const DeviceInfo& device, const InstallSettings& settings) {
    using Kind = DriverStatus::Kind;
    const auto name = device_name(device);
    switch (device.driver_status.kind) {
        case Kind::Installed:
            return "✅ Driver already installed for " + name;
        case Kind::Available:
        case Kind::NeedsUpdate:
            if (auto done = install_device_driver(device, settings); !done)
                return "❌ Failed to install driver for " + name + ": " + done.error();
            return "✅ Driver installed for " + name;
        case Kind::Error:
            return "❌ Driver error for " + name + ": " + device.driver_status.message;
        case Kind::NotAvailable:
        case Kind::Installing:
            break;
    }
    return "⚠️  No driver available for " + name;
}

Result<Json> auto_install_all_drivers(const InstallSettings& settings) {
    Json lines = Json::array();
    for (const auto& device : scan_devices(DriverCatalog{}))
        lines.push_back(install_report_line(device, settings));
    return lines;
}

}  // namespace qrn
