#pragma once
// The edge and storyline command bodies. They block on the pool: workers only, never the GTK main
// thread. They do not know the router; commands/ binds names to them.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"
#include "links/link_keys.hpp"

namespace kavex::links {

using database::Edge;
using database::Node;
using database::Storyline;
using database::StorylineNode;

// Edges whose two ends are live notes of the workspace (of no workspace when none is given).
core::Result<std::vector<Edge>> get_edges(database::Pool& pool, const std::optional<std::string>& workspace_id);
core::Result<Edge> create_edge(database::Pool& pool, const database::CreateEdgeInput& input);
core::Result<void> restore_edge(database::Pool& pool, const Edge& edge);
core::Result<void> update_edge_link_type(database::Pool& pool, const std::string& id, const std::string& link_type);
core::Result<void> update_edge_directed(database::Pool& pool, const std::string& id, bool directed);
core::Result<void> update_edge_storyline(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& storyline_id,
                                         const std::optional<std::string>& color);
core::Result<void> update_edge_label(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& label);
core::Result<void> update_edge_color(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& color);
// Every edge, for diagnosis.
core::Result<std::vector<Edge>> debug_get_all_edges(database::Pool& pool);
core::Result<std::int64_t> cleanup_orphan_edges(database::Pool& pool);
// Of every two opposite wikilink edges one stays, undirected. Answers how many were deleted.
core::Result<std::int64_t> merge_bidirectional_edges(database::Pool& pool);
core::Result<std::int64_t> deduplicate_edges(database::Pool& pool);
// `merge_bidirectional_edges` for the pairs that have `note_id` at one end: the edge that stays
// comes back in its undirected form, the one deleted by its id.
struct MergedPairs {
  std::vector<Edge> undirected;
  std::vector<std::string> deleted;
};
core::Result<MergedPairs> merge_bidirectional_edges_of(database::Pool& pool, const std::string& note_id);
// The same on `conn`, inside the caller's transaction (its steps are not atomic without one).
core::Result<MergedPairs> merge_bidirectional_edges_of(database::Connection& conn, const std::string& note_id);
core::Result<std::int64_t> sync_node_wikilinks(database::Pool& pool, const std::string& node_id);
core::Result<std::int64_t> sync_all_wikilinks(database::Pool& pool, const std::optional<std::string>& workspace_id);
core::Result<std::vector<Storyline>> get_storylines(database::Pool& pool,
                                                    const std::optional<std::string>& workspace_id);
core::Result<std::optional<Storyline>> get_storyline(database::Pool& pool, const std::string& id);
core::Result<Storyline> create_storyline(database::Pool& pool, const database::CreateStorylineInput& input);
core::Result<void> update_storyline(database::Pool& pool, const std::string& id, const std::string& title,
                                    const std::optional<std::string>& description,
                                    const std::optional<std::string>& color);
core::Result<void> delete_storyline(database::Pool& pool, const std::string& id);
core::Result<void> reorder_storylines(database::Pool& pool, const std::vector<std::string>& ids);
core::Result<std::vector<Node>> get_storyline_nodes(database::Pool& pool, const std::string& storyline_id);
core::Result<StorylineNode> add_node_to_storyline(database::Pool& pool, const std::string& storyline_id,
                                                  const std::string& node_id, std::optional<std::int32_t> position);
core::Result<void> remove_node_from_storyline(database::Pool& pool, const std::string& storyline_id,
                                              const std::string& node_id);
core::Result<void> reorder_storyline_nodes(database::Pool& pool, const std::string& storyline_id,
                                           const std::vector<std::string>& node_ids);

// The wikilink synchronisation beneath the commands, for the note commands, the vault
// synchronisation and the tests. Each blocks on the pool it is given.

// The outcome of one note's synchronisation. `complete` is false when some step failed for a
// reason other than an edge that already exists or a note that vanished meanwhile (each such
// failure has written its "[Wikilinks] ..." line): the caller then leaves the synced hash alone,
// so that the next run tries again.
struct WikilinkSync {
  std::int64_t created = 0;
  std::int64_t removed = 0;
  bool complete = true;
  std::vector<Edge> added_edges;           // the edges made, the note's own and any link back
  std::vector<std::string> removed_edges;  // the ids of the edges deleted
};

// Brings the note's outgoing wikilink edges and its pending links in line with `targets`. Any
// edge between the note and a linked note, of any type and direction, stands in for a new one;
// only the note's own outgoing wikilink edges are deleted. When one of those is deleted and its
// target's stored text links back to the note (the edge was the merged form of links both ways),
// an edge from the target is made, so that the target's own link keeps its edge. Fails only when the note's
// edges cannot be read; then nothing is changed.
core::Result<WikilinkSync> sync_node_wikilink_edges(database::Pool& pool, const std::string& note_id,
                                                    const std::vector<std::string>& targets,
                                                    const TitleIndex& index);
// The same on `conn`, inside whatever the caller has opened there (the import's batch): the
// pending rows are replaced under a savepoint, which nests in the caller's transaction.
core::Result<WikilinkSync> sync_node_wikilink_edges(database::Connection& conn, const std::string& note_id,
                                                    const std::vector<std::string>& targets,
                                                    const TitleIndex& index);
// Stores the hash of the text last synchronised. A failure writes its line and is not returned.
void record_wikilink_synced_hash(database::Pool& pool, const std::string& note_id, const std::string& hash);
void record_wikilink_synced_hash(database::Connection& conn, const std::string& note_id, const std::string& hash);

// The id, title and file of every live note, in the order of `get_all_nodes`: what an index needs.
database::DbResult<std::vector<TitleRow>> load_title_rows(database::Pool& pool);

// The stored link keys (the `link_keys` table): first brought up to date for every note queued
// since, inside the caller's transaction on `conn` or in one of its own.
database::DbResult<void> refresh_link_keys(database::Connection& conn);
// An index that finds each key's note through the stored keys, as an index over every live note
// would: call `refresh_link_keys` first. It uses `conn` for as long as it lives.
TitleIndex stored_title_index(database::Connection& conn);
// The live notes that give one of `keys`, each once, in the order of `load_title_rows`.
database::DbResult<std::vector<TitleRow>> stored_rows_with_keys(database::Connection& conn,
                                                                const std::vector<std::string>& keys);

// `sync_node_wikilink_edges` against an index of all live notes.
core::Result<WikilinkSync> sync_node_links(database::Pool& pool, const std::string& note_id,
                                           const std::vector<std::string>& targets);
// The same on `conn`, inside whatever the caller has opened there.
core::Result<WikilinkSync> sync_node_links(database::Connection& conn, const std::string& note_id,
                                           const std::vector<std::string>& targets);
// Links resolve as a synchronisation of every note against all live notes would resolve them,
// whatever the order in which notes appeared. The passes below synchronise other notes again, from
// their stored texts, when a note takes or gives up keys; each answers the edges created, and the
// first two stop at the first note whose synchronisation fails.

// For a note just stored, retitled or restored: every live note whose links the index now binds
// to it: pending rows that its keys answer (its `title` and `file_path` as given, and its stored
// row's), exactly or through their last segment, and links bound to a note that held one of those
// keys before (a clash it now wins, a last-segment match it now beats with an exact key).
core::Result<std::int64_t> resolve_pending_wikilinks(database::Pool& pool, const Node& note);
core::Result<std::int64_t> resolve_pending_wikilinks(database::Connection& conn, const Node& note);
class PendingLinks;
// The live notes' title rows and their index, for a run that stores many notes one after the
// other: built once, and each note `add`ed as it is stored, instead of a reload per note.
class LiveTitles {
 public:
  explicit LiveTitles(std::vector<TitleRow> rows);
  void add(TitleRow row);
  const TitleIndex& index() const { return index_; }

 private:
  friend core::Result<std::int64_t> resolve_pending_wikilinks(database::Connection&, const Node&, const LiveTitles&,
                                                              PendingLinks*);
  std::vector<TitleRow> rows_;
  TitleIndex index_;
  std::unordered_map<std::string, std::vector<std::size_t>> rows_by_key_;  // row positions, ascending
  std::unordered_map<std::string, std::size_t> position_of_id_;
};
// `resolve_pending_wikilinks` against `live` instead of a fresh load of every live note; the same
// links come out when `live` holds what the load would.
core::Result<std::int64_t> resolve_pending_wikilinks(database::Pool& pool, const Node& note, const LiveTitles& live);
// The pending rows held in memory, by key and by the key's last segment: what a note's keys
// answer, which a query could find through a last segment only by reading the whole table. For a
// batch that holds the write lock on one connection: loaded when it begins, and told of each
// synchronisation the batch runs with `follow`.
class PendingLinks {
 public:
  static database::DbResult<PendingLinks> load(database::Connection& conn);
  // After a synchronisation of `source` against `index`: when it was `complete`, its rows are the
  // keys of `targets` that nothing answers; otherwise they are read back from `conn`.
  database::DbResult<void> follow(database::Connection& conn, const std::string& source, bool complete,
                                  std::span<const std::string> targets, const TitleIndex& index);
  // The (source, key) rows with exactly this key, and those whose key holds a "/" and ends in
  // "/{segment}", each in a fixed order.
  std::vector<std::pair<std::string, std::string>> with_key(const std::string& key) const;
  std::vector<std::pair<std::string, std::string>> ending_in(const std::string& segment) const;

 private:
  void insert(const std::string& source, std::string key);
  void replace_source(const std::string& source, std::vector<std::string> keys);
  using Rows = std::set<std::pair<std::string, std::string>>;
  std::unordered_map<std::string, Rows> by_key_;
  std::unordered_map<std::string, Rows> by_segment_;
  std::unordered_map<std::string, std::vector<std::string>> keys_by_source_;
};
// The same on `conn`, inside whatever the caller has opened there (a batch of new notes). With
// `pending`, the waiting rows are looked up there, and every note synchronised again here is read
// back into it.
core::Result<std::int64_t> resolve_pending_wikilinks(database::Connection& conn, const Node& note,
                                                     const LiveTitles& live, PendingLinks* pending);
// For a note whose keys changed under the notes next to it (retitled and relinked, restored): the
// note itself and every live note joined to it by an edge, then `resolve_pending_wikilinks`.
core::Result<std::int64_t> resettle_wikilinks_around(database::Pool& pool, const std::string& note_id);
// For the end of a full run: the notes among `notes` (of the workspace, when one is given) with a
// pending row that `index` answers, synchronised again from `text_of`. The index is built over
// `notes` when it is not yet. A note whose synchronisation fails writes the run's failure line.
core::Result<std::int64_t> resolve_answered_pending(database::Pool& pool, std::span<const Node> notes,
                                                    std::optional<TitleIndex>& index,
                                                    const std::optional<std::string>& workspace_id,
                                                    const std::function<std::string(const Node&)>& text_of);

}  // namespace kavex::links
