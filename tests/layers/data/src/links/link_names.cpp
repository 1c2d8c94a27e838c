// Allowed: naming kavex::database opens nothing, and a namespace called database inside links is
// another namespace. Each block hides a brace from the check its own way; counted, that brace
// would close links early and make the block's database look like kavex::database.
#include "core/result.hpp"

namespace kavex {

namespace db = kavex::database;
using namespace kavex::database;

namespace links {
constexpr char kClose = '}';
namespace database {}
}  // namespace links

namespace links {
constexpr const char* kQuoted = "\"}";
namespace database {}
}  // namespace links

namespace links {
constexpr const char* kRaw = R"x(a)"}")x";
namespace database {}
}  // namespace links

namespace links {
constexpr long kMany = 1'000 + '}';  // a digit separator opens no character literal
namespace database {}
}  // namespace links

namespace links {
/* } */
namespace database {}
}  // namespace links

}  // namespace kavex
