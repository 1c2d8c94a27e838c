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

// True when some common YAML reader would resolve `text`, written plain, to anything but this
// string: the empty value and the null words; the booleans of YAML 1.1 (y, yes, on, off and their
// case forms) and 1.2; integers and floats of both versions, with signs, underscores, "0b", "0o",
// "0x" and base-60 forms, exponents without digits before them, .inf and .nan; 1.1 timestamps;
// the merge and value keys "<<" and "=". A writer quotes such a text.
bool yaml_plain_resolves_to_non_string(std::string_view text);

// True when the text holds no line with anything but spaces and tabs on it: a block scalar of
// such lines is read back differently by different readers, so it is written quoted.
bool yaml_blank_lines_only(std::string_view text);

}  // namespace kavex::core
