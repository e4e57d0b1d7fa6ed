// The receipt document as the page sends it, read and rendered at both paper widths: whatever
// the page sends, the stream starts with the initialise command and ends with the one cut.

#include "printing/receipt.hpp"

#include <algorithm>

#include "fuzz_target.hpp"

using namespace qrn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = parse_json(fuzz_text(data, size));
    if (!json) return 0;
    auto receipt = OrderReceipt::from_json(*json);
    if (!receipt) return 0;
    const Bytes init = {0x1B, 0x40}, cut = {0x1D, 0x56, 0x41, 0x02};
    for (std::uint32_t width : {80u, 58u}) {
        Bytes bytes = generate_receipt_content(width, *receipt);
        FUZZ_CHECK(bytes.size() >= init.size() + cut.size());
        FUZZ_CHECK(std::equal(init.begin(), init.end(), bytes.begin()));
        FUZZ_CHECK(std::equal(cut.begin(), cut.end(), bytes.end() - 4));
        FUZZ_CHECK(std::search(bytes.begin(), bytes.end() - 4, cut.begin(), cut.end()) ==
                   bytes.end() - 4);
    }
    return 0;
}
