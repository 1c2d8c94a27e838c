// The note readings that are one query away.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

core::Result<std::vector<Node>> get_nodes() {
  auto pool = database::get_pool();
  if (!pool) return std::unexpected(pool.error().to_error());
  auto nodes = database::get_all_nodes(**pool);
  if (!nodes) return std::unexpected(nodes.error().to_error());
  return std::move(*nodes);
}

core::Result<std::optional<Node>> get_node(const std::string& id) {
  auto pool = database::get_pool();
  if (!pool) return std::unexpected(pool.error().to_error());
  auto node = database::get_node_by_id(**pool, id);
  if (!node) return std::unexpected(node.error().to_error());
  return std::move(*node);
}

}  // namespace kavex::nodes
