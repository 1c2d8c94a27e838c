#pragma once
// The YAML double-quoted scalar, the one style that can write any text, shared by the writers of
// theme documents and of note front matter (each picks its other styles itself).

#include <string>
#include <string_view>

namespace kavex::core {

// Appends `text` as a double-quoted YAML scalar that YAML 1.1 and 1.2 readers read back as
// `text`: the named escapes \" \\ \0 \a \b \t \n \v \f \r \e \N \L \P, "\xHH" for the other C0 and
// C1 controls and DEL, "\uHHHH" for U+FEFF, U+FFFE and U+FFFF (hex upper-case), every other
// character as it is. REQUIRES: `text` is well-formed UTF-8 (an ill-formed sequence is written
// as U+FFFD).
void append_yaml_double_quoted(std::string& out, std::string_view text);

}  // namespace kavex::core
