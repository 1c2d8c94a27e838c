#pragma once
// The theme document: a YAML text that names a theme, says whether it is dark and gives its colour
// variables, extra CSS custom properties and card and edge effects. Here it is read, checked and
// written back. Text in, text out: no SQL, no files, no state; every function may run on any
// thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kavex::themes {

// Theme texts also arrive from outside (assistants write them), so the reader refuses anything
// larger before libyaml sees it, and anything nested deeper than any theme needs.
inline constexpr std::size_t kMaxThemeBytes = 256 * 1024;
inline constexpr int kMaxThemeDepth = 64;

// The sixteen colour values, in the order the writer emits them. The danger colours may be absent.
struct ThemeVariables {
  std::string bg_canvas;
  std::string bg_surface;
  std::string bg_surface_alt;
  std::string bg_elevated;
  std::string text_main;
  std::string text_secondary;
  std::string text_muted;
  std::string border_default;
  std::string border_subtle;
  std::string primary_color;
  std::optional<std::string> danger_color;
  std::optional<std::string> danger_bg;
  std::optional<std::string> danger_border;
  std::string dot_color;
  std::string shadow_sm;
  std::string shadow_md;

  bool operator==(const ThemeVariables&) const = default;
};

// CSS declaration values for one element state; each may be absent.
struct ThemeEffect {
  std::optional<std::string> box_shadow;
  std::optional<std::string> border_color;
  std::optional<std::string> filter;
  std::optional<std::string> background;

  bool operator==(const ThemeEffect&) const = default;
};

struct ThemeEffects {
  std::optional<ThemeEffect> node_card;
  std::optional<ThemeEffect> node_card_hover;
  std::optional<ThemeEffect> node_card_selected;
  std::optional<ThemeEffect> edge_glow;
  std::optional<ThemeEffect> edge_highlighted;
  std::optional<ThemeEffect> edge_selected;

  bool operator==(const ThemeEffects&) const = default;
};

// One theme document. `extras` and `effects` absent differ from present and empty: the writer
// emits null for the one and an empty mapping for the other.
struct ThemeYaml {
  std::string name;
  std::string display_name;
  std::optional<std::string> description;
  bool is_dark = false;
  ThemeVariables variables;
  // Property name to CSS value. Order carries no meaning; a repeated key keeps its last value.
  std::optional<std::map<std::string, std::string>> extras;
  std::optional<ThemeEffects> effects;

  bool operator==(const ThemeYaml&) const = default;
};

// Why parse_theme_yaml refused a text: the reader could not make a record of it, or the record
// breaks a rule of the theme check. `message` is the reader's or the check's own text.
struct ThemeError {
  enum class Kind { Read, Invalid };
  Kind kind;
  std::string message;

  // "YAML parse error: {}" or "Invalid theme: {}".
  std::string display() const;
  bool operator==(const ThemeError&) const = default;
};

// Reads one theme document into its record; the error is the reader's message (syntax, a second
// document, a value of the wrong kind, a missing or repeated key, a size or depth limit).
// Unknown keys are skipped at every level; one leading byte-order mark is passed over.
core::Result<ThemeYaml> read_theme_yaml(std::string_view text);

// Reads the text and checks the name, the display name and the four colours the interface
// cannot do without. The first failure is returned.
core::Result<ThemeYaml, ThemeError> parse_theme_yaml(std::string_view text);

// The colour test: nothing when `value` is acceptable, else the message naming `key`. It looks
// only at the leading characters ("#", "rgb", "hsl", "var("), or accepts an all-letters word.
std::optional<std::string> check_theme_color(std::string_view value, std::string_view key);

// Writes the record as one block-style YAML document, every key present, absent values as null,
// LF line ends. read_theme_yaml gives back an equal record. Fails when a text is not valid UTF-8
// or the document would exceed kMaxThemeBytes, since the reader would then refuse it.
core::Result<std::string> write_theme_yaml(const ThemeYaml& theme);

}  // namespace kavex::themes
