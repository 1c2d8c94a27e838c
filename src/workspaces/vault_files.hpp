#pragma once
// Which files of a vault folder are notes: the one answer that the watcher's first scan, the
// linking, the import and the missing-file synchronisation all take stock with. Plain blocking
// functions over the file system: workers only. Thread-safe; they hold no state. They never fail:
// what cannot be read is left out.

#include <string>
#include <utility>
#include <vector>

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

// Whether a file name has the extension "md", exactly in lower case (".md" alone has none).
bool has_markdown_extension(std::string_view name);

}  // namespace kavex::workspaces
