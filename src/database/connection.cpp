/*
 * Runs SQL over one SQLite connection and decodes the result rows into typed values. Control
 * starts at prepare(), which lends a compiled statement through a lease; the borrower binds, steps
 * and decodes row by row, and the end of the lease resets the statement for the next borrower.
 * Errors are held back at two points: a failed bind waits in the statement until step(), a failed
 * field waits in the decoder until status().
 */
#include "database/connection.hpp"

#include <fmt/format.h>

#include <cstring>

#include "core/utf8.hpp"

namespace kavex::database {

// ---- Row and decoding ----

int Row::column_count() const { return sqlite3_column_count(stmt_->raw()); }
int Row::find(std::string_view column) const { return stmt_->find_column(column); }
sqlite3_stmt* Row::raw() const { return stmt_->raw(); }

namespace {

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

void RowDecoder::fail(std::string text) {
  if (!error_) error_ = DbError::sql(std::move(text));
}

DbResult<void> RowDecoder::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

// Answers -1 both for NULL and for a wrong type; only the wrong type sets error_. The match is
// exact, with no widening: an INTEGER 3 read as Real fails with "holds INTEGER, expected REAL".
int RowDecoder::check(int index, std::string_view column, Want want) {
  const int type = sqlite3_column_type(row_.raw(), index);
  if (type == SQLITE_NULL) return -1;
  const int expected = want == Want::Text ? SQLITE_TEXT : want == Want::Real ? SQLITE_FLOAT : SQLITE_INTEGER;
  if (type != expected) {
    fail(fmt::format("mismatched types; column \"{}\" holds {}, expected {}", column,
                     storage_class_name(type), storage_class_name(expected)));
    return -1;
  }
  return index;
}

int RowDecoder::locate(std::string_view column, Want want) {
  if (error_) return -1;
  const int index = row_.find(column);
  if (index < 0) {
    fail(fmt::format("no column found for name: {}", column));
    return -1;
  }
  return check(index, column, want);
}

// NULL and failure both come back as an empty string, so a caller tells them apart with ok().
std::string RowDecoder::text(std::string_view column) {
  return optional_text(column).value_or(std::string());
}

std::optional<std::string> RowDecoder::optional_text(std::string_view column) {
  const int i = locate(column, Want::Text);
  if (i < 0) return std::nullopt;
  // The text is fetched before its byte count: the first call may convert the value, and the count
  // must belong to the converted form. Using the count also keeps NUL bytes inside the text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), i));
  std::string_view value(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(row_.raw(), i)));
  if (!core::is_valid_utf8(value)) {
    fail(fmt::format("invalid UTF-8 in column \"{}\"", column));
    return std::nullopt;
  }
  return std::string(value);
}

double RowDecoder::real(std::string_view column) { return optional_real(column).value_or(0.0); }

std::optional<double> RowDecoder::optional_real(std::string_view column) {
  const int i = locate(column, Want::Real);
  if (i < 0) return std::nullopt;
  return sqlite3_column_double(row_.raw(), i);
}

std::int64_t RowDecoder::int64(std::string_view column) { return optional_int64(column).value_or(0); }

std::optional<std::int64_t> RowDecoder::optional_int64(std::string_view column) {
  const int i = locate(column, Want::Integer);
  if (i < 0) return std::nullopt;
  return sqlite3_column_int64(row_.raw(), i);
}

std::int32_t RowDecoder::int32(std::string_view column) { return optional_int32(column).value_or(0); }

std::optional<std::int32_t> RowDecoder::optional_int32(std::string_view column) {
  const auto wide = optional_int64(column);
  if (!wide) return std::nullopt;
  // Checked before the cast, which would wrap: 2147483648 fails here instead of turning into
  // -2147483648.
  if (*wide < INT32_MIN || *wide > INT32_MAX) {
    fail(fmt::format("value {} of column \"{}\" is out of range for a 32-bit integer", *wide, column));
    return std::nullopt;
  }
  return std::int32_t(*wide);
}

bool RowDecoder::flag(std::string_view column) { return optional_int64(column).value_or(0) != 0; }

// Positional forms: the same rules, the position named in the errors.
namespace {

std::string position_name(int index) { return fmt::format("#{}", index); }

}  // namespace

// Does not go through locate(), so the earlier error and the bounds are checked here; SQLite
// leaves a column out of range undefined. With two columns, index 2 already fails.
std::optional<std::string> RowDecoder::optional_text(int index) {
  if (error_) return std::nullopt;
  if (index < 0 || index >= row_.column_count()) {
    fail(fmt::format("column index out of bounds: the len is {} but the index is {}", row_.column_count(), index));
    return std::nullopt;
  }
  const std::string name = position_name(index);
  if (check(index, name, Want::Text) < 0) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row_.raw(), index));
  std::string_view value(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(row_.raw(), index)));
  if (!core::is_valid_utf8(value)) {
    fail(fmt::format("invalid UTF-8 in column \"{}\"", name));
    return std::nullopt;
  }
  return std::string(value);
}

std::string RowDecoder::text(int index) { return optional_text(index).value_or(std::string()); }

std::optional<std::int64_t> RowDecoder::optional_int64(int index) {
  if (error_) return std::nullopt;
  if (index < 0 || index >= row_.column_count()) {
    fail(fmt::format("column index out of bounds: the len is {} but the index is {}", row_.column_count(), index));
    return std::nullopt;
  }
  if (check(index, position_name(index), Want::Integer) < 0) return std::nullopt;
  return sqlite3_column_int64(row_.raw(), index);
}

std::int64_t RowDecoder::int64(int index) { return optional_int64(index).value_or(0); }

std::int32_t RowDecoder::int32(int index) {
  const auto wide = optional_int64(index);
  if (!wide) return 0;
  if (*wide < INT32_MIN || *wide > INT32_MAX) {
    fail(fmt::format("value {} of column \"{}\" is out of range for a 32-bit integer", *wide, position_name(index)));
    return 0;
  }
  return std::int32_t(*wide);
}

bool RowDecoder::flag(int index) { return int64(index) != 0; }

double RowDecoder::real(int index) {
  if (error_) return 0.0;
  if (index < 0 || index >= row_.column_count()) {
    fail(fmt::format("column index out of bounds: the len is {} but the index is {}", row_.column_count(), index));
    return 0.0;
  }
  if (check(index, position_name(index), Want::Real) < 0) return 0.0;
  return sqlite3_column_double(row_.raw(), index);
}

DbResult<std::string> one_text(const Row& row) {
  RowDecoder d(row);
  auto v = d.text(0);
  if (!d.ok()) return std::unexpected(d.status().error());
  return v;
}

DbResult<std::pair<std::string, std::string>> two_texts(const Row& row) {
  RowDecoder d(row);
  auto a = d.text(0);
  auto b = d.text(1);
  if (!d.ok()) return std::unexpected(d.status().error());
  return std::pair{std::move(a), std::move(b)};
}

DbResult<std::int64_t> one_int64(const Row& row) {
  RowDecoder d(row);
  auto v = d.int64(0);
  if (!d.ok()) return std::unexpected(d.status().error());
  return v;
}

// ---- Statement ----

Statement::Statement(Connection& conn, sqlite3_stmt* stmt, bool cached)
    : conn_(&conn), stmt_(stmt), cached_(cached) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not live
// until step(). Indexes start at 1.
void Statement::bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  // bind() returns nothing, so the first failing code is stored here for step() to report.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, std::int64_t number) {
  const int rc = sqlite3_bind_int64(stmt_, index, number);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, double number) {
  const int rc = sqlite3_bind_double(stmt_, index, number);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Statement::bind(int index, std::nullopt_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

// A statement with a failed bind is not run, since that parameter would still hold NULL or an
// older value and the result would be wrong.
DbResult<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) return sql_error(sqlite3_errstr(bind_error_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    // Read after sqlite3_step, which may re-prepare the statement and change its columns, and once
    // per execution, as the flag holds until reset(). The names are copied because SQLite's
    // pointers end with a re-prepare.
    if (!columns_known_) {
      columns_.clear();
      const int n = sqlite3_column_count(stmt_);
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        columns_.emplace_back(name ? name : "", i);
      }
      columns_known_ = true;
    }
    return true;
  }
  if (rc == SQLITE_DONE) return false;
  // The statement's own error; the connection's message names the cause.
  auto err = conn_->last_error();
  // Only after the message has been taken, because later SQLite calls can replace it.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

// sqlite3_reset ends the execution, even of a query left before its last row, as fetch_optional
// does. It keeps the bindings, so they are cleared separately, or the next borrower could run with
// an old value.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
  // A schema change re-prepares the statement and may change its columns.
  columns_known_ = false;
}

// The match is case-sensitive; of two columns with one name, the leftmost wins.
int Statement::find_column(std::string_view name) {
  for (const auto& [column, index] : columns_) {
    if (column == name) return index;
  }
  return -1;
}

// A moved-from lease holds null, so a statement is given back once.
StatementLease::~StatementLease() {
  if (stmt_) stmt_->conn_->give_back(stmt_);
}

// ---- Connection ----

Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : idle_since(std::chrono::steady_clock::now()),
      db_(db),
      cache_capacity_(cache_capacity),
      opened_at_(std::chrono::steady_clock::now()) {}

// The order matters: the map's keys point into text owned by the statements, so the map goes
// first, then the list, which finalizes the statements, then the handle. Left to member
// destruction, the statements would be finalized after the close.
Connection::~Connection() {
  by_sql_.clear();
  lru_.clear();
  sqlite3_close_v2(db_);
}

DbError Connection::last_error() const { return DbError::sql(sqlite3_errmsg(db_)); }

DbResult<std::unique_ptr<Connection>> Connection::open(const std::string& path,
                                                       const ConnectionSettings& settings) {
  if (path.find('\0') != std::string::npos) return sql_error("unable to open database file: Invalid argument");
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_URI: the path is a file name, whatever characters it holds.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; it
    // is null when SQLite could not allocate one.
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return sql_error(std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> conn(new Connection(db, settings.statement_cache));
  sqlite3_busy_timeout(db, int(settings.busy_timeout.count()));
  // Per connection: the schema's ON DELETE actions take effect whichever connection deletes.
  if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON;"); !r) return std::unexpected(r.error());
  std::string tuning = "PRAGMA cache_size = -" + std::to_string(settings.cache_kib) + ";";
  if (settings.temp_store_memory) tuning += "PRAGMA temp_store = MEMORY;";
  if (auto r = conn->execute_batch(tuning); !r) return std::unexpected(r.error());
  return conn;
}

// The map holds at most one statement per text. When that one is already lent out, a second copy
// is compiled that lives only as long as its lease. Pass a single statement, since SQLite compiles
// just the first; execute_batch() takes several.
DbResult<StatementLease> Connection::prepare(std::string_view sql) {
  if (auto it = by_sql_.find(sql); it != by_sql_.end()) {
    Statement* stmt = it->second->get();
    if (!stmt->in_use_) {
      lru_.splice(lru_.begin(), lru_, it->second);
      stmt->in_use_ = true;
      return StatementLease(stmt);
    }
  }
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error());
  if (!raw) return sql_error("empty statement");
  const bool cache = cache_capacity_ > 0 && !by_sql_.contains(sql);
  auto stmt = std::unique_ptr<Statement>(new Statement(*this, raw, cache));
  Statement* out = stmt.get();
  out->in_use_ = true;
  if (cache) {
    // A loop, because the list can exceed its capacity: with a capacity of 2 and both statements
    // lent out, a third is still added, and a later insertion evicts idle ones, from the back,
    // until there is room.
    while (lru_.size() >= cache_capacity_) {
      // Evict the least recently used statement that nobody holds.
      auto victim = std::prev(lru_.end());
      while (victim != lru_.begin() && (*victim)->in_use_) --victim;
      if ((*victim)->in_use_) break;
      // The map entry goes first, because its key is a view of text the statement owns.
      by_sql_.erase(std::string_view(sqlite3_sql((*victim)->raw())));
      lru_.erase(victim);
    }
    lru_.push_front(std::move(stmt));
    // The key views SQLite's own copy of the text, which lives as long as the statement; the
    // caller's `sql` may not.
    by_sql_.emplace(std::string_view(sqlite3_sql(out->raw())), lru_.begin());
  } else {
    stmt.release();  // owned by the lease; give_back deletes it
  }
  return StatementLease(out);
}

// A cached statement stays in the list for prepare() to find; another is deleted, which finalizes
// it.
void Connection::give_back(Statement* stmt) {
  stmt->reset();
  stmt->in_use_ = false;
  if (!stmt->cached_) delete stmt;
}

DbResult<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated text.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // sqlite3_exec allocates the message, so it is copied before sqlite3_free releases it.
    std::string msg = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return sql_error(std::move(msg));
  }
  return {};
}

bool Connection::alive() {
  auto stmt = prepare("SELECT 1");
  if (!stmt) return false;
  auto more = (*stmt)->step();
  return more.has_value() && *more;
}

}  // namespace kavex::database
