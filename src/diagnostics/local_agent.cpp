#include "diagnostics/local_agent.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common/process.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"

namespace qrn {

namespace {

constexpr std::string_view kPrintersScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Get-Printer | Select-Object Name, DriverName, PortName, PrinterStatus, Type, Shared | "
    "ConvertTo-Json -Compress -Depth 3";

constexpr std::string_view kDriversScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Get-PrinterDriver | Select-Object Name, Manufacturer, PrinterEnvironment, MajorVersion, "
    "MinorVersion -First 40 | ConvertTo-Json -Compress -Depth 3";

constexpr std::string_view kSpoolerScript =
    "$ErrorActionPreference = 'Stop'\n"
    "$s = Get-Service -Name Spooler -ErrorAction Stop\n"
    "[pscustomobject]@{ name = $s.Name; status = $s.Status.ToString(); "
    "startType = $s.StartType.ToString() } | ConvertTo-Json -Compress";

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

std::string network_script() {
    const char* configured = std::getenv(kDnsCheckHostVariable);
    std::string host = configured && *configured ? configured : kDefaultDnsCheckHost;
    return "$ErrorActionPreference = 'SilentlyContinue'\n"
           "$route = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Sort-Object RouteMetric | "
           "Select-Object -First 1\n"
           "$dns = $false\n"
           "try { Resolve-DnsName -Name '" +
           ps_quote(host) +
           "' -Type A -DnsOnly -ErrorAction Stop | Out-Null; $dns = $true } catch { $dns = "
           "$false }\n"
           "[pscustomobject]@{ hasDefaultRoute = [bool]$route; interfaceAlias = if ($route) { "
           "$route.InterfaceAlias } else { $null }; dnsResolves = $dns; "
           "note = 'No public IP or PII included' } | ConvertTo-Json -Compress";
}

constexpr std::string_view kRestartSpoolerScript =
    "$ErrorActionPreference = 'Stop'\n"
    "Restart-Service -Name Spooler -Force\n"
    "Start-Sleep -Seconds 2\n"
    "$s = Get-Service -Name Spooler\n"
    "[pscustomobject]@{ name = $s.Name; status = $s.Status.ToString(); mutation = $true; "
    "action = 'restart_spooler' } | ConvertTo-Json -Compress";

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
    for (const auto& [key, value] : extra.items()) base[key] = value;
    return base;
}

// How one script's outcome becomes an answer: runner failure → {"error": message, ...failure},
// empty output → `empty` (when the action has its own), JSON → as parsed, other text →
// {"raw": text, ...raw}.
struct Shape {
    Json failure = Json::object();
    std::optional<Json> empty;
    Json raw = Json::object();
};

Json script_answer(std::string_view script, const Shape& shape) {
    auto run = run_agent_powershell(script);
    if (!run) return with(Json{{"error", run.error()}}, shape.failure);
    if (run->empty() && shape.empty) return *shape.empty;
    if (auto parsed = parse_json(*run)) return std::move(*parsed);
    return with(Json{{"raw", *run}}, shape.raw);
}

Json printers_answer() {
    return script_answer(kPrintersScript, {.failure = {{"printers", Json::array()}},
                                           .empty = Json{{"printers", Json::array()},
                                                         {"note", "No printers returned"}},
                                           .raw = {{"parsed", false}}});
}

// The Windows version line; null when cmd cannot run or does not answer in UTF-8.
Json windows_version() {
    auto run = run_process("cmd", {"/C", "ver"});
    if (!run || !is_valid_utf8(run->out)) return nullptr;
    return trim(run->out);
}

std::optional<Json> read_only_answer(std::string_view action, std::string_view version) {
    auto is = [&](std::string_view a, std::string_view b) { return action == a || action == b; };
    if (is("get_pos_version", "get_desktop_version"))
        return Json{{"version", version}, {"product", "Quorvane Desktop"}};
    if (is("get_os_version", "get_device_info"))
        return Json{{"os", "windows"},
                    {"arch", "x86_64"},
                    {"windows_ver", windows_version()},
                    {"appVersion", version},
                    {"mutation", false},
                    {"note", "Device identifier hash not included (PII-safe)"}};
    if (is("list_printers", "get_printer_info"))
        return Json{{"printers", printers_answer()}, {"mutation", false}};
    if (is("get_printer_status", "get_printer_connection"))
        return Json{
            {"printers", printers_answer()},
            {"mutation", false},
            {"note", "Status from Windows Get-Printer; queue depth not cleared or mutated"}};
    if (action == "get_printer_driver")
        return Json{
            {"drivers", script_answer(kDriversScript, {.failure = {{"drivers", Json::array()}},
                                                       .empty = Json{{"drivers", Json::array()}}})},
            {"mutation", false}};
    if (action == "get_spooler_status")
        return Json{
            {"spooler", script_answer(kSpoolerScript, {.failure = {{"status", "unknown"}}})},
            {"mutation", false},
            {"canRestart", true}};
    if (action == "get_print_queue_status")
        return script_answer(kQueueScript,
                             {.failure = {{"mutation", false}},
                              .empty = Json{{"printers", Json::array()}, {"mutation", false}}});
    if (action == "get_network_status")
        return Json{{"network", script_answer(network_script(), {})}, {"mutation", false}};
    if (is("get_local_service_status", "get_local_app_status"))
        return Json{
            {"pos", "running"},
            {"appVersion", version},
            {"sqlite", "local-first"},
            {"local_agent", "diagnostics_plus_manager_mutations"},
            {"mutation", false},
            {"note", "Cloud sync / SignalR detail is checked by server tools, not local agent"}};
    if (action == "get_last_print_status")
        return Json{
            {"last_print", "unknown"},
            {"mutation", false},
            {"note", "No persistent local print audit store — use server error_reports if needed"}};
    return std::nullopt;
}

}  // namespace

Json LocalAgentResult::to_json() const {
    return Json{{"action", action},
                {"success", success},
                {"data", data},
                {"error", error ? Json(*error) : Json(nullptr)}};
}

Json local_agent_list_actions() {
    Json names = Json::array();
    for (auto name : kAgentReadActions) names.push_back(name);
    for (auto name : kAgentMutations) names.push_back(name);
    return names;
}

LocalAgentResult local_agent_run(std::string_view action, std::string_view app_version) {
    if (auto data = read_only_answer(action, app_version))
        return {std::string(action), true, std::move(*data), std::nullopt};
    return {std::string(action), false, Json::object(), "Action not allowlisted"};
}

LocalAgentResult local_agent_run_mutation(std::string_view action) {
    const Json refused = {{"mutation", true}};
    std::string_view script;
    if (action == "restart_spooler")
        script = kRestartSpoolerScript;
    else if (action == "clear_print_queue")
        script = kClearQueueScript;
    else
        return {std::string(action), false, refused, "Mutation not allowlisted"};

    auto run = run_agent_powershell(script);
    if (!run) return {std::string(action), false, refused, run.error()};
    auto parsed = parse_json(*run);
    Json data = parsed ? std::move(*parsed) : Json{{"raw", *run}, {"mutation", true}};
    return {std::string(action), true, std::move(data), std::nullopt};
}

}  // namespace qrn
