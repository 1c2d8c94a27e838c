/*
 * Brings a database file up to the expected schema and converts old rows, step by step, through
 * the pool. Schema texts run as batches, added columns tolerate already being there, and the
 * conversions look for rows that still need work, so a repeated run passes over what is done. No
 * transaction spans the sequence: when a step fails, the work of earlier steps stays and the next
 * run goes through them again. The edge rebuild and the two conversions each write inside a
 * Transaction of their own, whose destructor rolls back on every early return.
 */
#include "database/migrations.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "database/conversions.hpp"
#include "database/schema.hpp"

namespace kavex::database {

namespace {

// Splits at every ";", trims, skips empty pieces, runs each as a batch of its own.
DbResult<void> execute_statement_by_statement(Pool& pool, std::string_view sql) {
  // The split knows nothing of SQL, so the text must not hold a ";" inside a string literal, a
  // comment or a trigger body. For "A; B;" the pieces are "A", " B" and an empty one: pos goes 0,
  // 2, 5 and ends at 6, past the size of 5.
  std::size_t pos = 0;
  while (pos <= sql.size()) {
    std::size_t semi = sql.find(';', pos);
    if (semi == std::string_view::npos) semi = sql.size();
    std::string_view piece = sql.substr(pos, semi - pos);
    const auto first = piece.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
      piece = piece.substr(first, piece.find_last_not_of(" \t\r\n") - first + 1);
      // The first failure stops the loop, and the pieces before it have already run.
      if (auto r = pool.execute_batch(piece); !r) return r;
    }
    pos = semi + 1;
  }
  return {};
}

// The page cache a scan of every note runs with, in KiB (SQLite's own default).
constexpr int kScanCacheKib = 2000;

// Runs `scan` on one connection with a small page cache, then gives the connection its own size
// back. A scan reads each page once: spread over the full cache it fills megabytes of cold buffers,
// which on a large file cost more than the reading itself.
template <class Scan>
auto scan_with_small_cache(Pool& pool, Scan scan) -> decltype(scan(std::declval<Connection&>())) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  auto kept = (*conn)->fetch_optional("PRAGMA cache_size", one_int64);
  if (!kept) return std::unexpected(kept.error());
  // A negative cache_size counts KiB, a positive one counts pages.
  if (auto r = (*conn)->execute_batch(fmt::format("PRAGMA cache_size = -{}", kScanCacheKib)); !r) {
    return std::unexpected(r.error());
  }
  // A failed scan is not returned at once: its error waits in `result` so that the old cache size
  // is restored first, before the connection goes back to the pool.
  auto result = scan(**conn);
  // The old value is written back with its sign, so -8000 stays a size in KiB and 500 a number of
  // pages. If this fails, its error replaces the scan's result.
  if (auto r = (*conn)->execute_batch(fmt::format("PRAGMA cache_size = {}", kept->value_or(-kScanCacheKib))); !r) {
    return std::unexpected(r.error());
  }
  return result;
}

}  // namespace

// The error carries no code, only text, so the duplicate is recognised by its wording. Any other
// failure, such as a locked database, is passed on to the caller.
DbResult<void> execute_migration_ignoring_duplicate_column(Pool& pool, std::string_view sql) {
  auto r = pool.execute_batch(sql);
  if (!r && r.error().kind == DbError::Kind::Sql &&
      r.error().text.find("duplicate column name") != std::string::npos) {
    return {};
  }
  return r;
}

// Looks at the unique indexes first and then at the stored table definition; both must fit. A
// missing `edges` table gives no index and no definition, and so answers false rather than
// failing.
DbResult<bool> edges_table_is_current(Pool& pool) {
  // "unique" is a keyword: the column must be quoted.
  auto names = pool.fetch_all("SELECT name FROM pragma_index_list('edges') WHERE \"unique\" = 1", one_text);
  if (!names) return std::unexpected(names.error());
  bool found = false;
  for (const auto& name : *names) {
    auto columns = pool.fetch_all("SELECT name FROM pragma_index_info(?) ORDER BY seqno", one_text, name);
    if (!columns) return std::unexpected(columns.error());
    static const std::vector<std::string> kWanted{"source_node_id", "target_node_id", "link_type"};
    // The comparison includes order and length: an index on (target_node_id, source_node_id,
    // link_type), or one with a fourth column, does not match.
    if (*columns == kWanted) {
      found = true;
      break;
    }
  }
  auto sql = pool.fetch_optional(
      "SELECT sql FROM sqlite_master WHERE type='table' AND name='edges'",
      [](const Row& row) -> DbResult<std::optional<std::string>> {
        RowDecoder d(row);
        auto text = d.optional_text(0);
        if (!d.ok()) return std::unexpected(d.status().error());
        return text;
      });
  if (!sql) return std::unexpected(sql.error());
  // Two optionals are nested here: the outer one is empty when no row was found, the inner one
  // when the row's sql is null. Both are tested before the text is read.
  const bool references = *sql && **sql && (**sql)->find("REFERENCES storylines") != std::string::npos;
  return found && references;
}

DbResult<void> rebuild_edges_table(Pool& pool) {
  // Both batches go through the transaction's connection; sent through the pool they could run on
  // another one, outside the transaction.
  auto tx = Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = (*tx)->execute_batch("DROP TABLE IF EXISTS edges_new"); !r) return r;
  if (auto r = (*tx)->execute_batch(schema::kEdgesRebuild); !r) return r;
  return tx->commit();
}

// Works on one connection under the write lock that begin takes, so no other writer can change
// frames or nodes between the reads and the updates.
DbResult<std::pair<std::int64_t, std::int64_t>> remove_frames(Pool& pool) {
  auto tx = Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error());
  Connection& conn = tx->conn();
  auto frames = conn.fetch_all(
      "SELECT id, title FROM frames",
      [](const Row& row) -> DbResult<std::pair<std::string, std::optional<std::string>>> {
        RowDecoder d(row);
        auto id = d.text(0);
        auto title = d.optional_text(1);
        if (!d.ok()) return std::unexpected(d.status().error());
        return std::pair{std::move(id), std::move(title)};
      });
  if (!frames) return std::unexpected(frames.error());
  if (frames->empty()) return std::pair<std::int64_t, std::int64_t>{0, 0};  // rolled back: nothing changed

  std::int64_t nodes_tagged = 0;
  for (const auto& [frame_id, title] : *frames) {
    const std::string tag = slugify_tag(title.value_or(""));
    // The frame's nodes get no tag in this case, but the frame is still deleted below.
    if (tag.empty()) continue;
    auto members = conn.fetch_all(
        "SELECT id, tags FROM nodes WHERE frame_id = ?",
        [](const Row& row) -> DbResult<std::pair<std::string, std::optional<std::string>>> {
          RowDecoder d(row);
          auto id = d.text(0);
          auto tags = d.optional_text(1);
          if (!d.ok()) return std::unexpected(d.status().error());
          return std::pair{std::move(id), std::move(tags)};
        },
        frame_id);
    if (!members) return std::unexpected(members.error());
    for (const auto& [node_id, tags_text] : *members) {
      // Anything but one JSON array of strings counts as no tags.
      std::vector<std::string> tags;
      if (tags_text) {
        // With exceptions turned off, malformed text parses to a discarded value, which is not an
        // array and so leaves the list empty.
        auto parsed = nlohmann::json::parse(*tags_text, nullptr, false);
        if (parsed.is_array()) {
          for (const auto& entry : parsed) {
            if (!entry.is_string()) {
              // One entry that is not a string voids the whole list: ["a", 1] with the new tag "b"
              // is stored as ["b"], while ["a"] becomes ["a","b"].
              tags.clear();
              break;
            }
            tags.push_back(entry.get<std::string>());
          }
        }
      }
      // A node that already has the tag is neither rewritten nor counted.
      if (std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
      tags.push_back(tag);
      core::JsonWriter json;
      json.begin_array();
      for (const auto& t : tags) json.value(t);
      json.end_array();
      if (auto r = conn.execute("UPDATE nodes SET tags = ? WHERE id = ?", json.str(), node_id); !r) {
        return std::unexpected(r.error());
      }
      ++nodes_tagged;
    }
  }
  // The references from nodes and from child frames are cleared before the delete, so no row
  // points at a frame when it goes.
  for (const char* sql : {"UPDATE nodes SET frame_id = NULL WHERE frame_id IS NOT NULL",
                          "UPDATE frames SET parent_frame_id = NULL", "DELETE FROM frames"}) {
    if (auto r = conn.execute(sql); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::pair{std::int64_t(frames->size()), nodes_tagged};
}

// Converted nodes are no longer of type 'note', so a later run does not select them again.
DbResult<std::int64_t> convert_fetched_papers(Pool& pool) {
  auto has_column = pool.fetch_optional(
      "SELECT COUNT(*) FROM pragma_table_info('nodes') WHERE name = 'markdown_content'", one_int64);
  if (!has_column) return std::unexpected(has_column.error());
  // The scan below would fail on a table without this column, so its absence counts as nothing to
  // convert.
  if (has_column->value_or(0) == 0) return 0;

  // LIKE is only a coarse filter that keeps most notes out of memory: "_" matches any single
  // character, and the key may stand anywhere after the opening "---". is_fetched_paper makes the
  // decision on each candidate. The scan's connection is back in the pool before the transaction
  // below asks for one.
  auto candidates = scan_with_small_cache(pool, [](Connection& conn) {
    return conn.fetch_all(
        "SELECT id, markdown_content FROM nodes WHERE node_type = 'note' "
        "AND markdown_content LIKE '---%semantic_scholar_id:%'",
        two_texts);
  });
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::string> papers;
  for (const auto& [id, markdown] : *candidates) {
    if (is_fetched_paper(markdown)) papers.push_back(id);
  }
  // Returning here means that a start with nothing to convert never takes the write lock.
  if (papers.empty()) return 0;

  auto tx = Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& id : papers) {
    if (auto r = (*tx)->execute("UPDATE nodes SET node_type = 'citation' WHERE id = ?", id); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::int64_t(papers.size());
}

DbResult<void> run_migrations(Pool& pool) {
  auto batch = [&](const char* sql) { return pool.execute_batch(sql); };
  // Used for the texts that add a column, since running them again on a file that has it is an
  // error.
  auto tolerant = [&](const char* sql) { return execute_migration_ignoring_duplicate_column(pool, sql); };

  if (auto r = batch(schema::kBase); !r) return r;                      // 1
  if (auto r = batch(schema::kStorylines); !r) return r;                // 2
  if (auto r = tolerant(schema::kStorylineColor); !r) return r;         // 3
  if (auto r = tolerant(schema::kEdgeColor); !r) return r;              // 4
  if (auto r = tolerant(schema::kEdgeStoryline); !r) return r;          // 5
  if (auto r = batch(schema::kThemes); !r) return r;                    // 6
  if (auto r = tolerant(schema::kEdgeDirected); !r) return r;           // 7
  // Checked at each run so that an `edges` table already in the wanted form is not rebuilt.
  auto current = edges_table_is_current(pool);                          // 8
  if (!current) return std::unexpected(current.error());
  if (!*current) {
    if (auto r = rebuild_edges_table(pool); !r) return r;
  }
  if (auto r = tolerant(schema::kWorkspaceSync); !r) return r;          // 9
  if (auto r = tolerant(schema::kFrameFolder); !r) return r;            // 10
  if (auto r = tolerant(schema::kFrameParent); !r) return r;            // 11
  if (auto r = batch(schema::kMcpTrustedClients); !r) return r;         // 12
  if (auto r = tolerant(schema::kStorylineSortOrder); !r) return r;     // 13
  if (auto r = tolerant(schema::kWikilinkSyncedHash); !r) return r;     // 14
  if (auto r = execute_statement_by_statement(pool, schema::kPendingWikilinks); !r) return r;  // 15
  if (auto r = batch(schema::kOntologyPendingRelations); !r) return r;  // 16
  {  // the link keys: every note queued once, when the table is new
    // This must be asked before the batch below creates the table, or the count would be 1 every
    // time and the existing notes would never be queued.
    auto had = pool.fetch_optional("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'link_keys'",
                                   one_int64);
    if (!had) return std::unexpected(had.error());
    if (auto r = batch(schema::kLinkKeys); !r) return r;
    if (had->value_or(0) == 0) {
      if (auto r = batch("INSERT OR IGNORE INTO link_keys_stale (node_id) SELECT id FROM nodes"); !r) return r;
    }
  }

  // Comes after the schema steps because it reads and clears frame_id on nodes and parent_frame_id
  // on frames, which must exist by then.
  auto frames = remove_frames(pool);                                    // 17
  if (!frames) return std::unexpected(frames.error());
  if (frames->first > 0) {
    core::print_line(stdout, "Removed {} frames; {} nodes gained a tag from their frame's title",
                                         frames->first, frames->second);
  }
  auto papers = convert_fetched_papers(pool);                           // 18
  if (!papers) return std::unexpected(papers.error());
  if (*papers > 0) {
    core::print_line(stdout, "Converted {} fetched papers from notes to citation nodes", *papers);
  }
  if (auto r = execute_statement_by_statement(pool, schema::kImportProgress); !r) return r;  // 19
  return {};
}

}  // namespace kavex::database
