// The rule that turns a note title into its file name.

#include "nodes/file_names.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kavex::nodes {
namespace {

TEST(SanitizeFileName, TurnsTitlesIntoNames) {
  static constexpr struct {
    std::string_view title;
    std::string_view name;
  } kCases[] = {
      {"Plain title", "Plain title.md"},
      {"a/b:c?d", "a_b_c_d.md"},
      {"\"*<>\\|", "______.md"},
      {"a..b", "a_b.md"},
      {"...", "_..md"},
      {"....", "__.md"},
      {".....", "__..md"},
      {"../../etc/passwd", "____etc_passwd.md"},
      {"v1.2 . x", "v1.2 . x.md"},  // single dots stay
      {"  spaced  ", "  spaced  .md"},
      {"", ".md"},
      {"Ünïcödé 日本語 Ελληνικά", "Ünïcödé 日本語 Ελληνικά.md"},
      {"tab\there", "tab\there.md"},  // control characters stay
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(sanitize_file_name(c.title), c.name);
  }
}

}  // namespace
}  // namespace kavex::nodes
