// The Linux road against real parts: USB devices served by umockdev (the test runs under
// umockdev-wrapper, which gives it its own /sys and /dev), and a private CUPS scheduler per test
// whose raw queues deliver through CUPS's socket backend to a loopback TCP sink.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "driver_manager/hardware_status.hpp"
#include "driver_manager/install.hpp"
#include "driver_manager/scan.hpp"
#include "host/platform_road.hpp"
#include "payments/terminal.hpp"
#include "platform/linux/cups.hpp"
#include "platform/linux/udev_devices.hpp"
#include "printing/capture.hpp"
#include "printing/printer_output.hpp"
#include "support/fake_hid.hpp"
#include "support/private_cups.hpp"
#include "support/umockdev_till.hpp"

using namespace qrn;
using namespace qrn::test;
using namespace qrn::platform::linux_road;

namespace {

// A namespace-scope constant with a run-time initialiser, so the call is made before main and thus
// before the first test. Nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool kUnderUmockdev = restart_under_umockdev();

// Joins each device's name and driver status, as in "MSR605 Card Reader=Installed", and keeps the
// scan's order, so one comparison covers which devices are found, their state and their sequence.
std::vector<std::string> names(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices)
        out.push_back(d.product_name + "=" + std::string(d.driver_status.label()));
    return out;
}

// Found through the source directory set at build time, so the test can be started from any
// working directory.
Json receipt_document() {
    return Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/pos_full.json"));
}

// Renders the fixture directly, without a spooler, to give the bytes a queue must deliver
// unchanged. The fixture has to parse as an order receipt, since the result is dereferenced
// unchecked. Building the string from iterators keeps zero bytes.
std::string expected_stream() {
    auto bytes = generate_receipt_content(80, *OrderReceipt::from_json(receipt_document()));
    return std::string(bytes.begin(), bytes.end());
}

// The Linux road as the host builds it.
PlatformRoad linux_road() {
    // Needed only while the road is chosen from the environment; the variable's scope ends when
    // this function returns.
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
    // Two entries can come from one reader: card_reader gives its product name alone, pos_terminal
    // puts the maker's name in front.
    EXPECT_EQ((*report)["printer"]["name"], "TM-T20 Thermal Printer");
    EXPECT_EQ((*report)["cash_drawer"]["driver"], "RJ11");
    EXPECT_EQ((*report)["card_reader"]["name"], "MSR605 Card Reader");
    EXPECT_EQ((*report)["pos_terminal"]["name"], "MagTek MSR605 Card Reader");
    EXPECT_EQ((*report)["pos_terminal"]["status"], "ready");

    // The lookup goes by vendor and product id. The reader, 0801:0001, has a hidraw node but no
    // tty, so its list is empty and not an error.
    EXPECT_EQ(road.devices->terminal_ports("0B00", "0080"),
              (std::vector<std::string>{"/dev/ttyACM0"}));
    EXPECT_EQ(road.devices->terminal_ports("0801", "0001"), std::vector<std::string>{});
    EXPECT_EQ(road.spooler->default_receipt_port(), std::string("/dev/usb/lp0"));
}

TEST(LinuxDevices, UnplugAndReplugAreFollowed) {
    Testbed bed;
    bed.till();
    auto road = linux_road();
    // Scans afresh on each call, so the counts follow the devices present at that moment.
    auto listed = [&] { return names(scan_devices(*road.devices, DriverCatalog{})).size(); };
    EXPECT_EQ(listed(), 3u);
    const std::string reader = std::string("/sys") + kUsbRoot + "/1-2";
    // The hidraw child is named before the USB device that holds it. Only the reader goes, which
    // takes the count from 3 to 2.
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
    // The test keeps the far end of the tty and plays the terminal on it: it reads the request and
    // writes the reply.
    const int terminal_end = bed.device_end("/dev/ttyACM0");
    ASSERT_GE(terminal_end, 0);
    // The callbacks hold road by reference and are used from the payment's thread, so road has to
    // outlive that call. The last value limits the payment's wait to 5000 ms.
    payments::TerminalAccess access{[&] { return scan_devices(*road.devices, DriverCatalog{}); },
                                    [&](const std::string& v, const std::string& p) {
                                        return road.devices->terminal_ports(v, p);
                                    },
                                    std::make_shared<FakeHid>(), std::chrono::milliseconds(5000)};
    // The payment waits for a reply that this thread has yet to write, so it needs a thread of its
    // own. With a deferred launch it would not start before get(), and the loop below would wait
    // for a request nobody sends.
    auto paid = std::async(std::launch::async, [&] {
        return payments::process_terminal_payment(access, "0B00_0080", 12.5, "o-1");
    });
    std::string request;
    // The request is ten characters, "PAY;12.50" and a newline, with 12.5 written to two decimals.
    // A turn without a byte sleeps 10 ms, so the sleeps add up to at most 5 s, and a short request
    // then fails the comparison instead of looping on.
    for (int waited = 0; request.size() < 10 && waited < 500; ++waited) {
        char c = 0;
        if (::read(terminal_end, &c, 1) == 1)
            request += c;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(request, "PAY;12.50\n");
    // The reply is 20 bytes with its CR and LF; the count must change with the text.
    ASSERT_EQ(::write(terminal_end, "00 APPROVED A1B2C3\r\n", 20), 20);
    auto result = paid.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->transaction_id, "APPROVED");
}

TEST(CupsPrinting, RawQueueDeliversTheTcpRoadsBytesAndAStoppedQueueFails) {
    PrivateCups cups;
    ASSERT_TRUE(cups.running()) << cups.log();
    TcpSink sink;
    auto road = linux_road();
    auto& spooler = *road.spooler;
    ASSERT_TRUE(
        add_raw_queue("Receipt", "socket://127.0.0.1:" + std::to_string(sink.port()), "Front till"))
        << cups.log();

    PrinterCache cache;
    auto printed = print_receipt(spooler, cache, receipt_document(), "Receipt");
    ASSERT_TRUE(printed) << printed.error() << cups.log();
    // CUPS's socket backend delivers in a process of its own, so the test waits for the first
    // delivery before it compares.
    auto received = sink.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], expected_stream());

    auto listed = road.spooler->list_printers();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, Json::parse(R"([{"name":"Receipt","port":"socket://127.0.0.1:)" +
                                   std::to_string(sink.port()) +
                                   R"(","driver":"Local Raw Printer","connection":"network",)"
                                   R"("default":false,"status":"idle"}])"));

    cups.stop("Receipt");
    printed = print_receipt(spooler, cache, receipt_document(), "Receipt");
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().starts_with("Print failed: the printer Receipt is stopped"))
        << printed.error();
    // Still the one connection of the first receipt: the stopped queue's job never reached the
    // sink.
    EXPECT_EQ(sink.accepted(), 1u);

    // A queue CUPS does not know: a failure that empties the printer cache.
    cache.remember("USB001", "Old");
    printed = print_receipt(spooler, cache, receipt_document(), "Nowhere");
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().starts_with("Print failed: Printer not found: CaysnJP-306"))
        << printed.error();
    // USB001 has nothing to do with the queue that failed, so its absence shows that the cache is
    // emptied as a whole and not just of the failed name.
    EXPECT_FALSE(cache.lookup("USB001"));
}

TEST(CupsPrinting, InstallingTheMockedTmT20MakesItsRawQueue) {
    Testbed bed;
    bed.till();
    PrivateCups cups;
    ASSERT_TRUE(cups.running()) << cups.log();
    auto road = linux_road();
    // at() throws when the catalogue has no such name, so a renamed entry ends the test here.
    auto epson = DriverCatalog{}.known_devices.at("Epson TM-T20");
    EXPECT_EQ(install_hardware_driver(*road.devices, epson),
              Json("Driver installed successfully for Epson TM-T20 Thermal Printer"))
        << cups.log();
    auto queues = cups_queues();
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->size(), 1u);
    // The queue takes the product name with underscores for spaces, since a CUPS queue name cannot
    // hold a space.
    EXPECT_EQ(queues->front().name, "TM-T20_Thermal_Printer");
    // The URI carries the serial number, so it points at this one unit and not at just any TM-T20.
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
