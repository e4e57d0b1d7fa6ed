// What the card service answers: the identity service's token reply and a payment API answer,
// read from the same HTTP response. Input: the status (two bytes, big-endian), a flag byte whose
// low bit marks a body dropped as too large, then the body.

#include <chrono>

#include "common/text.hpp"
#include "fuzz_target.hpp"
#include "payments/teya.hpp"

using namespace qrn;

namespace {

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> starts) {
    for (std::string_view s : starts)
        if (text.starts_with(s)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    http::Response response;
    response.status = data[0] << 8 | data[1];
    response.body_too_large = (data[2] & 1) != 0;
    if (!response.body_too_large) response.body = std::string(fuzz_text(data + 3, size - 3));
    const bool readable = response.is_success() && !response.body_too_large;

    // A token, non-blank and trimmed, kept for a positive bounded time; or a worded error.
    auto token = payments::read_teya_token_reply(response);
    if (token) {
        FUZZ_CHECK(readable);
        FUZZ_CHECK(!token->access_token.empty() && trim(token->access_token) == token->access_token);
        FUZZ_CHECK(token->lifetime >= std::chrono::seconds(60));
        FUZZ_CHECK(token->lifetime <= std::chrono::years(10));
    } else {
        FUZZ_CHECK(starts_with_any(token.error(),
                                   {"Teya token HTTP ", "Failed to read Teya token: ",
                                    "Invalid Teya token JSON: ",
                                    "Teya token response missing access_token"}));
    }

    // The document, which the page receives as JSON that reads back the same; or a worded error.
    auto answer = payments::read_teya_answer(response);
    if (answer) {
        FUZZ_CHECK(readable);
        auto again = parse_json(dump_json(*answer));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *answer);
    } else {
        FUZZ_CHECK(starts_with_any(answer.error(), {"Teya HTTP ", "Failed to read Teya response: ",
                                                    "Invalid Teya JSON: "}));
    }
    // Both read the same document: a token is only found in an answer that reads.
    FUZZ_CHECK(!token || answer);
    if (answer && !token) FUZZ_CHECK(token.error() == "Teya token response missing access_token");
    return 0;
}
