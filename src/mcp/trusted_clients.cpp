#include "mcp/trust_store.hpp"

#include "core/checksum.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "mcp/mcp.hpp"

namespace kavex::mcp {
namespace {

std::string simple_uuid() {
  std::string text = core::new_uuid_v4();
  std::erase(text, '-');
  return text;
}

}  // namespace

std::string make_trust_token() { return simple_uuid() + simple_uuid(); }

std::string token_hash(std::string_view token) { return core::content_checksum(token); }

database::DbResult<bool> touch_trusted_client(database::Pool& pool, std::string_view hash) {
  auto changed = pool.execute("UPDATE mcp_trusted_clients SET last_used_at = ? WHERE token_hash = ?",
                              core::unix_seconds_now(), hash);
  if (!changed) return std::unexpected(changed.error());
  return *changed > 0;
}

database::DbResult<void> store_trusted_client(database::Pool& pool, std::string_view hash, std::string_view label,
                                              std::int64_t now) {
  auto stored = pool.execute(
      "INSERT OR REPLACE INTO mcp_trusted_clients (token_hash, label, created_at, last_used_at)\n"
      "         VALUES (?, ?, ?, ?)",
      hash, label, now, now);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

database::DbResult<std::int64_t> count_trusted_clients(database::Pool& pool) {
  auto count = pool.fetch_optional("SELECT COUNT(*) FROM mcp_trusted_clients", database::one_int64);
  if (!count) return std::unexpected(count.error());
  return count->value_or(0);
}

database::DbResult<std::int64_t> delete_trusted_clients(database::Pool& pool) {
  return pool.execute("DELETE FROM mcp_trusted_clients");
}

core::Result<std::int64_t> get_mcp_trusted_count(database::Pool& pool) {
  return database::to_result(count_trusted_clients(pool));
}

core::Result<std::int64_t> forget_mcp_trusted_clients(database::Pool& pool) {
  return database::to_result(delete_trusted_clients(pool));
}

}  // namespace kavex::mcp
