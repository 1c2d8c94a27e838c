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
    if (!reaches(link, note_id, before, false)) return false;  // it meant another note, or none
    // A title another note has too: the rewritten link would name both, whichever owns it now.
    if (reaches(rewritten, note_id, after, true)) return true;
    ++out.left;
    return false;
  });
  return out;
}

}  // namespace kavex::links
