#pragma once
// Theme rows and the theme command bodies. They block on the pool: workers only, never the GTK
// main thread. They do not know the router; commands/ binds names to them and reads arguments.
// Each body that needs the database takes the pool as its first argument; the router hands it the
// published one, tests their own.
// Errors carry their final text: a fixed text below, "Invalid theme YAML: {}" around the
// ThemeError's display text, or the DbError's display text.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/inputs.hpp"
#include "database/pool.hpp"
#include "database/records.hpp"
#include "themes/theme_builtin.hpp"

namespace kavex::themes {

// The inputs of create_theme and update_theme, with the other commands' inputs and their field
// tables in database/inputs.hpp. `yaml_content` is stored as sent once parse_theme_yaml accepts it.
using database::CreateThemeInput;
using database::UpdateThemeInput;

// Every theme, built-ins first, each group ordered by name (byte order).
core::Result<std::vector<database::Theme>> get_themes(database::Pool& pool);

// The theme named exactly `name`, or nothing.
core::Result<std::optional<database::Theme>> get_theme(database::Pool& pool, std::string_view name);

// Stores a new user theme under a new id and answers its row. Fails "Theme with name '{}'
// already exists" when any theme, built-in or not, has the input's name.
core::Result<database::Theme> create_theme(database::Pool& pool, const CreateThemeInput& input);

// Replaces a user theme's document and display name. Fails "Theme not found" or "Cannot modify
// built-in themes"; on success the row has changed.
core::Result<void> update_theme(database::Pool& pool, const UpdateThemeInput& input);

// Deletes a user theme. False, and nothing changed, when `id` names a built-in or nothing.
core::Result<bool> delete_theme(database::Pool& pool, std::string_view id);

// True when the text is a valid theme document; never false: a rejected text fails with the
// ThemeError's display text. Touches no database.
core::Result<bool> validate_theme_yaml(std::string_view yaml_content);

// Keeps a row of each built-in theme, refreshed from this build; a user's theme of the same name
// is never touched. A text the theme check rejects gets no row. A row that another process
// inserted meanwhile is taken as found, never a failure. `texts` is there for tests.
database::DbResult<void> upsert_builtin_themes(database::Pool& pool, std::span<const BuiltinThemeText> texts);
// The start-up step: `upsert_builtin_themes` with this build's texts, right after the migrations.
database::DbResult<void> seed_builtin_themes(database::Pool& pool);

}  // namespace kavex::themes
