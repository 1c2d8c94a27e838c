// create_node_from_file of 3,000 notes made from real Markdown files found on this machine
// (package documentation), copied into a fresh vault, against `cat` of the same files plus the
// sqlite3 shell inserting the same rows, one commit a row. The vault and kavex.db live in /dev/shm where it
// exists: each note is its own transaction, and on a disk the figure would measure the disk's
// flush of every commit rather than the import's work (KAVEX_BENCH_ON_DISK=1 keeps /tmp).

#include <cctype>
#include <fstream>
#include <sstream>

#include "core/utf8.hpp"
#include "nodes_graph_bench.hpp"

namespace {

using namespace kavex;
namespace fs = std::filesystem;

constexpr int kNotes = 3000;
// A note's size, not a manual's: what a vault holds.
constexpr std::uintmax_t kMinBytes = 200, kMaxBytes = 64 * 1024;

// Markdown files under the documentation folders, in a fixed order; valid UTF-8 only.
std::vector<std::string> found_markdown() {
  std::vector<std::string> out;
  for (const char* root : {"/usr/share/doc", "/usr/lib/node_modules", "/usr/share"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".md") continue;
      const auto size = it->file_size(ec);
      if (ec || size < kMinBytes || size > kMaxBytes) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (core::is_valid_utf8(text.str())) out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A file name for the copy: the original's stem, letters and digits kept, and a number.
std::string copy_name(const fs::path& original, int i) {
  std::string stem;
  for (char c : original.stem().string()) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return fmt::format("{} {:04}.md", stem, i);
}

void run_cat(const std::vector<std::string>& paths) {
  std::vector<std::string> text{"cat"};
  text.insert(text.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw bench::BenchError(fmt::format("cannot start /bin/cat: {}", std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw bench::BenchError("waitpid failed");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw bench::BenchError("cat failed");
}

std::string sql_text(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    const auto corpus = found_markdown();
    if (corpus.empty()) throw bench::BenchError("no Markdown files of 200 B to 64 KiB under /usr/share or /usr/lib/node_modules");
    std::error_code ec;
    if (!std::getenv("KAVEX_BENCH_ON_DISK") && fs::is_directory("/dev/shm", ec)) setenv("TMPDIR", "/dev/shm", 1);
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    const fs::path vault = dir.subdir("vault");
    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (int i = 0; i < kNotes; ++i) {
      const fs::path& original = corpus[std::size_t(i) % corpus.size()];
      paths.push_back((vault / copy_name(original, i)).string());
      fs::copy_file(original, paths.back());
      bytes += fs::file_size(paths.back());
    }
    fmt::print("corpus: {} Markdown files found, {} notes of {:.1f} KiB on average, in {}\n", corpus.size(), kNotes,
               double(bytes) / kNotes / 1024, dir.path().string());
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, vault_path, created_at, updated_at) "
                                       "VALUES ('w', 'W', ?, 1, 1)",
                                       vault.string()),
                  "workspace");
    const auto reset = [&] {
      bench::expect(graph.pool().execute_batch("DELETE FROM pending_wikilinks; DELETE FROM edges; DELETE FROM nodes;"),
                    "reset");
    };

    // The same rows through the sqlite3 shell, the text read by its readfile(): one commit a note,
    // as the command makes (the journal mode and `synchronous` are the file's and the defaults,
    // as ours), and, for the figure before, all in one transaction.
    const std::string script = (dir.path() / "floor.sql").string();
    const std::string one_transaction = (dir.path() / "floor-one-transaction.sql").string();
    {
      std::ofstream sql(script);
      for (int i = 0; i < kNotes; ++i) {
        const fs::path p = paths[std::size_t(i)];
        sql << fmt::format(
            "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, "
            "height, workspace_id, checksum, created_at, updated_at) VALUES ({}, {}, {}, CAST(readfile({}) AS TEXT), "
            "'note', {}, {}, 200, 120, 'w', sha3(readfile({})), 1, 1);\n",
            sql_text(fmt::format("floor-{}", i)), sql_text(p.stem().string()), sql_text(p.string()), sql_text(p.string()),
            100 + 250 * (i % 5), 100 + 200 * (i / 5), sql_text(p.string()));
      }
    }
    {
      std::ifstream each(script);
      std::ofstream sql(one_transaction);
      sql << "BEGIN;\n" << each.rdbuf() << "COMMIT;\n";
    }
    const std::string db = graph.pool().path();

    // Three runs each (one import is seconds long), the median taken.
    const auto median_of_three = [&](const std::function<void()>& run) {
      std::vector<double> times;
      for (int i = 0; i < 3; ++i) {
        reset();
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(bench::elapsed_ms(start));
      }
      std::sort(times.begin(), times.end());
      return times[1];
    };
    const double ours = median_of_three([&] {
      for (const auto& p : paths) graph.call("create_node_from_file", {{"filePath", p}, {"workspaceId", "w"}});
    });
    const double floor = median_of_three([&] {
      run_cat(paths);
      bench::run_sqlite3({db}, script);
    });
    const double floor_one_transaction = median_of_three([&] {
      run_cat(paths);
      bench::run_sqlite3({db}, one_transaction);
    });
    const auto count = bench::expect(
        graph.pool().fetch_optional("SELECT COUNT(*) FROM nodes", database::one_int64), "count");
    if (count.value_or(0) != kNotes) throw bench::BenchError("the floor inserted the wrong number of rows");
    bench::report_ratio(fmt::format("create_node_from_file {} notes from real Markdown files, against one commit a note",
                                    kNotes),
                        ours, floor, 3);
    fmt::print("create_node_from_file {} notes, against one transaction for all: ratio {:.2f}\n", kNotes,
               ours / floor_one_transaction);
    std::fflush(stdout);
  });
}
