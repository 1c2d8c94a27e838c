// Start-up on a full file: open_database() (every migration step, the probes and the two scans of
// the conversions) against the sqlite3 CLI running the same probes and scans on the same file.

#include <fmt/format.h>

#include "bench_util.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/pool.hpp"

namespace {

using namespace kavex;

constexpr int kNotes = 100'000;
constexpr std::size_t kNoteBytes = 2048;

// One transaction of prepared inserts, straight on a pooled connection: the fixture is not what
// is measured.
void fill_notes(database::Pool& pool) {
  auto tx = bench::expect(database::Transaction::begin(pool), "begin");
  auto stmt = bench::expect(tx->prepare("INSERT INTO nodes (id, title, markdown_content, node_type, canvas_x, "
                                        "canvas_y, z_index, created_at, updated_at) "
                                        "VALUES (?, ?, ?, 'note', ?, ?, ?, ?, ?)"),
                            "prepare insert");
  for (int i = 0; i < kNotes; ++i) {
    std::string text = bench::note_text(kNoteBytes, std::uint64_t(i));
    // Some notes open with front matter, so the LIKE pattern has to look past its prefix.
    if (i % 50 == 0) text.replace(0, 24, "---\ntitle: a note\n---\n\n\n");
    stmt->bind_all(core::new_uuid_v4(), fmt::format("Note {}", i), text, double(i % 400) * 30.0,
                   double(i / 400) * 20.0, std::int32_t(i % 7), std::int64_t(1'700'000'000 + i),
                   std::int64_t(1'700'000'000 + i));
    bench::expect(stmt->step(), "insert note");
    stmt->reset();
  }
  bench::expect(tx.commit(), "commit");
}

// The probes of the edges check, the column probe, the candidate scan and the frame scan, as the
// migration sequence runs them on a file that needs no change.
constexpr const char* kFloorSql =
    "PRAGMA foreign_keys = ON;"
    "SELECT l.name, i.name FROM pragma_index_list('edges') AS l, pragma_index_info(l.name) AS i "
    "WHERE l.\"unique\" = 1 ORDER BY l.name, i.seqno;"
    "SELECT sql FROM sqlite_master WHERE type='table' AND name='edges';"
    "SELECT COUNT(*) FROM pragma_table_info('nodes') WHERE name = 'markdown_content';"
    "SELECT id, markdown_content FROM nodes WHERE node_type = 'note' "
    "AND markdown_content LIKE '---%semantic_scholar_id:%';"
    "SELECT id, title FROM frames;";

}  // namespace

int main() {
  return bench::guarded_main([] {
    bench::ScratchDir scratch;
    const auto dir = scratch.subdir("app");
    const auto options = bench::options_in(dir);
    const std::string file = (dir / database::kDatabaseFileName).string();
    {
      auto pool = bench::expect(database::open_database(options), "open_database (fixture)");
      fill_notes(*pool);
      pool->close();
    }

    const double ours = bench::median_of_five([&] {
      auto pool = bench::expect(database::open_database(options), "open_database");
      pool->close();
    });
    const double floor = bench::median_of_five([&] { bench::run_sqlite3({file, kFloorSql}, std::nullopt); });

    const std::string label = fmt::format("startup {}x{}KiB", kNotes, kNoteBytes / 1024);
    bench::report_ratio(label, ours, floor, 2.0);
    bench::report_absolute(label + " absolute", ours, 500.0);
  });
}
