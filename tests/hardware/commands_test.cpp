/*
 * Calls the hardware and driver commands by name through the real command table, with JSON
 * arguments, and compares the JSON replies and error texts. The dispatcher picks the shared
 * objects out of the state registry, so whatever a command needs is put there before the first
 * call. Serial traffic runs over a pair of linked terminals, one end for the command and the other
 * for the test, while USB, scanner and card calls share one fake HID backend. The steps build on
 * each other: a port is opened before it is used, and devices are added as they are needed.
 */
#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "hardware/input_devices.hpp"
#include "hardware/raw_io.hpp"
#include "host/platform_road.hpp"
#include "support/fake_hid.hpp"
#include "support/powershell_standin.hpp"
#include "support/socat_pair.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;

// The hardware and driver commands as the page calls them: argument keys and forms, shared states.
TEST(HardwareCommands, ReachTheirFunctionsThroughTheTable) {
    Runtime runtime(1, 2);
    StateRegistry states;
    auto hid = std::make_shared<FakeHid>();
    // The variable has to be set before platform_road_from_env reads it on the next line.
    ScopedEnv windows("QRN_PLATFORM", "windows");
    auto road = platform_road_from_env();
    ASSERT_TRUE(road);
    states.manage(road->spooler);
    states.manage(road->devices);
    states.manage<HidBackend>(hid);
    // The scanners and the USB registry are built on the same fake, so a device added to hid later
    // is seen by both.
    states.manage(std::make_shared<ContinuousScanners>(hid));
    auto ports = std::make_shared<SerialPorts>();
    states.manage(ports);
    states.manage(std::make_shared<UsbDevices>(hid));
    Dispatcher d(command_table(), states, runtime);
    PowerShellStandIn ps;
    TempDir dir;
    SocatPair pair(dir.path());
    const auto port = pair.a().string();

    // The array form of the line settings, with the optional ones left off.
    EXPECT_EQ(d.call_inline("open_serial_port", {{"config", Json::array({port, 9600})}}),
              Json("Serial port " + port + " opened successfully"));
    EXPECT_EQ(d.call_inline("send_serial_command", {{"portName", port}, {"command", "PING"}}),
              Json("Command sent: PING"));
    EXPECT_EQ(pair.read_b(4), "PING");
    pair.write_b("PONG\r\n");
    // The read ends at the first line-ending byte and keeps it, so PONG comes back with its
    // carriage return while the newline stays queued.
    EXPECT_EQ(d.call_inline("read_serial_response", {{"portName", port}, {"timeoutMs", 2000}}),
              Json("PONG\r"));
    EXPECT_EQ(d.call_inline("close_serial_port", {{"portName", port}}),
              Json("Serial port " + port + " closed"));
    EXPECT_EQ(d.call_inline("open_serial_port", {{"config", {{"port", port}}}}).error(),
              "invalid args `config` for command `open_serial_port`: missing field `baud_rate`");

    // JSON has no hex numbers: the calls below give 0x04B8 as 1208 and 0x0E15 as 3605, and the
    // reply prints them as hex again.
    auto& device = hid->add(0x04B8, 0x0E15);
    device.reads.push_back(FakeHid::report("\x01\x02"));
    EXPECT_EQ(d.call_inline("send_usb_command", {{"vendorId", 1208},
                                                 {"productId", 3605},
                                                 {"interface", 0},
                                                 {"command", {0, 16, 4, 1}}}),
              Json("Command sent to USB device 04B8:0E15"));
    // No time-out is passed here, so that argument is optional.
    EXPECT_EQ(d.call_inline("read_usb_response", {{"vendorId", 1208}, {"productId", 3605}}),
              Json::array({1, 2}));
    // A command byte must fit in a u8, so 256 is refused while the arguments are decoded and
    // nothing is sent.
    EXPECT_EQ(d.call_inline("send_usb_command",
                            {{"vendorId", 1208}, {"productId", 3605}, {"command", {0, 256}}})
                  .error(),
              "invalid args `command` for command `send_usb_command`: invalid value: integer "
              "`256`, expected u8");

    hid->add(0x05E0, 0x1200).reads.push_back(FakeHid::report("4006381333931\r"));
    EXPECT_EQ(d.call_inline("scan_barcode", Json::object()), Json("4006381333931"));
    EXPECT_EQ(d.call_inline("read_card", Json::object()).error(),
              "No card reader found or card not swiped");
    EXPECT_EQ(d.call_inline("read_scale_weight", Json::object()).error(), "Scale not found");

    EXPECT_EQ(d.call_inline("get_device_recommendations", {{"deviceType", "scale"}})->size(), 1u);
    EXPECT_TRUE(d.call_inline("scan_hardware_devices", Json::object())->is_array());
    EXPECT_TRUE(d.call_inline("check_driver_status", Json::object())->is_object());
    EXPECT_EQ(d.call_inline("check_hardware_status", {{"full", "yes"}}).error(),
              "invalid args `full` for command `check_hardware_status`: invalid type: string "
              "\"yes\", expected a boolean");
    auto network = Json{{"vendor_id", "Unknown"},      {"product_id", "Unknown"},
                        {"vendor_name", "Generic"},    {"product_name", "Bar"},
                        {"device_type", "printer"},    {"connection_type", "network"},
                        {"driver_status", "Installed"}};
    EXPECT_EQ(d.call_inline("install_hardware_driver", {{"deviceData", network}}).error(),
              "Failed to install driver: No driver information available");
    // Variant names are case-sensitive. "Installed" above got as far as the driver lookup, while
    // the lower-case form already fails when deviceData is decoded.
    network["driver_status"] = "installed";
    EXPECT_TRUE(d.call_inline("install_hardware_driver", {{"deviceData", network}})
                    .error()
                    .starts_with("invalid args `deviceData` for command `install_hardware_driver`: "
                                 "unknown variant `installed`"));
}
