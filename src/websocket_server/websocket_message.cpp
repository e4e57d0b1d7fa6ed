#include "websocket_server/websocket_message.hpp"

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

SharedMessage make_outbound(WebSocketMessage message) {
    auto json = dump_json(message.to_json());
    return std::make_shared<const OutboundMessage>(
        OutboundMessage{std::move(message), std::move(json)});
}

}  // namespace qrn
