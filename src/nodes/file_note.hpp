#pragma once
// The note made for a Markdown file: by the vault import, for a dropped file, and by the
// watcher's sync of vault files that have no note. Pure but for a new id and the clock; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/records.hpp"

namespace kavex::nodes {

// How far apart the rows of new file notes lie. An import lays out a whole folder at once and
// spreads it wider; notes that join a workspace one by one (a dropped file, a file the watcher
// finds) keep the tighter rows of the workspace's grid.
inline constexpr double kImportRowPitch = 250.0;
inline constexpr double kWorkspaceRowPitch = 200.0;

struct GridPlace {
  double x = 0.0;
  double y = 0.0;

  bool operator==(const GridPlace&) const = default;
};

// Cell `n`, counted from 0, of the grid that file notes fill: rows of five from (100, 100), 250
// apart across and `row_pitch` apart down.
GridPlace file_note_place(std::uint64_t n, double row_pitch);

// The title of a note made from the file at `path`: its name up to the last "." (a name whose only
// dot leads it counts whole), "Untitled" when that is empty or not UTF-8.
std::string file_note_title(std::string_view path);

struct FileNote {
  std::string_view path;  // the file as found: its name gives the title
  std::string text;       // the file's text, valid UTF-8
  std::optional<std::string> file_path;  // the file the note is bound to; none: an unbound note
  std::optional<std::string> checksum;   // of `text`, given with `file_path`
  std::optional<std::string> workspace_id;
};

// A note of type "note", 200 by 120, in grid cell `n` (see file_note_place), with a new id,
// created and updated now.
database::Node note_from_file(FileNote file, std::uint64_t n, double row_pitch);

}  // namespace kavex::nodes
