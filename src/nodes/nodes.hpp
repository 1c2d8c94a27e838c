#pragma once
// The note command bodies. They block on the pool: workers only, never the GTK main thread. They
// do not know the router; commands/ binds names to them.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"
#include "links/link_keys.hpp"
#include "platform/beneath.hpp"
#include "workspaces/states.hpp"

namespace kavex::nodes {

using database::Node;

// The live notes of every workspace, by z_index, then created_at.
core::Result<std::vector<Node>> get_nodes(database::Pool& pool);
// The live note with that id, or nothing.
core::Result<std::optional<Node>> get_node(database::Pool& pool, const std::string& id);
core::Result<Node> create_node(database::Pool& pool, const database::CreateNodeInput& input);
core::Result<database::TitleUpdateResult> update_node_title(database::Pool& pool, const std::string& id,
                                                            const std::string& title,
                                                            workspaces::WatcherState& watcher,
                                                            workspaces::LocksState& locks, core::AppHandle& app);
// The checksum of the note file written, or nothing when no file was written.
core::Result<std::optional<std::string>> update_node_content(database::Pool& pool, const std::string& id,
                                                             const std::string& content,
                                                             workspaces::LocksState& locks, core::AppHandle& app);
// The save the editor makes: `update_node_content`, then the note's wikilinks synchronised from
// the text and its own opposite wikilink pairs merged, in the same call. The checksum written is
// recorded with the running vault watcher, so the notification of this write reports nothing.
// Link steps that fail are logged and leave the text saved; the answer lists what they changed.
core::Result<database::ContentSaveResult> save_node_content(database::Pool& pool, const std::string& id,
                                                            const std::string& content,
                                                            workspaces::WatcherState& watcher,
                                                            workspaces::LocksState& locks, core::AppHandle& app);
core::Result<void> update_node_content_from_file(database::Pool& pool, const std::string& id,
                                                 const std::string& content, const std::string& checksum);
core::Result<void> update_node_position(database::Pool& pool, const std::string& id, double x, double y);
// Many notes' positions in one transaction: a layout or an import is one commit, not one a note.
// Every entry is checked before anything is written; a bad one fails the call and stores nothing.
// Answers the rows written: an unknown id changes nothing and is not counted, as one position's
// update would. A later entry for the same id wins.
core::Result<std::int64_t> update_node_positions(database::Pool& pool,
                                                 const std::vector<database::NodePosition>& positions);
core::Result<void> update_node_size(database::Pool& pool, const std::string& id, double width, double height);
core::Result<void> update_node_color(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& color);
core::Result<void> update_node_workspace(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& workspace_id);
core::Result<void> update_node_tags(database::Pool& pool, const std::string& id, const std::vector<std::string>& tags);
core::Result<void> update_node_file_path(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& file_path);
core::Result<void> delete_node(database::Pool& pool, const std::string& id);
// The ids marked deleted.
core::Result<std::vector<std::string>> delete_nodes(database::Pool& pool, const std::vector<std::string>& ids);
core::Result<void> restore_node(database::Pool& pool, const Node& node);
core::Result<std::vector<Node>> get_deleted_nodes(database::Pool& pool, const std::string& workspace_id);
// Revives each deleted note of the workspace whose file is back: a regular file reached from the
// workspace's vault. A stored path outside it is never looked at ("Not restoring {path}: {why}" on
// standard error). Answers how many came back.
core::Result<std::int64_t> restore_nodes_with_files(database::Pool& pool, const std::string& workspace_id);
core::Result<std::string> create_file_for_node(database::Pool& pool, const std::string& node_id);
core::Result<Node> create_node_from_file(database::Pool& pool, const std::string& file_path,
                                         const std::optional<std::string>& workspace_id);
core::Result<std::int64_t> export_nodes_to_files(database::Pool& pool, const std::string& workspace_id);
// Deletes an edge. A wikilink edge also takes its links out of the texts it stands for: the
// source note's, and the target's too when the edge is undirected (two opposite links merged), so
// up to two note texts are saved, each written back into its file as a save would.
core::Result<void> delete_edge(database::Pool& pool, const std::string& id, workspaces::LocksState& locks,
                               core::AppHandle& app);

// The pieces beneath the commands, for the commands and their tests.

// The folder beside a deleted note's file that holds it until restore.
inline constexpr std::string_view kTrashDirName = ".kavex-trash";

// A note's file moves into the trash folder beside it on delete and back on restore, reached
// through descriptors from the vault root of the note's workspace that holds it (for a note of no
// workspace: any vault's, or the dropped item's folder). A trashed
// file of the same name is kept, renamed to the first free "{name}.{n}"; the note's file takes the
// name, and a restore brings back the one holding the note's stored checksum. Errors:
// "Failed to create trash dir: {}" (also when the trash name is held by anything but a real
// directory), "Failed to move file to trash: {}", "Failed to restore file from trash: {}".
// Whether a file may be restored into `folder`: absolute, no "..", and its nearest existing
// ancestor inside one of the canonical `vault_roots`.
core::Result<void> validate_restore_target(const std::string& folder, const std::vector<std::string>& vault_roots);

struct TrashOutcome {
  std::vector<std::string> ids;       // notes that may be marked deleted
  std::vector<std::string> failures;  // "{title}: {message}" per note whose file failed to move
};
// Moves the file of each note, in order, when the file is ours to move (a regular file below the
// roots `roots_of` gives for the note's workspace, or, for a note of no workspace, dropped onto the
// window); a note whose file is elsewhere, or is a folder or a link ("Not a note file: {path}" on
// standard error), is kept, unmoved.
using RootsOf = std::function<core::Result<std::vector<std::string>>(const std::optional<std::string>& workspace_id)>;
TrashOutcome trash_files_of_nodes(const std::vector<Node>& notes, const RootsOf& roots_of);

// Called once for each note a restore brought back, after its row is live again. The place where
// wikilinks waiting for the note's title get resolved; it reports nothing to the caller.
void after_node_restored(database::Pool& pool, const std::string& node_id);

// What a retitle wrote into the note's file: the checksum of the bytes written, and the note's
// text when that changed too.
struct FrontMatterTitle {
  std::optional<std::string> content;
  std::string checksum;
};
// Puts `title` into the "title:" key of the front matter of the note's file, as a save writes the
// file, when the file is one a save would write, holds the bytes the row last knew (its checksum)
// and has such a key not holding `title` yet; the note's text changes the same way when it carries
// the block itself. Nothing, and nothing written, otherwise (a file edited outside since it was
// read is reported on standard error and left alone).
core::Result<std::optional<FrontMatterTitle>> write_front_matter_title(database::Pool& pool, const std::string& id,
                                                                      const std::string& title,
                                                                      workspaces::LocksState& locks,
                                                                      core::AppHandle& app);
// What a save runs besides its own steps: `after_write` with the file's path and the checksum of
// the bytes just written, while the write's lock is still held; `with_row` on the connection that
// stores the row, inside the row's transaction (a failure there is its own to handle).
struct SaveHooks {
  std::function<void(const std::string& path, const std::string& checksum)> after_write;
  std::function<void(database::Connection& conn)> with_row;
};
// Saves a note's text: when its file is a regular file below the vault of a synchronised workspace
// (its own workspace, or any when it has none), the file is rewritten first under the edit lock,
// its front matter kept, and then the row takes the text and the checksum of the bytes written,
// which is the answer. Otherwise only the row's text changes and the answer is nothing (a folder
// there is reported as "Not a note file: {path}"). A file that is a symbolic link fails with
// "Refusing to write through a symbolic link: {path}". A failed write leaves the row as it was.
// While `locks` holds the note's edit lock on that very file, the save reads and writes through
// the lock's descriptor and keeps the lock; any other lock on the file refuses it. A file changed
// by another program since the row last knew it is kept in the trash first, and `app` is told.
core::Result<std::optional<std::string>> update_node_content_body(database::Pool& pool, const std::string& id,
                                                                  const std::string& content,
                                                                  workspaces::LocksState& locks, core::AppHandle& app,
                                                                  const SaveHooks& hooks = {});
// Several notes' texts saved as `update_node_content_body` saves each, with one journal entry and
// one transaction for each group of files instead of one a note: a kill at any moment still
// leaves each file its whole old or whole new text, and the next start finishes the group. The
// answers follow the order of `saves`.
struct ContentToSave {
  std::string id;
  std::string content;
};
std::vector<core::Result<std::optional<std::string>>> update_node_contents_body(database::Pool& pool,
                                                                                 std::span<const ContentToSave> saves,
                                                                                 workspaces::LocksState& locks,
                                                                                 core::AppHandle& app);
// Whether `file_path` lies in the vault of a synchronised workspace: the note's own workspace when
// it has one, else any workspace. Database failures count as no.
bool file_in_synced_vault(database::Pool& pool, const Node& note, const std::string& file_path);
// The canonical vault roots of those synchronised workspaces.
std::vector<std::string> synced_vault_roots(database::Pool& pool, const Node& note);
// The line a command writes to standard error when a note's file_path names something other than
// a note file (a folder, a vault itself, a link) and the command leaves it alone.
void report_not_a_note_file(const std::string& path);

// The base name (without ".md") an export gives a note: its title, else its first heading or
// first line, else "Untitled-" and 8 characters of its id; at most 100 characters, made safe as
// a file name, trimmed, and cut at a character boundary so that the name fits 255 bytes.
std::string export_file_base_name(const Node& note);
// The notes an export writes, in order: live notes of the workspace without an existing file.
std::vector<Node> select_notes_without_file(const std::vector<Node>& notes, const std::string& workspace_id);

// Called with the old and the new path just before a note file is renamed; it moves the vault
// watcher's checksum entry, so the rename is not taken for an outside change.
using BeforeRename = std::function<void(const std::string& old_path, const std::string& new_path)>;
// Renames the note's file after its title when it lies in a synchronised vault and the new name
// is usable and free; answers the new path, or nothing when the file keeps its name.
core::Result<std::optional<std::string>> rename_note_file(database::Pool& pool, const Node& note,
                                                          const BeforeRename& before_rename);
// The notes whose links followed a retitle, with their new texts, and those with links that
// meant the note and could not follow it, in the order of the note's edges.
struct Relinked {
  std::vector<database::RelinkedNode> relinked;
  std::vector<database::UnfollowedNode> left;
};
// Rewrites the wikilinks to `old_title` in every note at the other end of an edge of the note,
// those that meant the note through `before` (every live note before the retitle) and reach it
// alone once rewritten; saves each changed text. A note that cannot be saved does not stop the
// rest: the answer is then "Retitled, but the links in {n} notes could not be updated: {title}:
// {error}; ...".
core::Result<Relinked> relink_linking_notes(database::Pool& pool, const std::string& id, const std::string& old_title,
                                            const std::string& new_title, const links::TitleIndex& before,
                                            workspaces::LocksState& locks, core::AppHandle& app);

// The shortest decimal that reads back as `value`, without exponent: "200" for 200.0.
std::string shortest_decimal(double value);
// The stored form of a tag list: a compact JSON array of string literals, non-ASCII kept as is.
std::string encode_tags(const std::vector<std::string>& tags);

// The save journal. `begin_journaled_save` keeps, synced, in the data folder beside the database,
// what a start needs to finish the save of `text` into the note's file at `path` (the opened
// file's `identity`; `old_checksum`: of its bytes before, "" when they could not be read;
// `old_text`: those bytes when they are UTF-8, so that a start can tell a torn mix of the two
// texts, which it does not keep, from an edit made elsewhere, which it keeps), and answers the
// entry; call it before the in-place write, and `end_journaled_save` once the row is stored.
// Their failures are I/O texts.
// The entry is the caller's while `hold` stays open: a start of another program on the same data
// folder leaves it; closing `hold` without `end_journaled_save` is what a kill does.
struct JournaledSave {
  std::string name;
  platform::UniqueFd hold;
};
core::Result<JournaledSave> begin_journaled_save(database::Pool& pool, const std::string& node_id,
                                               const std::string& path, const platform::FileIdentity& identity,
                                               const std::string& old_checksum, const std::string& content,
                                               const std::string& text,
                                               const std::optional<std::string>& old_text = std::nullopt);
// The same for several saves at once, in one entry: one synced write instead of one a save.
struct SaveToJournal {
  std::string node_id;
  std::string path;
  platform::FileIdentity identity;
  std::string old_checksum;
  std::string content;
  std::string text;
  std::optional<std::string> old_text;
};
core::Result<JournaledSave> begin_journaled_saves(database::Pool& pool, std::span<const SaveToJournal> saves);
void end_journaled_save(database::Pool& pool, JournaledSave& save);
// Finishes every save a kill interrupted: a file that holds neither its old nor its new text keeps
// what it holds in its trash folder under "{name}.{n}"; then the new text is written unless it is
// there, and the row takes the text and checksum. One "[Journal] " line for each. An entry whose
// file cannot be reached or locked now waits for the next start. Run at start-up, right after the
// migrations; it never fails the start.
database::DbResult<void> finish_interrupted_saves(database::Pool& pool);

}  // namespace kavex::nodes
