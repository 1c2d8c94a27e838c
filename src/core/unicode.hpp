#pragma once
// Unicode white space at the ends of a text (the White_Space property: the CR of CRLF text, NBSP,
// the ideographic space, ...). Ill-formed bytes count as text, never as white space.

#include <string_view>

namespace kavex::core {

std::string_view trim_unicode_white_space(std::string_view text);
std::string_view trim_end_unicode_white_space(std::string_view text);

}  // namespace kavex::core
