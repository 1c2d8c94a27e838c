/*
 * Builds the display text of a database error by putting its kind's label before the message.
 */
#include "database/db_error.hpp"

namespace kavex::database {

std::string DbError::display() const {
  switch (kind) {
    case Kind::Sql: return "Database error: " + text;
    case Kind::Migration: return "Migration error: " + text;
    case Kind::Path: return "Path error: " + text;
  }
  return text;
}

}  // namespace kavex::database
