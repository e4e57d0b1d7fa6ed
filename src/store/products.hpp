#pragma once

// The product catalogue read by the till.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "store/database.hpp"

namespace qrn::store {

struct Product {
    std::string id;
    std::string name;
    double price = 0;
    std::string category;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    bool is_available = true;

    Json to_json() const;
};

// Available products by category, then name.
Result<Json> get_products(Database& db);
// An id that matches no product is an error.
Result<Json> get_product_by_id(Database& db, std::string_view product_id);
Result<Json> update_product_availability(Database& db, std::string_view product_id,
                                         bool is_available);
// Nothing to fetch: the catalogue has no backend source in this release.
Json sync_products_from_backend();

}  // namespace qrn::store
