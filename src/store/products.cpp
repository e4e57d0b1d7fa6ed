/*
 * Reads and writes the product catalogue and answers in JSON. Reads borrow a pooled reader, step
 * through a statement and turn each row first into a Product and then into JSON, so one unreadable
 * row fails the whole call. Saving borrows the writer and leaves the checks and the SQL to
 * write_product, which also works on a connection already inside a caller's transaction. The
 * functions that take a Database put a "Failed to ..." prefix on errors, while write_product
 * returns them bare so that no prefix is added twice.
 */
#include "store/products.hpp"

#include <cmath>
#include <vector>

#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"

namespace qrn::store {

namespace {

// Finds columns by name, because `SELECT *` returns them in table order and that order can differ
// between databases. An index of -1 means the result has no such column, and read_product tests
// for it before asking the statement for a value. Names without a field here, such as created_at,
// are passed over.
struct ProductColumns {
    int id = -1, name = -1, price = -1, category = -1, description = -1, image_url = -1,
        is_available = -1;

    explicit ProductColumns(const Statement& stmt) {
        for (int i = 0; i < stmt.column_count(); ++i) {
            auto n = stmt.column_name(i);
            if (n == "id")
                id = i;
            else if (n == "name")
                name = i;
            else if (n == "price")
                price = i;
            else if (n == "category")
                category = i;
            else if (n == "description")
                description = i;
            else if (n == "image_url")
                image_url = i;
            else if (n == "is_available")
                is_available = i;
        }
    }
};

// A row with a NULL or mistyped required column is reported, not skipped.
Result<Product> read_product(const Statement& stmt, const ProductColumns& col) {
    auto text = [&](int c, const char* name) -> Result<std::string> {
        if (c >= 0)
            if (auto v = stmt.text(c)) return std::move(*v);
        return fail(std::string("column `") + name + "` is missing, NULL or not text");
    };
    Product p;
    p.id = QRN_TRY(text(col.id, "id"));
    p.name = QRN_TRY(text(col.name, "name"));
    auto price = col.price >= 0 ? stmt.real(col.price) : std::nullopt;
    if (!price) return fail("column `price` is missing, NULL or not a number");
    p.price = *price;
    p.category = QRN_TRY(text(col.category, "category"));
    // These two may be absent: a missing column or a NULL leaves the field empty and is no error.
    if (col.description >= 0) p.description = stmt.text(col.description);
    if (col.image_url >= 0) p.image_url = stmt.text(col.image_url);
    auto available = col.is_available >= 0 ? stmt.integer(col.is_available) : std::nullopt;
    if (!available) return fail("column `is_available` is missing, NULL or not an integer");
    // Any non-zero integer reads as true; the writes below store 1 or 0.
    p.is_available = *available != 0;
    return p;
}

}  // namespace

// Checks the shape, not the values: a blank name or a negative price gets through here and is
// refused later by write_product.
Result<Product> Product::from_json(const Json& j) {
    auto r = QRN_TRY(ObjectReader::open(j, "struct Product"));
    Product p;
    p.id = QRN_TRY(r.optional<std::string>("id")).value_or("");
    p.name = QRN_TRY(r.required<std::string>("name"));
    p.price = QRN_TRY(r.required<double>("price"));
    p.category = QRN_TRY(r.required<std::string>("category"));
    p.description = QRN_TRY(r.optional<std::string>("description"));
    p.image_url = QRN_TRY(r.optional<std::string>("image_url"));
    p.is_available = QRN_TRY(r.optional<bool>("is_available")).value_or(true);
    return p;
}

// Empty optionals are written as null rather than left out, so the seven keys are present in each
// answer.
Json Product::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name;
    j["price"] = price;
    j["category"] = category;
    j["description"] = description ? Json(*description) : Json(nullptr);
    j["image_url"] = image_url ? Json(*image_url) : Json(nullptr);
    j["is_available"] = is_available;
    return j;
}

namespace {
// Runs a query without parameters whose result must hold the products columns. The lease in
// `pooled` is declared before the statement and so outlives it. No rows gives an empty array, and
// an error halfway drops the rows already collected.
Result<Json> select_products(Database& db, const char* sql) {
    const std::string prefix = "Failed to fetch products: ";
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare(sql);
    if (!stmt) return fail(prefix + stmt.error());
    std::optional<ProductColumns> columns;
    Json out = Json::array();
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(prefix + row.error());
        if (!*row) break;
        // After the first step: that is where a cached "SELECT *" is re-prepared.
        if (!columns) columns.emplace(*stmt);
        auto product = read_product(*stmt, *columns);
        if (!product) return fail(prefix + product.error());
        out.push_back(product->to_json());
    }
    return out;
}
}  // namespace

// SQLite's default collation compares bytes, so a category "Wine" sorts before "beer".
Result<Json> get_products(Database& db) {
    return select_products(db,
                           "SELECT * FROM products WHERE is_available = 1 ORDER BY category, name");
}

Result<Json> list_all_products(Database& db) {
    return select_products(db, "SELECT * FROM products ORDER BY category, name");
}

Result<Json> get_product_by_id(Database& db, std::string_view product_id) {
    const std::string prefix = "Failed to fetch product: ";
    auto pooled = db.acquire_reader();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare("SELECT * FROM products WHERE id = ?");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, product_id);
    auto row = stmt->step();
    if (!row) return fail(prefix + row.error());
    // The id is the primary key, so one step is enough: either it yields the single match or there
    // is none.
    if (!*row) return fail(prefix + "no product with id " + std::string(product_id));
    auto product = read_product(*stmt, ProductColumns(*stmt));
    if (!product) return fail(prefix + product.error());
    return product->to_json();
}

// Moves updated_at together with the flag and answers null, so a caller that needs the changed
// record has to read it again.
Result<Json> update_product_availability(Database& db, std::string_view product_id,
                                         bool is_available) {
    const std::string prefix = "Failed to update product availability: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt =
        (*pooled)->prepare("UPDATE products SET is_available = ?, updated_at = ? WHERE id = ?");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, is_available ? 1 : 0).bind(2, now_rfc3339()).bind(3, product_id);
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    return Json(nullptr);
}

// The checks come before any SQL, so a refused product leaves the database untouched. The trimmed
// name and category are what is stored and returned.
Result<Json> write_product(Connection& conn, Product product) {
    product.name = trim(product.name);
    product.category = trim(product.category);
    if (product.name.empty()) return fail("the name is empty");
    if (product.category.empty()) return fail("the category is empty");
    // NaN compares false with everything, so `price < 0` alone would let it through; isfinite
    // stops it and infinity too. A price of 0 is accepted.
    if (!std::isfinite(product.price) || product.price < 0)
        return fail("the price must be a number of at least 0");
    if (product.id.empty()) product.id = new_uuid_v4();
    // One statement serves both cases. An insert uses ?8 for both times; an update leaves
    // created_at out of its SET list, so the first creation time survives. The other fields are
    // replaced as a whole: a product sent without a description loses the stored one.
    auto stmt = conn.prepare(
        "INSERT INTO products (id, name, price, category, description, image_url, is_available, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
        "ON CONFLICT(id) DO UPDATE SET name = ?2, price = ?3, category = ?4, description = ?5, "
        "image_url = ?6, is_available = ?7, updated_at = ?8");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, product.id)
        .bind(2, product.name)
        .bind(3, product.price)
        .bind(4, product.category)
        .bind(5, product.description)
        .bind(6, product.image_url)
        .bind(7, product.is_available ? 1 : 0)
        .bind(8, now_rfc3339());
    QRN_TRY(stmt->run());
    // Built from the values just written, without reading the row back.
    return product.to_json();
}

Result<Json> save_product(Database& db, Product product) {
    const std::string prefix = "Failed to save product: ";
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stored = write_product(**pooled, std::move(product));
    if (!stored) return fail(prefix + stored.error());
    return stored;
}

// The prefix is handed down to delete_by_id, so its error is passed on unchanged.
Result<Json> delete_product(Database& db, std::string_view product_id) {
    QRN_TRY(delete_by_id(db, "products", product_id, "Failed to delete product: ", "product"));
    return Json(nullptr);
}

Json sync_products_from_backend() { return 0; }

}  // namespace qrn::store
