/*
 * Reads and writes theme rows through the pool and turns each failed step into a core::Error.
 * Creating and updating check the YAML before any query, so a refused document leaves the table as
 * it was. No transaction joins a read to the write after it, so a row may change in between and
 * the write has to hold up by itself.
 */
#include "themes/themes.hpp"

#include <fmt/format.h>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/queries.hpp"
#include "themes/theme_yaml.hpp"

namespace kavex::themes {

namespace {

constexpr std::string_view kSelectById = "SELECT * FROM themes WHERE id = ?";

// The bare std::unexpected converts to a core::Result of whatever value type the caller returns,
// so one helper serves them all.
std::unexpected<core::Error> db_failure(const database::DbError& error) {
  return std::unexpected(error.to_error());
}

// Nothing means accepted. The parsed record is dropped, as callers store the raw text. Prefixes
// stack: a syntax error reads "Invalid theme YAML: YAML parse error: ...".
std::optional<core::Error> reject_document(std::string_view yaml_content) {
  auto parsed = parse_theme_yaml(yaml_content);
  if (parsed) return std::nullopt;
  return core::Error{fmt::format("Invalid theme YAML: {}", parsed.error().display())};
}

}  // namespace

core::Result<std::vector<database::Theme>> get_themes(database::Pool& pool) {
  auto rows = pool.fetch_all("SELECT * FROM themes ORDER BY is_builtin DESC, name", database::theme_from_row);
  if (!rows) return db_failure(rows.error());
  return std::move(*rows);
}

// Two layers: an error means the query failed, while a success holding an empty optional means no
// theme has that name.
core::Result<std::optional<database::Theme>> get_theme(database::Pool& pool, std::string_view name) {
  auto row = database::get_theme_by_name(pool, name);
  if (!row) return db_failure(row.error());
  return std::move(*row);
}

core::Result<database::Theme> create_theme(database::Pool& pool, const CreateThemeInput& input) {
  if (auto rejected = reject_document(input.yaml_content)) return std::unexpected(*rejected);
  // Two racing creates of one name: the table's UNIQUE name fails the second insert.
  auto existing = database::get_theme_by_name(pool, input.name);
  if (!existing) return db_failure(existing.error());
  // The name compared and stored is the input's; the one inside the YAML plays no part here.
  if (*existing) return core::fail(fmt::format("Theme with name '{}' already exists", input.name));

  // One clock reading serves both stamps, so a new row starts with created_at equal to updated_at.
  const std::int64_t now = core::unix_seconds_now();
  database::Theme theme{
      .id = core::new_uuid_v4(),
      .name = input.name,
      .display_name = input.display_name,
      .yaml_content = input.yaml_content,
      .is_builtin = 0,
      .workspace_id = input.workspace_id,
      .created_at = now,
      .updated_at = now,
  };
  auto inserted = pool.execute(
      "INSERT INTO themes (id, name, display_name, yaml_content, is_builtin, workspace_id, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      theme.id, theme.name, theme.display_name, theme.yaml_content, theme.is_builtin, theme.workspace_id,
      theme.created_at, theme.updated_at);
  if (!inserted) return db_failure(inserted.error());
  return theme;
}

core::Result<void> update_theme(database::Pool& pool, const UpdateThemeInput& input) {
  if (auto rejected = reject_document(input.yaml_content)) return std::unexpected(*rejected);
  // This read exists to choose the message: the UPDATE alone would report 0 rows both for a
  // missing id and for a built-in.
  auto row = pool.fetch_optional(kSelectById, database::theme_from_row, input.id);
  if (!row) return db_failure(row.error());
  if (!*row) return core::fail("Theme not found");
  if ((*row)->is_builtin == 1) return core::fail("Cannot modify built-in themes");
  // The is_builtin test again: a built-in row stays as it is whatever happened since the read.
  auto updated = pool.execute(
      "UPDATE themes SET yaml_content = ?, display_name = ?, updated_at = ? WHERE id = ? AND "
      "is_builtin = 0",
      input.yaml_content, input.display_name, core::unix_seconds_now(), input.id);
  if (!updated) return db_failure(updated.error());
  // Deleted (or replaced by a built-in) since the read: nothing was saved, so say so.
  if (*updated == 0) return core::fail("Theme not found");
  return {};
}

core::Result<bool> delete_theme(database::Pool& pool, std::string_view id) {
  // The guard sits in the statement, so no earlier read is needed; a built-in matches no row and
  // counts as 0.
  auto deleted = pool.execute("DELETE FROM themes WHERE id = ? AND is_builtin = 0", id);
  if (!deleted) return db_failure(deleted.error());
  return *deleted > 0;
}

core::Result<bool> validate_theme_yaml(std::string_view yaml_content) {
  auto parsed = parse_theme_yaml(yaml_content);
  // Passes on the display text without the "Invalid theme YAML: " prefix that reject_document
  // adds.
  if (!parsed) return core::fail(parsed.error().display());
  return true;
}

}  // namespace kavex::themes
