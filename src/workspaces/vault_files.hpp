#pragma once
// Which files of a vault folder are notes: the one answer that the watcher's first scan, the
// linking, the import and the missing-file synchronisation all take stock with. Plain blocking
// functions over the file system: workers only. Thread-safe; they hold no state. They never fail:
// what cannot be read is left out.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/beneath.hpp"

namespace kavex::workspaces {

// The Markdown note files under `folder`, depth first in the order the file system lists them.
// Each path is `folder` as given joined with "/" and the names below it. Entries below the root
// whose names begin with "." are left out with everything inside them; links below the root are
// neither listed nor entered; only regular files named "*.md" (exactly lower case) are kept, and
// "readme.md" and "claude.md" in any case of letters are not.
std::vector<std::string> collect_markdown_files(const std::string& folder);

// The same files, each with its folder relative to `folder` as text (components joined with "/",
// empty directly in `folder`); prints "Total files found: {}" to standard output.
std::vector<std::pair<std::string, std::string>> list_vault_markdown_files(const std::string& folder);

// A note file that `HeldFolder::markdown_files` found.
struct FoundFile {
  std::string path;      // spelled as `collect_markdown_files` spells it, from the folder as given
  std::string relative;  // below the held folder, its bytes as found: no "..", no "." component
  std::optional<platform::FileIdentity> folder;  // the folder the walk found it in; none: not known
};

// The reason given for a file whose folder, reached again from the chosen one, is no longer the
// folder the walk found it in (a link swapped in, leading out or elsewhere).
inline constexpr std::string_view kFolderReplaced = "Access denied: a folder on the path was replaced meanwhile";

// The folder a user chose (a vault, a folder to import), held by a descriptor for one run: its
// files are found and then read, checked or removed from that descriptor, never by their path
// names, so neither ".." nor a link swapped in later leads a read or a removal out of it. A path
// naming a single file holds the file's own folder, that file its only note file. Blocks on the
// file system: workers only; one instance serves one thread.
class HeldFolder {
 public:
  // `path` as given, links in it followed (the user chose it). Io when it cannot be opened.
  static platform::FsResult<HeldFolder> open(const std::string& path);

  // The note files below it, by the rules and in the order of `collect_markdown_files`.
  std::vector<FoundFile> markdown_files() const;

  // The file's place, its folder reached again below the held one and judged to be the folder
  // the walk found it in. Escapes when it is not (use `read_failure` for its text).
  platform::FsResult<platform::Place> reach(const FoundFile& file) const;

  // The whole regular file (never through a link) of at most platform::kMaxUserFileBytes, read
  // under the shared lock from the place `reach` gives; errors shown with `file.path`.
  platform::FsResult<std::string> read(const FoundFile& file) const;

  // The found file at `relative` below the held folder, its folder not known.
  FoundFile file_at(std::string relative) const;

 private:
  HeldFolder(std::string path, platform::UniqueFd anchor, std::optional<std::string> file)
      : path_(std::move(path)), anchor_(std::move(anchor)), file_(std::move(file)) {}
  std::string path_;
  platform::UniqueFd anchor_;
  std::optional<std::string> file_;  // the path given names this file of the anchor
};

// The text of a failed read of a found file: kFolderReplaced for Escapes, "Not a regular file:
// {path}" for a link, else the error's.
std::string read_failure(const platform::FsError& error);

// Whether a file name has the extension "md", exactly in lower case (".md" alone has none).
bool has_markdown_extension(std::string_view name);

}  // namespace kavex::workspaces
