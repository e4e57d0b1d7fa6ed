/*
 * Lists Windows printers and ports and prints raw bytes, by building PowerShell scripts, running
 * them and reading the marker words or JSON they write. Receipts and test pages first try the
 * port's device path and turn to the print spooler when that fails; labels go straight to the
 * spooler. A test page also tries to set up a printer queue first: it picks a display name, adds
 * the queue, and asks Windows which printer is really there. The markers written by the scripts
 * and the C++ searches for them must change together.
 */
#include "platform/windows/spooler.hpp"

#include <algorithm>
#include <thread>

#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/windows/powershell_answers.hpp"
#include "platform/windows/spooler_scripts.hpp"
#include "powershell/powershell.hpp"
#include "printing/discovery.hpp"
#include "printing/escpos_text.hpp"
#include "printing/printer_output.hpp"
#include "printing/transport.hpp"

namespace qrn::platform::windows {

namespace {

struct ScriptRun {
    std::string out;  // decoded and trimmed
    std::string err;
    std::uint32_t exit_code;
};

// Trimming drops the line end that Write-Output adds, so an answer can be used directly as a
// printer name.
ScriptRun run_script(const std::string& script) {
    auto run = run_powershell_hidden(script);
    return {trim(utf8_lossy(run.out)), trim(utf8_lossy(run.err)), run.exit_code};
}

// An unknown port gives empty output instead of an error, which print_test_page reads as having no
// description.
std::string description_script(const std::string& port) {
    return "$port = Get-PrinterPort | Where-Object { $_.Name -eq " + ps_literal(port) +
           " } | Select-Object -First 1\n"
           "if ($port) { Write-Output $port.Description }\n";
}

// The outcome is told by a marker, not by the exit code: even NO_PORT and NO_DRIVER leave with 0.
// The port is checked before the drivers, so NO_DRIVER implies that the port exists. Generic, text
// or raw drivers are preferred, and software or virtual ones are the second choice. A queue that
// already has this name is left as it is.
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

// Neither marker contains the other, so the caller's substring search for VERIFIED cannot match
// NOT_YET_VISIBLE.
std::string verify_script(const std::string& display_name) {
    return "$p = Get-Printer -Name " + ps_literal(display_name) +
           " -ErrorAction SilentlyContinue\n"
           "if ($p) { Write-Output (\"VERIFIED: \" + $p.Name + \" on port \" + $p.PortName) }"
           " else { Write-Output 'NOT_YET_VISIBLE' }\n";
}

// SUCCESS_ADDED_FALLBACK must keep the word SUCCESS and FAILED_FALLBACK must stay without it,
// since the caller searches for that word alone.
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

// The caller looks for PORT_ADDED or PORT_EXISTS as substrings; PORT_ADD_FAILED contains neither,
// because it parts from PORT_ADDED after "PORT_ADD".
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

// The name filters run before the first match is taken, so a PDF or fax queue sharing the port
// cannot hide a physical printer listed after it. Expanding the property writes the bare name
// rather than a table.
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

// Looks for the queue by name and, failing that, takes the first one on the port. DRIVER_OK says
// whether the driver named by the queue is installed. The answer is only logged, so no marker here
// steers the printing.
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

// Works by best effort: it returns nothing and leaves its failures in the log, because
// find_physical_printer afterwards asks Windows what is there. NO_DRIVER leads to one attempt with
// a fixed driver, NO_PORT to adding the port and one retry; ADD_FAILED has no branch of its own.
void add_printer_on_port(const std::string& display_name, const std::string& port,
                         const SpoolerSettings& options) {
    // Kept in a variable because the NO_PORT branch runs the same script again once the port
    // exists.
    const std::string add_script = add_printer_script(display_name, port);
    auto add = run_script(add_script);
    log_stderr("[DEBUG] Add printer command stdout: " + add.out);
    log_stderr("[DEBUG] Add printer command stderr: " + add.err);
    log_stderr("[DEBUG] Add printer command exit code: " + std::to_string(add.exit_code));

    // Matches SUCCESS_EXISTS as well as SUCCESS_ADDED, so a queue that was already there goes
    // through the same waits.
    if (add.out.contains("SUCCESS")) {
        log_stderr("[DEBUG] Printer add succeeded, waiting for Windows to register...");
        std::this_thread::sleep_for(options.registration_wait);
        // Each round sleeps before it asks. With a registration wait of 2 s and a verification
        // wait of 1 s, for example, the first check starts after 3 s, and five fruitless rounds
        // sleep 7 s in total. Running out of rounds is not an error.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            std::this_thread::sleep_for(options.verification_wait);
            auto check = run_script(verify_script(display_name));
            // A check that fails still uses up its round, which keeps the loop bounded.
            if (check.exit_code != 0) continue;
            log_stderr("[DEBUG] Verification attempt " + std::to_string(attempt) + ": " +
                       check.out);
            if (check.out.contains("VERIFIED")) break;
        }
    } else if (add.out.contains("NO_DRIVER")) {
        log_stderr("[DEBUG] WARNING: No suitable driver found!");
        // The driver list is fetched for the log only; the fallback script below names its driver
        // itself.
        auto drivers = run_script("Get-PrinterDriver | Select-Object Name | ConvertTo-Json");
        if (drivers.exit_code == 0) log_stderr("[DEBUG] Available drivers: " + drivers.out);
        log_stderr("[DEBUG] Attempting to add printer with Microsoft Software Printer Driver...");
        auto fallback = run_script(fallback_driver_script(display_name, port));
        log_stderr("[DEBUG] Fallback driver attempt: " + fallback.out);
        // Only a queue that now exists needs time to register, so FAILED_FALLBACK returns without
        // waiting.
        if (fallback.out.contains("SUCCESS"))
            std::this_thread::sleep_for(options.after_fallback_add_wait);
    } else if (add.out.contains("NO_PORT")) {
        log_stderr("[DEBUG] WARNING: Port '" + port + "' not found in Windows!");
        auto ports =
            run_script("Get-PrinterPort | Select-Object Name, Description | ConvertTo-Json");
        if (ports.exit_code == 0) log_stderr("[DEBUG] Available ports: " + ports.out);
        log_stderr("[DEBUG] Attempting to add port '" + port + "'...");
        auto port_add = run_script(add_port_script(port));
        log_stderr("[DEBUG] Port add attempt: " + port_add.out);
        // PORT_EXISTS counts too, since the port can appear between the first script and this one.
        if (port_add.out.contains("PORT_ADDED") || port_add.out.contains("PORT_EXISTS")) {
            log_stderr("[DEBUG] Port added/exists, retrying printer addition...");
            auto retry = run_script(add_script);
            log_stderr("[DEBUG] Retry printer add: " + retry.out);
            if (retry.out.contains("SUCCESS"))
                std::this_thread::sleep_for(options.after_fallback_add_wait);
        }
    }
}

// The port is asked first because a queue already on it may have a name quite unlike display_name.
// The result is the name Windows reports, which the spooler script needs; nothing means that
// neither lookup gave a physical printer.
std::optional<std::string> find_physical_printer(const std::string& port,
                                                 const std::string& display_name) {
    auto by_port = run_script(printer_by_port_script(port));
    if (by_port.exit_code == 0 && !by_port.out.empty()) {
        // A second check after the script's own name filters. A virtual name here does not end the
        // search but falls through to the lookup by name.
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

std::string label_script(const std::string& printer_name, const std::filesystem::path& file) {
    // The receipt job's helper class; failures go to standard error with a non-zero exit code.
    std::string helper = receipt_spooler_script(printer_name, file);
    // Keeps only what stands before the first "try {" line, so the receipt script must define
    // RawPrinterHelper ahead of it. Without that line, find would give npos and substr would keep
    // the whole script.
    helper = helper.substr(0, helper.find("try {\n"));
    // Unlike the marker scripts, this body reports through its exit code: 0 after a SUCCESS
    // answer, 1 for a missing printer, a failed send or an exception. print_label relies on that.
    return helper + "try {\n    $printerName = " + ps_literal(printer_name) + "\n" +
           R"PS(    $printer = Get-Printer -Name $printerName -ErrorAction SilentlyContinue
    if (-not $printer) {
        [Console]::Error.WriteLine("Printer not found: $printerName")
        exit 1
    }
)PS" + "    [byte[]]$bytes = [System.IO.File]::ReadAllBytes(" +
           ps_literal(file.string()) + ")\n" +
           R"PS(    $result = [RawPrinterHelper]::SendBytesToPrinter($printerName, $bytes)
    if ($result -like 'SUCCESS*') {
        Write-Output $result
        exit 0
    }
    [Console]::Error.WriteLine($result)
    exit 1
} catch {
    [Console]::Error.WriteLine("$_")
    exit 1
}
)PS";
}

}  // namespace

Result<Json> printers_from_powershell(std::string_view output) {
    const std::string out = trim(utf8_lossy(output));
    Json printers = Json::array();
    // A query that finds no printers writes nothing, so blank output is an empty list and not a
    // parse failure.
    if (out.empty()) return printers;
    auto parsed = parse_json(out);
    if (!parsed) return fail("Parse printers JSON: " + parsed.error());
    for (const auto& item : as_list(*parsed)) {
        // An item that is not an object still gives an entry, made of the fallbacks: the name
        // "Printer" with an empty port and driver.
        const Json empty = Json::object();
        const Json& printer = item.is_object() ? item : empty;
        std::string name = text_or(printer, "Name", "Printer");
        std::string port = text_or(printer, "PortName", "");
        std::string driver = text_or(printer, "DriverName", "");
        // Must be worked out before port and name are moved into the entry below.
        std::string connection = guess_printer_connection(port, name);
        printers.push_back(Json{{"name", std::move(name)},
                                {"port", std::move(port)},
                                {"driver", std::move(driver)},
                                {"connection", std::move(connection)}});
    }
    return printers;
}

// Reports no failure: a missing output or one that is not JSON leaves the list empty, and
// with_standard_ports still builds the answer from it.
Json printer_ports_from_powershell(std::optional<std::string_view> output) {
    std::vector<std::string> ports;
    if (output) {
        if (auto parsed = parse_json(trim(utf8_lossy(*output)))) {
            for (const auto& item : as_list(*parsed)) {
                if (!item.is_object()) continue;
                // Upper-casing first lets the filters and the duplicate check ignore case. From
                // "usb001", "USB001" and "PORTPROMPT:" only one "USB001" remains, at the place
                // where it was first seen.
                auto port = ascii_upper(text_or(item, "PortName", ""));
                if (port.empty() || port.contains("PORTPROMPT") || port == "FILE" ||
                    port == "NUL" || port.contains("XPS") || port.contains("FAX"))
                    continue;
                if (std::ranges::find(ports, port) == ports.end()) ports.push_back(std::move(port));
            }
        }
    }
    return with_standard_ports(std::move(ports));
}

Result<Json> WindowsSpooler::list_printers() {
    auto run = run_powershell_hidden(
        "Get-Printer | Where-Object { $_.Name -notlike '*OneNote*' -and $_.Name -notlike '*PDF*' "
        "-and $_.Name -notlike '*Fax*' -and $_.Name -notlike '*XPS*' -and $_.Name -notlike "
        "'*Microsoft Print to PDF*' } | Select-Object Name, PortName, DriverName | ConvertTo-Json "
        "-Compress");
    // Here a failed query reaches the caller as an error with PowerShell's own text, whereas
    // printer_ports carries on without an answer.
    if (run.exit_code != 0) return fail("Get-Printer failed: " + trim(utf8_lossy(run.err)));
    return printers_from_powershell(run.out);
}

Json WindowsSpooler::printer_ports() {
    auto run = run_powershell_hidden("Get-Printer | Select-Object PortName | ConvertTo-Json");
    if (run.exit_code != 0) return printer_ports_from_powershell(std::nullopt);
    return printer_ports_from_powershell(run.out);
}

// Exact compares the port byte for byte and skips virtual printers; the other mode ignores ASCII
// case and accepts them. Asked for "usb001", only the second finds a printer listed on "USB001".
// The first match in the listed order wins, and a failed query looks the same as no match.
std::optional<std::string> WindowsSpooler::printer_on_port(const std::string& port,
                                                           PortMatch match) {
    const bool exact = match == PortMatch::Exact;
    auto answer = query_output(exact ? "Get-Printer | Select-Object Name,PortName | ConvertTo-Json"
                                     : "Get-Printer | Select-Object Name,PortName | "
                                       "ConvertTo-Json -Compress");
    auto list = answer ? json_list(*answer) : std::nullopt;
    if (!list) return std::nullopt;
    for (const auto& printer : *list) {
        if (!printer.is_object()) continue;
        auto port_name = printer.find("PortName");
        auto name = printer.find("Name");
        if (port_name == printer.end() || !port_name->is_string()) continue;
        const auto& listed = port_name->get_ref<const std::string&>();
        if (exact ? listed != port : ascii_upper(listed) != ascii_upper(port)) continue;
        // A printer on the right port but without a text name is passed over, and the search goes
        // on.
        if (name == printer.end() || !name->is_string()) continue;
        if (exact && is_virtual_printer_name(name->get_ref<const std::string&>())) continue;
        return name->get<std::string>();
    }
    return std::nullopt;
}

// "\\.\" + port when the port starts with "USB" (case-sensitive; the device namespace of the
// USB printer class), else the port itself ("COM3", "LPT1").
std::string WindowsSpooler::device_path(const std::string& port) {
    // USB001 becomes \\.\USB001. It is not a reserved DOS device name as COM3 and LPT1 are, so
    // without the prefix it would be taken as an ordinary file name.
    if (port.starts_with("USB")) return "\\\\.\\" + port;
    return port;
}

std::expected<void, SpoolFailure> WindowsSpooler::send_raw(const std::string& printer_name,
                                                           const std::string& port,
                                                           const Bytes& bytes) {
    // A port that cannot be opened or written is not yet a failure: the complete bytes then go
    // through the spooler under printer_name.
    if (auto device = DeviceWriter::open(device_path(port))) {
        if (device->write_all(bytes)) return {};
    }

    // The script needs the path of the file with the job's bytes, which run_spooler_job hands to
    // this callback.
    auto run = run_spooler_job(bytes, [&](const std::filesystem::path& file) {
        return receipt_spooler_script(printer_name, file);
    });
    if (!run) return std::unexpected(SpoolFailure{"Print failed: " + run.error()});
    const std::string out = trim(utf8_lossy(run->out));
    const std::string err = trim(utf8_lossy(run->err));
    log_stderr("[print_receipt] PowerShell stdout: " + out);
    if (!err.empty()) log_stderr("[print_receipt] PowerShell stderr: " + err);

    // The script's text decides, not its exit code. SUCCESS is tested before ERROR, so an output
    // holding both counts as printed.
    if (out.find("SUCCESS") != std::string::npos) return {};
    // The flag for a missing printer is set only in this branch, when the text also contains
    // "Printer not found".
    if (out.find("ERROR") != std::string::npos)
        return std::unexpected(SpoolFailure{"Print failed: " + spooler_error_message(out),
                                            out.find("Printer not found") != std::string::npos});
    // The helper's own failure texts ("OpenPrinter failed: ...", "Partial write: ...") and a
    // silent run (PowerShell missing or killed) mean the job did not print.
    if (!out.empty()) return std::unexpected(SpoolFailure{"Print failed: " + out});
    // Standard output is empty at this point, so the exit code and standard error are the only
    // clues left to report.
    std::string reason = "the print spooler gave no answer (PowerShell exit code " +
                         std::to_string(run->exit_code) + ")";
    if (!err.empty()) reason += ": " + err;
    return std::unexpected(SpoolFailure{"Print failed: " + reason});
}

// There is a printer name but no port here, hence no device path to try. The exit code set by
// label_script decides, and its standard error gives the reason.
Result<void> WindowsSpooler::print_label(const std::string& printer, const Bytes& bytes) {
    auto run = run_spooler_job(
        bytes, [&](const std::filesystem::path& file) { return label_script(printer, file); });
    if (!run) return fail("Print failed: " + run.error());
    if (run->exit_code == 0) return {};
    std::string err = trim(utf8_lossy(run->err));
    if (err.empty())
        err = "the print spooler gave no answer (PowerShell exit code " +
              std::to_string(run->exit_code) + ")";
    return fail("Print failed: " + err);
}

// The queue is set up and looked up before the direct write, so a port without a physical printer
// fails even when its device could be opened. The order matters: the lookup can find a new queue
// only after it has been added.
Result<void> WindowsSpooler::print_test_page(const std::string& port, const Bytes& page) {
    log_stderr("[DEBUG] Entering Windows-specific printing code");
    std::string display_name = "Printer on " + port;
    auto description = run_script(description_script(port));
    // A description with "Local", or "Yerel", its Turkish form, says nothing about the printer.
    // With "Local Port" on USB001 the name stays "Printer on USB001", while "Receipt Printer"
    // would replace it.
    if (description.exit_code == 0 && !description.out.empty() &&
        !description.out.contains("Yerel") && !description.out.contains("Local"))
        display_name = description.out;
    // find_physical_printer turns down virtual names, so a queue added under such a name could not
    // be found by name later.
    if (is_virtual_printer_name(display_name)) {
        log_stderr("[WARN] Virtual printer display name detected: '" + display_name +
                   "', using port only");
        display_name = "Printer on " + port;
    }
    log_stderr("[DEBUG] Printer display name: " + display_name);

    add_printer_on_port(display_name, port, settings_);

    auto all = run_script(
        "Get-Printer | Select-Object Name, PortName, PrinterStatus, DriverName | ConvertTo-Json");
    if (all.exit_code == 0) log_stderr("[DEBUG] All printers in Windows: " + all.out);

    // From here on the name Windows reports is used instead of display_name, which may differ from
    // that of a queue already on the port.
    auto printer = find_physical_printer(port, display_name);
    if (!printer)
        return fail("No physical printer found on port '" + port +
                    "'. Please select a physical printer from Hardware Status → Print Settings.");

    // Neither a bad status nor a failed query stops the print; both direct access and the spooler
    // are still tried.
    auto status = run_script(status_script(*printer, port));
    if (status.exit_code == 0) log_stderr("[DEBUG] Printer status check: " + status.out);

    const std::string path = device_path(port);
    log_stderr("[DEBUG] Method 1: Trying direct port access to: " + path);
    if (auto device = DeviceWriter::open(path)) {
        auto written = device->write_all(page);
        if (written) {
            // The device stays open during this wait, because it lives until the return below.
            std::this_thread::sleep_for(settings_.after_direct_write_wait);
            log_stderr("[DEBUG] Method 1: Successfully wrote to port");
            return {};
        }
        log_stderr("[DEBUG] Method 1: Failed to write to port: " + written.error());
    } else {
        log_stderr("[DEBUG] Method 1: Failed to open port file (may need admin privileges)");
    }

    auto run = run_spooler_job(page, [&](const std::filesystem::path& file) {
        return test_page_spooler_script(*printer, file);
    });
    // The run must hold a value before its output is read. A job that could not be run and an
    // answer without SUCCESS end in the same message.
    if (run && utf8_lossy(run->out).contains("SUCCESS")) return {};
    return fail("Could not print to printer '" + *printer + "' on port '" + port +
                "'. Please check the console logs for details. Ensure the printer is online and "
                "try again.");
}

}  // namespace qrn::platform::windows
