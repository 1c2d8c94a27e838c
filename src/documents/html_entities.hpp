#pragma once
// Decoding of HTML character references in page text: the HTML5 named references (with the
// legacy forms that may omit the ";"), and decimal and hexadecimal numeric references.

#include <cstddef>
#include <string>
#include <string_view>

namespace kavex::documents {

struct NamedReference {
  std::string_view name;  // without "&", with its ";" where the form has one
  std::string_view text;  // UTF-8
};

extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;

// `text` with every character reference replaced by what it stands for. A numeric reference to
// NUL, a surrogate or past U+10FFFF gives U+FFFD; one in 0x80..0x9F the windows-1252 character,
// as browsers do. Anything that is not a reference stays as written.
std::string decode_character_references(std::string_view text);

}  // namespace kavex::documents
