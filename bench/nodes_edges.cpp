// get_edges of one workspace and merge_bidirectional_edges with nothing to merge, on 100,000
// wikilink edges in 10 workspaces, against the same statements in the sqlite3 CLI.

#include "database/queries.hpp"
#include "nodes_graph_bench.hpp"

int main() {
  using namespace kavex;
  return bench::guarded_main([] {
    bench::ScratchDir dir;
    bench::RoutedGraph graph;
    graph.build(10, 1000, 10'000);
    const std::string db = graph.pool().path();
    const std::string list = std::string(database::sql::kWorkspaceEdges);
    std::string bound = list;
    for (int i = 0; i < 2; ++i) bound.replace(bound.find('?'), 1, "'w3'");

    std::size_t listed = 0;
    const double ours = bench::median_of_five([&] { listed = graph.call("get_edges", {{"workspaceId", "w3"}}).size(); });
    const double floor = bench::median_of_five([&] { bench::run_sqlite3({"-json", db, bound}, std::nullopt); });
    if (listed < 10'000) throw bench::BenchError("get_edges answered too little");
    bench::report_ratio("get_edges 10000 of 100000 edges, 10 workspaces", ours, floor, 1.5);

    // The merge's count lines go to /dev/null while it is timed.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    const double merge = bench::median_of_five([&] { graph.call("merge_bidirectional_edges", nlohmann::json::object()); });
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null);
    ::close(saved);
    const std::string both =
        std::string(database::sql::kUndirectMutualWikilinks) + ";" + std::string(database::sql::kDeleteMutualWikilinks) + ";";
    const double merge_floor = bench::median_of_five([&] { bench::run_sqlite3({db, both}, std::nullopt); });
    bench::report_ratio("merge_bidirectional_edges nothing to merge, 100000 edges", merge, merge_floor, 1.5);
  });
}
