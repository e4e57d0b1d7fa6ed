#pragma once

// The envelope of every message on the station network, in both directions.

#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qrn {

struct WebSocketMessage {
    std::string message_type;
    Json data;
    std::string source;
    std::string timestamp;

    // All four keys are required (data may be null); keys not listed are ignored.
    static Result<WebSocketMessage> from_json(const Json& value);
    Json to_json() const;
};

// A message as it travels to the clients: serialized once, shared by every receiver and by the
// replay history, so fan-out to many stations does not re-encode it per client.
struct OutboundMessage {
    WebSocketMessage message;
    std::string json;
};

using SharedMessage = std::shared_ptr<const OutboundMessage>;

SharedMessage make_outbound(WebSocketMessage message);

}  // namespace qrn
