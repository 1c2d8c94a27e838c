// The count of stored trust tokens, one query away.

#include "database/database.hpp"
#include "mcp/mcp.hpp"

namespace kavex::mcp {

// Each key is written even when there is nothing to report: a missing port becomes null, and no
// pending connections give an empty array.
void write_json(core::JsonWriter& out, const McpStatus& status) {
  out.begin_object();
  out.field("running", status.running);
  out.key("port");
  if (status.port) out.value(std::int64_t(*status.port));
  else out.null();
  out.key("pending_connections").begin_array();
  for (const auto& id : status.pending_connections) out.value(id);
  out.end_array();
  out.end_object();
}

core::Result<std::int64_t> get_mcp_trusted_count(database::Pool& pool) {
  auto count =
      database::to_result(pool.fetch_optional("SELECT COUNT(*) FROM mcp_trusted_clients", database::one_int64));
  if (!count) return std::unexpected(count.error());
  // A query that yields no row counts as 0; only a failed one is returned as an error.
  return count->value_or(0);
}

}  // namespace kavex::mcp
