/*
 * Restarts the test program under umockdev's wrapper and feeds a testbed with textual descriptions
 * of USB devices. The restart has to come before a Testbed is used, because the preload library
 * only takes effect at process start. The description functions return plain strings, which add()
 * hands to the testbed, while plug() and unplug() also send the matching kernel events.
 */
#include "support/umockdev_till.hpp"

#include <gtest/gtest.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace qrn::test {

bool restart_under_umockdev() {
    // The marker variable survives the exec, so the second start ends up here instead of
    // restarting forever; what remains is to check that the preload really took place.
    if (std::getenv("QRN_UNDER_UMOCKDEV") != nullptr) {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload != nullptr && std::string_view(preload).contains("umockdev-preload");
    }
    ::setenv("QRN_UNDER_UMOCKDEV", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The wrapper preloads umockdev's library ahead of the sanitizer's runtime; the runtime still
    // sees every allocation, it only refuses to start unless told the order is meant.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
#endif
    // The kernel gives the arguments with a NUL after each, so "a\0b\0" yields "a" and "b".
    // Reading them here lets the function work without main's argv.
    std::string cmdline = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        auto end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    std::vector<char*> argv{const_cast<char*>(QRN_UMOCKDEV_WRAPPER)};
    // The resolved path stands in for args[0], which may be relative or a bare name; the loop
    // below therefore starts at 1.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    ::execv(QRN_UMOCKDEV_WRAPPER, argv.data());
    // execv returns only when it failed.
    return false;
}

// Blank lines separate the blocks, which run from the USB device through its interface to the
// printer node, parents first.
std::string tm_t20() {
    return std::string("P: ") + kUsbRoot + R"(/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=04b8
A: idProduct=0202
A: manufacturer=EPSON
A: product=TM-T20
A: serial=X5ZF012345

P: )" + kUsbRoot +
           R"(/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=usblp
A: ieee1284_id=MFG:EPSON;CMD:ESC/POS;MDL:TM-T20;CLS:PRINTER;

P: )" + kUsbRoot +
           R"(/1-1/1-1:1.0/usbmisc/lp0
N: usb/lp0
E: SUBSYSTEM=usbmisc
E: DEVNAME=/dev/usb/lp0
)";
}

// Only the hidraw name varies. The USB path stays at 1-2, so calls with different nodes still
// describe the same parent device.
std::string magtek(const std::string& node) {
    return std::string("P: ") + kUsbRoot + R"(/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0801
A: idProduct=0001
A: manufacturer=MagTek
A: product=USB Swipe Reader

P: )" + kUsbRoot +
           "/1-2/1-2:1.0/0003:0801:0001.0001/hidraw/" + node + "\nN: " + node +
           "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n";
}

std::string payment_terminal() {
    return std::string("P: ") + kUsbRoot + R"(/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0b00
A: idProduct=0080
A: manufacturer=Ingenico
A: product=iCT250 Payment Terminal

P: )" + kUsbRoot +
           R"(/1-3/1-3:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM0
)";
}

// Has no manufacturer attribute, unlike the other three, and uses hidraw1 so that it can stand
// beside magtek()'s default hidraw0.
std::string unknown_device() {
    return std::string("P: ") + kUsbRoot + R"(/1-4
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=1234
A: idProduct=5678
A: product=Mystery Gadget

P: )" + kUsbRoot +
           R"(/1-4/1-4:1.0/0003:1234:5678.0002/hidraw/hidraw1
N: hidraw1
E: SUBSYSTEM=hidraw
E: DEVNAME=/dev/hidraw1
)";
}

Testbed::Testbed() : bed_(umockdev_testbed_new()) {}

Testbed::~Testbed() { g_object_unref(bed_); }

void Testbed::add(const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed_, description.c_str(), &error)) {
        // A non-fatal failure: the test is marked failed but keeps running.
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

void Testbed::till() {
    for (const auto& d : {tm_t20(), magtek(), payment_terminal(), unknown_device()}) add(d);
}

// Paths are handled in the order given, so the caller must list children before their parents.
// Each event goes out while its device is still in the testbed.
void Testbed::unplug(std::initializer_list<std::string> syspaths) {
    for (const auto& syspath : syspaths) {
        umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(bed_, syspath.c_str());
    }
}

void Testbed::plug(const std::string& description, const std::string& syspath) {
    // The device must exist before its event, so that a listener reacting to "add" finds it.
    add(description);
    umockdev_testbed_uevent(bed_, syspath.c_str(), "add");
}

int Testbed::device_end(const char* node) { return umockdev_testbed_get_dev_fd(bed_, node); }

}  // namespace qrn::test
