/*
 * Keeps a view of the attached USB devices with their nodes and drivers, and answers printer and
 * terminal questions from it. attached() is the way in: under a lock it drains the udev monitor
 * and calls enumerate() only when something changed or no monitor exists. The other device queries
 * work on the copy it returns, so they hold no lock while they go on. Printer lists come from CUPS
 * instead, and install_driver joins both sides by turning an attached printer into a raw queue.
 */
#include "platform/linux/udev_devices.hpp"

#include <libudev.h>

#include <algorithm>
#include <map>

#include "common/text.hpp"
#include "platform/linux/cups.hpp"

namespace qrn::platform::linux_road {

namespace {

// What a device says about itself is bounded before the host keeps it: a hostile or broken
// device (or a mocked /sys) may name anything.
constexpr std::size_t kMaxDevices = 256;
// Counted for each device and each kind of node separately.
constexpr std::size_t kMaxNodes = 16;
constexpr std::size_t kMaxText = 256;
constexpr std::size_t kMaxDeviceId = 1024;

// A missing attribute gives an empty string. The value belongs to the udev_device, so it is copied
// into a string of its own before the caller releases the device.
std::string attribute(udev_device* device, const char* name, std::size_t limit = kMaxText) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) return {};
    // The limit counts bytes and may split a character, so the cut comes before utf8_lossy makes
    // the text valid.
    std::string text = trim(utf8_lossy(std::string_view(value).substr(0, limit)));
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return text;
}

// Four hexadecimal digits in upper case, or nothing.
std::string usb_id(udev_device* device, const char* name) {
    // Reading up to 8 characters lets a value that is too long show itself: "04b8f" is refused,
    // where a cut at 4 would have turned it into a valid ID.
    std::string id = ascii_upper(attribute(device, name, 8));
    if (id.size() != 4 || !std::ranges::all_of(id, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        }))
        return {};
    return id;
}

// The usblp command set names ESC/POS: "CMD:ESC/POS;" or "COMMAND SET:...,ESC/POS,...".
bool speaks_escpos(const std::string& device_id) {
    return ascii_upper(device_id).find("ESC/POS") != std::string::npos;
}

}  // namespace

std::string usb_device_uri(const UdevUsbDevice& device) {
    // The usb backend's own form; the host cannot ask it (it needs the device), so it is built
    // the way the backend builds it, from the device's own strings.
    auto part = [](std::string_view text) {
        // Letters, digits and three marks pass and every other byte becomes %XX: a space, 0x20,
        // gives hex[2] and hex[0], so "TM T20" becomes "TM%20T20". The byte must be unsigned, or a
        // shift of a negative value would index outside `hex`.
        std::string out;
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                static constexpr char hex[] = "0123456789ABCDEF";
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    std::string uri =
        "usb://" +
        part(device.device.manufacturer.empty() ? device.device.vendor_id
                                                : device.device.manufacturer) +
        "/" +
        part(device.device.product.empty() ? device.device.product_id : device.device.product);
    if (!device.serial.empty()) uri += "?serial=" + part(device.serial);
    return uri;
}

UdevDevices::UdevDevices() : udev_(udev_new()) {
    // Construction never fails. Without udev_ the device lists stay empty, and without monitor_
    // each look reads the devices again.
    if (udev_ == nullptr) return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr) return;
    // The filters have to be in place before receiving is enabled. They name the same four
    // subsystems enumerate() reads; a new one there needs adding here, or its changes go
    // unnoticed.
    for (const char* subsystem : {"usb", "hidraw", "tty", "usbmisc"})
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
    if (udev_monitor_enable_receiving(monitor_) != 0) {
        // A monitor that cannot receive would make attached() believe nothing ever changes, so it
        // is dropped.
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UdevDevices::~UdevDevices() {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    if (udev_ != nullptr) udev_unref(udev_);
}

// Works in two passes: first the USB devices and their interfaces' drivers, then the nodes, each
// attached to the device above it. Called by attached() with the lock held.
std::vector<UdevUsbDevice> UdevDevices::enumerate() {
    std::vector<UdevUsbDevice> out;
    if (udev_ == nullptr) return out;
    // Holds positions in `out` rather than pointers, because the vector moves its elements as it
    // grows.
    std::map<std::string, std::size_t> by_syspath;
    // Drivers bind to interfaces, not to the device as a whole. They are collected here and
    // assigned after the scan, so the order in which udev lists devices and interfaces does not
    // matter.
    std::vector<std::pair<std::string, std::string>> interface_drivers;  // device syspath, driver

    udev_enumerate* list = udev_enumerate_new(udev_);
    udev_enumerate_add_match_subsystem(list, "usb");
    udev_enumerate_scan_devices(list);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
        if (out.size() >= kMaxDevices) break;
        udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (d == nullptr) continue;
        const char* type = udev_device_get_devtype(d);
        const char* driver = udev_device_get_driver(d);
        if (type != nullptr && std::string_view(type) == "usb_interface" && driver != nullptr &&
            interface_drivers.size() < 4 * kMaxDevices) {
            // The parent belongs to `d` and goes away with it, so it is not released on its own
            // and its path is copied at once.
            if (udev_device* parent =
                    udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device"))
                interface_drivers.emplace_back(udev_device_get_syspath(parent),
                                               std::string(driver).substr(0, kMaxText));
        } else if (type != nullptr && std::string_view(type) == "usb_device") {
            UdevUsbDevice usb;
            usb.device.vendor_id = usb_id(d, "idVendor");
            usb.device.product_id = usb_id(d, "idProduct");
            usb.device.manufacturer = attribute(d, "manufacturer");
            usb.device.product = attribute(d, "product");
            usb.serial = attribute(d, "serial");
            // A device without two valid IDs is left out, and since it is not in by_syspath its
            // nodes are skipped too.
            if (!usb.device.vendor_id.empty() && !usb.device.product_id.empty()) {
                // The position is taken before push_back, when the size is still the index the new
                // element will get.
                by_syspath[udev_device_get_syspath(d)] = out.size();
                out.push_back(std::move(usb));
            }
        }
        udev_device_unref(d);
    }
    udev_enumerate_unref(list);
    // The first interface that has a driver names it for the whole device; later ones do not
    // replace it.
    for (const auto& [syspath, driver] : interface_drivers)
        if (auto owner = by_syspath.find(syspath);
            owner != by_syspath.end() && out[owner->second].driver.empty())
            out[owner->second].driver = driver;

    // Each node belongs to the USB device above it; its interface says what a printer speaks.
    for (const char* subsystem : {"hidraw", "tty", "usbmisc"}) {
        list = udev_enumerate_new(udev_);
        udev_enumerate_add_match_subsystem(list, subsystem);
        udev_enumerate_scan_devices(list);
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
            udev_device* d = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (d == nullptr) continue;
            const char* node = udev_device_get_devnode(d);
            udev_device* parent =
                udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
            // A node with no USB device above it, such as a virtual console or a built-in serial
            // port, ends up at end() and is skipped.
            auto owner =
                parent ? by_syspath.find(udev_device_get_syspath(parent)) : by_syspath.end();
            if (node != nullptr && owner != by_syspath.end()) {
                auto& usb = out[owner->second];
                auto& nodes = std::string_view(subsystem) == "hidraw" ? usb.device.hidraw
                              : std::string_view(subsystem) == "tty"  ? usb.device.tty
                                                                      : usb.device.printer;
                if (nodes.size() < kMaxNodes) nodes.emplace_back(node);
                udev_device* interface =
                    udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_interface");
                // The command set is a property of the printer's interface, not of the device. The
                // first one that is not empty is kept.
                if (std::string_view(subsystem) == "usbmisc" && interface != nullptr &&
                    usb.ieee1284_id.empty())
                    usb.ieee1284_id = attribute(interface, "ieee1284_id", kMaxDeviceId);
            }
            udev_device_unref(d);
        }
        udev_enumerate_unref(list);
    }
    // Callers take the first node as the default, so the order must not change between looks. It
    // is the order of text: /dev/usb/lp10 comes before /dev/usb/lp2.
    for (auto& usb : out)
        for (auto* nodes : {&usb.device.hidraw, &usb.device.tty, &usb.device.printer})
            std::ranges::sort(*nodes);
    return out;
}

std::vector<UdevUsbDevice> UdevDevices::attached() {
    // Covers both the monitor and the view, so two threads never drain events or rebuild the view
    // at once.
    std::lock_guard lock(lock_);
    // Every event udev sent since the last look makes the view stale; without a monitor (no
    // netlink socket) the view is read each time.
    bool changed = !have_view_ || monitor_ == nullptr;
    if (monitor_ != nullptr) {
        // Only the arrival of an event counts, not its content. The queue is emptied before
        // enumerate() runs, so a change that comes during the scan is still waiting at the next
        // call and causes another read.
        while (udev_device* event = udev_monitor_receive_device(monitor_)) {
            udev_device_unref(event);
            changed = true;
        }
    }
    if (changed) {
        view_ = enumerate();
        have_view_ = true;
    }
    // Returns a copy, which stays valid when another thread rebuilds the view.
    return view_;
}

std::vector<UsbDevice> UdevDevices::usb_devices() {
    std::vector<UsbDevice> out;
    // The move empties only the copy attached() returned, never view_.
    for (auto& usb : attached()) out.push_back(std::move(usb.device));
    return out;
}

std::vector<std::string> UdevDevices::escpos_printer_nodes() {
    std::vector<std::string> out;
    // A printer whose interface gave no command set is not counted, as its ID is empty.
    for (const auto& usb : attached())
        if (speaks_escpos(usb.ieee1284_id))
            out.insert(out.end(), usb.device.printer.begin(), usb.device.printer.end());
    return out;
}

std::vector<FoundPrinter> UdevDevices::printers() {
    std::vector<FoundPrinter> out;
    auto queues = cups_queues();
    // A CUPS error looks like an empty list to the caller.
    if (!queues) return out;
    for (const auto& q : *queues) {
        // Virtual queues are left out, while stopped ones stay in and are marked by ready().
        if (q.is_virtual()) continue;
        out.push_back(FoundPrinter{q.name, q.make_and_model.empty() ? "Generic" : q.make_and_model,
                                   q.make_and_model.empty() ? "CUPS Raw Queue" : q.make_and_model,
                                   connection_of_uri(q.device_uri, "unknown"), q.ready()});
    }
    return out;
}

// True when a ready queue has the product's name in its description or name, ignoring case, or
// bears the name queue_name_for would give it. The last test finds names whose characters had to
// change to suit CUPS. A queue that is stopped or rejects jobs does not count.
bool UdevDevices::printer_installed(const std::string& product_name) {
    auto queues = cups_queues();
    if (!queues) return false;
    const std::string wanted = ascii_lower(product_name);
    return std::ranges::any_of(*queues, [&](const CupsQueue& q) {
        return q.ready() && (ascii_lower(q.info).find(wanted) != std::string::npos ||
                             ascii_lower(q.name).find(wanted) != std::string::npos ||
                             ascii_lower(q.name) == ascii_lower(queue_name_for(product_name)));
    });
}

// Only printers get something installed, a raw CUPS queue. For other devices the call checks that
// the kernel has already made a node and reports an error if not.
Result<void> UdevDevices::install_driver(const DriverRequest& device) {
    if (!device.has_driver_info && device.connection_type != "usb")
        return fail("No driver information available");
    // Kept in a variable because `usb` points into it until the end of the function.
    auto attached_now = attached();
    auto usb = std::ranges::find_if(attached_now, [&](const UdevUsbDevice& u) {
        return ascii_upper(u.device.vendor_id) == ascii_upper(device.vendor_id) &&
               ascii_upper(u.device.product_id) == ascii_upper(device.product_id);
    });
    if (usb == attached_now.end())
        return fail("no USB device " + device.vendor_id + ":" + device.product_id +
                    " is connected");
    if (device.device_type == "printer") {
        // The product's name also becomes the queue's description, where printer_installed looks
        // for it later.
        return add_raw_queue(queue_name_for(device.product_name), usb_device_uri(*usb),
                             device.product_name);
    }
    // Scanners, card readers, scales and serial lines need no driver of their own: the kernel's
    // HID and serial drivers serve them once they made the device's node.
    if (usb->device.hidraw.empty() && usb->device.tty.empty())
        return fail("the kernel has no driver bound to " + device.vendor_name + " " +
                    device.product_name + " (no hidraw or tty node)");
    return {};
}

// The first device with these IDs answers, so of two equal terminals only one's ports are
// returned. With none attached the result is an empty list, not an error.
Result<std::vector<std::string>> UdevDevices::terminal_ports(const std::string& vendor_id,
                                                             const std::string& product_id) {
    for (const auto& usb : attached())
        if (ascii_upper(usb.device.vendor_id) == ascii_upper(vendor_id) &&
            ascii_upper(usb.device.product_id) == ascii_upper(product_id))
            return usb.device.tty;
    return std::vector<std::string>{};
}

}  // namespace qrn::platform::linux_road
