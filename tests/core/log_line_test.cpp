// The escaping of values in log lines: no value can end a line or start another.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/log_line.hpp"

namespace kavex::core {
namespace {

TEST(LogLine, EscapesEveryControlCharacterAndNothingElse) {
  static const struct {
    std::string value;
    std::string escaped;
  } kCases[] = {
      {"plain text", "plain text"},
      {"a\nb", R"(a\nb)"},
      {"a\r\nb", R"(a\r\nb)"},
      {"\ta\t", R"(\ta\t)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01\x1b[31m\x1f", R"(\u0001\u001b[31m\u001f)"},  // a terminal's colour escape is inert too
      {"\x7f", R"(\u007f)"},
      {"\xc2\x80\xc2\x85\xc2\x9f", R"(\u0080\u0085\u009f)"},  // U+0080 to U+009F
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},              // U+00A0 and U+00E9 are characters
      {"\xe2\x80\xa8", "\xe2\x80\xa8"},                      // U+2028 is no control character
      {"\xc2", "\xc2"},                                      // a cut sequence stays as it is
      {"\xff\xfe", "\xff\xfe"},
      {R"(C:\new)", R"(C:\new)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_log_value(c.value), c.escaped);
  }
}

TEST(LogLine, WritesOneLineWithItsTextsEscapedAndNumbersAsThey) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string title = "Evil\n{\"ok\":\"forged\"}";
  print_line(file, "[Tag] {} has {} notes, {}", title, 3, std::string_view("a\rb"));
  print_line(file, "Done");
  std::rewind(file);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf, file);
  std::fclose(file);
  EXPECT_EQ(std::string(buf, n), "[Tag] Evil\\n{\"ok\":\"forged\"} has 3 notes, a\\rb\nDone\n");
  EXPECT_EQ(format_log_line("failed to restart: {}", "x\ny"), "failed to restart: x\\ny");
}

}  // namespace
}  // namespace kavex::core
