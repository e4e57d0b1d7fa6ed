/*
 * Builds ESC/POS streams for a single barcode or a whole label and passes them to the caller's
 * transport. barcode_stream and label_stream assemble the bytes in a local buffer, so an error
 * part way discards everything and nothing reaches the printer. Each stream starts with a printer
 * reset, because the settings after it would otherwise be undone, and ends with a cut.
 * print_barcode and print_label add the delivery and give a null Json on success.
 */
#include "printing/labels.hpp"

#include <cstdio>

#include "common/text.hpp"
#include "printing/escpos_text.hpp"

namespace qrn {

// Every field must be present, even barcode_type and height, which the streams don't use.
Result<LabelData> LabelData::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct LabelData"));
    LabelData out;
    out.title = QRN_TRY(r.required<std::string>("title"));
    out.barcode = QRN_TRY(r.required<std::string>("barcode"));
    out.barcode_type = QRN_TRY(r.required<std::string>("barcode_type"));
    out.text_lines = QRN_TRY(r.required<std::vector<std::string>>("text_lines"));
    out.price = QRN_TRY(r.required<double>("price"));
    out.width = QRN_TRY(r.required<std::uint32_t>("width"));
    out.height = QRN_TRY(r.required<std::uint32_t>("height"));
    return out;
}

namespace {

void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The width travels as two bytes, low byte first: 576 is 0x0240 and goes out as 40 02.
void print_area_width(Bytes& out, std::uint32_t width) {
    append(out, {0x1D, 0x57, static_cast<std::uint8_t>(width & 0xFF),
                 static_cast<std::uint8_t>((width >> 8) & 0xFF)});
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// GS k m n d1..dn: a barcode whose data length travels in n. Longer data would be read on as
// text and commands after the barcode.
Result<void> barcode(Bytes& out, std::uint8_t m, std::string_view data) {
    // Tested before anything is appended and before the cast below, which would turn a length of
    // 256 into 0.
    if (data.size() > kMaxBarcodeBytes)
        return fail("Barcode data too long: " + std::to_string(data.size()) + " bytes, at most " +
                    std::to_string(kMaxBarcodeBytes));
    append(out, {0x1D, 0x6B, m, static_cast<std::uint8_t>(data.size())});
    append(out, data);
    return {};
}

}  // namespace

Result<Bytes> barcode_stream(const std::string& data, const std::string& type,
                             std::uint32_t label_width) {
    Bytes out;
    append(out, {0x1B, 0x40, 0x1B, 0x61, 0x01});
    print_area_width(out, label_width);
    // Type names match in any ASCII case; the error at the end quotes the type as it was given.
    const std::string kind = upper_ascii(type);
    if (kind == "CODE128") {
        QRN_TRY(barcode(out, 0x49, data));
    } else if (kind == "CODE39") {
        QRN_TRY(barcode(out, 0x45, data));
    } else if (kind == "EAN13") {
        QRN_TRY(barcode(out, 0x43, data));
    } else if (kind == "QRCODE") {
        if (data.size() > kMaxQrBytes)
            return fail("QR code data too long: " + std::to_string(data.size()) +
                        " bytes, at most " + std::to_string(kMaxQrBytes));
        append(out, {0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
        append(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x08});
        // The announced length covers the three bytes 31 50 30 as well as the data: 300 bytes give
        // 303 = 0x012F, sent as 2F 01. With kMaxQrBytes the sum is 65535, the most two bytes hold.
        const std::size_t stored = data.size() + 3;
        append(out, {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(stored & 0xFF),
                     static_cast<std::uint8_t>((stored >> 8) & 0xFF), 0x31, 0x50, 0x30});
        append(out, data);
        append(out, {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30});
    } else {
        return fail("Unsupported barcode type: " + type);
    }
    append(out, {0x1D, 0x56, 0x00});
    return out;
}

Result<Bytes> label_stream(const LabelData& label) {
    Bytes out;
    append(out, {0x1B, 0x40});
    print_area_width(out, label.width);
    if (!label.title.empty()) {
        append(out, {0x1B, 0x61, 0x01, 0x1B, 0x21, 0x30});
        append_printable(out, label.title);
        append(out, {0x0A});
    }
    if (!label.barcode.empty()) {
        append(out, {0x1B, 0x61, 0x01});
        QRN_TRY(barcode(out, 0x49, label.barcode));
        append(out, {0x0A});
    }
    // Ends the title's large print, which the text lines would otherwise inherit. The alignment
    // set above stays as it is.
    append(out, {0x1B, 0x21, 0x00});
    for (const auto& line : label.text_lines) {
        append_printable(out, line);
        append(out, {0x0A});
    }
    // A price of zero or below prints no price line.
    if (label.price > 0) {
        append(out, {0x1B, 0x61, 0x01, 0x1B, 0x21, 0x20});
        append(out, format_money(label.price));
        append(out, " TL");
        append(out, {0x0A});
    }
    append(out, {0x1D, 0x56, 0x00});
    return out;
}

Result<Json> print_barcode(const std::string& data, const std::string& type,
                           std::uint32_t label_width, const LabelTransport& transport) {
    // The stream is complete before the transport is called, so a bad type or overlong data is
    // reported without printing.
    auto bytes = QRN_TRY(barcode_stream(data, type, label_width));
    QRN_TRY(transport(LabelPrinter{}, bytes));
    return Json();
}

Result<Json> print_label(const LabelData& label, const LabelTransport& transport) {
    QRN_TRY(transport(LabelPrinter{}, QRN_TRY(label_stream(label))));
    return Json();
}

}  // namespace qrn
