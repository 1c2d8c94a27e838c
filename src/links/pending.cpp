// NOT BUILT YET: the edge and storyline commands below answer "not implemented: {name}" until
// the links subsystem lands; it replaces this file, and the router needs no change.

#include "commands/not_implemented.hpp"
#include "links/links.hpp"

namespace kavex::links {

using commands::not_implemented;

core::Result<void> delete_edge(const std::string&) { return not_implemented("delete_edge"); }
}  // namespace kavex::links
