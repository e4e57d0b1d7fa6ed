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

    // `id` may be absent or empty (a new product); `is_available` defaults to true.
    static Result<Product> from_json(const Json& j);
    Json to_json() const;
};

// Available products by category, then name.
Result<Json> get_products(Database& db);
// Every product, the unavailable ones too (the menu editor shows them to switch back on).
Result<Json> list_all_products(Database& db);
// An id that matches no product is an error.
Result<Json> get_product_by_id(Database& db, std::string_view product_id);
Result<Json> update_product_availability(Database& db, std::string_view product_id,
                                         bool is_available);
// Adds the product, or replaces the one with the same id; answers the stored record (a new one
// gets a fresh id). Name and category must not be blank, the price a finite number >= 0.
Result<Json> save_product(Database& db, Product product);
// An id that matches no product is an error.
Result<Json> delete_product(Database& db, std::string_view product_id);
// save_product's write on a connection the caller holds (inside its transaction); errors
// without the prefix.
Result<Json> write_product(Connection& conn, Product product);
// Nothing to fetch: the catalogue has no backend source in this release.
Json sync_products_from_backend();

}  // namespace qrn::store
