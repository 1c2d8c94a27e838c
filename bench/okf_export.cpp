// export_okf_bundle of 10,000 notes of 2 KB, against `cp -r` of the bundle it writes (the same
// files and bytes, copied by the system's own tool).

#include <cstdlib>

#include "documents/documents.hpp"
#include "nodes_graph_bench.hpp"

namespace {

// Answers every folder dialog with one folder.
class ChosenFolder : public kavex::core::AppHandle {
 public:
  // The folder is kept as an optional so that folder_dialog() can return it as it is, with the
  // same answer for each of the repeated exports.
  explicit ChosenFolder(std::string folder) : folder_(std::move(folder)) {}
  void emit(std::string_view, std::string) override {}
  // An empty optional inside a successful result: no file was chosen, and no error is raised.
  kavex::core::Result<std::optional<std::string>> save_dialog(const kavex::core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  kavex::core::Result<std::optional<std::string>> folder_dialog() override { return folder_; }

 private:
  std::optional<std::string> folder_;
};

}  // namespace

// Fills one workspace with linked notes, exports it repeatedly into the same folder, then times cp
// on the last bundle written. The order matters: the copy needs the bundle that the final export
// leaves behind, so the clean-up step runs before an export and not after it.
int main() {
  using namespace kavex;
  namespace fs = std::filesystem;
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    constexpr int kNotes = 10000;
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, created_at, updated_at) "
                                       "VALUES ('w', 'Bench', 1, 1)"),
                  "workspace");
    for (int i = 0; i < kNotes; ++i) {
      // Each note links to the next by title, and the modulo closes the ring: note 9999 links to
      // Note 0, so every link names a note that exists.
      const std::string text = bench::note_text(2048, std::uint64_t(i)) + fmt::format("\nSee [[Note {}]].", (i + 1) % kNotes);
      // Every tenth note is a citation, which gives 1,000 citations and 9,000 plain notes.
      bench::expect(graph.pool().execute("INSERT INTO nodes (id, title, markdown_content, node_type, workspace_id, "
                                         "created_at, updated_at) VALUES (?, ?, ?, ?, 'w', ?, ?)",
                                         fmt::format("n{}", i), fmt::format("Note {}", i), text,
                                         i % 10 == 0 ? "citation" : "note", i, 1700000000),
                    "note");
    }
    const fs::path out = dir.subdir("out");
    ChosenFolder app(out.string());
    const double ours = bench::median_of_five(
        [&] {
          auto exported = documents::export_okf_bundle(graph.pool(), app, std::string("w"));
          // Three outcomes stop the run: an error, an empty answer, and a bundle with a count
          // other than 10,000.
          if (!exported || !*exported || (*exported)->count != kNotes) throw bench::BenchError("export failed");
        },
        [&] { fs::remove_all(out / "bench-okf"); });

    const fs::path copy = dir.path() / "copy";
    const std::string cp = fmt::format("cp -r '{}' '{}'", (out / "bench-okf").string(), copy.string());
    // The old copy has to go before each run, because cp -r into an existing directory would put
    // the bundle inside it instead of creating it afresh.
    const double floor = bench::median_of_five(
        [&] {
          if (std::system(cp.c_str()) != 0) throw bench::BenchError("cp -r failed");
        },
        [&] { fs::remove_all(copy); });
    bench::report_ratio("export_okf_bundle 10000 notes", ours, floor, 3.0);
  });
}
