// NOT BUILT YET: the edge and storyline commands below answer "not implemented: {name}" until
// the links subsystem lands; it replaces this file, and the router needs no change.

#include "commands/not_implemented.hpp"
#include "links/links.hpp"

namespace kavex::links {

using commands::not_implemented;

core::Result<Edge> create_edge(const database::CreateEdgeInput&) { return not_implemented("create_edge"); }
core::Result<void> restore_edge(const Edge&) { return not_implemented("restore_edge"); }
core::Result<void> delete_edge(const std::string&) { return not_implemented("delete_edge"); }
core::Result<void> update_edge_link_type(const std::string&, const std::string&) {
  return not_implemented("update_edge_link_type");
}
core::Result<void> update_edge_directed(const std::string&, bool) { return not_implemented("update_edge_directed"); }
core::Result<void> update_edge_storyline(const std::string&, const std::optional<std::string>&,
                                         const std::optional<std::string>&) {
  return not_implemented("update_edge_storyline");
}
core::Result<void> update_edge_label(const std::string&, const std::optional<std::string>&) {
  return not_implemented("update_edge_label");
}
core::Result<void> update_edge_color(const std::string&, const std::optional<std::string>&) {
  return not_implemented("update_edge_color");
}
core::Result<std::int64_t> cleanup_orphan_edges() { return not_implemented("cleanup_orphan_edges"); }
core::Result<std::int64_t> deduplicate_edges() { return not_implemented("deduplicate_edges"); }
core::Result<std::int64_t> sync_node_wikilinks(const std::string&) { return not_implemented("sync_node_wikilinks"); }
core::Result<std::int64_t> sync_all_wikilinks(const std::optional<std::string>&) {
  return not_implemented("sync_all_wikilinks");
}
core::Result<std::vector<Storyline>> get_storylines(const std::optional<std::string>&) {
  return not_implemented("get_storylines");
}
core::Result<std::optional<Storyline>> get_storyline(const std::string&) { return not_implemented("get_storyline"); }
core::Result<Storyline> create_storyline(const database::CreateStorylineInput&) {
  return not_implemented("create_storyline");
}
core::Result<void> update_storyline(const std::string&, const std::string&, const std::optional<std::string>&,
                                    const std::optional<std::string>&) {
  return not_implemented("update_storyline");
}
core::Result<void> delete_storyline(const std::string&) { return not_implemented("delete_storyline"); }
core::Result<void> reorder_storylines(const std::vector<std::string>&) { return not_implemented("reorder_storylines"); }
core::Result<std::vector<Node>> get_storyline_nodes(const std::string&) {
  return not_implemented("get_storyline_nodes");
}
core::Result<StorylineNode> add_node_to_storyline(const std::string&, const std::string&, std::optional<std::int32_t>) {
  return not_implemented("add_node_to_storyline");
}
core::Result<void> remove_node_from_storyline(const std::string&, const std::string&) {
  return not_implemented("remove_node_from_storyline");
}
core::Result<void> reorder_storyline_nodes(const std::string&, const std::vector<std::string>&) {
  return not_implemented("reorder_storyline_nodes");
}

}  // namespace kavex::links
