#pragma once
// Response bodies as text: UTF-8 with U+FFFD for every ill-formed sequence, or the charset a
// Content-Type names (WHATWG labels; "latin1" is windows-1252). Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace kavex::documents {

// `bytes` as UTF-8, each maximal ill-formed subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// How many bytes at the end of `bytes` begin a UTF-8 sequence that more bytes could still
// complete (0 to 3). A chunked stream holds them back for the next chunk.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// The body decoded by the charset parameter of `content_type`; UTF-8 when there is none or the
// label is unknown.
std::string decode_body(std::string bytes, std::string_view content_type);

}  // namespace kavex::documents
