// What a station that is not yet admitted sends: its proof, its pairing request and its
// confirmation, all read by the till before it trusts the sender. None of it may be accepted
// without the secret or the code, and nothing logged of it may carry a control character.

#include "fuzz_target.hpp"
#include "websocket_server/admission.hpp"

using namespace qrn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StationTrust hub(stations::StationFiles(std::nullopt), stations::Role::Till,
                            stations::Key{7}, false);
    const auto text = fuzz_text(data, size);
    const auto logged = log_text(text);
    for (unsigned char c : logged) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    FUZZ_CHECK(logged.size() <= kLoggedTextBytes * 4 + 40);

    auto json = parse_json(text);
    if (!json) return 0;
    auto challenge = hub.challenge();
    FUZZ_CHECK(challenge.has_value());
    FUZZ_CHECK(!hub.admit(*challenge, *json).has_value());
    if (json->is_object())
        if (auto inner = json->find("data"); inner != json->end())
            FUZZ_CHECK(!hub.admit(*challenge, *inner).has_value());

    FUZZ_CHECK(hub.new_pairing_code("127.0.0.1", 8765, stations::Role::Kitchen).has_value());
    std::unique_ptr<PairingAttempt> attempt;
    if (hub.begin_pairing(*json, attempt)) {
        FUZZ_CHECK(attempt != nullptr);
        FUZZ_CHECK(!hub.finish_pairing(*attempt, *json, "127.0.0.1").has_value());
    }
    return 0;
}
