/*
 * Turns note titles, file paths and wikilink targets into lower-case keys and finds the note that
 * owns a key. Notes and links both pass through `lower_case`, which is what lets the index compare
 * keys as plain bytes. `TitleIndex` takes its entries from `add`, or asks its lookup about a key
 * it lacks; both resolve methods are built on `find`. `resolve_wikilink_targets` runs the targets
 * of one note through that chain and sorts them into linked ids and unresolved keys.
 */
#include "links/link_keys.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace kavex::links {

namespace {

// The cast matters where `char` is signed: a byte from 0x80 up would be negative there and pass
// the test as ASCII.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components of a path read by Windows rules: both separators split, repeated separators and
// "." components vanish, a leading drive ("C:") and the root are not components at all.
std::vector<std::string_view> path_components(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` lets `start` equal the size after a trailing separator or for an empty path; `substr`
  // then gives an empty part, which is dropped, and `end + 1` ends the loop.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// The file's name up to its last "."; a name without one, or whose only "." leads it, is its own.
std::string_view file_stem(std::string_view name) {
  // "a.tar.gz" gives "a.tar", while ".env" stays whole because its only dot is at 0.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// "C:\Notes\Alpha.md" gives "notes/alpha"; "Alpha.md" has one component and gives nothing. A ".."
// is not resolved against the part before it, so "x/../a.md" has no folder key either.
std::optional<std::string> folder_key(const std::optional<std::string>& file_path) {
  if (!file_path) return std::nullopt;
  const auto parts = path_components(*file_path);
  if (parts.size() < 2) return std::nullopt;  // no file, or no folder above it
  const std::string_view name = parts.back();
  const std::string_view folder = parts[parts.size() - 2];
  if (name == ".." || folder == "..") return std::nullopt;
  return lower_case(folder) + "/" + lower_case(file_stem(name));
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {  // ASCII maps to ASCII one for one in the root locale; no ICU round trip
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string> node_link_keys(std::string_view title, const std::optional<std::string>& file_path) {
  std::vector<std::string> keys{lower_case(title)};
  if (auto key = folder_key(file_path)) keys.push_back(std::move(*key));
  return keys;
}

std::vector<std::string> node_link_keys(const database::Node& note) {
  return node_link_keys(note.title, note.file_path);
}

// Without a "#", `find` returns `npos` and `substr` keeps the whole target.
std::string wikilink_key(std::string_view target) { return lower_case(target.substr(0, target.find('#'))); }

void TitleIndex::add(std::string_view id, std::string_view title, const std::optional<std::string>& file_path) {
  for (auto& key : node_link_keys(title, file_path)) {
    // `try_emplace` leaves an existing entry as it is, so the old owner can still be compared with
    // `id`. If notes a and b are both titled "Plan", a enters "plan" first, then b takes it over
    // and "plan" goes into `shared_`.
    const auto [it, inserted] = ids_.try_emplace(std::move(key), id);
    if (inserted || it->second == id) continue;  // a note's title and folder keys may be equal
    shared_.insert(it->first);
    it->second = std::string(id);
  }
}

// Entries made by `add` come before the lookup. A lookup that finds nothing is remembered too, so
// a key that appears behind it later stays unanswered in this index.
std::optional<std::string_view> TitleIndex::find(std::string_view key) const {
  if (const auto it = ids_.find(key); it != ids_.end()) return std::string_view(it->second);
  if (!lookup_) return std::nullopt;
  auto asked = asked_.find(key);
  if (asked == asked_.end()) asked = asked_.emplace(std::string(key), lookup_(key)).first;
  if (!asked->second) return std::nullopt;
  return std::string_view(*asked->second);
}

// Only the whole key and its last segment are tried: "a/b/c" asks for "a/b/c", then "c", never
// "b/c".
std::optional<std::string_view> TitleIndex::resolve(std::string_view key) const {
  if (auto id = find(key)) return id;
  const std::size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;  // the last segment is the key itself
  return find(key.substr(slash + 1));
}

std::optional<std::string_view> TitleIndex::resolve_unique(std::string_view key) const {
  // A shared full key ends the search here; it does not fall back to the last segment. Only `add`
  // fills `shared_`, so the test covers notes entered there, not answers from the lookup.
  if (auto id = find(key)) return shared(key) ? std::nullopt : id;
  const std::size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view last = key.substr(slash + 1);
  if (auto id = find(last)) return shared(last) ? std::nullopt : id;
  return std::nullopt;
}

TitleIndex build_title_index(std::span<const TitleRow> rows) {
  TitleIndex index;
  for (const auto& row : rows) index.add(row.id, row.title, row.file_path);
  return index;
}

TitleIndex build_title_index(std::span<const database::Node> notes) {
  TitleIndex index;
  for (const auto& note : notes) index.add(note.id, note.title, note.file_path);
  return index;
}

ResolvedLinks resolve_wikilink_targets(const TitleIndex& index, std::string_view note_id,
                                       std::span<const std::string> targets) {
  ResolvedLinks out;
  std::unordered_set<std::string> seen_keys;
  // Different keys can reach one note, as "Alpha" and "Projects/Alpha" may, so ids need their own
  // check besides `seen_keys`. The views compare by content, not by address.
  std::unordered_set<std::string_view> seen_ids;  // views into the index, which outlives the call
  for (const auto& target : targets) {
    std::string key = wikilink_key(target);
    if (!seen_keys.insert(key).second) continue;
    if (const auto id = index.resolve(key)) {
      // The self-link test sits inside the resolved branch, so a link to the note itself is
      // dropped and does not end up among the unresolved keys.
      if (*id != note_id && seen_ids.insert(*id).second) out.linked_ids.emplace_back(*id);
    } else {
      out.unresolved_keys.push_back(std::move(key));
    }
  }
  return out;
}

}  // namespace kavex::links
