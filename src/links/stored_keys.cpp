// The stored link keys: a wikilink's note found through the `link_keys` index, so that one note's
// synchronisation costs the same in a workspace of ten notes or of fifty thousand.

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <unordered_set>

#include "core/log_line.hpp"
#include "database/database.hpp"
#include "links/links.hpp"

namespace kavex::links {

namespace {

// Brings the link_keys table up to date and answers lookups from it. Node ids queued in
// link_keys_stale become fresh key rows in refresh_link_keys; the two lookups below read link_keys
// without looking at the queue, so a refresh has to come first for them to see queued changes. A
// note with deleted_at set still gets keys here, and the lookups filter it out.
constexpr std::string_view kAnyStale = "SELECT COUNT(*) FROM (SELECT 1 FROM link_keys_stale LIMIT 1)";
// The LEFT JOIN keeps a queued id whose node row is gone, with a null title, so that its old keys
// still get deleted.
constexpr std::string_view kStaleRows =
    "SELECT s.node_id, n.title, n.file_path FROM link_keys_stale s LEFT JOIN nodes n ON n.id = s.node_id";
constexpr std::string_view kDropKeys = "DELETE FROM link_keys WHERE node_id = ?";
constexpr std::string_view kAddKey = "INSERT OR IGNORE INTO link_keys (key, node_id) VALUES (?, ?)";
constexpr std::string_view kClearStale = "DELETE FROM link_keys_stale";
// The owner of a key: of the live notes that give it, the last in the order of `load_title_rows`.
constexpr std::string_view kOwner =
    "SELECT n.id FROM link_keys k JOIN nodes n ON n.id = k.node_id WHERE k.key = ? AND n.deleted_at IS NULL "
    "ORDER BY n.z_index DESC, n.created_at DESC, n.rowid DESC LIMIT 1";
constexpr std::string_view kHolders =
    "SELECT n.id, n.title, n.file_path FROM link_keys k JOIN nodes n ON n.id = k.node_id "
    "WHERE k.key = ? AND n.deleted_at IS NULL";
// The same three columns that kOwner sorts by, here read in ascending sense.
constexpr std::string_view kOrderOf = "SELECT z_index, created_at, rowid FROM nodes WHERE id = ?";

struct StaleRow {
  std::string id;
  std::optional<TitleRow> row;  // none when the note's row is gone
};

// A null title stands for a missing node, because the join found nothing to fill it. The decoder's
// status is checked before any decoded value is used.
database::DbResult<StaleRow> stale_row(const database::Row& row) {
  database::RowDecoder d(row);
  StaleRow out{.id = d.text(0)};
  auto title = d.optional_text(1);
  auto file_path = d.optional_text(2);
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  if (title) out.row = TitleRow{.id = out.id, .title = std::move(*title), .file_path = std::move(file_path)};
  return out;
}

// Replaces the keys of the queued notes, then empties the whole queue. Old keys are dropped before
// the new ones go in, so a key the note no longer gives disappears. It must run inside a
// transaction: the final delete does not name the rows that were read.
database::DbResult<void> apply_stale(database::Connection& conn) {
  auto rows = conn.fetch_all(kStaleRows, stale_row);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& stale : *rows) {
    if (auto done = conn.execute(kDropKeys, stale.id); !done) return std::unexpected(done.error());
    if (!stale.row) continue;
    for (const auto& key : node_link_keys(stale.row->title, stale.row->file_path)) {
      if (auto done = conn.execute(kAddKey, key, stale.id); !done) return std::unexpected(done.error());
    }
  }
  auto cleared = conn.execute(kClearStale);
  if (!cleared) return std::unexpected(cleared.error());
  return {};
}

using Order = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

database::DbResult<Order> order_row(const database::Row& row) {
  database::RowDecoder d(row);
  Order out{d.int64(0), d.int64(1), d.int64(2)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace

// An empty queue returns after one read, without taking the write lock. Inside a caller's
// transaction the work joins it, and commit or rollback stays with the caller, also after an
// error.
database::DbResult<void> refresh_link_keys(database::Connection& conn) {
  auto any = conn.fetch_optional(kAnyStale, database::one_int64);
  if (!any) return std::unexpected(any.error());
  if (any->value_or(0) == 0) return {};
  // The queue is read and emptied in one write transaction, so that a change queued meanwhile
  // is never dropped unread.
  if (conn.in_transaction()) return apply_stale(conn);
  // IMMEDIATE takes the write lock before the queue is read, not at the first write.
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return begun;
  if (auto applied = apply_stale(conn); !applied) {
    (void)conn.execute_batch("ROLLBACK");
    return applied;
  }
  if (auto committed = conn.execute_batch("COMMIT"); !committed) {
    (void)conn.execute_batch("ROLLBACK");
    return committed;
  }
  return {};
}

// The index keeps a reference to the connection and queries it at lookup time, so the connection
// must outlive the index. A failed query is logged and answered like a key without an owner.
TitleIndex stored_title_index(database::Connection& conn) {
  return TitleIndex([&conn](std::string_view key) -> std::optional<std::string> {
    auto owner = conn.fetch_optional(kOwner, database::one_text, std::string(key));
    if (!owner) {
      core::print_line(stderr, "[Wikilinks] Failed to look up the link key {}: {}", key, owner.error().display());
      return std::nullopt;
    }
    return *owner;
  });
}

// Collects the live notes that give any of the keys. A note found under two of them is returned
// once.
database::DbResult<std::vector<TitleRow>> stored_rows_with_keys(database::Connection& conn,
                                                                const std::vector<std::string>& keys) {
  std::vector<TitleRow> rows;
  std::unordered_set<std::string> seen;
  for (const auto& key : keys) {
    auto found = conn.fetch_all(kHolders, [](const database::Row& row) -> database::DbResult<TitleRow> {
      database::RowDecoder d(row);
      TitleRow out{.id = d.text(0), .title = d.text(1), .file_path = d.optional_text(2)};
      if (auto s = d.status(); !s) return std::unexpected(s.error());
      return out;
    }, key);
    if (!found) return std::unexpected(found.error());
    for (auto& row : *found) {
      if (seen.insert(row.id).second) rows.push_back(std::move(row));
    }
  }
  // In the order of `load_title_rows`.
  std::vector<std::pair<Order, TitleRow>> ordered;
  for (auto& row : rows) {
    auto order = conn.fetch_optional(kOrderOf, order_row, row.id);
    if (!order) return std::unexpected(order.error());
    // A note whose row has gone since the first query is left out.
    if (!*order) continue;
    ordered.emplace_back(**order, std::move(row));
  }
  // Ascending order puts the owner that kOwner would pick last among the notes sharing a key.
  // Sorting by the first member compares the order columns alone, and rowid settles ties.
  std::ranges::sort(ordered, {}, &std::pair<Order, TitleRow>::first);
  std::vector<TitleRow> out;
  for (auto& [order, row] : ordered) out.push_back(std::move(row));
  return out;
}

}  // namespace kavex::links
