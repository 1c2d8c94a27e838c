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

// The bytes of a file the guard admitted, read through the descriptors it was reached by, so a
// link swapped in afterwards cannot redirect the read. Read once, under the shared lock: a file
// held under an edit lock is refused ("Resource temporarily unavailable").
core::Result<std::string> read_guarded_bytes(database::Pool& pool, const std::string& path) {
  auto reached = reach_guarded(pool, path);
  if (!reached) return std::unexpected(reached.error());
  auto fail_read = [&](const platform::FsError& e) -> core::Result<std::string> {
    // A link met where the guard saw none was swapped in since: the guard's own refusal.
    if (e.kind == platform::FsError::Kind::Link) return core::fail(platform::FsError{.kind = platform::FsError::Kind::Escapes}.display());
    const bool system_text = e.kind == platform::FsError::Kind::Io || e.kind == platform::FsError::Kind::FileLocked;
    return core::fail(fmt::format("Failed to read {}: {}", path, system_text ? e.os_text : e.display()));
  };
  auto fd = platform::open_regular_at(reached->place, reached->path);
  if (!fd) return fail_read(fd.error());
  auto bytes = platform::read_all(*fd, platform::kMaxUserFileBytes, reached->path);
  if (!bytes) return fail_read(bytes.error());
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
  auto bytes = read_guarded_bytes(pool, path);
  if (!bytes) return bytes;
  // The interface receives text: bytes that are not UTF-8 are refused, never passed on.
  if (!core::is_valid_utf8(*bytes)) {
    return core::fail(fmt::format("Failed to read {}: stream did not contain valid UTF-8", path));
  }
  return bytes;
}

core::Result<database::FileWithChecksum> read_file_with_checksum(database::Pool& pool, const std::string& path) {
  auto bytes = read_guarded_bytes(pool, path);
  if (!bytes) return std::unexpected(bytes.error());
  // The checksum is of the bytes on disk; the text replaces what is not UTF-8.
  std::string checksum = core::content_checksum(*bytes);
  return database::FileWithChecksum{core::to_valid_utf8(*bytes), std::move(checksum)};
}

}  // namespace kavex::workspaces
