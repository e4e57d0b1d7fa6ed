#pragma once

// The local database handle: a small pool of SQLite connections to one file, shared by the
// commands and the sync worker. The file runs with a write-ahead log, so readers never wait for
// the writer: the pool lends one writer connection, to one caller at a time, and up to four
// reader connections that only read. Each connection enforces foreign keys, waits up to 5 s on a
// locked database and keeps its last 100 prepared statements. A caller borrows one connection
// for the length of its work (one statement, or one short transaction) and gives it back.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qrn::store {

struct PoolOptions {
    unsigned max_connections = 5;  // the writer and up to this many less one readers (at least 1)
    std::chrono::milliseconds acquire_timeout{30'000};
    std::chrono::seconds idle_timeout{600};
    std::chrono::seconds max_lifetime{1800};
    bool test_before_acquire = true;
    std::chrono::milliseconds busy_timeout{5'000};
    std::size_t statement_cache_capacity = 100;
    // A commit that leaves this many pages in the write-ahead log copies them back into the
    // database (a passive checkpoint, as SQLite's automatic one) ...
    unsigned wal_autocheckpoint = 1000;
    // ... and when readers kept those checkpoints from emptying it up to this many pages, the
    // commit waits for them to leave the log and starts it from the beginning again. Whenever
    // the log starts over, its file is cut back to the size of `wal_autocheckpoint` pages.
    unsigned wal_restart_pages = 4000;
};

class Connection;

// A prepared statement borrowed from a connection's cache (or owned, when the cached one is
// busy). Giving it back resets it and clears its bindings. Parameters are 1-based, columns
// 0-based, as in SQLite.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    // True when a row is ready, false when the statement is done.
    Result<bool> step();
    // Steps to the end; for statements that return no rows.
    Result<void> run();

    int column_count() const;
    std::string_view column_name(int column) const;
    bool is_null(int column) const;
    // Typed reads by storage class: nullopt when the value is NULL or of another class.
    std::optional<std::string> text(int column) const;
    std::optional<std::string_view> text_view(int column) const;  // valid until the next step
    std::optional<std::int64_t> integer(int column) const;
    std::optional<double> real(int column) const;  // INTEGER values are widened

  private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* stmt, bool cached);

    Connection* owner_;
    sqlite3_stmt* stmt_;
    bool cached_;
};

class Connection {
  public:
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Role { Reader, Writer };
    // A reader refuses to write ("PRAGMA query_only"). `wal`: the file runs with a write-ahead
    // log; otherwise with the rollback journal.
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                    const PoolOptions& options, Role role,
                                                    bool wal);

    // Prepared (or taken from the cache): the error is SQLite's message.
    Result<Statement> prepare(std::string_view sql);
    // Runs one statement that returns no rows.
    Result<void> execute(std::string_view sql);

    // The names of a table's columns ("PRAGMA table_info(<table>)"), in table order.
    Result<std::vector<std::string>> column_names(std::string_view table);
    // Whether a table has a column: its names are read as above, then remembered until the
    // schema changes.
    Result<bool> has_column(std::string_view table, std::string_view column);

    std::string last_error() const;
    sqlite3* raw() const { return db_; }

  private:
    friend class Database;
    friend class Statement;
    Connection(sqlite3* db, const PoolOptions& options, Role role);
    void give_back(sqlite3_stmt* stmt);
    static int after_commit(void* self, sqlite3* db, const char* schema, int pages);

    struct CacheEntry {
        std::string sql;
        sqlite3_stmt* stmt;
        bool in_use;
    };

    sqlite3* db_;
    Role role_;
    std::size_t cache_capacity_;
    int autocheckpoint_, restart_pages_;
    int next_checkpoint_;  // log pages at which the next commit checkpoints
    std::chrono::milliseconds busy_timeout_;
    int log_pages_ = 0;            // in the log after the last commit
    std::list<CacheEntry> cache_;  // most recently used first
    std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> by_sql_;
    std::int64_t columns_schema_ = -1;  // the schema version `columns_` was read at
    std::unordered_map<std::string, std::vector<std::string>> columns_;
    std::chrono::steady_clock::time_point opened_at_;
    std::chrono::steady_clock::time_point idle_since_;
};

class Database;

// A connection on loan from the pool; returned when this goes out of scope.
class PooledConnection {
  public:
    PooledConnection(std::shared_ptr<Database> pool, std::unique_ptr<Connection> conn);
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

  private:
    std::shared_ptr<Database> pool_;
    std::unique_ptr<Connection> conn_;
};

// "BEGIN IMMEDIATE" ... "COMMIT": rolled back unless committed. Immediate, so that a number
// search and the inserts that depend on it see no other writer in between. On a reader, "BEGIN"
// (deferred): its statements then read one snapshot.
class Transaction {
  public:
    static Result<Transaction> begin_immediate(Connection& conn);
    static Result<Transaction> begin_read(Connection& conn);
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

  private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

class Database : public std::enable_shared_from_this<Database> {
  public:
    // Opens the pool on "sqlite://<path>" and makes its first connection.
    static Result<std::shared_ptr<Database>> open(const std::filesystem::path& file,
                                                  PoolOptions options = {});
    // "sqlite://" followed by the file's path.
    static Result<std::filesystem::path> parse_connection_text(std::string_view text);

    const std::string& connection_text() const { return connection_text_; }
    const std::filesystem::path& file() const { return file_; }
    const PoolOptions& options() const { return options_; }

    // A reader connection. Waits (first come, first served among readers) up to the acquire
    // time-out for a free one; never behind a writer.
    Result<PooledConnection> acquire_reader();
    // The writer connection, for any statement that writes. Writers of this process queue here,
    // first come first served, rather than in SQLite's busy handler, which is not fair and gives
    // up after the busy time-out; other processes still meet SQLite's own locking.
    Result<PooledConnection> acquire_writer();

    // Copies the whole write-ahead log into the database and empties it (at a clean exit).
    Result<void> checkpoint();

    // True when the file runs with the write-ahead log.
    bool wal() const { return wal_; }
    // Connections currently open (lent out or idle).
    unsigned open_connections() const;

    // Private: use open().
    Database(std::filesystem::path file, PoolOptions options);

  private:
    friend class PooledConnection;
    struct Waiter {
        std::condition_variable cv;
        std::unique_ptr<Connection> handed;  // a connection passed straight to this waiter
        bool may_open = false;               // or leave to open a new one
    };
    // The connections of one role, with their own limit and queue.
    struct Lane {
        Connection::Role role;
        unsigned capacity;
        std::vector<std::unique_ptr<Connection>> idle;  // most recently returned last
        std::deque<Waiter*> waiters;
        unsigned open_count = 0;
    };

    Lane& lane(Connection::Role role) {
        return role == Connection::Role::Writer ? writer_ : readers_;
    }
    Result<PooledConnection> acquire(Lane& lane);
    void release(std::unique_ptr<Connection> conn);
    bool expired(const Connection& conn, std::chrono::steady_clock::time_point now) const;
    bool healthy(Connection& conn);
    void hand_over_locked(Lane& lane);

    std::filesystem::path file_;
    std::string connection_text_;
    PoolOptions options_;
    bool wal_ = false;

    mutable std::mutex mutex_;
    Lane writer_, readers_;
};

// The text SQLite gives for a failed step or preparation on this connection.
std::string sqlite_error(sqlite3* db);

// Deletes the row of `table` (a name from the code, never from outside) with this id. Errors
// start with `prefix`; an id that matches no row is "<prefix>no <noun> with id <id>".
Result<void> delete_by_id(Database& db, std::string_view table, std::string_view id,
                          const std::string& prefix, std::string_view noun);

}  // namespace qrn::store
