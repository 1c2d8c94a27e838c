// The theme commands end to end: requests through the driver on a fresh kavex.db.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc_driver.hpp"
#include "support/test_db.hpp"

namespace kavex::testing {
namespace {

using Json = nlohmann::ordered_json;  // keeps the answer's key order

// A valid theme document with the four required keys and the thirteen required variables.
constexpr const char* kOceanYaml =
    "name: ocean\n"
    "display_name: Ocean\n"
    "is_dark: true\n"
    "variables:\n"
    "  bg_canvas: '#0b1d2a'\n"
    "  bg_surface: '#10283a'\n"
    "  bg_surface_alt: '#15324a'\n"
    "  bg_elevated: '#1b3d59'\n"
    "  text_main: '#e6f1ff'\n"
    "  text_secondary: '#b8cde6'\n"
    "  text_muted: '#7f9bb8'\n"
    "  border_default: '#274b6b'\n"
    "  border_subtle: '#1e3a54'\n"
    "  primary_color: '#38bdf8'\n"
    "  dot_color: '#17334b'\n"
    "  shadow_sm: 'rgba(0, 0, 0, 0.2)'\n"
    "  shadow_md: 'rgba(0, 0, 0, 0.3)'\n";

// Runs the theme commands against a new home folder for each test, so the four built-in themes are
// the only ones at the start. Requests pass through call, which parses the answer line; ok and err
// sit on top of it and unwrap the success value or the error text. The tests build on that to
// follow a custom theme from creation to deletion and to check that built-ins and bad documents
// leave the stored themes as they were.
class ThemesThroughDriver : public ::testing::Test {
 protected:
  // The parsed answer line; a line that is not JSON fails the test and answers null.
  Json call(const std::string& cmd, const Json& args) {
    const std::string line = driver_.call(Json{{"cmd", cmd}, {"args", args}}.dump());
    // With exceptions off, bad JSON yields a discarded value instead of throwing, and the failure
    // can then quote the raw line.
    Json answer = Json::parse(line, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << line;
    return answer.is_discarded() ? Json() : answer;
  }
  Json ok(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    // EXPECT and not ASSERT, because the fatal form works only in functions that return void. The
    // caller gets null and goes on.
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  std::string err(const std::string& cmd, const Json& args) {
    Json answer = call(cmd, args);
    // A missing error is not reported here. The returned text matches none of the expected
    // messages, so the caller's comparison fails and shows the real answer.
    if (!answer.contains("err") || !answer["err"].is_string()) return "no error: " + answer.dump();
    return answer["err"].get<std::string>();
  }
  Json create(const std::string& name, const std::string& yaml) {
    // The request name is separate from the name inside the YAML, so a test can send "sea" with a
    // document that calls itself ocean. The display name is fixed.
    return Json{{"input", {{"name", name}, {"display_name", "Ocean"}, {"yaml_content", yaml}}}};
  }
  // The id of the built-in theme `name`.
  std::string builtin_id(const std::string& name) {
    // If the listing failed, ok returns null, the loop runs zero times and the failure below is
    // reported as well.
    for (const auto& t : ok("get_themes", Json::object())) {
      if (t.value("name", "") == name) return t.value("id", "");
    }
    ADD_FAILURE() << "no theme " << name;
    return "";
  }

  TempDir home_;
  // Needs home_ to exist, so it must stay declared after it; it is also destroyed first, before
  // the folder.
  IpcDriver driver_{home_.path()};
};

TEST_F(ThemesThroughDriver, FreshDatabaseListsTheFourBuiltInsByName) {
  const Json themes = ok("get_themes", Json::object());
  ASSERT_TRUE(themes.is_array());
  std::vector<std::string> names;
  for (const auto& t : themes) {
    names.push_back(t.value("name", ""));
    // The default of -1 is neither 0 nor 1, so a missing key cannot pass.
    EXPECT_EQ(t.value("is_builtin", -1), 1) << t.dump();
    EXPECT_TRUE(t["workspace_id"].is_null());
    std::vector<std::string> keys;
    for (const auto& [key, value] : t.items()) keys.push_back(key);
    // ordered_json keeps the keys as they arrived, so this pins their order as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "display_name", "yaml_content", "is_builtin",
                                              "workspace_id", "created_at", "updated_at"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cyber", "dark", "light", "pitch-black"}));
}

TEST_F(ThemesThroughDriver, CustomThemeLifecycle) {
  const Json created = ok("create_theme", create("ocean", kOceanYaml));
  ASSERT_TRUE(created.is_object());
  EXPECT_EQ(created.value("name", ""), "ocean");
  EXPECT_EQ(created.value("display_name", ""), "Ocean");
  EXPECT_EQ(created.value("yaml_content", ""), kOceanYaml);  // stored as sent
  EXPECT_EQ(created.value("is_builtin", -1), 0);
  EXPECT_TRUE(created["workspace_id"].is_null());
  // A theme that has never been updated carries the same time in both fields.
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  const std::string id = created.value("id", "");
  ASSERT_EQ(id.size(), 36u);

  EXPECT_EQ(err("create_theme", create("ocean", kOceanYaml)), "Theme with name 'ocean' already exists");
  // Built-in names are taken too: a custom theme may not shadow one.
  EXPECT_EQ(err("create_theme", create("light", kOceanYaml)), "Theme with name 'light' already exists");

  // Custom themes come after the built-ins.
  const Json listed = ok("get_themes", Json::object());
  ASSERT_EQ(listed.size(), 5u);
  // By name alone ocean would fall between light and pitch-black. The last place, index 4, shows
  // that the built-ins are listed first.
  EXPECT_EQ(listed[4].value("id", ""), id);

  // A successful update answers null. An error would also come back as null from ok, but there it
  // has already failed the test.
  EXPECT_EQ(ok("update_theme", {{"input", {{"id", id}, {"yaml_content", kOceanYaml}, {"display_name", "Deep Ocean"}}}}),
            Json());
  // Looked up by name, which the update leaves alone: only the display name changes, and the
  // creation time stays.
  const Json fetched = ok("get_theme", {{"name", "ocean"}});
  EXPECT_EQ(fetched.value("display_name", ""), "Deep Ocean");
  EXPECT_EQ(fetched.value("name", ""), "ocean");
  EXPECT_EQ(fetched["created_at"], created["created_at"]);

  EXPECT_EQ(ok("delete_theme", {{"id", id}}), Json(true));
  // Deleting an id that is gone is no error; the answer only says whether a theme was removed.
  EXPECT_EQ(ok("delete_theme", {{"id", id}}), Json(false));
  EXPECT_EQ(ok("get_theme", {{"name", "ocean"}}), Json());
}

TEST_F(ThemesThroughDriver, BuiltInsCannotBeChangedOrDeleted) {
  const std::string dark = builtin_id("dark");
  ASSERT_FALSE(dark.empty());
  EXPECT_EQ(err("update_theme", {{"input", {{"id", dark}, {"yaml_content", kOceanYaml}, {"display_name", "Mine"}}}}),
            "Cannot modify built-in themes");
  EXPECT_EQ(err("update_theme", {{"input", {{"id", "no-such-id"}, {"yaml_content", kOceanYaml}, {"display_name", "x"}}}}),
            "Theme not found");
  // Unlike the update, deleting a built-in gives no error but false, the same answer as for an
  // unknown id.
  EXPECT_EQ(ok("delete_theme", {{"id", dark}}), Json(false));
  EXPECT_EQ(ok("get_theme", {{"name", "dark"}}).value("display_name", ""), "Dark");
}

TEST_F(ThemesThroughDriver, BadDocumentsAreRefusedWithTheirText) {
  // "name: " takes the first six characters and ocean the next five, so the first line becomes
  // "name: my ocean".
  const std::string spaced = std::string(kOceanYaml).replace(6, 5, "my ocean");
  // The nine characters replaced include both quotes, so the document holds a bare 12345 as its
  // primary colour.
  const std::string bad_colour = std::string(kOceanYaml).replace(std::string(kOceanYaml).find("'#38bdf8'"), 9, "12345");
  // The request name "sea" is valid and unused, so the refusal can only come from the document.
  EXPECT_EQ(err("create_theme", create("sea", spaced)),
            "Invalid theme YAML: Invalid theme: Theme name cannot contain spaces (use kebab-case)");
  EXPECT_EQ(err("create_theme", create("sea", bad_colour)),
            "Invalid theme YAML: Invalid theme: primary_color has invalid color format: 12345");
  EXPECT_TRUE(err("create_theme", create("sea", "name: [")).starts_with("Invalid theme YAML: YAML parse error: "));
  // An empty document is reported as lacking its first required key, not as a syntax error.
  EXPECT_EQ(err("create_theme", create("sea", "")), "Invalid theme YAML: YAML parse error: missing field `name`");
  // A bad document is reported before the id is looked up.
  EXPECT_EQ(err("update_theme", {{"input", {{"id", "no-such-id"}, {"yaml_content", spaced}, {"display_name", "x"}}}}),
            "Invalid theme YAML: Invalid theme: Theme name cannot contain spaces (use kebab-case)");
  EXPECT_EQ(ok("get_themes", Json::object()).size(), 4u);  // nothing was written

  EXPECT_EQ(ok("validate_theme_yaml", {{"yamlContent", kOceanYaml}}), Json(true));
  // Validation alone gives the bare message; create and update put "Invalid theme YAML: " in front
  // of the same text.
  EXPECT_EQ(err("validate_theme_yaml", {{"yamlContent", spaced}}),
            "Invalid theme: Theme name cannot contain spaces (use kebab-case)");
  EXPECT_EQ(err("validate_theme_yaml", {{"yamlContent", ""}}), "YAML parse error: missing field `name`");
}

}  // namespace
}  // namespace kavex::testing
