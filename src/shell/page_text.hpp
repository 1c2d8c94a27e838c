#pragma once
// Texts the shell writes into the page: pushed events and channel messages, replies, and the
// lines that say what it left out. A text from outside (a file name, a note) may be any bytes,
// and one stray byte would make the whole push script invalid, so nothing reaches the page
// without passing here.

#include <string>
#include <string_view>

namespace kavex::shell {

// `text` with every byte that does not belong to a well-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

// `text` as a script string literal: the JSON form of repair_utf8(text), with U+2028 and U+2029
// escaped as well (valid in JSON, a line end in older script grammars).
std::string js_string(std::string_view text);

// `bytes` for a log line: printable ASCII as it is, a backslash doubled, every other byte "\xHH".
std::string escaped_bytes(std::string_view bytes);

}  // namespace kavex::shell
