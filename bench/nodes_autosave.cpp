// The editor's autosave of one note in a synchronised vault of 2,000 notes and 4,000 wikilinks,
// end to end through kavex-ipc: save_node_content (the text, its file, its links and its own
// opposite pairs, in one call) against update_node_content alone, the floor. The sequence the
// interface sent before (update_node_content, sync_node_wikilinks, merge_bidirectional_edges and
// get_edges of the workspace) is printed beside it. Every timed save gives the note a third link,
// and an untimed save before it takes the link away again.
// The three are interleaved, so that a change of the machine's load falls on all of them.

#include <fstream>

#include "nodes_graph_bench.hpp"
#include "database/queries.hpp"

#ifndef KAVEX_IPC_PATH
#error "KAVEX_IPC_PATH names the driver this benchmark talks to"
#endif

namespace {

using namespace kavex;

constexpr int kNotes = 2'000, kLinksPerNote = 2, kRounds = 21;

// kavex-ipc as a child: one request a line, the answer line read back; log lines skipped.
class Driver {
 public:
  Driver() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw bench::BenchError("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = KAVEX_IPC_PATH;
    char* argv[] = {path.data(), nullptr};
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw bench::BenchError(fmt::format("cannot start {}: {}", path, std::strerror(rc)));
    to_ = in[1];
    from_ = out[0];
  }
  ~Driver() {
    ::close(to_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(from_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The answer line of one call; an "err" answer stops the benchmark.
  std::string call(std::string_view cmd, const nlohmann::json& args) {
    const std::string line = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump() + "\n";
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw bench::BenchError("the driver's input closed");
      done += std::size_t(n);
    }
    for (;;) {
      std::string answer = read_line();
      if (answer.starts_with("{\"ok\":")) return answer;
      if (answer.starts_with("{\"err\":")) throw bench::BenchError(fmt::format("{}: {:.300}", cmd, answer));
    }
  }

 private:
  std::string read_line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw bench::BenchError("the driver ended");
      buffer_.append(chunk, std::size_t(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

std::string note_text(int i, int links) {
  std::string text = fmt::format("# Note {}\n\n", i);
  for (int k = 1; k <= links; ++k) text += fmt::format("See [[Note {}]] here.\n", (i + k) % kNotes);
  return text + bench::note_text(600, std::uint64_t(i));
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    const std::filesystem::path vault = dir.subdir("Vault");
    bench::expect(graph.pool().execute("INSERT INTO workspaces (id, name, vault_path, sync_enabled, created_at, "
                                       "updated_at) VALUES ('w', 'W', ?, 1, 1, 1)",
                                       vault.string()),
                  "workspace");
    {
      auto tx = bench::expect(database::Transaction::begin(graph.pool()), "begin");
      for (int i = 0; i < kNotes; ++i) {
        const std::string text = note_text(i, kLinksPerNote);
        const std::string path = (vault / fmt::format("Note {}.md", i)).string();
        std::ofstream(path, std::ios::binary) << text;
        bench::expect(tx->execute("INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, "
                                  "canvas_y, width, height, z_index, is_collapsed, workspace_id, created_at, "
                                  "updated_at) VALUES (?, ?, ?, ?, 'note', 0, 0, 200, 120, 0, 0, 'w', ?, ?)",
                                  fmt::format("n{}", i), fmt::format("Note {}", i), path, text, std::int64_t(i),
                                  std::int64_t(i)),
                      "insert note");
      }
      for (int i = 0; i < kNotes; ++i) {
        for (int k = 1; k <= kLinksPerNote; ++k) {
          bench::expect(tx->execute(database::sql::kInsertEdge, fmt::format("e{}-{}", i, k), fmt::format("n{}", i),
                                    fmt::format("n{}", (i + k) % kNotes), std::nullopt, "wikilink", 1.0,
                                    std::nullopt, std::nullopt, std::int64_t(1), true),
                        "insert edge");
        }
      }
      bench::expect(tx.commit(), "commit");
    }
    fmt::print("workspace: {} notes with files, {} wikilink edges, in {}\n", kNotes, kNotes * kLinksPerNote,
               dir.path().string());

    Driver ipc;
    const std::string id = fmt::format("n{}", kNotes / 2);
    // Every timed save gives the note a third link; an untimed save before each takes it away.
    const std::string with_link = note_text(kNotes / 2, kLinksPerNote + 1);
    const std::string without = note_text(kNotes / 2, kLinksPerNote);
    const auto reset = [&] { ipc.call("save_node_content", {{"id", id}, {"content", without}}); };
    const auto floor_run = [&] { ipc.call("update_node_content", {{"id", id}, {"content", with_link}}); };
    const auto ours_run = [&] {
      const auto answer = nlohmann::json::parse(ipc.call("save_node_content", {{"id", id}, {"content", with_link}}));
      if (answer["ok"]["edges_added"].size() != 1) {
        throw bench::BenchError(fmt::format("save_node_content added not one edge: {:.300}", answer.dump()));
      }
    };
    const auto before_run = [&] {
      ipc.call("update_node_content", {{"id", id}, {"content", with_link}});
      ipc.call("sync_node_wikilinks", {{"nodeId", id}});
      ipc.call("merge_bidirectional_edges", nlohmann::json::object());
      ipc.call("get_edges", {{"workspaceId", "w"}});
    };
    const auto timed = [&](const std::function<void()>& run) {
      reset();
      const auto start = std::chrono::steady_clock::now();
      run();
      return bench::elapsed_ms(start);
    };
    std::vector<double> floor, ours, before;
    for (int round = 0; round < kRounds + 2; ++round) {
      const double f = timed(floor_run), o = timed(ours_run), b = timed(before_run);
      if (round < 2) continue;  // warming up
      floor.push_back(f), ours.push_back(o), before.push_back(b);
    }
    const auto median = [](std::vector<double> times) {
      std::sort(times.begin(), times.end());
      return times[times.size() / 2];
    };
    bench::report_ratio("autosave of one note (2000 notes, 4000 links) through kavex-ipc, save_node_content",
                        median(ours), median(floor), 1.5);
    bench::report_ratio("autosave of one note, the former five-call sequence", median(before), median(floor), 1.5);
  });
}
