#pragma once
// Link keys and the title index: how a note is found by the text of a wikilink. A note answers to
// its lower-cased title and, when its file sits in a named folder, to "folder/stem"; a wikilink
// asks with its target cut at the first "#" and lower-cased. Pure values: no SQL, no files, no
// state (but what an index's own lookup does); every function may run on any thread at the same
// time, and one index on one thread at a time.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/records.hpp"

namespace kavex::links {

// The three columns of a note that its keys are made of (id, title, file_path).
struct TitleRow {
  std::string id;
  std::string title;
  std::optional<std::string> file_path;

  bool operator==(const TitleRow&) const = default;
};

// The full Unicode lower-case mapping of the root locale over the whole string: "İ" becomes two
// characters, a word-final "Σ" becomes "ς". Ill-formed UTF-8 comes out as U+FFFD.
std::string lower_case(std::string_view text);

// The keys a note answers to: its title key (the title lower-cased, not trimmed), then its folder
// key when it has one ("{folder}/{stem}", both lower-cased, from the nearest named folder of
// `file_path`; "/" and "\" both separate, a drive prefix, a root and ".." are not named folders).
// One or two entries, the title key first; the two may be equal.
std::vector<std::string> node_link_keys(std::string_view title, const std::optional<std::string>& file_path);
std::vector<std::string> node_link_keys(const database::Node& note);

// The key a wikilink target asks with: the target cut before its first "#", lower-cased, not
// trimmed. "Projects/Alpha#Goals" asks for "projects/alpha"; "#Goals" for "".
std::string wikilink_key(std::string_view target);

// A map from link key to note id, one id per key, built from a list of notes. When two notes give
// the same key, the later in the list owns it, and the key counts as shared. Keys compare as exact
// bytes. An index may instead ask a lookup for each key it is asked about, once, and keep the
// answer: the lookup answers what a list of every note would, so that a call need not load them all.
class TitleIndex {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view key)>;

  TitleIndex() = default;
  explicit TitleIndex(Lookup lookup) : lookup_(std::move(lookup)) {}

  // Enters the note's keys with its id, replacing whatever id a key had.
  void add(std::string_view id, std::string_view title, const std::optional<std::string>& file_path);

  // The id that owns exactly this key, or nothing. The view lives as long as the index.
  std::optional<std::string_view> find(std::string_view key) const;

  // The note a wikilink key reaches: the key itself, else its last segment (the part after its
  // last "/"; "" when it ends with "/").
  std::optional<std::string_view> resolve(std::string_view key) const;

  // `resolve`, when the key that answers is no other note's too: a link that would name two notes
  // reaches none here.
  std::optional<std::string_view> resolve_unique(std::string_view key) const;

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  bool shared(std::string_view key) const { return shared_.find(key) != shared_.end(); }

  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> ids_;
  std::unordered_set<std::string, Hash, std::equal_to<>> shared_;  // keys two or more notes give
  Lookup lookup_;
  // The lookup's answers; an element stays where it is when the map grows.
  mutable std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> asked_;
};

TitleIndex build_title_index(std::span<const TitleRow> rows);
TitleIndex build_title_index(std::span<const database::Node> notes);

// What the targets of one note's wikilinks reach through an index.
struct ResolvedLinks {
  // The notes linked, each once, in the order their first target appears; never the note itself.
  std::vector<std::string> linked_ids;
  // The distinct keys no note answers, in the order they first appear, as `wikilink_key` formed
  // them (a folder prefix kept).
  std::vector<std::string> unresolved_keys;

  bool operator==(const ResolvedLinks&) const = default;
};

// Turns every target into its key (repeats count once) and resolves it. A key that reaches
// `note_id` itself is dropped: a link to oneself is neither an edge nor a pending link.
ResolvedLinks resolve_wikilink_targets(const TitleIndex& index, std::string_view note_id,
                                       std::span<const std::string> targets);

}  // namespace kavex::links
