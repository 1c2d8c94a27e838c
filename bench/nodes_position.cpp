// 1,000 sequential update_node_position calls through the router, against the same primary-key
// UPDATE prepared once on a connection with the pool's own settings.

#include "core/time.hpp"
#include "nodes_graph_bench.hpp"

// Times the same position update by two routes over the ids n0 to n999, one sample per call, so
// the report can give percentiles instead of one total. The routed calls run first, on the graph's
// own pool. The floor then opens a second connection to the same database file with the same
// options, and reuses one prepared statement for all its updates.
int main() {
  using namespace kavex;
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    graph.build(1, 1000, 0);
    constexpr int kCalls = 1000;
    std::vector<double> ours, floor;
    for (int i = 0; i < kCalls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      graph.call("update_node_position", {{"id", fmt::format("n{}", i)}, {"x", i * 1.5}, {"y", -i}});
      ours.push_back(bench::elapsed_ms(start));
    }
    auto conn = bench::expect(database::Connection::open(graph.pool().path(), graph.pool().options().connection),
                              "open connection");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn->raw(), "UPDATE nodes SET canvas_x = ?, canvas_y = ?, updated_at = ? WHERE id = ?", -1,
                           &stmt, nullptr) != SQLITE_OK) {
      throw bench::BenchError("prepare failed");
    }
    for (int i = 0; i < kCalls; ++i) {
      const std::string id = fmt::format("n{}", i);
      const auto start = std::chrono::steady_clock::now();
      // The factor is 2.5 where the routed calls used 1.5, so for every note but n0 the floor
      // changes the stored x instead of writing the same value again.
      sqlite3_bind_double(stmt, 1, i * 2.5);
      sqlite3_bind_double(stmt, 2, -i);
      sqlite3_bind_int64(stmt, 3, core::unix_seconds_now());
      // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so id has to outlive
      // the step. It does, and the next round binds a new pointer before stepping again.
      sqlite3_bind_text(stmt, 4, id.data(), int(id.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) throw bench::BenchError("update failed");
      // A stepped statement must be reset before it takes new bindings, so the reset belongs to
      // the cost of each update and is timed with it.
      sqlite3_reset(stmt);
      floor.push_back(bench::elapsed_ms(start));
    }
    sqlite3_finalize(stmt);
    bench::report_percentiles("update_node_position 1000 sequential", ours, floor);
  });
}
