#pragma once
// Small helpers shared by the catalogue tests.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavex::config::test {

// "a b  c" -> {"a", "b", "c"}: expected lists typed as one line of text.
inline std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

inline std::vector<std::string> texts(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

}  // namespace kavex::config::test
