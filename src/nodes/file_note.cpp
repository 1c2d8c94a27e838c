/*
 * Turns a file already read from disk into a note record, which is handed back rather than stored.
 * The title comes from the file's path and the canvas spot from a cell number chosen by the
 * caller; whether that cell is already occupied is not looked at here.
 */
#include "nodes/file_note.hpp"

#include <utility>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

namespace kavex::nodes {

namespace {

constexpr std::uint64_t kColumns = 5;
constexpr double kColumnPitch = 250.0;
constexpr double kMargin = 100.0;  // from the canvas origin to the first cell

}  // namespace

GridPlace file_note_place(std::uint64_t n, double row_pitch) {
  // Cell 7 with a row pitch of 200 lands at (600, 300): 7 % 5 = 2 columns across, 7 / 5 = 1 row
  // down. The division must stay integral, hence the cast around its result.
  return {double(n % kColumns) * kColumnPitch + kMargin, double(n / kColumns) * row_pitch + kMargin};
}

std::string file_note_title(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (stem.empty() || !core::is_valid_utf8(stem)) return "Untitled";
  return std::string(stem);
}

database::Node note_from_file(FileNote file, std::uint64_t n, double row_pitch) {
  const GridPlace place = file_note_place(n, row_pitch);
  const std::int64_t now = core::unix_seconds_now();
  return {.id = core::new_uuid_v4(),
          .title = file_note_title(file.path),
          .file_path = std::move(file.file_path),
          .markdown_content = std::move(file.text),
          .node_type = "note",
          .canvas_x = place.x,
          .canvas_y = place.y,
          .width = 200.0,
          .height = 120.0,
          .workspace_id = std::move(file.workspace_id),
          .checksum = std::move(file.checksum),
          .created_at = now,
          .updated_at = now};
}

}  // namespace kavex::nodes
