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

// The text of `bytes` with each maximal ill-formed subpart replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t good = 1;
    for (; good < len && i + good < n; ++good) {
      const unsigned char c = s[i + good];
      const unsigned char min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
    }
    if (good == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += good;
  }
  return out;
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
      relative = to_valid_utf8(std::string_view(file).substr(start, last - start));
    }
    out.emplace_back(std::move(file), std::move(relative));
  }
  core::print_line(stdout, "Total files found: {}", out.size());
  return out;
}

}  // namespace kavex::workspaces
