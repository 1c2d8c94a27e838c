// The OKF bundle export: names, links and the index, then the command that writes them below the
// folder the user chose. Every folder and file of the bundle is reached from the descriptor of the
// folder above it and never through a link, so a link planted in a shared folder cannot redirect
// a write to another file.

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <functional>
#include <map>

#include "core/unicode.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "documents/documents.hpp"
#include "documents/front_matter.hpp"
#include "documents/okf.hpp"
#include "platform/files.hpp"
#include "platform/new_files.hpp"
#include "platform/unique_fd.hpp"

namespace kavex::documents {

namespace {

using platform::UniqueFd;

constexpr std::size_t kMaxNameBytes = 100;

std::string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The nine characters no common file system takes in a name, and the control characters.
bool unsafe_in_name(UChar32 c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
  }
}

// Calls `each(code point, its bytes)` for every character; an ill-formed byte comes as -1.
template <class F>
void for_each_char(std::string_view text, F&& each) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = int32_t(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    each(c, text.substr(std::size_t(start), std::size_t(i - start)));
  }
}

std::string with_unsafe_as_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (unsafe_in_name(c)) {
      out.push_back(' ');
    } else {
      out.append(bytes);
    }
  });
  return out;
}

// At most `limit` bytes, never ending inside a character.
std::string cut_on_char_boundary(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  for_each_char(text, [&](UChar32, std::string_view bytes) {
    const std::size_t next = std::size_t(bytes.data() - text.data()) + bytes.size();
    if (next <= limit) end = next;
  });
  text.resize(end);
  return text;
}

std::string escape_link_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '[' || c == ']') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A destination with a space or a parenthesis is only followed by Markdown readers inside <...>.
std::string link_destination(std::string_view path) {
  if (path.find_first_of(" ()") == std::string_view::npos) return std::string(path);
  return fmt::format("<{}>", path);
}

std::string markdown_link(std::string_view text, std::string_view path) {
  return fmt::format("[{}]({})", escape_link_text(text), link_destination(path));
}

// The folder `name` inside `parent`, made when missing and opened without following a link; an
// entry there that is anything but a real folder fails with "Not a folder: {shown}".
core::Result<UniqueFd> make_folder_at(const UniqueFd& parent, const std::string& name, const std::string& shown) {
  auto made = platform::ensure_folder_at(parent, name);
  if (!made) return core::fail(made.error().os_text);
  if (!*made) return core::fail(fmt::format("Not a folder: {}", shown));
  return std::move(**made);
}

// Past this many bundles of one name in one folder the user has other trouble than a name.
constexpr int kMaxBundleNumber = 10000;

struct NewFolder {
  std::string name;
  UniqueFd fd;
};

// A folder made by this call inside `parent`: `base`, else the first free "{base}-{n}" from 2, so
// an export never writes into a bundle the user may have edited or any folder that has the name.
core::Result<NewFolder> make_new_folder_at(const UniqueFd& parent, const std::string& base,
                                           const std::string& parent_shown) {
  for (int n = 1; n <= kMaxBundleNumber; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    auto made = platform::create_folder_at(parent, name);
    if (!made) return core::fail(made.error().os_text);
    if (!*made) continue;
    return NewFolder{std::move(name), std::move(**made)};
  }
  return core::fail(fmt::format("No free name for the bundle folder in {}", parent_shown));
}

// Creates the file `name` in `folder` and writes `bytes`; whatever already has the name is never
// opened. A failure names the file as `shown`.
core::Result<void> write_new_file_at(const UniqueFd& folder, const std::string& name, const std::string& shown,
                                     std::string_view bytes) {
  auto written = platform::create_and_write_at(folder, name, bytes, shown);
  if (written) return {};
  if (written.error().kind == platform::FsError::Kind::Link) return core::fail(written.error().display());
  return core::fail(fmt::format("{}: {}", written.error().os_text, shown));
}

bool is_real_local_path(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

}  // namespace

std::vector<database::Node> select_okf_export_nodes(std::vector<database::Node> nodes,
                                                    const std::optional<std::string>& workspace_id) {
  std::erase_if(nodes, [&](const database::Node& n) {
    return n.workspace_id != workspace_id || n.deleted_at || n.node_type == "tag" || !n.markdown_content ||
           core::trim_unicode_white_space(*n.markdown_content).empty();
  });
  return nodes;
}

std::string unique_safe_file_name(std::string_view name, OkfUsedNames& used) {
  const std::string spaced = with_unsafe_as_spaces(name);
  std::string joined;
  bool in_word = false;
  for_each_char(spaced, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && u_isUWhiteSpace(c)) {
      in_word = false;
      return;
    }
    if (!in_word && !joined.empty()) joined.push_back('-');
    in_word = true;
    joined.append(bytes);
  });
  std::string cut = cut_on_char_boundary(std::move(joined), kMaxNameBytes);
  const auto first = cut.find_first_not_of("-.");
  const std::string base = first == std::string::npos ? "untitled" : cut.substr(first, cut.find_last_not_of("-.") - first + 1);
  std::string candidate = base;
  for (int n = 2; used.contains(lower_case(candidate)); ++n) candidate = fmt::format("{}-{}", base, n);
  used.insert(lower_case(candidate));
  return candidate;
}

std::string okf_type_folder(std::string_view node_type) {
  return fmt::format("{}s", cut_on_char_boundary(with_unsafe_as_spaces(lower_case(node_type)), kMaxNameBytes));
}

std::string rewrite_wikilinks_as_links(std::string_view text, const OkfTitleMap& titles) {
  static const RE2 kWikilink(R"(\[\[([^\]|]+)(?:\|([^\]]+))?\]\])");
  std::string out;
  out.reserve(text.size());
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece whole, target_group, alias_group;
  std::size_t copied = 0;
  while (RE2::FindAndConsume(&rest, kWikilink, &target_group, &alias_group)) {
    // FindAndConsume leaves `rest` just past the match; the match began where its target did, less "[[".
    const std::size_t match_begin = std::size_t(target_group.data() - text.data()) - 2;
    const std::size_t match_end = std::size_t(rest.data() - text.data());
    const std::string_view target = core::trim_unicode_white_space({target_group.data(), target_group.size()});
    const std::string_view key = target.substr(0, target.find('#'));
    const std::string shown = alias_group.data() != nullptr && !alias_group.empty()
                                  ? std::string(core::trim_unicode_white_space({alias_group.data(), alias_group.size()}))
                                  : std::string(key);
    const std::string lowered = lower_case(key);
    auto found = titles.find(lowered);
    if (found == titles.end()) {
      if (const auto slash = lowered.rfind('/'); slash != std::string::npos) found = titles.find(lowered.substr(slash + 1));
    }
    if (found == titles.end()) continue;
    out.append(text.substr(copied, match_begin - copied));
    out += markdown_link(shown, found->second);
    copied = match_end;
    alias_group = {};
  }
  out.append(text.substr(copied));
  return out;
}

std::string build_okf_index(std::string_view heading, const std::vector<OkfIndexEntry>& entries) {
  std::string out = fmt::format("---\nokf_version: \"0.2\"\n---\n\n# {}\n", heading);
  std::vector<std::string_view> sections;
  for (const auto& e : entries) {
    if (std::find(sections.begin(), sections.end(), e.section) == sections.end()) sections.push_back(e.section);
  }
  for (const auto section : sections) {
    out += fmt::format("\n# {}\n", section);
    for (const auto& e : entries) {
      if (e.section != section) continue;
      out += "* " + markdown_link(e.title, e.path);
      if (e.description) out += " - " + *e.description;
      out += '\n';
    }
  }
  return out;
}

core::Result<std::optional<OkfExport>> export_okf_bundle(database::Pool& pool, core::AppHandle& app,
                                                         const std::optional<std::string>& workspace_id) {
  return export_okf_bundle_with_hook(pool, app, workspace_id, {});
}

core::Result<std::optional<OkfExport>> export_okf_bundle_with_hook(
    database::Pool& pool, core::AppHandle& app, const std::optional<std::string>& workspace_id,
    const std::function<void(const std::string& bundle)>& after_bundle_made) {
  auto chosen = app.folder_dialog();
  if (!chosen) return core::fail("The folder dialog closed unexpectedly");
  if (!*chosen) return std::optional<OkfExport>();
  const std::string folder = **chosen;
  if (!is_real_local_path(folder)) return core::fail(fmt::format("Unusable export folder: not a local path: {}", folder));
  if (!platform::is_folder(folder)) return core::fail("Target folder does not exist");
  auto opened = platform::open_directory(folder);
  if (!opened) return core::fail(opened.error().os_text);
  const UniqueFd chosen_fd = std::move(*opened);
  // In another user's folder, or one others may write to, they could read the notes or swap the
  // bundle's folders for links while the export writes.
  auto control = platform::folder_control(chosen_fd);
  if (!control) return core::fail(control.error().display());
  switch (*control) {
    case platform::FolderControl::OtherOwner:
      return core::fail(fmt::format("Refusing to export into a folder owned by another user: {}", folder));
    case platform::FolderControl::OthersMayWrite:
      return core::fail(fmt::format("Refusing to export into a folder others can write to: {}", folder));
    case platform::FolderControl::OwnOnly:
      break;
  }

  // The workspace is read twice, for the bundle's name and for its heading, as two separate reads.
  const auto workspace_name = [&]() -> core::Result<std::string> {
    auto workspace = database::to_result(database::get_workspace_by_id(pool, *workspace_id));
    if (!workspace) return std::unexpected(workspace.error());
    if (!*workspace) return core::fail("Workspace not found");
    return (*workspace)->name;
  };
  std::string source = "default";
  std::string heading = "Default";
  if (workspace_id) {
    auto name = workspace_name();
    if (!name) return std::unexpected(name.error());
    source = *name;
    auto again = workspace_name();
    if (!again) return std::unexpected(again.error());
    heading = *again;
  }
  OkfUsedNames bundle_names;
  const std::string bundle = fmt::format("{}-okf", lower_case(unique_safe_file_name(source, bundle_names)));

  auto all = database::to_result(database::get_all_nodes(pool));
  if (!all) return std::unexpected(all.error());
  const std::vector<database::Node> notes = select_okf_export_nodes(std::move(*all), workspace_id);

  struct Placed {
    std::string folder;
    std::string file;
    std::string path;
  };
  std::vector<Placed> placed;
  placed.reserve(notes.size());
  OkfUsedNames used;
  OkfTitleMap titles;
  for (const auto& note : notes) {
    Placed p{.folder = okf_type_folder(note.node_type), .file = unique_safe_file_name(note.title, used) + ".md"};
    p.path = fmt::format("/{}/{}", p.folder, p.file);
    titles.try_emplace(lower_case(note.title), p.path);
    placed.push_back(std::move(p));
  }

  const std::string folder_shown = folder.ends_with('/') ? folder : folder + "/";
  auto made_bundle = make_new_folder_at(chosen_fd, bundle, folder);
  if (!made_bundle) return std::unexpected(made_bundle.error());
  const std::string bundle_shown = folder_shown + made_bundle->name;
  const UniqueFd& bundle_fd = made_bundle->fd;
  if (after_bundle_made) after_bundle_made(bundle_shown);

  std::map<std::string, UniqueFd> type_folders;
  std::vector<OkfIndexEntry> entries;
  entries.reserve(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& note = notes[i];
    const std::string stored = note.markdown_content.value_or("");
    const std::string body = rewrite_wikilinks_as_links(strip_front_matter(stored), titles);
    const std::string text =
        fmt::format("{}\n{}\n", okf_front_matter(note), core::trim_end_unicode_white_space(body));
    auto slot = type_folders.find(placed[i].folder);
    if (slot == type_folders.end()) {
      auto made = make_folder_at(bundle_fd, placed[i].folder, bundle_shown + "/" + placed[i].folder);
      if (!made) return std::unexpected(made.error());
      slot = type_folders.emplace(placed[i].folder, std::move(*made)).first;
    }
    const std::string file_shown = bundle_shown + placed[i].path;
    if (auto written = write_new_file_at(slot->second, placed[i].file, file_shown, text); !written) {
      return std::unexpected(written.error());
    }
    entries.push_back({.section = fmt::format("{}s", okf_type_label(note.node_type)),
                       .title = note.title,
                       .path = placed[i].path,
                       .description = okf_description(stored)});
  }
  const std::string index = build_okf_index(heading, entries);
  if (auto written = write_new_file_at(bundle_fd, "index.md", bundle_shown + "/index.md", index); !written) {
    return std::unexpected(written.error());
  }
  // The bundle folder beneath the folder as chosen: the user is told where the notes went.
  return std::optional<OkfExport>(OkfExport{.count = std::int64_t(entries.size()), .path = bundle_shown});
}

}  // namespace kavex::documents
