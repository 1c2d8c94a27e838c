// Wikilink edges kept in step with note texts: one note's synchronisation and the two
// synchronisation commands.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "workspaces/path_guard.hpp"
#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace kavex::links {

namespace {

constexpr std::string_view kDeletePending = "DELETE FROM pending_wikilinks WHERE source_node_id = ?";
constexpr std::string_view kInsertPending =
    "INSERT OR IGNORE INTO pending_wikilinks (source_node_id, target_key) VALUES (?, ?)";
constexpr std::string_view kRecordSyncedHash = "UPDATE nodes SET wikilink_synced_hash = ? WHERE id = ?";
constexpr std::string_view kSyncedHashes =
    "SELECT id, wikilink_synced_hash FROM nodes WHERE wikilink_synced_hash IS NOT NULL";
constexpr std::string_view kTitleRows =
    "SELECT id, title, file_path FROM nodes WHERE deleted_at IS NULL ORDER BY z_index, created_at";

// The two failures an edge insertion may meet in normal use: the edge exists already (another
// synchronisation of the same note got there first), or one of its notes was deleted meanwhile.
bool expected_insert_failure(const database::DbError& error) {
  return error.text.find("UNIQUE constraint failed") != std::string::npos ||
         error.text.find("FOREIGN KEY constraint failed") != std::string::npos;
}

// The note's pending rows replaced as one step: a savepoint is its own transaction outside a
// batch and nests inside one.
database::DbResult<void> replace_pending(database::Connection& conn, const std::string& note_id,
                                         const std::vector<std::string>& keys) {
  if (keys.empty()) {  // one statement is atomic by itself
    auto done = conn.execute(kDeletePending, note_id);
    if (!done) return std::unexpected(done.error());
    return {};
  }
  if (auto begun = conn.execute_batch("SAVEPOINT pending_links"); !begun) return begun;
  const auto undo = [&](database::DbError error) -> database::DbResult<void> {
    (void)conn.execute_batch("ROLLBACK TO pending_links; RELEASE pending_links");
    return std::unexpected(std::move(error));
  };
  auto cleared = conn.execute(kDeletePending, note_id);
  if (!cleared) return undo(cleared.error());
  for (const auto& key : keys) {
    auto added = conn.execute(kInsertPending, note_id, key);
    if (!added) return undo(added.error());
  }
  if (auto released = conn.execute_batch("RELEASE pending_links"); !released) return undo(released.error());
  return {};
}

// After N's outgoing edge to T went, T's stored text decides whether T still links N: when that
// edge was the merged, undirected form of links both ways, T's own link needs an edge again.
// Only that edge is made; T's other edges are T's own synchronisation's business.
bool restore_link_back(database::Connection& conn, const std::string& target_id, const std::string& note_id,
                       const TitleIndex& index, std::int64_t now, std::vector<Edge>& made) {
  const auto report = [&](const std::string& text) {
    core::print_line(stderr, "[Wikilinks] Failed to restore the wikilink edge from {} to {}: {}", target_id,
                                   note_id, text);
    return false;
  };
  auto target = database::get_node_by_id(conn, target_id);
  if (!target) return report(target.error().display());
  if (!*target) return true;  // deleted: its links wait as they are
  const auto targets = extract_wikilink_targets((*target)->markdown_content.value_or(""));
  const ResolvedLinks resolved = resolve_wikilink_targets(index, target_id, targets);
  if (std::find(resolved.linked_ids.begin(), resolved.linked_ids.end(), note_id) == resolved.linked_ids.end()) {
    return true;
  }
  auto edges = database::get_node_edges(conn, target_id);
  if (!edges) return report(edges.error().display());
  for (const auto& e : *edges) {
    if (e.source_node_id == note_id || e.target_node_id == note_id) return true;  // another edge stands in
  }
  const Edge edge{.id = core::new_uuid_v4(), .source_node_id = target_id, .target_node_id = note_id,
                  .link_type = "wikilink", .weight = 1.0, .created_at = now, .directed = true};
  auto done = database::insert_edge(conn, edge);
  if (done) made.push_back(edge);
  if (!done && !expected_insert_failure(done.error())) return report(done.error().display());
  return true;
}

// One note's edges and pending rows, every statement on `conn`: by themselves outside a
// transaction, or inside the caller's batch.
core::Result<WikilinkSync> sync_edges(database::Connection& conn, const std::string& note_id,
                                      const std::vector<std::string>& targets, const TitleIndex& index) {
  auto edges = database::get_node_edges(conn, note_id);
  if (!edges) return std::unexpected(edges.error().to_error());

  std::unordered_set<std::string> neighbours;
  std::vector<const Edge*> outgoing;
  for (const auto& e : *edges) {
    neighbours.insert(e.source_node_id == note_id ? e.target_node_id : e.source_node_id);
    if (e.link_type == "wikilink" && e.source_node_id == note_id) outgoing.push_back(&e);
  }

  const ResolvedLinks resolved = resolve_wikilink_targets(index, note_id, targets);
  WikilinkSync out;
  if (auto pending = replace_pending(conn, note_id, resolved.unresolved_keys); !pending) {
    core::print_line(stderr, "[Wikilinks] Failed to record pending links for {}: {}", note_id,
                                   pending.error().display());
    out.complete = false;
  }

  const std::int64_t now = core::unix_seconds_now();
  for (const auto& linked : resolved.linked_ids) {
    if (neighbours.contains(linked)) continue;
    const Edge edge{.id = core::new_uuid_v4(), .source_node_id = note_id, .target_node_id = linked,
                    .link_type = "wikilink", .weight = 1.0, .created_at = now, .directed = true};
    auto done = database::insert_edge(conn, edge);
    if (done) {
      ++out.created;
      out.added_edges.push_back(edge);
    } else if (!expected_insert_failure(done.error())) {
      core::print_line(stderr, "[Wikilinks] Failed to create the wikilink edge from {} to {}: {}", note_id,
                                     linked, done.error().display());
      out.complete = false;
    }
  }

  const std::unordered_set<std::string_view> linked(resolved.linked_ids.begin(), resolved.linked_ids.end());
  for (const Edge* e : outgoing) {
    if (linked.contains(e->target_node_id)) continue;
    auto done = database::delete_edge_row(conn, e->id);
    if (!done) {
      core::print_line(stderr, "[Wikilinks] Failed to delete the wikilink edge {}: {}", e->id,
                                     done.error().display());
      out.complete = false;
      continue;
    }
    ++out.removed;
    out.removed_edges.push_back(e->id);
    if (e->target_node_id != note_id &&
        !restore_link_back(conn, e->target_node_id, note_id, index, now, out.added_edges)) {
      out.complete = false;
    }
  }
  return out;
}

database::DbResult<TitleRow> title_row(const database::Row& row) {
  database::RowDecoder d(row);
  TitleRow out{.id = d.text(0), .title = d.text(1), .file_path = d.optional_text(2)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

database::DbResult<std::pair<std::string, std::string>> id_and_hash(const database::Row& row) {
  database::RowDecoder d(row);
  std::pair<std::string, std::string> out{d.text(0), d.text(1)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

// The text whose links `sync_all_wikilinks` reads: the note's file when it may be read (inside a
// vault, or dropped onto the window; a regular file of bounded size, valid UTF-8), else the
// stored text. A row may name any path, and a FIFO or a huge file must not stall the run.
std::string text_to_sync(const Node& note, const std::vector<std::string>& vault_roots) {
  const std::string stored = note.markdown_content.value_or("");
  if (!note.file_path) return stored;
  // Read through descriptors from the root that holds it, so a link swapped in cannot lead out.
  std::optional<platform::FsResult<workspaces::Reached>> reached;
  if (auto inside = workspaces::path_within_vaults(*note.file_path, vault_roots); inside) {
    reached = workspaces::reach_within(*inside, vault_roots);
  } else if (workspaces::is_dropped_path(*note.file_path)) {
    auto canonical = platform::canonical_path(*note.file_path);
    if (!canonical) return stored;
    auto place = platform::place_of(*canonical);
    if (!place) return stored;
    reached = workspaces::Reached{std::move(*place), *canonical};
  } else {
    return stored;
  }
  if (!*reached) return stored;
  auto fd = platform::open_regular_at((*reached)->place, (*reached)->path);
  if (!fd) return stored;
  auto bytes = platform::read_all(*fd, platform::kMaxUserFileBytes, (*reached)->path);
  if (!bytes || !core::is_valid_utf8(*bytes)) return stored;
  return std::move(*bytes);
}

// A note of a full run, its links read before the batch's transaction opens, so that no file
// read holds the database's write lock.
struct NoteToSync {
  const Node* note;
  std::vector<std::string> targets;
  std::string checksum;
};

// Notes per transaction of a full run: one commit per note made the first run over a large vault
// a matter of minutes; a few hundred keep the write lock for milliseconds at a time.
constexpr std::size_t kNotesPerBatch = 256;

// Synchronises the batch in one transaction, each complete note's hash recorded in it, so that a
// failed commit leaves every note of the batch to the next run. Answers the edges created.
std::int64_t sync_batch(database::Pool& pool, const std::vector<NoteToSync>& batch, const TitleIndex& index) {
  const auto failed_all = [&](const database::DbError& error) {
    for (const auto& item : batch) {
      core::print_line(stderr, "Failed to sync wikilinks for {}: {}", item.note->title, error.display());
    }
    return std::int64_t(0);
  };
  auto tx = database::Transaction::begin(pool);
  if (!tx) return failed_all(tx.error());
  std::int64_t created = 0;
  for (const auto& item : batch) {
    auto done = sync_edges(tx->conn(), item.note->id, item.targets, index);
    if (!done) {
      core::print_line(stderr, "Failed to sync wikilinks for {}: {}", item.note->title, done.error().text);
      continue;
    }
    created += done->created;
    if (!done->complete) continue;
    if (auto recorded = tx->conn().execute(kRecordSyncedHash, item.checksum, item.note->id); !recorded) {
      core::print_line(stderr, "[Wikilinks] Failed to record the synced hash for {}: {}", item.note->id,
                       recorded.error().display());
    }
  }
  if (auto committed = tx->commit(); !committed) return failed_all(committed.error());
  return created;
}

}  // namespace

core::Result<WikilinkSync> sync_node_wikilink_edges(database::Pool& pool, const std::string& note_id,
                                                    const std::vector<std::string>& targets,
                                                    const TitleIndex& index) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error().to_error());
  return sync_edges(**conn, note_id, targets, index);
}

core::Result<WikilinkSync> sync_node_wikilink_edges(database::Connection& conn, const std::string& note_id,
                                                    const std::vector<std::string>& targets,
                                                    const TitleIndex& index) {
  return sync_edges(conn, note_id, targets, index);
}

void record_wikilink_synced_hash(database::Pool& pool, const std::string& note_id, const std::string& hash) {
  auto conn = pool.acquire();
  if (!conn) {
    core::print_line(stderr, "[Wikilinks] Failed to record the synced hash for {}: {}", note_id,
                     conn.error().display());
    return;
  }
  record_wikilink_synced_hash(**conn, note_id, hash);
}

void record_wikilink_synced_hash(database::Connection& conn, const std::string& note_id, const std::string& hash) {
  auto done = conn.execute(kRecordSyncedHash, hash, note_id);
  if (!done) {
    core::print_line(stderr, "[Wikilinks] Failed to record the synced hash for {}: {}", note_id,
                     done.error().display());
  }
}

database::DbResult<std::vector<TitleRow>> load_title_rows(database::Pool& pool) {
  return pool.fetch_all(kTitleRows, title_row);
}

core::Result<WikilinkSync> sync_node_links(database::Pool& pool, const std::string& note_id,
                                           const std::vector<std::string>& targets) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error().to_error());
  return sync_node_links(**conn, note_id, targets);
}

core::Result<WikilinkSync> sync_node_links(database::Connection& conn, const std::string& note_id,
                                           const std::vector<std::string>& targets) {
  if (auto fresh = refresh_link_keys(conn); !fresh) return std::unexpected(fresh.error().to_error());
  const TitleIndex index = stored_title_index(conn);
  return sync_edges(conn, note_id, targets, index);
}

core::Result<std::int64_t> sync_node_wikilinks(database::Pool& pool, const std::string& node_id) {
  auto note = database::get_node_by_id(pool, node_id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note) return core::fail("Node not found");
  const std::string text = (*note)->markdown_content.value_or("");
  const auto targets = extract_wikilink_targets(text);
  auto rows = load_title_rows(pool);
  if (!rows) return std::unexpected(rows.error().to_error());
  const TitleIndex index = build_title_index(std::span<const TitleRow>(*rows));
  auto done = sync_node_wikilink_edges(pool, node_id, targets, index);
  if (!done) return std::unexpected(done.error());
  if (done->complete) record_wikilink_synced_hash(pool, node_id, core::content_checksum(text));
  (void)database::dedupe_mutual_wikilinks(pool);  // a failed merge is redone by the next run
  return done->created;
}

core::Result<std::int64_t> sync_all_wikilinks(database::Pool& pool, const std::optional<std::string>& workspace_id) {
  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());
  auto hashes = pool.fetch_all(kSyncedHashes, id_and_hash);
  if (!hashes) return std::unexpected(hashes.error().to_error());
  std::unordered_map<std::string, std::string> synced;
  synced.reserve(hashes->size());
  for (auto& [id, hash] : *hashes) synced.emplace(std::move(id), std::move(hash));

  std::int64_t created = 0, synced_count = 0, skipped = 0;
  std::optional<TitleIndex> index;
  std::optional<std::vector<std::string>> vault_roots;
  std::vector<NoteToSync> batch;
  const auto flush = [&] {
    created += sync_batch(pool, batch, *index);
    synced_count += std::int64_t(batch.size());
    batch.clear();
  };
  for (const auto& note : *notes) {
    if (workspace_id && note.workspace_id != workspace_id) continue;
    std::string current = note.checksum ? *note.checksum : core::content_checksum(note.markdown_content.value_or(""));
    if (const auto it = synced.find(note.id); it != synced.end() && it->second == current) {
      ++skipped;
      continue;
    }
    if (!vault_roots) {
      // Unreadable workspaces leave no roots: every note then syncs from its stored text.
      auto roots = workspaces::workspace_vault_paths(pool);
      vault_roots = roots ? std::move(*roots) : std::vector<std::string>{};
    }
    if (!index) index = build_title_index(std::span<const Node>(*notes));
    batch.push_back({&note, extract_wikilink_targets(text_to_sync(note, *vault_roots)), std::move(current)});
    if (batch.size() == kNotesPerBatch) flush();
  }
  if (!batch.empty()) flush();
  // Links that waited in notes skipped above may be answered by notes stored since their sync.
  auto answered = resolve_answered_pending(pool, *notes, index, workspace_id, [&](const Node& note) {
    if (!vault_roots) vault_roots = workspaces::workspace_vault_paths(pool).value_or(std::vector<std::string>{});
    return text_to_sync(note, *vault_roots);
  });
  if (!answered) core::print_line(stderr, "[SyncWikilinks] pending link resolution failed: {}", answered.error().text);
  const std::int64_t resolved = answered.value_or(0);
  created += resolved;
  if (synced_count > 0 || resolved > 0) (void)database::dedupe_mutual_wikilinks(pool);
  const std::string scope = workspace_id ? fmt::format("Some(\"{}\")", *workspace_id) : "None";
  core::print_line(stdout, "[SyncWikilinks] Done: {} created, {} synced, {} unchanged (skipped) for workspace {}",
                                 created, synced_count, skipped, scope);
  return created;
}

}  // namespace kavex::links
