// The shipped theme texts: their exact bytes, the records they read as, and the list the database
// start-up seeds from.

#include "themes/theme_builtin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace kavex::themes {
namespace {

// Checks the shipped themes at three levels: the raw texts, the records parsed from them, and the
// list that parse_builtin_themes makes from any set of name and text pairs. The tables here repeat
// the expected lengths, names, colours and effects by hand, so changing a shipped theme means
// changing its rows too. Order matters throughout, since rows and themes are matched by index;
// each size is asserted first, which stops the test before a mismatch could index past the end.
// The byte lengths count the CR of each line, so converting the line ends alone would fail them.
TEST(BuiltinThemeTexts, AreFourCrlfTextsOfTheShippedLengths) {
  static constexpr struct {
    std::string_view name;
    std::size_t bytes;
  } kCases[] = {{"light", 556}, {"dark", 559}, {"pitch-black", 590}, {"cyber", 1369}};
  const auto texts = builtin_theme_texts();
  ASSERT_EQ(texts.size(), std::size(kCases));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const std::string_view text = texts[i].text;
    EXPECT_EQ(texts[i].name, kCases[i].name);
    EXPECT_EQ(text.size(), kCases[i].bytes);
    EXPECT_TRUE(text.ends_with("\r\n"));
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
      // A line feed at byte 0 would have no byte before it to compare, so this stops the test
      // before text[at - 1] is read.
      ASSERT_GT(at, 0u);
      EXPECT_EQ(text[at - 1], '\r') << "bare LF at byte " << at;
    }
    EXPECT_EQ(text.find("\r\n\r\n"), std::string_view::npos);  // no blank line
    EXPECT_EQ(text.find('\t'), std::string_view::npos);
    EXPECT_EQ(text.find("---"), std::string_view::npos);    // no document marker
    EXPECT_EQ(text.find("\r\n#"), std::string_view::npos);  // no comment line
    // Pins the very first line, closing quote and CRLF included, so a longer name with the same
    // beginning would not pass.
    EXPECT_TRUE(text.starts_with("name: \"" + std::string(kCases[i].name) + "\"\r\n"));
  }
}

TEST(BuiltinThemes, AreTheFourShippedThemesInOrder) {
  static constexpr struct {
    std::string_view name, display_name, description;
    bool is_dark;
  } kCases[] = {
      {"light", "Light", "Clean, professional light theme", false},
      {"dark", "Dark", "Modern dark theme with refined neutrals", true},
      {"pitch-black", "Pitch Black", "OLED-optimized dark theme with true blacks", true},
      {"cyber", "Cyber", "Neon cyberpunk theme with glowing accents", true},
  };
  const auto themes = builtin_themes();
  ASSERT_EQ(themes.size(), std::size(kCases));
  for (std::size_t i = 0; i < themes.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    // The list name and the name inside the document are separate values, so both are checked.
    const auto& [name, theme] = themes[i];
    EXPECT_EQ(name, kCases[i].name);
    EXPECT_EQ(theme.name, kCases[i].name);
    EXPECT_EQ(theme.display_name, kCases[i].display_name);
    EXPECT_EQ(theme.description, std::string(kCases[i].description));
    EXPECT_EQ(theme.is_dark, kCases[i].is_dark);
    // The three plain themes must have no extras and effects at all, not empty ones: has_value()
    // would be true for an empty map.
    const bool cyber = name == "cyber";
    EXPECT_EQ(theme.extras.has_value(), cyber);
    EXPECT_EQ(theme.effects.has_value(), cyber);
  }
}

// The sixteen strings fill ThemeVariables by position, in the order its members are declared.
// Reordering the members without reordering these rows would compare a colour with the wrong
// variable.
TEST(BuiltinThemes, CarryTheirSixteenVariables) {
  using Row = std::array<std::string_view, 16>;
  static constexpr struct {
    std::string_view name;
    Row values;
  } kCases[] = {
      {"light",
       {"#f8f9fb", "#ffffff", "#f3f4f6", "#ffffff", "#1f2937", "#4b5563", "#9ca3af", "#e5e7eb",
        "#f3f4f6", "#2563eb", "#dc2626", "#fef2f2", "#fecaca", "#e5e7eb", "rgba(0, 0, 0, 0.04)",
        "rgba(0, 0, 0, 0.08)"}},
      {"dark",
       {"#111318", "#1a1d24", "#22262e", "#2a2f38", "#f3f4f6", "#d1d5db", "#9ca3af", "#374151",
        "#2a2f38", "#3b82f6", "#dc2626", "#450a0a", "#7f1d1d", "#1f2937", "rgba(0, 0, 0, 0.2)",
        "rgba(0, 0, 0, 0.3)"}},
      {"pitch-black",
       {"#000000", "#0a0a0a", "#111111", "#1a1a1a", "#ffffff", "#b0b0b0", "#707070", "#333333",
        "#222222", "#60a5fa", "#dc2626", "#1a0000", "#500000", "#0a0a0a",
        "rgba(255, 255, 255, 0.03)", "rgba(255, 255, 255, 0.05)"}},
      {"cyber",
       {"#0a0a12", "#0d1117", "#161b22", "#21262d", "#00ffcc", "#7ee8fa", "#58a6ff",
        "rgba(0, 255, 204, 0.25)", "#30363d", "#ff00ff", "#ff3366", "#1a0011",
        "rgba(255, 0, 102, 0.25)", "rgba(0, 255, 204, 0.08)", "rgba(0, 255, 204, 0.1)",
        "rgba(255, 0, 255, 0.15)"}},
  };
  const auto themes = builtin_themes();
  ASSERT_EQ(themes.size(), std::size(kCases));
  for (std::size_t i = 0; i < themes.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const ThemeVariables& v = themes[i].second.variables;
    const Row& r = kCases[i].values;
    // Whole records are compared, so a single differing variable fails the theme named by the
    // trace.
    ThemeVariables expected{
        std::string(r[0]),  std::string(r[1]),  std::string(r[2]),  std::string(r[3]),
        std::string(r[4]),  std::string(r[5]),  std::string(r[6]),  std::string(r[7]),
        std::string(r[8]),  std::string(r[9]),  std::string(r[10]), std::string(r[11]),
        std::string(r[12]), std::string(r[13]), std::string(r[14]), std::string(r[15])};
    EXPECT_EQ(v, expected);
  }
}

TEST(BuiltinThemes, CyberAloneHasExtrasAndEffects) {
  const auto themes = builtin_themes();
  ASSERT_EQ(themes.size(), 4u);
  // Index 3 is the last theme in the shipped order, and the size assertion above makes it valid.
  const ThemeYaml& cyber = themes[3].second;
  EXPECT_EQ(cyber.extras, (std::map<std::string, std::string>{{"accent_glow", "#00ffcc"},
                                                              {"accent_secondary", "#ff00ff"},
                                                              {"neon_pink", "#ff00ff"},
                                                              {"neon_cyan", "#00ffcc"},
                                                              {"neon_blue", "#00ccff"}}));
  ThemeEffects effects;
  effects.node_card =
      ThemeEffect{.box_shadow = "0 0 10px rgba(0, 255, 204, 0.3), 0 0 20px rgba(0, 255, 204, 0.1)",
                  .border_color = "rgba(0, 255, 204, 0.4)"};
  // No border_color is given here, unlike the other two card effects, so the comparison also
  // requires the parsed hover effect to have it unset.
  effects.node_card_hover =
      ThemeEffect{.box_shadow = "0 0 15px rgba(0, 255, 204, 0.5), 0 0 30px rgba(255, 0, 255, 0.2)"};
  effects.node_card_selected =
      ThemeEffect{.box_shadow = "0 0 20px rgba(255, 0, 255, 0.6), 0 0 40px rgba(255, 0, 255, 0.3)",
                  .border_color = "#ff00ff"};
  effects.edge_glow = ThemeEffect{.filter = "drop-shadow(0 0 4px currentColor)"};
  effects.edge_highlighted = ThemeEffect{.filter = "drop-shadow(0 0 8px rgba(255, 0, 255, 0.9))"};
  effects.edge_selected = ThemeEffect{.filter = "drop-shadow(0 0 12px rgba(255, 0, 255, 1))"};
  EXPECT_EQ(cyber.effects, effects);
}

// The database stores the writer's form; it must read back as the shipped record.
TEST(BuiltinThemes, WriteBackToTheSameRecordsWithLfLineEnds) {
  // Each record makes a full round trip: written as text, parsed again and compared with where it
  // began. The shipped bytes themselves are not expected back, since those use CRLF and the writer
  // must use LF only.
  for (const auto& [name, theme] : builtin_themes()) {
    SCOPED_TRACE(name);
    auto text = write_theme_yaml(theme);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    EXPECT_EQ(text->find('\r'), std::string::npos);
    auto back = parse_theme_yaml(*text);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(*back, theme);
    // The writer spells out absent sections as null instead of leaving them out, and puts them
    // last. Cyber is exempt because it has both sections.
    if (name != "cyber") {
      EXPECT_TRUE(text->ends_with("extras: null\neffects: null\n"));
    }
  }
}

// One bad text must not cost the others. With the second of four refused, three records remain and
// those after it move up, so pitch-black goes from index 2 to index 1.
TEST(ParseBuiltinThemes, SkipsARejectedTextAndKeepsTheOthersInOrder) {
  const auto shipped = builtin_theme_texts();
  const std::array<BuiltinThemeText, 4> texts{{
      shipped[0],
      {"dark", "name: Dark Mode\n"},  // refused: missing display_name
      shipped[2],
      shipped[3],
  }};
  const auto themes = parse_builtin_themes(texts);
  ASSERT_EQ(themes.size(), 3u);
  EXPECT_EQ(themes[0].first, "light");
  EXPECT_EQ(themes[1].first, "pitch-black");
  EXPECT_EQ(themes[2].first, "cyber");
  // No texts at all is valid input and gives an empty list.
  EXPECT_TRUE(parse_builtin_themes({}).empty());
}

TEST(ParseBuiltinThemes, NamesEachRecordByItsPairNotItsDocument) {
  // Pairs the light theme's text with a different name to show which of the two wins: the list
  // entry is called "paper", while the record inside keeps "light" from its document.
  const std::array<BuiltinThemeText, 1> texts{{{"paper", builtin_theme_texts()[0].text}}};
  const auto themes = parse_builtin_themes(texts);
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0].first, "paper");
  EXPECT_EQ(themes[0].second.name, "light");
}

}  // namespace
}  // namespace kavex::themes
