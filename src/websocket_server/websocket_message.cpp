/*
 * Turns station messages from parsed JSON into a struct and back, and builds the bytes sent to
 * clients. Input passes through from_json; on the way out, make_outbound picks out what replay
 * needs, serializes the message with to_json and puts the frame header in front. Its result is
 * const and shared, so one frame can serve many receivers. The debug helpers only produce the id
 * text kept beside a new order. Nothing here holds state between calls.
 */
#include "websocket_server/websocket_message.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "common/text.hpp"

namespace qrn {

Result<WebSocketMessage> WebSocketMessage::from_json(const Json& value) {
    auto reader = QRN_TRY(ObjectReader::open(value, "struct WebSocketMessage"));
    WebSocketMessage message;
    message.message_type = QRN_TRY(reader.required<std::string>("message_type"));
    message.data = QRN_TRY(reader.required<Json>("data"));
    message.source = QRN_TRY(reader.required<std::string>("source"));
    message.timestamp = QRN_TRY(reader.required<std::string>("timestamp"));
    // Whatever a client writes there is replaced or dropped by the host; a stray value is no
    // reason to lose the message.
    if (auto origin = value.find("origin"); origin != value.end() && origin->is_string())
        message.origin = origin->get<std::string>();
    return message;
}

Json WebSocketMessage::to_json() const {
    Json out = Json::object();
    out["message_type"] = message_type;
    out["data"] = data;
    out["source"] = source;
    out["timestamp"] = timestamp;
    // An empty origin is left out, and from_json reads a missing one as empty, so a round trip
    // keeps the message the same.
    if (!origin.empty()) out["origin"] = origin;
    return out;
}

std::string text_frame_header(std::size_t payload_size) {
    std::string header;
    header.push_back(static_cast<char>(0x81));  // FIN, text
    // The second byte holds sizes up to 125 itself; 126 and 127 are markers saying that a 2-byte
    // or 8-byte length follows. The mask bit above them stays clear.
    if (payload_size < 126) {
        header.push_back(static_cast<char>(payload_size));
    } else if (payload_size <= 0xffff) {
        header.push_back(static_cast<char>(126));
        // The length goes out high byte first: 300 is 0x012c, so shift 8 writes 01 and shift 0
        // writes 2c.
        for (int shift = 8; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((payload_size >> shift) & 0xff));
    } else {
        header.push_back(static_cast<char>(127));
        // Widened to 64 bits before shifting, because a shift by 56 is undefined where size_t has
        // 32 bits.
        for (int shift = 56; shift >= 0; shift -= 8)
            header.push_back(
                static_cast<char>((static_cast<std::uint64_t>(payload_size) >> shift) & 0xff));
    }
    return header;
}

namespace {

// Rust-like debug text of a string: quoted, with quotes, backslashes and control characters
// escaped.
std::string debug_string(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative, pass the c
    // < 0x20 test and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[12];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += "\"";
    return out;
}

std::string debug_value(const Json& value) {
    // Arrays and objects recurse, so {"a":[1,null]} becomes Object {"a": Array [Number(1), Null]}.
    switch (value.type()) {
        case Json::value_t::null:
            return "Null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "Bool(true)" : "Bool(false)";
        case Json::value_t::string:
            return "String(" + debug_string(value.get<std::string>()) + ")";
        case Json::value_t::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += debug_value(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "Object {";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += debug_string(key) + ": " + debug_value(item);
            }
            return out + "}";
        }
        // Signed, unsigned and floating-point numbers all land here.
        default:
            return "Number(" + value.dump() + ")";
    }
}

// A debug form kept with a history entry is for one log line: long ones are cut.
constexpr std::size_t kMaxDebugId = 256;

}  // namespace

std::string debug_id(const Json& data) {
    // Data that is no object, or has no id, gives the same "Null" as an explicit null id.
    if (data.is_object()) {
        if (auto id = data.find("id"); id != data.end()) return debug_value(*id);
    }
    return "Null";
}

SharedMessage make_outbound(const WebSocketMessage& message) {
    OutboundMessage out;
    out.message_type = message.message_type;
    out.origin = message.origin;
    // Other message types leave both optionals unset and debug_id empty.
    if (message.message_type == "new_order") {
        if (message.data.is_object()) {
            // A numeric id leaves order_id unset but still shows in debug_id: 7 gives "Number(7)".
            if (auto id = message.data.find("id"); id != message.data.end() && id->is_string())
                out.order_id = id->get<std::string>();
            if (auto status = message.data.find("status");
                status != message.data.end() && status->is_string())
                out.order_status = ascii_lower(status->get<std::string>());
        }
        out.debug_id = debug_id(message.data);
        // Cut only when longer, since resize would pad a shorter id with NUL bytes up to 256.
        if (out.debug_id.size() > kMaxDebugId) out.debug_id.resize(kMaxDebugId);
    }
    // Serialized before the header is built, because the header needs the payload's length in
    // bytes.
    auto json = dump_json(message.to_json());
    out.frame = text_frame_header(json.size());
    // Taken while the frame holds the header alone; json() later skips exactly this many bytes.
    out.header_size = out.frame.size();
    out.frame += json;
    return std::make_shared<const OutboundMessage>(std::move(out));
}

}  // namespace qrn
