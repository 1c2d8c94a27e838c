/*
 * Decides whether bytes about to be lost from a note's file need a copy, and makes and announces
 * that copy. Both entry points do their own test, then share one helper, so success means either
 * that a copy was made or that none was needed.
 */
#include "nodes/outside_edits.hpp"

#include <cstdio>
#include <filesystem>

#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "nodes/nodes.hpp"
#include "platform/save_journal.hpp"
#include "workspaces/command_error.hpp"

namespace kavex::nodes {

namespace {

// Dereferences `file_path` unchecked, so callers must test it first.
core::Result<void> keep_aside(const database::Node& note, const platform::Place& place, const std::string& bytes,
                              core::AppHandle& app) {
  auto kept = platform::keep_aside_in_trash_at(place, bytes, kTrashDirName);
  if (!kept) return std::unexpected(workspaces::CommandError::from(kept.error()).to_error());
  // Built from the row's path for display only: "/v/a.md" kept as "a.md.1" shows as that name in
  // the trash folder under "/v".
  const std::string shown =
      (std::filesystem::path(*note.file_path).parent_path() / kTrashDirName / *kept).string();
  core::print_line(stderr, "[FileSync] Kept the outside version of {} as {}", *note.file_path, shown);
  core::JsonWriter payload;
  payload.begin_object().field("path", *note.file_path).field("kept_path", shown).end_object();
  app.emit("vault-file-kept", payload.take());
  return {};
}

}  // namespace

// `current_checksum` is compared as given, not recomputed, so it must belong to `current`.
core::Result<void> keep_outside_version(const database::Node& note, const platform::Place& place,
                                        const std::optional<std::string>& current,
                                        const std::string& current_checksum, core::AppHandle& app) {
  // No checksum: the row never knew the file's bytes, so nothing tells an outside edit apart.
  // Unreadable bytes cannot be compared or kept; the save goes on as it always did.
  if (!note.checksum || !note.file_path || !current || current_checksum == *note.checksum) return {};
  return keep_aside(note, place, *current, app);
}

core::Result<void> keep_rewritten_version(const database::Node& note, const platform::Place& place,
                                          const std::string& bytes, core::AppHandle& app) {
  // Unlike above, a row without a checksum still gets its bytes kept.
  if (bytes.empty() || !note.file_path) return {};
  return keep_aside(note, place, bytes, app);
}

}  // namespace kavex::nodes
