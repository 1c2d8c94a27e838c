#pragma once
// Progress and failure lines of the native side.

#include <cstdio>
#include <string_view>

namespace kavex::core {

// Writes `line` and its line break as one piece and flushes, so lines of concurrent workers never
// interleave and a redirected stream shows each line at once.
void print_line(std::FILE* stream, std::string_view line);

}  // namespace kavex::core
