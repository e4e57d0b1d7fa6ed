/*
 * Checks how the metrics command joins library figures, PowerShell answers and one ping into a
 * single JSON report, and what it reports when a source fails or answers oddly. Most tests build a
 * MetricsMachine, register answers by script pattern and then call metrics_of, which runs the
 * command and returns its JSON. Answers have to be registered before that call, because the
 * scripts run inside it. Two tests stand apart: one hands instance ids straight to the parser, the
 * other samples the real machine.
 */
#include "diagnostics/system_metrics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "platform/windows/system_probe.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// A Windows machine for the metrics command on the Windows road: the PowerShell stand-in answers
// its scripts, a `ping` stand-in on the same PATH answers from files, and the library figures are
// fixed.
class FixedSystemInfo final : public SystemInfo {
  public:
    explicit FixedSystemInfo(SystemSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    // The sampling time is ignored, so CPU usage is exactly what the snapshot says and no test
    // waits for a measurement.
    SystemSnapshot sample(std::chrono::milliseconds) override { return snapshot_; }

  private:
    SystemSnapshot snapshot_;
};

// Patterns that single out each metrics script.
const char* kDiskScript = "Win32_LogicalDisk";
const char* kAddressScript = "Get-NetIPAddress -AddressFamily IPv4";
const char* kOsScript = "Win32_OperatingSystem";
// The patterns are regular expressions: the caret ties the match to the start of the script, and
// the escaped bar stands for a real pipe.
const char* kPrinterScript = "^Get-Printer \\|";
const char* kUsbScript = "Get-PnpDevice -Class USB";
const char* kAdapterScript = "^Get-NetAdapter";
// The USB script uses the same cmdlet; what follows it tells the two apart, a filter here and a
// class there.
const char* kFaultyScript = "^Get-PnpDevice \\| Where-Object";

class MetricsMachine {
  public:
    // The environment variable directs the ping to the loopback address, which the tests then
    // expect in the recorded arguments.
    MetricsMachine(PowerShellStandIn::Present present = PowerShellStandIn::Present::Both)
        : ps(present), target_(kPingTargetVariable, "127.0.0.1") {}

    // `ping` prints `output` and exits with `exit_code`; it records its arguments.
    void ping_answers(const std::string& output, int exit_code = 0) {
        // The text goes into a file that the fake program prints with cat, so line breaks and
        // special characters need no shell quoting.
        write_file(ps.dir() / "ping.out", output);
        auto ping = ps.dir() / "bin" / "ping";
        // Each run appends one line with its arguments, so a second ping would show up as a second
        // line.
        write_file(ping, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                             (ps.dir() / "ping.args").string() + "'\ncat '" +
                             (ps.dir() / "ping.out").string() + "'\nexit " +
                             std::to_string(exit_code) + "\n");
        // Without execute permission the file could not be started as a program.
        std::filesystem::permissions(ping, std::filesystem::perms::owner_all);
    }
    // The file appears with the first run, so an empty string means that ping was never started.
    std::string ping_arguments() const {
        std::error_code ec;
        return std::filesystem::exists(ps.dir() / "ping.args", ec)
                   ? read_file(ps.dir() / "ping.args")
                   : "";
    }

    PowerShellStandIn ps;

  private:
    ScopedEnv target_;
};

// The expected figures follow from these numbers. CPU usage is the mean, (10 + 35.5) / 2 = 22.75.
// Memory has 8 - 2 = 6 GiB in use, which is 75 percent. The two disks have 128 GiB together with
// 48 available, so 80 are used, which is 62.5 percent.
SystemSnapshot two_cpus() {
    SystemSnapshot s;
    s.cpus = {{"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 10.0},
              {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", 35.5}};
    s.memory_total = 8 * 1024ull * 1024 * 1024;
    s.memory_available = 2 * 1024ull * 1024 * 1024;
    s.disks = {{100 * 1024ull * 1024 * 1024, 40 * 1024ull * 1024 * 1024},
               {28 * 1024ull * 1024 * 1024, 8 * 1024ull * 1024 * 1024}};
    return s;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the caller gets a null Json. The error text is evaluated only when the check fails, so error()
// is not called on a result that holds a value.
Json metrics_of(const SystemSnapshot& snapshot) {
    FixedSystemInfo info(snapshot);
    platform::windows::PowerShellSystemProbe windows;
    auto m = get_system_metrics(info, windows);
    EXPECT_TRUE(m.has_value()) << m.error();
    return m ? m->to_json() : Json();
}

// The index in name and driver makes the entries distinct, so a test can see which ones were kept
// and in what order.
std::string usb_list(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"Name", "USB Root Hub " + std::to_string(i)},
                        {"Driver", "USB\\ROOT_HUB30\\" + std::to_string(i)},
                        {"Status", "OK"}});
    return list.dump();
}

}  // namespace

TEST(SystemMetrics, ATypicalTill) {
    MetricsMachine m;
    m.ps.answer(kDiskScript, R"({"Total": 237.85, "Used": 120.5, "Free": 117.35, "Usage": 50.66})");
    // The line ending must be trimmed: the report is expected to hold the bare address.
    m.ps.answer(kAddressScript, "192.0.2.15\r\n");
    // The build arrives as a number and is reported as the string "22631".
    m.ps.answer(kOsScript, R"({"Name": "Microsoft Windows 11 Pro", "Version": "10.0.22631",
                             "Build": 22631, "UpdatesAvailable": true})");
    // One printer: ConvertTo-Json prints a lone object, which gives no entries.
    m.ps.answer(kPrinterScript,
                R"({"Name": "POS-80", "DriverName": "Generic / Text Only", "Status": 0})");
    // Twelve devices go in, and the report is expected to hold the first ten.
    m.ps.answer(kUsbScript, usb_list(12));
    m.ps.answer(kAdapterScript,
                R"([{"Name": "Ethernet", "DriverVersion": "12.19.2.45", "Status": "Up"},
                                  {"Name": "Wi-Fi", "Status": "Disconnected"}])");
    // The entries cover what can be missing. The third has a vendor but no "&" after it, so it
    // yields no ids. The fourth has no vendor at all. The last has a number for a name and null
    // for a class, and both count as absent, giving "Unknown Device" and "Unknown".
    m.ps.answer(kFaultyScript, R"([
        {"Name": "USB Serial Device", "Class": "Ports", "InstanceId": "USB\\VID_0483&PID_5740\\6&2F3A"},
        {"Name": "Receipt scanner", "Class": "HIDClass", "InstanceId": "USB\\VID_05E0&PID_1200&MI_01\\7&1B"},
        {"Class": "Unknown", "InstanceId": "USB\\VID_1234\\X1"},
        {"Name": "Com port", "InstanceId": "ACPI\\PNP0501\\1"},
        {"Name": 7, "Class": null}])");
    // The round trip has to be found behind a blank line and a heading; time=14ms becomes 14.0.
    m.ping_answers(
        "\r\nPinging 127.0.0.1 with 32 bytes of data:\r\n"
        "Reply from 127.0.0.1: bytes=32 time=14ms TTL=117\r\n");

    auto json = metrics_of(two_cpus());
    auto timestamp = json["timestamp"].get<std::string>();
    // The time differs on each run, so only its form is checked: UTC, with no fraction or one of
    // 3, 6 or 9 digits. It is then removed so that the rest can be compared exactly.
    EXPECT_TRUE(std::regex_match(
        timestamp,
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << timestamp;
    json.erase("timestamp");

    Json usb = Json::array();
    // The fields change places here: the driver string becomes "name", while the device's own name
    // becomes "device_name". The status is turned to lower case.
    for (int i = 0; i < 10; ++i)
        usb.push_back({{"name", "USB\\ROOT_HUB30\\" + std::to_string(i)},
                       {"version", "Unknown"},
                       {"status", "ok"},
                       {"device_name", "USB Root Hub " + std::to_string(i)}});
    auto missing = [](Json name, Json type, Json vid, Json pid) {
        return Json{{"device_name", name},
                    {"device_type", type},
                    {"vendor_id", vid},
                    {"product_id", pid},
                    {"recommended_driver", nullptr}};
    };
    Json expected = {
        {"cpu",
         {{"model", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"},
          {"cores", 2},
          {"usage", 22.75},
          {"temperature", nullptr}}},
        {"memory", {{"total", 8.0}, {"used", 6.0}, {"free", 2.0}, {"usage", 75.0}}},
        {"disk",
         {{"total", 237.85},
          {"used", 120.5},
          {"free", 117.35},
          {"usage", 50.66},
          {"read_speed", nullptr},
          {"write_speed", nullptr}}},
        {"network",
         {{"ip", "192.0.2.15"}, {"speed", nullptr}, {"ping", 14.0}, {"packet_loss", nullptr}}},
        {"os",
         {{"name", "Microsoft Windows 11 Pro"},
          {"version", "10.0.22631"},
          {"build", "22631"},
          {"updates_available", true}}},
        {"drivers",
         {{"printer", Json::array()},
          {"usb", usb},
          {"network", Json::array({{{"name", "Ethernet"},
                                    {"version", "12.19.2.45"},
                                    {"status", "up"},
                                    {"device_name", "Ethernet"}},
                                   {{"name", "Wi-Fi"},
                                    {"version", "Unknown"},
                                    {"status", "disconnected"},
                                    {"device_name", "Wi-Fi"}}})},
          {"missing", Json::array({missing("USB Serial Device", "Ports", "0483", "5740"),
                                   // The interface suffix stays part of the product id.
                                   missing("Receipt scanner", "HIDClass", "05E0", "1200&MI_01"),
                                   missing("Unknown Device", "Unknown", nullptr, nullptr),
                                   missing("Com port", "Unknown", nullptr, nullptr),
                                   missing("Unknown Device", "Unknown", nullptr, nullptr)})}}},
    };
    // Comparing the whole object also catches a member that is added or renamed.
    EXPECT_EQ(json, expected) << json.dump(2);

    // Seven scripts through the general runner, one after another, and one ping.
    auto calls = m.ps.invocations();
    ASSERT_EQ(calls.size(), 7u);
    for (const auto& call : calls) EXPECT_EQ(call.program, "pwsh");
    EXPECT_EQ(m.ping_arguments(), "-n 1 127.0.0.1\n");
}

TEST(SystemMetrics, EverySourceFailingDegradesToFixedValues) {
    // Two kinds of failure must give the same report: a PowerShell whose scripts exit with 1, and
    // no PowerShell at all.
    for (auto present : {PowerShellStandIn::Present::Both, PowerShellStandIn::Present::Neither}) {
        MetricsMachine m(present);
        // The output is a valid JSON array on purpose. If the exit code were ignored, the driver
        // lists would gain entries from it.
        for (const char* script : {kDiskScript, kAddressScript, kOsScript, kPrinterScript,
                                   kUsbScript, kAdapterScript, kFaultyScript})
            m.ps.answer(script, R"([{"Name": "x"}])", 1, "Access is denied.");
        m.ping_answers("Request timed out.\r\n", 1);
        auto json = metrics_of(two_cpus());
        // The library's volumes together: 128 GiB, 80 GiB used.
        EXPECT_EQ(json["disk"], (Json{{"total", 128.0},
                                      {"used", 80.0},
                                      {"free", 48.0},
                                      {"usage", 62.5},
                                      {"read_speed", nullptr},
                                      {"write_speed", nullptr}}));
        EXPECT_EQ(json["network"]["ip"], "Unknown");
        EXPECT_EQ(json["network"]["ping"], nullptr);
        // A failed script gives "Unknown" for the build too, whereas an answer that parses but
        // lacks a usable build gives "0".
        EXPECT_EQ(json["os"], (Json{{"name", "Unknown"},
                                    {"version", "Unknown"},
                                    {"build", "Unknown"},
                                    {"updates_available", false}}));
        EXPECT_EQ(json["drivers"], (Json{{"printer", Json::array()},
                                         {"usb", Json::array()},
                                         {"network", Json::array()},
                                         {"missing", Json::array()}}));
    }
}

TEST(SystemMetrics, NoProcessorFailsBeforeAnythingElseRuns) {
    MetricsMachine m;
    // A usable answer is prepared, so a ping sent in spite of the missing processor would leave
    // its arguments behind.
    m.ping_answers("time=1ms");
    FixedSystemInfo info(SystemSnapshot{});
    platform::windows::PowerShellSystemProbe windows;
    // Called directly because metrics_of expects success.
    auto result = get_system_metrics(info, windows);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No CPU cores detected");
    EXPECT_TRUE(m.ps.invocations().empty());
    EXPECT_EQ(m.ping_arguments(), "");
}

TEST(SystemMetrics, DiskAndOsAnswersAreReadMemberByMember) {
    struct Case {
        const char* disk_out;
        Json disk;  // total, used, free, usage
        const char* os_out;
        Json os;
    };
    // Each member is judged by itself. In the first case Total 500 is kept, Used is a string and
    // becomes 0, Free is missing and becomes 0, and Usage stays 2.4 without being worked out
    // again. A build given as a string, a negative number or a fraction becomes "0". Valid JSON
    // that is not an object gives the same defaults as an object without members.
    const Case cases[] = {
        {R"({"Total": 500, "Used": "12", "Usage": 2.4})",
         {500.0, 0.0, 0.0, 2.4},
         R"({"Name": "Windows 10 Pro", "Version": "10.0.19045", "Build": "19045", "UpdatesAvailable": "yes"})",
         {"Windows 10 Pro", "10.0.19045", "0", false}},
        {"[1, 2]",
         {0.0, 0.0, 0.0, 0.0},
         R"({"Name": null, "Version": 10, "Build": -1})",
         {"Windows", "Unknown", "0", false}},
        {"\"C:\"",
         {0.0, 0.0, 0.0, 0.0},
         R"({"Name": "W", "Version": "V", "Build": 19045.5, "UpdatesAvailable": false})",
         {"W", "V", "0", false}},
        {"{}", {0.0, 0.0, 0.0, 0.0}, "42", {"Windows", "Unknown", "0", false}},
        // Output that is not JSON takes the fallbacks.
        {"Get-CimInstance : Access denied",
         {128.0, 80.0, 48.0, 62.5},
         "Build 19045",
         {"Unknown", "Unknown", "Unknown", false}},
    };
    for (const auto& c : cases) {
        MetricsMachine m;
        m.ps.answer(kDiskScript, c.disk_out);
        m.ps.answer(kOsScript, c.os_out);
        m.ping_answers("");
        auto json = metrics_of(two_cpus());
        const auto& d = json["disk"];
        // Picks the members in the order total, used, free, usage, so that each case can list
        // plain values.
        EXPECT_EQ((Json{d["total"], d["used"], d["free"], d["usage"]}), c.disk) << c.disk_out;
        const auto& os = json["os"];
        EXPECT_EQ((Json{os["name"], os["version"], os["build"], os["updates_available"]}), c.os)
            << c.os_out;
    }
}

TEST(SystemMetrics, DriverEntriesOnlyFromArrays) {
    MetricsMachine m;
    // Status 0 gives "installed" and 7 gives "error", while the string "7" and the number -2 both
    // count as installed. DriverName fills the name, with "Unknown" when it is not a string, and a
    // missing Name becomes null.
    m.ps.answer(kPrinterScript, R"([
        {"Name": "Kitchen", "DriverName": "EPSON TM-T20", "Status": 0},
        {"Name": "Bar", "DriverName": "EPSON TM-T20", "Status": 7},
        {"DriverName": 5, "Status": "7"},
        {"Name": "Office", "Status": -2}])");
    m.ps.answer(kUsbScript, R"([{"Name": "Scanner", "Driver": "USB\\VID_05E0&PID_1200\\S1"}, {}])");
    // One adapter prints a lone object: no entries.
    m.ps.answer(kAdapterScript, R"({"Name": "Ethernet", "DriverVersion": "1.0", "Status": "Up"})");
    m.ps.answer(kFaultyScript, "");
    m.ping_answers("");
    auto drivers = metrics_of(two_cpus())["drivers"];
    auto entry = [](Json name, Json version, Json status, Json device) {
        return Json{
            {"name", name}, {"version", version}, {"status", status}, {"device_name", device}};
    };
    EXPECT_EQ(drivers["printer"],
              Json::array({entry("EPSON TM-T20", "Unknown", "installed", "Kitchen"),
                           entry("EPSON TM-T20", "Unknown", "error", "Bar"),
                           entry("Unknown", "Unknown", "installed", nullptr),
                           entry("Unknown", "Unknown", "installed", "Office")}));
    // The object without members still yields an entry, made of defaults only.
    EXPECT_EQ(drivers["usb"],
              Json::array({entry("USB\\VID_05E0&PID_1200\\S1", "Unknown", "unknown", "Scanner"),
                           entry("Unknown", "Unknown", "unknown", nullptr)}));
    EXPECT_EQ(drivers["network"], Json::array());
    EXPECT_EQ(drivers["missing"], Json::array());
}

TEST(SystemMetrics, RoundTripTimeFromPing) {
    struct Case {
        std::string output;
        int exit_code;
        Json ping;
    };
    // The time is the number between "time=" and "ms", and spaces around it are allowed. Another
    // language, a word instead of a number or a missing unit gives null. With two times in the
    // output the first one counts, 12 and not 99. In the last case the text is fine but exit code
    // 1 rejects it.
    const Case cases[] = {
        {"Reply from 127.0.0.1: bytes=32 time=23ms TTL=117\r\n", 0, 23.0},
        {"Reply from 127.0.0.1: bytes=32 time= 7.5 ms TTL=64", 0, 7.5},
        {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128", 0, nullptr},  // below a millisecond
        {"Antwort von 127.0.0.1: Bytes=32 Zeit=23ms TTL=117", 0, nullptr},
        {"Reply from 127.0.0.1: bytes=32 time=fast ms", 0, nullptr},
        {"Reply from 127.0.0.1: bytes=32 time=23", 0, nullptr},
        {"time=12ms first\ntime=99ms second", 0, 12.0},
        {"Reply from 127.0.0.1: bytes=32 time=23ms TTL=117", 1, nullptr},
    };
    for (const auto& c : cases) {
        MetricsMachine m;
        m.ping_answers(c.output, c.exit_code);
        EXPECT_EQ(metrics_of(two_cpus())["network"]["ping"], c.ping) << c.output;
        // Holds for the failing cases too: ping runs once and is not tried again.
        EXPECT_EQ(m.ping_arguments(), "-n 1 127.0.0.1\n");
    }
    // No ping program at all: nothing else on PATH but the PowerShell stand-in.
    MetricsMachine m;
    // This machine never had ping_answers called, so its bin folder holds no ping, and the
    // narrowed PATH hides the system's own.
    ScopedEnv path("PATH", (m.ps.dir() / "bin").string());
    EXPECT_EQ(metrics_of(two_cpus())["network"]["ping"], nullptr);
}

TEST(SystemMetrics, InstanceIdsGiveVendorAndProduct) {
    struct Case {
        const char* id;
        std::optional<std::string> vendor, product;
    };
    // The vendor runs up to the next "&" and the product up to the next backslash, which is why
    // "1200&MI_01" stays whole. The ids come as a pair: with VID_1234 present but no complete
    // product, both are empty.
    const Case cases[] = {
        {"USB\\VID_0483&PID_5740\\6&2F3A", "0483", "5740"},
        {"USB\\VID_05E0&PID_1200&MI_01\\7&1B", "05E0", "1200&MI_01"},
        {"HID\\VID_0C2E&PID_0B61&MI_00&COL01\\8&1", "0C2E", "0B61&MI_00&COL01"},
        {"USB\\VID_1234\\X1", std::nullopt, std::nullopt},          // no "&" after the vendor
        {"USB\\VID_1234&REV_01\\X1", std::nullopt, std::nullopt},   // no "PID_"
        {"USB\\VID_1234&PID_5678", std::nullopt, std::nullopt},     // no "\" after the product
        {"USB\\vid_1234&pid_5678\\X", std::nullopt, std::nullopt},  // case-sensitive
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto ids = platform::windows::usb_ids_from_instance_id(c.id);
        EXPECT_EQ(ids.vendor_id, c.vendor) << c.id;
        EXPECT_EQ(ids.product_id, c.product) << c.id;
    }
}

// The library's own figures for this machine.
TEST(SystemMetrics, LibraryReadsThisMachine) {
    LibGTopSystemInfo info;
    auto s = info.sample(std::chrono::milliseconds(100));
    ASSERT_FALSE(s.cpus.empty());
    EXPECT_FALSE(s.cpus.front().brand.empty());
    // Real load cannot be predicted, so only the range of a percentage is checked.
    for (const auto& cpu : s.cpus) {
        EXPECT_GE(cpu.usage, 0.0);
        EXPECT_LE(cpu.usage, 100.0);
    }
    // Installed memory does not vary, so it can be compared exactly with page count times page
    // size. Both factors are widened before multiplying, so the product cannot overflow a 32-bit
    // long.
    EXPECT_EQ(s.memory_total, static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                  static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_GT(s.memory_available, 0u);
    EXPECT_LE(s.memory_available, s.memory_total);
    ASSERT_FALSE(s.disks.empty());
    // Used space is total minus available, so a larger available figure would make the difference
    // meaningless.
    for (const auto& disk : s.disks) EXPECT_LE(disk.available, disk.total);
}
