/*
 * Checks device scanning, driver status and hardware status on the Windows road against canned
 * PowerShell replies. Most tests register replies under patterns for the scripts they expect, call
 * the function under test, then compare whole records or JSON. The replies must be registered
 * before the call that asks for them, since the scan runs its queries at once. Expected records
 * come from the built-in catalog or from small builders that repeat the defaults the scan fills
 * in. The tests also pin what is dropped, what is merged and what a failed query leaves behind.
 */
#include "driver_manager/scan.hpp"

#include <gtest/gtest.h>

#include "driver_manager/hardware_status.hpp"
#include "platform/windows/devices.hpp"
#include "support/powershell_standin.hpp"

namespace qrn {
// Must sit in the namespace of DeviceInfo: GoogleTest finds PrintTo by argument-dependent lookup,
// and a failed comparison then prints JSON instead of raw bytes.
void PrintTo(const DeviceInfo& d, std::ostream* os) { *os << d.to_json().dump(); }
}  // namespace qrn

using namespace qrn;
using namespace qrn::test;

namespace {

// The Windows road, as QRN_PLATFORM=windows gives it.
platform::windows::WindowsDevices road;

const char* kHubs = "Win32_USBHub";
// Anchored at both ends and with its pipes escaped, so that this pattern matches the full listing
// but not the status query, which also begins with `Get-Printer |`.
const char* kPrinters =
    "^Get-Printer \\| Select-Object Name,DriverName,PortName \\| ConvertTo-Json$";
// Ends in the middle of the filter, so the conditions after the first `-or` are left unpinned.
const char* kPorts = "^Get-PrinterPort \\| Where-Object \\{ \\$_.Name -like 'USB\\*' -or";
const char* kPnp = "^Get-PnpDevice -Class Printer";
const char* kWmi = "^Get-WmiObject -Class Win32_Printer";

using Kind = DriverStatus::Kind;

// Returns a copy, because the temporary catalog is gone once the statement ends. An unknown key
// throws and fails the test that asked.
DeviceInfo known(const char* key) { return DriverCatalog{}.known_devices.at(key); }

DeviceInfo with_status(DeviceInfo d, Kind kind) {
    d.driver_status = DriverStatus{kind};
    return d;
}

// The record expected from a printer listing. The driver name doubles as the vendor name: "EPSON
// TM" fills both. An empty driver gives vendor "Generic" and driver "Windows Printer Driver". The
// requirement stays "usb" even for serial and network printers.
DeviceInfo windows_printer(const char* name, const char* driver, const char* connection,
                           Kind status = Kind::Installed) {
    std::string d = driver;
    return DeviceInfo{"Unknown",
                      "Unknown",
                      d.empty() ? "Generic" : d,
                      name,
                      "printer",
                      connection,
                      {status},
                      DriverInfo{d.empty() ? "Windows Printer Driver" : d,
                                 "unknown",
                                 std::nullopt,
                                 std::nullopt,
                                 {"usb"},
                                 {"windows"}}};
}

// Unlike windows_printer, the vendor stays "Generic" whatever the driver is called; the PnP stage
// builds its records this way.
DeviceInfo generic_printer(const char* name, const char* driver, const char* connection,
                           Kind status) {
    return DeviceInfo{
        "Unknown", "Unknown",
        "Generic", name,
        "printer", connection,
        {status},  DriverInfo{driver, "unknown", std::nullopt, std::nullopt, {"usb"}, {"windows"}}};
}

// Keeps order and duplicates, so comparing two name lists also checks the merge order and repeated
// devices.
std::vector<std::string> names(const std::vector<DeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.product_name);
    return out;
}

}  // namespace

TEST(DeviceRecords, JsonFormsAndStrictStatusNames) {
    auto epson = known("Epson TM-T20");
    // Compared as text, so the order of the keys is pinned along with their values.
    EXPECT_EQ(epson.to_json().dump(),
              R"({"vendor_id":"04B8","product_id":"0202","vendor_name":"Epson",)"
              R"("product_name":"TM-T20 Thermal Printer","device_type":"printer",)"
              R"("connection_type":"usb","driver_status":"Available","driver_info":)"
              R"({"name":"Epson ESC/POS Driver","version":"2.0.0","download_url":)"
              R"("https://download.epson-biz.com/modules/pos/","installation_script":)"
              R"("install_epson_driver.sh","requirements":["usb"],"supported_os":)"
              R"(["windows","linux","macos"]}})");
    EXPECT_EQ(DeviceInfo::from_json(epson.to_json()), epson);

    // When `ok` is false the value must be refused, and `status` and `label` are not looked at.
    struct Case {
        Json json;
        bool ok;
        DriverStatus status;
        const char* label;
    };
    // Names match by exact case, so "installed" is refused. Only Error carries a text, and it must
    // be an object holding a string: the bare name "Error" and the number 5 both fail, as does an
    // object form of Installed.
    const Case cases[] = {
        {"Installed", true, {Kind::Installed}, "Installed"},
        {"NotAvailable", true, {Kind::NotAvailable}, "Not Available"},
        {"NeedsUpdate", true, {Kind::NeedsUpdate}, "Needs Update"},
        {"Installing", true, {Kind::Installing}, "Installing"},
        {Json{{"Error", "cable"}}, true, DriverStatus::error("cable"), "Error"},
        {"installed", false, {}, ""},
        {"Error", false, {}, ""},
        {Json{{"Installed", 1}}, false, {}, ""},
        {Json{{"Error", 5}}, false, {}, ""},
        {5, false, {}, ""},
    };
    for (const auto& c : cases) {
        auto read = DriverStatus::from_json(c.json);
        // ASSERT rather than EXPECT, since the lines below dereference the result.
        ASSERT_EQ(read.has_value(), c.ok) << c.json.dump();
        if (!c.ok) continue;
        EXPECT_EQ(*read, c.status);
        EXPECT_EQ(read->label(), c.label);
        EXPECT_EQ(read->to_json(), c.json);
    }

    // driver_info and its optional texts may be absent; everything else is required.
    Json minimal = epson.to_json();
    minimal.erase("driver_info");
    EXPECT_EQ(DeviceInfo::from_json(minimal)->driver_info, std::nullopt);
    Json partial = epson.to_json();
    partial["driver_info"].erase("download_url");
    partial["driver_info"].erase("installation_script");
    EXPECT_TRUE(DeviceInfo::from_json(partial));
    Json missing = epson.to_json();
    missing.erase("connection_type");
    // The error text is part of the contract: it names the absent field in backquotes.
    EXPECT_EQ(DeviceInfo::from_json(missing), fail("missing field `connection_type`"));
}

TEST(Catalog, RecommendsByExactType) {
    DriverCatalog catalog;
    EXPECT_EQ(catalog.known_devices.size(), 5u);
    EXPECT_EQ(catalog.generic_drivers.at("generic_serial").requirements,
              std::vector<std::string>{"serialport"});
    // The type is matched by exact case. An unmatched type such as "Scanner" gives an empty array,
    // not an error.
    EXPECT_EQ(get_device_recommendations("scanner"),
              Json::array({known("Symbol LS2208").to_json()}));
    EXPECT_EQ(get_device_recommendations("Scanner"), Json::array());
    EXPECT_EQ(get_device_recommendations("printer")->size(), 2u);
}

TEST(ListPrinterDevices, ConnectionsFiltersAndDefaults) {
    PowerShellStandIn ps;
    // Seven of the eleven elements survive; the PDF, OneNote, Fax and XPS entries are dropped, the
    // last one by its driver since its name is harmless. The port decides the connection: USB001
    // is usb, COM3 serial, IP_ and a name containing TCP network, LPT1: unknown. A DriverName of 7
    // is no string and counts as absent, as does a missing Name, which becomes "Printer".
    ps.answer(kPrinters, R"([
        {"Name":"Receipt","DriverName":"Generic / Text Only","PortName":"USB001"},
        {"Name":"Kitchen","DriverName":"EPSON TM","PortName":"COM3"},
        {"Name":"Bar","DriverName":"","PortName":"IP_192.168.1.50"},
        {"Name":"Office","PortName":"MyTCPPort"},
        {"Name":"Old","DriverName":"D","PortName":"LPT1:"},
        {"DriverName":7,"PortName":"USB002"},
        {"Name":"Microsoft Print to PDF","DriverName":"x","PortName":"PORTPROMPT:"},
        {"Name":"OneNote for Windows 10","PortName":"x"},
        {"Name":"Fax","PortName":"SHRFAX:"},
        {"Name":"Plain","DriverName":"Microsoft XPS Document Writer v4","PortName":"x"},
        42])");
    // This port must not show up in the result, because the listing already holds a printer on
    // USB.
    ps.answer(kPorts, R"([{"Name":"USB003","Description":"Virtual printer port for USB"}])");
    EXPECT_EQ(list_printer_devices(road),
              (std::vector<DeviceInfo>{
                  windows_printer("Receipt", "Generic / Text Only", "usb"),
                  windows_printer("Kitchen", "EPSON TM", "serial"),
                  windows_printer("Bar", "", "network"), windows_printer("Office", "", "network"),
                  windows_printer("Old", "D", "unknown"), windows_printer("Printer", "", "usb"),
                  // an element that is no object has every field absent
                  windows_printer("Printer", "", "unknown")}));
}

TEST(ListPrinterDevices, OneUsbPortOnlyWithoutAUsbPrinter) {
    struct Case {
        const char* printers;
        const char* ports;
        std::vector<std::string> expected;
    };
    // In the first case COM1 is passed over, USB001 supplies the one extra device under its
    // description, and USB002 is ignored. Other descriptions, or none, give "Printer on" plus the
    // port name. ConvertTo-Json writes a lone piped object without an array, so bare objects must
    // be read too. A listing that is blank or not JSON ends the work with no devices, whereas an
    // empty array still leads to the port step.
    const Case cases[] = {
        {R"({"Name":"Kitchen","PortName":"COM1"})",
         R"([{"Name":"COM1","Description":"Serial"},
             {"Name":"USB001","Description":"Virtual printer port for USB"},
             {"Name":"USB002","Description":"Another"}])",
         {"Kitchen", "Virtual printer port for USB"}},
        {"[]",
         R"([{"Name":"usb001","Description":"Yerel Baglanti Noktasi"}])",
         {"Printer on usb001"}},
        {"[]", R"({"Name":"USB002","Description":""})", {"Printer on USB002"}},
        {"[]", R"([{"Name":5},{"Description":"x"},{"Name":"USB004"}])", {"Printer on USB004"}},
        {R"([{"Name":"R","PortName":"usb001"}])", R"([{"Name":"USB002"}])", {"R"}},
        {"7", R"([{"Name":"USB002"}])", {"Printer on USB002"}},  // parsed: the port step runs
        {"not json", R"([{"Name":"USB002"}])", {}},
        {"  ", R"([{"Name":"USB002"}])", {}},
        {"[]", "not json", {}},
    };
    for (const auto& c : cases) {
        PowerShellStandIn ps;
        ps.answer(kPrinters, c.printers);
        ps.answer(kPorts, c.ports);
        EXPECT_EQ(names(list_printer_devices(road)), c.expected) << c.printers << " / " << c.ports;
    }
    PowerShellStandIn failing;
    // The reply text is valid JSON, so the empty result must come from the failed call and not
    // from parsing.
    failing.answer(kPrinters, "[]", 1);
    EXPECT_TRUE(list_printer_devices(road).empty());
    EXPECT_EQ(failing.invocations().size(), 1u);  // no port query after a failed listing
}

TEST(ScanDevices, StagesMergeByNameAndRefreshStatus) {
    PowerShellStandIn ps;
    // Only the first three lines yield devices. The ids match in any case (05e0 finds 05E0), but
    // the VID_ and PID_ markers must be upper case, joined by an ampersand and closed by a
    // backslash. Two scanners with equal ids stay two devices, and ids outside the catalog are
    // dropped.
    ps.answer(kHubs,
              "USB\\VID_04B8&PID_0202\\5&1A2B3C&0&1   TM-T20\r\n"
              "USB\\VID_05e0&PID_1200\\S/N:0001       Scanner\r\n"
              "USB\\VID_05E0&PID_1200\\S/N:0002       Second scanner\r\n"
              "USB\\VID_0922&PID_8001                  no backslash after the product\r\n"
              "USB\\VID_0801PID_0001\\x                no ampersand\r\n"
              "usb\\vid_0801&pid_0001\\x               lower-case markers\r\n"
              "USB\\VID_1234&PID_5678\\x               unknown device\r\n"
              "USB\\VID_0519&\r\n");
    // The first printer is dropped because the hub stage already found that name, compared without
    // regard to case. Both Kitchens stay: a name is checked against earlier stages, not within its
    // own, which is also why the PnP "KITCHEN" below disappears.
    ps.answer(kPrinters, R"([
        {"Name":"tm-t20 thermal printer","DriverName":"EPSON","PortName":"USB001"},
        {"Name":"Kitchen","DriverName":"K","PortName":"COM3"},
        {"Name":"Kitchen","DriverName":"K","PortName":"COM4"}])");
    ps.answer(kPorts, "[]");
    ps.answer(kPnp,
              R"({"FriendlyName":"KITCHEN","InstanceId":"USB\\VID_1&PID_2\\3","Status":"OK"})");
    // Both Bars end with the same status despite their different WorkOffline values, since the
    // refresh replaces it. "Faxes" is filtered out, while a driver merely starting with "Microsoft
    // Print" is not enough to drop Office.
    ps.answer(kWmi, R"([
        {"Name":"Bar","DriverName":"B","PortName":"IP_10.0.0.2","WorkOffline":true},
        {"Name":"Bar","DriverName":"B","PortName":"IP_10.0.0.3","WorkOffline":"yes"},
        {"Name":"Office","DriverName":"Microsoft Print Driver","PortName":"x"},
        {"Name":"Faxes","DriverName":"D","PortName":"x"}])");
    // One reply for each outcome of the refresh: a reply with the printer in it gives Installed,
    // while a failed call (Kitchen) or a blank reply (Office) gives Available.
    ps.answer("\\$_.Name -like '\\*TM-T20 Thermal Printer\\*'", "TM-T20 Thermal Printer  USB001");
    ps.answer("\\$_.Name -like '\\*Kitchen\\*'", "", 1);
    ps.answer("\\$_.Name -like '\\*Bar\\*'", "Bar");
    ps.answer("\\$_.Name -like '\\*Office\\*'", "   \r\n");

    auto devices = scan_devices(road, DriverCatalog{});
    std::vector<DeviceInfo> expected = {
        with_status(known("Epson TM-T20"), Kind::Installed),
        known("Symbol LS2208"),
        known("Symbol LS2208"),
        windows_printer("Kitchen", "K", "serial", Kind::Available),
        windows_printer("Kitchen", "K", "serial", Kind::Available),
        windows_printer("Bar", "B", "network", Kind::Installed),
        windows_printer("Bar", "B", "network", Kind::Installed),
        windows_printer("Office", "Microsoft Print Driver", "unknown", Kind::Available),
    };
    // Names go first, so a wrong merge shows up as a short list before whole records are compared.
    ASSERT_EQ(names(devices), names(expected));
    EXPECT_EQ(devices, expected);
}

// Hubs and printers fail and the WMI reply is broken JSON, yet the scan still returns what the PnP
// stage found: one failing stage must not empty the others.
TEST(ScanDevices, PnpPrintersAndFailingStages) {
    PowerShellStandIn ps;
    ps.answer(kHubs, "", 1);
    ps.answer(kPrinters, "", 1);
    // The lower-case `usb\` prefix still means usb, and another bus gives "unknown". The second
    // entry has no FriendlyName and becomes "Printer"; its "Error" status ends as Available after
    // the refresh.
    ps.answer(kPnp, R"([
        {"FriendlyName":"Receipt","InstanceId":"usb\\vid_04b8&pid_0e15\\1","Status":"ok"},
        {"InstanceId":"SWD\\PRINTENUM\\{x}","Status":"Error"},
        {"FriendlyName":"Microsoft Print to PDF","InstanceId":"x","Status":"OK"}])");
    ps.answer(kWmi, "{broken");
    // The status refresh decides the final status; the stage's own is replaced.
    ps.answer("\\$_.Name -like '\\*Receipt\\*'", "Receipt");
    EXPECT_EQ(scan_devices(road, DriverCatalog{}),
              (std::vector<DeviceInfo>{
                  generic_printer("Receipt", "Windows PnP Printer", "usb", Kind::Installed),
                  generic_printer("Printer", "Windows PnP Printer", "unknown", Kind::Available)}));
}

TEST(ScanDevices, QuotesTheProductNameInTheStatusQuery) {
    PowerShellStandIn ps;
    ps.answer(kPrinters, R"({"Name":"O'Brien Printer","DriverName":"D","PortName":"USB001"})");
    auto devices = scan_devices(road, DriverCatalog{});
    ASSERT_EQ(devices.size(), 1u);
    bool asked = false;
    // A quote inside a single-quoted PowerShell string is written twice; undoubled, the apostrophe
    // would end the string early. The whole script is compared, over all calls, because the scan
    // runs other queries as well.
    for (const auto& call : ps.invocations())
        asked |= call.script == "Get-Printer | Where-Object { $_.Name -like '*O''Brien Printer*' }";
    EXPECT_TRUE(asked);
}

TEST(HardwareStatus, ReportsPresenceWithFixedValues) {
    PowerShellStandIn ps;
    ps.answer(kPrinters,
              R"([{"Name":"Receipt","DriverName":"Generic / Text Only","PortName":"USB001"}])");
    ps.answer(kHubs, "USB\\VID_0801&PID_0001\\7 MagTek\r\n");
    // Builds the full ten-key object with the last five keys null; a test then sets those that
    // apply to its device.
    auto device = [](bool connected, const char* name, Json driver, Json connection,
                     const char* status) {
        return Json{{"connected", connected},     {"name", name},
                    {"driver", driver},           {"connection", connection},
                    {"status", status},           {"paper_level", nullptr},
                    {"last_print", nullptr},      {"last_opened", nullptr},
                    {"supported_cards", nullptr}, {"scan_mode", nullptr}};
    };
    auto printer = device(true, "Receipt", "Generic / Text Only", "usb", "ready");
    // No drawer is in the replies: finding a printer is enough to report one on its port.
    auto drawer = device(true, "Cash Drawer", "RJ11", "printer-port", "ready");
    auto scanner = device(false, "Barcode Scanner", nullptr, nullptr, "disconnected");
    // Set even though the scanner is disconnected.
    scanner["scan_mode"] = "continuous";
    auto scale = device(false, "Digital Scale", nullptr, nullptr, "disconnected");

    // The hub reply does hold a card reader, but the quick check reports it as disconnected and
    // leaves pos_terminal null. An absent flag means the same as false.
    Json quick =
        Json{{"printer", printer},
             {"cash_drawer", drawer},
             {"card_reader", device(false, "Card Reader", nullptr, nullptr, "disconnected")},
             {"pos_terminal", nullptr},
             {"barcode_scanner", scanner},
             {"scale", scale}};
    EXPECT_EQ(check_hardware_status(road, std::nullopt), quick);
    EXPECT_EQ(check_hardware_status(road, false), quick);

    auto reader = device(true, "MSR605 Card Reader", "MagTek HID Driver", "usb", "ready");
    reader["supported_cards"] = {"Visa", "MasterCard", "Amex"};
    // The full check reports the same hub device twice, as card reader and as terminal. The
    // terminal's name gets the vendor in front, and its status is "needs_driver" because the
    // driver is not installed. The two card lists differ in spelling and content, and the
    // comparison is exact.
    auto terminal =
        device(true, "MagTek MSR605 Card Reader", "MagTek HID Driver", "usb", "needs_driver");
    terminal["supported_cards"] = {"Visa", "Mastercard", "Contactless"};
    Json full = quick;
    full["card_reader"] = reader;
    full["pos_terminal"] = terminal;
    EXPECT_EQ(check_hardware_status(road, true), full);
}

TEST(HardwareStatus, DrawerAndTerminalRules) {
    auto drawer = DeviceInfo{"Unknown", "Unknown",         "APG",       "Vasario", "cash_drawer",
                             "serial",  {Kind::Available}, std::nullopt};
    // Its type is "printer", so only its vendor and name can mark it as a terminal.
    auto terminal = windows_printer("Ingenico Move/5000", "Ingenico", "usb", Kind::Installed);
    auto receipt = windows_printer("Receipt", "", "usb");

    auto empty = hardware_status_of({});
    EXPECT_FALSE(empty.cash_drawer.connected);
    EXPECT_EQ(empty.cash_drawer.status, "disconnected");
    EXPECT_FALSE(empty.pos_terminal);

    // A listed drawer keeps its own name and connection; only the missing driver is filled in, and
    // only when a printer is present, as the call without `receipt` shows.
    auto own_drawer = hardware_status_of({drawer, receipt});
    EXPECT_EQ(own_drawer.cash_drawer.name, "Vasario");
    EXPECT_EQ(own_drawer.cash_drawer.driver, "RJ11");  // no driver of its own, a printer found
    EXPECT_EQ(own_drawer.cash_drawer.connection, "serial");
    EXPECT_EQ(hardware_status_of({drawer}).cash_drawer.driver, std::nullopt);

    // The first terminal-like device wins, even a printer; an Installed one is "ready".
    auto with_terminal = hardware_status_of({receipt, terminal});
    ASSERT_TRUE(with_terminal.pos_terminal);
    // Vendor plus product name, so a product that already begins with its vendor repeats it.
    EXPECT_EQ(with_terminal.pos_terminal->name, "Ingenico Ingenico Move/5000");
    EXPECT_EQ(with_terminal.pos_terminal->status, "ready");
    EXPECT_EQ(with_terminal.printer.name, "Receipt");
}

TEST(CheckDriverStatus, LabelsByVendorAndProduct) {
    PowerShellStandIn ps;
    ps.answer(kHubs, "USB\\VID_04B8&PID_0202\\1\r\nUSB\\VID_0922&PID_8001\\2\r\n");
    ps.answer(kWmi, R"([{"Name":"Epson","DriverName":"","PortName":"USB1"}])");
    // Keys are vendor and product name joined by a space; the WMI printer has no driver, hence
    // "Generic Epson". The extra parentheses keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(check_driver_status(road), (Json{{"Epson TM-T20 Thermal Printer", "Available"},
                                               {"Mettler Toledo PS60 Digital Scale", "Available"},
                                               {"Generic Epson", "Available"}}));
    // Adding a reply changes the next result, so each call must ask again instead of reusing an
    // earlier status.
    ps.answer("\\$_.Name -like '\\*TM-T20 Thermal Printer\\*'", "TM-T20 Thermal Printer");
    EXPECT_EQ(check_driver_status(road)->at("Epson TM-T20 Thermal Printer"), "Installed");
}
