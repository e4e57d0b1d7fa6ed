/*
 * Checks how barcode scans, card swipes and continuous scanning pick a HID device, read it and
 * turn its report into text or an error. Each fake device holds a queue of read results and
 * records its opens and read time-outs, so a test can tell both what came back and which devices
 * were touched. One-shot scans and swipes go through a fixed list of vendors: silence moves the
 * search on, but a failure to open or read ends it. Continuous scanning reads on a background
 * thread, so the fake's lock guards the queues it shares with the test.
 */
#include "hardware/input_devices.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_hid.hpp"
#include "support/failure_lines.hpp"

using namespace qrn;
using namespace qrn::test;
using std::chrono::milliseconds;

namespace {

// A read that times out is a success with no bytes, not an error; that difference decides whether
// the search goes on or ends.
Result<std::vector<std::uint8_t>> timeout() { return std::vector<std::uint8_t>{}; }
Result<std::vector<std::uint8_t>> broken(const char* text) { return fail(text); }

}  // namespace

TEST(ScanBarcode, ReadsTheFirstVendorWithABarcode) {
    struct Case {
        const char* name;
        std::vector<Result<std::vector<std::uint8_t>>> scanner;  // vendor 05E0
        Result<Json> expected;
    };
    // NEXT42 comes from a second scanner, so a case expecting it shows that the search moved on,
    // and any other result shows that it stopped at the first device. The literals with hex
    // escapes are split because an escape takes in every hex digit that follows: "\x02A" would be
    // one character instead of a control byte and an A.
    const Case cases[] = {
        {"ean13 with carriage return", {FakeHid::report("4006381333931\r")}, Json("4006381333931")},
        {"hyphen dropped", {FakeHid::report("AB-123")}, Json("AB123")},
        {"non-ascii and controls dropped",
         {FakeHid::report("\x02"
                          "A\xC3\xA9 1\xFF"
                          "2\n")},
         Json("A12")},
        {"only a carriage return moves on", {FakeHid::report("\r")}, Json("NEXT42")},
        {"time-out moves on", {timeout()}, Json("NEXT42")},
        {"read failure ends the search",
         {broken("device disconnected")},
         fail("Failed to read barcode data: device disconnected")},
    };
    for (const auto& c : cases) {
        FakeHid hid;
        auto& first = hid.add(0x05E0, 0x1200);
        for (const auto& r : c.scanner) first.reads.push_back(r);
        // The reference first is used again after this call, so add must leave earlier devices
        // where they are in memory.
        auto& next = hid.add(0x1A86, 0x0001);  // last vendor of the list
        next.reads.push_back(FakeHid::report("NEXT42\r"));
        EXPECT_EQ(scan_barcode(hid), c.expected) << c.name;
        // The whole list is compared, so the device is read exactly once, with a ten-second limit,
        // even when that read fails or yields nothing.
        EXPECT_EQ(first.read_timeouts, std::vector<milliseconds>{milliseconds(10000)}) << c.name;
    }
}

TEST(ScanBarcode, PicksOnlyTheFirstDeviceOfEachListedVendor) {
    FakeHid hid;
    hid.add(0x1234, 0x0001).reads.push_back(FakeHid::report("UNLISTED"));
    auto& first = hid.add(0x0C2E, 0x0001);
    auto& second = hid.add(0x0C2E, 0x0002);
    second.reads.push_back(FakeHid::report("SECOND"));
    // The unlisted device has a barcode ready but is passed over. The first 0C2E device stays
    // silent, and the second is not tried in its place even though it has one too.
    EXPECT_EQ(scan_barcode(hid), fail("No barcode scanner found or no barcode scanned"));
    EXPECT_EQ(first.opens, 1);
    EXPECT_EQ(second.opens, 0);
}

TEST(InputDevices, StartAndOpenFailuresEndTheCommand) {
    {
        FakeHid hid;
        hid.init_error = "hidraw unavailable";
        EXPECT_EQ(scan_barcode(hid), fail("Failed to initialize HID API: hidraw unavailable"));
        EXPECT_EQ(read_card(hid), fail("Failed to initialize HID API: hidraw unavailable"));
        // hid lives on the stack, so the shared pointer gets a deleter that does nothing; the
        // default one would delete an object that was not made with new.
        ContinuousScanners scanners(std::shared_ptr<HidBackend>(&hid, [](HidBackend*) {}));
        EXPECT_EQ(scanners.start(), fail("Failed to initialize HID API: hidraw unavailable"));
    }
    {
        FakeHid hid;
        hid.add(0x05E0, 1).open_error = "Permission denied";
        hid.add(0x0801, 1).open_error = "Permission denied";
        // Vendor 1A86 is on both the scanner list and the card list, so zero opens shows that each
        // command stopped at the device it could not open.
        auto later = &hid.add(0x1A86, 1);
        later->reads.push_back(FakeHid::report("%B4111111111111111^A B^2512?"));
        EXPECT_EQ(scan_barcode(hid), fail("Failed to open barcode scanner: Permission denied"));
        EXPECT_EQ(read_card(hid), fail("Failed to open card reader: Permission denied"));
        EXPECT_EQ(later->opens, 0);
    }
}

TEST(ReadCard, ParsesTrackOneAndRefusesWhatItCannotRead) {
    auto card = [](const char* number, const char* type, const char* expiry, const char* holder) {
        return Result<Json>(CardInfo{number, type, expiry, holder}.to_json());
    };
    struct Case {
        std::string swipe;
        Result<Json> expected;
    };
    // The track runs from the percent sign to the question mark and is split at the carets into
    // number, holder and expiry. The expiry is stored year first, so 2512 becomes 12/25. The card
    // type follows the leading digits, which is why a number that still carries its format letter
    // B is Unknown. Lengths count characters, not bytes: in the last case the two-byte é is one
    // character, so the year is é5 and the month 12.
    const Case cases[] = {
        {"%B4111111111111111^DOE/JOHN ^2512?", card("****1111", "Unknown", "12/25", "DOE/JOHN")},
        {"%4111111111111111^DOE/JOHN ^2512101?;4111=2512?",
         card("****1111", "Visa", "12/25", "DOE/JOHN")},
        {"junk%5500000000000004^  SMITH^2701?", card("****0004", "MasterCard", "01/27", "SMITH")},
        {"%371449635398431^AMEX^2403^extra?",
         card("****8431", "American Express", "03/24", "AMEX")},
        // a swipe cut off before its end sentinel is no card
        {"%B4111111111111111^DOE/JOHN ^251210110000000000000000000000000000",
         fail("Failed to read card data: no complete track in the swipe")},
        {"4111111111111111^DOE^2512?",
         fail("Failed to read card data: no complete track in the swipe")},
        {"%B4111111111111111^DOE?",
         fail("Failed to read card data: the track has fewer than three fields")},
        {"%411^DOE^2512?",
         fail("Failed to read card data: the account number is shorter than four characters")},
        {"%4111111111111111^DOE^25?",
         fail("Failed to read card data: the expiry date is shorter than four characters")},
        {"%4111111111111111^DOE^\xC3\xA9"
         "512?",
         card("****1111", "Visa",
              "12/\xC3\xA9"
              "5",
              "DOE")},
    };
    for (const auto& c : cases) {
        FakeHid hid;
        auto& reader = hid.add(0x0801, 0x0001);
        reader.reads.push_back(FakeHid::report(c.swipe));
        EXPECT_EQ(read_card(hid), c.expected) << c.swipe;
        EXPECT_EQ(reader.read_timeouts, std::vector<milliseconds>{milliseconds(5000)});
    }
}

TEST(ReadCard, TriesEachVendorOfTheListAndSaysWhenNoneSwiped) {
    FakeHid hid;
    auto& ch340 = hid.add(0x1A86, 0x7523);  // listed twice: tried twice
    EXPECT_EQ(read_card(hid), fail("No card reader found or card not swiped"));
    EXPECT_EQ(ch340.opens, 2);
    // The silent 1A86 device does not hide this failure: a read error is reported in place of the
    // general message.
    hid.add(0x0ACD, 0x0001).reads.push_back(broken("I/O error"));
    EXPECT_EQ(read_card(hid), fail("Failed to read card data: I/O error"));
}

TEST(ReadScaleWeight, NoScaleIsConfigured) {
    EXPECT_EQ(read_scale_weight(), fail("Scale not found"));
}

TEST(ContinuousScanning, OneReaderPerDeviceThatOutlivesFailedReads) {
    auto hid = std::make_shared<FakeHid>();
    EXPECT_EQ(ContinuousScanners(hid).start(), fail("No compatible barcode scanner found"));

    auto& scanner = hid->add(0x1D90, 0x0001);
    {
        // Queues and counters are shared with the reader thread, so they are touched under the
        // fake's lock while a reader may run.
        std::lock_guard l(hid->lock());
        scanner.reads.push_back(broken("transient"));
        scanner.reads.push_back(FakeHid::report("12-34\r"));
    }
    const qrn::test::FailureLinesVisible failures_shown;
    testing::internal::CaptureStdout();
    {
        ContinuousScanners scanners(hid);
        EXPECT_EQ(scanners.start(), Json(nullptr));
        // Starting again succeeds but adds no second reader, which the count of opens below
        // confirms.
        EXPECT_EQ(scanners.start(), Json(nullptr));
        // Waits for up to 500 rounds of 10 ms. An empty queue alone is not enough, because the
        // barcode may have been taken but not yet printed; a third read shows that the reader has
        // finished with it.
        for (int i = 0; i < 500; ++i) {
            std::lock_guard l(hid->lock());
            if (scanner.reads.empty() && scanner.read_timeouts.size() >= 3) break;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }  // stops the reader
    // The scanners are gone by now, so the output is complete and the counters can be read without
    // the lock. Only the scan line is on standard output; the failed read leaves nothing there.
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Barcode scanned: 1234\n");
    EXPECT_EQ(scanner.opens, 2);  // a failed read drops the handle; the reader opens it again
    EXPECT_EQ(scanner.read_timeouts.front(), milliseconds(1000));
}
