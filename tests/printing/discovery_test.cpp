#include "printing/discovery.hpp"

#include <gtest/gtest.h>

#include "platform/windows/spooler.hpp"
#include "printing/capture.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road, as QRN_PLATFORM=windows gives it.
platform::windows::WindowsSpooler road;

const char* kListScript = "Select-Object Name, PortName, DriverName \\| ConvertTo-Json -Compress";
// Anchored at both ends, so it cannot match the printer listing above, which selects more fields
// and ends in -Compress.
const char* kPortsScript = "^Get-Printer \\| Select-Object PortName \\| ConvertTo-Json$";

// Sorted as text, not by number, which puts COM10 between COM1 and COM2.
Json default_ports() {
    return Json::array({"COM1",   "COM10",  "COM2",   "COM3",   "COM4",   "COM5",   "COM6",
                        "COM7",   "COM8",   "COM9",   "USB001", "USB002", "USB003", "USB004",
                        "USB005", "USB006", "USB007", "USB008", "USB009", "USB010"});
}

}  // namespace

// The connection is mostly read off the port text: an address, an IP_ or WSD- prefix or a
// host:9100 form means network. Port X1 says nothing, so there the "BT" in the printer's name
// decides. A missing name becomes "Printer", a null or missing driver an empty string, and the
// order of the listing is kept.
TEST(ListWindowsPrinters, GuessesEachConnection) {
    PowerShellStandIn ps;
    ps.answer(kListScript, R"([
        {"Name":"Receipt","PortName":"USB001","DriverName":"Generic / Text Only"},
        {"Name":"Kitchen","PortName":"192.168.1.50","DriverName":"ESC"},
        {"Name":"Handheld","PortName":"BTH001","DriverName":null},
        {"Name":"Old","PortName":"LPT1","DriverName":"D"},
        {"PortName":"COM3"},
        {"Name":"My BT printer","PortName":"X1"},
        {"Name":"Office","PortName":"WSD-8f1c"},
        {"Name":"Bar","PortName":"IP_10.0.0.9"},
        {"Name":"Remote","PortName":"host:9100"}])");
    auto r = list_windows_printers(road);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto entry = [](const char* n, const char* p, const char* d, const char* c) {
        return Json{{"name", n}, {"port", p}, {"driver", d}, {"connection", c}};
    };
    EXPECT_EQ(
        *r,
        Json::array(
            {entry("Receipt", "USB001", "Generic / Text Only", "usb"),
             entry("Kitchen", "192.168.1.50", "ESC", "network"),
             entry("Handheld", "BTH001", "", "bluetooth"), entry("Old", "LPT1", "D", "other"),
             entry("Printer", "COM3", "", "serial"), entry("My BT printer", "X1", "", "bluetooth"),
             entry("Office", "WSD-8f1c", "", "network"), entry("Bar", "IP_10.0.0.9", "", "network"),
             entry("Remote", "host:9100", "", "network")}));
}

TEST(ListWindowsPrinters, OutputShapesAndFailures) {
    struct Case {
        std::string out;
        int exit;
        std::string err;
        Result<Json> expected;
    };
    // Blank output means no printers. A single printer arrives as a bare object and still gives a
    // list of one, and JSON that is neither object nor list, such as 42, gives an empty list. With
    // a failing exit code the error text is reported without its line end.
    const Case cases[] = {
        {"", 0, "", Json::array()},
        {"  \r\n", 0, "", Json::array()},
        {R"({"Name":"Solo","PortName":"USB002","DriverName":"G"})", 0, "",
         Json::array(
             {{{"name", "Solo"}, {"port", "USB002"}, {"driver", "G"}, {"connection", "usb"}}})},
        {"42", 0, "", Json::array()},
        {"", 1, "Access is denied.\r\n", fail("Get-Printer failed: Access is denied.")},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        ps.answer(kListScript, c.out, c.exit, c.err);
        EXPECT_EQ(list_windows_printers(road), c.expected) << c.out;
    }
    PowerShellStandIn ps;
    // Cut off in mid-object. Only the prefix is compared, since the rest of the message is the
    // parser's own wording.
    ps.answer(kListScript, "[{\"Name\":");
    auto r = list_windows_printers(road);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Parse printers JSON: ")) << r.error();
}

TEST(ScanPrinterPorts, AddsInstalledPortsToTheFixedOnes) {
    {
        PowerShellStandIn ps;  // no printers: the script prints nothing
        EXPECT_EQ(scan_printer_ports(road), default_ports());
    }
    {
        PowerShellStandIn ps;
        // A failed script still gives the fixed ports: the function returns plain Json and has no
        // error to hand on.
        ps.answer(kPortsScript, "", 1, "no spooler");
        EXPECT_EQ(scan_printer_ports(road), default_ports());
    }
    PowerShellStandIn ps;
    // usb001 is already among the fixed ports in upper case, and lpt1: and LPT1: become one entry.
    // The empty and null names and the virtual ports such as PORTPROMPT: and nul are left out.
    ps.answer(kPortsScript,
              R"([{"PortName":"usb001"},{"PortName":"PORTPROMPT:"},{"PortName":"FILE"},
        {"PortName":"FILE:"},{"PortName":"nul"},{"PortName":"XPSPort:"},{"PortName":"SHRFAX:"},
        {"PortName":"192.168.1.50"},{"PortName":""},{"PortName":null},{"PortName":"lpt1:"},
        {"PortName":"LPT1:"}])");
    // The result stays in text order. The address goes first, since digits sort before letters,
    // and the ten COM ports then fill places 1 to 10, which leaves 11 for FILE: and 12 for LPT1:,
    // ahead of the USB ports. Each offset counts the insertions before it, so their order matters.
    Json expected = default_ports();
    expected.insert(expected.begin(), "192.168.1.50");
    expected.insert(expected.begin() + 11, "FILE:");
    expected.insert(expected.begin() + 12, "LPT1:");
    EXPECT_EQ(scan_printer_ports(road), expected);
}

TEST(NetworkScan, HostsOfTheLocalSubnet) {
    auto hosts = lan_scan_hosts("10.0.0.7");
    ASSERT_TRUE(hosts.has_value());
    // Hosts .1 to .254 without the own address: 254 - 1 = 253. The gap shows between index 5 (.6)
    // and index 6 (.8).
    ASSERT_EQ(hosts->size(), 253u);
    EXPECT_EQ(hosts->front(), "10.0.0.1");
    EXPECT_EQ(hosts->at(5), "10.0.0.6");
    EXPECT_EQ(hosts->at(6), "10.0.0.8");
    EXPECT_EQ(hosts->back(), "10.0.0.254");

    // Leading zeros are read as decimal, so 020 is 20 and not octal 16; the own address is left
    // out in its plain form.
    auto zeros = lan_scan_hosts("192.168.001.020");
    ASSERT_TRUE(zeros.has_value());
    EXPECT_EQ(std::count(zeros->begin(), zeros->end(), "192.168.1.20"), 0);
    EXPECT_EQ(zeros->size(), 253u);

    // The message has a non-breaking hyphen (U+2011) in Wi-Fi; an ordinary one would fail the
    // comparison.
    EXPECT_EQ(lan_scan_hosts("fe80::1").error(),
              "Could not determine LAN from local IP 'fe80::1'. Connect this PC to "
              "Wi\u2011Fi/Ethernet first.");
}

TEST(NetworkScan, FindsListenersOnTheLoopbackSubnet) {
    // The whole of 127.0.0.0/24 is loopback: the local address is injected as 127.0.0.1.
    TcpSink own("127.0.0.1", 9100), a("127.0.0.9", 9100), b("127.0.0.10", 9100),
        c("127.0.0.200", 9100);
    NetworkScanOptions options;
    options.local_address = [] { return Result<std::string>("127.0.0.1"); };
    auto r = scan_escpos_network_printers(options);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 3u) << r->dump();
    // Results are in text order of the address, not numeric: .10, then .200, then .9.
    EXPECT_EQ((*r)[0], (Json{{"name", "Kitchen printer 127.0.0.10"},
                             {"port", "127.0.0.10:9100"},
                             {"host", "127.0.0.10"},
                             {"tcpPort", 9100},
                             {"connection", "ethernet"},
                             {"driver", "ESC/POS raw"}}));
    EXPECT_EQ((*r)[1]["host"], "127.0.0.200");
    EXPECT_EQ((*r)[2]["host"], "127.0.0.9");
    for (auto* sink : {&a, &b, &c}) {
        // The scan's connection shows up as one empty stream: opened and closed without a byte, so
        // a printer found this way prints nothing.
        auto data = sink->wait_for(1);
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0], "") << "nothing is sent to a found printer";
    }
    // This sink listens on the scanned port too, so it would have been found if the own address
    // were tried.
    EXPECT_EQ(own.accepted(), 0u) << "the own address is skipped";

    // An IPv6 address has no /24 to walk through, so the scan ends with an error instead of an
    // empty list.
    options.local_address = [] { return Result<std::string>("::1"); };
    EXPECT_TRUE(
        scan_escpos_network_printers(options).error().starts_with("Could not determine LAN"));
}
