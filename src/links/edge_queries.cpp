// The edge commands that are one query away.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"

namespace kavex::links {

namespace {

// Runs `query` on the published pool; a database failure leaves as its display text.
template <class Query>
auto on_pool(Query query) -> core::Result<typename decltype(query(std::declval<database::Pool&>()))::value_type> {
  auto pool = database::get_pool();
  if (!pool) return std::unexpected(pool.error().to_error());
  auto result = query(**pool);
  if (!result) return std::unexpected(result.error().to_error());
  return std::move(*result);
}

}  // namespace

core::Result<std::vector<Edge>> get_edges(const std::optional<std::string>& workspace_id) {
  return on_pool([&](database::Pool& pool) { return database::get_workspace_edges(pool, workspace_id); });
}

core::Result<std::vector<Edge>> debug_get_all_edges() {
  return on_pool([](database::Pool& pool) { return pool.fetch_all("SELECT * FROM edges", database::edge_from_row); });
}

}  // namespace kavex::links
