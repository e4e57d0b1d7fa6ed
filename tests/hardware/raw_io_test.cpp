/*
 * Exercises raw serial and USB access: parsing line settings, applying them to a terminal, and
 * sending and reading through registries of open devices. Serial tests open one end of a linked
 * terminal pair through the code under test and play the device on the other end; USB tests use
 * the fake HID backend. A serial port must be opened before it is used, and stays registered under
 * its name until it is closed or replaced. A USB device is opened by the first send and then
 * reused. Two limits bound a serial read, the port's own time-out for silence and an overall limit
 * for the whole reply, and many of the cases turn on which one ends it.
 */
#include "hardware/raw_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "hardware/custom_baud.hpp"
#include "support/fake_hid.hpp"
#include "support/socat_pair.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;
using std::chrono::milliseconds;

namespace {

// Leaves the other settings at their defaults. The time-out is the port's own limit on silence,
// not the overall limit given to a read.
SerialConfig config_for(const SocatPair& pair, std::uint64_t timeout_ms = 1000) {
    SerialConfig c;
    c.port = pair.a().string();
    c.baud_rate = 9600;
    c.timeout_ms = timeout_ms;
    return c;
}

// O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, and
// O_NONBLOCK keeps the open from waiting for a carrier signal.
termios settings_of(const std::string& path) {
    // A pseudo-terminal's settings belong to the terminal, so a second descriptor sees them.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return t;
}

}  // namespace

TEST(SerialConfig, ReadsObjectAndArrayForms) {
    auto object = SerialConfig::from_json(Json::parse(
        R"({"port":"COM3","baud_rate":19200,"data_bits":7,"stop_bits":2,"parity":"even",
            "flow_control":"hardware","timeout_ms":250})"));
    ASSERT_TRUE(object) << object.error();
    // The array form has no names, so position alone decides: port, speed, data bits, stop bits,
    // parity, flow control, time-out.
    auto array =
        SerialConfig::from_json(Json::parse(R"(["COM3",19200,7,2,"even","hardware",250])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(object->to_json(), array->to_json());

    auto minimal = SerialConfig::from_json(Json::parse(R"({"port":"COM3","baud_rate":9600})"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->timeout(), milliseconds(1000));
    // The value is the largest 64-bit number. It is accepted, but timeout() caps it at 2147483647
    // ms, the largest 32-bit signed int.
    auto huge = SerialConfig::from_json(
        Json::parse(R"({"port":"COM3","baud_rate":9600,"timeout_ms":18446744073709551615})"));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->timeout(), milliseconds(2147483647));

    // Only the optional settings have defaults; a missing speed is an error. A data_bits of 256 is
    // refused too, one more than a byte can hold.
    EXPECT_EQ(SerialConfig::from_json(Json::parse(R"({"port":"COM3"})")),
              fail("missing field `baud_rate`"));
    EXPECT_FALSE(SerialConfig::from_json(
        Json::parse(R"({"port":"COM3","baud_rate":9600,"data_bits":256})")));
}

TEST(SerialPort, MapsEachSetting) {
    struct Case {
        std::function<void(SerialConfig&)> set;
        tcflag_t size;
        bool two_stop, parity, odd, rtscts, xonxoff;
    };
    // Values that are not recognised fall back instead of failing: 9 data bits give 8, 3 stop bits
    // give 1, and "Even" or "Software" with a capital means none, because the names are compared
    // case by case.
    const Case cases[] = {
        {[](SerialConfig&) {}, CS8, false, false, false, false, false},
        {[](SerialConfig& c) { c.data_bits = 5; }, CS5, false, false, false, false, false},
        {[](SerialConfig& c) { c.data_bits = 6; }, CS6, false, false, false, false, false},
        {[](SerialConfig& c) { c.data_bits = 7; }, CS7, false, false, false, false, false},
        {[](SerialConfig& c) { c.data_bits = 9; }, CS8, false, false, false, false, false},
        {[](SerialConfig& c) { c.stop_bits = 2; }, CS8, true, false, false, false, false},
        {[](SerialConfig& c) { c.stop_bits = 3; }, CS8, false, false, false, false, false},
        {[](SerialConfig& c) { c.parity = "even"; }, CS8, false, true, false, false, false},
        {[](SerialConfig& c) { c.parity = "odd"; }, CS8, false, true, true, false, false},
        {[](SerialConfig& c) { c.parity = "Even"; }, CS8, false, false, false, false, false},
        {[](SerialConfig& c) { c.flow_control = "hardware"; }, CS8, false, false, false, true,
         false},
        {[](SerialConfig& c) { c.flow_control = "software"; }, CS8, false, false, false, false,
         true},
        {[](SerialConfig& c) { c.flow_control = "Software"; }, CS8, false, false, false, false,
         false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SerialConfig config;
        config.port = "COM3";
        config.baud_rate = 19200;
        c.set(config);
        // Starts from a line with seven bits, odd parity, two stop bits and both kinds of flow
        // control. The default case then passes only if apply_line_settings clears old flags as
        // well as setting new ones.
        termios t{};
        t.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;  // left over from a former user
        t.c_iflag = IXON | IXOFF;
        ASSERT_TRUE(apply_line_settings(config, t));
        // The character size is a field of several bits, so it is compared by value. CS5 is zero
        // on Linux, and a test for a set bit could not see it.
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << i;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << i;
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity) << i;
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << i;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << i;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonxoff) << i;
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200)) << i;
        ++i;
    }
    // 12345 has no speed constant of its own, so the termios call reports failure and leaves such
    // speeds to another route.
    SerialConfig odd_speed;
    odd_speed.baud_rate = 12345;
    termios t{};
    EXPECT_FALSE(apply_line_settings(odd_speed, t));
}

TEST(SerialPort, OpensAPortWithItsSettings) {
    TempDir dir;
    SocatPair pair(dir.path());
    auto config = config_for(pair);
    config.baud_rate = 115200;
    config.stop_bits = 2;
    config.flow_control = "software";
    auto port = SerialPort::open(config);
    ASSERT_TRUE(port) << port.error();
    // Read while port is still open, so these are the settings the open call itself made.
    termios t = settings_of(config.port);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_iflag & IXON, 0u);
    EXPECT_EQ(t.c_lflag & ICANON, 0u);  // raw: no line editing between device and host
}

TEST(RawSerial, ExchangesThroughTheRegistry) {
    TempDir dir;
    SocatPair pair(dir.path());
    SerialPorts ports;
    const auto name = pair.a().string();
    EXPECT_EQ(open_serial_port(ports, config_for(pair)),
              Json("Serial port " + name + " opened successfully"));

    EXPECT_EQ(send_serial_command(ports, name, "PING"), Json("Command sent: PING"));
    // Draining for a while, rather than reading four bytes, would also show anything sent after
    // the command: no line ending is added.
    EXPECT_EQ(pair.drain_b(milliseconds(200)), "PING");

    pair.write_b("OK\r\n");
    // Either line-ending byte finishes a reply. With CR LF the first read therefore stops at the
    // CR, and the LF left behind becomes a reply of its own.
    EXPECT_EQ(read_serial_response(ports, name, std::nullopt), Json("OK\r"));
    EXPECT_EQ(read_serial_response(ports, name, std::nullopt), Json("\n"));

    pair.write_b("caf\xC3\xA9\n");
    EXPECT_EQ(read_serial_response(ports, name, std::nullopt), Json("caf\xC3\xA9\n"));
    // The byte FF cannot occur in UTF-8, so decoding fails. The bad line is still used up, since
    // the next read starts with fresh data.
    pair.write_b("x\xFFy\n");
    auto bad = read_serial_response(ports, name, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Failed to decode response: ")) << bad.error();

    // A device that never ends its line: the read stops past 1024 bytes, the rest stays queued.
    pair.write_b(std::string(2000, 'x'));
    // The length is checked after a byte is added, so the read stops at 1025, the first count
    // above 1024. The other 975 bytes come with the next read, which ends through silence.
    EXPECT_EQ(read_serial_response(ports, name, std::nullopt), Json(std::string(1025, 'x')));
    EXPECT_EQ(read_serial_response(ports, name, std::nullopt), Json(std::string(975, 'x')));

    EXPECT_EQ(close_serial_port(ports, name), Json("Serial port " + name + " closed"));
    EXPECT_EQ(close_serial_port(ports, name), fail("Serial port " + name + " not open"));
    // Closing removed the name from the registry, so every later call reports the port as not
    // open, whatever it asks for.
    EXPECT_EQ(send_serial_command(ports, name, "PING"), fail("Serial port " + name + " not open"));
    EXPECT_EQ(read_serial_response(ports, name, 10), fail("Serial port " + name + " not open"));
}

TEST(RawSerial, TimeOuts) {
    TempDir dir;
    SocatPair pair(dir.path());
    SerialPorts ports;
    const auto name = pair.a().string();
    ASSERT_TRUE(open_serial_port(ports, config_for(pair, 300)));

    // Silence: the port's own time-out ends the read before the overall one.
    EXPECT_EQ(read_serial_response(ports, name, 5000), fail("Read timeout - no data received"));
    // Bytes then silence: what came is the reply.
    pair.write_b("partial");
    EXPECT_EQ(read_serial_response(ports, name, 5000), Json("partial"));
    // The overall limit is checked before every byte, so a limit of zero ends the read at once.
    pair.write_b("late\n");
    EXPECT_EQ(read_serial_response(ports, name, 0), fail("Read timeout"));
    // The zero limit took nothing from the line, so the whole reply is still there.
    EXPECT_EQ(read_serial_response(ports, name, 5000), Json("late\n"));
    // A device that keeps talking without a line ending runs into the overall limit.
    ASSERT_TRUE(open_serial_port(ports, config_for(pair, 5000)));
    // Declared after pair, so it is destroyed first: the thread is stopped and joined before the
    // terminal it writes to goes away.
    std::jthread talker([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pair.write_b("y");
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    EXPECT_EQ(read_serial_response(ports, name, 150), fail("Read timeout"));
}

TEST(RawSerial, OpenFailuresAndReplacement) {
    TempDir dir;
    SerialPorts ports;
    SerialConfig missing;
    missing.port = (dir.path() / "COM9").string();
    EXPECT_EQ(open_serial_port(ports, missing),
              fail("Failed to open serial port " + missing.port + ": No such file or directory"));

    SocatPair pair(dir.path());
    const auto name = pair.a().string();
    ASSERT_TRUE(open_serial_port(ports, config_for(pair)));
    ASSERT_TRUE(open_serial_port(ports, config_for(pair)));  // replaces, closing the first
    // The registry is keyed by port name, so the second open takes over the entry and a single
    // close is enough.
    EXPECT_EQ(ports.ports.size(), 1u);
    EXPECT_TRUE(close_serial_port(ports, name));
    EXPECT_EQ(close_serial_port(ports, name), fail("Serial port " + name + " not open"));
}

TEST(RawUsb, KeysRegistryAndErrors) {
    // Keys are vendor and product in upper-case hex, padded to four digits: 1234 is 04D2.
    EXPECT_EQ(usb_device_key(0x04b8, 0x0e15), "04B8:0E15");
    EXPECT_EQ(usb_device_key(1234, 0xABCD), "04D2:ABCD");

    auto hid = std::make_shared<FakeHid>();
    UsbDevices usb(hid);
    // A read does not open a device, so one that was never sent to is simply not open. A send
    // tries to open it, and fails here because the fake has no such device yet.
    EXPECT_EQ(read_usb_response(usb, 0x04b8, 0x0e15, std::nullopt),
              fail("USB device 04B8:0E15 not open"));
    EXPECT_EQ(send_usb_command(usb, 0x04b8, 0x0e15, {0, 1}),
              fail("Failed to open USB device 04B8:0E15: No HID devices with requested VID/PID "
                   "found in the system."));

    auto& device = hid->add(0x04b8, 0x0e15);
    device.write_error = "broken pipe";
    EXPECT_EQ(send_usb_command(usb, 0x04b8, 0x0e15, {0, 1}),
              fail("Failed to write to USB device: broken pipe"));
    device.write_error.reset();  // the device stayed registered through the failed write
    EXPECT_EQ(send_usb_command(usb, 0x04b8, 0x0e15, {0, 0x1B, 0x40}),
              Json("Command sent to USB device 04B8:0E15"));
    EXPECT_EQ(device.opens, 1);
    // The bytes go out unchanged, including the leading zero, which hidapi takes as the report
    // number.
    EXPECT_EQ(device.written.back(), (std::vector<std::uint8_t>{0, 0x1B, 0x40}));
    EXPECT_EQ(hid->enumerations, 3);  // every send starts the library and lists the devices

    // A read takes at most 64 bytes, so only 64 of these 80 come back.
    device.reads.push_back(FakeHid::report(std::string(80, 'z')));
    device.reads.push_back(fail("read error"));
    EXPECT_EQ(read_usb_response(usb, 0x04b8, 0x0e15, std::uint32_t{4294967295}),
              bytes_to_json(std::vector<std::uint8_t>(64, 'z')));
    EXPECT_EQ(read_usb_response(usb, 0x04b8, 0x0e15, std::nullopt),
              fail("Failed to read from USB device: read error"));
    // Nothing is queued now, and a USB read that times out is an empty array, not an error as on a
    // serial port. The device also stayed registered through the failed read before it.
    EXPECT_EQ(read_usb_response(usb, 0x04b8, 0x0e15, 10), Json::array());
    // hidapi counts milliseconds in an int: longer waits are capped.
    EXPECT_EQ(device.read_timeouts,
              (std::vector<milliseconds>{milliseconds(2147483647), milliseconds(5000),
                                         milliseconds(10)}));

    hid->init_error = "no hidraw";
    // A send starts the library before it looks for an open device, so this fails although the
    // device is registered.
    EXPECT_EQ(send_usb_command(usb, 0x04b8, 0x0e15, {0}),
              fail("Failed to initialize HID API: no hidraw"));
}

// Speeds outside the classic table (a 3D printer's 250000, MIDI's 31250) go through termios2; the
// terminal reports them back, and a classic speed set afterwards replaces them.
TEST(SerialPort, AnyBaudRate) {
    TempDir dir;
    SocatPair pair(dir.path());
    SerialPorts ports;
    const auto name = pair.a().string();
    // The classic speed comes last on purpose, to show that it replaces the custom one set on the
    // same terminal just before.
    for (std::uint32_t baud : {250000u, 31250u, 9600u}) {
        auto config = config_for(pair);
        config.baud_rate = baud;
        ASSERT_EQ(open_serial_port(ports, config),
                  Json("Serial port " + name + " opened successfully"));
        int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_EQ(output_baud_rate(fd), baud);
        ::close(fd);
        EXPECT_EQ(send_serial_command(ports, name, "M115"), Json("Command sent: M115"));
        // Also empties the line, so that the next round sees only its own bytes.
        EXPECT_EQ(pair.drain_b(milliseconds(200)), "M115");
    }
}

// A device that takes nothing (CTS held low, or an XOFF): the flush gives up after the port's
// time-out instead of holding its caller, and the registry lock, for ever; it returns once the
// queue empties. A pseudo-terminal keeps no output queue, so a stream socket whose peer does not
// read stands in for the stalled line: TIOCOUTQ asks both for the bytes not yet taken.
TEST(SerialPort, FlushIsBoundedByTheTimeOut) {
    int line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ASSERT_EQ(::write(line[0], "RECEIPT", 7), 7);
    // The peer has not read anything yet, so the seven bytes stay queued and the full 100 ms pass.
    EXPECT_EQ(drain_output(line[0], milliseconds(100)), fail("Operation timed out"));
    std::jthread device([&] {
        std::this_thread::sleep_for(milliseconds(50));
        char taken[7];
        EXPECT_EQ(::read(line[1], taken, sizeof taken), 7);
    });
    // The device takes the bytes after 50 ms. The limit of ten seconds leaves ample room, so
    // success comes from the emptied queue.
    EXPECT_TRUE(drain_output(line[0], milliseconds(10'000)));
    // The thread reads from line[1], so it has to finish before the descriptors are closed; its
    // destructor would join only after that.
    device.join();
    ::close(line[0]);
    ::close(line[1]);
}
