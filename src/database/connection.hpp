#pragma once
// One SQLite connection with its cache of prepared statements, and the strict row decoding that
// every fetch of the system shares. A connection serves one thread at a time: the pool lends it
// out whole.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/db_error.hpp"

namespace kavex::database {

class Statement;

// A result row of a running statement. Valid until the statement steps again.
class Row {
 public:
  explicit Row(Statement& stmt) : stmt_(&stmt) {}

  int column_count() const;
  // The position of a column by name, or -1.
  int find(std::string_view column) const;
  sqlite3_stmt* raw() const;

 private:
  Statement* stmt_;
};

// Decodes the fields of one row strictly by storage class: TEXT only into texts, REAL only into
// floats, INTEGER only into integers and flags; NULL gives an absent value or the zero value.
// Fields are read in order and the first failure is kept: once failed, later reads return zero
// values and `status()` reports the first error, so a record is never returned half filled.
class RowDecoder {
 public:
  explicit RowDecoder(const Row& row) : row_(row) {}

  std::string text(std::string_view column);
  std::optional<std::string> optional_text(std::string_view column);
  double real(std::string_view column);
  std::optional<double> optional_real(std::string_view column);
  std::int64_t int64(std::string_view column);
  std::optional<std::int64_t> optional_int64(std::string_view column);
  std::int32_t int32(std::string_view column);
  std::optional<std::int32_t> optional_int32(std::string_view column);
  bool flag(std::string_view column);

  // The same by position (from 0), for rows that are tuples of columns.
  std::string text(int index);
  std::optional<std::string> optional_text(int index);
  double real(int index);
  std::int64_t int64(int index);
  std::optional<std::int64_t> optional_int64(int index);
  std::int32_t int32(int index);
  bool flag(int index);

  bool ok() const { return !error_; }
  DbResult<void> status() const;

 private:
  enum class Want { Text, Real, Integer };
  // The column's position when its value may be read as `want`; -1 when it is NULL or failed.
  int locate(std::string_view column, Want want);
  int check(int index, std::string_view column, Want want);
  void fail(std::string text);

  const Row& row_;
  std::optional<DbError> error_;
};

// A prepared statement on loan from its connection's cache. Bindings and state are reset when
// the loan ends, so the next user finds it fresh.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind(int index, std::int64_t number);
  void bind(int index, std::int32_t number) { bind(index, std::int64_t(number)); }
  void bind(int index, bool flag) { bind(index, std::int64_t(flag ? 1 : 0)); }
  void bind(int index, double number);
  void bind(int index, std::nullopt_t);
  template <class T>
  void bind(int index, const std::optional<T>& maybe) {
    if (maybe) bind(index, *maybe);
    else bind(index, std::nullopt);
  }

  template <class... Args>
  void bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
  }

  // Runs to the next row: true when a row is ready, false when done.
  DbResult<bool> step();
  Row row() { return Row(*this); }
  void reset();

  sqlite3_stmt* raw() const { return stmt_; }
  int find_column(std::string_view name);

 private:
  friend class Connection;
  friend class StatementLease;
  Statement(class Connection& conn, sqlite3_stmt* stmt, bool cached);

  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool cached_;
  bool in_use_ = false;
  int bind_error_ = SQLITE_OK;
  // Column names, looked up once per execution: decoding by name must not scan names per field.
  std::vector<std::pair<std::string, int>> columns_;
  bool columns_known_ = false;
};

// Hands a cached statement back (reset and unbound) when it goes out of scope.
class StatementLease {
 public:
  explicit StatementLease(Statement* stmt) : stmt_(stmt) {}
  StatementLease(StatementLease&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease();

  Statement* operator->() const { return stmt_; }
  Statement& operator*() const { return *stmt_; }

 private:
  Statement* stmt_;
};

struct ConnectionSettings {
  std::chrono::milliseconds busy_timeout{5000};
  std::size_t statement_cache = 100;
  // Page cache per connection, in KiB. SQLite's 2 MiB default spills the index pages of a large
  // insert to disk; 16 MiB keeps them in memory, while a larger cache slows the long scans of
  // start-up. Temporary tables and sorts stay in memory too: a full note listing sorts its rows.
  std::int64_t cache_kib = 16 * 1024;
  bool temp_store_memory = true;
};

class Connection {
 public:
  // Opens `path` by its file name (no URI parsing: a home folder may hold "?" or "#"), for reading
  // and writing, creating it when missing, and applies the per-connection settings.
  static DbResult<std::unique_ptr<Connection>> open(const std::string& path,
                                                    const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement from the cache, prepared on first use of the text.
  DbResult<StatementLease> prepare(std::string_view sql);

  // Runs a text of several statements in order, rows discarded; the first failure ends it.
  DbResult<void> execute_batch(std::string_view sql);

  // One statement with its parameters; answers the number of rows it changed.
  template <class... Args>
  DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind_all(args...);
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    return changes();
  }

  // Every row, decoded by `decode(const Row&) -> DbResult<T>`; the first failing row fails all.
  template <class Decode, class... Args>
  auto fetch_all(std::string_view sql, Decode decode, const Args&... args)
      -> DbResult<std::vector<typename std::invoke_result_t<Decode, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<Decode, const Row&>::value_type;
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind_all(args...);
    std::vector<T> out;
    for (;;) {
      auto more = (*stmt)->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto item = decode((*stmt)->row());
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }

  // The first row, or nothing when the query yields none.
  template <class Decode, class... Args>
  auto fetch_optional(std::string_view sql, Decode decode, const Args&... args)
      -> DbResult<std::optional<typename std::invoke_result_t<Decode, const Row&>::value_type>> {
    using T = typename std::invoke_result_t<Decode, const Row&>::value_type;
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind_all(args...);
    auto more = (*stmt)->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<T>();
    auto item = decode((*stmt)->row());
    if (!item) return std::unexpected(item.error());
    return std::optional<T>(std::move(*item));
  }

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // A cheap round trip that fails on a connection that can no longer serve.
  bool alive();
  sqlite3* raw() const { return db_; }

  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }
  std::chrono::steady_clock::time_point idle_since;

  DbError last_error() const;

 private:
  friend class Statement;
  friend class StatementLease;
  explicit Connection(sqlite3* db, std::size_t cache_capacity);
  void give_back(Statement* stmt);

  sqlite3* db_;
  std::size_t cache_capacity_;
  std::chrono::steady_clock::time_point opened_at_;
  // Most recently used first; the map finds a statement by its text.
  std::list<std::unique_ptr<Statement>> lru_;
  std::unordered_map<std::string_view, std::list<std::unique_ptr<Statement>>::iterator> by_sql_;
};

// Decoders for rows that are plain tuples of columns.
DbResult<std::string> one_text(const Row& row);
DbResult<std::pair<std::string, std::string>> two_texts(const Row& row);
DbResult<std::int64_t> one_int64(const Row& row);

}  // namespace kavex::database
