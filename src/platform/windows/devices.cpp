/*
 * Finds printers, USB devices and serial ports on Windows and sets up queues for USB printers,
 * mostly by running PowerShell and reading its text. The functions that turn an answer into
 * records run nothing themselves; the WindowsDevices methods run the query and pass them the
 * output. A query that fails mostly ends as an empty list, while installing reports its reason.
 * Installing builds a script, runs it and matches words in its output, so the phrases in the
 * scripts and the tests on them have to change together.
 */
#include "platform/windows/devices.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <thread>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "driver_manager/catalog.hpp"
#include "platform/windows/powershell_answers.hpp"
#include "powershell/powershell.hpp"
#include "printing/serial_line.hpp"

namespace qrn::platform::windows {

namespace {

// "microsoft print" last: the Win32_Printer stage tests driver names for the first four only.
constexpr std::array<std::string_view, 5> kVirtualPrinterWords = {"onenote", "xps", "pdf", "fax",
                                                                  "microsoft print"};

// The comparison is case-sensitive and the word list is in lower case, so callers lower the text
// first.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    return std::ranges::any_of(words, [&](std::string_view w) { return text.contains(w); });
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The parameters do not follow the order of the record's fields: `connection` comes second here
// but fourth there. Most of them are strings, so the compiler would not notice a swap.
FoundPrinter windows_printer(std::string name, std::string connection, bool installed,
                             std::string vendor_name, std::string driver_name) {
    return FoundPrinter{std::move(name), std::move(vendor_name), std::move(driver_name),
                        std::move(connection), installed};
}

// Expects a lower-cased name. "usb001" gives usb and "com3:" gives serial by their beginnings, the
// network marks may stand anywhere in the name, and "lpt1:" gives unknown.
std::string connection_of_port(const std::string& lower_port) {
    if (lower_port.starts_with("usb")) return "usb";
    if (lower_port.starts_with("com")) return "serial";
    if (lower_port.contains("ip_") || lower_port.contains("tcp")) return "network";
    return "unknown";
}

// A printer of Get-Printer or Win32_Printer; nothing for the virtual ones.
std::optional<FoundPrinter> printer_from(const Json& object, bool test_driver_for_microsoft_print,
                                         bool installed) {
    auto name = text_or(object, "Name", "Printer");
    auto driver = text_or(object, "DriverName", "");
    auto port = text_or(object, "PortName", "");
    std::span<const std::string_view> driver_words = kVirtualPrinterWords;
    // Only the driver test is shortened; the printer's name is held against all five words either
    // way. A driver called "Microsoft Print To PDF" is still dropped through "pdf".
    if (!test_driver_for_microsoft_print) driver_words = driver_words.first(4);
    if (contains_any(ascii_lower(name), kVirtualPrinterWords) ||
        contains_any(ascii_lower(driver), driver_words))
        return std::nullopt;
    return windows_printer(name, connection_of_port(ascii_lower(port)), installed,
                           driver.empty() ? "Generic" : driver,
                           driver.empty() ? "Windows Printer Driver" : driver);
}

// The printers `build` makes of the objects an answer lists; an unreadable answer lists none.
template <class Build>
std::optional<std::vector<FoundPrinter>> printers_of(std::string_view answer, Build build) {
    auto list = json_list(answer);
    // None means the answer could not be read, an empty vector that it was read and held no usable
    // printer; printers() stops at the first and goes on after the second.
    if (!list) return std::nullopt;
    std::vector<FoundPrinter> out;
    for (const auto& object : *list)
        if (std::optional<FoundPrinter> printer = build(object)) out.push_back(std::move(*printer));
    return out;
}

std::optional<FoundPrinter> pnp_printer(const Json& object) {
    auto name = text_or(object, "FriendlyName", "Printer");
    if (contains_any(ascii_lower(name), kVirtualPrinterWords)) return std::nullopt;
    // The instance ID is upper-cased first, so the prefix matches in whatever case it is reported.
    // Only the USB form is recognised; other devices stay "unknown".
    bool usb = ascii_upper(text_or(object, "InstanceId", "")).starts_with("USB\\VID_");
    // For this source the `installed` flag carries the device status: only "OK", in any case, sets
    // it.
    bool ok = equal_ignoring_ascii_case(text_or(object, "Status", ""), "OK");
    return windows_printer(name, usb ? "usb" : "unknown", ok, "Generic", "Windows PnP Printer");
}

std::optional<FoundPrinter> wmi_printer(const Json& object) {
    // Only a JSON true counts as offline; a missing member or another value leaves the printer
    // marked as installed. The key is read only once it is known to be there.
    bool offline =
        object.is_object() && object.contains("WorkOffline") && object["WorkOffline"] == Json(true);
    return printer_from(object, false, !offline);
}

// Plain table text, not JSON: usb_devices_from_hub_answer picks the IDs out line by line.
constexpr std::string_view kUsbHubQuery =
    "Get-WmiObject -Class Win32_USBHub | Select-Object DeviceID, Name | Format-Table "
    "-HideTableHeaders";
constexpr std::string_view kPrinterQuery =
    "Get-Printer | Select-Object Name,DriverName,PortName | ConvertTo-Json";
constexpr std::string_view kPortQuery =
    "Get-PrinterPort | Where-Object { $_.Name -like 'USB*' -or $_.Name -like 'COM*' } | "
    "Select-Object Name,Description | ConvertTo-Json";
constexpr std::string_view kPnpQuery =
    "Get-PnpDevice -Class Printer | Select-Object FriendlyName,InstanceId,Status | ConvertTo-Json";
constexpr std::string_view kWmiQuery =
    "Get-WmiObject -Class Win32_Printer | Select-Object "
    "Name,DriverName,PortName,WorkOffline,PrinterStatus | ConvertTo-Json";

// The first non-blank answer of a port query.
std::optional<std::string> port_from(const std::string& script) {
    auto run = run_powershell_hidden(script);
    auto out = trim(utf8_lossy(run.out));
    // A blank answer counts as no port even when PowerShell exits with 0, since a filter that
    // matches nothing also ends well.
    if (run.exit_code != 0 || out.empty()) return std::nullopt;
    return out;
}

// Goes from the best guess to the weakest: a port whose description contains the product name, the
// first port named USB*, then USB001 to USB010 one by one. It cannot fail, because the last resort
// is a fixed name.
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
        char name[16];
        // Pads the number to three digits: 1 gives "USB001" and 10 gives "USB010", well within the
        // buffer.
        std::snprintf(name, sizeof name, "USB%03d", n);
        // Only whether an answer came matters here; the port's name is already known.
        if (port_from("Get-PrinterPort -Name '" + std::string(name) +
                      "' -ErrorAction SilentlyContinue")) {
            log_stdout("[DEBUG] Found port: " + std::string(name));
            return name;
        }
    }
    // This port need not exist: port_step, at the head of the install script, tries to add it.
    log_stdout("[DEBUG] Using default port USB001");
    return "USB001";
}

// Declares the values and makes sure the port exists; the printer scripts start with it.
std::string port_step(const std::string& port, const std::string& name) {
    // The text appended by the callers refers to $port and $name, so these variables must keep
    // their names and be set first. A failure to add the port is silent and shows only in what
    // follows.
    return "$port = " + ps_literal(port) + "\n$name = " + ps_literal(name) +
           "\n"
           "if (-not (Get-PrinterPort -Name $port -ErrorAction SilentlyContinue)) {\n"
           "    Add-PrinterPort -Name $port -Description $name -ErrorAction SilentlyContinue\n"
           "}\n";
}

// Ends in one of three phrases, which install_usb_printer looks for: "successfully" and "already
// exists" lead to the verification, "No suitable driver found" to the fallback script. The first
// driver whose name contains Generic, Text or Raw is taken.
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

// $? tells only about the command just before it, so nothing may come between Add-Printer and its
// test. The caller looks for "added" or "exists"; "Failed to add printer" contains neither and so
// is read as a failure.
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

// Looks the queue up by name alone; the port is printed for the log and is not compared.
// "NOT_FOUND" does not contain the marker "VERIFIED", so the two answers cannot be confused.
std::string verification_script(const std::string& name) {
    return "$printer = Get-Printer -Name " + ps_literal(name) +
           " -ErrorAction SilentlyContinue\n"
           "if ($printer) { Write-Output ('VERIFIED: ' + $printer.Name + ' on port ' + "
           "$printer.PortName) } else { Write-Output 'NOT_FOUND' }\n";
}

// A printer queue for a USB printer on its port. Only what the scripts and Windows confirm is
// success: the install script prints "Printer added successfully" even when Add-Printer failed
// quietly, so the queue must show up afterwards; an answer without a marker word is a failure.
Result<void> install_usb_printer(const std::string& name, const DeviceSettings& settings) {
    const auto port = find_printer_port(name);
    auto run = run_powershell_hidden(install_script(port, name));
    const auto out = utf8_lossy(run.out);
    log_stdout("[DEBUG] install_driver stdout: " + out);
    log_stdout("[DEBUG] install_driver stderr: " + utf8_lossy(run.err));
    log_stdout("[DEBUG] install_driver exit code: " + std::to_string(run.exit_code));

    if (out.contains("successfully") || out.contains("already exists")) {
        // A new queue may not be listed at once, so the check waits for the configured settle
        // time; too short a wait would report a good install as failed.
        std::this_thread::sleep_for(settings.settle);
        auto verify = run_powershell_hidden(verification_script(name));
        const auto verified = trim(utf8_lossy(verify.out));
        log_stdout("[DEBUG] install_driver verification: " + verified);
        if (verified.contains("VERIFIED")) return {};
        return fail("the printer " + name + " did not appear on port " + port + " (" +
                    (verified.empty() ? "no answer" : verified) + ")");
    }
    // Only a missing driver leads to the second attempt; an answer with none of the known phrases
    // falls through to the failure below.
    if (out.contains("No suitable driver found")) {
        log_stdout(
            "[DEBUG] No Generic/Text/Raw driver found, trying Microsoft Software Printer "
            "Driver...");
        auto fallback = run_powershell_hidden(fallback_script(port, name));
        const auto fallback_out = trim(utf8_lossy(fallback.out));
        log_stdout("[DEBUG] Fallback driver attempt: " + fallback_out);
        // Success here rests on the fallback script's own test of $?; the wait only lets the queue
        // settle before the caller goes on.
        if (fallback_out.contains("added") || fallback_out.contains("exists")) {
            std::this_thread::sleep_for(settings.settle);
            return {};
        }
        return fail("No suitable driver found: " +
                    (fallback_out.empty() ? std::string("the fallback driver gave no answer")
                                          : fallback_out));
    }
    std::string reason = "the printer install script gave no answer (PowerShell exit code " +
                         std::to_string(run.exit_code) + ")";
    // Error output is added to the exit code, but text on standard output replaces the whole
    // reason on the next line, so the two are not shown together.
    if (auto err = trim(utf8_lossy(run.err)); !err.empty()) reason += ": " + err;
    if (auto said = trim(out); !said.empty()) reason = "the printer install script said: " + said;
    return fail(reason);
}

Result<void> run_installation_script(const std::string& requested, const DeviceSettings& settings) {
    // The page sends the whole device back, script name included: only a script the
    // catalogue itself names is ever run, and only by that name.
    auto script = DriverCatalog{}.installation_script(requested);
    if (!script) return fail("Unknown installation script: " + requested);
    ProcessOptions options;
    // A script given by a relative path is looked up by sh from this directory.
    options.working_dir = settings.scripts_dir;
    auto run = run_process("sh", {*script}, options);
    // Two separate failures: sh could not be run at all, or the script ran and ended with a code
    // other than 0, in which case its error output is the reason.
    if (!run) return fail("Failed to run installation script: " + run.error());
    if (run->exit_code != 0) return fail("Installation failed: " + utf8_lossy(run->err));
    return {};
}

}  // namespace

// Takes the IDs by position. In "USB\VID_1234&PID_5678\X", "VID_" is at 4 and "&" at 12, so the
// vendor is the 4 characters from 8; the product starts at 12 + 5 = 17 and runs to the backslash
// at 21, giving "5678". Lines without this form, such as root hubs and blank lines, are skipped.
std::vector<UsbDevice> usb_devices_from_hub_answer(std::string_view answer) {
    std::vector<UsbDevice> out;
    auto text = utf8_lossy(answer);
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // The last line may lack a newline; `rest` then becomes empty and ends the loop after this
        // line.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        auto vid = line.find("VID_");
        if (vid == std::string_view::npos || !line.contains("PID_")) continue;
        auto amp = line.find('&', vid + 4);
        if (amp == std::string_view::npos) continue;
        // The product ID follows "&PID_"; those five characters are skipped unchecked.
        auto pid = amp + 5;
        // An "&" close to the end of the line puts this position past it, and substr would throw
        // there.
        if (pid > line.size()) continue;
        auto slash = line.find('\\', pid);
        if (slash == std::string_view::npos) continue;
        UsbDevice device;
        // Read again as UTF-8: the five characters skipped unchecked may end inside a character.
        device.vendor_id = utf8_lossy(line.substr(vid + 4, amp - vid - 4));
        device.product_id = utf8_lossy(line.substr(pid, slash - pid));
        out.push_back(std::move(device));
    }
    return out;
}

std::optional<std::vector<FoundPrinter>> printers_from_answer(std::string_view answer) {
    // Every printer Get-Printer lists counts as installed, and drivers are tested against all five
    // words.
    return printers_of(answer, [](const Json& object) { return printer_from(object, true, true); });
}

// Returns at the first USB port with a usable name, so at most one printer comes from the ports.
// None covers both an unreadable answer and one without USB ports.
std::optional<FoundPrinter> usb_port_from_answer(std::string_view answer) {
    auto ports = json_list(answer);
    if (!ports) return std::nullopt;
    for (const auto& port : *ports) {
        if (!port.is_object() || !port.contains("Name") || !port["Name"].is_string()) continue;
        auto name = port["Name"].get<std::string>();
        if (!ascii_upper(name).starts_with("USB")) continue;  // serial ports are not reported
        auto description = text_or(port, "Description", "");
        // The fixed text is Turkish for a local port and says nothing about the device, so it is
        // treated like an empty description: USB001 is then shown as "Printer on USB001".
        auto product = !description.empty() && description != "Yerel Baglanti Noktasi"
                           ? description
                           : "Printer on " + name;
        // Not installed: a port alone shows that a printer may be attached, not that a queue
        // exists for it.
        return windows_printer(product, "usb", false, "Generic", "Windows USB Port");
    }
    return std::nullopt;
}

std::vector<FoundPrinter> printers_from_pnp_answer(std::string_view answer) {
    // Unlike for Get-Printer's answer, an unreadable one becomes an empty list here, so the caller
    // cannot tell the two apart.
    return printers_of(answer, pnp_printer).value_or(std::vector<FoundPrinter>{});
}

std::vector<FoundPrinter> printers_from_wmi_answer(std::string_view answer) {
    return printers_of(answer, wmi_printer).value_or(std::vector<FoundPrinter>{});
}

std::vector<UsbDevice> WindowsDevices::usb_devices() {
    return usb_devices_from_hub_answer(query_output(kUsbHubQuery).value_or(""));
}

std::vector<FoundPrinter> WindowsDevices::printers() {
    auto answer = query_output(kPrinterQuery);
    // Without a readable printer list the answer is empty and the ports are not asked; once the
    // list is there, a failed port query only leaves it as it is.
    if (!answer) return {};
    auto printers = printers_from_answer(*answer);
    if (!printers) return {};
    std::vector<FoundPrinter> out = std::move(*printers);

    auto ports = query_output(kPortQuery);
    if (!ports) return out;
    auto port = usb_port_from_answer(*ports);
    // The port is added only when no listed printer is on USB; otherwise it could show an
    // installed printer a second time.
    if (port &&
        std::ranges::none_of(out, [](const FoundPrinter& p) { return p.connection == "usb"; }))
        out.push_back(std::move(*port));
    return out;
}

std::vector<std::vector<FoundPrinter>> WindowsDevices::more_printers() {
    // Gives two lists, the PnP one first; a failed query leaves its list empty but in place.
    return {printers_from_pnp_answer(query_output(kPnpQuery).value_or("")),
            printers_from_wmi_answer(query_output(kWmiQuery).value_or(""))};
}

bool WindowsDevices::printer_installed(const std::string& product_name) {
    // Matches part of the name without regard to case: "receipt" also finds a queue called
    // "Receipt Copy 1".
    auto run = run_powershell_hidden("Get-Printer | Where-Object { $_.Name -like '*" +
                                     ps_quote(product_name) + "*' }");
    return run.exit_code == 0 && !trim(utf8_lossy(run.out)).empty();
}

Result<void> WindowsDevices::install_driver(const DriverRequest& device) {
    const bool usb_printer = device.device_type == "printer" && device.connection_type == "usb";
    std::optional<std::string> printer_failure;
    if (usb_printer) {
        auto queue = install_usb_printer(device.product_name, settings_);
        // A working queue ends the install here, even when the request also names a script.
        if (queue) return {};
        printer_failure = queue.error();
    }
    // The catalogue's script may still do what the printer scripts could not; without one, the
    // printer's own failure stands.
    if (device.installation_script)
        return run_installation_script(*device.installation_script, settings_);
    if (printer_failure) return fail(*printer_failure);
    // Reached only when the device is no USB printer and names no script; with driver information
    // present it succeeds without running anything.
    if (!device.has_driver_info) return fail("No driver information available");
    return {};
}

// Both IDs are ignored: every serial port is offered, whichever device it belongs to. A failure to
// list the ports goes to the caller as an error, not as an empty list.
Result<std::vector<std::string>> WindowsDevices::terminal_ports(const std::string&,
                                                                const std::string&) {
    auto ports = QRN_TRY(list_serial_ports());
    std::vector<std::string> names;
    for (auto& p : ports) names.push_back(std::move(p.name));
    return names;
}

}  // namespace qrn::platform::windows
