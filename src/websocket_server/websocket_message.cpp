#include "websocket_server/websocket_message.hpp"

#include <cstdint>

namespace qrn {

Result<WebSocketMessage> WebSocketMessage::from_json(const Json& value) {
    auto reader = QRN_TRY(ObjectReader::open(value, "struct WebSocketMessage"));
    WebSocketMessage message;
    message.message_type = QRN_TRY(reader.required<std::string>("message_type"));
    message.data = QRN_TRY(reader.required<Json>("data"));
    message.source = QRN_TRY(reader.required<std::string>("source"));
    message.timestamp = QRN_TRY(reader.required<std::string>("timestamp"));
    return message;
}

Json WebSocketMessage::to_json() const {
    Json out = Json::object();
    out["message_type"] = message_type;
    out["data"] = data;
    out["source"] = source;
    out["timestamp"] = timestamp;
    return out;
}

std::string text_frame_header(std::size_t payload_size) {
    std::string header;
    header.push_back(static_cast<char>(0x81));  // FIN, text
    if (payload_size < 126) {
        header.push_back(static_cast<char>(payload_size));
    } else if (payload_size <= 0xffff) {
        header.push_back(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((payload_size >> shift) & 0xff));
    } else {
        header.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.push_back(
                static_cast<char>((static_cast<std::uint64_t>(payload_size) >> shift) & 0xff));
    }
    return header;
}

SharedMessage make_outbound(WebSocketMessage message) {
    auto json = dump_json(message.to_json());
    auto frame = text_frame_header(json.size());
    const auto header_size = frame.size();
    frame += json;
    return std::make_shared<const OutboundMessage>(
        OutboundMessage{std::move(message), std::move(frame), header_size});
}

}  // namespace qrn
