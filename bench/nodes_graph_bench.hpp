#pragma once
// What the graph benchmarks share: a published kavex.db in a scratch data home, a routed call
// waited for, the same graph of notes and edges built by SQL, and percentile lines.

#include <future>
#include <string>

#include "bench_util.hpp"
#include "commands/router.hpp"

namespace kavex::bench {

class NoApp : public core::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  core::Result<std::optional<std::string>> save_dialog(const core::SaveDialogRequest&) override {
    return std::nullopt;
  }
  core::Result<std::optional<std::string>> folder_dialog() override { return std::nullopt; }
};

// One process-wide published database, and the router with the shell's supplied states.
class RoutedGraph {
 public:
  RoutedGraph() {
    if (auto opened = database::init_database({.after_migrations = themes::seed_builtin_themes}); !opened) throw BenchError("init_database: " + opened.error().display());
  }
  database::Pool& pool() { return **database::get_pool(); }
  // The answer's JSON; a failed call stops the benchmark.
  std::string call(std::string_view name, const nlohmann::json& args) {
    std::promise<commands::Answer> done;
    auto answer = done.get_future();
    if (!commands::invoke_router(name, commands::Payload(args), supplied_,
                                 [&](commands::Answer a) { done.set_value(std::move(a)); })) {
      throw BenchError(fmt::format("{} not routed", name));
    }
    commands::Answer a = answer.get();
    if (!a.ok) throw BenchError(fmt::format("{}: {}", name, a.error));
    return a.json;
  }
  // `notes` notes in each of `workspaces` workspaces; `edges_per_workspace` wikilink edges among
  // each workspace's notes, none with an opposite edge (so a merge finds nothing).
  void build(int workspaces, int notes, int edges_per_workspace) {
    const std::string sql = fmt::format(R"sql(
      WITH RECURSIVE w(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM w WHERE i < {0} - 1)
      INSERT INTO workspaces (id, name, created_at, updated_at) SELECT 'w' || i, 'W' || i, i, i FROM w;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} * {1} - 1)
      INSERT INTO nodes (id, title, workspace_id, created_at, updated_at)
      SELECT 'n' || i, 'Note ' || i, 'w' || (i / {1}), i, i FROM n;
      WITH RECURSIVE e(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM e WHERE i < {0} * {2} - 1)
      INSERT INTO edges (id, source_node_id, target_node_id, link_type, weight, created_at, directed)
      SELECT printf('e%08d', i),
             'n' || ((i / {2}) * {1} + (i % {2}) % {1}),
             'n' || ((i / {2}) * {1} + ((i % {2}) % {1} + 1 + (i % {2}) / {1}) % {1}),
             'wikilink', 1.0, i, 1 FROM e WHERE {2} > 0;
    )sql", workspaces, notes, edges_per_workspace);
    expect(pool().execute_batch(sql), "build graph");
  }

 private:
  workspaces::WatcherState watcher_;
  workspaces::LocksState locks_;
  mcp::McpState mcp_ = mcp::new_mcp_state();
  NoApp app_;
  commands::Supplied supplied_{watcher_, locks_, mcp_, app_,
                               [](const nlohmann::json&) { return std::shared_ptr<core::Channel>(); }};
};

inline double percentile(std::vector<double> times, double p) {
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, std::size_t(double(times.size()) * p))];
}

inline void report_percentiles(const std::string& label, const std::vector<double>& ours,
                               const std::vector<double>& floor) {
  const double o50 = percentile(ours, 0.5), f50 = percentile(floor, 0.5);
  const double o99 = percentile(ours, 0.99), f99 = percentile(floor, 0.99);
  fmt::print("{}: p50 ours {:.3f} ms, floor {:.3f} ms, ratio {:.1f}; p99 ours {:.3f} ms, floor {:.3f} ms, ratio {:.1f}\n",
             label, o50, f50, o50 / f50, o99, f99, o99 / f99);
  std::fflush(stdout);
}

}  // namespace kavex::bench
