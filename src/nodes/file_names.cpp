#include "nodes/file_names.hpp"

namespace kavex::nodes {

std::string sanitize_file_name(std::string_view title) {
  // Byte by byte is safe on UTF-8: these are ASCII bytes, never part of a multi-byte sequence.
  std::string out;
  out.reserve(title.size() + 3);
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        out.push_back('_');
        break;
      case '.':
        if (i + 1 < title.size() && title[i + 1] == '.') {
          out.push_back('_');
          ++i;
        } else {
          out.push_back('.');
        }
        break;
      default: out.push_back(c);
    }
  }
  out += ".md";
  return out;
}

}  // namespace kavex::nodes
