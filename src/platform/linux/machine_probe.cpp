/*
 * Gathers disk, network, system and driver figures for the health display. Each method reads its
 * sources afresh and stands alone, so they may be called in any order. A source that fails leaves
 * its field empty, at its default or at "Unknown" while the rest is still filled in. The network
 * part starts from the default route's interface, and the driver part joins CUPS queues, udev's
 * USB devices and the adapters in /sys/class/net.
 */
#include "platform/linux/machine_probe.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/process.hpp"
#include "common/text.hpp"
#include "platform/linux/cups.hpp"
#include "platform/linux/machine.hpp"
#include "platform/linux/udev_devices.hpp"

namespace qrn::platform::linux_road {

namespace fs = std::filesystem;

namespace {

// Sizes are reported in binary gigabytes, so a disk sold as 500 GB shows about 466.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::size_t kMaxUsbDevices = 10;
constexpr std::size_t kMaxAdapters = 64;

bool usable_ipv4(in_addr address) {
    // The address arrives in network byte order. After ntohl the first octet is on top, so
    // 169.254.x.x gives 0xA9FE in the upper 16 bits.
    const auto host = ntohl(address.s_addr);
    return (host >> 24) != 127 && (host >> 16) != 0xA9FE;  // not loopback, not link-local
}

// The IPv4 address of `interface`, else the first usable one of any interface.
std::string address_of(const std::optional<std::string>& interface) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "Unknown";
    // `own` is the wanted interface's first usable address and `any` the first of all. One pass
    // finds both, whatever order the interfaces come in.
    std::string own, any;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, and the list also carries other
        // address families.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        auto address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        if (!usable_ipv4(address)) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        if (interface && own.empty() && *interface == a->ifa_name) own = text;
        if (any.empty()) any = text;
    }
    ::freeifaddrs(list);
    return !own.empty() ? own : !any.empty() ? any : "Unknown";
}

// Files under /sys end in a newline, which trim removes; 256 bytes are ample for the single values
// read here.
std::optional<std::string> sys_value(const fs::path& path) {
    auto text = read_small_file(path, 256);
    if (!text) return std::nullopt;
    return trim(*text);
}

// The kernel's figure in Mbit/s; nothing for links that have none (wireless, virtual, down).
std::optional<double> link_speed(const std::string& interface) {
    // "1000" gives 1000. A link that is down may report -1 or refuse the read, which leaves an
    // empty text; both end as nothing.
    auto text = sys_value(fs::path("/sys/class/net") / interface / "speed");
    int speed = 0;
    if (!text ||
        std::from_chars(text->data(), text->data() + text->size(), speed).ec != std::errc() ||
        speed <= 0)
        return std::nullopt;
    return speed;
}

struct AdapterDriver {
    std::string name, version;
};

// The driver the kernel bound to a network interface, as `ethtool -i` reports it.
std::optional<AdapterDriver> adapter_driver(const std::string& interface) {
    // The socket carries no traffic; it is only a handle through which the ioctl reaches the
    // network layer.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    // The request was zeroed and at most IFNAMSIZ - 1 characters are copied, so the name always
    // stays terminated.
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(&info);
    const bool ok = ::ioctl(fd, SIOCETHTOOL, &request) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    // strnlen keeps the read inside the fixed array even if a name fills it without a terminating
    // zero.
    auto text = [](const char* field, std::size_t size) {
        return utf8_lossy(std::string_view(field, ::strnlen(field, size)));
    };
    return AdapterDriver{text(info.driver, sizeof info.driver),
                         text(info.version, sizeof info.version)};
}

// A maker's name alone says too little, so without a product name the IDs are used, as in
// "1234:ABCD".
std::string device_name(const UdevUsbDevice& usb) {
    const auto& d = usb.device;
    if (!d.manufacturer.empty() && !d.product.empty()) return d.manufacturer + " " + d.product;
    if (!d.product.empty()) return d.product;
    return d.vendor_id + ":" + d.product_id;
}

}  // namespace

std::optional<DiskInfo> MachineProbe::system_disk() {
    struct statvfs fs {};
    // A file system that reports no blocks would lead to a division by zero below.
    if (::statvfs("/", &fs) != 0 || fs.f_blocks == 0) return std::nullopt;
    const double total = static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_frsize);
    // f_bavail leaves out the blocks reserved for root, so those count as used. With 100 GiB in
    // total and 5 available to users, used is 95 GiB and 95 percent, even if root could still
    // write more.
    const double free = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    return DiskInfo{total / kGiB, (total - free) / kGiB, free / kGiB,
                    (total - free) / total * 100.0};
}

NetworkInfo MachineProbe::network(const std::string& ping_target) {
    NetworkInfo info;
    auto interface = default_route_interface();
    info.ip = address_of(interface);
    // Without a default route there is no speed, though the address may still come from another
    // interface.
    if (interface) info.speed = link_speed(*interface);
    // Linux's ping: one request, two seconds to answer; the deadline covers a child that would
    // hang anyway (a name that does not resolve, a stopped network).
    ProcessOptions bounded;
    bounded.deadline = ping_deadline_;
    bounded.max_output = 64 * 1024;
    auto ping = run_process("ping", {"-c", "1", "-W", "2", ping_target}, bounded);
    // A ping that does not start, runs out of time or gets no answer leaves the field as it was
    // set up, and the other figures still go out.
    if (ping && ping->exit_code == 0) info.ping = ping_time_ms(utf8_lossy(ping->out));
    return info;
}

OsInfo MachineProbe::os() {
    auto release = read_os_release();
    OsInfo info;
    // An empty value does not overwrite what OsInfo starts with.
    if (!release.name.empty()) info.name = release.name;
    if (!release.version.empty()) info.version = release.version;
    if (auto kernel = kernel_release(); !kernel.empty()) info.build = kernel;
    return info;
}

DriverStatusInfo MachineProbe::drivers() {
    DriverStatusInfo d;
    // When CUPS gives no list the printer part stays empty and the other two are still read.
    if (auto queues = cups_queues())
        for (const auto& q : *queues)
            d.printer.push_back(DriverInfo{q.make_and_model.empty() ? "Unknown" : q.make_and_model,
                                           "Unknown", q.state == 5 ? "error" : "installed",
                                           q.name});
    if (devices_)
        for (const auto& usb : devices_->attached()) {
            // A device counts as served when a driver is bound to one of its interfaces or it has
            // a node of any kind.
            const bool served = !usb.driver.empty() || !usb.device.hidraw.empty() ||
                                !usb.device.tty.empty() || !usb.device.printer.empty();
            // The cap applies to served devices only, so ones without a driver are still reported
            // after ten others.
            if (served && d.usb.size() < kMaxUsbDevices)
                d.usb.push_back(DriverInfo{usb.driver.empty() ? "Unknown" : usb.driver, "Unknown",
                                           "ok", device_name(usb)});
            if (!served)
                d.missing.push_back(MissingDriver{device_name(usb), "USB", usb.device.vendor_id,
                                                  usb.device.product_id});
        }
    std::vector<std::string> interfaces;
    std::error_code ec;
    // The error code form does not throw: if /sys/class/net cannot be read, the loop ends and the
    // names found so far are used.
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name != "lo" && interfaces.size() < kMaxAdapters) interfaces.push_back(name);
    }
    // Directory order is not fixed, so sorting keeps the report the same from call to call.
    std::ranges::sort(interfaces);
    for (const auto& name : interfaces) {
        auto driver = adapter_driver(name);
        auto state = sys_value(fs::path("/sys/class/net") / name / "operstate");
        // Adapters without a driver answer are still listed, under the interface's own name.
        d.network.push_back(
            DriverInfo{driver && !driver->name.empty() ? driver->name : name,
                       driver && !driver->version.empty() ? driver->version : "Unknown",
                       state && !state->empty() ? ascii_lower(*state) : "unknown", name});
    }
    return d;
}

}  // namespace qrn::platform::linux_road
