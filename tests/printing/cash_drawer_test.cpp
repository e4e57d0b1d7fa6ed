#include "printing/cash_drawer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "platform/windows/spooler.hpp"
#include "printing/capture.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road, as QRN_PLATFORM=windows gives it.
platform::windows::WindowsSpooler road;

// The length is given because the third byte is zero: without it the string would end after two
// bytes.
const std::string kFirstKick("\x1b\x70\x00\x19\xfa", 5);

// A port lister that counts its calls.
struct Lister {
    std::vector<SerialPortInfo> ports;
    int calls = 0;
    // The returned function points back at this Lister, which must outlive it; that is also how
    // the test sees the count rise.
    SerialPortLister fn() {
        return [this]() -> Result<std::vector<SerialPortInfo>> {
            ++calls;
            return ports;
        };
    }
};

bool is_drawer_lookup(const std::string& script) {
    return script == "Get-Printer | Select-Object Name,PortName | ConvertTo-Json -Compress";
}

}  // namespace

TEST(CashDrawer, PreferredComPortTakesOnlyTheFirstKick) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    // The pipe takes the port's name inside the working folder, so opening the relative path COM7
    // reaches it once the spaces around the name are trimmed.
    FifoReader device(dir / "COM7");
    PrinterCache cache;
    Lister lister;
    auto r = open_cash_drawer(road, cache, " COM7 ", lister.fn());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(device.read_all(), kFirstKick);
    EXPECT_EQ(lister.calls, 0);
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(CashDrawer, RefusesTheEthernetPrinter) {
    PowerShellStandIn ps;
    PrinterCache cache;
    Lister lister;
    // Scheme, letter case, surrounding spaces and an explicit port must not hide the address, and
    // the refusal comes before any port is listed.
    for (const char* port : {"127.0.0.60", " tcp://127.0.0.60 ", "TCP://127.0.0.60:9100"}) {
        EXPECT_EQ(
            open_cash_drawer(road, cache, std::string(port), lister.fn()).error(),
            "Cash drawer must use the USB/COM receipt printer, not the ethernet kitchen printer")
            << port;
    }
    EXPECT_EQ(lister.calls, 0);
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(CashDrawer, WithoutSerialPortsSweepsUsb001ToUsb008) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    PrinterCache cache;
    Lister lister;
    {
        // On Linux backslashes are ordinary characters, so this whole device name is one file in
        // the working folder.
        FifoReader device(dir / "\\\\.\\USB003");
        // "default" skips the preferred port and goes straight to the port search.
        ASSERT_TRUE(open_cash_drawer(road, cache, std::string("Default"), lister.fn()).has_value());
        EXPECT_EQ(device.read_all(), kFirstKick);
    }
    EXPECT_EQ(lister.calls, 1);
    auto calls = ps.invocations();
    // The sweep tries a direct open, then a printer lookup, port by port: USB001 and USB002 each
    // cost one lookup, and USB003 opens directly.
    ASSERT_EQ(calls.size(), 2u) << "USB001 and USB002 looked for a Windows printer first";
    for (const auto& call : calls) EXPECT_TRUE(is_drawer_lookup(call.script)) << call.script;

    // Closing the reader leaves the pipe's file behind; it is removed so that USB003 fails like
    // the others.
    std::filesystem::remove(dir / "\\\\.\\USB003");
    EXPECT_EQ(open_cash_drawer(road, cache, std::string("  "), lister.fn()).error(),
              "No cash drawer port found. Connect drawer RJ11 to the receipt (USB) printer and set "
              "Receipt printer port in Hardware → Print Settings.");
    // All eight ports now fail, adding eight lookups to the earlier two. USB001 and USB002 are
    // asked about again, so an unsuccessful lookup is not remembered.
    EXPECT_EQ(ps.invocations().size(), 2u + 8u);
}

TEST(CashDrawer, UsbSerialPortGetsTheKickAt9600) {
    TempDir dir;
    PowerShellStandIn ps;
    SocatPair pair(dir.path());
    PrinterCache cache;
    Lister lister;
    // The flagged port is listed second, behind one that does not exist: taking simply the first
    // entry would fail to open.
    lister.ports = {{"/dev/ttyS7-not-here", false}, {pair.a().string(), true}};
    auto r = open_cash_drawer(road, cache, std::nullopt, lister.fn());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(pair.read_b(5), kFirstKick);
    // The line settings stay on the pseudo-terminal after the port is closed.
    int fd = ::open(pair.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control, which with CS8 makes 8N1.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
}

TEST(CashDrawer, ChosenPortThatCannotOpenIsReported) {
    PowerShellStandIn ps;
    PrinterCache cache;
    Lister lister;
    // A lone port without the flag is still chosen, and its own open error is returned instead of
    // the sweep's "No cash drawer port found" text.
    lister.ports = {{"COM42", false}};
    auto r = open_cash_drawer(road, cache, std::nullopt, lister.fn());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to open COM42: ")) << r.error();
}

TEST(CashDrawer, FallsBackToThePortsWindowsPrinter) {
    PowerShellStandIn ps;
    // The printer reports its port in lower case, so the match with USB004 has to ignore case.
    ps.answer("ConvertTo-Json -Compress", R"([{"Name":"Drawer's printer","PortName":"usb004"}])");
    ps.answer("RawPrinterHelper", "SUCCESS: Written 5 bytes");
    PrinterCache cache;
    ASSERT_TRUE(send_drawer_kick(road, cache, "USB004").has_value());
    EXPECT_EQ(cache.lookup("USB004"), "Drawer's printer");
    auto calls = ps.invocations();
    // One lookup and one job: after a SUCCESS answer no further kick is sent.
    ASSERT_EQ(calls.size(), 2u);
    // An apostrophe is doubled inside a PowerShell single-quoted string; left single, it would end
    // the name early.
    EXPECT_NE(calls[1].script.find("$printerName = 'Drawer''s printer'"), std::string::npos);
}

TEST(CashDrawer, SpoolerFailuresTryEveryKickThenReportTheDirectError) {
    PowerShellStandIn ps;
    ps.answer("RawPrinterHelper", "OpenPrinter failed: Error code 1801 (Printer: Known)");
    PrinterCache cache;
    // Seeding the cache removes the lookup, so every recorded call is a spooler job.
    cache.remember("USB004", "Known");
    // The direct open's error is what the caller sees; the spooler's code 1801 does not surface.
    EXPECT_EQ(send_drawer_kick(road, cache, "USB004").error(),
              "Could not open printer port USB004");
    auto calls = ps.invocations();
    ASSERT_EQ(calls.size(), 4u) << "one spooler job per kick, no printer lookup with a cached name";
    for (const auto& call : calls)
        EXPECT_NE(call.script.find("RawPrinterHelper"), std::string::npos);
}
