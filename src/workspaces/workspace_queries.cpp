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

// A file the guard admitted, read as text through the descriptors it was reached by, so a link
// swapped in afterwards cannot redirect the read.
core::Result<std::string> read_guarded_text(database::Pool& pool, const std::string& path) {
  auto reached = reach_guarded(pool, path);
  if (!reached) return std::unexpected(reached.error());
  auto fail_read = [&](const platform::FsError& e) -> core::Result<std::string> {
    // A link met where the guard saw none was swapped in since: the guard's own refusal.
    if (e.kind == platform::FsError::Kind::Link) return core::fail(platform::FsError{.kind = platform::FsError::Kind::Escapes}.display());
    const std::string reason = e.kind == platform::FsError::Kind::Io ? e.os_text : e.display();
    return core::fail(fmt::format("Failed to read {}: {}", path, reason));
  };
  auto fd = platform::open_regular_at(reached->place, reached->path);
  if (!fd) return fail_read(fd.error());
  auto bytes = platform::read_all(*fd, platform::kMaxUserFileBytes, reached->path);
  if (!bytes) return fail_read(bytes.error());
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
