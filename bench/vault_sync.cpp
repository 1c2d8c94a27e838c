// The sync action's refresh step: `refresh_workspace` over 5,000 unchanged notes against
// `sha256sum` of the same files, the least any refresh must do (read and sum every file).

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "bench_util.hpp"
#include "core/checksum.hpp"
#include "database/queries.hpp"
#include "nodes/vault_sync.hpp"

namespace kavex {
namespace {

namespace fs = std::filesystem;

// Standard output and error go elsewhere while ours runs: a refresh prints its line.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    ::dup2(out_, 1);
    ::close(out_);
  }

 private:
  int out_ = -1;
};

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
    if (i < 50) fs::create_directories(folder);
    const fs::path file = folder / fmt::format("n{:05}.md", i);
    const std::string text = bench::note_text(2048, std::uint64_t(i));
    std::ofstream(file, std::ios::binary) << text;
    notes.push_back({.id = fmt::format("n{:05}", i), .title = fmt::format("n{:05}", i), .file_path = file.string(),
                     .markdown_content = text, .node_type = "note", .width = 200, .height = 120,
                     .workspace_id = "w", .checksum = core::content_checksum(text), .created_at = 1,
                     .updated_at = 1});
  }
  bench::expect(database::insert_nodes(*pool, notes), "insert");
  double ours = 0;
  {
    Quiet quiet;
    ours = bench::median_of_five([&] {
      const auto updated = bench::expect(nodes::refresh_workspace(*pool, std::string("w")), "refresh_workspace");
      if (updated != 0) throw bench::BenchError("refresh_workspace changed unchanged notes");
    });
  }
  const std::string command =
      "cd '" + vault.string() + "' && find . -name '*.md' -print0 | xargs -0 sha256sum > /dev/null";
  const double floor = bench::median_of_five([&] {
    if (std::system(command.c_str()) != 0) throw bench::BenchError("find | xargs sha256sum failed");
  });
  bench::report_ratio("refresh_workspace over 5000 unchanged notes x 2 KiB", ours, floor, 2.0);
}

}  // namespace
}  // namespace kavex

int main() {
  return kavex::bench::guarded_main([] {
    kavex::bench::ScratchDir dir;
    kavex::refresh(dir);
  });
}
