// Bulk inserts on a fresh file: insert_nodes() then insert_edges(), against the sqlite3 CLI
// running the same rows as one transaction of INSERT statements on a file of the same schema.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "database/records.hpp"

namespace {

using namespace kavex;

constexpr int kNodes = 10'000;
// Five times kNodes, which is what gives make_edges() its offsets of 1 to 5.
constexpr int kEdges = 50'000;
constexpr std::size_t kNoteBytes = 512;

// Apart from the random ids, the rows depend only on the index. Fields not set here keep the
// record's defaults, and both sides insert this same vector.
std::vector<database::Node> make_nodes() {
  std::vector<database::Node> nodes;
  nodes.reserve(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    database::Node n;
    n.id = core::new_uuid_v4();
    n.title = fmt::format("Node {}", i);
    n.markdown_content = bench::note_text(kNoteBytes, std::uint64_t(i));
    n.node_type = i % 10 == 0 ? "citation" : "note";
    // A grid 100 wide: node 250 is at x = 50 * 240.5 = 12025 and y = 2 * 160.25 = 320.5.
    n.canvas_x = double(i % 100) * 240.5;
    n.canvas_y = double(i / 100) * 160.25;
    n.width = 200.0;
    n.height = 120.0;
    n.z_index = i % 5;
    n.is_collapsed = false;
    // A quarter of the nodes carry tags; the others leave the field as it was.
    if (i % 4 == 0) n.tags = R"(["graph"])";
    n.created_at = 1'700'000'000 + i;
    n.updated_at = n.created_at;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Edge k joins node k mod N to the node 1 to 5 places further on: every (source, target) pair
// occurs once, so the uniqueness of (source, target, link type) holds whatever the type.
std::vector<database::Edge> make_edges(const std::vector<database::Node>& nodes) {
  static constexpr const char* kTypes[] = {"related", "cites", "supports"};
  std::vector<database::Edge> edges;
  edges.reserve(kEdges);
  for (int k = 0; k < kEdges; ++k) {
    const int source = k % kNodes;
    // k / kNodes grows by one after each full pass over the nodes: edge 0 joins 0 to 1, edge
    // 10,000 joins 0 to 2, and edge 49,999 wraps round from 9999 to 4. The offset is never a
    // multiple of kNodes, so no node is joined to itself.
    const int target = (source + 1 + k / kNodes) % kNodes;
    database::Edge e;
    e.id = core::new_uuid_v4();
    e.source_node_id = nodes[std::size_t(source)].id;
    e.target_node_id = nodes[std::size_t(target)].id;
    if (k % 7 == 0) e.label = "see also";
    e.link_type = kTypes[k % 3];
    e.weight = 1.0 + double(k % 4) * 0.25;
    e.created_at = 1'700'000'000 + k;
    e.directed = k % 2 == 0;
    edges.push_back(std::move(e));
  }
  return edges;
}

// Doubles each single quote, so it's becomes 'it''s'. Line breaks go through unchanged, as an SQL
// string literal may contain them.
std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}
// An absent value becomes NULL, whereas an empty string stays the literal ''.
std::string sql_text(const std::optional<std::string>& text) { return text ? sql_text(*text) : "NULL"; }
// Expects a finite number. A whole value may print without a point, so 120 becomes 120.0 and is a
// real literal rather than an integer one; 240.5 and exponent forms are left as they are.
std::string sql_real(double x) {
  std::string out = fmt::format("{}", x);
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// The floor's script: the same rows, one statement each, in one transaction, with the foreign
// keys checked as our connections check them.
void write_script(const std::string& path, const std::vector<database::Node>& nodes,
                  const std::vector<database::Edge>& edges) {
  std::ofstream out(path, std::ios::binary);
  out << "PRAGMA foreign_keys = ON;\nBEGIN;\n";
  for (const auto& n : nodes) {
    // The values follow the order of the column list, so a column added to one must be added at
    // the same place in the other.
    out << "INSERT INTO nodes (id, title, file_path, markdown_content, node_type, canvas_x, canvas_y, width, "
           "height, z_index, color_theme, is_collapsed, tags, workspace_id, checksum, created_at, updated_at, "
           "deleted_at) VALUES ("
        << sql_text(n.id) << ", " << sql_text(n.title) << ", " << sql_text(n.file_path) << ", "
        << sql_text(n.markdown_content) << ", " << sql_text(n.node_type) << ", " << sql_real(n.canvas_x) << ", "
        << sql_real(n.canvas_y) << ", " << sql_real(n.width) << ", " << sql_real(n.height) << ", " << n.z_index
        << ", " << sql_text(n.color_theme) << ", " << (n.is_collapsed ? 1 : 0) << ", " << sql_text(n.tags) << ", "
        << sql_text(n.workspace_id) << ", " << sql_text(n.checksum) << ", " << n.created_at << ", "
        << n.updated_at << ", " << (n.deleted_at ? std::to_string(*n.deleted_at) : "NULL") << ");\n";
  }
  // Edges follow all the nodes, so the ids they refer to already exist when the foreign keys are
  // checked.
  for (const auto& e : edges) {
    out << "INSERT INTO edges (id, source_node_id, target_node_id, label, link_type, weight, color, "
           "storyline_id, created_at, directed) VALUES ("
        << sql_text(e.id) << ", " << sql_text(e.source_node_id) << ", " << sql_text(e.target_node_id) << ", "
        << sql_text(e.label) << ", " << sql_text(e.link_type) << ", " << sql_real(e.weight) << ", "
        << sql_text(e.color) << ", " << sql_text(e.storyline_id) << ", " << e.created_at << ", "
        << (e.directed ? 1 : 0) << ");\n";
  }
  out << "COMMIT;\n";
  // A stream that failed on an earlier write stays failed, so this one check covers the whole
  // script.
  if (!out.flush()) throw bench::BenchError("cannot write the floor's script");
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    // Declared first and so destroyed last, after the pool below has been released.
    bench::ScratchDir scratch;
    // Rows and script are built once, outside the timing, and both sides insert the same ids.
    const auto nodes = make_nodes();
    const auto edges = make_edges(nodes);
    const std::string script = (scratch.path() / "inserts.sql").string();
    write_script(script, nodes, edges);

    // Each run gets a fresh file made by open_database(), so both sides insert into the same
    // schema; making it is not timed.
    int fresh = 0;
    // These three are shared: fresh_file() replaces them before every run, and the timed lambdas
    // read them by reference.
    std::shared_ptr<database::Pool> pool;
    std::string file;
    std::filesystem::path dir;
    // With `keep_pool` the file stays open for our inserts; without it our pool is closed again,
    // so the sqlite3 process has the file to itself.
    auto fresh_file = [&](bool keep_pool) {
      // The old pool is closed before its folder is deleted.
      if (pool) pool->close();
      pool.reset();
      if (!dir.empty()) std::filesystem::remove_all(dir);  // the previous run's file is done with
      // The counter goes on across both sides: run0 to run5 are ours, warm-up included, and run6
      // to run11 are the floor's.
      dir = scratch.subdir(fmt::format("run{}", fresh++));
      pool = bench::expect(database::open_database(bench::options_in(dir)), "open_database");
      file = (dir / database::kDatabaseFileName).string();
      if (!keep_pool) {
        pool->close();
        pool.reset();
      }
    };

    const double ours = bench::median_of_five(
        [&] {
          bench::expect(database::insert_nodes(*pool, nodes), "insert_nodes");
          bench::expect(database::insert_edges(*pool, edges), "insert_edges");
        },
        [&] { fresh_file(true); });
    // The last run's file holds every row: the inserts really happened.
    const auto counted = bench::expect(
        pool->fetch_optional("SELECT (SELECT COUNT(*) FROM nodes) * 1000000 + (SELECT COUNT(*) FROM edges)",
                             database::one_int64),
        "count rows");
    // Both counts travel in one integer, 10,000 * 1,000,000 + 50,000 = 10,000,050,000, which needs
    // 64 bits. The edge count must stay below a million, or it would run into the node count.
    if (counted.value_or(0) != std::int64_t(kNodes) * 1'000'000 + kEdges) {
      throw bench::BenchError("our inserts left the wrong number of rows");
    }

    // The script arrives on standard input. The floor's time includes starting the process and
    // parsing the SQL text.
    const double floor =
        bench::median_of_five([&] { bench::run_sqlite3({file}, script); }, [&] { fresh_file(false); });
    {
      // fresh_file(false) left no pool open, so the last run's file is opened again to count what
      // the CLI wrote.
      pool = bench::expect(database::open_database(bench::options_in(dir)), "open_database");
      const auto rows = bench::expect(
          pool->fetch_optional("SELECT (SELECT COUNT(*) FROM nodes) * 1000000 + (SELECT COUNT(*) FROM edges)",
                               database::one_int64),
          "count rows");
      if (rows.value_or(0) != std::int64_t(kNodes) * 1'000'000 + kEdges) {
        throw bench::BenchError("the floor's script left the wrong number of rows");
      }
      pool->close();
    }

    const std::string label = fmt::format("inserts {} nodes + {} edges", kNodes, kEdges);
    // Reached only when both row counts were right, so a side that lost rows cannot produce a
    // ratio.
    bench::report_ratio(label, ours, floor, 1.5);
    bench::report_absolute(label + " absolute", ours, 1000.0);
  });
}
