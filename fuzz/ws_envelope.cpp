// A station's message as the server reads it: the envelope, and the frame built to pass it on,
// which must carry JSON that reads back to the same envelope.

#include "fuzz_target.hpp"
#include "websocket_server/websocket_message.hpp"

using namespace qrn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto json = parse_json(fuzz_text(data, size));
    if (!json) return 0;
    auto message = WebSocketMessage::from_json(*json);
    if (!message) return 0;
    const Json written = message->to_json();
    auto outbound = make_outbound(*message);
    FUZZ_CHECK(outbound->frame.size() > outbound->header_size);
    auto relayed = parse_json(outbound->json());
    FUZZ_CHECK(relayed.has_value());
    auto again = WebSocketMessage::from_json(*relayed);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->to_json() == written);
    return 0;
}
