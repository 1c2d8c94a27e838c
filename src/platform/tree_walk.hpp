#pragma once
// A depth-first walk of a folder tree that never follows a link below its root and never stops on
// an entry it cannot read. Blocks on the file system: workers only. Thread-safe; holds no state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.hpp"

namespace kavex::platform {

enum class WalkKind { File, Folder, Link, Other };

struct WalkEntry {
  std::string path;       // the root as given, joined with "/" and the names below it
  std::string_view name;  // the last component; empty for the root itself
  WalkKind kind = WalkKind::Other;
  bool root = false;
  FileIdentity folder;  // the folder the entry was listed in, as opened by the walk (none for the root)
};

// The path of `name` inside the folder `folder`, as every path of the walk and of the vault
// watcher is spelled: one "/" between them, none doubled when `folder` already ends in one.
std::string join_path(std::string_view folder, std::string_view name);

// Visits the root and then every entry below it, depth first: a folder's entries right after the
// folder, before its next sibling, each folder's entries in the order the file system lists them.
// `visit` answers whether to enter a folder (ignored for other kinds). The root is followed when
// it is a link; below it a link is reported as Link and never entered. A root that is a file is
// the only entry; a missing or unreadable root gives none; a folder that cannot be opened or
// listed is left out with what is inside it, and the walk goes on. Nothing is read from files.
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit);

// The same walk of the folder held by `folder` (any descriptor of it, O_PATH too), its paths
// spelled from `shown`: the root is reported as a Folder and never looked up by name again.
void walk_tree_at(const UniqueFd& folder, const std::string& shown, const std::function<bool(const WalkEntry&)>& visit);

// What lstat says of `path`: its kind and its count of hard links. Nothing there: none.
struct EntryFacts {
  WalkKind kind = WalkKind::Other;
  std::uint64_t links = 0;
};
std::optional<EntryFacts> entry_facts(const std::string& path);

}  // namespace kavex::platform
