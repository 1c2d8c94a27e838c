#pragma once
// OKF bundles: the notes of one workspace written as a folder of Markdown files grouped by type,
// each led by its front matter, wikilinks turned into Markdown links, and an index. Also the
// front-matter backfill of a workspace's note files. The pieces below are pure; the commands are
// in documents.hpp.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/records.hpp"

namespace kavex::documents {

// One line of the index: the note's section ("Notes", "Citations", ...), title, bundle path
// ("/notes/Alpha.md") and description.
struct OkfIndexEntry {
  std::string section;
  std::string title;
  std::string path;
  std::optional<std::string> description;
};

// Lower-cased names already given in one export: one set serves every type folder.
using OkfUsedNames = std::unordered_set<std::string>;
// Lower-cased title to the bundle path of the first exported note with that title.
using OkfTitleMap = std::unordered_map<std::string, std::string>;

// The live notes of `workspace_id` (none: the notes without a workspace) that have text other
// than white space, tag notes left out, in their input order.
std::vector<database::Node> select_okf_export_nodes(std::vector<database::Node> nodes,
                                                    const std::optional<std::string>& workspace_id);

// A file name without extension that is safe on every common file system and not yet in `used`
// (compared lower-cased; "-2", "-3", ... appended as needed); its lower-cased form joins `used`.
std::string unique_safe_file_name(std::string_view name, OkfUsedNames& used);

// The folder a note type is written under: lower-cased, unsafe characters as spaces, cut to 100
// bytes, then "s" ("note" gives "notes", an empty type "s").
std::string okf_type_folder(std::string_view node_type);

// The text with each wikilink whose target names an exported note replaced by a Markdown link to
// its bundle path; the alias, or the target without its "#" part, is the link's text. Unknown
// links stay as written.
std::string rewrite_wikilinks_as_links(std::string_view text, const OkfTitleMap& titles);

// index.md: the version header, "# {heading}", then each section in the order it first occurs
// with its entries in their order.
std::string build_okf_index(std::string_view heading, const std::vector<OkfIndexEntry>& entries);

// The notes of a workspace the backfill looks at (none: the notes without a workspace), every type
// and every text included, in their input order.
std::vector<database::Node> okf_workspace_nodes(std::vector<database::Node> nodes,
                                                const std::optional<std::string>& workspace_id);

// True when the text opens front matter, past one leading byte-order mark.
bool opens_front_matter_past_bom(std::string_view text);

}  // namespace kavex::documents
