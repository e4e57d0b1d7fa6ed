#pragma once

// One menu and one floor for the whole restaurant. The catalogue (products, tables, the kitchen
// setup) is edited on one station and published whole with a version; every station keeps the
// newest copy it has heard in its own store, so it works offline, and replaces it when a newer
// one comes. Versions are ordered by number, then by the publishing station's id, so two
// stations that publish at once agree on which copy wins.

#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

// {version, editor, products: [every product], tables: [every table], kitchenSetup}
Result<Json> get_catalogue(Database& db);
// After an edit on this station: the next version, published by `editor` (this station's id),
// as get_catalogue answers it.
Result<Json> publish_catalogue(Database& db, const std::string& editor);
// A copy heard from another station: kept when newer than the stored one, replacing products,
// tables and the kitchen setup in one transaction (a copy that does not check out changes
// nothing). Answers {applied, version, editor}.
Result<Json> apply_catalogue(Database& db, const Json& catalogue);

// The table behind the version; run with the schema.
Result<void> prepare_catalogue_table(Connection& conn);

}  // namespace qrn::store
