/*
 * Follows a receipt from its order document to the printer along each road a port text can choose.
 * An IPv4 port gets the stream over TCP; other ports get a printer name from the cache or a
 * PowerShell listing, then a direct write to the device, and the spooler script if that is not
 * possible. The caller owns the PrinterCache and passes it in, so names found by one print serve
 * the next, until a reset or a "Printer not found" answer empties it. Prepared answers, FIFOs and
 * sinks must be in place before the print that meets them.
 */
#include "printing/printer_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "platform/windows/spooler.hpp"
#include "printing/capture.hpp"
#include "printing/transport.hpp"
#include "support/http_server.hpp"
#include "support/powershell_standin.hpp"
#include "support/temp_dir.hpp"

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road, as QRN_PLATFORM=windows gives it.
platform::windows::WindowsSpooler road;

Json receipt_document() {
    return Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/pos_full.json"));
}

// Built by the same generator that print_receipt is expected to use, at width 80, so these tests
// check how the bytes travel and not the receipt's layout.
std::string expected_stream() {
    auto bytes = generate_receipt_content(80, *OrderReceipt::from_json(receipt_document()));
    return std::string(bytes.begin(), bytes.end());
}

// Keeps the order of the runs, which the tests rely on to tell the name lookup from the spooler
// job after it.
std::vector<std::string> scripts_of(const PowerShellStandIn& ps) {
    std::vector<std::string> out;
    for (const auto& call : ps.invocations()) out.push_back(call.script);
    return out;
}

// Tells the spooler script from the printer listing by the helper it uses.
bool is_spooler(const std::string& script) {
    return script.find("RawPrinterHelper") != std::string::npos;
}

const char* kPrinterList = "Get-Printer \\| Select-Object Name,PortName \\| ConvertTo-Json$";

}  // namespace

TEST(NetworkRule, ClassifiesPorts) {
    // A port counts as network when four numbers from 0 to 255 remain after trimming spaces,
    // removing the prefixes and cutting off the port number. Signs and leading zeros are accepted,
    // so passing this test does not yet make the text an address a socket can use.
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.50", true},
        {"192.168.001.050", true},  // four 8-bit parts with leading zeros
        {"  tcp://tcp://TCP://10.0.0.5:9100 ", true},
        {"+1.2.3.4", true},
        {"printer.local:9100", false},
        {"USB001", false},
        {"1.2.3", false},
        {"256.1.1.1", false},
        {"1.2.3.4.5", false},
        {"TCP://tcp://1.2.3.4", false},  // "tcp://" is stripped before "TCP://" only
        {"", false},
    };
    for (const auto& [port, network] : cases)
        EXPECT_EQ(is_network_printer_port(port), network) << port;
}

TEST(NetworkRule, SplitsHostAndPort) {
    auto a = split_network_target("10.0.0.5:9101");
    EXPECT_EQ(a.address(), "10.0.0.5:9101");
    EXPECT_EQ(split_network_target("10.0.0.5").address(), "10.0.0.5:9100");
    // 99999 does not fit a 16-bit port, so the text is not split: all of it becomes the host and
    // the default port 9100 is appended.
    EXPECT_EQ(split_network_target("10.0.0.5:99999").address(), "10.0.0.5:99999:9100");
}

TEST(PrintReceipt, NetworkPortsReceiveTheWholeStream) {
    PowerShellStandIn ps;
    PrinterCache cache;
    TcpSink sink;
    const std::string tail = "127.0.0.1:" + std::to_string(sink.port());
    // Both spellings of the prefix and the bare address must reach the same sink with the same
    // bytes.
    const std::string ports[] = {"tcp://" + tail, "TCP://" + tail, tail};
    for (const auto& port : ports) {
        auto r = print_receipt(road, cache, receipt_document(), port);
        ASSERT_TRUE(r.has_value()) << port << ": " << r.error();
        EXPECT_TRUE(r->is_null());
    }
    auto received = sink.wait_for(3);
    ASSERT_EQ(received.size(), 3u);
    for (const auto& data : received) EXPECT_EQ(data, expected_stream());
    // A network print needs no printer name, so not even the listing script has run.
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(PrintReceipt, NetworkFailuresNameTheAddress) {
    PowerShellStandIn ps;
    PrinterCache cache;
    // A port on which nothing listens, so that connecting fails at once.
    auto refused = refused_port();
    auto r = print_receipt(road, cache, receipt_document(), "127.0.0.1:" + std::to_string(refused));
    EXPECT_EQ(r.error(), "Ethernet printer connect failed (127.0.0.1:" + std::to_string(refused) +
                             "): Connection refused");
    // Counts as a network port, but is no socket address: nothing is connected.
    r = print_receipt(road, cache, receipt_document(), "192.168.001.050");
    // The leading zeros pass the looser network rule but not the address parser. The default port
    // 9100 is already part of the text by then, so it appears in the message.
    EXPECT_EQ(r.error(),
              "Invalid printer address 192.168.001.050:9100: invalid socket address syntax");
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(PrintReceipt, RefusesVirtualPortsAndBadDocuments) {
    PowerShellStandIn ps;
    PrinterCache cache;
    for (std::string port : {"nul:", "Microsoft_PDF", "tcp://default", "OneNote"}) {
        std::string shown = port.starts_with("tcp://") ? port.substr(6) : port;
        EXPECT_EQ(print_receipt(road, cache, receipt_document(), port).error(),
                  "Virtual printer port detected: " + shown +
                      ". Please select a physical printer from Hardware Status → Print Settings.");
    }
    // A receipt without its order number fails on the document, before any printer is looked up.
    Json bad = receipt_document();
    bad.erase("order_number");
    EXPECT_EQ(print_receipt(road, cache, bad, "USB001").error(),
              "Invalid order data: missing field `order_number`");
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(PrintReceipt, DirectWriteResolvesAndCachesThePrinterName) {
    TempDir dir;
    // Device names are opened as relative paths, so with the temporary directory as working
    // directory "COM3" is the FIFO made there.
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    // Three printers claim the port in some spelling. The PDF printer is passed over as virtual
    // and "com3" differs in letter case, which leaves Kitchen 'A' as the name to remember.
    ps.answer(
        kPrinterList,
        R"([{"Name":"Microsoft Print to PDF","PortName":"COM3"},{"Name":"Bar","PortName":"com3"},)"
        R"({"Name":"Kitchen 'A'","PortName":"COM3"}])");
    PrinterCache cache;
    {
        // The reader must exist before the print starts: opening a FIFO for writing blocks or
        // fails as long as nobody has it open for reading.
        FifoReader device(dir / "COM3");
        ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "COM3").has_value());
        EXPECT_EQ(device.read_all(), expected_stream());
    }
    EXPECT_EQ(cache.lookup("COM3"), "Kitchen 'A'");
    {
        // The old FIFO is removed first so that a new one can be made under the same name.
        std::filesystem::remove(dir / "COM3");
        FifoReader device(dir / "COM3");
        ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "COM3").has_value());
        EXPECT_EQ(device.read_all(), expected_stream());
    }
    auto scripts = scripts_of(ps);
    ASSERT_EQ(scripts.size(), 1u) << "the second print uses the cached name";
    // The one script was the listing: the direct write succeeded both times, so the spooler was
    // not needed.
    EXPECT_FALSE(is_spooler(scripts[0]));
}

TEST(PrintReceipt, UsbPortsUseTheDeviceNamespace) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    PrinterCache cache;
    // With the name already known no listing is run, which the last check of this test relies on.
    cache.remember("USB001", "Receipt");
    // The C++ escapes give the name \\.\USB001. Backslashes are ordinary characters in a POSIX
    // file name, so this is a single file in the temporary directory.
    FifoReader device(dir / "\\\\.\\USB001");
    // No port, an empty one and "default" in any letter case all end up at USB001.
    for (auto port : {std::optional<std::string>{}, std::optional<std::string>{""},
                      std::optional<std::string>{"DeFaulT"}}) {
        ASSERT_TRUE(print_receipt(road, cache, receipt_document(), port).has_value());
        EXPECT_EQ(device.read_all(), expected_stream());
    }
    EXPECT_TRUE(ps.invocations().empty());
}

TEST(PrintReceipt, ANameThatIsNotADeviceIsNeitherWrittenNorCreated) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    ps.answer("RawPrinterHelper", "SUCCESS: Written 1 bytes");
    // An ordinary file in the device's place: a direct write would overwrite it, so the print has
    // to notice that it is no device and go to the spooler instead.
    write_file(dir / "COM4", "keep me");
    PrinterCache cache;
    ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "COM4").has_value());
    ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "PORTPROMPT:").has_value());
    EXPECT_EQ(read_file(dir / "COM4"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "PORTPROMPT:"));
    // With no printer listed for the port the built-in fallback name is used, and it is remembered
    // like a found one.
    EXPECT_EQ(cache.lookup("PORTPROMPT:"), "CaysnJP-306");
}

TEST(PrintReceipt, MissingPrinterFallsBackAndClearsTheCache) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    PowerShellStandIn ps;
    // The listing knows a printer, but on another port, so USB005 gets the fallback name.
    ps.answer(kPrinterList, R"({"Name":"Other","PortName":"USB002"})");
    ps.answer("RawPrinterHelper", "ERROR: Printer not found: CaysnJP-306", 1);
    PrinterCache cache;
    // An entry for a port that is not being printed to, to show that the failure clears the whole
    // cache and not just the entry for USB005.
    cache.remember("COM9", "Kept until the spooler says otherwise");
    auto r = print_receipt(road, cache, receipt_document(), "USB005");
    EXPECT_EQ(r.error(), "Print failed: Printer not found: CaysnJP-306");
    EXPECT_FALSE(cache.lookup("USB005").has_value());
    EXPECT_FALSE(cache.lookup("COM9").has_value());

    auto scripts = scripts_of(ps);
    // First the listing, then the spooler job; the direct write in between runs no script.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(is_spooler(scripts[1]));
    EXPECT_NE(scripts[1].find("$printerName = 'CaysnJP-306'"), std::string::npos);
    std::smatch m;
    // The job file's path is known only from the script itself, so it is taken from the
    // ReadAllBytes call.
    ASSERT_TRUE(std::regex_search(scripts[1], m, std::regex("ReadAllBytes\\('([^']+)'\\)")));
    EXPECT_FALSE(std::filesystem::exists(m[1].str())) << "the job file is removed after the run";
}

TEST(PrintReceipt, LoneInstalledPrinterIsFound) {
    // ConvertTo-Json writes one printer as an object; it is still the printer on the port.
    PowerShellStandIn ps;
    ps.answer(kPrinterList, R"({"Name":"Bob's POS-80","PortName":"LPT7"})");
    ps.answer("RawPrinterHelper", "SUCCESS: Written 10 bytes");
    PrinterCache cache;
    ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "LPT7").has_value());
    EXPECT_EQ(cache.lookup("LPT7"), "Bob's POS-80");
    auto scripts = scripts_of(ps);
    ASSERT_EQ(scripts.size(), 2u);
    // In a single-quoted PowerShell string a quote is written twice, while the cache above holds
    // the name with a single one.
    EXPECT_NE(scripts[1].find("$printerName = 'Bob''s POS-80'"), std::string::npos);
}

TEST(PrintReceipt, HostNamesTakeTheLocalPath) {
    PowerShellStandIn ps;
    ps.answer("RawPrinterHelper", "SUCCESS: Written 10 bytes");
    PrinterCache cache;
    ASSERT_TRUE(print_receipt(road, cache, receipt_document(), "printer.local:9100").has_value());
    auto scripts = scripts_of(ps);
    // A host name is not an IPv4 address, so even with :9100 it is treated as a local port: a name
    // lookup, then a spooler job.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(is_spooler(scripts[1]));
}

TEST(SendRaw, OnlySuccessCountsAsPrinted) {
    struct Case {
        std::string out;
        int exit;
        std::string err;
        std::optional<std::string> error;  // nullopt = printed
    };
    // Exit code 0 is not enough: the output must report SUCCESS, and anything else becomes the
    // error text. Of several ERROR lines the first is used, without its prefix. With no output at
    // all the message gives the exit code, followed by the error stream if there is any.
    const Case cases[] = {
        {"SUCCESS: Written 240 bytes", 0, "", std::nullopt},
        {"OpenPrinter failed: Error code 5 (Printer: P)", 0, "",
         "Print failed: OpenPrinter failed: Error code 5 (Printer: P)"},
        {"StartDocPrinter failed: Error code 1804", 0, "",
         "Print failed: StartDocPrinter failed: Error code 1804"},
        {"Partial write: Expected 240, Written: 12", 0, "",
         "Print failed: Partial write: Expected 240, Written: 12"},
        {"Exception: boom", 0, "", "Print failed: Exception: boom"},
        {"ERROR: Virtual printer detected: P. Please select a physical printer.\n", 1, "",
         "Print failed: Virtual printer detected: P. Please select a physical printer."},
        {"ERROR: first\nERROR: second", 1, "", "Print failed: first"},
        {"", 1, "", "Print failed: the print spooler gave no answer (PowerShell exit code 1)"},
        {"", 3, "Add-Type: no compiler",
         "Print failed: the print spooler gave no answer (PowerShell exit code 3): Add-Type: no "
         "compiler"},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        ps.answer("RawPrinterHelper", c.out, c.exit, c.err);
        PrinterCache cache;
        // Filled anew for each case, to show that none of these failures drops a remembered name.
        cache.remember("USB009", "P");
        auto r = send_raw_to_printer(road, cache, "P", "USB009", Bytes{0x1b, 0x40});
        if (c.error)
            EXPECT_EQ(r.error(), *c.error) << c.out;
        else
            EXPECT_TRUE(r.has_value()) << c.out << ": " << r.error();
        EXPECT_TRUE(cache.lookup("USB009").has_value()) << "only Printer not found clears";
    }
    // No PowerShell at all: the runner answers exit code 1 with nothing, which is no print.
    PowerShellStandIn none(PowerShellStandIn::Present::Neither);
    PrinterCache cache;
    EXPECT_EQ(send_raw_to_printer(road, cache, "P", "USB009", Bytes{1}).error(),
              "Print failed: the print spooler gave no answer (PowerShell exit code 1)");
}

TEST(SendRaw, LargeStreamsReachTheSpoolerUnchanged) {
    SpoolCapture spool;
    Bytes bytes(256 * 1024);
    // 7 and 256 have no common factor, so the low byte of i * 7 runs through all 256 values before
    // repeating. Zero bytes, line ends and bytes above 127 are thus all in the stream and would
    // show any text conversion on the way.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    PrinterCache cache;
    auto r = send_raw_to_printer(road, cache, "POS-80", "USB009", bytes);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto captured = spool.captured();
    // Checked before it is dereferenced below: without a captured job there is no value to
    // compare.
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(*captured, std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(std::filesystem::exists(spool.spooled_path()));
}

TEST(PrinterCacheCommand, ResetEmptiesTheCache) {
    PrinterCache cache;
    cache.remember("USB001", "A");
    // Two ports, so that a reset which dropped just one entry would be noticed.
    cache.remember("COM3", "B");
    EXPECT_TRUE(reset_printer_cache(cache)->is_null());
    EXPECT_FALSE(cache.lookup("USB001").has_value());
    EXPECT_FALSE(cache.lookup("COM3").has_value());
}

// Prints on several threads remember and look up names while a reset empties the cache: a
// lookup finds nothing or the one name that port was given, never a torn or foreign one.
TEST(PrinterCacheCommand, SharedByConcurrentPrintsAndResets) {
    PrinterCache cache;
    // Atomic because several threads may set it; the threads only record a mismatch, and the check
    // waits until all are joined.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has a port and a name of its own, so a different name found under its
            // port can only come from damage or from another thread.
            const std::string port = "USB00" + std::to_string(t);
            const std::string name = "Printer on " + port;
            for (int i = 0; i < 2000; ++i) {
                if (i % 3 == 0) cache.remember(port, name);
                if (auto found = cache.lookup(port); found && *found != name) wrong = true;
                // Only thread 0 resets, at every hundredth of its 2000 rounds, so 20 resets fall
                // among the other threads' reads and writes.
                if (t == 0 && i % 100 == 0) (void)reset_printer_cache(cache);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(wrong);
}

// PowerShell ends a single-quoted string at any of its five single quotes: a name holding a
// typographic one reaches the spooler script whole, and a port text cannot step out of it.
TEST(SendRaw, TypographicQuotesStayInsideTheQuotedName) {
    // Each quote is doubled with its own kind, since PowerShell reads a doubled quote inside the
    // string as one. In the second case the text after the quote therefore stays part of the name
    // and is not run as a command.
    const struct {
        std::string name;
        std::string literal;
    } cases[] = {
        {"Ayşe\u2019s Printer", "'Ayşe\u2019\u2019s Printer'"},
        {"x\u2018; Remove-Item C:\\ -Recurse; \u201B",
         "'x\u2018\u2018; Remove-Item C:\\ -Recurse; \u201B\u201B'"},
        {"\u201A'\u201A", "'\u201A\u201A''\u201A\u201A'"},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        ps.answer("RawPrinterHelper", "SUCCESS: Written 1 bytes");
        PrinterCache cache;
        ASSERT_TRUE(send_raw_to_printer(road, cache, c.name, "USB009", Bytes{1}));
        auto scripts = scripts_of(ps);
        ASSERT_EQ(scripts.size(), 1u);
        // The line feed after the literal is part of the search, so nothing may follow the closing
        // quote on that line.
        EXPECT_NE(scripts[0].find("$printerName = " + c.literal + "\n"), std::string::npos)
            << scripts[0];
    }
}

// Texts customers and staff type reach the printer as text only: ESC p in a name would open the
// drawer, GS V in a note would cut mid-receipt. The stream's own commands stay as they are.
TEST(PrintReceipt, ControlCharactersInOrderTextsAreNotSentAsCommands) {
    PowerShellStandIn ps;
    PrinterCache cache;
    TcpSink sink;
    Json clean = receipt_document();
    Json smuggled = clean;
    // \x30 and \x41 are the characters 0 and A, so "p0ş" is left of the first text and "VA" of the
    // second, while nothing at all is left of the third.
    const std::string drawer = "\x1bp\x30\x19ş", cut = "\x1dV\x41\x02", others = "\x07\t\x7f\r";
    smuggled["customer_name"] = clean["customer_name"].get<std::string>() + drawer;
    smuggled["restaurant_name"] = others + clean["restaurant_name"].get<std::string>();
    smuggled["items"][0]["notes"] = clean["items"][0]["notes"].get<std::string>() + cut;
    smuggled["items"][0]["name"] = cut + clean["items"][0]["name"].get<std::string>();
    smuggled["footer_text"] = clean["footer_text"].get<std::string>() + drawer;
    // What is left of each smuggled text is printable, and printed.
    clean["customer_name"] = clean["customer_name"].get<std::string>() + "p0ş";
    clean["items"][0]["notes"] = clean["items"][0]["notes"].get<std::string>() + "VA";
    clean["items"][0]["name"] = "VA" + clean["items"][0]["name"].get<std::string>();
    clean["footer_text"] = clean["footer_text"].get<std::string>() + "p0ş";

    const std::string port = "127.0.0.1:" + std::to_string(sink.port());
    ASSERT_TRUE(print_receipt(road, cache, smuggled, port));
    auto received = sink.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    auto expected = generate_receipt_content(80, *OrderReceipt::from_json(clean));
    // Equality of the whole stream shows both that the smuggled commands are gone and that the
    // receipt's own commands are untouched.
    EXPECT_EQ(received[0], std::string(expected.begin(), expected.end()));
}

TEST(PrintReceipt, AmountsWithoutAPrintedFormAreRefused) {
    PowerShellStandIn ps;
    PrinterCache cache;
    TcpSink sink;
    const std::string port = "127.0.0.1:" + std::to_string(sink.port());
    const struct {
        const char* what;
        std::string document;  // receipt_document() with one value replaced, as JSON text
        const char* error;
    } cases[] = {
        {"line amount beyond a double", R"("price": 1e308, "quantity": 2)",
         "`price` gives an amount that is not finite"},
        {"VAT rate of -100 %", R"("vat_rate": -100)",
         "`vat_rate` gives an amount that is not finite"},
        {"VAT of a huge total", R"("total": 1.7e308)",
         "`vat_rate` gives an amount that is not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json doc = receipt_document();
        // The braces turn the bare key and value pairs into a JSON object that can be walked
        // through.
        Json patch = Json::parse("{" + std::string(c.document) + "}", nullptr, true);
        for (const auto& [key, value] : patch.items()) {
            // Price and quantity belong to the first item, the other keys to the document itself.
            if (key == "price" || key == "quantity")
                doc["items"][0][key] = value;
            else
                doc[key] = value;
        }
        auto r = print_receipt(road, cache, doc, port);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Invalid order data: invalid value: ") + c.error);
    }
    // The amounts are checked before connecting, so no half-printed receipt can come out.
    EXPECT_EQ(sink.accepted(), 0u);

    // A huge but finite amount prints in full.
    Json big = receipt_document();
    big["items"] = Json::array({{{"name", "X"}, {"quantity", 1}, {"price", 1e70}, {"notes", ""}}});
    ASSERT_TRUE(print_receipt(road, cache, big, port));
    auto received = sink.wait_for(1);
    ASSERT_EQ(received.size(), 1u);
    // 1e70 has no exact binary form, so these are the 71 digits of the nearest double, followed by
    // two decimals. The amount must come out whole, neither cut short nor in exponent form.
    EXPECT_NE(received[0].find("  10000000000000000725314363815292351261583744096465219555182101554"
                               "790400.00\n"),
              std::string::npos);
}
