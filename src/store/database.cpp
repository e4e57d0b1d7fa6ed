#include "store/database.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace qrn::store {

std::string sqlite_error(sqlite3* db) {
    if (db == nullptr) return "out of memory";
    return sqlite3_errmsg(db);
}

Result<void> delete_by_id(Database& db, std::string_view table, std::string_view id,
                          const std::string& prefix, std::string_view noun) {
    auto pooled = db.acquire_writer();
    if (!pooled) return fail(prefix + pooled.error());
    auto stmt = (*pooled)->prepare("DELETE FROM " + std::string(table) + " WHERE id = ?");
    if (!stmt) return fail(prefix + stmt.error());
    stmt->bind(1, id);
    if (auto done = stmt->run(); !done) return fail(prefix + done.error());
    if (sqlite3_changes((*pooled)->raw()) == 0)
        return fail(prefix + "no " + std::string(noun) + " with id " + std::string(id));
    return {};
}

// --- Statement -------------------------------------------------------------------------------

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, bool cached)
    : owner_(owner), stmt_(stmt), cached_(cached) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), cached_(other.cached_) {
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (cached_) {
        owner_->give_back(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

// Bind errors (index out of range, out of memory) surface at the next step as the statement's
// own error, so binding stays chainable.
Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bind_null(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(sqlite_error(sqlite3_db_handle(stmt_)));
}

Result<void> Statement::run() {
    while (QRN_TRY(step())) {
    }
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? std::string_view(name) : std::string_view();
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string_view(data ? data : "", static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::text(int column) const {
    auto view = text_view(column);
    if (!view) return std::nullopt;
    return std::string(*view);
}

std::optional<std::int64_t> Statement::integer(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

std::optional<double> Statement::real(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_double(stmt_, column);
}

// --- Connection ------------------------------------------------------------------------------

Connection::Connection(sqlite3* db, const PoolOptions& options, Role role)
    : db_(db),
      role_(role),
      cache_capacity_(options.statement_cache_capacity),
      autocheckpoint_(static_cast<int>(options.wal_autocheckpoint)),
      restart_pages_(static_cast<int>(options.wal_restart_pages)),
      next_checkpoint_(autocheckpoint_),
      busy_timeout_(options.busy_timeout),
      opened_at_(std::chrono::steady_clock::now()),
      idle_since_(opened_at_) {}

Connection::~Connection() {
    for (auto& entry : cache_) sqlite3_finalize(entry.stmt);
    sqlite3_close_v2(db_);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     const PoolOptions& options, Role role,
                                                     bool wal) {
    sqlite3* db = nullptr;
    // One thread uses a connection at a time, so SQLite's own per-connection mutex is not needed.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = sqlite_error(db);
        sqlite3_close_v2(db);
        return fail(text);
    }
    // SQLite quietly opens a file it may not write read-only; a till that starts that way would
    // fail every order later, so it is refused here, at start-up.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        return fail(sqlite3_errstr(SQLITE_READONLY));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
    std::unique_ptr<Connection> conn(new Connection(db, options, role));
    QRN_TRY(conn->execute("PRAGMA foreign_keys = ON"));
    if (wal) {
        // With the log, a commit is durable once its frames are synced: FULL syncs the log at
        // every commit. The log's file and folder entry are synced by SQLite when it is created.
        QRN_TRY(conn->execute("PRAGMA synchronous = FULL"));
        sqlite3_wal_hook(db, &Connection::after_commit, conn.get());
        auto page = QRN_TRY(conn->prepare("PRAGMA page_size"));
        const std::int64_t page_size = QRN_TRY(page.step()) ? page.integer(0).value_or(4096) : 4096;
        QRN_TRY(conn->execute("PRAGMA journal_size_limit = " +
                              std::to_string(page_size * options.wal_autocheckpoint)));
    } else {
        // A commit in rollback-journal mode is durable only once the journal's removal reaches
        // the disk: EXTRA syncs the folder after it, so an answered write survives a power cut.
        QRN_TRY(conn->execute("PRAGMA synchronous = EXTRA"));
    }
    if (role == Role::Reader) QRN_TRY(conn->execute("PRAGMA query_only = 1"));
    return conn;
}

// Runs after every commit that wrote to the log, on the committing connection (SQLite's
// automatic checkpoint is such a hook; this one replaces it and adds the restart).
int Connection::after_commit(void* self, sqlite3* db, const char* schema, int pages) {
    auto* conn = static_cast<Connection*>(self);
    if (pages < conn->log_pages_) conn->next_checkpoint_ = conn->autocheckpoint_;  // started over
    conn->log_pages_ = pages;
    if (conn->autocheckpoint_ <= 0 || pages < conn->next_checkpoint_) return SQLITE_OK;
    // The commit is done whatever the checkpoint gives. One that readers kept from finishing is
    // tried again once the log has grown as much again, not at the next commit: every try syncs
    // the database file, and listings back to back would otherwise cost each order two syncs.
    conn->next_checkpoint_ = pages + conn->autocheckpoint_;
    // Passive: copies what no reader still needs, waits for nobody.
    int log = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc != SQLITE_OK || pages < conn->restart_pages_) return SQLITE_OK;
    // The log has grown past its bound: readers kept the checkpoints from finishing, so it never
    // started over. New commits wait here (this connection is the only writer) while readers
    // move on to the last commit, a listing at most; then the copy finishes, and from there new
    // readers read the database file alone, so the restart waits only for the readers already in
    // the log. SQLite's own wait for the copy could starve: it waits for one reader's slot, which
    // the next listing takes again.
    const auto deadline = std::chrono::steady_clock::now() + conn->busy_timeout_;
    for (auto pause = std::chrono::milliseconds(1);
         copied < log && std::chrono::steady_clock::now() < deadline;
         pause = std::min(pause * 2, std::chrono::milliseconds(16))) {
        std::this_thread::sleep_for(pause);
        rc = sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        if (rc != SQLITE_OK) return SQLITE_OK;
    }
    if (copied == log)
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    return SQLITE_OK;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (auto it = by_sql_.find(sql); it != by_sql_.end()) {
        auto entry = it->second;
        if (!entry->in_use) {
            entry->in_use = true;
            cache_.splice(cache_.begin(), cache_, entry);
            return Statement(this, entry->stmt, true);
        }
    }

    bool cache_it = cache_capacity_ > 0 && !by_sql_.contains(sql);
    if (cache_it && cache_.size() >= cache_capacity_) {
        // Evict the least recently used statement that nobody holds.
        auto victim = std::find_if(cache_.rbegin(), cache_.rend(),
                                   [](const CacheEntry& e) { return !e.in_use; });
        if (victim == cache_.rend()) {
            cache_it = false;
        } else {
            auto it = std::next(victim).base();
            by_sql_.erase(it->sql);
            sqlite3_finalize(it->stmt);
            cache_.erase(it);
        }
    }

    sqlite3_stmt* stmt = nullptr;
    unsigned prep_flags = cache_it ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), prep_flags, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(sqlite_error(db_));
    }
    if (stmt == nullptr) return fail("empty statement");
    if (!cache_it) return Statement(this, stmt, false);

    cache_.push_front(CacheEntry{std::string(sql), stmt, true});
    by_sql_.emplace(cache_.front().sql, cache_.begin());
    return Statement(this, stmt, true);
}

void Connection::give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (auto& entry : cache_) {
        if (entry.stmt == stmt) {
            entry.in_use = false;
            return;
        }
    }
}

Result<void> Connection::execute(std::string_view sql) {
    auto stmt = QRN_TRY(prepare(sql));
    return stmt.run();
}

Result<std::vector<std::string>> Connection::column_names(std::string_view table) {
    auto stmt = QRN_TRY(prepare("PRAGMA table_info(" + std::string(table) + ")"));
    int name_column = -1;
    for (int i = 0; i < stmt.column_count(); ++i)
        if (stmt.column_name(i) == "name") name_column = i;
    std::vector<std::string> names;
    while (QRN_TRY(stmt.step())) {
        if (name_column < 0) continue;
        if (auto name = stmt.text(name_column)) names.push_back(std::move(*name));
    }
    return names;
}

Result<bool> Connection::has_column(std::string_view table, std::string_view column) {
    auto version = QRN_TRY(prepare("PRAGMA schema_version"));
    const std::int64_t schema = QRN_TRY(version.step()) ? version.integer(0).value_or(-1) : -1;
    if (schema != columns_schema_ || schema < 0) {
        columns_.clear();
        columns_schema_ = schema;
    }
    auto it = columns_.find(std::string(table));
    if (it == columns_.end())
        it = columns_.emplace(std::string(table), QRN_TRY(column_names(table))).first;
    return std::ranges::find(it->second, column) != it->second.end();
}

std::string Connection::last_error() const { return sqlite_error(db_); }

// --- Transaction -----------------------------------------------------------------------------

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
    QRN_TRY(conn.execute("BEGIN IMMEDIATE"));
    return Transaction(conn);
}

Result<Transaction> Transaction::begin_read(Connection& conn) {
    QRN_TRY(conn.execute("BEGIN"));
    return Transaction(conn);
}

Transaction::~Transaction() {
    if (conn_ != nullptr && !sqlite3_get_autocommit(conn_->raw())) (void)conn_->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
    auto done = conn_->execute("COMMIT");
    if (done) conn_ = nullptr;
    return done;
}

// --- Pool ------------------------------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<Database> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

PooledConnection::~PooledConnection() {
    if (pool_ && conn_) pool_->release(std::move(conn_));
}

Database::Database(std::filesystem::path file, PoolOptions options)
    : file_(std::move(file)),
      connection_text_("sqlite://" + file_.string()),
      options_(options),
      writer_{Connection::Role::Writer, 1},
      readers_{Connection::Role::Reader, std::max(1u, options.max_connections - 1)} {}

Result<std::filesystem::path> Database::parse_connection_text(std::string_view text) {
    constexpr std::string_view scheme = "sqlite://";
    if (!text.starts_with(scheme) || text.size() == scheme.size())
        return fail("invalid connection text: " + std::string(text));
    return std::filesystem::path(std::string(text.substr(scheme.size())));
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& file,
                                                 PoolOptions options) {
    auto db = std::make_shared<Database>(file, options);
    auto path = QRN_TRY(parse_connection_text(db->connection_text_));
    auto first = QRN_TRY(Connection::open(path, db->options_, Connection::Role::Writer, false));
    // The log is a setting kept in the file: a store from the rollback-journal days is converted
    // here, on its first start, after SQLite has rolled back any transaction a crash left in
    // its journal. Where the file system cannot share the log's index, the store stays with the
    // journal and its folder sync.
    {
        auto mode = QRN_TRY(first->prepare("PRAGMA journal_mode = WAL"));
        db->wal_ = QRN_TRY(mode.step()) && mode.text_view(0) == "wal";
    }
    if (db->wal_) {
        first.reset();
        first = QRN_TRY(Connection::open(path, db->options_, Connection::Role::Writer, true));
    }
    // A log or index file this process may not write leaves the store read-only although the
    // file itself is writable: refused here too, by starting (and dropping) a write.
    QRN_TRY(Transaction::begin_immediate(*first));
    std::lock_guard lock(db->mutex_);
    db->writer_.open_count = 1;
    db->writer_.idle.push_back(std::move(first));
    return db;
}

Result<void> Database::checkpoint() {
    if (!wal_) return {};
    auto writer = QRN_TRY(acquire_writer());
    // Waits (busy handler) for readers still in the log, then empties it.
    return writer->execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

unsigned Database::open_connections() const {
    std::lock_guard lock(mutex_);
    return writer_.open_count + readers_.open_count;
}

bool Database::expired(const Connection& conn, std::chrono::steady_clock::time_point now) const {
    return now - conn.opened_at_ >= options_.max_lifetime ||
           now - conn.idle_since_ >= options_.idle_timeout;
}

bool Database::healthy(Connection& conn) {
    if (!sqlite3_get_autocommit(conn.raw())) return false;  // a transaction left open
    auto stmt = conn.prepare("SELECT 1");
    return stmt && stmt->step().value_or(false);
}

// Lets the lane's first waiter open a connection in place of one that was closed.
void Database::hand_over_locked(Lane& lane) {
    if (lane.waiters.empty() || lane.open_count >= lane.capacity) return;
    Waiter* next = lane.waiters.front();
    lane.waiters.pop_front();
    ++lane.open_count;
    next->may_open = true;
    next->cv.notify_one();
}

void Database::release(std::unique_ptr<Connection> conn) {
    auto now = std::chrono::steady_clock::now();
    conn->idle_since_ = now;
    std::unique_ptr<Connection> closing;
    std::unique_lock lock(mutex_);
    Lane& home = lane(conn->role_);
    if (now - conn->opened_at_ >= options_.max_lifetime) {
        closing = std::move(conn);
        --home.open_count;
        hand_over_locked(home);
    } else if (!home.waiters.empty()) {
        Waiter* next = home.waiters.front();
        home.waiters.pop_front();
        next->handed = std::move(conn);
        next->cv.notify_one();
    } else {
        home.idle.push_back(std::move(conn));
    }
    lock.unlock();
    // `closing` closes here, outside the lock.
}

Result<PooledConnection> Database::acquire_reader() { return acquire(readers_); }

Result<PooledConnection> Database::acquire_writer() { return acquire(writer_); }

Result<PooledConnection> Database::acquire(Lane& lane) {
    const auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
    for (;;) {
        std::unique_ptr<Connection> conn;
        bool open_new = false;
        std::vector<std::unique_ptr<Connection>> closing;
        {
            std::unique_lock lock(mutex_);
            if (lane.waiters.empty()) {
                auto now = std::chrono::steady_clock::now();
                while (!lane.idle.empty() && !conn) {
                    auto candidate = std::move(lane.idle.back());
                    lane.idle.pop_back();
                    if (expired(*candidate, now)) {
                        closing.push_back(std::move(candidate));
                        --lane.open_count;
                    } else {
                        conn = std::move(candidate);
                    }
                }
                if (!conn && lane.open_count < lane.capacity) {
                    ++lane.open_count;
                    open_new = true;
                }
            }
            if (!conn && !open_new) {
                Waiter me;
                lane.waiters.push_back(&me);
                while (!me.handed && !me.may_open) {
                    if (me.cv.wait_until(lock, deadline) == std::cv_status::timeout && !me.handed &&
                        !me.may_open) {
                        std::erase(lane.waiters, &me);
                        return fail("pool timed out while waiting for an open connection");
                    }
                }
                conn = std::move(me.handed);
                open_new = me.may_open;
            }
        }
        closing.clear();

        if (open_new) {
            auto opened = Connection::open(file_, options_, lane.role, wal_);
            if (!opened) {
                std::unique_lock lock(mutex_);
                --lane.open_count;
                hand_over_locked(lane);
                return fail(opened.error());
            }
            conn = std::move(*opened);
        } else if (options_.test_before_acquire && !healthy(*conn)) {
            conn.reset();
            std::unique_lock lock(mutex_);
            --lane.open_count;
            hand_over_locked(lane);
            continue;
        }
        return PooledConnection(shared_from_this(), std::move(conn));
    }
}

}  // namespace qrn::store
