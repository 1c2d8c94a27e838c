// Two steps of the sync action against their floors: `refresh_workspace` over 5,000 unchanged
// notes against `sha256sum` of the same files (the least any refresh must do: read and sum every
// file), and `sync_missing_files` creating 2,000 linked notes in a workspace of 2,000 against
// importing the same 2,000 files (which reloads nothing per note either).

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "bench_util.hpp"
#include "core/checksum.hpp"
#include "database/queries.hpp"
#include "nodes/vault_import.hpp"
#include "nodes/vault_sync.hpp"

namespace kavex {
namespace {

namespace fs = std::filesystem;

// Standard output and error go elsewhere while ours runs: a refresh prints its line.
class Quiet {
 public:
  // Flushing first sends text already buffered to its real destination before descriptor 1 is
  // pointed at /dev/null.
  Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  // The flush comes before the restore, so whatever was printed meanwhile is dropped and does not
  // surface later.
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(out_, 1);
    ::close(out_);
  }

 private:
  // Duplicate of the original standard output, held from construction until the destructor puts it
  // back.
  int out_ = -1;
};

// Builds 5,000 files with a matching row for each, then times a refresh that should find nothing
// to do.
void refresh(const bench::ScratchDir& dir) {
  constexpr int kNotes = 5'000;
  const fs::path vault = dir.subdir("refresh");
  auto pool = bench::expect(database::open_database(bench::options_in(dir.subdir("refresh-db"))), "open");
  bench::expect(pool->execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                              "VALUES ('w', 'w', ?, 1, 1)",
                              vault.string()),
                "workspace");
  std::vector<database::Node> notes;
  for (int i = 0; i < kNotes; ++i) {
    const fs::path folder = vault / fmt::format("d{:02}", i % 50);
    // The first 50 values of i cover every folder name once, so each folder exists before a later
    // note needs it; each ends up with 100 files.
    if (i < 50) fs::create_directories(folder);
    const fs::path file = folder / fmt::format("n{:05}.md", i);
    const std::string text = bench::note_text(2048, std::uint64_t(i));
    std::ofstream(file, std::ios::binary) << text;
    // Content and checksum come from the same string as the file, which is what makes the note
    // count as unchanged.
    notes.push_back({.id = fmt::format("n{:05}", i), .title = fmt::format("n{:05}", i), .file_path = file.string(),
                     .markdown_content = text, .node_type = "note", .width = 200, .height = 120,
                     .workspace_id = "w", .checksum = core::content_checksum(text), .created_at = 1,
                     .updated_at = 1});
  }
  bench::expect(database::insert_nodes(*pool, notes), "insert");
  // Declared outside the block so that the figure outlives Quiet and the report is printed to the
  // real output.
  double ours = 0;
  {
    Quiet quiet;
    // Needs no reset between runs: a refresh that updates nothing leaves the same state for the
    // next. A nonzero count means the fixture and the files disagree, and the timing would be of
    // something else.
    ours = bench::median_of_five([&] {
      const auto updated = bench::expect(nodes::refresh_workspace(*pool, std::string("w")), "refresh_workspace");
      if (updated != 0) throw bench::BenchError("refresh_workspace changed unchanged notes");
    });
  }
  // The status of a pipeline is that of its last command, here xargs, which fails if sha256sum
  // does; a failed cd also gives a nonzero status.
  const std::string command =
      "cd '" + vault.string() + "' && find . -name '*.md' -print0 | xargs -0 sha256sum > /dev/null";
  const double floor = bench::median_of_five([&] {
    if (std::system(command.c_str()) != 0) throw bench::BenchError("find | xargs sha256sum failed");
  });
  bench::report_ratio("refresh_workspace over 5000 unchanged notes x 2 KiB", ours, floor, 2.0);
}


// Sets up 2,000 notes under "old" with both file and row, and 2,000 under "new" with a file only.
// The sync and the import then each create the second set in the same database.
void sync_missing(const bench::ScratchDir& dir) {
  constexpr int kNotes = 2'000;
  const fs::path vault = dir.subdir("missing");
  // Lies inside the vault so that the sync can be given the whole workspace while the import gets
  // just the new notes.
  const fs::path fresh = vault / "new";
  auto pool = bench::expect(database::open_database(bench::options_in(dir.subdir("missing-db"))), "open");
  bench::expect(pool->execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                              "VALUES ('w', 'w', ?, 1, 1)",
                              vault.string()),
                "workspace");
  std::vector<database::Node> notes;
  for (int i = 0; i < kNotes; ++i) {
    const fs::path folder = vault / "old" / fmt::format("d{:02}", i % 20);
    if (i < 20) fs::create_directories(folder);
    const fs::path file = folder / fmt::format("old{:05}.md", i);
    const std::string text = bench::note_text(1024, std::uint64_t(i));
    std::ofstream(file, std::ios::binary) << text;
    notes.push_back({.id = fmt::format("old{:05}", i), .title = fmt::format("old{:05}", i),
                     .file_path = file.string(), .markdown_content = text, .node_type = "note", .width = 200,
                     .height = 120, .workspace_id = "w", .checksum = core::content_checksum(text), .created_at = 1,
                     .updated_at = 1});
  }
  bench::expect(database::insert_nodes(*pool, notes), "insert");
  // Note 0 links new00007, new01997 and old00000. Adding kNotes before subtracting 3 keeps the
  // remainder from going negative for the first three notes. The text seeds start at 2000, apart
  // from those of the old notes.
  for (int i = 0; i < kNotes; ++i) {
    const fs::path folder = fresh / fmt::format("d{:02}", i % 20);
    if (i < 20) fs::create_directories(folder);
    // Links to notes made later (pending until then), earlier, and one of the workspace.
    std::ofstream(folder / fmt::format("new{:05}.md", i), std::ios::binary)
        << fmt::format("[[new{:05}]] [[new{:05}]] [[old{:05}]]\n", (i + 7) % kNotes, (i + kNotes - 3) % kNotes, i)
        << bench::note_text(1024, std::uint64_t(kNotes + i));
  }
  // Takes away what a run created and keeps the 2,000 seeded notes, which relies on no created id
  // beginning with "old". Links left pending must go too, or they would carry over into the next
  // run.
  const auto reset = [&] {
    bench::expect(pool->execute("DELETE FROM nodes WHERE id NOT LIKE 'old%'"), "reset");
    bench::expect(pool->execute("DELETE FROM pending_wikilinks"), "reset");
  };
  const auto edges = [&] {
    return bench::expect(pool->fetch_optional("SELECT COUNT(*) FROM edges", database::one_int64), "edges").value_or(0);
  };
  double ours = 0, floor = 0;
  std::int64_t ours_edges = 0, floor_edges = 0;
  {
    Quiet quiet;
    // The edges are counted inside the body, while the rows of that run are still there; the reset
    // is handed over separately.
    ours = bench::median_of_five(
        [&] {
          const auto made = bench::expect(nodes::sync_missing_files(*pool, "w", vault.string()), "sync_missing_files");
          if (made.size() != std::size_t(kNotes)) throw bench::BenchError("sync_missing_files made too few notes");
          ours_edges = edges();
        },
        reset);
    floor = bench::median_of_five(
        [&] {
          // Imports into the same workspace "w", from the new folder alone. The size check holds
          // both sides to the same 2,000 notes.
          const auto made = bench::expect(nodes::import_vault(*pool, fresh.string(), std::string("w"), false),
                                          "import_vault");
          if (made.nodes.size() != std::size_t(kNotes)) throw bench::BenchError("import_vault made too few notes");
          floor_edges = edges();
        },
        reset);
  }
  // Printed only once Quiet has gone out of scope; inside the block this line would be lost.
  fmt::print("sync_missing_files made {} edges, the import {} (links to the workspace's notes are not its own)\n",
             ours_edges, floor_edges);
  bench::report_ratio("sync_missing_files of 2000 linked notes into a workspace of 2000, against importing them",
                      ours, floor, 1.5);
}

}  // namespace
}  // namespace kavex

int main() {
  return kavex::bench::guarded_main([] {
    kavex::bench::ScratchDir dir;
    // The two steps share the scratch directory but use their own vault and database folders, so
    // neither sees the other's notes.
    kavex::refresh(dir);
    kavex::sync_missing(dir);
  });
}
