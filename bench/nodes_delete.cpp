// delete_nodes of 1,000 notes with files in a vault, against renaming the same files into the
// trash folder plus one UPDATE of their rows.

#include <fstream>

#include "nodes_graph_bench.hpp"

// Seeds one workspace and its note rows, then times the routed command and a hand-written
// rename-and-update on the same rows and files. Both timings share one reset, since each run moves
// the files away and marks the rows deleted.
int main() {
  using namespace kavex;
  namespace fs = std::filesystem;
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    constexpr int kNotes = 1000;
    const fs::path vault = dir.subdir("vault");
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                                       "VALUES ('w', 'W', ?, 1, 1)",
                                       vault.string()),
                  "workspace");
    std::vector<std::string> ids;
    for (int i = 0; i < kNotes; ++i) {
      ids.push_back(fmt::format("n{}", i));
      // Stores only the path, n0 giving n0.md in the vault; the file itself is written by reset.
      bench::expect(graph.pool().execute("INSERT INTO nodes (id, title, file_path, workspace_id, created_at, updated_at) "
                                         "VALUES (?, ?, ?, 'w', 1, 1)",
                                         ids.back(), ids.back(), (vault / (ids.back() + ".md")).string()),
                    "note");
    }
    // Fresh files in place, rows live, trash empty.
    auto reset = [&] {
      // Trashed copies from the run before would otherwise pile up; a missing folder is no error
      // here.
      fs::remove_all(vault / ".kavex-trash");
      for (const auto& id : ids) std::ofstream(vault / (id + ".md")) << bench::note_text(2048, 1);
      bench::expect(graph.pool().execute("UPDATE nodes SET deleted_at = NULL"), "reset rows");
    };
    const double ours = bench::median_of_five([&] { graph.call("delete_nodes", {{"ids", ids}}); }, reset);

    // Joined outside the timed lambda, so building the text is not counted: 'n0', 'n1' and so on.
    // The ids are made above and hold no quotes, so they need no escaping.
    std::string in_list;
    for (const auto& id : ids) in_list += (in_list.empty() ? "'" : ", '") + id + "'";
    const std::string update = fmt::format("UPDATE nodes SET deleted_at = 1 WHERE id IN ({})", in_list);
    const double floor = bench::median_of_five(
        [&] {
          fs::create_directory(vault / ".kavex-trash");
          // The trash lies inside the vault, so a rename moves the directory entry without copying
          // the contents. It throws if a source is missing, so reset must have put the files back.
          for (const auto& id : ids) fs::rename(vault / (id + ".md"), vault / ".kavex-trash" / (id + ".md"));
          bench::expect(graph.pool().execute(update), "floor update");
        },
        reset);
    bench::report_ratio("delete_nodes 1000 notes with files", ours, floor, 2.0);
  });
}
