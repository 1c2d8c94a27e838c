// Saving a note's text, and writing it back into the note's file when that file is synchronised.
// The file is written before the row, so a lock or a write failure leaves the row untouched; the
// save journal covers a kill between the two, or in the middle of the write.

#include "workspaces/command_error.hpp"
#include "workspaces/path_guard.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/front_matter.hpp"
#include "nodes/nodes.hpp"
#include "platform/files.hpp"
#include "platform/trash_moves.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kUpdateContent = "UPDATE nodes SET markdown_content = ?, updated_at = ? WHERE id = ?";

// The bytes of the note's file as it is now, or nothing when it cannot be read. Bytes that are not
// UTF-8 text give no front matter: the new text is then written without one rather than not at all.
std::optional<std::string> old_file_bytes(const std::string& path) {
  auto bytes = platform::read_regular_file(path, platform::kMaxUserFileBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

bool file_in_synced_vault(database::Pool& pool, const Node& note, const std::string& file_path) {
  if (!platform::canonical_path(file_path)) return false;
  std::vector<database::Workspace> candidates;
  if (note.workspace_id) {
    auto found = database::get_workspace_by_id(pool, *note.workspace_id);
    if (found && *found) candidates.push_back(std::move(**found));
  } else {
    auto all = database::get_all_workspaces(pool);
    if (all) candidates = std::move(*all);
  }
  for (const auto& w : candidates) {
    if (!w.sync_enabled || !w.vault_path) continue;
    auto root = platform::canonical_path(*w.vault_path);
    if (!root) continue;
    if (workspaces::path_within_vaults(file_path, {*root})) return true;
  }
  return false;
}

core::Result<std::optional<std::string>> update_node_content_body(database::Pool& pool, const std::string& id,
                                                                  const std::string& content) {
  auto note = database::get_node_by_id(pool, id);
  if (!note) return std::unexpected(note.error().to_error());

  if (*note && (*note)->file_path && platform::exists_following_links(*(*note)->file_path) &&
      file_in_synced_vault(pool, **note, *(*note)->file_path)) {
    const std::string& path = *(*note)->file_path;
    const auto old_bytes = old_file_bytes(path);
    const bool old_is_text = old_bytes && core::is_valid_utf8(*old_bytes);
    const std::string text = documents::preserve_front_matter(old_is_text ? *old_bytes : std::string(), content);
    auto entry = begin_journaled_save(pool, id, path, old_bytes, content, text);
    if (!entry) return std::unexpected(entry.error());
    auto checksum = platform::write_file_locked(path, text);
    if (!checksum) {
      end_journaled_save(pool, *entry);  // nothing was written: the old text is whole
      return std::unexpected(workspaces::CommandError::from(checksum.error()).to_error());
    }
    auto stored = database::update_node_content_and_checksum(pool, id, content, *checksum);
    // A row that could not be stored keeps the entry: the next start stores it.
    if (!stored) return std::unexpected(stored.error().to_error());
    end_journaled_save(pool, *entry);
    return std::optional<std::string>(std::move(*checksum));
  }

  auto stored = pool.execute(kUpdateContent, content, core::unix_seconds_now(), id);
  if (!stored) return std::unexpected(stored.error().to_error());
  return std::optional<std::string>();
}

core::Result<std::optional<std::string>> update_node_content(database::Pool& pool, const std::string& id,
                                                             const std::string& content) {
  return update_node_content_body(pool, id, content);
}

}  // namespace kavex::nodes
