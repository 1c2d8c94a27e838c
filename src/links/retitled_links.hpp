#pragma once
// The links that follow a retitled note: a link is rewritten to the new title only when it meant
// the note before the change and its rewritten form means the note after it and no other. A link
// naming the same title in another folder, a title another note has too, a new title that no link
// can name ("C# notes", "a|b", "[x] y"): those links stay as written. Pure values; any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "links/link_keys.hpp"

namespace kavex::links {

struct RetargetedLinks {
  std::string text;       // the text with the links that could follow the note rewritten
  std::size_t left = 0;   // links that meant the note and could not follow it
};

// `before` and `after` index every live note as it stood before the retitle and as it stands
// after it (the new title, the file's new name).
RetargetedLinks retarget_links_to_note(std::string_view text, std::string_view old_title, std::string_view new_title,
                                       std::string_view note_id, const TitleIndex& before, const TitleIndex& after);

}  // namespace kavex::links
