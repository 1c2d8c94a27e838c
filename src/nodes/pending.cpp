// NOT BUILT YET: the note commands below answer "not implemented: {name}" until the notes
// subsystem lands; it replaces this file, and the router needs no change.

#include "commands/not_implemented.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

using commands::not_implemented;

core::Result<std::string> create_file_for_node(const std::string&) { return not_implemented("create_file_for_node"); }
core::Result<std::int64_t> export_nodes_to_files(const std::string&) {
  return not_implemented("export_nodes_to_files");
}

}  // namespace kavex::nodes
