#pragma once

// The sync worker: every 1.5 s it takes the head of the sync queue and, when remote sync is
// switched on through the environment, posts a new order or reservation to the backend.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "store/database.hpp"

namespace qrn::sync {

using store::Database;

inline constexpr std::chrono::milliseconds kSyncInterval{1500};

// The four environment variables, read afresh at every pass.
struct SyncSettings {
    bool remote_enabled = false;  // QRN_SKIP_REMOTE_SYNC is not "true" in any case
    std::string backend_base;     // QRN_BACKEND_BASE
    std::string tenant_id;        // QRN_TENANT_ID
    std::string restaurant_id;    // QRN_RESTAURANT_ID
};
SyncSettings read_sync_settings();

// The endpoint of an entity type ("order", "reservation"): plain concatenation, no slash fixing.
std::string sync_endpoint(const SyncSettings& settings, std::string_view entity_type);

// A failure to reach the backend at all, as opposed to any other transport error.
bool is_connection_error(std::string_view text);

// "404 Not Found"; "<unknown status code>" stands in for a missing reason phrase.
std::string http_status_text(long status);

// One pass over the head of the queue. Request failures become retries; the error is a
// database failure.
Result<void> process_next_sync_item(Database& db);

// The loop's report after a pass, given the count of consecutive offline passes (updated).
// Returns the line to write on standard error, if any.
std::optional<std::string> offline_report(std::uint32_t& offline_error_count,
                                          const Result<void>& outcome);

// Starts the loop: a pass every `interval` on the blocking pool, timed on the network runtime,
// for as long as the runtime lives. Returns at once.
void sync_worker_loop(Runtime& runtime, std::shared_ptr<Database> db,
                      std::chrono::milliseconds interval = kSyncInterval);

// One pass now, in the caller's task.
Result<Json> trigger_sync_now(Database& db);

// Whether this host sends the queue to a backend at all ({sending}): without a cloud account
// set up (QRN_SKIP_REMOTE_SYNC left on) the queue only records what this till keeps.
Json cloud_sync_state();

}  // namespace qrn::sync
