// Deleting an edge, and with a wikilink edge the links it stands for in the notes' texts. It is a
// notes body because it saves those texts through the note content path, which sits above links.

#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kEdgeById = "SELECT * FROM edges WHERE id = ?";

}  // namespace

core::Result<void> delete_edge(database::Pool& pool, const std::string& id, workspaces::LocksState& locks,
                               core::AppHandle& app) {
  auto edge = pool.fetch_optional(kEdgeById, database::edge_from_row, id);
  if (!edge) return std::unexpected(edge.error().to_error());
  if (*edge && (*edge)->link_type == "wikilink") {
    auto source = database::get_node_by_id(pool, (*edge)->source_node_id);
    if (!source) return std::unexpected(source.error().to_error());
    auto target = database::get_node_by_id(pool, (*edge)->target_node_id);
    if (!target) return std::unexpected(target.error().to_error());
    if (*source && *target) {
      // An undirected wikilink edge is two opposite links merged into one: both texts hold one.
      std::vector<std::pair<const Node*, const std::string*>> unlink{{&**source, &(*target)->title}};
      if (!(*edge)->directed) unlink.emplace_back(&**target, &(*source)->title);
      for (const auto& [note, title] : unlink) {
        if (!note->markdown_content) continue;
        const std::string text = links::unlink_wikilinks_to(*note->markdown_content, *title);
        if (text == *note->markdown_content) continue;
        auto saved = update_node_content_body(pool, note->id, text, locks, app);
        if (!saved) return std::unexpected(saved.error());
      }
    }
  }
  auto deleted = database::delete_edge_row(pool, id);
  if (!deleted) return std::unexpected(deleted.error().to_error());
  return {};
}

}  // namespace kavex::nodes
