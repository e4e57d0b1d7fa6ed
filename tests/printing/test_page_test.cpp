/*
 * Checks the printer test page: its two byte streams against golden files, and the way
 * print_test_page picks a route for a port. A network address is sent straight over TCP, while a
 * local port goes through a series of PowerShell scripts that add and look up a printer, ending in
 * a direct device write or a spooler script. PowerShellStandIn records those scripts and returns
 * the answers each test sets, so a test states a situation by its answers and then compares the
 * kinds of scripts run, in order.
 */
#include "printing/test_page.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "platform/windows/spooler.hpp"
#include "printing/capture.hpp"
#include "printing/golden.hpp"
#include "support/http_server.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road without its waits for Windows to register a printer.
platform::windows::WindowsSpooler road({std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(0)});

TestPageOptions instant() {
    TestPageOptions o;
    // A fixed clock, with the same date and time as the local golden file, since the local page
    // prints them.
    o.local_date_time = [] {
        return std::pair<std::string, std::string>("2026-12-15", "09:05:07");
    };
    return o;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Which of the command's scripts a recorded script is.
std::string kind(const std::string& s) {
    // The first marker found wins, so order matters for a script that contains several of them;
    // put the more specific marker first when adding one.
    const std::pair<const char*, const char*> kinds[] = {
        {"Quorvane Test Print", "spool"},
        {"SUCCESS_ADDED_FALLBACK", "fallback-add"},
        {"NO_DRIVER", "add-printer"},
        {"PORT_ADDED", "add-port"},
        {"NOT_YET_VISIBLE", "verify"},
        {"DRIVER_OK", "status"},
        {"-notlike '*OneNote*'", "by-port"},
        {"-ExpandProperty Name", "by-name"},
        {"PrinterStatus, DriverName", "all"},
        {"Select-Object Name, Description", "ports"},
        {"Get-PrinterDriver | Select", "drivers"},
        {".Description", "description"},
    };
    for (const auto& [marker, name] : kinds)
        if (s.find(marker) != std::string::npos) return name;
    // An unknown script still shows up as "?" in the sequence, so an extra call cannot go
    // unnoticed.
    return "?";
}

// Keeps call order and repeats, so comparing the list also checks how often each script ran.
std::vector<std::string> kinds(const PowerShellStandIn& ps) {
    std::vector<std::string> out;
    for (const auto& call : ps.invocations()) out.push_back(kind(call.script));
    return out;
}

// Returns the first script of that kind, or an empty string if none ran.
std::string script_of(const PowerShellStandIn& ps, const std::string& which) {
    for (const auto& call : ps.invocations())
        if (kind(call.script) == which) return call.script;
    return {};
}

}  // namespace

TEST(TestPage, StreamsByteForByte) {
    EXPECT_EQ(as_text(network_test_page_stream()),
              as_text(load_golden(printing_fixture("network_test_page.golden"))));
    // The same port, date and time as in the device test below, which reuses this golden file.
    EXPECT_EQ(as_text(local_test_page_stream("USB001", "2026-12-15", "09:05:07")),
              as_text(load_golden(printing_fixture("local_test_page.golden"))));
}

TEST(TestPage, NetworkPortsGetTheKitchenStream) {
    PowerShellStandIn ps;
    TcpSink sink;
    const std::string tail = "127.0.0.1:" + std::to_string(sink.port());
    // Surrounding blanks and the case of the scheme must not matter; the refused address further
    // down has no scheme and is still taken as a network port.
    ASSERT_TRUE(print_test_page(road, " tcp://" + tail + " ", instant()).has_value());
    ASSERT_TRUE(print_test_page(road, "TCP://" + tail, instant()).has_value());
    auto received = sink.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& data : received) EXPECT_EQ(data, as_text(network_test_page_stream()));

    auto refused = std::to_string(refused_port());
    EXPECT_EQ(print_test_page(road, "127.0.0.1:" + refused, instant()).error(),
              "Ethernet printer connect failed (127.0.0.1:" + refused + "): Connection refused");
    // Covers all three calls: the network route starts no PowerShell, even when the connection
    // fails.
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(TestPage, AddsVerifiesAndWritesTheDeviceDirectly) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    ps.answer("\\.Description", "Yerel Baglanti Noktasi\r\n");
    ps.answer("NO_DRIVER", "SUCCESS_ADDED");
    ps.answer("NOT_YET_VISIBLE", "VERIFIED: Printer on USB001 on port USB001");
    ps.answer("-notlike", "POS-80");
    ps.answer("DRIVER_OK", "STATUS: Normal, DRIVER_OK: True");
    // The device path is used here as a plain file name in the temporary directory, which is why
    // the working directory was moved there first. The reader has to exist before the call that
    // writes to it.
    FifoReader device(dir / "\\\\.\\USB001");

    // Without a port the command uses USB001, as the added printer's name and port confirm below.
    auto r = print_test_page(road, std::nullopt, instant());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(device.read_all(), as_text(load_golden(printing_fixture("local_test_page.golden"))));
    // No "spool" at the end: the page went to the device, not through the spooler script.
    EXPECT_EQ(kinds(ps), (std::vector<std::string>{"description", "add-printer", "verify", "all",
                                                   "by-port", "status"}));
    auto add = script_of(ps, "add-printer");
    EXPECT_NE(add.find("$printerName = 'Printer on USB001'"), std::string::npos);
    EXPECT_NE(add.find("$portName = 'USB001'"), std::string::npos);
}

TEST(TestPage, MissingDriverFallsBackAndPrintsThroughTheSpooler) {
    PowerShellStandIn ps;
    ps.answer("SUCCESS_ADDED_FALLBACK", "SUCCESS_ADDED_FALLBACK");
    ps.answer("NO_DRIVER", "NO_DRIVER");
    ps.answer("Quorvane Test Print", "SUCCESS");
    ps.answer("SilentlyContinue \\| Select-Object -First 1 -ExpandProperty Name",
              "Printer on LPT'9", 0, "", std::nullopt);
    // The quote in the port name checks escaping: inside a single-quoted PowerShell string it must
    // be doubled, giving 'LPT''9'.
    auto r = print_test_page(road, "LPT'9", instant());
    ASSERT_TRUE(r.has_value()) << r.error();
    // NO_DRIVER leads to the driver list and a second way of adding. The lookup by port has no
    // answer set, so the lookup by name supplies the printer.
    EXPECT_EQ(kinds(ps),
              (std::vector<std::string>{"description", "add-printer", "drivers", "fallback-add",
                                        "all", "by-port", "by-name", "status", "spool"}));
    EXPECT_NE(script_of(ps, "by-port").find("-eq 'LPT''9'"), std::string::npos);
    auto spool = script_of(ps, "spool");
    EXPECT_NE(spool.find("$printerName = 'Printer on LPT''9'"), std::string::npos);
    // An empty script would pass this check as well; the printer name required just before rules
    // that out.
    EXPECT_EQ(spool.find("'*onenote*'"), std::string::npos) << "no virtual checks on this job";
    std::smatch m;
    // Needed before the next check, because without a match the path would be empty and would
    // count as a file that does not exist.
    ASSERT_TRUE(std::regex_search(spool, m, std::regex("ReadAllBytes\\('([^']+)'\\)")));
    // The temporary file handed to the spooler script must be gone once the call returns.
    EXPECT_FALSE(std::filesystem::exists(m[1].str()));
}

TEST(TestPage, MissingPortIsAddedAndVirtualNamesAreNeverUsed) {
    PowerShellStandIn ps;
    ps.answer("\\.Description", "Microsoft Print to PDF");
    // The answer stays NO_PORT on the second attempt too, so the sequence below shows a single
    // retry after the port is added, and then the lookup goes on regardless.
    ps.answer("NO_DRIVER", "NO_PORT");
    ps.answer("PORT_ADDED", "PORT_ADDED");
    ps.answer("-notlike", "Fax");
    ps.answer("SilentlyContinue \\| Select-Object -First 1 -ExpandProperty Name",
              "OneNote for Windows 10");
    auto r = print_test_page(road, "COM9", instant());
    EXPECT_EQ(r.error(),
              "No physical printer found on port 'COM9'. Please select a physical printer from "
              "Hardware Status → Print Settings.");
    // Both lookups return virtual printers, Fax and OneNote, so the run stops before any status or
    // spool script.
    EXPECT_EQ(kinds(ps),
              (std::vector<std::string>{"description", "add-printer", "ports", "add-port",
                                        "add-printer", "all", "by-port", "by-name"}));
    EXPECT_NE(script_of(ps, "add-printer").find("'Printer on COM9'"), std::string::npos);
}

TEST(TestPage, SpoolerFailureNamesPrinterAndPort) {
    // No answers are set for adding a printer, yet the page still reaches the spooler through the
    // one found on the port.
    PowerShellStandIn ps;
    ps.answer("-notlike", "POS-80");
    ps.answer("Quorvane Test Print", "OpenPrinter failed: Error code 5");
    // The script's own error text is left out of the message, which names only printer and port.
    EXPECT_EQ(print_test_page(road, "USB002", instant()).error(),
              "Could not print to printer 'POS-80' on port 'USB002'. Please check the console logs "
              "for details. Ensure the printer is online and try again.");
}

TEST(TestPage, EmptyPortTextIsTestedAsGiven) {
    PowerShellStandIn ps;
    // An empty string differs from no port at all: it is not replaced by USB001 but searched for
    // as ''.
    EXPECT_EQ(print_test_page(road, std::string(), instant()).error(),
              "No physical printer found on port ''. Please select a physical printer from "
              "Hardware Status → Print Settings.");
    EXPECT_NE(script_of(ps, "description").find("-eq ''"), std::string::npos);
}
