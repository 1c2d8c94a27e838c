// Keeping links bound as a synchronisation of every note against all live notes would bind them,
// whatever the order in which notes appeared, were retitled or came back from the trash. A note's
// own synchronisation sees only the notes stored before it; these passes bring the other notes'
// links in line when a note takes keys (it appears, is retitled or restored) or gives them up.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/log_line.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "links/links.hpp"
#include "links/wikilink_patterns.hpp"

namespace kavex::links {

namespace {

constexpr std::string_view kPendingByKey =
    "SELECT DISTINCT source_node_id, target_key FROM pending_wikilinks WHERE target_key = ?";
constexpr std::string_view kPendingBySuffix =
    "SELECT DISTINCT source_node_id, target_key FROM pending_wikilinks WHERE target_key LIKE ? ESCAPE '\\'";
constexpr std::string_view kPendingOfSource = "SELECT target_key FROM pending_wikilinks WHERE source_node_id = ?";
constexpr std::string_view kLiveNoteText = "SELECT markdown_content FROM nodes WHERE id = ? AND deleted_at IS NULL";
constexpr std::string_view kAllPending = "SELECT source_node_id, target_key FROM pending_wikilinks";

using SourceKey = std::pair<std::string, std::string>;

constexpr std::string_view kLiveTitleRow =
    "SELECT id, title, file_path FROM nodes WHERE id = ? AND deleted_at IS NULL";

database::DbResult<TitleRow> title_row(const database::Row& row) {
  database::RowDecoder d(row);
  TitleRow out{.id = d.text(0), .title = d.text(1), .file_path = d.optional_text(2)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

database::DbResult<SourceKey> source_and_key(const database::Row& row) {
  database::RowDecoder d(row);
  SourceKey out{d.text(0), d.text(1)};
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

// A note's `markdown_content`, which may be null.
database::DbResult<std::optional<std::string>> stored_text(const database::Row& row) {
  database::RowDecoder d(row);
  auto out = d.optional_text(0);
  if (auto s = d.status(); !s) return std::unexpected(s.error());
  return out;
}

// A LIKE pattern for keys that end in "/{segment}": the segment's own "%", "_" and "\" match only
// themselves. LIKE folds ASCII case, so the caller still compares the ends exactly.
std::string suffix_pattern(std::string_view segment) {
  std::string out = "%/";
  for (char c : segment) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string_view last_segment(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// Ids in the order of first adding, each once.
class IdList {
 public:
  IdList() = default;
  explicit IdList(std::string_view excluded) { seen_.emplace(excluded); }
  void add(const std::string& id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> ids_;
};

// Synchronises the live note `id` again from its stored text; a note that is gone or deleted is
// left as it is (its links wait for its restore). `only_if_toward`: only when one of its links now
// reaches that note, which spares the notes that merely sit next to a previous owner of a key.
// With `pending`, the note's rows there follow what the synchronisation stored.
core::Result<std::int64_t> resync_stored(database::Connection& conn, const std::string& id, const TitleIndex& index,
                                         std::optional<std::string_view> only_if_toward = std::nullopt,
                                         PendingLinks* pending = nullptr) {
  auto text = conn.fetch_optional(kLiveNoteText, stored_text, id);
  if (!text) return std::unexpected(text.error().to_error());
  if (!*text) return 0;
  const auto targets = extract_wikilink_targets((**text).value_or(""));
  if (only_if_toward) {
    const bool reaches = std::ranges::any_of(targets, [&](const std::string& target) {
      return index.resolve(wikilink_key(target)) == *only_if_toward;
    });
    if (!reaches) return 0;
  }
  auto done = sync_node_wikilink_edges(conn, id, targets, index);
  if (pending) {
    if (auto followed = pending->follow(conn, id, done && done->complete, targets, index); !followed) {
      return std::unexpected(followed.error().to_error());
    }
  }
  if (!done) return std::unexpected(done.error());
  return done->created;
}

// Every link that the index now binds to `note_id` and that another note's stored state does not:
// pending rows its keys answer, exactly or through their last segment, and links that a previous
// owner of one of its keys held (a clash it now wins, a last-segment match it now beats exactly).
// The notes that answer one of the contested keys: the note's keys and their last segments.
std::unordered_set<std::string> contested_keys(const std::vector<std::string>& keys) {
  std::unordered_set<std::string> contested(keys.begin(), keys.end());
  for (const auto& key : keys) contested.emplace(last_segment(key));
  return contested;
}

// Of `rows`, in their order, the ids that answer a contested key, `note_id` left out.
std::vector<std::string> owners_in(std::span<const TitleRow> rows, const std::string& note_id,
                                   const std::vector<std::string>& keys) {
  const auto contested = contested_keys(keys);
  IdList owners(note_id);
  for (const auto& row : rows) {
    for (const auto& key : node_link_keys(row.title, row.file_path)) {
      if (contested.contains(key)) owners.add(row.id);
    }
  }
  return owners.ids();
}

core::Result<std::int64_t> resolve_toward(database::Connection& conn, const std::string& note_id,
                                          const std::vector<std::string>& keys,
                                          const std::vector<std::string>& owners, const TitleIndex& index,
                                          PendingLinks* pending = nullptr) {
  std::vector<SourceKey> waiting;
  for (const auto& key : keys) {
    if (pending) {
      for (auto& row : pending->with_key(key)) waiting.push_back(std::move(row));
      if (key.find('/') != std::string::npos) continue;
      for (auto& row : pending->ending_in(key)) waiting.push_back(std::move(row));
      continue;
    }
    auto found = conn.fetch_all(kPendingByKey, source_and_key, key);
    if (!found) return std::unexpected(found.error().to_error());
    waiting.insert(waiting.end(), found->begin(), found->end());
    if (key.find('/') != std::string::npos) continue;  // a last segment never holds a "/"
    auto ending = conn.fetch_all(kPendingBySuffix, source_and_key, suffix_pattern(key));
    if (!ending) return std::unexpected(ending.error().to_error());
    const std::string tail = "/" + key;
    for (auto& row : *ending) {
      if (row.second.ends_with(tail)) waiting.push_back(std::move(row));
    }
  }
  IdList sources(note_id);
  for (const auto& [source, key] : waiting) {
    if (index.resolve(key) == note_id) sources.add(source);
  }

  // A link bound to another note through one of these keys reached it exactly or by its last
  // segment: that note (one of `owners`) answers one of the keys, or one of their last segments.
  IdList neighbours(note_id);  // the owners and the notes joined to them by an edge
  for (const auto& id : sources.ids()) neighbours.add(id);  // synchronised below already
  const std::size_t already = neighbours.ids().size();
  for (const auto& owner : owners) {
    neighbours.add(owner);  // its own link to the key was a link to itself, dropped
    auto edges = database::get_node_edges(conn, owner);
    if (!edges) return std::unexpected(edges.error().to_error());
    for (const auto& e : *edges) neighbours.add(e.source_node_id == owner ? e.target_node_id : e.source_node_id);
  }

  std::int64_t total = 0;
  for (const auto& id : sources.ids()) {
    auto made = resync_stored(conn, id, index, std::nullopt, pending);
    if (!made) return made;
    total += *made;
  }
  for (std::size_t i = already; i < neighbours.ids().size(); ++i) {
    auto made = resync_stored(conn, neighbours.ids()[i], index, note_id, pending);
    if (!made) return made;
    total += *made;
  }
  return total;
}

// The note's keys as given, and as its stored row has them when it is live (a retitle passes
// the new title with the path from before the rename).
std::vector<std::string> keys_of(const Node& note, std::span<const TitleRow> rows) {
  std::vector<std::string> keys = node_link_keys(note.title, note.file_path);
  for (const auto& row : rows) {
    if (row.id != note.id) continue;
    for (auto& key : node_link_keys(row.title, row.file_path)) {
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  return keys;
}

}  // namespace

core::Result<std::int64_t> resolve_pending_wikilinks(database::Pool& pool, const Node& note) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error().to_error());
  return resolve_pending_wikilinks(**conn, note);
}

core::Result<std::int64_t> resolve_pending_wikilinks(database::Connection& conn, const Node& note) {
  // Only the notes that give one of the keys at stake matter here, found through the stored keys.
  if (auto fresh = refresh_link_keys(conn); !fresh) return std::unexpected(fresh.error().to_error());
  auto own = conn.fetch_optional(kLiveTitleRow, title_row, note.id);
  if (!own) return std::unexpected(own.error().to_error());
  const auto keys = keys_of(note, *own ? std::span<const TitleRow>(&**own, 1) : std::span<const TitleRow>());
  const auto contested = contested_keys(keys);
  auto holders = stored_rows_with_keys(conn, std::vector<std::string>(contested.begin(), contested.end()));
  if (!holders) return std::unexpected(holders.error().to_error());
  const TitleIndex index = stored_title_index(conn);
  return resolve_toward(conn, note.id, keys, owners_in(*holders, note.id, keys), index);
}

LiveTitles::LiveTitles(std::vector<TitleRow> rows) {
  for (auto& row : rows) add(std::move(row));
}

void LiveTitles::add(TitleRow row) {
  const std::size_t at = rows_.size();
  index_.add(row.id, row.title, row.file_path);
  for (auto& key : node_link_keys(row.title, row.file_path)) {
    auto& holders = rows_by_key_[std::move(key)];
    if (holders.empty() || holders.back() != at) holders.push_back(at);
  }
  position_of_id_.insert_or_assign(row.id, at);
  rows_.push_back(std::move(row));
}

core::Result<std::int64_t> resolve_pending_wikilinks(database::Pool& pool, const Node& note,
                                                     const LiveTitles& live) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error().to_error());
  return resolve_pending_wikilinks(**conn, note, live, nullptr);
}

database::DbResult<PendingLinks> PendingLinks::load(database::Connection& conn) {
  auto rows = conn.fetch_all(kAllPending, source_and_key);
  if (!rows) return std::unexpected(rows.error());
  PendingLinks out;
  for (auto& [source, key] : *rows) out.insert(source, std::move(key));
  return out;
}

void PendingLinks::insert(const std::string& source, std::string key) {
  by_key_[key].insert({source, key});
  if (key.find('/') != std::string::npos) by_segment_[std::string(last_segment(key))].insert({source, key});
  keys_by_source_[source].push_back(std::move(key));
}

database::DbResult<void> PendingLinks::follow(database::Connection& conn, const std::string& source, bool complete,
                                              std::span<const std::string> targets, const TitleIndex& index) {
  // A complete synchronisation stored exactly the keys that nothing answers; after any other
  // outcome the rows are read back.
  if (complete) {
    replace_source(source, resolve_wikilink_targets(index, source, targets).unresolved_keys);
    return {};
  }
  auto keys = conn.fetch_all(kPendingOfSource, database::one_text, source);
  if (!keys) return std::unexpected(keys.error());
  replace_source(source, std::move(*keys));
  return {};
}

void PendingLinks::replace_source(const std::string& source, std::vector<std::string> keys) {
  if (const auto it = keys_by_source_.find(source); it != keys_by_source_.end()) {
    const auto drop = [&](std::unordered_map<std::string, Rows>& map, const std::string& at, const std::string& key) {
      const auto found = map.find(at);
      if (found == map.end()) return;
      found->second.erase({source, key});
      if (found->second.empty()) map.erase(found);
    };
    for (const auto& key : it->second) {
      drop(by_key_, key, key);
      if (key.find('/') != std::string::npos) drop(by_segment_, std::string(last_segment(key)), key);
    }
    keys_by_source_.erase(it);
  }
  for (auto& key : keys) insert(source, std::move(key));
}

std::vector<std::pair<std::string, std::string>> PendingLinks::with_key(const std::string& key) const {
  const auto it = by_key_.find(key);
  if (it == by_key_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::vector<std::pair<std::string, std::string>> PendingLinks::ending_in(const std::string& segment) const {
  const auto it = by_segment_.find(segment);
  if (it == by_segment_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

core::Result<std::int64_t> resolve_pending_wikilinks(database::Connection& conn, const Node& note,
                                                     const LiveTitles& live, PendingLinks* pending) {
  const auto& rows = live.rows_;
  std::vector<std::string> keys = node_link_keys(note.title, note.file_path);
  if (const auto it = live.position_of_id_.find(note.id); it != live.position_of_id_.end()) {
    for (auto& key : node_link_keys(rows[it->second].title, rows[it->second].file_path)) {
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
  }
  // The rows that answer a contested key, in row order: what a scan of every row would find.
  std::vector<std::size_t> positions;
  for (const auto& key : contested_keys(keys)) {
    if (const auto it = live.rows_by_key_.find(key); it != live.rows_by_key_.end()) {
      positions.insert(positions.end(), it->second.begin(), it->second.end());
    }
  }
  std::ranges::sort(positions);
  IdList owners(note.id);
  for (const std::size_t at : positions) owners.add(rows[at].id);
  return resolve_toward(conn, note.id, keys, owners.ids(), live.index_, pending);
}

core::Result<std::int64_t> resettle_wikilinks_around(database::Pool& pool, const std::string& note_id) {
  auto note = database::get_node_by_id(pool, note_id);
  if (!note) return std::unexpected(note.error().to_error());
  if (!*note) return 0;
  auto rows = load_title_rows(pool);
  if (!rows) return std::unexpected(rows.error().to_error());
  const TitleIndex index = build_title_index(std::span<const TitleRow>(*rows));

  // Its own links and its neighbours' were bound against the keys it had: any of them may now
  // reach another note, or none.
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error().to_error());
  auto edges = database::get_node_edges(**conn, note_id);
  if (!edges) return std::unexpected(edges.error().to_error());
  IdList around;
  around.add(note_id);
  for (const auto& e : *edges) around.add(e.source_node_id == note_id ? e.target_node_id : e.source_node_id);
  std::int64_t total = 0;
  for (const auto& id : around.ids()) {
    auto made = resync_stored(**conn, id, index);
    if (!made) return made;
    total += *made;
  }
  const auto keys = keys_of(**note, *rows);
  auto toward = resolve_toward(**conn, note_id, keys, owners_in(*rows, note_id, keys), index);
  if (!toward) return toward;
  return total + *toward;
}

core::Result<std::int64_t> resolve_answered_pending(database::Pool& pool, std::span<const Node> notes,
                                                    std::optional<TitleIndex>& index,
                                                    const std::optional<std::string>& workspace_id,
                                                    const std::function<std::string(const Node&)>& text_of) {
  auto rows = pool.fetch_all(kAllPending, source_and_key);
  if (!rows) return std::unexpected(rows.error().to_error());
  if (rows->empty()) return 0;
  if (!index) index = build_title_index(notes);
  std::unordered_set<std::string> answered;
  for (const auto& [source, key] : *rows) {
    if (index->resolve(key)) answered.insert(source);
  }
  std::int64_t created = 0;
  for (const auto& note : notes) {
    if (workspace_id && note.workspace_id != workspace_id) continue;
    if (!answered.contains(note.id)) continue;
    auto done = sync_node_wikilink_edges(pool, note.id, extract_wikilink_targets(text_of(note)), *index);
    if (done) {
      created += done->created;
    } else {
      core::print_line(stderr, "Failed to sync wikilinks for {}: {}", note.title, done.error().text);
    }
  }
  return created;
}

}  // namespace kavex::links
