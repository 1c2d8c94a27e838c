// The workspace readings and the guarded reads of vault files.

#include <fmt/format.h>

#include "workspaces/path_guard.hpp"
#include "core/checksum.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "platform/files.hpp"
#include "workspaces/workspaces.hpp"

namespace kavex::workspaces {

namespace {

// A file the guard admitted, read as text. The canonical path it checked is the one opened, so a
// link swapped in afterwards cannot redirect the read.
core::Result<std::string> read_guarded_text(database::Pool& pool, const std::string& path) {
  auto admitted = ensure_path_in_vault(pool, path);
  if (!admitted) return std::unexpected(admitted.error());
  auto bytes = platform::read_regular_file(*admitted, platform::kMaxUserFileBytes);
  if (!bytes) {
    const auto& e = bytes.error();
    const std::string reason = e.kind == platform::FsError::Kind::Io ? e.os_text : e.display();
    return core::fail(fmt::format("Failed to read {}: {}", path, reason));
  }
  // The interface receives text; bytes that are not UTF-8 would make the answer invalid JSON.
  if (!core::is_valid_utf8(*bytes)) return core::fail(fmt::format("Failed to read {}: invalid UTF-8", path));
  return std::move(*bytes);
}

}  // namespace

core::Result<std::vector<Workspace>> get_workspaces(database::Pool& pool) {
  return database::to_result(database::get_all_workspaces(pool));
}

core::Result<std::optional<Workspace>> get_workspace(database::Pool& pool, const std::string& id) {
  return database::to_result(database::get_workspace_by_id(pool, id));
}

core::Result<std::string> read_file_content(database::Pool& pool, const std::string& path) {
  return read_guarded_text(pool, path);
}

core::Result<database::FileWithChecksum> read_file_with_checksum(database::Pool& pool, const std::string& path) {
  auto text = read_guarded_text(pool, path);
  if (!text) return std::unexpected(text.error());
  std::string checksum = core::content_checksum(*text);
  return database::FileWithChecksum{std::move(*text), std::move(checksum)};
}

}  // namespace kavex::workspaces
