#pragma once
// A links header that gives its own record a field table in place instead of beside the record
// in database/: refused.
#include "core/result.hpp"

namespace kavex::links {
struct LinkCount {
  int count = 0;
};
}  // namespace kavex::links

namespace kavex::database {
template <>
struct RecordFields<links::LinkCount>;
}  // namespace kavex::database
