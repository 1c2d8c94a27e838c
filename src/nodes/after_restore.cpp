// What follows a note's return from the trash: the wikilinks that waited for its title (they were
// re-recorded as pending while it was deleted) reach it again, and its own links and its
// neighbours', which nothing bound again while it was away, follow the notes as they are now.

#include <fmt/format.h>

#include <cstdio>

#include "core/log_line.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

void after_node_restored(database::Pool& pool, const std::string& node_id) {
  auto report = [&](const std::string& text) {
    core::print_line(stderr, "[Wikilinks] pending link resolution after restore failed for {}: {}", node_id, text);
  };
  auto note = database::get_node_by_id(pool, node_id);
  if (!note) return report(note.error().display());
  if (!*note) return;  // deleted again meanwhile
  if (auto resolved = links::resettle_wikilinks_around(pool, node_id); !resolved) report(resolved.error().text);
}

}  // namespace kavex::nodes
