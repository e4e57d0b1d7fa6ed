#pragma once

// The restaurant's floor: its tables, with the area and place each one has on the till's plan.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

struct DiningTable {
    std::string id;
    std::uint32_t table_number = 0;
    std::uint32_t capacity = 0;
    std::string status = "Available";
    std::optional<std::string> current_order_id;
    std::string area;
    // Place on the plan, in grid cells from the top left of the area.
    std::uint32_t position_x = 0;
    std::uint32_t position_y = 0;

    // `id` may be absent or empty (a new table); `status`, `area` and the position have defaults.
    static Result<DiningTable> from_json(const Json& j);
    Json to_json() const;
};

// Every table, by area, then number.
Result<Json> list_tables(Database& db);
// Adds the table, or replaces the one with the same id; answers the stored record. Numbers and
// capacities start at 1, and a number belongs to one table only.
Result<Json> save_table(Database& db, DiningTable table);
// An id that matches no table is an error.
Result<Json> delete_table(Database& db, std::string_view table_id);
// save_table's write on a connection the caller holds (inside its transaction); errors without
// the prefix.
Result<Json> write_table(Connection& conn, DiningTable table);

}  // namespace qrn::store
