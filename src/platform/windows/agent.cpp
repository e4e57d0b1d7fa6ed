/*
 * Answers the local agent's questions by running PowerShell scripts and turning what they print
 * into JSON. The read-only actions go through script_answer, which folds a failed run into the
 * answer as an "error" member, so their callers get an object either way. The two repairs go
 * through repair, which hands a failed run back as an error. The version answer is put together
 * here, with one line from cmd. Nothing is kept between calls.
 */
#include "platform/windows/agent.hpp"

#include <optional>

#include "common/process.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"

namespace qrn::platform::windows {

namespace {

// With 'Stop', a failing Get-Printer ends the script before ConvertTo-Json runs. A single printer
// is printed as one bare object, not as an array of one, and script_answer passes on either form.
constexpr std::string_view kPrintersScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Get-Printer | Select-Object Name, DriverName, PortName, PrinterStatus, Type, Shared | "
    "ConvertTo-Json -Compress -Depth 3";

constexpr std::string_view kDriversScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Get-PrinterDriver | Select-Object Name, Manufacturer, PrinterEnvironment, MajorVersion, "
    "MinorVersion -First 40 | ConvertTo-Json -Compress -Depth 3";

// Status and StartType are enumerations; without ToString, ConvertTo-Json would write them as
// numbers.
constexpr std::string_view kSpoolerScript =
    "$ErrorActionPreference = 'Stop'\n"
    "$s = Get-Service -Name Spooler -ErrorAction Stop\n"
    "[pscustomobject]@{ name = $s.Name; status = $s.Status.ToString(); "
    "startType = $s.StartType.ToString() } | ConvertTo-Json -Compress";

// Errors are silenced so that a printer whose jobs cannot be read is still listed, with no jobs.
// The @() keeps `jobs` an array even for one job. jobCount is taken after the cut, so it is at
// most 20. The jobs sit deeper than ConvertTo-Json's default depth, hence -Depth 6.
constexpr std::string_view kQueueScript =
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "$list = @()\n"
    "foreach ($p in Get-Printer) {\n"
    "  $jobs = @(Get-PrintJob -PrinterName $p.Name -ErrorAction SilentlyContinue | "
    "Select-Object -First 20 | ForEach-Object { [pscustomobject]@{ id = $_.Id; "
    "document = $_.DocumentName; status = [string]$_.JobStatus; size = $_.Size } })\n"
    "  $list += [pscustomobject]@{ name = $p.Name; printerStatus = [string]$p.PrinterStatus; "
    "jobCount = [int]$jobs.Count; driverName = $p.DriverName; portName = $p.PortName; "
    "jobs = $jobs }\n"
    "}\n"
    "[pscustomobject]@{ printers = $list; mutation = $false; "
    "note = 'READ-ONLY queue snapshot; jobs are not cancelled' } | "
    "ConvertTo-Json -Compress -Depth 6";

// The lookup needs its own -ErrorAction Stop: under the script's SilentlyContinue a failed lookup
// would not reach the catch and $dns would become true. The default route with the lowest metric
// names the interface.
std::string network_script() {
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$route = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | "
           "Select-Object -First 1\n"
           "$dns = $false\n"
           "try { Resolve-DnsName -Name '" +
           ps_quote(dns_check_host()) +
           "' -Type A -DnsOnly -ErrorAction Stop | Out-Null; $dns = $true } catch { $dns = "
           "$false }\n"
           "[pscustomobject]@{ hasDefaultRoute = [bool]$route; interfaceAlias = if ($route) { "
           "$route.InterfaceAlias } else { $null }; dnsResolves = $dns; "
           "note = 'No public IP or PII included' } | ConvertTo-Json -Compress";
}

// The pause gives the service time to settle before its status is read back.
constexpr std::string_view kRestartSpoolerScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Restart-Service -Name Spooler -Force\n"
    "Start-Sleep -Seconds 2\n"
    "$s = Get-Service -Name Spooler\n"
    "[pscustomobject]@{ name = $s.Name; status = $s.Status.ToString(); mutation = $true; "
    "action = 'restart_spooler' } | ConvertTo-Json -Compress";

// -ErrorAction Stop sends a refused removal to the catch and past the increment, so removedJobs
// counts only the jobs that went; one stuck job does not end the loop.
constexpr std::string_view kClearQueueScript =
    "$ErrorActionPreference = 'SilentlyContinue'\n"
    "$removed = 0\n"
    "foreach ($p in Get-Printer) {\n"
    "  foreach ($j in Get-PrintJob -PrinterName $p.Name) {\n"
    "    try { Remove-PrintJob -PrinterName $p.Name -ID $j.Id -ErrorAction Stop; $removed++ } "
    "catch { }\n"
    "  }\n"
    "}\n"
    "[pscustomobject]@{ removedJobs = $removed; mutation = $true; action = 'clear_print_queue' } "
    "| ConvertTo-Json -Compress";

// `base` with the members of `extra` appended, in their order.
Json with(Json base, const Json& extra) {
    // A key present in both takes its value from `extra`.
    for (const auto& [key, value] : extra.items()) base[key] = value;
    return base;
}

// How one script's outcome becomes an answer: runner failure → {"error": message, ...failure},
// empty output → `empty` (when the action has its own), JSON → as parsed, other text →
// {"raw": text, ...raw}.
struct Shape {
    Json failure = Json::object();
    // Left unset, empty output goes on to the JSON parse like other text.
    std::optional<Json> empty;
    Json raw = Json::object();
};

Json script_answer(std::string_view script, const Shape& shape) {
    auto run = run_agent_powershell(script);
    if (!run) return with(Json{{"error", run.error()}}, shape.failure);
    // Tested before the parse, so that an action's own empty answer wins over the raw one.
    if (run->empty() && shape.empty) return *shape.empty;
    if (auto parsed = parse_json(*run)) return std::move(*parsed);
    return with(Json{{"raw", *run}}, shape.raw);
}

// The Windows version line; null when cmd cannot run or does not answer in UTF-8.
Json windows_version() {
    // `ver` is built into cmd and is no program of its own, so it has to run through cmd /C.
    auto run = run_process("cmd", {"/C", "ver"});
    if (!run || !is_valid_utf8(run->out)) return nullptr;
    return trim(run->out);
}

Result<Json> repair(std::string_view script) {
    auto run = QRN_TRY(run_agent_powershell(script));
    auto parsed = parse_json(run);
    // Text that is not JSON still counts as success and is marked as a mutation, because the
    // script has run by then.
    return parsed ? std::move(*parsed) : Json{{"raw", run}, {"mutation", true}};
}

}  // namespace

Json PowerShellAgent::os_version(std::string_view app_version) {
    return Json{{"os", "windows"},
                {"arch", "x86_64"},
                {"windows_ver", windows_version()},
                {"appVersion", app_version},
                {"mutation", false},
                {"note", "Device identifier hash not included (PII-safe)"}};
}

Json PowerShellAgent::printers() {
    // A failed or empty run still carries a `printers` array, so a reader can loop over it without
    // testing for the error first.
    return script_answer(kPrintersScript, {.failure = {{"printers", Json::array()}},
                                           .empty = Json{{"printers", Json::array()},
                                                         {"note", "No printers returned"}},
                                           .raw = {{"parsed", false}}});
}

Json PowerShellAgent::printer_drivers() {
    return script_answer(kDriversScript, {.failure = {{"drivers", Json::array()}},
                                          .empty = Json{{"drivers", Json::array()}}});
}

Json PowerShellAgent::spooler() {
    return script_answer(kSpoolerScript, {.failure = {{"status", "unknown"}}});
}

Json PowerShellAgent::print_queue() {
    return script_answer(kQueueScript,
                         {.failure = {{"mutation", false}},
                          .empty = Json{{"printers", Json::array()}, {"mutation", false}}});
}

Json PowerShellAgent::network() { return script_answer(network_script(), {}); }

Result<Json> PowerShellAgent::restart_spooler() { return repair(kRestartSpoolerScript); }

Result<Json> PowerShellAgent::clear_print_queue() { return repair(kClearQueueScript); }

}  // namespace qrn::platform::windows
