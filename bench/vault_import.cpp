// import_vault of 10,000 notes of 2 KB, three wikilinks each, in 50 folders, against `cp -r` of the
// tree plus one sqlite3 transaction inserting the same node rows and edge rows. The vault and
// kavex.db live in /dev/shm where it exists, as for the other import figures
// (KAVEX_BENCH_ON_DISK=1 keeps /tmp).

#include <fstream>

#include "core/checksum.hpp"
#include "nodes/vault_import.hpp"
#include "nodes_graph_bench.hpp"

namespace {

using namespace kavex;
namespace fs = std::filesystem;

constexpr int kNotes = 10'000;
constexpr int kFolders = 50;
constexpr std::size_t kNoteBytes = 2048;

// Zero-padded to five digits, so 42 gives "note-00042"; the file name, the wikilink text and the
// title in the floor's rows all come from here and so agree.
std::string title_of(int i) { return fmt::format("note-{:05}", i); }

// Quotes a value as an SQL string literal by doubling each single quote: it's becomes 'it''s'.
// Newlines pass through unchanged, which SQLite accepts inside a literal.
std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Runs a command found through PATH and waits for it. Anything but a normal exit with status 0
// throws, so a failed copy never counts as a fast one.
void run(const std::vector<std::string>& argv_text) {
  // posix_spawnp takes non-const char pointers, hence the copy; argv points into these strings, so
  // they must stay unchanged until the spawn.
  std::vector<std::string> text = argv_text;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns its error number, so the message is built from rc and not from errno.
  if (rc != 0) throw bench::BenchError(fmt::format("cannot start {}: {}", argv_text[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw bench::BenchError("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench::BenchError(argv_text[0] + " failed");
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    std::error_code ec;
    // Has to come before the scratch directory and the graph are made, or they could not pick up
    // the new TMPDIR. With the error code overload, a missing /dev/shm gives false, not an
    // exception.
    if (!std::getenv("KAVEX_BENCH_ON_DISK") && fs::is_directory("/dev/shm", ec)) setenv("TMPDIR", "/dev/shm", 1);
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    const fs::path vault = dir.subdir("vault");

    // Each note links the three notes after it (wrapping), so no two notes link each other.
    struct Made {
      std::string path, text;
    };
    std::vector<Made> made;
    for (int i = 0; i < kNotes; ++i) {
      std::string links;
      // The targets lie 7, 14 and 21 places on: note 0 links 7, 14 and 21, note 9995 links 2, 9
      // and 16. None of these steps is a multiple of 50, so each link crosses folders.
      for (int k = 1; k <= 3; ++k) links += fmt::format(" [[{}]]", title_of((i + k * 7) % kNotes));
      links += "\n";
      // The links take their bytes out of the note's budget: three of 15 bytes and a newline make
      // 46, which leaves 2002 for the body.
      std::string text = bench::note_text(kNoteBytes - links.size(), std::uint64_t(i)) + links;
      const fs::path folder = vault / fmt::format("folder-{:02}", i % kFolders);
      fs::create_directories(folder);
      const fs::path path = folder / (title_of(i) + ".md");
      std::ofstream(path, std::ios::binary) << text;
      made.push_back({path.string(), std::move(text)});
    }
    fmt::print("vault: {} notes of {} B in {} folders, in {}\n", kNotes, kNoteBytes, kFolders, dir.path().string());

    // The floor's rows: the same nodes (text, checksum, grid) and one edge per link.
    const std::string script = (dir.path() / "floor.sql").string();
    {
      // The enclosing block closes the stream, so the script is complete on disk before the floor
      // uses it.
      std::ofstream sql(script);
      sql << "BEGIN;\n";
      for (int i = 0; i < kNotes; ++i) {
        // The grid is five columns wide: note 7 lands at x = 600, y = 350. Checksums are worked
        // out here, outside the floor's timing.
        sql << fmt::format(
            "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, "
            "height, z_index, is_collapsed, checksum, created_at, updated_at) VALUES ({}, {}, {}, {}, 'note', {}, {}, "
            "200, 120, 0, 0, {}, 1, 1);\n",
            sql_text(fmt::format("n{}", i)), sql_text(title_of(i)), sql_text(made[std::size_t(i)].path),
            sql_text(made[std::size_t(i)].text), 100 + 250 * (i % 5), 100 + 250 * (i / 5),
            sql_text(core::content_checksum(made[std::size_t(i)].text)));
      }
      // A second loop, because edges point forward too (n0 to n21): by now every node they name
      // has been inserted.
      for (int i = 0; i < kNotes; ++i) {
        for (int k = 1; k <= 3; ++k) {
          sql << fmt::format(
              "INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at, directed) "
              "VALUES ('e{}-{}', 'n{}', 'n{}', 'wikilink', 1.0, 1, 1);\n",
              i, k, i, (i + k * 7) % kNotes);
        }
      }
      sql << "COMMIT;\n";
    }
    const std::string db = graph.pool().path();
    const fs::path copy = dir.path() / "copy";
    // Edges go before the nodes they refer to. The copy must go as well, since cp -r into an
    // existing directory would nest the vault inside it.
    const auto reset = [&] {
      bench::expect(graph.pool().execute_batch("DELETE FROM pending_wikilinks; DELETE FROM edges; DELETE FROM nodes;"),
                    "reset");
      fs::remove_all(copy);
    };
    // Resets before each run but outside the clock, so every run starts from empty tables; the
    // rows of the last run stay behind.
    const auto median_of_three = [&](const std::function<void()>& body) {
      std::vector<double> times;
      for (int i = 0; i < 3; ++i) {
        reset();
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(bench::elapsed_ms(start));
      }
      std::sort(times.begin(), times.end());
      return times[1];
    };

    std::size_t imported = 0;
    std::int64_t edges = 0;
    const double ours = median_of_three([&] {
      // The import's own lines (a handful) go to a file, not the report.
      std::fflush(stdout);
      // Keeps the real standard output so it can be put back; the flush before it stops report
      // text still in the buffer from ending up in the log.
      const int saved = dup(1);
      const int sink = open((dir.path() / "import.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(sink, 1);
      close(sink);
      auto result = nodes::import_vault(graph.pool(), vault.string(), std::nullopt, false);
      // Flushed while descriptor 1 is still the log, or the import's buffered lines would appear
      // in the report. The result is unwrapped only after the restore, so an error is raised with
      // standard output back in place.
      std::fflush(stdout);
      dup2(saved, 1);
      close(saved);
      imported = bench::expect(std::move(result), "import_vault").nodes.size();
      edges = bench::expect(graph.pool().fetch_optional("SELECT COUNT(*) FROM edges", database::one_int64), "edges")
                  .value_or(0);
    });
    // Exactly 30,000 edges means that every wikilink was resolved; with fewer, the import would
    // have done less work than the floor.
    if (imported != std::size_t(kNotes) || edges != 3 * kNotes) {
      throw bench::BenchError(fmt::format("the import made {} notes and {} edges", imported, edges));
    }
    const double floor = median_of_three([&] {
      run({"cp", "-r", vault.string(), copy.string()});
      bench::run_sqlite3({db}, script);
    });
    bench::report_ratio(fmt::format("import_vault {} notes x {} B, 3 wikilinks each, {} folders", kNotes, kNoteBytes,
                                    kFolders),
                        ours, floor, 2);
    fmt::print("import_vault {} notes: {:.0f} ms (floor {:.0f} ms)\n", kNotes, ours, floor);
  });
}
