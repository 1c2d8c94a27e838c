#pragma once
// The graph fixture with a synchronised vault folder and the wikilink state at hand: notes with
// texts, the wikilink edges and the pending rows, each read back as plain data.

#include <set>
#include <utility>

#include "nodes/graph_fixture.hpp"

namespace kavex::testing {

class WikiGraph : public Graph {
 protected:
  void SetUp() override {
    Graph::SetUp();
    vault_ = dir_.path() / "Vault";
    std::filesystem::create_directories(vault_);
    add_workspace("w", vault_);
    EXPECT_TRUE(pool().execute("UPDATE workspaces SET sync_enabled = 1 WHERE id = 'w'").has_value());
  }

  // A note of workspace "w" with the given text (and file, when `file` is not empty).
  std::string note(const std::string& id, const std::string& title, const std::string& text,
                   const std::string& file = {}) {
    add_note({.id = id, .title = title, .file_path = file.empty() ? std::nullopt : std::optional(file),
              .workspace_id = "w"});
    set_text(id, text);
    return id;
  }
  void set_text(const std::string& id, const std::string& text) {
    EXPECT_TRUE(pool().execute("UPDATE nodes SET markdown_content = ? WHERE id = ?", text, id).has_value());
  }
  std::string text(const std::string& id) { return row(id)->markdown_content.value_or("<null>"); }
  void add_edge(const std::string& id, const std::string& from, const std::string& to, const std::string& type,
                bool directed = true) {
    EXPECT_TRUE(pool()
                    .execute("INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at, "
                             "directed) VALUES (?, ?, ?, ?, 1.0, 1, ?)",
                             id, from, to, type, directed)
                    .has_value());
  }

  // Every edge as "source>target" (directed) or "source-target" (undirected), with its type when
  // it is not "wikilink".
  std::set<std::string> edges() {
    auto all = pool().fetch_all("SELECT * FROM edges", database::edge_from_row);
    EXPECT_TRUE(all.has_value());
    std::set<std::string> out;
    for (const auto& e : all ? *all : std::vector<database::Edge>{}) {
      std::string s = e.source_node_id + (e.directed ? ">" : "-") + e.target_node_id;
      if (e.link_type != "wikilink") s += ":" + e.link_type;
      out.insert(s);
    }
    return out;
  }
  // Every pending row as "source:key".
  std::set<std::string> pending() {
    auto all = pool().fetch_all("SELECT source_node_id || ':' || target_key FROM pending_wikilinks",
                                database::one_text);
    EXPECT_TRUE(all.has_value());
    return all ? std::set<std::string>(all->begin(), all->end()) : std::set<std::string>{};
  }
  std::string synced_hash(const std::string& id) {
    return text_of("SELECT wikilink_synced_hash FROM nodes WHERE id = ?", id);
  }
  std::string file(const std::string& name) { return (vault_ / name).string(); }

  std::filesystem::path vault_;
};

}  // namespace kavex::testing
