// The one-column note updates. Each is one statement on the pool, by id alone (many notes'
// positions: one statement each, in one transaction): an unknown id changes nothing, and a
// soft-deleted note's row is written like a live one.

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "workspaces/path_guard.hpp"
#include "core/json_writer.hpp"
#include "core/log_line.hpp"
#include "core/time.hpp"
#include "database/database.hpp"
#include "database/queries.hpp"
#include "nodes/nodes.hpp"

namespace kavex::nodes {

namespace {

constexpr std::string_view kUpdatePosition = "UPDATE nodes SET canvas_x = ?, canvas_y = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateSize = "UPDATE nodes SET width = ?, height = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateColor = "UPDATE nodes SET color_theme = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateWorkspace = "UPDATE nodes SET workspace_id = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kUpdateTags = "UPDATE nodes SET tags = ?, updated_at = ? WHERE id = ?";
// The stored checksum belongs to the bytes of the file bound before, so it is cleared in the same
// statement that changes the path. This happens even when the new path equals the old one.
constexpr std::string_view kUpdateFilePath =
    "UPDATE nodes SET file_path = ?, checksum = NULL, updated_at = ? WHERE id = ?";

// Runs one update with the values, then updated_at, then the id.
template <class... Values>
core::Result<void> update_row(database::Pool& pool, std::string_view sql, const std::string& id,
                              const Values&... values) {
  const std::int64_t now = core::unix_seconds_now();
  // Arguments bind by position, so the values must come in the order of the statement's SET list,
  // and each statement used here must end with updated_at and then id. The row count is dropped,
  // which is why an unknown id still counts as success.
  auto done = pool.execute(sql, values..., now, id);
  if (!done) return std::unexpected(done.error().to_error());
  return {};
}

}  // namespace

std::string shortest_decimal(double value) {
  // Fixed notation, shortest digits that read back as the same double: 200 for 200.0, never 1e+20.
  char buffer[512];
  // The buffer holds any finite double in fixed notation: the largest has 309 digits before the
  // point, and the tiniest need a little over 320 characters.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

std::string encode_tags(const std::vector<std::string>& tags) {
  core::JsonWriter out;
  out.begin_array();
  // An empty list still yields an array, "[]", so a note whose tags were all removed stores that
  // text rather than an absent value.
  for (const std::string& tag : tags) out.value(tag);
  out.end_array();
  return out.take();
}

core::Result<void> update_node_position(database::Pool& pool, const std::string& id, double x, double y) {
  return update_row(pool, kUpdatePosition, id, x, y);
}

core::Result<std::int64_t> update_node_positions(database::Pool& pool,
                                                 const std::vector<database::NodePosition>& positions) {
  for (const database::NodePosition& p : positions) {
    // Catches NaN as well as both infinities. The whole list is checked in its own pass, so a bad
    // last entry is found before a transaction is even begun.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      return core::fail(fmt::format("Invalid position for note {}: coordinates must be finite numbers", p.id));
    }
  }
  if (positions.empty()) return 0;
  auto tx = database::Transaction::begin(pool);
  if (!tx) return std::unexpected(tx.error().to_error());
  // Read once, so that all notes moved by one call carry the same updated_at.
  const std::int64_t now = core::unix_seconds_now();
  std::int64_t written = 0;
  for (const database::NodePosition& p : positions) {
    auto done = (*tx)->execute(kUpdatePosition, p.x, p.y, now, p.id);
    if (!done) return std::unexpected(done.error().to_error());  // rolled back: nothing stored
    // Sums rows per statement, not distinct notes: for entries a, b, a with b unknown, the answer
    // is 2.
    written += *done;
  }
  // The count is answered only once the commit has succeeded; a failed commit gives the error
  // instead.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().to_error());
  return written;
}

// Runs its statement directly instead of through update_row, because the same display text goes
// both to standard error and into the returned error. The success line means that the statement
// ran, not that a row matched the id.
core::Result<void> update_node_size(database::Pool& pool, const std::string& id, double width, double height) {
  core::print_line(stdout, "[update_node_size] id={}, width={}, height={}", id, shortest_decimal(width),
                                       shortest_decimal(height));
  const std::int64_t now = core::unix_seconds_now();
  auto done = pool.execute(kUpdateSize, width, height, now, id);
  if (!done) {
    const std::string text = done.error().display();
    core::print_line(stderr, "[update_node_size] ERROR: {}", text);
    return core::fail(text);
  }
  core::print_line(stdout, "[update_node_size] Success for {}", id);
  return {};
}

core::Result<void> update_node_color(database::Pool& pool, const std::string& id,
                                     const std::optional<std::string>& color) {
  return update_row(pool, kUpdateColor, id, color);
}

// Changes the workspace column alone: the note's file is not moved and its file_path stays. When
// both are to change, set the workspace first, since update_node_file_path checks a path against
// the workspace stored in the row.
core::Result<void> update_node_workspace(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& workspace_id) {
  return update_row(pool, kUpdateWorkspace, id, workspace_id);
}

core::Result<void> update_node_tags(database::Pool& pool, const std::string& id, const std::vector<std::string>& tags) {
  return update_row(pool, kUpdateTags, id, encode_tags(tags));
}

// Binds the note to a file, or unbinds it when the path is absent or empty; both of those skip the
// vault check and store no path. Only the row changes here, and no file is created, moved or read
// for its text.
core::Result<void> update_node_file_path(database::Pool& pool, const std::string& id,
                                         const std::optional<std::string>& file_path) {
  std::optional<std::string> stored;
  if (file_path && !file_path->empty()) {
    auto note = database::get_node_by_id(pool, id);
    if (!note) return std::unexpected(note.error().to_error());
    // The lookup finds live notes only, so an unknown or soft-deleted id is checked as a note of
    // no workspace.
    const std::optional<std::string> workspace_id = *note ? (*note)->workspace_id : std::nullopt;
    auto admitted = workspaces::ensure_note_path_in_vault(pool, workspace_id, *file_path);
    // A refused path returns before the update, leaving the old path and its checksum in place.
    if (!admitted) return std::unexpected(admitted.error());
    stored = *file_path;  // as the caller spells it, not the canonical form
  }
  return update_row(pool, kUpdateFilePath, id, stored);
}

// For text that was read from the note's file, so the file is not written back. The checksum must
// be that of the file's bytes, because a later retitle compares the two to tell whether the file
// was edited outside.
core::Result<void> update_node_content_from_file(database::Pool& pool, const std::string& id,
                                                 const std::string& content, const std::string& checksum) {
  auto done = database::update_node_content_and_checksum(pool, id, content, checksum);
  if (!done) return std::unexpected(done.error().to_error());
  return {};
}

}  // namespace kavex::nodes
