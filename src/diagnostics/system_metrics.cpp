#include "diagnostics/system_metrics.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "common/process.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "powershell/powershell.hpp"

namespace qrn {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr auto kCpuSampleInterval = std::chrono::milliseconds(500);
constexpr std::size_t kMaxUsbDevices = 10;

constexpr std::string_view kDiskScript =
    "$d = Get-CimInstance -ClassName Win32_LogicalDisk | Where-Object { $_.DriveType -eq 3 } | "
    "Select-Object -First 1\n"
    "$total = [math]::Round($d.Size / 1GB, 2)\n"
    "$free = [math]::Round($d.FreeSpace / 1GB, 2)\n"
    "$used = $total - $free\n"
    "$usage = [math]::Round(($used / $total) * 100, 2)\n"
    "[pscustomobject]@{ Total = $total; Used = $used; Free = $free; Usage = $usage } | "
    "ConvertTo-Json";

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

constexpr std::string_view kPrinterDriversScript =
    "Get-Printer | Select-Object Name, DriverName, @{Name='Status';Expression={$_.PrinterStatus}} "
    "| ConvertTo-Json";

constexpr std::string_view kUsbDriversScript =
    "Get-PnpDevice -Class USB | Where-Object { $_.Status -eq 'OK' } | Select-Object -First 10 "
    "@{Name='Name';Expression={$_.FriendlyName}}, @{Name='Driver';Expression={$_.InstanceId}}, "
    "Status | ConvertTo-Json";

constexpr std::string_view kNetworkDriversScript =
    "Get-NetAdapter | Select-Object Name, DriverVersion, Status | ConvertTo-Json";

constexpr std::string_view kMissingDriversScript =
    "Get-PnpDevice | Where-Object { $_.Status -eq 'Error' -or $_.Status -eq 'Unknown' } | "
    "Select-Object @{Name='Name';Expression={$_.FriendlyName}}, Class, InstanceId | ConvertTo-Json";

Json optional_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T>
Json json_list(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item.to_json());
    return out;
}

// The script's output parsed as JSON, when it ran successfully and printed JSON.
std::optional<Json> script_json(std::string_view script) {
    auto run = run_powershell_hidden(script);
    if (run.exit_code != 0) return std::nullopt;
    auto parsed = parse_json(utf8_lossy(run.out));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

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

double number_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// A non-negative whole JSON number.
std::optional<std::uint64_t> count_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// Only an array gives entries: ConvertTo-Json prints a lone item as an object, not a list.
template <class T, class F>
std::vector<T> driver_list(std::string_view script, F&& entry, std::size_t limit = SIZE_MAX) {
    std::vector<T> out;
    auto parsed = script_json(script);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& element : *parsed) {
        if (out.size() == limit) break;
        out.push_back(entry(element));
    }
    return out;
}

DriverStatusInfo drivers() {
    DriverStatusInfo d;
    d.printer = driver_list<metrics::DriverInfo>(kPrinterDriversScript, [](const Json& e) {
        auto status = count_member(e, "Status");
        return metrics::DriverInfo{text_member(e, "DriverName").value_or("Unknown"), "Unknown",
                                   status && *status != 0 ? "error" : "installed",
                                   text_member(e, "Name")};
    });
    d.usb = driver_list<metrics::DriverInfo>(
        kUsbDriversScript,
        [](const Json& e) {
            return metrics::DriverInfo{text_member(e, "Driver").value_or("Unknown"), "Unknown",
                                       ascii_lower(text_member(e, "Status").value_or("unknown")),
                                       text_member(e, "Name")};
        },
        kMaxUsbDevices);
    d.network = driver_list<metrics::DriverInfo>(kNetworkDriversScript, [](const Json& e) {
        auto name = text_member(e, "Name").value_or("Unknown");
        return metrics::DriverInfo{name, text_member(e, "DriverVersion").value_or("Unknown"),
                                   ascii_lower(text_member(e, "Status").value_or("unknown")), name};
    });
    d.missing = driver_list<MissingDriver>(kMissingDriversScript, [](const Json& e) {
        auto ids = usb_ids_from_instance_id(text_member(e, "InstanceId").value_or(""));
        return MissingDriver{text_member(e, "Name").value_or("Unknown Device"),
                             text_member(e, "Class").value_or("Unknown"), ids.vendor_id,
                             ids.product_id};
    });
    return d;
}

DiskInfo disk(const SystemSnapshot& snapshot) {
    if (auto parsed = script_json(kDiskScript))
        return {number_member(*parsed, "Total"), number_member(*parsed, "Used"),
                number_member(*parsed, "Free"), number_member(*parsed, "Usage")};
    // The library's figures for all volumes together.
    DiskInfo d;
    for (const auto& volume : snapshot.disks) {
        d.total += static_cast<double>(volume.total) / kGiB;
        d.used +=
            static_cast<double>(volume.total - std::min(volume.available, volume.total)) / kGiB;
    }
    d.free = d.total - d.used;
    d.usage = d.total > 0 ? d.used / d.total * 100.0 : 0.0;
    return d;
}

std::string local_address() {
    auto run = run_powershell_hidden(kAddressScript);
    return run.exit_code == 0 ? trim(utf8_lossy(run.out)) : "Unknown";
}

std::optional<double> round_trip_ms() {
    const char* configured = std::getenv(kPingTargetVariable);
    std::string target = configured && *configured ? configured : kDefaultPingTarget;
    auto run = run_process("ping", {"-n", "1", target});
    if (!run || run->exit_code != 0) return std::nullopt;
    return ping_time_ms(utf8_lossy(run->out));
}

OsInfo os() {
    auto parsed = script_json(kOsScript);
    if (!parsed) return {};
    const Json* updates = member(*parsed, "UpdatesAvailable");
    auto build = count_member(*parsed, "Build");
    return {text_member(*parsed, "Name").value_or("Windows"),
            text_member(*parsed, "Version").value_or("Unknown"),
            build ? std::to_string(*build) : "0",
            updates && updates->is_boolean() && updates->get<bool>()};
}

}  // namespace

Json CpuInfo::to_json() const {
    return Json{{"model", model}, {"cores", cores}, {"usage", usage}, {"temperature", nullptr}};
}

Json MemoryInfo::to_json() const {
    return Json{{"total", total}, {"used", used}, {"free", free}, {"usage", usage}};
}

Json DiskInfo::to_json() const {
    return Json{{"total", total}, {"used", used},          {"free", free},
                {"usage", usage}, {"read_speed", nullptr}, {"write_speed", nullptr}};
}

Json NetworkInfo::to_json() const {
    return Json{
        {"ip", ip}, {"speed", nullptr}, {"ping", optional_json(ping)}, {"packet_loss", nullptr}};
}

Json OsInfo::to_json() const {
    return Json{{"name", name},
                {"version", version},
                {"build", build},
                {"updates_available", updates_available}};
}

Json metrics::DriverInfo::to_json() const {
    return Json{{"name", name},
                {"version", version},
                {"status", status},
                {"device_name", optional_json(device_name)}};
}

Json MissingDriver::to_json() const {
    return Json{{"device_name", device_name},
                {"device_type", device_type},
                {"vendor_id", optional_json(vendor_id)},
                {"product_id", optional_json(product_id)},
                {"recommended_driver", nullptr}};
}

Json DriverStatusInfo::to_json() const {
    return Json{{"printer", json_list(printer)},
                {"usb", json_list(usb)},
                {"network", json_list(network)},
                {"missing", json_list(missing)}};
}

Json SystemMetrics::to_json() const {
    return Json{{"cpu", cpu.to_json()},   {"memory", memory.to_json()},
                {"disk", disk.to_json()}, {"network", network.to_json()},
                {"os", os.to_json()},     {"drivers", drivers.to_json()},
                {"timestamp", timestamp}};
}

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

std::optional<double> ping_time_ms(std::string_view output) {
    auto start = output.find("time=");
    if (start == std::string_view::npos) return std::nullopt;
    auto rest = output.substr(start + 5);
    auto end = rest.find("ms");
    if (end == std::string_view::npos) return std::nullopt;
    auto number = trim(rest.substr(0, end));
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || ptr != number.data() + number.size() || number.empty())
        return std::nullopt;
    return value;
}

Result<SystemMetrics> get_system_metrics(SystemInfo& info) {
    auto snapshot = info.sample(kCpuSampleInterval);
    if (snapshot.cpus.empty()) return fail("No CPU cores detected");

    SystemMetrics m;
    double usage_sum = 0;
    for (const auto& cpu : snapshot.cpus) usage_sum += cpu.usage;
    m.cpu = {snapshot.cpus.front().brand, static_cast<std::uint32_t>(snapshot.cpus.size()),
             usage_sum / static_cast<double>(snapshot.cpus.size())};

    auto total = static_cast<double>(snapshot.memory_total);
    auto available =
        static_cast<double>(std::min(snapshot.memory_available, snapshot.memory_total));
    m.memory = {total / kGiB, (total - available) / kGiB, available / kGiB,
                total > 0 ? (total - available) / total * 100.0 : 0.0};

    m.disk = disk(snapshot);
    m.network = {local_address(), round_trip_ms()};
    m.os = os();
    m.drivers = drivers();
    m.timestamp = rfc3339_utc(std::chrono::system_clock::now());
    return m;
}

Result<Json> get_system_metrics() {
    LibGTopSystemInfo info;
    return QRN_TRY(get_system_metrics(info)).to_json();
}

}  // namespace qrn
