#include "links/retitled_links.hpp"

#include <optional>

#include "links/wikilink_patterns.hpp"

namespace kavex::links {

namespace {

// Whether the single wikilink `link` reaches `note_id` through `index`, as a synchronisation of
// the text would resolve it; with `alone`, only when no other note answers it as well.
bool reaches(std::string_view link, std::string_view note_id, const TitleIndex& index, bool alone) {
  const std::optional<std::string> target = whole_wikilink_target(link);
  if (!target) return false;
  const std::string key = wikilink_key(*target);
  const auto id = alone ? index.resolve_unique(key) : index.resolve(key);
  return id && *id == note_id;
}

}  // namespace

RetargetedLinks retarget_links_to_note(std::string_view text, std::string_view old_title, std::string_view new_title,
                                       std::string_view note_id, const TitleIndex& before, const TitleIndex& after) {
  RetargetedLinks out;
  out.text = retarget_wikilinks_if(text, old_title, new_title, [&](std::string_view link, std::string_view rewritten) {
    // It meant another note, or none; or the rewritten link would name another note too (a title
    // another note has), whichever owns it now.
    return reaches(link, note_id, before, false) && reaches(rewritten, note_id, after, true);
  });
  // Every link that meant the note and no longer reaches it is counted, whatever kept it from
  // following: one the new title cannot carry, and one the rewrite could not match at all (a title
  // ending in "/", say), which would otherwise lose its edge unreported.
  for (const auto& target : extract_wikilink_targets(out.text)) {
    const std::string key = wikilink_key(target);
    const auto was = before.resolve(key);
    if (!was || *was != note_id) continue;
    const auto now = after.resolve(key);
    if (!now || *now != note_id) ++out.left;
  }
  return out;
}

}  // namespace kavex::links
