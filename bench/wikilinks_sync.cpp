// The wikilink synchronisation at scale, each figure against a floor measured in the same run:
// create_node with "[[X]]" on 10,000 and 50,000 notes against the query of every title (what its
// index once needed), and the two against each other;
// sync_all_wikilinks over 10,000 vault notes of five links each, first against the same edge
// inserts in one transaction plus reading the files, then again (every note unchanged) against
// get_nodes.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "nodes_graph_bench.hpp"
#include "core/uuid.hpp"
#include "database/queries.hpp"
#include "platform/files.hpp"

namespace {

using namespace kavex;

// The floor of bench_create_node: every live note with its title and path.
constexpr std::string_view kTitles = "SELECT id,title,file_path FROM nodes WHERE deleted_at IS NULL";

// Adds notes n{from} to n{to - 1}: 0 and 10,000 give n0 to n9999. The range must hold at least one
// number, since the recursion yields its first row before it tests the limit. The notes get no
// text, so they bring no links of their own.
void add_plain_notes(bench::RoutedGraph& graph, int from, int to) {
  bench::expect(graph.pool().execute_batch(fmt::format(R"sql(
      WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1} - 1)
      INSERT INTO nodes (id, title, node_type, canvas_x, canvas_y, width, height, z_index, is_collapsed,
                         created_at, updated_at)
      SELECT 'n' || i, 'Note ' || i, 'note', 0, 0, 200, 120, 0, 0, i, i FROM n;)sql", from, to)),
                "add notes");
}

// Every timed call really adds a note titled "New", so the table grows slightly beyond `notes`.
// None of the notes is titled X, so the link in the text has no note to resolve to.
double bench_create_node(bench::RoutedGraph& graph, int notes) {
  const nlohmann::json input = {{"input", {{"title", "New"}, {"canvas_x", 0}, {"canvas_y", 0},
                                           {"markdown_content", "see [[X]]"}}}};
  const double ours = bench::median_of_five([&] { graph.call("create_node", input); });
  const double floor = bench::median_of_five([&] {
    bench::expect(graph.pool().fetch_all(kTitles, [](const database::Row& row) -> database::DbResult<int> {
      // The columns are decoded, not just stepped over, so the floor also pays for extracting each
      // title and path. The returned 0 is only a placeholder for the row.
      database::RowDecoder d(row);
      (void)d.text(0), (void)d.text(1), (void)d.optional_text(2);
      return 0;
    }), "titles");
  });
  bench::report_ratio(fmt::format("wikilinks create_node [[X]] on {} notes", notes), ours, floor, 3);
  // Handed back so that main can compare the two table sizes with each other.
  return ours;
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;

    add_plain_notes(graph, 0, 10'000);
    const double at_10k = bench_create_node(graph, 10'000);
    // Continues the numbering where the first batch stopped, so no id repeats; 40,000 notes join
    // the first 10,000. The smaller size has to be measured before this.
    add_plain_notes(graph, 10'000, 50'000);
    const double at_50k = bench_create_node(graph, 50'000);
    // Independent of the number of notes: the same call on five times the notes.
    bench::report_ratio("wikilinks create_node [[X]], 50000 notes against 10000", at_50k, at_10k, 1.2);

    // 10,000 vault notes, each linking the next five by title, each with its file.
    constexpr int kNotes = 10'000, kLinks = 5;
    // Removes the plain notes and those the timed calls created, which frees the ids n0 and up for
    // the vault notes.
    bench::expect(graph.pool().execute_batch("DELETE FROM pending_wikilinks; DELETE FROM edges; DELETE FROM nodes;"),
                  "clear");
    const std::filesystem::path vault = dir.path() / "Vault";
    std::filesystem::create_directories(vault);
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, "
                                       "updated_at) VALUES ('w', 'W', ?, 1, 1, 1)",
                                       vault.string()),
                  "workspace");
    std::vector<std::string> paths;
    // The same links as in the texts, as pairs of note ids: 50,000 in all, for the floor to insert
    // directly.
    std::vector<std::pair<std::string, std::string>> links;
    {
      auto tx = bench::expect(database::Transaction::begin(graph.pool()), "begin");
      for (int i = 0; i < kNotes; ++i) {
        std::string text = fmt::format("Note {} text.\n", i);
        for (int k = 1; k <= kLinks; ++k) {
          // The remainder wraps the last notes round to the first: note 9998 links to 9999, 0, 1,
          // 2 and 3. Every link therefore names an existing note.
          text += fmt::format("See [[Note {}]] here.\n", (i + k) % kNotes);
          links.emplace_back(fmt::format("n{}", i), fmt::format("n{}", (i + k) % kNotes));
        }
        paths.push_back((vault / fmt::format("Note {}.md", i)).string());
        // The file holds exactly the text stored in the row, so the two agree when the
        // synchronisation starts.
        std::ofstream(paths.back(), std::ios::binary) << text;
        bench::expect(tx->execute("INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, "
                                  "canvas_y, width, height, z_index, is_collapsed, workspace_id, created_at, "
                                  "updated_at) VALUES (?, ?, ?, ?, 'note', 0, 0, 200, 120, 0, 0, 'w', ?, ?)",
                                  fmt::format("n{}", i), fmt::format("Note {}", i), paths.back(), text,
                                  std::int64_t(i), std::int64_t(i)),
                      "insert note");
      }
      bench::expect(tx.commit(), "commit");
    }
    // Puts the notes back to never synchronised: no edges, no pending links and no stored hash.
    // Without it only one run of the sync would have the full work, and the floor would insert its
    // edges on top of those already there.
    const auto reset = [&] {
      bench::expect(graph.pool().execute_batch("DELETE FROM edges; DELETE FROM pending_wikilinks; "
                                               "UPDATE nodes SET wikilink_synced_hash = NULL;"),
                    "reset");
    };
    const nlohmann::json all = {{"workspaceId", nullptr}};
    const double first = bench::median_of_five([&] { graph.call("sync_all_wikilinks", all); }, reset);
    const double first_floor = bench::median_of_five(
        [&] {
          // The contents are dropped; only the cost of reading and the success of each read
          // matter.
          for (const auto& p : paths) bench::expect(platform::read_regular_file(p, platform::kMaxUserFileBytes), "read");
          auto tx = bench::expect(database::Transaction::begin(graph.pool()), "begin");
          for (const auto& [from, to] : links) {
            // A fresh id for every edge, so repeated runs cannot collide on ids.
            bench::expect(tx->execute(database::sql::kInsertEdge, core::new_uuid_v4(), from, to, std::nullopt,
                                      "wikilink", 1.0, std::nullopt, std::nullopt, std::int64_t(1), true),
                          "insert edge");
          }
          bench::expect(tx.commit(), "commit");
        },
        reset);
    // The floor runs inserted edges of their own and stored no hashes, so one untimed sync brings
    // all notes up to date before the unchanged case is measured.
    graph.call("sync_all_wikilinks", all);
    const double second = bench::median_of_five([&] { graph.call("sync_all_wikilinks", all); });
    // The floor for a sync with nothing to change is one listing of the notes.
    const double second_floor = bench::median_of_five([&] { graph.call("get_nodes", nlohmann::json::object()); });
    bench::report_ratio("wikilinks sync_all_wikilinks first run 10000x5", first, first_floor, 3);
    bench::report_ratio("wikilinks sync_all_wikilinks second run, all skipped", second, second_floor, 1.5);
  });
}
