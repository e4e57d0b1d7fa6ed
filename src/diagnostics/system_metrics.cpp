/*
 * Builds one machine's health report and renders it as JSON. The two-argument get_system_metrics
 * samples processors and memory through SystemInfo, then asks the probe for disk, network,
 * operating system and drivers, and stamps the time last. Memory and the fallback disk figures are
 * converted from bytes to GiB, and usage is a percentage. The one-argument overload supplies the
 * real SystemInfo and goes straight to JSON. Nothing is kept between calls.
 */
#include "diagnostics/system_metrics.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/time.hpp"

namespace qrn {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr auto kCpuSampleInterval = std::chrono::milliseconds(500);

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json to_json(const platform::DriverInfo& d) {
    return Json{{"name", d.name},
                {"version", d.version},
                {"status", d.status},
                {"device_name", or_null(d.device_name)}};
}

// recommended_driver is written as null for every device, so the key is present but carries no
// suggestion.
Json to_json(const platform::MissingDriver& d) {
    return Json{{"device_name", d.device_name},
                {"device_type", d.device_type},
                {"vendor_id", or_null(d.vendor_id)},
                {"product_id", or_null(d.product_id)},
                {"recommended_driver", nullptr}};
}

// The to_json overloads above must stay declared before this template: their argument types live
// in the platform namespace, so argument-dependent lookup would not find them here later. An empty
// vector gives [] and not null.
template <class T>
Json json_list(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// The library's figures for all volumes together, when the road names no system disk.
platform::DiskInfo all_volumes(const SystemSnapshot& snapshot) {
    platform::DiskInfo d;
    for (const auto& volume : snapshot.disks) {
        // Volumes of 100 GiB with 40 available and 50 GiB with 10 available add up to total 150,
        // used 60 + 40 = 100, free 50 and usage about 66.7.
        d.total += static_cast<double>(volume.total) / kGiB;
        // The subtraction is unsigned, so available is capped at total; otherwise a larger
        // available figure would wrap to a huge used size.
        d.used +=
            static_cast<double>(volume.total - std::min(volume.available, volume.total)) / kGiB;
    }
    d.free = d.total - d.used;
    // With no volumes, or only empty ones, total is 0 and the guard avoids dividing by it.
    d.usage = d.total > 0 ? d.used / d.total * 100.0 : 0.0;
    return d;
}

std::string ping_target() {
    const char* configured = std::getenv(kPingTargetVariable);
    // An empty variable counts as unset, so both cases fall back to the default address.
    return configured && *configured ? configured : kDefaultPingTarget;
}

}  // namespace

Json SystemMetrics::to_json() const {
    return Json{{"cpu",
                 {{"model", cpu.model},
                  {"cores", cpu.cores},
                  {"usage", cpu.usage},
                  {"temperature", nullptr}}},
                {"memory",
                 {{"total", memory.total},
                  {"used", memory.used},
                  {"free", memory.free},
                  {"usage", memory.usage}}},
                {"disk",
                 {{"total", disk.total},
                  {"used", disk.used},
                  {"free", disk.free},
                  {"usage", disk.usage},
                  {"read_speed", nullptr},
                  {"write_speed", nullptr}}},
                {"network",
                 {{"ip", network.ip},
                  {"speed", or_null(network.speed)},
                  {"ping", or_null(network.ping)},
                  {"packet_loss", nullptr}}},
                {"os",
                 {{"name", os.name},
                  {"version", os.version},
                  {"build", os.build},
                  {"updates_available", os.updates_available}}},
                {"drivers",
                 {{"printer", json_list(drivers.printer)},
                  {"usb", json_list(drivers.usb)},
                  {"network", json_list(drivers.network)},
                  {"missing", json_list(drivers.missing)}}},
                {"timestamp", timestamp}};
}

Result<SystemMetrics> get_system_metrics(SystemInfo& info, platform::SystemProbe& probe) {
    auto snapshot = info.sample(kCpuSampleInterval);
    // Returning here also protects what follows: front() needs an element and the average divides
    // by the number of processors.
    if (snapshot.cpus.empty()) return fail("No CPU cores detected");

    SystemMetrics m;
    double usage_sum = 0;
    for (const auto& cpu : snapshot.cpus) usage_sum += cpu.usage;
    // The model is the first processor's brand, and the load is the plain mean: loads of 10, 20,
    // 30 and 40 give 25.
    m.cpu = {snapshot.cpus.front().brand, static_cast<std::uint32_t>(snapshot.cpus.size()),
             usage_sum / static_cast<double>(snapshot.cpus.size())};

    auto total = static_cast<double>(snapshot.memory_total);
    // Capping available at total keeps the used figure from going negative.
    auto available =
        static_cast<double>(std::min(snapshot.memory_available, snapshot.memory_total));
    m.memory = {total / kGiB, (total - available) / kGiB, available / kGiB,
                total > 0 ? (total - available) / total * 100.0 : 0.0};

    // A disk named by the probe wins. The sum over all volumes is computed either way, because
    // value_or evaluates its argument first.
    m.disk = probe.system_disk().value_or(all_volumes(snapshot));
    m.network = probe.network(ping_target());
    m.os = probe.os();
    m.drivers = probe.drivers();
    m.timestamp = rfc3339_utc(std::chrono::system_clock::now());
    return m;
}

Result<Json> get_system_metrics(platform::SystemProbe& probe) {
    LibGTopSystemInfo info;
    return QRN_TRY(get_system_metrics(info, probe)).to_json();
}

}  // namespace qrn
