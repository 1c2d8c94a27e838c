#include "workspaces/vault_files.hpp"

#include <cstdio>

#include "core/log_line.hpp"
#include "core/utf8.hpp"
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

}  // namespace

bool has_markdown_extension(std::string_view name) {
  return name.size() > 3 && name.ends_with(".md");
}

std::vector<std::string> collect_markdown_files(const std::string& folder) {
  std::vector<std::string> files;
  platform::walk_tree(folder, [&](const platform::WalkEntry& entry) {
    // A leading "." survives the lossy decoding unchanged, so the bytes decide as the text would.
    if (!entry.root && entry.name.starts_with('.')) return false;
    if (entry.kind != platform::WalkKind::File) return true;
    const std::string_view name = entry.root ? std::string_view(entry.path).substr(entry.path.rfind('/') + 1)
                                             : entry.name;
    if (!has_markdown_extension(name)) return true;
    // Only a name that is valid text is held to the name rules.
    if (core::is_valid_utf8(name) && (name.starts_with('.') || is_tool_file(name))) return true;
    files.push_back(entry.path);
    return true;
  });
  return files;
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
