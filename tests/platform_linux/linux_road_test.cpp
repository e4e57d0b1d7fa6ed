// The Linux road against real parts: USB devices described here and served by umockdev (the test
// runs under umockdev-wrapper, which gives it its own /sys and /dev), and a private CUPS scheduler
// started per test with its own configuration and socket in a temporary folder, whose raw queues
// deliver through a backend to a loopback TCP sink.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "driver_manager/hardware_status.hpp"
#include "driver_manager/install.hpp"
#include "driver_manager/scan.hpp"
#include "host/platform_road.hpp"
#include "payments/terminal.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "platform/linux/udev_devices.hpp"
#include "printing/capture.hpp"
#include "printing/printer_output.hpp"
#include "support/fake_hid.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace qrn;
using namespace qrn::test;
using namespace qrn::platform::linux_road;

namespace {

// umockdev's preload library must be in the process from its start: a test program started
// without it starts itself again under umockdev-wrapper.
[[maybe_unused]] const bool kUnderUmockdev = [] {
    if (std::getenv("UMOCKDEV_DIR") != nullptr || std::getenv("QRN_UNDER_UMOCKDEV") != nullptr)
        return true;
    ::setenv("QRN_UNDER_UMOCKDEV", "1", 1);
    std::string cmdline = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmdline.size();) {
        auto end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    std::vector<char*> argv{const_cast<char*>(QRN_UMOCKDEV_WRAPPER)};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    ::execv(QRN_UMOCKDEV_WRAPPER, argv.data());
    return false;  // no wrapper: the device tests fail and say what they found
}();

constexpr const char* kUsb = "/devices/pci0000:00/0000:00:14.0/usb1";

// An Epson TM-T20 on usblp, a MagTek reader on hidraw, a payment terminal on a USB serial line,
// and a device nothing knows.
std::string tm_t20() {
    return std::string("P: ") + kUsb + R"(/1-1
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=04b8
A: idProduct=0202
A: manufacturer=EPSON
A: product=TM-T20
A: serial=X5ZF012345

P: )" + kUsb +
           R"(/1-1/1-1:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface
E: DRIVER=usblp
A: ieee1284_id=MFG:EPSON;CMD:ESC/POS;MDL:TM-T20;CLS:PRINTER;

P: )" + kUsb +
           R"(/1-1/1-1:1.0/usbmisc/lp0
N: usb/lp0
E: SUBSYSTEM=usbmisc
E: DEVNAME=/dev/usb/lp0
)";
}

std::string magtek(const std::string& node = "hidraw0") {
    return std::string("P: ") + kUsb + R"(/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0801
A: idProduct=0001
A: manufacturer=MagTek
A: product=USB Swipe Reader

P: )" + kUsb +
           "/1-2/1-2:1.0/0003:0801:0001.0001/hidraw/" + node + "\nN: " + node +
           "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n";
}

std::string terminal() {
    return std::string("P: ") + kUsb + R"(/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=0b00
A: idProduct=0080
A: manufacturer=Ingenico
A: product=iCT250 Payment Terminal

P: )" + kUsb +
           R"(/1-3/1-3:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM0
)";
}

std::string unknown() {
    return std::string("P: ") + kUsb + R"(/1-4
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=1234
A: idProduct=5678
A: product=Mystery Gadget

P: )" + kUsb +
           R"(/1-4/1-4:1.0/0003:1234:5678.0002/hidraw/hidraw1
N: hidraw1
E: SUBSYSTEM=hidraw
E: DEVNAME=/dev/hidraw1
)";
}

class Testbed {
  public:
    Testbed() : bed_(umockdev_testbed_new()) {}
    ~Testbed() { g_object_unref(bed_); }
    void add(const std::string& description) {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(bed_, description.c_str(), &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }
    void till() {
        for (const auto& d : {tm_t20(), magtek(), terminal(), unknown()}) add(d);
    }
    // Unplugs devices, children first, as the kernel says it: a "remove" event for each.
    void unplug(std::initializer_list<std::string> syspaths) {
        for (const auto& syspath : syspaths) {
            umockdev_testbed_uevent(bed_, syspath.c_str(), "remove");
            umockdev_testbed_remove_device(bed_, syspath.c_str());
        }
    }
    void plug(const std::string& description, const std::string& syspath) {
        add(description);
        umockdev_testbed_uevent(bed_, syspath.c_str(), "add");
    }
    int device_end(const char* node) { return umockdev_testbed_get_dev_fd(bed_, node); }

  private:
    UMockdevTestbed* bed_;
};

std::vector<std::string> names(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices)
        out.push_back(d.product_name + "=" + std::string(d.driver_status.label()));
    return out;
}

// A CUPS scheduler of the test's own: configuration, spool and socket in a temporary folder.
// Its "qrnsink" backend sends a job's bytes to a loopback TCP address.
class PrivateCups {
  public:
    PrivateCups() {
        const auto& d = dir_.path();
        for (const char* sub : {"bin/backend", "spool", "cache", "state", "log", "etc"})
            std::filesystem::create_directories(d / sub);
        std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", d / "bin/daemon");
        std::filesystem::create_directory_symlink("/usr/lib/cups/filter", d / "bin/filter");
        write_file(d / "bin/backend/qrnsink", R"(#!/bin/bash
[ $# -eq 0 ] && { echo 'network qrnsink "Unknown" "loopback sink"'; exit 0; }
hostport=${DEVICE_URI#qrnsink://}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}" || exit 1
if [ -n "$6" ]; then cat "$6" >&3; else cat >&3; fi
)");
        // The queue install makes names a usb:// device; CUPS wants a backend for the scheme.
        write_file(d / "bin/backend/usb", "#!/bin/sh\nexit 1\n");
        for (const char* b : {"qrnsink", "usb"})
            std::filesystem::permissions(d / "bin/backend" / b, std::filesystem::perms::owner_all);
        socket_ = (d / "cups.sock").string();
        write_file(d / "etc/cupsd.conf", "Listen " + socket_ + R"(
LogLevel warn
DefaultAuthType None
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
)");
        write_file(d / "etc/cups-files.conf",
                   "ServerRoot " + (d / "etc").string() + "\nServerBin " + (d / "bin").string() +
                       "\nDataDir /usr/share/cups\nRequestRoot " + (d / "spool").string() +
                       "\nCacheDir " + (d / "cache").string() + "\nStateDir " +
                       (d / "state").string() + "\nTempDir " + (d / "spool").string() +
                       "\nErrorLog " + (d / "log/error_log").string() +
                       "\nAccessLog /dev/null\nPageLog /dev/null\nUser lp\nGroup lp\n"
                       "FatalErrors none\nSandboxing relaxed\n");
        // cupsd runs its backends as "lp": the folders it walks must let it through.
        std::filesystem::permissions(d, std::filesystem::perms(0755));
        env_.emplace("CUPS_SERVER", socket_);
        cupsSetServer(socket_.c_str());

        std::string conf = (d / "etc/cupsd.conf").string();
        std::string files = (d / "etc/cups-files.conf").string();
        const char* argv[] = {QRN_CUPSD, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
        if (posix_spawn(&pid_, QRN_CUPSD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        for (int i = 0; i < 200 && !answering(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (!answering()) ADD_FAILURE() << "cupsd did not start: " << log();
    }
    ~PrivateCups() {
        cupsSetServer(nullptr);
        if (pid_ > 0 && ::kill(pid_, 0) == 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    std::string log() const {
        auto path = dir_.path() / "log/error_log";
        return std::filesystem::exists(path) ? read_file(path) : "(no log)";
    }
    // Pauses a queue, as `cupsdisable` does.
    void stop(const std::string& queue) {
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        ipp_t* request = ippNewRequest(IPP_OP_PAUSE_PRINTER);
        std::string uri = "ipp://localhost/printers/" + queue;
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippDelete(cupsDoRequest(http, request, "/admin/"));
        httpClose(http);
    }

  private:
    bool answering() const {
        http_t* http = httpConnect2(socket_.c_str(), 631, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER,
                                    1, 200, nullptr);
        if (http == nullptr) return false;
        httpClose(http);
        return true;
    }
    TempDir dir_;
    std::string socket_;
    std::optional<ScopedEnv> env_;
    pid_t pid_ = -1;
};

Json receipt_document() {
    return Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/pos_full.json"));
}

std::string expected_stream() {
    auto bytes = generate_receipt_content(80, *OrderReceipt::from_json(receipt_document()));
    return std::string(bytes.begin(), bytes.end());
}

// The Linux road as the host builds it.
PlatformRoad linux_road() {
    ScopedEnv platform("QRN_PLATFORM", "linux");
    auto road = platform_road_from_env();
    EXPECT_TRUE(road && road->name == "linux");
    return *road;
}

}  // namespace

TEST(LinuxDevices, ScanReportAndTerminalLookupFindTheMockedTill) {
    Testbed bed;
    bed.till();
    auto road = linux_road();
    auto devices = scan_devices(*road.devices, DriverCatalog{});
    // Catalogue devices and the serial terminal; the unknown HID device is not listed. Without a
    // CUPS queue the printer is only Available; the reader's and the terminal's nodes exist.
    EXPECT_EQ(names(devices), (std::vector<std::string>{"TM-T20 Thermal Printer=Available",
                                                        "MSR605 Card Reader=Installed",
                                                        "iCT250 Payment Terminal=Installed"}));
    EXPECT_EQ(devices[2].vendor_id, "0B00");
    EXPECT_EQ(devices[2].connection_type, "serial");

    auto report = check_hardware_status(*road.devices, true);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["printer"]["name"], "TM-T20 Thermal Printer");
    EXPECT_EQ((*report)["cash_drawer"]["driver"], "RJ11");
    EXPECT_EQ((*report)["card_reader"]["name"], "MSR605 Card Reader");
    EXPECT_EQ((*report)["pos_terminal"]["name"], "MagTek MSR605 Card Reader");
    EXPECT_EQ((*report)["pos_terminal"]["status"], "ready");

    EXPECT_EQ(road.devices->terminal_ports("0B00", "0080"),
              (std::vector<std::string>{"/dev/ttyACM0"}));
    EXPECT_EQ(road.devices->terminal_ports("0801", "0001"), std::vector<std::string>{});
    EXPECT_EQ(road.spooler->default_receipt_port(), std::string("/dev/usb/lp0"));
}

TEST(LinuxDevices, UnplugAndReplugAreFollowed) {
    Testbed bed;
    bed.till();
    auto road = linux_road();
    auto listed = [&] { return names(scan_devices(*road.devices, DriverCatalog{})).size(); };
    EXPECT_EQ(listed(), 3u);
    const std::string reader = std::string("/sys") + kUsb + "/1-2";
    bed.unplug({reader + "/1-2:1.0/0003:0801:0001.0001/hidraw/hidraw0", reader});
    EXPECT_EQ(listed(), 2u);
    // umockdev keeps a removed device's node, so the reader comes back on another one.
    bed.plug(magtek("hidraw2"), reader);
    EXPECT_EQ(listed(), 3u);
}

TEST(LinuxDevices, TerminalPaymentOnItsOwnTty) {
    Testbed bed;
    bed.till();
    auto road = linux_road();
    const int terminal_end = bed.device_end("/dev/ttyACM0");
    ASSERT_GE(terminal_end, 0);
    payments::TerminalAccess access{[&] { return scan_devices(*road.devices, DriverCatalog{}); },
                                    [&](const std::string& v, const std::string& p) {
                                        return road.devices->terminal_ports(v, p);
                                    },
                                    std::make_shared<FakeHid>(), std::chrono::milliseconds(5000)};
    auto paid = std::async(std::launch::async, [&] {
        return payments::process_terminal_payment(access, "0B00_0080", 12.5, "o-1");
    });
    std::string request;
    for (int waited = 0; request.size() < 10 && waited < 500; ++waited) {
        char c = 0;
        if (::read(terminal_end, &c, 1) == 1)
            request += c;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(request, "PAY;12.50\n");
    ASSERT_EQ(::write(terminal_end, "00 APPROVED A1B2C3\r\n", 20), 20);
    auto result = paid.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->transaction_id, "APPROVED");
}

TEST(CupsPrinting, RawQueueDeliversTheTcpRoadsBytesAndAStoppedQueueFails) {
    PrivateCups cups;
    TcpSink sink;
    auto road = linux_road();
    auto& spooler = dynamic_cast<CupsSpooler&>(*road.spooler);
    ASSERT_TRUE(spooler.add_raw_queue(
        "Receipt", "qrnsink://127.0.0.1:" + std::to_string(sink.port()), "Front till"))
        << cups.log();

    PrinterCache cache;
    auto printed = print_receipt(spooler, cache, receipt_document(), "Receipt");
    ASSERT_TRUE(printed) << printed.error() << cups.log();
    auto received = sink.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], expected_stream());

    auto listed = road.spooler->list_printers();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, Json::parse(R"([{"name":"Receipt","port":"qrnsink://127.0.0.1:)" +
                                   std::to_string(sink.port()) +
                                   R"(","driver":"Local Raw Printer","connection":"other",)"
                                   R"("default":false,"status":"idle"}])"));

    cups.stop("Receipt");
    printed = print_receipt(spooler, cache, receipt_document(), "Receipt");
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().starts_with("Print failed: the printer Receipt is stopped"))
        << printed.error();
    EXPECT_EQ(sink.accepted(), 1u);

    // A queue CUPS does not know: a failure that empties the printer cache.
    cache.remember("USB001", "Old");
    printed = print_receipt(spooler, cache, receipt_document(), "Nowhere");
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().starts_with("Print failed: Printer not found: CaysnJP-306"))
        << printed.error();
    EXPECT_FALSE(cache.lookup("USB001"));
}

TEST(CupsPrinting, InstallingTheMockedTmT20MakesItsRawQueue) {
    Testbed bed;
    bed.till();
    PrivateCups cups;
    auto road = linux_road();
    auto epson = DriverCatalog{}.known_devices.at("Epson TM-T20");
    EXPECT_EQ(install_hardware_driver(*road.devices, epson),
              Json("Driver installed successfully for Epson TM-T20 Thermal Printer"))
        << cups.log();
    auto queues = dynamic_cast<CupsSpooler&>(*road.spooler).queues();
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 1u);
    EXPECT_EQ(queues->front().name, "TM-T20_Thermal_Printer");
    EXPECT_EQ(queues->front().device_uri, "usb://EPSON/TM-T20?serial=X5ZF012345");
    EXPECT_TRUE(queues->front().ready());
    // The scan now sees the printer installed.
    EXPECT_EQ(names(scan_devices(*road.devices, DriverCatalog{})).front(),
              "TM-T20 Thermal Printer=Installed");

    // A device that is not plugged in gets no queue.
    auto star = DriverCatalog{}.known_devices.at("Star TSP100");
    EXPECT_EQ(install_hardware_driver(*road.devices, star),
              fail("Failed to install driver: no USB device 0519:0001 is connected"));
}
