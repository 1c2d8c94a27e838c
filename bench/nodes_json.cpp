// Every node to JSON text: get_all_nodes() and the record writer, against `sqlite3 -json` running
// the same query on the same file.

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "bench_util.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "database/records.hpp"

namespace {

using namespace kavex;

// Fills a scratch database with generated notes, then times reading them all back and turning them
// into JSON against the sqlite3 shell printing the same rows. Each side first runs once untimed
// and has its output size checked, so a short or empty result stops the run before anything is
// measured. The pool stays open while the sqlite3 process reads the same file, and is closed after
// both medians are taken.
constexpr int kNotes = 20'000;
constexpr std::size_t kNoteBytes = 4096;

std::vector<database::Node> make_notes() {
  std::vector<database::Node> nodes;
  nodes.reserve(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    database::Node n;
    n.id = core::new_uuid_v4();
    n.title = fmt::format("Note {}", i);
    n.markdown_content = bench::note_text(kNoteBytes, std::uint64_t(i));
    n.node_type = "note";
    // Lays the notes out 200 to a row: note 401 falls in column 1 of row 2, at x 240.5 and y
    // 320.5.
    n.canvas_x = double(i % 200) * 240.5;
    n.canvas_y = double(i / 200) * 160.25;
    n.width = 200.0;
    n.height = 120.0;
    // The layer cycles from 0 to 4 while created_at rises by one second per note, so the query's
    // order differs from the insertion order and leaves no ties.
    n.z_index = i % 5;
    n.is_collapsed = i % 9 == 0;
    if (i % 3 == 0) n.tags = R"(["reading","graph"])";
    n.created_at = 1'700'000'000 + i;
    n.updated_at = n.created_at;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir scratch;
    const auto dir = scratch.subdir("app");
    const std::string file = (dir / database::kDatabaseFileName).string();
    auto pool = bench::expect(database::open_database(bench::options_in(dir)), "open_database");
    bench::expect(database::insert_nodes(*pool, make_notes()), "insert_nodes (fixture)");

    const std::string sql = "SELECT * FROM nodes WHERE deleted_at IS NULL ORDER BY z_index, created_at";
    // Once untimed, into a file, to see that both sides produce the whole list.
    std::size_t our_bytes = 0;
    {
      auto nodes = bench::expect(database::get_all_nodes(*pool), "get_all_nodes");
      if (nodes.size() != std::size_t(kNotes)) throw bench::BenchError("get_all_nodes missed notes");
      our_bytes = database::to_json(nodes).size();
    }
    const std::string check = (scratch.path() / "floor.json").string();
    bench::run_sqlite3({"-json", file, sql}, std::nullopt, check);
    const auto floor_bytes = std::filesystem::file_size(check);
    std::filesystem::remove(check);
    // The note bodies alone come to 20,000 x 4,096 = 81,920,000 bytes, and JSON escaping can only
    // lengthen them, so a smaller total means rows or text are missing.
    if (our_bytes < std::size_t(kNotes) * kNoteBytes || floor_bytes < std::size_t(kNotes) * kNoteBytes) {
      throw bench::BenchError(fmt::format("too little JSON: ours {} bytes, floor {} bytes", our_bytes, floor_bytes));
    }

    // Adds up the sizes from the timed runs and is tested afterwards, so the work has a result
    // that is used.
    std::size_t sink = 0;
    const double ours = bench::median_of_five([&] {
      auto nodes = bench::expect(database::get_all_nodes(*pool), "get_all_nodes");
      const std::string json = database::to_json(nodes);
      sink += json.size();
    });
    const double floor = bench::median_of_five([&] { bench::run_sqlite3({"-json", file, sql}, std::nullopt); });
    pool->close();
    if (sink == 0) throw bench::BenchError("no JSON written");

    bench::report_ratio(fmt::format("nodes_json {}x{}KiB", kNotes, kNoteBytes / 1024), ours, floor, 1.5);
  });
}
