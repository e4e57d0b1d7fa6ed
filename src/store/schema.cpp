/*
 * Opens the local database and brings its layout up to date at start-up. The order matters: a
 * table is created, then given its missing columns, and then indexed, because an index on a
 * missing column fails. Create and index statements use IF NOT EXISTS and upgrades look for the
 * column first, so a later start can repeat them. Steps that go through `required` stop the start
 * on failure, while results cast to void are dropped. No transaction spans the whole run: what
 * finished before a failure stays, and the next start continues from there.
 */
#include "store/schema.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.hpp"
#include "store/catalogue.hpp"
#include "store/day_report.hpp"
#include "store/kitchen.hpp"
#include "store/orders.hpp"
#include "store/payments.hpp"

namespace qrn::store {

namespace {

// IF NOT EXISTS leaves an existing table exactly as it is, and products has no upgrade list here.
// A column added to this text alone would therefore reach new databases but not existing ones.
constexpr const char* kCreateProducts = R"(CREATE TABLE IF NOT EXISTS products (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    price REAL NOT NULL,
    category TEXT NOT NULL,
    description TEXT,
    image_url TEXT,
    is_available INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    synced_at TEXT
))";

// The email is both UNIQUE and NOT NULL, so a member cannot be stored without one or share it with
// another; phone and pin may be NULL.
constexpr const char* kCreateStaff = R"(CREATE TABLE IF NOT EXISTS staff (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT UNIQUE NOT NULL,
    phone TEXT,
    role TEXT NOT NULL,
    permissions TEXT NOT NULL,
    pin TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    synced_at TEXT
))";

// The floor plan columns area, position_x and position_y are not listed: kTableUpgrades adds them
// to new and old databases alike. The UNIQUE table_number stands behind the clash test in
// write_table.
constexpr const char* kCreateTables = R"(CREATE TABLE IF NOT EXISTS tables (
    id TEXT PRIMARY KEY,
    table_number INTEGER UNIQUE NOT NULL,
    capacity INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'Available',
    current_order_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    synced_at TEXT
))";

// server_order_id is missing here on purpose of layout: even a new table gets it from
// kOrderUpgrades, which runs right after this statement.
constexpr const char* kCreateOrders = R"(CREATE TABLE IF NOT EXISTS orders (
    id TEXT PRIMARY KEY,
    order_number TEXT UNIQUE NOT NULL,
    table_number INTEGER,
    customer_name TEXT,
    customer_phone TEXT,
    customer_address TEXT,
    items TEXT NOT NULL,
    total REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    source TEXT DEFAULT 'pos',
    staff_member TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    synced_at TEXT
))";

// An older table keeps its own layout and gains just the columns in kReservationUpgrades, so
// customer_name or party_size may not exist there. create_reservation_local_first chooses its
// insert by looking for a `payload` column.
constexpr const char* kCreateReservations = R"(CREATE TABLE IF NOT EXISTS reservations (
    id TEXT PRIMARY KEY,
    table_number INTEGER NOT NULL,
    customer_name TEXT NOT NULL,
    customer_phone TEXT NOT NULL,
    customer_email TEXT,
    reservation_date TEXT NOT NULL,
    reservation_time TEXT NOT NULL,
    reservation_end_time TEXT,
    party_size INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'confirmed',
    special_requests TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    synced_at TEXT
))";

// Inserts may leave out priority and max_retries and rely on the defaults, as the reservation
// insert does. A new default here does not change tables that already exist.
constexpr const char* kCreateSyncQueue = R"(CREATE TABLE IF NOT EXISTS sync_queue (
    id TEXT PRIMARY KEY,
    entity_id TEXT,
    entity_type TEXT NOT NULL,
    action TEXT NOT NULL,
    payload TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 0,
    retries INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3,
    last_error TEXT,
    queued_at TEXT NOT NULL,
    next_attempt_at TEXT,
    synced_at TEXT
))";

// The template default applies when an insert leaves the column out; an explicit NULL would break
// the NOT NULL rule.
constexpr const char* kCreatePrintJobs = R"(CREATE TABLE IF NOT EXISTS print_jobs (
    id TEXT PRIMARY KEY,
    order_id TEXT NOT NULL,
    order_number TEXT,
    template TEXT NOT NULL DEFAULT 'POS',
    payload TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    retries INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 5,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    printed_at TEXT
))";

// A column added to a table of an earlier version when it is missing: the statements run in
// order and any error is dropped (the table simply stays without that column).
struct ColumnUpgrade {
    // Must be the column the statements add. With another name here, the upgrade would be tried
    // again at every start.
    const char* column;
    // A view of the braced list, not a copy. The lists belong to the static arrays below and live
    // as long as they do.
    std::initializer_list<const char*> statements;
    bool all_or_nothing = false;  // in one transaction, so no row keeps a half-made column
};

// Rows that exist already take the constant defaults, so an old order reads as items '[]' and
// total 0. SQLite cannot add a UNIQUE column with ALTER TABLE, so order_number is added plain,
// filled, and then given a unique index. The filling takes the first six characters of the id:
// "3f9a1c77" gives "ORD-3f9a1c".
const ColumnUpgrade kOrderUpgrades[] = {
    {"items", {"ALTER TABLE orders ADD COLUMN items TEXT NOT NULL DEFAULT '[]'"}},
    {"total", {"ALTER TABLE orders ADD COLUMN total REAL NOT NULL DEFAULT 0"}},
    {"table_number", {"ALTER TABLE orders ADD COLUMN table_number INTEGER"}},
    {"customer_name", {"ALTER TABLE orders ADD COLUMN customer_name TEXT"}},
    {"customer_phone", {"ALTER TABLE orders ADD COLUMN customer_phone TEXT"}},
    {"customer_address", {"ALTER TABLE orders ADD COLUMN customer_address TEXT"}},
    {"order_number",
     {"ALTER TABLE orders ADD COLUMN order_number TEXT",
      "UPDATE orders SET order_number = 'ORD-' || substr(id, 1, 6) WHERE order_number IS NULL",
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_order_number ON orders(order_number)"}},
    // SQLite adds a NOT NULL column to a table with rows only with a constant default; the rows
    // then get the time of the migration.
    {"created_at",
     {"ALTER TABLE orders ADD COLUMN created_at TEXT NOT NULL DEFAULT ''",
      "UPDATE orders SET created_at = datetime('now') WHERE created_at = ''"},
     true},
    {"updated_at",
     {"ALTER TABLE orders ADD COLUMN updated_at TEXT NOT NULL DEFAULT ''",
      "UPDATE orders SET updated_at = datetime('now') WHERE updated_at = ''"},
     true},
    {"staff_member", {"ALTER TABLE orders ADD COLUMN staff_member TEXT"}},
    {"source", {"ALTER TABLE orders ADD COLUMN source TEXT DEFAULT 'pos'"}},
    {"synced_at", {"ALTER TABLE orders ADD COLUMN synced_at TEXT"}},
    {"server_order_id", {"ALTER TABLE orders ADD COLUMN server_order_id TEXT"}},
};

// Added without NOT NULL, since SQLite would then ask for a default; older rows hold NULL in these
// columns, and readers must expect that.
const ColumnUpgrade kReservationUpgrades[] = {
    {"reservation_date", {"ALTER TABLE reservations ADD COLUMN reservation_date TEXT"}},
    {"table_number", {"ALTER TABLE reservations ADD COLUMN table_number INTEGER"}},
    {"reservation_time", {"ALTER TABLE reservations ADD COLUMN reservation_time TEXT"}},
    {"reservation_end_time", {"ALTER TABLE reservations ADD COLUMN reservation_end_time TEXT"}},
};

// Where each table sits on the till's floor plan.
const ColumnUpgrade kTableUpgrades[] = {
    {"area", {"ALTER TABLE tables ADD COLUMN area TEXT NOT NULL DEFAULT ''"}},
    {"position_x", {"ALTER TABLE tables ADD COLUMN position_x INTEGER NOT NULL DEFAULT 0"}},
    {"position_y", {"ALTER TABLE tables ADD COLUMN position_y INTEGER NOT NULL DEFAULT 0"}},
};

// Must run before the indexes on priority, next_attempt_at and entity_id are built. Items queued
// before entity_id existed get their own id as its value.
const ColumnUpgrade kSyncQueueUpgrades[] = {
    {"priority", {"ALTER TABLE sync_queue ADD COLUMN priority INTEGER NOT NULL DEFAULT 0"}},
    {"max_retries", {"ALTER TABLE sync_queue ADD COLUMN max_retries INTEGER NOT NULL DEFAULT 3"}},
    {"last_error", {"ALTER TABLE sync_queue ADD COLUMN last_error TEXT"}},
    {"next_attempt_at", {"ALTER TABLE sync_queue ADD COLUMN next_attempt_at TEXT"}},
    {"entity_id",
     {"ALTER TABLE sync_queue ADD COLUMN entity_id TEXT",
      "UPDATE sync_queue SET entity_id = id WHERE entity_id IS NULL"}},
    {"synced_at", {"ALTER TABLE sync_queue ADD COLUMN synced_at TEXT"}},
};

// The column list is read once, before the upgrades; a failed read counts as no columns.
template <std::size_t N>
void upgrade_columns(Connection& conn, const char* table, const ColumnUpgrade (&upgrades)[N]) {
    // One read is enough because an upgrade adds no column but its own. If the read fails, every
    // upgrade is tried; on a column that exists, ALTER TABLE fails and the error is dropped, and
    // the order_number and entity_id updates touch NULL values alone.
    auto existing = conn.column_names(table).value_or(std::vector<std::string>{});
    for (const auto& upgrade : upgrades) {
        if (std::find(existing.begin(), existing.end(), upgrade.column) != existing.end()) continue;
        // The column's presence is the sole sign that an upgrade has run. If created_at were added
        // but its UPDATE failed, the next start would find the column and skip it, leaving those
        // rows with the placeholder; a rollback removes the column so that the upgrade is tried
        // again.
        if (upgrade.all_or_nothing) {
            auto tx = Transaction::begin_immediate(conn);
            if (!tx) continue;
            bool done = true;
            // After the first failure `done` stays false and the remaining statements are not run.
            for (const char* sql : upgrade.statements) done = done && conn.execute(sql).has_value();
            if (done) (void)tx->commit();  // otherwise the guard rolls it back
            continue;
        }
        // Without a transaction each statement takes effect by itself, and a failure does not stop
        // the ones after it.
        for (const char* sql : upgrade.statements) (void)conn.execute(sql);
    }
}

// Puts the name of the step before SQLite's own message, so the fatal text tells which table or
// index failed.
Result<void> required(Connection& conn, const char* sql, const char* message) {
    auto done = conn.execute(sql);
    if (!done) return fail(std::string(message) + ": " + done.error());
    return {};
}

}  // namespace

// A given folder is returned without a test that it exists, since open_local_store creates it. The
// error_code overload reports a failure, such as a deleted working directory, without throwing.
std::filesystem::path database_dir(const std::optional<std::filesystem::path>& app_dir) {
    if (app_dir) return *app_dir;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) return cwd;
    return ".";
}

// Holds one writer connection for the whole run and passes it to each step, so the helpers must
// not borrow a writer themselves.
Result<void> migrate_schema(Database& db) {
    auto conn_or = db.acquire_writer();
    if (!conn_or) return fail("failed to open local sqlite db: " + conn_or.error());
    Connection& conn = **conn_or;

    QRN_TRY(required(conn, kCreateProducts, "failed creating products table"));
    QRN_TRY(required(conn, kCreateStaff, "failed creating staff table"));
    QRN_TRY(required(conn, kCreateTables, "failed creating tables table"));
    upgrade_columns(conn, "tables", kTableUpgrades);
    QRN_TRY(required(conn, kCreateOrders, "failed creating orders table"));
    upgrade_columns(conn, "orders", kOrderUpgrades);
    // status is not among the order upgrades, so an existing orders table must already have it or
    // the start stops here.
    QRN_TRY(required(conn, "CREATE INDEX IF NOT EXISTS idx_orders_status ON orders(status)",
                     "failed creating orders status index"));
    // A failed created_at upgrade shows up here: its own error was dropped, but the index cannot
    // be built without the column.
    QRN_TRY(required(conn, "CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders(created_at)",
                     "failed creating orders created_at index"));
    (void)conn.execute(
        "CREATE INDEX IF NOT EXISTS idx_orders_server_order_id ON orders(server_order_id)");
    QRN_TRY(required(conn, kCreateReservations, "failed creating reservations table"));
    upgrade_columns(conn, "reservations", kReservationUpgrades);
    QRN_TRY(required(conn, kCreateSyncQueue, "failed creating sync_queue table"));
    QRN_TRY(required(conn, kCreatePrintJobs, "failed creating print_jobs table"));
    (void)conn.execute("CREATE INDEX IF NOT EXISTS idx_print_jobs_status ON print_jobs(status)");
    (void)conn.execute(
        "CREATE INDEX IF NOT EXISTS idx_reservations_date ON reservations(reservation_date)");
    (void)conn.execute(
        "CREATE INDEX IF NOT EXISTS idx_reservations_table ON reservations(table_number)");
    // Comes after the table's creation and before its indexes; on a new table it finds the columns
    // present and does nothing.
    upgrade_columns(conn, "sync_queue", kSyncQueueUpgrades);
    (void)conn.execute(
        "CREATE INDEX IF NOT EXISTS idx_sync_queue_priority ON sync_queue(priority)");
    // Required, unlike its neighbours, so a queue that could not be given next_attempt_at stops
    // the start.
    QRN_TRY(required(
        conn,
        "CREATE INDEX IF NOT EXISTS idx_sync_queue_next_attempt ON sync_queue(next_attempt_at)",
        "failed creating sync_queue next_attempt index"));
    (void)conn.execute("CREATE INDEX IF NOT EXISTS idx_sync_queue_entity ON sync_queue(entity_id)");
    // The queue's own order with the due and failed tests beside it: a listing walks it from the
    // front and stops at its limit, rather than reading and sorting every queued payload.
    (void)conn.execute(
        "CREATE INDEX IF NOT EXISTS idx_sync_queue_order ON sync_queue(priority DESC, queued_at, "
        "next_attempt_at, retries, max_retries)");
    // These run last, when the tables above exist, and their errors are passed on without a
    // further prefix.
    QRN_TRY(prepare_order_lines(conn));
    QRN_TRY(prepare_kitchen_tables(conn));
    QRN_TRY(prepare_catalogue_table(conn));
    QRN_TRY(prepare_order_changes(conn));
    QRN_TRY(prepare_payment_tables(conn));
    return {};
}

Result<std::shared_ptr<Database>> open_local_store(const std::filesystem::path& dir,
                                                   PoolOptions options) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Not fatal by itself: if the folder is really unusable, opening the database file fails next
    // and gives the error that counts.
    if (ec) log_stderr("Failed to create app data dir: " + ec.message());

    auto db = Database::open(dir / kDatabaseFileName, options);
    if (!db) return fail("failed to open local sqlite db: " + db.error());
    // Runs before the pool is handed out, so a caller that receives it can rely on the finished
    // schema.
    QRN_TRY(migrate_schema(**db));
    return db;
}

}  // namespace qrn::store
