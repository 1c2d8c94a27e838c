// The note readings that are one query away.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

core::Result<std::vector<Node>> get_nodes(database::Pool& pool) {
  return database::to_result(database::get_all_nodes(pool));
}

core::Result<std::optional<Node>> get_node(database::Pool& pool, const std::string& id) {
  return database::to_result(database::get_node_by_id(pool, id));
}

}  // namespace kavex::nodes
