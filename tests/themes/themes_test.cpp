// The theme command bodies on a real, freshly migrated kavex.db.

#include "themes/themes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_db.hpp"
#include "themes/theme_builtin.hpp"
#include "themes/theme_yaml.hpp"

namespace kavex::themes {
namespace {

// A valid document whose own name is `name`.
std::string document(std::string_view name, std::string_view bg_canvas = "'#0b1d2a'") {
  // Both arguments go into the text unquoted, so the caller decides how YAML sees them: the
  // default colour brings its own quotes, `12345` arrives as a number, and `deep ocean` becomes a
  // name with a space.
  return "name: " + std::string(name) + "\ndisplay_name: Ocean\nis_dark: true\nvariables:\n" +
         "  bg_canvas: " + std::string(bg_canvas) +
         "\n"
         "  bg_surface: '#10283a'\n  bg_surface_alt: '#15324a'\n  bg_elevated: '#1b3d59'\n"
         "  text_main: '#e6f1ff'\n  text_secondary: '#b8cde6'\n  text_muted: '#7f9bb8'\n"
         "  border_default: '#274b6b'\n  border_subtle: '#1e3a54'\n  primary_color: '#38bdf8'\n"
         "  dot_color: '#17334b'\n  shadow_sm: 'rgba(0, 0, 0, 0.2)'\n"
         "  shadow_md: 'rgba(0, 0, 0, 0.3)'\n";
}

// The error text of a failed call, for comparing whole; a success shows as "succeeded".
template <class T>
std::string error_of(const core::Result<T>& result) {
  // Returns the bare error text, so an unexpected success fails the comparison with a readable
  // word instead of reading an error that is not there.
  return result ? std::string("succeeded") : result.error().text;
}

// Three layers make up this message: the command's "Invalid theme YAML: ", the label that
// ThemeError::display() adds, and the text of the broken rule.
constexpr std::string_view kSpacedName =
    "Invalid theme YAML: Invalid theme: Theme name cannot contain spaces (use kebab-case)";

class ThemeCommands : public kavex::testing::DatabaseTest {
 protected:
  // The row's name comes from the argument while the document always calls itself ocean, so
  // several themes can be created from the same document. On failure the test is marked as failed
  // and goes on with an empty Theme.
  database::Theme create(std::string_view name, std::optional<std::string> workspace = {}) {
    auto theme = create_theme(pool(), {.name = std::string(name),
                                       .display_name = "Sea",
                                       .yaml_content = document("ocean"),
                                       .workspace_id = std::move(workspace)});
    EXPECT_TRUE(theme.has_value()) << theme.error().text;
    return theme.value_or(database::Theme{});
  }

  // Keeps the order in which get_themes returns the rows, because the tests compare that order as
  // well as the set of names.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto themes = get_themes(pool());
    EXPECT_TRUE(themes.has_value()) << themes.error().text;
    if (themes) {
      for (const auto& t : *themes) out.push_back(t.name);
    }
    return out;
  }

  database::Theme by_name(std::string_view name) {
    auto theme = get_theme(pool(), name);
    EXPECT_TRUE(theme.has_value() && theme->has_value()) << name;
    // Two layers are unwrapped: the outer result tells whether the query ran, and the inner
    // optional whether a row has that name. An empty Theme stands in for either failure, so the
    // caller can go on without dereferencing nothing.
    return theme && *theme ? **theme : database::Theme{};
  }
};

TEST_F(ThemeCommands, ListsBuiltInsFirstThenUserThemesByteOrdered) {
  // The four built-in themes are there before the test creates anything, and later counts of rows
  // include them.
  EXPECT_EQ(names(), (std::vector<std::string>{"cyber", "dark", "light", "pitch-black"}));
  create("zeta");
  create("alpha");
  create("Beta");  // capitals sort before lower case in byte order
  EXPECT_EQ(names(), (std::vector<std::string>{"cyber", "dark", "light", "pitch-black", "Beta",
                                               "alpha", "zeta"}));
  auto themes = get_themes(pool());
  ASSERT_TRUE(themes.has_value());
  for (const auto& t : *themes) {
    SCOPED_TRACE(t.name);
    // is_builtin is a number, 1 or 0, and not a bool. Beta, alpha and zeta must come back as 0,
    // although they went through the same table as the built-in rows.
    EXPECT_EQ(t.is_builtin,
              t.name == "cyber" || t.name == "dark" || t.name == "light" || t.name == "pitch-black"
                  ? 1
                  : 0);
  }
}

// The seeding stores the writer's text; it must read back as the shipped record.
TEST_F(ThemeCommands, BuiltInRowsHoldTheWrittenDocuments) {
  // Compares records, not bytes: the stored text may be laid out differently from the source it
  // was built from, as long as it parses to an equal record. It may hold no carriage return.
  for (const auto& [name, shipped] : builtin_themes()) {
    SCOPED_TRACE(name);
    const database::Theme row = by_name(name);
    EXPECT_EQ(row.display_name, shipped.display_name);
    EXPECT_EQ(row.workspace_id, std::nullopt);
    EXPECT_EQ(row.yaml_content.find('\r'), std::string::npos);
    auto stored = parse_theme_yaml(row.yaml_content);
    ASSERT_TRUE(stored.has_value()) << stored.error().display();
    EXPECT_EQ(*stored, shipped);
  }
}

// Name and display name of the row come from the input; the document's own `name: ocean` is
// checked for form but does not decide what the theme is called. A lookup for "ocean" therefore
// finds nothing.
TEST_F(ThemeCommands, CreatesARowUnderTheInputNameNotTheDocumentName) {
  const std::string yaml = document("ocean");
  auto created = create_theme(pool(), {.name = "sea", .display_name = "Sea", .yaml_content = yaml});
  ASSERT_TRUE(created.has_value()) << created.error().text;
  EXPECT_EQ(created->name, "sea");
  EXPECT_EQ(created->display_name, "Sea");
  EXPECT_EQ(created->yaml_content, yaml);  // stored as sent, not rewritten
  EXPECT_EQ(created->is_builtin, 0);
  EXPECT_EQ(created->workspace_id, std::nullopt);
  // A new row gets one timestamp for both columns; an update later moves updated_at and leaves
  // created_at.
  EXPECT_EQ(created->created_at, created->updated_at);
  // Must stop the test when the length is wrong, because the next line indexes into the id. In the
  // 8-4-4-4-12 layout, index 14 is the first digit of the third group, where a UUID keeps its
  // version.
  ASSERT_EQ(created->id.size(), 36u);
  EXPECT_EQ(created->id[14], '4');  // a version-4 UUID

  const database::Theme stored = by_name("sea");
  EXPECT_EQ(stored.id, created->id);
  EXPECT_EQ(stored.yaml_content, yaml);
  EXPECT_EQ(stored.created_at, created->created_at);
  EXPECT_FALSE(get_theme(pool(), "ocean").value_or(std::nullopt).has_value());
}

TEST_F(ThemeCommands, RefusesANameAlreadyTaken) {
  create("sea");
  static constexpr struct {
    std::string_view name, error;
  } kCases[] = {
      {"sea", "Theme with name 'sea' already exists"},      // whatever the document says
      {"light", "Theme with name 'light' already exists"},  // a built-in holds it
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto again =
        create_theme(pool(), {.name = std::string(c.name), .display_name = "X", .yaml_content = document("other")});
    EXPECT_EQ(error_of(again), c.error);
  }
  // Four built-in themes and "sea": neither refused call added a row.
  EXPECT_EQ(names().size(), 5u);
}

// The document is judged first, so a caller whose name is taken as well hears about the document.
// The count at the end shows that none of the refused calls left a row behind.
TEST_F(ThemeCommands, RefusesABadDocumentBeforeLookingAnythingUp) {
  static const struct {
    std::string_view label;
    std::string name, yaml;
    std::string_view error;
  } kCases[] = {
      {"space in the document's name", "sea", document("deep ocean"), kSpacedName},
      // The name test would fail too; the document is reported first.
      {"taken name too", "light", document("deep ocean"), kSpacedName},
      {"empty text", "sea", "", "Invalid theme YAML: YAML parse error: missing field `name`"},
      {"bad colour", "sea", document("ocean", "12345"),
       "Invalid theme YAML: Invalid theme: bg_canvas has invalid color format: 12345"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto created = create_theme(pool(), {.name = c.name, .display_name = "Sea", .yaml_content = c.yaml});
    EXPECT_EQ(error_of(created), c.error);
  }
  EXPECT_EQ(names().size(), 4u);
}

// The rules for names apply to the name inside the document. The row's own name may hold a space
// and capitals, and its display name may be empty.
TEST_F(ThemeCommands, StoresTheInputsWithoutTestingTheirForm) {
  auto created = create_theme(pool(), {.name = "Sea Side", .display_name = "", .yaml_content = document("ocean")});
  ASSERT_TRUE(created.has_value()) << created.error().text;
  EXPECT_EQ(by_name("Sea Side").display_name, "");
}

TEST_F(ThemeCommands, KeepsAWorkspaceThatExistsAndRefusesOneThatDoesNot) {
  // The workspace row has to exist first, since themes refer to it by a foreign key. It is written
  // through the database file's path and not through a theme command.
  kavex::testing::exec_sql(home().db_path(),
                           "INSERT INTO workspaces (id, name, created_at, updated_at) "
                           "VALUES ('ws-1', 'Work', 1, 1)");
  const database::Theme kept = create("sea", "ws-1");
  EXPECT_EQ(kept.workspace_id, "ws-1");
  EXPECT_EQ(by_name("sea").workspace_id, "ws-1");

  // The name is free and the document valid, so the call gets as far as the insert. There the
  // foreign key refuses the unknown workspace, and no row may remain.
  auto orphan = create_theme(
      pool(),
      {.name = "lake", .display_name = "Lake", .yaml_content = document("lake"), .workspace_id = "no-such-workspace"});
  EXPECT_EQ(error_of(orphan), "Database error: FOREIGN KEY constraint failed");
  EXPECT_FALSE(get_theme(pool(), "lake").value_or(std::nullopt).has_value());
}

// Identity, workspace and creation time must survive an update. The new document calls itself
// "river", yet the row is still found under "sea", so an update does not rename a theme.
TEST_F(ThemeCommands, UpdatesTheDocumentAndDisplayNameOnly) {
  kavex::testing::exec_sql(home().db_path(),
                           "INSERT INTO workspaces (id, name, created_at, updated_at) "
                           "VALUES ('ws-1', 'Work', 1, 1)");
  const database::Theme before = create("sea", "ws-1");
  const std::string yaml = document("river");  // its own name differs from the row's
  auto updated = update_theme(pool(), {.id = before.id, .yaml_content = yaml, .display_name = "River"});
  ASSERT_TRUE(updated.has_value()) << updated.error().text;

  const database::Theme after = by_name("sea");
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.yaml_content, yaml);
  EXPECT_EQ(after.display_name, "River");
  EXPECT_EQ(after.is_builtin, 0);
  EXPECT_EQ(after.workspace_id, "ws-1");
  EXPECT_EQ(after.created_at, before.created_at);
  // Not strictly greater: both calls can fall within the same tick of the clock.
  EXPECT_GE(after.updated_at, before.updated_at);
}

// The cases fix the order of the tests in update_theme: the document first, then whether the row
// may be changed. A bad document is therefore reported even for an id that does not exist or
// belongs to a built-in theme.
TEST_F(ThemeCommands, RefusesUpdatesOfBuiltInsMissingRowsAndBadDocuments) {
  const std::string dark_id = by_name("dark").id;
  const std::string dark_yaml = by_name("dark").yaml_content;
  const database::Theme sea = create("sea");
  static const struct {
    std::string_view label;
    std::string id, yaml;
    std::string_view error;
  } kCases[] = {
      {"built-in", dark_id, document("dark"), "Cannot modify built-in themes"},
      {"no such id", "no-such-id", document("sea"), "Theme not found"},
      {"bad document for no such id", "no-such-id", document("deep ocean"), kSpacedName},
      {"bad document for a built-in", dark_id, document("deep ocean"), kSpacedName},
      {"bad document for a user theme", sea.id, "",
       "Invalid theme YAML: YAML parse error: missing field `name`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto updated = update_theme(pool(), {.id = c.id, .yaml_content = c.yaml, .display_name = "X"});
    EXPECT_EQ(error_of(updated), c.error);
  }
  // The texts saved before the loop are compared with the rows now, to show that a refused update
  // wrote nothing.
  EXPECT_EQ(by_name("dark").yaml_content, dark_yaml);
  EXPECT_EQ(by_name("sea").yaml_content, sea.yaml_content);
  EXPECT_EQ(by_name("sea").display_name, "Sea");
}

// Refusing to delete is not an error: a built-in theme and an unknown id both give a successful
// result holding false. The order of the rows matters, as "user theme again" relies on the case
// before it having removed the theme.
TEST_F(ThemeCommands, DeletesOnlyUserThemes) {
  const std::string sea_id = create("sea").id;
  const struct {
    std::string_view label;
    std::string id;
    bool deleted;
  } cases[] = {
      {"built-in", by_name("light").id, false},
      {"no such id", "no-such-id", false},
      {"user theme", sea_id, true},
      {"user theme again", sea_id, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto deleted = delete_theme(pool(), c.id);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().text;
    EXPECT_EQ(*deleted, c.deleted);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"cyber", "dark", "light", "pitch-black"}));
}

// Case and trailing blanks count. No match is a successful call with an empty optional, which is
// why the result itself is asserted before its content is looked at.
TEST_F(ThemeCommands, FindsAThemeByItsExactName) {
  static constexpr struct {
    std::string_view name;
    bool found;
  } kCases[] = {{"light", true}, {"Light", false}, {"light ", false}, {"nothing", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto theme = get_theme(pool(), c.name);
    ASSERT_TRUE(theme.has_value()) << theme.error().text;
    EXPECT_EQ(theme->has_value(), c.found);
  }
}

// With the pool closed, each command must hand on the database's message behind "Database error: "
// and not report an empty list, a missing theme or a false.
TEST_F(ThemeCommands, ReportsTheDatabaseErrorWhenAStatementCannotRun) {
  pool().close();
  const std::string closed = "Database error: attempted to acquire a connection on a closed pool";
  EXPECT_EQ(error_of(get_themes(pool())), closed);
  EXPECT_EQ(error_of(get_theme(pool(), "light")), closed);
  // The document has to be valid here: a bad one would be reported before the pool is touched and
  // hide the error this test is after. The same holds for the update below.
  EXPECT_EQ(error_of(create_theme(pool(), {.name = "sea", .display_name = "Sea", .yaml_content = document("sea")})),
            closed);
  EXPECT_EQ(error_of(update_theme(pool(), {.id = "x", .yaml_content = document("sea"), .display_name = "Sea"})),
            closed);
  EXPECT_EQ(error_of(delete_theme(pool(), "x")), closed);
}

// Unlike create_theme and update_theme, this call adds no "Invalid theme YAML: " in front; its
// error is exactly what ThemeError::display() gives.
TEST(ValidateThemeYaml, AnswersTrueOrTheBareThemeError) {
  static const struct {
    std::string_view label;
    std::string yaml;
    std::optional<std::string_view> error;
  } kCases[] = {
      {"valid", document("ocean"), std::nullopt},
      {"empty", "", "YAML parse error: missing field `name`"},
      {"spaced name", document("deep ocean"),
       "Invalid theme: Theme name cannot contain spaces (use kebab-case)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto valid = validate_theme_yaml(c.yaml);
    if (c.error) {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text, *c.error);
    } else {
      ASSERT_TRUE(valid.has_value()) << valid.error().text;
      EXPECT_TRUE(*valid);
    }
  }
}

// The document is judged before the database is asked: a rejected one is reported even when the
// database cannot run a statement.
TEST_F(ThemeCommands, ReportTheDocumentBeforeTheDatabase) {
  pool().close();
  // An empty text fails on its first required key. Had the database been asked first, the message
  // would be the closed-pool error of the test above.
  EXPECT_EQ(error_of(create_theme(pool(), {.name = "sea", .display_name = "Sea", .yaml_content = ""})),
            "Invalid theme YAML: YAML parse error: missing field `name`");
  EXPECT_EQ(error_of(update_theme(pool(), {.id = "x", .yaml_content = "", .display_name = "Sea"})),
            "Invalid theme YAML: YAML parse error: missing field `name`");
  EXPECT_TRUE(validate_theme_yaml(document("sea")).value_or(false));  // needs no database
}

}  // namespace
}  // namespace kavex::themes
