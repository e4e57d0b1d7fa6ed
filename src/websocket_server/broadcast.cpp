#include "websocket_server/broadcast.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/local_address.hpp"
#include "common/log.hpp"
#include "common/time.hpp"

namespace qrn {

namespace {

constexpr const char* kNotStarted = "WebSocket server başlatılmamış";

std::string ascii_lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_order_with_id(const WebSocketMessage& message, const std::string& order_id) {
    if (message.message_type != "new_order" || !message.data.is_object()) return false;
    auto id = message.data.find("id");
    return id != message.data.end() && id->is_string() &&
           id->get_ref<const std::string&>() == order_id;
}

}  // namespace

Result<Json> broadcast_order(WebSocketState& state, const Json& order, const std::string& source) {
    // Held for the whole call so that concurrent broadcasts keep history order equal to send order.
    std::lock_guard sender_lock(state.sender_mutex);
    if (!state.sender) {
        log_stdout(
            "⚠️ [broadcast_order] WebSocket server başlatılmamış, mesaj gönderilemedi");
        return fail(kNotStarted);
    }
    auto message = make_outbound(WebSocketMessage{"new_order", order, source, now_rfc3339()});
    log_stdout("📤 [broadcast_order] Sending message: " + std::string(message->json()));
    {
        std::lock_guard history_lock(state.history->mutex);
        auto& messages = state.history->messages;
        messages.push_back(message);
        if (messages.size() > kHistoryLimit) messages.pop_front();
    }
    auto sent = state.sender->send(message);
    if (sent)
        log_stdout("✅ [broadcast_order] Message sent successfully to " + std::to_string(*sent) +
                   " receivers");
    else
        log_stdout(
            "⚠️ [broadcast_order] No active receivers (channel closed), but message saved to "
            "history: " +
            sent.error());
    return Json(nullptr);
}

Result<Json> broadcast_order_status_update(WebSocketState& state, const std::string& order_id,
                                           const std::string& status) {
    std::lock_guard sender_lock(state.sender_mutex);
    if (!state.sender) return fail(kNotStarted);
    Json data = Json::object();
    data["order_id"] = order_id;
    data["status"] = status;
    auto message = make_outbound(
        WebSocketMessage{"order_status_update", std::move(data), "kitchen", now_rfc3339()});

    const auto lowered = ascii_lower(status);
    if (lowered == "cancelled" || lowered == "served") {
        std::lock_guard history_lock(state.history->mutex);
        auto& messages = state.history->messages;
        std::erase_if(messages, [&](const SharedMessage& entry) {
            if (!is_order_with_id(entry->message, order_id)) return false;
            log_stdout("🗑️ [broadcast_order_status_update] Removing " + lowered +
                       " order from history: " + order_id);
            return true;
        });
        log_stdout("✅ [broadcast_order_status_update] History cleaned, remaining messages: " +
                   std::to_string(messages.size()));
    }
    (void)state.sender->send(message);  // nobody listening is not an error here
    return Json(nullptr);
}

Result<Json> get_local_ip_address() {
    const char* probe = std::getenv(kRouteProbeVariable);
    auto address = QRN_TRY(local_ipv4_address(probe && *probe ? probe : kDefaultRouteProbe));
    return Json(address);
}

}  // namespace qrn
