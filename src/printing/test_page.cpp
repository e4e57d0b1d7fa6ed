#include "printing/test_page.hpp"

#include <ctime>
#include <thread>

#include "common/log.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"
#include "printing/escpos_text.hpp"
#include "printing/printer_output.hpp"
#include "printing/spooler.hpp"
#include "printing/transport.hpp"

namespace qrn {

namespace {

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

struct ScriptRun {
    std::string out;  // decoded and trimmed
    std::string err;
    std::uint32_t exit_code;
};

ScriptRun run_script(const std::string& script) {
    auto run = run_powershell_hidden(script);
    return {trim(utf8_lossy(run.out)), trim(utf8_lossy(run.err)), run.exit_code};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::pair<std::string, std::string> local_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    std::strftime(time, sizeof time, "%H:%M:%S", &tm);
    return {date, time};
}

std::string description_script(const std::string& port) {
    return "$port = Get-PrinterPort | Where-Object { $_.Name -eq " + ps_literal(port) +
           " } | Select-Object -First 1\n"
           "if ($port) { Write-Output $port.Description }\n";
}

std::string add_printer_script(const std::string& display_name, const std::string& port) {
    return "$portName = " + ps_literal(port) + "\n$printerName = " + ps_literal(display_name) +
           "\n" + R"PS($port = Get-PrinterPort -Name $portName -ErrorAction SilentlyContinue
if (-not $port) {
    Write-Output 'NO_PORT'
    exit 0
}
$driver = Get-PrinterDriver | Where-Object { $_.Name -like '*Generic*' -or $_.Name -like '*Text*' -or $_.Name -like '*Raw*' } | Select-Object -First 1
if (-not $driver) {
    $driver = Get-PrinterDriver | Where-Object { $_.Name -like '*Software*' -or $_.Name -like '*Virtual*' } | Select-Object -First 1
}
if (-not $driver) {
    Write-Output 'NO_DRIVER'
    exit 0
}
if (Get-Printer -Name $printerName -ErrorAction SilentlyContinue) {
    Write-Output 'SUCCESS_EXISTS'
} else {
    try {
        Add-Printer -Name $printerName -DriverName $driver.Name -PortName $portName -ErrorAction Stop
        Write-Output 'SUCCESS_ADDED'
    } catch {
        Write-Output "ADD_FAILED: $_"
    }
}
)PS";
}

std::string verify_script(const std::string& display_name) {
    return "$p = Get-Printer -Name " + ps_literal(display_name) +
           " -ErrorAction SilentlyContinue\n"
           "if ($p) { Write-Output (\"VERIFIED: \" + $p.Name + \" on port \" + $p.PortName) }"
           " else { Write-Output 'NOT_YET_VISIBLE' }\n";
}

std::string fallback_driver_script(const std::string& display_name, const std::string& port) {
    return "$printerName = " + ps_literal(display_name) + "\n$portName = " + ps_literal(port) +
           "\n" + R"PS(if (Get-Printer -Name $printerName -ErrorAction SilentlyContinue) {
    Write-Output 'SUCCESS_EXISTS'
} else {
    try {
        Add-Printer -Name $printerName -DriverName 'Microsoft Software Printer Driver' -PortName $portName -ErrorAction Stop
        Write-Output 'SUCCESS_ADDED_FALLBACK'
    } catch {
        Write-Output 'FAILED_FALLBACK'
    }
}
)PS";
}

std::string add_port_script(const std::string& port) {
    return "$portName = " + ps_literal(port) + "\n" +
           R"PS(if (Get-PrinterPort -Name $portName -ErrorAction SilentlyContinue) {
    Write-Output 'PORT_EXISTS'
} else {
    try {
        Add-PrinterPort -Name $portName -ErrorAction Stop
        Write-Output 'PORT_ADDED'
    } catch {
        Write-Output 'PORT_ADD_FAILED'
    }
}
)PS";
}

std::string printer_by_port_script(const std::string& port) {
    return "Get-Printer | Where-Object { $_.PortName -eq " + ps_literal(port) +
           " -and $_.Name -notlike '*OneNote*' -and $_.Name -notlike '*PDF*' -and $_.Name "
           "-notlike '*Fax*' -and $_.Name -notlike '*XPS*' -and $_.Name -notlike '*Virtual*' } "
           "| Select-Object -First 1 -ExpandProperty Name\n";
}

std::string printer_by_name_script(const std::string& display_name) {
    return "Get-Printer -Name " + ps_literal(display_name) +
           " -ErrorAction SilentlyContinue | Select-Object -First 1 -ExpandProperty Name\n";
}

std::string status_script(const std::string& name, const std::string& port) {
    return "try {\n    $p = Get-Printer -Name " + ps_literal(name) +
           " -ErrorAction SilentlyContinue\n"
           "    if (-not $p) { $p = Get-Printer | Where-Object { $_.PortName -eq " +
           ps_literal(port) + " } | Select-Object -First 1 }\n" +
           R"PS(    if ($p) {
        $driverOk = [bool](Get-PrinterDriver -Name $p.DriverName -ErrorAction SilentlyContinue)
        Write-Output ("STATUS: " + $p.PrinterStatus + ", DRIVER_OK: " + $driverOk)
    } else {
        Write-Output 'NOT_FOUND'
    }
} catch {
    Write-Output "ERROR: $_"
}
)PS";
}

void add_printer_on_port(const std::string& display_name, const std::string& port,
                         const TestPageOptions& options) {
    const std::string add_script = add_printer_script(display_name, port);
    auto add = run_script(add_script);
    log_stderr("[DEBUG] Add printer command stdout: " + add.out);
    log_stderr("[DEBUG] Add printer command stderr: " + add.err);
    log_stderr("[DEBUG] Add printer command exit code: " + std::to_string(add.exit_code));

    if (contains(add.out, "SUCCESS")) {
        log_stderr("[DEBUG] Printer add succeeded, waiting for Windows to register...");
        std::this_thread::sleep_for(options.registration_wait);
        for (int attempt = 1; attempt <= 5; ++attempt) {
            std::this_thread::sleep_for(options.verification_wait);
            auto check = run_script(verify_script(display_name));
            if (check.exit_code != 0) continue;
            log_stderr("[DEBUG] Verification attempt " + std::to_string(attempt) + ": " +
                       check.out);
            if (contains(check.out, "VERIFIED")) break;
        }
    } else if (contains(add.out, "NO_DRIVER")) {
        log_stderr("[DEBUG] WARNING: No suitable driver found!");
        auto drivers = run_script("Get-PrinterDriver | Select-Object Name | ConvertTo-Json");
        if (drivers.exit_code == 0) log_stderr("[DEBUG] Available drivers: " + drivers.out);
        log_stderr("[DEBUG] Attempting to add printer with Microsoft Software Printer Driver...");
        auto fallback = run_script(fallback_driver_script(display_name, port));
        log_stderr("[DEBUG] Fallback driver attempt: " + fallback.out);
        if (contains(fallback.out, "SUCCESS"))
            std::this_thread::sleep_for(options.after_fallback_add_wait);
    } else if (contains(add.out, "NO_PORT")) {
        log_stderr("[DEBUG] WARNING: Port '" + port + "' not found in Windows!");
        auto ports =
            run_script("Get-PrinterPort | Select-Object Name, Description | ConvertTo-Json");
        if (ports.exit_code == 0) log_stderr("[DEBUG] Available ports: " + ports.out);
        log_stderr("[DEBUG] Attempting to add port '" + port + "'...");
        auto port_add = run_script(add_port_script(port));
        log_stderr("[DEBUG] Port add attempt: " + port_add.out);
        if (contains(port_add.out, "PORT_ADDED") || contains(port_add.out, "PORT_EXISTS")) {
            log_stderr("[DEBUG] Port added/exists, retrying printer addition...");
            auto retry = run_script(add_script);
            log_stderr("[DEBUG] Retry printer add: " + retry.out);
            if (contains(retry.out, "SUCCESS"))
                std::this_thread::sleep_for(options.after_fallback_add_wait);
        }
    }
}

std::optional<std::string> find_physical_printer(const std::string& port,
                                                 const std::string& display_name) {
    auto by_port = run_script(printer_by_port_script(port));
    if (by_port.exit_code == 0 && !by_port.out.empty()) {
        if (is_virtual_printer_name(by_port.out)) {
            log_stderr("[DEBUG] PowerShell returned virtual printer: '" + by_port.out + "'");
        } else {
            log_stderr("[DEBUG] Found physical printer by port '" + port + "': '" + by_port.out +
                       "'");
            return by_port.out;
        }
    }
    log_stderr("[DEBUG] No physical printer found by port, trying to find by name: " +
               display_name);
    auto by_name = run_script(printer_by_name_script(display_name));
    if (by_name.exit_code == 0 && !by_name.out.empty()) {
        if (!is_virtual_printer_name(by_name.out)) {
            log_stderr("[DEBUG] Found physical printer by name: '" + by_name.out + "'");
            return by_name.out;
        }
        log_stderr("[DEBUG] Printer found by name is virtual: '" + by_name.out + "'");
    }
    return std::nullopt;
}

}  // namespace

Bytes network_test_page_stream() {
    Bytes out;
    append(out, {0x1B, 0x40});
    append(out, "*** Quorvane TEST ***\nKitchen / Ethernet printer OK\n\n\n");
    append(out, {0x1D, 0x56, 0x00});
    return out;
}

Bytes local_test_page_stream(const std::string& port, const std::string& date,
                             const std::string& time) {
    const std::string rule(32, '=');
    Bytes out;
    append(out, {0x1B, 0x40, 0x1B, 0x61, 0x01});
    append(out, rule);
    append(out, {0x1B, 0x61, 0x00, 0x0A, 0x1B, 0x61, 0x01});
    append(out, "TEST PAGE");
    append(out, {0x1B, 0x61, 0x00, 0x0A});
    append(out, rule);
    append(out, {0x0A, 0x1B, 0x61, 0x00});
    append(out, "Quorvane POS System\nPrinter Test\n\nPort: " + port + "\nDate: " + date +
                    "\nTime: " + time +
                    "\n\nPrinter Status: OK\nDriver: Installed\n\nESC/POS Commands:\n"
                    "- Initialize: OK\n- Text Format: OK\n- Alignment: OK\n\n");
    append(out, rule);
    append(out, {0x0A, 0x1B, 0x61, 0x01});
    append(out, "Thank You!");
    append(out, {0x1B, 0x61, 0x00, 0x0A});
    append(out, rule);
    append(out, "\n\n\n\n\n\n");
    append(out, {0x1D, 0x56, 0x41, 0x03});
    return out;
}

Result<Json> print_test_page(const std::optional<std::string>& printer_port,
                             const TestPageOptions& options) {
    log_stderr("[DEBUG] print_test_page called with printer_port: " +
               (printer_port ? "\"" + *printer_port + "\"" : std::string("none")));
    const std::string port = printer_port ? trim_unicode(*printer_port) : std::string("USB001");

    if (is_network_printer_port(port)) {
        std::string_view p = port;
        while (p.starts_with("tcp://")) p.remove_prefix(6);
        while (p.starts_with("TCP://")) p.remove_prefix(6);
        NetworkTarget target = split_network_target(p);
        log_stderr("[print_receipt] Ethernet printer → " + target.address());
        QRN_TRY(send_to_network_printer(target, network_test_page_stream()));
        return Json();
    }

    log_stderr("[DEBUG] Entering Windows-specific printing code");
    std::string display_name = "Printer on " + port;
    auto description = run_script(description_script(port));
    if (description.exit_code == 0 && !description.out.empty() &&
        !contains(description.out, "Yerel") && !contains(description.out, "Local"))
        display_name = description.out;
    if (is_virtual_printer_name(display_name)) {
        log_stderr("[WARN] Virtual printer display name detected: '" + display_name +
                   "', using port only");
        display_name = "Printer on " + port;
    }
    log_stderr("[DEBUG] Printer display name: " + display_name);

    add_printer_on_port(display_name, port, options);

    auto all = run_script(
        "Get-Printer | Select-Object Name, PortName, PrinterStatus, DriverName | ConvertTo-Json");
    if (all.exit_code == 0) log_stderr("[DEBUG] All printers in Windows: " + all.out);

    auto printer = find_physical_printer(port, display_name);
    if (!printer)
        return fail("No physical printer found on port '" + port +
                    "'. Please select a physical printer from Hardware Status → Print Settings.");

    auto status = run_script(status_script(*printer, port));
    if (status.exit_code == 0) log_stderr("[DEBUG] Printer status check: " + status.out);

    auto [date, time] = options.local_date_time ? options.local_date_time() : local_now();
    const Bytes stream = local_test_page_stream(port, date, time);

    const std::string path = device_path_for(port);
    log_stderr("[DEBUG] Method 1: Trying direct port access to: " + path);
    if (auto device = DeviceWriter::open(path)) {
        auto written = device->write_all(stream);
        if (written) {
            std::this_thread::sleep_for(options.after_direct_write_wait);
            log_stderr("[DEBUG] Method 1: Successfully wrote to port");
            return Json();
        }
        log_stderr("[DEBUG] Method 1: Failed to write to port: " + written.error());
    } else {
        log_stderr("[DEBUG] Method 1: Failed to open port file (may need admin privileges)");
    }

    auto run = run_spooler_job(stream, [&](const std::filesystem::path& file) {
        return test_page_spooler_script(*printer, file);
    });
    if (run && contains(utf8_lossy(run->out), "SUCCESS")) return Json();
    return fail("Could not print to printer '" + *printer + "' on port '" + port +
                "'. Please check the console logs for details. Ensure the printer is online and "
                "try again.");
}

}  // namespace qrn
