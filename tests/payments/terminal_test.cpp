/*
 * Drives card-terminal payments from the terminal's text ID to the payment result, with test
 * doubles at the far end. A payment looks the ID up among scanned devices, checks driver and
 * connection, then talks text over a pty pair or byte reports over a fake HID bus. The fixture
 * holds the device list, ports, bus and time-out, so a test sets these before it pays. A refused
 * card comes back as a result with success false, whereas a lookup, line or format fault comes
 * back as an error. The last test takes the same path through the command bridge and a scripted
 * device scan.
 */
#include "payments/terminal.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "bridge/dispatcher.hpp"
#include "host/platform_road.hpp"
#include "support/fake_hid.hpp"
#include "support/powershell_standin.hpp"
#include "support/socat_pair.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::payments;
using namespace qrn::test;
using namespace std::chrono;

namespace {

// The defaults describe an installed printer, so a test spells out just what matters to it. Lookup
// joins the two ID texts with an underscore, and the fixed product name is why results name the
// terminal as vendor plus "T650".
DeviceInfo device(std::string vendor_id, std::string product_id, std::string vendor_name,
                  std::string connection, DriverStatus::Kind status = DriverStatus::Kind::Installed,
                  std::string type = "printer") {
    DeviceInfo d;
    d.vendor_id = std::move(vendor_id);
    d.product_id = std::move(product_id);
    d.vendor_name = std::move(vendor_name);
    d.product_name = "T650";
    d.device_type = std::move(type);
    d.connection_type = std::move(connection);
    d.driver_status.kind = status;
    return d;
}

// Whole seconds, rounded down, like the time in a generated transaction ID. A test takes one
// reading before it pays and uses it as the lower bound, so an ID made within the same second
// still passes.
long long now_seconds() {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// "TXN_" + order + "_" + a time in seconds between `from` and now.
void expect_generated_id(const std::optional<std::string>& id, long long from) {
    // A failed ASSERT leaves this helper but not the test that called it. It also keeps the
    // dereferences below from reading an empty optional.
    ASSERT_TRUE(id);
    std::smatch m;
    // regex_match must cover the whole text, so extra characters before or after the ID fail.
    // "order-9" is the order number that pay() passes.
    ASSERT_TRUE(std::regex_match(*id, m, std::regex("TXN_order-9_(\\d+)"))) << *id;
    EXPECT_GE(std::stoll(m[1]), from);
    EXPECT_LE(std::stoll(m[1]), now_seconds());
}

// A terminal at the far end of a pty pair, a fake HID bus, and the devices the scan reports.
struct TerminalFixture {
    TempDir dir;
    // Empty until with_serial_line() runs, so tests that need no serial line start no pty pair.
    // pay_serial() dereferences it and therefore needs that call first.
    std::optional<SocatPair> pair;
    std::shared_ptr<FakeHid> hid = std::make_shared<FakeHid>();
    std::vector<DeviceInfo> devices;
    // Held as a Result so that a test can make the port listing itself fail, which is a different
    // error from a listing that finds no ports.
    Result<std::vector<std::string>> ports = std::vector<std::string>{};
    milliseconds reply_timeout{5000};

    // End a is the port the host is told to open, and end b stays with the test, which plays the
    // terminal there. The pair's files live in the fixture's temporary directory, declared earlier
    // so that it outlasts the pair.
    void with_serial_line() {
        pair.emplace(dir.path());
        ports = std::vector<std::string>{pair->a().string()};
    }
    // Built anew for each payment, so a change to the devices, ports or time-out counts from the
    // next pay() on. The lambdas read the fixture through its pointer, so it must outlive the
    // access object.
    TerminalAccess access() {
        return {[this] { return devices; },
                [this](const std::string&, const std::string&) { return ports; }, hid,
                reply_timeout};
    }
    Result<PaymentResult> pay(const std::string& terminal_id, double amount) {
        return process_terminal_payment(access(), terminal_id, amount, "order-9");
    }
    // Pays while the scripted terminal reads the request and answers `reply`.
    Result<PaymentResult> pay_serial(const std::string& terminal_id, double amount,
                                     const std::string& expected_request,
                                     const std::optional<std::string>& reply) {
        // The payment blocks until the terminal answers, so it runs on a thread of its own while
        // this one plays the terminal. The lambda borrows the arguments, which stay alive because
        // payment.get() waits before the function returns.
        auto payment = std::async(std::launch::async, [&] { return pay(terminal_id, amount); });
        // Reading the request before replying keeps the two sides in step. A mismatch is recorded
        // without leaving, so the reply is still sent and the payment can finish.
        EXPECT_EQ(pair->read_b(expected_request.size()), expected_request);
        if (reply) pair->write_b(*reply);
        return payment.get();
    }
};

}  // namespace

// The ID must equal vendor ID, underscore, product ID: "0801-0001" finds nothing. The driver is
// judged before the connection, and the device type plays no part, since the card reader and the
// network printer are both found and fail on later checks. Two devices share 0B00_0001, and the
// first, which needs an update, blocks the payment although the second is installed.
TEST(TerminalLookup, FindsTheFirstScannedDeviceAndChecksItsDriverAndConnection) {
    TerminalFixture f;
    f.devices = {
        device("0801", "0001", "MagTek", "usb", DriverStatus::Kind::Available, "card_reader"),
        device("Unknown", "Unknown", "EPSON", "network"),
        device("0B00", "0001", "Verifone", "serial", DriverStatus::Kind::NeedsUpdate),
        device("0B00", "0001", "Verifone", "serial"),
        device("0C00", "0002", "Acme", "bluetooth"),
    };
    struct Case {
        const char* terminal_id;
        const char* error;
    } cases[] = {
        {"0801_0001", "Terminal driver not installed"},
        {"0801_0002", "Terminal not found"},
        {"0801-0001", "Terminal not found"},
        {"Unknown_Unknown", "Unsupported connection type: network"},
        {"0B00_0001", "Terminal driver not installed"},  // the first of the two decides
        {"0C00_0002", "Unsupported connection type: bluetooth"},
    };
    for (const auto& c : cases) {
        auto result = f.pay(c.terminal_id, 10);
        ASSERT_FALSE(result) << c.terminal_id;
        EXPECT_EQ(result.error(), c.error) << c.terminal_id;
    }
    // The refusals above happen before the HID bus is searched, so a device that fails lookup
    // costs no USB traffic.
    EXPECT_EQ(f.hid->enumerations, 0);
}

// The vendor name picks the request form, in either case and with words after it, and other
// vendors get "AMOUNT 12.50". The ID rows agree with taking the first word that is long enough:
// "OK TXN4711" yields TXN4711, "TRANSACTION APPROVED 123456" yields TRANSACTION, but in "OK 4711"
// both words are too short, so an ID is made from the order.
TEST(TerminalSerial, RequestFormsAndTheRepliesTheyGet) {
    struct Case {
        const char* vendor;
        double amount;
        const char* request;
        const char* reply;
        // Approved with this transaction ID ("" = one made from the order), declined with
        // this reason, or failed with this error.
        enum { Approved, Declined, Failed } outcome;
        const char* expected;
    } cases[] = {
        {"Verifone Inc", 12.5, "AMOUNT:12.50\n", "APPROVED 4711\r\n", Case::Approved, "APPROVED"},
        {"INGENICO", 12.5, "PAY;12.50\n", "OK 4711", Case::Approved, ""},
        {"PAX", 12.5, "AMOUNT 12.50\n", "OK TXN4711\n", Case::Approved, "TXN4711"},
        {"Generic", 3, "AMOUNT 3.00\n", " ok AUTH123456 ", Case::Approved, "AUTH123456"},
        {"Generic", 100, "AMOUNT 100.00\n", "SUCCESS", Case::Approved, "SUCCESS"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "OK;ref:1", Case::Approved, "OK;ref:1"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "DECLINED\r\n", Case::Declined, "DECLINED"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "Card refused: KO 51", Case::Declined,
         "Card refused: KO 51"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "ERROR", Case::Declined, "ERROR"},
        // An approval word anywhere approves, as a whole word and not right after NOT or NO.
        {"Generic", 7.1, "AMOUNT 7.10\n", "TRANSACTION APPROVED 123456", Case::Approved,
         "TRANSACTION"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "00 APPROVED", Case::Approved, "APPROVED"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "PAYMENT SUCCESS", Case::Approved, "PAYMENT"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "\xff OK.", Case::Approved, ""},
        {"Generic", 7.1, "AMOUNT 7.10\n", "NOT OK", Case::Failed,
         "Unknown terminal response: NOT OK"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "no approved", Case::Failed,
         "Unknown terminal response: no approved"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "TOKEN 99", Case::Failed,
         "Unknown terminal response: TOKEN 99"},
        // A decline word anywhere declines, even beside an approval word.
        {"Generic", 7.1, "AMOUNT 7.10\n", "NOT OK, DECLINED", Case::Declined, "NOT OK, DECLINED"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "APPROVED? ERROR 05", Case::Declined,
         "APPROVED? ERROR 05"},
        {"Generic", 7.1, "AMOUNT 7.10\n", "BUSY\r\n", Case::Failed,
         "Unknown terminal response: BUSY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A new fixture and pty pair for each row, so unread bytes of one reply can't be taken for
        // the next.
        TerminalFixture f;
        f.with_serial_line();
        f.devices = {device("0B00", "0001", c.vendor, "serial")};
        // Read before the payment starts, since the generated ID carries a time that must not be
        // earlier than this.
        auto from = now_seconds();
        auto result = f.pay_serial("0B00_0001", c.amount, c.request, std::string(c.reply));
        // An unclear reply is an error and not a decline: the host can't tell whether the card was
        // charged, so there is no payment result to check.
        if (c.outcome == Case::Failed) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected);
            continue;
        }
        // A decline still passes this check, because the terminal did answer. What tells it from
        // an approval is the success flag on the next line.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->success, c.outcome == Case::Approved);
        EXPECT_EQ(result->terminal, std::string(c.vendor) + " T650");
        EXPECT_EQ(result->amount, c.amount);
        if (c.outcome == Case::Declined) {
            EXPECT_EQ(result->error, c.expected);
            // A declined payment carries no transaction ID, even where the reply holds words that
            // could pass for one.
            EXPECT_EQ(result->transaction_id, std::nullopt);
        } else if (std::string(c.expected).empty()) {
            expect_generated_id(result->transaction_id, from);
        } else {
            EXPECT_EQ(result->transaction_id, c.expected);
            EXPECT_EQ(result->error, std::nullopt);
        }
    }
}

// The faults come in the order a payment meets them: listing the ports, finding none, opening the
// port, and waiting for the reply.
TEST(TerminalSerial, PortAndLineFailures) {
    TerminalFixture f;
    f.devices = {device("0B00", "0001", "Verifone", "serial")};
    f.ports = fail("permission denied");
    EXPECT_EQ(f.pay("0B00_0001", 1).error(), "Failed to enumerate serial ports: permission denied");
    f.ports = std::vector<std::string>{};
    EXPECT_EQ(f.pay("0B00_0001", 1).error(), "No serial port found for terminal");
    // The second entry exists and the first does not, so an error naming the first shows that the
    // host does not move on to the next port.
    f.ports = std::vector<std::string>{(f.dir / "ttyNONE").string(), "/dev/null"};
    EXPECT_EQ(f.pay("0B00_0001", 1).error(), "Failed to open serial port " +
                                                 (f.dir / "ttyNONE").string() +
                                                 ": No such file or directory");

    // The first listed port is used; a terminal that stays silent ends in the read time-out.
    f.with_serial_line();
    // Shortened from five seconds so the silent terminal doesn't hold up the run. The next payment
    // picks it up because access() is built again.
    f.reply_timeout = 300ms;
    auto silent = f.pay_serial("0B00_0001", 1, "AMOUNT:1.00\n", std::nullopt);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Failed to read terminal response: Operation timed out");
}

// The request is a 1, the amount in hundredths as four bytes with the highest first, and a 0. For
// 19.99 that is 1999 = 7 * 256 + 207, so 0x07 0xCF. Amounts out of range are held at the ends: -5
// is sent as 0, and 5e7 makes 5,000,000,000, above the 32-bit limit, so four 0xFF bytes go out. A
// reply needs 2 first and a second byte, where 0 approves and 5 declines; a third byte is ignored.
TEST(TerminalUsb, SixByteRequestAndTheReplyRule) {
    struct Case {
        double amount;
        // The 19.99 row also guards the rounding: as a double, 19.99 * 100 falls just below 1999,
        // so cutting off the fraction would send 0xCE as the last amount byte.
        std::vector<std::uint8_t> request;
        Result<std::vector<std::uint8_t>> reply;  // empty: the read timed out
        bool approved;
        std::string error;  // decline reason, or the command's error when not approved
    } cases[] = {
        {19.99, {1, 0, 0, 0x07, 0xCF, 0}, std::vector<std::uint8_t>{2, 0}, true, ""},
        {-5,
         {1, 0, 0, 0, 0, 0},
         std::vector<std::uint8_t>{2, 5},
         false,
         "Payment declined by terminal"},
        {5e7, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0}, std::vector<std::uint8_t>{2, 0, 9}, true, ""},
        {1,
         {1, 0, 0, 0, 100, 0},
         std::vector<std::uint8_t>{6, 0},
         false,
         "Invalid USB terminal response format"},
        {1,
         {1, 0, 0, 0, 100, 0},
         std::vector<std::uint8_t>{2},
         false,
         "Invalid USB terminal response format"},
        {1,
         {1, 0, 0, 0, 100, 0},
         std::vector<std::uint8_t>{},
         false,
         "Invalid USB terminal response format"},
        {1,
         {1, 0, 0, 0, 100, 0},
         fail("device gone"),
         false,
         "Failed to read USB terminal response: device gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        TerminalFixture f;
        // Both spellings of the hex prefix are accepted when the IDs are turned into numbers. The
        // lookup still compares text, so the payment below must repeat the prefixes exactly as
        // scanned.
        f.devices = {device("0x0B00", "0X0001", "Ingenico", "usb")};
        auto& terminal = f.hid->add(0x0B00, 0x0001);
        // The reply is queued before paying because the fake bus answers from this list, so no
        // second thread is needed as on the serial line.
        terminal.reads.push_back(c.reply);
        auto from = now_seconds();
        auto result = f.pay("0x0B00_0X0001", c.amount);
        // One write and one read in every row, whatever the outcome: a bad or missing reply must
        // not make the host send the amount again, which could charge the card twice.
        ASSERT_EQ(terminal.written.size(), 1u);
        EXPECT_EQ(terminal.written[0], c.request);
        ASSERT_EQ(terminal.read_timeouts.size(), 1u);
        EXPECT_EQ(terminal.read_timeouts[0], 5000ms);
        // A decline counts as a result here although the row is not approved. The remaining
        // unapproved rows are command errors and have no value to look at.
        bool is_result = c.approved || c.error == "Payment declined by terminal";
        ASSERT_EQ(result.has_value(), is_result) << (result ? "" : result.error());
        if (!is_result) {
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        EXPECT_EQ(result->success, c.approved);
        if (c.approved) {
            expect_generated_id(result->transaction_id, from);
        } else {
            EXPECT_EQ(result->error, c.error);
        }
    }
}

// The IDs are parsed before the HID layer starts, then the device is opened, then written to, and
// each row breaks one of these steps. "12345" fails because a USB ID has 16 bits, which is four
// hex digits at most.
TEST(TerminalUsb, DeviceAndIdFailures) {
    struct Case {
        std::string vendor_id, product_id;
        // Spoils the bus or the device just before the payment. nullptr leaves both working, and
        // the loop tests for that before it calls.
        std::function<void(FakeHid&, FakeHid::Device&)> arrange;
        std::string error;
    } cases[] = {
        {"Unknown", "Unknown", nullptr, "Invalid vendor ID: Unknown"},
        {"0B00", "12345", nullptr, "Invalid product ID: 12345"},
        {"0B00", "", nullptr, "Invalid product ID: "},
        {"0B00", "0001", [](FakeHid& h, FakeHid::Device&) { h.init_error = "no hidraw"; },
         "Failed to initialize HID API: no hidraw"},
        {"0B00", "0001", [](FakeHid&, FakeHid::Device& d) { d.open_error = "busy"; },
         "Failed to open USB device: busy"},
        {"0B00", "0002", nullptr,
         "Failed to open USB device: No HID devices with requested VID/PID found in the system."},
        {"0B00", "0001", [](FakeHid&, FakeHid::Device& d) { d.write_error = "pipe"; },
         "Failed to send command to USB terminal: pipe"},
    };
    for (const auto& c : cases) {
        TerminalFixture f;
        f.devices = {device(c.vendor_id, c.product_id, "PAX", "usb")};
        // The bus holds this one device in every row, so 0B00_0002 is known to the scan but can't
        // be opened.
        auto& terminal = f.hid->add(0x0B00, 0x0001);
        if (c.arrange) c.arrange(*f.hid, terminal);
        auto result = f.pay(c.vendor_id + "_" + c.product_id, 1);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
}

// The order is part of what callers see, so the record is compared as text: comparing parsed
// objects could hide a moved field. The transaction ID is left unset on purpose and must appear as
// null instead of being dropped.
TEST(TerminalPayment, ResultRecordKeepsItsFieldOrder) {
    PaymentResult r;
    r.success = false;
    r.error = "DECLINED";
    r.terminal = "PAX A920";
    r.amount = 12.5;
    r.timestamp = "2026-01-02T03:04:05+00:00";
    EXPECT_EQ(dump_json(r.to_json()),
              R"({"success":false,"transaction_id":null,"error":"DECLINED","method":"terminal",)"
              R"("terminal":"PAX A920","amount":12.5,"timestamp":"2026-01-02T03:04:05+00:00"})");
}

// Through the bridge, with the real device scan reading a scripted Windows machine.
TEST(TerminalPayment, CommandLooksTheTerminalUpThroughTheDeviceScan) {
    // These answers give the scan one USB reader with IDs 0801 and 0001 and one installed printer
    // on port USB001. The printer has no USB IDs, so its terminal ID becomes Unknown_Unknown. It
    // passes the driver and connection checks and fails when "Unknown" is read as a number.
    PowerShellStandIn ps;
    ps.answer("Win32_USBHub", "USB\\VID_0801&PID_0001\\5&2A8C  MagTek reader\n");
    ps.answer("Get-Printer \\| Where-Object", "POS-80");
    ps.answer("Get-Printer \\| Select-Object",
              R"([{"Name":"POS-80","DriverName":"EPSON TM","PortName":"USB001"}])");
    Runtime runtime{1, 2};
    StateRegistry states;
    states.manage<HidBackend>(std::make_shared<FakeHid>());
    // Must be set before platform_road_from_env() runs on the next line, since that call picks the
    // platform from the environment.
    ScopedEnv windows("QRN_PLATFORM", "windows");
    auto road = platform_road_from_env();
    ASSERT_TRUE(road);
    // The command finds its device source and HID backend through this registry, so both are
    // registered before the first call.
    states.manage(road->spooler);
    states.manage(road->devices);
    Dispatcher dispatcher{command_table(), states, runtime};
    struct Case {
        const char* terminal_id;
        const char* error;
    } cases[] = {
        {"0801_0001", "Terminal driver not installed"},  // card readers scan as Available
        {"Unknown_Unknown", "Invalid vendor ID: Unknown"},
        {"04B8_0202", "Terminal not found"},
    };
    for (const auto& c : cases) {
        auto result =
            dispatcher.call_inline("process_terminal_payment", {{"terminalId", c.terminal_id},
                                                                {"amount", 5},
                                                                {"orderId", "o"},
                                                                {"offlineMode", false}});
        ASSERT_FALSE(result) << c.terminal_id;
        EXPECT_EQ(result.error(), c.error);
    }
    // offlineMode has no default, so leaving it out is an error. The unknown terminal "x" shows
    // that arguments are checked before the lookup.
    auto missing = dispatcher.call_inline("process_terminal_payment",
                                          {{"terminalId", "x"}, {"amount", 5}, {"orderId", "o"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `offlineMode` for command `process_terminal_payment`: command "
              "process_terminal_payment missing required key offlineMode");
}
