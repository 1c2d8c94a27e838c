// Linking notes to files: a note without a file (or whose file is gone) is bound to the vault's
// Markdown file named like its title. Typed text is never replaced: only a note whose text is
// empty, or already the file's, is bound.

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "database/queries.hpp"
#include "documents/front_matter.hpp"
#include "links/link_keys.hpp"
#include "nodes/vault_sync.hpp"
#include "platform/files.hpp"
#include "platform/beneath.hpp"
#include "workspaces/path_guard.hpp"
#include "workspaces/vault_files.hpp"

namespace kavex::nodes {

namespace {

// The note's text is compared again in the statement itself, so that a text typed after the
// check is not replaced either.
constexpr std::string_view kLinkToFile =
    "UPDATE nodes SET file_path = ?, markdown_content = ?, checksum = ?, updated_at = ? "
    "WHERE id = ? AND markdown_content IS ?";

constexpr std::size_t kNeedLinkLines = 10;
constexpr std::int64_t kNotFoundLines = 5;

// The stored path as a diagnostic: None, or Some("...") with "\" and '"' escaped.
std::string shown_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (char c : *path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\")";
}

// A walked file's name without its extension ("md"), or nothing when the name is not text.
std::optional<std::string_view> stem_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!core::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::string read_error_text(const platform::FsError& error) {
  return error.kind == platform::FsError::Kind::Io ? error.os_text : workspaces::read_failure(error);
}

// Whether binding the file loses nothing: the note holds no text, the file's text, or the file's
// text without its front matter (as a save with write-back stores it).
bool holds_nothing_of_its_own(const std::optional<std::string>& content, const std::string& file_text) {
  if (!content || content->empty() || *content == file_text) return true;
  return *content == documents::strip_front_matter(file_text);
}

}  // namespace

core::Result<std::int64_t> link_nodes_to_files(database::Pool& pool, const std::string& workspace_id,
                                               const std::string& vault_path) {
  if (!platform::exists_following_links(vault_path)) return core::fail("Vault path does not exist");
  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());

  auto roots = workspaces::note_vault_roots(pool, workspace_id);
  if (!roots) return std::unexpected(roots.error());
  // A stored path counts only as a regular file reached from the workspace's vault: one outside
  // it, or a link, is as good as none.
  const auto holds_file = [&](const std::string& path) {
    auto reached = workspaces::reach_note_file(path, *roots, false);
    return reached && *reached && platform::entry_kind((*reached)->place) == platform::EntryKind::Regular;
  };
  std::size_t in_workspace = 0;
  std::vector<const database::Node*> needing;
  for (const auto& note : *notes) {
    if (note.workspace_id != workspace_id) continue;
    ++in_workspace;
    if (!note.file_path || !holds_file(*note.file_path)) needing.push_back(&note);
  }
  core::print_line(stdout, "[LinkNodes] Workspace has {} total nodes, {} need linking (no path or path invalid)",
                   in_workspace, needing.size());
  for (std::size_t i = 0; i < needing.size() && i < kNeedLinkLines; ++i) {
    core::print_line(stdout, "[LinkNodes] Need link: '{}' -> current path: {}", needing[i]->title,
                     shown_path(needing[i]->file_path));
  }

  // Lower-cased stem -> the walked path; a later file of the same name replaces an earlier one.
  struct Found {
    workspaces::FoundFile walked;  // as the walk gave it, for reading from the held folder
    std::string text;              // as stored: invalid sequences replaced
  };
  // The files are read from this descriptor of the folder: never through ".." nor a link out.
  auto folder = workspaces::HeldFolder::open(vault_path);
  std::unordered_map<std::string, Found> files;
  for (auto& found : folder ? folder->markdown_files() : std::vector<workspaces::FoundFile>()) {
    const auto stem = stem_of(found.path);
    if (!stem) continue;
    std::string text = core::to_valid_utf8(found.path);
    files.insert_or_assign(links::lower_case(*stem), Found{std::move(found), std::move(text)});
  }
  core::print_line(stdout, "[LinkNodes] Found {} md files in vault", files.size());

  std::int64_t linked = 0, not_found = 0;
  for (const database::Node* note : needing) {
    const std::string key = links::lower_case(note->title);
    const auto it = files.find(key);
    if (it == files.end()) {
      ++not_found;
      if (not_found <= kNotFoundLines) {
        core::print_line(stdout, "[LinkNodes] No file found for node: '{}' (looking for '{}.md')", note->title, key);
      }
      continue;
    }
    const Found& file = it->second;
    auto text = folder->read(file.walked);
    if (!text || !core::is_valid_utf8(*text)) {
      const std::string why = text ? std::string("stream did not contain valid UTF-8") : read_error_text(text.error());
      core::print_line(stderr, "[LinkNodes] Failed to read {}: {}", file.text, why);
      continue;
    }
    const auto refuse = [&] {
      core::print_line(stderr, "[LinkNodes] Not linking '{}': its text differs from {}", note->title, file.text);
    };
    if (!holds_nothing_of_its_own(note->markdown_content, *text)) {
      refuse();
      continue;
    }
    auto done = pool.execute(kLinkToFile, file.text, *text, core::content_checksum(*text), core::unix_seconds_now(),
                             note->id, note->markdown_content);
    if (!done) {
      core::print_line(stderr, "[LinkNodes] Failed to link {} to its file: {}", note->title, done.error().display());
      continue;
    }
    if (*done == 0) {  // its text changed since it was read (or it went): the same refusal
      refuse();
      continue;
    }
    core::print_line(stdout, "[LinkNodes] Linked '{}' -> {}", note->title, file.text);
    ++linked;
  }
  core::print_line(stdout, "[LinkNodes] Linked {} nodes, {} not found", linked, not_found);
  return linked;
}

}  // namespace kavex::nodes
