#pragma once

// A durable list of receipts and tickets still to print. The page prints them and reports each
// outcome; the host never prints a job by itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

// Returns the new job's id.
Result<std::string> enqueue_print_job(Database& db, std::string_view order_id,
                                      const std::optional<std::string>& order_number,
                                      const std::optional<std::string>& template_name,
                                      std::string_view payload);
// Pending and failed jobs that have retries left, oldest first; limit 20 by default, 1 to 100.
Result<Json> list_pending_print_jobs(Database& db, std::optional<std::int64_t> limit);
Result<Json> mark_print_job_printed(Database& db, std::string_view id);
Result<Json> mark_print_job_failed(Database& db, std::string_view id, std::string_view error);

}  // namespace qrn::store
