// The built-in theme texts, byte for byte as shipped: CRLF at every line end, no blank line.

#include "themes/theme_builtin.hpp"

#include <array>

namespace kavex::themes {

namespace {

// Holds four theme documents as string literals and turns them into checked records. A table pairs
// each text with a name, builtin_theme_texts hands that table out as a span, and
// parse_builtin_themes runs each text through parse_theme_yaml. The seeding takes these two steps
// itself and looks up the row by the table's name, not the document's. Nothing is cached or
// changed, so the calls need no order.
constexpr std::string_view kLight =
    "name: \"light\"\r\n"
    "display_name: \"Light\"\r\n"
    "description: \"Clean, professional light theme\"\r\n"
    "is_dark: false\r\n"
    "variables:\r\n"
    "  bg_canvas: \"#f8f9fb\"\r\n"
    "  bg_surface: \"#ffffff\"\r\n"
    "  bg_surface_alt: \"#f3f4f6\"\r\n"
    "  bg_elevated: \"#ffffff\"\r\n"
    "  text_main: \"#1f2937\"\r\n"
    "  text_secondary: \"#4b5563\"\r\n"
    "  text_muted: \"#9ca3af\"\r\n"
    "  border_default: \"#e5e7eb\"\r\n"
    "  border_subtle: \"#f3f4f6\"\r\n"
    "  primary_color: \"#2563eb\"\r\n"
    "  danger_color: \"#dc2626\"\r\n"
    "  danger_bg: \"#fef2f2\"\r\n"
    "  danger_border: \"#fecaca\"\r\n"
    "  dot_color: \"#e5e7eb\"\r\n"
    "  shadow_sm: \"rgba(0, 0, 0, 0.04)\"\r\n"
    "  shadow_md: \"rgba(0, 0, 0, 0.08)\"\r\n";

// Colours need their quotes: after a space, # starts a YAML comment, so an unquoted bg_canvas
// would read as empty text and fail the colour check. The flag is_dark must stay unquoted, since
// read_bool accepts only a plain scalar.
constexpr std::string_view kDark =
    "name: \"dark\"\r\n"
    "display_name: \"Dark\"\r\n"
    "description: \"Modern dark theme with refined neutrals\"\r\n"
    "is_dark: true\r\n"
    "variables:\r\n"
    "  bg_canvas: \"#111318\"\r\n"
    "  bg_surface: \"#1a1d24\"\r\n"
    "  bg_surface_alt: \"#22262e\"\r\n"
    "  bg_elevated: \"#2a2f38\"\r\n"
    "  text_main: \"#f3f4f6\"\r\n"
    "  text_secondary: \"#d1d5db\"\r\n"
    "  text_muted: \"#9ca3af\"\r\n"
    "  border_default: \"#374151\"\r\n"
    "  border_subtle: \"#2a2f38\"\r\n"
    "  primary_color: \"#3b82f6\"\r\n"
    "  danger_color: \"#dc2626\"\r\n"
    "  danger_bg: \"#450a0a\"\r\n"
    "  danger_border: \"#7f1d1d\"\r\n"
    "  dot_color: \"#1f2937\"\r\n"
    "  shadow_sm: \"rgba(0, 0, 0, 0.2)\"\r\n"
    "  shadow_md: \"rgba(0, 0, 0, 0.3)\"\r\n";

// The name needs its hyphen: parse_theme_yaml rejects spaces there, so "pitch black" would drop
// the theme from the result.
constexpr std::string_view kPitchBlack =
    "name: \"pitch-black\"\r\n"
    "display_name: \"Pitch Black\"\r\n"
    "description: \"OLED-optimized dark theme with true blacks\"\r\n"
    "is_dark: true\r\n"
    "variables:\r\n"
    "  bg_canvas: \"#000000\"\r\n"
    "  bg_surface: \"#0a0a0a\"\r\n"
    "  bg_surface_alt: \"#111111\"\r\n"
    "  bg_elevated: \"#1a1a1a\"\r\n"
    "  text_main: \"#ffffff\"\r\n"
    "  text_secondary: \"#b0b0b0\"\r\n"
    "  text_muted: \"#707070\"\r\n"
    "  border_default: \"#333333\"\r\n"
    "  border_subtle: \"#222222\"\r\n"
    "  primary_color: \"#60a5fa\"\r\n"
    "  danger_color: \"#dc2626\"\r\n"
    "  danger_bg: \"#1a0000\"\r\n"
    "  danger_border: \"#500000\"\r\n"
    "  dot_color: \"#0a0a0a\"\r\n"
    "  shadow_sm: \"rgba(255, 255, 255, 0.03)\"\r\n"
    "  shadow_md: \"rgba(255, 255, 255, 0.05)\"\r\n";

// Only this text sets extras and effects; for the others both are written back as null. Extras
// land in a sorted map, so the stored row lists neon_blue, neon_cyan, neon_pink, the reverse of
// the order here. A misspelt effect key is skipped without an error, while a misspelt required
// variable rejects the whole theme.
constexpr std::string_view kCyber =
    "name: \"cyber\"\r\n"
    "display_name: \"Cyber\"\r\n"
    "description: \"Neon cyberpunk theme with glowing accents\"\r\n"
    "is_dark: true\r\n"
    "variables:\r\n"
    "  bg_canvas: \"#0a0a12\"\r\n"
    "  bg_surface: \"#0d1117\"\r\n"
    "  bg_surface_alt: \"#161b22\"\r\n"
    "  bg_elevated: \"#21262d\"\r\n"
    "  text_main: \"#00ffcc\"\r\n"
    "  text_secondary: \"#7ee8fa\"\r\n"
    "  text_muted: \"#58a6ff\"\r\n"
    "  border_default: \"rgba(0, 255, 204, 0.25)\"\r\n"
    "  border_subtle: \"#30363d\"\r\n"
    "  primary_color: \"#ff00ff\"\r\n"
    "  danger_color: \"#ff3366\"\r\n"
    "  danger_bg: \"#1a0011\"\r\n"
    "  danger_border: \"rgba(255, 0, 102, 0.25)\"\r\n"
    "  dot_color: \"rgba(0, 255, 204, 0.08)\"\r\n"
    "  shadow_sm: \"rgba(0, 255, 204, 0.1)\"\r\n"
    "  shadow_md: \"rgba(255, 0, 255, 0.15)\"\r\n"
    "extras:\r\n"
    "  accent_glow: \"#00ffcc\"\r\n"
    "  accent_secondary: \"#ff00ff\"\r\n"
    "  neon_pink: \"#ff00ff\"\r\n"
    "  neon_cyan: \"#00ffcc\"\r\n"
    "  neon_blue: \"#00ccff\"\r\n"
    "effects:\r\n"
    "  node_card:\r\n"
    "    box_shadow: \"0 0 10px rgba(0, 255, 204, 0.3), 0 0 20px rgba(0, 255, 204, 0.1)\"\r\n"
    "    border_color: \"rgba(0, 255, 204, 0.4)\"\r\n"
    "  node_card_hover:\r\n"
    "    box_shadow: \"0 0 15px rgba(0, 255, 204, 0.5), 0 0 30px rgba(255, 0, 255, 0.2)\"\r\n"
    "  node_card_selected:\r\n"
    "    box_shadow: \"0 0 20px rgba(255, 0, 255, 0.6), 0 0 40px rgba(255, 0, 255, 0.3)\"\r\n"
    "    border_color: \"#ff00ff\"\r\n"
    "  edge_glow:\r\n"
    "    filter: \"drop-shadow(0 0 4px currentColor)\"\r\n"
    "  edge_highlighted:\r\n"
    "    filter: \"drop-shadow(0 0 8px rgba(255, 0, 255, 0.9))\"\r\n"
    "  edge_selected:\r\n"
    "    filter: \"drop-shadow(0 0 12px rgba(255, 0, 255, 1))\"\r\n";

// The stored text carries the document's own name, so change it together with the one here. A
// renamed entry gets a new row, and the seeding does not delete the old one.
constexpr std::array<BuiltinThemeText, 4> kBuiltinThemes{{
    {"light", kLight},
    {"dark", kDark},
    {"pitch-black", kPitchBlack},
    {"cyber", kCyber},
}};

}  // namespace

std::span<const BuiltinThemeText> builtin_theme_texts() { return kBuiltinThemes; }

// Repeated names are not merged: two accepted texts named "dark" give two pairs, and the seeding
// then overwrites the first one's row with the second.
std::vector<NamedTheme> parse_builtin_themes(std::span<const BuiltinThemeText> texts) {
  std::vector<NamedTheme> out;
  out.reserve(texts.size());
  for (const BuiltinThemeText& t : texts) {
    // A constant that fails its own check must not stop the start-up: the theme is just missing.
    auto theme = parse_theme_yaml(t.text);
    // The name is copied because the pair owns its string; the parse error is dropped here.
    if (theme) out.emplace_back(std::string(t.name), std::move(*theme));
  }
  return out;
}

// Parses all the texts afresh on each call, so a caller that needs the records often should keep
// the result.
std::vector<NamedTheme> builtin_themes() { return parse_builtin_themes(builtin_theme_texts()); }

}  // namespace kavex::themes
