// Stored order items, read by the listing's two roads: the document road (parse, check, re-write
// through the record) and the text writer that copies items already in the host's shape. When
// the text writer takes an input its output must parse and equal the document road's output.
// Items the document road reads are also written again from their records, as a new order's
// items are stored: that text must equal the document's.

#include "fuzz_target.hpp"
#include "store/json_text.hpp"
#include "store/orders.hpp"

using namespace qrn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_text(data, size);
    auto document = store::order_items_json(text);
    if (document) {
        std::vector<store::OrderItem> records;
        for (const auto& item : *document) {
            auto record = store::OrderItem::from_json(item);
            FUZZ_CHECK(record.has_value());
            records.push_back(std::move(*record));
        }
        FUZZ_CHECK(store::order_items_text(records) == dump_json(*document));
    }
    std::string written;
    if (!store::json_text::append_canonical_items(written, text)) return 0;
    FUZZ_CHECK(document.has_value());
    FUZZ_CHECK(written == dump_json(*document));
    auto reparsed = parse_json(written);
    FUZZ_CHECK(reparsed.has_value() && *reparsed == *document);
    return 0;
}
