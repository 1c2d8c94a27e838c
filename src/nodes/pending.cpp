// NOT BUILT YET: the note commands below answer "not implemented: {name}" until the notes
// subsystem lands; it replaces this file, and the router needs no change.

#include "commands/not_implemented.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

using commands::not_implemented;

core::Result<Node> create_node(const database::CreateNodeInput&) { return not_implemented("create_node"); }
core::Result<database::TitleUpdateResult> update_node_title(const std::string&, const std::string&,
                                                             workspaces::WatcherState&) {
  return not_implemented("update_node_title");
}
core::Result<std::optional<std::string>> update_node_content(const std::string&, const std::string&) {
  return not_implemented("update_node_content");
}
core::Result<void> update_node_content_from_file(const std::string&, const std::string&, const std::string&) {
  return not_implemented("update_node_content_from_file");
}
core::Result<void> update_node_position(const std::string&, double, double) {
  return not_implemented("update_node_position");
}
core::Result<void> update_node_size(const std::string&, double, double) { return not_implemented("update_node_size"); }
core::Result<void> update_node_color(const std::string&, const std::optional<std::string>&) {
  return not_implemented("update_node_color");
}
core::Result<void> update_node_workspace(const std::string&, const std::optional<std::string>&) {
  return not_implemented("update_node_workspace");
}
core::Result<void> update_node_tags(const std::string&, const std::vector<std::string>&) {
  return not_implemented("update_node_tags");
}
core::Result<void> update_node_file_path(const std::string&, const std::optional<std::string>&) {
  return not_implemented("update_node_file_path");
}
core::Result<void> delete_node(const std::string&) { return not_implemented("delete_node"); }
core::Result<std::vector<std::string>> delete_nodes(const std::vector<std::string>&) {
  return not_implemented("delete_nodes");
}
core::Result<void> restore_node(const Node&) { return not_implemented("restore_node"); }
core::Result<std::vector<Node>> get_deleted_nodes(const std::string&) { return not_implemented("get_deleted_nodes"); }
core::Result<std::int64_t> restore_nodes_with_files(const std::string&) {
  return not_implemented("restore_nodes_with_files");
}
core::Result<std::string> create_file_for_node(const std::string&) { return not_implemented("create_file_for_node"); }
core::Result<Node> create_node_from_file(const std::string&, const std::optional<std::string>&) {
  return not_implemented("create_node_from_file");
}
core::Result<std::int64_t> export_nodes_to_files(const std::string&) {
  return not_implemented("export_nodes_to_files");
}

}  // namespace kavex::nodes
