#pragma once
// The four themes the program ships. Their texts are constants; the database start-up stores
// each as a built-in row, written back with write_theme_yaml.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "themes/theme_yaml.hpp"

namespace kavex::themes {

struct BuiltinThemeText {
  std::string_view name;
  std::string_view text;  // CRLF line ends, every text value double-quoted
};

// light, dark, pitch-black, cyber, in that order.
std::span<const BuiltinThemeText> builtin_theme_texts();

using NamedTheme = std::pair<std::string, ThemeYaml>;

// One (name, record) pair for each text parse_theme_yaml accepts, in input order; a rejected
// text is left out without a word. The name is the pair's, not the document's.
std::vector<NamedTheme> parse_builtin_themes(std::span<const BuiltinThemeText> texts);

// parse_builtin_themes over builtin_theme_texts().
std::vector<NamedTheme> builtin_themes();

}  // namespace kavex::themes
