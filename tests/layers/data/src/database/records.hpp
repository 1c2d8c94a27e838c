#pragma once
// Allowed: the database's own header opens its namespace.
#include "core/result.hpp"

namespace kavex::database {
template <class Record>
struct RecordFields;
}  // namespace kavex::database
