#pragma once
// The error of all database work. Its display text is the only form in which a database failure
// leaves the native side.

#include <string>

#include "core/result.hpp"

namespace kavex::database {

struct DbError {
  enum class Kind { Sql, Migration, Path };

  Kind kind = Kind::Sql;
  std::string text;  // for Sql: SQLite's own message (or the pool's), without the label

  static DbError sql(std::string text) { return {Kind::Sql, std::move(text)}; }
  static DbError migration(std::string text) { return {Kind::Migration, std::move(text)}; }
  static DbError path(std::string text) { return {Kind::Path, std::move(text)}; }

  std::string display() const;
  core::Error to_error() const { return core::Error{display()}; }
  bool operator==(const DbError&) const = default;
};

template <class T>
using DbResult = core::Result<T, DbError>;

inline std::unexpected<DbError> sql_error(std::string text) {
  return std::unexpected(DbError::sql(std::move(text)));
}

// The two texts of the pool holder.
inline constexpr const char* kNotInitialized = "Database not initialized";
inline constexpr const char* kAlreadyInitialized = "Database already initialized";

}  // namespace kavex::database
