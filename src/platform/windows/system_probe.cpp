/*
 * Collects facts about the disk, network, operating system and drivers of a Windows machine by
 * running short PowerShell scripts. Most answers are JSON and pass through script_json; small
 * typed readers then replace an absent or wrongly typed member with a default, so a partial answer
 * still fills a record. The network query differs: it reads plain text and also runs ping. No
 * query uses another's result, so one that fails leaves the rest intact.
 */
#include "platform/windows/system_probe.hpp"

#include <cstdint>

#include "common/json.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "powershell/powershell.hpp"

namespace qrn::platform::windows {

namespace {

// The USB script cuts its own output with -First 10, so the two numbers belong together; raising
// only this one changes nothing.
constexpr std::size_t kMaxUsbDevices = 10;

// PowerShell reads 1GB as 1073741824 bytes. Used and Usage are worked out from the rounded
// figures: a Total of 100 with 25 free gives Used 75 and Usage 75. The key names must match those
// read in system_disk.
constexpr std::string_view kDiskScript =
    "$d = Get-CimInstance -ClassName Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | "
    "Select-Object -First 1\n"
    "$total = [math]::Round($d.Size / 1GB, 2)\n"
    "$free = [math]::Round($d.FreeSpace / 1GB, 2)\n"
    "$used = $total - $free\n"
    "$usage = [math]::Round(($used / $total) * 100, 2)\n"
    "[pscustomobject]@{ Total = $total; Used = $used; Free = $free; Usage = $usage } | "
    "ConvertTo-Json";

// Skips loopback and self-assigned link-local addresses and takes the first one left. The output
// is plain text, so it does not go through script_json.
constexpr std::string_view kAddressScript =
    "$ip = Get-NetIPAddress -AddressFamily IPv4 | Where-Object { $_.IPAddress -notlike '127.*' "
    "-and $_.IPAddress -notlike '169.254.*' } | Select-Object -First 1 -ExpandProperty IPAddress\n"
    "if ($ip) { $ip } else { Write-Output 'Unknown' }";

// BuildNumber is text in WMI; it is sent as a number so that the build is reported.
constexpr std::string_view kOsScript =
    "$os = Get-CimInstance Win32_OperatingSystem\n"
    "$wu = Get-Service -Name \"wuauserv\" -ErrorAction SilentlyContinue\n"
    "[pscustomobject]@{ Name = $os.Caption; Version = $os.Version; Build = [int]$os.BuildNumber; "
    "UpdatesAvailable = [bool]($wu -and $wu.Status -eq 'Running') } | ConvertTo-Json";

// The calculated property sends PrinterStatus under the key Status, which drivers reads as a
// number.
constexpr std::string_view kPrinterDriversScript =
    "Get-Printer | Select-Object Name, DriverName, @{Name='Status';Expression={$_.PrinterStatus}} "
    "| ConvertTo-Json";

// Sends the InstanceId under the key Driver, so that is what a USB entry shows as its driver.
constexpr std::string_view kUsbDriversScript =
    "Get-PnpDevice -Class USB | Where-Object { $_.Status -eq 'OK' } | Select-Object -First 10 "
    "@{Name='Name';Expression={$_.FriendlyName}}, @{Name='Driver';Expression={$_.InstanceId}}, "
    "Status | ConvertTo-Json";

constexpr std::string_view kNetworkDriversScript =
    "Get-NetAdapter | Select-Object Name, DriverVersion, Status | ConvertTo-Json";

// InstanceId is included because the vendor and product ids are cut out of it.
constexpr std::string_view kMissingDriversScript =
    "Get-PnpDevice | Where-Object { $_.Status -eq 'Error' -or $_.Status -eq 'Unknown' } | "
    "Select-Object @{Name='Name';Expression={$_.FriendlyName}}, Class, InstanceId | ConvertTo-Json";

// The script's output parsed as JSON, when it ran successfully and printed JSON.
std::optional<Json> script_json(std::string_view script) {
    // Empty output is not JSON either, so callers see the same nullopt for it as for a failed run.
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return std::nullopt;
    auto parsed = parse_json(utf8_lossy(run.out));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The pointer leads into the given object and is valid only while that object lives unchanged.
// Null covers both a missing key and a value that is not an object, so the readers below accept
// any JSON value.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A missing or non-numeric member reads as 0.0, the same as a real zero.
double number_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// A non-negative whole JSON number.
std::optional<std::uint64_t> count_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    // 0 and 19045 pass, while -1, 2.0 and the text "5" give nullopt. The second test is for values
    // stored as signed, so it checks the sign before the cast.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// Only an array gives entries: ConvertTo-Json prints a lone item as an object, not a list.
template <class T, class F>
std::vector<T> driver_list(std::string_view script, F&& entry, std::size_t limit = SIZE_MAX) {
    // A failed script gives an empty list, not an error. The limit is tested before an entry is
    // added, so a limit of 0 gives none.
    std::vector<T> out;
    auto parsed = script_json(script);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& element : *parsed) {
        if (out.size() == limit) break;
        out.push_back(entry(element));
    }
    return out;
}

}  // namespace

// "USB\VID_1234&PID_5678\9" gives "1234" and "5678": the vendor id ends at the ampersand, the
// product id at the next backslash. The search is case-sensitive, and if any of the four marks is
// missing both ids stay empty.
UsbIds usb_ids_from_instance_id(std::string_view id) {
    auto vid = id.find("VID_");
    if (vid == std::string_view::npos) return {};
    auto amp = id.find('&', vid + 4);
    if (amp == std::string_view::npos) return {};
    auto pid = id.find("PID_", amp);
    if (pid == std::string_view::npos) return {};
    auto slash = id.find('\\', pid + 4);
    if (slash == std::string_view::npos) return {};
    return {std::string(id.substr(vid + 4, amp - vid - 4)),
            std::string(id.substr(pid + 4, slash - pid - 4))};
}

// An answer that parses but lacks a figure still yields a DiskInfo, with 0 in that place.
std::optional<DiskInfo> PowerShellSystemProbe::system_disk() {
    auto parsed = script_json(kDiskScript);
    if (!parsed) return std::nullopt;
    return DiskInfo{number_member(*parsed, "Total"), number_member(*parsed, "Used"),
                    number_member(*parsed, "Free"), number_member(*parsed, "Usage")};
}

// Address and ping each fill their own field only when their process exits with 0; otherwise the
// default of NetworkInfo stays.
NetworkInfo PowerShellSystemProbe::network(const std::string& ping_target) {
    NetworkInfo info;
    auto address = run_powershell_hidden(kAddressScript);
    if (address.exit_code == 0) info.ip = trim(utf8_lossy(address.out));
    // The deadline and the 64 KiB output cap are set for ping alone; -n 1 asks for a single echo
    // request, so there is one time to read.
    ProcessOptions bounded;
    bounded.deadline = ping_deadline_;
    bounded.max_output = 64 * 1024;
    auto ping = run_process("ping", {"-n", "1", ping_target}, bounded);
    if (ping && ping->exit_code == 0) info.ping = ping_time_ms(utf8_lossy(ping->out));
    return info;
}

// A failed script gives a default OsInfo, while an answer with gaps gets the fallbacks below. A
// Build sent as text would not pass count_member and would read "0".
OsInfo PowerShellSystemProbe::os() {
    auto parsed = script_json(kOsScript);
    if (!parsed) return {};
    const Json* updates = member(*parsed, "UpdatesAvailable");
    auto build = count_member(*parsed, "Build");
    return {text_member(*parsed, "Name").value_or("Windows"),
            text_member(*parsed, "Version").value_or("Unknown"),
            build ? std::to_string(*build) : "0",
            updates && updates->is_boolean() && updates->get<bool>()};
}

// Runs four scripts one after another; each list is empty if its own script fails.
DriverStatusInfo PowerShellSystemProbe::drivers() {
    DriverStatusInfo d;
    d.printer = driver_list<DriverInfo>(kPrinterDriversScript, [](const Json& e) {
        auto status = count_member(e, "Status");
        // A whole number above 0 reads as "error"; 0, a missing status or one sent as text reads
        // as "installed".
        return DriverInfo{text_member(e, "DriverName").value_or("Unknown"), "Unknown",
                          status && *status != 0 ? "error" : "installed", text_member(e, "Name")};
    });
    d.usb = driver_list<DriverInfo>(
        kUsbDriversScript,
        [](const Json& e) {
            return DriverInfo{text_member(e, "Driver").value_or("Unknown"), "Unknown",
                              ascii_lower(text_member(e, "Status").value_or("unknown")),
                              text_member(e, "Name")};
        },
        kMaxUsbDevices);
    // The adapter's name serves as both driver and device name, as the script selects no separate
    // driver name.
    d.network = driver_list<DriverInfo>(kNetworkDriversScript, [](const Json& e) {
        auto name = text_member(e, "Name").value_or("Unknown");
        return DriverInfo{name, text_member(e, "DriverVersion").value_or("Unknown"),
                          ascii_lower(text_member(e, "Status").value_or("unknown")), name};
    });
    d.missing = driver_list<MissingDriver>(kMissingDriversScript, [](const Json& e) {
        // A device whose id has no VID_ part, such as "PCI\VEN_1234&DEV_5678\3", keeps its entry
        // but with empty vendor and product ids.
        auto ids = usb_ids_from_instance_id(text_member(e, "InstanceId").value_or(""));
        return MissingDriver{text_member(e, "Name").value_or("Unknown Device"),
                             text_member(e, "Class").value_or("Unknown"), ids.vendor_id,
                             ids.product_id};
    });
    return d;
}

}  // namespace qrn::platform::windows
