#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "host/platform_road.hpp"
#include "printing/capture.hpp"
#include "printing/printer_output.hpp"
#include "support/powershell_standin.hpp"

using namespace qrn;
using namespace qrn::test;

// The printing commands as the page calls them: argument keys, the shared cache, null results.
TEST(PrintingCommands, ReachTheirFunctionsThroughTheTable) {
    Runtime runtime(1, 2);
    StateRegistry states;
    ScopedEnv windows("QRN_PLATFORM", "windows");
    auto road = platform_road_from_env();
    ASSERT_TRUE(road && road->name == "windows");
    states.manage(road->spooler);
    auto cache = std::make_shared<PrinterCache>();
    states.manage(cache);
    Dispatcher d(command_table(), states, runtime);
    PowerShellStandIn ps;
    TcpSink sink;

    Json order = Json::parse(
        read_file(std::filesystem::path(QRN_SOURCE_DIR) / "tests/printing/fixtures/minimal.json"));
    auto r = d.call_inline(
        "print_receipt",
        {{"orderData", order}, {"printerPort", "tcp://127.0.0.1:" + std::to_string(sink.port())}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto sent = sink.wait_for(1);
    ASSERT_EQ(sent.size(), 1u);

    // The preview's bytes are the very stream the printer received.
    auto rendered = d.call_inline("render_receipt_bytes", {{"orderData", order}});
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    std::string drawn;
    for (const auto& b : *rendered) drawn.push_back(static_cast<char>(b.get<int>()));
    EXPECT_EQ(drawn, sent[0]);
    EXPECT_EQ(d.call_inline("render_receipt_bytes", {{"orderData", {{"date", "x"}}}}).error(),
              "Invalid order data: missing field `order_number`");

    EXPECT_EQ(d.call_inline("print_receipt", {{"orderData", {{"date", "x"}}}}).error(),
              "Invalid order data: missing field `order_number`");
    EXPECT_EQ(d.call_inline("print_receipt", {{"printerPort", "USB001"}}).error(),
              "invalid args `orderData` for command `print_receipt`: command print_receipt "
              "missing required key orderData");

    cache->remember("USB001", "P");
    EXPECT_TRUE(d.call_inline("reset_printer_cache", Json::object())->is_null());
    EXPECT_FALSE(cache->lookup("USB001").has_value());

    EXPECT_EQ(d.call_inline("open_cash_drawer", {{"printerPort", "10.0.0.9"}}).error(),
              "Cash drawer must use the USB/COM receipt printer, not the ethernet kitchen printer");
    EXPECT_EQ(d.call_inline("print_barcode",
                            {{"barcodeData", "1"}, {"barcodeType", "UPC"}, {"labelWidth", 384}})
                  .error(),
              "Unsupported barcode type: UPC");
    EXPECT_EQ(d.call_inline("print_label", {{"labelData", {{"title", "x"}}}}).error(),
              "invalid args `labelData` for command `print_label`: missing field `barcode`");
    EXPECT_TRUE(d.call_inline("scan_printer_ports", Json::object())->is_array());
    EXPECT_TRUE(d.call_inline("list_windows_printers", Json::object())->is_array());
    EXPECT_EQ(ps.invocations().size(), 2u);

    // Without the registered cache the printing commands say which state is missing.
    StateRegistry bare;
    Dispatcher without(command_table(), bare, runtime);
    EXPECT_EQ(without.call_inline("reset_printer_cache", Json::object()).error(),
              "state not managed for field `printer_cache`");
}
