// The note made for a Markdown file: its grid cell, its title, and the grid a dropped file joins.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "nodes/file_note.hpp"
#include "nodes/wiki_fixture.hpp"

namespace kavex::testing {
namespace {

using nodes::kImportRowPitch;
using nodes::kWorkspaceRowPitch;

// Cells run five to a row: x is 100 + 250 * (n % 5) and y is 100 + row_pitch * (n / 5) with
// whole-number division. So n = 12 at a pitch of 250 is column 2, row 2, which gives 600, 600.
TEST(FileNote, FillsRowsOfFiveAtTheCallersRowPitch) {
  static constexpr struct { std::uint64_t n; double row_pitch; double x, y; } kCases[] = {
      {0, kImportRowPitch, 100, 100},
      {4, kImportRowPitch, 1100, 100},
      {5, kImportRowPitch, 100, 350},  // an import's next row is 250 down
      {12, kImportRowPitch, 600, 600},
      {3, kWorkspaceRowPitch, 850, 100},
      {5, kWorkspaceRowPitch, 100, 300},  // a joining note's next row is 200 down
      {11, kWorkspaceRowPitch, 350, 500},
      {4'000'000'001, kWorkspaceRowPitch, 350, 160'000'000'100},  // past 32 bits
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.n << " at " << c.row_pitch);
    EXPECT_EQ(nodes::file_note_place(c.n, c.row_pitch), (nodes::GridPlace{c.x, c.y}));
    // The note must carry the same cell that file_note_place answers, so the two can't drift
    // apart.
    const auto note = nodes::note_from_file({.path = "a.md", .text = ""}, c.n, c.row_pitch);
    EXPECT_EQ(note.canvas_x, c.x);
    EXPECT_EQ(note.canvas_y, c.y);
  }
}

// The title is cut at the last dot of the final path component, so "a.b.md" keeps its inner dot. A
// dot that leads the name cuts nothing, while "..md" has a second dot and leaves ".". A name that
// is not valid UTF-8, or a path ending in a slash, falls back to "Untitled".
TEST(FileNote, TitleIsTheNameUpToItsLastDot) {
  static constexpr struct { std::string_view path, title; } kCases[] = {
      {"/v/Plan.md", "Plan"},
      {"/v/a.b.md", "a.b"},
      {"/v/.md", ".md"},  // its only dot leads the name
      {"/v/..md", "."},
      {"/v/README", "README"},
      {"plain.md", "plain"},
      {"/v/\xff\xfe.md", "Untitled"},
      {"/v/", "Untitled"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(nodes::file_note_title(c.path), c.title);
  }
}

// Both calls use the same path. The optional fields come only from the caller, so the second note
// has no file_path even though it was read from a file.
TEST(FileNote, BindsOnlyWhatItIsGiven) {
  const auto bound = nodes::note_from_file(
      {.path = "/v/x/Plan.md", .text = "body", .file_path = "/v/x/Plan.md", .checksum = "c", .workspace_id = "w"}, 0,
      kImportRowPitch);
  EXPECT_EQ(bound.title, "Plan");
  EXPECT_EQ(bound.markdown_content, "body");
  EXPECT_EQ(bound.file_path, "/v/x/Plan.md");
  EXPECT_EQ(bound.checksum, "c");
  EXPECT_EQ(bound.workspace_id, "w");
  EXPECT_EQ(bound.node_type, "note");
  EXPECT_EQ(bound.width, 200.0);
  EXPECT_EQ(bound.height, 120.0);
  EXPECT_EQ(bound.created_at, bound.updated_at);
  EXPECT_EQ(bound.id.size(), 36u);
  const auto loose = nodes::note_from_file({.path = "/v/x/Plan.md", .text = "body"}, 0, kImportRowPitch);
  EXPECT_FALSE(loose.file_path || loose.checksum || loose.workspace_id);
  // Two notes from one path still get different ids, so an id can't be used to find the file
  // again.
  EXPECT_NE(loose.id, bound.id);
}

using DroppedFile = WikiGraph;

// A dropped file takes the cell after the workspace's live notes, on the workspace's rows.
TEST_F(DroppedFile, StartsTheNextRowTwoHundredDown) {
  for (int i = 0; i < 5; ++i) note("n" + std::to_string(i), "N" + std::to_string(i), "");
  note("gone", "Gone", "");
  // The deleted note must not take up a cell. Five live notes fill cells 0 to 4, so the new one
  // gets n = 5, at 100, 300; counting "gone" as well would make it n = 6, at x = 350.
  ASSERT_TRUE(pool().execute("UPDATE nodes SET deleted_at = 1 WHERE id = 'gone'").has_value());
  write_file(vault_ / "Sixth.md", "six");
  const Json n = ok("create_node_from_file", {{"filePath", file("Sixth.md")}, {"workspaceId", "w"}});
  EXPECT_EQ(n["canvas_x"], 100.0);
  EXPECT_EQ(n["canvas_y"], 300.0);
  EXPECT_EQ(n["width"], 200.0);
  EXPECT_EQ(n["height"], 120.0);
}

}  // namespace
}  // namespace kavex::testing
