#pragma once

// The envelope of every message on the station network, in both directions.

#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn {

struct WebSocketMessage {
    std::string message_type;
    Json data;
    std::string source;
    std::string timestamp;
    // On the closed network the host adds the sending station's id: which station owns an order
    // and must hear its bumps. Written after the four keys, so older stations ignore it.
    std::string origin;

    // All four keys are required (data may be null); `origin` is optional; other keys are ignored.
    static Result<WebSocketMessage> from_json(const Json& value);
    Json to_json() const;
};

// A message as it travels to the clients: serialized once, together with its WebSocket text-frame
// header, and shared by every receiver and by the replay history. Server frames are unmasked, so
// the same bytes go to every station and fan-out neither re-encodes nor copies them per client.
// Only the frame and the few facts the replay rules read are kept, never the parsed message: a
// parsed tree costs many times its text.
struct OutboundMessage {
    std::string message_type;
    std::string origin;
    // For "new_order": the data's `id` when it is a string, its `status` lower-cased when it is a
    // string, and the id in the debug form the replay log shows ("String(\"o1\")").
    std::optional<std::string> order_id;
    std::optional<std::string> order_status;
    std::string debug_id;
    std::string frame;  // one final text frame: header, then the JSON
    std::size_t header_size = 0;

    std::string_view json() const { return std::string_view(frame).substr(header_size); }
    std::size_t weight() const { return frame.size() + debug_id.size() + sizeof(*this); }
};

using SharedMessage = std::shared_ptr<const OutboundMessage>;

SharedMessage make_outbound(const WebSocketMessage& message);

// The `id` of a message's data in the debug form the replay log shows.
std::string debug_id(const Json& data);

}  // namespace qrn
