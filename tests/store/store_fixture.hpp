/*
 * Gives a test a real database and two ways into it, commands and plain SQL. StoreFixture opens
 * the store in its own folder and registers it, with an AppState, in the registry its dispatcher
 * uses, so what call changes can be inspected through value and count. Statements that change rows
 * go through a writer connection, queries through a reader.
 */
#pragma once

// A fresh local store in a temporary folder, with the command bridge over it, and small SQL
// helpers for arranging and inspecting rows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "bridge/dispatcher.hpp"
#include "store/schema.hpp"
#include "support/temp_dir.hpp"

namespace qrn::test {

inline std::shared_ptr<store::Database> open_store(const std::filesystem::path& dir,
                                                   store::PoolOptions options = {}) {
    auto db = store::open_local_store(dir, options);
    if (!db) throw std::runtime_error("store did not open: " + db.error());
    return *db;
}

// ASSERT_TRUE returns only from this helper: after a failure the calling test is marked failed but
// runs on.
inline void sql_exec(store::Database& db, const std::string& sql) {
    auto conn = db.acquire_writer();
    ASSERT_TRUE(conn) << conn.error();
    auto done = (*conn)->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
}

// First column of the first row as text (integers and reals are printed), or nullopt for NULL
// or no row.
inline std::optional<std::string> sql_value(store::Database& db, const std::string& sql) {
    auto conn = db.acquire_reader();
    if (!conn) throw std::runtime_error(conn.error());
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) throw std::runtime_error(sql + ": " + stmt.error());
    auto row = stmt->step();
    if (!row) throw std::runtime_error(sql + ": " + row.error());
    if (!*row || stmt->is_null(0)) return std::nullopt;
    // Integers are tried first, so 2 gives "2", while a real goes through std::to_string with six
    // decimals: 20.5 gives "20.500000".
    if (auto i = stmt->integer(0)) return std::to_string(*i);
    if (auto t = stmt->text(0)) return *t;
    return std::to_string(*stmt->real(0));
}

// NULL or no row counts as 0; text that does not start with a number makes std::stoll throw.
inline std::int64_t sql_count(store::Database& db, const std::string& sql) {
    return std::stoll(sql_value(db, sql).value_or("0"));
}

// Member order matters: the folder exists before the store opens in it, and the registry and
// runtime before the dispatcher that refers to them.
struct StoreFixture {
    TempDir dir;
    std::shared_ptr<store::Database> db = open_store(dir.path() / "data");
    Runtime runtime{1, 2};
    StateRegistry states;
    std::shared_ptr<AppState> app = std::make_shared<AppState>();
    Dispatcher dispatcher{command_table(), states, runtime};

    StoreFixture() {
        states.manage(db);
        states.manage(app);
    }

    Result<Json> call(std::string_view command, const Json& args = Json::object()) {
        return dispatcher.call_inline(command, args);
    }
    void exec(const std::string& sql) { sql_exec(*db, sql); }
    std::optional<std::string> value(const std::string& sql) { return sql_value(*db, sql); }
    std::int64_t count(const std::string& sql) { return sql_count(*db, sql); }
};

}  // namespace qrn::test
