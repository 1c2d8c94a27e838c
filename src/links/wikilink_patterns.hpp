#pragma once
// The three text operations on wikilinks ("[[target|alias]]"): list their targets, point them at
// a retitled note, turn them back into plain text. Each has its own pattern, and the three differ
// on purpose in unusual spellings: extraction keeps a target exactly as written, retargeting trims
// the name, unlinking does not. Pure functions; any thread, at the same time. None can fail.
//
// Matching is linear in the text (RE2), so a run of "[[[[" costs no more than ordinary text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::links {

// The target of every wikilink, in order, repeats included, exactly as written (spaces, folder
// prefix and heading kept). "[[a|b|c]]" has the target "a"; "[[]]" and "[[a]b]]" are no links.
std::vector<std::string> extract_wikilink_targets(std::string_view text);

// The text with every wikilink whose name (the target without folder prefix and heading, trimmed)
// equals `old_title` ignoring case pointing at `new_title`, which is inserted literally; folder
// prefix, heading and alias stay as written. Callers compare with the input to see a change.
std::string retarget_wikilinks(std::string_view text, std::string_view old_title, std::string_view new_title);

// `retarget_wikilinks` that asks first: `accept` sees each link whose name equals `old_title`, as
// written and as it would be rewritten, and only the links it accepts are rewritten. A title that
// holds a "/" is also matched by a whole target ("[[a/b#h|x]]" for "a/b"), rewritten without the
// prefix ("[[New#h|x]]"): a name alone never holds a "/".
using AcceptRetarget = std::function<bool(std::string_view link, std::string_view rewritten)>;
std::string retarget_wikilinks_if(std::string_view text, std::string_view old_title, std::string_view new_title,
                                  const AcceptRetarget& accept);

// The target of `link` when the whole of it is one wikilink as extraction reads it ("[[a|b]]"
// gives "a"); nothing when it is no link, or only a part of it is one ("[[x]y]]").
std::optional<std::string> whole_wikilink_target(std::string_view link);

// The text with every wikilink whose bare name (the target cut before its first "#", then after
// its last "/"; not trimmed) equals `title` ignoring case replaced by its alias, or by the bare
// name when it has none.
std::string unlink_wikilinks_to(std::string_view text, std::string_view title);

}  // namespace kavex::links
