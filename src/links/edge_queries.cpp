// The edge commands that are one query away.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"

namespace kavex::links {

core::Result<std::vector<Edge>> get_edges(database::Pool& pool, const std::optional<std::string>& workspace_id) {
  return database::to_result(database::get_workspace_edges(pool, workspace_id));
}

core::Result<std::vector<Edge>> debug_get_all_edges(database::Pool& pool) {
  return database::to_result(pool.fetch_all("SELECT * FROM edges", database::edge_from_row));
}

}  // namespace kavex::links
