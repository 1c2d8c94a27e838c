// The built-in themes' rows, seeded at every start right after the migrations.

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "database/queries.hpp"
#include "themes/theme_builtin.hpp"
#include "themes/theme_yaml.hpp"
#include "themes/themes.hpp"

namespace kavex::themes {

using database::DbError;
using database::DbResult;
using database::Pool;

DbResult<void> upsert_builtin_themes(Pool& pool, std::span<const BuiltinThemeText> texts) {
  const std::int64_t now = core::unix_seconds_now();
  for (const auto& [name, definition] : parse_builtin_themes(texts)) {
    // The writer's text is stored, not the embedded one: LF line ends, every key present.
    auto yaml = write_theme_yaml(definition);
    if (!yaml) return std::unexpected(DbError::migration(yaml.error().text));
    // Insert first, then read: a row that appeared meanwhile (another process starting on the
    // same file) is accepted instead of failing the start on the unique name.
    auto inserted = pool.execute(
        "INSERT INTO themes (id, name, display_name, yaml_content, is_builtin, workspace_id, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 1, NULL, ?, ?) ON CONFLICT(name) DO NOTHING",
        core::new_uuid_v4(), name, definition.display_name, *yaml, now, now);
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 1) continue;
    auto existing = database::get_theme_by_name(pool, name);
    if (!existing) return std::unexpected(existing.error());
    // A user's theme under a built-in name stays exactly as it is.
    if (!*existing || (*existing)->is_builtin != 1) continue;
    auto updated = pool.execute("UPDATE themes SET yaml_content = ?, display_name = ?, updated_at = ? WHERE id = ?",
                                *yaml, definition.display_name, now, (*existing)->id);
    if (!updated) return std::unexpected(updated.error());
  }
  return {};
}

DbResult<void> seed_builtin_themes(Pool& pool) { return upsert_builtin_themes(pool, builtin_theme_texts()); }

}  // namespace kavex::themes
