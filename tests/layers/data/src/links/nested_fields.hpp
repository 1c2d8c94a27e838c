#pragma once
// The same, written as two nested namespaces with a declaration between them: refused.
#include "core/result.hpp"

namespace kavex {
struct Tally;

namespace database {
template <>
struct RecordFields<Tally>;
}  // namespace database
}  // namespace kavex
