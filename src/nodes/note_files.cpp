// Giving notes without a file one in their workspace's vault: one note on request, or every such
// note of a workspace. A new file never replaces anything: a taken name is refused or skipped.

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "nodes/file_names.hpp"
#include "workspaces/path_guard.hpp"
#include "core/checksum.hpp"
#include "core/log_line.hpp"
#include "core/unicode.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/front_matter.hpp"
#include "nodes/nodes.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/note_files.hpp"
#include "platform/trash_moves.hpp"

namespace kavex::nodes {

namespace {

// Counts code points, not bytes. The byte limit of a directory entry is applied separately, at the
// end of export_file_base_name.
constexpr std::size_t kMaxBaseChars = 100;

std::string_view trim(std::string_view s) { return core::trim_unicode_white_space(s); }

bool blank(std::string_view s) { return trim(s).empty(); }

// The first `count` characters (code points) of the text.
std::string_view first_chars(std::string_view s, std::size_t count) {
  // U8_FWD_1 moves i over one whole UTF-8 sequence and stops at n, so the cut never splits a
  // well-formed character. A text shorter than count comes back whole.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = int32_t(s.size());
  int32_t i = 0;
  for (std::size_t k = 0; k < count && i < n; ++k) U8_FWD_1(p, i, n);
  return s.substr(0, std::size_t(i));
}

// The longest prefix of at most `limit` bytes that does not end inside a character.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t limit) {
  // This return also keeps s[end] below in range, since from here on limit is less than the size.
  if (s.size() <= limit) return s;
  // s[end] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so end steps back to the lead byte. With two three-byte characters and a limit of
  // 4, end goes from 4 to 3 and one character stays.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Ids that agree in their first eight characters give the same name; an export then writes the
// first such note and skips the next.
std::string untitled(const Node& note) { return "Untitled-" + std::string(first_chars(note.id, 8)); }

// The base text of a note without a title: its first "# " heading, else its first line.
std::string base_from_text(const Node& note, std::string_view text) {
  // A heading wins even when plain text comes before it, so the first line is only remembered
  // while the search goes on. Both are views into text.
  std::optional<std::string_view> heading, first_line;
  std::size_t start = 0;
  // The <= lets an empty text, or the empty piece after a final newline, pass through once as a
  // blank line. After the last line start is size + 1, which ends the loop.
  while (start <= text.size() && !heading) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Tested on the untrimmed line, so "## Plan" or an indented "# Plan" is no heading and can
    // only serve as the first line. Repeated marks go too: "# # Plan" gives "Plan".
    if (line.starts_with("# ")) {
      while (line.starts_with("# ")) line.remove_prefix(2);
      heading = trim(line);
    } else if (!first_line && !blank(line)) {
      std::string_view t = trim(line);
      while (t.starts_with('#')) t.remove_prefix(1);
      // A line such as "###" leaves an empty value here, but it still counts as found: later plain
      // lines are not tried, and without a heading the note ends up untitled.
      first_line = trim(t);
    }
    start = end + 1;
  }
  // A bare "# " is a heading with no text. It leads to the untitled name, not to the first line.
  if (heading) return heading->empty() ? untitled(note) : std::string(*heading);
  if (first_line && !first_line->empty()) return std::string(*first_line);
  return untitled(note);
}

std::string vault_file(const std::string& vault, const std::string& name) {
  return (std::filesystem::path(vault) / name).string();
}

}  // namespace

// Takes the title, else the text, else the untitled name, and returns it without ".md". The final
// cut leaves three bytes for the extension that the caller adds.
std::string export_file_base_name(const Node& note) {
  std::string base;
  if (!blank(note.title)) base = note.title;
  else if (!note.markdown_content) base = untitled(note);
  else base = base_from_text(note, *note.markdown_content);
  std::string safe = nodes::sanitize_file_name(first_chars(base, kMaxBaseChars));
  // Relies on sanitize_file_name ending every result in ".md"; a result shorter than three bytes
  // would make this subtraction wrap around.
  safe.resize(safe.size() - 3);  // the ".md" the rule appends
  // Trimmed again because the cut at a hundred characters can end on a space.
  std::string out(trim(safe));
  if (out.empty()) out = untitled(note);
  // A hundred characters of four bytes would not fit one directory entry.
  return std::string(cut_at_char_boundary(out, platform::kMaxFileNameBytes - 3));
}

std::vector<Node> select_notes_without_file(const std::vector<Node>& notes, const std::string& workspace_id) {
  std::vector<Node> out;
  for (const auto& note : notes) {
    // An empty workspace_id never equals a string, so notes outside any workspace drop out here as
    // well.
    if (note.workspace_id != workspace_id || note.deleted_at) continue;
    // A recorded path whose file is gone does not exclude the note: it gets a new file, and the
    // row's path is replaced. create_file_for_node, by contrast, refuses any note that has a path.
    if (note.file_path && platform::exists_following_links(*note.file_path)) continue;
    out.push_back(note);
  }
  return out;
}

core::Result<std::string> create_file_for_node(database::Pool& pool, const std::string& node_id) {
  auto found = database::get_node_by_id(pool, node_id);
  if (!found) return std::unexpected(found.error().to_error());
  if (!*found) return core::fail("Node not found");
  const Node& note = **found;
  if (note.file_path) return core::fail("Node already has a file");
  if (!note.workspace_id) return core::fail("Node has no workspace");
  auto workspace = database::get_workspace_by_id(pool, *note.workspace_id);
  if (!workspace) return std::unexpected(workspace.error().to_error());
  if (!*workspace) return core::fail("Workspace not found");
  if (!(*workspace)->vault_path) return core::fail("Workspace has no vault path");
  const std::string& vault = *(*workspace)->vault_path;

  // The name already carries its ".md". Unlike an export, a title that is too long is refused
  // below rather than shortened.
  const std::string name = nodes::sanitize_file_name(note.title);
  // System calls take the name as a C string and would stop at the NUL, creating a file under a
  // shorter name than the row records.
  if (name.find('\0') != std::string::npos) return core::fail("Invalid file name: it contains a NUL character");
  if (name.size() > platform::kMaxFileNameBytes) {
    return core::fail(fmt::format("File name too long: {} bytes, the limit is {}", name.size(),
                                  platform::kMaxFileNameBytes));
  }
  const std::string target = vault_file(vault, name);
  // The vault folder has to exist already; only the export creates it.
  auto root = platform::canonical_path(vault);
  if (!root) return core::fail(fmt::format("Invalid vault path: {}", root.error().os_text));
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  if (parent.empty()) return core::fail("Invalid file path");
  auto folder = platform::canonical_path(parent.string());
  // Both sides are canonical, so links and ".." are resolved before they are compared.
  if (!workspaces::path_within_vaults(folder ? *folder : *root, {*root})) return core::fail("Path traversal detected");

  // Created from a descriptor of the vault root, never through a link at the name.
  auto anchor = platform::open_folder(*root);
  if (!anchor) return core::fail(fmt::format("Invalid vault path: {}", anchor.error().os_text));
  const platform::Place place{std::move(*anchor), name};
  const std::string exists = fmt::format("A file already exists at {}", target);
  if (platform::entry_kind(place) != platform::EntryKind::Missing) return core::fail(exists);
  const std::string content = documents::ensure_front_matter(note);
  // The name can be taken between the check above and this call, so a failure looks at the entry
  // again to choose the right message.
  auto written = platform::create_new_file_at(place, content);
  if (!written) {
    return core::fail(platform::entry_kind(place) != platform::EntryKind::Missing ? exists : written.error().os_text);
  }
  // The file comes first, so the row never names a file that was not created. The checksum is of
  // the bytes just written, front matter included.
  auto stored = database::update_node_file_and_checksum(pool, node_id, target, core::content_checksum(content));
  if (!stored) return std::unexpected(stored.error().to_error());
  return target;
}

// Trouble with the workspace, its folder or the list of notes ends the whole export. Trouble with
// a single note is logged and the loop goes on.
core::Result<std::int64_t> export_nodes_to_files(database::Pool& pool, const std::string& workspace_id) {
  auto workspace = database::get_workspace_by_id(pool, workspace_id);
  if (!workspace) return std::unexpected(workspace.error().to_error());
  if (!*workspace) return core::fail("Workspace not found");
  if (!(*workspace)->vault_path) return core::fail("Workspace has no vault path");
  const std::string& vault = *(*workspace)->vault_path;
  if (!platform::exists_following_links(vault)) {
    std::error_code ec;
    std::filesystem::create_directories(vault, ec);
    if (ec) return core::fail(ec.message());
  }
  auto notes = database::get_all_nodes(pool);
  if (!notes) return std::unexpected(notes.error().to_error());
  const std::vector<Node> selected = select_notes_without_file(*notes, workspace_id);
  core::print_line(stdout, "[ExportNodes] Exporting {} nodes to {}", selected.size(), vault);

  // Every file is created from one descriptor of the vault folder, never through a link.
  auto anchor = platform::open_folder(vault);
  if (!anchor) return core::fail(anchor.error().os_text);
  const platform::Place vault_place{std::move(*anchor), "."};
  std::int64_t exported = 0;
  for (const auto& note : selected) {
    const std::string base = export_file_base_name(note);
    core::print_line(stdout, "[ExportNodes] Node '{}' -> file '{}.md'", note.title, base);
    const std::string target = vault_file(vault, base + ".md");
    auto place = platform::sibling(vault_place, base + ".md");
    // Looked up afresh for each note, so this also catches names made earlier in the same run: of
    // two notes titled "Plan", the second is skipped. A place that could not be formed falls
    // through, and its error is logged as a failed write.
    if (place && platform::entry_kind(*place) != platform::EntryKind::Missing) {
      core::print_line(stdout, "[ExportNodes] Skipping {}: file exists", base);
      continue;
    }
    const std::string content = documents::ensure_front_matter(note);
    auto written = place ? platform::create_new_file_at(*place, content) : platform::FsResult<void>(std::unexpected(place.error()));
    if (!written) {
      core::print_line(stderr, "[ExportNodes] Failed to write {}: {}", target, written.error().os_text);
      continue;
    }
    auto stored = database::update_node_file_and_checksum(pool, note.id, target, core::content_checksum(content));
    if (!stored) {
      core::print_line(stderr, "[ExportNodes] Failed to update node {}: {}", note.id, stored.error().display());
      continue;
    }
    core::print_line(stdout, "[ExportNodes] Exported: {}", target);
    // Reached only when both the file and its row were written, so the result can be lower than
    // the number of notes selected.
    ++exported;
  }
  return exported;
}

}  // namespace kavex::nodes
