// What follows a note's return from the trash. Resolving the wikilinks that waited for its title
// belongs to the wikilink subsystem, which fills this body; until then nothing follows.

#include "nodes/nodes.hpp"

namespace kavex::nodes {

void after_node_restored(const std::string& /*node_id*/) {}

}  // namespace kavex::nodes
