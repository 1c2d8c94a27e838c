// Retitling a note that 1,000 notes link to, each linking note with its file (front matter and
// about 1 KiB of text) in a synchronised vault: update_node_title rewrites every linking text and
// saves it through the locked write. The floor writes the same 1,000 new file texts crash-safely
// in the same run (a temporary file each, synced and renamed, and one sync of the folder); the
// figure against plain open, write and close is printed beside it. The title alternates Old -> New -> Old, so that every
// run relinks all 1,000 notes.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nodes_graph_bench.hpp"
#include "database/queries.hpp"

namespace {

using namespace kavex;

constexpr int kLinking = 1'000;
constexpr std::string_view kTitles[] = {"Old", "New"};

// The front matter of linking note `i` and its text naming `title`.
std::string front_matter(int i) { return fmt::format("---\nid: n{}\n---\n", i); }
std::string linking_text(int i, std::string_view title) {
  return fmt::format("Note {} links [[{}]] here.\n\n{}", i, title, bench::note_text(1024, std::uint64_t(i)));
}

// Writes all of `bytes` to `fd`, opened for `path`; closes it and throws on a failure.
void write_all(int fd, const std::string& path, const std::string& bytes) {
  if (fd < 0) throw bench::BenchError(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw bench::BenchError(fmt::format("write {}: {}", path, std::strerror(errno)));
    }
    done += std::size_t(n);
  }
}

void write_plain(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  write_all(fd, path, bytes);
  if (::close(fd) != 0) throw bench::BenchError(fmt::format("close {}: {}", path, std::strerror(errno)));
}

// The crash-safe way to replace a file: a temporary file beside it, synced, renamed over it.
void write_crash_safe(const std::string& path, const std::string& bytes) {
  const std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  write_all(fd, part, bytes);
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw bench::BenchError(fmt::format("fsync {}", part));
  if (::rename(part.c_str(), path.c_str()) != 0) throw bench::BenchError(fmt::format("rename {}", part));
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) throw bench::BenchError(fmt::format("fsync {}", folder.string()));
  ::close(fd);
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;

    const std::filesystem::path vault = dir.path() / "Vault";
    std::filesystem::create_directories(vault);
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, "
                                       "updated_at) VALUES ('w', 'W', ?, 1, 1, 1)",
                                       vault.string()),
                  "workspace");
    // The retitled note has no file of its own: the figure is the relinking, not one rename.
    std::vector<std::string> paths;
    std::vector<std::string> file_bytes[2];  // each linking file as it reads when it names kTitles[k]
    {
      auto tx = bench::expect(database::Transaction::begin(graph.pool()), "begin");
      bench::expect(tx->execute("INSERT INTO nodes (id, title, markdown_content, node_type, canvas_x, canvas_y, "
                                "width, height, z_index, is_collapsed, workspace_id, created_at, updated_at) "
                                "VALUES ('t', ?, 'target', 'note', 0, 0, 200, 120, 0, 0, 'w', 1, 1)",
                                std::string(kTitles[0])),
                    "insert target");
      for (int i = 0; i < kLinking; ++i) {
        const std::string text = linking_text(i, kTitles[0]);
        for (int k = 0; k < 2; ++k) file_bytes[k].push_back(front_matter(i) + linking_text(i, kTitles[k]));
        paths.push_back((vault / fmt::format("Note {}.md", i)).string());
        std::ofstream(paths.back(), std::ios::binary) << file_bytes[0].back();
        const std::string id = fmt::format("n{}", i);
        bench::expect(tx->execute("INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, "
                                  "canvas_y, width, height, z_index, is_collapsed, workspace_id, created_at, "
                                  "updated_at) VALUES (?, ?, ?, ?, 'note', 0, 0, 200, 120, 0, 0, 'w', ?, ?)",
                                  id, fmt::format("Note {}", i), paths.back(), text, std::int64_t(i),
                                  std::int64_t(i)),
                      "insert linking note");
        bench::expect(tx->execute(database::sql::kInsertEdge, fmt::format("e{}", i), id, "t", std::nullopt,
                                  "wikilink", 1.0, std::nullopt, std::nullopt, std::int64_t(1), true),
                      "insert edge");
      }
      bench::expect(tx.commit(), "commit");
    }

    int title = 0;  // the index in kTitles of the title the note has now
    const double ours = bench::median_of_five([&] {
      const int next = 1 - title;
      const std::string answer =
          graph.call("update_node_title", {{"id", "t"}, {"title", std::string(kTitles[next])}});
      const auto result = nlohmann::json::parse(answer, nullptr, false);
      if (!result.is_object() || result["relinked"].size() != std::size_t(kLinking)) {
        throw bench::BenchError(fmt::format("update_node_title relinked not {} notes: {:.200}", kLinking, answer));
      }
      title = next;
    });
    // A relink that skipped the file would make the figure meaningless.
    for (int i : {0, kLinking - 1}) {
      if (read_whole(paths[std::size_t(i)]) != file_bytes[title][std::size_t(i)]) {
        throw bench::BenchError(fmt::format("{} does not hold the relinked text", paths[std::size_t(i)]));
      }
    }

    int floor_title = title;
    const double safe_floor = bench::median_of_five([&] {
      floor_title = 1 - floor_title;
      for (std::size_t i = 0; i < paths.size(); ++i) write_crash_safe(paths[i], file_bytes[floor_title][i]);
      sync_folder(vault);  // one folder holds them all
    });
    const double plain_floor = bench::median_of_five([&] {
      floor_title = 1 - floor_title;
      for (std::size_t i = 0; i < paths.size(); ++i) write_plain(paths[i], file_bytes[floor_title][i]);
    });

    bench::report_ratio(fmt::format("retitle relinking {} notes, against crash-safe writes", kLinking), ours,
                        safe_floor, 2);
    fmt::print("retitle relinking {} notes, against plain writes: ratio {:.2f}\n", kLinking, ours / plain_floor);
    std::fflush(stdout);
  });
}
