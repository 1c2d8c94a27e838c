// Reader, check and writer of the theme document, on small texts that each break one rule.

#include "themes/theme_yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kavex::themes {
namespace {

// The smallest valid document: the four required keys and the thirteen required variables.
constexpr std::string_view kValid =
    "name: ocean\n"
    "display_name: Ocean\n"
    "is_dark: false\n"
    "variables:\n"
    "  bg_canvas: '#001122'\n"
    "  bg_surface: '#112233'\n"
    "  bg_surface_alt: '#223344'\n"
    "  bg_elevated: '#334455'\n"
    "  text_main: '#ffffff'\n"
    "  text_secondary: '#eeeeee'\n"
    "  text_muted: '#dddddd'\n"
    "  border_default: '#445566'\n"
    "  border_subtle: '#556677'\n"
    "  primary_color: '#0088ff'\n"
    "  dot_color: '#667788'\n"
    "  shadow_sm: 'rgba(0, 0, 0, 0.1)'\n"
    "  shadow_md: 'rgba(0, 0, 0, 0.2)'\n";

// kValid with the one line `from` (which must occur) replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  // The first occurrence is replaced. `from` may span several lines, and an empty `to` drops them,
  // as the case without dot_color does.
  std::string text(kValid);
  const auto at = text.find(from);
  // EXPECT_NE records a mismatch but lets the function run on, so the replace below needs its own
  // guard: std::string::replace throws std::out_of_range when its position is npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The variables of kValid as a record, value for value. The two must change together, since tests
// compare what was read from kValid with this. The danger colours stay unset because kValid has no
// lines for them.
ThemeVariables valid_variables() {
  ThemeVariables v;
  v.bg_canvas = "#001122";
  v.bg_surface = "#112233";
  v.bg_surface_alt = "#223344";
  v.bg_elevated = "#334455";
  v.text_main = "#ffffff";
  v.text_secondary = "#eeeeee";
  v.text_muted = "#dddddd";
  v.border_default = "#445566";
  v.border_subtle = "#556677";
  v.primary_color = "#0088ff";
  v.dot_color = "#667788";
  v.shadow_sm = "rgba(0, 0, 0, 0.1)";
  v.shadow_md = "rgba(0, 0, 0, 0.2)";
  return v;
}

// Folds the outcome of reading and checking into one string, so a table row can compare the
// complete message, label included. "accepted" cannot be mistaken for a failure, since those begin
// with "YAML parse error: " or "Invalid theme: ".
std::string display_of(std::string_view text) {
  auto parsed = parse_theme_yaml(text);
  return parsed ? std::string("accepted") : parsed.error().display();
}

TEST(ParseThemeYaml, ReadsTheSmallestValidDocument) {
  auto theme = parse_theme_yaml(kValid);
  ASSERT_TRUE(theme.has_value()) << theme.error().display();
  // is_dark is left at its default here, so the comparison also relies on that default being
  // false, the value kValid gives.
  ThemeYaml expected;
  expected.name = "ocean";
  expected.display_name = "Ocean";
  expected.variables = valid_variables();
  EXPECT_EQ(*theme, expected);  // description, danger colours, extras, effects all absent
}

// The prefix tells which stage failed: "YAML parse error" for text that cannot be read into the
// record, "Invalid theme" for a record whose values break a rule. A value of the wrong kind is
// reported ahead of an absent key: `name: [ocean]` alone fails on the sequence, not on
// display_name.
TEST(ParseThemeYaml, ReportsTheFirstFailureWithItsWholeText) {
  const std::string two_documents = std::string(kValid) + "---\n" + std::string(kValid);
  // kValid, one `#` and the filler add up to exactly kMaxThemeBytes. The filler is a YAML comment,
  // so it changes the size and not the content; one more byte gives the case that is too large.
  const std::string at_limit =
      std::string(kValid) + "#" + std::string(kMaxThemeBytes - kValid.size() - 1, 'x');
  // Lines and columns count from 1, while the byte offsets of the encoding errors count from 0. In
  // `is_dark: yes` the value starts at column 10; in `is_dark:` the absent value is placed right
  // after the colon, at column 9. In `name: oc` followed by the byte C3, C3 is byte 8 and the line
  // break that fails to continue it is byte 9.
  static const struct {
    std::string_view label;
    // An owning string, because most rows are assembled at run time and one holds a NUL byte. That
    // row passes its length, 12, explicitly; built from the bare literal, the text would stop at
    // the NUL.
    std::string text;
    // The path before the message leads to the value at fault, as in `effects.edge_glow.filter`.
    // An absent field is reported under the path of its mapping and carries no position, since
    // there is no place in the text to point at.
    std::string_view error;
  } kCases[] = {
      {"empty text", "", "YAML parse error: missing field `name`"},
      {"only comments", "# a theme\n\n   # more\n", "YAML parse error: missing field `name`"},
      {"two documents", two_documents,
       "YAML parse error: expected a single document, found a second one at line 18 column 1"},
      {"only a name", "name: ocean\n", "YAML parse error: missing field `display_name`"},
      {"neither name nor variables", "display_name: Ocean\nis_dark: true\n",
       "YAML parse error: missing field `name`"},
      {"name twice", "name: ocean\n" + std::string(kValid),
       "YAML parse error: duplicate field `name` at line 2 column 1"},
      {"quoted true", edited("is_dark: false", "is_dark: 'true'"),
       "YAML parse error: is_dark: invalid type: string \"true\", expected a boolean at line 3 "
       "column 10"},
      {"yes", edited("is_dark: false", "is_dark: yes"),
       "YAML parse error: is_dark: invalid type: string \"yes\", expected a boolean at line 3 "
       "column 10"},
      {"empty is_dark", edited("is_dark: false", "is_dark:"),
       "YAML parse error: is_dark: invalid type: null, expected a boolean at line 3 column 9"},
      {"root sequence", "- name\n",
       "YAML parse error: invalid type: sequence, expected struct ThemeYaml at line 1 column 1"},
      {"root scalar", "ocean\n",
       "YAML parse error: invalid type: string \"ocean\", expected struct ThemeYaml at line 1 "
       "column 1"},
      {"root tilde", "~\n",
       "YAML parse error: invalid type: null, expected struct ThemeYaml at line 1 column 1"},
      {"root quoted empty", "''\n",
       "YAML parse error: invalid type: string \"\", expected struct ThemeYaml at line 1 column 1"},
      {"empty variables", "name: ocean\ndisplay_name: Ocean\nis_dark: true\nvariables:\n",
       "YAML parse error: variables: missing field `bg_canvas`"},
      {"variables null", "name: ocean\ndisplay_name: Ocean\nis_dark: true\nvariables: null\n",
       "YAML parse error: variables: invalid type: null, expected struct ThemeVariables at line 4 "
       "column 12"},
      {"variables sequence", "name: ocean\ndisplay_name: Ocean\nis_dark: true\nvariables: []\n",
       "YAML parse error: variables: invalid type: sequence, expected struct ThemeVariables at "
       "line 4 column 12"},
      {"missing dot_color", edited("  dot_color: '#667788'\n", ""),
       "YAML parse error: variables: missing field `dot_color`"},
      {"variable twice",
       edited("  text_muted: '#dddddd'\n", "  text_muted: '#dddddd'\n  text_muted: red\n"),
       "YAML parse error: variables: duplicate field `text_muted` at line 12 column 3"},
      {"mapping for a text", edited("  bg_elevated: '#334455'", "  bg_elevated: {a: b}"),
       "YAML parse error: variables.bg_elevated: invalid type: mapping, expected a string at line "
       "8 column 16"},
      {"sequence for a name", edited("name: ocean", "name: [ocean]"),
       "YAML parse error: name: invalid type: sequence, expected a string at line 1 column 7"},
      {"wrong kind before missing key", "name: [ocean]\n",
       "YAML parse error: name: invalid type: sequence, expected a string at line 1 column 7"},
      {"mapping as a key", "? {a: b}\n: c\n" + std::string(kValid),
       "YAML parse error: invalid type: mapping, expected field identifier at line 1 column 3"},
      {"sequence as a variables key", edited("  dot_color:", "  [x]: 1\n  dot_color:"),
       "YAML parse error: variables: invalid type: sequence, expected field identifier at line 15 "
       "column 3"},
      {"extras sequence", std::string(kValid) + "extras: [a]\n",
       "YAML parse error: extras: invalid type: sequence, expected a map at line 18 column 9"},
      {"extras mapping value", std::string(kValid) + "extras:\n  glow: [a]\n",
       "YAML parse error: extras.glow: invalid type: sequence, expected a string at line 19 column "
       "9"},
      {"quoted null effects", std::string(kValid) + "effects: 'null'\n",
       "YAML parse error: effects: invalid type: string \"null\", expected struct ThemeEffects at "
       "line 18 column 10"},
      {"effect sequence", std::string(kValid) + "effects:\n  node_card: [a]\n",
       "YAML parse error: effects.node_card: invalid type: sequence, expected struct ThemeEffect "
       "at line 19 column 14"},
      {"effect value mapping", std::string(kValid) + "effects:\n  edge_glow:\n    filter: {a: b}\n",
       "YAML parse error: effects.edge_glow.filter: invalid type: mapping, expected a string at "
       "line 20 column 13"},
      {"unknown anchor", edited("  text_muted: '#dddddd'", "  text_muted: *grey"),
       "YAML parse error: unknown anchor `grey` at line 11 column 15"},
      {"syntax error", "name: [ocean\n",
       "YAML parse error: while parsing a flow sequence at line 1 column 7: did not find expected "
       "',' or "
       "']' at line 2 column 1"},
      {"invalid UTF-8", edited("name: ocean", "name: oc\xC3"),
       "YAML parse error: invalid trailing UTF-8 octet at byte 9"},
      {"NUL byte", edited("name: ocean", std::string("name: oc\0ean", 12)),
       "YAML parse error: control characters are not allowed at byte 8"},
      {"one byte too large", at_limit + "x",
       "YAML parse error: the text is 262145 bytes long, more than the limit of 262144 bytes"},
      {"empty name", edited("name: ocean", "name: ''"),
       "Invalid theme: Theme name cannot be empty"},
      {"space in name", edited("name: ocean", "name: deep ocean"),
       "Invalid theme: Theme name cannot contain spaces (use kebab-case)"},
      {"space and capital", edited("name: ocean", "name: Deep Ocean"),
       "Invalid theme: Theme name cannot contain spaces (use kebab-case)"},
      {"underscore", edited("name: ocean", "name: deep_ocean"),
       "Invalid theme: Theme name must be lowercase alphanumeric with hyphens only"},
      {"capital", edited("name: ocean", "name: Ocean"),
       "Invalid theme: Theme name must be lowercase alphanumeric with hyphens only"},
      {"tab is not a space", edited("name: ocean", "name: \"deep\\tocean\""),
       "Invalid theme: Theme name must be lowercase alphanumeric with hyphens only"},
      {"non-ASCII letter", edited("name: ocean", "name: océan"),
       "Invalid theme: Theme name must be lowercase alphanumeric with hyphens only"},
      {"empty display name", edited("display_name: Ocean", "display_name:"),
       "Invalid theme: Theme display_name cannot be empty"},
      {"quoted empty bg_canvas", edited("bg_canvas: '#001122'", "bg_canvas: \"\""),
       "Invalid theme: bg_canvas cannot be empty"},
      {"number as colour", edited("primary_color: '#0088ff'", "primary_color: 12345"),
       "Invalid theme: primary_color has invalid color format: 12345"},
      {"hyphenated word", edited("bg_surface: '#112233'", "bg_surface: light-blue"),
       "Invalid theme: bg_surface has invalid color format: light-blue"},
      {"bad text_main", edited("text_main: '#ffffff'", "text_main: 'RGB(0,0,0)'"),
       "Invalid theme: text_main has invalid color format: RGB(0,0,0)"},
      {"bg_canvas before bg_surface",
       edited("  bg_canvas: '#001122'\n  bg_surface: '#112233'", "  bg_canvas: 1\n  bg_surface: 2"),
       "Invalid theme: bg_canvas has invalid color format: 1"},
  };
  for (const auto& c : kCases) {
    // Names the row in a failure message; without it, failures from a loop would all point at the
    // same source line.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(display_of(c.text), c.error);
  }
}

// Two colours are bad at once, and the check reports one failure: bg_surface is tested before
// primary_color. The table above shows bg_canvas coming before bg_surface in the same way.
TEST(ParseThemeYaml, ReportsBgSurfaceEvenWhenPrimaryColorIsBadToo) {
  std::string text = edited("  bg_surface: '#112233'", "  bg_surface: 2");
  // The 9 characters replaced are the colour together with its two quotes, which leaves
  // `primary_color: 3`, a number and thus no colour. The search relies on the first edit having
  // left this line alone.
  text.replace(text.find("'#0088ff'"), 9, "3");
  EXPECT_EQ(display_of(text), "Invalid theme: bg_surface has invalid color format: 2");
}

// The counterpart of the error table: values that look doubtful but pass. Unknown keys are skipped
// whatever kind of value they hold, at the root, among the variables, among the effects and inside
// one effect. An empty text_muted passes although an empty bg_canvas does not, because the colour
// check does not cover that variable.
TEST(ParseThemeYaml, AcceptsWhatTheRulesAllow) {
  // The same sum as in the error table: the size limit is inclusive, so a text of exactly
  // kMaxThemeBytes bytes must pass.
  const std::string exactly_at_limit =
      std::string(kValid) + "#" + std::string(kMaxThemeBytes - kValid.size() - 1, 'x');
  static const struct {
    std::string_view label;
    std::string text;
  } kCases[] = {
      {"unknown keys at every level",
       "author: someone\nlicense: {kind: [mit]}\n" +
           edited("  dot_color:", "  glow: [1, 2]\n  dot_color:") +
           "effects:\n  sparkle: {a: b}\n  node_card:\n    blur: [x]\n    filter: none\n"},
      {"name that is a single hyphen", edited("name: ocean", "name: '-'")},
      {"name of digits", edited("name: ocean", "name: 2024")},
      {"display name of spaces", edited("display_name: Ocean", "display_name: '   '")},
      {"single hash", edited("bg_canvas: '#001122'", "bg_canvas: '#'")},
      {"untested colour empty", edited("text_muted: '#dddddd'", "text_muted: ''")},
      {"untested colour missing its value", edited("text_muted: '#dddddd'", "text_muted:")},
      {"named colour", edited("bg_surface: '#112233'", "bg_surface: Crimson")},
      {"currentColor", edited("bg_surface: '#112233'", "bg_surface: currentColor")},
      {"letters of another script", edited("bg_surface: '#112233'", "bg_surface: ÄÖÜßé")},
      {"capitalised boolean", edited("is_dark: false", "is_dark: True")},
      {"boolean in capitals", edited("is_dark: false", "is_dark: FALSE")},
      {"a text at the size limit", exactly_at_limit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(display_of(c.text), "accepted");
  }
}

// An optional text is absent when its value is left out or is one of the plain spellings ~, null,
// Null and NULL. Quotes make the same characters a text, and so does another mix of capitals such
// as nULL. Numbers and booleans keep their written form: 0x1F stays "0x1F" and does not become 31.
TEST(ReadThemeYaml, AbsentOptionalValuesAndTheTextsThatAreNot) {
  static constexpr struct {
    std::string_view line;
    std::optional<std::string_view> description;
  } kCases[] = {
      {"description:", std::nullopt},      {"description: ~", std::nullopt},
      {"description: null", std::nullopt}, {"description: Null", std::nullopt},
      {"description: NULL", std::nullopt}, {"description: ''", ""},
      {"description: 'null'", "null"},     {"description: \"~\"", "~"},
      {"description: nULL", "nULL"},       {"description: 123", "123"},
      {"description: 0x1F", "0x1F"},       {"description: true", "true"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // kValid ends in a line break inside the variables block; an unindented line after it closes
    // that block, so the appended key belongs to the root mapping.
    auto theme = read_theme_yaml(std::string(kValid) + std::string(c.line) + "\n");
    ASSERT_TRUE(theme.has_value()) << theme.error().text;
    // Comparing the optionals themselves keeps nullopt apart from an empty text, which is the
    // difference between `description:` and `description: ''`.
    EXPECT_EQ(theme->description, c.description);
  }
}

// A required text has no absent state, so null, ~ and a left-out value are taken as the texts
// "null", "~" and "". Quoted escapes are decoded, and the folded block joins its lines with a
// space, while its `-` drops the final line break.
TEST(ReadThemeYaml, RequiredTextsKeepTheirTextAsWritten) {
  static constexpr struct {
    std::string_view from, to, name;
  } kCases[] = {
      {"name: ocean", "name: null", "null"},  // passes the name rule as the text null
      {"name: ocean", "name: ~", "~"},
      {"name: ocean", "name:", ""},
      {"name: ocean", "name: 007", "007"},
      {"name: ocean", "name: \"a\\x41\\u00e9\"", "aAé"},
      {"name: ocean", "name: >-\n  folded\n  text", "folded text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.to);
    // The reader is called without the value check, because several of these results, such as "~",
    // the empty text and "folded text", would break the rule for names.
    auto theme = read_theme_yaml(edited(c.from, c.to));
    ASSERT_TRUE(theme.has_value()) << theme.error().text;
    EXPECT_EQ(theme->name, c.name);
  }
  EXPECT_EQ(display_of(edited("name: ocean", "name: null")), "accepted");
}

// Within an effect, `background: ~` leaves that field absent. For a whole effect, no value and
// null both mean absent, whereas `{}` gives an effect that is present with its fields unset.
TEST(ReadThemeYaml, ReadsExtrasAndEffects) {
  const std::string text = std::string(kValid) +
                           "extras:\n"
                           "  glow: '#00ffcc'\n"
                           "  glow: '#ff00ff'\n"  // a repeated extra is no error: the last wins
                           "  depth: 3\n"
                           "effects:\n"
                           "  node_card:\n"
                           "    box_shadow: 0 0 4px red\n"
                           "    background: ~\n"
                           "  node_card_hover:\n"
                           "  edge_glow: null\n"
                           "  edge_selected: {}\n";
  auto theme = read_theme_yaml(text);
  ASSERT_TRUE(theme.has_value()) << theme.error().text;
  using Extras = std::map<std::string, std::string>;
  // The number 3 arrives as the text "3". The repeated `glow` is tolerated because extras are
  // free-form keys; a repeated known field such as name or text_muted is an error.
  EXPECT_EQ(theme->extras, (Extras{{"depth", "3"}, {"glow", "#ff00ff"}}));
  // node_card_hover and edge_glow are deliberately not set here: the first has no value in the
  // text and the second is null, and both must read as absent.
  ThemeEffects effects;
  effects.node_card = ThemeEffect{.box_shadow = "0 0 4px red"};
  effects.edge_selected = ThemeEffect{};
  EXPECT_EQ(theme->effects, effects);
}

// Absent and empty must stay distinct, because the writer renders them differently: an absent
// extras becomes `null` and an empty one becomes `{}`. The round trip would otherwise change the
// record.
TEST(ReadThemeYaml, TellsAnEmptyExtrasMappingFromNone) {
  auto none = read_theme_yaml(kValid);
  auto empty = read_theme_yaml(std::string(kValid) + "extras: {}\neffects: {}\n");
  ASSERT_TRUE(none.has_value());
  ASSERT_TRUE(empty.has_value()) << empty.error().text;
  EXPECT_EQ(none->extras, std::nullopt);
  EXPECT_EQ(empty->extras, (std::map<std::string, std::string>{}));
  EXPECT_EQ(empty->effects, ThemeEffects{});
}

// One alias stands for a plain text and the other for a whole mapping. Both must read as if the
// anchored value had been written out a second time.
TEST(ReadThemeYaml, FollowsAnchorsAndAliases) {
  auto theme = read_theme_yaml(
      edited("  bg_canvas: '#001122'\n  bg_surface: '#112233'",
             "  bg_canvas: &base '#001122'\n  bg_surface: *base") +
      "effects:\n  node_card: &card {filter: blur(2px)}\n  node_card_hover: *card\n");
  ASSERT_TRUE(theme.has_value()) << theme.error().text;
  EXPECT_EQ(theme->variables.bg_surface, "#001122");
  ASSERT_TRUE(theme->effects.has_value());
  EXPECT_EQ(theme->effects->node_card_hover, (ThemeEffect{.filter = "blur(2px)"}));
}

// An alias may not point into the collection it sits in: that would make the tree a cycle.
TEST(ReadThemeYaml, RefusesAnAliasIntoItsOwnCollection) {
  auto theme = read_theme_yaml(std::string(kValid) + "loop: &self [*self]\n");
  ASSERT_FALSE(theme.has_value());
  // Column 14 is the `*` in `loop: &self [*self]`. The message is the one used for a name that was
  // never defined: while the collection is still open, its own anchor does not count as known.
  EXPECT_EQ(theme.error().text, "unknown anchor `self` at line 18 column 14");
}

// Nine levels of tenfold aliases would be a billion nodes if aliases were copied.
TEST(ReadThemeYaml, SharesAliasedNodesInsteadOfCopyingThem) {
  std::string text(kValid);
  // `laughs` is an unknown key, so its value never reaches the record; the nodes must still be
  // built or walked before they can be ignored, and that is the cost under test.
  text += "laughs:\n  a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string row = "  a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // The first round writes `  a1: &a1 [*a0, *a0, ...]` with ten aliases, and each later row
    // points at the row before it. Expanded in full, a9 would hold 10^9 copies of a0, each with
    // ten texts.
    for (int j = 0; j < 10; ++j) row += (j ? ", *a" : "*a") + std::to_string(i - 1);
    text += row + "]\n";
  }
  EXPECT_TRUE(read_theme_yaml(text).has_value());
}

TEST(ReadThemeYaml, CapsTheNestingDepthOnBothSides) {
  // The root mapping is the first level; the unknown key's sequences add the rest.
  auto nested = [](int levels) {
    // With 64 levels, 63 opening brackets follow the root mapping. `levels` must be at least 1: a
    // negative count would turn into a huge size_t.
    return std::string(kValid) + "deep: " + std::string(std::size_t(levels - 1), '[') +
           std::string(std::size_t(levels - 1), ']') + "\n";
  };
  EXPECT_TRUE(read_theme_yaml(nested(kMaxThemeDepth)).has_value());
  auto too_deep = read_theme_yaml(nested(kMaxThemeDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  // At 65 levels there are 64 brackets. `deep: ` takes columns 1 to 6, so they fill columns 7 to
  // 70, and the last of them, at column 70, opens level 65.
  EXPECT_EQ(too_deep.error().text, "nested deeper than 64 levels at line 18 column 70");
}

// A deep text far over the depth cap but under the size cap fails cleanly, without recursion.
TEST(ReadThemeYaml, RefusesADeepTextWithoutCrashing) {
  // 200,000 bytes stay under the limit of 262,144, so the depth cap has to do the refusing. There
  // is no root mapping here: the first bracket is level 1 and the one at column 65 is the first
  // beyond 64.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto theme = read_theme_yaml(deep);
  ASSERT_FALSE(theme.has_value());
  EXPECT_EQ(theme.error().text, "nested deeper than 64 levels at line 1 column 65");
}

// A value passes if it starts with a known prefix, which is compared with case, or if it consists
// of letters. `RGB(0,0,0)` fails both ways: its capitals miss the prefix and its brackets and
// digits are no letters. `Crimson` passes as a word although nothing looks it up in a list of
// colours.
TEST(CheckThemeColor, AcceptsByPrefixOrNameAndNamesTheKeyOtherwise) {
  static constexpr struct {
    std::string_view value;
    // nullopt means the colour is accepted. The value is quoted in the message unchanged, so "
    // #fff", which is not trimmed, shows up with two spaces after the colon.
    std::optional<std::string_view> message;
  } kCases[] = {
      {"#", std::nullopt},
      {"#zz", std::nullopt},  // nothing after a prefix is examined
      {"#0088ff", std::nullopt},
      {"rgb(300, 0, 0)", std::nullopt},
      {"rgba(0, 0, 0, 0.5)", std::nullopt},
      {"hsl", std::nullopt},
      {"hsla(0, 50%, 50%, 1)", std::nullopt},
      {"var(--accent)", std::nullopt},
      {"inherit", std::nullopt},
      {"currentColor", std::nullopt},
      {"transparent", std::nullopt},
      {"red", std::nullopt},
      {"rebeccapurple", std::nullopt},
      {"Crimson", std::nullopt},
      {"日本", std::nullopt},
      {"", "bg_canvas cannot be empty"},
      {"light-blue", "bg_canvas has invalid color format: light-blue"},
      {"RGB(0,0,0)", "bg_canvas has invalid color format: RGB(0,0,0)"},
      {" #fff", "bg_canvas has invalid color format:  #fff"},
      {"12345", "bg_canvas has invalid color format: 12345"},
      {"Var(--x)", "bg_canvas has invalid color format: Var(--x)"},
      {"current Color", "bg_canvas has invalid color format: current Color"},
      {"red\xFF", "bg_canvas has invalid color format: red\xFF"},  // broken UTF-8 is no letter
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto message = check_theme_color(c.value, "bg_canvas");
    EXPECT_EQ(message, c.message ? std::optional<std::string>(*c.message) : std::nullopt);
  }
}

// `text` holds the bare message and display() puts the label for its kind in front. Tests that
// call the reader or the writer directly compare the bare text.
TEST(ThemeError, DisplaysBehindItsLabel) {
  EXPECT_EQ((ThemeError{ThemeError::Kind::Read, "missing field `name`"}).display(),
            "YAML parse error: missing field `name`");
  EXPECT_EQ((ThemeError{ThemeError::Kind::Invalid, "Theme name cannot be empty"}).display(),
            "Invalid theme: Theme name cannot be empty");
}

// Absent values are written as null instead of being left out, so the output lists the same keys
// in the same order whatever is set. Colours such as #001122 need quotes, since a plain `#` after
// a space would start a comment; rgba(...) can stand plain.
TEST(WriteThemeYaml, WritesEveryKeyWithNullForAbsentValues) {
  ThemeYaml theme;
  theme.name = "ocean";
  theme.display_name = "Ocean";
  // True differs from the default, so the comparison after reading back would notice a flag that
  // was lost on the way.
  theme.is_dark = true;
  theme.variables = valid_variables();
  auto text = write_theme_yaml(theme);
  ASSERT_TRUE(text.has_value()) << text.error().text;
  EXPECT_EQ(*text,
            "name: ocean\n"
            "display_name: Ocean\n"
            "description: null\n"
            "is_dark: true\n"
            "variables:\n"
            "  bg_canvas: \"#001122\"\n"
            "  bg_surface: \"#112233\"\n"
            "  bg_surface_alt: \"#223344\"\n"
            "  bg_elevated: \"#334455\"\n"
            "  text_main: \"#ffffff\"\n"
            "  text_secondary: \"#eeeeee\"\n"
            "  text_muted: \"#dddddd\"\n"
            "  border_default: \"#445566\"\n"
            "  border_subtle: \"#556677\"\n"
            "  primary_color: \"#0088ff\"\n"
            "  danger_color: null\n"
            "  danger_bg: null\n"
            "  danger_border: null\n"
            "  dot_color: \"#667788\"\n"
            "  shadow_sm: rgba(0, 0, 0, 0.1)\n"
            "  shadow_md: rgba(0, 0, 0, 0.2)\n"
            "extras: null\n"
            "effects: null\n");
  // Closes the circle: the written nulls must be read as absent values again, and the result must
  // also pass the value check.
  auto back = parse_theme_yaml(*text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, theme);
}

// Once effects is present, its members are listed, null where unset, and a member that is present
// lists its four fields in the same way. An empty extras is written as `{}`, not null.
TEST(WriteThemeYaml, WritesPresentEffectsWithEveryField) {
  ThemeYaml theme;
  theme.name = "ocean";
  theme.display_name = "Ocean";
  theme.variables = valid_variables();
  theme.extras.emplace();
  theme.effects.emplace();
  theme.effects->edge_glow = ThemeEffect{.filter = "blur(1px)"};
  auto text = write_theme_yaml(theme);
  ASSERT_TRUE(text.has_value()) << text.error().text;
  // Cuts off the part before extras, which the previous test compares in full.
  const std::string tail = text->substr(text->find("extras:"));
  EXPECT_EQ(tail,
            "extras: {}\n"
            "effects:\n"
            "  node_card: null\n"
            "  node_card_hover: null\n"
            "  node_card_selected: null\n"
            "  edge_glow:\n"
            "    box_shadow: null\n"
            "    border_color: null\n"
            "    filter: blur(1px)\n"
            "    background: null\n"
            "  edge_highlighted: null\n"
            "  edge_selected: null\n");
}

// The value of "display_name:" as written, up to the next key.
std::string written_display_name(const std::string& text) {
  // No value check is involved, so `text` can be anything the writer is able to encode.
  ThemeYaml theme;
  theme.name = "ocean";
  theme.display_name = text;
  theme.variables = valid_variables();
  auto written = write_theme_yaml(theme);
  EXPECT_TRUE(written.has_value());
  // ASSERT_TRUE cannot be used in a function that returns a value. The failure is recorded by the
  // EXPECT and the empty result then fails the caller's comparison too.
  if (!written) return {};
  // 13 is the length of "display_name:". The slice therefore begins with the space after the colon
  // and ends with the line break before the next key, which is why each expected text has both.
  const std::size_t start = written->find("display_name:") + 13;
  return written->substr(start, written->find("description:") - start);
}

// YAML 1.1 reads more plain words as typed values than 1.2 does: yes and Off are booleans there,
// 12:30 is a base-60 number (12 * 60 + 30 = 750) and << is the merge key. Quoting them keeps the
// text the same for either kind of reader.
TEST(WriteThemeYaml, QuotesWhatAnyCommonReaderWouldReadAsSomethingElse) {
  static const struct {
    // In ` |2-` the 2 fixes the indentation, so that leading blanks or an empty first line in the
    // text are not mistaken for it, and the `-` says that the text does not end in a line break.
    // In "a\n \nb" the middle line is therefore written with three spaces: two of indentation and
    // one of content.
    std::string text, written;
  } kCases[] = {
      {"Ocean", " Ocean\n"},
      {"rgba(0, 0, 0, 0.1)", " rgba(0, 0, 0, 0.1)\n"},
      {"yes", " \"yes\"\n"},
      {"Off", " \"Off\"\n"},
      {"12:30", " \"12:30\"\n"},
      {"2024-05-01", " \"2024-05-01\"\n"},
      {"e5", " \"e5\"\n"},         // a float to a 1.1 reader
      {"E+10", " \"E+10\"\n"},
      {"e", " e\n"},
      {"<<", " \"<<\"\n"},
      // Blank lines only: a literal block of them reads back empty in some readers.
      {" \n ", " \" \\n \"\n"},
      {"\n", " \"\\n\"\n"},
      {"\n\n", " \"\\n\\n\"\n"},
      {"\t\n  \n", " \"\\t\\n  \\n\"\n"},
      {"a\n ", " \"a\\n \"\n"},    // a blank last line, which some readers drop
      {"a\n  \n\n", " \"a\\n  \\n\\n\"\n"},
      {"a\n \nb", " |2-\n  a\n   \n  b\n"},
      {"a\nb", " |2-\n  a\n  b\n"},
      {"\na", " |2-\n\n  a\n"},
  };
  for (const auto& c : kCases) {
    // PrintToString escapes control characters, so a failing text made of tabs and line breaks can
    // still be recognised.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(written_display_name(c.text), c.written);
  }
}

TEST(ReadThemeYaml, PassesOverOneLeadingByteOrderMark) {
  auto plain = read_theme_yaml(kValid);
  ASSERT_TRUE(plain.has_value()) << plain.error().text;
  // The mark is the three bytes EF BB BF. The record must equal the one read without it, so the
  // mark may not end up in the first key.
  auto marked = parse_theme_yaml("\xEF\xBB\xBF" + std::string(kValid));
  ASSERT_TRUE(marked.has_value()) << marked.error().display();
  EXPECT_EQ(*marked, *plain);
  auto crlf = read_theme_yaml("\xEF\xBB\xBFname: ocean\r\ndisplay_name: Ocean\r\n");
  ASSERT_FALSE(crlf.has_value());
  EXPECT_EQ(crlf.error().text, "missing field `is_dark`");  // read past the mark: a plain miss
  // One mark is an encoding signal; a second is content, and no key starts with it.
  EXPECT_FALSE(read_theme_yaml("\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(kValid)).has_value());
}

// Every kind of text the writer must quote, break or escape, in every slot of the record.
TEST(WriteThemeYaml, EveryWrittenTextReadsBackToTheSameRecord) {
  // Two literals are split in the middle because a hex escape takes in every hex digit that
  // follows: the b of "bom" and the c of "c1" would become part of the escape. The text with a NUL
  // passes its length, 8, for the same reason as in the error table.
  static const std::string kTexts[] = {
      "plain words, with a comma",
      "",
      "#abc",
      "null",
      "Null",
      "NULL",
      "~",
      "true",
      "False",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "123",
      "-1",
      "+1",
      ".5",
      "0x1F",
      "1e3",
      ".inf",
      ".NaN",
      "2024-01-01",
      "a: b",
      "a #b",
      "a:",
      "a:b",
      "a#b",
      " leading space",
      "trailing space ",
      "  ",
      "- dash",
      "-",
      "? question",
      "?",
      ":",
      ",comma",
      "[flow]",
      "]",
      "{flow}",
      "}",
      "*star",
      "&amp",
      "!bang",
      "|pipe",
      ">gt",
      "'single'",
      "\"double\"",
      "%percent",
      "@at",
      "`tick",
      "<<",
      "=",
      "---",
      "...",
      "--- x",
      "quote \" inside",
      "back\\slash",
      "it's",
      "two\nlines",
      "ends in a break\n",
      "two breaks\n\n",
      "\n",
      "\n\n",
      "\n\nleading breaks",
      "  indented first\nline",
      "last line indented\n  ",
      "trailing space \nline",
      "\ttab first\nline",
      "tab\tinside",
      "\t",
      "# looks like a comment\nline",
      "line\n# looks like a comment",
      "x\n---\ny",
      "x\n...\n",
      "- a\n- b\n",
      "key: value\nother: thing",
      "carriage\r\nreturn",
      "lone\rreturn",
      "\r",
      std::string("nul\0byte", 8),
      "bell\a",
      "escape\x1b",
      "del\x7f",
      "unicode é 日本 🎨",
      "\xC2\x85nel",
      "ls\xE2\x80\xA8ps\xE2\x80\xA9",
      "\xEF\xBB\xBF"
      "bom",
      "\xC2\x80"
      "c1",
      "nbsp\xC2\xA0",
      "multi\nline é\n日本",
      std::string(3000, 'k'),
  };
  for (const std::string& t : kTexts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    ThemeYaml theme;
    theme.name = t;
    theme.display_name = t;
    theme.description = t;
    theme.is_dark = true;
    ThemeVariables& v = theme.variables;
    // With the longest text, the 3000 letters, this record holds 26 copies, about 78,000 bytes,
    // which stays well below the size limit the writer enforces.
    for (std::string* s :
         {&v.bg_canvas, &v.bg_surface, &v.bg_surface_alt, &v.bg_elevated, &v.text_main,
          &v.text_secondary, &v.text_muted, &v.border_default, &v.border_subtle, &v.primary_color,
          &v.dot_color, &v.shadow_sm, &v.shadow_md}) {
      *s = t;
    }
    // danger_bg is left unset, so a null stands between two written texts and must stay absent
    // after reading back.
    v.danger_color = t;
    v.danger_border = t;
    // The text also serves as a key, which has stricter rules than a value: a key written in the
    // plain `key: value` form must fit on one line and within 1024 characters, and the multi-line
    // texts and the 3000 letters do not.
    theme.extras = std::map<std::string, std::string>{{t, t}, {"key", t}};
    theme.effects.emplace();
    theme.effects->node_card = ThemeEffect{t, t, t, t};
    theme.effects->edge_selected = ThemeEffect{.filter = t};

    auto text = write_theme_yaml(theme);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    // The reader is used without the value check, since most of these texts are neither valid
    // theme names nor colours.
    auto back = read_theme_yaml(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text << "\n" << *text;
    EXPECT_EQ(*back, theme) << *text;
  }
}

TEST(WriteThemeYaml, RefusesWhatTheReaderWouldRefuse) {
  ThemeYaml theme;
  theme.name = "ocean";
  theme.display_name = "Ocean";
  theme.variables = valid_variables();

  ThemeYaml broken = theme;
  // C3 announces a two-byte character, but a space follows it. The writer refuses and names the
  // field by its path, as the reader does in its errors.
  broken.variables.danger_bg = "bad \xC3 byte";
  auto text = write_theme_yaml(broken);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text, "variables.danger_bg is not valid UTF-8");

  ThemeYaml large = theme;
  // The description alone is as long as the limit allows. The limit applies to the finished text,
  // where the other keys and values add 504 bytes: 262,144 + 504 = 262,648.
  large.description = std::string(kMaxThemeBytes, 'x');
  text = write_theme_yaml(large);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text,
            "the written theme is 262648 bytes long, more than the limit of 262144 bytes");
}

}  // namespace
}  // namespace kavex::themes
