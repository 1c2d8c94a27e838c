#include "workspaces/vault_files.hpp"

#include <cstdio>

#include "core/log_line.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/tree_walk.hpp"

namespace kavex::workspaces {

namespace {

// Names the walk leaves out although they are Markdown: files for other tools, not notes.
bool is_tool_file(std::string_view name) {
  static constexpr std::string_view kNames[] = {"readme.md", "claude.md"};
  for (const std::string_view skipped : kNames) {
    if (name.size() != skipped.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
      same = c == skipped[i];
    }
    if (same) return true;
  }
  return false;
}

// The walk's rule: whether `entry` is a note file, and (returned) whether to enter a folder.
bool keep(const platform::WalkEntry& entry, bool& note_file) {
  note_file = false;
  // A leading "." survives the lossy decoding unchanged, so the bytes decide as the text would.
  if (!entry.root && entry.name.starts_with('.')) return false;
  if (entry.kind != platform::WalkKind::File) return true;
  const std::string_view name = entry.root ? std::string_view(entry.path).substr(entry.path.rfind('/') + 1)
                                           : entry.name;
  if (!has_markdown_extension(name)) return true;
  // Only a name that is valid text is held to the name rules.
  if (core::is_valid_utf8(name) && (name.starts_with('.') || is_tool_file(name))) return true;
  note_file = true;
  return true;
}

}  // namespace

bool has_markdown_extension(std::string_view name) {
  return name.size() > 3 && name.ends_with(".md");
}

std::vector<std::string> collect_markdown_files(const std::string& folder) {
  std::vector<std::string> files;
  platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    bool note_file = false;
    const bool enter = keep(entry, note_file);
    if (note_file) files.push_back(entry.path);
    return enter;
  });
  return files;
}

platform::FsResult<HeldFolder> HeldFolder::open(const std::string& path) {
  auto folder = platform::open_folder(path);
  if (folder) return HeldFolder(path, std::move(*folder), std::nullopt);
  // Perhaps a file: its own folder is held, reached by the file's final path.
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::unexpected(folder.error());
  auto place = platform::place_of(*canonical);
  if (!place) return std::unexpected(folder.error());
  return HeldFolder(path, std::move(place->dir), std::move(place->name));
}

std::vector<FoundFile> HeldFolder::markdown_files() const {
  std::vector<FoundFile> files;
  if (file_) {
    auto at = reach(file_at(*file_));
    if (!at || platform::entry_kind(*at) != platform::EntryKind::Regular) return files;
    bool note_file = false;
    keep(platform::WalkEntry{.path = path_, .name = {}, .kind = platform::WalkKind::File, .root = true}, note_file);
    if (!note_file) return files;
    auto folder = platform::identity_of(anchor_);
    files.push_back({path_, *file_, folder ? std::optional(*folder) : std::nullopt});
    return files;
  }
  const std::size_t start = platform::join_path(path_, "").size();
  platform::walk_tree_at(anchor_, path_, [&](const platform::WalkEntry& entry) {
    bool note_file = false;
    const bool enter = keep(entry, note_file);
    if (note_file) files.push_back({entry.path, entry.path.substr(start), entry.folder});
    return enter;
  });
  return files;
}

FoundFile HeldFolder::file_at(std::string relative) const {
  std::string path = file_ ? path_ : platform::join_path(path_, relative);
  return {std::move(path), std::move(relative), std::nullopt};
}

platform::FsResult<platform::Place> HeldFolder::reach(const FoundFile& file) const {
  auto place = platform::place_beneath(anchor_, file.relative);
  if (!place) return place;
  if (place->name == ".") return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Escapes});
  if (file.folder) {
    auto identity = platform::identity_of(place->dir);
    if (!identity) return std::unexpected(identity.error());
    if (*identity != *file.folder) return std::unexpected(platform::FsError{.kind = platform::FsError::Kind::Escapes});
  }
  return place;
}

platform::FsResult<std::string> HeldFolder::read(const FoundFile& file) const {
  auto place = reach(file);
  if (!place) return std::unexpected(place.error());
  auto fd = platform::open_regular_at(*place, file.path);
  if (!fd) return std::unexpected(fd.error());
  return platform::read_all(*fd, platform::kMaxUserFileBytes, file.path);
}

std::string read_failure(const platform::FsError& error) {
  if (error.kind == platform::FsError::Kind::Escapes) return std::string(kFolderReplaced);
  // A file swapped for a link since the walk: for a read, a link is no regular file.
  if (error.kind == platform::FsError::Kind::Link) {
    return platform::FsError{.kind = platform::FsError::Kind::NotRegular, .path = error.path}.display();
  }
  return error.display();
}

std::vector<std::pair<std::string, std::string>> list_vault_markdown_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& file : collect_markdown_files(folder)) {
    // Every path of the walk begins with the folder as given, so the parent's rest is the
    // relative folder; a root that is a file has none.
    std::string relative;
    const std::size_t last = file.rfind('/');
    const std::size_t start = platform::join_path(folder, "").size();
    if (file != folder && last != std::string::npos && last > start) {
      relative = core::to_valid_utf8(std::string_view(file).substr(start, last - start));
    }
    out.emplace_back(std::move(file), std::move(relative));
  }
  core::print_line(stdout, "Total files found: {}", out.size());
  return out;
}

}  // namespace kavex::workspaces
