// Front matter and theme texts, written from a few hundred random values that lean on what YAML
// readers resolve (booleans, numbers, dates, null forms, indicators, blank lines), read back by
// the program's reader (libyaml) and by the interface's YAML library as a 1.1 and as a 1.2
// reader. Seeded: KAVEX_YAML_SEED=n replays another run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/front_matter.hpp"
#include "documents/yaml_reader.hpp"
#include "themes/theme_yaml.hpp"

// POSIX leaves this declaration to the program. It is passed on so that node runs with the test's
// own environment.
extern char** environ;

namespace kavex::documents {
namespace {

using namespace std::string_literals;

// Each value makes two cases, one front matter and one theme, so node gets 800 texts.
constexpr int kValues = 400;

// Pieces are picked by index modulo the list's size: adding, removing or moving one changes the
// values a given seed produces. Each piece is complete UTF-8, so joined values stay valid for the
// JSON dump, which throws on broken UTF-8.
const std::vector<std::string>& fragments() {
  static const std::vector<std::string> kFragments = {
      "yes", "No", "on", "OFF", "y", "N", "true", "False", "Null", "~", "", "12:30", "1:30.5",
      "2024-05-01", "2024-5-1", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43 -5", "1_000",
      "0x1F", "0x_1f", "0b1_0", "017", "0o17", "0123", "42", ".inf", "-.Inf", ".NaN", "e5", "E+3",
      "1e5", ".", "1.", ".5", "+.5e+3", "1.2.3", "<<", "=", "-", "+", "?", ":", "#", "'", "\"",
      "\\", " ", "  ", "\t", "\n", "\n\n", " \n ", "\r\n", "\r", "a", "word", "Plan: next", "a #b",
      "---", "...", "- x", "? y", "é", "日本", "😀", "\u2028", "\u0085", "\x7f", "\xEF\xBB\xBF",
      "\x01", "|", "> x", "&a", "*a", "!a", "%a", "@a", "`a", "[x]", "{x}", ",", "_", "0", "."};
  return kFragments;
}

// Uses the engine's raw numbers with a modulo, not a standard distribution, whose results may
// differ between libraries. The engine's sequence is fixed by the standard, so a seed means the
// same values everywhere.
std::string random_value(std::mt19937_64& rng) {
  const auto& pieces = fragments();
  const auto pick = [&] { return pieces[rng() % pieces.size()]; };
  std::string value = pick();
  if (rng() % 2 == 0) return value;  // a whole word or number alone, as a title often is
  // Adds one to three pieces, for two to four in all: "a", a line break and "- x" make a value
  // whose second line looks like a list item.
  for (std::uint64_t n = 1 + rng() % 3; n > 0; --n) value += pick();
  return value;
}

// Gives the text through yaml and returns the JSON that a reader should make of it. The value
// stands twice among the tags, so a reader that drops duplicates is noticed.
nlohmann::json front_matter_case(const std::string& v, std::string& yaml) {
  const OkfFrontMatter record{v, v, v, {v, "x", v}, {v, v}};
  const std::string block = okf_front_matter(record);
  // Each marker is three dashes and a line break, four characters. A 13-character block around "a:
  // 1" leaves 13 - 8 = 5 characters from position 4: the entry and its line break.
  yaml = block.substr(4, block.size() - 8);  // the YAML between the two marker lines
  return {{"type", v}, {"title", v}, {"description", v}, {"tags", {v, "x", v}},
          {"generated", {{"by", v}, {"at", v}}}};
}

// Puts one value in every text field that it sets. danger_bg and danger_border stay unset, so
// absent optionals are covered too.
themes::ThemeYaml theme_of(const std::string& v) {
  themes::ThemeYaml theme{.name = v, .display_name = v, .description = v, .is_dark = true};
  themes::ThemeVariables& vars = theme.variables;
  for (std::string* s : {&vars.bg_canvas, &vars.bg_surface, &vars.bg_surface_alt, &vars.bg_elevated,
                         &vars.text_main, &vars.text_secondary, &vars.text_muted, &vars.border_default,
                         &vars.border_subtle, &vars.primary_color, &vars.dot_color, &vars.shadow_sm,
                         &vars.shadow_md}) {
    *s = v;
  }
  vars.danger_color = v;
  // The value is a key here as well, so the quoting of keys is tested along with that of values.
  theme.extras = std::map<std::string, std::string>{{v, v}, {"key", v}};
  theme.effects.emplace();
  theme.effects->node_card = themes::ThemeEffect{v, v, v, v};
  return theme;
}

// Spells out the expected keys by hand, apart from the writer under test. It reads extras, effects
// and node_card without checking them, so it fits themes built by theme_of(). Unset optionals
// become null instead of being left out.
nlohmann::json theme_json(const themes::ThemeYaml& t) {
  const auto& v = t.variables;
  const auto optional = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(); };
  nlohmann::json extras = nlohmann::json::object();
  for (const auto& [key, value] : *t.extras) extras[key] = value;
  const auto& card = *t.effects->node_card;
  return {{"name", t.name},
          {"display_name", t.display_name},
          {"description", optional(t.description)},
          {"is_dark", t.is_dark},
          {"variables",
           {{"bg_canvas", v.bg_canvas}, {"bg_surface", v.bg_surface}, {"bg_surface_alt", v.bg_surface_alt},
            {"bg_elevated", v.bg_elevated}, {"text_main", v.text_main}, {"text_secondary", v.text_secondary},
            {"text_muted", v.text_muted}, {"border_default", v.border_default},
            {"border_subtle", v.border_subtle}, {"primary_color", v.primary_color},
            {"danger_color", optional(v.danger_color)}, {"danger_bg", optional(v.danger_bg)},
            {"danger_border", optional(v.danger_border)}, {"dot_color", v.dot_color},
            {"shadow_sm", v.shadow_sm}, {"shadow_md", v.shadow_md}}},
          {"extras", extras},
          {"effects",
           {{"node_card",
             {{"box_shadow", optional(card.box_shadow)}, {"border_color", optional(card.border_color)},
              {"filter", optional(card.filter)}, {"background", optional(card.background)}}},
            {"node_card_hover", nullptr}, {"node_card_selected", nullptr}, {"edge_glow", nullptr},
            {"edge_highlighted", nullptr}, {"edge_selected", nullptr}}}};
}

// Runs node on the reader script with `input`; answers its standard output and error.
std::pair<std::string, std::string> run_node_readers(const std::filesystem::path& input) {
  // Output goes to files, not pipes: a full pipe would block node while this process waits for it
  // to exit.
  const std::filesystem::path out = input.string() + ".out", err = input.string() + ".err";
  const std::string script = std::string(KAVEX_TEST_DATA_DIR) + "/yaml_readers.mjs";
  std::vector<std::string> args{"node", script, input.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must be complete before this loop and stay
  // unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawnp returns its error number and does not report through errno, hence strerror(rc)
  // below.
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {"", "cannot start node: "s + std::strerror(rc)};
  int status = 0;
  // A signal can interrupt the wait before node has ended; it is then simply repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const auto slurp = [](const std::filesystem::path& p) {
    std::ostringstream s;
    // For an empty file this sets the stream's fail bit, but str() still gives the empty text.
    s << std::ifstream(p).rdbuf();
    return s.str();
  };
  std::string error = slurp(err);
  // A failed exit always leaves a message, so a node that dies silently still fails the test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) error += "\nnode exited with status " + std::to_string(status);
  return {slurp(out), error};
}

TEST(YamlReaders, RandomValuesReadBackAsTheSameStringsEverywhere) {
  const char* seed_text = std::getenv("KAVEX_YAML_SEED");
  // Text that is no number counts as seed 0.
  const std::uint64_t seed = seed_text != nullptr ? std::strtoull(seed_text, nullptr, 10) : 13;
  SCOPED_TRACE("KAVEX_YAML_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);

  nlohmann::json cases = nlohmann::json::array();
  for (int i = 0; i < kValues; ++i) {
    const std::string v = random_value(rng);
    SCOPED_TRACE(::testing::PrintToString(v));

    std::string yaml;
    nlohmann::json want = front_matter_case(v, yaml);
    std::string problem;
    YamlReader reader(yaml);
    const auto doc = reader.document(problem);
    ASSERT_TRUE(doc.has_value()) << problem << "\n" << yaml;
    // Just the plain texts are compared here; the tags and the generated block are checked by node
    // against want.
    for (const char* key : {"type", "title", "description"}) {
      ASSERT_NE(doc->get(key), nullptr) << yaml;
      EXPECT_EQ(doc->get(key)->scalar, v) << key << "\n" << yaml;
    }
    cases.push_back({{"label", "front matter " + std::to_string(i)}, {"yaml", yaml}, {"want", want}});

    const themes::ThemeYaml theme = theme_of(v);
    auto text = themes::write_theme_yaml(theme);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    auto back = themes::read_theme_yaml(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text << "\n" << *text;
    // The program's own reader must give back an equal theme, unset optionals included, before the
    // text goes to node.
    EXPECT_EQ(*back, theme) << *text;
    cases.push_back({{"label", "theme " + std::to_string(i)}, {"yaml", *text}, {"want", theme_json(theme)}});
  }

  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char dir_template[] = "/tmp/kavex-yaml-readers-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path input = dir / "cases.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // node opens it.
  std::ofstream(input) << nlohmann::json{{"cases", cases}}.dump();
  const auto [mismatches, errors] = run_node_readers(input);
  // Both outputs are already in memory, so the folder can go before the checks, whatever their
  // result.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(mismatches, "");
}

}  // namespace
}  // namespace kavex::documents
