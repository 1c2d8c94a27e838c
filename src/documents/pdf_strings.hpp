#pragma once
// The texts of annotations as PDF files store them: string bytes in whatever encoding the writing
// tool chose, rich text with markup, colours as numbers. Pure functions; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavex::documents {

// The bytes of a PDF string as text, by the first rule that applies: valid UTF-8 as it is (a
// byte-order mark included); after FE FF, big-endian UTF-16 decoded strictly (a final odd byte
// ignored; an unpaired surrogate gives nothing); else UTF-8 with U+FFFD for each ill-formed
// sequence. PDFDocEncoding is not interpreted: its bytes above 127 come out as U+FFFD.
std::optional<std::string> decode_pdf_string(std::string_view bytes);

// Rich text without its markup: everything from "<" to the next ">" is dropped, and a ">" outside
// a tag as well. Entities stay as written. Then Unicode white space is trimmed at both ends.
std::string strip_markup(std::string_view rich_text);

// "#rrggbb" from red, green and blue in 0..1: each times 255, clamped to 0..255, truncated. A
// component that is not a number counts as 0.
std::string colour_hex(std::span<const std::optional<double>, 3> rgb);

}  // namespace kavex::documents
