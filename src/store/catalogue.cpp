/*
 * Keeps the version row that goes with the stored products, tables and kitchen setup, and moves
 * that whole set in and out as JSON. Publishing writes no menu content: it raises the version over
 * what edits have already stored, commits, then reads everything back as the answer. Applying goes
 * the other way: it checks the shape of a heard copy, compares its version with the stored row
 * under the write lock, and replaces content and version in one transaction. The row must exist as
 * a table first, so prepare_catalogue_table runs before the rest.
 */
#include "store/catalogue.hpp"

#include "common/time.hpp"
#include "store/kitchen.hpp"
#include "store/products.hpp"
#include "store/tables.hpp"

namespace qrn::store {

namespace {

// What a station takes from the network at most: far more than any restaurant's menu.
constexpr std::size_t kMaxProducts = 5000;
constexpr std::size_t kMaxTables = 1000;

struct Version {
    std::int64_t number = 0;
    std::string editor;
    // Strict order: with equal numbers, editor "b" beats "a", and an identical pair is not newer,
    // so hearing the same copy twice changes nothing.
    bool newer_than(const Version& other) const {
        return number != other.number ? number > other.number : editor > other.editor;
    }
};

// Before the first publish there is no row, and the result is number 0 with an empty editor, so a
// heard copy numbered 1 or more wins.
Result<Version> stored_version(Connection& conn) {
    auto stmt = conn.prepare("SELECT version, editor FROM catalogue_meta WHERE id = 1");
    if (!stmt) return fail(stmt.error());
    Version v;
    if (QRN_TRY(stmt->step())) {
        v.number = stmt->integer(0).value_or(0);
        v.editor = stmt->text(1).value_or("");
    }
    return v;
}

Result<void> store_version(Connection& conn, const Version& v) {
    // The fixed id turns a second insert into an update, and the numbered parameters let three
    // binds serve both branches.
    auto stmt = conn.prepare(
        "INSERT INTO catalogue_meta (id, version, editor, updated_at) VALUES (1, ?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET version = ?1, editor = ?2, updated_at = ?3");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, v.number).bind(2, v.editor).bind(3, now_rfc3339());
    QRN_TRY(stmt->run());
    return {};
}

Result<Json> snapshot(Database& db, const Version& v) {
    Json out = Json::object();
    out["version"] = v.number;
    out["editor"] = v.editor;
    out["products"] = QRN_TRY(list_all_products(db));
    out["tables"] = QRN_TRY(list_tables(db));
    out["kitchenSetup"] = QRN_TRY(get_kitchen_setup(db));
    return out;
}

}  // namespace

// The CHECK on id limits the table to one row, which stored_version and the upsert rely on.
Result<void> prepare_catalogue_table(Connection& conn) {
    return conn.execute(
        "CREATE TABLE IF NOT EXISTS catalogue_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "version INTEGER NOT NULL, editor TEXT NOT NULL, updated_at TEXT NOT NULL)");
}

Result<Json> get_catalogue(Database& db) {
    const std::string prefix = "Failed to read the menu and floor: ";
    // Declared outside the block so it outlives the borrowed reader, which goes back to the pool
    // before snapshot starts.
    Result<Version> version = fail("");
    {
        auto pooled = db.acquire_reader();
        if (!pooled) return fail(prefix + pooled.error());
        version = stored_version(**pooled);
    }
    if (!version) return fail(prefix + version.error());
    auto out = snapshot(db, *version);
    if (!out) return fail(prefix + out.error());
    return out;
}

Result<Json> publish_catalogue(Database& db, const std::string& editor) {
    const std::string prefix = "Failed to publish the menu and floor: ";
    Version next;
    {
        auto pooled = db.acquire_writer();
        if (!pooled) return fail(prefix + pooled.error());
        auto tx = Transaction::begin_immediate(**pooled);
        if (!tx) return fail(prefix + tx.error());
        auto version = stored_version(**pooled);
        if (!version) return fail(prefix + version.error());
        // Read and raised under one write lock, so two publishes here cannot take the same number:
        // stored 7 gives 8, no row gives 1.
        next = {version->number + 1, editor};
        if (auto done = store_version(**pooled, next); !done) return fail(prefix + done.error());
        if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    }
    // The writer is already back in the pool. An error from this read comes after the commit, so
    // the new version stands.
    return get_catalogue(db);
}

Result<Json> apply_catalogue(Database& db, const Json& catalogue) {
    const std::string prefix = "The menu and floor heard from the network were not kept: ";
    auto r = ObjectReader::open(catalogue, "a menu and floor");
    if (!r) return fail(prefix + r.error());
    Version heard;
    auto number = r->required<std::int64_t>("version");
    auto editor = r->required<std::string>("editor");
    auto products = r->required<Json>("products");
    auto tables = r->required<Json>("tables");
    // Checked before the writer is borrowed, so a malformed copy never queues for it. The limits
    // are inclusive: 5000 products pass, 5001 do not.
    if (!number || !editor || !products || !tables || !products->is_array() ||
        !tables->is_array() || products->size() > kMaxProducts || tables->size() > kMaxTables)
        return fail(prefix + "it is malformed");
    heard = {*number, *editor};

    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    Connection& conn = **pooled;
    auto tx = Transaction::begin_immediate(conn);
    if (!tx) return fail(prefix + tx.error());
    // Read inside the transaction, so no other writer can store a newer version between this
    // comparison and the replacement.
    auto stored = stored_version(conn);
    if (!stored) return fail(prefix + stored.error());
    Json out = Json::object();
    // An older or equal copy is a normal answer, not an error, and carries the version that won.
    if (!heard.newer_than(*stored)) {
        out["applied"] = false;
        out["version"] = stored->number;
        out["editor"] = stored->editor;
        return out;
    }
    // A lambda, so that a failure at any step leaves through one place, where the prefix is added.
    auto replace = [&]() -> Result<void> {
        QRN_TRY(conn.execute("DELETE FROM products"));
        for (const auto& p : *products) QRN_TRY(write_product(conn, QRN_TRY(Product::from_json(p))));
        QRN_TRY(conn.execute("DELETE FROM tables"));
        for (const auto& t : *tables) QRN_TRY(write_table(conn, QRN_TRY(DiningTable::from_json(t))));
        // Optional: when it is absent or not an object, the local setup stays while the rest is
        // replaced.
        if (auto setup = catalogue.find("kitchenSetup");
            setup != catalogue.end() && setup->is_object())
            QRN_TRY(replace_kitchen_setup(conn, *setup));
        QRN_TRY(store_version(conn, heard));
        return {};
    };
    if (auto done = replace(); !done) return fail(prefix + done.error());  // rolled back
    if (auto done = tx->commit(); !done) return fail(prefix + done.error());
    out["applied"] = true;
    out["version"] = heard.number;
    out["editor"] = heard.editor;
    return out;
}

}  // namespace qrn::store
