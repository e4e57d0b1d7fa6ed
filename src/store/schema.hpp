#pragma once

// The local database's start-up: the data folder, the file, every table and index, and the
// column-by-column upgrade of tables written by earlier versions.

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

inline constexpr const char* kDatabaseFileName = "quorvane.local.sqlite";

// The folder that holds the database: the per-user data folder when it is known, else the
// working directory, else ".".
std::filesystem::path database_dir(const std::optional<std::filesystem::path>& app_dir);

// Creates the folder (a failure is only reported on standard error), opens the pool and brings
// the schema up to date. The error is the fatal text to print before the process stops, for
// example "failed creating orders table: <SQLite's message>".
Result<std::shared_ptr<Database>> open_local_store(const std::filesystem::path& dir,
                                                   PoolOptions options = {});

// Creates or upgrades every table and index on an open pool (fatal errors as above).
Result<void> migrate_schema(Database& db);

}  // namespace qrn::store
