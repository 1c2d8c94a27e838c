#pragma once
#include <string>
#include <string_view>

namespace kavex::core {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one for each maximal subpart (the
// longest prefix of a valid sequence, or a single byte that starts none), so that "\xE2\x82" is
// one U+FFFD and "\xC0\x80" two. Well-formed text comes back unchanged. For file contents and path
// names that must become text.
std::string to_valid_utf8(std::string_view text);

}  // namespace kavex::core
