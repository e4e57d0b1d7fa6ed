/*
 * Announces orders and their status changes to the connected stations and keeps the replay history
 * in step with what was sent. Both broadcasts hold sender_mutex throughout and take the history
 * mutex inside it, an order that other code holding both must follow. They fail only when the
 * server is not running; having no receivers still counts as success, with a null JSON result. The
 * LAN address lookup at the end shares none of this state.
 */
#include "websocket_server/broadcast.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/local_address.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace qrn {

namespace {

constexpr const char* kNotStarted = "WebSocket server başlatılmamış";

// The type is checked as well, so other messages that name the same order do not match.
bool is_order_with_id(const OutboundMessage& message, const std::string& order_id) {
    return message.message_type == "new_order" && message.order_id == order_id;
}

// Needs a history that is not empty. The weight is read before the pop, which may release the
// message.
void drop_oldest(MessageHistory& history) {
    history.bytes -= history.messages.front()->weight();
    history.messages.pop_front();
}

}  // namespace

Result<Json> broadcast_order(WebSocketState& state, const Json& order, const std::string& source) {
    // Held for the whole call so that concurrent broadcasts keep history order equal to send order.
    std::lock_guard sender_lock(state.sender_mutex);
    if (!state.sender || !state.serving->load()) {
        log_stdout(
            "⚠️ [broadcast_order] WebSocket server başlatılmamış, mesaj gönderilemedi");
        return fail(kNotStarted);
    }
    // Stays empty without trust or on an open network; otherwise this station's id goes into the
    // message and the ledger.
    const std::string own = state.trust && !state.open_network() ? state.trust->station_id() : "";
    auto message =
        make_outbound(WebSocketMessage{"new_order", order, source, now_rfc3339(), own});
    if (message->order_id) {
        state.ledger->note_order(*message->order_id, own);
        // The hub's own announcement of an order's status: whatever was kept for it is heard.
        if (message->order_status && *message->order_status != "pending")
            state.ledger->settle(*message->order_id, own);
    }
    log_stdout("📤 [broadcast_order] Sending message: " + std::string(message->json()));
    {
        std::lock_guard history_lock(state.history->mutex);
        auto& history = *state.history;
        // An order announced again (a new status, a restart) takes the place of its earlier
        // announcement: the replay gives each order once, as it stands now, and repeats never
        // push other open orders out.
        if (message->order_id)
            std::erase_if(history.messages, [&](const SharedMessage& entry) {
                if (!is_order_with_id(*entry, *message->order_id)) return false;
                // The predicate runs once per entry, so each removed weight is subtracted once and
                // bytes stays the sum of the messages kept.
                history.bytes -= entry->weight();
                return true;
            });
        // The newest message goes in before trimming, which drops from the front. The byte bound
        // stops at one message, so a single announcement heavier than the whole bound is still
        // kept.
        history.messages.push_back(message);
        history.bytes += message->weight();
        while (history.messages.size() > kHistoryLimit ||
               (history.messages.size() > 1 && history.bytes > state.limits.history_max_bytes))
            drop_oldest(history);
    }
    // Sent after the history lock is released, because send runs the receivers' wakers in this
    // thread. It fails when nobody is subscribed, and the order then waits in the history.
    auto sent = state.sender->send(message, /*wake=*/true, message->weight());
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

// The update itself is not put into the history. A cancelled or served order loses its
// announcement there; any other status leaves the kept announcement as it was.
Result<Json> broadcast_order_status_update(WebSocketState& state, const std::string& order_id,
                                           const std::string& status) {
    std::lock_guard sender_lock(state.sender_mutex);
    if (!state.sender || !state.serving->load()) return fail(kNotStarted);
    if (state.trust && !state.open_network()) state.ledger->settle(order_id, state.trust->station_id());
    Json data = Json::object();
    data["order_id"] = order_id;
    data["status"] = status;
    auto message = make_outbound(
        WebSocketMessage{"order_status_update", std::move(data), "kitchen", now_rfc3339()});

    // Lower-cased for the comparison only: "Served" clears the order from the history but reaches
    // the stations as "Served".
    const auto lowered = ascii_lower(status);
    if (lowered == "cancelled" || lowered == "served") {
        std::lock_guard history_lock(state.history->mutex);
        auto& history = *state.history;
        auto& messages = history.messages;
        std::erase_if(messages, [&](const SharedMessage& entry) {
            if (!is_order_with_id(*entry, order_id)) return false;
            history.bytes -= entry->weight();
            log_stdout("🗑️ [broadcast_order_status_update] Removing " + lowered +
                       " order from history: " + order_id);
            return true;
        });
        log_stdout("✅ [broadcast_order_status_update] History cleaned, remaining messages: " +
                   std::to_string(messages.size()));
    }
    // Nobody listening is not an error here.
    (void)state.sender->send(message, /*wake=*/true, message->weight());
    return Json(nullptr);
}

Result<Json> get_local_ip_address() {
    const char* probe = std::getenv(kRouteProbeVariable);
    // A variable that is set but empty counts as unset. QRN_TRY hands a failed lookup back to the
    // caller.
    auto address = QRN_TRY(local_ipv4_address(probe && *probe ? probe : kDefaultRouteProbe));
    return Json(address);
}

}  // namespace qrn
