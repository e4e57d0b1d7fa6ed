#pragma once

// Barcodes and shelf/product labels on the thermal label printer. Both build an ESC/POS stream
// and hand it to the label printer's transport.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "printing/receipt.hpp"

namespace qrn {

struct LabelData {
    std::string title;
    std::string barcode;       // always printed as CODE128
    std::string barcode_type;  // accepted, not used
    std::vector<std::string> text_lines;
    double price = 0;
    std::uint32_t width = 0;   // print area width (GS W)
    std::uint32_t height = 0;  // accepted, not used

    static Result<LabelData> from_json(const Json& j);
};

// The printer every barcode and label goes to.
struct LabelPrinter {
    std::string name = "POS-80";
    std::string type = "thermal";
    std::string connection = "usb";
    std::string paper = "80mm";
};

// Delivers a stream; the error is "Print failed: <reason>".
using LabelTransport = std::function<Result<void>(const LabelPrinter&, const Bytes&)>;

// CODE39 and EAN13 use the length-prefixed forms (1D 6B 45 n / 1D 6B 43 n) rather than the
// NUL-terminated ones, so data holding any byte value prints as given.
Result<Bytes> barcode_stream(const std::string& data, const std::string& type,
                             std::uint32_t label_width);
Result<Bytes> label_stream(const LabelData& label);

Result<Json> print_barcode(const std::string& data, const std::string& type,
                           std::uint32_t label_width, const LabelTransport& transport);
Result<Json> print_label(const LabelData& label, const LabelTransport& transport);

}  // namespace qrn
