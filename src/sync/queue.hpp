#pragma once

// The sync queue as the page sees it: due items to push, counts, and the outcome reports.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::sync {

using store::Database;

// Retry delay in seconds after `retries` failures: 2^min(retries, 10) plus a jitter of up to
// half of that, taken from the clock's milliseconds.
std::uint64_t compute_backoff_seconds(std::int32_t retries);
// The same rule with the clock reading given (Unix milliseconds).
std::uint64_t compute_backoff_seconds(std::int32_t retries, std::uint64_t unix_millis);

// Due items with retries left, in queue order; limit 25 by default, 1 to 200.
Result<Json> list_pending_sync_items(Database& db, std::optional<std::int64_t> limit);
// The same listing as its compact JSON text, written without building the document.
Result<std::string> list_pending_sync_items_text(Database& db, std::optional<std::int64_t> limit);
// Every queued item, due or not, failed ones included, with its last error and next attempt
// (the manager console's queue view). At most `limit` (default 100, 1 to 500).
Result<Json> list_sync_queue_items(Database& db, std::optional<std::int64_t> limit);
Result<Json> get_sync_queue_size(Database& db);
// {pending, total, failed, synced}; `synced` is total - (failed + pending) and may be negative.
Result<Json> get_sync_queue_status(Database& db);
Result<Json> mark_sync_item_synced(Database& db, std::string_view id);
Result<Json> mark_sync_item_failed(Database& db, std::string_view id, std::string_view error);
Result<Json> mark_sync_entity_synced(Database& db, std::string_view entity_id,
                                     const std::optional<std::string>& entity_type);

}  // namespace qrn::sync
