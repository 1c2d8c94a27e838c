// The note readings that are one query away.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

core::Result<std::vector<Node>> get_nodes() {
  return database::on_published_pool([](database::Pool& pool) { return database::get_all_nodes(pool); });
}

core::Result<std::optional<Node>> get_node(const std::string& id) {
  return database::on_published_pool([&](database::Pool& pool) { return database::get_node_by_id(pool, id); });
}

}  // namespace kavex::nodes
