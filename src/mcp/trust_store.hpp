#pragma once
// The trust tokens of approved clients. The token itself is sent to its client once and is never
// stored, logged or shown: only its SHA-256 is kept, in `mcp_trusted_clients`.

#include <cstdint>
#include <string>
#include <string_view>

#include "database/pool.hpp"

namespace kavex::mcp {

// 64 lower-case hex characters: two random version-4 UUIDs in simple form.
std::string make_trust_token();
// The stored form of a token.
std::string token_hash(std::string_view token);

// Whether a row holds `hash`; a match moves its last_used_at to now.
database::DbResult<bool> touch_trusted_client(database::Pool& pool, std::string_view hash);
// Stores (or replaces) the row of `hash`, created and last used at `now`.
database::DbResult<void> store_trusted_client(database::Pool& pool, std::string_view hash, std::string_view label,
                                              std::int64_t now);
database::DbResult<std::int64_t> count_trusted_clients(database::Pool& pool);
// The number of rows removed.
database::DbResult<std::int64_t> delete_trusted_clients(database::Pool& pool);

}  // namespace kavex::mcp
