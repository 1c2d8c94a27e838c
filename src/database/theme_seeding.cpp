// Step 7 of the migration sequence: a row for each built-in theme, refreshed from this build.

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/migrations.hpp"
#include "database/queries.hpp"
#include "themes/theme_builtin.hpp"
#include "themes/theme_yaml.hpp"

namespace kavex::database {

DbResult<void> upsert_builtin_themes(Pool& pool, std::span<const themes::BuiltinThemeText> texts) {
  const std::int64_t now = core::unix_seconds_now();
  for (const auto& [name, definition] : themes::parse_builtin_themes(texts)) {
    // The writer's text is stored, not the embedded one: LF line ends, every key present.
    auto yaml = themes::write_theme_yaml(definition);
    if (!yaml) return std::unexpected(DbError::migration(yaml.error().text));
    auto existing = get_theme_by_name(pool, name);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
      // A user's theme under a built-in name stays exactly as it is.
      if ((*existing)->is_builtin != 1) continue;
      auto updated = pool.execute("UPDATE themes SET yaml_content = ?, display_name = ?, updated_at = ? WHERE id = ?",
                                  *yaml, definition.display_name, now, (*existing)->id);
      if (!updated) return std::unexpected(updated.error());
      continue;
    }
    auto inserted = pool.execute(
        "INSERT INTO themes (id, name, display_name, yaml_content, is_builtin, workspace_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 1, NULL, ?, ?)",
        core::new_uuid_v4(), name, definition.display_name, *yaml, now, now);
    if (!inserted) return std::unexpected(inserted.error());
  }
  return {};
}

}  // namespace kavex::database
