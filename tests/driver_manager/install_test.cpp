#include "driver_manager/install.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "driver_manager/catalog.hpp"
#include "platform/windows/devices.hpp"
#include "support/powershell_standin.hpp"
#include "support/temp_dir.hpp"
#include "support/failure_lines.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

using Kind = DriverStatus::Kind;

const char* kByDescription = "Description -like";
const char* kFirstUsbPort = "Name -like 'USB\\*' \\} \\| Select-Object -First 1";
const char* kInstall = "Get-PrinterDriver";
const char* kFallback = "Microsoft Software Printer Driver";
const char* kVerify = "VERIFIED";

// A folder of installation scripts; each records its run in "ran.txt".
struct ScriptFolder {
    // Declared before the road, which is built from this folder's path.
    TempDir dir;
    // The file has no interpreter line and no execute permission, so it has to be handed to a
    // shell. The log path is relative, so the log lands here only when the script runs in this
    // folder. The error text is a printf format inside single quotes, so a quote or a percent sign
    // in it would not come out as written.
    void add(const std::string& name, int exit_code = 0, const std::string& err = "") {
        write_file(dir / name, "echo " + name + " >> ran.txt\nprintf '" + err + "' >&2\nexit " +
                                   std::to_string(exit_code) + "\n");
    }
    // The log is created by the first script that runs, so an empty string means that none did.
    std::string ran() const {
        return std::filesystem::exists(dir / "ran.txt") ? read_file(dir / "ran.txt") : "";
    }
    // The Windows road, running the folder's scripts, without Windows' settling time.
    platform::windows::WindowsDevices road{{std::chrono::milliseconds(0), dir.path().string()}};
};

// Returns a copy, so a test can change the device without touching the catalogue. A key that is
// not in the catalogue throws.
DeviceInfo known(const char* key) { return DriverCatalog{}.known_devices.at(key); }

struct Rule {
    const char* pattern;
    const char* out;
    int exit = 0;
};

// A plain substring search, unlike the patterns given to answer(). This lets a caller look for
// text such as "$port = 'USB001'" without escaping the dollar sign.
bool ran_script(const PowerShellStandIn& ps, const char* pattern) {
    for (const auto& call : ps.invocations())
        if (call.script.find(pattern) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(InstallUsbPrinter, PortRulesMarkersAndFallback) {
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        const char* port;        // the port the install script was given
        bool verified;           // the verification ran
        const char* script_ran;  // the catalogue script, when part B ran it
        // No case sets this, so each route in the table has to end in success.
        Result<void> expected = {};
    };
    // The port cases follow the order of the search: by description, the first USB port, the
    // common names, and at last USB001 when nothing answers. "Added" and "already exists" both
    // lead to verification, while the fallback driver is accepted on its marker alone. The last
    // three cases make no queue, so they succeed only through the catalogue's script.
    const Case cases[] = {
        {"no port anywhere: USB001, added",
         {{kInstall, "Printer added successfully\n"}, {kVerify, "VERIFIED: T on port USB001"}},
         "USB001",
         true,
         ""},
        {"port by description, already there",
         {{kByDescription, "USB003\r\n"},
          {kInstall, "Printer already exists"},
          {kVerify, "VERIFIED: T on port USB003"}},
         "USB003",
         true,
         ""},
        {"first USB port",
         {{kFirstUsbPort, "USB002"},
          {kInstall, "Printer added successfully"},
          {kVerify, "VERIFIED: T on port USB002"}},
         "USB002",
         true,
         ""},
        {"common port USB004",
         {{"-Name 'USB004'", "USB004  Local port"},
          {kInstall, "Printer added successfully"},
          {kVerify, "VERIFIED: T on port USB004"}},
         "USB004",
         true,
         ""},
        {"fallback driver added",
         {{kInstall, "No suitable driver found"},
          {kFallback, "Printer added with fallback driver"}},
         "USB001",
         false,
         ""},
        // A queue that was not made is no success, whatever the port is called: the catalogue's
        // script gets its turn.
        {"fallback failed, script exit 0: catalogue script",
         {{kByDescription, "LPT1:"},
          {kInstall, "No suitable driver found"},
          {kFallback, "Failed to add printer"}},
         "LPT1:",
         false,
         "install_epson_driver.sh\n"},
        {"no marker, failed script, USB port: catalogue script",
         {{kFirstUsbPort, "USB002"}, {kInstall, "", 1}},
         "USB002",
         false,
         "install_epson_driver.sh\n"},
        {"no marker, failed script, other port: catalogue script",
         {{kByDescription, "LPT1:"}, {kInstall, "Access denied", 1}},
         "LPT1:",
         false,
         "install_epson_driver.sh\n"},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        for (const auto& r : c.rules) ps.answer(r.pattern, r.out, r.exit);
        ScriptFolder scripts;
        // The script is there in each case, so an empty log shows that it was not called, not that
        // it was missing.
        scripts.add("install_epson_driver.sh");
        const qrn::test::FailureLinesVisible failures_shown;
        testing::internal::CaptureStdout();
        auto result = install_device_driver(scripts.road, known("Epson TM-T20"));
        auto log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expected) << c.name;
        // Looks at the script that was really sent, so a port that is only logged correctly does
        // not pass.
        EXPECT_TRUE(ran_script(ps, ("$port = '" + std::string(c.port) + "'").c_str())) << c.name;
        EXPECT_EQ(ran_script(ps, kVerify), c.verified) << c.name;
        EXPECT_EQ(scripts.ran(), c.script_ran) << c.name;
        EXPECT_NE(log.find("[DEBUG] install_driver exit code: "), std::string::npos) << c.name;
    }
}

// A printer without a catalogue script keeps the queue's own failure: nothing made is reported.
TEST(InstallUsbPrinter, AQueueThatNeverAppearsIsAFailure) {
    auto device = known("Epson TM-T20");
    // With a script name left in place, a failed queue would move on to that script and could
    // still end in success.
    device.driver_info->installation_script.reset();
    ScriptFolder scripts;
    const struct {
        const char* name;
        std::vector<Rule> rules;
        bool powershell;
        const char* error;
    } cases[] = {
        {"added, never verified",
         {{kInstall, "Printer added successfully"}, {kVerify, "NOT_FOUND"}},
         true,
         "Failed to install driver: the printer TM-T20 Thermal Printer did not appear on port "
         "USB001 (NOT_FOUND)"},
        {"fallback refused",
         {{kInstall, "No suitable driver found"}, {kFallback, "Failed to add printer"}},
         true,
         "Failed to install driver: No suitable driver found: Failed to add printer"},
        {"no PowerShell at all (every run fails, the port falls back to USB001)",
         {},
         false,
         "Failed to install driver: the printer install script gave no answer (PowerShell exit "
         "code 1)"},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps(c.powershell ? PowerShellStandIn::Present::Both
                                          : PowerShellStandIn::Present::Neither);
        for (const auto& r : c.rules) ps.answer(r.pattern, r.out, r.exit);
        const qrn::test::FailureLinesVisible failures_shown;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // This entry point puts "Failed to install driver: " in front of the inner error, so the
        // expected texts begin with it.
        auto result = install_hardware_driver(scripts.road, device);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, fail(c.error)) << c.name;
    }
}

TEST(InstallUsbPrinter, LogsTheDefaultPortAndQuotesTheName) {
    PowerShellStandIn ps;
    ps.answer(kInstall, "Printer added successfully");
    ps.answer(kVerify, "VERIFIED: O'Brien Printer on port USB001");
    auto device = known("Epson TM-T20");
    // The apostrophe would end a single-quoted PowerShell string early unless it is doubled.
    device.product_name = "O'Brien Printer";
    ScriptFolder scripts;
    const qrn::test::FailureLinesVisible failures_shown;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(install_device_driver(scripts.road, device));
    auto log = testing::internal::GetCapturedStdout();
    // Each line is searched for by itself, so their order in the log is not checked.
    for (const char* line :
         {"[DEBUG] No port found, trying common USB ports...\n",
          "[DEBUG] Using default port USB001\n",
          "[DEBUG] install_driver stdout: Printer added successfully\n",
          "[DEBUG] install_driver exit code: 0\n",
          "[DEBUG] install_driver verification: VERIFIED: O'Brien Printer on port USB001\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    auto calls = ps.invocations();
    int naming = 0;
    // Counts the doubled form, which is 8 characters long, and cuts it out of the script. Any
    // "O'Brien" still found was sent without the doubling.
    for (const auto& call : calls) {
        std::string rest = call.script;
        for (auto at = rest.find("O''Brien"); at != std::string::npos; at = rest.find("O''Brien"))
            rest.erase(at, 8), ++naming;
        EXPECT_EQ(rest.find("O'Brien"), std::string::npos) << call.script;
    }
    EXPECT_EQ(naming, 3);  // port by description, install, verification
    int common_ports = 0;
    for (const auto& call : calls)
        common_ports += call.script.starts_with("Get-PrinterPort -Name 'USB0");
    // No port rule is registered, so all ten common names are tried before the default is taken.
    EXPECT_EQ(common_ports, 10);
}

TEST(InstallDriver, DriverInformationAndTheCatalogueScripts) {
    // Takes the device by value, so only the copy gets the new script name.
    auto with_script = [](DeviceInfo d, std::optional<std::string> script) {
        d.driver_info->installation_script = std::move(script);
        return d;
    };
    auto network = known("Epson TM-T20");
    network.connection_type = "network";
    network.driver_info.reset();
    struct Case {
        const char* name;
        DeviceInfo device;
        Result<Json> expected;
        const char* ran;
    };
    // The script is picked by the name the device carries, not by the kind of device: the Symbol
    // scanner runs the MagTek script. Driver information without a script name counts as success
    // and runs nothing, while having no driver information at all is an error.
    const Case cases[] = {
        {"network printer without driver information", network,
         fail("Failed to install driver: No driver information available"), ""},
        {"catalogue script", known("MagTek MSR605"),
         Json("Driver installed successfully for MagTek MSR605 Card Reader"),
         "install_magtek_driver.sh\n"},
        {"another device naming a catalogue script",
         with_script(known("Symbol LS2208"), "install_magtek_driver.sh"),
         Json("Driver installed successfully for Symbol Technologies LS2208 Barcode Scanner"),
         "install_magtek_driver.sh\n"},
        {"no script", with_script(known("MagTek MSR605"), std::nullopt),
         Json("Driver installed successfully for MagTek MSR605 Card Reader"), ""},
        {"failing script", known("Mettler Toledo PS60"),
         fail("Failed to install driver: Installation failed: no scale here\n"),
         "install_mettler_driver.sh\n"},
    };
    for (const auto& c : cases) {
        ScriptFolder scripts;
        scripts.add("install_magtek_driver.sh");
        // The doubled backslash reaches the shell as \n, and printf turns it into the line break
        // that ends the expected error message.
        scripts.add("install_mettler_driver.sh", 3, "no scale here\\n");
        EXPECT_EQ(install_hardware_driver(scripts.road, c.device), c.expected) << c.name;
        EXPECT_EQ(scripts.ran(), c.ran) << c.name;
    }
}

TEST(InstallDriver, RunsNoScriptTheCatalogueDoesNotName) {
    ScriptFolder scripts;
    // The file exists and would leave a line in the log, so a name that was accepted by mistake
    // would be noticed.
    scripts.add("evil.sh");
    std::filesystem::create_directories(scripts.dir / "sub");
    // Writes to the parent folder's log, so a run through the subfolder would be seen as well.
    write_file(scripts.dir / "sub" / "install_magtek_driver.sh", "echo sub >> ../ran.txt\n");
    // A name has to match a catalogue entry exactly. A path in front, other letter case or a
    // command added behind makes it unknown, even when the rest names a real script.
    for (const char* name :
         {"evil.sh", "./install_magtek_driver.sh", "sub/install_magtek_driver.sh", "/bin/true",
          "install_magtek_driver.sh; echo x >> ran.txt", "INSTALL_MAGTEK_DRIVER.SH", ""}) {
        auto device = known("MagTek MSR605");
        device.driver_info->installation_script = name;
        EXPECT_EQ(
            install_hardware_driver(scripts.road, device),
            fail("Failed to install driver: Unknown installation script: " + std::string(name)));
    }
    EXPECT_EQ(scripts.ran(), "");
}

TEST(InstallDriver, WithoutAShell) {
    ScriptFolder scripts;
    scripts.add("install_magtek_driver.sh");
    TempDir empty;
    // With PATH reduced to an empty folder the shell itself cannot be found. The message therefore
    // speaks of failing to run the script, unlike "Installation failed", which reports a script
    // that ran and returned an error.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(install_hardware_driver(scripts.road, known("MagTek MSR605")),
              fail("Failed to install driver: Failed to run installation script: No such file or "
                   "directory"));
}

TEST(AutoInstall, OneLinePerDeviceInScanOrder) {
    PowerShellStandIn ps;
    // The scan recognises these ids as the MagTek reader and the Symbol scanner. They come before
    // the printers in the result.
    ps.answer("Win32_USBHub", "USB\\VID_0801&PID_0001\\1\r\nUSB\\VID_05E0&PID_1200\\2\r\n");
    ps.answer("^Get-Printer \\| Select-Object",
              R"([{"Name":"Receipt","DriverName":"Generic","PortName":"USB001"},
                                                  {"Name":"Bar","DriverName":"","PortName":"IP_1"}])");
    // Only the lookup for Receipt gets an answer, so that printer counts as already installed
    // while Bar goes through installation.
    ps.answer("-like '\\*Receipt\\*'", "Receipt");
    ScriptFolder scripts;
    scripts.add("install_magtek_driver.sh");
    // The failure stands in the middle of the list: the two printers after it must still be
    // handled.
    scripts.add("install_symbol_driver.sh", 1, "scanner unplugged");
    EXPECT_EQ(auto_install_all_drivers(scripts.road),
              Json::array({"✅ Driver installed for MagTek MSR605 Card Reader",
                           "❌ Failed to install driver for Symbol Technologies LS2208 Barcode "
                           "Scanner: Installation failed: scanner unplugged",
                           "✅ Driver already installed for Generic Receipt",
                           "✅ Driver installed for Generic Bar"}));
    // Only the two USB devices name a script, so the printers add nothing to the log.
    EXPECT_EQ(scripts.ran(), "install_magtek_driver.sh\ninstall_symbol_driver.sh\n");

    auto device = known("MagTek MSR605");
    // Changes the status of one shared device before each report, so the lines below differ by
    // status alone.
    auto line = [&](DriverStatus status) {
        device.driver_status = status;
        return install_report_line(scripts.road, device);
    };
    EXPECT_EQ(line({Kind::NotAvailable}),
              "\u26A0\uFE0F  No driver available for MagTek MSR605 Card Reader");
    // An installation in progress is reported with the same words as a missing driver.
    EXPECT_EQ(line({Kind::Installing}),
              "⚠️  No driver available for MagTek MSR605 Card Reader");
    EXPECT_EQ(line(DriverStatus::error("unplugged")),
              "❌ Driver error for MagTek MSR605 Card Reader: unplugged");
    EXPECT_EQ(line({Kind::NeedsUpdate}), "✅ Driver installed for MagTek MSR605 Card Reader");
    // Of the four statuses only NeedsUpdate ran an installation, which adds a single MagTek line
    // to the log.
    EXPECT_EQ(scripts.ran(),
              "install_magtek_driver.sh\ninstall_symbol_driver.sh\n"
              "install_magtek_driver.sh\n");
}
